// For test programs that host a Java virtual machine: the calling thread
// attached to the machine while an object lives, and the check for a pending
// Java exception. Header-only, so that only programs built with the JDK's
// headers include it. An object belongs to the thread that made it.
#ifndef TESTSUPPORT_JNI_THREAD_H
#define TESTSUPPORT_JNI_THREAD_H

#include <jni.h>

namespace testsupport {

// Attaches the calling thread to vm (unless it already was) and detaches it
// again when the object goes, if it attached it. env() is null when vm is
// null or the thread could not be attached.
class AttachedThread {
 public:
  explicit AttachedThread(JavaVM* vm) : vm_(vm) {
    if (vm_ == nullptr) return;
    if (vm_->GetEnv(reinterpret_cast<void**>(&env_), JNI_VERSION_1_8) == JNI_EDETACHED) {
      if (vm_->AttachCurrentThread(reinterpret_cast<void**>(&env_), nullptr) == JNI_OK) {
        detach_ = true;
      } else {
        env_ = nullptr;
      }
    }
  }
  ~AttachedThread() {
    if (detach_) vm_->DetachCurrentThread();
  }
  AttachedThread(const AttachedThread&) = delete;
  AttachedThread& operator=(const AttachedThread&) = delete;

  JNIEnv* env() const { return env_; }

 private:
  JavaVM* vm_;
  JNIEnv* env_ = nullptr;
  bool detach_ = false;
};

// Describes (on standard error) and clears a pending Java exception; true
// when there was one.
inline bool clearJavaException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

}  // namespace testsupport

#endif
