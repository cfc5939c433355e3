// The handshake documents: the check of the engine's request and verdict,
// and the loader's answer.
#include "loader/handshake.h"

#include <stdint.h>

#include <openssl/crypto.h>

#include <vector>

#include "rvtx/wire_format.h"
#include "vantix/error_code.h"
#include "vantix/vantix_factory.h"
#include "vantix/yqz_util.h"

namespace handshake {

const char kWrongCommand[] = "Authentication handshake failed: Wrong command type";
const char kInvalidDocument[] = "Authentication handshake failed: Invalid handshake document";
const char kInvalidVersion[] = "Authentication handshake failed: Invalid handshake version";
const char kMissingPassword[] = "Authentication handshake failed: Missing password";
const char kInvalidPassword[] =
    "Authentication handshake failed: Received invalid remote loader password";
const char kNoResponse[] = "Authentication handshake failed: No response to handshake document";
const char kInvalidResponse[] =
    "Authentication handshake failed: Invalid response to handshake document";

namespace {

const char kNoReply[] = "Unable to create handshake document";

// 16-bit text of a short ASCII name.
class Name {
 public:
  explicit Name(const char* ascii) {
    size_t i = 0;
    for (; ascii[i] && i + 1 < sizeof units / sizeof units[0]; ++i) {
      units[i] = static_cast<unsigned char>(ascii[i]);
    }
    units[i] = 0;
  }
  const unicode* get() const { return units; }

 private:
  unicode units[16];
};

bool sameText(const unicode* a, const char* b) {
  if (!a) return false;
  size_t i = 0;
  for (; b[i]; ++i) {
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  }
  return a[i] == 0;
}

bool isWhitespace(const unicode* text) {
  for (; text && *text; ++text) {
    if (*text != 0x20 && *text != 0x09 && *text != 0x0A && *text != 0x0D) return false;
  }
  return true;
}

bool isText(DOM::Node* node) {
  const short type = node->getNodeType();
  return type == DOM::TEXT_NODE || type == DOM::CDATA_SECTION_NODE;
}

bool isAside(DOM::Node* node) {
  const short type = node->getNodeType();
  return type == DOM::COMMENT_NODE || type == DOM::PROCESSING_INSTRUCTION_NODE;
}

// Overwrites the value of a text node in place: the node's own storage,
// which nothing else shares.
void wipeNodeValue(DOM::Node* node) noexcept {
  if (!node) return;
  const unicode* v = node->getNodeValue();
  if (!v) return;
  size_t n = 0;
  while (v[n]) ++n;
  if (n) OPENSSL_cleanse(const_cast<unicode*>(v), n * sizeof(unicode));
}

// 16-bit units of a secret, overwritten with zeros when they go. The
// capacity is fixed up front, so no copy is ever left behind by a growth.
class SecretUnits {
 public:
  explicit SecretUnits(size_t capacity) { units.reserve(capacity); }
  ~SecretUnits() {
    if (!units.empty()) OPENSSL_cleanse(units.data(), units.size() * sizeof(unicode));
  }
  SecretUnits(const SecretUnits&) = delete;
  SecretUnits& operator=(const SecretUnits&) = delete;
  std::vector<unsigned short> units;
};

// UTF-8 bytes of 16-bit text, with a terminating zero; surrogate pairs
// become one character, a lone surrogate U+FFFD.
void toUtf8(const unsigned short* text, size_t length, SecureBytes& out) {
  SecureBytes buf(length * 3 + 1);
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    unsigned char* p = buf.data() + n;
    if (c < 0x80) {
      p[0] = static_cast<unsigned char>(c);
      n += 1;
    } else if (c < 0x800) {
      p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n += 2;
    } else if (c < 0x10000) {
      p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n += 3;
    } else {
      // Four bytes replace the two units: fits the three bytes per unit.
      p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n += 4;
    }
  }
  buf.data()[n] = 0;
  out = SecureBytes(buf.data(), n + 1);
}

// 16-bit text of UTF-8 bytes, with a terminating zero unit; a byte that
// does not start a valid sequence stands for itself. out has room for it.
void fromUtf8(const unsigned char* s, size_t length, std::vector<unsigned short>& out) {
  size_t i = 0;
  while (i < length) {
    uint32_t c = s[i];
    const size_t extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : 0)
                         : c >= 0xC2 ? 1 : 0;
    bool valid = extra > 0 && i + extra < length;
    for (size_t k = 1; valid && k <= extra; ++k) valid = (s[i + k] & 0xC0) == 0x80;
    if (!valid) {
      out.push_back(static_cast<unsigned short>(c));
      ++i;
      continue;
    }
    c &= extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    i += extra + 1;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      out.push_back(static_cast<unsigned short>(0xD800 | ((c - 0x10000) >> 10)));
      out.push_back(static_cast<unsigned short>(0xDC00 | ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<unsigned short>(c <= 0xFFFF ? c : 0xFFFD));
    }
  }
  out.push_back(0);
}

// The first element named name at or below node, in document order.
DOM::Element* findElement(DOM::Node* node, const char* name) {
  if (!node) return nullptr;
  DOM::Node* n = node;
  while (n) {
    if (n->getNodeType() == DOM::ELEMENT_NODE && sameText(n->getNodeName(), name)) {
      return static_cast<DOM::Element*>(n);
    }
    if (n->getFirstChild()) {
      n = n->getFirstChild();
      continue;
    }
    while (n && n != node && !n->getNextSibling()) n = n->getParentNode();
    if (!n || n == node) break;
    n = n->getNextSibling();
  }
  return nullptr;
}

// The one "password" child of the handshake element; null with *refusal set
// when the children are not one password and whitespace, comments and
// processing instructions.
DOM::Element* passwordElement(DOM::Element* root, const char** refusal) {
  DOM::Element* found = nullptr;
  for (DOM::Node* child = root->getFirstChild(); child; child = child->getNextSibling()) {
    if (isAside(child)) continue;
    if (isText(child) && isWhitespace(child->getNodeValue())) continue;
    if (child->getNodeType() == DOM::ELEMENT_NODE && !found &&
        sameText(child->getNodeName(), "password")) {
      found = static_cast<DOM::Element*>(child);
      continue;
    }
    *refusal = kInvalidDocument;
    return nullptr;
  }
  if (!found) *refusal = kMissingPassword;
  return found;
}

// Takes the text of the password element into password (see checkRequest)
// and wipes it in the document; the refusal or null.
const char* takePassword(DOM::Element* element, SecureBytes& password) {
  const char* refusal = nullptr;
  // One unit more than the limit shows that the text is too long.
  SecretUnits text(kMaxText + 1);
  for (DOM::Node* child = element->getFirstChild(); child; child = child->getNextSibling()) {
    if (isAside(child)) continue;
    if (!isText(child)) {
      refusal = kInvalidDocument;
      continue;  // the text after it is wiped all the same
    }
    for (const unicode* v = child->getNodeValue(); v && *v && text.units.size() <= kMaxText; ++v) {
      text.units.push_back(*v);
    }
    wipeNodeValue(child);
  }
  if (refusal) return refusal;
  if (text.units.empty()) return kMissingPassword;
  if (text.units.size() > kMaxText) return kInvalidPassword;
  toUtf8(text.units.data(), text.units.size(), password);
  return nullptr;
}

}  // namespace

const char* checkRequest(int command, DOM::Document* document, SecureBytes& password) {
  password.clear();
  if (command != CONNECTION_HANDSHAKE) return kWrongCommand;
  try {
    DOM::Element* root = document ? document->getDocumentElement() : nullptr;
    if (!root || !sameText(root->getTagName(), "handshake")) return kInvalidDocument;
    if (!sameText(root->getAttribute(Name("version").get()), "1.0")) return kInvalidVersion;
    const char* refusal = nullptr;
    DOM::Element* element = passwordElement(root, &refusal);
    if (!element) return refusal;
    refusal = takePassword(element, password);
    if (refusal) password.clear();
    return refusal;
  } catch (DOM::DOMException* e) {
    // A document with exceptions switched on that cannot be read as asked.
    if (e) e->destroy();
    password.clear();
    return kInvalidDocument;
  }
}

Reply::Reply(const unsigned char* password, size_t length) : dom(Document_new()), text(nullptr) {
  if (!dom) throw runtime_error_code(kNoReply);
  DOM::Element* root = dom->createElement(Name("handshake").get());
  if (!root || !dom->appendChild(root) ||
      root->setAttribute(Name("version").get(), Name("1.0").get()) != nullptr) {
    throw runtime_error_code(kNoReply);
  }
  DOM::Element* element = dom->createElement(Name("password").get());
  if (!element || !root->appendChild(element)) throw runtime_error_code(kNoReply);
  // Each byte gives at most one unit, and the terminator one more.
  SecretUnits units(length + 1);
  fromUtf8(password, length, units.units);
  DOM::Text* node =
      dom->createTextNode(units.units.data(), 0, static_cast<int>(units.units.size() - 1));
  if (!node) throw runtime_error_code(kNoReply);
  if (!element->appendChild(node)) {
    wipeNodeValue(node);
    node->destroy();
    throw runtime_error_code(kNoReply);
  }
  text = node;
}

Reply::~Reply() { wipeNodeValue(text); }

bool checkResponse(int command, DOM::Document* document, tustring& refusal) {
  refusal.clear();
  const char* ours = nullptr;
  try {
    DOM::Element* status = command != 0 && document ? findElement(document, "status") : nullptr;
    if (command == 0 || !document) {
      ours = kNoResponse;
    } else if (!status) {
      ours = kInvalidResponse;
    } else if (sameText(status->getAttribute(Name("level").get()), "success")) {
      return true;
    } else {
      getDeepTextValue(status, refusal);
      if (refusal.size() > kMaxText) refusal.resize(kMaxText);
      return false;
    }
  } catch (DOM::DOMException* e) {
    if (e) e->destroy();
    ours = kInvalidResponse;
  }
  refusal.clear();
  for (const char* c = ours; *c; ++c) refusal.push_back(static_cast<unsigned char>(*c));
  return false;
}

}  // namespace handshake
