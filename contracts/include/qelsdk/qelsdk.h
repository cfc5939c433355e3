// The directory client library of the directory installation (libqelsdk),
// as far as the driver configuration tool calls it: the library's start and
// end, and the directory client calls, the server's formatter and the
// 16-bit text conversions it shares with the directory server (declared in
// dirapi/). Every call returns 0 or a negative directory error code unless
// said otherwise; a context is used by one thread at a time.
#ifndef QELSDK_QELSDK_H
#define QELSDK_QELSDK_H

#include <stdint.h>

#include "dirapi/client.h"      // contexts, authentication, driver states
#include "dirapi/connection.h"  // addresses, connections, names
#include "dirapi/errors.h"
#include "dirapi/format.h"      // DSsprintf, DSvsprintf ("%E", "%U")
#include "dirapi/login.h"       // DDCLogin, DDCLogout
#include "dirapi/names.h"       // the delimiter sets
#include "dirapi/text.h"        // UniFromLocal

#ifdef __cplusplus
extern "C" {
#endif

// Starts the library for the task `taskID` (the caller's process id).
// Before it, only the conversions and the formatter may be called.
int DDSInit(uint32_t taskID);
// Ends the library: contexts still open are gone. 0.
int DDSExit(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
