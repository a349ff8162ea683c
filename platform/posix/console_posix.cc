#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "platform/console.h"
#include "platform/posix/codeset_name.h"

std::string_view HostOutputCharset() {
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    return CharsetOfCodeset(nl_langinfo(CODESET));
  }
  // The locale is not installed, or there was no memory to load it: its
  // name still says what the terminal expects. Nothing here allocates.
  return CharsetOfCodeset(CodesetOfLocaleName(CtypeLocaleName(
      std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))));
}

NameConversion HostNameConversion() { return NameConversion{}; }

bool IsTerminal(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

void SetBinaryOutput(std::FILE*) {}

int TerminalColumns(std::FILE* stream) {
  const int fd = fileno(stream);
  winsize size{};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kUnknownTerminalColumns;
}

int WriteFailure(std::FILE*, int error) { return error; }
