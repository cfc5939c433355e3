// The shim natives on a shim made in the test: a shim without a publisher,
// one whose destroy throws, and a query processor reached from Java while
// the thread is registered by an enclosing native.
#include <dlfcn.h>
#include <jni.h>

#include <stdexcept>
#include <string>

#include "jni/natives.h"
#include "jni/server_interface.h"
#include "jvm/java_calls.h"
#include "jvm/machine.h"
#include "vantix/xml_document.h"

namespace {

// The smallest shim the natives accept: its channels and documents are null, while getSchema and
// destroy throw, to see how C++ exceptions are handled at the border to Java.
class BareShim : public DriverShim {
 public:
  void* getDriverShimImpl() override { return this; }
  XmlDocument* init(XmlDocument*) override { return nullptr; }
  XmlDocument* shutdown(XmlDocument*) override { return nullptr; }
  SubscriptionShim* getSubscriptionShim() override { return nullptr; }
  PublicationShim* getPublicationShim() override { return nullptr; }
  XmlDocument* getSchema(XmlDocument*) override { throw std::runtime_error("no schema"); }
  void destroy() override {
    // Counted before the throw, so the test can tell that the call arrived although it never
    // returns normally.
    ++destroyed;
    throw std::runtime_error("destroy failed");
  }
  int destroyed = 0;
};

// Answers every query with one document; notes whether the calling
// thread's environment was registered.
class AnsweringQuery : public XmlQueryProcessor {
 public:
  void* getXmlQueryProcessorImpl() override { return this; }
  XmlDocument* query(XmlDocument* q) override {
    // Looked up inside the call, because what counts is the state while the native is running, not
    // after it.
    registered = KTServerInterface::getThreadJNIEnv() != nullptr;
    readQuery = q != nullptr && q->getDocument() != nullptr;
    // The caller gets the address of a member, so the processor has to live until the answer has
    // been turned into a Java document.
    return &answer;
  }
  bool registered = false;
  bool readQuery = false;
  // Must stay declared before `answer`: members are initialised in this order, and `answer` is
  // built from the data pointer and size of this string.
  const std::string text = "<answer n=\"1\"/>";
  XmlDocumentImpl answer{reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                         reinterpret_cast<const unsigned short*>(u"UTF-8"), 0};
};

// A publisher whose only task is to show, by its counter, whether a start got through to it.
class IdlePublisher : public PublicationShim {
 public:
  void* getPublicationShimImpl() override { return this; }
  XmlDocument* init(XmlDocument*) override { return nullptr; }
  XmlDocument* start(XmlCommandProcessor*) override {
    ++started;
    return nullptr;
  }
  int started = 0;
};

class ShimNativesTest : public ktdimtest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // A fatal assertion in the base SetUp ends that function alone. Without this check the lines
    // below would go on with a machine that did not start.
    if (HasFatalFailure()) return;
    ASSERT_EQ(KTServerInterface::classInitialize(), 0);
    ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no environment. The natives are
    // taken back before the classes are cleaned up, and the machine's own teardown comes last, the
    // reverse of SetUp.
    if (env_ != nullptr) KTServerInterface::UnregisterNatives(env_);
    KTServerInterface::classCleanup();
    MachineTest::TearDown();
  }
  // Java carries native pointers as a jlong. The address passes through const void* without a step
  // to the interface type, so the interface has to sit at the start of the object, as it does in
  // these classes with a single base.
  static jlong handleOf(const void* p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }
};

TEST_F(ShimNativesTest, AShimWithoutChannelsGivesNullsAndNoException) {
  BareShim shim;
  // A null channel is a valid answer and comes back as a Java null, in contrast to getSchema
  // below, where the same null result goes with an exception.
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getPublicationShim(env_, nullptr, handleOf(&shim)),
            nullptr);
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSubscriptionShim(env_, nullptr, handleOf(&shim)),
            nullptr);
  EXPECT_EQ(pending(), "");
  // The runtime_error must not leave the native, as Java frames can't unwind it. It becomes a
  // KTDException that names the method called; the text "no schema" is not carried over.
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSchema(env_, nullptr, handleOf(&shim), nullptr),
            nullptr);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Exception caused by: DriverShim::getSchema()");
  // A zero handle is reported in the same way as a shim that throws, with the method's name.
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativeDriverShim_init(env_, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Exception caused by: DriverShim::init()");
  // After calls that failed as well as calls that worked, the thread has no environment
  // registered, so nothing leaks into later work on it.
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), nullptr);
}

TEST_F(ShimNativesTest, StartNeedsAJavaCommandProcessor) {
  IdlePublisher publisher;
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start(env_, nullptr, handleOf(&publisher), nullptr),
            nullptr);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Unable to create java execute");
  // A real Java object of the wrong class. It has to end in the same message as null, before the
  // publisher is reached, which the counter confirms at the end.
  jobject notAProcessor = ktdimtest::javaString(env_, "no execute");
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start(env_, nullptr, handleOf(&publisher),
                                                                        notAProcessor),
            nullptr);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Unable to create java execute");
  EXPECT_EQ(publisher.started, 0);
}

TEST_F(ShimNativesTest, AThrowingDestroyStillClosesTheLibrary) {
  BareShim shim;
  // Takes the one reference that the native has to give back. The test does not close it itself,
  // so the probe after the call depends on the native alone.
  void* library = dlopen(TESTSHIM_CREATE_PATH, RTLD_NOW);
  ASSERT_NE(library, nullptr);
  Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy(env_, nullptr, handleOf(&shim), handleOf(library));
  // Unlike getSchema, an exception from destroy is swallowed and Java sees nothing of it.
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(shim.destroyed, 1);
  // Null means that no reference is left. Had the throw skipped the close, RTLD_NOLOAD would find
  // the library still resident.
  EXPECT_EQ(dlopen(TESTSHIM_CREATE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
  Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy(env_, nullptr, 0, 0);  // nothing to do
  EXPECT_EQ(pending(), "");
}

TEST_F(ShimNativesTest, ANestedQueryKeepsTheEnclosingRegistration) {
  AnsweringQuery processor;
  KTServerInterface::registerJavaThread(env_);  // as the publisher's start does
  jobject query = ktdimtest::javaDocument(env_, "<query/>");
  jobject answer = Java_com_tarvex_qel_vantix_engine_NativeQuery_query(env_, nullptr, handleOf(&processor), query);
  EXPECT_EQ(pending(), "");
  // The query native ran inside an existing registration and must leave it in place. If it cleared
  // the environment on its way out, the enclosing native would lose its way back to Java for the
  // rest of its work.
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), env_);
  // Balances the registration made by the test, and only after the check above, which would fail
  // otherwise.
  KTServerInterface::unregisterJavaThread();
  EXPECT_TRUE(processor.registered);
  EXPECT_TRUE(processor.readQuery);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(ktdimtest::javaXml(env_, answer), "<answer n=\"1\"/>");
}

}  // namespace
