// String classes that hold text throughout the library and the remote loader.
//
// tcstring is a std::string of 8-bit text in the local code page, tustring a
// std::basic_string of 16-bit units (UTF-16). Each adds one flags byte whose
// lowest bit makes every comparison of that string ignore case; only the left
// operand's flag counts. kcstring and kustring are the key forms for ordered
// maps and sets: they compare exactly only when both operands are
// case-sensitive.
//
// Conversions between the widths use the host's code-page routines in the
// current locale. A string owns its text; the pointer handed out by the
// conversion operators is valid until the string is next changed.
// Thread-safety: as for the standard strings (one writer, or readers only).
#ifndef VANTIX_TSTRING_H
#define VANTIX_TSTRING_H

#include <string>

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// The six relational operators of a class against one operand type, each
// testing the sign of the named three-way comparison.
#define VANTIX_TSTRING_RELOPS(Operand, cmp)                                          \
  bool operator==(Operand o) const noexcept { return cmp(o) == 0; }                  \
  bool operator!=(Operand o) const noexcept { return cmp(o) != 0; }                  \
  bool operator<(Operand o) const noexcept { return cmp(o) < 0; }                    \
  bool operator<=(Operand o) const noexcept { return cmp(o) <= 0; }                  \
  bool operator>(Operand o) const noexcept { return cmp(o) > 0; }                    \
  bool operator>=(Operand o) const noexcept { return cmp(o) >= 0; }

// 8-bit text in the local code page.
class tcstring : public std::string {
public:
  typedef std::string base_type;

  // Empty and case-sensitive.
  tcstring() noexcept : std::string() { commonConstruct(); }
  // Copies text and flags.
  tcstring(const tcstring& other) = default;
  // Copies the text; case-sensitive.
  tcstring(const std::string& other) : std::string(other) { commonConstruct(); }
  // Text up to its terminator; null gives the empty string. Case-sensitive.
  tcstring(const char* text);
  // Converts 16-bit text to the local code page (see operator= below).
  tcstring(const unsigned short* text);
  ~tcstring() = default;

  // Replaces text and flags.
  tcstring& operator=(const tcstring& other) = default;
  // Replace the text; the flags stay as they are.
  tcstring& operator=(const std::string& other);
  tcstring& operator=(const char* text);
  // Converts 16-bit text to the local code page; the whole text is converted.
  // A unit with no form in the code page gives the empty string.
  tcstring& operator=(const unsigned short* text);

  // The text followed by a 0 byte.
  operator const char*() const noexcept { return c_str(); }

  // Case-insensitive three-way comparison (strcasecmp of the two texts, each
  // up to its first 0 byte). A null text compares as "".
  int compareNoCase(const tcstring& other) const noexcept;
  int compareNoCase(const std::string& other) const noexcept;
  int compareNoCase(const char* text) const noexcept;

  // Exact comparison, or compareNoCase when this string ignores case.
  VANTIX_TSTRING_RELOPS(const tcstring&, conditionalCompare)
  VANTIX_TSTRING_RELOPS(const std::string&, conditionalCompare)
  VANTIX_TSTRING_RELOPS(const char*, conditionalCompare)

  // on: comparisons are exact; off: they ignore case.
  void setCaseSensitive(bool on) noexcept { setBit(kIgnoreCase, !on); }
  bool isCaseSensitive() const noexcept { return !flagSet(kIgnoreCase); }

protected:
  static constexpr unsigned char kIgnoreCase = 0x01;
  unsigned char flags;  // bit 0: ignore case; other bits unused

private:
  bool flagSet(unsigned char bit) const noexcept { return (flags & bit) != 0; }
  void setBit(unsigned char bit, bool on) noexcept {
    flags = on ? static_cast<unsigned char>(flags | bit)
               : static_cast<unsigned char>(flags & ~bit);
  }
  int conditionalCompare(const tcstring& o) const noexcept;
  int conditionalCompare(const std::string& o) const noexcept;
  int conditionalCompare(const char* o) const noexcept;
  void commonConstruct() noexcept { flags = 0; }
};

// 16-bit text (UTF-16 units).
class tustring : public std::basic_string<unsigned short> {
public:
  typedef std::basic_string<unsigned short> base_type;

  // Empty and case-sensitive.
  tustring() noexcept : base_type() { commonConstruct(); }
  // Copies text and flags.
  tustring(const tustring& other) = default;
  // Copies the text; case-sensitive.
  tustring(const base_type& other) : base_type(other) { commonConstruct(); }
  // Text up to its terminator; null gives the empty string. Case-sensitive.
  tustring(const unsigned short* text);
  // Converts 8-bit text from the local code page (see operator= below).
  tustring(const char* text);
  ~tustring() = default;

  // Replaces text and flags.
  tustring& operator=(const tustring& other) = default;
  // Replace the text; the flags stay as they are.
  tustring& operator=(const base_type& other);
  tustring& operator=(const unsigned short* text);
  // Converts from the local code page; an invalid sequence gives the empty
  // string.
  tustring& operator=(const char* text);

  // The text followed by a 0 unit.
  operator const unsigned short*() const noexcept { return c_str(); }

  // Case-insensitive three-way comparison (DSuniicmp of the two texts, each
  // up to its first 0 unit). A null text compares as the empty text.
  int compareNoCase(const tustring& other) const noexcept;
  int compareNoCase(const base_type& other) const noexcept;
  int compareNoCase(const unsigned short* text) const noexcept;

  // Exact comparison (units unsigned), or compareNoCase when this string
  // ignores case.
  VANTIX_TSTRING_RELOPS(const tustring&, conditionalCompare)
  VANTIX_TSTRING_RELOPS(const base_type&, conditionalCompare)
  VANTIX_TSTRING_RELOPS(const unsigned short*, conditionalCompare)

  // on: comparisons are exact; off: they ignore case.
  void setCaseSensitive(bool on) noexcept { setBit(kIgnoreCase, !on); }
  bool isCaseSensitive() const noexcept { return !flagSet(kIgnoreCase); }

protected:
  static constexpr unsigned char kIgnoreCase = 0x01;
  unsigned char flags;  // bit 0: ignore case; other bits unused

private:
  bool flagSet(unsigned char bit) const noexcept { return (flags & bit) != 0; }
  void setBit(unsigned char bit, bool on) noexcept {
    flags = on ? static_cast<unsigned char>(flags | bit)
               : static_cast<unsigned char>(flags & ~bit);
  }
  int conditionalCompare(const tustring& o) const noexcept;
  int conditionalCompare(const base_type& o) const noexcept;
  int conditionalCompare(const unsigned short* o) const noexcept;
  void commonConstruct() noexcept { flags = 0; }
};

// Key form of tcstring: exact only when both operands are case-sensitive.
// Against a std::string or raw text (which carry no flag) it behaves as
// tcstring.
class kcstring : public tcstring {
public:
  kcstring() noexcept = default;
  kcstring(const kcstring& other) = default;
  // Carries the other string's flags.
  kcstring(const tcstring& other) : tcstring(other) {}
  // Case-sensitive keys.
  kcstring(const std::string& other) : tcstring(other) {}
  kcstring(const char* text) : tcstring(text) {}

  kcstring& operator=(const kcstring& other) = default;
  kcstring& operator=(const tcstring& other) {
    tcstring::operator=(other);
    return *this;
  }
  // Replace the text; the flags stay as they are.
  kcstring& operator=(const std::string& other) {
    tcstring::operator=(other);
    return *this;
  }
  kcstring& operator=(const char* text) {
    tcstring::operator=(text);
    return *this;
  }

  using tcstring::operator==;
  using tcstring::operator!=;
  using tcstring::operator<;
  using tcstring::operator<=;
  using tcstring::operator>;
  using tcstring::operator>=;
  VANTIX_TSTRING_RELOPS(const tcstring&, keyCompare)

private:
  int keyCompare(const tcstring& o) const noexcept;
};

// Key form of tustring: exact only when both operands are case-sensitive.
class kustring : public tustring {
public:
  kustring() noexcept = default;
  kustring(const kustring& other) = default;
  // Carries the other string's flags.
  kustring(const tustring& other) : tustring(other) {}
  // Case-sensitive keys.
  kustring(const base_type& other) : tustring(other) {}
  kustring(const unsigned short* text) : tustring(text) {}

  kustring& operator=(const kustring& other) = default;
  kustring& operator=(const tustring& other) {
    tustring::operator=(other);
    return *this;
  }
  // Replace the text; the flags stay as they are.
  kustring& operator=(const base_type& other) {
    tustring::operator=(other);
    return *this;
  }
  kustring& operator=(const unsigned short* text) {
    tustring::operator=(text);
    return *this;
  }

  using tustring::operator==;
  using tustring::operator!=;
  using tustring::operator<;
  using tustring::operator<=;
  using tustring::operator>;
  using tustring::operator>=;
  VANTIX_TSTRING_RELOPS(const tustring&, keyCompare)

private:
  int keyCompare(const tustring& o) const noexcept;
};

#undef VANTIX_TSTRING_RELOPS

#pragma GCC visibility pop

#endif
