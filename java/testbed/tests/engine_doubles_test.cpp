// The engine's Java classes as test doubles, in a real machine loaded
// through libzolt the way the engine module loads it: the jars found by bare
// name in ZOLT_JAR_DIR. Before any native is bound every class is loaded and
// initialised; then stand-ins for the module's natives are registered on the
// same eleven classes and names the module registers, and the tests check
// the members the module looks up, the natives' declarations, the Driver's
// script steering, both SAX bridges' Java halves, and the engine double's
// order of calls on a shim of Java objects and on the Native* classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "jni_calls.h"
#include "jvm_test_support.h"
#include "platform/kem.h"
#include "stand_in_natives.h"
#include "testsupport/environments.h"
#include "testsupport/temp_dir.h"
#include "zolt/zolt.h"

// The host's loader mutex, as the engine module defines it.
KEM_MutexHandle jvmgate = nullptr;

namespace {

using jnicalls::Jni;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;
using Lines = std::vector<std::string>;

// These names use JNI's slashed form, which class lookups through JNI expect; Java's own
// Class.forName wants dots instead, so the two forms can't be swapped freely.
constexpr const char* kDocument = "com/tarvex/qel/vantix/driver/XmlDocument";
constexpr const char* kFromText = "(Ljava/lang/String;)Lcom/tarvex/qel/vantix/driver/XmlDocument;";
constexpr const char* kDriver = "com/tarvex/qel/vantix/engine/Driver";
constexpr const char* kEngineDouble = "com/tarvex/testbed/engine/EngineDouble";
constexpr const char* kFakeShim = "com/tarvex/testbed/engine/FakeDriverShim";
// Descriptor of a method without arguments that returns String[]. The strings() and
// staticStrings() helpers share it, so a Java method read through them must have exactly this
// shape.
constexpr const char* kStrings = "()[Ljava/lang/String;";

// Every class of the doubles' jars.
const char* const kClasses[] = {
    "com/tarvex/qel/vantix/engine/Driver",
    "com/tarvex/qel/vantix/engine/NativeDriverShim",
    "com/tarvex/qel/vantix/engine/NativePublicationShim",
    "com/tarvex/qel/vantix/engine/NativeQuery",
    "com/tarvex/qel/vantix/engine/NativeSubscriptionShim",
    "com/tarvex/qel/vantix/engine/NativeToJavaSAX",
    "com/tarvex/qel/vantix/engine/JavaToNativeSAX",
    "com/tarvex/qel/vantix/engine/ConfigAbstraction",
    "com/tarvex/qel/vantix/engine/event/DSEUtil",
    "com/tarvex/qel/vantix/engine/ErrorLog",
    "com/tarvex/qel/vantix/engine/Trace",
    "com/tarvex/qel/vantix/engine/KTDException",
    "com/tarvex/qel/sivlog/JNIErrorStream",
    "com/tarvex/qel/vantix/driver/XmlDocument",
    "com/tarvex/qel/vantix/driver/DriverShim",
    "com/tarvex/qel/vantix/driver/PublicationShim",
    "com/tarvex/qel/vantix/driver/SubscriptionShim",
    "com/tarvex/qel/vantix/driver/XmlCommandProcessor",
    "com/tarvex/qel/vantix/driver/XmlQueryProcessor",
    "tarvex/moxel/Moxel",
    "com/tarvex/testbed/engine/DriverScript",
    "com/tarvex/testbed/engine/EngineDouble",
    "com/tarvex/testbed/engine/ScriptedCommandProcessor",
    "com/tarvex/testbed/engine/ScriptedQueryProcessor",
    "com/tarvex/testbed/engine/FakeDriverShim",
};

// Loads and initialises every class through Class.forName; one text per failure.
Lines loadEveryClass(JNIEnv* env) {
  // Failures are collected rather than asserted, because this runs in the environment's SetUp and
  // one bad class shouldn't hide the others. The test EveryClassLoadsWithoutAnyNativeBound reports
  // the list later.
  Lines failures;
  Jni j(env);
  jobject loader = j.callStaticObject("java/lang/ClassLoader", "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
  for (const char* name : kClasses) {
    // Class.forName takes the dotted form, so "tarvex/moxel/Moxel" becomes "tarvex.moxel.Moxel".
    // The JNI_TRUE passed below asks for initialisation as well, so static initialisers run here,
    // while no native is registered yet.
    std::string dotted = name;
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    jobject c = j.callStaticObject("java/lang/Class", "forName",
                                   "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;", j.str(dotted),
                                   JNI_TRUE, loader);
    // thrown() gives the pending exception as text and takes it off the thread. It must run before
    // the next JNI call, since most JNI functions may not be called with an exception pending.
    std::string problem = j.thrown();
    if (!problem.empty() || c == nullptr) failures.push_back(dotted + ": " + problem);
    if (c != nullptr) env->DeleteLocalRef(c);
  }
  if (loader != nullptr) env->DeleteLocalRef(loader);
  return failures;
}

// The machine as the engine module gets it, with the doubles on its class
// path; the classes are loaded before the stand-in natives are registered.
class EngineJvmEnvironment : public testsupport::FolderEnvironment {
 public:
  EngineJvmEnvironment() : FolderEnvironment("engine-doubles") {}

  // The order matters. The environment variables, the host's mutex and the three jars are in place
  // before claim_.get() asks for the machine. Then the classes are loaded, and only after that are
  // the natives registered. Swapping the last two would hide a static initialiser that needs a
  // native.
  void SetUp() override {
    FolderEnvironment::SetUp();
    // The last argument 0 keeps a value the caller has already exported, so other machine options
    // can be given from outside. The jar directory below uses 1 and is replaced regardless.
    setenv("ZOLT_JVM_OPTIONS", "-Xcheck:jni", 0);
    setenv("ZOLT_JAR_DIR", ENGINE_JAR_DIR, 1);
    unsetenv("ZOLT_CLASSPATH");
    // jvmgate is the global defined at the top of the file. It is created before the first ZOLT
    // call here and destroyed in TearDown only after the machine's claim is released.
    ASSERT_EQ(KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate), 0);
    for (const char* jar : {"vantix.jar", "moxel.jar", "enginetest.jar"}) {
      ASSERT_EQ(ZOLT_RegisterSystemJar(jar), ZOLT_OK) << jar;
    }
    JavaVM* vm = claim_.get();
    ASSERT_NE(vm, nullptr);
    jvmtest::Attached attached(vm);
    JNIEnv* env = attached.env();
    ASSERT_NE(env, nullptr);
    // The frame collects local references made while loading and registering, and the pop below
    // frees them together. The results outlive it because they are C++ strings, not Java objects.
    ASSERT_EQ(env->PushLocalFrame(256), 0);
    loadFailures = loadEveryClass(env);
    registerFailures = standin::registerAll(env);
    env->PopLocalFrame(nullptr);
  }
  // Undoes SetUp in reverse: the claim on the machine goes first, then the mutex, then the folder
  // of the base class.
  void TearDown() override {
    claim_.release();
    KEM_MutexDestroy(&jvmgate);
    FolderEnvironment::TearDown();
  }

  JavaVM* vm() { return claim_.get(); }

  // Both lists are filled once in SetUp and read by the tests. An empty list means success;
  // otherwise there is one text per failure.
  Lines loadFailures;
  Lines registerFailures;

 private:
  static void exitHook(int) {}
  jvmtest::MachineClaim claim_{exitHook};
};

// Runs during static initialisation, so the environment is known before the tests start. The
// fixtures reach the machine and the temporary folder through this pointer.
EngineJvmEnvironment* const kEnv = testsupport::addEnvironment<EngineJvmEnvironment>();

// Each test runs attached, inside a local frame, and leaves no exception.
class EngineDoubles : public ::testing::Test {
 protected:
  // The closing take() discards lines that the natives recorded before this test, so a test
  // compares only what it caused itself. This relies on take() emptying the record as it returns
  // it.
  void SetUp() override {
    attached_ = std::make_unique<jvmtest::Attached>(kEnv->vm());
    env_ = attached_->env();
    ASSERT_NE(env_, nullptr);
    ASSERT_EQ(env_->PushLocalFrame(1024), 0);
    standin::take();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp. If attaching gave no
    // environment, there is no frame to pop and no exception to ask for.
    if (env_ == nullptr) return;
    // An exception that a test expects must be taken with thrown() inside the test, or it fails
    // here. The check comes before the pop, so the thread goes on to the next test with nothing
    // pending.
    EXPECT_EQ(jni().thrown(), "") << "exception left pending";
    env_->PopLocalFrame(nullptr);
  }

  Jni jni() const { return Jni(env_); }

  // For text that does not parse, the result is null and an IllegalArgumentException is left
  // pending, as DocumentsFromText shows. The returned reference belongs to the test's local frame.
  jobject document(const std::string& xml) {
    Jni j = jni();
    return j.callStaticObject(kDocument, "fromText", kFromText, j.str(xml));
  }
  // A document without content gives an empty string here, so "" in an expectation means that no
  // DOM was there, not that an element was empty.
  std::string xmlOf(jobject document) {
    Jni j = jni();
    return j.text(j.callObject(document, "toXml", "()Ljava/lang/String;"));
  }
  Lines strings(jobject target, const char* method) { return jni().texts(jni().callObject(target, method, kStrings)); }
  Lines staticStrings(const char* className, const char* method) {
    return jni().texts(jni().callStaticObject(className, method, kStrings));
  }
  // System properties belong to the whole machine and outlive the test. A test that sets one has
  // to think of the tests that follow in the same process.
  void setProperty(const char* name, const std::string& value) {
    Jni j = jni();
    j.callStaticObject("java/lang/System", "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                       j.str(name), j.str(value));
  }

  JNIEnv* env_ = nullptr;

 private:
  // Built in SetUp rather than with the fixture. It is destroyed with the fixture object, so the
  // thread stays attached until TearDown has popped the local frame.
  std::unique_ptr<jvmtest::Attached> attached_;
};

// The lines that start with one of the prefixes, in order.
Lines only(const Lines& lines, std::initializer_list<const char*> prefixes) {
  Lines kept;
  for (const std::string& line : lines) {
    for (const char* p : prefixes) {
      // rfind with position 0 can match only at the start, so this is a prefix test: "publish
      // answered" fits "publish" but not "publication". The break keeps a line once even if
      // several prefixes fit it.
      if (line.rfind(p, 0) == 0) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

// Used only for failure messages; the line breaks keep long call lists readable in the test log.
std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- classes, members and natives ---------------------------------------------

TEST_F(EngineDoubles, EveryClassLoadsWithoutAnyNativeBound) {
  EXPECT_TRUE(kEnv->loadFailures.empty()) << joined(kEnv->loadFailures);
}

// The module's table: eleven classes, 31 natives; each registers, is
// declared native (static as given), and its class declares no other native.
TEST_F(EngineDoubles, NativesAreDeclaredAsTheModuleRegistersThem) {
  EXPECT_TRUE(kEnv->registerFailures.empty()) << joined(kEnv->registerFailures);
  ASSERT_EQ(standin::table().size(), 11u);
  // Counts over all the rows. The sum of 31 catches a native dropped from the table, which the
  // checks inside the loop could not notice if the class had lost it as well.
  size_t total = 0;
  Jni j = jni();
  for (const standin::ClassRow& row : standin::table()) {
    SCOPED_TRACE(row.className);
    jclass c = j.cls(row.className);
    ASSERT_NE(c, nullptr) << j.thrown();
    for (const standin::Native& n : row.natives) {
      SCOPED_TRACE(n.name);
      // JNI keeps static and instance methods apart: looking up an instance method with
      // GetStaticMethodID gives null and a pending NoSuchMethodError. A wrong isStatic in the
      // table therefore already fails at the assertion below.
      jmethodID id = n.isStatic ? env_->GetStaticMethodID(c, n.name, n.signature)
                                : env_->GetMethodID(c, n.name, n.signature);
      ASSERT_NE(id, nullptr) << j.thrown();
      // A method ID alone says nothing about modifiers. The reflected Method object does, and the
      // Modifier helpers then decode its bits for native and static.
      jobject method = env_->ToReflectedMethod(c, id, n.isStatic ? JNI_TRUE : JNI_FALSE);
      jint modifiers = j.callInt(method, "getModifiers", "()I");
      EXPECT_TRUE(j.callStaticBoolean("java/lang/reflect/Modifier", "isNative", "(I)Z", modifiers));
      EXPECT_EQ(j.callStaticBoolean("java/lang/reflect/Modifier", "isStatic", "(I)Z", modifiers) == JNI_TRUE,
                n.isStatic);
      EXPECT_EQ(j.thrown(), "");
      ++total;
    }
    // Natives the class declares beyond the row would stay unbound.
    jobject methods = j.callObject(c, "getDeclaredMethods", "()[Ljava/lang/reflect/Method;");
    ASSERT_NE(methods, nullptr) << j.thrown();
    // getDeclaredMethods covers private methods but not inherited ones, so this counts what the
    // class itself declares. A native without a table entry makes the count larger than the row,
    // and calling it would end in an UnsatisfiedLinkError.
    size_t declared = 0;
    for (jsize i = 0; i < env_->GetArrayLength(static_cast<jobjectArray>(methods)); i++) {
      jobject m = env_->GetObjectArrayElement(static_cast<jobjectArray>(methods), i);
      if (j.callInt(m, "getModifiers", "()I") & 0x100) ++declared;  // Modifier.NATIVE
      // The references would otherwise pile up in the test's single frame of 1024 across all rows
      // and methods.
      env_->DeleteLocalRef(m);
    }
    EXPECT_EQ(declared, row.natives.size());
  }
  EXPECT_EQ(total, 31u);
}

// Selects which of the four JNI lookup functions is used for a Member, because each finds only its
// own kind.
enum class Kind { kMethod, kStaticMethod, kField, kStaticField };

// One lookup by name. The signature is a JNI descriptor that includes the return type, so a method
// with the right name and arguments but another return type is not found.
struct Member {
  const char* className;
  const char* name;
  const char* signature;
  Kind kind;
};

// What the module finds by name on the engine's classes and calls or reads.
const Member kMembers[] = {
    {kDriver, "<init>", "(Ljava/lang/String;Ljava/lang/String;Z)V", Kind::kMethod},
    {kDriver, "beginDoc", "()V", Kind::kMethod},
    {kDriver, "endDoc", "()V", Kind::kMethod},
    {kDriver, "shutdown", "()V", Kind::kMethod},
    {kDriver, "commit", "()V", Kind::kMethod},
    {kDriver, "abort", "()V", Kind::kMethod},
    {kDriver, "submitEvent", "([BZ)V", Kind::kMethod},
    {"tarvex/moxel/Moxel", "initialize", "()V", Kind::kStaticMethod},
    {"tarvex/moxel/Moxel", "cleanup", "()V", Kind::kStaticMethod},
    {"com/tarvex/qel/vantix/engine/KTDException", "<init>", "(Ljava/lang/String;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/KTDException", "printStackTrace", "()V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/KTDException", "getMessage", "()Ljava/lang/String;", Kind::kMethod},
    {"com/tarvex/qel/sivlog/JNIErrorStream", "init", "()V", Kind::kStaticMethod},
    {"com/tarvex/qel/vantix/engine/Trace", "traceLevel", "I", Kind::kStaticField},
    {"com/tarvex/qel/vantix/engine/Trace", "traceFile", "Ljava/io/OutputStream;", Kind::kStaticField},
    {"com/tarvex/qel/vantix/engine/Trace", "traceToFile", "([B)V", Kind::kStaticMethod},
    {"com/tarvex/qel/vantix/engine/JavaToNativeSAX", "<init>", "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)V",
     Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/JavaToNativeSAX", "parseForNative", "(J)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "<init>", "(J)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "startDocument", "()V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "endDocument", "()V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "startElement", "(Ljava/lang/String;[CI)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "endElement", "(Ljava/lang/String;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "characters", "([CII)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "ignorableWhitespace", "([CII)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "comment", "(Ljava/lang/String;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "processingInstruction",
     "(Ljava/lang/String;Ljava/lang/String;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "notationDecl",
     "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "unparsedEntityDecl",
     "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", Kind::kMethod},
    {kDocument, "<init>", "(Lorg/xml/sax/Parser;Lorg/xml/sax/InputSource;)V", Kind::kMethod},
    {kDocument, "getDocument", "()Lorg/w3c/dom/Document;", Kind::kMethod},
    {kDocument, "setDocument", "(Lorg/w3c/dom/Document;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativePublicationShim", "<init>",
     "(JLcom/tarvex/qel/vantix/engine/NativeDriverShim;)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeSubscriptionShim", "<init>", "(J)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/engine/NativeQuery", "<init>", "(J)V", Kind::kMethod},
    {"com/tarvex/qel/vantix/driver/XmlCommandProcessor", "execute",
     "(Lcom/tarvex/qel/vantix/driver/XmlDocument;Lcom/tarvex/qel/vantix/driver/XmlQueryProcessor;)"
     "Lcom/tarvex/qel/vantix/driver/XmlDocument;",
     Kind::kMethod},
    {"com/tarvex/qel/vantix/driver/XmlQueryProcessor", "query",
     "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;", Kind::kMethod},
    // The engine double's processors, whose own classes the module asks.
    {"com/tarvex/testbed/engine/ScriptedCommandProcessor", "execute",
     "(Lcom/tarvex/qel/vantix/driver/XmlDocument;Lcom/tarvex/qel/vantix/driver/XmlQueryProcessor;)"
     "Lcom/tarvex/qel/vantix/driver/XmlDocument;",
     Kind::kMethod},
    {"com/tarvex/testbed/engine/ScriptedQueryProcessor", "query",
     "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;", Kind::kMethod},
};

// Walks the table and does for each row the lookup that its kind asks for. Only existence is
// checked; no constructor or method from the table is called and no field is read.
TEST_F(EngineDoubles, MembersTheModuleLooksUpExist) {
  Jni j = jni();
  for (const Member& m : kMembers) {
    SCOPED_TRACE(std::string(m.className) + "." + m.name + " " + m.signature);
    jclass c = j.cls(m.className);
    ASSERT_NE(c, nullptr) << j.thrown();
    bool found = false;
    switch (m.kind) {
      case Kind::kMethod:
        found = env_->GetMethodID(c, m.name, m.signature) != nullptr;
        break;
      case Kind::kStaticMethod:
        found = env_->GetStaticMethodID(c, m.name, m.signature) != nullptr;
        break;
      case Kind::kField:
        found = env_->GetFieldID(c, m.name, m.signature) != nullptr;
        break;
      case Kind::kStaticField:
        found = env_->GetStaticFieldID(c, m.name, m.signature) != nullptr;
        break;
    }
    // The streamed thrown() is evaluated only when the check fails. It then also takes the
    // NoSuchMethodError or NoSuchFieldError off the thread, so that the loop can go on to the next
    // member.
    EXPECT_TRUE(found) << j.thrown();
    env_->DeleteLocalRef(c);
  }
}

// The variant jar for a class path that lacks one middle row of the
// module's table: NativeQuery alone is missing.
TEST_F(EngineDoubles, VariantJarLacksOnlyNativeQuery) {
  Jni j = jni();
  // Opens the archive as a plain file instead of loading classes from it, so the result does not
  // depend on the full jar that this machine already has on its class path.
  jobject jar = j.newObject("java/util/jar/JarFile", "(Ljava/lang/String;)V",
                            j.str(std::string(ENGINE_JAR_DIR) + "/without-nativequery/vantix.jar"));
  ASSERT_NE(jar, nullptr) << j.thrown();
  for (const standin::ClassRow& row : standin::table()) {
    jobject entry = j.callObject(jar, "getEntry", "(Ljava/lang/String;)Ljava/util/zip/ZipEntry;",
                                 j.str(std::string(row.className) + ".class"));
    // Comparing the two conditions tests both directions: NativeQuery must be absent and the other
    // ten classes of the table must be present.
    EXPECT_EQ(entry == nullptr, std::string(row.className) == "com/tarvex/qel/vantix/engine/NativeQuery")
        << row.className;
  }
  j.callVoid(jar, "close", "()V");
}

// The module hands these objects on as the types of its signatures.
TEST_F(EngineDoubles, ClassesAreOfTheTypesTheModuleHandsThemOnAs) {
  // Each pair is a class and the type it must be usable as. The row for SubscriptionShim also
  // carries over to NativeSubscriptionShim, which thereby counts as a command processor too.
  const std::pair<const char*, const char*> kinds[] = {
      {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", "org/xml/sax/Parser"},
      {"com/tarvex/qel/vantix/engine/NativeDriverShim", "com/tarvex/qel/vantix/driver/DriverShim"},
      {"com/tarvex/qel/vantix/engine/NativePublicationShim", "com/tarvex/qel/vantix/driver/PublicationShim"},
      {"com/tarvex/qel/vantix/engine/NativeSubscriptionShim", "com/tarvex/qel/vantix/driver/SubscriptionShim"},
      {"com/tarvex/qel/vantix/driver/SubscriptionShim", "com/tarvex/qel/vantix/driver/XmlCommandProcessor"},
      {"com/tarvex/qel/vantix/engine/NativeQuery", "com/tarvex/qel/vantix/driver/XmlQueryProcessor"},
      {"com/tarvex/qel/vantix/engine/KTDException", "java/lang/RuntimeException"},
      {"com/tarvex/qel/sivlog/JNIErrorStream", "java/io/OutputStream"},
      {"com/tarvex/testbed/engine/ScriptedCommandProcessor", "com/tarvex/qel/vantix/driver/XmlCommandProcessor"},
      {"com/tarvex/testbed/engine/ScriptedQueryProcessor", "com/tarvex/qel/vantix/driver/XmlQueryProcessor"},
  };
  Jni j = jni();
  for (const auto& [sub, super] : kinds) {
    jclass a = j.cls(sub);
    jclass b = j.cls(super);
    ASSERT_TRUE(a != nullptr && b != nullptr) << j.thrown();
    // JNI's argument order is the reverse of Java's Class.isAssignableFrom: the class being
    // converted comes first and the target type second.
    EXPECT_TRUE(env_->IsAssignableFrom(a, b)) << sub << " as " << super;
  }
}

// --- Driver: recording and script steering -----------------------------------

class DriverScript : public EngineDoubles {
 protected:
  void SetUp() override {
    EngineDoubles::SetUp();
    // A failed ASSERT leaves only the base SetUp, and control still comes back here. Without this
    // check the reset below would go through a null environment.
    if (HasFatalFailure()) return;
    // The Driver keeps its calls and events in static members, which would otherwise carry over
    // from one test to the next.
    jni().callStaticVoid(kDriver, "reset", "()V");
  }
  void TearDown() override {
    // The property would still point to this test's script when a later test constructs a Driver.
    // It is changed before the base TearDown, which needs the local frame and looks for a leftover
    // exception.
    setProperty("vantix.testbed.driverScript", "");
    EngineDoubles::TearDown();
  }
  // The second constructor argument is the name that prefixes the recorded lines and selects the
  // script section: a driver made with "D1" follows [D1] as well as the rules for all drivers.
  jobject driver(const char* name, bool schema) {
    Jni j = jni();
    return j.newObject(kDriver, "(Ljava/lang/String;Ljava/lang/String;Z)V", j.str("T"), j.str(name),
                       schema ? JNI_TRUE : JNI_FALSE);
  }
  void call(jobject d, const char* name) { jni().callVoid(d, name, "()V"); }
};

// The script mixes rules for all drivers, given before any section or under [*], with rules for
// one driver. The number after @ selects one call of that method, counted per driver, and a rule
// without a number has no such limit. Thus "beginDoc@1 kill 7" fires on the first beginDoc of D1,
// not on its second, and again on the first of D2.
TEST_F(DriverScript, RulesSteerEachDriverAndReachTheNatives) {
  const std::string script = kEnv->file("driver.script");
  ASSERT_TRUE(testsupport::writeFile(script,
                                     "# every driver\n"
                                     "beginDoc@1 kill 7\n"
                                     "[*]\n"
                                     "commit throw runtime commit failed here\n"
                                     "[D1]\n"
                                     "constructor threadId 9 true\n"
                                     "submitEvent@2 password 5\n"
                                     "endDoc log 3 status text\n"
                                     "abort s1 0102 0a0b\n"
                                     "shutdown s2 01 null\n"
                                     "[D2]\n"
                                     "beginDoc sleep 1\n"
                                     "beginDoc retry 8 30\n"
                                     "bogus line\n"));
  setProperty("vantix.testbed.driverScript", script);
  Jni j = jni();

  jobject d1 = driver("D1", false);
  ASSERT_NE(d1, nullptr) << j.thrown();
  call(d1, "beginDoc");
  call(d1, "beginDoc");
  j.callVoid(d1, "submitEvent", "([BZ)V", j.byteArray("abc"), JNI_TRUE);
  // The second submitEvent is the one that "submitEvent@2 password 5" waits for. It carries no
  // bytes, so it also shows that an empty event is counted and stored.
  j.callVoid(d1, "submitEvent", "([BZ)V", j.byteArray(""), JNI_FALSE);
  call(d1, "endDoc");
  call(d1, "commit");
  // The exception comes from the script's throw rule and has to be taken here, before abort makes
  // the next call into Java.
  EXPECT_EQ(j.thrown(), "java.lang.RuntimeException: commit failed here");
  call(d1, "abort");
  call(d1, "shutdown");
  EXPECT_EQ(j.thrown(), "com.tarvex.qel.vantix.engine.KTDException: Missing decryption key");
  jobject d2 = driver("D2", true);
  ASSERT_NE(d2, nullptr) << j.thrown();
  call(d2, "beginDoc");

  EXPECT_THAT(staticStrings(kDriver, "calls"),
              ElementsAreArray({"D1: constructor tree=T schema=false", "D1: constructor -> threadId 9 true",
                          "D1: beginDoc", "D1: beginDoc -> kill 7", "D1: beginDoc",
                          "D1: submitEvent bytes=3 loHi=true", "D1: submitEvent bytes=0 loHi=false",
                          "D1: submitEvent -> password 5 = [pw-5]", "D1: endDoc", "D1: endDoc -> log 3 status text",
                          "D1: commit",
                          "D1: commit -> throw runtime commit failed here threw RuntimeException: commit failed here",
                          "D1: abort", "D1: abort -> s1 0102 0a0b = 0201", "D1: shutdown",
                          "D1: shutdown -> s2 01 null threw KTDException: Missing decryption key",
                          "D2: script line 14: unknown call 'bogus'", "D2: constructor tree=T schema=true",
                          "D2: beginDoc", "D2: beginDoc -> kill 7", "D2: beginDoc -> sleep 1",
                          "D2: beginDoc -> retry 8 30"}));
  // Only actions that reach a native appear here. The throw and sleep rules act in Java alone, so
  // they show up in the Driver's calls but not in this list.
  EXPECT_THAT(standin::take(),
              ElementsAreArray({"setDriverThreadID 9 true", "killDriver 7", "getDriverPassword 5",
                          "logStatusData 3 [status text]", "s1 0102 0a0b", "s2 01 null", "killDriver 7",
                          "setDriverRetryDelay 8 30"}));
  // Both events came from D1 and are still readable after D2 was made, because the store is
  // shared. Index 2 is one past the end and gives null without an exception; a pending one would
  // fail TearDown.
  EXPECT_EQ(j.callStaticInt(kDriver, "eventCount", "()I"), 2);
  EXPECT_EQ(j.bytes(j.callStaticObject(kDriver, "event", "(I)[B", 0)), "abc");
  EXPECT_EQ(j.bytes(j.callStaticObject(kDriver, "event", "(I)[B", 1)), "");
  EXPECT_EQ(j.callStaticObject(kDriver, "event", "(I)[B", 2), nullptr);
}

// Lines the script cannot use are reported by the driver and skipped.
TEST_F(DriverScript, UnusableScriptsAreReported) {
  const std::string script = kEnv->file("bad.script");
  ASSERT_TRUE(testsupport::writeFile(script,
                                     "beginDoc@0 kill 1\n"
                                     "beginDoc@x kill 1\n"
                                     "later kill 1\n"
                                     "beginDoc jump\n"
                                     "beginDoc kill\n"
                                     "beginDoc retry 1\n"
                                     "beginDoc throw boom\n"
                                     "beginDoc kill seven\n"
                                     "beginDoc retry 1 99999999999\n"
                                     "beginDoc threadId 1 yes\n"
                                     "[unclosed\n"
                                     "beginDoc kill 1\n"
                                     "endDoc\n"));
  setProperty("vantix.testbed.driverScript", script);
  jobject d = driver("D", false);
  ASSERT_NE(d, nullptr) << jni().thrown();
  call(d, "beginDoc");
  // The property is looked up again for each new Driver, so E meets the absent file while D keeps
  // the rules it has already read.
  setProperty("vantix.testbed.driverScript", kEnv->file("absent.script"));
  ASSERT_NE(driver("E", false), nullptr) << jni().thrown();

  Lines calls = staticStrings(kDriver, "calls");
  // Eleven complaints, D's constructor and beginDoc, then E's complaint and constructor make 15.
  // This is an ASSERT because the iterator range and the fixed indexes below need that many
  // entries.
  ASSERT_EQ(calls.size(), 15u) << joined(calls);
  EXPECT_THAT(Lines(calls.begin(), calls.begin() + 11),
              ElementsAreArray({"D: script line 1: bad call number in 'beginDoc@0'",
                          "D: script line 2: bad call number in 'beginDoc@x'", "D: script line 3: unknown call 'later'",
                          "D: script line 4: unknown action 'jump'", "D: script line 5: kill needs 1 argument",
                          "D: script line 6: retry needs 2 arguments",
                          "D: script line 7: throw needs runtime, ktd or threaddeath",
                          "D: script line 8: kill: 'seven' is not a number",
                          "D: script line 9: retry: '99999999999' is not a number",
                          "D: script line 10: threadId: 'yes' is not true or false",
                          "D: script line 11: section without ']'"}));
  EXPECT_EQ(calls[11], "D: constructor tree=T schema=false");
  EXPECT_EQ(calls[12], "D: beginDoc");  // the rule after the broken section is not used
  // Only the start is compared, because the reason after the colon is not fixed by this test. E is
  // still constructed: an unreadable script is reported, not thrown.
  EXPECT_THAT(calls[13], StartsWith("E: script " + kEnv->file("absent.script") + " unreadable: "));
  EXPECT_EQ(calls[14], "E: constructor tree=T schema=false");
  // No rule survived the faults, so no native may have been called.
  EXPECT_TRUE(standin::take().empty());
}

// --- the SAX bridges' Java halves ----------------------------------------------

class SaxBridges : public EngineDoubles {
 protected:
  // Walks the document with JavaToNativeSAX.parseForNative(handle).
  void walk(jobject document, jlong handle) {
    // An exception raised during the walk is left pending for the caller, who takes it with
    // thrown(). The handle is only passed through and comes back as the "@" number in the recorded
    // lines.
    Jni j = jni();
    jobject reader =
        j.newObject("com/tarvex/qel/vantix/engine/JavaToNativeSAX", "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)V",
                    document);
    j.callVoid(reader, "parseForNative", "(J)V", handle);
  }
  // A Java document over a native replay, as the module builds it.
  jobject replayed(jlong handle, jobject* parser = nullptr) {
    // Building the document does not parse anything yet; the native replay starts with the first
    // getDocument. The optional parser output lets a test call the same parser directly
    // afterwards.
    Jni j = jni();
    jobject sax = j.newObject("com/tarvex/qel/vantix/engine/NativeToJavaSAX", "(J)V", handle);
    if (parser != nullptr) *parser = sax;
    return j.newObject(kDocument, "(Lorg/xml/sax/Parser;Lorg/xml/sax/InputSource;)V", sax, nullptr);
  }
};

TEST_F(SaxBridges, JavaDocumentCrossesAsTerminatedArraysAndPackedAttributes) {
  jobject d = document(
      "<?xml version='1.0'?><!DOCTYPE r [<!NOTATION gif PUBLIC 'image/gif'><!NOTATION png SYSTEM 'png.exe'>"
      "<!ENTITY logo SYSTEM 'logo.gif' NDATA gif>]><!--top--><?app go now?>"
      "<r z='1' a=''><![CDATA[c<d]]>t&amp;<e/><!--in--><?empty?></r>");
  ASSERT_NE(d, nullptr) << jni().thrown();
  // The handle needs more than 32 bits and is recorded in hexadecimal, so a cut to 32 bits on the
  // way would show in each line. Attributes arrive as name, type and value, each closed by a mark:
  // the empty a='' reads "a|CDATA||" and z='1' reads "z|CDATA|1|".
  walk(d, 0x1234567890LL);
  EXPECT_EQ(jni().thrown(), "");
  // Attributes come in the DOM's order, which sorts them by name.
  EXPECT_THAT(standin::take(),
              ElementsAreArray({"startDocument @1234567890", "notationDecl @1234567890 [gif] [image/gif] []",
                          "notationDecl @1234567890 [png] [] [png.exe]",
                          "unparsedEntityDecl @1234567890 [logo] [] [logo.gif] [gif]", "comment @1234567890 [top]",
                          "processingInstruction @1234567890 [app] [go now]",
                          "startElement @1234567890 [r] [a|CDATA||z|CDATA|1|] count=2",
                          "characters @1234567890 [c<d] start=0 length=3 array=3",
                          "characters @1234567890 [t&] start=0 length=2 array=2",
                          "startElement @1234567890 [e] [] count=0", "endElement @1234567890 [e]",
                          "comment @1234567890 [in]", "processingInstruction @1234567890 [empty] []",
                          "endElement @1234567890 [r]", "endDocument @1234567890"}));
}

TEST_F(SaxBridges, JavaWalkEndsWithTheExceptionANativeLeaves) {
  walk(document("<r><a/><fail x='1'/><after/></r>"), 7);
  EXPECT_EQ(jni().thrown(), "org.xml.sax.SAXException: handler failed at <fail>");
  EXPECT_THAT(standin::take(),
              ElementsAreArray({"startDocument @7", "startElement @7 [r] [] count=0", "startElement @7 [a] [] count=0",
                          "endElement @7 [a]", "startElement @7 [fail] [x|CDATA|1|] count=1"}));

  // A document without content, or no document at all: an empty document.
  walk(jni().newObject(kDocument, "()V"), 8);
  walk(nullptr, 9);
  EXPECT_EQ(jni().thrown(), "");
  EXPECT_THAT(standin::take(), ElementsAreArray({"startDocument @8", "endDocument @8", "startDocument @9", "endDocument @9"}));
}

// Takes the opposite direction: the native replays events into the Java parser, which builds the
// DOM. The declarations of notation and entity appear in lastReplay but not in the XML text, so
// both views are compared.
TEST_F(SaxBridges, NativeReplayBecomesAJavaDom) {
  jobject parser = nullptr;
  jobject d = replayed(standin::kReplayFull, &parser);
  ASSERT_NE(d, nullptr) << jni().thrown();
  Jni j = jni();
  jobject dom = j.callObject(d, "getDocument", "()Lorg/w3c/dom/Document;");
  ASSERT_NE(dom, nullptr) << j.thrown();
  // This first toXml already works on the DOM fetched above. The blank reported as ignorable
  // whitespace is kept in the tree, as the space before </qel> shows.
  EXPECT_EQ(xmlOf(d), "<?app go?><!-- note --><qel a=\"1\" b=\"\">hi<empty/> </qel>");
  EXPECT_THAT(staticStrings("com/tarvex/qel/vantix/engine/NativeToJavaSAX", "lastReplay"),
              ElementsAreArray({"startDocument", "notationDecl [gif] [] [viewer]",
                          "unparsedEntityDecl [logo] null [logo.gif] [gif]", "processingInstruction [app] [go]",
                          "comment [ note ]", "startElement qel count=2 packed=[a|CDATA|1|b|CDATA||]",
                          "characters [hi] start=0 length=2 array=2", "startElement empty count=0 packed=[]",
                          "endElement empty", "ignorableWhitespace [ ] start=0 length=1 array=1", "endElement qel",
                          "endDocument"}));

  // The native document is read once: the DOM is kept, a second parse refused.
  j.callObject(d, "getDocument", "()Lorg/w3c/dom/Document;");
  j.callVoid(d, "setDocument", "(Lorg/w3c/dom/Document;)V", dom);
  EXPECT_EQ(xmlOf(d), "<?app go?><!-- note --><qel a=\"1\" b=\"\">hi<empty/> </qel>");
  // Calling the parser directly goes past the DOM that the document keeps. The refusal comes
  // before the native is reached, so the record below holds a single "parse @1" for the whole
  // test.
  j.callVoid(parser, "parse", "(Lorg/xml/sax/InputSource;)V", nullptr);
  EXPECT_EQ(j.thrown(), "org.xml.sax.SAXException: Native document already read");
  EXPECT_THAT(standin::take(), ElementsAreArray({"parse @1"}));
}

// Two replays break the rules of the event stream and one delivers nothing. The first two fail
// with an exception, the last gives a null DOM without one.
TEST_F(SaxBridges, BrokenReplaysFailTheJavaDocument) {
  struct Case {
    jlong handle;
    const char* thrown;  // by getDocument; "" for none
    const char* xml;
  };
  const Case cases[] = {
      {standin::kReplayBadPacking, "org.xml.sax.SAXException: Malformed attribute array", ""},
      {standin::kReplayBadNesting, "org.xml.sax.SAXException: End tag </b> does not match <a>", ""},
      {standin::kReplayNothing, "", ""},
  };
  Jni j = jni();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    jobject d = replayed(c.handle);
    ASSERT_NE(d, nullptr) << j.thrown();
    // The replay runs inside this call, not in the constructor, which is why replayed() can be
    // required to succeed even for the broken handles.
    jobject dom = j.callObject(d, "getDocument", "()Lorg/w3c/dom/Document;");
    EXPECT_EQ(j.thrown(), c.thrown);
    EXPECT_EQ(dom, nullptr);
    EXPECT_EQ(xmlOf(d), c.xml);  // the parser is not run again
  }
  // One parse per handle, although getDocument and toXml both asked for content: a failed or empty
  // replay counts as read and is not tried again.
  EXPECT_THAT(standin::take(), ElementsAreArray({"parse @2", "parse @3", "parse @4"}));
}

TEST_F(SaxBridges, DocumentsFromText) {
  Jni j = jni();
  // The text must survive a round trip. The line feed in the attribute has to be written back as
  // &#10;, because a parser turns a literal one in an attribute value into a space.
  EXPECT_EQ(xmlOf(document("<a x=\"1&amp;&quot;&#10;\">t&lt;</a>")), "<a x=\"1&amp;&quot;&#10;\">t&lt;</a>");
  EXPECT_EQ(document("<a>"), nullptr);
  EXPECT_THAT(j.thrown(), StartsWith("java.lang.IllegalArgumentException: "));
  // External entities are never loaded.
  EXPECT_EQ(xmlOf(document("<!DOCTYPE a [<!ENTITY e SYSTEM '/etc/hostname'>]><a>&e;</a>")), "<a/>");
  // Without a parser and without a DOM, getDocument gives null and toXml an empty text, both
  // without an exception.
  jobject empty = j.newObject(kDocument, "()V");
  EXPECT_EQ(j.callObject(empty, "getDocument", "()Lorg/w3c/dom/Document;"), nullptr);
  EXPECT_EQ(xmlOf(empty), "");
}

// --- the engine double ------------------------------------------------------------

class EngineDoubleRuns : public EngineDoubles {
 protected:
  // Both factories, forShimClass and forLibrary, take one string and differ only in how the engine
  // gets its shim. The argument is not tried out here: an unknown class or library shows up in the
  // first line of the run's record.
  jobject engine(const char* factory, const std::string& argument) {
    Jni j = jni();
    return j.callStaticObject(kEngineDouble, factory,
                              "(Ljava/lang/String;)Lcom/tarvex/testbed/engine/EngineDouble;", j.str(argument));
  }
  // A null xml is handed on as Java null, not as an empty string. NormalRunOnAJavaShim uses this
  // to send a command without a document.
  void set(jobject e, const char* setter, const char* xml) {
    Jni j = jni();
    j.callVoid(e, setter, "(Ljava/lang/String;)V", xml == nullptr ? nullptr : j.str(xml));
  }
  // The return type is part of the JNI descriptor, so each accessor needs its own. A name other
  // than "commandProcessor" is looked up with the query processor's type.
  jobject processor(jobject e, const char* which) {
    return jni().callObject(e, which,
                            std::string(which) == "commandProcessor"
                                ? "()Lcom/tarvex/testbed/engine/ScriptedCommandProcessor;"
                                : "()Lcom/tarvex/testbed/engine/ScriptedQueryProcessor;");
  }
  // Replies are queued and used one per request, in the order given; once they run out, the query
  // processor answers null.
  void reply(jobject p, const char* how, const char* text) {
    Jni j = jni();
    j.callVoid(p, how, "(Ljava/lang/String;)V", text == nullptr ? nullptr : j.str(text));
  }
  void inits(jobject e) {
    set(e, "setDriverInit", "<driver-init/>");
    set(e, "setSubscriberInit", "<sub-init/>");
    set(e, "setPublisherInit", "<pub-init/>");
  }
};

// A shim of Java objects: the engine's order, the processors' replies and
// records, and which thread made each call.
TEST_F(EngineDoubleRuns, NormalRunOnAJavaShim) {
  Jni j = jni();
  // The shim records into static members, so lines from an earlier test must be dropped before the
  // engine makes its own shim.
  j.callStaticVoid(kFakeShim, "reset", "()V");
  // The shim class is named with dots here, unlike kFakeShim, because the name is an argument for
  // Java code and not for a JNI lookup.
  jobject e = engine("forShimClass", "com.tarvex.testbed.engine.FakeDriverShim");
  ASSERT_NE(e, nullptr) << j.thrown();
  inits(e);
  set(e, "addCommand", "<add/>");
  set(e, "addCommand", "<modify/>");
  set(e, "addCommand", nullptr);
  jobject queries = processor(e, "queryProcessor");
  // Two replies for three commands: the first query gets <instance/>, the second throws, and the
  // third finds the queue empty and gets null.
  reply(queries, "replyWith", "<instance/>");
  reply(queries, "throwWith", "query failed");
  jobject commands = processor(e, "commandProcessor");
  j.callVoid(commands, "replyEmpty", "()V");

  // One line per step with its result. The exception from the second query is recorded under
  // execute[1] and does not end the run: the third command, shutdown and destroy still follow.
  EXPECT_THAT(strings(e, "run"),
              ElementsAreArray({"create -> FakeDriverShim", "init -> <driver-init-result/>",
                          "getSubscriptionShim -> FakeSubscription", "getPublicationShim -> FakePublication",
                          "subscription.init -> <subscriber-init-result/>",
                          "publication.init -> <publisher-init-result/>", "publication.start -> <start-result/>",
                          "execute[0] -> <execute-result/>", "execute[1] -> threw RuntimeException: query failed",
                          "execute[2] -> <execute-result/>", "shutdown -> null", "destroy -> done"}));
  Lines calls = staticStrings(kFakeShim, "calls");
  // Publishing runs on a thread of its own, so its lines may fall anywhere among the engine's. The
  // record is split by prefix, and the order is checked only within each part.
  EXPECT_THAT(only(calls, {"publication", "publish"}),
              ElementsAreArray({"publication.init <pub-init/> [publisher]", "publication.start [publisher]",
                          "publish answered (empty) [publisher]"}));
  EXPECT_THAT(only(calls, {"created", "init", "get", "subscription", "query", "shutdown", "destroy"}),
              ElementsAreArray({"created [engine]", "init <driver-init/> [engine]", "getSubscriptionShim [engine]",
                          "getPublicationShim [engine]", "subscription.init <sub-init/> [engine]",
                          "subscription.execute <add/> [engine]", "query answered <instance/> [engine]",
                          "subscription.execute <modify/> [engine]", "subscription.execute null [engine]",
                          "query answered null [engine]", "shutdown null [engine]", "destroy [engine]"}));
  // Three publisher lines and twelve engine lines make 15. The sum catches a line that fits none
  // of the prefixes above. The query that threw leaves no "answered" line.
  EXPECT_EQ(calls.size(), 15u) << joined(calls);
  EXPECT_THAT(strings(commands, "received"), ElementsAreArray({"<publish/> query=FakeQuery"}));
  EXPECT_THAT(strings(commands, "threads"), ElementsAreArray({"Publisher Channel"}));
  // Counts requests, not answers, so the query that threw is included.
  EXPECT_THAT(strings(queries, "received"), ElementsAreArray({"<query/>", "<query/>", "<query/>"}));
  Lines threads = strings(queries, "threads");
  // Fatal, because threads[0] is read next and would be out of range for an empty list.
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], "Publisher Channel");
}

TEST_F(EngineDoubleRuns, SchemaRunUsesAFreshShim) {
  Jni j = jni();
  j.callStaticVoid(kFakeShim, "reset", "()V");
  jobject e = engine("forShimClass", "com.tarvex.testbed.engine.FakeDriverShim");
  set(e, "setDriverInit", "<driver-init/>");
  // A schema run makes a shim, asks for the schema and destroys the shim, without init, channels
  // or shutdown. The driver's init document is passed to getSchema instead.
  EXPECT_THAT(strings(e, "schemaRun"), ElementsAreArray({"create -> FakeDriverShim", "getSchema -> <schema/>", "destroy -> done"}));
  EXPECT_THAT(staticStrings(kFakeShim, "calls"),
              ElementsAreArray({"created [engine]", "getSchema <driver-init/> [engine]", "destroy [engine]"}));

  // The factory accepts the unknown name, and the failure appears when run() tries to create the
  // shim. The record then ends after one line, since there is nothing to shut down or destroy.
  jobject unknown = engine("forShimClass", "no.such.Shim");
  Lines record = strings(unknown, "run");
  ASSERT_EQ(record.size(), 1u) << joined(record);
  EXPECT_THAT(record[0], StartsWith("create -> threw IllegalArgumentException: cannot make no.such.Shim"));
}

// Through the Native* classes and natives of the module's shapes: the
// handles travel back unchanged, the channels and the query processor are
// the objects the natives make.
TEST_F(EngineDoubleRuns, NormalRunThroughTheNativeClasses) {
  Jni j = jni();
  jobject e = engine("forLibrary", "stand-in.so");
  ASSERT_NE(e, nullptr) << j.thrown();
  inits(e);
  set(e, "addCommand", "<add/>");
  jobject commands = processor(e, "commandProcessor");
  // The command processor first sends <q/> through the query object it was given, keeps the
  // answer, and then replies <published/>. This drives a call from Java back into the natives in
  // the middle of a publish.
  j.callVoid(commands, "queryThenReply", "(Ljava/lang/String;Ljava/lang/String;)V", j.str("<q/>"),
             j.str("<published/>"));
  reply(processor(e, "queryProcessor"), "replyWith", "<instance/>");

  // The results come from the natives, which name the operation in the op attribute, so an answer
  // delivered to the wrong step would be visible.
  EXPECT_THAT(strings(e, "run"),
              ElementsAreArray({"create -> NativeDriverShim", "init -> <r op=\"init\"/>",
                          "getSubscriptionShim -> NativeSubscriptionShim",
                          "getPublicationShim -> NativePublicationShim",
                          "subscription.init -> <r op=\"subscription.init\"/>",
                          "publication.init -> <r op=\"publication.init\"/>",
                          "publication.start -> <r op=\"publication.start\"/>",
                          "execute[0] -> <r op=\"subscription.execute\"/>", "shutdown -> <r op=\"shutdown\"/>",
                          "destroy -> done"}));
  EXPECT_THAT(strings(commands, "received"), ElementsAreArray({"<publish/> query=NativeQuery"}));
  EXPECT_THAT(strings(commands, "answers"), ElementsAreArray({"<r op=\"query\"/>"}));

  // take() empties the record, so it is called once and the result kept for the three checks that
  // follow.
  Lines natives = standin::take();
  // The publisher's thread and the engine's both call natives, so their lines interleave
  // differently from run to run. The handles tie each call to its object: 10 for the driver shim,
  // 11 for publication, 12 for subscription and 13 for the query.
  EXPECT_THAT(natives, UnorderedElementsAreArray({
                           "nativeConstructor [stand-in.so]", "init @10 <driver-init/>", "getSubscriptionShim @10",
                           "getPublicationShim @10", "subscription.init @12 <sub-init/>",
                           "publication.init @11 <pub-init/>", "publication.start @11", "query @13 <q/>",
                           "published, answer <published/>", "subscription.execute @12 <add/>",
                           "queried, answer <instance/>", "shutdown @10 null", "destroy @10 module @20"}));
  // These two places are fixed despite the threads: nothing can run before the shim is
  // constructed, and destroy comes after all other calls.
  EXPECT_EQ(natives.front(), "nativeConstructor [stand-in.so]");
  EXPECT_EQ(natives.back(), "destroy @10 module @20");

  // A schema run, and a library that cannot be loaded.
  EXPECT_THAT(strings(engine("forLibrary", "stand-in.so"), "schemaRun"),
              ElementsAreArray({"create -> NativeDriverShim", "getSchema -> <r op=\"getSchema\"/>", "destroy -> done"}));
  // The native constructor reports the failure as a KTDException, whose text ends with a line
  // break. The run stops at create, so the record below shows no destroy for the missing library.
  EXPECT_THAT(strings(engine("forLibrary", standin::kMissingLibrary), "run"),
              ElementsAreArray({"create -> threw KTDException: KTDException in NativeDriver: 2 in LoadLibrary().missing.so\n"}));
  // getSchema receives null here because this engine was given no driver init, unlike the one in
  // SchemaRunUsesAFreshShim.
  EXPECT_THAT(standin::take(),
              ElementsAreArray({"nativeConstructor [stand-in.so]", "getSchema @10 null", "destroy @10 module @20",
                          "nativeConstructor [missing.so]"}));
}

// --- trace, error stream and the directory client's entry ---------------------------

TEST_F(EngineDoubles, TraceFileTakesLinesWhenSet) {
  constexpr const char* kTrace = "com/tarvex/qel/vantix/engine/Trace";
  Jni j = jni();
  jclass trace = j.cls(kTrace);
  jfieldID file = env_->GetStaticFieldID(trace, "traceFile", "Ljava/io/OutputStream;");
  jfieldID level = env_->GetStaticFieldID(trace, "traceLevel", "I");
  ASSERT_TRUE(file != nullptr && level != nullptr) << j.thrown();
  // Both fields are static and shared by the whole machine, so these two checks also require that
  // no earlier test has left tracing switched on.
  EXPECT_EQ(env_->GetStaticIntField(trace, level), 0);
  EXPECT_EQ(env_->GetStaticObjectField(trace, file), nullptr);

  // With traceFile null the bytes are discarded rather than buffered: "dropped" is missing from
  // the captured text further down.
  j.callStaticVoid(kTrace, "traceToFile", "([B)V", j.byteArray("dropped\n"));
  j.callStaticVoid(kTrace, "captureInMemory", "()V");
  EXPECT_NE(env_->GetStaticObjectField(trace, file), nullptr);
  j.callStaticVoid(kTrace, "traceToFile", "([B)V", j.byteArray("line one\n"));
  j.callStaticVoid(kTrace, "traceToFile", "([B)V", j.byteArray("two\n"));
  // The writes are joined as they are; both line breaks come from the callers' bytes and none is
  // added.
  EXPECT_EQ(j.text(j.callStaticObject(kTrace, "captured", "()Ljava/lang/String;")), "line one\ntwo\n");
  // Clears the field from the native side, which switches tracing off again and restores the state
  // the test started from.
  env_->SetStaticObjectField(trace, file, nullptr);
  EXPECT_EQ(j.text(j.callStaticObject(kTrace, "captured", "()Ljava/lang/String;")), "");
}

TEST_F(EngineDoubles, ErrorStreamWritesThroughItsNatives) {
  constexpr const char* kStream = "com/tarvex/qel/sivlog/JNIErrorStream";
  Jni j = jni();
  // The counter is static and other code may have called init before, so only the increase by one
  // is checked.
  jint before = j.callStaticInt(kStream, "initCalls", "()I");
  j.callStaticVoid(kStream, "init", "()V");
  EXPECT_EQ(j.callStaticInt(kStream, "initCalls", "()I"), before + 1);

  // The boolean constructor with false gives a stream whose writes are marked "notice"; the one
  // without arguments gives "error".
  jobject notices = j.newObject(kStream, "(Z)V", JNI_FALSE);
  jobject errors = j.newObject(kStream, "()V");
  // The arguments are offset 5 and length 10, so the bytes at 5 to 14 are written: "56789abcde"
  // out of the twenty.
  j.callVoid(notices, "write", "([BII)V", j.byteArray("0123456789abcdefghij"), 5, 10);
  j.callVoid(errors, "write", "([B)V", j.byteArray("oops"));
  j.callVoid(errors, "write", "(I)V", 42);
  // Offset 2 plus length 5 reaches 7 in an array of 3 bytes. The call throws and writes nothing,
  // not even the one byte that was in range, so the record below has only three lines.
  j.callVoid(errors, "write", "([BII)V", j.byteArray("abc"), 2, 5);
  EXPECT_EQ(j.thrown(), "java.lang.ArrayIndexOutOfBoundsException: writeBytes range");
  EXPECT_THAT(standin::take(), ElementsAreArray({"writeBytes [56789abcde] notice", "writeBytes [oops] error", "write 42"}));
}

TEST_F(EngineDoubles, MoxelRecordsItsCalls) {
  constexpr const char* kMoxel = "tarvex/moxel/Moxel";
  Jni j = jni();
  // The counters are static, so they are set back first; otherwise the exact numbers below would
  // depend on which tests ran before.
  j.callStaticVoid(kMoxel, "reset", "()V");
  setProperty("tarvex.moxel.libraryName", "moxl");
  j.callStaticVoid(kMoxel, "initialize", "()V");
  j.callStaticVoid(kMoxel, "cleanup", "()V");
  j.callStaticVoid(kMoxel, "cleanup", "()V");
  // Calls are counted as they come and need not pair up: one initialize and two cleanups are
  // recorded as 1 and 2.
  EXPECT_EQ(j.callStaticInt(kMoxel, "initializeCalls", "()I"), 1);
  EXPECT_EQ(j.callStaticInt(kMoxel, "cleanupCalls", "()I"), 2);
  EXPECT_EQ(j.text(j.callStaticObject(kMoxel, "libraryName", "()Ljava/lang/String;")), "moxl");
}

}  // namespace
