// The password handshake with the engine, as checks and builders on
// documents that hold none of the loader's state: the engine's first
// document (root "handshake" with "version" "1.0" and one "password" element
// holding the remote loader password), the loader's answer (the same shape,
// holding the driver object password) and the engine's verdict on it (a
// "status" element). The loader core (remote_loader.cpp) receives and sends
// the documents and checks the passwords; this unit only reads and builds
// documents, so that what it accepts can be tested and fuzzed on its own.
//
// A refusal is one of the static texts below, ready to be logged and sent
// back to the engine; nothing here logs, keeps state or throws a refusal.
//
// Secrets: the password text taken from a document is overwritten with zeros
// in that document, and every copy this unit makes is overwritten before it
// is released. Threads: none; each call works on the caller's documents.
#ifndef RVTX_LOADER_HANDSHAKE_H
#define RVTX_LOADER_HANDSHAKE_H

#include <stddef.h>

#include <memory>

#include "rvtx/secure_bytes.h"
#include "vantix/dom.h"
#include "vantix/tstring.h"

namespace handshake {

// Longest password or status text taken from a document, in 16-bit units.
constexpr size_t kMaxText = 512;

// Refusals.
extern const char kWrongCommand[];     // the first message is no handshake
extern const char kInvalidDocument[];  // not the handshake's shape
extern const char kInvalidVersion[];   // "version" is not "1.0"
extern const char kMissingPassword[];  // no "password" element, or no text in it
extern const char kInvalidPassword[];  // the password is longer than kMaxText units
                                       // (also the loader's text for a wrong one)
extern const char kNoResponse[];       // no verdict came
extern const char kInvalidResponse[];  // the verdict holds no "status" element

// Checks the engine's first document, received with command. Accepted: the
// command is CONNECTION_HANDSHAKE; the root element is "handshake" with
// "version" exactly "1.0"; its children are one "password" element and
// nothing else but whitespace, comments and processing instructions; the
// password's text (its text and CDATA children, comments and processing
// instructions left out) is 1 to kMaxText units long and the password has no
// element children. On acceptance password receives the text as UTF-8 with a
// terminating zero byte (a lone surrogate becomes U+FFFD) and null is
// returned; otherwise password is empty and the refusal is returned. Either
// way the password's text in the document is overwritten with zeros once it
// has been looked at. A null document is refused as kInvalidDocument.
const char* checkRequest(int command, DOM::Document* document, SecureBytes& password);

// The loader's handshake document:
//   <handshake version="1.0"><password>...</password></handshake>
// When it goes, the password text is overwritten with zeros and the document
// destroyed.
class Reply {
 public:
  // password: UTF-8 bytes (a byte that starts no valid sequence stands for
  // itself), length without a terminator. Throws runtime_error_code "Unable
  // to create handshake document" when the document cannot be built.
  Reply(const unsigned char* password, size_t length);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The document; it stays this object's.
  DOM::Document* document() const { return dom.get(); }

 private:
  struct Release {
    void operator()(DOM::Document* d) const { d->destroy(); }
  };
  std::unique_ptr<DOM::Document, Release> dom;
  DOM::Node* text;  // the password text, in dom; null until made
};

// Checks the engine's verdict on the loader's document, received with
// command (0 and a null document: the connection closed first). True when
// the first "status" element in it has "level" "success". Otherwise false
// with refusal set to kNoResponse, kInvalidResponse, or the status element's
// text (at most kMaxText units) when the engine refused.
bool checkResponse(int command, DOM::Document* document, tustring& refusal);

}  // namespace handshake

#endif
