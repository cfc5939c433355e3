// Static natives of tarvex.moxel.Moxel: the client's start and end and its
// version.
#include "jni_util.h"
#include "task.h"
#include "tarvex_moxel_Moxel.h"

// Starting the client stores the process id as the task id that GetTaskID reads later, ending it
// leaves that id in place, and the version query writes fixed numbers into the three holders its
// caller passes.
JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_initializeDclient(JNIEnv*, jclass) {
  jniInitLogging();
  moxel_init();
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_terminateDclient(JNIEnv*, jclass) { jniTermLogging(); }

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_getDClientVersions(JNIEnv* env, jclass, jobject majorVer,
                                                                  jobject minorVer, jobject revLevel) {
  constexpr const char* kOp = "getDClientVersions";
  // The holders are checked before the first write, so a null one leaves the other two untouched.
  if (moxl::ThrowIfNull(env, majorVer, kOp) || moxl::ThrowIfNull(env, minorVer, kOp) ||
      moxl::ThrowIfNull(env, revLevel, kOp))
    return;
  SetMXInt(env, majorVer, 1);
  SetMXInt(env, minorVer, 0);
  SetMXInt(env, revLevel, 19);
}
