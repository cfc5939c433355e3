// TLS against the openssl command as a real peer, in both roles: verified
// exchange, refused unverified peers, refused TLS 1.1, PEM and DER files, a
// key with a pass phrase, the handshake time limit; and, between two of our
// streams, the TLS role swap and a read that never blocks a write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "rvtx/socket_stream.h"
#include "rvtx/stream_errors.h"
#include "stream_test_support.h"

namespace {

using namespace streamtest;

const auto kWakeBound = std::chrono::seconds(10);
const int kPeerStartMs = 10000;

// Certificates made by the openssl command for this test process: a CA, a
// server and a client certificate signed by it (P-256), a self-signed rogue
// certificate, DER copies and a pass-phrase-protected key.
class TlsStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch.reset(new testsupport::TempDir("streamtest"));
    dir = scratch->path();
    ASSERT_FALSE(dir.empty());
    auto path = [](const char* name) { return dir + "/" + name; };
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                         "-nodes"};
    auto req = [&](std::vector<std::string> args) {
      std::vector<std::string> all = {"openssl", "req"};
      all.insert(all.end(), ec.begin(), ec.end());
      all.insert(all.end(), args.begin(), args.end());
      return run(all);
    };
    ASSERT_TRUE(req({"-x509", "-days", "2", "-subj", "/CN=Stream Test CA", "-keyout",
                     path("ca_key.pem"), "-out", path("ca.pem"), "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"}));
    {
      FILE* f = std::fopen(path("ext.cnf").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
      std::fclose(f);
    }
    for (const char* who : {"server", "client"}) {
      const std::string w(who);
      ASSERT_TRUE(req({"-subj", "/CN=localhost", "-keyout", path((w + "_key.pem").c_str()),
                       "-out", path((w + ".csr").c_str())}));
      ASSERT_TRUE(run({"openssl", "x509", "-req", "-in", path((w + ".csr").c_str()), "-CA",
                       path("ca.pem"), "-CAkey", path("ca_key.pem"), "-CAcreateserial", "-days",
                       "2", "-extfile", path("ext.cnf"), "-out", path((w + ".pem").c_str())}));
    }
    ASSERT_TRUE(req({"-x509", "-days", "2", "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                     path("rogue_key.pem"), "-out", path("rogue.pem")}));
    ASSERT_TRUE(run({"openssl", "x509", "-in", path("server.pem"), "-outform", "DER", "-out",
                     path("server.der")}));
    ASSERT_TRUE(run({"openssl", "pkey", "-in", path("server_key.pem"), "-outform", "DER", "-out",
                     path("server_key.der")}));
    ASSERT_TRUE(run({"cp", path("server.pem"), path("locked.pem")}));
    ASSERT_TRUE(run({"openssl", "pkey", "-in", path("server_key.pem"), "-aes256", "-passout",
                     "pass:secret phrase", "-out", path("locked_key.pem")}));
  }

  static void TearDownTestSuite() {
    scratch.reset();
    dir.clear();
  }

  void TearDown() override { SocketStream::setHandshakeTimeout(SocketStream::kDefaultHandshakeTimeoutMs); }

  static std::string file(const char* name) { return dir + "/" + name; }

  // openssl s_server on a fresh port, echoing each line reversed; retried on
  // another port if the chosen one was taken meanwhile.
  static bool startServer(Child& peer, int& port, const std::vector<std::string>& extra) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = freePort();
      std::vector<std::string> args = {"openssl", "s_server", "-accept", std::to_string(port),
                                       "-naccept", "1", "-rev"};
      args.insert(args.end(), extra.begin(), extra.end());
      if (!peer.start(args)) return false;
      if (peer.waitForOutput("ACCEPT", kPeerStartMs)) return true;
      peer.stop();
    }
    return false;
  }

  // Our TLS server on a fresh port, accepting in a thread.
  static std::future<int> serve(SocketStream& server, int& port, const std::string& options) {
    port = freePort();
    const std::string conn = "address=127.0.0.1 port=" + std::to_string(port) + " " + options;
    EXPECT_EQ(server.init(conn.c_str()), 0) << conn;
    return std::async(std::launch::async, [&server] { return server.connect(); });
  }

  // openssl s_client to port, started once our server listens (a raw probe
  // would be taken as the one peer, so the client simply retries).
  static bool startClient(Child& peer, int port, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(port), "-quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return peer.start(args);
  }

  static std::unique_ptr<testsupport::TempDir> scratch;
  static std::string dir;
};

std::unique_ptr<testsupport::TempDir> TlsStream::scratch;
std::string TlsStream::dir;

TEST_F(TlsStream, OurClientVerifiesOpensslServer) {
  Child peer;
  int port = 0;
  ASSERT_TRUE(startServer(peer, port, {"-cert", file("server.pem"), "-key", file("server_key.pem")}));
  SocketStream client;
  const std::string conn =
      "hostname=localhost port=" + std::to_string(port) + " rootfile=" + file("ca.pem");
  ASSERT_EQ(client.init(conn.c_str()), 0);
  const int rc = client.connect();
  ASSERT_EQ(rc, 0) << errorText(client, rc);
  ASSERT_EQ(writeText(client, "hello\n"), 0);
  std::string line;
  ASSERT_EQ(readLine(client, line), 0);
  EXPECT_EQ(line, "olleh\n");
  EXPECT_EQ(client.disconnect(), 0);
}

struct RefusedServerCase {
  const char* name;
  const char* host;
  std::vector<std::string> peerArgs;
  const char* textPart;  // expected in our error text; null: not checked
};

TEST_F(TlsStream, OurClientRefusesServersItCannotTrust) {
  const RefusedServerCase cases[] = {
      {"self-signed", "localhost",
       {"-cert", file("rogue.pem"), "-key", file("rogue_key.pem")},
       "certificate verify failed (self-signed certificate)"},
      {"wrong name", "127.0.0.2",
       {"-cert", file("server.pem"), "-key", file("server_key.pem")},
       "certificate verify failed (IP address mismatch)"},
      {"TLS 1.1 only", "localhost",
       {"-cert", file("server.pem"), "-key", file("server_key.pem"), "-tls1_1", "-cipher",
        "DEFAULT@SECLEVEL=0"},
       "alert protocol version"},
  };
  for (const RefusedServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Child peer;
    int port = 0;
    ASSERT_TRUE(startServer(peer, port, c.peerArgs));
    SocketStream client;
    const std::string conn = std::string("hostname=") + c.host + " port=" + std::to_string(port) +
                             " rootfile=" + file("ca.pem");
    ASSERT_EQ(client.init(conn.c_str()), 0);
    const int rc = client.connect();
    EXPECT_TRUE(rc == STREAM_ERR_SSL_PROTOCOL || rc == STREAM_ERR_SSL_SYSCALL) << rc;
    const std::string text = errorText(client, rc);
    if (c.textPart != nullptr) {
      EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.isConfigError(rc));
  }
}

struct ServerFilesCase {
  const char* name;
  const char* options;  // {dir} is replaced by the certificate folder
};

TEST_F(TlsStream, OpensslClientVerifiesOurServer) {
  const ServerFilesCase cases[] = {
      {"PEM, derived key name", "certfile={dir}/server.pem"},
      {"DER", "certfile={dir}/server.der certform=DER keyform=DER"},
      {"pass phrase", "certfile={dir}/locked.pem keypass='secret phrase'"},
  };
  for (const ServerFilesCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string options = c.options;
    options.replace(options.find("{dir}"), 5, dir);
    SocketStream server;
    int port = 0;
    auto accepted = serve(server, port, options);
    Child peer;
    ASSERT_TRUE(startClient(peer, port, {"-CAfile", file("ca.pem"), "-verify_return_error"}));
    ASSERT_EQ(accepted.wait_for(kWakeBound), std::future_status::ready);
    const int rc = accepted.get();
    ASSERT_EQ(rc, 0) << errorText(server, rc) << "\n" << peer.outputSoFar();
    ASSERT_EQ(writeText(server, "ping\n"), 0);
    EXPECT_TRUE(peer.waitForOutput("ping\n", kPeerStartMs)) << peer.outputSoFar();
    ASSERT_TRUE(peer.send("pong\n"));
    std::string line;
    ASSERT_EQ(readLine(server, line), 0);
    EXPECT_EQ(line, "pong\n");
    EXPECT_EQ(server.disconnect(), 0);
  }
}

TEST_F(TlsStream, WrongPassPhraseFailsBeforeListening) {
  SocketStream server;
  const std::string conn = "port=" + std::to_string(freePort()) + " certfile=" +
                           file("locked.pem") + " keypass=wrong";
  ASSERT_EQ(server.init(conn.c_str()), 0);
  const int rc = server.connect();
  EXPECT_EQ(rc, STREAM_ERR_SSL_INIT);
  EXPECT_TRUE(server.isConfigError(rc));
  const std::string text = errorText(server, rc);
  EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

struct RefusedClientCase {
  const char* name;
  std::vector<std::string> peerArgs;
  const char* textPart;
};

TEST_F(TlsStream, OurServerRefusesClientsItCannotTrust) {
  const RefusedClientCase cases[] = {
      {"no client certificate", {"-CAfile", file("ca.pem")}, "peer did not return a certificate"},
      {"untrusted client certificate",
       {"-CAfile", file("ca.pem"), "-cert", file("rogue.pem"), "-key", file("rogue_key.pem")},
       "certificate verify failed"},
      {"TLS 1.1 only", {"-CAfile", file("ca.pem"), "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
       "unsupported protocol"},
  };
  for (const RefusedClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketStream server;
    int port = 0;
    auto accepted = serve(server, port,
                          "certfile=" + file("server.pem") + " rootfile=" + file("ca.pem"));
    Child peer;
    ASSERT_TRUE(startClient(peer, port, c.peerArgs));
    ASSERT_EQ(accepted.wait_for(kWakeBound), std::future_status::ready);
    const int rc = accepted.get();
    EXPECT_TRUE(rc == STREAM_ERR_SSL_PROTOCOL || rc == STREAM_ERR_SSL_SYSCALL) << rc;
    const std::string text = errorText(server, rc);
    EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
    EXPECT_FALSE(server.isConnected());
  }
  // The same server takes a client with a certificate from its root.
  SocketStream server;
  int port = 0;
  auto accepted =
      serve(server, port, "certfile=" + file("server.pem") + " rootfile=" + file("ca.pem"));
  Child peer;
  ASSERT_TRUE(startClient(peer, port, {"-CAfile", file("ca.pem"), "-cert", file("client.pem"),
                                       "-key", file("client_key.pem")}));
  const int rc = accepted.get();
  EXPECT_EQ(rc, 0) << errorText(server, rc);
}

// A peer that connects and says nothing does not hold the port for ever.
TEST_F(TlsStream, SilentPeerMeetsTheHandshakeLimit) {
  SocketStream::setHandshakeTimeout(200);
  SocketStream server;
  int port = 0;
  auto accepted = serve(server, port, "certfile=" + file("server.pem"));
  const int fd = connectLoopback(port, 5000);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(accepted.wait_for(kWakeBound), std::future_status::ready);
  EXPECT_EQ(accepted.get(), ETIMEDOUT);
  EXPECT_FALSE(server.isConnected());
  close(fd);

  // Within the limit, disconnect from another thread ends the wait as an
  // interruption.
  SocketStream::setHandshakeTimeout(SocketStream::kDefaultHandshakeTimeoutMs);
  SocketStream waiting;
  auto handshake = serve(waiting, port, "certfile=" + file("server.pem"));
  const int silent = connectLoopback(port, 5000);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(waiting.disconnect(), 0);
  ASSERT_EQ(handshake.wait_for(kWakeBound), std::future_status::ready);
  const int rc = handshake.get();
  EXPECT_EQ(rc, EINTR);
  EXPECT_TRUE(waiting.wasInterrupted(rc));
  EXPECT_FALSE(waiting.isConnected());
  close(silent);
}

// Two of our streams: the TCP server runs the TLS client role and the TCP
// client the TLS server role. A reader blocked on one session does not stop
// writes on it, and disconnect from another thread wakes the reader.
TEST_F(TlsStream, RoleSwapAndReadNeverBlocksWrite) {
  SocketStream server;
  int port = 0;
  auto accepted = serve(server, port, "sslmode=client rootfile=" + file("ca.pem"));
  SocketStream client;
  const std::string conn = "hostname=127.0.0.1 port=" + std::to_string(port) +
                           " sslmode=server certfile=" + file("server.pem");
  ASSERT_EQ(client.init(conn.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int crc = connectWithRetry(client, 5000);
  ASSERT_EQ(crc, 0) << errorText(client, crc);
  const int src = accepted.get();
  ASSERT_EQ(src, 0) << errorText(server, src);

  auto reading = std::async(std::launch::async, [&] {
    std::string line;
    const int rc = readLine(server, line);
    return std::make_pair(rc, line);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The reader waits; writes on the same session go through meanwhile.
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string line = "n" + std::to_string(i) + "\n";
    expected += line;
    ASSERT_EQ(writeText(server, line), 0);
  }
  std::string got;
  while (got.size() < expected.size()) {
    char buf[256];
    int count = 0;
    ASSERT_EQ(client.read(buf, sizeof buf, count), 0);
    ASSERT_GT(count, 0);
    got.append(buf, static_cast<size_t>(count));
  }
  EXPECT_EQ(got, expected);
  ASSERT_EQ(writeText(client, "answer\n"), 0);
  const auto answer = reading.get();
  EXPECT_EQ(answer.first, 0);
  EXPECT_EQ(answer.second, "answer\n");

  // Disconnect from another thread wakes a reader blocked in the session.
  auto blocked = std::async(std::launch::async, [&] {
    char buf[16];
    int count = 0;
    return client.read(buf, sizeof buf, count);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(client.disconnect(), 0);
  ASSERT_EQ(blocked.wait_for(kWakeBound), std::future_status::ready);
  EXPECT_EQ(blocked.get(), EINTR);
  // The peer sees the close as the end of the stream.
  char buf[16];
  int count = -1;
  EXPECT_EQ(server.read(buf, sizeof buf, count), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
