// Process set-up of the driver host tests and the helpers of
// driver_test_support.h.
#include <dlfcn.h>

#include <chrono>
#include <sstream>

#include "driver_test_support.h"
#include "engine_connection.h"
#include "loader_process_environment.h"
#include "rvtx/wire_format.h"
#include "testsupport/ports.h"
#include "vantix/dom.h"

namespace drivertest {

namespace {

// Holds the one trace object behind a function and returns a reference to the pointer, so set-up
// and teardown can assign it. It is null outside the time between them.
Trace*& traceObject() {
  static Trace* t = nullptr;
  return t;
}

// The loader's process set-up and the loader's trace object.
class DriverEnvironment : public rvtxtest::LoaderProcessEnvironment {
 public:
  DriverEnvironment() : LoaderProcessEnvironment("drivertest", true) {}
  void SetUp() override {
    // The base class prepares the process before the trace object is made, and teardown runs in
    // the reverse order.
    LoaderProcessEnvironment::SetUp();
    traceObject() = Trace_new("Driver test");
  }
  void TearDown() override {
    Trace_destroy(traceObject());
    traceObject() = nullptr;
    LoaderProcessEnvironment::TearDown();
  }
};

// Set during static initialisation, before main. The functions below dereference it, so they must
// not be called from static initialisers of other files, whose order is not fixed.
DriverEnvironment* const kEnvironment = testsupport::addEnvironment<DriverEnvironment>();

}  // namespace

std::string folder() { return kEnvironment->folder(); }

// Reads the whole file to get its length in bytes. Take the value before an action and pass it to
// traceSince afterwards to see only what that action added.
size_t traceSize() { return testsupport::readFile(kEnvironment->traceFile()).size(); }

std::string traceSince(size_t offset) {
  return rvtxtest::fileSince(kEnvironment->traceFile(), offset);
}

std::string statusLog() { return testsupport::readFile(kEnvironment->statusLogFile()); }

Trace* tracer() { return traceObject(); }

// ---- shim control ----

ShimControl::ShimControl(const char* libraryPath)
    : TestShimControls(of(dlopen(libraryPath, RTLD_LAZY))), path(libraryPath) {}

// Cuts each line after its first blank, so "7 1 CreateDriver" becomes "1 CreateDriver". Thread ids
// differ from run to run and would make exact comparisons impossible. A line without a blank is
// kept whole.
std::string ShimControl::record() const {
  if (!getRecord) return std::string();
  char* text = getRecord();
  std::string all = text ? text : "";
  // The text belongs to the shim library, so it is copied first and then given back to the
  // library's own free function.
  if (text) freeText(text);
  std::istringstream in(all);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    out += (blank == std::string::npos ? line : line.substr(blank + 1)) + "\n";
  }
  return out;
}

// Opened on first use and then kept, so all tests work on the same library state and have to reset
// it themselves.
ShimControl& createShim() {
  static ShimControl c(TESTSHIM_CREATE_PATH);
  return c;
}

ShimControl& ucreateShim() {
  static ShimControl c(TESTSHIM_UCREATE_PATH);
  return c;
}

// An empty result means either no status element or, if one exists, an empty level; the tests
// compare with a concrete level, so both fail.
std::string statusLevel(const ep::Message& m) {
  long at = ep::findElement(m.events, u"status");
  if (at < 0) return std::string();
  return ep::u8(ep::attributeValue(m.events[static_cast<size_t>(at)], u"level"));
}

std::string statusText(const ep::Message& m) {
  long at = ep::findElement(m.events, u"status");
  if (at < 0) return std::string();
  return ep::u8(ep::elementText(m.events, static_cast<size_t>(at)));
}

std::string xmlOf(const ep::Message& m) { return ep::toXml(m.events); }

std::string initXml(const std::string& dn, bool withSubscriber, bool withPublisher) {
  // Wraps an empty state element in an init-params document under the given tag. The dn is
  // inserted as it stands, so it must not contain characters that need escaping in XML.
  auto part = [&](const char* tag, const char* state) {
    return std::string("<") + tag + "><qel qelversion=\"8.5\" dtdversion=\"1.0\"><input>" +
           "<init-params src-dn=\"" + dn + "\"><" + state + "/></init-params></input></qel></" +
           tag + ">";
  };
  std::string xml = "<top>" + part("driver-init", "driver-state");
  // Leaving a part out drops the whole element, which is how a test makes the shim receive null
  // for it.
  if (withSubscriber) xml += part("subscriber-init", "subscriber-state");
  if (withPublisher) xml += part("publisher-init", "publisher-state");
  return xml + "</top>";
}

// ---- engine ----

Engine::Engine() : port(testsupport::freePort()), conn(rvtxtest::loopbackConnectionString(port).c_str()) {}

Engine::~Engine() {
  conn.close();
  peer.close();
}

::testing::AssertionResult Engine::open() {
  ep::PeerOptions o;
  o.port = static_cast<uint16_t>(port);
  o.connectTimeoutMs = 5000;
  o.ioTimeoutMs = 5000;
  // An empty string means that both ends are connected; otherwise it is the reason for the
  // failure.
  const std::string failure = rvtxtest::connectEngine(conn, peer, o);
  if (!failure.empty()) return ::testing::AssertionFailure() << failure;
  // The tests skip the handshake, so the connection is marked by hand. This is repeated on each
  // open().
  conn.setAuthenticated(true);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Engine::receive(ep::Message& m) {
  ep::Status s = peer.receive(m);
  if (!s.ok()) return ::testing::AssertionFailure() << "receive: " << s.toString();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Engine::receiveFor(uint8_t command, ep::Message& m) {
  // Searches from the oldest message on, so messages with the same command are handed out in the
  // order they arrived.
  for (size_t i = 0; i < backlog.size(); ++i) {
    if (backlog[i].command == command) {
      m = backlog[i];
      backlog.erase(backlog.begin() + static_cast<long>(i));
      return ::testing::AssertionSuccess();
    }
  }
  // The limit ends the search if other messages keep coming. A failed read ends it at once.
  for (int n = 0; n < 32; ++n) {
    ep::Message next;
    ::testing::AssertionResult r = receive(next);
    if (!r) return r << " (waiting for command " << int(command) << ")";
    if (next.command == command) {
      m = next;
      return ::testing::AssertionSuccess();
    }
    backlog.push_back(next);
  }
  return ::testing::AssertionFailure() << "no message with command " << int(command);
}

::testing::AssertionResult Engine::send(uint8_t command, const std::string& xml) {
  ep::Status s = peer.sendXml(command, xml);
  if (!s.ok()) return ::testing::AssertionFailure() << "send: " << s.toString();
  return ::testing::AssertionSuccess();
}

XmlDocument* Engine::initDocument(uint8_t command, const std::string& xml) {
  if (!send(command, xml)) return nullptr;
  int got = 0;
  XmlDocument* doc = conn.receive(CONNECTION_SUBSCRIBER_CHANNEL, got);
  // A document that came with another command is destroyed here. Otherwise the caller owns the
  // result and has to destroy it after the driver has finished with it.
  if (got != command) {
    XmlDocument_destroy(doc);
    return nullptr;
  }
  return doc;
}

std::unique_ptr<Driver> makeDriver(Engine& engine, const char* path, int publisherWaitMs) {
  std::unique_ptr<Driver> d(new Driver(path, engine.conn, tracer()));
  // The settings are made before the driver is handed out, so they are in place when start() looks
  // for a saved state.
  d->setStateFolder(folder().c_str());
  d->setPublisherWaitMs(publisherWaitMs);
  return d;
}

// ---- running driver ----

RunningDriver::RunningDriver(Driver& driver, Engine& engine, XmlDocument* init)
    : driver(driver), engine(engine), init(init) {
  // The parameters hide the members of the same name and are not captured, hence the explicit
  // this-> in the lambda.
  thread = std::thread([this] {
    // The result is stored before done, so whoever sees done as true also reads the final result.
    startResult.store(this->driver.start(this->init));
    done.store(true);
  });
}

RunningDriver::~RunningDriver() {
  // After a join() the thread is no longer joinable and the connection is left alone. It is closed
  // here only for a run that nobody waited for.
  if (thread.joinable()) {
    engine.conn.close();
    thread.join();
  }
  // The document is freed only after the thread has ended, because start() may use it until then.
  XmlDocument_destroy(init);
}

bool RunningDriver::join(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Taken before the connection is closed, so a driver that returns only because of the closing
  // still counts as late.
  bool inTime = done.load();
  if (!inTime) engine.conn.close();
  // Waits without a limit and relies on the closed connection to make start() return. A second
  // call finds nothing to join and reports true.
  if (thread.joinable()) thread.join();
  return inTime;
}

}  // namespace drivertest
