// tcstring, tustring and their key forms.
#include "vantix/tstring.h"

#include <strings.h>

#include "platform/plat_ucsfunc.h"
#include "str/codepage.h"

namespace {

// Builds, assigns and compares 8-bit and 16-bit strings, converting between the two through the
// local code page. Constructors that convert first run commonConstruct() and then use the matching
// assignment, so one operator per direction holds the conversion rule. A null pointer counts as
// empty text. Conditional comparisons follow the left-hand object's case flag, while key
// comparisons are exact only when both sides are case-sensitive.
const unsigned short kEmptyUnits[1] = {0};

inline const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
inline const unsigned short* orEmpty(const unsigned short* text) {
  return text != nullptr ? text : kEmptyUnits;
}

}  // namespace

// ---- tcstring ----

tcstring::tcstring(const char* text) : std::string(orEmpty(text)) { commonConstruct(); }

tcstring::tcstring(const unsigned short* text) {
  commonConstruct();
  *this = text;
}

tcstring& tcstring::operator=(const std::string& other) {
  // Only the characters are replaced; this object's case flag stays as it was.
  std::string::operator=(other);
  return *this;
}

tcstring& tcstring::operator=(const char* text) {
  std::string::assign(orEmpty(text));
  return *this;
}

tcstring& tcstring::operator=(const unsigned short* text) {
  std::string converted;
  // A failed conversion leaves the text before the bad unit in converted. Clearing it gives an
  // empty string instead of a cut one: "ab" plus an unmappable unit ends as "", not "ab".
  if (!vantix::codepage::toLocal(text, converted)) converted.clear();
  std::string::operator=(std::move(converted));
  return *this;
}

int tcstring::compareNoCase(const tcstring& other) const noexcept {
  return strcasecmp(c_str(), other.c_str());
}

int tcstring::compareNoCase(const std::string& other) const noexcept {
  return strcasecmp(c_str(), other.c_str());
}

int tcstring::compareNoCase(const char* text) const noexcept {
  return strcasecmp(c_str(), orEmpty(text));
}

int tcstring::conditionalCompare(const tcstring& o) const noexcept {
  // The argument's flag is ignored, so swapping the operands can change the answer: "Key" equals
  // "KEY" only when the left one ignores case.
  return isCaseSensitive() ? compare(o) : compareNoCase(o);
}

int tcstring::conditionalCompare(const std::string& o) const noexcept {
  return isCaseSensitive() ? compare(o) : compareNoCase(o);
}

int tcstring::conditionalCompare(const char* o) const noexcept {
  return isCaseSensitive() ? compare(orEmpty(o)) : compareNoCase(o);
}

// ---- tustring ----

tustring::tustring(const unsigned short* text) : base_type(orEmpty(text)) { commonConstruct(); }

tustring::tustring(const char* text) {
  commonConstruct();
  *this = text;
}

tustring& tustring::operator=(const base_type& other) {
  base_type::operator=(other);
  return *this;
}

tustring& tustring::operator=(const unsigned short* text) {
  base_type::assign(orEmpty(text));
  return *this;
}

tustring& tustring::operator=(const char* text) {
  base_type converted;
  // An invalid sequence empties the whole result, not just its tail.
  if (!vantix::codepage::fromLocal(text, converted)) converted.clear();
  base_type::operator=(std::move(converted));
  return *this;
}

int tustring::compareNoCase(const tustring& other) const noexcept {
  return DSuniicmp(c_str(), other.c_str());
}

int tustring::compareNoCase(const base_type& other) const noexcept {
  return DSuniicmp(c_str(), other.c_str());
}

int tustring::compareNoCase(const unsigned short* text) const noexcept {
  return DSuniicmp(c_str(), orEmpty(text));
}

int tustring::conditionalCompare(const tustring& o) const noexcept {
  return isCaseSensitive() ? compare(o) : compareNoCase(o);
}

int tustring::conditionalCompare(const base_type& o) const noexcept {
  return isCaseSensitive() ? compare(o) : compareNoCase(o);
}

int tustring::conditionalCompare(const unsigned short* o) const noexcept {
  return isCaseSensitive() ? compare(orEmpty(o)) : compareNoCase(o);
}

// ---- key forms ----

int kcstring::keyCompare(const tcstring& o) const noexcept {
  // One insensitive side is enough to ignore case, whichever side it is on. An insensitive "key"
  // thus equals both "KEY" and "key", which differ as sensitive keys, so keys ordered together
  // need the same setting.
  return isCaseSensitive() && o.isCaseSensitive() ? compare(o) : compareNoCase(o);
}

int kustring::keyCompare(const tustring& o) const noexcept {
  return isCaseSensitive() && o.isCaseSensitive() ? compare(o) : compareNoCase(o);
}
