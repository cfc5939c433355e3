// The prompt readers of vtxconfig.
#include "input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>

namespace vtxconfig {
namespace {

// Most white space readWord skips before a word.
constexpr size_t kMaxSkip = 65536;

// The terminal whose echo is off, for the signal handlers.
int g_echoFd = -1;
struct termios g_echoSaved;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_oldActions[kSignalCount];

// Gives the terminal its echo back and ends the program with the signal.
void restoreAndRaise(int sig) {
  if (g_echoFd >= 0) tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Echo off while an object lives (nothing when fd is not a terminal).
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (!isatty(fd) || tcgetattr(fd, &g_echoSaved) != 0) return;
    struct sigaction act = {};
    act.sa_handler = restoreAndRaise;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &act, &g_oldActions[i]);
    g_echoFd = fd;
    struct termios quiet = g_echoSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) off_ = true;
    else restore();
  }
  ~EchoOff() {
    if (g_echoFd >= 0) restore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // True when the echo was turned off.
  bool off() const { return off_; }

 private:
  void restore() {
    tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
    g_echoFd = -1;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_oldActions[i], nullptr);
  }
  bool off_ = false;
};

}  // namespace

ReadResult readLine(FILE* in, char* buf, size_t max) {
  size_t n = 0;
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') {
    if (c == 0 || n == max) return ReadResult::Refused;
    buf[n++] = static_cast<char>(c);
  }
  if (c == EOF && n == 0) return ReadResult::End;
  buf[n] = 0;
  return ReadResult::Ok;
}

ReadResult readWord(FILE* in, char* buf, size_t max) {
  int c;
  size_t skipped = 0;
  while ((c = std::getc(in)) != EOF && std::isspace(c)) {
    if (++skipped > kMaxSkip) return ReadResult::Refused;
  }
  if (c == EOF) return ReadResult::End;
  size_t n = 0;
  for (; c != EOF && !std::isspace(c); c = std::getc(in)) {
    if (c == 0 || n == max) return ReadResult::Refused;
    buf[n++] = static_cast<char>(c);
  }
  if (c != EOF) std::ungetc(c, in);
  buf[n] = 0;
  return ReadResult::Ok;
}

ReadResult readSecretLine(FILE* in, const char* prompt, FILE* out, char* buf, size_t max) {
  ReadResult r;
  bool wasOff = false;
  {
    EchoOff quiet(fileno(in));
    std::fputs(prompt, out);
    std::fflush(out);
    r = readLine(in, buf, max);
    wasOff = quiet.off();
  }
  if (wasOff) {
    std::fputc('\n', out);
    std::fflush(out);
  }
  return r;
}

}  // namespace vtxconfig
