// The stop signals: the handler, the no-echo terminal it restores, the
// signal-aware read of the prompts and the watcher thread.
#include "rvtx/stop_signal.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <mutex>

#include "rvtx/status_log.h"
#include "vantix/error_code.h"

namespace {

std::atomic<int> firstSignal{0};  // the first stop signal, 0 before it
std::atomic<int> signalCount{0};  // stop signals so far
sem_t wake;                       // posted by the handler and by the watch's end
std::once_flag installed;

// The terminal of the no-echo prompt under way: its descriptor (-1 for none)
// and the settings to put back. quietSaved is written before quietFd is
// published and read only by whoever takes quietFd.
std::atomic<int> quietFd{-1};
struct termios quietSaved;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void sigset(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
}

// Async-signal-safe throughout: tcsetattr, sem_post and _exit are, and so
// are lock-free atomics.
extern "C" void onStopSignal(int signal) {
  const int savedErrno = errno;
  const int fd = quietFd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &quietSaved);
  if (signalCount.fetch_add(1) > 0) _exit(128 + signal);
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  sem_post(&wake);
  errno = savedErrno;
}

}  // namespace

void StopSignal::install() {
  std::call_once(installed, [] {
    sem_init(&wake, 0, 0);
    struct sigaction action;
    action.sa_handler = onStopSignal;
    sigset(&action.sa_mask);  // one handler at a time on a thread
    action.sa_flags = 0;      // no SA_RESTART: blocking calls return EINTR
    for (int signal : {SIGTERM, SIGINT}) {
      struct sigaction old;
      if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaction(signal, &action, nullptr);
    }
  });
}

int StopSignal::received() noexcept { return firstSignal.load(); }

const char* StopSignal::text(int signal) noexcept {
  switch (signal) {
    case SIGTERM:
      return "Stopped by signal SIGTERM";
    case SIGINT:
      return "Stopped by signal SIGINT";
    default:
      return "Stopped by a signal";
  }
}

void StopSignal::throwIfReceived() {
  const int signal = received();
  if (signal != 0) throw runtime_error_code(text(signal));
}

StopSignal::Read StopSignal::readByte(int fd, char& c) noexcept {
  sigset_t stops;
  sigset(&stops);
  for (;;) {
    // The signals are let in only inside ppoll, so one that comes after the
    // check ends the wait instead of being missed by it.
    sigset_t open;
    pthread_sigmask(SIG_BLOCK, &stops, &open);
    if (received() != 0) {
      pthread_sigmask(SIG_SETMASK, &open, nullptr);
      return kStopped;
    }
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    const int ready = ppoll(&p, 1, nullptr, &open);
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    if (ready < 0) {
      if (err == EINTR) continue;
      return kFailed;
    }
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) return kByte;
    if (n == 0) return kEnd;
    if (errno != EINTR && errno != EAGAIN) return kFailed;
  }
}

// ---------------------------------------------------------------------------
// QuietTerminal
// ---------------------------------------------------------------------------

QuietTerminal::QuietTerminal(int fd) noexcept : fd(fd), terminal(false), quiet(false) {
  terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (!terminal) return;
  // Published before the echo goes off: a signal from here on puts it back.
  quietSaved = saved;
  quietFd.store(fd);
  struct termios noEcho = saved;
  noEcho.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  quiet = tcsetattr(fd, TCSAFLUSH, &noEcho) == 0;
  if (!quiet) quietFd.store(-1);
}

QuietTerminal::~QuietTerminal() {
  if (!terminal) return;
  quietFd.store(-1);
  // Also when the handler already did it: the same settings again.
  tcsetattr(fd, TCSAFLUSH, &saved);
}

// ---------------------------------------------------------------------------
// StopSignalWatch
// ---------------------------------------------------------------------------

StopSignalWatch::StopSignalWatch(std::function<void(int signal)> stop)
    : stop(std::move(stop)), done(false) {
  StopSignal::install();
  sigset_t stops;
  sigset(&stops);
  pthread_sigmask(SIG_BLOCK, &stops, &savedMask);
  try {
    thread = std::thread([this] { run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    throw;
  }
}

StopSignalWatch::~StopSignalWatch() {
  done.store(true);
  sem_post(&wake);
  thread.join();
  // A signal held back since the watcher ended comes now, on this thread.
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}

void StopSignalWatch::run() {
  sigset_t stops;
  sigset(&stops);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  bool stopped = false;
  for (;;) {
    const int signal = StopSignal::received();
    if (signal != 0 && !stopped) {
      stopped = true;
      try {
        stop(signal);
      } catch (runtime_error_code& e) {
        StatusLog::log(1, e);
      } catch (...) {
        StatusLog::log(1, "Exception while stopping on a signal");
      }
    }
    if (done.load()) break;
    while (sem_wait(&wake) != 0 && errno == EINTR) {
    }
  }
}
