// Logging a context in as a user of the directory with the user's password,
// and out again. The directory keeps a salted hash of each user's password
// (set by the directory's administration), never the password itself.
#ifndef DIRAPI_LOGIN_H
#define DIRAPI_LOGIN_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A login refused: wrong password, or no password set for the user.
#define DDS_ERR_FAILED_AUTHENTICATION (-669)

// Logs the context in as its current entry (the user, named before through
// DDCResolveName or DDCSetContextEntryID) with `password` (terminated,
// local code page). 0; -303; -601 no current entry; -669 refused (also for
// a null password).
int DDCLogin(DDCContext context, const char* password);
// Logs the context out; a context that is not logged in stays so. 0; -303.
int DDCLogout(DDCContext context);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
