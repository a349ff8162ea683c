// Fixtures for the Windows host tests under wine: trees on drive letters of
// their own, the built program as a child with captured output, and the
// order in which the system lists a directory.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace win_test {

// A fresh, empty directory under the test's working directory (in the
// build folder), mapped to drive `letter` through a link in the wine
// prefix's dosdevices. The destructor unmaps the letter and removes the
// tree; a tree or link left by an interrupted run is replaced. Each test
// takes a letter no other test uses, as tests run in parallel.
class MappedDrive {
 public:
  explicit MappedDrive(char letter);
  ~MappedDrive();
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;

  // "Q:\\", as the program's argument and root line have it.
  std::string root() const { return std::string(1, letter_) + ":\\"; }
  // The long-path form of `relative` below the root.
  std::wstring Path(std::wstring_view relative) const;
  // The host directory behind the letter.
  const std::string& hostPath() const { return hostPath_; }

  // Builders: each fails the test when the system refuses. Paths are
  // relative to the root, with backslashes; AddDir makes missing parents.
  void AddDir(std::wstring_view relative,
              DWORD attributes = FILE_ATTRIBUTE_NORMAL);
  void AddFile(std::wstring_view relative,
               DWORD attributes = FILE_ATTRIBUTE_NORMAL);
  void AddFiles(std::wstring_view dir, int count);
  // A host symbolic link at `relative` whose target is `target`, written
  // relative to the link's directory with slashes.
  void AddHostLink(std::wstring_view relative, const std::string& target);

 private:
  char letter_;
  std::string link_;
  std::string hostPath_;
};

// The tree behind `drive` served as the share \\\\localhost\\`name` too,
// through the wine prefix's dosdevices/unc; the destructor removes the
// share, and a share left by an interrupted run is replaced. Each test
// takes a name of its own.
class MappedShare {
 public:
  MappedShare(const MappedDrive& drive, const std::string& name);
  ~MappedShare();
  MappedShare(const MappedShare&) = delete;
  MappedShare& operator=(const MappedShare&) = delete;

  // "\\\\localhost\\name", without a final backslash.
  const std::string& root() const { return root_; }

 private:
  std::string server_;
  std::string link_;
  std::string root_;
};

// Removes any mapping of `letter`, so it names no drive.
void UnmapDrive(char letter);

// Runs a host (Linux) program through wine and waits for it to end; returns
// its exit status, or -1 when it could not run or did not end within a
// minute.
int RunHostProgram(const std::vector<std::string>& argv);

// What the built program wrote, and its exit status.
struct ProgramRun {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// How the program's standard streams reach the test: on a pipe each, or
// both on one pipe, as `2>&1` puts them, everything then in `out`, or each
// on a pipe with standard output's reader gone before the program starts,
// as `| head -0` leaves it.
enum class Streams { kApart, kShared, kOutReaderGone };

// Runs the built veldrix.exe with `arguments` (a command-line tail), in
// `directory` when it is not empty, standard output and standard error on
// pipes.
ProgramRun RunProgram(const std::string& arguments,
                      const std::wstring& directory = L"",
                      Streams streams = Streams::kApart);

// The names of `dir` (a long path, with a trailing backslash) in the order
// the system lists them, without "." and "..".
std::vector<std::wstring> ListOrder(const std::wstring& dir);

// UTF-16 of UTF-8 `text`.
std::wstring Wide(std::string_view text);

// `text` with each "\n" as "\r\n", as a text stream writes it.
std::string WithCrLf(std::string_view text);

}  // namespace win_test
