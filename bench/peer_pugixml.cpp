// pugixml: load_buffer (which copies the bytes) to its DOM, save to a string.
// It has no SAX interface. Its default parse drops text that is only
// whitespace (the line breaks and indentation between elements), which the
// other libraries keep as text nodes; the second variant keeps it
// (parse_ws_pcdata), so that its tree holds what the others hold.
#include <pugixml.hpp>

#include "peers.h"

namespace bench {
namespace {

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
  std::string out;
};

class Pugixml : public Library {
 public:
  Pugixml(const char* name, unsigned int options) : label(name), options(options) {}
  const char* name() const override { return label; }

  bool parseDom(const std::string& bytes) override {
    pugi::xml_document doc;
    return static_cast<bool>(doc.load_buffer(bytes.data(), bytes.size(), options));
  }

  bool prepareSerialize(const std::string& bytes) override {
    prepared.reset();
    return static_cast<bool>(prepared.load_buffer(bytes.data(), bytes.size(), options));
  }

  size_t serialize() override {
    StringWriter w;
    prepared.save(w, "", pugi::format_raw, pugi::encoding_utf8);
    return w.out.size();
  }

  void releasePrepared() override { prepared.reset(); }

  bool hasSax() const override { return false; }
  bool sax(const std::string&) override { return false; }

 private:
  const char* label;
  unsigned int options;
  pugi::xml_document prepared;
};

}  // namespace

std::unique_ptr<Library> makePugixml() {
  return std::make_unique<Pugixml>("pugixml", pugi::parse_default);
}

std::unique_ptr<Library> makePugixmlWhitespace() {
  return std::make_unique<Pugixml>("pugixml+ws", pugi::parse_default | pugi::parse_ws_pcdata);
}

}  // namespace bench
