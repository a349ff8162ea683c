/*
 * Maps wine drive letters to scratch directories on the host, fills them, and runs the built
 * program with its output captured. A drive is a symbolic link in the prefix's dosdevices
 * directory, so making or removing one is followed by a wait until Win32 calls see the change.
 * Links are made by host programs, started through a shell that leaves its exit status in a file,
 * while files and directories inside a drive are made by Win32 calls. A share links to a drive's
 * host directory, so the drive has to be set up first.
 */
#include "tests/win32/wine_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace win_test {

namespace {

// Wine's own calls between the two sides' paths, absent on Windows.
using ToUnix = char* (*)(const wchar_t*);
using ToDos = wchar_t* (*)(const char*);

template <typename Call>
Call WineCall(const char* name) {
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
  // Through void*, as GetProcAddress's type fits no function.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(found));
}

std::string UnixPathOf(const std::wstring& path) {
  auto call = WineCall<ToUnix>("wine_get_unix_file_name");
  if (call == nullptr) return std::string();
  char* unix = call(path.c_str());
  if (unix == nullptr) return std::string();
  std::string result(unix);
  // Wine allocates the name on the process heap and leaves it to the caller to free.
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

std::wstring DosPathOf(const std::string& path) {
  auto call = WineCall<ToDos>("wine_get_dos_file_name");
  if (call == nullptr) return std::wstring();
  wchar_t* dos = call(path.c_str());
  if (dos == nullptr) return std::wstring();
  std::wstring result(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

std::wstring WorkingDirectory() {
  // Without a buffer the call returns the size with the terminating null; the second call returns
  // the length without it, so the resize drops the null.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(size, L'\0');
  cwd.resize(GetCurrentDirectoryW(size, cwd.data()));
  return cwd;
}

std::string DosDevices() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || *prefix == '\0') return std::string();
  return std::string(prefix) + "/dosdevices";
}

std::string DosDevice(char letter) {
  const std::string devices = DosDevices();
  if (devices.empty()) return devices;
  // Setting bit 0x20 makes an ASCII letter lower case: 'D' (0x44) becomes 'd' (0x64), and the link
  // is dosdevices/d:.
  const char lower = static_cast<char>(letter | 0x20);
  return devices + "/" + lower + ":";
}

// A command line that splits back into `argv` by the C runtime's rules:
// each argument quoted, with the backslashes before a quote doubled.
std::wstring QuotedCommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : Wide(arg)) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are held back until the next character shows what they mean: two before a
      // quote become five, the last escaping the quote, while two before a letter stay two.
      line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // The closing quote comes next, so a trailing run is doubled too, or its last backslash would
    // escape that quote.
    line.append(2 * backslashes, L'\\');
    line += L'"';
  }
  return line;
}

void ReadAll(HANDLE pipe, std::string& out) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    out.append(buffer, got);
  }
}

// Wine looks at the drive links again only after a while; true once drive
// `letter` exists (or no longer does), false after ten seconds.
bool AwaitDrive(char letter, bool exists) {
  const std::wstring root =
      std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
  for (int tries = 0; tries < 200; ++tries) {
    const bool seen =
        GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (seen == exists) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

std::wstring Wide(std::string_view text) {
  // MultiByteToWideChar takes a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

// Expects bare newlines: text that already holds "\r\n" would come out with "\r\r\n".
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Returns the program's exit status, or -1 if the status file has no host path, the shell cannot
// be started, or no status appears in about a minute (1200 tries, 50 ms apart).
int RunHostProgram(const std::vector<std::string>& argv) {
  // Wine starts a host program without waiting for it and without its exit
  // status, so a shell around it writes the status to a file, renamed into
  // place once complete, which this side waits for.
  static int calls = 0;
  // The process id keeps tests that run at once in one directory apart, the counter the calls
  // within one test.
  const std::wstring status = WorkingDirectory() + L"\\host-call-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++calls);
  const std::string hostStatus = UnixPathOf(status);
  if (hostStatus.empty()) return -1;
  // The status path becomes $0 and `argv` becomes "$@", so the shell does not split the arguments
  // again. Without the rename the loop below could open the file before echo had filled it, and
  // atoi of empty text is 0, which would pass for success.
  std::vector<std::string> shell = {
      "/bin/sh", "-c", "\"$@\"; echo $? > \"$0.part\" && mv \"$0.part\" \"$0\"",
      hostStatus};
  shell.insert(shell.end(), argv.begin(), argv.end());
  std::wstring line = QuotedCommandLine(shell);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int tries = 0; tries < 1200; ++tries) {
    HANDLE file = CreateFileW(status.c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char text[16] = {};
      DWORD got = 0;
      ReadFile(file, text, sizeof text - 1, &got, nullptr);
      CloseHandle(file);
      DeleteFileW(status.c_str());
      return std::atoi(text);
    }
    Sleep(50);
  }
  return -1;
}

// A letter that is not mapped is fine, as rm -f succeeds without the link.
void UnmapDrive(char letter) {
  const std::string link = DosDevice(letter);
  ASSERT_FALSE(link.empty()) << "WINEPREFIX is not set";
  ASSERT_EQ(RunHostProgram({"/bin/rm", "-f", link}), 0);
  EXPECT_TRUE(AwaitDrive(letter, false)) << "drive " << letter << " still seen";
}

// On failure both paths are left empty, which tells the destructor and MappedShare that there is
// nothing to remove or to link to.
MappedDrive::MappedDrive(char letter) : letter_(letter) {
  link_ = DosDevice(letter);
  hostPath_ = UnixPathOf(WorkingDirectory());
  if (link_.empty() || hostPath_.empty()) {
    ADD_FAILURE() << "not under wine, or WINEPREFIX is not set";
    link_.clear();
    hostPath_.clear();
    return;
  }
  hostPath_ += "/drives/";
  hostPath_ += static_cast<char>(letter | 0x20);
  EXPECT_EQ(RunHostProgram({"/bin/rm", "-rf", hostPath_}), 0);
  EXPECT_EQ(RunHostProgram({"/bin/mkdir", "-p", hostPath_}), 0);
  // With -n an existing link is itself replaced; otherwise ln would follow it and put the new link
  // inside the directory it points to.
  EXPECT_EQ(RunHostProgram({"/bin/ln", "-sfn", hostPath_, link_}), 0);
  EXPECT_TRUE(AwaitDrive(letter, true)) << "drive " << letter << " not seen";
  EXPECT_TRUE(ListOrder(Path(L"")).empty())
      << "drive " << letter << " is not empty";
}

MappedDrive::~MappedDrive() {
  if (link_.empty()) return;
  RunHostProgram({"/bin/rm", "-f", link_});
  RunHostProgram({"/bin/rm", "-rf", hostPath_});
}

// The share shows the drive's own directory, not a copy, so the drive must outlive it.
MappedShare::MappedShare(const MappedDrive& drive, const std::string& name) {
  const std::string devices = DosDevices();
  if (devices.empty() || drive.hostPath().empty()) {
    ADD_FAILURE() << "not under wine, or WINEPREFIX is not set";
    return;
  }
  server_ = devices + "/unc/localhost";
  link_ = server_ + "/" + name;
  root_ = "\\\\localhost\\" + name;
  EXPECT_EQ(RunHostProgram({"/bin/mkdir", "-p", server_}), 0);
  EXPECT_EQ(RunHostProgram({"/bin/ln", "-sfn", drive.hostPath(), link_}), 0);
  EXPECT_NE(GetFileAttributesW(Wide(root_ + "\\").c_str()),
            INVALID_FILE_ATTRIBUTES)
      << root_ << " not seen";
}

// rmdir takes the localhost directory first, then its parent unc, and refuses either one while it
// still holds an entry.
MappedShare::~MappedShare() {
  if (link_.empty()) return;
  RunHostProgram({"/bin/rm", "-f", link_});
  // Left only while another test still serves a share there.
  RunHostProgram(
      {"/bin/rmdir", server_, server_.substr(0, server_.rfind('/'))});
}

std::wstring MappedDrive::Path(std::wstring_view relative) const {
  std::wstring path = L"\\\\?\\";
  path += static_cast<wchar_t>(letter_);
  path += L":\\";
  path += relative;
  return path;
}

// For A\A1\A1X the loop makes A and then A\A1, ignoring failures because they may exist; a real
// one shows when the last directory is made. The attributes go to that last directory alone.
void MappedDrive::AddDir(std::wstring_view relative, DWORD attributes) {
  for (std::size_t at = relative.find(L'\\'); at != std::wstring_view::npos;
       at = relative.find(L'\\', at + 1)) {
    CreateDirectoryW(Path(relative.substr(0, at)).c_str(), nullptr);
  }
  const std::wstring path = Path(relative);
  EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS)
      << "cannot make a directory, error " << GetLastError();
  if (attributes != FILE_ATTRIBUTE_NORMAL) {
    EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes));
  }
}

void MappedDrive::AddFile(std::wstring_view relative, DWORD attributes) {
  HANDLE file = CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, attributes, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE)
      << "cannot make a file, error " << GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Names start at f0 on each call, so a second call for the same directory makes the same files
// again and adds only those beyond the earlier count.
void MappedDrive::AddFiles(std::wstring_view dir, int count) {
  for (int i = 0; i < count; ++i) {
    std::wstring name(dir);
    if (!name.empty()) name += L'\\';
    AddFile(name + L"f" + std::to_wstring(i));
  }
}

// The target is stored as given, so a relative one is resolved from the link's own directory.
// `relative` must be ASCII, since each character is cut to one byte.
void MappedDrive::AddHostLink(std::wstring_view relative,
                              const std::string& target) {
  std::string host = hostPath_ + '/';
  for (wchar_t c : relative) {
    host += c == L'\\' ? '/' : static_cast<char>(c);
  }
  EXPECT_EQ(RunHostProgram({"/bin/ln", "-s", target, host}), 0);
}

ProgramRun RunProgram(const std::string& arguments,
                      const std::wstring& directory, Streams streams) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "no pipes";
    return run;
  }
  // The child must not inherit the read ends: with its own copy of `outRead` it would never see a
  // broken pipe under kOutReaderGone.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  if (streams == Streams::kOutReaderGone) {
    CloseHandle(outRead);
    outRead = nullptr;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  // With kShared nothing is sent to the error pipe, and `run.err` stays empty.
  startup.hStdError = streams == Streams::kShared ? outWrite : errWrite;
  // Only the program's path is quoted here; `arguments` is added as it stands, so the caller
  // quotes names with spaces.
  std::wstring line = L"\"" + DosPathOf(VELDRIX_BINARY) + L"\"";
  if (!arguments.empty()) line += L" " + Wide(arguments);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(
      nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
      directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  // A read reports the end only when no write end is open, so these copies must go before ReadAll,
  // which would otherwise never return.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start the program, error " << GetLastError();
  } else {
    // Both pipes are drained at once, because a child blocked on a full error pipe would never
    // finish its output.
    std::thread errReader([&] { ReadAll(errRead, run.err); });
    if (outRead != nullptr) ReadAll(outRead, run.out);
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (outRead != nullptr) CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

// Names come in the order the search gives them, unsorted. `dir` must end in a backslash, as the
// pattern is appended directly, and a directory that cannot be searched looks the same as an empty
// one.
std::vector<std::wstring> ListOrder(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW((dir + L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return names;
}

}  // namespace win_test
