// The six client functions the bridge defines for itself. They are
// exported under the client library's names, and the library is linked
// to bind its own definitions first, so the bridge's natives reach these
// whatever the host process defines.
#include "dirapi/session.h"

#define MOXL_OWN extern "C" __attribute__((visibility("default")))

MOXL_OWN int DDCGetContextIdentity(DDCContext, int32_t*) { return -1; }

MOXL_OWN int DDCSetContextIdentity(DDCContext, int32_t) { return -1; }

MOXL_OWN int DDCContextNameForm(DDCContext) { return -1; }

MOXL_OWN int DDCSetContextNameForm(DDCContext, int32_t) { return -1; }

MOXL_OWN int DDCVEKLogin(DDCContext, int32_t) { return -1; }

MOXL_OWN int DDCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection) {
  return DCGetContextInfo(context, taskID, connection);
}
