// The native methods of the Java loader class, bound to rvtx's exported
// functions (hybrid_loader.h) with RegisterNatives when the loader starts the
// machine, so no JNI library has to be found on a library path.
//
// Java side (class com.tarvex.qel.vantix.remote.loader.HybridRemoteLoader):
//   static native boolean isInitialized();
//   native void commandLoop();
//   static native void putJavaLoaderPasswordData(byte[] data);
//   static native byte[] getJavaLoaderPasswordData();
//   static native void putJavaDriverObjectPasswordData(byte[] data);
//   static native byte[] getJavaDriverObjectPasswordData();
//   static native void traceString(String text, boolean isError);
//   static native void writeToLog(String driver, String thread, String object,
//                                 int level, String message);
//   static native void forceQuit();
// A put that fails throws java.io.IOException; a get that finds no data
// returns null; bad arguments throw IllegalArgumentException.
#ifndef RVTX_JAVA_JAVA_NATIVES_H
#define RVTX_JAVA_JAVA_NATIVES_H

#include <jni.h>

#include <string>

namespace rvtx_java {

// Registers the natives on the class. False, with no exception pending and
// the reason in `error`, when the class lacks one of them.
bool bindNatives(JNIEnv* env, jclass cls, std::string& error);

// Largest password data that the Java side may store.
constexpr jsize kMaxPasswordData = 1 << 20;

}  // namespace rvtx_java

#endif
