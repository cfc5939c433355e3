// The small natives of the engine's classes: the driver thread's id, status
// records, the data codec with a key in two halves, and the error stream of
// the trace tool.
#include <jni.h>
#include <string.h>

#include <vector>

#include "crypto/secrets.h"
#include "dirapi/server.h"
#include "dirapi/trace.h"
#include "jni/jni_util.h"
#include "jni/server_interface.h"
#include "jni/trace_bridge.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

namespace {

// Copies Java arrays into native buffers, hands them to the status log, the codec or the trace,
// and signals a failure by leaving a Java exception pending and returning at once. The encode and
// decode natives share runCodec and differ only in the codec and the messages they pass. Key,
// input and output bytes live in WipedBytes there, so each return path clears the native copies.
// Nothing is kept between calls.
const char kKTDException[] = "com/tarvex/qel/vantix/engine/KTDException";

// Raising a Java exception does not unwind the C++ stack, so the caller must return straight after
// this.
void throwKTD(JNIEnv* env, const char16_t* message) {
  JNIUtil::throwJavaException(env, kKTDException, reinterpret_cast<const unsigned short*>(message));
}

// A byte buffer wiped before it is freed.
struct WipedBytes {
  explicit WipedBytes(size_t n) : bytes(n) {}
  ~WipedBytes() {
    // Volatile writes keep the compiler from dropping the wipe as dead stores to memory about to
    // be freed.
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
  // Resize this before filling it: the destructor wipes just the block held at the end, and
  // growing a filled vector would free its old block unwiped.
  std::vector<unsigned char> bytes;
};

// The bytes of a Java array; false with the exception pending on failure.
bool copyOf(JNIEnv* env, jbyteArray array, WipedBytes* out) {
  const jsize n = env->GetArrayLength(array);
  out->bytes.resize(static_cast<size_t>(n));
  if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out->bytes.data()));
  return !env->ExceptionCheck();
}

using Codec = int (*)(const unsigned char*, unsigned, const unsigned char*, unsigned, const unsigned char*,
                      unsigned, unsigned char*, unsigned*);

// s1 and s2: the codec with the key's two halves (an odd last byte unused),
// output room twice the data.
jbyteArray runCodec(JNIEnv* env, jbyteArray data, jbyteArray key, Codec codec, const char16_t* missingKey,
                    const char16_t* failed) {
  if (key == nullptr) {
    throwKTD(env, missingKey);
    return nullptr;
  }
  if (data == nullptr) {
    throwKTD(env, u"Missing data");
    return nullptr;
  }
  WipedBytes keyBytes(0), in(0);
  // The || stops at the first failed copy, so the second one makes no JNI calls with an exception
  // pending.
  if (!copyOf(env, key, &keyBytes) || !copyOf(env, data, &in)) return nullptr;
  // A 33-byte key gives 16: bytes 0 to 15 form the first half, 16 to 31 the second, and byte 32 is
  // dropped.
  const unsigned half = static_cast<unsigned>(keyBytes.bytes.size() / 2);
  WipedBytes out(in.bytes.size() * 2 + 1);  // never an empty buffer
  // Goes in as the room and comes back as the length of the result: 100 input bytes offer 200, and
  // the buffer's spare byte is not counted.
  unsigned length = static_cast<unsigned>(in.bytes.size() * 2);
  const int rc = codec(keyBytes.bytes.data(), half, keyBytes.bytes.data() + half, half, in.bytes.data(),
                       static_cast<unsigned>(in.bytes.size()), out.bytes.data(), &length);
  if (rc != 0) {
    throwKTD(env, failed);
    return nullptr;
  }
  jbyteArray result = env->NewByteArray(static_cast<jsize>(length));
  if (result == nullptr) return nullptr;  // its exception stays pending
  env->SetByteArrayRegion(result, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(out.bytes.data()));
  return result;
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID(
    JNIEnv*, jclass, jlong entryID, jboolean set) {
  DDSSetDriverThreadID(static_cast<uint32_t>(entryID), KTServerInterface::getThreadId(), set ? 1 : 0);
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData(JNIEnv* env, jclass,
                                                                                          jint type,
                                                                                          jbyteArray data) {
  if (data == nullptr) {
    // Null data is no error: the record is logged with its type and a length of 0.
    LogStatusDetail(static_cast<unsigned>(type), 0, nullptr);
    return;
  }
  const jsize n = env->GetArrayLength(data);
  jbyte* bytes = env->GetByteArrayElements(data, nullptr);
  if (bytes == nullptr) return;  // its exception stays pending
  LogStatusDetail(static_cast<unsigned>(type), static_cast<unsigned>(n), bytes);
  env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
}

extern "C" JNIEXPORT jbyteArray JNICALL Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(JNIEnv* env, jclass,
                                                                                          jbyteArray data,
                                                                                          jbyteArray key) {
  return runCodec(env, data, key, KTEncodeData, u"Missing encryption key", u"Encryption failed");
}

extern "C" JNIEXPORT jbyteArray JNICALL Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2(JNIEnv* env, jclass,
                                                                                          jbyteArray data,
                                                                                          jbyteArray key) {
  return runCodec(env, data, key, KTDecodeData, u"Missing decryption key", u"Decryption failed");
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_write(JNIEnv*, jobject, jint value) {
  KTTrace(DDS_TRACE_ENGINE, "%12C%i", static_cast<int>(value));
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(JNIEnv* env, jobject,
                                                                                      jbyteArray b, jint off,
                                                                                      jint len, jboolean isError) {
  if (b == nullptr) {
    JNIUtil::throwJavaException(env, "java/lang/NullPointerException", nullptr);
    return;
  }
  const jsize n = env->GetArrayLength(b);
  // The order matters: once off is known to lie in 0..n, n - off cannot go negative, whereas off +
  // len could overflow. With n = 20 and off = 10, a len of 2147483647 is rejected because it
  // exceeds 10.
  if (off < 0 || len < 0 || off > n || len > n - off) {
    JNIUtil::throwJavaException(env, "java/lang/ArrayIndexOutOfBoundsException", nullptr);
    return;
  }
  // One byte more than len stays 0, because traceBytes gets no length and needs the terminator.
  std::vector<char> text(static_cast<size_t>(len) + 1, 0);
  if (len > 0) env->GetByteArrayRegion(b, off, len, reinterpret_cast<jbyte*>(text.data()));
  if (env->ExceptionCheck()) return;
  ktdim::traceBytes(text.data(), isError == JNI_TRUE);
}
