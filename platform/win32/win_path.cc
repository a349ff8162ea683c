#include "platform/win32/win_path.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The long form of a root that is already absolute: a drive ("C:\\"), a
// share ("\\\\server\\share\\"), or one already in long form.
bool AppendLongRoot(std::wstring_view root, std::wstring& out) {
  if (root.substr(0, kLongPrefix.size()) == kLongPrefix) {
    out += root;
  } else if (root.size() >= 3 && root[1] == L':' && root[2] == L'\\') {
    out += kLongPrefix;
    out += root;
  } else if (root.size() > 2 && root[0] == L'\\' && root[1] == L'\\') {
    out += kLongUncPrefix;
    out += root.substr(2);
  } else {
    return false;
  }
  if (out.back() != L'\\') out += L'\\';
  return true;
}

}  // namespace

bool LongSearchPath(std::string_view pattern, std::wstring_view currentRoot,
                    std::wstring& out) {
  out.clear();
  std::string_view rest;
  if (pattern.starts_with("\\\\")) {
    // Two backslashes start a share or a path already in a long form; the
    // current drive's rule below would read them as its root.
    rest = pattern.substr(2);
    if (rest.starts_with("?\\") || rest.starts_with(".\\")) {
      out += kLongPrefix;
      rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] != '\\') {
      out += kLongUncPrefix;
    } else {
      return false;
    }
  } else if (!pattern.empty() && pattern[0] == '\\') {
    if (!AppendLongRoot(currentRoot, out)) return false;
    rest = pattern.substr(1);
  } else if (pattern.size() >= 3 && IsLetter(pattern[0]) && pattern[1] == ':' &&
             pattern[2] == '\\') {
    out += kLongPrefix;
    out += static_cast<wchar_t>(pattern[0]);
    out += L":\\";
    rest = pattern.substr(3);
  } else {
    return false;
  }
  // "*" is every name; "*.*" would be too, but only by a rule kept for DOS.
  constexpr std::string_view kAllNames = "*.*";
  if (rest.size() >= kAllNames.size() &&
      rest.substr(rest.size() - kAllNames.size()) == kAllNames) {
    rest.remove_suffix(kAllNames.size());
    if (!AppendWide(rest, out)) return false;
    out += L'*';
    return true;
  }
  return AppendWide(rest, out);
}

std::wstring CurrentDriveRoot() {
  wchar_t small[MAX_PATH];
  DWORD length = GetFullPathNameW(L"\\", MAX_PATH, small, nullptr);
  if (length == 0) return std::wstring();
  if (length < MAX_PATH) return std::wstring(small, length);
  std::wstring root(length, L'\0');
  length = GetFullPathNameW(L"\\", length, root.data(), nullptr);
  root.resize(length < root.size() ? length : 0);
  return root;
}
