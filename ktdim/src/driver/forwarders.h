// The six calls through which the driver list reaches a driver's Java
// driver object. The module defines them over KTD_Init and its kin
// (jvm/driver_interface.h); the worker and cache tests link a recording
// stand-in instead, so they run without a Java machine.
//
// Each is called by the driver's own worker thread (startKTDI and stopKTDI
// also by the module's exit). `pJNICommQ` and `ppJNICommQ` are not used on
// this platform.
#ifndef KTDIM_DRIVER_FORWARDERS_H
#define KTDIM_DRIVER_FORWARDERS_H

#include <jni.h>

#include "dirapi/cache.h"
#include "dirapi/types.h"

class KTDriverInterface;

extern "C" {

// Builds the driver's Java driver object into *pHandle (KTD_Init): 0, or
// the object's error code (*pHandle then null). A schema request
// (`fGetSchema` nonzero) is answered inside and keeps no object.
int startKTDI(const unicode* lpszTreeName, const unicode* lpszKTDriverDN, JNIEnv* pJavaEnv,
              int fGetSchema, KTDriverInterface** pHandle, void** ppJNICommQ);
// Deletes the driver object (KTD_Shutdown) and nulls *pHandle. 0.
int stopKTDI(KTDriverInterface** pHandle, void* pJNICommQ);
// Gives back the module's claim on the Java machine (KTD_ShutdownJVM). 0.
int stopJVM(void);
// Hands one event record to the driver object (SubmitEvent): 0 or its code.
int SubmitEventComm(KTIM_EVENT* pEventInfo, KTDriverInterface** pHandle, void* pJNICommQ);
// Do nothing on this platform (defined with the list itself); 0.
int preemptKTDI(KTDriverInterface** pHandle, void* pJNICommQ);
int incUnbindCountKTDI(KTDriverInterface** pHandle, void* pJNICommQ);

}  // extern "C"

#endif
