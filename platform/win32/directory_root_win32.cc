// A directory named on the command line, made absolute once and opened
// once on Windows, so that the scan starts from a root path as it would
// from "X:\\".
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/directory_root.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win_path.h"

namespace {

// A drive without its disk would otherwise stop the run with a dialog
// asking for one.
class QuietCriticalErrors {
 public:
  QuietCriticalErrors()
      : set_(SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_)) {}
  ~QuietCriticalErrors() {
    if (set_) SetThreadErrorMode(previous_, nullptr);
  }
  QuietCriticalErrors(const QuietCriticalErrors&) = delete;
  QuietCriticalErrors& operator=(const QuietCriticalErrors&) = delete;

 private:
  DWORD previous_ = 0;
  BOOL set_;
};

// The errno value whose text says what the Win32 `error` says, for the
// errors opening a directory meets; any other is an I/O error.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NETNAME_DELETED:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOGON_FAILURE:
    case ERROR_CANT_ACCESS_FILE:
      return EACCES;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

DirectoryRoot Refused(int error) {
  DirectoryRoot root;
  root.error = error;
  return root;
}

bool FullPathName(const std::wstring& path, std::wstring& full) {
  DWORD size = MAX_PATH;
  for (;;) {
    full.resize(size);
    const DWORD length =
        GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0) return false;
    if (length < size) {
      full.resize(length);
      return true;
    }
    size = length;  // too small: `length` is the size it needs
  }
}

// Where the `count` names of `full` that start at `from` end: those that
// together name a volume or a share.
std::size_t EndOfNames(std::wstring_view full, std::size_t from, int count) {
  std::size_t at = from;
  for (int i = 0; i < count; ++i) {
    if (i > 0) ++at;
    at = full.find(L'\\', at);
    if (at == std::wstring_view::npos) return full.size();
  }
  return at;
}

bool StartsWithCaseless(std::wstring_view text, std::wstring_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if ((text[i] | 0x20) != (start[i] | 0x20)) return false;
  }
  return true;
}

// How much of the absolute `full` names the volume itself, without a
// backslash: "C:", "\\\\server\\share", "\\\\?\\C:",
// "\\\\?\\UNC\\server\\share".
std::size_t VolumeLength(std::wstring_view full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    if (StartsWithCaseless(full.substr(4), L"unc\\")) {
      return EndOfNames(full, 8, 2);
    }
    return EndOfNames(full, 4, 1);
  }
  if (full.starts_with(L"\\\\")) return EndOfNames(full, 2, 2);
  return EndOfNames(full, 0, 1);
}

// Opens `open`, the directory's long path, following it if it is a link,
// and lists it through `search` as the scan will. Returns 0, or an errno
// value that says why not.
int CheckDirectory(const std::wstring& open, const std::wstring& search) {
  const FileHandle handle(
      CreateFileW(open.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return ErrnoOf(GetLastError());
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle.get(), &information)) {
    return ErrnoOf(GetLastError());
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ENOTDIR;
  }
  // Attributes can be read where the listing is refused.
  WIN32_FIND_DATAW data;
  const FindHandle found(FindFirstFileExW(search.c_str(), FindExInfoBasic,
                                          &data, FindExSearchNameMatch, nullptr,
                                          0));
  if (found.valid()) return 0;
  const DWORD error = GetLastError();
  // An empty drive root has no "." or "..": its search finds nothing.
  return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(error);
}

}  // namespace

DirectoryRoot ResolveDirectoryRoot(const char* argument) {
  std::wstring wide;
  if (!AppendWide(argument, wide)) return Refused(EILSEQ);
  // Windows reads each "/" as "\\", except in a path already long; wine
  // would take one at the start for a Unix path of its own.
  if (!wide.starts_with(L"\\\\?\\")) {
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
  }
  QuietCriticalErrors quiet;
  std::wstring full;
  if (!FullPathName(wide, full)) return Refused(ErrnoOf(GetLastError()));
  // One backslash at the end, none taken from the volume's own name.
  const std::size_t volume = VolumeLength(full);
  while (full.size() > volume && full.back() == L'\\') full.pop_back();
  DirectoryRoot root;
  AppendNarrow(full.c_str(), root.path);
  root.path += '\\';

  std::wstring open;
  std::wstring search;
  if (!LongSearchPath(root.path, L"", open) ||
      !LongSearchPath(root.path + "*.*", L"", search)) {
    return Refused(ENOENT);
  }
  // Without its backslash a volume's name opens the volume, not its root.
  if (full.size() > volume) open.pop_back();
  root.error = CheckDirectory(open, search);
  if (root.error != 0) root.path.clear();
  return root;
}

bool IsDirectoryHere(const char* argument) {
  std::wstring wide;
  // A colon would make it a path on a drive, or a stream of a file: never a
  // directory in the working directory.
  if (!AppendWide(argument, wide) || wide.find(L':') != std::wstring::npos) {
    return false;
  }
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  QuietCriticalErrors quiet;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
