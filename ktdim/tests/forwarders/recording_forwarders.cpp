// The recording stand-in of the forwarders (see recording_forwarders.h).
#include "forwarders/recording_forwarders.h"

#include <cstring>
#include <mutex>

#include "driver/forwarders.h"
#include "testsupport/u16.h"

namespace ktdimtest {
namespace forwarders {
namespace {

// Takes the place of the forwarders by adding a Call to one shared list and answering what the
// test has set. The list and the settings are guarded by one mutex, and calls() hands out a copy,
// so a test can read it while other threads still add to it. Each forwarder records first and
// looks up its answer afterwards, so a call is already in the list when a hook runs. The state
// lasts for the whole program, and reset() puts it back to its start values.
std::mutex g_lock;
std::vector<Call> g_calls;
int g_startResult = 0;
std::function<void()> g_onStart;
std::function<int(const KTIM_EVENT*)> g_onSubmit;
// What a handle of a built driver object points at; never dereferenced.
char g_object;

Call named(const char* function) {
  Call call;
  call.function = function;
  return call;
}

void add(Call call) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.push_back(std::move(call));
}

}  // namespace

void reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.clear();
  g_startResult = 0;
  g_onStart = nullptr;
  g_onSubmit = nullptr;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_calls;
}

std::vector<uint32_t> submittedActions() {
  std::vector<uint32_t> out;
  for (const Call& c : calls())
    if (c.function == "SubmitEventComm") out.push_back(c.action);
  return out;
}

void startResult(int code) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_startResult = code;
}

void onStart(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_onStart = std::move(hook);
}

void onSubmit(std::function<int(const KTIM_EVENT*)> answer) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_onSubmit = std::move(answer);
}

}  // namespace forwarders
}  // namespace ktdimtest

using namespace ktdimtest::forwarders;

extern "C" int startKTDI(const unicode* lpszTreeName, const unicode* lpszKTDriverDN, JNIEnv* pJavaEnv,
                         int fGetSchema, KTDriverInterface** pHandle, void** ppJNICommQ) {
  (void)lpszTreeName;
  (void)pJavaEnv;
  (void)ppJNICommQ;
  Call call = named("startKTDI");
  call.driver = testsupport::utf8(lpszKTDriverDN);
  call.schema = fGetSchema;
  add(call);
  std::function<void()> hook;
  int rc;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The hook is copied out and run after the lock is released: one that calls calls() or
    // startResult() would otherwise take g_lock twice on the same thread. Since rc is read here
    // too, a startResult() made by the hook counts only from the next start.
    hook = g_onStart;
    rc = g_startResult;
  }
  if (hook) hook();
  *pHandle = rc == 0 && fGetSchema == 0 ? reinterpret_cast<KTDriverInterface*>(&g_object) : nullptr;
  return rc;
}

extern "C" int stopKTDI(KTDriverInterface** pHandle, void* pJNICommQ) {
  (void)pJNICommQ;
  add(named("stopKTDI"));
  *pHandle = nullptr;
  return 0;
}

extern "C" int stopJVM(void) {
  add(named("stopJVM"));
  return 0;
}

extern "C" int SubmitEventComm(KTIM_EVENT* pEventInfo, KTDriverInterface** pHandle, void* pJNICommQ) {
  (void)pHandle;
  (void)pJNICommQ;
  Call call = named("SubmitEventComm");
  const auto* bytes = reinterpret_cast<const uint8_t*>(pEventInfo);
  // VStructSize decides how much is read, so it must not exceed the record's real size. The copy
  // stays readable after the caller's record is gone.
  call.record.assign(bytes, bytes + pEventInfo->VStructSize);
  call.action = pEventInfo->VAction;
  call.entryID = pEventInfo->VEntryID;
  add(call);
  std::function<int(const KTIM_EVENT*)> answer;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    answer = g_onSubmit;
  }
  return answer ? answer(pEventInfo) : 0;
}
