// The error-code exception classes.
#include "vantix/error_code.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/plat_ucsfunc.h"
#include "str/codepage.h"

namespace {

// Units of the buffer what() fills from the table.
constexpr int kWhatLen = 512;

// Fixed storage, so it can be returned even when there is no memory left.
const char kFallback[] = "Error";

// The standard exception constructors must not be given a null pointer. Null becomes an empty
// message, which what() treats as no message.
inline const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The message from 16-bit text; a unit with no form in the code page ends it.
std::string localMessage(const unsigned short* text) {
  std::string message;
  vantix::codepage::toLocal(text, message);
  return message;
}

// getTextA for both families.
const char* textA(const char* message, const ErrorTable* table, ERROR_CODE code, char* buffer,
                  int bufferLen) {
  // The stored message is used only when there is no table and the message isn't empty; otherwise
  // the lookup decides, even with a null table.
  if (table == nullptr && message[0] != 0) {
    // Without a usable buffer the caller gets the exception's own text, which lasts only as long
    // as the exception does.
    if (buffer == nullptr || bufferLen <= 0) return message;
    std::strncpy(buffer, message, static_cast<size_t>(bufferLen));
    // strncpy writes no terminator when the message fills the buffer. With "Error" and a length of
    // 4 it copies "Erro", and this line makes that "Err".
    buffer[bufferLen - 1] = 0;
    return buffer;
  }
  return ErrorTable::lookupA(table, code, buffer, bufferLen);
}

// getTextW for both families; text keeps the message's 16-bit form.
const unsigned short* textW(const char* message, const ErrorTable* table, ERROR_CODE code,
                            tustring& text, unsigned short* buffer, int bufferLen) {
  if (table == nullptr && message[0] != 0) {
    vantix::codepage::fromLocal(message, text);  // keeps what converted
    // Points into text, which the next call rewrites, so the caller has to copy what it wants to
    // keep.
    if (buffer == nullptr || bufferLen <= 0) return text.c_str();
    DSunincpy(buffer, text.c_str(), bufferLen);
    buffer[bufferLen - 1] = 0;
    return buffer;
  }
  return ErrorTable::lookupW(table, code, buffer, bufferLen);
}

// setWhat for both families: the new buffer replaces the old one.
const char* replaceWhat(char*& charBuffer, const unsigned short* text) {
  // Conversion and allocation come before the delete, so a failure in either leaves the old buffer
  // in place. On success, pointers returned earlier are no longer valid.
  const std::string narrow = localMessage(text);
  char* fresh = new char[narrow.size() + 1];
  std::memcpy(fresh, narrow.c_str(), narrow.size() + 1);
  delete[] charBuffer;
  charBuffer = fresh;
  return fresh;
}

// what() without a message: the 16-bit text handed to setWhat. Any failure
// (out of memory) gives the fixed text, since what() must not throw.
template <class E>
const char* whatFromTable(const E& e) noexcept {
  try {
    unsigned short buffer[kWhatLen];
    // Starts as an empty text, so it can stand in when getTextW returns null.
    buffer[0] = 0;
    const unsigned short* text = e.getTextW(buffer, kWhatLen);
    // setWhat makes a copy that the exception owns; the local buffer is gone once this function
    // returns.
    const char* result = e.setWhat(text != nullptr ? text : buffer);
    return result != nullptr ? result : kFallback;
  } catch (...) {
    return kFallback;
  }
}

}  // namespace

// ---- runtime_error_code ----

runtime_error_code::runtime_error_code(const unsigned short* text)
    : std::runtime_error(localMessage(text)), code(0), table(nullptr), charBuffer(nullptr) {}

runtime_error_code::runtime_error_code(const char* text)
    : std::runtime_error(orEmpty(text)), code(0), table(nullptr), charBuffer(nullptr) {}

runtime_error_code::runtime_error_code(int code, const unsigned short* text)
    : std::runtime_error(localMessage(text)), code(code), table(nullptr), charBuffer(nullptr) {}

runtime_error_code::runtime_error_code(int code, const char* text)
    : std::runtime_error(orEmpty(text)), code(code), table(nullptr), charBuffer(nullptr) {}

// The empty message is what sends what() to the table. Only the pointer is kept, so the table has
// to outlive the exception and its copies.
runtime_error_code::runtime_error_code(int code, const ErrorTable* table)
    : std::runtime_error(""), code(code), table(table), charBuffer(nullptr) {}

// charBuffer isn't shared, since both destructors would free it; the copy makes its own when
// what() needs it. Nothing is allocated here, as noexcept requires.
runtime_error_code::runtime_error_code(const runtime_error_code& other) noexcept
    : std::runtime_error(other), code(other.code), table(other.table), charBuffer(nullptr) {}

runtime_error_code& runtime_error_code::operator=(const runtime_error_code& other) noexcept {
  std::runtime_error::operator=(other);
  code = other.code;
  table = other.table;
  // The 16-bit text belonged to the old message. charBuffer is kept: this object still owns it,
  // and the next setWhat replaces it.
  text.clear();
  return *this;
}

runtime_error_code::~runtime_error_code() { delete[] charBuffer; }

const char* runtime_error_code::what() const noexcept {
  const char* message = std::runtime_error::what();
  // A message given at construction is returned directly. Otherwise each call looks the text up
  // again and replaces the pointer returned by the call before.
  if (message[0] != 0) return message;
  return whatFromTable(*this);
}

const char* runtime_error_code::getTextA(char* buffer, int bufferLen) const {
  return textA(std::runtime_error::what(), table, code, buffer, bufferLen);
}

const unsigned short* runtime_error_code::getTextW(unsigned short* buffer, int bufferLen) const {
  // The base class's what() is named on purpose: the overridden one would come back here through
  // whatFromTable and never end.
  return textW(std::runtime_error::what(), table, code, text, buffer, bufferLen);
}

// Const because what() needs it, yet it replaces the buffer, so two threads must not call it on
// one exception at the same time.
const char* runtime_error_code::setWhat(const unsigned short* text) const {
  return replaceWhat(charBuffer, text);
}

// ---- logic_error_code ----

logic_error_code::logic_error_code(int code, const ErrorTable* table)
    : std::logic_error(""), code(code), table(table), charBuffer(nullptr) {}

// As in the runtime family, the copy starts without a buffer and shares only the table.
logic_error_code::logic_error_code(const logic_error_code& other) noexcept
    : std::logic_error(other), code(other.code), table(other.table), charBuffer(nullptr) {}

logic_error_code& logic_error_code::operator=(const logic_error_code& other) noexcept {
  std::logic_error::operator=(other);
  code = other.code;
  table = other.table;
  // Dropped so that no text of the previous code is left behind.
  text.clear();
  return *this;
}

logic_error_code::~logic_error_code() { delete[] charBuffer; }

// The constructor above passes an empty message, so an exception built by it takes its text from
// the table.
const char* logic_error_code::what() const noexcept {
  const char* message = std::logic_error::what();
  if (message[0] != 0) return message;
  return whatFromTable(*this);
}

const char* logic_error_code::getTextA(char* buffer, int bufferLen) const {
  return textA(std::logic_error::what(), table, code, buffer, bufferLen);
}

const unsigned short* logic_error_code::getTextW(unsigned short* buffer, int bufferLen) const {
  // Asks the base class directly, to avoid the same endless loop as in runtime_error_code.
  return textW(std::logic_error::what(), table, code, text, buffer, bufferLen);
}

const char* logic_error_code::setWhat(const unsigned short* text) const {
  return replaceWhat(charBuffer, text);
}

// ---- derived codes ----

system_error_code::system_error_code()
    : runtime_error_code(errno, static_cast<const ErrorTable*>(nullptr)) {}

// The code alone is stored; its text is looked up in kemErrorTable when someone asks for it.
kem_error_code::kem_error_code(int code) : runtime_error_code(code, &kemErrorTable) {}
