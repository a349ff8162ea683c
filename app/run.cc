#include "app/run.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "app/banner.h"
#include "app/output_charset.h"
#include "app/root_path.h"
#include "platform/console.h"
#include "platform/dos_calls.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/tree_printer.h"

namespace {

int RunUnguarded(int argc, const char* const* argv, std::FILE* out,
                 std::FILE* err) {
  std::uint8_t machineMode = 0;
  DosGetMachineMode(&machineMode);
  const TreeGlyphs& glyphs = GlyphsFor(HostOutputCharset());
  WriteBanner(err);

  char rootPath[kRootPathSize];
  if (!BuildRootPath(argc, argv, rootPath)) {
    std::fprintf(err, "Error: Drive letter must be provided!\n");
    return 255;
  }

  NodeTable table;
  CreateTable(table);
  AppendNode(table, rootPath, 0, -1);
  std::fprintf(err, "Please wait....now scanning disk...\n\n");
  ScanDirectory(table, rootPath, 0, machineMode);
  int writeError = PrintTree(table, out, glyphs);
  ReleaseTable(table);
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
  std::set_new_handler(OutOfMemory);
  try {
    return RunUnguarded(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}
