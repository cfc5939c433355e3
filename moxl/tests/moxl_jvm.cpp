// The test world of moxl_jvm.h.
#include "moxl_jvm.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>

#include "platform/kem.h"
#include "testsupport/environments.h"
#include "testsupport/temp_dir.h"
#include "zolt/zolt.h"

namespace moxltest {
namespace {

// The server, the machine and the loaded library for the whole program.
class MoxlEnvironment : public ::testing::Environment {
 public:
  // Each ASSERT returns from SetUp at once, so a later step can count on the earlier ones. The
  // server, the mutex and the jars are ready before the machine is asked for.
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    dirserver::Options o;
    o.dataFolder = data_.path();
    o.moduleFolder = data_.path();
    std::string why;
    ASSERT_EQ(dirserver::start(o, &why), 0) << why;
    ASSERT_EQ(KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate), 0);
    setenv("ZOLT_JAR_DIR", MOXL_JAR_DIR, 1);
    // Drops a class path inherited from the caller's shell, so a run does not depend on it.
    unsetenv("ZOLT_CLASSPATH");
    for (const char* jar : {"moxel.jar", "moxeltest.jar"}) ASSERT_EQ(ZOLT_RegisterSystemJar(jar), ZOLT_OK) << jar;
    // The engine's doubles too where the folder has them (the test Driver's
    // script actions that read through the client).
    if (access(MOXL_JAR_DIR "/vantix.jar", R_OK) == 0) {
      ASSERT_EQ(ZOLT_RegisterSystemJar("vantix.jar"), ZOLT_OK);
    }
    JavaVM* vm = claim_.get();
    ASSERT_NE(vm, nullptr);
    jvmtest::Attached attached(vm);
    JNIEnv* env = attached.env();
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(env->PushLocalFrame(64), 0);
    jnicalls::Jni j(env);
    // Has to come before initialize(), since it names the library that loadedLibrary() must report
    // afterwards.
    j.callStaticObject("java/lang/System", "setProperty",
                       "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                       j.str("tarvex.moxel.libraryName"), j.str("moxl"));
    j.callStaticVoid("tarvex/moxel/Moxel", "initialize", "()V");
    const std::string thrown = j.thrown();
    const std::string loaded = j.text(j.callStaticObject("tarvex/moxel/Moxel", "loadedLibrary", "()Ljava/lang/String;"));
    const std::string why2 = j.text(j.callStaticObject("tarvex/moxel/Moxel", "loadError", "()Ljava/lang/String;"));
    // Popped before the checks, because a failing ASSERT would return and leave the frame pushed.
    // The three results are std::string copies by now and outlive the local references.
    env->PopLocalFrame(nullptr);
    ASSERT_EQ(thrown, "");
    ASSERT_EQ(loaded, "moxl") << why2;
  }
  // Goes backwards through SetUp: the machine is released while the mutex and the server still
  // exist.
  void TearDown() override {
    claim_.release();
    KEM_MutexDestroy(&jvmgate);
    dirserver::stop();
  }

  JavaVM* vm() { return claim_.get(); }

 private:
  static void exitHook(int) {}
  // Declared before claim_ and therefore destroyed after it, so the folder outlasts the claim on
  // the machine.
  testsupport::TempDir data_{"moxl"};
  jvmtest::MachineClaim claim_{exitHook};
};

// Registered during static initialization, before the tests run. The pointer is kept because
// MoxlTest::SetUp gets the machine through it.
MoxlEnvironment* const kEnv = testsupport::addEnvironment<MoxlEnvironment>();

}  // namespace

// Used by GoogleTest to print both sides of a failed comparison. The code is shown for MXException
// alone, as caught() reads it from no other class.
std::ostream& operator<<(std::ostream& os, const Thrown& t) {
  if (t.cls.empty()) return os << "(nothing thrown)";
  os << t.cls << ": " << t.message;
  if (t.cls == "tarvex.moxel.MXException") os << " (" << t.code << ")";
  return os;
}

Thrown none() { return Thrown(); }

// The operation takes the place of the message, because caught() fills that field from
// getMessage() for every class.
Thrown mx(const std::string& operation, int code) { return Thrown{"tarvex.moxel.MXException", operation, code}; }

Thrown java(const std::string& cls, const std::string& message) { return Thrown{cls, message, 0}; }

void MoxlTest::SetUp() {
  attached_ = std::make_unique<jvmtest::Attached>(kEnv->vm());
  env_ = attached_->env();
  ASSERT_NE(env_, nullptr);
  // Holds the local references a test makes until TearDown pops them together, so the tests need
  // not delete their own.
  ASSERT_EQ(env_->PushLocalFrame(1024), 0);
  dirserver::clearCalls();
  dirserver::clearReplies();
}

void MoxlTest::TearDown() {
  // GoogleTest runs TearDown even after a fatal failure in SetUp, so env_ can be null here.
  if (env_ == nullptr) return;
  EXPECT_EQ(caught(), none()) << "exception left pending";
  env_->PopLocalFrame(nullptr);
  // Frees the contexts made by newContext(). A handle passed straight to contextObject() is not in
  // this list.
  for (DDCContext c : contexts_) DDCFreeContext(c);
  dirserver::clearReplies();
  dirserver::clearCallFaults();
}

Thrown MoxlTest::caught() {
  Thrown t;
  if (!env_->ExceptionCheck()) return t;
  jthrowable e = env_->ExceptionOccurred();
  // Cleared before the calls below, since JNI permits very few functions while an exception is
  // pending.
  env_->ExceptionClear();
  jnicalls::Jni j(env_);
  jobject c = j.callObject(e, "getClass", "()Ljava/lang/Class;");
  t.cls = j.text(j.callObject(c, "getName", "()Ljava/lang/String;"));
  jobject m = j.callObject(e, "getMessage", "()Ljava/lang/String;");
  t.message = m != nullptr ? j.text(m) : "(null)";
  if (t.cls == "tarvex.moxel.MXException") t.code = j.callInt(e, "getCode", "()I");
  // Describing the exception can throw as well. That second exception is cleared too, and the
  // substitute text keeps the result from matching an expected one.
  if (env_->ExceptionCheck()) {
    env_->ExceptionClear();
    t.message = "<exception while describing an exception>";
  }
  env_->DeleteLocalRef(e);
  return t;
}

jobject MoxlTest::contextObject(jint handle, jint epoch) {
  return make("tarvex/moxel/MXContext", "(II)V", handle, epoch);
}

jobject MoxlTest::newContext(DDCContext* handle) {
  // An EXPECT is used below because ASSERT cannot stand in a function that returns a value. After
  // a failed creation the object is still built, with whatever handle h then holds.
  DDCContext h = DDC_NO_CONTEXT;
  EXPECT_EQ(DDCCreateContext(nullptr, &h), 0);
  contexts_.push_back(h);
  if (handle != nullptr) *handle = h;
  return contextObject(h);
}

jint MoxlTest::intValue(jobject holder) { return intField(holder, "value"); }

jlong MoxlTest::longValue(jobject holder) { return longField(holder, "value"); }

jobject MoxlTest::stringBuffer(const std::string& text) {
  jnicalls::Jni j = jni();
  return make("java/lang/StringBuffer", "(Ljava/lang/String;)V", j.str(text));
}

std::string MoxlTest::bufferText(jobject stringBuffer) {
  jnicalls::Jni j = jni();
  return j.text(j.callObject(stringBuffer, "toString", "()Ljava/lang/String;"));
}

// Returns null without a lookup if the object is null or an exception is already pending, which
// keeps the first error for caught(). A lookup that fails leaves its own NoSuchMethodError
// pending.
jmethodID MoxlTest::methodOf(jobject object, const char* name, const char* signature) {
  if (object == nullptr || env_->ExceptionCheck()) return nullptr;
  jclass c = env_->GetObjectClass(object);
  jmethodID m = env_->GetMethodID(c, name, signature);
  env_->DeleteLocalRef(c);
  return m;
}

jfieldID MoxlTest::fieldOf(jobject object, const char* name, const char* signature) {
  if (object == nullptr || env_->ExceptionCheck()) return nullptr;
  jclass c = env_->GetObjectClass(object);
  jfieldID f = env_->GetFieldID(c, name, signature);
  env_->DeleteLocalRef(c);
  return f;
}

jint MoxlTest::intField(jobject object, const char* name) {
  jfieldID f = fieldOf(object, name, "I");
  // -12345 stands for a failed lookup. A field could hold that number too, so the pending
  // exception is the surer sign.
  return f != nullptr ? env_->GetIntField(object, f) : -12345;
}

jlong MoxlTest::longField(jobject object, const char* name) {
  jfieldID f = fieldOf(object, name, "J");
  return f != nullptr ? env_->GetLongField(object, f) : -12345;
}

jobject MoxlTest::objectField(jobject object, const char* name, const char* signature) {
  jfieldID f = fieldOf(object, name, signature);
  return f != nullptr ? env_->GetObjectField(object, f) : nullptr;
}

void* MoxlTest::native(const char* name) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so this cannot bring in a
  // second copy. The dlclose below drops just the reference taken here, and the symbol stays valid
  // while the machine keeps the library loaded.
  void* library = dlopen("libmoxl.so", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    ADD_FAILURE() << "libmoxl.so is not loaded: " << dlerror();
    return nullptr;
  }
  void* f = dlsym(library, name);
  dlclose(library);
  if (f == nullptr) ADD_FAILURE() << "libmoxl.so lacks " << name;
  return f;
}

}  // namespace moxltest
