// Scope holders for the platform handles and loaded libraries of the remote
// loader: each owns one handle from its creation to its own destruction, so
// that no code path has to undo what it made step by step. Locks are taken
// through LMutexHold (lmutex_hold.h) and KemMutexHold below.
//
// A holder is used by the thread that owns the object it belongs to; the
// handle it gives out may be used by any thread, as the platform layer
// allows. Creation failures are thrown as kem_error_code.
#ifndef RVTX_KEM_HANDLES_H
#define RVTX_KEM_HANDLES_H

#include <dlfcn.h>

#include "platform/kem.h"
#include "vantix/error_code.h"

// A light mutex.
class KemLMutex {
 public:
  // Creates it; throws kem_error_code when it cannot be created.
  KemLMutex() : handle(nullptr) {
    const int rc = KEM_LMutexCreate(&handle, 0);
    if (rc != 0) throw kem_error_code(rc);
  }
  ~KemLMutex() { reset(); }
  KemLMutex(const KemLMutex&) = delete;
  KemLMutex& operator=(const KemLMutex&) = delete;

  KEM_LMutexHandle get() const noexcept { return handle; }
  // Gives up the handle without destroying it (the caller owns it then).
  KEM_LMutexHandle release() noexcept {
    KEM_LMutexHandle h = handle;
    handle = nullptr;
    return h;
  }
  // Destroys it now.
  void reset() noexcept {
    if (handle != nullptr) KEM_LMutexDestroy(&handle);
    handle = nullptr;
  }

 private:
  KEM_LMutexHandle handle;
};

// An unnamed event.
class KemEvent {
 public:
  // Creates it (manual or automatic reset, set or not); throws
  // kem_error_code when it cannot be created.
  KemEvent(bool manualReset, bool initiallySet) : handle(nullptr) {
    const int rc = KEM_EventCreate(nullptr, manualReset ? 1 : 0, initiallySet ? 1 : 0, &handle);
    if (rc != 0) throw kem_error_code(rc);
  }
  ~KemEvent() {
    if (handle != nullptr) KEM_EventDestroy(&handle);
  }
  KemEvent(const KemEvent&) = delete;
  KemEvent& operator=(const KemEvent&) = delete;

  KEM_EventHandle get() const noexcept { return handle; }

 private:
  KEM_EventHandle handle;
};

// The handle of a thread (not the thread itself: releasing the handle of a
// thread that still runs leaves the thread running).
class KemThread {
 public:
  KemThread() noexcept : handle(nullptr) {}
  ~KemThread() { reset(); }
  KemThread(const KemThread&) = delete;
  KemThread& operator=(const KemThread&) = delete;

  // Starts a thread running entry(argument) after releasing any handle held;
  // 0 or the platform error (nothing is held then).
  int start(KEM_Thread entry, void* argument) noexcept {
    reset();
    const int rc = KEM_ThreadCreate(entry, argument, 0, &handle);
    if (rc != 0) handle = nullptr;
    return rc;
  }
  KEM_ThreadHandle get() const noexcept { return handle; }
  explicit operator bool() const noexcept { return handle != nullptr; }
  // The thread runs now (false without a thread).
  bool running() const noexcept {
    return handle != nullptr && KEM_ThreadWait(handle, 0) == KEM_ERR_TIMEOUT;
  }
  // Releases the handle.
  void reset() noexcept {
    if (handle != nullptr) KEM_ThreadDestroy(&handle);
    handle = nullptr;
  }

 private:
  KEM_ThreadHandle handle;
};

// Holds a named mutex for the scope. A mutex that cannot be taken is not
// released; failed() tells, with the platform error in error().
class KemMutexHold {
 public:
  explicit KemMutexHold(KEM_MutexHandle mutex) noexcept
      : rc(mutex != nullptr ? KEM_MutexAcquire(mutex) : KEM_ERR_INVALID_HANDLE),
        mutex(rc == 0 ? mutex : nullptr) {}
  ~KemMutexHold() {
    if (mutex != nullptr) KEM_MutexRelease(mutex);
  }
  KemMutexHold(const KemMutexHold&) = delete;
  KemMutexHold& operator=(const KemMutexHold&) = delete;

  bool failed() const noexcept { return mutex == nullptr; }
  int error() const noexcept { return rc; }

 private:
  int rc;
  KEM_MutexHandle mutex;
};

// A library opened with dlopen, closed when the holder goes unless it was
// released.
class LibraryHandle {
 public:
  explicit LibraryHandle(void* handle = nullptr) noexcept : handle(handle) {}
  ~LibraryHandle() { reset(); }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;
  LibraryHandle(LibraryHandle&& other) noexcept : handle(other.release()) {}
  LibraryHandle& operator=(LibraryHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  void* get() const noexcept { return handle; }
  explicit operator bool() const noexcept { return handle != nullptr; }
  // Gives up the library without closing it (it stays loaded).
  void* release() noexcept {
    void* h = handle;
    handle = nullptr;
    return h;
  }
  // Closes the library held and holds h.
  void reset(void* h = nullptr) noexcept {
    if (handle != nullptr) dlclose(handle);
    handle = h;
  }

 private:
  void* handle;
};

#endif
