// Memory for read-ahead that may fail without ending the run. The program's
// handler for a failed `new` ends it with "Out of Memory", which is right for
// the scan but not for read-ahead, which can always give way: these take
// memory straight from malloc and report a failure as std::bad_alloc, which
// read-ahead catches, gives back all it holds, and lets the scan read
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

template <class T>
struct SoftAllocator {
  using value_type = T;
  SoftAllocator() = default;
  template <class U>
  SoftAllocator(const SoftAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) {
      throw std::bad_alloc();
    }
    if (void* p = std::malloc(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const SoftAllocator<U>&) const {
    return true;
  }
};

using SoftString =
    std::basic_string<char, std::char_traits<char>, SoftAllocator<char>>;

// Destroys an object in memory from malloc (MakeSoft's, or a C library
// call's) and frees the memory.
struct SoftDelete {
  template <class T>
  void operator()(T* p) const {
    p->~T();
    std::free(p);
  }
};

template <class T>
using SoftUnique = std::unique_ptr<T, SoftDelete>;

// Throws std::bad_alloc.
template <class T, class... Args>
SoftUnique<T> MakeSoft(Args&&... args) {
  void* p = std::malloc(sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return SoftUnique<T>(new (p) T(std::forward<Args>(args)...));
}
