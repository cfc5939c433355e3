// Exceptions that carry a numeric error code and give their text either from
// a message given when they were made or, on demand, from an ErrorTable.
//
// An exception does not own its table (static tables outlive it). It owns the
// 8-bit text last produced by what(), valid until the next what() or its
// destruction, and the 16-bit text last produced by getTextW without a
// buffer, valid until the next such call. An exception object belongs to one
// thread at a time: what() and getTextW change its cached texts.
#ifndef VANTIX_ERROR_CODE_H
#define VANTIX_ERROR_CODE_H

#include <stdexcept>

#include "vantix/error_table.h"
#include "vantix/tstring.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class runtime_error_code : public std::runtime_error {
public:
  // Code 0, no table; the message is the text (16-bit text converted to the
  // local code page). A null text gives an empty message.
  explicit runtime_error_code(const unsigned short* text);
  explicit runtime_error_code(const char* text);
  // The given code, no table, the text as message.
  runtime_error_code(int code, const unsigned short* text);
  runtime_error_code(int code, const char* text);
  // The given code; the text comes from the table (null: "Error").
  runtime_error_code(int code, const ErrorTable* table);
  // Copies message, code and table.
  runtime_error_code(const runtime_error_code& other) noexcept;
  runtime_error_code& operator=(const runtime_error_code& other) noexcept;
  virtual ~runtime_error_code();

  // The message when there is one, else the table's text for the code in the
  // local code page. Never null.
  const char* what() const noexcept override;
  // Text in 8-bit form. For an exception with a message and no table: with a
  // null buffer or a length of 0 or less, the message itself; else at most
  // bufferLen bytes of it copied, the buffer's last byte set to 0, and buffer
  // returned. Otherwise the table lookup (ErrorTable::lookupA), which needs a
  // buffer and gives null without one.
  virtual const char* getTextA(char* buffer, int bufferLen) const;
  // The same in 16-bit form.
  virtual const unsigned short* getTextW(unsigned short* buffer, int bufferLen) const;
  // Converts text to the local code page into a new buffer that replaces the
  // previous one, and returns it (always terminated; a character with no form
  // in the code page ends the text).
  virtual const char* setWhat(const unsigned short* text) const;

  ERROR_CODE getCode() const noexcept { return code; }
  const unsigned short* getText(unsigned short* buffer, int bufferLen) const {
    return getTextW(buffer, bufferLen);
  }

protected:
  ERROR_CODE code;            // the error code
  const ErrorTable* table;    // message table, not owned; may be null
  mutable char* charBuffer;   // 8-bit text last produced by what(); owned
  mutable tustring text;      // 16-bit form of the message
};

class logic_error_code : public std::logic_error {
public:
  // The given code; the text comes from the table (null: "Error").
  logic_error_code(int code, const ErrorTable* table);
  logic_error_code(const logic_error_code& other) noexcept;
  logic_error_code& operator=(const logic_error_code& other) noexcept;
  virtual ~logic_error_code();

  const char* what() const noexcept override;
  virtual const char* getTextA(char* buffer, int bufferLen) const;
  virtual const unsigned short* getTextW(unsigned short* buffer, int bufferLen) const;
  virtual const char* setWhat(const unsigned short* text) const;

  ERROR_CODE getCode() const noexcept { return code; }
  const unsigned short* getText(unsigned short* buffer, int bufferLen) const {
    return getTextW(buffer, bufferLen);
  }

protected:
  ERROR_CODE code;
  const ErrorTable* table;
  mutable char* charBuffer;
  mutable tustring text;
};

// An operating-system error: the code is errno at construction; no table, so
// the text is "Error".
class system_error_code : public runtime_error_code {
public:
  system_error_code();
};

// A platform error code, with its text from kemErrorTable.
class kem_error_code : public runtime_error_code {
public:
  explicit kem_error_code(int code);
};

#pragma GCC visibility pop

#endif
