// Names and paths cross between the system's UTF-16 and the program's 8-bit
// text here. The 8-bit form is UTF-8, extended as WTF-8 so that a UTF-16
// name holding an unpaired surrogate (which NTFS allows) still comes back to
// the same UTF-16 when the path is used.
#pragma once

#include <string>
#include <string_view>

// Appends the WTF-8 form of the NUL-terminated UTF-16 `wide` to `out`.
void AppendNarrow(const wchar_t* wide, std::string& out);

// Appends the UTF-16 form of the WTF-8 `text` to `out`. Returns false, with
// `out` in an unspecified state, when `text` is not WTF-8.
bool AppendWide(std::string_view text, std::wstring& out);
