// Clock and sleep.
#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/kem.h"

namespace {
std::atomic<int> s_lastSecondsUp{0};
}

extern "C" int KEM_HiResTime(uint32_t* seconds, uint32_t* milliseconds) {
  if (!seconds || !milliseconds) return KEM_ERR_INVALID_PARAM;
  struct timeval now;
  gettimeofday(&now, nullptr);
  *seconds = static_cast<uint32_t>(now.tv_sec);
  *milliseconds = static_cast<uint32_t>(now.tv_usec / 1000);
  return 0;
}

extern "C" int KEM_SecondsUp(void) {
  int now = static_cast<int>(time(nullptr));
  int last = s_lastSecondsUp.load(std::memory_order_relaxed);
  // Keep the largest value seen, so that a clock set back never makes the
  // result go backwards.
  while (now > last) {
    if (s_lastSecondsUp.compare_exchange_weak(last, now, std::memory_order_relaxed)) return now;
  }
  return last;
}

extern "C" int KEM_Sleep(unsigned int milliseconds) {
  if (milliseconds == 0) return sched_yield();
  struct timespec want;
  want.tv_sec = static_cast<time_t>(milliseconds / 1000);
  want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  struct timespec left;
  int rc;
  // A signal must not cut the sleep short.
  while ((rc = nanosleep(&want, &left)) != 0 && errno == EINTR) want = left;
  return rc;
}

extern "C" int KEM_GetNumberOfProcessors(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
