// NativeToJavaSAX: the events of a native parser, forwarded to the methods
// of a Java NativeToJavaSAX object on the replaying thread.
#include <stdint.h>
#include <string.h>

#include <string_view>
#include <vector>

#include "dirapi/text.h"
#include "jni/jni_util.h"
#include "jni/sax_bridge.h"

namespace {

// Reinterprets a UTF-16 literal without copying it; both types are 16 bits wide on the supported
// layout.
inline const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

size_t unitsOf(const unsigned short* text) {
  return text == nullptr ? 0 : DSunilen(reinterpret_cast<const unicode*>(text));
}

}  // namespace

jstring NativeToJavaSAX::newString(const unsigned short* text) {
  // Gives NewString a valid address when there are no units to read. Null and empty text both
  // become an empty Java string, never a null one.
  static const jchar none = 0;
  const size_t n = unitsOf(text);
  jstring s = jniEnv->NewString(n > 0 ? reinterpret_cast<const jchar*>(text) : &none, static_cast<jsize>(n));
  // The memory error is cleared here, so callers see only the null and report it through
  // allocationError.
  if (s == nullptr && jniEnv->ExceptionCheck()) jniEnv->ExceptionClear();
  return s;
}

SAX::SAXException* NativeToJavaSAX::returnException(SAX::SAXException* e) {
  // Errors travel in one of two ways, chosen by throwExceptions: as a C++ throw of the pointer or
  // as the return value. A handler written as "return checkException()" serves both, but it must
  // finish its clean-up before that call, since the call may not come back.
  if (throwExceptions) throw e;
  return e;
}

SAX::SAXException* NativeToJavaSAX::allocationError() {
  return returnException(new SAXExceptionImpl(U(u"Java Allocation Error")));
}

SAX::SAXException* NativeToJavaSAX::checkException() {
  if (!jniEnv->ExceptionCheck()) return nullptr;
  jthrowable t = jniEnv->ExceptionOccurred();
  // The throwable is fetched before this call because reading the message clears the pending
  // state, after which ExceptionOccurred would return null.
  unsigned short* message = JNIUtil::getThrowableWideMessage(jniEnv, t);  // clears it
  jniEnv->DeleteLocalRef(t);
  SAX::SAXException* e = new SAXExceptionImpl(message);
  delete[] message;
  return returnException(e);
}

SAX::SAXException* NativeToJavaSAX::forceException() {
  // Prefers the machine's own exception and falls back to the allocation error when a call failed
  // without leaving one.
  if (jniEnv->ExceptionCheck()) return checkException();
  return allocationError();
}

SAX::SAXException* NativeToJavaSAX::startDocument() {
  jniEnv->CallVoidMethod(javaSide, methodStartDocument);
  return checkException();
}

SAX::SAXException* NativeToJavaSAX::endDocument() {
  // Text gathered so far has to reach Java before the event that follows it in the document.
  if (SAX::SAXException* e = flushCharacters()) return e;
  jniEnv->CallVoidMethod(javaSide, methodEndDocument);
  if (!holdEndError) return checkException();
  // With throwing switched off, checkException hands the error back as a value so that it can be
  // stored, whatever mode the parser asked for.
  const int saved = throwExceptions;
  throwExceptions = 0;
  SAX::SAXException* e = checkException();
  throwExceptions = saved;
  if (endError == nullptr) {
    // The first error is kept, and a later one is destroyed because nobody else would own it.
    endError = e;
  } else if (e != nullptr) {
    e->destroy();
  }
  // The parser sees success here. The parse function picks endError up after the parser has
  // returned, and reports it only if the parser gave no error of its own.
  return nullptr;
}

constexpr size_t kMaxNames = 1024;  // names kept per replay

// Gives the Java string for a name, reusing one global reference for each cached name. When owned
// comes back true, the result is a local reference, or null, and the caller deletes it; when
// false, it belongs to the cache and must not be deleted.
jstring NativeToJavaSAX::nameString(const unsigned short* name, bool* owned) {
  *owned = true;
  // This view points into the caller's text and serves only for the lookup, so finding a known
  // name copies nothing.
  const std::u16string_view key(reinterpret_cast<const char16_t*>(name != nullptr ? name : U(u"")), unitsOf(name));
  auto it = names.find(key);
  if (it != names.end()) {
    *owned = false;
    return it->second;
  }
  jstring s = newString(name);
  // Once the cache is full, a new name still works but stays a local reference that the caller
  // owns. Names already cached continue to be found.
  if (s == nullptr || names.size() >= kMaxNames) return s;
  auto global = static_cast<jstring>(jniEnv->NewGlobalRef(s));
  if (global == nullptr) {
    if (jniEnv->ExceptionCheck()) jniEnv->ExceptionClear();
    return s;
  }
  jniEnv->DeleteLocalRef(s);
  // The map's key views the copy in nameTexts, not the parser's text, which need not outlive the
  // event. The copy is therefore added first, and nameTexts must keep its strings in place while
  // names refers to them.
  nameTexts.emplace_back(key);
  names.emplace(nameTexts.back(), global);
  *owned = false;
  return global;
}

SAX::SAXException* NativeToJavaSAX::startElement(const unsigned short* name, SAX::AttributeList* atts) {
  if (SAX::SAXException* e = flushCharacters()) return e;
  bool owned = false;
  jstring jname = nameString(name, &owned);
  if (jname == nullptr) return allocationError();
  const int count = atts != nullptr ? atts->getLength() : 0;
  jcharArray array = nullptr;
  if (count <= 0) {
    array = emptyArray();
  } else {
    // The buffer is a member that is emptied and refilled, so its capacity can serve later
    // elements.
    packed.clear();
    for (int i = 0; i < count; ++i) {
      // Each attribute is packed as name, type and value, each followed by a zero unit. One
      // attribute id of type CDATA with value 7 takes 3 + 6 + 2 = 11 units, sent with a count of
      // 1. A null text adds just its zero.
      for (const unsigned short* text : {atts->getName(i), atts->getType(i), atts->getValue(i)}) {
        const size_t n = unitsOf(text);
        packed.insert(packed.end(), text, text + n);
        packed.push_back(0);
      }
    }
    // A Java array length is a signed 32-bit number. Larger data leaves array null and so ends in
    // the allocation error below.
    if (packed.size() <= static_cast<size_t>(INT32_MAX)) {
      const jsize length = static_cast<jsize>(packed.size());
      // Null, with an exception pending, when it fails; the region is the
      // whole array, so filling it throws nothing.
      array = jniEnv->NewCharArray(length);
      if (array != nullptr) jniEnv->SetCharArrayRegion(array, 0, length, packed.data());
    }
  }
  if (array == nullptr) {
    if (jniEnv->ExceptionCheck()) jniEnv->ExceptionClear();
    if (owned) jniEnv->DeleteLocalRef(jname);
    return allocationError();
  }
  jniEnv->CallVoidMethod(javaSide, methodStartElement, jname, array, static_cast<jint>(count));
  // Deleting references is allowed with the Java side's exception pending.
  if (array != empty) jniEnv->DeleteLocalRef(array);
  // References are released before checkException, which may leave by throwing. A cached name
  // stays, as its global reference serves later elements.
  if (owned) jniEnv->DeleteLocalRef(jname);
  return checkException();
}

jcharArray NativeToJavaSAX::emptyArray() {
  // Made on first need and then shared by all elements without attributes until endReplay deletes
  // it. It is a global reference, so startElement must not delete it as a local one.
  if (empty == nullptr) {
    jcharArray array = jniEnv->NewCharArray(0);
    if (array == nullptr) return nullptr;
    empty = static_cast<jcharArray>(jniEnv->NewGlobalRef(array));
    jniEnv->DeleteLocalRef(array);
  }
  return empty;
}

SAX::SAXException* NativeToJavaSAX::characterCall(jmethodID method, const unsigned short* text, int start,
                                                  int length) {
  if (length < 0 || (length > 0 && text == nullptr)) return allocationError();
  // As for the attributes: null on failure, and the region is the whole array.
  jcharArray array = jniEnv->NewCharArray(length);
  if (array == nullptr) return forceException();
  // Only the wanted slice is copied, so Java gets offset 0 instead of start. With start 5 and
  // length 3, units 5 to 7 land in an array of three, and the call passes 0 and 3.
  if (length > 0) jniEnv->SetCharArrayRegion(array, 0, length, reinterpret_cast<const jchar*>(text + start));
  jniEnv->CallVoidMethod(javaSide, method, array, 0, static_cast<jint>(length));
  jniEnv->DeleteLocalRef(array);
  return checkException();
}

SAX::SAXException* NativeToJavaSAX::gather(bool ignorable, const unsigned short* text, int start, int length) {
  if (length < 0 || (length > 0 && text == nullptr)) return allocationError();
  // A change between plain and ignorable text sends the earlier run first, which keeps the
  // document order and the two kinds apart.
  if (!pendingChars.empty() && pendingIgnorable != ignorable) {
    if (SAX::SAXException* e = flushCharacters()) return e;
  }
  pendingIgnorable = ignorable;
  const auto* from = reinterpret_cast<const jchar*>(text) + start;
  // Consecutive pieces are joined to save calls into Java: "ab" followed by "c" arrives as one
  // "abc" at the next flush. Errors from the Java method thus surface at a later event, not here.
  pendingChars.insert(pendingChars.end(), from, from + length);
  return nullptr;
}

SAX::SAXException* NativeToJavaSAX::flushCharacters() {
  if (pendingChars.empty()) return nullptr;
  if (pendingChars.size() > static_cast<size_t>(INT32_MAX)) {
    // Text too long for one Java array is discarded, so the same run does not fail again at the
    // next event.
    pendingChars.clear();
    return allocationError();
  }
  const int length = static_cast<int>(pendingChars.size());
  SAX::SAXException* e =
      characterCall(pendingIgnorable ? methodIgnorableWhitespace : methodCharacters,
                    reinterpret_cast<const unsigned short*>(pendingChars.data()), 0, length);
  pendingChars.clear();
  return e;
}

SAX::SAXException* NativeToJavaSAX::characters(const unsigned short* text, int start, int length) {
  return gather(false, text, start, length);
}

SAX::SAXException* NativeToJavaSAX::ignorableWhitespace(const unsigned short* text, int start, int length) {
  return gather(true, text, start, length);
}

SAX::SAXException* NativeToJavaSAX::stringCall(jmethodID method, const unsigned short* const* texts, int n) {
  if (SAX::SAXException* e = flushCharacters()) return e;
  // Four slots fit the largest caller, unparsedEntityDecl. An event with more strings needs a
  // larger array here.
  jvalue args[4] = {};
  int made = 0;
  while (made < n && (args[made].l = newString(texts[made])) != nullptr) ++made;
  // Java is called only when every string was made. On a failure after two of three strings, made
  // is 2, those two references are deleted and the allocation error is reported.
  if (made == n) jniEnv->CallVoidMethodA(javaSide, method, args);
  for (int i = 0; i < made; ++i) jniEnv->DeleteLocalRef(args[i].l);
  return made == n ? checkException() : allocationError();
}

SAX::SAXException* NativeToJavaSAX::endElement(const unsigned short* name) {
  // Flushing first delivers the element's remaining text before its end event.
  if (SAX::SAXException* e = flushCharacters()) return e;
  bool owned = false;
  jstring jname = nameString(name, &owned);
  if (jname == nullptr) return allocationError();
  jniEnv->CallVoidMethod(javaSide, methodEndElement, jname);
  if (owned) jniEnv->DeleteLocalRef(jname);
  return checkException();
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

void NativeToJavaSAX::endReplay() {
  // Text can be left over when a parse stops early; it must not leak into a later replay.
  pendingChars.clear();
  for (auto& entry : names) jniEnv->DeleteGlobalRef(entry.second);
  // The map goes before nameTexts because its keys are views of those strings.
  names.clear();
  nameTexts.clear();
  if (empty != nullptr) jniEnv->DeleteGlobalRef(empty);
  empty = nullptr;
  // The environment pointer is valid only on the thread and during the native call that supplied
  // it, so it is dropped last, after the global references are deleted.
  jniEnv = nullptr;
}

void NativeToJavaSAX::parse(JNIEnv* env, jobject java) {
  jniEnv = env;
  javaSide = java;
  struct Method {
    jmethodID* id;
    const char* name;
    const char* signature;
  };
  // Pairs each member that stores a method ID with the Java name and signature to look up. A new
  // event needs its row here, with a signature that matches the arguments passed at its call.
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
  // After the first miss, the remaining IDs are set to null without a lookup, since the failed one
  // left an exception pending.
  for (const Method& m : methods) {
    *m.id = found ? env->GetMethodID(cls, m.name, m.signature) : nullptr;
    if (*m.id == nullptr) found = false;
  }
  if (cls != nullptr) env->DeleteLocalRef(cls);
  if (!found) {
    // Replaces the lookup's own exception, and also covers a null Java object, for which no lookup
    // ran.
    JNIUtil::throwJavaException(env, "org/xml/sax/SAXException", U(u"Missing method in java object"));
    jniEnv = nullptr;
    return;
  }
  SAX::SAXException* e = nullptr;
  try {
    // Without a parser, Java still receives a complete but empty document. The end error is not
    // held back in this case, so endDocument returns it directly.
    if (parser == nullptr) {
      e = startDocument();
      if (e == nullptr) e = endDocument();
    } else {
      parser->setDocumentHandler(this);
      parser->setDTDHandler(this);
      // From here on, endDocument stores its error instead of reporting it while the parser is
      // still running.
      holdEndError = true;
      e = parser->parse(inputSource);
    }
  } catch (SAX::SAXException* thrown) {
    // An error the handlers threw joins the same path as one the parser returned; both are owned
    // here and destroyed below.
    e = thrown;
  } catch (...) {
    // For other C++ exceptions the same state is reset before rethrowing: the stored error, the
    // parser's handlers and the replay's references.
    holdEndError = false;
    if (endError != nullptr) endError->destroy();
    endError = nullptr;
    if (parser != nullptr) {
      parser->setDocumentHandler(nullptr);
      parser->setDTDHandler(nullptr);
    }
    endReplay();
    throw;
  }
  holdEndError = false;
  // An error from the parse takes precedence, and the held end error is then destroyed. Otherwise
  // the end error becomes the result.
  if (e == nullptr) {
    e = endError;
  } else if (endError != nullptr) {
    endError->destroy();
  }
  endError = nullptr;
  // The parser keeps no pointer to this replay, which ends with the call.
  if (parser != nullptr) {
    parser->setDocumentHandler(nullptr);
    parser->setDTDHandler(nullptr);
  }
  if (e != nullptr) {
    // The message goes into a Java exception before the native error that holds it is destroyed.
    // endReplay may still run afterwards, since deleting references is allowed with an exception
    // pending.
    JNIUtil::throwJavaException(env, "org/xml/sax/SAXException", e->getMessage());
    e->destroy();
  }
  endReplay();
}
