// The Windows entry point: the arguments come from the system in UTF-16 and
// reach the run in the program's encoding of names, WTF-8, whatever the
// ANSI code page could show of them.
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/win32/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::vector<const char*> pointers(arguments.size() + 1, nullptr);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    AppendNarrow(argv[i], arguments[i]);
    pointers[i] = arguments[i].c_str();
  }
  return Run(argc, pointers.data(), stdout, stderr);
}
