// The command channel over the server stand-in: command values written to
// the Driver Set, the responses stored there, the states written, pending
// commands, expiry of old responses and the failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command/command_channel.h"
#include "command/command_processor.h"
#include "command/sorted_value_list.h"
#include "dirapi/client.h"
#include "dirapi/errors.h"
#include "dirapi/events.h"
#include "dirapi/names.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "ktdim/ktdim.h"
#include "os/os_layer.h"
#include "support/server_fixture.h"

namespace {

using ktdimtest::kClock;

// Expected responses are compared byte for byte, so this prefix must equal the stored one in every
// character.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One expected status element.
std::string status(const std::string& level, const std::string& id, const std::string& stamp,
                   const std::string& text = "") {
  std::string s = "<status level=\"" + level + "\" command-id=\"" + id + "\" timestamp=\"" + stamp + "\"";
  // Empty text has to give the self-closing form, because the exact comparisons tell `<status
  // .../>` from `<status ...></status>`.
  return text.empty() ? s + "/>" : s + ">" + text + "</status>";
}

// With no statuses this gives an opening and a closing tag, while a response without any status is
// expected as `<vantix-response/>`; AnswersBadDocumentsAndElements therefore builds that one case
// itself.
std::string response(const std::string& statuses) {
  return std::string(kDeclaration) + "<vantix-response>" + statuses + "</vantix-response>";
}

// An empty id or format leaves the attribute out instead of writing it empty:
// `command("driver-start", "", "drv")` gives `<driver-start driver-rdn="drv"/>`. A test that needs
// an attribute present but empty writes the element by hand. Nothing is escaped, so arguments must
// not hold quotes or markup.
std::string command(const std::string& tag, const std::string& id, const std::string& rdn,
                    const std::string& format = "") {
  std::string s = "<" + tag;
  if (!id.empty()) s += " command-id=\"" + id + "\"";
  s += " driver-rdn=\"" + rdn + "\"";
  if (!format.empty()) s += " rdn-format=\"" + format + "\"";
  return s + "/>";
}

std::string commands(const std::string& inner) {
  return "<vantix-command>" + inner + "</vantix-command>";
}

class CommandChannel : public ktdimtest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be checked
    // here before the Driver Set is used.
    if (HasFatalFailure()) return;
    // The value handler compares each event's entry with this global, so it has to be set before a
    // test opens the channel.
    KTDriverSetID = setID();
  }
  // The order matters: queued handler calls finish first, then the channel closes, then the
  // allocator a test may have replaced is put back, and the server goes last. The shutdown also
  // runs for tests that never opened the channel or have already closed it.
  void TearDown() override {
    dirserver::waitForWork();
    KTShutdownCommandHandling();
    ktdim::command::responseAllocator = savedAllocator_;
    ServerTest::TearDown();
  }

  // A failed assertion here leaves only this helper; the calling test goes on, with the failure
  // recorded.
  void open() { ASSERT_EQ(KTInitializeCommandHandling(KTEModuleHandle), 0); }

  // A driver below the Driver Set with a start option (none: -1) and a
  // state.
  uint32_t driver(const std::string& rdn, int startOption, uint32_t state) {
    const uint32_t id = addEntry(rdn);
    const std::string name = nameOf(id);
    // With -1 the attribute is not written at all, which is a different case from a stored 0.
    if (startOption >= 0) {
      EXPECT_EQ(dirserver::admin::addValue(name, "Vantix-DriverStartOption", SYN_INTEGER,
                                           ktdimtest::integerBytes(static_cast<uint32_t>(startOption))),
                0);
    }
    // The state is set through the admin interface, which `stateWrites()` does not count; only the
    // channel's own writes show up there.
    EXPECT_EQ(dirserver::admin::setDriverState(name, state), 0);
    return id;
  }
  uint32_t stateOf(uint32_t id) {
    // No test uses 99 as a state, so a failed lookup cannot be mistaken for a real result.
    uint32_t state = 99;
    EXPECT_EQ(dirserver::admin::driverState(nameOf(id), &state), 0);
    return state;
  }

  // Writes a command value and waits for its answer.
  void write(const std::string& document) {
    // On an open channel, adding the value is what sets off the handler. It runs on the server's
    // work threads, so the wait below is needed before a test looks at responses or states.
    ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-Command", SYN_OCTET_STRING,
                                         dirstore::Bytes(document.begin(), document.end())),
              0);
    dirserver::waitForWork();
  }
  // Keeps the order in which the server holds the values; tests rely on this when they take
  // `back()` as the newest response.
  std::vector<std::string> stored(const std::string& attr) const {
    std::vector<std::string> out;
    for (const dirstore::Value& v : values(setName(), attr)) out.emplace_back(v.bytes.begin(), v.bytes.end());
    return out;
  }
  std::vector<std::string> responses() const { return stored("Vantix-Response"); }
  std::vector<std::string> pending() const { return stored("Vantix-Command"); }
  // The stamp of the last value of an attribute ("seconds#event").
  std::string stampOfLast(const std::string& attr) const {
    const std::vector<dirstore::Value> all = values(setName(), attr);
    if (all.empty()) return "";
    return std::to_string(all.back().seconds) + "#" + std::to_string(all.back().event);
  }
  // The count runs from the start of the test, so a check on a single command needs the difference
  // between two readings.
  size_t stateWrites() const { return dirserver::calls("DDCSetIntegrationDriverState").size(); }

 private:
  // Taken when the fixture is built, before a test body can replace the allocator.
  ktdim::command::ResponseAllocator savedAllocator_ = ktdim::command::responseAllocator;
};

// --- state × command ---

struct Transition {
  uint32_t current;
  const char* tag;
  const char* level;
  // Empty when the status must carry no text.
  const char* text;
  uint32_t after;  // the state afterwards
};

// A row passes when level, text, final state and number of state writes all agree. For state 0
// with driver-get-schema that means success without text, state 11 and exactly one write; for
// state 0 with driver-stop it means the warning text, state 0 and no write.
TEST_F(CommandChannel, AnswersEachStateAndCommand) {
  const Transition table[] = {
      {0, "driver-start", "success", "", 1},
      {0, "driver-stop", "warning", "-641, (Reason: Driver is already in requested state)", 0},
      {0, "driver-get-schema", "success", "", 11},
      {1, "driver-start", "error", "-641", 1},
      {1, "driver-stop", "success", "", 3},
      {1, "driver-get-schema", "error", "-641", 1},
      {2, "driver-start", "warning", "-641, (Reason: Driver is already in requested state)", 2},
      {2, "driver-stop", "success", "", 3},
      {2, "driver-get-schema", "error", "-641", 2},
      {3, "driver-start", "error", "-641", 3},
      {3, "driver-stop", "error", "-641", 3},
      {11, "driver-get-schema", "error", "-641", 11},
      {7, "driver-stop", "error", "-641", 7},
  };
  open();
  int n = 0;
  for (const Transition& t : table) {
    // Each row gets its own driver, so the state left by one row cannot influence the next.
    const std::string rdn = "drv" + std::to_string(n++);
    const uint32_t id = driver(rdn, 1, t.current);
    const size_t writesBefore = stateWrites();
    write(commands(command(t.tag, "c1", rdn)));
    const std::vector<std::string> all = responses();
    ASSERT_FALSE(all.empty());
    const std::string stamp = std::to_string(kClock) + "#";
    EXPECT_NE(all.back().find("level=\"" + std::string(t.level) + "\" command-id=\"c1\""),
              std::string::npos)
        << t.current << " " << t.tag << ": " << all.back();
    // The text is matched together with the bracket before it and the closing tag after it. A
    // plain -641 therefore does not match the longer -641 text that gives a reason.
    if (*t.text != '\0')
      EXPECT_NE(all.back().find(std::string(">") + t.text + "</status>"), std::string::npos)
          << all.back();
    else
      EXPECT_NE(all.back().find("\"/></vantix-response>"), std::string::npos) << all.back();
    EXPECT_EQ(stateOf(id), t.after) << t.current << " " << t.tag;
    // A command that leaves the state as it was must not write it again, so the expected
    // difference is 0 or 1.
    EXPECT_EQ(stateWrites() - writesBefore, t.after != t.current ? 1u : 0u) << t.current << " " << t.tag;
    EXPECT_TRUE(pending().empty());
    // Removing the answer means `all.back()` in the next round can only be that round's own
    // response.
    dirserver::admin::removeValue(setName(), "Vantix-Response",
                                  dirstore::Bytes(all.back().begin(), all.back().end()));
  }
}

TEST_F(CommandChannel, TracesEachCommandAndStatus) {
  driver("drv", 1, 0);
  open();
  // Drops what opening the channel traced, so the search below sees only this document's records.
  dirserver::clearTraces();
  // The driver is in state 0, so the three elements give a warning, a success and an error in
  // turn, one of each status level.
  write(commands(command("driver-stop", "s1", "drv") + command("driver-start", "s2", "drv") +
                 "<bogus command-id=\"s3\"/>"));
  const struct {
    int colour;
    const char* text;
  } expected[] = {
      {11, "Vantix-Command processor"},
      {11, "Vantix-Command written by entry 0"},
      {11, "KTCommandProcessor: processing command element <driver-stop command-id=\"s1\">"},
      {11, "KTCommandProcessor: processing command element <driver-start command-id=\"s2\">"},
      {14, "KTCommandProcessor: warning: -641, (Reason: Driver is already in requested state)"},
      {10, "KTCommandProcessor: success: No detail provided"},
      {12, "KTCommandProcessor: error: Invalid Vantix command element"},
  };
  const std::vector<dirserver::TraceRecord> all = dirserver::traces();
  size_t at = 0;
  // Looks for the expected records as an ordered subsequence: other traces may lie between them.
  // `at` stays on a match, which is harmless because the expected entries all differ. Once one is
  // missing, `at` is at the end and every later entry is reported as well.
  for (const auto& e : expected) {
    while (at < all.size() && !(all[at].colour == e.colour && all[at].text == e.text)) ++at;
    EXPECT_LT(at, all.size()) << "not traced in order: " << e.text;
  }
}

TEST_F(CommandChannel, StartsAStoppedDriverOnlyForItsStartOption) {
  const struct {
    int option;  // -1: none stored
    const char* level;
  } table[] = {{0, "error"}, {1, "success"}, {2, "success"}, {3, "error"}, {4, "error"}, {-1, "error"}};
  open();
  int n = 0;
  for (const auto& t : table) {
    // Both commands that take a driver out of state 0 are held to the same start option rule.
    for (const char* tag : {"driver-start", "driver-get-schema"}) {
      const std::string rdn = "opt" + std::to_string(n++);
      const uint32_t id = driver(rdn, t.option, 0);
      write(commands(command(tag, "x", rdn)));
      ASSERT_FALSE(responses().empty());
      EXPECT_NE(responses().back().find(std::string("level=\"") + t.level + "\""), std::string::npos)
          << t.option << " " << tag << ": " << responses().back();
      // Success may lead to different states, 1 for driver-start and 11 for driver-get-schema, so
      // only leaving 0 is checked.
      EXPECT_EQ(stateOf(id) != 0, std::string(t.level) == "success") << t.option << " " << tag;
    }
  }
}

TEST_F(CommandChannel, ResponseBytesAreExact) {
  driver("drv", 1, 0);
  write(commands(command("driver-start", "c-1", "drv")));  // pending: the channel is closed
  // Has to be read before the command is processed, since an answered command is removed from the
  // attribute and its stamp goes with it.
  const std::string stamp = stampOfLast("Vantix-Command");
  open();
  EXPECT_EQ(KTProcessCommands(), 0);
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0], response(status("success", "c-1", stamp)));
  // Also rules out an empty string from `stampOfLast()`, with which the comparison above would
  // prove little.
  EXPECT_EQ(stamp.rfind(std::to_string(kClock) + "#", 0), 0u) << stamp;
}

TEST_F(CommandChannel, AnswersBadDocumentsAndElements) {
  driver("drv", 1, 0);
  open();
  // Empty statuses stand for a response without any status element. The rows share one driver: the
  // driver-start row takes it to state 1, so a further start of `drv` added below that row would
  // be answered with -641.
  const struct {
    std::string document;
    std::string statuses;  // with "@" for the command's stamp
  } table[] = {
      {"not xml <", status("error", "unknown", "@", "Invalid Vantix command document")},
      {"", status("error", "unknown", "@", "Invalid Vantix command document")},
      {"<other><driver-start driver-rdn=\"drv\"/></other>", ""},
      {commands("<driver-restart command-id=\"r7\" driver-rdn=\"drv\"/>"),
       status("error", "r7", "@", "Invalid Vantix command element")},
      {commands("text<!-- note --><driver-frob/>"),
       status("error", "unknown", "@", "Invalid Vantix command element")},
      {commands(command("driver-start", "", "drv")), status("success", "unknown", "@")},
      {commands("<driver-stop command-id=\"e\" driver-rdn=\"\"/>"), status("error", "e", "@", "-610")},
      {commands(command("driver-stop", "n", "nothere")), status("error", "n", "@", "-601")},
  };
  for (const auto& t : table) {
    write(t.document);
    const std::vector<std::string> all = responses();
    ASSERT_EQ(all.size(), 1u) << t.document;
    const size_t at = all[0].find("timestamp=\"");
    std::string expected = t.statuses;
    if (at != std::string::npos) {
      // `timestamp="` is 11 characters long, so the value starts at `at + 11` and ends before the
      // next quote. With `at` 100 and that quote at 115, the stamp is the 4 characters from 111.
      // It comes from the response itself, so its value is not tested here; ResponseBytesAreExact
      // does that.
      const std::string stamp = all[0].substr(at + 11, all[0].find('"', at + 11) - at - 11);
      const size_t mark = expected.find('@');
      if (mark != std::string::npos) expected.replace(mark, 1, stamp);
    }
    EXPECT_EQ(all[0], expected.empty() ? std::string(kDeclaration) + "<vantix-response/>" : response(expected))
        << t.document;
    EXPECT_TRUE(pending().empty());
    // The next row asserts that exactly one response exists, so this one has to go.
    dirserver::admin::removeValue(setName(), "Vantix-Response", dirstore::Bytes(all[0].begin(), all[0].end()));
  }
}

// One document gets one response, with a status per element in document order; the unknown element
// in the middle must not stop the command after it.
TEST_F(CommandChannel, AnswersSeveralCommandsInOrder) {
  driver("a", 1, 0);
  driver("b", 1, 2);
  open();
  write(commands(command("driver-start", "1", "a") + "<x command-id=\"2\"/>" +
                 command("driver-start", "3", "b")));
  ASSERT_EQ(responses().size(), 1u);
  const std::string r = responses()[0];
  const size_t one = r.find("command-id=\"1\"");
  const size_t two = r.find("command-id=\"2\"");
  const size_t three = r.find("command-id=\"3\"");
  // Only the third position needs this check: a missing first or second id gives `npos`, the
  // largest value, and fails one of the comparisons below.
  ASSERT_NE(three, std::string::npos) << r;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

TEST_F(CommandChannel, ReadsTheNameInEachFormat) {
  const struct {
    const char* format;
    const char* rdn;
  } table[] = {{"", "drv"},          {"dot", "drv"},           {"qualified-dot", "CN=drv"},
               {"slash", "drv"},     {"qualified-slash", "CN=drv"}, {"ldap", "cn=drv"},
               {"LDAP", "drv"}};
  const uint32_t id = driver("drv", 1, 0);
  open();
  for (const auto& t : table) {
    // The previous round left the driver in state 1, where a start is answered with -641.
    ASSERT_EQ(dirserver::admin::setDriverState(nameOf(id), 0), 0);
    write(commands(command("driver-start", "f", t.rdn, t.format)));
    ASSERT_FALSE(responses().empty());
    EXPECT_NE(responses().back().find("level=\"success\""), std::string::npos)
        << t.format << " " << responses().back();
    EXPECT_EQ(stateOf(id), 1u) << t.format;
  }
}

// The three names are an entry below a driver, an entry of the set with another class, and a name
// that starts with two backslashes. Each must end in an error whose text starts with -6, without a
// state write.
TEST_F(CommandChannel, RefusesATargetThatIsNotADriverOfTheSet) {
  const uint32_t drv = driver("drv", 1, 0);
  addEntry("sub", "Vantix-Subscriber", nameOf(drv));
  addEntry("notadriver", "Organizational Unit");
  open();
  for (const char* rdn : {"sub.drv", "notadriver", "\\\\server"}) {
    write(commands(command("driver-start", "t", rdn)));
    ASSERT_FALSE(responses().empty());
    EXPECT_NE(responses().back().find("level=\"error\""), std::string::npos) << rdn;
    EXPECT_NE(responses().back().find(">-6"), std::string::npos) << responses().back();
  }
  EXPECT_EQ(stateOf(drv), 0u);
  EXPECT_EQ(stateWrites(), 0u);
}

TEST_F(CommandChannel, AFailedStateWriteIsAnError) {
  const uint32_t id = driver("drv", 1, 0);
  open();
  // The fault stays in force until `write()` has waited for the handler, so it covers the whole
  // command.
  dirserver::failCalls("DDCSetIntegrationDriverState", DDS_ERR_SYSTEM_FAILURE);
  write(commands(command("driver-start", "w", "drv")));
  dirserver::clearCallFaults();
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_NE(responses()[0].find("level=\"error\" command-id=\"w\""), std::string::npos) << responses()[0];
  EXPECT_NE(responses()[0].find(">-632</status>"), std::string::npos) << responses()[0];
  EXPECT_EQ(stateOf(id), 0u);
}

TEST_F(CommandChannel, TheFallBackTextWhenTheResponseCannotBeAllocated) {
  driver("drv", 1, 0);
  open();
  // Returns null for any size, which forces the fixed text; `TearDown()` puts the real allocator
  // back.
  ktdim::command::responseAllocator = [](size_t) -> unsigned char* { return nullptr; };
  write(commands(command("driver-start", "m", "drv")));
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0],
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vantix-response><status level=\"error\">Out of "
            "memory</status></vantix-response>");
  // 38 for the declaration, 17 and 18 for the response tags, 22 and 9 for the status tags and 13
  // for the text make 117. A terminating zero stored with the text would make it 118.
  EXPECT_EQ(responses()[0].size(), 117u);
  EXPECT_TRUE(traced("Error creating command response document."));
}

// --- pending commands, expiry ---

TEST_F(CommandChannel, AnswersPendingCommandsOldestFirst) {
  driver("drv", 1, 0);
  // Written while the channel is closed: the later one carries the older stamp.
  dirserver::setClock(kClock + 5);
  // This value is stored first but carries the later stamp, so answering in storage order would
  // give the opposite result from answering by stamp.
  write(commands("<first command-id=\"newer\"/>"));
  dirserver::setClock(kClock);
  write(commands("<second command-id=\"older\"/>"));
  ASSERT_EQ(pending().size(), 2u);
  open();
  dirserver::clearTraces();
  EXPECT_EQ(KTProcessCommands(), 0);
  EXPECT_TRUE(pending().empty());
  const std::vector<std::string> all = responses();
  ASSERT_EQ(all.size(), 2u);
  // Responses are stored in the order answered.
  EXPECT_NE(all[0].find("older"), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("newer"), std::string::npos) << all[1];
  // The status carries the stamp of its own command, not the time of answering, which is `kClock`
  // here.
  EXPECT_NE(all[1].find(std::to_string(kClock + 5) + "#"), std::string::npos) << all[1];
}

TEST_F(CommandChannel, ACommandSeenByBothPathsIsAnsweredOnce) {
  driver("drv", 1, 0);
  open();
  // Holding the pool keeps the handler call for the new value waiting while `KTProcessCommands()`
  // answers the same command. Once released, that call must not add a second response.
  dirserver::holdPool(true);
  ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-Command", SYN_OCTET_STRING,
                                       dirstore::Bytes{'<', 'x', '/', '>'}),
            0);
  EXPECT_EQ(KTProcessCommands(), 0);
  dirserver::holdPool(false);
  dirserver::waitForWork();
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_TRUE(pending().empty());
}

TEST_F(CommandChannel, RemovesResponsesADayOld) {
  driver("drv", 1, 0);
  open();
  auto addResponse = [this](uint32_t at, const std::string& text) {
    // The server stamps a value with its clock at the time of adding, so moving the clock is how a
    // response gets its age.
    dirserver::setClock(at);
    ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-Response", SYN_OCTET_STRING,
                                         dirstore::Bytes(text.begin(), text.end())),
              0);
  };
  addResponse(kClock - 86401, "older");
  addResponse(kClock - 86400, "old");
  addResponse(kClock - 86399, "young");
  dirserver::setClock(kClock);
  // The limit is 86400 seconds, inclusive: ages 86401 and 86400 are removed, 86399 stays.
  removeOldResponses();
  EXPECT_EQ(responses(), std::vector<std::string>{"young"});
}

// With the clock at 20, a limit computed as 20 - 86400 in 32-bit unsigned arithmetic would wrap to
// 4294880916, and the response stamped 10 would count as old.
TEST_F(CommandChannel, NothingIsOldOnTheFirstDayOfTheClock) {
  open();
  dirserver::setClock(10);
  ASSERT_EQ(dirserver::admin::addValue(setName(), "Vantix-Response", SYN_OCTET_STRING, dirstore::Bytes{'r'}), 0);
  dirserver::setClock(20);
  removeOldResponses();
  EXPECT_EQ(responses().size(), 1u);
}

// --- the handler's filter and the failure paths ---

TEST_F(CommandChannel, LeavesValuesOfOtherSyntaxesEntriesAndAttributes) {
  open();
  uint32_t commandAttr = 0;
  ASSERT_EQ(DDSGetLocalAttributeID(ktdimtest::u16("Vantix-Command").c_str(), &commandAttr), 0);
  // Room for the header and a few data bytes, aligned so that the buffer can be used as a
  // `DSEValueInfo`.
  alignas(DSEValueInfo) unsigned char record[sizeof(DSEValueInfo) + 8] = {};
  DSEValueInfo* info = reinterpret_cast<DSEValueInfo*>(record);
  info->entryID = KTDriverSetID;
  info->attrID = commandAttr;
  // Entry and attribute are right, so the syntax is the only reason left for turning this value
  // down.
  info->syntax = SYN_CI_STRING;
  info->size = 4;
  std::memcpy(info->data, "<x/>", 4);
  EXPECT_EQ(KTCommandValueHandler(DSE_ADD_VALUE, sizeof record, record, 2), 0);
  EXPECT_TRUE(traced("Vantix-Command attribute is wrong syntax"));
  // Another entry, another attribute, a size beyond the record.
  info->syntax = SYN_OCTET_STRING;
  // From here on each call has one wrong field, and the one before it is put right first.
  // Otherwise an earlier mismatch would hide the check under test.
  info->entryID = KTDriverSetID + 1;
  EXPECT_EQ(KTCommandValueHandler(DSE_ADD_VALUE, sizeof record, record, 2), 0);
  info->entryID = KTDriverSetID;
  info->attrID = commandAttr + 1;
  EXPECT_EQ(KTCommandValueHandler(DSE_ADD_VALUE, sizeof record, record, 2), 0);
  info->attrID = commandAttr;
  // More than the record length passed to the handler, so the value must be dropped, not read past
  // the buffer. The handler still returns 0, as for the other ignored values.
  info->size = 4096;
  EXPECT_EQ(KTCommandValueHandler(DSE_ADD_VALUE, sizeof record, record, 2), 0);
  EXPECT_TRUE(responses().empty());
}

TEST_F(CommandChannel, KeepsTheCommandWhenItsResponseCannotBeStored) {
  driver("drv", 1, 0);
  const std::string document = commands(command("driver-start", "k", "drv"));
  write(document);  // channel closed: stays pending
  ASSERT_EQ(pending().size(), 1u);
  open();
  // `this->` is needed because the new local variable hides the member function of the same name
  // within its own initializer.
  const std::vector<dirstore::Value> values = this->values(setName(), "Vantix-Command");
  DSETimeStamp stamp{values[0].seconds, 1, values[0].event};
  // Called directly with no context, so that storing the response fails with -303. The command may
  // be removed only after its response is stored; otherwise it would be lost unanswered.
  processCommandDocument(DDC_NO_CONTEXT, &stamp, reinterpret_cast<const unsigned char*>(document.data()),
                         static_cast<int>(document.size()));
  EXPECT_TRUE(traced("Vantix-Command: Error writing response value: -303"));
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(responses().empty());
  // Answered at the next pass.
  EXPECT_EQ(KTProcessCommands(), 0);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(responses().size(), 1u);
}

TEST_F(CommandChannel, ClosedChannelAnswersNothing) {
  driver("drv", 1, 0);
  open();
  // Closes the channel before the write, so the value finds no handler and stays pending;
  // `TearDown()` closes it once more.
  KTShutdownCommandHandling();
  write(commands(command("driver-start", "z", "drv")));
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(responses().empty());
  EXPECT_TRUE(dirserver::calls("DDSUnRegisterForEvent").size() >= 1u);
}

TEST_F(CommandChannel, OpeningRegistersTheValueHandlerOnWorkThreads) {
  open();
  const std::vector<dirserver::Call> registered = dirserver::calls("DDSRegisterForEvent");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_NE(registered[0].detail.find("5"), std::string::npos) << registered[0].detail;
}

// Closing while command values arrive: every handler call that found the
// channel open finishes before the processor goes (the sanitizer builds
// would see one that did not).
TEST_F(CommandChannel, ClosesWhileCommandsArrive) {
  driver("drv", 1, 0);
  open();
  // Adds the values directly, because `write()` would wait for the work threads after each one and
  // leave hardly any overlap with the shutdown.
  std::thread writer([this] {
    for (int i = 0; i < 40; ++i) {
      const std::string document = commands("<x command-id=\"" + std::to_string(i) + "\"/>");
      dirserver::admin::addValue(setName(), "Vantix-Command", SYN_OCTET_STRING,
                                 dirstore::Bytes(document.begin(), document.end()));
    }
  });
  // Waits until at least 10 values are visible, so the shutdown falls among arriving commands, and
  // gives up after 5000 short sleeps. The two counts are read one after the other while values
  // move between them, so the sum is only a rough threshold here.
  for (int n = 0; n < 5000 && pending().size() + responses().size() < 10; ++n) KTSleep(1);
  KTShutdownCommandHandling();
  // The writer must end before the wait, since it can add values until then; only after both is
  // the count below stable.
  writer.join();
  dirserver::waitForWork();
  // Each value is either answered (and gone) or left for the next start.
  EXPECT_EQ(pending().size() + responses().size(), 40u);
}

// --- the sorted list ---

TEST(SortedValueList, OrdersByStampKeepingReadingOrderForEqualOnes) {
  // The expected order is by seconds, then by event: a (3,1), b (3,2), c and d (both 5,0), e
  // (9,0). The equal pair c and d must stay as added, and b has to go in between nodes already
  // linked.
  const unicode name[] = {'a', 0};
  const struct {
    uint32_t seconds;
    uint16_t event;
    char tag;
  } input[] = {{5, 0, 'c'}, {3, 1, 'a'}, {5, 0, 'd'}, {3, 2, 'b'}, {9, 0, 'e'}};
  SortedValueList list;
  for (const auto& v : input) {
    DDCVALUE value{};
    value.attrName = name;
    value.stamp.seconds = v.seconds;
    value.stamp.event = v.event;
    value.size = 1;
    // `v` is a reference, so this is the address of the array element, which lives until the test
    // ends, and not of a loop copy.
    value.data = &v.tag;
    ASSERT_TRUE(list.add(value));
  }
  std::string order;
  const ValueNode* last = nullptr;
  for (const ValueNode* n = list.first(); n != nullptr; n = n->next) {
    // `last` starts as null, so this also checks that the first node has no predecessor; after
    // that, each back link must name the node just visited.
    EXPECT_EQ(n->prev, last);
    EXPECT_NE(n->value.data, nullptr);
    order += *static_cast<const char*>(n->value.data);
    last = n;
  }
  EXPECT_EQ(order, "abcde");
}

}  // namespace
