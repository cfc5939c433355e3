// DUprintf, DriverState and the context helpers, over the client library.
#include "du.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qelsdk/qelsdk.h"

// Prints through the client library's formatter, names driver states, and opens and closes
// directory contexts. DUCreateContext connects to the default address, and DUFreeContext makes the
// connected address the default again before the release.
int DUvprintf(const char* format, va_list args) {
  char buffer[8192];
  int n = DSvsprintf(sizeof buffer, buffer, format, args);
  std::fputs(buffer, stdout);
  return n;
}

int DUprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = DUvprintf(format, args);
  va_end(args);
  return n;
}

const char* DriverState(int state) {
  static char word[32];
  const char* text = "UNKNOWN";
  switch (state) {
    case 0: text = "STOPPED"; break;
    case 1: text = "STARTING"; break;
    case 2: text = "RUNNING"; break;
    case 3: text = "SHUTDOWN PENDING"; break;
    default: break;
  }
  std::snprintf(word, sizeof word, "%s", text);
  return word;
}

int DUCreateContext(int* context) {
  DDCContext created = DDC_NO_CONTEXT;
  // The process id itself, cast to the handle type, is the owner; it points to nothing.
  auto* owner = reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(getpid()));
  int rc = DDCCreateContext(owner, &created);
  if (rc != 0) return rc;
  uint32_t type = 0, length = 0;
  uint8_t address[DDC_MAX_ADDRESS_BYTES];
  rc = DDCGetDefaultAddress(&type, sizeof address, &length, address);
  if (rc == 0) rc = DDCConnectToAddress(created, 0, type, length, address);
  // Either lookup or connect failure ends here: the new context is freed and the caller's variable
  // stays unwritten.
  if (rc != 0) {
    DDCFreeContext(created);
    return rc;
  }
  *context = created;
  return 0;
}

int DUFreeContext(int context) {
  uint32_t type = 0, length = 0;
  uint8_t address[DDC_MAX_ADDRESS_BYTES];
  // The address is read while the context still exists; if that fails, the default stays and the
  // free still runs.
  if (DDCGetConnectedAddress(context, &type, sizeof address, &length, address) == 0)
    NCSetDefaultNameServiceAddress(0, type, length, address);
  return DDCFreeContext(context);
}
