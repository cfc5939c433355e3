// Process set-up of the driver host tests and the helpers of
// driver_test_support.h.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver_test_support.h"
#include "platform/kem.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_interface.h"
#include "rvtx/trace_output.h"
#include "rvtx/wire_format.h"
#include "vantix/dom.h"

namespace drivertest {

namespace {

std::string& folderName() {
  static std::string name;
  return name;
}

Trace*& traceObject() {
  static Trace* t = nullptr;
  return t;
}

// Every event counts as new: no duplicate is held back between tests.
uint64_t fastClock() {
  static std::atomic<uint64_t> now{0};
  return now += 10 * 60 * 1000;
}

class DriverEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(0, KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())),
                             nullptr));
    const char* base = std::getenv("VANTIX_TEST_TMP");
    std::string pattern = std::string(base ? base : "/tmp") + "/drivertest.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(nullptr, mkdtemp(buf.data()));
    folderName() = buf.data();
    StatusLog::initialize();
    StatusLog::setLogFolder(folderName().c_str());
    StatusLog::setClock(fastClock);
    TraceOutput::initialize(9, (folderName() + "/trace.log").c_str());
    StreamInterface_factoryInit();
    SocketStream::initialize();
    traceObject() = Trace_new("Driver test");
  }
  void TearDown() override {
    Trace_destroy(traceObject());
    traceObject() = nullptr;
    StreamInterface_factoryCleanup();
    TraceOutput::cleanup();
    StatusLog::setClock(nullptr);
    StatusLog::cleanup();
    KEM_Cleanup(nullptr);
  }
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

std::u16string text16(const unsigned short* t) {
  std::u16string s;
  while (t && *t) s.push_back(static_cast<char16_t>(*t++));
  return s;
}

void collect(DOM::Node* node, std::vector<ep::Event>& out) {
  for (DOM::Node* c = node->getFirstChild(); c; c = c->getNextSibling()) {
    switch (c->getNodeType()) {
      case DOM::ELEMENT_NODE: {
        std::vector<ep::Attribute> atts;
        DOM::NamedNodeMap* map = c->getAttributes();
        for (int i = 0; map && i < map->getLength(); ++i) {
          DOM::Node* a = map->item(i);
          atts.push_back({text16(a->getNodeName()), text16(a->getNodeValue())});
        }
        out.push_back(ep::Event::startElement(text16(c->getNodeName()), atts));
        collect(c, out);
        out.push_back(ep::Event::endElement(text16(c->getNodeName())));
        break;
      }
      case DOM::TEXT_NODE:
      case DOM::CDATA_SECTION_NODE:
        out.push_back(ep::Event::characters(text16(c->getNodeValue())));
        break;
      default:
        break;
    }
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

std::string connectionString(int port) {
  return "address=127.0.0.1 port=" + std::to_string(port);
}

}  // namespace

std::string folder() { return folderName(); }

size_t traceSize() { return readAll(folderName() + "/trace.log").size(); }

std::string traceSince(size_t offset) {
  std::string all = readAll(folderName() + "/trace.log");
  return offset < all.size() ? all.substr(offset) : std::string();
}

std::string statusLog() { return readAll(folderName() + "/VANTIX.LOG"); }

Trace* tracer() { return traceObject(); }

// ---- shim control ----

ShimControl::ShimControl(const char* libraryPath) : path(libraryPath) {
  void* h = dlopen(libraryPath, RTLD_LAZY);
  if (!h) return;
  configure = reinterpret_cast<TESTSHIM_CONFIGURE>(dlsym(h, "TestShim_configure"));
  reset = reinterpret_cast<TESTSHIM_RESET>(dlsym(h, "TestShim_reset"));
  getRecord = reinterpret_cast<TESTSHIM_GET_RECORD>(dlsym(h, "TestShim_getRecord"));
  freeText = reinterpret_cast<TESTSHIM_FREE_TEXT>(dlsym(h, "TestShim_freeText"));
  waitFor = reinterpret_cast<TESTSHIM_WAIT_FOR>(dlsym(h, "TestShim_waitFor"));
  liveShims = reinterpret_cast<TESTSHIM_LIVE_SHIMS>(dlsym(h, "TestShim_liveShims"));
}

std::string ShimControl::record() const {
  if (!getRecord) return std::string();
  char* text = getRecord();
  std::string all = text ? text : "";
  if (text) freeText(text);
  std::istringstream in(all);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    out += (blank == std::string::npos ? line : line.substr(blank + 1)) + "\n";
  }
  return out;
}

ShimControl& createShim() {
  static ShimControl c(TESTSHIM_CREATE_PATH);
  return c;
}

ShimControl& ucreateShim() {
  static ShimControl c(TESTSHIM_UCREATE_PATH);
  return c;
}

// ---- documents ----

XmlDocument* fromXml(const std::string& xml) {
  static const unsigned short utf8[] = {'U', 'T', 'F', '-', '8', 0};
  XmlDocument* doc = XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(xml.data()),
                                              static_cast<int>(xml.size()), utf8, 0);
  if (doc && !doc->getDocument()) {
    XmlDocument_destroy(doc);
    return nullptr;
  }
  return doc;
}

std::string canonical(XmlDocument* doc) {
  if (!doc || !doc->getDocument()) return std::string();
  std::vector<ep::Event> events;
  collect(doc->getDocument(), events);
  return ep::toXml(events);
}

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
  auto part = [&](const char* tag, const char* state) {
    return std::string("<") + tag + "><qel qelversion=\"8.5\" dtdversion=\"1.0\"><input>" +
           "<init-params src-dn=\"" + dn + "\"><" + state + "/></init-params></input></qel></" +
           tag + ">";
  };
  std::string xml = "<top>" + part("driver-init", "driver-state");
  if (withSubscriber) xml += part("subscriber-init", "subscriber-state");
  if (withPublisher) xml += part("publisher-init", "publisher-state");
  return xml + "</top>";
}

// ---- engine ----

Engine::Engine() : port(freePort()), conn(connectionString(port).c_str()) {}

Engine::~Engine() {
  conn.close();
  peer.close();
}

::testing::AssertionResult Engine::open() {
  std::string failure;
  std::thread t([&] {
    try {
      conn.connect();
    } catch (runtime_error_code& e) {
      failure = e.what();
    }
  });
  ep::PeerOptions o;
  o.port = static_cast<uint16_t>(port);
  o.connectTimeoutMs = 5000;
  o.ioTimeoutMs = 5000;
  ep::Status s = peer.connect(o);
  t.join();
  if (!s.ok()) return ::testing::AssertionFailure() << "peer: " << s.toString();
  if (!failure.empty()) return ::testing::AssertionFailure() << "connect: " << failure;
  conn.setAuthenticated(true);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Engine::receive(ep::Message& m) {
  ep::Status s = peer.receive(m);
  if (!s.ok()) return ::testing::AssertionFailure() << "receive: " << s.toString();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Engine::receiveFor(uint8_t command, ep::Message& m) {
  for (size_t i = 0; i < backlog.size(); ++i) {
    if (backlog[i].command == command) {
      m = backlog[i];
      backlog.erase(backlog.begin() + static_cast<long>(i));
      return ::testing::AssertionSuccess();
    }
  }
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
  if (got != command) {
    XmlDocument_destroy(doc);
    return nullptr;
  }
  return doc;
}

std::unique_ptr<Driver> makeDriver(Engine& engine, const char* path, int publisherWaitMs) {
  std::unique_ptr<Driver> d(new Driver(path, engine.conn, tracer()));
  d->setStateFolder(folder().c_str());
  d->setPublisherWaitMs(publisherWaitMs);
  return d;
}

// ---- running driver ----

RunningDriver::RunningDriver(Driver& driver, Engine& engine, XmlDocument* init)
    : driver(driver), engine(engine), init(init) {
  thread = std::thread([this] {
    startResult.store(this->driver.start(this->init));
    done.store(true);
  });
}

RunningDriver::~RunningDriver() {
  if (thread.joinable()) {
    engine.conn.close();
    thread.join();
  }
  XmlDocument_destroy(init);
}

bool RunningDriver::join(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool inTime = done.load();
  if (!inTime) engine.conn.close();
  if (thread.joinable()) thread.join();
  return inTime;
}

}  // namespace drivertest
