// Result of an engine peer operation: a code and a one-line message.
// Every function of the engine peer library reports failure this way and
// never throws for bad input or network trouble.
#ifndef ENGINEPEER_STATUS_H
#define ENGINEPEER_STATUS_H

#include <string>

namespace enginepeer {

enum class Code {
  kOk = 0,
  kBadArgument,    // caller asked for something the format cannot carry
  kBadXml,         // XML text did not parse
  kTruncated,      // message ended inside an event, a count or a unit form
  kBadIndicator,   // unknown event indicator byte
  kBadStructure,   // events out of order (no start of document, unbalanced elements)
  kTrailingBytes,  // bytes after the end-of-document indicator
  kTooLarge,       // a length above the configured or the format's limit
  kIo,             // socket or file failure
  kClosed,         // the other side closed the connection at a message boundary
  kTimeout,        // nothing arrived within the I/O time-out
  kTls,            // TLS set-up, handshake or record failure
  kProtocol,       // a well-formed message that is not what the exchange expects
};

class Status {
 public:
  Status() = default;
  static Status error(Code code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // "ok" or the code's name followed by ": " and the message.
  std::string toString() const;

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

// Name of a code, e.g. "truncated".
const char* codeName(Code code);

}  // namespace enginepeer

#endif
