// The forwarders from the driver list to the Java driver objects.
#include "driver/forwarders.h"

#include "jvm/driver_interface.h"

// Passes the driver list's start, stop and event calls on to the matching functions of the driver
// interface and returns their results unchanged. The communication queue arguments are accepted
// but not used, so callers get nothing back through them.
extern "C" int startKTDI(const unicode* lpszTreeName, const unicode* lpszKTDriverDN, JNIEnv* pJavaEnv,
                         int fGetSchema, KTDriverInterface** pHandle, void** ppJNICommQ) {
  (void)ppJNICommQ;
  return KTD_Init(lpszTreeName, lpszKTDriverDN, pJavaEnv, fGetSchema, pHandle);
}

extern "C" int stopKTDI(KTDriverInterface** pHandle, void* pJNICommQ) {
  (void)pJNICommQ;
  return KTD_Shutdown(pHandle);
}

extern "C" int stopJVM(void) { return KTD_ShutdownJVM(); }

extern "C" int SubmitEventComm(KTIM_EVENT* pEventInfo, KTDriverInterface** pHandle, void* pJNICommQ) {
  (void)pJNICommQ;
  return SubmitEvent(pEventInfo, pHandle);
}
