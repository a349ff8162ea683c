#include "app/out_of_memory.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/progress_line.h"
#include "platform/console.h"

namespace {

// 0 while memory has not run out, 1 while the message is being written, 2
// once it is. Process-wide on purpose: the threads of the scan and the run
// can each be the one that finds memory gone.
std::atomic<int> outOfMemory{0};

}  // namespace

void SayOutOfMemory(std::FILE* err) {
  int none = 0;
  if (outOfMemory.compare_exchange_strong(none, 1)) {
    // stderr is unbuffered, so this takes no memory. On a terminal the
    // progress line may stand where the message goes: it is erased first,
    // which changes nothing on screen when there is none.
    if (IsTerminal(err)) std::fputs(kEraseLine, err);
    std::fputs("Out of Memory\n", err);
    outOfMemory.store(2);
    return;
  }
  while (outOfMemory.load() != 2) std::this_thread::yield();
}

void EndOutOfMemory() {
  SayOutOfMemory(stderr);
  // _Exit drops whatever stdout still buffers instead of flushing it.
  std::_Exit(255);
}
