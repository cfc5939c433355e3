// The loader against the engine peer and the test shim: the handshake and
// each of its failures, the first document (driver start, schema request,
// out-of-sequence and invalid commands), unloads while the driver thread
// waits or a driver runs, and the end of start when the driver thread does
// not finish in time.
#include <dlfcn.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "enginepeer/peer.h"
#include "loader_test_support.h"
#include "port_hog.h"
#include "rvtx/remote_loader.h"
#include "rvtx/trace_output.h"
#include "rvtx/wire_format.h"
#include "testshim/testshim.h"
#include "testsupport/wait.h"

namespace loadertest {
namespace {

namespace ep = enginepeer;

const char* kLoaderPassword = "engine-pw";
const char* kDriverPassword = "driver-\xC3\xA9-pw";  // not only ASCII

// The control functions of the test shim library the loader loads.
struct Shim : TestShimControls {
  Shim() : TestShimControls(of(dlopen(TESTSHIM_CREATE_PATH, RTLD_LAZY))) {}
  bool ok() const { return complete(); }
};

Shim& shim() {
  static Shim s;
  return s;
}

std::string statusAttr(const ep::Message& m, const char16_t* name) {
  long s = ep::findElement(m.events, u"status");
  return s < 0 ? std::string("(no status)") : ep::u8(ep::attributeValue(m.events[size_t(s)], name));
}

std::string statusText(const ep::Message& m) {
  long s = ep::findElement(m.events, u"status");
  return s < 0 ? std::string("(no status)") : ep::u8(ep::elementText(m.events, size_t(s)));
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string traceFileText() { return readFile(folder() + "/trace.log"); }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shim().ok());
    shim().reset();
    enginePort = freePort();
    commandPort = freePort();
    dir = newFolder("engine");
    const std::string conn = "address=127.0.0.1 port=" + std::to_string(enginePort);
    loader.reset(new TestLoader(conn.c_str(), commandPort, TESTSHIM_CREATE_PATH));
    loader->setPasswordFolder(dir.c_str());
    loader->setDriverStateFolder(dir.c_str());
    loader->setHandshakeTimeoutMs(5000);
    const char* pw[2] = {kLoaderPassword, kDriverPassword};
    loader->setPasswords(pw);
  }
  void TearDown() override {
    peer.close();
    stop();
    loader.reset();
    shim().reset();
    RemoteLoader::setExitHook(nullptr);
  }
  void start() {
    running = std::async(std::launch::async, [this] {
      try {
        loader->start();
      } catch (runtime_error_code& e) {
        startError = e.what();
      }
    });
  }
  bool startEnds(int ms = 10000) {
    return running.valid() &&
           running.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
  void stop() {
    if (!running.valid()) return;
    loader->unload(nullptr);
    EXPECT_TRUE(startEnds(20000));
    running.get();
  }
  ::testing::AssertionResult connectPeer() {
    peer.close();
    ep::PeerOptions o;
    o.port = static_cast<uint16_t>(enginePort);
    o.connectTimeoutMs = 5000;
    o.ioTimeoutMs = 5000;
    ep::Status s = peer.connect(o);
    if (!s.ok()) return ::testing::AssertionFailure() << s.toString();
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult handshake() {
    std::string driverPw;
    ep::Status s = ep::performHandshake(peer, kLoaderPassword, driverPw);
    if (!s.ok()) return ::testing::AssertionFailure() << s.toString();
    if (driverPw != kDriverPassword) return ::testing::AssertionFailure() << "got " << driverPw;
    return ::testing::AssertionSuccess();
  }
  // The loader closes the connection: the peer reads its end.
  bool peerSeesClose() {
    ep::Message m;
    ep::Status s = peer.receive(m);
    return s.code() == ep::Code::kClosed || s.code() == ep::Code::kIo;
  }

  int enginePort = 0;
  int commandPort = 0;
  std::string dir;
  std::unique_ptr<TestLoader> loader;
  std::future<void> running;
  std::string startError;
  ep::PeerConnection peer;
};

TEST_F(EngineTest, HandshakeThenSchemaRequestThenDriverStart) {
  size_t traceMark = traceFileText().size();
  start();
  ASSERT_TRUE(connectPeer());
  ASSERT_TRUE(handshake());
  ASSERT_TRUE(peer.sendXml(CONNECTION_DRIVER_GET_SCHEMA, initXml()).ok());
  ep::Message m;
  ASSERT_TRUE(peer.receive(m).ok());
  EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, m.command);
  EXPECT_GE(ep::findElement(m.events, u"schema-def"), 0);
  // The schema is answered at once and the connection ends.
  EXPECT_TRUE(peerSeesClose());

  // The next engine connection starts the driver.
  ASSERT_TRUE(connectPeer());
  ASSERT_TRUE(handshake());
  ASSERT_TRUE(peer.sendXml(CONNECTION_DRIVER_START, initXml()).ok());
  ASSERT_TRUE(peer.receive(m).ok());
  EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, m.command);
  EXPECT_EQ("success", statusAttr(m, u"level"));
  EXPECT_EQ("Remote driver successfully started.", statusText(m));

  // An unload stops the running driver, which tells the engine.
  loader->unload(nullptr);
  ASSERT_TRUE(peer.receive(m).ok());
  EXPECT_EQ(CONNECTION_PUBLISHER_EXECUTE, m.command);
  EXPECT_EQ("warning", statusAttr(m, u"level"));
  EXPECT_EQ("Remote driver stopped", statusText(m));
  EXPECT_TRUE(startEnds());
  EXPECT_EQ(1, shim().waitFor("DriverShim::shutdown", 1, 0));
  EXPECT_EQ("", startError);

  const std::string traced = traceFileText().substr(traceMark);
  EXPECT_NE(std::string::npos, traced.find("not encrypted"));
  EXPECT_NE(std::string::npos, traced.find("Connected."));
  // Neither password is ever traced.
  EXPECT_EQ(std::string::npos, traced.find(kLoaderPassword));
  EXPECT_EQ(std::string::npos, traced.find(kDriverPassword));
}

struct Failure {
  const char* name;
  uint8_t command;
  std::string xml;       // the engine's first document
  const char* text;
};

TEST_F(EngineTest, EachHandshakeFailureIsLoggedAndAnswered) {
  const std::string wrongPw = ep::handshakeXml("not-the-password");
  const Failure failures[] = {
      {"wrong command", CONNECTION_SUBSCRIBER_EXECUTE, ep::handshakeXml(kLoaderPassword),
       "Authentication handshake failed: Wrong command type"},
      {"no handshake element", CONNECTION_HANDSHAKE, "<other version=\"1.0\"/>",
       "Authentication handshake failed: Invalid handshake document"},
      {"no password", CONNECTION_HANDSHAKE, "<handshake version=\"1.0\"/>",
       "Authentication handshake failed: Missing password"},
      // (each failure differs from the one before, so that each is logged)
      {"overlong password", CONNECTION_HANDSHAKE, ep::handshakeXml(std::string(513, 'p')),
       "Authentication handshake failed: Received invalid remote loader password"},
      {"wrong version", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.1\"><password>x</password></handshake>",
       "Authentication handshake failed: Invalid handshake version"},
      {"empty password", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0\"><password/></handshake>",
       "Authentication handshake failed: Missing password"},
      {"extra children", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0\"><password>x</password><extra/></handshake>",
       "Authentication handshake failed: Invalid handshake document"},
      {"wrong password", CONNECTION_HANDSHAKE, wrongPw,
       "Authentication handshake failed: Received invalid remote loader password"},
  };
  start();
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    size_t mark = logSize();
    ASSERT_TRUE(connectPeer());
    ASSERT_TRUE(peer.sendXml(f.command, f.xml).ok());
    ep::Message m;
    ASSERT_TRUE(peer.receive(m).ok());
    EXPECT_EQ(CONNECTION_SUBSCRIBER_REPLY, m.command);
    EXPECT_EQ("error", statusAttr(m, u"level"));
    EXPECT_EQ(f.text, statusText(m));
    EXPECT_TRUE(peerSeesClose());
    EXPECT_TRUE(waitForLog(mark, f.text)) << logSince(mark);
  }

  // Failures after the loader sent its own document get no answer.
  struct Late {
    const char* name;
    const char* level;       // the engine's verdict, or null for a document without status
    bool closeInstead;       // the engine closes instead of answering
    const char* text;
  } late[] = {
      {"engine rejects", "error", false, "the engine says no"},
      {"no status", nullptr, false,
       "Authentication handshake failed: Invalid response to handshake document"},
      {"engine closes", nullptr, true,
       "Authentication handshake failed: No response to handshake document"},
  };
  for (const Late& l : late) {
    SCOPED_TRACE(l.name);
    size_t mark = logSize();
    ASSERT_TRUE(connectPeer());
    ASSERT_TRUE(peer.sendXml(CONNECTION_HANDSHAKE, ep::handshakeXml(kLoaderPassword)).ok());
    ep::Message m;
    ASSERT_TRUE(peer.receive(m).ok());
    EXPECT_EQ(CONNECTION_HANDSHAKE, m.command);
    if (l.closeInstead) {
      peer.shutdownWrite();
    } else if (l.level) {
      ASSERT_TRUE(peer.sendXml(CONNECTION_HANDSHAKE, ep::statusXml(l.level, l.text)).ok());
    } else {
      ASSERT_TRUE(peer.sendXml(CONNECTION_HANDSHAKE, "<handshake version=\"1.0\"/>").ok());
    }
    EXPECT_TRUE(peerSeesClose());
    EXPECT_TRUE(waitForLog(mark, l.text)) << logSince(mark);
  }

  // After all that, a good engine gets in.
  ASSERT_TRUE(connectPeer());
  EXPECT_TRUE(handshake());
}

TEST_F(EngineTest, ARepeatedFailureIsLoggedOnce) {
  start();
  const char* wrong = "Authentication handshake failed: Received invalid remote loader password";
  const char* other = "Authentication handshake failed: Invalid handshake version";
  auto attempt = [this](const std::string& xml) {
    ASSERT_TRUE(connectPeer());
    ASSERT_TRUE(peer.sendXml(CONNECTION_HANDSHAKE, xml).ok());
    ep::Message m;
    ASSERT_TRUE(peer.receive(m).ok());
    EXPECT_TRUE(peerSeesClose());
  };
  const std::string wrongXml = ep::handshakeXml("bad");
  const std::string otherXml = "<handshake version=\"2\"><password>x</password></handshake>";
  size_t mark = logSize();
  attempt(wrongXml);
  attempt(wrongXml);
  attempt(wrongXml);
  ASSERT_TRUE(waitForLog(mark, wrong));
  EXPECT_EQ(1u, count(logSince(mark), wrong));
  // A different failure is logged, and so is the first one again after it.
  attempt(otherXml);
  attempt(wrongXml);
  ASSERT_TRUE(waitForLog(mark, other));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(2u, count(logSince(mark), wrong));
  // A success in between clears the memory of the last failure.
  ASSERT_TRUE(connectPeer());
  ASSERT_TRUE(handshake());
  peer.close();
  attempt(wrongXml);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(3u, count(logSince(mark), wrong));
}

TEST_F(EngineTest, OtherFirstCommandsGetAnErrorOnTheirChannel) {
  const struct {
    uint8_t command;
    uint8_t reply;
  } cases[] = {
      {CONNECTION_SUBSCRIBER_EXECUTE, CONNECTION_SUBSCRIBER_REPLY},
      {CONNECTION_DRIVER_STOP, CONNECTION_SUBSCRIBER_REPLY},
      {CONNECTION_SUBSCRIBER_QUERY, CONNECTION_SUBSCRIBER_REPLY},
      {0x77, CONNECTION_SUBSCRIBER_REPLY},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.command));
    size_t mark = traceFileText().size();
    ASSERT_TRUE(connectPeer());
    ASSERT_TRUE(handshake());
    ASSERT_TRUE(peer.sendXml(c.command, "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input/></qel>").ok());
    ep::Message m;
    ASSERT_TRUE(peer.receive(m).ok());
    EXPECT_EQ(c.reply, m.command);
    EXPECT_EQ("error", statusAttr(m, u"level"));
    EXPECT_EQ("Ignoring command received out-of-sequence", statusText(m));
    EXPECT_TRUE(peerSeesClose());
    // A warning: it goes to the trace.
    EXPECT_NE(std::string::npos,
              traceFileText().substr(mark).find("Ignoring command " + std::to_string(c.command) +
                                                ", shutting down driver"));
  }
  // None of them made a driver.
  EXPECT_EQ(0, shim().waitFor("DriverShim::init", 1, 0));
}

TEST_F(EngineTest, ASilentEngineIsDroppedAfterTheHandshakeTime) {
  loader->setHandshakeTimeoutMs(200);
  start();
  ASSERT_TRUE(connectPeer());
  EXPECT_TRUE(peerSeesClose());
  ASSERT_TRUE(connectPeer());
  EXPECT_TRUE(handshake());
}

// An outsider on the engine port who connects again and again (closing at
// once, staying silent, or sending bytes that are no handshake) keeps the
// engine out for no more than its own login takes: the loader serves every
// connection at once, and the first good login wins. A silent connection is
// held for the whole handshake time, so one at a time would keep the engine
// out for as long.
TEST_F(EngineTest, AHogOnThePortKeepsTheEngineOutForSecondsAtMost) {
  loader->setHandshakeTimeoutMs(20000);
  start();
  for (const HogKind& h : kHogKinds) {
    SCOPED_TRACE(h.name);
    PortHog hog(enginePort, h.mode);
    ASSERT_TRUE(testsupport::eventually([&] { return hog.connections() >= 10; }, 10000));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto began = std::chrono::steady_clock::now();
      ASSERT_TRUE(connectPeer());
      ASSERT_TRUE(handshake());
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      EXPECT_LT(seconds, 5.0);
      peer.close();
    }
    hog.stop();
  }
  // What the hogs caused before login left a few log entries, not one per
  // connection.
  EXPECT_LE(count(logSince(0), "Message: "), 200u);
}

// A loader that dials an engine that is down waits longer and longer
// between its attempts (up to seconds) and says the failure once: the CPU
// stays near idle and the trace and the log grow by a few lines.
TEST_F(EngineTest, DialingAnEngineThatIsDownWaitsBetweenAttempts) {
  const int downPort = freePort();
  const std::string conn = "hostname=127.0.0.1 port=" + std::to_string(downPort);
  loader.reset(new TestLoader(conn.c_str(), commandPort, TESTSHIM_CREATE_PATH));
  loader->setPasswordFolder(dir.c_str());
  const char* pw[2] = {kLoaderPassword, kDriverPassword};
  loader->setPasswords(pw);
  const size_t traceMark = traceFileText().size();
  const size_t logMark = logSize();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  start();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                     seconds(before.ru_stime);
  const std::string traced = traceFileText().substr(traceMark);
  // 100 ms, then twice as long each time: six attempts or so in 3 s.
  const size_t attempts = count(traced, "Waiting for Vantix to connect");
  EXPECT_GE(attempts, 2u) << traced;
  EXPECT_LE(attempts, 12u) << traced;
  EXPECT_EQ(1u, count(logSince(logMark), "Connection refused")) << logSince(logMark);
  EXPECT_LT(cpu, 1.5);
}

TEST_F(EngineTest, UnloadReleasesTheWaitForTheEngine) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) SetUp();
    start();
    // At once, or once the driver thread waits.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loader->unload(nullptr);
    EXPECT_TRUE(startEnds());
    running.get();
    EXPECT_EQ("", startError);
    loader.reset();
  }
}

TEST_F(EngineTest, UnloadWhileConnectedButIdleClosesTheConnection) {
  start();
  ASSERT_TRUE(connectPeer());
  ASSERT_TRUE(handshake());
  // The loader waits for the first command; a local unload ends that wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loader->unload(nullptr);
  EXPECT_TRUE(peerSeesClose());
  EXPECT_TRUE(startEnds());
}

std::atomic<int> exitStatus{0};
std::atomic<int> exits{0};
void recordExit(int status) {
  exitStatus = status;
  ++exits;
}

TEST_F(EngineTest, ADriverThreadThatDoesNotEndInTimeEndsTheProcess) {
  ASSERT_EQ(0, shim().configure("delay DriverShim::shutdown 1500\n"));
  RemoteLoader::setExitHook(recordExit);
  exits = 0;
  loader->setDriverThreadWaitMs(100);
  size_t mark = logSize();
  start();
  ASSERT_TRUE(connectPeer());
  ASSERT_TRUE(handshake());
  ASSERT_TRUE(peer.sendXml(CONNECTION_DRIVER_START, initXml()).ok());
  ep::Message m;
  ASSERT_TRUE(peer.receive(m).ok());
  ASSERT_EQ("success", statusAttr(m, u"level"));
  loader->unload(nullptr);
  // The hook ran; since it returned, start waited for the thread before
  // giving the loader back whole.
  EXPECT_TRUE(startEnds());
  EXPECT_EQ(1, exits.load());
  EXPECT_EQ(-1, exitStatus.load());
  EXPECT_TRUE(waitForLog(mark, "Driver did not shutdown within 1 seconds, exiting anyway."));
}

TEST_F(EngineTest, StartNeedsThePasswordsAndAFreeCommandPort) {
  const std::string empty = newFolder("nopw");
  loader->setPasswordFolder(empty.c_str());
  start();
  EXPECT_TRUE(startEnds());
  running.get();
  EXPECT_EQ("Remote loader password and driver object password must be set", startError);
}

}  // namespace
}  // namespace loadertest
