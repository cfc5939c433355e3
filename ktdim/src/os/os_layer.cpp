// Semaphores, sleeping, file removal and the server's name.
#include "os/os_layer.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "common/text.h"
#include "dirapi/errors.h"
#include "dirapi/sem.h"
#include "dirapi/server.h"
#include "dirapi/text.h"

namespace {

// Room for a semaphore's name in the local code page, with its terminator.
constexpr int kSemNameBytes = 128;
// Longest file name DeleteFile takes, in UTF-8 bytes without the terminator.
constexpr size_t kMaxFileNameBytes = 4095;
// Units the server writes for its own name, with the terminator.
constexpr unsigned kServerDNUnits = 514;

}  // namespace

extern "C" int KTSemaphoreCreate(const unicode* semName, int count, KEM_SemHandle* semHandle) {
  if (count > 1) {
    if (semHandle != nullptr) *semHandle = nullptr;
    return KT_ERR_SEM_COUNT;
  }
  char name[kSemNameBytes];
  std::memset(name, 0, sizeof name);
  int rc = UniToLocal(0, 0, 0, 0, semName, kSemNameBytes, name);
  if (rc != 0) return rc;
  return KEM_SemCreate(name, 1, count, semHandle);
}

extern "C" int KTSemaphoreFree(KEM_SemHandle semHandle) {
  if (semHandle != nullptr) KEM_SemDestroy(&semHandle);
  return 0;
}

extern "C" int KTSemaphoreAcquire(KEM_SemHandle semHandle) { return KEM_SemAcquire(semHandle, -1); }

extern "C" int KTSemaphoreTimedWait(KEM_SemHandle semHandle, int ms) {
  return KEM_SemAcquire(semHandle, ms);
}

extern "C" int KTSemaphoreSignal(KEM_SemHandle semHandle) { return KEM_SemSignal(semHandle, 1); }

extern "C" void KTSleep(unsigned ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal cuts the sleep short: sleep the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

extern "C" int DeleteFile(const unicode* name) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  char path[kMaxFileNameBytes + 1];
  switch (ktdim::toUtf8(name, path, sizeof path)) {
    case ktdim::Utf8Result::kOk:
      return unlink(path);
    case ktdim::Utf8Result::kTooLong:
      errno = ENAMETOOLONG;
      return -1;
    case ktdim::Utf8Result::kBadText:
      break;
  }
  errno = EILSEQ;
  return -1;
}

extern "C" int KTGetServerDN(unsigned size, unicode* out) {
  unicode dn[kServerDNUnits];
  dn[0] = 0;
  int rc = DDSGetServerInfo(dn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return rc;
  const size_t units = DSuninlen(dn, kServerDNUnits - 1);
  if (out == nullptr || units + 1 > size) {
    if (out != nullptr && size > 0) out[0] = 0;
    return DDS_ERR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(out, dn, units * sizeof(unicode));
  out[units] = 0;
  return 0;
}

extern "C" void KTUnloadDriver(KEM_ModHandle module) { (void)module; }

extern "C" void KTDebugBreak(void) {}
