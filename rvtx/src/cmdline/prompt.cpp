// Terminal prompts of rvtx: passwords without echo and the yes/no question.
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "cmdline/cmdline_internal.h"
#include "rvtx/command_line.h"
#include "rvtx/stop_signal.h"

namespace {

int promptInput = -1;          // -1: standard input
FILE* promptOutput = nullptr;  // null: standard output

int inputFd() { return promptInput >= 0 ? promptInput : STDIN_FILENO; }
FILE* output() { return promptOutput != nullptr ? promptOutput : stdout; }

// The prompt's own buffer; overwritten with zeros once its text is copied.
char answerBuffer[EnterPasswordDlg::kMaxAnswer + 1];

enum ReadResult { kLine, kEnd, kTooLong, kError, kStopped };

// Reads one line (without its line end, and without a "\r" before it) into
// answerBuffer, one byte at a time. The end of the input after some bytes
// counts as the end of the line. A stop signal ends it (kStopped) with
// answerBuffer wiped.
ReadResult readLine(int fd, size_t& length) {
  length = 0;
  bool tooLong = false;
  for (;;) {
    char c;
    const StopSignal::Read r = StopSignal::readByte(fd, c);
    if (r == StopSignal::kStopped) {
      OPENSSL_cleanse(answerBuffer, sizeof answerBuffer);
      return kStopped;
    }
    if (r == StopSignal::kFailed) return kError;
    if (r == StopSignal::kEnd) {
      if (length == 0 && !tooLong) return kEnd;
      break;
    }
    if (c == '\n') break;
    if (length < EnterPasswordDlg::kMaxAnswer) {
      answerBuffer[length++] = c;
    } else {
      tooLong = true;  // read on to the line end, so the next prompt starts afresh
    }
  }
  if (length > 0 && answerBuffer[length - 1] == '\r') --length;
  answerBuffer[length] = '\0';
  if (tooLong) {
    OPENSSL_cleanse(answerBuffer, sizeof answerBuffer);
    return kTooLong;
  }
  return kLine;
}

void showPrompt(const char* text) {
  FILE* out = output();
  fputs(text, out);
  fflush(out);
}

}  // namespace

char* EnterPasswordDlg::readSecret(const char* prompt) {
  const int fd = inputFd();
  showPrompt(prompt);
  size_t length = 0;
  ReadResult r = kError;
  {
    QuietTerminal quiet(fd);
    if (quiet.failed()) return nullptr;
    r = readLine(fd, length);
    if (quiet.isTerminal()) {
      // The typed line end was not echoed.
      fputc('\n', output());
      fflush(output());
    }
  }
  if (r != kLine || StopSignal::received() != 0) {
    OPENSSL_cleanse(answerBuffer, sizeof answerBuffer);
    StopSignal::throwIfReceived();
    return nullptr;
  }
  char* copy = nullptr;
  try {
    copy = rvtx_cmdline::dupSecret(answerBuffer);
  } catch (...) {
    copy = nullptr;
  }
  OPENSSL_cleanse(answerBuffer, sizeof answerBuffer);
  return copy;
}

char* EnterPasswordDlg::getPassword() { return readSecret("Enter command password:  "); }

char EnterPasswordDlg::askYesNo(const char* first, const char* again) {
  const char* prompt = first;
  for (;;) {
    showPrompt(prompt);
    size_t length = 0;
    ReadResult r = readLine(inputFd(), length);
    StopSignal::throwIfReceived();
    if (r == kEnd || r == kError) {
      throw runtime_error_code("Unable to read the answer: end of input");
    }
    if (r == kLine && length > 0) {
      const char c = answerBuffer[0];
      if (c == 'y' || c == 'Y') return 'y';
      if (c == 'n' || c == 'N') return 'n';
    }
    prompt = again;
  }
}

void EnterPasswordDlg::setStreams(int inputFd, FILE* out) {
  promptInput = inputFd;
  promptOutput = out;
}
