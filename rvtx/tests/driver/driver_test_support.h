// Helpers of the driver host tests: the process set-up, the test shim's
// control functions, an engine connection played by the engine peer over
// loopback TCP, and a driver running start() on a thread of its own.
#ifndef RVTX_TESTS_DRIVER_DRIVER_TEST_SUPPORT_H
#define RVTX_TESTS_DRIVER_DRIVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_documents.h"
#include "enginepeer/peer.h"
#include "enginepeer/wire.h"
#include "enginepeer/xml.h"
#include "rvtx/connection.h"
#include "rvtx/driver.h"
#include "rvtx/wire_format.h"
#include "testshim/testshim.h"
#include "testsupport/temp_dir.h"
#include "vantix/trace.h"
#include "vantix/xml_document.h"

namespace drivertest {

namespace ep = enginepeer;

// A subscriber command and the engine's stop document.
inline const char kExecuteXml[] =
    "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input>"
    "<add class-name=\"User\" src-dn=\"\\T\\u1\" event-id=\"ev1\"/></input></qel>";
inline const char kStopXml[] = "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input/></qel>";

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The folder of the test program's files (status log, trace, state files).
std::string folder();
// What the trace file and the status log hold now, from byte offset on.
std::string traceSince(size_t offset);
size_t traceSize();
std::string statusLog();

// The control functions of one test shim library, from its own handle
// (kept open for the whole program, so the library's state lasts).
struct ShimControl : TestShimControls {
  explicit ShimControl(const char* path);
  std::string path;
  bool ok() const { return complete(); }
  // The record with the thread ids left out: "<shim> <op>[ <detail>]" lines.
  std::string record() const;
};
ShimControl& createShim();   // libtestshim_create.so
ShimControl& ucreateShim();  // libtestshim_ucreate.so

using rvtxtest::canonical;
using rvtxtest::fromXml;

// The level and text of the first status element of a message, "" when it
// has none; the events' canonical XML.
std::string statusLevel(const ep::Message& m);
std::string statusText(const ep::Message& m);
std::string xmlOf(const ep::Message& m);

// The init document of a driver start: driver, subscriber and publisher
// init documents naming the driver dn (each with its state element).
std::string initXml(const std::string& dn = "\\T\\Driver1", bool withSubscriber = true,
                    bool withPublisher = true);

// One engine connection: the loader's Connection listening on a free
// loopback port and the engine peer connected to it.
class Engine {
 public:
  Engine();
  ~Engine();
  // Connects both ends; the engine counts as authenticated.
  ::testing::AssertionResult open();
  // The next message from the loader (the peer waits at most 5 s).
  ::testing::AssertionResult receive(ep::Message& m);
  // The next message with that command: from those read earlier and set
  // aside, else read on (setting aside the others), at most 5 s a message.
  ::testing::AssertionResult receiveFor(uint8_t command, ep::Message& m);
  // Sends XML text as one message.
  ::testing::AssertionResult send(uint8_t command, const std::string& xml);
  // Sends the init document as the engine would and takes it from the
  // subscriber queue as the loader core would; null on failure.
  XmlDocument* initDocument(uint8_t command, const std::string& xml);

  int port;
  Connection conn;
  std::vector<ep::Message> backlog;
  ep::PeerConnection peer;
};

// A Driver over the engine's connection with the test settings (state in
// the test folder, a short publisher wait).
std::unique_ptr<Driver> makeDriver(Engine& engine, const char* path, int publisherWaitMs = 5000);

// start() on a thread of its own; the destructor closes the connection
// (which releases a driver still waiting) and joins.
class RunningDriver {
 public:
  RunningDriver(Driver& driver, Engine& engine, XmlDocument* init);
  ~RunningDriver();
  // Waits for start() to return (closing the connection after ms).
  bool join(int ms = 10000);
  bool finished() const { return done.load(); }
  bool result() const { return startResult.load(); }

 private:
  Driver& driver;
  Engine& engine;
  XmlDocument* init;
  std::atomic<bool> done{false};
  std::atomic<bool> startResult{false};
  std::thread thread;
};

// The loader's trace object for the tests.
Trace* tracer();

// A driver host test: the create shim reset, an open engine connection, and
// a driver started on a thread of its own.
class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shim().ok());
    shim().reset();
    ASSERT_TRUE(engine.open());
  }
  void TearDown() override { shim().reset(); }

  static ShimControl& shim() { return createShim(); }
  bool waitFor(const char* op, int count = 1) { return shim().waitFor(op, count, 5000) >= count; }

  // Configures the shim, makes the driver and starts it with the engine's
  // init document.
  void begin(const char* script, const std::string& dn, bool withSubscriber = true,
             bool withPublisher = true, int publisherWaitMs = 5000) {
    if (script) {
      ASSERT_EQ(0, shim().configure(script));
    }
    driver = makeDriver(engine, TESTSHIM_CREATE_PATH, publisherWaitMs);
    XmlDocument* init =
        engine.initDocument(CONNECTION_DRIVER_START, initXml(dn, withSubscriber, withPublisher));
    ASSERT_NE(nullptr, init);
    run.reset(new RunningDriver(*driver, engine, init));
  }
  // begin, and the engine receives the start's success reply.
  void beginStarted(const char* script, const std::string& dn, int publisherWaitMs = 5000) {
    begin(script, dn, true, true, publisherWaitMs);
    ep::Message m;
    ASSERT_TRUE(engine.receiveFor(CONNECTION_SUBSCRIBER_REPLY, m));
    ASSERT_EQ("success", statusLevel(m)) << xmlOf(m);
    ASSERT_EQ("Remote driver successfully started.", statusText(m));
  }

  Engine engine;
  std::unique_ptr<Driver> driver;
  std::unique_ptr<RunningDriver> run;  // declared last: joined first
};

}  // namespace drivertest

#endif
