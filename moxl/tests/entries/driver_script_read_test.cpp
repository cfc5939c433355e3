// The test Driver's script actions over the directory client: "read" reads
// an entry through tarvex.moxel (libmoxl over the server in this process)
// and "record" writes the driver record into a file; neither throws.
#include <fstream>
#include <sstream>

#include "entries/entry_objects.h"
#include "testsupport/temp_dir.h"

namespace moxltest {
namespace {

// Writes a small rule file, names it in a system property and constructs a Java Driver, which
// follows the rules while its methods run. A rule consists of a method name, an action and the
// action's arguments. The call itself is recorded first, then a line with the rule and its result.
// The record belongs to the class, not to one driver, so it keeps growing over several drivers
// until reset() is called, and the tests compare it line by line.
constexpr const char* kDriverClass = "com/tarvex/qel/vantix/engine/Driver";

class DriverScriptRead : public EntryWorld {
 protected:
  // The record is emptied first because it outlives a single test. The entry gets two Description
  // values, added in a known order, so that the tests can check the order of values as well.
  void SetUp() override {
    EntryWorld::SetUp();
    jni().callStaticVoid(kDriverClass, "reset", "()V");
    alice_ = at("alice");
    add("", "alice");
    text("alice", "Surname", u"Smith");
    text("alice", "Description", u"first");
    text("alice", "Description", u"second");
  }
  // The property lives on in the Java machine after this object is gone. If it stayed, a later
  // driver would be pointed at a script from this test's own directory.
  void TearDown() override {
    property("");
    jni().callStaticVoid(kDriverClass, "reset", "()V");
    EntryWorld::TearDown();
  }
  void property(const std::string& value) {
    jni().callStaticObject("java/lang/System", "setProperty",
                           "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                           jni().str("vantix.testbed.driverScript"), jni().str(value));
  }
  // Builds a driver D that follows `script`; the whole record then.
  std::vector<std::string> run(const std::string& script) {
    EXPECT_TRUE(dir_.write("script", script));
    property(dir_.file("script"));
    make(kDriverClass, "(Ljava/lang/String;Ljava/lang/String;Z)V", jni().str("TREE"), jni().str("D"),
         static_cast<jboolean>(false));
    // Holds for every script, including those whose rules fail: a failure has to show up in the
    // record, not as an exception from the constructor.
    EXPECT_EQ(caught(), none());
    return record();
  }
  std::vector<std::string> record() {
    auto calls = static_cast<jobjectArray>(jni().callStaticObject(kDriverClass, "calls", "()[Ljava/lang/String;"));
    std::vector<std::string> lines;
    for (jsize i = 0; calls != nullptr && i < env()->GetArrayLength(calls); ++i)
      lines.push_back(jni().text(env()->GetObjectArrayElement(calls, i)));
    return lines;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string alice_;
  testsupport::TempDir dir_{"driver-script"};
};

TEST_F(DriverScriptRead, ReadGivesTheNamedValuesInOrder) {
  // The result follows the rule, not the entry: names come in the order asked for and in the
  // spelling used there, and an attribute with several values appears once for each.
  struct Case {
    std::string attributes;
    std::string result;
  } cases[] = {
      {"Surname Description", "Surname=Smith Description=first Description=second"},
      {"description surname", "description=first description=second surname=Smith"},  // names ignore case
      {"CN Surname", "CN=none Surname=Smith"},  // a value the entry lacks
  };
  for (const Case& c : cases) {
    // Without this the lines of the previous case would still stand in front of the two expected
    // ones.
    jni().callStaticVoid(kDriverClass, "reset", "()V");
    const std::string rule = "constructor read " + alice_ + " " + c.attributes;
    EXPECT_EQ(run(rule + "\n"), (std::vector<std::string>{"D: constructor tree=TREE schema=false",
                                                           "D: constructor -> read " + alice_ + " " +
                                                               c.attributes + " = " + c.result}));
  }
  EXPECT_FALSE(calls("DDCReadToBuffer").empty());  // through the bridge, not the store
}

TEST_F(DriverScriptRead, AFailedReadIsTheResultAndTheDriverGoesOn) {
  const std::string missing = at("nobody");
  std::vector<std::string> lines = run("constructor read " + missing + " Surname\nbeginDoc read " + alice_ +
                                       " Surname\n");
  ASSERT_EQ(lines.size(), 2u);
  // Only the start of the line is compared, so the detail after "resolve" is left open.
  EXPECT_EQ(lines[1].rfind("D: constructor -> read " + missing + " Surname = failed: resolve ", 0), 0u) << lines[1];
  // Driver E follows the same script, so its constructor rule runs first. That read already fails
  // while resolving the name and does not use up this reply, which is left for the read in
  // beginDoc.
  dirserver::scriptReply("DDCReadToBuffer", dirserver::Reply{-601, {}});
  jobject driver = make(kDriverClass, "(Ljava/lang/String;Ljava/lang/String;Z)V", jni().str("TREE"),
                        jni().str("E"), static_cast<jboolean>(false));
  jni().callVoid(driver, "beginDoc", "()V");
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(record().back(), "E: beginDoc -> read " + alice_ + " Surname = failed: readEntry (MXValue[] form) -601");
}

TEST_F(DriverScriptRead, RecordWritesTheRecordSoFar) {
  const std::string file = dir_.file("record");
  std::vector<std::string> lines = run("constructor record " + file + "\nconstructor record " + dir_.file("no/such") +
                                       "\n");
  ASSERT_EQ(lines.size(), 3u);
  // The count is 1 because the file is written before the action's own result is recorded; at that
  // moment only the constructor's line exists.
  EXPECT_EQ(lines[1], "D: constructor -> record " + file + " = 1 lines");
  EXPECT_EQ(lines[2].rfind("D: constructor -> record " + dir_.file("no/such") + " = failed: NoSuchFileException", 0),
            0u)
      << lines[2];
  EXPECT_EQ(slurp(file), "D: constructor tree=TREE schema=false\n");
  // Written again whole: the later record replaces the earlier.
  run("constructor record " + file + "\n");
  // There was no reset between the two runs, so the file now has the three earlier lines and the
  // second driver's constructor line, four in all.
  EXPECT_EQ(slurp(file), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nD: constructor tree=TREE schema=false\n");
}

TEST_F(DriverScriptRead, RulesWithoutTheirArgumentsAreSkipped) {
  // Faulty rules are reported with line numbers counted from 1, and before the constructor's own
  // line, so they are found while the script is being read. For record, two arguments are as wrong
  // as none.
  EXPECT_EQ(run("constructor read " + alice_ + "\nconstructor read\nconstructor record\nconstructor record a b\n"),
            (std::vector<std::string>{"D: script line 1: read needs an entry name and at least one attribute",
                                      "D: script line 2: read needs an entry name and at least one attribute",
                                      "D: script line 3: record needs 1 argument",
                                      "D: script line 4: record needs 1 argument",
                                      "D: constructor tree=TREE schema=false"}));
}

}  // namespace
}  // namespace moxltest
