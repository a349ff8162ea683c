// Windows has no stream into memory: the bytes go to a file of the user's
// temporary folder that the system deletes when its last handle closes, so
// nothing is left even by a test that crashes. tmpfile() would put it in the
// root of the current drive, which an ordinary user may not write.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tests/support/capture.h"

struct MemoryStream::Store {};

namespace {

std::FILE* OpenDeletedOnClose() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return nullptr;
  // Creates the file under a fresh name; it is opened again below to be
  // deleted on close.
  if (GetTempFileNameW(folder, L"vdx", 0, name) == 0) return nullptr;
  const HANDLE handle = CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return nullptr;
  }
  // The descriptor and then the stream own the handle.
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w+b");
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace

MemoryStream::MemoryStream() : file_(OpenDeletedOnClose()) {}

MemoryStream::~MemoryStream() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string MemoryStream::text() {
  if (file_ == nullptr) return "";
  std::fflush(file_);
  const long size = std::ftell(file_);
  if (size <= 0) return "";
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::rewind(file_);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file_));
  // Later writes go on at the end.
  std::fseek(file_, 0, SEEK_END);
  return bytes;
}

StreamPipe OpenStreamPipe() {
  StreamPipe made;
  int ends[2];
  if (_pipe(ends, 65536, _O_BINARY) != 0) return made;
  made.write = _fdopen(ends[1], "wb");
  if (made.write == nullptr) {
    _close(ends[0]);
    _close(ends[1]);
    return made;
  }
  std::setvbuf(made.write, nullptr, _IONBF, 0);
  made.read = ends[0];
  return made;
}

long ReadDescriptor(int fd, char* out, std::size_t size) {
  return _read(fd, out, static_cast<unsigned>(size));
}

void CloseDescriptor(int fd) { _close(fd); }
