/*
 * Turns status codes into text for output: Status::toString starts from codeName's fixed text and
 * appends the message when there is one.
 */
#include "enginepeer/status.h"

namespace enginepeer {

const char* codeName(Code code) {
  switch (code) {
    case Code::kOk: return "ok";
    case Code::kBadArgument: return "bad argument";
    case Code::kBadXml: return "bad xml";
    case Code::kTruncated: return "truncated";
    case Code::kBadIndicator: return "bad indicator";
    case Code::kBadStructure: return "bad structure";
    case Code::kTrailingBytes: return "trailing bytes";
    case Code::kTooLarge: return "too large";
    case Code::kIo: return "i/o error";
    case Code::kClosed: return "closed";
    case Code::kTimeout: return "timeout";
    case Code::kTls: return "tls error";
    case Code::kProtocol: return "protocol error";
  }
  // Reached for a value outside the listed cases, so callers still get a printable string.
  return "unknown";
}

std::string Status::toString() const {
  if (ok()) return "ok";
  std::string s = codeName(code_);
  // Code kIo with message "cannot read a.xml" gives "i/o error: cannot read a.xml".
  if (!message_.empty()) {
    s += ": ";
    s += message_;
  }
  return s;
}

}  // namespace enginepeer
