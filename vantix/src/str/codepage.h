// Whole-text conversions between 16-bit text and the local code page, built on
// the host's px_wcstombs and px_mbstowcs. Used by the string classes and the
// error classes. Buffers are sized for the current locale's longest
// character, so a text is never cut short for lack of room.
#ifndef VANTIX_SRC_STR_CODEPAGE_H
#define VANTIX_SRC_STR_CODEPAGE_H

#include <string>

namespace vantix::codepage {

// Converts the 16-bit text (null = empty) to the local code page into out,
// replacing what out held. Returns false when a unit has no form in the code
// page; out then holds the text converted before that unit. Throws
// std::length_error for a text too long to size a buffer for.
bool toLocal(const unsigned short* text, std::string& out);

// Converts local code-page text (null = empty) to 16-bit text into out,
// replacing what out held. Returns false on an invalid sequence; out then
// holds the characters converted before it. Throws std::length_error for a
// text too long to size a buffer for.
bool fromLocal(const char* text, std::basic_string<unsigned short>& out);

}  // namespace vantix::codepage

#endif
