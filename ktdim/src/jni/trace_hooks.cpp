// The trace hooks the module gives the XML library: every finished line goes
// to the server's trace and, when the engine's Java trace has a trace file
// and the tracing thread is inside a native call, to Trace.traceToFile. A
// Java exception pending when a hook runs is set aside for the hook's JNI
// calls and pending again when it returns; the hook's own are dropped.
#include <jni.h>

#include <string.h>

#include <new>
#include <vector>

#include "jni/server_interface.h"
#include "jni/trace_bridge.h"

struct TraceHookContext {
  jclass traceClass;     // global reference to the Trace class
  jmethodID traceToFile;  // static traceToFile([B)V, null when missing
  bool traceFileSet;     // Trace.traceFile held an object at creation
};

namespace {

const char kTraceClass[] = "com/tarvex/qel/vantix/engine/Trace";

// Sets a pending exception aside for a scope; drops any raised in it and
// makes the set-aside one pending again at its end.
class ExceptionAside {
 public:
  explicit ExceptionAside(JNIEnv* env) : env_(env), held_(env->ExceptionOccurred()) {
    if (held_ != nullptr) env_->ExceptionClear();
  }
  ~ExceptionAside() {
    if (env_->ExceptionCheck()) env_->ExceptionClear();
    if (held_ != nullptr) {
      env_->Throw(held_);
      env_->DeleteLocalRef(held_);
    }
  }
  ExceptionAside(const ExceptionAside&) = delete;
  ExceptionAside& operator=(const ExceptionAside&) = delete;
  // True (and cleared) when the last call raised.
  bool raised() {
    if (!env_->ExceptionCheck()) return false;
    env_->ExceptionClear();
    return true;
  }

 private:
  JNIEnv* env_;
  jthrowable held_;
};

}  // namespace

extern "C" void traceInitHook(int& level, void*& context) {
  level = 0;
  context = nullptr;
  JNIEnv* env = KTServerInterface::getThreadJNIEnv();
  if (env == nullptr) return;
  ExceptionAside aside(env);
  jclass cls = env->FindClass(kTraceClass);
  if (aside.raised() || cls == nullptr) return;
  jfieldID levelField = env->GetStaticFieldID(cls, "traceLevel", "I");
  jfieldID fileField = levelField != nullptr && !aside.raised()
                           ? env->GetStaticFieldID(cls, "traceFile", "Ljava/io/OutputStream;")
                           : nullptr;
  if (aside.raised() || fileField == nullptr) {
    env->DeleteLocalRef(cls);
    return;
  }
  jobject file = env->GetStaticObjectField(cls, fileField);
  const bool fileSet = file != nullptr;
  if (file != nullptr) env->DeleteLocalRef(file);
  jmethodID toFile = env->GetStaticMethodID(cls, "traceToFile", "([B)V");
  if (aside.raised()) toFile = nullptr;
  auto* ctx = new (std::nothrow) TraceHookContext{nullptr, toFile, fileSet};
  if (ctx != nullptr) ctx->traceClass = static_cast<jclass>(env->NewGlobalRef(cls));
  if (ctx != nullptr && ctx->traceClass != nullptr) {
    level = env->GetStaticIntField(cls, levelField);
    context = ctx;
  } else {
    delete ctx;
  }
  env->DeleteLocalRef(cls);
}

extern "C" void traceHook(const char* line, void* context) {
  if (line == nullptr) return;
  std::vector<char> copy(line, line + strlen(line) + 1);
  ktdim::traceBytes(copy.data(), false);
  auto* ctx = static_cast<TraceHookContext*>(context);
  if (ctx == nullptr || !ctx->traceFileSet || ctx->traceToFile == nullptr) return;
  JNIEnv* env = KTServerInterface::getThreadJNIEnv();
  if (env == nullptr) return;
  ExceptionAside aside(env);
  const jsize n = static_cast<jsize>(strlen(line));
  jbyteArray bytes = env->NewByteArray(n);
  if (aside.raised() || bytes == nullptr) return;
  env->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte*>(line));
  if (!aside.raised()) env->CallStaticVoidMethod(ctx->traceClass, ctx->traceToFile, bytes);
  aside.raised();
  env->DeleteLocalRef(bytes);
}

extern "C" void traceStopHook(void* context) {
  auto* ctx = static_cast<TraceHookContext*>(context);
  if (ctx == nullptr) return;
  if (JNIEnv* env = KTServerInterface::getThreadJNIEnv()) env->DeleteGlobalRef(ctx->traceClass);
  delete ctx;
}
