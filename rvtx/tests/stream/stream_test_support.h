// Helpers of the stream tests: free ports, temporary folders, child
// processes (the openssl command as a real TLS peer) and small stream loops.
#ifndef RVTX_TESTS_STREAM_TEST_SUPPORT_H
#define RVTX_TESTS_STREAM_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "rvtx/socket_stream.h"

extern char** environ;

namespace streamtest {

using Clock = std::chrono::steady_clock;

// A loopback port that was free a moment ago (bound to 0 and released).
inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// A new private folder under the test folder (or /tmp).
inline std::string makeTempDir() {
  const char* base = std::getenv("VANTIX_TEST_TMP");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/streamtest.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) return std::string();
  return std::string(buf.data());
}

// A child process with its standard input and output (standard error goes
// to the same pipe) connected to us.
class Child {
public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& args) {
    stop();
    seen.clear();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    if (rc != 0) pid = -1;
    return rc == 0;
  }

  // Reads output until it contains text or ms pass; true when found.
  bool waitForOutput(const std::string& text, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(text) == std::string::npos) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p = {output, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(output, buf, sizeof buf);
      if (n <= 0) return seen.find(text) != std::string::npos;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  bool send(const std::string& text) {
    return ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  void stop() {
    if (input >= 0) close(input);
    input = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (output >= 0) close(output);
    output = -1;
  }

  const std::string& outputSoFar() const { return seen; }

private:
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string seen;
};

// Runs a command to its end; true when it exited with 0.
inline bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Full error text of code from a stream.
inline std::string errorText(StreamInterface& s, int code) {
  std::vector<char> buf(static_cast<size_t>(s.getErrorText(code, nullptr, 0)) + 1, 0);
  s.getErrorText(code, buf.data(), static_cast<int>(buf.size()));
  return std::string(buf.data());
}

// connect() repeated while the peer is not listening yet (111), up to ms.
inline int connectWithRetry(StreamInterface& s, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int rc = s.connect();
    if (rc != ECONNREFUSED || Clock::now() > deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads until the text read so far ends with a newline, the peer closes or
// an error occurs; returns the stream's result.
inline int readLine(StreamInterface& s, std::string& line) {
  line.clear();
  for (;;) {
    char buf[256];
    int count = 0;
    const int rc = s.read(buf, sizeof buf, count);
    if (rc != 0 || count == 0) return rc;
    line.append(buf, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n') return 0;
  }
}

inline int writeText(StreamInterface& s, const std::string& text) {
  int count = 0;
  return s.write(text.data(), static_cast<int>(text.size()), count);
}

// A raw loopback TCP socket connected to port, or -1.
inline int rawConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// rawConnect repeated while the server is not listening yet, up to ms.
inline int rawConnectWithRetry(int port, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int fd = rawConnect(port);
    if (fd >= 0 || Clock::now() > deadline) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace streamtest

#endif
