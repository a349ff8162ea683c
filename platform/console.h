// What the program needs to know about where its output goes: the character
// set the host asks text to be written in, and whether a stream is a
// terminal and how wide. Each host supplies these in a file of its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

// The character set the host asks text to be written in, by the name the
// listing's table of character sets gives it ("UTF-8", "IBM437", ...), or
// empty for one the host has no such name for; the name lasts as long as the
// program. Also adopts the user's locale for character classes, so it is
// called once, before any text is handled. Allocates nothing that can fail
// once the locale is found not to load, so a short memory limit cannot
// change the answer.
std::string_view HostOutputCharset();

// True if `stream` writes to a terminal.
bool IsTerminal(std::FILE* stream);

// Makes `stream` write its bytes as given, with no line end of the host's
// own (Windows' text mode writes \n as \r\n); on POSIX, where bytes are
// always as given, it does nothing. Called before anything is written to it.
void SetBinaryOutput(std::FILE* stream);

// The errno value that says why a write to `stream` failed with `error`, as
// a POSIX host says it: on Windows the C library reports a pipe whose reader
// has gone as EINVAL, which is EPIPE ("Broken pipe") here. Called right
// after the failed write or flush.
int WriteFailure(std::FILE* stream, int error);

// The width the terminal `stream` writes to reports, in columns, or
// kUnknownTerminalColumns where it reports none (or is no terminal).
inline constexpr int kUnknownTerminalColumns = 80;
int TerminalColumns(std::FILE* stream);

// Writes the `length` bytes of a name, UTF-8 already cleaned of what could
// control the terminal, in code page `codePage`, and returns the end of
// what it wrote. Never writes more than `length` bytes.
using NameConverter = char* (*)(char* out, const char* name, std::size_t length,
                                unsigned codePage);

// How names reach an output that takes another character set than the
// program's UTF-8: through `convert`, into `codePage`. `convert` is null
// where names are written as they are.
struct NameConversion {
  NameConverter convert = nullptr;
  unsigned codePage = 0;
};

// The conversion the host's standard output needs: none on POSIX, where the
// locale's bytes are the names' own; on Windows, into the console's code
// page unless that is UTF-8.
NameConversion HostNameConversion();
