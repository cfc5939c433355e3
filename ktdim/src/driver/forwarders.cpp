// The two forwarders that do nothing on this platform.
#include "driver/forwarders.h"

extern "C" int preemptKTDI(KTDriverInterface** pHandle, void* pJNICommQ) {
  (void)pHandle;
  (void)pJNICommQ;
  return 0;
}

extern "C" int incUnbindCountKTDI(KTDriverInterface** pHandle, void* pJNICommQ) {
  (void)pHandle;
  (void)pJNICommQ;
  return 0;
}
