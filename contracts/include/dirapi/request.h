// Raw requests through a context's connection: a directory verb, a
// core-protocol function, or a request to a named core-protocol extension.
// The request bytes are the caller's and only read; the reply goes into the
// caller's buffer.
#ifndef DIRAPI_REQUEST_H
#define DIRAPI_REQUEST_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends `requestSize` bytes as directory verb `verb`; the reply's bytes go
// to `reply` (at most replySizeMax), their number to *replySize. 0; -303;
// -641 an unknown verb; -649 a reply larger than replySizeMax.
int DDCRequest(DDCContext context, uint32_t verb, uint32_t requestSize, const void* request,
               uint32_t replySizeMax, uint32_t* replySize, void* reply);
// The same as core-protocol function `function`.
int DDCDWPRequest(DDCContext context, uint32_t function, uint32_t requestSize, const void* request,
                  uint32_t replySizeMax, uint32_t* replySize, void* reply);
// The id and version of the extension named `name` (UTF-8); `reserved` is
// null. 0; -303; -601 no such extension.
int DDCDWPXGetInfoByName(DDCContext context, const char* name, uint32_t* xID, uint32_t* version,
                         void* reserved);
// Sends a request to extension `xID`; *replySize is the room of `reply` on
// entry and the reply's size on return. 0; -303; -601 no such extension;
// -649 a reply larger than the room.
int DDCDWPXRequest(DDCContext context, uint32_t xID, const void* request, uint32_t requestSize,
                   void* reply, uint32_t* replySize);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
