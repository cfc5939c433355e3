// Message tables for numeric error codes, and the platform's message
// functions.
//
// An ErrorTable is a view over a static row array in 8-bit or 16-bit text,
// ended by a row whose text is null, and may be chained to a parent table
// consulted for codes it does not know. It owns neither its rows nor its
// chain. Lookups write into the caller's buffer and return it; a code that no
// table knows gives "Error". Tables are constant-initialised and read-only,
// so they may be read from any thread.
#ifndef VANTIX_ERROR_TABLE_H
#define VANTIX_ERROR_TABLE_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

typedef int ERROR_CODE;
// Handle of a module holding message resources; always 0 on this platform.
typedef int ERROR_MODULE_HANDLE;

// One row of an 8-bit table. The last row has a null text.
struct ErrorEntryA {
  ERROR_CODE code;
  const char* text;
};

// One row of a 16-bit table. The last row has a null text.
struct ErrorEntryW {
  ERROR_CODE code;
  const unsigned short* text;
};

class ErrorTable {
public:
  constexpr ErrorTable(const ErrorEntryA* rows, const ErrorTable* parent) noexcept
      : tableA(rows), tableW(nullptr), chain(parent), hModule(0) {}
  constexpr ErrorTable(const ErrorEntryW* rows, const ErrorTable* parent) noexcept
      : tableA(nullptr), tableW(rows), chain(parent), hModule(0) {}
  ErrorTable(const ErrorTable&) = default;
  ErrorTable& operator=(const ErrorTable&) = default;

  // Writes the text for code into buffer (at most bufferLen units, always
  // terminated within the buffer) and returns buffer; rows of the other width
  // are converted in the local code page. Looks in this table, then along the
  // chain, else gives "Error". Returns null, writing nothing, when buffer is
  // null or bufferLen is not positive.
  const unsigned short* getErrorTextW(ERROR_CODE code, unsigned short* buffer,
                                      int bufferLen) const;
  // The same in 8-bit text (bufferLen in bytes).
  const char* getErrorTextA(ERROR_CODE code, char* buffer, int bufferLen) const;

  // Lookups that also accept a null table (giving "Error").
  static const unsigned short* lookupW(const ErrorTable* table, ERROR_CODE code,
                                       unsigned short* buffer, int bufferLen);
  static const char* lookupA(const ErrorTable* table, ERROR_CODE code, char* buffer,
                             int bufferLen);

  const ErrorEntryA* tableA;   // 8-bit rows, or null
  const ErrorEntryW* tableW;   // 16-bit rows, or null
  const ErrorTable* chain;     // table consulted next, or null
  ERROR_MODULE_HANDLE hModule; // 0
};

// Rows of the platform error codes -5999 to -5980 (no -5982), and the table
// over them (no chain).
extern const ErrorEntryA kemErrorMap[];
extern const ErrorTable kemErrorTable;

// Copies text (null = "") into buffer with strncpy, sets buffer[bufferLen - 1]
// to 0 and returns buffer. Null, writing nothing, when buffer is null or
// bufferLen is not positive.
char* plat_getErrorMessageA(ERROR_MODULE_HANDLE hModule, const char* text, char* buffer,
                            int bufferLen);
// The same for 16-bit text (DSunincpy).
unsigned short* plat_getErrorMessageW(ERROR_MODULE_HANDLE hModule, const unsigned short* text,
                                      unsigned short* buffer, int bufferLen);
// No system messages exist on this platform: both give null.
char* plat_getSystemErrorMessageA(ERROR_MODULE_HANDLE hModule, int code, char* buffer,
                                  int bufferLen);
unsigned short* plat_getSystemErrorMessageW(ERROR_MODULE_HANDLE hModule, int code,
                                            unsigned short* buffer, int bufferLen);

// Sets up error handling for the process; nothing to do on this platform.
void initErrorHandling();

#pragma GCC visibility pop

#endif
