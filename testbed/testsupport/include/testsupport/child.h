// Child processes for tests: a function or a program run to its end with a
// time limit and its exit status and output collected, and a program run
// alongside the test with its standard input and output on pipes.
// The test process itself never changes its folder, streams or environment.
#ifndef TESTSUPPORT_CHILD_H
#define TESTSUPPORT_CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// How a child ended and what it wrote.
struct ChildResult {
  int status = -1;        // exit status, -1 when it did not exit by itself
  int signal = 0;         // the signal that ended it, 0 for none
  bool timedOut = false;  // killed (SIGKILL) at the time limit
  std::string out;        // its standard output
  std::string err;        // its standard error
};

// Runs fn in a forked child whose standard input reads `input` and whose
// standard output and error are collected (through files in a scratch
// folder of its own, so a process the child leaves running does not hold
// the result up). The child ends with _exit(fn() & 0xff), or 125 when fn
// throws. Killed after timeoutMs.
ChildResult runInChild(const std::function<int()>& fn, const std::string& input = "",
                       int timeoutMs = 60000);

// What runProgram changes for the program only.
struct ProgramOptions {
  std::string input;                // its standard input
  std::vector<std::string> env;     // "NAME=value" set, or "NAME" removed
  std::string workingDir;           // its working folder, "" for ours
  int timeoutMs = 60000;            // killed after this long
};

// Runs a program (argv[0] looked up on PATH) to its end; status 127 when it
// could not be started.
ChildResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// Runs a program to its end with its output discarded; true when it exited
// with 0.
bool runQuietly(const std::vector<std::string>& argv, int timeoutMs = 60000);

// A program running beside the test, its standard input and output (standard
// error on the same pipe) connected to us. The destructor stops it.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv (argv[0] looked up on PATH); false when it could not start.
  bool start(const std::vector<std::string>& argv);
  // Reads its output until what it wrote so far contains text or ms pass;
  // true when found.
  bool waitForOutput(const std::string& text, int ms);
  // Writes text to its standard input.
  bool send(const std::string& text);
  // Closes its input, ends it with SIGTERM and reaps it.
  void stop();
  // Everything read from it so far.
  const std::string& outputSoFar() const { return seen_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
};

}  // namespace testsupport

#endif
