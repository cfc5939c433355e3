// The native shim bridge driven as the engine drives it: the engine double
// runs the test shim through the natives, the shim records every call with
// its thread.
#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dirserver/dirserver.h"
#include "jni/natives.h"
#include "jni/server_interface.h"
#include "jvm/java_calls.h"
#include "jvm/machine.h"
#include "testshim/testshim.h"

namespace {

using ktdimtest::javaString;
using ktdimtest::javaStrings;

const char kEngine[] = "com/tarvex/testbed/engine/EngineDouble";

// The test holds its own handle on the shim library and steers it through shim_, while the engine
// double loads the same path through the natives. What the shim did is then read from two sides:
// the engine's list of steps and the shim's own record.
class ShimBridgeTest : public ktdimtest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(KTServerInterface::classInitialize(), 0);  // as the module's start does
    ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
    // Opening a library that is already loaded gives the same instance with a higher reference
    // count. Settings made through this handle therefore reach the shim that the bridge runs.
    library_ = dlopen(TESTSHIM_UCREATE_PATH, RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
    shim_ = TestShimControls::of(library_);
    ASSERT_TRUE(shim_.complete());
    // Starts each test from a reset library, without the settings or record of a test before it.
    shim_.reset();
  }
  void TearDown() override {
    // SetUp may have stopped before the library was opened. The reset has to come before dlclose,
    // since its code lies in the library.
    if (library_ != nullptr) {
      shim_.reset();
      dlclose(library_);
    }
    if (env_ != nullptr) KTServerInterface::UnregisterNatives(env_);
    KTServerInterface::classCleanup();
    MachineTest::TearDown();
  }
  // Makes an engine double for one library path. The library is not tried here: a bad path shows
  // up as the create step of a run.
  jobject engine(const char* path = TESTSHIM_UCREATE_PATH) {
    jobject e = ktdimtest::callStatic(env_, kEngine, "forLibrary", "(Ljava/lang/String;)Lcom/tarvex/testbed/engine/EngineDouble;",
                                      javaString(env_, path));
    EXPECT_EQ(pending(), "");
    return e;
  }
  // Hands one document to the named setter of the double; a null xml is passed on as a Java null.
  void set(jobject e, const char* setter, const char* xml) {
    ktdimtest::callMethod(env_, e, setter, "(Ljava/lang/String;)V", xml == nullptr ? nullptr : javaString(env_, xml));
    EXPECT_EQ(pending(), "");
  }
  // Calls a Java method without arguments that returns its steps as strings. Failures of single
  // steps are lines of that list, so a pending exception here means that the run itself broke.
  std::vector<std::string> run(jobject e, const char* how = "run") {
    jobject record = ktdimtest::callMethod(env_, e, how, "()[Ljava/lang/String;");
    EXPECT_EQ(pending(), "");
    return javaStrings(env_, record);
  }
  std::vector<std::string> shimRecord() {
    // The text is allocated by the library and goes back to it through freeText. A null text gives
    // an empty list.
    char* text = shim_.getRecord();
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; p != nullptr && *p != 0; ++p) {
      // A line counts once its newline is read, so characters after the last newline would be
      // dropped.
      if (*p == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += *p;
      }
    }
    shim_.freeText(text);
    return lines;
  }
  void* library_ = nullptr;
  TestShimControls shim_;
};

// The record's lines of one thread, without the thread and shim number.
std::vector<std::string> linesOf(const std::vector<std::string>& record, const std::string& tid) {
  std::vector<std::string> out;
  for (const std::string& line : record) {
    // The first two spaces end the thread and the shim number. For "12 1 DriverShim::init
    // init-params" they are at 2 and 4, so the thread is "12" and the rest starts at 5.
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    if (line.substr(0, a) == tid) out.push_back(line.substr(b + 1));
  }
  return out;
}

std::string threadOf(const std::vector<std::string>& record, const std::string& op) {
  for (const std::string& line : record)
    if (line.find(" " + op) != std::string::npos) return line.substr(0, line.find(' '));
  return "<none>";
}

// Builds the answer the test shim gives by default. The level appears twice, so
// status("DriverShim::init") has level="success" and the text "DriverShim::init success".
std::string status(const std::string& op, const std::string& level = "success") {
  return "<qel dtdversion=\"1.0\" qelversion=\"8.5\"><output><status level=\"" + level + "\">" + op + " " + level +
         "</status></output></qel>";
}

const char kAdd[] = "<qel><input><add class-name=\"User\"/></input></qel>";

TEST_F(ShimBridgeTest, TheEngineRunsTheShimInItsOrder) {
  // Many queries in one command: each one's references go with it.
  ASSERT_EQ(shim_.configure("publish 1\nqueries 300\n"), 0);
  jobject e = engine();
  set(e, "setDriverInit", "<qel><input><init-params/></input></qel>");
  set(e, "addCommand", kAdd);
  // These are the steps as the engine sees them. The publication's start keeps its place before
  // execute, although its native call returns at the shutdown, as the publisher's record below
  // shows.
  EXPECT_EQ(run(e), (std::vector<std::string>{
                        "create -> NativeDriverShim", "init -> " + status("DriverShim::init"),
                        "getSubscriptionShim -> NativeSubscriptionShim",
                        "getPublicationShim -> NativePublicationShim",
                        "subscription.init -> " + status("SubscriptionShim::init"),
                        "publication.init -> " + status("PublicationShim::init"),
                        "publication.start -> " + status("PublicationShim::start"),
                        "execute[0] -> " + status("SubscriptionShim::execute"),
                        "shutdown -> " + status("DriverShim::shutdown"), "destroy -> done"}));
  const auto record = shimRecord();
  const std::string engineThread = threadOf(record, "DriverShim::init");
  const std::string publisher = threadOf(record, "PublicationShim::init");
  // The two channels run on different threads, and how their lines mix is not fixed. The record is
  // therefore split by thread, and order is checked within each one.
  EXPECT_NE(engineThread, publisher);
  std::vector<std::string> engineLines = {"_CreateDriver", "DriverShim::init init-params",
                                          "DriverShim::getSubscriptionShim", "DriverShim::getPublicationShim",
                                          "SubscriptionShim::init unreadable", "SubscriptionShim::execute add"};
  // Each of the 300 queries adds a call line and a return line, 600 in all, between the execute
  // and the shutdown.
  for (int i = 0; i < 300; ++i) {
    engineLines.push_back("->XmlQueryProcessor::query query");
    engineLines.push_back("<-XmlQueryProcessor::query unreadable");  // the engine answered null: empty
  }
  engineLines.insert(engineLines.end(), {"DriverShim::shutdown unreadable", "DriverShim::destroy"});
  EXPECT_EQ(linesOf(record, engineThread), engineLines);
  // The publisher's start returns because of the shutdown, so its last line says "shutdown". A
  // start configured to return by itself ends with "return" instead.
  EXPECT_EQ(linesOf(record, publisher),
            (std::vector<std::string>{"PublicationShim::init unreadable", "PublicationShim::start",
                                      "->XmlCommandProcessor::execute add",
                                      "<-XmlCommandProcessor::execute unreadable",  // null answer: empty
                                      "<-PublicationShim::start shutdown"}));
  jobject commands = ktdimtest::callMethod(env_, e, "commandProcessor",
                                           "()Lcom/tarvex/testbed/engine/ScriptedCommandProcessor;");
  const auto published = javaStrings(env_, ktdimtest::callMethod(env_, commands, "received", "()[Ljava/lang/String;"));
  ASSERT_EQ(published.size(), 1u);
  // This is the command as Java received it, with the values the shim put in. The end of the line
  // shows that a NativeQuery came along with it.
  EXPECT_EQ(published[0],
            "<qel dtdversion=\"1.0\" qelversion=\"8.5\"><input><add class-name=\"User\" event-id=\"testshim-pub-1\" "
            "src-dn=\"\\testshim\\user1\"/></input></qel> query=NativeQuery");
  // The Java thread's name confirms from the engine's side that the command arrived on the
  // publisher's thread.
  EXPECT_EQ(javaStrings(env_, ktdimtest::callMethod(env_, commands, "threads", "()[Ljava/lang/String;")),
            (std::vector<std::string>{"Publisher Channel"}));
  // Every shim created during the run has been destroyed by now.
  EXPECT_EQ(shim_.liveShims(), 0);
}

TEST_F(ShimBridgeTest, ASchemaRunUsesAFreshShim) {
  jobject e = engine();
  const auto steps = run(e, "schemaRun");
  // A schema run has three steps, with neither init nor shutdown: the shim is created, asked for
  // its schema and destroyed.
  ASSERT_EQ(steps.size(), 3u);
  // The schema document is checked by its beginning and one element name, not compared as a whole;
  // the step is printed when this fails.
  EXPECT_NE(steps[1].find("getSchema -> <qel"), std::string::npos) << steps[1];
  EXPECT_NE(steps[1].find("schema-def"), std::string::npos) << steps[1];
  EXPECT_EQ(steps[2], "destroy -> done");
  const auto record = shimRecord();
  // The record agrees: one thread made all three calls, and the fresh shim was not initialized
  // before it was asked.
  EXPECT_EQ(linesOf(record, threadOf(record, "_CreateDriver")),
            (std::vector<std::string>{"_CreateDriver", "DriverShim::getSchema unreadable", "DriverShim::destroy"}));
}

TEST_F(ShimBridgeTest, NullResultsAndFailuresOfTheShim) {
  ASSERT_EQ(shim_.configure("status DriverShim::init none\n"
                            "status SubscriptionShim::init throw\n"
                            "status SubscriptionShim::execute throw\n"
                            "start return\n"),
            0);
  jobject e = engine();
  set(e, "addCommand", kAdd);
  const std::string caused = "threw KTDException: Exception caused by: ";
  // A shim call without a result reaches Java as null, and one that throws becomes a KTDException
  // naming the call. Neither ends the run: the later steps follow, and the shim is still shut down
  // and destroyed.
  EXPECT_EQ(run(e), (std::vector<std::string>{"create -> NativeDriverShim", "init -> null",
                                               "getSubscriptionShim -> NativeSubscriptionShim",
                                               "getPublicationShim -> NativePublicationShim",
                                               "subscription.init -> " + caused + "SubscriptionShim::init()",
                                               "publication.init -> " + status("PublicationShim::init"),
                                               "publication.start -> " + status("PublicationShim::start"),
                                               "execute[0] -> " + caused + "SubscriptionShim::execute()",
                                               "shutdown -> " + status("DriverShim::shutdown"),
                                               "destroy -> done"}));
}

TEST_F(ShimBridgeTest, FailuresOfTheEngineSurfaceAsTheNativeReturns) {
  // The subscription's execute is slow so that the publisher's two executes
  // come before the engine's shutdown, which ends the publishing.
  ASSERT_EQ(shim_.configure("publish 2\nqueries 1\ndelay SubscriptionShim::execute 1000\nstart return\n"), 0);
  jobject e = engine();
  set(e, "addCommand", kAdd);
  // Both processors are fetched before the run, so that the exceptions are in place when the shim
  // makes its first calls.
  jobject commands = ktdimtest::callMethod(env_, e, "commandProcessor",
                                           "()Lcom/tarvex/testbed/engine/ScriptedCommandProcessor;");
  jobject queries = ktdimtest::callMethod(env_, e, "queryProcessor",
                                          "()Lcom/tarvex/testbed/engine/ScriptedQueryProcessor;");
  ktdimtest::callMethod(env_, commands, "throwWith", "(Ljava/lang/String;)V", javaString(env_, "engine busy"));
  ktdimtest::callMethod(env_, queries, "throwWith", "(Ljava/lang/String;)V", javaString(env_, "directory gone"));
  ASSERT_EQ(pending(), "");
  const auto steps = run(e);
  // The fixed number of steps is what makes the indexes valid: 6 is the publication's start and 7
  // the first execute, as in the full list of the first test.
  ASSERT_EQ(steps.size(), 10u);
  // The engine's exception does not cut the native code short. The shim gets its answer and runs
  // on, and Java sees the exception once start has returned.
  EXPECT_EQ(steps[6], "publication.start -> threw RuntimeException: engine busy");
  EXPECT_EQ(steps[7], "execute[0] -> threw RuntimeException: directory gone");
  const auto record = shimRecord();
  const auto published = linesOf(record, threadOf(record, "PublicationShim::start"));
  // A failed execute gives the shim null; the second one goes on normally.
  EXPECT_EQ(published, (std::vector<std::string>{"PublicationShim::init unreadable", "PublicationShim::start",
                                                 "->XmlCommandProcessor::execute add",
                                                 "<-XmlCommandProcessor::execute null",
                                                 "->XmlCommandProcessor::execute add",
                                                 "<-XmlCommandProcessor::execute unreadable",
                                                 "<-PublicationShim::start return"}));
  const auto executed = linesOf(record, threadOf(record, "SubscriptionShim::execute"));
  // A failed query gives the shim "unreadable", while a failed command gives it null. The line is
  // searched for because its place among the others does not matter here.
  EXPECT_NE(std::find(executed.begin(), executed.end(), "<-XmlQueryProcessor::query unreadable"), executed.end());
  // Counts the traces that match in both text and colour, so that other traces do not disturb the
  // result.
  int traced = 0;
  for (const auto& t : dirserver::traces())
    if (t.text == "ExecuteJava::execute(): Unable to call java execute" && t.colour == 12) ++traced;
  // The publisher made two executes and one of them failed, so exactly one trace is expected.
  EXPECT_EQ(traced, 1);
}

TEST_F(ShimBridgeTest, ALibraryWithoutAShimCannotBeCreated) {
  jobject e = engine(NO_ENTRY_LIBRARY);
  const auto steps = run(e);
  // The run ends at the failed creation: without a shim there is nothing to initialize or destroy.
  ASSERT_EQ(steps.size(), 1u);
  // Comparing rfind from position 0 with 0 tests for a prefix. The text between this prefix and
  // the ending checked next is left open.
  EXPECT_EQ(steps[0].rfind("create -> threw KTDException: KTDException in NativeDriver: ", 0), 0u) << steps[0];
  EXPECT_NE(steps[0].find(" in GetProcAddress()._CreateDriver@0 or _CreateDriver or CreateDriver"),
            std::string::npos);

  jlongArray module = env_->NewLongArray(1);
  // The array starts with a value other than 0, so that the 0 read back below proves that the
  // native wrote to it.
  const jlong marker = 42;
  env_->SetLongArrayRegion(module, 0, 1, &marker);
  // This library has its entry point, but the call yields null. The error therefore names
  // CreateDriver itself and not the search for it.
  EXPECT_EQ(Java_com_tarvex_qel_vantix_engine_NativeDriverShim_nativeConstructor(
                env_, nullptr, javaString(env_, TESTSHIM_NULL_PATH), module),
            0);
  EXPECT_EQ(pending(),
            "com.tarvex.qel.vantix.engine.KTDException: KTDException in NativeDriver: 0 in CreateDriver().: null "
            "return\n");
  // Starts at -1, so that a failed read of the array cannot pass for the expected 0.
  jlong stored = -1;
  env_->GetLongArrayRegion(module, 0, 1, &stored);
  EXPECT_EQ(stored, 0);
}
}  // namespace
