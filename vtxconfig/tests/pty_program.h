// A program run on a pseudo-terminal: its standard input, output and error
// are the terminal, as when a user types at it. For prompts that read with
// the terminal's echo off.
#ifndef VTXCONFIG_TESTS_PTY_PROGRAM_H
#define VTXCONFIG_TESTS_PTY_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

class PtyProgram {
 public:
  PtyProgram() = default;
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Starts argv[0] (a path) with `env` ("NAME=value") added to the
  // environment; false when it could not start.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  // Reads what the terminal shows until it contains text or ms pass.
  bool waitFor(const std::string& text, int ms);
  // True while the terminal's echo is on.
  bool echoOn() const;
  // Types text at the terminal.
  bool type(const std::string& text);
  // Reads the rest until the program ends (ms at most); its exit status,
  // -1 when it did not exit by itself in time (it is killed then).
  int finish(int ms);
  // Everything the terminal showed so far.
  const std::string& shown() const { return shown_; }

 private:
  bool readSome(int ms);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string shown_;
};

#endif
