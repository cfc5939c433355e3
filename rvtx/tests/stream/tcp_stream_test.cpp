// Plain TCP over loopback: exchange, one peer at a time, peer close, wake-up
// by disconnect from another thread, and writes to a reset peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "rvtx/socket_stream.h"
#include "stream_test_support.h"

namespace {

using namespace streamtest;

// Loose bound for "woken quickly": far above the real few milliseconds, far
// below "never".
const auto kWakeBound = std::chrono::seconds(10);

// A server stream on a fresh loopback port accepting in a thread, and a
// client stream connected to it.
struct Pair {
  SocketStream server;
  SocketStream client;
  int port = 0;

  bool open() {
    port = freePort();
    const std::string p = std::to_string(port);
    if (server.init(("address=127.0.0.1 port=" + p).c_str()) != 0) return false;
    if (client.init(("hostname=127.0.0.1 port=" + p).c_str()) != 0) return false;
    auto accepted = std::async(std::launch::async, [this] { return server.connect(); });
    const int rc = connectWithRetry(client, 5000);
    return rc == 0 && accepted.get() == 0;
  }
};

TEST(TcpStream, ExchangeThenPeerClose) {
  Pair pair;
  ASSERT_TRUE(pair.open());
  EXPECT_TRUE(pair.server.isConnected());
  EXPECT_TRUE(pair.client.isConnected());
  EXPECT_GE(pair.server.getSocket(), 0);

  ASSERT_EQ(writeText(pair.client, "hello\n"), 0);
  std::string line;
  ASSERT_EQ(readLine(pair.server, line), 0);
  EXPECT_EQ(line, "hello\n");

  // A large write arrives whole.
  const std::string big(1 << 20, 'x');
  auto reader = std::async(std::launch::async, [&] {
    size_t got = 0;
    char buf[65536];
    while (got < big.size()) {
      int count = 0;
      if (pair.client.read(buf, sizeof buf, count) != 0 || count == 0) break;
      got += static_cast<size_t>(count);
    }
    return got;
  });
  int count = 0;
  ASSERT_EQ(pair.server.write(big.data(), static_cast<int>(big.size()), count), 0);
  EXPECT_EQ(count, static_cast<int>(big.size()));
  EXPECT_EQ(reader.get(), big.size());

  // The peer's close reads as 0 bytes with no error.
  ASSERT_EQ(pair.client.disconnect(), 0);
  EXPECT_FALSE(pair.client.isConnected());
  char buf[16];
  ASSERT_EQ(pair.server.read(buf, sizeof buf, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pair.server.disconnect(), 0);
  EXPECT_FALSE(pair.server.isConnected());
}

TEST(TcpStream, SecondPeerIsRefusedWhileOneIsServed) {
  Pair pair;
  ASSERT_TRUE(pair.open());
  SocketStream second;
  ASSERT_EQ(second.init(("hostname=localhost port=" + std::to_string(pair.port)).c_str()), 0);
  EXPECT_EQ(second.connect(), ECONNREFUSED);
  EXPECT_FALSE(second.isConnected());
  // The first one is still served.
  ASSERT_EQ(writeText(pair.client, "still here\n"), 0);
  std::string line;
  ASSERT_EQ(readLine(pair.server, line), 0);
  EXPECT_EQ(line, "still here\n");
}

TEST(TcpStream, DisconnectWakesAcceptAndTheStreamServesAgain) {
  SocketStream server;
  const int port = freePort();
  ASSERT_EQ(server.init(("address=127.0.0.1 port=" + std::to_string(port)).c_str()), 0);
  auto accepted = std::async(std::launch::async, [&] { return server.connect(); });
  // Give the thread time to block in accept.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(server.disconnect(), 0);
  ASSERT_EQ(accepted.wait_for(kWakeBound), std::future_status::ready);
  const int rc = accepted.get();
  EXPECT_EQ(rc, EINTR);
  EXPECT_TRUE(server.wasInterrupted(rc));
  EXPECT_FALSE(server.isConfigError(rc));

  // The same stream accepts the next peer.
  auto again = std::async(std::launch::async, [&] { return server.connect(); });
  const int fd = connectLoopback(port, 5000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(again.get(), 0);
  close(fd);
}

TEST(TcpStream, DisconnectWakesRead) {
  Pair pair;
  ASSERT_TRUE(pair.open());
  auto reading = std::async(std::launch::async, [&] {
    char buf[16];
    int count = -1;
    const int rc = pair.server.read(buf, sizeof buf, count);
    return std::make_pair(rc, count);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(pair.server.disconnect(), 0);
  ASSERT_EQ(reading.wait_for(kWakeBound), std::future_status::ready);
  const auto result = reading.get();
  EXPECT_EQ(result.first, EINTR);
  EXPECT_EQ(result.second, 0);
  // Calls after the disconnect are refused the same way, not run on a
  // closed descriptor.
  char buf[4];
  int count = 0;
  EXPECT_EQ(pair.server.read(buf, sizeof buf, count), EINTR);
  EXPECT_EQ(pair.server.write("x", 1, count), EINTR);
}

TEST(TcpStream, WriteToResetPeerFailsAndTheProcessLives) {
  SocketStream server;
  const int port = freePort();
  ASSERT_EQ(server.init(("port=" + std::to_string(port)).c_str()), 0);
  auto accepted = std::async(std::launch::async, [&] { return server.connect(); });
  const int fd = connectLoopback(port, 5000);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(accepted.get(), 0);
  linger lg = {1, 0};  // close sends a reset
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);

  const std::string chunk(65536, 'y');
  int rc = 0;
  for (int i = 0; i < 200 && rc == 0; ++i) {
    int count = 0;
    rc = server.write(chunk.data(), static_cast<int>(chunk.size()), count);
    if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(rc == ECONNRESET || rc == EPIPE) << rc;
  EXPECT_FALSE(server.isConfigError(rc));
  EXPECT_TRUE(server.isConnected());  // until the owner disconnects
  EXPECT_EQ(server.disconnect(), 0);
}

TEST(TcpStream, CallsWithoutAConnection) {
  SocketStream s;
  char buf[4];
  int count = 7;
  EXPECT_EQ(s.connect(), -20001);
  EXPECT_EQ(s.read(buf, sizeof buf, count), EBADF);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s.write(buf, sizeof buf, count), EBADF);
  EXPECT_EQ(s.read(nullptr, 4, count), EINVAL);
  EXPECT_EQ(s.write(buf, -1, count), EINVAL);
  EXPECT_EQ(s.disconnect(), 0);

  // Nobody listens: refused, and the socket is gone again.
  SocketStream client;
  ASSERT_EQ(client.init(("hostname=127.0.0.1 port=" + std::to_string(freePort())).c_str()), 0);
  EXPECT_EQ(client.connect(), ECONNREFUSED);
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
