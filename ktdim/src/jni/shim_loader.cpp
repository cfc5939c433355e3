// Loading and unloading a native driver shim library.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <syslog.h>

#include <string>

#include "dirapi/text.h"
#include "jni/jni_util.h"
#include "jni/server_interface.h"
#include "platform/plat_ucsfunc.h"

namespace {

// Logs the failure and leaves a KTDException with its text pending.
void throwKTDException(JNIEnv* env, int code, const char* where, const char* what) {
  // snprintf cuts either form to 1023 bytes and a terminator, so a long path shortens the message
  // instead of overrunning it.
  char message[1024];
  syslog(LOG_ERR, "KTDException in NativeDriver: %d in %s\n", code, where);
  if (what != nullptr) {
    syslog(LOG_ERR, "Error: %s\n", what);
    snprintf(message, sizeof message, "KTDException in NativeDriver: %d in %s.%s\n", code, where, what);
  } else {
    snprintf(message, sizeof message, "KTDException in NativeDriver: %d in %s\n", code, where);
  }
  unicode text[1025];
  // A failed conversion leaves an empty text, so the exception is raised even when its message
  // cannot be built.
  if (locs2unis(text, message, 1024) < 0) text[0] = 0;
  NativeUtil::throwKTDException(env, text);
}

}  // namespace

DriverShim* KTServerInterface::loadNativeDriver(JNIEnv* env, const unsigned short* path, KEM_ModHandle_t*& module) {
  // Cleared first, so every failing return below leaves the caller a null module.
  module = nullptr;
  char file[256];
  if (path == nullptr || UniToLocal(0, 0, 0, 0, path, sizeof file, file) != 0) {
    throwKTDException(env, 0, "KTServerInterface::loadNativeDriver()", "unicode to local conversion failed");
    return nullptr;
  }
  // An empty name would open the program itself.
  void* library = file[0] != 0 ? dlopen(file, RTLD_LAZY) : nullptr;
  if (library == nullptr) {
    // dlopen was not called for an empty name, so errno would hold some earlier failure; ENOENT
    // gives the message a fitting code.
    if (file[0] == 0) errno = ENOENT;
    throwKTDException(env, errno, "LoadLibrary()", file);
    return nullptr;
  }
  DRIVER_SHIM_ENTRY entry = nullptr;
  // The names are tried in array order and the first one the library exports wins.
  for (const char* name : DRIVER_SHIM_ENTRY_NAMES) {
    entry = reinterpret_cast<DRIVER_SHIM_ENTRY>(dlsym(library, name));
    if (entry != nullptr) break;
  }
  if (entry == nullptr) {
    std::string names;
    for (const char* name : DRIVER_SHIM_ENTRY_NAMES) names += (names.empty() ? "" : " or ") + std::string(name);
    throwKTDException(env, errno, "GetProcAddress()", names.c_str());
    dlclose(library);
    return nullptr;
  }
  DriverShim* shim = nullptr;
  try {
    shim = entry();
  } catch (...) {
    dlclose(library);
    throw;
  }
  if (shim == nullptr) {
    throwKTDException(env, 0, "CreateDriver()", ": null return");
    dlclose(library);
    return nullptr;
  }
  // Set only once a shim exists: a non-null module tells the caller that the library is still open
  // and must be closed through unloadNativeDriver(). The value is the plain dlopen() handle under
  // another type.
  module = reinterpret_cast<KEM_ModHandle_t*>(library);
  return shim;
}

void KTServerInterface::unloadNativeDriver(KEM_ModHandle_t* module) {
  if (module != nullptr) dlclose(module);
}
