#include "app/run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/banner.h"
#include "app/out_of_memory.h"
#include "app/output_charset.h"
#include "app/progress_line.h"
#include "app/root_path.h"
#include "platform/console.h"
#include "platform/dos_calls.h"
#include "platform/threads_setting.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/tree_printer.h"

namespace {

// A value of VELDRIX_THREADS that is not one of those accepted is said once,
// before the scan; the host then makes its own choice.
void WarnIfThreadsIgnored(std::FILE* err, const TreeGlyphs& glyphs) {
  const char* value = std::getenv(kThreadsVariable);
  if (!ParseThreadsSetting(value).ignored) return;
  const std::size_t length = std::strlen(value);
  std::string clean(length, '\0');
  clean.resize(AppendCleanName(clean.data(), value, length, glyphs.names) -
               clean.data());
  std::fprintf(err,
               "Warning: %s=%s ignored; expected a whole number from 1 to "
               "%d\n",
               kThreadsVariable, clean.c_str(), kMaxThreadsSetting);
}

int RunUnguarded(int argc, const char* const* argv, std::FILE* out,
                 std::FILE* err) {
  std::uint8_t machineMode = 0;
  DosGetMachineMode(&machineMode);
  const TreeGlyphs glyphs =
      GlyphsFor(HostOutputCharset(), HostNameConversion());
  WriteBanner(err);

  char rootPath[kRootPathSize];
  if (!BuildRootPath(argc, argv, rootPath)) {
    std::fprintf(err, "Error: Drive letter must be provided!\n");
    return 255;
  }

  WarnIfThreadsIgnored(err, glyphs);
  std::fprintf(err, "Please wait....now scanning disk...\n\n");
  NodeTable table;
  ScanEnd end = ScanEnd::kWhole;
  if (IsTerminal(err)) {
    ScanProgress progress;
    ProgressLine line(err, progress);
    end = ScanDrive(table, rootPath, machineMode, &progress);
    // Gone before any other byte, so the screen shows what it would
    // without it.
    line.Erase();
  } else {
    end = ScanDrive(table, rootPath, machineMode);
  }
  // Nothing has reached `out` yet: the listing starts after the scan.
  if (end == ScanEnd::kOutOfMemory) {
    SayOutOfMemory(err);
    return 255;
  }
  if (end == ScanEnd::kOutOfDescriptors) {
    std::fprintf(err, "Error: cannot open directories: %s\n",
                 std::strerror(EMFILE));
    return 255;
  }
  int writeError = PrintTree(table, out, glyphs);
  // What stdio still holds must reach the stream too before the listing
  // counts as written.
  errno = 0;
  if (writeError == 0 && std::fflush(out) != 0) {
    writeError = errno != 0 ? errno : EIO;
  }
  if (writeError != 0) {
    std::fprintf(err, "Error: cannot write the directory tree: %s\n",
                 std::strerror(writeError));
    return 255;
  }
  return 0;
}

}  // namespace

int Run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  // A failed `new` ends the run where it happens; the catch covers what the
  // library reports as bad_alloc without asking the handler.
  std::set_new_handler(EndOutOfMemory);
  try {
    return RunUnguarded(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    EndOutOfMemory();
  }
}
