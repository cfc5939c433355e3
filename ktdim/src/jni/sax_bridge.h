// Documents across the JNI boundary as SAX 1 events.
//
// Java to native: JavaToNativeSAX is a SAX::Parser whose parse() asks the
// Java object of its InputSourceJNI to walk its document ("parseForNative");
// the Java side calls one native per event, and each native hands the event
// to this parser's handlers through the event operations below.
//
// Native to Java: NativeToJavaSAX forwards the events of a native parser to
// a Java NativeToJavaSAX object, started by that object's native parse().
//
// Texts from Java arrive as pinned arrays with their length (JavaChars).
// Every text but character data carries its own 0 unit inside the array;
// one element's attributes arrive packed (name 0 type 0 value 0, per
// attribute). An array that does not hold what it must is refused with
// "Malformed Java array" and never read past its end.
#ifndef KTDIM_JNI_SAX_BRIDGE_H
#define KTDIM_JNI_SAX_BRIDGE_H

#include <jni.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantix/sax.h"
#include "vantix/sax_impl.h"

// A pinned Java char[]: its units and its length.
struct JavaChars {
  const unsigned short* units;
  int length;
};

// Carries the Java object and the environment of its thread to
// JavaToNativeSAX::parse. Every InputSource operation does nothing.
class InputSourceJNI : public SAX::InputSource {
 public:
  InputSourceJNI(JNIEnv* env, jobject javaSide) : jniEnv(env), javaSide(javaSide) {}
  InputSourceJNI(const InputSourceJNI&) = default;
  InputSourceJNI& operator=(const InputSourceJNI&) = default;
  virtual ~InputSourceJNI() = default;

  void* getInputSourceImpl() override { return this; }
  void setPublicId(const char*) override {}
  char* getPublicId() override { return nullptr; }
  void setSystemId(const char*) override {}
  char* getSystemId() override { return nullptr; }
  void setByteStream(const unsigned char*, int) override {}
  unsigned char* getByteStream(int*) override { return nullptr; }
  void setEncoding(const unsigned short*) override {}
  const unsigned short* getEncoding() override { return nullptr; }
  void setCharacterStream(const unsigned short*, int) override {}
  const unsigned short* getCharacterStream(int*) override { return nullptr; }
  int readByteChunk(int, unsigned char*) override { return 0; }

  JNIEnv* getJNIEnv() const { return jniEnv; }
  jobject getJavaSide() const { return javaSide; }

 private:
  JNIEnv* jniEnv;    // borrowed
  jobject javaSide;  // borrowed
};

class JavaToNativeSAX : public SAX::Parser {
 public:
  JavaToNativeSAX();
  JavaToNativeSAX(const JavaToNativeSAX&) = delete;
  JavaToNativeSAX& operator=(const JavaToNativeSAX&) = delete;
  virtual ~JavaToNativeSAX();

  void* getParserImpl() override { return this; }
  // Not supported: the error "JavaToNativeSAX::setLocale() not supported".
  SAX::SAXException* setLocale(const unsigned short* locale) override;
  void setEntityResolver(SAX::EntityResolver*) override {}
  // Store the handler (null detaches) and switch its exceptions on.
  void setDTDHandler(SAX::DTDHandler* handler) override;
  void setDocumentHandler(SAX::DocumentHandler* handler) override;
  void setErrorHandler(SAX::ErrorHandler* handler) override { errorHandler = handler; }
  // Runs the Java walk of the InputSourceJNI's object on this thread. Null
  // when it ended without a Java exception (or there is no document
  // handler); else an error with the exception's message (at most 255
  // units), reported to the error handler, returned or thrown.
  SAX::SAXException* parse(SAX::InputSource* source) override;
  int enableExceptions(int flag) override {
    throwExceptions = flag;
    return flag;
  }

  // The events. A handler's error, or a malformed array, is reported to the
  // error handler and becomes a pending Java org/xml/sax/SAXException (see
  // throwToJava); the operation itself returns normally. Texts must hold
  // their 0 unit; `count` attributes must be in `packed`; the character
  // range must lie in `text`.
  void startDocument();
  void endDocument();
  void startElement(JavaChars name, JavaChars packed, int count);
  void endElement(JavaChars name);
  void characters(JavaChars text, int start, int length);
  void comment(JavaChars text);
  void processingInstruction(JavaChars target, JavaChars data);
  void notationDecl(JavaChars name, JavaChars publicId, JavaChars systemId);
  void unparsedEntityDecl(JavaChars name, JavaChars publicId, JavaChars systemId, JavaChars notationName);

  // reportError, then a pending Java SAXException with the message; the
  // error object is released.
  void throwJavaException(SAX::SAXException* e);
  void throwJavaException(const unsigned short* message);
  // The error handler's fatalError with a parse error of the message, its
  // locator "Java to native error", no system id, line and column -1.
  void reportError(SAX::SAXException* e);
  void reportError(const unsigned short* message);

  // The environment the events throw into (set by parse and by the
  // natives for their call).
  JNIEnv* getJNIEnv() const { return jniEnv; }
  void setJNIEnv(JNIEnv* env) { jniEnv = env; }

 protected:
  // Leaves a Java org/xml/sax/SAXException with the message pending in
  // jniEnv (nothing without one).
  virtual void throwToJava(const unsigned short* message);

 private:
  SAX::SAXException* returnException(const unsigned short* message);
  // Runs one handler call: an error it returns or throws goes to
  // throwJavaException.
  template <typename Call>
  void deliver(Call call);

  JNIEnv* jniEnv = nullptr;
  jmethodID methodId = nullptr;
  SAX::DocumentHandler* documentHandler = nullptr;
  SAX::DTDHandler* dtdHandler = nullptr;
  SAX::ErrorHandler* errorHandler = nullptr;
  AttributeListImpl* attList;
  const unsigned short** attTable = nullptr;
  int attTableSize = 0;
  int throwExceptions = 0;
};

class NativeToJavaSAX : public SAX::DocumentHandler, public SAX::DTDHandler {
 public:
  NativeToJavaSAX() = default;
  NativeToJavaSAX(const NativeToJavaSAX&) = delete;
  NativeToJavaSAX& operator=(const NativeToJavaSAX&) = delete;
  virtual ~NativeToJavaSAX() = default;

  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override;
  SAX::SAXException* endDocument() override;
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override;
  SAX::SAXException* endElement(const unsigned short* name) override;
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override;
  SAX::SAXException* ignorableWhitespace(const unsigned short* text, int start, int length) override;
  SAX::SAXException* processingInstruction(const unsigned short* target, const unsigned short* data) override;
  SAX::SAXException* comment(const unsigned short* text) override;
  int enableExceptions(int flag) override {
    throwExceptions = flag;
    return flag;
  }
  void* getDTDHandlerImpl() override { return this; }
  SAX::SAXException* notationDecl(const unsigned short* name, const unsigned short* publicId,
                                  const unsigned short* systemId) override;
  SAX::SAXException* unparsedEntityDecl(const unsigned short* name, const unsigned short* publicId,
                                        const unsigned short* systemId,
                                        const unsigned short* notationName) override;

  // The native document to replay (neither owned); without a parser the
  // replay is an empty document.
  void setSource(SAX::Parser* p, SAX::InputSource* source) {
    parser = p;
    inputSource = source;
  }
  // Replays the document into the Java object on this thread. A failure
  // leaves a Java org/xml/sax/SAXException with its message pending.
  void parse(JNIEnv* env, jobject javaSide);

 private:
  jstring newString(const unsigned short* text);
  SAX::SAXException* checkException();
  SAX::SAXException* forceException();
  SAX::SAXException* returnException(SAX::SAXException* e);
  SAX::SAXException* allocationError();
  SAX::SAXException* characterCall(jmethodID method, const unsigned short* text, int start, int length);
  SAX::SAXException* stringCall(jmethodID method, const unsigned short* const* texts, int n);
  // Character data is gathered and crosses as one array before the next
  // other event; names cross as strings made once per replay.
  SAX::SAXException* gather(bool ignorable, const unsigned short* text, int start, int length);
  SAX::SAXException* flushCharacters();
  jstring nameString(const unsigned short* name, bool* owned);
  // The zero-length array of every element without attributes, one per
  // replay (a global reference).
  jcharArray emptyArray();
  void endReplay();

  SAX::Parser* parser = nullptr;
  SAX::InputSource* inputSource = nullptr;
  JNIEnv* jniEnv = nullptr;
  jobject javaSide = nullptr;
  jmethodID methodStartDocument = nullptr;
  jmethodID methodEndDocument = nullptr;
  jmethodID methodStartElement = nullptr;
  jmethodID methodEndElement = nullptr;
  jmethodID methodCharacters = nullptr;
  jmethodID methodIgnorableWhitespace = nullptr;
  jmethodID methodComment = nullptr;
  jmethodID methodProcessingInstruction = nullptr;
  jmethodID methodNotationDecl = nullptr;
  jmethodID methodUnparsedEntityDecl = nullptr;
  int throwExceptions = 0;
  // While a native parser runs: the Java side's failure at endDocument,
  // kept so that an error of the parser itself (which still delivers
  // endDocument) is the one reported.
  bool holdEndError = false;
  SAX::SAXException* endError = nullptr;
  std::vector<jchar> pendingChars;
  bool pendingIgnorable = false;
  std::vector<jchar> packed;  // one element's attributes, reused
  jcharArray empty = nullptr;
  // The names' Java strings (global references), keyed on views of the
  // texts kept in nameTexts (a deque: its strings never move).
  std::deque<std::u16string> nameTexts;
  std::unordered_map<std::u16string_view, jstring> names;
};

#endif
