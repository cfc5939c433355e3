// 16-bit text for tests: the unit type of the libraries (unsigned short,
// UTF-16) made from and turned back into UTF-8. Stateless, thread-safe.
#ifndef TESTSUPPORT_U16_H
#define TESTSUPPORT_U16_H

#include <string>
#include <string_view>

namespace testsupport {

using u16string = std::basic_string<unsigned short>;

// UTF-16 of UTF-8 text; malformed input becomes U+FFFD. c_str() gives the
// terminated form the libraries take.
u16string u16(std::string_view utf8);
// UTF-8 of terminated UTF-16 text ("" for null); unpaired surrogates become
// U+FFFD.
std::string utf8(const unsigned short* s);
std::string utf8(const u16string& s);
// The same, of n units.
std::string utf8(const unsigned short* s, size_t n);

}  // namespace testsupport

#endif
