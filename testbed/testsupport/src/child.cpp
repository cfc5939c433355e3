// Child processes for tests.
#include "testsupport/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testsupport/temp_dir.h"

// Runs functions and programs in child processes and collects how they ended. runInChild forks,
// points the child's standard streams at files in a temporary folder and reads those files back
// once the child is gone; runProgram passes it a function that ends in an exec. runQuietly and
// Child spawn a program directly, and Child keeps two pipes open to talk to it. The waiting is
// done by reap in each case, which kills the child at its time limit.
extern char** environ;

namespace testsupport {

namespace {

// Waits for pid, killing it at the deadline; fills status, signal, timedOut.
void reap(pid_t pid, int timeoutMs, ChildResult& r) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  // WNOHANG keeps waitpid from blocking, so this one thread can also watch the clock.
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      r.timedOut = true;
      // SIGKILL cannot be caught, so a blocking wait is enough here, and it collects the child so
      // that no zombie stays behind.
      if (waitpid(pid, &status, 0) != pid) return;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Only one of the two can hold; the other field keeps the value the caller's ChildResult started
  // with.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

// The pointers lead into the strings of args, which must outlive the result and stay unchanged.
// The closing null is the end mark that exec and spawn need.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ChildResult runInChild(const std::function<int()>& fn, const std::string& input, int timeoutMs) {
  ChildResult r;
  TempDir io("child");
  if (io.path().empty()) return r;
  // Files, not pipes: a full pipe cannot block the child, and a grandchild that still holds the
  // output open does not delay the parent.
  const std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");
  if (!writeFile(in, input)) return r;
  // Text still buffered here would be copied by fork and written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) _exit(120);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    close(i);
    close(o);
    close(e);
    // Stays the exit status if fn throws; the exception must not unwind into the child's copy of
    // the caller's stack.
    int rc = 125;
    try {
      rc = fn();
    } catch (...) {
    }
    std::fflush(nullptr);
    // _exit skips destructors, so the child's copy of io does not remove the folder the parent is
    // about to read. Only the low eight bits count: 256 becomes 0.
    _exit(rc & 0xff);
  }
  if (pid < 0) return r;
  reap(pid, timeoutMs, r);
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

// The function runs after the fork, so the folder and environment changes touch only the child.
// Status 126 means the folder could not be entered, 127 that the exec failed.
ChildResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  return runInChild(
      [&]() {
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) return 126;
        for (const std::string& setting : options.env) {
          // The first '=' splits: "A=b=c" sets A to "b=c". A setting without one removes the
          // variable.
          const size_t eq = setting.find('=');
          if (eq == std::string::npos) {
            unsetenv(setting.c_str());
          } else {
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
          }
        }
        std::vector<char*> args = argvOf(argv);
        // Returns only on failure. The search uses the PATH and folder set just above.
        execvp(args[0], args.data());
        std::perror(args[0]);
        return 127;
      },
      options.input, options.timeoutMs);
}

bool runQuietly(const std::vector<std::string>& argv, int timeoutMs) {
  std::vector<char*> args = argvOf(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  ChildResult r;
  reap(pid, timeoutMs, r);
  return r.status == 0;
}

Child::~Child() { stop(); }

bool Child::start(const std::vector<std::string>& argv) {
  stop();
  seen_.clear();
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the spawned program, except for the dup2 copies at 0,
  // 1 and 2. Otherwise the child would hold the write end of its own input and never see it end.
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
  std::vector<char*> args = argvOf(argv);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With the parent's copy closed, a read reports the end of output once the last writer is gone.
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool Child::waitForOutput(const std::string& text, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // seen_ keeps everything read since start, so text that came earlier, or split over two reads,
  // is found too.
  while (seen_.find(text) == std::string::npos) {
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || output_ < 0) return false;
    pollfd p = {output_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n <= 0) return seen_.find(text) != std::string::npos;
    seen_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool Child::send(const std::string& text) {
  if (input_ < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closing the input first lets a child that reads it see the end; then SIGTERM gives it five
// seconds before reap kills it. The fields go back to -1, so a repeated call, such as the
// destructor's, does nothing.
void Child::stop() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    ChildResult ignored;
    reap(pid_, 5000, ignored);
    pid_ = -1;
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
}

}  // namespace testsupport
