// The command port: the challenge, the response checks, each command, the
// peer check, the client time limit, the client side against our own
// server, and unloads that race with the accept.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "loader_test_support.h"
#include "port_hog.h"
#include "rvtx/remote_loader.h"
#include "rvtx/stream_errors.h"
#include "rvtx/trace_output.h"
#include "testsupport/wait.h"

namespace loadertest {
namespace {

const char* kLoaderPassword = "commandpw";

std::string sha1(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// A command-port client made of plain socket calls.
class RawClient {
 public:
  ~RawClient() { close(); }
  // Connects to 127.0.0.1:port, from the address from when one is given;
  // retries while the server is not listening yet.
  bool connect(int port, const char* from = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      close();
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      timeval tv{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (from) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool send(const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool sendU32(uint32_t v) {
    std::string b(4, '\0');
    b[0] = static_cast<char>(v >> 24);
    b[1] = static_cast<char>(v >> 16);
    b[2] = static_cast<char>(v >> 8);
    b[3] = static_cast<char>(v);
    return send(b);
  }
  // Exactly n bytes, or fewer when the server closed (or 5 s passed).
  std::string read(size_t n) {
    std::string out;
    while (out.size() < n) {
      char buf[256];
      ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  std::string readChallenge() {
    std::string len = read(4);
    if (len.size() != 4) return std::string();
    uint32_t l = (uint32_t(uint8_t(len[0])) << 24) | (uint32_t(uint8_t(len[1])) << 16) |
                 (uint32_t(uint8_t(len[2])) << 8) | uint32_t(uint8_t(len[3]));
    return read(l);
  }
  // Authenticates with the right response; the answer byte.
  int authenticate(const char* password) {
    std::string challenge = readChallenge();
    std::string response = sha1(sha1(password) + challenge);
    sendU32(static_cast<uint32_t>(response.size()));
    send(response);
    std::string answer = read(1);
    return answer.size() == 1 ? static_cast<unsigned char>(answer[0]) : -1;
  }

  int fd = -1;
};

// A client call is retried while the port refuses connections (before the
// loop listens).
template <typename F>
void whenListening(F f) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    try {
      f();
      return;
    } catch (connection_error_code&) {
      if (std::chrono::steady_clock::now() > end) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The server carries a command out after the client has sent it: the tests
// wait for its effect (at most 5 s).
using testsupport::eventually;

// A loader serving its command port on a thread of its own.
class CommandPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    dir = newFolder("cmd");
    loader.reset(new TestLoader("port=1", port));
    loader->setPasswordFolder(dir.c_str());
    loader->setCommandClientTimeoutMs(5000);
    const char* pw[2] = {kLoaderPassword, "driverpw"};
    loader->setPasswords(pw);
    loader->createTracer();
    savedFile = std::string(TraceOutput::getTraceFilename());
  }
  void TearDown() override {
    stopLoop();
    loader.reset();
    TraceOutput::setLevel(9);
    TraceOutput::setTraceFile(savedFile.c_str());
    RemoteLoader::setPasswordPrompt(nullptr);
  }
  void startLoop() {
    done = std::async(std::launch::async, [this] { loader->commandLoop(); });
  }
  // True when the loop ended within the time.
  bool loopEnds(int ms = 5000) {
    return done.valid() && done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
  void stopLoop() {
    if (!done.valid()) return;
    loader->unload(nullptr);
    EXPECT_TRUE(loopEnds(10000));
    done.get();
  }

  int port = 0;
  std::string dir;
  std::unique_ptr<TestLoader> loader;
  std::future<void> done;
  std::string savedFile;
};

TEST(Challenge, IsTheLocalTimeInAFixedForm) {
  struct tm t {};
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_year = 126;
  t.tm_hour = 7;
  t.tm_min = 40;
  t.tm_sec = 46;
  EXPECT_EQ("<12/15/26 07:40:46.123>", std::string(RemoteLoader::formatChallenge(t, 123)));
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_year = 100;
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  EXPECT_EQ("<01/01/00 00:00:00.007>", std::string(RemoteLoader::formatChallenge(t, 7)));
}

TEST_F(CommandPortTest, SendsAChallengeAndAnswersTheResponse) {
  startLoop();
  struct Case {
    const char* name;
    uint32_t declaredSize;
    std::string response;  // empty: the right one
    int answer;            // -1: none, the connection is dropped
    const char* logText;
  } cases[] = {
      {"wrong response", 20, std::string(20, 'x'), 0,
       "Invalid response to challenge during command authentication"},
      {"one byte", 1, "x", 0, "Invalid response to challenge during command authentication"},
      {"largest size", 1024, std::string(1024, 'y'), 0,
       "Invalid response to challenge during command authentication"},
      {"size 0", 0, "", -1, "Bad response size during command authentication"},
      {"size 1025", 1025, std::string(1025, 'z'), -1,
       "Bad response size during command authentication"},
      {"short response", 20, std::string(10, 'x'), -1,
       "Error receiving response during command authentication"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t mark = logSize();
    RawClient client;
    ASSERT_TRUE(client.connect(port));
    std::string challenge = client.readChallenge();
    EXPECT_EQ(23u, challenge.size());
    EXPECT_TRUE(std::regex_match(challenge, std::regex(R"(<\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d>)")))
        << challenge;
    client.sendU32(c.declaredSize);
    if (c.declaredSize != 0) client.send(c.response);
    if (std::string(c.name) == "short response") shutdown(client.fd, SHUT_WR);
    std::string answer = client.read(1);
    if (c.answer < 0) {
      EXPECT_EQ(0u, answer.size());
    } else {
      ASSERT_EQ(1u, answer.size());
      EXPECT_EQ(c.answer, answer[0]);
    }
    EXPECT_TRUE(waitForLog(mark, c.logText)) << logSince(mark);
  }
  // The right response is accepted and the loop still serves.
  RawClient client;
  ASSERT_TRUE(client.connect(port));
  EXPECT_EQ(1, client.authenticate(kLoaderPassword));
  client.send(std::string(1, '\x01'));
  EXPECT_TRUE(loopEnds());
  EXPECT_TRUE(loader->quitSet());
}

TEST_F(CommandPortTest, CarriesOutEachCommand) {
  startLoop();
  const std::string newTrace = dir + "/other-trace.log";
  std::string nameWithZero("abc\0def", 7);
  auto traceFileCommand = [](const std::string& name, uint32_t declared) {
    std::string b(1, '\x03');
    b += static_cast<char>(declared >> 24);
    b += static_cast<char>(declared >> 16);
    b += static_cast<char>(declared >> 8);
    b += static_cast<char>(declared);
    return b + name;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int level;              // expected trace level afterwards
    std::string traceFile;  // expected trace file afterwards ("=" unchanged)
    const char* logText;    // in the status log, or null
  } cases[] = {
      {"level 200", std::string("\x02\xC8", 2), 200, "=", nullptr},
      {"level 0", std::string("\x02\x00", 2), 0, "=", nullptr},
      {"new trace file", traceFileCommand(newTrace, static_cast<uint32_t>(newTrace.size())), 9,
       newTrace, nullptr},
      {"stop trace file", traceFileCommand("", 0), 9, "", nullptr},
      {"name too long", traceFileCommand(std::string(10, 'n'), 5000), 9, "=", nullptr},
      {"name with zero byte", traceFileCommand(nameWithZero, 7), 9, "=", nullptr},
      {"name cut short", traceFileCommand("abc", 10), 9, "=", nullptr},
      {"unknown command", std::string(1, '\x09'), 9, "=", "Received invalid command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceOutput::setLevel(9);
    TraceOutput::setTraceFile(savedFile.c_str());
    size_t mark = logSize();
    RawClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(1, client.authenticate(kLoaderPassword));
    client.send(c.bytes);
    if (std::string(c.name) == "name cut short") shutdown(client.fd, SHUT_WR);
    // The server closes after one command.
    EXPECT_EQ(0u, client.read(1).size());
    EXPECT_EQ(c.level, TraceOutput::getLevel());
    EXPECT_EQ(c.traceFile == "=" ? savedFile : c.traceFile,
              std::string(TraceOutput::getTraceFilename()));
    if (c.logText) {
      EXPECT_TRUE(waitForLog(mark, c.logText));
    }
    EXPECT_FALSE(loader->quitSet());
  }
}

TEST_F(CommandPortTest, DropsAPeerThatIsNotTheLoopbackAddress) {
  startLoop();
  size_t mark = logSize();
  RawClient client;
  if (!client.connect(port, "127.0.0.2")) GTEST_SKIP() << "127.0.0.2 is not usable here";
  // No challenge: the connection is closed at once.
  EXPECT_EQ(0u, client.read(4).size());
  EXPECT_TRUE(waitForLog(mark, "Non-local host address tried to connect to command port"));
  RawClient local;
  ASSERT_TRUE(local.connect(port));
  EXPECT_EQ(1, local.authenticate(kLoaderPassword));
}

TEST_F(CommandPortTest, ASilentClientIsDroppedInTime) {
  loader->setCommandClientTimeoutMs(200);
  startLoop();
  size_t mark = logSize();
  RawClient silent;
  ASSERT_TRUE(silent.connect(port));
  EXPECT_EQ(23u, silent.readChallenge().size());
  // Says nothing; the loader gives up on it and serves the next client.
  EXPECT_EQ(0u, silent.read(1).size());
  EXPECT_TRUE(waitForLog(mark, "Error receiving response during command authentication"));
  whenListening([&] { RemoteLoader::sendUnload(port, kLoaderPassword); });
  EXPECT_TRUE(loopEnds());
}

TEST_F(CommandPortTest, ClientSendsEachCommand) {
  startLoop();
  const std::string newTrace = dir + "/client-trace.log";
  // Only the low byte of the level is sent: 200.
  whenListening([&] { RemoteLoader::sendChangeTraceLevel(port, 0x1C8, kLoaderPassword); });
  EXPECT_TRUE(eventually([] { return TraceOutput::getLevel() == 200; }));
  whenListening([&] { RemoteLoader::sendChangeTraceFile(port, newTrace.c_str(), kLoaderPassword); });
  EXPECT_TRUE(eventually([&] { return newTrace == std::string(TraceOutput::getTraceFilename()); }));
  whenListening([&] { RemoteLoader::sendChangeTraceFile(port, nullptr, kLoaderPassword); });
  EXPECT_TRUE(eventually([] { return std::string(TraceOutput::getTraceFilename()).empty(); }));

  std::string error;
  try {
    whenListening([&] { RemoteLoader::sendUnload(port, "not the password"); });
  } catch (runtime_error_code& e) {
    error = e.what();
  }
  EXPECT_EQ("Invalid password for command authentication", error);
  EXPECT_FALSE(loader->quitSet());

  // Without a password the prompt is asked (twice); nothing is an error.
  static int prompts;
  prompts = 0;
  RemoteLoader::setPasswordPrompt([]() -> char* {
    ++prompts;
    return nullptr;
  });
  error.clear();
  try {
    whenListening([&] { RemoteLoader::sendUnload(port, nullptr); });
  } catch (runtime_error_code& e) {
    error = e.what();
  }
  EXPECT_EQ("Missing password for command authentication", error);
  EXPECT_EQ(2, prompts);
  EXPECT_FALSE(loader->quitSet());

  RemoteLoader::setPasswordPrompt([]() -> char* {
    char* p = new char[std::strlen(kLoaderPassword) + 1];
    std::strcpy(p, kLoaderPassword);
    return p;
  });
  whenListening([&] { RemoteLoader::sendUnload(port, nullptr); });
  EXPECT_TRUE(loopEnds());
  EXPECT_TRUE(loader->quitSet());
}

TEST(CommandClient, FailsWithoutAServer) {
  const int port = freePort();
  EXPECT_THROW(RemoteLoader::sendUnload(port, "pw"), connection_error_code);
}

TEST_F(CommandPortTest, AServiceRefusesTheUnloadCommandButNotItsOwn) {
  loader->setAsService(true);
  startLoop();
  whenListening([&] { RemoteLoader::sendUnload(port, kLoaderPassword); });
  // Still serving:
  whenListening([&] { RemoteLoader::sendChangeTraceLevel(port, 5, kLoaderPassword); });
  EXPECT_TRUE(eventually([] { return TraceOutput::getLevel() == 5; }));
  EXPECT_FALSE(loader->quitSet());
  loader->unload(nullptr);
  EXPECT_TRUE(loopEnds());
  EXPECT_TRUE(loader->quitSet());
}

TEST_F(CommandPortTest, EndsWhenThePortIsTaken) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(fd, 4));
  size_t mark = logSize();
  startLoop();
  EXPECT_TRUE(loopEnds());
  EXPECT_TRUE(loader->quitSet());
  EXPECT_TRUE(waitForLog(mark, "Command port is already in use"));
  ::close(fd);
}

// An outsider who keeps the command port busy (connecting and closing at
// once, or holding silent connections, more than the loop serves at a
// time) delays a command by no more than a few seconds: every command and
// the final unload get through.
TEST_F(CommandPortTest, AHogOnThePortDelaysCommandsBySecondsAtMost) {
  loader->setCommandClientTimeoutMs(20000);
  startLoop();
  for (const HogKind& h : kHogKinds) {
    SCOPED_TRACE(h.name);
    PortHog hog(port, h.mode, RemoteLoader::kMaxCommandClients + 4);
    ASSERT_TRUE(eventually([&] { return hog.connections() >= 10; }, 10000));
    for (int level : {3, 4, 5}) {
      SCOPED_TRACE(level);
      const auto began = std::chrono::steady_clock::now();
      whenListening([&] { RemoteLoader::sendChangeTraceLevel(port, level, kLoaderPassword); });
      EXPECT_TRUE(eventually([&] { return TraceOutput::getLevel() == level; }));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      EXPECT_LT(seconds, 5.0);
    }
  }
  PortHog hog(port, PortHog::kSilent, RemoteLoader::kMaxCommandClients + 4);
  ASSERT_TRUE(eventually([&] { return hog.connections() >= 10; }, 10000));
  const auto began = std::chrono::steady_clock::now();
  whenListening([&] { RemoteLoader::sendUnload(port, kLoaderPassword); });
  EXPECT_TRUE(loopEnds(5000));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 5.0);
  EXPECT_TRUE(loader->quitSet());
}

// An unload from another thread at any moment of the loop's start reaches
// the accept: the loop always ends.
TEST(CommandPortUnload, AlwaysReachesTheAccept) {
  const std::string dir = newFolder("race");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const int port = freePort();
    TestLoader loader("port=1", port);
    loader.setPasswordFolder(dir.c_str());
    auto done = std::async(std::launch::async, [&] { loader.commandLoop(); });
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
    loader.unload(nullptr);
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10)));
  }
}

// The loader's own unload that comes before the loop has started (a fatal
// error on the driver thread during start) is kept: the loop ends at once.
TEST(CommandPortUnload, AnEarlierUnloadIsNotForgotten) {
  TestLoader loader("port=1", freePort());
  loader.unload(nullptr);
  auto done = std::async(std::launch::async, [&] { loader.commandLoop(); });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(loader.quitSet());
}

}  // namespace
}  // namespace loadertest
