// An outsider who keeps a loopback port busy, for the tests of the engine
// port and the command port: on a thread of its own it connects again and
// again, and either closes at once, stays silent (holding several
// connections, each made again as soon as the loader drops it), or sends
// bytes that are no message. It runs until stop() or its time limit.
#ifndef RVTX_TESTS_LOADER_PORT_HOG_H
#define RVTX_TESTS_LOADER_PORT_HOG_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace loadertest {

class PortHog {
 public:
  enum Mode { kReconnect, kSilent, kGarbage };

  // Starts at once; held: the connections a silent hog keeps open.
  PortHog(int port, Mode mode, int held = 12) : port(port), mode(mode), held(held) {
    thread = std::thread([this] { run(); });
  }
  ~PortHog() { stop(); }
  PortHog(const PortHog&) = delete;
  PortHog& operator=(const PortHog&) = delete;

  void stop() {
    stopped.store(true);
    if (thread.joinable()) thread.join();
  }
  // Connections made so far.
  unsigned long connections() const { return made.load(); }

 private:
  // A new connection, or -1 (nobody listens now).
  int dial() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return -1;
    }
    made.fetch_add(1);
    return fd;
  }

  void run() {
    static const char kGarbageBytes[] = "\x00\x00\x00\x05\x40\x01\x99\x99\x99";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<int> open;
    while (!stopped.load() && std::chrono::steady_clock::now() < end) {
      if (mode != kSilent) {
        int fd = dial();
        if (fd < 0) continue;
        if (mode == kGarbage) {
          ssize_t n = ::send(fd, kGarbageBytes, sizeof kGarbageBytes - 1, MSG_NOSIGNAL);
          (void)n;
        }
        ::close(fd);
        continue;
      }
      while (static_cast<int>(open.size()) < held) {
        int fd = dial();
        if (fd < 0) break;
        open.push_back(fd);
      }
      // A connection the loader dropped reads as its end: made again.
      std::vector<pollfd> fds;
      for (int fd : open) fds.push_back(pollfd{fd, POLLIN, 0});
      if (fds.empty() || poll(fds.data(), fds.size(), 5) <= 0) continue;
      for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        char b[64];
        if (::recv(fds[i].fd, b, sizeof b, MSG_DONTWAIT) > 0) continue;
        ::close(fds[i].fd);
        open.erase(open.begin() + static_cast<long>(i));
      }
    }
    for (int fd : open) ::close(fd);
  }

  const int port;
  const Mode mode;
  const int held;
  std::atomic<bool> stopped{false};
  std::atomic<unsigned long> made{0};
  std::thread thread;
};

// The kinds of hog every port test runs against.
struct HogKind {
  const char* name;
  PortHog::Mode mode;
};
inline const HogKind kHogKinds[] = {
    {"reconnects at once", PortHog::kReconnect},
    {"stays silent", PortHog::kSilent},
    {"sends garbage", PortHog::kGarbage},
};

}  // namespace loadertest

#endif
