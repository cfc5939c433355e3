// The Driver double hosting a native shim: the drivers the property names
// run the test shim through the shim bridge, a transaction becomes one
// execute, shutdown shuts the shim down and destroys it; a library that
// cannot be opened is recorded and the driver goes on as a plain one. The
// event records as the module submits them: the element a record becomes in
// the document for the shim's execute, and records it cannot read (too
// short, a text outside the record or without its end) become an "event"
// element saying so.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "dirapi/cache.h"
#include "jni/server_interface.h"
#include "jvm/java_calls.h"
#include "jvm/machine.h"

namespace {

using namespace ktdimtest;

// Tests the conversion of records alone. It registers no natives and makes no driver; the bytes go
// straight to a static Java method.
class ShimHostTest : public MachineTest {
 protected:
  // ShimHost.element over the bytes (null for a null array).
  std::string element(const std::vector<uint8_t>* bytes, bool loHi) {
    jclass host = env_->FindClass("com/tarvex/testbed/engine/ShimHost");
    // Failures are returned as text in angle brackets, so that the comparison in the test prints
    // the Java exception as the actual value.
    if (host == nullptr) return "<" + pending() + ">";
    jmethodID m = env_->GetStaticMethodID(host, "element", "([BZ)Ljava/lang/String;");
    if (m == nullptr) return "<" + pending() + ">";
    // Stays null when no bytes are given, which lets a test pass a null array as distinct from an
    // empty one.
    jbyteArray array = nullptr;
    if (bytes != nullptr) {
      array = env_->NewByteArray(static_cast<jsize>(bytes->size()));
      env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes->size()),
                               reinterpret_cast<const jbyte*>(bytes->data()));
    }
    auto s = static_cast<jstring>(env_->CallStaticObjectMethod(host, m, array, loHi ? JNI_TRUE : JNI_FALSE));
    // The exception is looked at before the result, because the result of a call that threw must
    // not be used.
    const std::string thrown = pending();
    if (!thrown.empty()) return "<threw " + thrown + ">";
    return s == nullptr ? "<null>" : jvmtest::text(env_, s);
  }
};

// A record as the server's cache holds it, with its header numbers set.
std::vector<uint8_t> record(const char* type, const char* name, const char* newName, const char* attr,
                            uint32_t action, uint32_t entryID = 42, uint32_t stamp = kClock,
                            uint32_t counter = 7) {
  // The converted texts are kept in named strings, so that the pointers passed below stay valid
  // during newEvent. The "" for a null argument merely fills the variable; newEvent is still given
  // null, so an absent text stays absent.
  const u16string t = u16(type ? type : ""), n = u16(name ? name : ""), nn = u16(newName ? newName : ""),
                  a = u16(attr ? attr : "");
  KTIM_EVENT* e = KTIM_EVENT::newEvent(type ? t.c_str() : nullptr, name ? n.c_str() : nullptr, nullptr,
                                       newName ? nn.c_str() : nullptr, attr ? a.c_str() : nullptr, nullptr);
  // An event that cannot be made gives an empty vector.
  if (e == nullptr) return {};
  // The header numbers are written afterwards, since newEvent is given nothing but the texts.
  e->VAction = action;
  e->VEntryID = entryID;
  e->VEventTimeStamp = stamp;
  e->VEventCounter = counter;
  const auto* p = reinterpret_cast<const uint8_t*>(e);
  // VStructSize spans the header and the texts behind it, so the copy is complete in itself and
  // the event can be destroyed at once.
  std::vector<uint8_t> out(p, p + e->VStructSize);
  KTIM_EVENT::destroy(e);
  return out;
}

// Overwrites four bytes in the machine's own byte order. The caller must keep offset + 4 within
// the vector, as nothing is checked here.
void setWord(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes->data() + offset, &value, 4);
}

constexpr const char* kDriver = "com/tarvex/qel/vantix/engine/Driver";

// Drivers made in the test, with the module's natives registered.
class HostingDriverTest : public MachineTest {
 protected:
  // The natives come first and the properties next, so both are in place before a test makes its
  // first driver.
  void SetUp() override {
    MachineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(KTServerInterface::classInitialize(), 0);
    ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
    // The value is a list of name=path entries separated by commas. The blank after the first
    // comma belongs to the test, because the entry for "hosted" must be found in spite of it. Two
    // of the paths do not exist.
    setProperty("vantix.testbed.driverShim",
                std::string("other=/nonexistent/libother.so, hosted=") + TESTSHIM_CREATE_PATH +
                    ",missing=/nonexistent/libmissing.so");
    setProperty("vantix.testbed.driverShimEcho", "false");
    ktdimtest::callStatic(env_, kDriver, "reset", "()V");
    ASSERT_EQ(pending(), "");
  }
  // System properties belong to the whole machine and would otherwise reach later tests. These
  // steps need env_, while classCleanup pairs with classInitialize and runs in either case.
  void TearDown() override {
    if (env_ != nullptr) {
      clearProperty("vantix.testbed.driverShim");
      clearProperty("vantix.testbed.driverShimEcho");
      KTServerInterface::UnregisterNatives(env_);
    }
    KTServerInterface::classCleanup();
    MachineTest::TearDown();
  }
  void setProperty(const char* name, const std::string& value) {
    ktdimtest::callStatic(env_, "java/lang/System", "setProperty",
                          "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                          ktdimtest::javaString(env_, name), ktdimtest::javaString(env_, value));
  }
  void clearProperty(const char* name) {
    ktdimtest::callStatic(env_, "java/lang/System", "clearProperty", "(Ljava/lang/String;)Ljava/lang/String;",
                          ktdimtest::javaString(env_, name));
  }
  jobject driver(const std::string& name, bool schema = false) {
    return ktdimtest::newObject(env_, kDriver, "(Ljava/lang/String;Ljava/lang/String;Z)V",
                                ktdimtest::javaString(env_, "TREE"), ktdimtest::javaString(env_, name),
                                schema ? JNI_TRUE : JNI_FALSE);
  }
  void call(jobject d, const char* name) { ktdimtest::callMethod(env_, d, name, "()V"); }
  // Passes the record with JNI_TRUE, which says that its texts are low byte first.
  void submit(jobject d, const std::vector<uint8_t>& bytes) {
    jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
    env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    ktdimtest::callMethod(env_, d, "submitEvent", "([BZ)V", array, JNI_TRUE);
  }
  // The record's shim lines, without the driver's name.
  std::vector<std::string> shimLines() {
    std::vector<std::string> out;
    for (const std::string& line : ktdimtest::javaStrings(
             env_, ktdimtest::callStatic(env_, kDriver, "calls", "()[Ljava/lang/String;"))) {
      // The marker ": shim " has 7 characters and is replaced by ": ", so "X: shim init -> y"
      // becomes "X: init -> y". Lines without the marker are left out.
      const size_t at = line.find(": shim ");
      if (at != std::string::npos) out.push_back(line.substr(0, at) + ": " + line.substr(at + 7));
    }
    return out;
  }
};

TEST_F(HostingDriverTest, ATransactionBecomesOneExecuteAndShutdownDestroysTheShim) {
  // The property says just "hosted", and the driver is matched by the last part of its full name.
  jobject d = driver("\\TREE\\system\\DriverSet\\hosted");
  ASSERT_EQ(pending(), "");
  ASSERT_NE(d, nullptr);
  call(d, "beginDoc");
  // Action 9 becomes a modify and action 4 an add. The second record has its own entry id 43 and
  // counter 8, so the two can be told apart in the execute document.
  submit(d, record("User", "\\TREE\\alice", nullptr, "Description", 9));
  submit(d, record("User", "\\TREE\\bob", nullptr, nullptr, 4, 43, kClock, 8));
  call(d, "endDoc");
  call(d, "commit");
  call(d, "beginDoc");  // given up: no execute
  submit(d, record("User", "\\TREE\\carol", nullptr, nullptr, 5));
  call(d, "abort");
  call(d, "shutdown");
  ASSERT_EQ(pending(), "");
  const std::string n = "\\TREE\\system\\DriverSet\\hosted: ";
  const std::string ok = "<qel dtdversion=\"1.0\" qelversion=\"8.5\"><output><status level=\"success\">";
  const std::vector<std::string> lines = shimLines();
  // Five lines have a fixed order. The other five are the publication's init and start, one
  // execute, the shutdown and the destroy, which leaves no room for a line from the aborted
  // transaction.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], n + "create " + TESTSHIM_CREATE_PATH + " -> done");
  EXPECT_EQ(lines[1], n + "init -> " + ok + "DriverShim::init success</status></output></qel>");
  EXPECT_EQ(lines[2], n + "getSubscriptionShim -> done");
  EXPECT_EQ(lines[3], n + "subscription.init -> " + ok + "SubscriptionShim::init success</status></output></qel>");
  EXPECT_EQ(lines[4], n + "getPublicationShim -> done");
  // The publisher's own thread goes on meanwhile: its lines come in any order.
  std::vector<std::string> rest(lines.begin() + 5, lines.end());
  // Both records of the transaction stand in one input element, in the order of submission. The
  // event id joins time stamp and counter, here 1000000000#7 and 1000000000#8.
  const std::string execute =
      n + "execute <qel><input><modify class-name=\"User\" src-dn=\"\\TREE\\alice\" attr-name=\"Description\" "
          "action=\"9\" src-entry-id=\"42\" event-id=\"1000000000#7\"/><add class-name=\"User\" "
          "src-dn=\"\\TREE\\bob\" action=\"4\" src-entry-id=\"43\" event-id=\"1000000000#8\"/></input></qel> -> " +
      ok + "SubscriptionShim::execute success</status></output></qel>";
  for (const std::string& expected :
       {n + "publication.init -> " + ok + "PublicationShim::init success</status></output></qel>",
        n + "publication.start -> " + ok + "PublicationShim::start success</status></output></qel>", execute,
        n + "shutdown -> " + ok + "DriverShim::shutdown success</status></output></qel>", n + "destroy -> done"}) {
    EXPECT_NE(std::find(rest.begin(), rest.end(), expected), rest.end()) << expected;
  }
  // Whatever the publisher's thread does meanwhile, the destroy comes last.
  EXPECT_EQ(rest.back(), n + "destroy -> done");
}

TEST_F(HostingDriverTest, OnlyNamedDriversHostAndABadLibraryLeavesAPlainDriver) {
  jobject plain = driver("\\TREE\\system\\DriverSet\\plain");
  // This name is in the property, but the driver is made with the schema flag, and so it hosts no
  // shim.
  jobject schema = driver("hosted", true);
  jobject missing = driver("missing");
  ASSERT_EQ(pending(), "");
  // A full transaction and a shutdown still work after the library failed to open, without an
  // exception reaching the caller.
  call(missing, "beginDoc");
  submit(missing, record("User", "\\TREE\\alice", nullptr, nullptr, 4));
  call(missing, "endDoc");
  call(missing, "shutdown");
  call(plain, "shutdown");
  ASSERT_EQ(pending(), "");
  (void)schema;
  const std::vector<std::string> lines = shimLines();
  // The failed creation is the single shim line of all three drivers. The plain and the schema
  // driver add none, and the failed one does not try an execute.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("missing: create /nonexistent/libmissing.so -> threw KTDException: ", 0), 0u) << lines[0];
}

TEST_F(ShimHostTest, RecordsBecomeElementsOfTheExecuteDocument) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* element;
  };
  // The action chooses the element: 9 modify, 4 add, 8 rename, 5 delete, and 2 the general event.
  // Texts absent from the record give no attribute, and markup characters in names are escaped.
  const Case cases[] = {
      {"value added", record("User", "\\TREE\\alice", nullptr, "Description", 9),
       "<modify class-name=\"User\" src-dn=\"\\TREE\\alice\" attr-name=\"Description\" action=\"9\" "
       "src-entry-id=\"42\" event-id=\"1000000000#7\"/>"},
      {"entry added", record("User", "\\TREE\\bob", nullptr, nullptr, 4, 43, kClock, 8),
       "<add class-name=\"User\" src-dn=\"\\TREE\\bob\" action=\"4\" src-entry-id=\"43\" "
       "event-id=\"1000000000#8\"/>"},
      {"renamed, markup in the names", record(nullptr, "\\TREE\\a<b", "\\TREE\\\"c\"&d", nullptr, 8),
       "<rename src-dn=\"\\TREE\\a&lt;b\" new-dn=\"\\TREE\\&quot;c&quot;&amp;d\" action=\"8\" "
       "src-entry-id=\"42\" event-id=\"1000000000#7\"/>"},
      {"entry removed", record(nullptr, "\\TREE\\x", nullptr, nullptr, 5),
       "<delete src-dn=\"\\TREE\\x\" action=\"5\" src-entry-id=\"42\" event-id=\"1000000000#7\"/>"},
      {"an action of no element of its own", record(nullptr, nullptr, nullptr, nullptr, 2, 0, 0, 0),
       "<event action=\"2\" src-entry-id=\"0\" event-id=\"0#0\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    // The flag true means that the texts are low byte first, as record() builds them.
    EXPECT_EQ(element(&c.bytes, true), c.element);
  }
  // Texts high byte first when the module says so.
  std::vector<uint8_t> hiLo = cases[0].bytes;
  // Texts begin at byte 60, behind the header. Swapping each pair from there turns 55 00, the
  // letter U, into 00 55 and leaves the header numbers alone.
  for (size_t i = 60; i + 1 < hiLo.size(); i += 2) std::swap(hiLo[i], hiLo[i + 1]);
  EXPECT_EQ(element(&hiLo, false), cases[0].element);
}

TEST_F(ShimHostTest, UnreadableRecordsSayWhyAndReadNothingOutside) {
  // One byte less than the 60 of the header, so not even the header's numbers may be read.
  std::vector<uint8_t> shortRecord(59, 0);
  std::vector<uint8_t> outside = record("User", nullptr, nullptr, nullptr, 9);
  setWord(&outside, 4, 100000);  // the class name's offset, past the end
  std::vector<uint8_t> inHeader = record("User", nullptr, nullptr, nullptr, 9);
  setWord(&inHeader, 4, 8);  // inside the header
  std::vector<uint8_t> endless = record(nullptr, nullptr, nullptr, nullptr, 9);
  endless.resize(64, 'x');  // four text bytes without a 0 unit at the end
  // The first word is set to the new length of 64 and the word at 8 points a text at 60. That text
  // consists of two units of 0x7878 and reaches the end of the record without a 0.
  setWord(&endless, 0, 64);
  setWord(&endless, 8, 60);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    std::string element;
  };
  // A null array and a short record give nothing but the reason. In the other cases the header is
  // readable, so action, entry id and event id are still reported beside it, which keeps the
  // faulty record identifiable.
  const Case cases[] = {
      {"no array", nullptr, "<event malformed=\"null\"/>"},
      {"shorter than the header", &shortRecord, "<event malformed=\"59 bytes\"/>"},
      {"a text past the end", &outside,
       "<event malformed=\"text offset 100000 outside the record\" action=\"9\" src-entry-id=\"42\" "
       "event-id=\"1000000000#7\"/>"},
      {"a text inside the header", &inHeader,
       "<event malformed=\"text offset 8 outside the record\" action=\"9\" src-entry-id=\"42\" "
       "event-id=\"1000000000#7\"/>"},
      {"a text without its end", &endless,
       "<event malformed=\"text at 60 without its end\" action=\"9\" src-entry-id=\"42\" "
       "event-id=\"1000000000#7\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(element(c.bytes, true), c.element);
  }
}

}  // namespace
