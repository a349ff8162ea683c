// The directory search on Windows: one Win32 search per handle, read
// directly, in the order the file system returns its entries.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/descend_rule.h"
#include "platform/dos_calls.h"
#include "platform/search_table.h"
#include "platform/threads_setting.h"
#include "platform/win32/entry_attributes.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win_path.h"

namespace {

struct SearchState {
  SearchTable<FindHandle> searches;
  std::wstring path;  // kept to reuse its memory from one search to the next
};

SearchState& State() {
  static SearchState state;
  return state;
}

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' &&
         (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

void Place(const WIN32_FIND_DATAW& data, FILEFINDBUF* result) {
  // "." and ".." come with the attributes of the directories they name, so
  // in a hidden directory they would count as files; on DOS they carry the
  // directory bit alone.
  result->attrFile =
      IsDotEntry(data.cFileName)
          ? kAttrDirectory
          : EntryAttributes(data.dwFileAttributes, data.dwReserved0);
  result->achName.clear();
  AppendNarrow(data.cFileName, result->achName);
}

// Opens the Win32 search of `fileName` into `search` and places its first
// entry.
std::uint16_t Start(const char* fileName, FindHandle& search,
                    FILEFINDBUF* result) {
  std::wstring& path = State().path;
  const std::string_view pattern(fileName);
  const std::wstring root = pattern.empty() || pattern[0] != '\\'
                                ? std::wstring()
                                : CurrentDriveRoot();
  if (!LongSearchPath(pattern, root, path)) return kErrorPathNotFound;

  WIN32_FIND_DATAW data;
  // A drive without its disk would otherwise stop the scan with a dialog
  // asking for one; a drive that is not ready is listed empty instead.
  DWORD errorMode = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &errorMode);
  FindHandle found(FindFirstFileExW(path.c_str(), FindExInfoBasic, &data,
                                    FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH));
  const DWORD error = found.valid() ? ERROR_SUCCESS : GetLastError();
  if (quiet) SetThreadErrorMode(errorMode, nullptr);
  if (!found.valid()) {
    // An empty drive root has no "." or "..": its search finds nothing.
    return error == ERROR_FILE_NOT_FOUND ? kErrorNoMoreFiles
                                         : kErrorPathNotFound;
  }
  search = std::move(found);
  Place(data, result);
  return kNoError;
}

std::uint16_t Next(FindHandle& search, FILEFINDBUF* result) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(search.get(), &data)) return kErrorNoMoreFiles;
  Place(data, result);
  return kNoError;
}

void End(FindHandle& search) { search.reset(); }

}  // namespace

// Windows reads each directory directly: the settings change nothing, and
// the scan alone decides what it enters.
void SetSearchThreads(ThreadsSetting) {}
void SetSearchDescent(DescentSetting) {}

std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           [[maybe_unused]] std::uint16_t attribute,
                           FILEFINDBUF* result, std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved) {
  return State().searches.First(
      dirHandle, resultLength, searchCount, reserved,
      [=](FindHandle& search) { return Start(fileName, search, result); }, End);
}

std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount) {
  return State().searches.FindNext(dirHandle, result, resultLength, searchCount,
                                   Next);
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  return State().searches.Close(dirHandle, End);
}
