// The peer against small in-test servers over loopback TCP and TLS. The
// servers are written directly on sockets and OpenSSL so that they share no
// code with the peer.
#include "enginepeer/peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace enginepeer {
namespace {

// Server end of one accepted connection.
struct Link {
  // Link owns neither handle: TestServer::run() frees ssl and closes fd after the handler returns.
  // A null ssl means plain TCP, and the methods below choose between the OpenSSL and the socket
  // call on that basis.
  int fd = -1;
  SSL* ssl = nullptr;

  // Reads exactly n bytes; false when the stream ends or fails first.
  bool readAll(uint8_t* p, size_t n) {
    // One read may return fewer bytes than asked for, since TCP keeps no message boundaries, so
    // this loops until the count is complete.
    size_t got = 0;
    while (got < n) {
      long r = ssl ? SSL_read(ssl, p + got, int(n - got)) : long(::recv(fd, p + got, n - got, 0));
      // Zero or negative covers an orderly close, an error and the five-second socket timeout set
      // in run(); callers cannot tell them apart.
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  bool writeAll(const Bytes& b) {
    size_t done = 0;
    // An empty buffer skips the loop and counts as success, which lets the ReadFailures rows that
    // send nothing use the same handler.
    while (done < b.size()) {
      // Without MSG_NOSIGNAL, a send to a peer that has already closed would raise SIGPIPE and end
      // the whole test program instead of returning an error.
      long r = ssl ? SSL_write(ssl, b.data() + done, int(b.size() - done))
                   : long(::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL));
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }
  // One whole frame, length included.
  bool readFrame(Bytes& frame) {
    // assign() discards any earlier content, so a caller can pass the same buffer for frame after
    // frame.
    frame.assign(4, 0);
    if (!readAll(frame.data(), 4)) return false;
    // The length is big-endian and does not count itself: 00 00 00 0E means 14 more bytes, so the
    // finished frame holds 18.
    uint32_t n = (uint32_t(frame[0]) << 24) | (uint32_t(frame[1]) << 16) | (uint32_t(frame[2]) << 8) | frame[3];
    // Checked before the resize, so a wrong length cannot ask for up to 4 GiB. Exactly 16 MiB is
    // still accepted.
    if (n > (1u << 24)) return false;
    frame.resize(4 + n);
    // A keep-alive has length 0: nothing more is read, and the frame is just its four zero bytes.
    return readAll(frame.data() + 4, n);
  }
  // Besides collecting bytes, handlers call this to hold the connection open until the peer closes
  // it or five seconds pass without data.
  Bytes readToEnd() {
    Bytes all;
    uint8_t buf[512];
    for (;;) {
      long r = ssl ? SSL_read(ssl, buf, sizeof buf) : long(::recv(fd, buf, sizeof buf, 0));
      if (r <= 0) return all;
      all.insert(all.end(), buf, buf + r);
    }
  }
};

// cert, key and root are PEM file paths. An empty cert means no certificate is loaded; an empty
// root means the other side is not verified.
struct ServerTls {
  bool enabled = false;
  bool asClient = false;  // run the TLS client handshake on the accepted socket
  std::string cert, key, root;
};

// Accepts one connection on 127.0.0.1 and runs handler on it in a thread.
class TestServer {
 public:
  // Bind and listen finish before the constructor returns, so port() is valid at once and a
  // connect succeeds even if the thread has not reached accept() yet. Whatever the handler
  // captures by reference must outlive the server.
  explicit TestServer(std::function<void(Link&)> handler, ServerTls tls = {}) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays zero, so the kernel picks a free port and getsockname() below reports which
    // one. Tests therefore cannot collide on a fixed port.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, handler, tls] { run(handler, tls); });
  }
  // The join comes first because run() still uses listener_, and destroying a joinable std::thread
  // would terminate the program. After the join, everything the handler wrote can be read by the
  // test thread.
  ~TestServer() {
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  bool handshakeOk() const { return handshakeOk_; }

 private:
  void run(const std::function<void(Link&)>& handler, const ServerTls& tls) {
    pollfd p{listener_, POLLIN, 0};
    // If no peer connects, the thread gives up after five seconds, so the destructor's join still
    // returns.
    if (poll(&p, 1, 5000) <= 0) return;
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{5, 0};  // no test may hang on a silent peer
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Link link;
    link.fd = c;
    if (!tls.enabled) {
      handler(link);
    } else {
      // TLS_method() can play either role; the choice between SSL_connect and SSL_accept below
      // decides which one this connection takes.
      SSL_CTX* ctx = SSL_CTX_new(TLS_method());
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      bool ok = true;
      // The certificate is loaded before the key, so OpenSSL can check that the two belong
      // together.
      if (!tls.cert.empty())
        ok = SSL_CTX_use_certificate_file(ctx, tls.cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx, tls.key.c_str(), SSL_FILETYPE_PEM) == 1;
      if (ok && !tls.root.empty()) {
        ok = SSL_CTX_load_verify_locations(ctx, tls.root.c_str(), nullptr) == 1;
        // For a TLS client, SSL_VERIFY_PEER alone makes a bad server certificate fatal. A TLS
        // server with only that flag would still let a client without a certificate through, hence
        // the second flag.
        SSL_CTX_set_verify(ctx, tls.asClient ? SSL_VERIFY_PEER : SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           nullptr);
      }
      EXPECT_TRUE(ok) << "test server TLS set-up";
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      // A failed handshake is not reported as a test failure here, because some tests provoke one.
      // The handler is skipped and the connection closed, and the test judges the peer's own
      // status.
      if (ok && (tls.asClient ? SSL_connect(ssl) : SSL_accept(ssl)) == 1) {
        handshakeOk_ = true;
        link.ssl = ssl;
        handler(link);
        // Sends close_notify, so the peer can tell an orderly end of the TLS stream from a cut
        // connection.
        SSL_shutdown(ssl);
      }
      // SSL_set_fd() does not hand over ownership of the socket, so freeing ssl leaves c open for
      // the close() below.
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      ERR_clear_error();
    }
    ::close(c);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> handshakeOk_{false};
  std::thread thread_;
};

// The frame goes back with its length and command byte untouched. The loop ends when the peer
// closes, a read times out or a length exceeds readFrame's limit.
void echo(Link& link) {
  Bytes frame;
  while (link.readFrame(frame))
    if (!link.writeAll(frame)) return;
}

// Also the base for tlsOptions(). Tests that need a quick timeout lower ioTimeoutMs afterwards.
PeerOptions plainOptions(uint16_t port) {
  PeerOptions o;
  o.port = port;
  o.ioTimeoutMs = 5000;
  return o;
}

// Sends each document and expects it back unchanged.
void expectEcho(PeerConnection& peer) {
  // The comparison below is on text, so each document must be spelled exactly as toXml() writes
  // it. The 70,000-character one exceeds the 16,384-byte limit of a TLS record, so over TLS it
  // takes at least five.
  const struct {
    uint8_t command;
    std::string xml;
  } docs[] = {
      {CONNECTION_HANDSHAKE, handshakeXml("secret")},
      {CONNECTION_SUBSCRIBER_EXECUTE, "<qel><input><add a=\"\xC3\xA9\">\xF0\x9F\x98\x80</add></input></qel>"},
      {CONNECTION_PUBLISHER_REPLY, "<r>" + std::string(70000, 'x') + "</r>"},  // spans several reads and records
  };
  for (const auto& d : docs) {
    // Each reply is read before the next document is sent, and echo() takes in a whole frame
    // before it answers, so the two sides never block while both are writing. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_TRUE(peer.sendXml(d.command, d.xml).ok());
    Message m;
    Status st = peer.receive(m);
    ASSERT_TRUE(st.ok()) << st.toString();
    EXPECT_EQ(m.command, d.command);
    EXPECT_EQ(toXml(m.events), d.xml);
  }
}

TEST(LoopbackTcp, EchoesDocuments) {
  TestServer server(echo);
  PeerConnection peer;
  ASSERT_TRUE(peer.connect(plainOptions(server.port())).ok());
  EXPECT_FALSE(peer.usingTls());
  expectEcho(peer);
  peer.close();
}

TEST(LoopbackTcp, KeepAlivePolicies) {
  // Shared by the three blocks below, whose handlers capture it by reference. Each block's server
  // is joined at the end of its scope, before the next one starts.
  Bytes message;
  ASSERT_TRUE(encodeMessage(CONNECTION_SUBSCRIBER_EXECUTE,
                            {Event::startElement(u"a", {{u"x", u"1"}}), Event::endElement(u"a")}, message)
                  .ok());
  const Bytes ka = keepAliveFrame();

  {  // consumed: two keep-alives before the message are skipped and counted
    TestServer server([&](Link& l) {
      l.writeAll(ka);
      l.writeAll(ka);
      l.writeAll(message);
      l.readToEnd();
    });
    PeerConnection peer;
    // The options leave keepAlives at its default, so this block also fixes what the default
    // policy is.
    ASSERT_TRUE(peer.connect(plainOptions(server.port())).ok());
    Message m;
    ASSERT_TRUE(peer.receive(m).ok());
    EXPECT_EQ(m.command, CONNECTION_SUBSCRIBER_EXECUTE);
    EXPECT_EQ(peer.keepAlivesReceived(), 2u);
  }
  {  // answered: the server sees four zero bytes before it sends the message
    // The 0xEE filler differs from a keep-alive's zero bytes, so the final comparison can only
    // pass if the peer really sent an answer.
    Bytes answer(4, 0xEE);
    std::optional<TestServer> server;
    server.emplace([&](Link& l) {
      l.writeAll(ka);
      // The server reads the answer before it sends the message, so the peer has to reply from
      // within receive(), while it is still waiting.
      l.readAll(answer.data(), 4);
      l.writeAll(message);
      l.readToEnd();
    });
    PeerOptions o = plainOptions(server->port());
    o.keepAlives = KeepAlivePolicy::kAnswer;
    PeerConnection peer;
    ASSERT_TRUE(peer.connect(o).ok());
    Message m;
    ASSERT_TRUE(peer.receive(m).ok());
    EXPECT_EQ(m.command, CONNECTION_SUBSCRIBER_EXECUTE);
    // Closing first ends the server's readToEnd() at once; otherwise the join in reset() could
    // wait for the socket timeout.
    peer.close();
    server.reset();  // joins the server thread
    EXPECT_EQ(answer, keepAliveFrame());
  }
  {  // returned to the caller
    TestServer server([&](Link& l) {
      l.writeAll(ka);
      l.writeAll(message);
      l.readToEnd();
    });
    PeerOptions o = plainOptions(server.port());
    o.keepAlives = KeepAlivePolicy::kReturn;
    PeerConnection peer;
    ASSERT_TRUE(peer.connect(o).ok());
    Message m;
    bool isKa = false;
    ASSERT_TRUE(peer.receive(m, &isKa).ok());
    EXPECT_TRUE(isKa);
    // isKa is still true from the previous call, so the check after this one shows that receive()
    // also clears the flag for an ordinary message.
    ASSERT_TRUE(peer.receive(m, &isKa).ok());
    EXPECT_FALSE(isKa);
    EXPECT_EQ(m.command, CONNECTION_SUBSCRIBER_EXECUTE);
  }
}

TEST(LoopbackTcp, RawOperationsDeliverExactBytes) {
  Bytes received;
  // Held in an optional so that the test can destroy the server, and so join its thread, before it
  // looks at received.
  std::optional<TestServer> server;
  server.emplace([&](Link& l) { received = l.readToEnd(); });
  PeerConnection peer;
  ASSERT_TRUE(peer.connect(plainOptions(server->port())).ok());

  Bytes expected;
  Bytes message;
  ASSERT_TRUE(encodeMessage(CONNECTION_DRIVER_START, {Event::startElement(u"a"), Event::endElement(u"a")}, message).ok());
  // The length split over three writes with pauses, then the body.
  ASSERT_TRUE(peer.sendSplit(message, {1, 2, 4}, 20).ok());
  // The cuts are offsets into the frame: 1, 2 and 4 give writes of one, one and two length bytes.
  // The stream still carries the message once, unchanged.
  expected.insert(expected.end(), message.begin(), message.end());
  ASSERT_TRUE(peer.sendKeepAlive().ok());
  expected.insert(expected.end(), 4, 0);
  // Broken frames can follow one another because the server only collects bytes and parses
  // nothing. The check is that sendMalformed() sends just what malformedFrame() builds.
  for (Malformed kind : allMalformedKinds()) {
    ASSERT_TRUE(peer.sendMalformed(kind, CONNECTION_PUBLISHER_EXECUTE).ok());
    Bytes f = malformedFrame(kind, CONNECTION_PUBLISHER_EXECUTE);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(peer.sendRaw(Bytes{0xAB, 0xCD}).ok());
  expected.insert(expected.end(), {0xAB, 0xCD});
  // Descending cut offsets are refused. Nothing is added to expected, so the final comparison also
  // shows that no byte went out before the refusal.
  EXPECT_EQ(peer.sendSplit(message, {3, 2}, 0).code(), Code::kBadArgument);

  // After a half-close the peer still reads: it sees the server's close.
  ASSERT_TRUE(peer.shutdownWrite().ok());
  Message m;
  EXPECT_EQ(peer.receive(m).code(), Code::kClosed);
  peer.close();
  server.reset();
  EXPECT_EQ(received, expected);
}

TEST(LoopbackTcp, ReadFailures) {
  // An end of stream before any byte is kClosed, but after part of a frame it is kTruncated: the
  // body row promises 0x0A = 10 bytes and sends two. Rows that stall with bad bytes show that the
  // error comes from those bytes alone; a peer waiting for more would report kTimeout.
  struct Row {
    const char* what;
    Bytes sent;
    bool stall;  // keep the connection open after sending
    Code code;
  } rows[] = {
      {"closed at once", {}, false, Code::kClosed},
      {"closed inside the length", {0x00, 0x00}, false, Code::kTruncated},
      {"closed inside the body", {0x00, 0x00, 0x00, 0x0A, 0x04, 0x01}, false, Code::kTruncated},
      {"length above the limit", {0x7F, 0xFF, 0xFF, 0xFF}, true, Code::kTooLarge},
      {"unknown indicator", malformedFrame(Malformed::kIndicatorEight), true, Code::kBadIndicator},
      {"count beyond the message", malformedFrame(Malformed::kAttributeCountBeyondBody), true, Code::kTruncated},
      {"silence", {}, true, Code::kTimeout},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TestServer server([&](Link& l) {
      l.writeAll(r.sent);
      if (r.stall) l.readToEnd();
    });
    PeerOptions o = plainOptions(server.port());
    // Short enough to keep the silent row quick, and well below the server's five seconds, so the
    // peer is the one that gives up first.
    o.ioTimeoutMs = 150;
    PeerConnection peer;
    ASSERT_TRUE(peer.connect(o).ok());
    Message m;
    Status st = peer.receive(m);
    EXPECT_EQ(st.code(), r.code) << st.toString();
    peer.close();
  }
}

TEST(LoopbackTcp, RefusedConnect) {
  // A bound socket that does not listen refuses connections.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The socket stays bound until the loop is over, which keeps any other process from listening on
  // this port in the meantime.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // With or without time allowed for connecting, a refusal must end as kIo and not as a timeout.
  for (int retryMs : {0, 120}) {
    PeerOptions o = plainOptions(ntohs(a.sin_port));
    o.connectTimeoutMs = retryMs;
    PeerConnection peer;
    Status st = peer.connect(o);
    EXPECT_EQ(st.code(), Code::kIo) << st.toString();
    EXPECT_FALSE(peer.isOpen());
    Message m;
    // Calls on a peer that never opened report kIo, which keeps them distinct from kClosed, the
    // end of a working connection.
    EXPECT_EQ(peer.receive(m).code(), Code::kIo);
    EXPECT_EQ(peer.sendKeepAlive().code(), Code::kIo);
  }
  ::close(s);
}

// --- TLS ---------------------------------------------------------------------

bool run(const std::vector<std::string>& args) { return testsupport::runQuietly(args); }

// The certificates and keys are made once for the suite and kept in static members, because
// GoogleTest creates a new fixture object for each test.
class LoopbackTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_.reset(new testsupport::TempDir("enginepeer-tls"));
    dir_ = scratch_->path();
    ASSERT_FALSE(dir_.empty());
    // A self-signed certificate is its own root, so the tests can pass the same file as
    // certificate and as trusted root. The -nodes option leaves the key unencrypted.
    auto selfSigned = [](const std::string& cert, const std::string& key, const std::string& cn, const std::string& san) {
      return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + cn, "-addext", "subjectAltName=" + san});
    };
    // This certificate names the address the tests connect to. The second one names another host,
    // so it can pass the chain check and still fail the name check.
    ASSERT_TRUE(selfSigned(path("cert.pem"), path("key.pem"), "127.0.0.1", "IP:127.0.0.1"));
    ASSERT_TRUE(selfSigned(path("other.pem"), path("other_key.pem"), "other.example", "DNS:other.example"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(path("pass.txt")) << "peer-pass\n";
    ASSERT_TRUE(run({"openssl", "pkey", "-in", path("key.pem"), "-aes256", "-passout", "file:" + path("pass.txt"),
                     "-out", path("key_enc.pem")}));
  }
  static void TearDownTestSuite() {
    scratch_.reset();
    dir_.clear();
  }
  static std::string path(const std::string& name) { return dir_ + "/" + name; }

  // role is the peer's TLS role; the test server must take the opposite one through
  // ServerTls::asClient.
  static PeerOptions tlsOptions(uint16_t port, TlsRole role) {
    PeerOptions o = plainOptions(port);
    o.tls = true;
    o.tlsRole = role;
    return o;
  }

  static std::unique_ptr<testsupport::TempDir> scratch_;
  static std::string dir_;
};

std::unique_ptr<testsupport::TempDir> LoopbackTls::scratch_;
std::string LoopbackTls::dir_;

// The usual set-up: the loader runs the TLS client handshake and verifies
// the engine's certificate; the peer is the TLS server.
TEST_F(LoopbackTls, PeerAsTlsServer) {
  struct Row {
    const char* what;
    std::string key;
    std::string pass;
  } rows[] = {
      {"plain key", path("key.pem"), ""},
      {"key with pass phrase", path("key_enc.pem"), "peer-pass"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ServerTls tls;
    tls.enabled = true;
    // The TLS roles run against the TCP ones: the side that accepted the connection starts the
    // handshake.
    tls.asClient = true;
    tls.root = path("cert.pem");
    TestServer server(echo, tls);
    PeerOptions o = tlsOptions(server.port(), TlsRole::kServer);
    o.certFile = path("cert.pem");
    o.keyFile = r.key;
    o.keyPass = r.pass;
    PeerConnection peer;
    Status st = peer.connect(o);
    ASSERT_TRUE(st.ok()) << st.toString();
    EXPECT_TRUE(peer.usingTls());
    expectEcho(peer);
    peer.close();
  }
}

// A loader told "sslmode=server" presents its certificate; the peer
// verifies it (chain and IP address) and may present its own.
TEST_F(LoopbackTls, PeerAsTlsClient) {
  for (bool mutual : {false, true}) {
    SCOPED_TRACE(mutual ? "with client certificate" : "without client certificate");
    ServerTls tls;
    tls.enabled = true;
    tls.cert = path("cert.pem");
    tls.key = path("key.pem");
    // A root on the accepting side makes run() demand a client certificate, so the mutual round
    // fails if the peer presents none.
    if (mutual) tls.root = path("cert.pem");
    TestServer server(echo, tls);
    PeerOptions o = tlsOptions(server.port(), TlsRole::kClient);
    o.rootFile = path("cert.pem");
    if (mutual) {
      o.certFile = path("cert.pem");
      o.keyFile = path("key.pem");
    }
    PeerConnection peer;
    Status st = peer.connect(o);
    ASSERT_TRUE(st.ok()) << st.toString();
    // The echo matters for the mutual round: in TLS 1.3 a client finishes its handshake before the
    // server has judged its certificate, so a successful connect() alone does not show acceptance.
    expectEcho(peer);
    peer.close();
  }
}

TEST_F(LoopbackTls, SetUpAndHandshakeFailures) {
  // Rows two and three differ only in verifyName: the chain is good in both, so the name check
  // alone decides between kTls and kOk. A missing certificate option is kBadArgument, while files
  // that do not fit and failed handshakes are kTls.
  struct Row {
    const char* what;
    TlsRole role;
    std::string serverCert, serverKey, serverRoot;  // test server's side
    std::string cert, key, pass, root;              // peer's side
    bool verifyName;
    Code code;
  } rows[] = {
      {"loader certificate from an untrusted root", TlsRole::kClient, path("cert.pem"), path("key.pem"), "", "", "", "",
       path("other.pem"), true, Code::kTls},
      {"loader certificate for another name", TlsRole::kClient, path("other.pem"), path("other_key.pem"), "", "", "",
       "", path("other.pem"), true, Code::kTls},
      {"name check switched off", TlsRole::kClient, path("other.pem"), path("other_key.pem"), "", "", "", "",
       path("other.pem"), false, Code::kOk},
      {"server role without certificate", TlsRole::kServer, "", "", path("cert.pem"), "", "", "", "", true,
       Code::kBadArgument},
      {"wrong pass phrase", TlsRole::kServer, "", "", path("cert.pem"), path("cert.pem"), path("key_enc.pem"), "nope",
       "", true, Code::kTls},
      {"key of another certificate", TlsRole::kServer, "", "", path("cert.pem"), path("cert.pem"),
       path("other_key.pem"), "", "", true, Code::kTls},
      {"loader does not trust the peer", TlsRole::kServer, "", "", path("other.pem"), path("cert.pem"), path("key.pem"),
       "", "", true, Code::kTls},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ServerTls tls;
    tls.enabled = true;
    tls.asClient = r.role == TlsRole::kServer;
    tls.cert = r.serverCert;
    tls.key = r.serverKey;
    tls.root = r.serverRoot;
    TestServer server(echo, tls);
    PeerOptions o = tlsOptions(server.port(), r.role);
    o.certFile = r.cert;
    o.keyFile = r.key;
    o.keyPass = r.pass;
    o.rootFile = r.root;
    o.verifyHostName = r.verifyName;
    PeerConnection peer;
    Status st = peer.connect(o);
    EXPECT_EQ(st.code(), r.code) << st.toString();
    // A failed connect() must not leave a half-open peer behind. close() then runs on failed peers
    // as well, so it has to accept one that is not open.
    EXPECT_EQ(peer.isOpen(), r.code == Code::kOk);
    peer.close();
  }
}

}  // namespace
}  // namespace enginepeer
