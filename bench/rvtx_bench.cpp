// The remote loader benchmark: subscriber execute round trips per second
// over loopback, the loader (Connection + Driver hosting the test shim,
// which answers at once) on its own threads and the engine peer on the main
// thread, for documents of about 1 KB and 100 KB, over plain TCP and TLS;
// beside them a plain TCP echo of the same framed bytes between two threads
// (the ceiling of the transport); and the peak resident memory while the
// loader takes one 10 MB document.
//
//   rvtx_bench [--seconds=S] [--reps=N] [--kb=K]
//
// --kb=K times only the document of about K KB (for a profile of one size).
// Each rate is the median of N timed runs of S seconds (default 5 of 1 s)
// after a short warm-up. Certificates are made with the openssl command in
// a fresh temporary folder (P-256, self-signed) and removed at the end.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conn_test_support.h"
#include "engine_connection.h"
#include "enginepeer/peer.h"
#include "enginepeer/wire.h"
#include "enginepeer/xml.h"
#include "platform/kem.h"
#include "rvtx/connection.h"
#include "rvtx/driver.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_interface.h"
#include "rvtx/trace_output.h"
#include "rvtx/wire_format.h"
#include "testshim/testshim.h"
#include "testsupport/child.h"
#include "testsupport/ports.h"
#include "testsupport/temp_dir.h"
#include "vantix/dom_impl.h"
#include "vantix/error_code.h"
#include "vantix/sax_to_dom.h"
#include "vantix/trace.h"
#include "vantix/xml_document.h"

namespace {

namespace ep = enginepeer;
using Clock = std::chrono::steady_clock;

double runSeconds = 1.0;
int repetitions = 5;
size_t onlyKb = 0;
// The benchmark's own folder (certificate, key, state file, status log),
// removed at exit, also when the run fails.
std::unique_ptr<testsupport::TempDir> workDir;
std::string workFolder;
Trace* tracer = nullptr;

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "rvtx_bench: %s\n", what.c_str());
  exit(1);
}

void check(const ep::Status& s, const char* what) {
  if (!s.ok()) fail(std::string(what) + ": " + s.toString());
}

int freePort() {
  const int port = testsupport::freePort();
  if (port == 0) fail("no free loopback port");
  return port;
}

// Runs a program with its arguments (no shell), its output discarded.
bool run(const std::vector<std::string>& args) { return testsupport::runQuietly(args); }

std::string certFile() { return workFolder + "/cert.pem"; }
std::string keyFile() { return workFolder + "/key.pem"; }

// A self-signed P-256 certificate for 127.0.0.1: the engine's certificate
// and the loader's root at once.
void makeCertificate() {
  if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", keyFile(), "-out", certFile(), "-days", "2", "-subj",
            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})) {
    fail("the openssl command could not make a certificate");
  }
}

// ---- documents ----

std::string addXml(size_t i) {
  std::string n = std::to_string(i);
  return "<add class-name=\"User\" src-dn=\"\\bench\\user" + n + "\" event-id=\"bench-" + n +
         "\"><add-attr attr-name=\"Surname\"><value type=\"string\">Surname" + n +
         "</value></add-attr><add-attr attr-name=\"Description\"><value type=\"string\">"
         "A user of the remote loader benchmark, number " +
         n + "</value></add-attr></add>";
}

ep::Bytes executeFrame(size_t adds) {
  std::string xml = "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input>";
  for (size_t i = 1; i <= adds; ++i) xml += addXml(i);
  xml += "</input></qel>";
  std::vector<ep::Event> events;
  check(ep::parseXml(xml, events), "parse of the execute document");
  ep::Bytes frame;
  check(ep::encodeMessage(ep::CONNECTION_SUBSCRIBER_EXECUTE, events, frame), "encode");
  return frame;
}

// A subscriber execute message of at least about target bytes on the wire
// (length included): a qel/input document of add events.
ep::Bytes executeFrameOf(size_t target) {
  size_t one = executeFrame(1).size();
  size_t per = executeFrame(11).size() - one;
  per = std::max<size_t>(per / 10, 1);
  size_t adds = target > one ? 1 + (target - one + per - 1) / per : 1;
  return executeFrame(adds);
}

std::string initXml() {
  auto part = [](const char* tag, const char* state) {
    return std::string("<") + tag +
           "><qel qelversion=\"8.5\" dtdversion=\"1.0\"><input>"
           "<init-params src-dn=\"\\bench\\Driver\"><" +
           state + "/></init-params></input></qel></" + tag + ">";
  };
  return "<top>" + part("driver-init", "driver-state") +
         part("subscriber-init", "subscriber-state") + part("publisher-init", "publisher-state") +
         "</top>";
}

std::u16string statusLevel(const ep::Message& m) {
  long at = ep::findElement(m.events, u"status");
  return at < 0 ? std::u16string() : ep::attributeValue(m.events[size_t(at)], u"level");
}

// ---- the loader and the engine peer ----

// One engine connection with a running driver: the loader's Connection
// listening on a free loopback port, the Driver hosting the test shim on a
// thread of its own, and the engine peer connected to it.
class Session {
 public:
  explicit Session(bool tls) : port(freePort()), conn(connectionString(port, tls).c_str()) {
    conn.setTracer(tracer);
    ep::PeerOptions o;
    o.port = static_cast<uint16_t>(port);
    o.connectTimeoutMs = 5000;
    o.ioTimeoutMs = 30000;
    if (tls) {
      o.tls = true;
      o.tlsRole = ep::TlsRole::kServer;
      o.certFile = certFile();
      o.keyFile = keyFile();
    }
    const std::string failure = rvtxtest::connectEngine(conn, peer, o);
    if (!failure.empty()) fail("engine connection: " + failure);
    conn.setAuthenticated(true);

    check(peer.sendXml(ep::CONNECTION_DRIVER_START, initXml()), "send of the driver start");
    int command = 0;
    init = conn.receive(CONNECTION_SUBSCRIBER_CHANNEL, command);
    if (!init || command != ep::CONNECTION_DRIVER_START) fail("the loader lost the driver start");
    driver.reset(new Driver(TESTSHIM_CREATE_PATH, conn, tracer));
    driver->setStateFolder(workFolder.c_str());
    driver->setPublisherWaitMs(5000);
    driverThread = std::thread([this] { driver->start(init); });
    ep::Message m;
    check(peer.receive(m), "start reply");
    if (m.command != ep::CONNECTION_SUBSCRIBER_REPLY || statusLevel(m) != u"success") {
      fail("driver start failed: " + ep::toXml(m.events));
    }
  }

  ~Session() {
    driver->stop();
    driverThread.join();
    conn.close();
    peer.close();
    driver.reset();
    XmlDocument_destroy(init);
  }

  // One subscriber execute: the message goes out, the reply comes back.
  void roundTrip(const ep::Bytes& frame) {
    check(peer.sendRaw(frame), "send of the execute");
    bool keepAlive = true;
    while (keepAlive) check(peer.readFrame(reply, keepAlive), "read of the reply");
    if (reply.empty() || reply[0] != ep::CONNECTION_SUBSCRIBER_REPLY) fail("the reply is not a subscriber reply");
  }

  // The last reply holds a success status.
  bool replySucceeded() {
    ep::Message m;
    return ep::decodeBody(reply, m).ok() && statusLevel(m) == u"success";
  }

 private:
  static std::string connectionString(int port, bool tls) {
    std::string s = rvtxtest::loopbackConnectionString(port);
    if (tls) s += " rootfile=" + certFile();
    return s;
  }

  int port;
  Connection conn;
  ep::PeerConnection peer;
  XmlDocument* init = nullptr;
  std::unique_ptr<Driver> driver;
  std::thread driverThread;
  ep::Bytes reply;
};

// ---- the raw echo ----

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

// A plain TCP echo over loopback: a server thread reads each framed message
// (length, then body) and writes it back whole; the client sends and reads.
class Echo {
 public:
  Echo() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      fail("echo listener");
    }
    server = std::thread([this, listener] { serve(listener); });
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("echo connect");
    noDelay(client);
  }

  ~Echo() {
    shutdown(client, SHUT_WR);
    server.join();
    ::close(client);
  }

  void roundTrip(const ep::Bytes& frame) {
    if (!writeAll(client, frame.data(), frame.size())) fail("echo write");
    back.resize(frame.size());
    if (!readAll(client, back.data(), back.size())) fail("echo read");
  }

 private:
  static void noDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  static void serve(int listener) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) return;
    noDelay(fd);
    std::vector<uint8_t> buf;
    for (;;) {
      uint8_t head[4];
      if (!readAll(fd, head, 4)) break;
      uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
      buf.resize(4 + size_t(n));
      memcpy(buf.data(), head, 4);
      if (!readAll(fd, buf.data() + 4, n) || !writeAll(fd, buf.data(), buf.size())) break;
    }
    ::close(fd);
  }

  std::thread server;
  int client = -1;
  ep::Bytes back;
};

// ---- measurement ----

// Round trips per second: the median of the timed runs, after a warm-up.
double rate(const std::function<void()>& once) {
  auto timed = [&](double seconds) {
    auto start = Clock::now();
    auto until = start + std::chrono::duration<double>(seconds);
    long n = 0;
    do {
      once();
      ++n;
    } while (Clock::now() < until);
    return n / std::chrono::duration<double>(Clock::now() - start).count();
  };
  timed(std::min(0.3, runSeconds));
  std::vector<double> rates;
  for (int i = 0; i < repetitions; ++i) rates.push_back(timed(runSeconds));
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

// Microseconds to decode one framed message into a DOM as the receiver
// thread does (from memory) and to release that DOM: medians of the runs.
struct Stages {
  double eventsUs, decodeUs, releaseUs;
};

Stages decodeStages(const ep::Bytes& frame) {
  std::vector<unsigned char> body(frame.begin() + 4, frame.end());
  uint32_t length = static_cast<uint32_t>(body.size());
  std::vector<double> events, decode, release;
  // The wire decoding alone: the events go to no handler.
  auto until = Clock::now() + std::chrono::duration<double>(runSeconds);
  do {
    conntest::MemoryStream* stream = new conntest::MemoryStream(body);
    auto t0 = Clock::now();
    {
      ReceiveDocumentHandler parser(stream);
      parser.setDataSize(length);
      parser.parse(nullptr);
    }
    events.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    stream->destroy();
  } while (Clock::now() < until);
  until = Clock::now() + std::chrono::duration<double>(runSeconds * repetitions);
  do {
    conntest::MemoryStream* stream = new conntest::MemoryStream(body);
    DOM::Document* dom = DocumentImpl::newDocument();
    auto t0 = Clock::now();
    {
      SAXtoDOM builder(dom);
      ReceiveDocumentHandler parser(stream);
      parser.setDataSize(length);
      parser.setDocumentHandler(&builder);
      parser.parse(nullptr);
    }
    auto t1 = Clock::now();
    dom->destroy();
    auto t2 = Clock::now();
    stream->destroy();
    decode.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    release.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  } while (Clock::now() < until);
  std::sort(events.begin(), events.end());
  std::sort(decode.begin(), decode.end());
  std::sort(release.begin(), release.end());
  return {events[events.size() / 2], decode[decode.size() / 2], release[release.size() / 2]};
}

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return atol(line.c_str() + n + 1);
  }
  return -1;
}

// Sets the resident high-water mark back to the current resident size.
bool resetPeak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

std::string size(size_t bytes) {
  char buf[32];
  if (bytes >= 1024 * 1024) {
    snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
  } else {
    snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
  }
  return buf;
}

// The control functions of the shim library the driver loads (the same
// handle: the library stays loaded for the whole run).
TESTSHIM_CONFIGURE shimConfigure = nullptr;
TESTSHIM_RESET shimReset = nullptr;

void openShim() {
  void* h = dlopen(TESTSHIM_CREATE_PATH, RTLD_LAZY);
  if (!h) fail(std::string("cannot open the test shim: ") + dlerror());
  const TestShimControls controls = TestShimControls::of(h);
  shimConfigure = controls.configure;
  shimReset = controls.reset;
  if (!shimConfigure || !shimReset) fail("the test shim lacks its control functions");
}

// The publisher of the shim waits for the shutdown, however long the run.
void configureShim() {
  if (shimConfigure("start-timeout 600000\n") != 0) fail("shim script refused");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--seconds=", 10) == 0) {
      runSeconds = atof(argv[i] + 10);
    } else if (strncmp(argv[i], "--reps=", 7) == 0) {
      repetitions = atoi(argv[i] + 7);
    } else if (strncmp(argv[i], "--kb=", 5) == 0) {
      onlyKb = size_t(atol(argv[i] + 5));
    } else {
      fprintf(stderr, "usage: rvtx_bench [--seconds=S] [--reps=N] [--kb=K]\n");
      return 2;
    }
  }
  if (runSeconds <= 0 || repetitions < 1) fail("--seconds and --reps must be positive");

  if (KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())), nullptr) != 0) {
    fail("KEM_Startup failed");
  }
  workDir.reset(new testsupport::TempDir("rvtx_bench"));
  workFolder = workDir->path();
  if (workFolder.empty()) fail("no scratch folder");
  makeCertificate();

  StatusLog::initialize();
  StatusLog::setLogFolder(workFolder.c_str());
  TraceOutput::initialize(0, nullptr);
  StreamInterface_factoryInit();
  SocketStream::initialize();
  tracer = Trace_new("rvtx bench");
  openShim();
  configureShim();

  // Peak memory first, while the heap is fresh: the frame is built before
  // the mark is reset, so only the loader's side counts.
  long peakKb = -1;
  size_t bigBytes = 0;
  {
    ep::Bytes big = executeFrameOf(10u << 20);
    bigBytes = big.size();
    Session s(false);
    long before = -1;
    if (resetPeak()) before = statusKb("VmRSS");
    s.roundTrip(big);
    long peak = statusKb("VmHWM");
    if (!s.replySucceeded()) fail("the 10 MB execute did not succeed");
    if (before >= 0 && peak >= 0) peakKb = peak - before;
  }

  struct Row {
    std::string label;
    size_t bytes;
    double echo, tcp, tls;
    Stages stages;
  };
  std::vector<Row> rows;
  std::vector<size_t> kbs = {1, 100};
  if (onlyKb) kbs = {onlyKb};
  for (size_t kb : kbs) {
    ep::Bytes frame = executeFrameOf(kb * 1024);
    Row row{std::to_string(kb) + " KB", frame.size(), 0, 0, 0, {0, 0, 0}};
    row.stages = decodeStages(frame);
    {
      Echo e;
      row.echo = rate([&] { e.roundTrip(frame); });
    }
    {
      Session s(false);
      s.roundTrip(frame);
      if (!s.replySucceeded()) fail("the execute did not succeed");
      row.tcp = rate([&] { s.roundTrip(frame); });
    }
    {
      Session s(true);
      s.roundTrip(frame);
      if (!s.replySucceeded()) fail("the execute did not succeed over TLS");
      row.tls = rate([&] { s.roundTrip(frame); });
    }
    // The shim records every call: start each size with an empty record.
    shimReset();
    configureShim();
    rows.push_back(row);
  }

  printf("\nSubscriber execute round trips per second over loopback (median of %d x %.1f s)\n\n",
         repetitions, runSeconds);
  printf("| document | wire bytes | raw TCP echo | loader, TCP | loader, TLS 1.3 | TCP / echo |\n");
  printf("|----------|-----------:|-------------:|------------:|----------------:|-----------:|\n");
  bool met = true;
  for (const Row& r : rows) {
    double ratio = r.tcp / r.echo;
    if (ratio < 0.5) met = false;
    printf("| %-8s | %10zu | %12.0f | %11.0f | %15.0f | %9.2f |\n", r.label.c_str(), r.bytes, r.echo,
           r.tcp, r.tls, ratio);
  }
  printf("\nTarget (loader over TCP at least half the raw echo): %s\n", met ? "met" : "NOT met");
  printf("\nThe receiver's decoding from memory: events alone (no handler), into a DOM, and the\n"
         "release of that DOM (medians, microseconds)\n\n");
  printf("| document | events only | into a DOM | DOM, MB/s | release | echo round trip |\n");
  printf("|----------|------------:|-----------:|----------:|--------:|----------------:|\n");
  for (const Row& r : rows) {
    printf("| %-8s | %11.1f | %10.1f | %9.0f | %7.1f | %15.1f |\n", r.label.c_str(),
           r.stages.eventsUs, r.stages.decodeUs, r.bytes / r.stages.decodeUs / 1.048576,
           r.stages.releaseUs, 1e6 / r.echo);
  }
  if (peakKb >= 0) {
    printf("Peak resident memory while the loader takes one %s execute: +%.1f MB (%.2f x the message)\n",
           size(bigBytes).c_str(), peakKb / 1024.0, peakKb * 1024.0 / double(bigBytes));
  } else {
    printf("Peak resident memory: not available (/proc/self/clear_refs)\n");
  }

  Trace_destroy(tracer);
  StreamInterface_factoryCleanup();
  TraceOutput::cleanup();
  StatusLog::cleanup();
  KEM_Cleanup(nullptr);
  workDir.reset();
  return 0;
}
