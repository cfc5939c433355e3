// The DDC calls about a context's session: identity, name form and
// connection information. The six that the Java client's bridge defines
// for itself answer 0 here, so a test sees whose definition was reached.
#include "context.h"

using namespace dirserver::detail;

namespace {

// Records a call on a context and says whether the context is live.
int touch(const char* function, DDCContext context, std::vector<dirserver::Arg> args = {}) {
  int rc = 0;
  contextOf(context, &rc);
  record(function, std::to_string(context), std::move(args));
  return rc;
}

}  // namespace

extern "C" int DDCGetContextIdentity(DDCContext context, int32_t* identity) {
  int rc = touch("DDCGetContextIdentity", context);
  if (rc == 0 && identity != nullptr) *identity = 0;
  return rc;
}

extern "C" int DDCSetContextIdentity(DDCContext context, int32_t identity) {
  return touch("DDCSetContextIdentity", context, {numberArg("identity", static_cast<uint32_t>(identity))});
}

extern "C" int DDCContextNameForm(DDCContext context) { return touch("DDCContextNameForm", context); }

extern "C" int DDCSetContextNameForm(DDCContext context, int32_t nameForm) {
  return touch("DDCSetContextNameForm", context, {numberArg("nameForm", static_cast<uint32_t>(nameForm))});
}

extern "C" int DDCVEKLogin(DDCContext context, int32_t methodHandle) {
  return touch("DDCVEKLogin", context, {numberArg("methodHandle", static_cast<uint32_t>(methodHandle))});
}

extern "C" int DDCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection) {
  int rc = touch("DDCGetContextInfo", context);
  if (rc == 0 && taskID != nullptr) *taskID = 0;
  if (rc == 0 && connection != nullptr) *connection = 0;
  return rc;
}

extern "C" int DCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DCGetContextInfo", std::to_string(context),
         {numberArg("taskID?", taskID != nullptr), numberArg("connection?", connection != nullptr)});
  dirserver::Reply scripted;
  if (takeReply("DCGetContextInfo", &scripted)) {
    replyOut(scripted, 0, taskID, sizeof *taskID);
    replyOut(scripted, 1, connection, sizeof *connection);
    return scripted.code;
  }
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  if (taskID != nullptr) *taskID = c->taskID;
  if (connection != nullptr) *connection = c->connID;
  return 0;
}
