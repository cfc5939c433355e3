// Status and error logs: the Driver Set's "Vantix-StatusLog" values, its
// limit and trimming, and the status-log module "statuslg" (the recording
// stand-in in its three builds): documents, configurations, release.
#include "slog/status_log.h"

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "dirapi/errors.h"
#include "dirapi/trace.h"
#include "ktdim/ktdim.h"
#include "statuslg_record.h"
#include "support/server_fixture.h"
#include "testsupport/wait.h"

namespace {

using ktdimtest::integerBytes;
using ktdimtest::kClock;
using ktdimtest::listBytes;
using ktdimtest::listTexts;
using ktdimtest::u16;
using ktdimtest::u16string;

// The Driver Set's status log, with a "statuslg" build (or none) in the
// module folder and its record in the test's scratch folder.
class StatusLogTest : public ktdimtest::ServerTest {
 protected:
  // The folder has to be chosen in the constructor, because ServerTest::SetUp copies moduleFolder
  // into the server's options when it starts the server; a later change would not reach it.
  explicit StatusLogTest(const char* statuslgFolder = STATUSLG_FULL_DIR) { moduleFolder = statuslgFolder; }
  void SetUp() override {
    ServerTest::SetUp();
    record_ = scratchFile("statuslg.record");
    setenv("STATUSLG_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    // The module is released while the server still runs, because ServerTest::TearDown stops it.
    // Tests that have already released it, or never loaded it, come through here too, so a
    // repeated release has to be harmless.
    ReleaseStatusLogSymbols();
    unsetenv("STATUSLG_RECORD");
    unsetenv("STATUSLG_FAIL");
    unsetenv("STATUSLG_DELAY_MS");
    ServerTest::TearDown();
  }
  // Without a name the whole record comes back in order, including the "loaded", "returned" and
  // "unloaded" lines that some tests use to check the sequence.
  std::vector<statuslg::Call> calls(const std::string& name = "") const {
    auto all = statuslg::readRecord(record_);
    return name.empty() ? all : statuslg::callsOf(all, name);
  }
  // The texts of every status-log value, oldest first.
  std::vector<std::vector<std::string>> logged() const {
    // Each inner list holds four texts: the time in seconds, the heading line, the message and the
    // DN.
    std::vector<std::vector<std::string>> out;
    for (const dirstore::Value& v : values(setName(), "Vantix-StatusLog")) out.push_back(listTexts(v.bytes));
    return out;
  }
  // Adds `n` values "<tag> <i>" to the status log straight to the store.
  void seedLog(int n, const std::string& tag = "seed") {
    // Going round LogEngineError means that seeding never trims, so a test can fill the log
    // exactly to its limit. A failed ASSERT leaves only this helper, not the calling test.
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-StatusLog", SYN_CI_LIST,
                                           listBytes({"0", "\r\nold\r\n", tag + " " + std::to_string(i), "dn"})),
                0);
  }
  void setLimit(uint32_t limit) {
    ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-LogLimit", SYN_INTEGER, integerBytes(limit)), 0);
  }
  std::string record_;
};

// The bytes of a status document as the DOM writer lays it out: a line end
// before the root element (as before every element that does not follow
// text), one tab per level.
std::string statusDocument(const std::string& statusTag, const std::vector<std::string>& children) {
  // Children are already complete elements, escaped by the caller. No line end follows the closing
  // root tag, which matters because the tests compare both the text and its length.
  std::string doc = "\n<qel qelversion=\"8.5\" dtdversion=\"1.0\">\n\t<output>\n\t\t" + statusTag + "\n";
  for (const std::string& child : children) doc += "\t\t\t" + child + "\n";
  return doc + "\t\t</status>\n\t</output>\n</qel>";
}

class WithoutStatuslg : public StatusLogTest {
 protected:
  // With an empty module folder there is no statuslg to load.
  WithoutStatuslg() : StatusLogTest("") {}
};
class StatuslgWithoutLogStatusData : public StatusLogTest {
 protected:
  StatuslgWithoutLogStatusData() : StatusLogTest(STATUSLG_NOLOG_DIR) {}
};
class StatuslgRequiredOnly : public StatusLogTest {
 protected:
  StatuslgRequiredOnly() : StatusLogTest(STATUSLG_REQUIRED_DIR) {}
};

// The number in brackets is the code as an unsigned 32-bit value: 783 is 0x30F, and 0x100000000 -
// 0x30F is 0xFFFFFCF1.
TEST_F(StatusLogTest, ErrorReportWritesFourTextsAndTheLastLogTime) {
  const u16string dn = u16("\\TREE\\system\\DriverSet\\drv");
  LogEngineError(-783, "Driver start failed", dn.c_str(), nullptr, nullptr);
  const auto log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (std::vector<std::string>{"1000000000", "\r\nError = -783 [0xFFFFFCF1]\r\n",
                                              "Driver start failed\r\n", "\\TREE\\system\\DriverSet\\drv"}));
  const auto last = values(setName(), "Vantix-LastLogTime");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].bytes, integerBytes(kClock));

  // With the clock moved on, the log gains a second value while Vantix-LastLogTime still has one:
  // the time is replaced, not added.
  dirserver::setClock(kClock + 5);
  // With code 0 the heading is the level alone. A missing message or DN is replaced by a fixed
  // text, and that message text gets no line end, unlike a message that was supplied.
  LogEngineError(0, nullptr, nullptr, "Warning", nullptr);
  const auto both = logged();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], (std::vector<std::string>{"1000000005", "\r\nWarning\r\n", "Error Message Not Provided",
                                               "DriverDN Not Provided"}));
  const auto later = values(setName(), "Vantix-LastLogTime");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].bytes, integerBytes(kClock + 5));
}

// With neither a code nor a level the heading falls back to "Error", without a number.
TEST_F(StatusLogTest, PlainReportWithoutCodeSaysError) {
  LogEngineError(0, "stopped", nullptr, nullptr, nullptr);
  const auto log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][1], "\r\nError\r\n");
}

TEST_F(StatusLogTest, LimitIsReadWithinItsBounds) {
  const int32_t context = contextOn(setID());
  EXPECT_EQ(ReadStatusLogLimit(context), 50);
  // Values outside 50 to 500 move to the nearer bound, so 10 gives 50 and 1000 gives 500.
  // 0xFFFFFFFF gives 50, not 500, as it does when read as the signed value -1.
  const struct {
    uint32_t stored;
    int limit;
  } cases[] = {{10, 50}, {1000, 500}, {120, 120}, {50, 50}, {500, 500}, {0xFFFFFFFFu, 50}};
  for (const auto& c : cases) {
    ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-LogLimit", SYN_INTEGER, integerBytes(c.stored)), 0);
    EXPECT_EQ(ReadStatusLogLimit(contextOn(setID())), c.limit) << c.stored;
    // Read again on the same context: the earlier read is finished.
    EXPECT_EQ(ReadStatusLogLimit(context), c.limit) << c.stored;
  }
  // A context number that this test did not create yields the default limit instead of an error.
  EXPECT_EQ(ReadStatusLogLimit(777), 50);
}

// The report makes 51 values, one over the default limit of 50, so the log is cut to 50 / 2 = 25.
// The 26 oldest go, seed 0 to seed 25, which leaves seeds 26 to 49 and the new report.
TEST_F(StatusLogTest, ReportPastTheLimitTrimsTheOldestToHalfTheLimit) {
  seedLog(50);
  EXPECT_EQ(NumberOfStatusLogValues(contextOn(setID())), 50);
  LogEngineError(-601, "one too many", nullptr, nullptr, nullptr);
  const auto log = logged();
  ASSERT_EQ(log.size(), 25u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(log[i][2], "seed " + std::to_string(26 + i));
  EXPECT_EQ(log[24][2], "one too many\r\n");
  EXPECT_EQ(NumberOfStatusLogValues(contextOn(setID())), 25);
}

TEST_F(StatusLogTest, ConfiguredLimitDecidesTheTrim) {
  // 100 seeds and one report make 101, over the limit, so 50 stay. Adding 49 makes 99 and the next
  // report 100, which equals the limit and is not over it, so nothing is trimmed.
  setLimit(100);
  seedLog(100);
  LogEngineError(-601, "over", nullptr, nullptr, nullptr);
  EXPECT_EQ(logged().size(), 50u);
  // Up to the limit nothing goes.
  seedLog(49, "more");
  LogEngineError(-601, "at the limit", nullptr, nullptr, nullptr);
  EXPECT_EQ(logged().size(), 100u);
}

TEST_F(StatusLogTest, LogTooLargeToReadWholeIsEmptied) {
  seedLog(10);
  const int32_t context = contextOn(setID());
  // There is room for only 4 of the 10 values, so the oldest cannot be picked out and the whole
  // log is cleared, even though 10 is below the limit of 50. The call still reports success.
  EXPECT_EQ(ResetDriverSetLog(context, 4, 50), 0);
  EXPECT_TRUE(logged().empty());
}

TEST_F(StatusLogTest, ValuesAreReadSortedByStampWithBlocksRecorded) {
  seedLog(120);  // more than one 4096-byte block
  const int32_t context = contextOn(setID());
  std::vector<DDCVALUE> sorted(240);
  // The slots start as null so that the used ones can be counted and all of them passed to free
  // afterwards.
  std::vector<void*> blocks(240, nullptr);
  int total = 0;
  EXPECT_EQ(ReadStatusLogValues(context, 240, sorted.data(), blocks.data(), &total), 0);
  EXPECT_EQ(total, 120);
  int used = 0;
  for (void* b : blocks) used += b != nullptr;
  EXPECT_GT(used, 1);
  for (int i = 1; i < total; ++i) {
    const DDSTIMESTAMP& a = sorted[i - 1].stamp;
    const DDSTIMESTAMP& b = sorted[i].stamp;
    // Seconds alone do not give an order, since many values can be added within one second; the
    // event number separates those.
    EXPECT_TRUE(a.seconds < b.seconds || (a.seconds == b.seconds && a.event < b.event)) << i;
  }
  // The blocks belong to the caller once the read returns; free ignores the null slots.
  for (void* b : blocks) free(b);

  // Room for fewer values than there are.
  std::vector<void*> few(100, nullptr);
  EXPECT_EQ(ReadStatusLogValues(contextOn(setID()), 100, sorted.data(), few.data(), &total),
            DDS_ERR_INSUFFICIENT_BUFFER);
  // Blocks read before the room ran out are still handed over, so they have to be freed after this
  // error as well.
  for (void* b : few) free(b);
}

TEST_F(StatusLogTest, LogThatCannotBeReadIsLeftAlone) {
  seedLog(3);
  std::vector<DDCVALUE> sorted(8);
  std::vector<void*> blocks(8, nullptr);
  // Starts at -1 so that the later check proves the failed read itself set the total to 0.
  int total = -1;
  // A read that fails is reported as such, and nothing is trimmed.
  EXPECT_EQ(ReadStatusLogValues(999, 8, sorted.data(), blocks.data(), &total), DDS_ERR_BAD_CONTEXT);
  EXPECT_EQ(total, 0);
  // The limit of 2 is below the 3 values present, so a reset that went ahead in spite of the
  // failed read would show as missing values.
  EXPECT_EQ(ResetDriverSetLog(999, 8, 2), DDS_ERR_BAD_CONTEXT);
  const uint32_t driver = addEntry("drv");
  // A driver entry has no status log, which gives an error different from that of an unknown
  // context.
  EXPECT_EQ(ResetDriverSetLog(contextOn(driver), 8, 2), DDS_ERR_NO_SUCH_ATTRIBUTE);
  EXPECT_EQ(logged().size(), 3u);
}

TEST_F(StatusLogTest, ValueLargerThanABlockIsReadAndTrimmedLikeTheOthers) {
  // The oldest value holds a message of 6000 characters.
  ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-StatusLog", SYN_CI_LIST,
                                       listBytes({"0", "\r\nold\r\n", std::string(6000, 'm'), "dn"})),
            0);
  // The large message alone takes 6000 * 2 = 12000 bytes. With these 50 seeds there are 51 values
  // against a limit of 50, so 25 stay: the large value and seeds 0 to 24 go, and seed 25 becomes
  // the oldest.
  seedLog(50);
  EXPECT_EQ(ResetDriverSetLog(contextOn(setID()), 102, 50), 0);
  const auto log = logged();
  ASSERT_EQ(log.size(), 25u);
  EXPECT_EQ(log[0][2], "seed 25");
}

TEST_F(StatusLogTest, ReportSendsTheStatusDocument) {
  ResolveStatusLogSymbols();
  ASSERT_EQ(SLogIsAvailable, 1);
  const u16string dn = u16("\\TREE\\system\\DriverSet\\drv");
  LogEngineError(-783, "Driver start failed", dn.c_str(), nullptr, nullptr);
  LogEngineError(0, "Driver <stopped> & gone", dn.c_str(), "Warning", "vantix-state");
  const auto sent = calls("LogStatusData");
  ASSERT_EQ(sent.size(), 2u);
  const std::string first = statusDocument(
      "<status level=\"Error\">",
      {"<description>Driver start failed</description>", "<module>DriverSet</module>",
       "<code>-783</code>", "<application>Vantix</application>", "<component>Engine</component>",
       "<object-dn>\\TREE\\system\\DriverSet\\drv</object-dn>"});
  EXPECT_EQ(sent[0].args[0], "0");
  EXPECT_EQ(sent[0].args[1], "0");
  // The third argument is the document's length in bytes, without a terminator.
  EXPECT_EQ(sent[0].args[2], std::to_string(first.size()));
  EXPECT_EQ(sent[0].args[3], first);
  // Code 0 leaves out the code element, and the last argument of the report becomes the type
  // attribute. In text, < and & are escaped while > stays as it is.
  const std::string second = statusDocument(
      "<status level=\"Warning\" type=\"vantix-state\">",
      {"<description>Driver &lt;stopped> &amp; gone</description>", "<module>DriverSet</module>",
       "<application>Vantix</application>", "<component>Engine</component>",
       "<object-dn>\\TREE\\system\\DriverSet\\drv</object-dn>"});
  EXPECT_EQ(sent[1].args[3], second);
}

TEST_F(StatusLogTest, DocumentIsPlainAsciiWithCharacterReferences) {
  ResolveStatusLogSymbols();
  // In the C locale a byte above 127 is no local character: it is taken as
  // the unit of the same value rather than lost.
  CreateStatusDocument(u16("Error").c_str(), nullptr, 0, "caf\xe9", nullptr);
  const auto sent = calls("LogStatusData");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].args[3].find("<description>caf&#xE9;</description>"), std::string::npos)
      << sent[0].args[3];
  // No DN was given, so the element is left out altogether instead of being written empty.
  EXPECT_EQ(sent[0].args[3].find("object-dn"), std::string::npos);
}

TEST_F(StatusLogTest, DetailIsPassedThroughWhileAvailable) {
  char data[] = "<x/>";
  // Before the symbols are resolved the call is dropped without an error, so callers need not
  // check for the module first.
  LogStatusDetail(3, 4, data);
  EXPECT_TRUE(calls("LogStatusData").empty());
  ResolveStatusLogSymbols();
  LogStatusDetail(3, 4, data);
  const auto sent = calls("LogStatusData");
  ASSERT_EQ(sent.size(), 1u);
  // The two numbers of the call arrive as the first and third arguments, with a 0 between them; 4
  // is the length of "<x/>".
  EXPECT_EQ(sent[0].args, (std::vector<std::string>{"3", "0", "4", "<x/>"}));
}

// A module that is not installed is a normal state: nothing is resolved, no trace is written,
// reports still reach the Driver Set, and a configuration request returns 0.
TEST_F(WithoutStatuslg, ReportsStillReachTheStatusLog) {
  ResolveStatusLogSymbols();
  EXPECT_EQ(SLogIsAvailable, 0);
  EXPECT_EQ(SLogInit.SLOGModHandle, nullptr);
  EXPECT_TRUE(dirserver::calls("LMResolveName").empty());
  EXPECT_FALSE(traced("Status Log is unavailable"));
  LogEngineError(-601, "no such driver", nullptr, nullptr, nullptr);
  EXPECT_EQ(logged().size(), 1u);
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_CREATE, setID(), nullptr), 0);
  // Releasing with nothing loaded must do no harm; TearDown then does it a second time.
  ReleaseStatusLogSymbols();
}

// LogStatusData is required. A module without it is unloaded at once, and unlike a module that is
// absent this leaves a trace with the error code.
TEST_F(StatuslgWithoutLogStatusData, ModuleIsReleasedAndTheLogStaysUnavailable) {
  ResolveStatusLogSymbols();
  EXPECT_EQ(SLogIsAvailable, 0);
  EXPECT_EQ(SLogInit.SLOGModHandle, nullptr);
  EXPECT_TRUE(traced("Status Log is unavailable Err: -5983"));
  EXPECT_TRUE(dirserver::loadedModules().empty());
  const auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "loaded");
  EXPECT_EQ(all[1].name, "unloaded");
  LogEngineError(-601, "no such driver", nullptr, nullptr, nullptr);
  EXPECT_EQ(logged().size(), 1u);
  // Still only "loaded" and "unloaded": the report went to the Driver Set's log but not to the
  // module.
  EXPECT_EQ(calls().size(), 2u);
}

// Configurations of entries, with what statuslg was called with.
TEST_F(StatusLogTest, ConfigurationIsCreatedDeletedAndRenamed) {
  const uint32_t driver = addEntry("drv");
  // Without the module the request succeeds and does nothing, which the empty record proves.
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_CREATE, driver, nullptr), 0);
  EXPECT_TRUE(calls("ConfigureModuleElement").empty());
  ResolveStatusLogSymbols();

  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_CREATE, driver, nullptr), 0);
  auto all = calls();
  std::vector<std::vector<std::string>> made;
  for (const auto& c : all) {
    // The load is recorded too, but it is not part of the configuration sequence compared below.
    if (c.name == "loaded") continue;
    std::vector<std::string> row{c.name};
    row.insert(row.end(), c.args.begin(), c.args.end());
    made.push_back(row);
  }
  // Order matters here: the module element comes first, and the control element precedes its own
  // max-size attribute.
  EXPECT_EQ(made, (std::vector<std::vector<std::string>>{
                      {"ConfigureModuleElement", "0", "drv"},
                      {"ConfigureControlElement", "drv", "log-filename", "\\vantix\\logs\\drv.log"},
                      {"ConfigureControlAttribute", "drv", "log-filename", "max-size", "100000"},
                      {"ConfigureLogDevice", "drv", "success", "0"},
                      {"ConfigureLogDevice", "drv", "retry", "0"},
                      {"ConfigureLogDevice", "drv", "*", "1"}}));

  // The entry ID is 0 because a deletion takes the name from the old DN alone.
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_DELETE, 0, u16("CN=drv").c_str()), 0);
  auto deleted = calls("ConfigureModuleElement");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[1].args, (std::vector<std::string>{"1", "drv"}));

  // The entry is renamed first because the new name is read from the entry itself. The old one
  // comes from the dotted DN: ".CN=drv.CN=DriverSet..." gives "drv", the part between the first =
  // and the next dot.
  ASSERT_EQ(dirserver::admin::renameEntry(nameOf(driver), "renamed"), 0);
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_RENAME, driver,
                                  u16(".CN=drv.CN=DriverSet.O=system.T=TREE.").c_str()), 0);
  const auto renamed = calls("RenameModuleConfig");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].args, (std::vector<std::string>{"drv", "renamed"}));
}

// The module name becomes part of a log file path, as in \vantix\logs\drv.log, so separators,
// "..", and empty or missing names are refused. A refusal returns 0, so the record and the traces
// are what show it.
TEST_F(StatusLogTest, NamesThatCannotNameALogAreNotConfigured) {
  ResolveStatusLogSymbols();
  const struct {
    int type;
    const char* oldDN;
  } cases[] = {
      {SLOG_CONFIG_DELETE, "CN"},           {SLOG_CONFIG_DELETE, "CN="},
      {SLOG_CONFIG_DELETE, "CN=..\\x"},     {SLOG_CONFIG_DELETE, "CN=a/b"},
      {SLOG_CONFIG_DELETE, "CN=a\\b"},      {SLOG_CONFIG_DELETE, "CN=a..b"},
      {SLOG_CONFIG_RENAME, ".CN"},          {SLOG_CONFIG_RENAME, ".CN="},
      {SLOG_CONFIG_RENAME, ".CN=a/b.set"},  {SLOG_CONFIG_RENAME, ".CN=a\\b.set"},
      {SLOG_CONFIG_DELETE, nullptr},        {SLOG_CONFIG_RENAME, nullptr},
  };
  const uint32_t driver = addEntry("drv");
  for (const auto& c : cases) {
    EXPECT_EQ(SLModuleConfiguration(c.type, driver, c.oldDN != nullptr ? u16(c.oldDN).c_str() : nullptr), 0)
        << (c.oldDN != nullptr ? c.oldDN : "null");
  }
  EXPECT_TRUE(calls("ConfigureModuleElement").empty());
  EXPECT_TRUE(calls("RenameModuleConfig").empty());
  EXPECT_TRUE(traced("Status log configuration skipped for module <..\\x>"));
  EXPECT_TRUE(traced("Status log configuration skipped for module <a/b>"));
}

TEST_F(StatusLogTest, FailedModuleElementStopsTheCreation) {
  setenv("STATUSLG_FAIL", "ConfigureModuleElement", 1);
  ResolveStatusLogSymbols();
  // The failure of the first step is passed back as -1, and the later steps, which build on that
  // element, are not tried.
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_CREATE, setID(), nullptr), -1);
  EXPECT_EQ(calls("ConfigureModuleElement").size(), 1u);
  EXPECT_TRUE(calls("ConfigureControlElement").empty());
  EXPECT_TRUE(calls("ConfigureLogDevice").empty());
}

TEST_F(StatuslgRequiredOnly, OptionalEntriesThatAreMissingAreSkipped) {
  ResolveStatusLogSymbols();
  ASSERT_EQ(SLogIsAvailable, 1);
  EXPECT_EQ(SLogInit.SLConfigureModuleElement, nullptr);
  // The entry pointers that were not found stay null and their steps are passed over with result
  // 0; only LogStatusData is needed for sending reports.
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_CREATE, setID(), nullptr), 0);
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_DELETE, 0, u16("CN=drv").c_str()), 0);
  EXPECT_EQ(SLModuleConfiguration(SLOG_CONFIG_RENAME, setID(), u16(".CN=old.x.").c_str()), 0);
  LogEngineError(-601, "still sent", nullptr, nullptr, nullptr);
  EXPECT_EQ(calls("LogStatusData").size(), 1u);
}

// The delay holds one call inside the module while another thread releases it. Unloading then
// would pull the code from under that call, so the record must end with "returned" before
// "unloaded".
TEST_F(StatusLogTest, ReleaseWaitsForACallInProgress) {
  setenv("STATUSLG_DELAY_MS", "500", 1);
  ResolveStatusLogSymbols();
  std::atomic<bool> started{false};
  std::thread reporter([&] {
    started = true;
    char data[] = "<x/>";
    LogStatusDetail(0, 4, data);
  });
  ASSERT_TRUE(testsupport::eventually([&] { return !calls("LogStatusData").empty(); }));
  ReleaseStatusLogSymbols();
  reporter.join();
  const auto all = calls();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[all.size() - 2].name, "returned");
  EXPECT_EQ(all.back().name, "unloaded");
  EXPECT_EQ(SLogIsAvailable, 0);
  EXPECT_EQ(SLogUseCount, 0);
}

TEST_F(StatusLogTest, ConcurrentReportsKeepTheLogWithinItsLimit) {
  ResolveStatusLogSymbols();
  constexpr int kThreads = 6;
  constexpr int kReports = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kReports; ++i) {
        const std::string message = "thread " + std::to_string(t) + " report " + std::to_string(i);
        LogEngineError(-601, message.c_str(), nullptr, nullptr, nullptr);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // All 6 * 20 = 120 reports reach the module, since trimming affects only the Driver Set's log.
  EXPECT_EQ(calls("LogStatusData").size(), static_cast<size_t>(kThreads * kReports));
  const size_t kept = logged().size();
  // How many values remain depends on how the threads interleave: a trim leaves 25, and the log
  // may then grow to 50 before the next one.
  EXPECT_GE(kept, 25u);
  EXPECT_LE(kept, 50u);
}

TEST_F(StatusLogTest, ReleaseDuringReportsLeavesNoCallBehind) {
  ResolveStatusLogSymbols();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop] {
      char data[] = "<x/>";
      while (!stop) {
        LogStatusDetail(0, 4, data);
        LogEngineError(0, "racing", nullptr, "Warning", nullptr);
      }
    });
  }
  // Waiting for more than 20 calls makes sure that the release falls into running traffic and not
  // before it.
  ASSERT_TRUE(testsupport::eventually([&] { return calls("LogStatusData").size() > 20; }));
  ReleaseStatusLogSymbols();
  // The threads keep reporting until stop is set, so any call let through after the release would
  // raise this count by the time they are joined.
  const size_t atRelease = calls("LogStatusData").size();
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(calls("LogStatusData").size(), atRelease);
  EXPECT_EQ(calls().back().name, "unloaded");
}

}  // namespace
