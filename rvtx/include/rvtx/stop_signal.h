// How rvtx ends on SIGTERM and SIGINT: the first of them stops the program
// the way an authenticated unload does, a second one ends it at once.
//
// The handler only does what is safe inside a signal handler: it turns the
// echo of a terminal back on when a no-echo prompt (QuietTerminal) has it
// off (tcsetattr), counts the signal in an atomic, wakes the watcher thread
// (sem_post), and, when a signal had come before, ends the process with
// _exit(128 + signal number). Everything else happens on normal threads:
// - Before a loader runs (options, prompts, remote control, storing the
//   passwords) the main thread takes the stop at its next step: prompts read
//   through readByte, which returns kStopped; blocking calls return EINTR,
//   since the handler is installed without SA_RESTART; the start-up checks
//   throwIfReceived between its steps.
// - While a loader runs, a StopSignalWatch holds the only thread on which
//   the two signals are not blocked, so the handler always runs there; the
//   first signal makes that thread call the stop it was given (the loader's
//   unload) once.
// A signal that was ignored when the program started stays ignored, as a
// shell arranges for background jobs.
//
// Threads: install once on the main thread before any other thread exists;
// received, throwIfReceived and readByte from any thread.
#ifndef RVTX_STOP_SIGNAL_H
#define RVTX_STOP_SIGNAL_H

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <thread>

class StopSignal {
 public:
  // What readByte read.
  enum Read { kByte, kEnd, kFailed, kStopped };

  // Installs the handler for SIGTERM and SIGINT (once per process; later
  // calls do nothing).
  static void install();
  // The first stop signal that came, or 0.
  static int received() noexcept;
  // Throws runtime_error_code "Stopped by signal SIGTERM" (or SIGINT) when a
  // stop signal came.
  static void throwIfReceived();
  // "Stopped by signal SIGTERM", "Stopped by signal SIGINT", else "Stopped
  // by a signal".
  static const char* text(int signal) noexcept;
  // Reads one byte from fd, waiting until one comes, the input ends or a
  // stop signal came (kStopped; the wait and the signal cannot cross).
  static Read readByte(int fd, char& c) noexcept;
};

// A no-echo prompt's hold on a terminal: turns the echo off on fd while it
// lives and puts the saved settings back when it goes, or in the signal
// handler when a stop signal comes first. On a descriptor that is no
// terminal it does nothing.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) noexcept;
  ~QuietTerminal();
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  // fd is a terminal (whose echo is now off, unless failed()).
  bool isTerminal() const { return terminal; }
  // fd is a terminal and its echo could not be turned off.
  bool failed() const { return terminal && !quiet; }

 private:
  int fd;
  bool terminal;
  bool quiet;
  struct termios saved;
};

// While it lives, the thread that takes the stop signals (see the top of
// this file). The constructor blocks SIGTERM and SIGINT on the calling
// thread, and so on every thread it starts from then on; the destructor ends
// the watcher and gives the calling thread its mask back. stop runs on the
// watcher thread, once, for the first signal (also for one that came before
// the watch began); what it throws is dropped.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void(int signal)> stop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  void run();

  std::function<void(int)> stop;
  sigset_t savedMask;
  std::atomic<bool> done;
  std::thread thread;
};

#endif
