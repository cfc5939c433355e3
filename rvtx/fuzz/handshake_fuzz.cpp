// Fuzz target of the handshake check: the input's first byte is the command
// the document came with ('@' is the handshake's), the rest an XML document
// of at most 64 KB, the largest message an engine may send before it has
// authenticated. Whatever the document, the check must end in an accepted
// password or one of its refusals, never in a crash, an overrun or a leak.
//
// What it accepts must also hold up: the password is terminated and within
// its limit, it is gone from the document afterwards (a second look finds
// none), and the loader's answer built from it passes the same check and
// gives back the same bytes. The verdict check runs on the same document.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "loader/handshake.h"
#include "rvtx/wire_format.h"
#include "vantix/xml_document.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

bool isRefusal(const char* text) {
  const char* const known[] = {handshake::kWrongCommand,    handshake::kInvalidDocument,
                               handshake::kInvalidVersion,  handshake::kMissingPassword,
                               handshake::kInvalidPassword};
  for (const char* k : known) {
    if (text == k) return true;
  }
  return false;
}

// The document of bytes; null when they do not parse.
class Parsed {
 public:
  Parsed(const uint8_t* data, size_t size)
      : holder(XmlDocument_newFromBytes(data, static_cast<int>(size), nullptr, 0)) {}
  ~Parsed() { XmlDocument_destroy(holder); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  DOM::Document* dom() { return holder ? holder->getDocument() : nullptr; }

 private:
  XmlDocument* holder;
};

// The loader's answer as the engine receives it, checked like a request.
void checkAnswer(const SecureBytes& password) {
  handshake::Reply reply(password.data(), password.size() - 1);
  XmlDocument* holder = XmlDocument_newFromDOM(reply.document());
  int length = 0;
  unsigned char* bytes = holder->getDocumentBytes(nullptr, 0, &length);
  if (!bytes || length <= 0) __builtin_trap();
  const std::string sent(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  XmlDocument_destroy(holder);
  Parsed back(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  SecureBytes again;
  if (handshake::checkRequest(CONNECTION_HANDSHAKE, back.dom(), again) != nullptr) __builtin_trap();
  if (again.size() != password.size() || memcmp(again.data(), password.data(), again.size()) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput + 1) return 0;
  const int command = data[0];
  Parsed doc(data + 1, size - 1);
  DOM::Document* dom = doc.dom();

  SecureBytes password;
  const char* refusal = handshake::checkRequest(command, dom, password);
  if (refusal) {
    if (!isRefusal(refusal) || !password.empty()) __builtin_trap();
  } else {
    // UTF-8 of at most kMaxText units, with its terminator and nothing
    // else zero.
    if (password.size() < 2 || password.size() > handshake::kMaxText * 3 + 1) __builtin_trap();
    if (password.data()[password.size() - 1] != 0) __builtin_trap();
    if (memchr(password.data(), 0, password.size() - 1) != nullptr) __builtin_trap();
    SecureBytes second;
    if (handshake::checkRequest(command, dom, second) != handshake::kMissingPassword) {
      __builtin_trap();
    }
    checkAnswer(password);
  }

  tustring verdict;
  const bool accepted = handshake::checkResponse(command, dom, verdict);
  if (accepted && !verdict.empty()) __builtin_trap();
  if (verdict.size() > handshake::kMaxText) __builtin_trap();
  return 0;
}
