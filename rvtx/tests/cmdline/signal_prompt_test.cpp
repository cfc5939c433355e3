// The program rvtx on a pseudo-terminal: a stop signal at the no-echo
// password prompt puts the terminal's echo back on and ends the program
// with its message and status -1, whether it comes from the interrupt key or
// from kill.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline_test_support.h"
#include "rvtx_program.h"

namespace {

using cmdline_test::TempDir;

bool echoOn(int fd) {
  struct termios t;
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// rvtx on a terminal of its own: the test holds both ends, so the terminal's
// settings can be read after the program is gone.
class Terminal {
 public:
  Terminal() { ok = openpty(&master, &slave, nullptr, nullptr, nullptr) == 0; }
  ~Terminal() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (ok) {
      close(master);
      close(slave);
    }
  }

  // Starts the program in dir with args, the terminal as its controlling
  // terminal and standard streams.
  bool start(const TempDir& dir, std::vector<std::string> args) {
    const std::string program = rvtxProgramPath();
    args.insert(args.begin(), program);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      close(slave);
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      unsetenv("RVTX_PATH");
#ifdef RVTX_TEST_LIBRARY_PATH
      setenv("LD_LIBRARY_PATH", RVTX_TEST_LIBRARY_PATH, 1);
#endif
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid > 0;
  }

  // Reads what the program writes until it holds text or ms pass.
  bool waitFor(const std::string& text, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      readSome(20);
    }
    return true;
  }

  // Waits up to ms for the program to exit, reading its output; the exit
  // status, or -1.
  int waitExit(int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      readSome(20);
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        while (readSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
    }
  }

  bool ok = false;
  int master = -1;
  int slave = -1;
  pid_t pid = 0;
  std::string output;

 private:
  bool readSome(int ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return false;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<size_t>(n));
    return true;
  }
};

TEST(PromptSignalTest, AStopSignalAtTheNoEchoPromptPutsTheEchoBack) {
  if (access(rvtxProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "rvtx is not built";
  const struct {
    const char* name;
    bool key;  // the interrupt key on the terminal, else kill
    int signal;
    const char* message;
  } cases[] = {
      {"interrupt key", true, SIGINT, "Vantix Remote Loader: Stopped by signal SIGINT"},
      {"SIGTERM", false, SIGTERM, "Vantix Remote Loader: Stopped by signal SIGTERM"},
      {"SIGINT", false, SIGINT, "Vantix Remote Loader: Stopped by signal SIGINT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Terminal term;
    ASSERT_TRUE(term.ok);
    ASSERT_TRUE(echoOn(term.slave));
    ASSERT_TRUE(term.start(dir, {"-sp", "-cp", "8123"}));
    ASSERT_TRUE(term.waitFor("Enter remote loader password:")) << term.output;
    // The prompt turns the echo off once it shows; what is typed then is
    // not echoed.
    for (int i = 0; i < 500 && echoOn(term.slave); ++i) usleep(10 * 1000);
    ASSERT_FALSE(echoOn(term.slave));
    ASSERT_EQ(3, write(term.master, "sec", 3));
    if (c.key) {
      ASSERT_EQ(1, write(term.master, "\x03", 1));
    } else {
      ASSERT_EQ(0, kill(term.pid, c.signal));
    }
    EXPECT_EQ(255, term.waitExit()) << term.output;
    EXPECT_TRUE(echoOn(term.slave));
    EXPECT_NE(std::string::npos, term.output.find(c.message)) << term.output;
    EXPECT_EQ(std::string::npos, term.output.find("sec")) << term.output;
    // No password was stored.
    EXPECT_FALSE(cmdline_test::fileExists(dir.file("lpwd8123")));
  }
}

}  // namespace
