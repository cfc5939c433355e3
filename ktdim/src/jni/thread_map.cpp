// The map from thread to JNI environment.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "common/text.h"
#include "jni/server_interface.h"
#include "os/os_layer.h"

namespace {

using ThreadMap = std::map<uint32_t, JNIEnv*>;

std::atomic<ThreadMap*> jniThreadMap{nullptr};
std::atomic<KEM_SemHandle> jniGate{nullptr};

// Holds the gate for a scope; ok() is false when it could not be taken or
// the map does not exist.
class GateHold {
 public:
  // The gate is read once, so the destructor signals the same semaphore that was taken here.
  GateHold() : gate_(jniGate.load()) {
    if (gate_ != nullptr && KTSemaphoreAcquire(gate_) == 0) held_ = true;
    map_ = held_ ? jniThreadMap.load() : nullptr;
  }
  ~GateHold() {
    if (held_) KTSemaphoreSignal(gate_);
  }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  ThreadMap* map() const { return map_; }

 private:
  KEM_SemHandle gate_;
  bool held_ = false;
  ThreadMap* map_ = nullptr;
};

}  // namespace

int KTServerInterface::classInitialize() {
  if (jniGate.load() != nullptr) return 0;
  static constexpr ktdim::Text16 name{u"KTServerJNIGate"};
  KEM_SemHandle gate = nullptr;
  const int rc = KTSemaphoreCreate(name.s, 1, &gate);
  if (rc != 0) return rc;
  // The map is stored before the gate, so whoever sees a gate also finds a map; a repeated call
  // stops at the gate test above.
  jniThreadMap.store(new ThreadMap);
  jniGate.store(gate);
  return 0;
}

void KTServerInterface::classCleanup() {
  if (KEM_SemHandle gate = jniGate.exchange(nullptr)) KTSemaphoreFree(gate);
  delete jniThreadMap.exchange(nullptr);
}

uint32_t KTServerInterface::getThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void KTServerInterface::registerJavaThread(JNIEnv* env) {
  GateHold hold;
  // emplace keeps an existing entry, so nested registrations share one, and the first unregister
  // removes it for all of them.
  if (hold.map() != nullptr) hold.map()->emplace(getThreadId(), env);
}

void KTServerInterface::unregisterJavaThread() {
  GateHold hold;
  // The kernel reuses thread ids after a thread ends, so an entry left behind could hand a later
  // thread another thread's JNIEnv.
  if (hold.map() != nullptr) hold.map()->erase(getThreadId());
}

JNIEnv* KTServerInterface::getThreadJNIEnv() {
  GateHold hold;
  if (hold.map() == nullptr) return nullptr;
  auto it = hold.map()->find(getThreadId());
  // An unregistered thread gets null, which callers must test for.
  return it == hold.map()->end() ? nullptr : it->second;
}
