// The driver host against the engine peer and the test shim: start with its
// reply and state, subscriber commands and queries, publications and the
// engine's queries about them, the state-only publication, stop, the schema
// request, invalid commands, shim exceptions, fatal statuses and a
// publication shim that returns early.
#include <string>
#include <thread>

#include "driver_test_support.h"
#include "rvtx/driver_state.h"
#include "rvtx/wire_format.h"

namespace drivertest {
namespace {

// Engine's answer to a shim query, one instance plus a success status. The shim records the answer
// as "instance", which is what the subscriber test looks for after each query.
const char kAnswerXml[] =
    "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><output>"
    "<instance class-name=\"User\" src-dn=\"\\T\\u1\"/><status level=\"success\"/></output></qel>";

using testsupport::readFile;
using testsupport::writeFile;

// Most tests make a driver with begin or beginStarted, play the engine through the peer, end the
// driver and then read the shim's record. A test that starts a second driver must reset run before
// driver, because run holds a reference to the driver and a thread that may still be inside
// start().
class DriverTest : public DriverFixture {};

TEST_F(DriverTest, StartRepliesWithSuccessAndTheSavedState) {
  // The file name is the driver dn with each backslash turned into an underscore, so "\T\Start"
  // gives "state_" + "_T_Start" + ".xml". The file has to exist before begin, since the state is
  // read during the start.
  ASSERT_TRUE(writeFile(folder() + "/state__T_Start.xml",
                        "<init-params><driver-state>saved-driver</driver-state>"
                        "<publisher-state>saved-pub</publisher-state></init-params>"));
  // The trace file is shared by the whole test program, so its size is taken first and only what
  // this start adds is searched.
  size_t traceStart = traceSize();
  begin(nullptr, "\\T\\Start");
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
  EXPECT_EQ("success", statusLevel(m));
  EXPECT_EQ("Remote driver successfully started.", statusText(m));
  std::string xml = xmlOf(m);
  EXPECT_TRUE(contains(xml, "event-id=\"report status\"")) << xml;
  EXPECT_TRUE(contains(xml, "<driver-state>saved-driver</driver-state>")) << xml;
  EXPECT_TRUE(contains(xml, "<publisher-state>saved-pub</publisher-state>")) << xml;
  // The success reply does not prove that the publication shim is running yet. Waiting for its
  // start entry makes the exact comparison of the record below stable.
  ASSERT_TRUE(waitFor("PublicationShim::start"));
  EXPECT_TRUE(driver->isRunning());
  // The whole record is compared, so an extra, missing or reordered shim call fails here. It must
  // be read before stop(), which would add the shutdown entries.
  EXPECT_EQ(
      "1 CreateDriver\n"
      "1 DriverShim::init init-params\n"
      "1 DriverShim::getSubscriptionShim\n"
      "1 DriverShim::getPublicationShim\n"
      "1 SubscriptionShim::init init-params\n"
      "1 PublicationShim::init init-params\n"
      "1 PublicationShim::start\n",
      shim().record());
  // The shim's init document carried the saved state in place of the empty one.
  std::string trace = traceSince(traceStart);
  EXPECT_TRUE(contains(trace, "Calling driverShim->init()"));
  EXPECT_TRUE(contains(trace, "saved-driver"));
  driver->stop();
  // join() is true only if start() returned by itself. On a timeout it closes the connection to
  // free the thread and returns false.
  EXPECT_TRUE(run->join());
  EXPECT_TRUE(run->result());
}

TEST_F(DriverTest, InitDocumentsWithoutOptionalPartsOrWithoutTop) {
  // Without subscriber and publisher init the shim receives null.
  begin(nullptr, "\\T\\Bare", false, false);
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
  EXPECT_EQ("success", statusLevel(m));
  ASSERT_TRUE(waitFor("PublicationShim::start"));
  std::string record = shim().record();
  EXPECT_TRUE(contains(record, "1 SubscriptionShim::init null\n")) << record;
  EXPECT_TRUE(contains(record, "1 PublicationShim::init null\n")) << record;
  driver->stop();
  ASSERT_TRUE(run->join());
  // Ends the first run and frees its init document while its driver still exists. The second half
  // then works on a fresh connection with a driver of its own.
  run.reset();

  // Without "top" the start fails with a retry status and closes the connection.
  ASSERT_TRUE(engine.open());
  XmlDocument* init = engine.initDocument(CONNECTION_DRIVER_START, "<qel><input/></qel>");
  ASSERT_NE(nullptr, init);
  std::unique_ptr<Driver> other = makeDriver(engine, TESTSHIM_CREATE_PATH);
  // This start is called directly on the test thread, as it is expected to fail at once instead of
  // waiting for commands. The init document stays with the caller, which destroys it afterwards.
  EXPECT_FALSE(other->start(init));
  XmlDocument_destroy(init);
  // Plain receive takes the very next message, so the test also fails if anything is sent ahead of
  // the retry status.
  ASSERT_TRUE(engine.receive(m));
  EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, m.command);
  EXPECT_EQ("retry", statusLevel(m));
  EXPECT_EQ("Internal error in remote loader", statusText(m));
  EXPECT_FALSE(engine.conn.isOpen());
  EXPECT_TRUE(contains(statusLog(), "Invalid init document - missing <top>"));
}

TEST_F(DriverTest, StopsLocallyOrAtTheEnginesRequest) {
  // A local stop is reported on the publisher side as a warning and gives the shim's shutdown
  // null. A stop sent by the engine is answered on the subscriber side with the shim's own
  // shutdown result, and the shim is given the "input" of the stop document.
  const struct {
    bool local;
    uint8_t command;        // what the engine receives
    const char* level;
    const char* text;
    const char* shutdownArg;
  } rows[] = {
      {true, CONNECTION_PUBLISHER_EXECUTE, "warning", "Remote driver stopped", "null"},
      {false, CONNECTION_SUBSCRIBER_REPLY, "success", "DriverShim::shutdown success", "input"},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // The first row uses the connection opened by SetUp. Later rows need an empty shim record and
    // a new connection, because the previous driver has ended.
    if (n++ > 0) {
      shim().reset();
      ASSERT_TRUE(engine.open());
    }
    // Each row has its own dn and therefore its own state file, so the second row cannot pass on
    // what the first one left behind.
    std::string dn = std::string("\\T\\Stop") + (r.local ? "L" : "E");
    std::string stateFile = folder() + "/state_" + dn + ".xml";
    // Builds the name the driver uses: "state_\T\StopL.xml" becomes "state__T_StopL.xml".
    for (char& c : stateFile) c = (c == '\\') ? '_' : c;
    writeFile(stateFile, "<init-params><subscriber-state>kept</subscriber-state></init-params>");
    beginStarted(nullptr, dn);
    ASSERT_TRUE(waitFor("PublicationShim::start"));
    if (r.local) {
      driver->stop();
    } else {
      ASSERT_TRUE(engine.send(CONNECTION_DRIVER_STOP, kStopXml));
    }
    ep::Message m;
    ASSERT_TRUE(engine.receiveFor(r.command, m));
    EXPECT_EQ(r.level, statusLevel(m));
    EXPECT_EQ(r.text, statusText(m));
    EXPECT_TRUE(contains(xmlOf(m), "<subscriber-state>kept</subscriber-state>")) << xmlOf(m);
    ASSERT_TRUE(run->join());
    EXPECT_TRUE(run->result());
    std::string record = shim().record();
    EXPECT_TRUE(contains(record, std::string("1 DriverShim::shutdown ") + r.shutdownArg + "\n"))
        << record;
    // The shim's start() blocks until shutdown releases it, so this entry shows that the publisher
    // thread was let go and did not end for another reason.
    EXPECT_TRUE(contains(record, "1 <-PublicationShim::start shutdown\n")) << record;
    // shutdown is called once: no second call "because of error".
    EXPECT_EQ(1, shim().waitFor("DriverShim::shutdown", 2, 0));
    // The order matters: run goes first because it refers to the driver. The state file is read
    // only after both are gone, so it shows what remains after a complete teardown.
    run.reset();
    driver.reset();
    EXPECT_TRUE(contains(readFile(stateFile), "kept"));
  }
}

TEST_F(DriverTest, SubscriberExecuteAsksTheEngineAndReplies) {
  // The script makes the shim query the engine twice from inside execute().
  beginStarted("queries 2", "\\T\\Sub");
  // The command stays open while the shim asks its questions. The engine sees query 1, query 2 and
  // only then the reply to the command itself.
  ASSERT_TRUE(engine.send(CONNECTION_SUBSCRIBER_EXECUTE, kExecuteXml));
  for (int i = 1; i <= 2; ++i) {
    ep::Message q;
    ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_QUERY, q));
    EXPECT_TRUE(contains(xmlOf(q), "event-id=\"testshim-query-" + std::to_string(i) + "\""))
        << xmlOf(q);
    // The answer to a query travels with the same command code as the final reply, but in the
    // other direction. Without it the shim's query would not return and the second one would not
    // be sent.
    ASSERT_TRUE(engine.send(CONNECTION_SUBSCRIBER_REPLY, kAnswerXml));
  }
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
  EXPECT_EQ("success", statusLevel(m));
  EXPECT_EQ("SubscriptionShim::execute success", statusText(m));
  std::string record = shim().record();
  // The expected lines are one contiguous block, which proves that the queries are nested in
  // execute() and that the second starts only after the first has its answer.
  EXPECT_TRUE(contains(record,
                       "1 SubscriptionShim::execute add\n"
                       "1 ->XmlQueryProcessor::query query\n"
                       "1 <-XmlQueryProcessor::query instance\n"
                       "1 ->XmlQueryProcessor::query query\n"
                       "1 <-XmlQueryProcessor::query instance\n"))
      << record;
  driver->stop();
  EXPECT_TRUE(run->join());
}

TEST_F(DriverTest, PublicationsGoToTheEngineWhichMayQueryThem) {
  beginStarted("publish 1", "\\T\\Pub");
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
  EXPECT_TRUE(contains(xmlOf(m), "event-id=\"testshim-pub-1\"")) << xmlOf(m);
  // The engine answers the publication with a question instead of a reply. The shim's execute()
  // call stays pending while its query processor serves the question.
  ASSERT_TRUE(engine.send(CONNECTION_PUBLISHER_QUERY,
                          "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input><query "
                          "class-name=\"User\" scope=\"entry\" event-id=\"q1\"/></input></qel>"));
  // The shim's answer goes back to the engine as the next publisher command.
  ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
  EXPECT_TRUE(contains(xmlOf(m), "<instance")) << xmlOf(m);
  EXPECT_EQ("XmlQueryProcessor::query success", statusText(m));
  // This reply ends the exchange and becomes the return value of the shim's execute(), recorded as
  // "status:success".
  ASSERT_TRUE(engine.send(CONNECTION_PUBLISHER_REPLY,
                          "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><output>"
                          "<status level=\"success\">done</status></output></qel>"));
  // The reply still has to pass through the driver to the shim's thread, so the record is read
  // only once the return has been noted.
  ASSERT_TRUE(waitFor("<-XmlCommandProcessor::execute"));
  std::string record = shim().record();
  EXPECT_TRUE(contains(record,
                       "1 ->XmlCommandProcessor::execute add\n"
                       "1 XmlQueryProcessor::query query\n"
                       "1 <-XmlCommandProcessor::execute status:success\n"))
      << record;
  driver->stop();
  EXPECT_TRUE(run->join());
}

TEST_F(DriverTest, AStateOnlyPublicationIsAnsweredLocally) {
  beginStarted(nullptr, "\\T\\StateOnly");
  XmlDocument* doc = fromXml(
      "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input><init-params>"
      "<publisher-state>pub-42</publisher-state></init-params></input></qel>");
  ASSERT_NE(nullptr, doc);
  // As the publication shim would, on a thread of its own.
  XmlDocument* answer = nullptr;
  // The thread is joined at once, so the call is in effect synchronous and answer can be read
  // without a lock.
  std::thread publisher([&] { answer = driver->getCommandProcessor()->execute(doc, nullptr); });
  publisher.join();
  ASSERT_NE(nullptr, answer);
  // The encoding name is passed as 16-bit units and ends with a zero.
  static const unsigned short utf8[] = {'U', 'T', 'F', '-', '8', 0};
  int length = 0;
  unsigned char* bytes = answer->getDocumentBytes(utf8, 0, &length);
  const std::string expected =
      "<qel qelversion='8.6' dtdversion='1.0'><output><status level='success'/></output></qel>";
  // Guards the expected text itself against an accidental edit: 39 for the opening qel tag, 8 for
  // output, 25 for status, then 9 and 6 for the closing tags make 87.
  ASSERT_EQ(87u, expected.size());
  ASSERT_NE(nullptr, bytes);
  // The comparison is byte for byte, including the single quotes and the version 8.6, although the
  // request said 8.5. The length comes from the out parameter, so the bytes need no terminator.
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)));
  XmlDocument_destroy(doc);
  // The state is already in the file when execute() has returned; the driver has not been stopped
  // yet.
  EXPECT_TRUE(contains(readFile(folder() + "/state__T_StateOnly.xml"), "pub-42"));
  // Nothing went to the engine: the next message is the stop's report, with
  // the new state.
  driver->stop();
  ep::Message m;
  ASSERT_TRUE(engine.receive(m));
  EXPECT_EQ(CONNECTION_PUBLISHER_EXECUTE, m.command);
  EXPECT_EQ("Remote driver stopped", statusText(m));
  EXPECT_TRUE(contains(xmlOf(m), "<publisher-state>pub-42</publisher-state>")) << xmlOf(m);
  EXPECT_TRUE(run->join());
}

// A state too large to be read back is not saved: the file keeps the last
// one, and the engine learns of it with the next document it gets.
TEST_F(DriverTest, AStateTooLargeToSaveIsReportedToTheEngine) {
  // The limit is static and so holds for every driver in the process. That is why the test puts
  // the default back at its end.
  DriverState::setFileSizeLimit(2048);
  beginStarted(nullptr, "\\T\\Large");
  // Publishes a document that holds nothing but a state, and waits for the answer. The lambda
  // returns void because ASSERT_NE needs that, and a failed assertion leaves only the lambda, not
  // the test.
  auto publish = [&](const std::string& state) {
    XmlDocument* doc = fromXml("<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input><init-params>"
                               "<publisher-state>" + state + "</publisher-state></init-params></input></qel>");
    ASSERT_NE(nullptr, doc);
    XmlDocument* answer = nullptr;
    std::thread publisher([&] { answer = driver->getCommandProcessor()->execute(doc, nullptr); });
    publisher.join();
    // An answer comes back even when the state could not be saved; the shim is not left without
    // one.
    EXPECT_NE(nullptr, answer);
    XmlDocument_destroy(doc);
  };
  const std::string stateFile = folder() + "/state__T_Large.xml";
  publish("small-1");
  EXPECT_TRUE(contains(readFile(stateFile), "small-1"));
  // 4000 letters exceed the limit of 2048 even before the surrounding elements are counted.
  publish(std::string(4000, 'L'));
  // The refused state must not damage the file, which still holds the earlier small one.
  EXPECT_TRUE(contains(readFile(stateFile), "small-1"));
  EXPECT_TRUE(contains(statusLog(), "is larger than the 2048 bytes a state file may hold"));
  driver->stop();
  ep::Message m;
  // No other document went to the engine in between, so the stop's report is the first that can
  // carry the warning.
  ASSERT_TRUE(engine.receive(m));
  EXPECT_EQ(CONNECTION_PUBLISHER_EXECUTE, m.command);
  EXPECT_EQ("Remote driver stopped", statusText(m));
  EXPECT_TRUE(contains(xmlOf(m), "<status level=\"warning\">Driver state not saved: the state of "))
      << xmlOf(m);
  EXPECT_TRUE(run->join());
  // Stopping must not replace the file with the oversized state either.
  EXPECT_TRUE(contains(readFile(stateFile), "small-1"));
  DriverState::setFileSizeLimit(DriverState::kMaxStateFileSize);
}

TEST_F(DriverTest, SchemaRequestIsAnsweredWithoutInit) {
  driver = makeDriver(engine, TESTSHIM_CREATE_PATH);
  XmlDocument* init = engine.initDocument(CONNECTION_DRIVER_GET_SCHEMA, initXml("\\T\\Schema"));
  ASSERT_NE(nullptr, init);
  // The request is served on the calling thread, so the reply has been sent when this returns and
  // no RunningDriver is needed.
  driver->getSchema(init);
  XmlDocument_destroy(init);
  ep::Message m;
  ASSERT_TRUE(engine.receive(m));
  EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, m.command);
  EXPECT_TRUE(contains(xmlOf(m), "<schema-def")) << xmlOf(m);
  EXPECT_EQ("DriverShim::getSchema success", statusText(m));
  // The exact record shows that neither init() was called nor the subscription and publication
  // shims fetched.
  EXPECT_EQ("1 CreateDriver\n1 DriverShim::getSchema init-params\n", shim().record());
  EXPECT_TRUE(engine.conn.isOpen());
}

TEST_F(DriverTest, OutOfSequenceAndInvalidCommandsEndTheDriver) {
  // The first four codes are known ones that are not valid from the engine once the driver runs;
  // the last stands for an unknown code.
  const uint8_t commands[] = {CONNECTION_DRIVER_START, CONNECTION_DRIVER_GET_SCHEMA,
                              CONNECTION_SUBSCRIBER_QUERY, CONNECTION_HANDSHAKE, 0x7F};
  int n = 0;
  for (uint8_t c : commands) {
    // The cast makes the trace print a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int(c));
    if (n++ > 0) {
      shim().reset();
      ASSERT_TRUE(engine.open());
    }
    beginStarted(nullptr, "\\T\\Invalid");
    // The document is the same for each code, so the command byte alone decides that the message
    // is rejected.
    ASSERT_TRUE(engine.send(c, kStopXml));
    ep::Message m;
    ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
    EXPECT_EQ("fatal", statusLevel(m));
    // The code is reported in decimal: to_string promotes the uint8_t to int, so 0x7F is expected
    // as "Received invalid command 127".
    EXPECT_EQ("Received invalid command " + std::to_string(c), statusText(m));
    ASSERT_TRUE(run->join());
    // The result of start() tells whether the driver got started, not how it ended, so it is true
    // even after a fatal end.
    EXPECT_TRUE(run->result());
    EXPECT_TRUE(contains(shim().record(), "1 DriverShim::shutdown null\n"));
    run.reset();
    driver.reset();
  }
}

TEST_F(DriverTest, ABrokenConnectionShutsTheShimDown) {
  beginStarted(nullptr, "\\T\\Broken");
  ASSERT_TRUE(waitFor("PublicationShim::start"));
  // With the peer gone no report can be received, so the outcome is checked through the shim's
  // record and the status log.
  engine.peer.close();
  ASSERT_TRUE(run->join());
  EXPECT_TRUE(run->result());
  EXPECT_TRUE(contains(shim().record(), "1 DriverShim::shutdown null\n"));
  EXPECT_TRUE(contains(statusLog(), "Connection was broken"));
}

// Where a row's failure shows.
enum class Phase { kStart, kExecute, kEngineStop, kPublisherQuery, kSchema };

TEST_F(DriverTest, ShimExceptionsAndFatalStatusesBecomeFatalReplies) {
  // The phase selects how the failure is provoked. In these rows an exception gives a reply
  // without state, while a fatal status returned by the shim gives one that carries "init-params".
  const struct {
    const char* script;
    Phase phase;
    uint8_t command;     // of the fatal reply
    const char* text;    // of its status
    bool withState;      // the reply carries "init-params"
  } rows[] = {
      {"status DriverShim::init throw", Phase::kStart, CONNECTION_SUBSCRIBER_REPLY,
       "Exception caused by DriverShim->init()", false},
      {"status SubscriptionShim::init throw", Phase::kStart, CONNECTION_SUBSCRIBER_REPLY,
       "Exception caused by SubscriptionShim->init()", false},
      {"status PublicationShim::init throw", Phase::kStart, CONNECTION_SUBSCRIBER_REPLY,
       "Exception caused by PublicationShim->init()", false},
      {"status DriverShim::init fatal", Phase::kStart, CONNECTION_SUBSCRIBER_REPLY,
       "DriverShim::init fatal", true},
      {"status PublicationShim::init fatal", Phase::kStart, CONNECTION_SUBSCRIBER_REPLY,
       "PublicationShim::init fatal", true},
      {"status SubscriptionShim::execute throw", Phase::kExecute, CONNECTION_SUBSCRIBER_REPLY,
       "Exception caused by SubscriptionShim->execute()", false},
      {"status SubscriptionShim::execute fatal", Phase::kExecute, CONNECTION_SUBSCRIBER_REPLY,
       "SubscriptionShim::execute fatal", true},
      {"status DriverShim::shutdown throw", Phase::kEngineStop, CONNECTION_SUBSCRIBER_REPLY,
       "Exception caused by DriverShim->shutdown()", false},
      {"publish 1\nstatus XmlQueryProcessor::query throw", Phase::kPublisherQuery,
       CONNECTION_PUBLISHER_EXECUTE, "Exception caused by PublicationShim query()", false},
      {"status DriverShim::getSchema throw", Phase::kSchema, CONNECTION_SUBSCRIBER_REPLY,
       "Exception caused by DriverShim->getSchema()", false},
      {"status DriverShim::getSchema fatal", Phase::kSchema, CONNECTION_SUBSCRIBER_REPLY,
       "DriverShim::getSchema fatal", true},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.script);
    if (n++ > 0) {
      shim().reset();
      ASSERT_TRUE(engine.open());
    }
    ep::Message m;
    if (r.phase == Phase::kSchema) {
      // The script has to be in place before the driver is made. This branch never sets run, which
      // the check after the reply relies on.
      ASSERT_EQ(0, shim().configure(r.script));
      driver = makeDriver(engine, TESTSHIM_CREATE_PATH);
      XmlDocument* init = engine.initDocument(CONNECTION_DRIVER_GET_SCHEMA, initXml());
      ASSERT_NE(nullptr, init);
      driver->getSchema(init);
      XmlDocument_destroy(init);
    } else if (r.phase == Phase::kStart) {
      // begin is used because beginStarted would insist on a success reply, which a failing start
      // does not send.
      begin(r.script, "\\T\\Fatal");
      ASSERT_TRUE(run->join());
      EXPECT_FALSE(run->result());
    } else {
      beginStarted(r.script, "\\T\\Fatal");
      if (r.phase == Phase::kExecute) {
        ASSERT_TRUE(engine.send(CONNECTION_SUBSCRIBER_EXECUTE, kExecuteXml));
        // A fatal status from execute() produces two messages with the same command: the ordinary
        // reply, then the fatal report with the state. The first is consumed here so that the
        // common check below sees the second. An exception produces just one.
        if (r.withState) {
          // The result goes out as the ordinary reply first, without state.
          ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
          EXPECT_EQ("fatal", statusLevel(m));
          EXPECT_FALSE(contains(xmlOf(m), "init-params"));
        }
      } else if (r.phase == Phase::kEngineStop) {
        ASSERT_TRUE(engine.send(CONNECTION_DRIVER_STOP, kStopXml));
      } else {
        // The publication must have reached the engine first, since a query is only expected while
        // one is open. The script makes the shim throw on it, whatever the document holds.
        ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
        ASSERT_TRUE(engine.send(CONNECTION_PUBLISHER_QUERY, kExecuteXml));
      }
    }
    ASSERT_TRUE(engine.receiveFor(r.command, m));
    EXPECT_EQ("fatal", statusLevel(m)) << xmlOf(m);
    EXPECT_EQ(r.text, statusText(m));
    EXPECT_EQ(r.withState, contains(xmlOf(m), "init-params")) << xmlOf(m);
    // Schema rows have no running driver, so there is nothing to join and no shutdown to look for.
    if (run) {
      ASSERT_TRUE(run->join());
      // Every driver that got past init has its shim shut down.
      bool initDone = !contains(r.script, "DriverShim::init");
      // The script text tells the cases apart: "SubscriptionShim::init" does not contain
      // "DriverShim::init", so a row with it expects a shutdown, while a failure of the driver
      // shim's own init expects none.
      EXPECT_EQ(initDone, contains(shim().record(), "DriverShim::shutdown")) << shim().record();
      if (r.phase == Phase::kStart) {
        EXPECT_FALSE(engine.conn.isOpen());
      }
    }
    run.reset();
    driver.reset();
    // Once the driver is destroyed no shim object may be left, whichever step failed.
    EXPECT_EQ(0, shim().liveShims());
  }
}

TEST_F(DriverTest, APrematureReturnFromStartIsFatal) {
  // The script makes the shim's start() return instead of blocking. The start's success reply is
  // not checked here; receiveFor sets it aside if it arrives before the fatal report.
  begin("start return", "\\T\\Premature");
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
  EXPECT_EQ("fatal", statusLevel(m));
  EXPECT_EQ("Premature return from PublicationShim->start()", statusText(m));
  ASSERT_TRUE(run->join());
  // The driver had started before the publication shim gave up, so start() still reports true.
  EXPECT_TRUE(run->result());
  EXPECT_TRUE(contains(shim().record(), "1 <-PublicationShim::start return\n"));
  EXPECT_TRUE(contains(shim().record(), "1 DriverShim::shutdown null\n"));
  EXPECT_TRUE(contains(statusLog(), "Premature return from PublicationShim->start()"));
}

}  // namespace
}  // namespace drivertest
