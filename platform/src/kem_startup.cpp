// Start-up and clean-up of the layer, the type tags, debug output and small
// helpers.
#include <pthread.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "handle_table.h"

extern "C" {
// Counts start-ups and clean-ups in KEM_InitCount, and builds or deletes the handle table only on
// the first and the last of them. The signatures are zero until the first successful start-up
// writes them, and the handle functions compare them with the tag in each entry. The remaining
// functions format debug lines, copy strings and search id lists; of these, findid works only
// while the counter is above zero.
uint32_t CV_SIGNATURE = 0;
uint32_t LWMUTEX_SIGNATURE = 0;
uint32_t MUTEX_SIGNATURE = 0;
uint32_t MODHANDLE_SIGNATURE = 0;
uint32_t DIR_SIGNATURE = 0;
uint32_t BLK_SIGNATURE = 0;
uint32_t EVENT_SIGNATURE = 0;
uint32_t RWLOCK_SIGNATURE = 0;
uint32_t THREAD_SIGNATURE = 0;
uint32_t TLS_SIGNATURE = 0;
uint32_t SEM_SIGNATURE = 0;

int KEM_InitCount = 0;
}

namespace {

// The main module handle given to the first start-up; kept for the host.
KEM_ModHandle s_module = nullptr;
bool s_moduleKept = false;

// The first letter lands in the lowest byte: "CNDV" gives 0x56444E43. The array of 5 takes exactly
// four letters and the terminator, and the unsigned char casts prevent sign extension.
constexpr uint32_t tagOf(const char (&letters)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(letters[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(letters[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(letters[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(letters[3])) << 24;
}

// Tags are written once: a later start-up finds them set, so threads that
// outlive a clean-up never see them change.
void setTag(uint32_t* global, uint32_t value) {
  if (__atomic_load_n(global, __ATOMIC_ACQUIRE) != value) __atomic_store_n(global, value, __ATOMIC_RELEASE);
}

void setTags() {
  setTag(&CV_SIGNATURE, tagOf("CNDV"));
  setTag(&LWMUTEX_SIGNATURE, tagOf("LWMX"));
  setTag(&MUTEX_SIGNATURE, tagOf("HMUX"));
  setTag(&MODHANDLE_SIGNATURE, tagOf("MHDL"));
  setTag(&DIR_SIGNATURE, tagOf("DIRR"));
  setTag(&BLK_SIGNATURE, tagOf("SMBS"));
  setTag(&EVENT_SIGNATURE, tagOf("CNFV"));
  setTag(&RWLOCK_SIGNATURE, tagOf("SWMR"));
  setTag(&THREAD_SIGNATURE, tagOf("THRD"));
  setTag(&TLS_SIGNATURE, tagOf("TLSS"));
  setTag(&SEM_SIGNATURE, tagOf("SEMA"));
}

}  // namespace

extern "C" int KEM_Startup(KEM_ModHandle mainModule, void* /*reserved*/) {
  if (__atomic_fetch_add(&KEM_InitCount, 1, __ATOMIC_ACQ_REL) > 0) return 0;
  if (!s_moduleKept) {
    s_module = mainModule;
    s_moduleKept = true;
  }
  int rc = kem_internal::s_InitHandleTable();
  if (rc != 0) {
    KEM_DebugOutput("KEM Init: InitHandleTable failed, %d.\n", rc);
    // Takes the count back, so that a later start-up tries to create the table again.
    __atomic_fetch_sub(&KEM_InitCount, 1, __ATOMIC_ACQ_REL);
    return rc;
  }
  setTags();
  kem_internal::s_ModInit();
  return 0;
}

extern "C" void KEM_Cleanup(void* /*reserved*/) {
  int count = __atomic_load_n(&KEM_InitCount, __ATOMIC_ACQUIRE);
  // A surplus clean-up is ignored, which keeps the counter from going negative. After two
  // start-ups, the first clean-up goes from 2 to 1 and leaves the table alone.
  if (count <= 0) return;
  if (__atomic_sub_fetch(&KEM_InitCount, 1, __ATOMIC_ACQ_REL) == 0) kem_internal::s_DeleteHandleTable();
}

extern "C" size_t kem_StrfTime(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) {
    buffer[0] = '\0';
    return 0;
  }
  size_t n = strftime(buffer, size, "%b %d %H:%M:%S ", &local);
  // strftime leaves the buffer contents unspecified when the text does not fit, so it is made an
  // empty string.
  if (n == 0) buffer[0] = '\0';
  return n;
}

extern "C" int KEM_DebugOutput(const char* format, ...) {
  if (!format) return 0;
  char stamp[20];
  size_t stampLength = kem_StrfTime(stamp, sizeof stamp);
  // Holding the stream lock across both writes keeps another thread's output from landing between
  // stamp and message. The result counts the message only.
  flockfile(stderr);
  if (stampLength > 0) fputs(stamp, stderr);
  va_list args;
  va_start(args, format);
  int n = vfprintf(stderr, format, args);
  va_end(args);
  funlockfile(stderr);
  return n;
}

extern "C" char* KEM_strnzcpy(char* dest, const char* src, size_t size) {
  if (!dest || size == 0) return dest;
  std::memset(dest, 0, size);
  if (!src) return dest;
  // At most size - 1 bytes are copied, so the last zero from memset ends the string: "abcdef" with
  // size 4 gives "abc".
  size_t length = strnlen(src, size - 1);
  std::memcpy(dest, src, length);
  return dest;
}

extern "C" int findid(uint32_t key, const uint32_t* list, int count) {
  if (!kem_internal::s_Started() || !list) return -1;
  for (int i = 0; i < count; ++i) {
    if (list[i] == key) return i;
  }
  return -1;
}
