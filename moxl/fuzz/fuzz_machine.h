// What the bridge's fuzz targets that run a real Java virtual machine
// share: the machine, started once through libzolt with -Xcheck:jni, whose
// check output (written to standard output) is read back after each input,
// and a reader of the input. One thread.
#ifndef MOXL_FUZZ_FUZZ_MACHINE_H
#define MOXL_FUZZ_FUZZ_MACHINE_H

#include <fcntl.h>
#include <jni.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "dirapi/globals.h"
#include "platform/kem.h"
#include "zolt/zolt.h"

namespace moxlfuzz {

// The read end of the pipe that stands in for standard output.
inline int& checksPipe() {
  static int fd = -1;
  return fd;
}

// Starts the platform layer and the machine with the jars of MOXL_JAR_DIR
// named, and attaches this thread; aborts when it cannot.
inline JNIEnv* StartMachine(const char* target, const char* jarDir, std::initializer_list<const char*> jars) {
  setenv("ZOLT_JAR_DIR", jarDir, 1);
  setenv("ZOLT_JVM_OPTIONS", "-Xcheck:jni -Xmx256m -XX:-UsePerfData -Xint", 0);
  unsetenv("ZOLT_CLASSPATH");
  // What the machine writes to standard output (its JNI checks) comes here.
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) std::abort();
  close(fds[1]);
  checksPipe() = fds[0];
  if (KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(getpid())), nullptr) != 0 ||
      KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate) != 0) {
    std::fprintf(stderr, "%s: the platform layer did not start\n", target);
    std::abort();
  }
  for (const char* jar : jars) ZOLT_RegisterSystemJar(jar);
  JavaVM* vm = nullptr;
  if (ZOLT_GetJVM(&vm, [](int) {}, 0, 0) != ZOLT_OK || vm == nullptr) {
    std::fprintf(stderr, "%s: no Java virtual machine\n", target);
    std::abort();
  }
  JNIEnv* env = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) std::abort();
  return env;
}

// Ends the run when the machine reported a JNI check since the last look.
inline void FailOnJniChecks(const char* target) {
  char buf[4096];
  std::string seen;
  for (;;) {
    const ssize_t n = read(checksPipe(), buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  if (seen.find("WARNING") != std::string::npos || seen.find("FATAL") != std::string::npos) {
    std::fprintf(stderr, "%s: JNI check output:\n%s\n", target, seen.c_str());
    std::abort();
  }
}

// The input, read front to back; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  // Up to `max` bytes: a length byte (255: a long one, the next byte
  // times 64), then that many bytes.
  std::vector<uint8_t> bytes(size_t max) {
    size_t n = u8();
    if (n == 255) n = u8() * 64u;  // now and then a long one
    if (n > max) n = max;
    std::vector<uint8_t> out;
    while (out.size() < n && p_ < end_) out.push_back(*p_++);
    return out;
  }
  // A 64-bit value: 32 bits of the input moved up by 0 to 39 bits.
  int64_t wide() {
    const uint64_t v = u32();
    return static_cast<int64_t>(v << (u8() % 40));
  }
  bool done() const { return p_ >= end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace moxlfuzz

#endif
