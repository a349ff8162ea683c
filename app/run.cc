#include "app/run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "app/arguments.h"
#include "app/banner.h"
#include "app/hints.h"
#include "app/message.h"
#include "app/out_of_memory.h"
#include "app/progress_line.h"
#include "app/usage.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/descend_rule.h"
#include "platform/directory_root.h"
#include "platform/dos_calls.h"
#include "platform/threads_setting.h"
#include "tree/character_sets.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/json_writer.h"
#include "tree/tree_printer.h"

namespace {

// VELDRIX_THREADS, read once and handed to the host's search. A value that
// is not one of those accepted is said once, before the scan; the host then
// makes its own choice.
void HandDownThreads(std::FILE* err, const TreeGlyphs& glyphs) {
  const char* value = std::getenv(kThreadsVariable);
  const ThreadsSetting setting = ParseThreadsSetting(value);
  SetSearchThreads(setting);
  if (!setting.ignored) return;
  const std::size_t length = std::strlen(value);
  std::string clean(length, '\0');
  clean.resize(AppendCleanName(clean.data(), value, length, glyphs.names) -
               clean.data());
  char most[kDecimalSize];
  WriteMessage(err, {"Warning: ", kThreadsVariable, "=", clean,
                     " ignored; expected a whole number from 1 to ",
                     Decimal(most, kMaxThreadsSetting), "\n"});
}

// The help and version texts go to `out` alone; a failed write is the one
// thing said on `err`.
int WriteToOut(std::FILE* out, std::FILE* err, void (*write)(std::FILE*)) {
  write(out);
  errno = 0;
  if (std::fflush(out) == 0 && std::ferror(out) == 0) return 0;
  const int error = WriteFailure(out, errno != 0 ? errno : EIO);
  WriteMessage(
      err,
      {"Error: cannot write to standard output: ", std::strerror(error), "\n"});
  return 255;
}

void WriteHostUsage(std::FILE* out) { WriteUsage(out, kHostArgumentForms); }

// The root the scan starts from, or the message that ends the run first.
struct Root {
  std::string path;
  std::string_view line;
  bool opened = true;
};

Root OpenRoot(const Arguments& arguments, std::FILE* err,
              const TreeGlyphs& glyphs) {
  Root root;
  if (arguments.request != Request::kDirectory) {
    root.path = arguments.rootPath;
    root.line = root.path;
    return root;
  }
  DirectoryRoot directory = ResolveDirectoryRoot(arguments.argument);
  root.line = arguments.argument;
  if (directory.path.empty()) {
    const std::size_t length = root.line.size();
    std::string shown(length, '\0');
    std::string scratch(length, '\0');
    shown.resize(AppendShownName(shown.data(), root.line.data(), length, glyphs,
                                 scratch.data()) -
                 shown.data());
    WriteMessage(err, {"Error: cannot open ", shown, ": ",
                       std::strerror(directory.error), "\n"});
    root.opened = false;
    return root;
  }
  root.path = std::move(directory.path);
  return root;
}

int RunUnguarded(int argc, const char* const* argv, std::FILE* out,
                 std::FILE* err) {
  const Arguments arguments = ReadArguments(argc, argv, kHostArgumentForms);
  if (arguments.request == Request::kHelp) {
    return WriteToOut(out, err, WriteHostUsage);
  }
  if (arguments.request == Request::kVersion) {
    return WriteToOut(out, err, WriteVersion);
  }
  std::uint8_t machineMode = 0;
  DosGetMachineMode(&machineMode);
  TreeGlyphs glyphs = CharacterSetGlyphs(HostOutputCharset());
  glyphs.conversion = HostNameConversion();
  WriteBanner(err);
  HintAtTheDirectory(err, arguments, kHostArgumentForms, glyphs);

  if (arguments.request == Request::kBadLevel) {
    char most[kDecimalSize];
    WriteMessage(err, {"Error: -L needs a whole number from 1 to ",
                       Decimal(most, kMaxLevels), "\n"});
    return 255;
  }
  if (arguments.request == Request::kNoLetter) {
    WriteMessage(err, {"Error: Drive letter must be provided!\n"});
    HintAtTheHelp(err, arguments, kHostArgumentForms);
    return 255;
  }
  const Root root = OpenRoot(arguments, err, glyphs);
  if (!root.opened) return 255;

  HandDownThreads(err, glyphs);
  ScanOptions options{.levels = arguments.levels, .all = arguments.all};
  // So that the host reads ahead no deeper and no wider than the scan goes.
  SetSearchDescent({.levels = options.levels, .all = options.all});
  WriteMessage(err, {"Please wait....now scanning disk...\n\n"});
  NodeTable table;
  std::optional<JsonTreeWriter> json;
  if (arguments.json) {
    // The document goes out while the scan runs: after the notice, and in
    // the same bytes on every host.
    std::fflush(err);
    SetBinaryOutput(out);
    json.emplace(out);
    options.listener = &*json;
  }
  ScanEnd end = ScanEnd::kWhole;
  const DriveRoot drive{root.path, root.line};
  // The document reaching the same terminal as the progress line would be
  // cut by it, so that terminal shows the document alone.
  if (IsTerminal(err) && !(json && IsTerminal(out))) {
    ScanProgress progress;
    ProgressLine line(err, progress);
    end = ScanDrive(table, drive, machineMode, &progress, options);
    // Gone before any other byte, so the screen shows what it would
    // without it.
    line.Erase();
  } else {
    end = ScanDrive(table, drive, machineMode, nullptr, options);
  }
  // Nothing has reached `out` yet, but for the start of a document, which
  // stays unclosed, so that no reader takes it for a whole tree.
  if (end == ScanEnd::kOutOfMemory) {
    SayOutOfMemory(err);
    return 255;
  }
  if (end == ScanEnd::kOutOfDescriptors) {
    WriteMessage(
        err, {"Error: cannot open directories: ", std::strerror(EMFILE), "\n"});
    return 255;
  }
  // Where both streams share a file and stderr is buffered (as on Windows),
  // the notice would otherwise land after the tree.
  std::fflush(err);
  // A document the scan stopped has its write error.
  int writeError = json ? json->Finish() : PrintTree(table, out, glyphs);
  // What stdio still holds must reach the stream too before the listing
  // counts as written.
  errno = 0;
  if (writeError == 0 && std::fflush(out) != 0) {
    writeError = errno != 0 ? errno : EIO;
  }
  if (writeError != 0) {
    writeError = WriteFailure(out, writeError);
    WriteMessage(err, {"Error: cannot write the directory tree: ",
                       std::strerror(writeError), "\n"});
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
