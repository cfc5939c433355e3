// Bare expat, the UTF-16 build libvantix parses with (libexpatw), with empty
// element and character handlers: the floor under libvantix's parser.
#define XML_UNICODE
#include <expat.h>

#include "peers.h"

namespace bench {
namespace {

void XMLCALL onStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL onEnd(void*, const XML_Char*) {}
void XMLCALL onChars(void*, const XML_Char*, int) {}

class Expat : public Library {
 public:
  const char* name() const override { return "expat"; }
  bool hasDom() const override { return false; }
  bool parseDom(const std::string&) override { return false; }

  bool sax(const std::string& bytes) override {
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p) return false;
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onChars);
    bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
  }
};

}  // namespace

std::unique_ptr<Library> makeExpat() { return std::make_unique<Expat>(); }

}  // namespace bench
