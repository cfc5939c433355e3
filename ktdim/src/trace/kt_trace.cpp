#include "trace/kt_trace.h"

#include <cstring>
#include <string>

#include "common/text.h"
#include "dirapi/cache.h"
#include "dirapi/errors.h"
#include "dirapi/format.h"

namespace {

// The colour mark of error lines.
constexpr char kErrorMark[] = "%12C";
// What stands before the text of a line in the log file.
constexpr char kLogPrefix[] = "[%1.1t]: ";
// The log file, in the server's data folder.
constexpr ktdim::Text16 kLogFile{u"VANTIX.LOG"};
// Bytes of the line buffer: the text, the line end and a terminator.
constexpr size_t kLineBytes = 2048;
static_assert(KT_LOG_LINE_MAX + 3 == kLineBytes, "text, CR LF and a terminator fill the line");

}  // namespace

extern "C" int KTTraceV(int type, const char* format, va_list args) {
  // The arguments are formatted twice, each time from a copy of our own.
  va_list forServer;
  va_copy(forServer, args);
  DDSVTrace(type, format, forServer);
  va_end(forServer);
  if (format == nullptr || std::strncmp(format, kErrorMark, sizeof kErrorMark - 1) != 0) return 0;

  std::string logFormat;
  try {
    logFormat = std::string(kLogPrefix) + (std::strchr(format, 'C') + 1);
  } catch (...) {
    return DDS_ERR_NO_MEMORY;
  }
  char line[kLineBytes];
  std::memset(line, 0, sizeof line);
  va_list forLog;
  va_copy(forLog, args);
  DSvsprintf(KT_LOG_LINE_MAX + 1, line, logFormat.c_str(), forLog);
  va_end(forLog);
  size_t length = strnlen(line, KT_LOG_LINE_MAX);
  line[length++] = '\r';
  line[length++] = '\n';
  line[length] = 0;
  return KTWriteCacheBlock(kLogFile.s, static_cast<uint32_t>(length), line, 0, 0);
}

extern "C" int KTTrace(int type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = KTTraceV(type, format, args);
  va_end(args);
  return rc;
}
