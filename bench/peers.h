// One measurable library: what each operation does on a document's bytes.
// Every operation works on the same UTF-8 bytes and leaves nothing behind.
#ifndef VANTIX_BENCH_PEERS_H
#define VANTIX_BENCH_PEERS_H

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

namespace bench {

class Library {
 public:
  virtual ~Library() = default;
  virtual const char* name() const = 0;
  // Bytes -> DOM, then the DOM is released. Returns false when the parse failed.
  virtual bool parseDom(const std::string& bytes) = 0;
  // Builds the DOM that serialize() writes (outside the timing).
  virtual bool prepareSerialize(const std::string& bytes) { (void)bytes; return false; }
  // The prepared DOM -> UTF-8 bytes (discarded). Returns the bytes written.
  virtual size_t serialize() { return 0; }
  virtual void releasePrepared() {}
  virtual bool hasDom() const { return true; }
  // A SAX parse with handlers that do nothing; false when not offered.
  virtual bool hasSax() const { return true; }
  virtual bool sax(const std::string& bytes) = 0;
};

std::unique_ptr<Library> makeVantix();
std::unique_ptr<Library> makeXerces();
std::unique_ptr<Library> makeLibxml2();
std::unique_ptr<Library> makePugixml();
// pugixml keeping whitespace-only text (parse_ws_pcdata), as the others do.
std::unique_ptr<Library> makePugixmlWhitespace();
std::unique_ptr<Library> makeExpat();
// libvantix's SAX parse of a file (read by system id, in chunks) into a
// handler that does nothing; false on an error.
bool vantixSaxFile(const std::string& path);

}  // namespace bench

#endif
