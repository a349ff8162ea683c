#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/banner.h"
#include "app/out_of_memory.h"
#include "app/output_charset.h"
#include "app/root_path.h"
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
  std::string clean(std::strlen(value) + 1, '\0');
  std::fprintf(err,
               "Warning: %s=%s ignored; expected a whole number from 1 to "
               "%d\n",
               kThreadsVariable, CleanName(value, glyphs.utf8, clean.data()),
               kMaxThreadsSetting);
}

int RunUnguarded(int argc, const char* const* argv, std::FILE* out,
                 std::FILE* err) {
  std::uint8_t machineMode = 0;
  DosGetMachineMode(&machineMode);
  const TreeGlyphs& glyphs = GlyphsForLocale();
  WriteBanner(err);

  char rootPath[kRootPathSize];
  if (!BuildRootPath(argc, argv, rootPath)) {
    std::fprintf(err, "Error: Drive letter must be provided!\n");
    return 255;
  }

  WarnIfThreadsIgnored(err, glyphs);
  std::fprintf(err, "Please wait....now scanning disk...\n\n");
  NodeTable table;
  if (!ScanDrive(table, rootPath, machineMode)) {
    // Nothing has reached `out` yet: the listing starts after the scan.
    SayOutOfMemory(err);
    return 255;
  }
  PrintTree(table, out, glyphs);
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
