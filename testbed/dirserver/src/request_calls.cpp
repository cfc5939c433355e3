// Raw requests of the stand-in: a directory verb or core-protocol function
// is answered with the request's own bytes (an echo), and so is the one
// extension it knows, "dirserver.echo" (id 1, version 1). Each call keeps
// a copy of its request bytes in the record.
#include <cstring>

#include "context.h"

using namespace dirserver::detail;

namespace {

constexpr uint32_t kEchoExtension = 1;
constexpr const char* kEchoExtensionName = "dirserver.echo";

// Answers a request: a scripted reply (out-data: the reply bytes, written
// when they fit `room`; the reply size), or the echo.
int answer(const char* function, DDCContext context, const void* request, uint32_t requestSize, uint32_t room,
           uint32_t* replySize, void* reply) {
  // A scripted reply comes before the checks of context and arguments, so a test can script a
  // result even for a call that would be refused.
  dirserver::Reply scripted;
  if (takeReply(function, &scripted)) {
    // The results are ignored: an output that is null or too small is left as it was, and the
    // scripted code is returned all the same.
    replyOut(scripted, 0, reply, room);
    replyOut(scripted, 1, replySize, sizeof *replySize);
    return scripted.code;
  }
  int rc = 0;
  if (contextOf(context, &rc) == nullptr) return rc;
  if (replySize == nullptr || (requestSize != 0 && request == nullptr)) return DDS_ERR_INVALID_REQUEST;
  // A request of 10 bytes with room for 8 fails here, before reply or *replySize is written.
  if (requestSize > room) return DDS_ERR_INSUFFICIENT_BUFFER;
  if (requestSize != 0) std::memcpy(reply, request, requestSize);
  *replySize = requestSize;
  return 0;
}

int verbRequest(const char* function, DDCContext context, uint32_t verb, uint32_t requestSize, const void* request,
                uint32_t replySizeMax, uint32_t* replySize, void* reply) {
  // Recorded before the answer is worked out, so refused calls appear too. The function name is
  // both the record's name and the key for scripted replies, so DDCRequest and DDCDWPRequest are
  // scripted separately.
  record(function, std::to_string(context) + " " + std::to_string(verb),
         {numberArg("verb", verb), bytesArg("request", request, requestSize), numberArg("replySizeMax", replySizeMax)});
  return answer(function, context, request, requestSize, replySizeMax, replySize, reply);
}

}  // namespace

extern "C" int DDCRequest(DDCContext context, uint32_t verb, uint32_t requestSize, const void* request,
                          uint32_t replySizeMax, uint32_t* replySize, void* reply) {
  return verbRequest("DDCRequest", context, verb, requestSize, request, replySizeMax, replySize, reply);
}

extern "C" int DDCDWPRequest(DDCContext context, uint32_t function, uint32_t requestSize, const void* request,
                             uint32_t replySizeMax, uint32_t* replySize, void* reply) {
  return verbRequest("DDCDWPRequest", context, function, requestSize, request, replySizeMax, replySize, reply);
}

extern "C" int DDCDWPXGetInfoByName(DDCContext context, const char* name, uint32_t* xID, uint32_t* version,
                                    void* reserved) {
  // A null name appears as "null" in the text and as an argument that is not present, which tells
  // it from a caller passing the word itself.
  record("DDCDWPXGetInfoByName", std::to_string(context) + " " + (name != nullptr ? name : "null"),
         {bytesArg("name", name, name != nullptr ? std::strlen(name) : 0), numberArg("reserved?", reserved != nullptr)});
  dirserver::Reply scripted;
  if (takeReply("DDCDWPXGetInfoByName", &scripted)) {
    replyOut(scripted, 0, xID, sizeof *xID);
    replyOut(scripted, 1, version, sizeof *version);
    return scripted.code;
  }
  int rc = 0;
  if (contextOf(context, &rc) == nullptr) return rc;
  if (name == nullptr || std::strcmp(name, kEchoExtensionName) != 0) return DDS_ERR_NO_SUCH_ENTRY;
  // This is the id DDCDWPXRequest expects. Either output may be null when the caller does not want
  // it.
  if (xID != nullptr) *xID = kEchoExtension;
  if (version != nullptr) *version = 1;
  return 0;
}

extern "C" int DDCDWPXRequest(DDCContext context, uint32_t xID, const void* request, uint32_t requestSize,
                              void* reply, uint32_t* replySize) {
  // *replySize carries the room in and the reply's size out, so it is read before answer
  // overwrites it. A null pointer counts as no room, and the echo then refuses the call.
  const uint32_t room = replySize != nullptr ? *replySize : 0;
  record("DDCDWPXRequest", std::to_string(context) + " " + std::to_string(xID),
         {numberArg("xID", xID), bytesArg("request", request, requestSize), numberArg("replySize", room)});
  // An unknown extension can still be answered by a script; without one it fails before the
  // context is looked at. For the echo, answer takes the script itself, so a call uses up at most
  // one reply.
  if (xID != kEchoExtension) {
    dirserver::Reply scripted;
    if (takeReply("DDCDWPXRequest", &scripted)) {
      replyOut(scripted, 0, reply, room);
      replyOut(scripted, 1, replySize, sizeof *replySize);
      return scripted.code;
    }
    return DDS_ERR_NO_SUCH_ENTRY;
  }
  return answer("DDCDWPXRequest", context, request, requestSize, room, replySize, reply);
}
