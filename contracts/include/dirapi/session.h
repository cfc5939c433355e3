// Directory client calls about a context's session: its identity, name
// form and connection information. The Java directory client's bridge
// (libmoxl) defines six of these itself (marked below) and always reaches
// its own definitions; the server defines them too, for other callers.
#ifndef DIRAPI_SESSION_H
#define DIRAPI_SESSION_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// (also the bridge's) The identity handle the context acts as into
// *identity. 0; -303.
int DDCGetContextIdentity(DDCContext context, int32_t* identity);
// (also the bridge's) Makes the context act as `identity`. 0; -303.
int DDCSetContextIdentity(DDCContext context, int32_t identity);
// (also the bridge's) The name form of the context's names, or -303.
int DDCContextNameForm(DDCContext context);
// (also the bridge's) Sets the name form. 0; -303.
int DDCSetContextNameForm(DDCContext context, int32_t nameForm);
// (also the bridge's) Logs the context in through a login method. 0; -303.
int DDCVEKLogin(DDCContext context, int32_t methodHandle);
// (also the bridge's) The task id and connection of a context; the
// bridge's forwards to DCGetContextInfo. 0; -303.
int DDCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection);
// The task id the context was made local with (DDCSetContextLocal; 0
// before) and its connection (its connection id, 0 when none), each
// written when its pointer is not null. 0; -303.
int DCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
