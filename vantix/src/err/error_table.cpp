// Error table lookups and the platform's message functions.
#include "vantix/error_table.h"

#include <cstring>
#include <string>

#include "platform/plat_ucsfunc.h"
#include "str/codepage.h"

namespace {

// Size of the temporary that holds a text of the other width.
constexpr int kTempLen = 512;
// Longest chain followed; guards against a table chained into a loop.
constexpr int kMaxChain = 64;

const char kErrorA[] = "Error";
const unsigned short kErrorW[] = {'E', 'r', 'r', 'o', 'r', 0};
const unsigned short kEmptyW[] = {0};

// Declared ahead because the two lookups call each other: a table that holds rows of only the
// other width is searched by the sibling and the result converted. The calls cannot bounce back
// and forth, since the wide lookup hands over only when tableA is set and the narrow one only when
// it is null.
const char* lookupAImpl(const ErrorTable* t, ERROR_CODE code, char* buf, int len, int depth);

// buf is non-null and len positive throughout.
const unsigned short* lookupWImpl(const ErrorTable* t, ERROR_CODE code, unsigned short* buf,
                                  int len, int depth) {
  if (t != nullptr && depth > 0) {
    if (t->tableA != nullptr) {
      char temp[kTempLen];
      // The narrow lookup also follows the chain and supplies the fallback text, so temp comes
      // back terminated, and a text over 511 characters is cut.
      lookupAImpl(t, code, temp, kTempLen, depth);
      std::basic_string<unsigned short> wide;
      vantix::codepage::fromLocal(temp, wide);  // keeps what converted
      // One unit stays free for the terminator; with len 1 nothing is copied and the result is an
      // empty text.
      const size_t n = wide.size() < static_cast<size_t>(len - 1) ? wide.size()
                                                                  : static_cast<size_t>(len - 1);
      std::memcpy(buf, wide.data(), n * sizeof *buf);
      buf[n] = 0;
      return buf;
    }
    bool matched = false;
    if (t->tableW != nullptr) {
      // The row with a null text ends the table, not code 0, and the first row with a given code
      // wins.
      for (const ErrorEntryW* row = t->tableW; row->text != nullptr; ++row) {
        if (row->code != code) continue;
        if (const unsigned short* r = plat_getErrorMessageW(t->hModule, row->text, buf, len))
          return r;
        // A row was found but its text could not be fetched: the chain is then skipped and the
        // system message tried.
        matched = true;
        break;
      }
    }
    // Each step spends one unit of depth. Starting at 64, the 64th table is still searched with
    // depth 1, and a 65th gets depth 0 and goes straight to the fallback below.
    if (!matched && t->chain != nullptr) return lookupWImpl(t->chain, code, buf, len, depth - 1);
  }
  const ERROR_MODULE_HANDLE hModule = t != nullptr ? t->hModule : 0;
  if (const unsigned short* r = plat_getSystemErrorMessageW(hModule, code, buf, len)) return r;
  DSunincpy(buf, kErrorW, len);
  // Terminated by hand in case the text fills the buffer: len 3 leaves "Er".
  buf[len - 1] = 0;
  return buf;
}

const char* lookupAImpl(const ErrorTable* t, ERROR_CODE code, char* buf, int len, int depth) {
  if (t != nullptr && depth > 0) {
    if (t->tableA == nullptr && t->tableW != nullptr) {
      unsigned short temp[kTempLen];
      lookupWImpl(t, code, temp, kTempLen, depth);
      std::string narrow;
      vantix::codepage::toLocal(temp, narrow);  // keeps what converted
      const size_t n = narrow.size() < static_cast<size_t>(len - 1)
                           ? narrow.size()
                           : static_cast<size_t>(len - 1);
      std::memcpy(buf, narrow.data(), n);
      buf[n] = 0;
      return buf;
    }
    bool matched = false;
    if (t->tableA != nullptr) {
      for (const ErrorEntryA* row = t->tableA; row->text != nullptr; ++row) {
        if (row->code != code) continue;
        if (const char* r = plat_getErrorMessageA(t->hModule, row->text, buf, len)) return r;
        matched = true;
        break;
      }
    }
    if (!matched && t->chain != nullptr) return lookupAImpl(t->chain, code, buf, len, depth - 1);
  }
  const ERROR_MODULE_HANDLE hModule = t != nullptr ? t->hModule : 0;
  if (const char* r = plat_getSystemErrorMessageA(hModule, code, buf, len)) return r;
  std::strncpy(buf, kErrorA, static_cast<size_t>(len));
  buf[len - 1] = 0;
  return buf;
}

}  // namespace

const unsigned short* ErrorTable::lookupW(const ErrorTable* table, ERROR_CODE code,
                                          unsigned short* buffer, int bufferLen) {
  // The Impl functions write buf[len - 1] unchecked, so a null buffer or a non-positive length
  // must stop here.
  if (buffer == nullptr || bufferLen <= 0) return nullptr;
  return lookupWImpl(table, code, buffer, bufferLen, kMaxChain);
}

const char* ErrorTable::lookupA(const ErrorTable* table, ERROR_CODE code, char* buffer,
                                int bufferLen) {
  if (buffer == nullptr || bufferLen <= 0) return nullptr;
  return lookupAImpl(table, code, buffer, bufferLen, kMaxChain);
}

const unsigned short* ErrorTable::getErrorTextW(ERROR_CODE code, unsigned short* buffer,
                                                int bufferLen) const {
  return lookupW(this, code, buffer, bufferLen);
}

const char* ErrorTable::getErrorTextA(ERROR_CODE code, char* buffer, int bufferLen) const {
  return lookupA(this, code, buffer, bufferLen);
}

char* plat_getErrorMessageA(ERROR_MODULE_HANDLE, const char* text, char* buffer, int bufferLen) {
  if (buffer == nullptr || bufferLen <= 0) return nullptr;
  // strncpy fills the rest with zeros but adds no terminator when the text is as long as the
  // buffer, hence the next line.
  std::strncpy(buffer, text != nullptr ? text : "", static_cast<size_t>(bufferLen));
  buffer[bufferLen - 1] = 0;
  return buffer;
}

unsigned short* plat_getErrorMessageW(ERROR_MODULE_HANDLE, const unsigned short* text,
                                      unsigned short* buffer, int bufferLen) {
  if (buffer == nullptr || bufferLen <= 0) return nullptr;
  DSunincpy(buffer, text != nullptr ? text : kEmptyW, bufferLen);
  buffer[bufferLen - 1] = 0;
  return buffer;
}

// Null tells the lookups that there is no system text, so an unknown code ends as "Error".
char* plat_getSystemErrorMessageA(ERROR_MODULE_HANDLE, int, char*, int) { return nullptr; }

unsigned short* plat_getSystemErrorMessageW(ERROR_MODULE_HANDLE, int, unsigned short*, int) {
  return nullptr;
}

void initErrorHandling() {}
