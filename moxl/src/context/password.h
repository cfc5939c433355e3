// A password from Java for the length of one library call: the modified
// UTF-8 bytes the machine gives for the string, in a block that is wiped
// and freed when the holder goes. Never copied elsewhere, logged or kept.
#ifndef MOXL_CONTEXT_PASSWORD_H
#define MOXL_CONTEXT_PASSWORD_H

#include <jni.h>
#include <string.h>

#include <cstdlib>

class Password {
 public:
  // A null string gives no password; one whose bytes cannot be had (no
  // memory) an unreadable one. Nothing is thrown.
  Password(JNIEnv* env, jstring text) {
    if (text == nullptr || env->ExceptionCheck()) return;
    given_ = true;
    const jsize units = env->GetStringLength(text);
    size_ = static_cast<size_t>(env->GetStringUTFLength(text)) + 1;
    bytes_ = static_cast<char*>(std::malloc(size_));
    if (bytes_ == nullptr) return;
    env->GetStringUTFRegion(text, 0, units, bytes_);
    bytes_[size_ - 1] = 0;
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      wipe();
    }
  }
  ~Password() { wipe(); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  // Whether a (non-null) string was given.
  bool given() const { return given_; }
  // The terminated bytes, or null when none were given or they cannot be had.
  const char* get() const { return bytes_; }

 private:
  void wipe() {
    if (bytes_ != nullptr) {
      explicit_bzero(bytes_, size_);
      std::free(bytes_);
    }
    bytes_ = nullptr;
  }
  bool given_ = false;
  char* bytes_ = nullptr;
  size_t size_ = 0;
};

#endif
