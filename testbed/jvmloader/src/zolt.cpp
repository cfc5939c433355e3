// The loader over libjvm.so: one machine per process, created on first
// request on a thread of its own and kept until the process ends.

#include "zolt/zolt.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kem.h"
#include "zolt_settings.h"

// Globals of the host process, bound by name when it defines and exports
// them; their addresses are null otherwise.
extern "C" {
extern KEM_MutexHandle jvmgate __attribute__((weak));
extern int Loadjvm __attribute__((weak));
extern JavaVM* gjvmptr __attribute__((weak));
}
// The host's platform layer, used only to take jvmgate.
#pragma weak KEM_MutexAcquire
#pragma weak KEM_MutexRelease

namespace {

using CreateJavaVMFn = jint (*)(JavaVM**, void**, void*);
using GetCreatedJavaVMsFn = jint (*)(JavaVM**, jsize, jsize*);

// Stack of the thread that creates the machine: the primordial thread's stack
// cannot be guarded by the machine on Linux, so it never creates it.
constexpr size_t kCreatorStack = 8u << 20;

// Exit hooks with their claim counts. The machine's exit hook reads the
// slots without a lock: System.exit may run while another thread holds ours.
constexpr int kMaxHooks = 16;
struct HookSlot {
  std::atomic<ZOLT_TRACE_HOOK> hook{nullptr};
  int claims = 0;  // guarded by g_lock
};
HookSlot g_hooks[kMaxHooks];

std::mutex g_lock;                    // guards everything below
std::vector<std::string> g_jars;      // registered names, in order, once each
CreateJavaVMFn g_create = nullptr;    // entry points of the libjvm in use
GetCreatedJavaVMsFn g_getCreated = nullptr;
JavaVM* g_vm = nullptr;               // the machine, once created or found
// Set once the machine refused to start. A second JNI_CreateJavaVM in the
// same process may succeed but ignores the options it is given (its class
// path comes out empty, which means the working folder), so it is never made.
bool g_createFailed = false;

// Holds the host's jvmgate (when there is one) and then the library's lock.
class Gate {
 public:
  Gate() {
    if (&jvmgate != nullptr && jvmgate != nullptr && KEM_MutexAcquire != nullptr &&
        KEM_MutexRelease != nullptr) {
      // A gate that cannot be taken leaves the library's own lock in charge.
      held_ = KEM_MutexAcquire(jvmgate) == 0 ? jvmgate : nullptr;
    }
    g_lock.lock();
  }
  ~Gate() {
    g_lock.unlock();
    if (held_ != nullptr) KEM_MutexRelease(held_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  KEM_MutexHandle held_ = nullptr;
};

// Called by the machine when Java code ends the process (System.exit).
// Nothing may throw back into the machine.
void JNICALL exitTrampoline(jint code) {
  for (HookSlot& slot : g_hooks) {
    ZOLT_TRACE_HOOK hook = slot.hook.load(std::memory_order_acquire);
    if (hook == nullptr) continue;
    try {
      hook(static_cast<int>(code));
    } catch (...) {
    }
  }
}

// The slot holding `hook`, else a free one; null when all are taken.
HookSlot* slotFor(ZOLT_TRACE_HOOK hook) {
  HookSlot* free = nullptr;
  for (HookSlot& slot : g_hooks) {
    ZOLT_TRACE_HOOK h = slot.hook.load(std::memory_order_relaxed);
    if (h == hook) return &slot;
    if (h == nullptr && free == nullptr) free = &slot;
  }
  return free;
}

void claim(HookSlot* slot, ZOLT_TRACE_HOOK hook) {
  if (slot == nullptr) return;
  ++slot->claims;
  slot->hook.store(hook, std::memory_order_release);
}

// Finds the entry points: in a libjvm the process has already loaded
// globally, else in the configured one. Returns ZOLT_OK or ZOLT_ERR_LOAD.
int loadEntryPoints() {
  if (g_create != nullptr && g_getCreated != nullptr) return ZOLT_OK;

  auto create = reinterpret_cast<CreateJavaVMFn>(dlsym(RTLD_DEFAULT, "JNI_CreateJavaVM"));
  auto created = reinterpret_cast<GetCreatedJavaVMsFn>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
  if (create != nullptr && created != nullptr) {
    g_create = create;
    g_getCreated = created;
    return ZOLT_OK;
  }

  std::string path = zolt::jvmLibraryPath(std::getenv("ZOLT_JVM_LIBRARY"), std::getenv("JAVA_HOME"));
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "libzolt: cannot open %s: %s\n", path.c_str(), why ? why : "unknown error");
    return ZOLT_ERR_LOAD;
  }
  create = reinterpret_cast<CreateJavaVMFn>(dlsym(lib, "JNI_CreateJavaVM"));
  created = reinterpret_cast<GetCreatedJavaVMsFn>(dlsym(lib, "JNI_GetCreatedJavaVMs"));
  if (create == nullptr || created == nullptr) {
    std::fprintf(stderr, "libzolt: %s is not a Java virtual machine library\n", path.c_str());
    dlclose(lib);
    return ZOLT_ERR_LOAD;
  }
  // Kept open for the rest of the process: a machine library is never unloaded.
  g_create = create;
  g_getCreated = created;
  return ZOLT_OK;
}

struct CreateJob {
  JavaVMInitArgs* args;
  JavaVM* vm = nullptr;
  jint rc = JNI_ERR;
};

void* creatorEntry(void* p) {
  auto* job = static_cast<CreateJob*>(p);
  JNIEnv* env = nullptr;
  job->rc = g_create(&job->vm, reinterpret_cast<void**>(&env), job->args);
  // The creating thread has done its part; the callers attach their own.
  if (job->rc == JNI_OK && job->vm != nullptr) job->vm->DetachCurrentThread();
  return nullptr;
}

// Creates the machine with the registered class path and the settings.
int createMachine(int debug, int debugPort, JavaVM** vm) {
  std::vector<std::string> texts = zolt::splitOptions(std::getenv("ZOLT_JVM_OPTIONS"));
  texts.push_back("-Djava.class.path=" +
                  zolt::buildClassPath(g_jars, std::getenv("ZOLT_JAR_DIR"), std::getenv("ZOLT_CLASSPATH")));
  if (debug) texts.push_back(zolt::debugAgentOption(debugPort));

  std::vector<JavaVMOption> options;
  for (std::string& text : texts) options.push_back(JavaVMOption{text.data(), nullptr});
  static char exitName[] = "exit";
  options.push_back(JavaVMOption{exitName, reinterpret_cast<void*>(&exitTrampoline)});

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;

  CreateJob job{&args};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ZOLT_ERR_FAILED;
  pthread_attr_setstacksize(&attr, kCreatorStack);
  pthread_t creator;
  int started = pthread_create(&creator, &attr, creatorEntry, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "libzolt: cannot start the thread that creates the machine\n");
    return ZOLT_ERR_FAILED;
  }
  pthread_join(creator, nullptr);
  if (job.rc != JNI_OK || job.vm == nullptr) {
    std::fprintf(stderr, "libzolt: the Java virtual machine did not start (JNI code %d)\n",
                 static_cast<int>(job.rc));
    return ZOLT_ERR_INIT;
  }
  *vm = job.vm;
  return ZOLT_OK;
}

int getJvm(JavaVM** out, ZOLT_TRACE_HOOK exitHook, int debug, int debugPort) {
  Gate gate;
  HookSlot* slot = nullptr;
  if (exitHook != nullptr) {
    slot = slotFor(exitHook);
    if (slot == nullptr) return ZOLT_ERR_FAILED;
  }

  if (g_vm != nullptr) {
    claim(slot, exitHook);
    *out = g_vm;
    return ZOLT_OK;
  }
  if (&Loadjvm != nullptr && Loadjvm != 0 && &gjvmptr != nullptr && gjvmptr != nullptr) {
    // The host's own machine: it was not started with our exit hook.
    claim(slot, exitHook);
    *out = gjvmptr;
    return ZOLT_OK;
  }
  if (debug && !zolt::validDebugPort(debugPort)) {
    std::fprintf(stderr, "libzolt: debug port %d is out of range\n", debugPort);
    return ZOLT_ERR_INIT;
  }

  if (g_createFailed) {
    std::fprintf(stderr, "libzolt: the Java virtual machine failed to start before; not trying again\n");
    return ZOLT_ERR_INIT;
  }
  int rc = loadEntryPoints();
  if (rc != ZOLT_OK) return rc;

  JavaVM* found = nullptr;
  jsize count = 0;
  if (g_getCreated(&found, 1, &count) == JNI_OK && count > 0 && found != nullptr) {
    g_vm = found;  // created in this process by someone else
  } else {
    rc = createMachine(debug, debugPort, &g_vm);
    if (rc == ZOLT_ERR_INIT) g_createFailed = true;
    if (rc != ZOLT_OK) return rc;
  }
  claim(slot, exitHook);
  *out = g_vm;
  return ZOLT_OK;
}

}  // namespace

extern "C" {

int ZOLT_RegisterSystemJar(const char* jarName) {
  try {
    if (!zolt::validJarName(jarName)) return ZOLT_ERR_ARGUMENT;
    Gate gate;
    for (const std::string& jar : g_jars) {
      if (jar == jarName) return ZOLT_OK;
    }
    if (g_vm != nullptr) return ZOLT_ERR_TOO_LATE;
    g_jars.emplace_back(jarName);
    return ZOLT_OK;
  } catch (...) {
    return ZOLT_ERR_FAILED;
  }
}

int ZOLT_GetJVM(JavaVM** out, ZOLT_TRACE_HOOK exitHook, int debug, int debugPort) {
  if (out == nullptr) return ZOLT_ERR_ARGUMENT;
  *out = nullptr;
  try {
    return getJvm(out, exitHook, debug, debugPort);
  } catch (...) {
    *out = nullptr;
    return ZOLT_ERR_FAILED;
  }
}

int ZOLT_ReleaseJVM(ZOLT_TRACE_HOOK exitHook) {
  if (exitHook == nullptr) return ZOLT_OK;
  try {
    Gate gate;
    for (HookSlot& slot : g_hooks) {
      if (slot.hook.load(std::memory_order_relaxed) != exitHook) continue;
      if (--slot.claims == 0) slot.hook.store(nullptr, std::memory_order_release);
      return ZOLT_OK;
    }
    return ZOLT_ERR_ARGUMENT;
  } catch (...) {
    return ZOLT_ERR_FAILED;
  }
}

}  // extern "C"
