// Search patterns as the program writes them ("\\DOS\\*.*", "D:\\DOS\\*.*")
// turned into the long-path form the wide Win32 calls take.
#pragma once

#include <string>
#include <string_view>

// Writes to `out` the `\\?\` form of `pattern`, with its "*.*" as "*".
// A pattern that starts with two backslashes is a share
// ("\\\\server\\share\\..."), or already a long or device path
// ("\\\\?\\..." kept, "\\\\.\\..." as "\\\\?\\...").
// Any other that starts with a backslash is on the current drive, whose root
// is `currentRoot` as GetFullPathNameW gives it for "\\" ("C:\\", or
// "\\\\server\\share\\" when the current directory is a network share). A
// pattern that starts with a letter and ":\\" is on that drive. Returns
// false for any other pattern, or one that is not WTF-8.
bool LongSearchPath(std::string_view pattern, std::wstring_view currentRoot,
                    std::wstring& out);

// The root of the current drive, as LongSearchPath wants it; empty when the
// system cannot tell.
std::wstring CurrentDriveRoot();
