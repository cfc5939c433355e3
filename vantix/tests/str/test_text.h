// Helpers shared by the string and error tests: 16-bit literals and a scoped
// locale switch.
#ifndef VANTIX_TESTS_STR_TEST_TEXT_H
#define VANTIX_TESTS_STR_TEST_TEXT_H

#include <clocale>
#include <cstddef>
#include <string>

#include "testsupport/u16.h"

// 16-bit text from a u"" literal, as the library's unit type.
inline testsupport::u16string W(const char16_t* s) { return testsupport::u16(s); }

// For printing and comparing 16-bit results in expectations.
inline std::u16string U16(const unsigned short* s) {
  std::u16string out;
  if (s == nullptr) return out;
  for (; *s != 0; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

// A terminated 16-bit array usable in constant-initialised tables.
template <std::size_t N>
struct WLit {
  unsigned short s[N];
  constexpr WLit(const char16_t (&lit)[N]) : s{} {
    for (std::size_t i = 0; i < N; ++i) s[i] = static_cast<unsigned short>(lit[i]);
  }
};

// Switches LC_ALL for the life of the object and restores the previous one.
class ScopedLocale {
public:
  explicit ScopedLocale(const char* name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old != nullptr ? old : "C";
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

private:
  std::string saved_;
  bool ok_ = false;
};

#define REQUIRE_UTF8_LOCALE(guard)                                   \
  ScopedLocale guard("C.UTF-8");                                     \
  if (!guard.ok()) GTEST_SKIP() << "locale C.UTF-8 is not installed"

#endif
