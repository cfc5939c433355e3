// The engine module's document bridge against its ceilings, side by side in
// one run, in one Java virtual machine (loaded through libzolt with the
// engine doubles' vantix.jar):
//
// - native to Java: a libvantix document replayed as SAX events into a Java
//   DOM (XmlDocumentJava::packageForJava) against the JDK's DocumentBuilder
//   parsing the same bytes;
// - Java to native: a Java DOM read as events into a libvantix DOM
//   (XmlDocumentJava, getDocument) against libvantix parsing the same bytes.
//
// Ratio = ceiling time / bridge time: 1.0 or more is the target (crossing
// as events costs no more than parsing the text again), 0.5 the least that
// is acceptable. Then the memory of 100 000 subscriber executes through the
// native, which must stay flat. Median of the timed runs after warm-up.
#include <jni.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents.h"
#include "jni/natives.h"
#include "jni/server_interface.h"
#include "jni/shim_bridge.h"
#include "testsupport/jni_thread.h"
#include "vantix/driver_shim.h"
#include "vantix/xml_document.h"
#include "zolt/zolt.h"

namespace {

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

void exitHook(int) {}

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "ktdim_bench: %s\n", what);
  fflush(nullptr);
  _exit(1);
}

void check(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  fail(what);
}

// This thread's processor time in seconds (steadier than the clock on a
// loaded machine; used by the single-bridge runs).
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs f `runs` times and prints the median of this thread's processor
// time per run of the last half (the first half warms up).
[[noreturn]] void profileRuns(const char* what, int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double a = threadSeconds();
    f();
    if (i >= runs / 2) t.push_back(threadSeconds() - a);
  }
  std::sort(t.begin(), t.end());
  printf("%s 100KB: %.3f ms processor time per run (median of %zu)\n", what, t.empty() ? 0.0 : t[t.size() / 2] * 1e3,
         t.size());
  fflush(nullptr);
  _exit(0);
}

// Median seconds of `runs` timed calls after `warm` untimed ones.
double median(int warm, int runs, const std::function<void()>& f) {
  for (int i = 0; i < warm; ++i) f();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The JDK's non-validating DocumentBuilder over a Java byte array.
struct JdkParser {
  JdkParser(JNIEnv* e, const std::string& bytes) : env(e) {
    jclass factoryClass = env->FindClass("javax/xml/parsers/DocumentBuilderFactory");
    check(env, "DocumentBuilderFactory");
    jobject factory = env->CallStaticObjectMethod(
        factoryClass, env->GetStaticMethodID(factoryClass, "newInstance", "()Ljavax/xml/parsers/DocumentBuilderFactory;"));
    check(env, "newInstance");
    jobject b = env->CallObjectMethod(
        factory, env->GetMethodID(factoryClass, "newDocumentBuilder", "()Ljavax/xml/parsers/DocumentBuilder;"));
    check(env, "newDocumentBuilder");
    builder = env->NewGlobalRef(b);
    jclass builderClass = env->GetObjectClass(builder);
    parse = env->GetMethodID(builderClass, "parse", "(Ljava/io/InputStream;)Lorg/w3c/dom/Document;");
    streamClass = static_cast<jclass>(env->NewGlobalRef(env->FindClass("java/io/ByteArrayInputStream")));
    streamCtor = env->GetMethodID(streamClass, "<init>", "([B)V");
    jbyteArray a = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    array = static_cast<jbyteArray>(env->NewGlobalRef(a));
    check(env, "JdkParser");
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(b);
    env->DeleteLocalRef(factory);
    env->DeleteLocalRef(builderClass);
    env->DeleteLocalRef(factoryClass);
  }
  // A new local reference to the parsed DOM.
  jobject run() {
    jobject stream = env->NewObject(streamClass, streamCtor, array);
    check(env, "ByteArrayInputStream");
    jobject dom = env->CallObjectMethod(builder, parse, stream);
    check(env, "parse");
    env->DeleteLocalRef(stream);
    return dom;
  }
  JNIEnv* env;
  jobject builder;
  jmethodID parse;
  jclass streamClass;
  jmethodID streamCtor;
  jbyteArray array;
};

XmlDocumentImpl* nativeOf(const std::string& bytes) {
  return new XmlDocumentImpl(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                             U(u"UTF-8"), 0);
}

void row(const char* what, const char* size, double bridge, double ceiling, const char* ceilingName) {
  const double ratio = ceiling / bridge;
  printf("%-28s %-6s %10.2f ms %10.2f ms  %-26s %5.2f  %s\n", what, size, bridge * 1e3, ceiling * 1e3, ceilingName,
         ratio, ratio >= 1.0 ? "target met" : ratio >= 0.5 ? "acceptable" : "BELOW 0.5");
}

// A subscriber that answers every command with one small document.
class AnsweringSubscriber : public SubscriptionShim {
 public:
  void* getXmlCommandProcessorImpl() override { return this; }
  XmlDocument* execute(XmlDocument* command, XmlQueryProcessor*) override {
    if (command != nullptr) command->getDocument();  // the command is read
    return &answer;
  }
  void* getSubscriptionShimImpl() override { return this; }
  XmlDocument* init(XmlDocument*) override { return nullptr; }
  const std::string text = "<qel><output><status level=\"success\">done</status></output></qel>";
  XmlDocumentImpl answer{reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                         U(u"UTF-8"), 0};
};

size_t nativeHeapInUse() { return mallinfo2().uordblks; }

long javaHeapUsedAfterGc(JNIEnv* env) {
  jclass runtimeClass = env->FindClass("java/lang/Runtime");
  jobject runtime =
      env->CallStaticObjectMethod(runtimeClass, env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;"));
  env->CallVoidMethod(runtime, env->GetMethodID(runtimeClass, "gc", "()V"));
  const jlong total = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "totalMemory", "()J"));
  const jlong free = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "freeMemory", "()J"));
  check(env, "Runtime");
  env->DeleteLocalRef(runtime);
  env->DeleteLocalRef(runtimeClass);
  return static_cast<long>(total - free);
}

}  // namespace

int main(int argc, char** argv) {
  // "ktdim_bench.sh to-java|to-native|jdk|vantix [runs]": that bridge (or
  // ceiling) alone over the 100 KB document, for a profiler.
  const std::string only = argc > 1 ? argv[1] : "";
  const int onlyRuns = argc > 2 ? atoi(argv[2]) : 2000;
  setenv("ZOLT_JAR_DIR", ENGINE_JAR_DIR, 1);
  unsetenv("ZOLT_CLASSPATH");
  if (ZOLT_RegisterSystemJar("vantix.jar") != ZOLT_OK) fail("ZOLT_RegisterSystemJar");
  JavaVM* vm = nullptr;
  if (ZOLT_GetJVM(&vm, exitHook, 0, 0) != ZOLT_OK || vm == nullptr) fail("ZOLT_GetJVM");
  testsupport::AttachedThread attached(vm);
  JNIEnv* env = attached.env();
  if (env == nullptr) fail("attach");
  if (!KTServerInterface::RegisterNatives(env)) fail("RegisterNatives");
  // The engine double's replay records nothing here, as the engine's.
  jclass replayClass = env->FindClass("com/tarvex/qel/vantix/engine/NativeToJavaSAX");
  check(env, "NativeToJavaSAX");
  env->CallStaticVoidMethod(replayClass, env->GetStaticMethodID(replayClass, "setRecording", "(Z)V"), JNI_FALSE);
  check(env, "setRecording");
  env->DeleteLocalRef(replayClass);

  printf("engine module document bridge (median; ratio = ceiling / bridge, target >= 1.0, least 0.5)\n");
  printf("%-28s %-6s %13s %13s  %-26s %5s\n", "bridge", "size", "bridge", "ceiling", "ceiling is", "ratio");
  struct Size {
    const char* name;
    size_t bytes;
    int runs;
  };
  for (const Size& size : {Size{"100KB", 100u << 10, 41}, Size{"1MB", 1u << 20, 11}}) {
    const std::string bytes = bench::makeDocument(bench::DocKind::Markup, size.bytes);
    JdkParser jdk(env, bytes);
    const int warm = size.runs;
    if (only == "to-java") {
      profileRuns("native doc -> Java DOM", onlyRuns, [&] {
        env->PushLocalFrame(16);
        std::unique_ptr<XmlDocumentImpl> native(nativeOf(bytes));
        if (XmlDocumentJava::packageForJava(env, native.get()) == nullptr) fail("packageForJava");
        env->PopLocalFrame(nullptr);
      });
    }
    if (only == "to-native") {
      jclass docClass = env->FindClass("com/tarvex/qel/vantix/driver/XmlDocument");
      jobject javaDoc =
          env->NewObject(docClass, env->GetMethodID(docClass, "<init>", "(Lorg/w3c/dom/Document;)V"), jdk.run());
      check(env, "XmlDocument");
      profileRuns("Java DOM -> native DOM", onlyRuns, [&] {
        XmlDocumentJava doc(env, javaDoc);
        if (doc.getDocument() == nullptr) fail("XmlDocumentJava::getDocument");
        doc.clean(env);
      });
    }
    if (only == "jdk") profileRuns("JDK DocumentBuilder", onlyRuns, [&] {
        env->PushLocalFrame(16);
        jdk.run();
        env->PopLocalFrame(nullptr);
      });
    if (only == "vantix") profileRuns("libvantix parse", onlyRuns, [&] {
        std::unique_ptr<XmlDocumentImpl> native(nativeOf(bytes));
        if (native->getDocument() == nullptr) fail("libvantix getDocument");
      });

    const double toJava = median(warm, size.runs, [&] {
      env->PushLocalFrame(16);
      std::unique_ptr<XmlDocumentImpl> native(nativeOf(bytes));
      if (XmlDocumentJava::packageForJava(env, native.get()) == nullptr) fail("packageForJava");
      env->PopLocalFrame(nullptr);
    });
    const double jdkParse = median(warm, size.runs, [&] {
      env->PushLocalFrame(16);
      jdk.run();
      env->PopLocalFrame(nullptr);
    });
    row("native doc -> Java DOM", size.name, toJava, jdkParse, "JDK DocumentBuilder");

    // The Java document: the JDK's DOM of the bytes, in an XmlDocument.
    jclass docClass = env->FindClass("com/tarvex/qel/vantix/driver/XmlDocument");
    jobject dom = jdk.run();
    jobject javaDoc = env->NewObject(docClass, env->GetMethodID(docClass, "<init>", "(Lorg/w3c/dom/Document;)V"), dom);
    check(env, "XmlDocument");
    const double toNative = median(warm, size.runs, [&] {
      XmlDocumentJava doc(env, javaDoc);
      if (doc.getDocument() == nullptr) fail("XmlDocumentJava::getDocument");
      doc.clean(env);
    });
    const double vantixParse = median(warm, size.runs, [&] {
      std::unique_ptr<XmlDocumentImpl> native(nativeOf(bytes));
      if (native->getDocument() == nullptr) fail("libvantix getDocument");
    });
    row("Java DOM -> native DOM", size.name, toNative, vantixParse, "libvantix parse");
    env->DeleteLocalRef(javaDoc);
    env->DeleteLocalRef(dom);
    env->DeleteLocalRef(docClass);
  }

  // Memory over many executes: a small command in, a small answer out.
  AnsweringSubscriber subscriber;
  const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(static_cast<SubscriptionShim*>(&subscriber)));
  const std::string command = "<qel><input><add class-name=\"User\" src-dn=\"\\a\\b\"/></input></qel>";
  JdkParser commandParser(env, command);
  jclass docClass = env->FindClass("com/tarvex/qel/vantix/driver/XmlDocument");
  jobject commandDom = commandParser.run();
  jobject javaCommand =
      env->NewObject(docClass, env->GetMethodID(docClass, "<init>", "(Lorg/w3c/dom/Document;)V"), commandDom);
  check(env, "command");
  auto executes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      jobject answer =
          Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_execute(env, nullptr, handle, javaCommand, nullptr);
      check(env, "execute");
      if (answer == nullptr) fail("execute gave null");
      env->DeleteLocalRef(answer);
    }
  };
  executes(10000);
  const size_t native10k = nativeHeapInUse();
  const long java10k = javaHeapUsedAfterGc(env);
  executes(90000);
  const size_t native100k = nativeHeapInUse();
  const long java100k = javaHeapUsedAfterGc(env);
  const double nativeGrowth = (static_cast<double>(native100k) - static_cast<double>(native10k)) / 1024.0;
  const double javaGrowth = (static_cast<double>(java100k) - static_cast<double>(java10k)) / 1024.0;
  printf("\n100 000 subscriber executes: native heap in use %+.1f KB, Java heap after GC %+.1f KB "
         "(from execute 10 000 to 100 000) %s\n",
         nativeGrowth, javaGrowth, nativeGrowth < 256 && javaGrowth < 1024 ? "flat" : "GROWING");
  fflush(nullptr);
  _exit(0);  // the machine cannot be destroyed
}
