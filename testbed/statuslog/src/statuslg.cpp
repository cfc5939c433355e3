// Stand-in for the directory server's status-log module: exports the entry
// names of include/statuslg/statuslg.h (without "LogStatusData" when built
// with STATUSLG_OMIT_REQUIRED, without the six optional ones when built with
// STATUSLG_OMIT_OPTIONAL) and writes one line per call to a record file.
// The record's format and the settings are described in statuslg_record.h.
#include "statuslg/statuslg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <type_traits>

#define STATUSLG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Longest 16-bit text recorded; the rest is cut.
constexpr size_t kMaxTextUnits = 4096;
// Longest delay a test may ask for.
constexpr long kMaxDelayMs = 60000;

std::mutex g_recordLock;  // one line at a time from this process

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7f) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    return;
  }
  out += static_cast<char>(c);
}

void appendUtf8(std::string& out, unsigned long cp) {
  auto put = [&out](unsigned long b) { appendEscaped(out, static_cast<unsigned char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

// 16-bit text as escaped UTF-8; a lone surrogate becomes "\uHHHH".
void appendText(std::string& out, const unsigned short* text) {
  if (text == nullptr) {
    out += "\\N";
    return;
  }
  for (size_t i = 0; i < kMaxTextUnits && text[i] != 0; ++i) {
    unsigned long u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < kMaxTextUnits && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04lX", u);
      out += buf;
    } else {
      appendUtf8(out, u);
    }
  }
}

void appendBytes(std::string& out, const void* data, unsigned size) {
  if (data == nullptr) {
    out += "\\N";
    return;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  for (unsigned i = 0; i < size; ++i) appendEscaped(out, p[i]);
}

// Appends `line` and a line end to the record file, when one is set.
void record(std::string line) noexcept {
  try {
    const char* path = std::getenv("STATUSLG_RECORD");
    if (path == nullptr || path[0] == '\0') return;
    line += '\n';
    std::lock_guard<std::mutex> hold(g_recordLock);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(fd);
  } catch (...) {
  }
}

// True when STATUSLG_FAIL names `entry` (a comma-separated list).
bool failing(const char* entry) {
  const char* list = std::getenv("STATUSLG_FAIL");
  if (list == nullptr) return false;
  const size_t len = std::strlen(entry);
  for (const char* p = list; *p != '\0';) {
    const char* end = std::strchr(p, ',');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == len && std::strncmp(p, entry, len) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

long delayMs() {
  const char* text = std::getenv("STATUSLG_DELAY_MS");
  if (text == nullptr || text[0] == '\0') return 0;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms <= 0) return 0;
  return ms > kMaxDelayMs ? kMaxDelayMs : ms;
}

// Records the call, waits the configured delay and gives the entry's result.
int finish(const char* entry, std::string line) noexcept {
  record(std::move(line));
  long ms = delayMs();
  if (ms > 0) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    record(std::string("returned\t") + entry);
  }
  return failing(entry) ? -1 : 0;
}

// No std::to_string or other code with process-unique objects: they would
// keep the module loaded after dlclose, and tests see its unload.

// The data argument of the two logging entries.
struct Bytes {
  const void* data;
  unsigned size;
};

void field(std::string& line, long long value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "\t%lld", value);
  line += buf;
}
[[maybe_unused]] void field(std::string& line, const unsigned short* text) {
  line += '\t';
  appendText(line, text);
}
void field(std::string& line, Bytes bytes) {
  line += '\t';
  appendBytes(line, bytes.data, bytes.size);
}

// One entry: its name and arguments as a record line, then its result.
template <typename... Args>
int call(const char* entry, const Args&... args) noexcept {
  try {
    std::string line(entry);
    (field(line, args), ...);
    return finish(entry, std::move(line));
  } catch (...) {
    return -1;
  }
}

__attribute__((constructor)) void loaded() { record("loaded"); }
__attribute__((destructor)) void unloaded() { record("unloaded"); }

}  // namespace

#ifndef STATUSLG_OMIT_REQUIRED
STATUSLG_EXPORT int LogStatusData(unsigned device, unsigned reserved, unsigned size, void* data) {
  return call(STATUSLG_LOG_STATUS_DATA, device, reserved, size, Bytes{data, size});
}
static_assert(std::is_same_v<decltype(&LogStatusData), LogStatusData_t>);
#endif

#ifndef STATUSLG_OMIT_OPTIONAL
STATUSLG_EXPORT int LogStatusDataInLine(unsigned device, unsigned reserved, unsigned size, void* data) {
  return call(STATUSLG_LOG_STATUS_DATA_IN_LINE, device, reserved, size, Bytes{data, size});
}

STATUSLG_EXPORT int ConfigureModuleElement(int operation, const unsigned short* moduleName) {
  return call(STATUSLG_CONFIGURE_MODULE_ELEMENT, operation, moduleName);
}

STATUSLG_EXPORT int ConfigureControlElement(const unsigned short* moduleName, const unsigned short* elementName,
                                            const unsigned short* value) {
  return call(STATUSLG_CONFIGURE_CONTROL_ELEMENT, moduleName, elementName, value);
}

STATUSLG_EXPORT int ConfigureControlAttribute(const unsigned short* moduleName, const unsigned short* elementName,
                                              const unsigned short* attributeName, const unsigned short* value) {
  return call(STATUSLG_CONFIGURE_CONTROL_ATTRIBUTE, moduleName, elementName, attributeName, value);
}

STATUSLG_EXPORT int ConfigureLogDevice(const unsigned short* moduleName, const unsigned short* deviceName, int flag) {
  return call(STATUSLG_CONFIGURE_LOG_DEVICE, moduleName, deviceName, flag);
}

STATUSLG_EXPORT int RenameModuleConfig(const unsigned short* oldModuleName, const unsigned short* newModuleName) {
  return call(STATUSLG_RENAME_MODULE_CONFIG, oldModuleName, newModuleName);
}

static_assert(std::is_same_v<decltype(&LogStatusDataInLine), LogStatusDataInLine_t>);
static_assert(std::is_same_v<decltype(&ConfigureModuleElement), ConfigureModuleElement_t>);
static_assert(std::is_same_v<decltype(&ConfigureControlElement), ConfigureControlElement_t>);
static_assert(std::is_same_v<decltype(&ConfigureControlAttribute), ConfigureControlAttribute_t>);
static_assert(std::is_same_v<decltype(&ConfigureLogDevice), ConfigureLogDevice_t>);
static_assert(std::is_same_v<decltype(&RenameModuleConfig), RenameModuleConfig_t>);
#endif
