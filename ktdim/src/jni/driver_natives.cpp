// The engine's natives on the driver list: a driver's stop request, its
// retry delay and its shim password. An entry id outside 32 bits names no
// driver.
#include <jni.h>

#include <string.h>

#include "crypto/secrets.h"
#include "driver/driver_list.h"

namespace {

bool entryIdOf(jlong value, uint32_t* entryID) {
  if (value < 0 || value > static_cast<jlong>(UINT32_MAX)) return false;
  *entryID = static_cast<uint32_t>(value);
  return true;
}

// Wipes the password room when it goes out of scope.
struct PasswordRoom {
  ~PasswordRoom() {
    volatile unicode* p = units;
    for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i) p[i] = 0;
  }
  unicode units[KT_SHIM_PASSWORD_BYTES / 2] = {0};
};

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_killDriver(JNIEnv*, jclass,
                                                                                      jlong entryID) {
  uint32_t id;
  if (entryIdOf(entryID, &id)) KTRequestDriverShutdown(id);
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(
    JNIEnv*, jclass, jlong entryID, jint seconds) {
  uint32_t id;
  if (entryIdOf(entryID, &id)) KTSetDriverRetryDelay(id, seconds);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword(
    JNIEnv* env, jclass, jlong entryID) {
  uint32_t id;
  if (!entryIdOf(entryID, &id)) return nullptr;
  PasswordRoom password;
  if (KTGetListedDriverPassword(id, password.units) != 0) return nullptr;
  size_t n = 0;
  while (n < sizeof password.units / sizeof password.units[0] && password.units[n] != 0) ++n;
  jstring result = env->NewString(reinterpret_cast<const jchar*>(password.units), static_cast<jsize>(n));
  if (env->ExceptionCheck()) return nullptr;  // left pending for the caller
  return result;
}
