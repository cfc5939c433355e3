// The driver host where the plain reading of its design would go wrong: a
// publisher thread that outlives its wait, a stop that arrives while a
// subscriber query waits for its answer, a document that cannot be read
// while it is sent, and the stop of the loader with and without a running
// driver.
#include <atomic>
#include <string>

#include "driver_test_support.h"
#include "rvtx/wire_format.h"

namespace drivertest {
namespace {

std::atomic<int> exitCalls{0};
std::atomic<int> exitStatus{0};
void recordExit(int status) {
  exitStatus.store(status);
  ++exitCalls;
}

class DriverFaultTest : public DriverFixture {
 protected:
  void TearDown() override {
    Driver::setExitHook(nullptr);
    DriverFixture::TearDown();
  }
};

TEST_F(DriverFaultTest, APublisherThatOutlivesItsWaitEndsTheProcessAndIsNotFreed) {
  exitCalls.store(0);
  Driver::setExitHook(recordExit);
  size_t traceStart = traceSize();
  beginStarted("publish 1", "\\T\\Stuck", 100);
  // The publication waits for the engine's answer, which does not come yet.
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
  ASSERT_TRUE(engine.send(CONNECTION_DRIVER_STOP, kStopXml));
  ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
  EXPECT_EQ("DriverShim::shutdown success", statusText(m));
  ASSERT_TRUE(run->join());
  EXPECT_GE(exitCalls.load(), 1);
  EXPECT_EQ(-1, exitStatus.load());
  EXPECT_TRUE(contains(traceSince(traceStart), "Publisher thread did NOT return after 1 seconds."));
  EXPECT_TRUE(contains(statusLog(), "Publisher thread did NOT return after 1 seconds."));
  // The shim that the publisher is inside is still alive.
  EXPECT_EQ(1, shim().liveShims());
  EXPECT_FALSE(contains(shim().record(), "DriverShim::destroy"));

  // Once the answer arrives the publisher leaves, and the Driver can go.
  ASSERT_TRUE(engine.send(CONNECTION_PUBLISHER_REPLY,
                          "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><output>"
                          "<status level=\"success\"/></output></qel>"));
  EXPECT_EQ(1, shim().waitFor("<-PublicationShim::start", 1, 5000));
  run.reset();
  driver.reset();
  EXPECT_EQ(0, shim().liveShims());
}

TEST_F(DriverFaultTest, AStopDuringAQueryFailsTheQueryAndIsHandledNext) {
  const struct {
    bool local;
    uint8_t command;  // of the stop's report
    const char* text;
  } rows[] = {
      {true, CONNECTION_PUBLISHER_EXECUTE, "Remote driver stopped"},
      {false, CONNECTION_SUBSCRIBER_REPLY, "DriverShim::shutdown success"},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    if (n++ > 0) {
      shim().reset();
      ASSERT_TRUE(engine.open());
    }
    beginStarted("queries 1", "\\T\\QueryStop");
    ASSERT_TRUE(engine.send(CONNECTION_SUBSCRIBER_EXECUTE, kExecuteXml));
    ep::Message m;
    ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_QUERY, m));
    if (r.local) {
      driver->stop();
    } else {
      ASSERT_TRUE(engine.send(CONNECTION_DRIVER_STOP, kStopXml));
    }
    // The execute ends normally; its query saw a failure, not the stop.
    ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
    EXPECT_EQ("SubscriptionShim::execute success", statusText(m));
    ASSERT_TRUE(engine.receiveFor(r.command, m));
    EXPECT_EQ(r.text, statusText(m));
    ASSERT_TRUE(run->join());
    std::string record = shim().record();
    EXPECT_TRUE(contains(record, "1 <-XmlQueryProcessor::query status:error\n")) << record;
    EXPECT_TRUE(contains(record, r.local ? "1 DriverShim::shutdown null\n"
                                         : "1 DriverShim::shutdown input\n"))
        << record;
    EXPECT_EQ(1, shim().waitFor("DriverShim::shutdown", 2, 0));
    run.reset();
    driver.reset();
  }
}

TEST_F(DriverFaultTest, AStopDuringStartUpStillShutsDownAndTellsTheEngine) {
  ASSERT_EQ(0, shim().configure("delay SubscriptionShim::init 100"));
  driver = makeDriver(engine, TESTSHIM_CREATE_PATH);
  XmlDocument* init = engine.initDocument(CONNECTION_DRIVER_START, initXml("\\T\\Early"));
  ASSERT_NE(nullptr, init);
  run.reset(new RunningDriver(*driver, engine, init));
  ASSERT_EQ(1, shim().waitFor("SubscriptionShim::init", 1, 5000));
  driver->stop();
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
  EXPECT_EQ("Remote driver successfully started.", statusText(m));
  ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
  EXPECT_EQ("Remote driver stopped", statusText(m));
  ASSERT_TRUE(run->join());
  EXPECT_EQ(1, shim().waitFor("DriverShim::shutdown", 2, 0));
}

TEST_F(DriverFaultTest, ADocumentThatCannotBeReadIsNotSent) {
  driver = makeDriver(engine, TESTSHIM_CREATE_PATH);
  static const char broken[] = "<qel><output><status level='success'>cut off";
  static const unsigned short utf8[] = {'U', 'T', 'F', '-', '8', 0};
  for (bool withState : {false, true}) {
    XmlDocument* doc = XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(broken),
                                                static_cast<int>(sizeof broken - 1), utf8, 0);
    ASSERT_NE(nullptr, doc);
    EXPECT_THROW(driver->sendReply(CONNECTION_SUBSCRIBER_REPLY, doc, withState),
                 runtime_error_code);
    XmlDocument_destroy(doc);
  }
  // The next thing the engine reads is the next document, whole.
  driver->replyStatus(CONNECTION_SUBSCRIBER_REPLY, 3, tustring("marker"), false);
  ep::Message m;
  ASSERT_TRUE(engine.receive(m));
  EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, m.command);
  EXPECT_EQ("marker", statusText(m));
}

TEST_F(DriverFaultTest, TheLoadersStopStopsARunningDriverElseClosesTheConnection) {
  // No driver, or one that is not running: the connection is closed.
  Driver::stopOrClose(engine.conn, nullptr);
  EXPECT_FALSE(engine.conn.isOpen());
  ASSERT_TRUE(engine.open());
  driver = makeDriver(engine, TESTSHIM_CREATE_PATH);
  Driver::stopOrClose(engine.conn, driver.get());
  EXPECT_FALSE(engine.conn.isOpen());
  driver.reset();

  // A running driver is told to stop and tells the engine.
  ASSERT_TRUE(engine.open());
  beginStarted(nullptr, "\\T\\Unload");
  ASSERT_EQ(1, shim().waitFor("PublicationShim::start", 1, 5000));
  Driver::stopOrClose(engine.conn, driver.get());
  ep::Message m;
  ASSERT_TRUE(engine.receiveFor(CONNECTION_PUBLISHER_EXECUTE, m));
  EXPECT_EQ("Remote driver stopped", statusText(m));
  ASSERT_TRUE(run->join());
  EXPECT_TRUE(run->result());
  EXPECT_FALSE(driver->isRunning());
}

}  // namespace
}  // namespace drivertest
