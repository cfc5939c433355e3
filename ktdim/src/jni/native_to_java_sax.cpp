// NativeToJavaSAX: the events of a native parser, forwarded to the methods
// of a Java NativeToJavaSAX object on the replaying thread.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dirapi/text.h"
#include "jni/jni_util.h"
#include "jni/sax_bridge.h"

namespace {

inline const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

size_t unitsOf(const unsigned short* text) {
  return text == nullptr ? 0 : DSunilen(reinterpret_cast<const unicode*>(text));
}

// Deletes local references when it goes out of scope.
class Locals {
 public:
  explicit Locals(JNIEnv* env) : env_(env) {}
  ~Locals() {
    for (jobject r : refs_)
      if (r != nullptr) env_->DeleteLocalRef(r);
  }
  Locals(const Locals&) = delete;
  Locals& operator=(const Locals&) = delete;
  template <typename T>
  T keep(T ref) {
    refs_.push_back(ref);
    return ref;
  }

 private:
  JNIEnv* env_;
  std::vector<jobject> refs_;
};

}  // namespace

jstring NativeToJavaSAX::newString(const unsigned short* text) {
  static const jchar none = 0;
  const size_t n = unitsOf(text);
  jstring s = jniEnv->NewString(n > 0 ? reinterpret_cast<const jchar*>(text) : &none, static_cast<jsize>(n));
  if (jniEnv->ExceptionCheck()) {
    jniEnv->ExceptionClear();
    return nullptr;
  }
  return s;
}

SAX::SAXException* NativeToJavaSAX::returnException(SAX::SAXException* e) {
  if (throwExceptions) throw e;
  return e;
}

SAX::SAXException* NativeToJavaSAX::allocationError() {
  return returnException(new SAXExceptionImpl(U(u"Java Allocation Error")));
}

SAX::SAXException* NativeToJavaSAX::checkException() {
  jthrowable t = jniEnv->ExceptionOccurred();
  if (t == nullptr) return nullptr;
  unsigned short* message = JNIUtil::getThrowableWideMessage(jniEnv, t);  // clears it
  jniEnv->DeleteLocalRef(t);
  SAX::SAXException* e = new SAXExceptionImpl(message);
  delete[] message;
  return returnException(e);
}

SAX::SAXException* NativeToJavaSAX::forceException() {
  if (jniEnv->ExceptionCheck()) return checkException();
  return allocationError();
}

SAX::SAXException* NativeToJavaSAX::startDocument() {
  jniEnv->CallVoidMethod(javaSide, methodStartDocument);
  return checkException();
}

SAX::SAXException* NativeToJavaSAX::endDocument() {
  jniEnv->CallVoidMethod(javaSide, methodEndDocument);
  return checkException();
}

SAX::SAXException* NativeToJavaSAX::startElement(const unsigned short* name, SAX::AttributeList* atts) {
  Locals locals(jniEnv);
  jstring jname = locals.keep(newString(name));
  if (jname == nullptr) return allocationError();
  const int count = atts != nullptr ? atts->getLength() : 0;
  std::vector<jchar> packed;
  for (int i = 0; i < count; ++i) {
    for (const unsigned short* text : {atts->getName(i), atts->getType(i), atts->getValue(i)}) {
      const size_t n = unitsOf(text);
      packed.insert(packed.end(), text, text + n);
      packed.push_back(0);
    }
  }
  if (packed.size() > static_cast<size_t>(INT32_MAX)) return allocationError();
  const jsize length = static_cast<jsize>(packed.size());
  jcharArray array = locals.keep(jniEnv->NewCharArray(length));
  if (array == nullptr || jniEnv->ExceptionCheck()) {
    if (jniEnv->ExceptionCheck()) jniEnv->ExceptionClear();
    return allocationError();
  }
  if (length > 0) jniEnv->SetCharArrayRegion(array, 0, length, packed.data());
  if (jniEnv->ExceptionCheck()) {
    jniEnv->ExceptionClear();
    return allocationError();
  }
  jniEnv->CallVoidMethod(javaSide, methodStartElement, jname, array, static_cast<jint>(count));
  return checkException();
}

SAX::SAXException* NativeToJavaSAX::characterCall(jmethodID method, const unsigned short* text, int start,
                                                  int length) {
  if (length < 0 || (length > 0 && text == nullptr)) return allocationError();
  jcharArray array = jniEnv->NewCharArray(length);
  if (array == nullptr || jniEnv->ExceptionCheck()) return forceException();
  if (length > 0) jniEnv->SetCharArrayRegion(array, 0, length, reinterpret_cast<const jchar*>(text + start));
  if (!jniEnv->ExceptionCheck()) jniEnv->CallVoidMethod(javaSide, method, array, 0, static_cast<jint>(length));
  SAX::SAXException* e = checkException();
  jniEnv->DeleteLocalRef(array);
  return e;
}

SAX::SAXException* NativeToJavaSAX::characters(const unsigned short* text, int start, int length) {
  return characterCall(methodCharacters, text, start, length);
}

SAX::SAXException* NativeToJavaSAX::ignorableWhitespace(const unsigned short* text, int start, int length) {
  return characterCall(methodIgnorableWhitespace, text, start, length);
}

SAX::SAXException* NativeToJavaSAX::stringCall(jmethodID method, const unsigned short* const* texts, int n) {
  Locals locals(jniEnv);
  jvalue args[4] = {};
  for (int i = 0; i < n; ++i) {
    args[i].l = locals.keep(newString(texts[i]));
    if (args[i].l == nullptr) return allocationError();
  }
  jniEnv->CallVoidMethodA(javaSide, method, args);
  return checkException();
}

SAX::SAXException* NativeToJavaSAX::endElement(const unsigned short* name) {
  const unsigned short* texts[] = {name};
  return stringCall(methodEndElement, texts, 1);
}

SAX::SAXException* NativeToJavaSAX::comment(const unsigned short* text) {
  const unsigned short* texts[] = {text};
  return stringCall(methodComment, texts, 1);
}

SAX::SAXException* NativeToJavaSAX::processingInstruction(const unsigned short* target,
                                                          const unsigned short* data) {
  const unsigned short* texts[] = {target, data};
  return stringCall(methodProcessingInstruction, texts, 2);
}

SAX::SAXException* NativeToJavaSAX::notationDecl(const unsigned short* name, const unsigned short* publicId,
                                                 const unsigned short* systemId) {
  const unsigned short* texts[] = {name, publicId, systemId};
  return stringCall(methodNotationDecl, texts, 3);
}

SAX::SAXException* NativeToJavaSAX::unparsedEntityDecl(const unsigned short* name, const unsigned short* publicId,
                                                       const unsigned short* systemId,
                                                       const unsigned short* notationName) {
  const unsigned short* texts[] = {name, publicId, systemId, notationName};
  return stringCall(methodUnparsedEntityDecl, texts, 4);
}

void NativeToJavaSAX::parse(JNIEnv* env, jobject java) {
  jniEnv = env;
  javaSide = java;
  struct Method {
    jmethodID* id;
    const char* name;
    const char* signature;
  };
  const Method methods[] = {
      {&methodStartDocument, "startDocument", "()V"},
      {&methodEndDocument, "endDocument", "()V"},
      {&methodStartElement, "startElement", "(Ljava/lang/String;[CI)V"},
      {&methodEndElement, "endElement", "(Ljava/lang/String;)V"},
      {&methodCharacters, "characters", "([CII)V"},
      {&methodIgnorableWhitespace, "ignorableWhitespace", "([CII)V"},
      {&methodComment, "comment", "(Ljava/lang/String;)V"},
      {&methodProcessingInstruction, "processingInstruction", "(Ljava/lang/String;Ljava/lang/String;)V"},
      {&methodNotationDecl, "notationDecl", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"},
      {&methodUnparsedEntityDecl, "unparsedEntityDecl",
       "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"},
  };
  bool found = java != nullptr;
  jclass cls = found ? env->GetObjectClass(java) : nullptr;
  found = cls != nullptr;
  for (const Method& m : methods) {
    *m.id = found ? env->GetMethodID(cls, m.name, m.signature) : nullptr;
    if (*m.id == nullptr) found = false;
  }
  if (cls != nullptr) env->DeleteLocalRef(cls);
  if (!found) {
    JNIUtil::throwJavaException(env, "org/xml/sax/SAXException", U(u"Missing method in java object"));
    jniEnv = nullptr;
    return;
  }
  SAX::SAXException* e = nullptr;
  try {
    if (parser == nullptr) {
      e = startDocument();
      if (e == nullptr) e = endDocument();
    } else {
      parser->setDocumentHandler(this);
      parser->setDTDHandler(this);
      e = parser->parse(inputSource);
    }
  } catch (SAX::SAXException* thrown) {
    e = thrown;
  } catch (...) {
    if (parser != nullptr) {
      parser->setDocumentHandler(nullptr);
      parser->setDTDHandler(nullptr);
    }
    jniEnv = nullptr;
    throw;
  }
  // The parser keeps no pointer to this replay, which ends with the call.
  if (parser != nullptr) {
    parser->setDocumentHandler(nullptr);
    parser->setDTDHandler(nullptr);
  }
  if (e != nullptr) {
    JNIUtil::throwJavaException(env, "org/xml/sax/SAXException", e->getMessage());
    e->destroy();
  }
  jniEnv = nullptr;
}
