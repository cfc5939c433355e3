// The functions that rvtx exports for its Java loader, and the libzolt
// mutex. Each one catches everything: nothing thrown here may reach the
// machine.
#include <openssl/crypto.h>

#include <cstdio>
#include <new>

#include "rvtx/hybrid_loader.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"

// Bridges calls from the Java loader to the single loader object that getLoader returns, using
// plain C types in both directions. The password puts and gets share two helpers that take a
// pointer to a RemoteLoader method, so their exported functions differ only in that pointer and,
// for puts, in the failure text. A get hands out a new[] buffer, which the caller must return
// through freeJavaPasswordData with the length it received.
KEM_MutexHandle jvmgate = nullptr;

namespace {

// Logs a failure of a password function with its own text.
void logFailure(const char* what, const char* detail) {
  // snprintf cuts the line at 511 characters plus the terminating zero, so a long exception text
  // is shortened instead of overrunning the buffer.
  char text[512];
  std::snprintf(text, sizeof text, "%s: %s", what, detail != nullptr ? detail : "unknown error");
  StatusLog::log(1, text);
}

typedef void (RemoteLoader::*PutData)(const unsigned char*, int) const;
typedef unsigned char* (RemoteLoader::*GetData)(int&) const;

int putData(const unsigned char* data, int length, PutData put, const char* what) {
  try {
    RemoteLoader* loader = getLoader();
    if (loader == nullptr) {
      logFailure(what, "the loader does not exist");
      return -1;
    }
    // An empty put is refused with -1 before the loader is called, so stored data cannot be
    // cleared this way.
    if (data == nullptr || length <= 0) {
      logFailure(what, "no data");
      return -1;
    }
    (loader->*put)(data, length);
    return 0;
  } catch (runtime_error_code& e) {
    logFailure(what, e.what());
  } catch (std::exception& e) {
    logFailure(what, e.what());
  } catch (...) {
    logFailure(what, nullptr);
  }
  return -1;
}

unsigned char* getData(int& length, GetData get) {
  // Set before anything can fail, so that a null result goes together with length 0.
  length = 0;
  try {
    RemoteLoader* loader = getLoader();
    if (loader == nullptr) return nullptr;
    int n = 0;
    unsigned char* data = (loader->*get)(n);
    // A buffer that came with a count of zero or less is freed here, because the caller gets only
    // null and could not free it.
    if (data == nullptr || n <= 0) {
      delete[] data;
      return nullptr;
    }
    length = n;
    return data;
  } catch (...) {
    // Missing or unreadable data: the caller sees none.
  }
  return nullptr;
}

}  // namespace

extern "C" {

bool isInitialized() { return getLoader() != nullptr; }

void commandLoop(JNIEnv* env, jobject javaLoader) {
  try {
    // The cast yields null both for a missing loader and for one of another class, so one test
    // covers both.
    Win32HybridLoader* loader = dynamic_cast<Win32HybridLoader*>(getLoader());
    if (loader == nullptr || env == nullptr) {
      StatusLog::log(1, "The command loop was requested without a Java hosting loader");
      return;
    }
    loader->runCommandLoop(env, javaLoader);
  } catch (...) {
    StatusLog::log(1, "Exception in RemoteLoader::commandLoop");
  }
}

int putJavaLoaderPasswordData(const unsigned char* data, int length) {
  return putData(data, length, &RemoteLoader::putLoaderPasswordData,
                 "Unable to store the remote loader password data");
}

int putJavaDriverObjectPasswordData(const unsigned char* data, int length) {
  return putData(data, length, &RemoteLoader::putDriverObjectPasswordData,
                 "Unable to store the driver object password data");
}

unsigned char* getJavaLoaderPasswordData(int& length) {
  return getData(length, &RemoteLoader::getLoaderPasswordData);
}

unsigned char* getJavaDriverObjectPasswordData(int& length) {
  return getData(length, &RemoteLoader::getDriverObjectPasswordData);
}

void freeJavaPasswordData(unsigned char* data, int length) {
  if (data == nullptr) return;
  // The wipe must come before delete[] and covers just the length passed in.
  if (length > 0) OPENSSL_cleanse(data, static_cast<size_t>(length));
  delete[] data;
}

void traceString(const char* text, bool isError) {
  if (text == nullptr) return;
  try {
    TraceOutput::traceString(text, isError);
  } catch (...) {
  }
}

void writeToLog(const char* driver, const char* thread, const char* object, int level,
                const char* message) {
  try {
    StatusLog::log(driver, thread, object, level, message);
  } catch (...) {
  }
}

void forceQuit() {
  try {
    RemoteLoader* loader = getLoader();
    if (loader != nullptr) loader->unload(nullptr);
  } catch (...) {
  }
}

void jvmExitHook(int exitCode) {
  try {
    char text[96];
    std::snprintf(text, sizeof text, "JVM exited unexpectedly (exit code=%d)", exitCode);
    StatusLog::log(0, text);
    RemoteLoader* loader = getLoader();
    if (loader != nullptr) {
      if (Win32HybridLoader* hybrid = dynamic_cast<Win32HybridLoader*>(loader)) {
        hybrid->machineExited();
      }
      // The qualified name bypasses virtual dispatch: the RemoteLoader version runs even where the
      // object's class overrides unload.
      loader->RemoteLoader::unload(nullptr);
    }
  } catch (...) {
  }
}

}  // extern "C"
