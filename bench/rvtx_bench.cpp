// The remote loader benchmark: subscriber execute round trips per second
// over loopback, the loader (Connection + Driver hosting the test shim,
// which answers at once) on its own threads and the engine peer on the main
// thread, for documents of about 1 KB and 100 KB, over plain TCP and TLS.
// The ceiling of each is an echo over the same transport: a thread that
// reads each framed message and answers with a frame of the loader's own
// reply size (the loader's reply bytes), over plain TCP, and over TLS with
// the same certificate and the same TLS settings as the loader. The engine
// peer's connection is the sending side of both.
//
// Every ratio is paired: the loader and its echo are timed right after each
// other, in alternating order from round to round, and the figure is the
// median of the rounds' ratios. The receiver's decoding of one message from
// memory (events alone, and built into a DOM) is paired the same way. Then
// the peak resident memory while the loader takes one 10 MB document.
//
//   rvtx_bench [--seconds=S] [--reps=N] [--kb=K]
//   rvtx_bench [--kb=K] --profile=events|dom|loader[:COUNT]
//
// --kb=K times only the document of about K KB (for a profile of one size).
// --profile decodes the message of that size (100 KB by default) COUNT
// times, events alone or into a DOM, and nothing else (for callgrind with
// --toggle-collect='*profileRuns*'), or runs COUNT round trips through the
// loader over TCP (for perf); --kb must come first.
// Each side of a round runs S seconds (default 0.5), over N rounds (default
// 7), after a short warm-up. At the end, one element of k empty attributes
// is decoded into a DOM for growing k (hostile input; linear time shows as
// a constant time per attribute). Certificates are made with the openssl
// command in a fresh temporary folder (P-256, self-signed) and removed at
// the end.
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

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

namespace ep = enginepeer;
using Clock = std::chrono::steady_clock;

int profileLoader = 0;  // --profile=loader:COUNT: round trips over TCP only
double runSeconds = 0.5;
int repetitions = 7;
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

// The engine peer's side of a connection to a loopback port: in TLS, the
// server role with the benchmark's certificate.
ep::PeerOptions peerOptions(int port, bool tls) {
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
  return o;
}

// One engine connection with a running driver: the loader's Connection
// listening on a free loopback port, the Driver hosting the test shim on a
// thread of its own, and the engine peer connected to it.
class Session {
 public:
  explicit Session(bool tls) : port(freePort()), conn(connectionString(port, tls).c_str()) {
    conn.setTracer(tracer);
    const std::string failure = rvtxtest::connectEngine(conn, peer, peerOptions(port, tls));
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

  // The last reply as it came over the wire: length, then body.
  ep::Bytes replyFrame() const {
    ep::Bytes frame(4 + reply.size());
    uint32_t n = static_cast<uint32_t>(reply.size());
    frame[0] = uint8_t(n >> 24);
    frame[1] = uint8_t(n >> 16);
    frame[2] = uint8_t(n >> 8);
    frame[3] = uint8_t(n);
    std::copy(reply.begin(), reply.end(), frame.begin() + 4);
    return frame;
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

// ---- the echo ----

// A byte stream over a connected socket, optionally with TLS in the client
// role (the loader's role against an engine peer without "sslmode"): the
// same certificate as trusted root, TLS 1.2 as the floor, as the loader's
// socket stream sets it up.
class EchoStream {
 public:
  EchoStream(int fd, bool tls) : fd(fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!tls) return;
    ctx = SSL_CTX_new(TLS_method());
    if (!ctx) return;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(ctx, certFile().c_str(), nullptr) != 1) return;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    tlsUp = ssl != nullptr;
  }
  ~EchoStream() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    ERR_clear_error();
    ::close(fd);
  }
  EchoStream(const EchoStream&) = delete;
  EchoStream& operator=(const EchoStream&) = delete;

  bool usable(bool tls) const { return !tls || tlsUp; }

  bool readAll(uint8_t* p, size_t n) {
    while (n > 0) {
      long got = ssl ? SSL_read(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)))
                     : ::read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  bool writeAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      long put = ssl ? SSL_write(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)))
                     : ::send(fd, p, n, MSG_NOSIGNAL);
      if (put <= 0) return false;
      p += put;
      n -= size_t(put);
    }
    return true;
  }

 private:
  int fd;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  bool tlsUp = false;
};

// The ceiling of the loader: a thread listening where the loader would,
// answering every framed message with `answer` (a whole frame), and the
// engine peer connected to it exactly as to the loader.
class Echo {
 public:
  Echo(bool tls, const ep::Bytes& answer) : answer(answer) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      fail("echo listener");
    }
    server = std::thread([this, listener, tls] { serve(listener, tls); });
    check(peer.connect(peerOptions(ntohs(a.sin_port), tls)), "echo connect");
  }

  ~Echo() {
    peer.close();
    server.join();
  }

  void roundTrip(const ep::Bytes& frame) {
    check(peer.sendRaw(frame), "echo send");
    bool keepAlive = true;
    while (keepAlive) check(peer.readFrame(back, keepAlive), "echo read");
  }

 private:
  void serve(int listener, bool tls) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) return;
    EchoStream stream(fd, tls);
    if (!stream.usable(tls)) return;
    std::vector<uint8_t> buf;
    for (;;) {
      uint8_t head[4];
      if (!stream.readAll(head, 4)) break;
      uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
      buf.resize(size_t(n));
      if (!stream.readAll(buf.data(), n) || !stream.writeAll(answer.data(), answer.size())) break;
    }
  }

  ep::Bytes answer;
  std::thread server;
  ep::PeerConnection peer;
  ep::Bytes back;
};

// ---- measurement ----

// Round trips per second of one side for runSeconds.
double rateOf(const std::function<void()>& once, double seconds) {
  auto start = Clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  long n = 0;
  do {
    once();
    ++n;
  } while (Clock::now() < until);
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Two sides timed back to back, in alternating order from round to round:
// the median of each side's figure and of the rounds' ratios (a / b).
struct Paired {
  double a, b, ratio;
};

Paired pair(const std::function<double()>& a, const std::function<double()>& b) {
  std::vector<double> as, bs, ratios;
  for (int round = 0; round < repetitions; ++round) {
    double x, y;
    if (round % 2 == 0) {
      x = a();
      y = b();
    } else {
      y = b();
      x = a();
    }
    as.push_back(x);
    bs.push_back(y);
    ratios.push_back(x / y);
  }
  return {medianOf(as), medianOf(bs), medianOf(ratios)};
}

// The loader against its echo over one transport: round trips per second.
Paired loaderAndEcho(const ep::Bytes& frame, bool tls) {
  Session s(tls);
  s.roundTrip(frame);
  if (!s.replySucceeded()) fail(tls ? "the execute did not succeed over TLS" : "the execute did not succeed");
  Echo e(tls, s.replyFrame());
  rateOf([&] { s.roundTrip(frame); }, std::min(0.3, runSeconds));
  rateOf([&] { e.roundTrip(frame); }, std::min(0.3, runSeconds));
  return pair([&] { return rateOf([&] { s.roundTrip(frame); }, runSeconds); },
              [&] { return rateOf([&] { e.roundTrip(frame); }, runSeconds); });
}

// Microseconds to decode one framed message as the receiver thread does
// (from memory): the events alone with no handler, and built into a DOM
// (released after each run, outside the time); paired, and the DOM's
// release on its own.
struct Stages {
  Paired decode;  // a: into a DOM, b: events only (microseconds)
  double releaseUs;
};

Stages decodeStages(const ep::Bytes& frame) {
  std::vector<unsigned char> body(frame.begin() + 4, frame.end());
  uint32_t length = static_cast<uint32_t>(body.size());
  std::vector<double> release;
  // Median microseconds of one decode over about `seconds`.
  auto eventsOnly = [&](double seconds) {
    std::vector<double> t;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    do {
      conntest::MemoryStream* stream = new conntest::MemoryStream(body);
      auto t0 = Clock::now();
      {
        ReceiveDocumentHandler parser(stream);
        parser.setDataSize(length);
        parser.parse(nullptr);
      }
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      stream->destroy();
    } while (Clock::now() < until);
    return medianOf(t);
  };
  auto intoDom = [&](double seconds) {
    std::vector<double> t;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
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
      t.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      release.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    } while (Clock::now() < until);
    return medianOf(t);
  };
  eventsOnly(0.1);
  intoDom(0.1);
  Stages st;
  st.decode = pair([&] { return intoDom(runSeconds / 2); }, [&] { return eventsOnly(runSeconds / 2); });
  st.releaseUs = medianOf(release);
  return st;
}

// The receiver's decoding of one message COUNT times, events alone or into
// a DOM (released each time), for an instruction count under callgrind.
__attribute__((noinline)) void profileRuns(const ep::Bytes& frame, bool dom, int count) {
  std::vector<unsigned char> body(frame.begin() + 4, frame.end());
  for (int i = 0; i < count; ++i) {
    conntest::MemoryStream* stream = new conntest::MemoryStream(body);
    DOM::Document* doc = dom ? DocumentImpl::newDocument() : nullptr;
    {
      SAXtoDOM builder(doc);
      ReceiveDocumentHandler parser(stream);
      parser.setDataSize(static_cast<uint32_t>(body.size()));
      if (doc) parser.setDocumentHandler(&builder);
      parser.parse(nullptr);
    }
    if (doc) doc->destroy();
    stream->destroy();
  }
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

// Hostile input after login: one element with k empty attributes (two bytes
// each), decoded from memory into a DOM as the receiver thread does, and the
// DOM released. Time linear in k shows as a constant time per attribute.
void printEmptyAttributes() {
  printf("\nOne element with k empty attributes, decoded into a DOM (one run each)\n\n");
  printf("| k | message | decode + release | ns per attribute |\n");
  printf("|--:|--------:|-----------------:|-----------------:|\n");
  for (uint32_t k : {250000u, 500000u, 1000000u, 2000000u}) {
    std::vector<unsigned char> body = {CONNECTION_SUBSCRIBER_EXECUTE, START_DOCUMENT, START_ELEMENT,
                                       1, 'a'};
    unsigned char form[WireFormat::kMaxCountBytes];
    const int n = WireFormat::encodeCount(k, form);
    body.insert(body.end(), form, form + n);
    body.resize(body.size() + 2 * size_t(k), 0);
    body.insert(body.end(), {END_ELEMENT, 1, 'a', END_DOCUMENT});
    conntest::MemoryStream* stream = new conntest::MemoryStream(body);
    DOM::Document* dom = DocumentImpl::newDocument();
    auto t0 = Clock::now();
    {
      SAXtoDOM builder(dom);
      ReceiveDocumentHandler parser(stream);
      parser.setDataSize(static_cast<uint32_t>(body.size()));
      parser.setDocumentHandler(&builder);
      parser.parse(nullptr);
    }
    dom->destroy();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stream->destroy();
    printf("| %u | %s | %.3f s | %.0f |\n", k, size(body.size()).c_str(), seconds, seconds * 1e9 / k);
  }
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

// The loader's services and the scratch folder go; the exit status.
int cleanUp() {
  Trace_destroy(tracer);
  StreamInterface_factoryCleanup();
  TraceOutput::cleanup();
  StatusLog::cleanup();
  KEM_Cleanup(nullptr);
  workDir.reset();
  return 0;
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
    } else if (strncmp(argv[i], "--profile=", 10) == 0) {
      const char* what = argv[i] + 10;
      const char* colon = strchr(what, ':');
      const int count = colon ? atoi(colon + 1) : 1;
      const std::string kind(what, colon ? size_t(colon - what) : strlen(what));
      if ((kind != "events" && kind != "dom" && kind != "loader") || count < 1) {
        fail("--profile=events|dom|loader[:COUNT]");
      }
      if (kind != "loader") {
        profileRuns(executeFrameOf((onlyKb ? onlyKb : 100) * 1024), kind == "dom", count);
        return 0;
      }
      profileLoader = count;
    } else {
      fprintf(stderr, "usage: rvtx_bench [--seconds=S] [--reps=N] [--kb=K] [--profile=events|dom|loader[:COUNT]]\n");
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

  if (profileLoader) {
    ep::Bytes frame = executeFrameOf((onlyKb ? onlyKb : 100) * 1024);
    {
      Session s(false);
      for (int i = 0; i < profileLoader; ++i) s.roundTrip(frame);
    }
    return cleanUp();
  }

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
    size_t bytes, replyBytes;
    Paired tcp, tls;  // a: loader, b: echo (round trips per second)
    Stages stages;
  };
  std::vector<Row> rows;
  std::vector<size_t> kbs = {1, 100};
  if (onlyKb) kbs = {onlyKb};
  for (size_t kb : kbs) {
    ep::Bytes frame = executeFrameOf(kb * 1024);
    Row row{std::to_string(kb) + " KB", frame.size(), 0, {}, {}, {}};
    fprintf(stderr, "%s: decoding\n", row.label.c_str());
    row.stages = decodeStages(frame);
    fprintf(stderr, "%s: loader and echo over TCP\n", row.label.c_str());
    row.tcp = loaderAndEcho(frame, false);
    fprintf(stderr, "%s: loader and echo over TLS\n", row.label.c_str());
    row.tls = loaderAndEcho(frame, true);
    {
      Session s(false);
      s.roundTrip(frame);
      row.replyBytes = s.replyFrame().size();
    }
    // The shim records every call: start each size with an empty record.
    shimReset();
    configureShim();
    rows.push_back(row);
  }

  printf("\nSubscriber execute round trips per second over loopback, each paired with an echo\n"
         "that answers with the loader's reply (median of %d rounds of %.1f s a side)\n\n",
         repetitions, runSeconds);
  printf("| document | wire bytes | reply bytes | TCP echo | loader, TCP | TCP / echo | TLS echo | loader, TLS | TLS / echo |\n");
  printf("|----------|-----------:|------------:|---------:|------------:|-----------:|---------:|------------:|-----------:|\n");
  for (const Row& r : rows) {
    printf("| %-8s | %10zu | %11zu | %8.0f | %11.0f | %10.2f | %8.0f | %11.0f | %10.2f |\n",
           r.label.c_str(), r.bytes, r.replyBytes, r.tcp.b, r.tcp.a, r.tcp.ratio, r.tls.b, r.tls.a,
           r.tls.ratio);
  }
  printf("\nThe receiver's decoding from memory, paired: events alone (no handler) and into a\n"
         "DOM (medians, microseconds), and the release of that DOM\n\n");
  printf("| document | events only | into a DOM | DOM / events | DOM, MB/s | release |\n");
  printf("|----------|------------:|-----------:|-------------:|----------:|--------:|\n");
  for (const Row& r : rows) {
    printf("| %-8s | %11.1f | %10.1f | %12.2f | %9.0f | %7.1f |\n", r.label.c_str(),
           r.stages.decode.b, r.stages.decode.a, r.stages.decode.ratio,
           r.bytes / r.stages.decode.a / 1.048576, r.stages.releaseUs);
  }
  printf("\nTargets\n\n");
  for (const Row& r : rows) {
    double want = r.bytes > 10000 ? 0.25 : 0.5;
    printf("%-8s loader / echo over TCP: %.3f >= %.2f %s\n", r.label.c_str(), r.tcp.ratio, want,
           r.tcp.ratio >= want ? "met" : "MISSED");
    if (r.bytes > 10000) {
      printf("%-8s DOM from the wire / events only: %.3f <= 1.50 %s\n", r.label.c_str(),
             r.stages.decode.ratio, r.stages.decode.ratio <= 1.5 ? "met" : "MISSED");
    }
  }
  if (peakKb >= 0) {
    printf("\nPeak resident memory while the loader takes one %s execute: +%.1f MB (%.2f x the message)\n",
           size(bigBytes).c_str(), peakKb / 1024.0, peakKb * 1024.0 / double(bigBytes));
  } else {
    printf("Peak resident memory: not available (/proc/self/clear_refs)\n");
  }

  printEmptyAttributes();

  return cleanUp();
}
