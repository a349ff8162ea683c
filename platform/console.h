// What the program needs to know about where its output goes: the character
// set the host asks text to be written in, and whether a stream is a
// terminal. Each host supplies these in a file of its own.
#pragma once

#include <cstdio>

// The character sets the listing can be written in.
enum class OutputCharset {
  kUtf8,      // Unicode box drawing, names checked as UTF-8
  kBoxBytes,  // code pages 437 and 850: the box glyphs at bytes B3 C3 C4 C0
  kIso8859,   // ASCII connectors; bytes 80-9F are C1 controls
  kAscii,     // ASCII connectors; bytes from 80 up are passed on as they are
};

// The character set of the user's locale. Also adopts that locale for
// character classes, so it is called once, before any text is handled.
// Allocates nothing that can fail once the locale is found not to load, so
// a short memory limit cannot change the answer.
OutputCharset HostOutputCharset();

// True if `stream` writes to a terminal.
bool IsTerminal(std::FILE* stream);
