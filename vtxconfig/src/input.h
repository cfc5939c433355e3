// What vtxconfig reads from standard input at its prompts: a line, a word,
// and a secret line read with the terminal's echo off. Each reads into a
// caller's buffer of max + 1 bytes and stops at the limit: a longer answer
// is refused, and what follows it is left unread (the tool then ends).
#ifndef VTXCONFIG_INPUT_H
#define VTXCONFIG_INPUT_H

#include <cstddef>
#include <cstdio>

namespace vtxconfig {

enum class ReadResult {
  Ok,       // an answer, terminated in the buffer
  End,      // end of input (or a read error) before any character
  Refused,  // longer than the limit, or holding a zero byte
};

// One line of at most `max` characters: its newline is removed; a last
// line without one is taken as it stands.
ReadResult readLine(FILE* in, char* buf, size_t max);

// One word of at most `max` characters: white space before it is skipped
// (a long run of it is refused), the word ends at white space or at the
// end of input, and that white space is left unread.
ReadResult readWord(FILE* in, char* buf, size_t max);

// Writes `prompt` to `out` and reads one line as readLine reads it. When
// `in` is a terminal, its echo is off from before the prompt until the
// line is in (and back on if the program is ended by a signal meanwhile),
// and a newline is written to `out` afterwards.
ReadResult readSecretLine(FILE* in, const char* prompt, FILE* out, char* buf, size_t max);

}  // namespace vtxconfig

#endif
