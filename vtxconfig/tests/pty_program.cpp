// The pseudo-terminal runner of the tests.
#include "pty_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

// Runs a child on a pseudo-terminal and works it from the master side. After start has forked the
// child, waitFor and finish pull output through readSome, which appends it to shown_, so earlier
// output stays searchable. A positive pid_ marks a child not yet reaped: finish resets it after
// reaping, otherwise the destructor kills and reaps the child.
PtyProgram::~PtyProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // putenv keeps the pointer, not a copy; env's strings stay alive until execv takes them over.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(args[0], args.data());
    _exit(127);
  }
  return true;
}

bool PtyProgram::readSome(int ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the program has gone
  shown_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtyProgram::waitFor(const std::string& text, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (shown_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A false readSome can mean a timeout or a closed terminal, so the text gathered so far
    // decides.
    if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return shown_.find(text) != std::string::npos;
  }
  return true;
}

bool PtyProgram::echoOn() const {
  termios t;
  return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

bool PtyProgram::type(const std::string& text) {
  return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int PtyProgram::finish(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Reading before each check keeps a child with much output from blocking on a full terminal.
    readSome(20);
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Output written just before the exit can still be queued, so it is drained first.
      while (readSome(20)) {
      }
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  return -1;
}
