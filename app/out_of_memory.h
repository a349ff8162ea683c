// How the run ends when memory runs out, from whichever thread finds it.
#pragma once

#include <cstdio>

// Writes "Out of Memory\n" to `err`, once for the whole process: a later
// caller, from any thread, writes nothing and returns only once the first
// one's message is out. Needs no memory.
void SayOutOfMemory(std::FILE* err);

// SayOutOfMemory(stderr), then ends the process with status 255 at once,
// flushing nothing, so no partial listing can reach standard output. The
// handler for a failed `new` anywhere in the run.
[[noreturn]] void EndOutOfMemory();
