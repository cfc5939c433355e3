// Stand-ins for the engine module's natives, registered on the engine
// doubles by the test program: the same eleven classes, in the module's
// order, with the same names and signatures. Each records what it receives;
// the shim natives hand out made-up handles and call back into Java the way
// the module does, so that the Java side can be driven end to end.
//
// Thread safety: the record may be written from any thread.
#ifndef JAVA_TESTBED_TESTS_STAND_IN_NATIVES_H
#define JAVA_TESTBED_TESTS_STAND_IN_NATIVES_H

#include <jni.h>

#include <string>
#include <vector>

namespace standin {

struct Native {
  const char* name;
  const char* signature;
  void* function;
  bool isStatic;  // declared static in Java
};

struct ClassRow {
  const char* className;  // slash-separated
  std::vector<Native> natives;
};

// The eleven rows, in registration order.
const std::vector<ClassRow>& table();

// Registers every row; one text per row that failed (empty on success).
// Leaves no exception pending.
std::vector<std::string> registerAll(JNIEnv* env);

// What the natives received since the last call, in order; clears it.
std::vector<std::string> take();

// Handles the shim natives give out: the driver shim, its publication and
// subscription shims, its query processor, and the library's module.
constexpr jlong kShimHandle = 0x10;
constexpr jlong kPublicationHandle = 0x11;
constexpr jlong kSubscriptionHandle = 0x12;
constexpr jlong kQueryHandle = 0x13;
constexpr jlong kModuleHandle = 0x20;
// The library path that nativeConstructor fails for.
constexpr const char* kMissingLibrary = "missing.so";

// Native documents that NativeToJavaSAX's parse replays, by handle.
constexpr jlong kReplayFull = 1;          // every kind of event
constexpr jlong kReplayBadPacking = 2;    // a count the packed array does not hold
constexpr jlong kReplayBadNesting = 3;    // an end tag that does not match
constexpr jlong kReplayNothing = 4;       // no event at all

// The element name at which JavaToNativeSAX's startElement leaves a
// SAXException pending.
constexpr const char* kFailingElement = "fail";

}  // namespace standin

#endif  // JAVA_TESTBED_TESTS_STAND_IN_NATIVES_H
