// Handlers that write every SAX event they receive as one line, for the
// tests of the SAX bridges and their fuzz target; and a JavaToNativeSAX
// that records what it would throw into Java instead of needing a machine.
#ifndef KTDIM_TESTS_SUPPORT_SAX_RECORDER_H
#define KTDIM_TESTS_SUPPORT_SAX_RECORDER_H

#include <string>
#include <vector>

#include "jni/sax_bridge.h"
#include "vantix/sax.h"
#include "vantix/sax_impl.h"

namespace ktdimtest {

// 16-bit text as UTF-8 for the ASCII the tests use; "(null)" for null.
inline std::string narrow(const unsigned short* s) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (; *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

// Records events; `failOn` names an event that fails with the message
// "handler failed at <event>" (thrown when exceptions are on, else returned).
class RecordingHandler : public SAX::DocumentHandler, public SAX::DTDHandler, public SAX::ErrorHandler {
 public:
  std::vector<std::string> lines;
  std::string failOn;
  std::string failMessage;  // instead of "handler failed at <event>"
  // Decides in event() whether a failure is thrown or returned; enableExceptions stores it.
  int exceptions = 0;

  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return event("startDocument"); }
  SAX::SAXException* endDocument() override { return event("endDocument"); }
  // An attribute id of type CDATA with value 1 gives "startElement a id:CDATA=[1]". The bare event
  // name is passed separately so that failOn matches whatever the element and its attributes are.
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    std::string line = "startElement " + narrow(name);
    for (int i = 0; i < atts->getLength(); ++i)
      line += " " + narrow(atts->getName(i)) + ":" + narrow(atts->getType(i)) + "=[" + narrow(atts->getValue(i)) + "]";
    return event(line, "startElement");
  }
  SAX::SAXException* endElement(const unsigned short* name) override {
    return event("endElement " + narrow(name), "endElement");
  }
  // Only the units from start to start + length - 1 are read, so the text needs no terminator.
  // They are taken to be ASCII.
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override {
    std::string t;
    for (int i = 0; i < length; ++i) t += static_cast<char>(text[start + i]);
    return event("characters [" + t + "]", "characters");
  }
  // Only the length is kept; the whitespace itself does not appear in the line.
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int length) override {
    return event("ignorableWhitespace " + std::to_string(length), "ignorableWhitespace");
  }
  SAX::SAXException* processingInstruction(const unsigned short* target, const unsigned short* data) override {
    return event("processingInstruction " + narrow(target) + " [" + narrow(data) + "]", "processingInstruction");
  }
  SAX::SAXException* comment(const unsigned short* text) override {
    return event("comment [" + narrow(text) + "]", "comment");
  }
  // The flag is returned as given, and it takes effect from the next event.
  int enableExceptions(int flag) override {
    exceptions = flag;
    return flag;
  }
  void* getDTDHandlerImpl() override { return this; }
  SAX::SAXException* notationDecl(const unsigned short* name, const unsigned short* publicId,
                                  const unsigned short* systemId) override {
    return event("notationDecl " + narrow(name) + " [" + narrow(publicId) + "] [" + narrow(systemId) + "]",
                 "notationDecl");
  }
  SAX::SAXException* unparsedEntityDecl(const unsigned short* name, const unsigned short* publicId,
                                        const unsigned short* systemId,
                                        const unsigned short* notationName) override {
    return event("unparsedEntityDecl " + narrow(name) + " [" + narrow(publicId) + "] [" + narrow(systemId) + "] " +
                     narrow(notationName),
                 "unparsedEntityDecl");
  }
  void* getErrorHandlerImpl() override { return this; }
  // These three callbacks return nothing and bypass event(), so failOn has no effect on them.
  void warning(SAX::SAXParseException* e) override { lines.push_back("warning " + narrow(e->getMessage())); }
  void error(SAX::SAXParseException* e) override { lines.push_back("error " + narrow(e->getMessage())); }
  void fatalError(SAX::SAXParseException* e) override {
    // The exception may carry no locator, so it is tested before use. With one, the line ends in
    // public ID, system ID, line and column, and a null ID shows as "(null)".
    SAX::Locator* l = e->getLocator();
    lines.push_back("fatalError " + narrow(e->getMessage()) + " at " +
                    (l == nullptr ? std::string("(no locator)")
                                  : narrow(l->getPublicId()) + " " + narrow(l->getSystemId()) + " " +
                                        std::to_string(l->getLineNumber()) + " " +
                                        std::to_string(l->getColumnNumber())));
  }

 private:
  // The line is recorded before the failure is decided, so the failing event is itself the last
  // one its handler saw. The exception is created with new and given away either way, thrown as a
  // pointer or returned; the handler keeps no copy of that pointer.
  SAX::SAXException* event(const std::string& line, const std::string& name = "") {
    lines.push_back(line);
    // Events without arguments pass no name, because their line already is the name. An empty
    // failOn matches no event, so nothing fails by default.
    const std::string which = name.empty() ? line : name;
    if (which != failOn) return nullptr;
    std::u16string m;
    // With failOn "comment" and no failMessage the text is "handler failed at comment". It is
    // widened one char at a time, which holds for ASCII.
    for (char c : failMessage.empty() ? "handler failed at " + which : failMessage) m += static_cast<char16_t>(c);
    SAX::SAXException* e = new SAXExceptionImpl(reinterpret_cast<const unsigned short*>(m.c_str()));
    if (exceptions) throw e;
    return e;
  }
};

// A JavaToNativeSAX whose Java exceptions are recorded as "java <message>".
class RecordingJavaToNativeSAX : public JavaToNativeSAX {
 public:
  // The vector is borrowed and must outlive this object. Passing a RecordingHandler's lines puts
  // Java exceptions and SAX events into one list, in the order they happened.
  explicit RecordingJavaToNativeSAX(std::vector<std::string>* lines) : lines_(lines) {}

 protected:
  // Takes the place of the step that needs a Java machine, so control simply returns to the bridge
  // after the message is noted.
  void throwToJava(const unsigned short* message) override { lines_->push_back("java " + narrow(message)); }

 private:
  std::vector<std::string>* lines_;
};

}  // namespace ktdimtest

#endif
