// Loopback ports.
#include "testsupport/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport {

namespace {

// Finds loopback TCP ports for tests and connects to them. Binding to port 0 lets the system
// choose a port, which getsockname reads back. freePort closes its socket, so the port is no
// longer held on return, while ReservedPort stays bound until it is destroyed.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Binds fd to an ephemeral loopback port; the port, or -1.
int bindEphemeral(int fd) {
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return -1;
  }
  return ntohs(a.sin_port);
}

}  // namespace

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int port = bindEphemeral(fd);
  ::close(fd);
  return port < 0 ? 0 : port;
}

ReservedPort::ReservedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) port_ = bindEphemeral(fd_);
}

ReservedPort::~ReservedPort() {
  if (fd_ >= 0) ::close(fd_);
}

int connectLoopback(int port, int retryMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
  for (;;) {
    // A new socket for each try: the state of one whose connect failed is unspecified.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    // Only a refusal, meaning nobody listens yet, is worth another try. With retryMs 0 there is
    // still one attempt.
    if (err != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
