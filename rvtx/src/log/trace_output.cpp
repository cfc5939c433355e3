// The trace file and the trace hooks of the remote loader.
#include "rvtx/trace_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "rvtx/fd_io.h"
#include "rvtx/file_error.h"
#include "rvtx/kem_handles.h"
#include "rvtx/lmutex_hold.h"
#include "rvtx/status_log.h"
#include "vantix/error_code.h"
#include "vantix/trace_hooks.h"

tcstring TraceOutput::traceFilename;
std::atomic<int> TraceOutput::level{0};
KEM_LMutexHandle TraceOutput::gate = nullptr;
std::list<int**>* TraceOutput::instanceList = nullptr;
int TraceOutput::traceFd = -1;
bool TraceOutput::writeFailed = false;
KEM_LMutexHandle TraceOutput::fileGate = nullptr;
std::atomic<TraceOutput::LocalClock> TraceOutput::clock{nullptr};

namespace {

const char kErrorPrefix[] = "%12CError: ";
const char kPlainPrefix[] = "%11C";
constexpr int kInitialColour = 7;
constexpr int kMaxColour = 15;

void defaultClock(struct tm* local, uint32_t* milliseconds) {
  uint32_t seconds = 0;
  uint32_t millis = 0;
  KEM_HiResTime(&seconds, &millis);
  time_t t = static_cast<time_t>(seconds);
  if (localtime_r(&t, local) == nullptr) memset(local, 0, sizeof *local);
  *milliseconds = millis;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at text[*at], capped at kMaxColour; none is 0.
int readColourNumber(const char* text, size_t length, size_t* at) {
  int value = 0;
  while (*at < length && isDigit(text[*at])) {
    if (value < kMaxColour) value = value * 10 + (text[*at] - '0');
    ++*at;
  }
  return value > kMaxColour ? kMaxColour : value;
}

// Length of the colour marker at text[0] ("%" digits ["." digits] "C"), or
// 0 when there is none; *colour receives foreground + 16 x background.
size_t markerAt(const char* text, size_t length, int* colour) {
  if (length == 0 || text[0] != '%') return 0;
  size_t at = 1;
  int foreground = readColourNumber(text, length, &at);
  int background = 0;
  if (at < length && text[at] == '.') {
    ++at;
    background = readColourNumber(text, length, &at);
  }
  if (at >= length || text[at] != 'C') return 0;
  *colour = foreground + 16 * background;
  return at + 1;
}

}  // namespace

void TraceOutput::initialize(int newLevel, const char* traceFile) {
  if (gate == nullptr) gate = KemLMutex().release();
  if (instanceList == nullptr) instanceList = new std::list<int**>();
  level.store(newLevel);
  {
    LMutexHold hold(fileGate);
    traceFilename = traceFile != nullptr ? traceFile : "";
  }
  traceInit();
}

void TraceOutput::cleanup() {
  traceClose();
  if (gate != nullptr) KEM_LMutexDestroy(&gate);
  gate = nullptr;
  // Cells of Trace objects still alive stay with them; their stop hook
  // frees them. Without any, the list goes too.
  if (instanceList != nullptr && instanceList->empty()) {
    delete instanceList;
    instanceList = nullptr;
  }
}

void TraceOutput::setLevel(int newLevel) {
  level.store(newLevel);
  if (gate != nullptr) {
    LMutexHold hold(gate);
    if (instanceList != nullptr) {
      for (int** cell : *instanceList) __atomic_store_n(*cell, newLevel, __ATOMIC_RELAXED);
    }
  }
  traceInit();
}

int TraceOutput::getLevel() noexcept { return level.load(); }

void TraceOutput::setTraceFile(const char* name) {
  {
    LMutexHold hold(fileGate);
    traceFilename = name != nullptr ? name : "";
  }
  traceInit();
}

tcstring TraceOutput::getTraceFilename() {
  LMutexHold hold(fileGate);
  return traceFilename;
}

void TraceOutput::traceString(const char* text, bool isError) noexcept {
  if (text == nullptr) return;
  try {
    std::string copy(text);
    // Trailing line ends: a final "\n", with a "\r" before it, as often as
    // they come.
    while (!copy.empty() && copy.back() == '\n') {
      copy.pop_back();
      if (!copy.empty() && copy.back() == '\r') copy.pop_back();
    }
    int ignored = 0;
    const char* prefix = isError ? kErrorPrefix : kPlainPrefix;
    if (markerAt(copy.data(), copy.size(), &ignored) != 0) prefix = "";

    int colour = kInitialColour;
    std::string line;
    size_t at = 0;
    while (copy.size() - at > kMaxLineText) {
      line.assign(prefix);
      line.append(copy, at, kMaxLineText);
      colour = outputLineWithHeader(colour, line.data(), line.size());
      at += kMaxLineText;
      if (at < copy.size() && copy[at] == '\n') ++at;
      if (at < copy.size() && copy[at] == '\r') ++at;
    }
    if (at < copy.size()) {
      line.assign(prefix);
      line.append(copy, at, std::string::npos);
      outputLineWithHeader(colour, line.data(), line.size());
    }
  } catch (...) {
    // Out of memory: the entry is lost, the caller goes on.
  }
}

int TraceOutput::outputLineWithHeader(int colour, const char* text, size_t length) {
  struct tm local;
  memset(&local, 0, sizeof local);
  uint32_t milliseconds = 0;
  LocalClock now = clock.load();
  (now != nullptr ? now : defaultClock)(&local, &milliseconds);

  char header[96];
  int n = snprintf(header, sizeof header, "Vantix: [%.2d/%.2d/%.2d %.2d:%.2d:%.2d.%.2d]: ",
                   local.tm_mon + 1, local.tm_mday, local.tm_year % 100, local.tm_hour,
                   local.tm_min, local.tm_sec, static_cast<int>(milliseconds / 10));
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof header) n = sizeof header - 1;

  std::string line(header, static_cast<size_t>(n));
  colour = outputString(colour, text, length, line);
  line.push_back('\n');
  showString(colour, line.data(), line.size());
  return colour;
}

int TraceOutput::outputString(int colour, const char* text, size_t length, std::string& out) {
  size_t at = 0;
  while (at < length) {
    const char* mark = static_cast<const char*>(memchr(text + at, '%', length - at));
    size_t runEnd = mark != nullptr ? static_cast<size_t>(mark - text) : length;
    out.append(text + at, runEnd - at);
    at = runEnd;
    if (at >= length) break;
    size_t marker = markerAt(text + at, length - at, &colour);
    if (marker == 0) {
      out.push_back('%');  // not a colour marker: it is text
      ++at;
    } else {
      at += marker;
    }
  }
  return colour;
}

void TraceOutput::traceInit(int& traceLevel, void*& context) noexcept {
  traceLevel = 0;
  context = nullptr;
  if (gate == nullptr) return;
  int** cell = new (std::nothrow) int*(&traceLevel);
  if (cell == nullptr) return;
  {
    LMutexHold hold(gate);
    try {
      if (instanceList == nullptr) instanceList = new std::list<int**>();
      instanceList->push_back(cell);
    } catch (...) {
      delete cell;
      return;
    }
    traceLevel = level.load();
  }
  context = cell;
}

void TraceOutput::traceHook(const char* text, void* /*context*/) noexcept {
  traceString(text, false);
}

void TraceOutput::traceStop(void* context) noexcept {
  if (context == nullptr) return;
  int** cell = static_cast<int**>(context);
  // After cleanup() only the exiting main thread is left: no lock needed.
  {
    KEM_LMutexHandle g = gate;
    LMutexHold hold(g);
    if (instanceList != nullptr) instanceList->remove(cell);
    if (g == nullptr && instanceList != nullptr && instanceList->empty()) {
      delete instanceList;
      instanceList = nullptr;
    }
  }
  delete cell;
}

void TraceOutput::setClock(LocalClock newClock) noexcept { clock.store(newClock); }

size_t TraceOutput::registeredCount() noexcept {
  LMutexHold hold(gate);
  return instanceList != nullptr ? instanceList->size() : 0;
}

// --- platform part ---

void TraceOutput::traceInit() {
  if (fileGate == nullptr) {
    fileGate = KemLMutex().release();
    plat_setTraceHooks(static_cast<TRACE_INIT_HOOK>(&TraceOutput::traceInit),
                       &TraceOutput::traceHook, &TraceOutput::traceStop);
  }
  int err = 0;
  std::string name;
  {
    LMutexHold hold(fileGate);
    if (traceFd >= 0) {
      ::close(traceFd);
      traceFd = -1;
    }
    writeFailed = false;
    if (traceFilename.empty()) return;
    int fd = ::open(traceFilename.c_str(),
                    O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      traceFd = fd;
      return;
    }
    err = errno;
    name = traceFilename;
  }
  // Logged with the gate released: the status log traces through it. The
  // error carries the same text, so that the program's report names it.
  errno = err;
  file_error_code failure("Unable to open trace file '" + name + "'");
  StatusLog::log(1, failure.what());
  throw failure;
}

void TraceOutput::traceClose() {
  if (fileGate == nullptr) return;
  {
    LMutexHold hold(fileGate);
    if (traceFd >= 0) {
      ::close(traceFd);
      traceFd = -1;
    }
  }
  KEM_LMutexDestroy(&fileGate);
  fileGate = nullptr;
}

void TraceOutput::showString(int /*colour*/, const char* text, size_t length) noexcept {
  KEM_LMutexHandle g = fileGate;
  if (g == nullptr) return;
  int err = 0;
  {
    LMutexHold hold(g);
    if (traceFd < 0 || writeAllToFd(traceFd, text, length) || writeFailed) return;
    // The first failure since the file was opened (full disk, the size
    // limit): said once, on standard error and in the system log, since the
    // trace itself cannot carry it.
    err = errno;
    writeFailed = true;
  }
  char reason[256];
  const char* why = strerror_r(err, reason, sizeof reason);
  syslog(LOG_ERR, "Vantix Remote Loader: unable to write the trace file: %s", why);
  fprintf(stderr, "Vantix Remote Loader: unable to write the trace file: %s\n", why);
  fflush(stderr);
}
