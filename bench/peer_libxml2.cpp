// libxml2: xmlReadMemory to a tree, xmlDocDumpMemory to UTF-8 bytes, and the
// SAX interface with empty element and character handlers. No network.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string.h>

#include "peers.h"

namespace bench {
namespace {

void onStart(void*, const xmlChar*, const xmlChar**) {}
void onEnd(void*, const xmlChar*) {}
void onChars(void*, const xmlChar*, int) {}

class Libxml2 : public Library {
 public:
  Libxml2() {
    xmlInitParser();
    // Zeroing leaves each callback not assigned below null, and leaves the struct without the SAX2
    // marker, so libxml2 reports elements through startElement and endElement instead of their
    // namespace-aware counterparts.
    memset(&handler, 0, sizeof handler);
    handler.startElement = onStart;
    handler.endElement = onEnd;
    handler.characters = onChars;
  }
  ~Libxml2() override {
    // The tree has to go first, because xmlCleanupParser tears down state that libxml2 shares
    // across the whole process.
    releasePrepared();
    xmlCleanupParser();
  }
  const char* name() const override { return "libxml2"; }

  bool parseDom(const std::string& bytes) override {
    // XML_PARSE_HUGE lifts the parser's built-in size limits. Recovery is not requested, so
    // malformed input gives null and no partial tree.
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                  nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
  }

  bool prepareSerialize(const std::string& bytes) override {
    releasePrepared();
    prepared = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_HUGE);
    return prepared != nullptr;
  }

  size_t serialize() override {
    xmlChar* out = nullptr;
    int n = 0;
    // Needs a successful prepareSerialize first. libxml2 allocates the buffer and the caller frees
    // it; if the dump fails, n stays 0 and so does the result.
    xmlDocDumpMemoryEnc(prepared, &out, &n, "UTF-8");
    xmlFree(out);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  void releasePrepared() override {
    if (prepared) xmlFreeDoc(prepared);
    // Clearing the pointer lets the destructor call this again without a double free.
    prepared = nullptr;
  }

  bool sax(const std::string& bytes) override {
    return xmlSAXUserParseMemory(&handler, nullptr, bytes.data(),
                                 static_cast<int>(bytes.size())) == 0;
  }

 private:
  xmlSAXHandler handler;
  xmlDocPtr prepared = nullptr;
};

}  // namespace

std::unique_ptr<Library> makeLibxml2() { return std::make_unique<Libxml2>(); }

}  // namespace bench
