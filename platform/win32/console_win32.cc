// The console queries on Windows: the code page output is written in, and
// whether a stream is a console and how wide.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/win32/code_page.h"

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

unsigned HostCodePage() {
  const bool console = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  return OutputCodePage(console, console ? GetConsoleOutputCP() : 0,
                        GetOEMCP());
}

}  // namespace

std::string_view HostOutputCharset() {
  return CharsetOfCodePage(HostCodePage());
}

NameConversion HostNameConversion() {
  return ConversionForCodePage(HostCodePage());
}

bool IsTerminal(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return false;
  }
  // What is written to a terminal may move the cursor with escape
  // sequences; a console that cannot take them counts as none.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void SetBinaryOutput(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd >= 0) _setmode(fd, _O_BINARY);
}

int TerminalColumns(std::FILE* stream) {
  const int fd = _fileno(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (fd < 0 || !GetConsoleScreenBufferInfo(
                    reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    return kUnknownTerminalColumns;
  }
  // The window, which is no wider than the buffer that lines wrap in.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : kUnknownTerminalColumns;
}

int WriteFailure(std::FILE* stream, int error) {
  if (error != EINVAL) return error;
  // The C library turns ERROR_NO_DATA, a pipe being closed, into EINVAL;
  // nothing else a write to a pipe meets does so.
  const DWORD last = GetLastError();
  if (last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE) return EPIPE;
  const int fd = _fileno(stream);
  const auto handle = fd < 0 ? INVALID_HANDLE_VALUE
                             : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE
             ? EPIPE
             : error;
}
