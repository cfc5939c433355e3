// Loading and unloading of the shim library, and GetParam, which loaded
// libraries call back.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "rvtx/driver.h"
#include "rvtx/kem_handles.h"

namespace {

// Builds the load failure's text, reports the details to the system log
// and throws it.
[[noreturn]] void throwLoadException(unsigned code, const char* function, const char* additional) {
  std::string text;
  if (code != 0) {
    char head[256];
    snprintf(head, sizeof head, "Error loading driver: %s: %u", function, code);
    text = head;
  } else {
    text = function;
  }
  if (additional) {
    text += '\n';
    text += additional;
    syslog(LOG_ERR, "Loader: %s\n", additional);
  }
  throw runtime_error_code(text.c_str());
}

}  // namespace

DriverShim* Driver::loadDriver(const char* moduleName, void*& driverHandle) {
  driverHandle = nullptr;
  // dlopen(NULL) would hand back the program itself.
  if (!moduleName || !*moduleName) throwLoadException(EINVAL, "LoadLibrary()", nullptr);
  errno = 0;
  LibraryHandle library(dlopen(moduleName, RTLD_LAZY));  // closed again on every failure
  if (!library) throwLoadException(static_cast<unsigned>(errno), "LoadLibrary()", moduleName);

  DRIVER_SHIM_ENTRY entry = nullptr;
  int lookupErrno = 0;
  for (const char* name : DRIVER_SHIM_ENTRY_NAMES) {
    errno = 0;
    dlerror();
    entry = reinterpret_cast<DRIVER_SHIM_ENTRY>(dlsym(library.get(), name));
    if (entry) break;
    if (errno != 0) lookupErrno = errno;
  }
  if (!entry) {
    std::string names;
    for (const char* name : DRIVER_SHIM_ENTRY_NAMES) {
      if (!names.empty()) names += " or ";
      names += name;
    }
    throwLoadException(static_cast<unsigned>(lookupErrno), "GetProcAddress()", names.c_str());
  }

  DriverShim* shim = nullptr;
  try {
    shim = entry();
  } catch (...) {
    // Nothing may cross back from the entry; treat it as no shim.
    shim = nullptr;
  }
  if (!shim) throwLoadException(0, "CreateDriver()", ": null return");
  driverHandle = library.release();
  return shim;
}

void Driver::unloadDriver(void* driverHandle) { LibraryHandle closing(driverHandle); }

extern "C" int GetParam(const char* name, char* buffer) {
  (void)name;
  if (!buffer) return 0;
  memcpy(buffer, "/usr/", sizeof "/usr/");
  return 1;
}
