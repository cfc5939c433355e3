// JavaToNativeSAX: a parser whose events come from a Java walk of a Java
// document, one native call per event.
#include <stdint.h>

#include <new>

#include "jni/jni_util.h"
#include "jni/sax_bridge.h"

namespace {

// Replays a Java-side document walk on C++ SAX handlers. parse passes this object's address to
// Java's parseForNative, and the event methods run while that call is still active. Each checks
// its arrays first, since handlers get bare pointers, then calls the handler through deliver. A
// bad array or a handler's error goes to the error handler and becomes a pending Java exception,
// which parse picks up once the walk returns and turns into its own result. The events depend on
// the environment pointer parse stores, so they belong inside a running parse.
inline const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

const char16_t kMalformed[] = u"Malformed Java array";
const char16_t kNotFound[] = u"JavaToNativeSAX::parse() Java-side method not found";
constexpr int kMessageUnits = 255;

// The length of a text that holds its 0 unit inside the array; -1 when it
// does not (or there is no array).
int terminatedLength(JavaChars text) {
  if (text.units == nullptr || text.length <= 0) return -1;
  for (int i = 0; i < text.length; ++i)
    if (text.units[i] == 0) return i;
  return -1;
}

bool terminated(JavaChars text) { return terminatedLength(text) >= 0; }

// Releases an error object when it goes out of scope.
struct Destroyer {
  SAX::SAXException* e;
  ~Destroyer() {
    if (e != nullptr) e->destroy();
  }
};

}  // namespace

JavaToNativeSAX::JavaToNativeSAX() : attList(new AttributeListImpl) {}

JavaToNativeSAX::~JavaToNativeSAX() {
  // The rows point into text owned elsewhere, so only the table itself is freed; the handlers are
  // not owned either.
  delete[] attTable;
  delete attList;
}

SAX::SAXException* JavaToNativeSAX::setLocale(const unsigned short*) {
  return returnException(U(u"JavaToNativeSAX::setLocale() not supported"));
}

void JavaToNativeSAX::setDTDHandler(SAX::DTDHandler* handler) {
  dtdHandler = handler;
  if (handler != nullptr) handler->enableExceptions(1);
}

void JavaToNativeSAX::setDocumentHandler(SAX::DocumentHandler* handler) {
  documentHandler = handler;
  if (handler != nullptr) handler->enableExceptions(1);
}

// Thrown or returned, the error is a new object that nothing here keeps, so the receiver must
// release it.
SAX::SAXException* JavaToNativeSAX::returnException(const unsigned short* message) {
  SAX::SAXException* e = new SAXExceptionImpl(message);
  if (throwExceptions) throw e;
  return e;
}

void JavaToNativeSAX::reportError(SAX::SAXException* e) { reportError(e != nullptr ? e->getMessage() : nullptr); }

void JavaToNativeSAX::reportError(const unsigned short* message) {
  if (errorHandler == nullptr) return;
  SAX::SAXParseException* error = new SAXParseExceptionImpl(message);
  Destroyer release{error};
  error->setLocator(new LocatorImpl(U(u"Java to native error"), nullptr, -1, -1));
  errorHandler->fatalError(error);
}

void JavaToNativeSAX::throwToJava(const unsigned short* message) {
  if (jniEnv != nullptr) JNIUtil::throwJavaException(jniEnv, "org/xml/sax/SAXException", message);
}

void JavaToNativeSAX::throwJavaException(SAX::SAXException* e) {
  // The message belongs to e, so e is destroyed only at the end of the scope, after both uses.
  Destroyer release{e};
  reportError(e);
  throwToJava(e != nullptr ? e->getMessage() : nullptr);
}

void JavaToNativeSAX::throwJavaException(const unsigned short* message) {
  reportError(message);
  throwToJava(message);
}

template <typename Call>
void JavaToNativeSAX::deliver(Call call) {
  SAX::SAXException* e = nullptr;
  // A handler may throw its error or return it; both end in e. A C++ exception must not unwind
  // through the Java frames that called the event.
  try {
    e = call();
  } catch (SAX::SAXException* thrown) {
    e = thrown;
  }
  if (e != nullptr) throwJavaException(e);
}

SAX::SAXException* JavaToNativeSAX::parse(SAX::InputSource* source) {
  // Without a document handler the walk is skipped and parse returns no error, even when a DTD
  // handler is set.
  if (documentHandler == nullptr) return nullptr;
  auto* jni = dynamic_cast<InputSourceJNI*>(source);
  JNIEnv* env = jni != nullptr ? jni->getJNIEnv() : nullptr;
  jobject javaSide = jni != nullptr ? jni->getJavaSide() : nullptr;
  if (env == nullptr || javaSide == nullptr) {
    reportError(U(kNotFound));
    return returnException(U(kNotFound));
  }
  jniEnv = env;
  // Most JNI calls are not allowed while an exception is pending, so an earlier one is discarded.
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass cls = env->GetObjectClass(javaSide);
  methodId = cls != nullptr ? env->GetMethodID(cls, "parseForNative", "(J)V") : nullptr;
  if (cls != nullptr) env->DeleteLocalRef(cls);
  if (methodId == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    reportError(U(kNotFound));
    return returnException(U(kNotFound));
  }
  env->CallVoidMethod(javaSide, methodId, static_cast<jlong>(reinterpret_cast<intptr_t>(this)));
  jthrowable failure = env->ExceptionOccurred();
  if (failure == nullptr) return nullptr;
  unsigned short* text = JNIUtil::getThrowableWideMessage(env, failure);  // clears the exception
  env->DeleteLocalRef(failure);
  unsigned short message[kMessageUnits + 1];
  int n = 0;
  // The copy lets text be freed before returnException, which may throw. A 300-unit message keeps
  // its first 255 units, with the 0 at index 255.
  while (n < kMessageUnits && text[n] != 0) {
    message[n] = text[n];
    ++n;
  }
  message[n] = 0;
  delete[] text;
  reportError(message);
  return returnException(message);
}

void JavaToNativeSAX::startDocument() {
  if (documentHandler != nullptr) deliver([&] { return documentHandler->startDocument(); });
}

void JavaToNativeSAX::endDocument() {
  if (documentHandler != nullptr) deliver([&] { return documentHandler->endDocument(); });
}

void JavaToNativeSAX::startElement(JavaChars name, JavaChars packed, int count) {
  // Each attribute needs at least its three 0 units.
  const int room = packed.units != nullptr && packed.length > 0 ? packed.length : 0;
  // Bounding count by room / 3 also keeps 3 * count + 1 within int: a room of 10 units allows at
  // most 3 attributes, so 10 rows.
  if (!terminated(name) || count < 0 || count > room / 3) {
    throwJavaException(U(kMalformed));
    return;
  }
  const int rows = 3 * count + 1;
  if (attTable == nullptr || attTableSize < rows) {
    delete[] attTable;
    // Cleared before the new allocation, so that a throwing new leaves an empty table and not a
    // freed pointer with a size.
    attTable = nullptr;
    attTableSize = 0;
    attTable = new const unsigned short*[static_cast<size_t>(rows)];
    attTableSize = rows;
  }
  int at = 0;
  // Splits the packed texts at their 0 units: ab, c and an empty text lie as a b 0 c 0 0, so the
  // rows start at 0, 3 and 5, and the position ends at 6. A missing text finds no units left and
  // counts as malformed.
  for (int i = 0; i < 3 * count; ++i) {
    const int n = terminatedLength(JavaChars{packed.units + at, packed.length - at});
    if (n < 0) {
      throwJavaException(U(kMalformed));
      return;
    }
    attTable[i] = packed.units + at;
    at += n + 1;
  }
  attTable[3 * count] = nullptr;
  attList->setAtts(attTable);
  if (documentHandler != nullptr) deliver([&] { return documentHandler->startElement(name.units, attList); });
}

void JavaToNativeSAX::endElement(JavaChars name) {
  if (!terminated(name)) return throwJavaException(U(kMalformed));
  if (documentHandler != nullptr) deliver([&] { return documentHandler->endElement(name.units); });
}

void JavaToNativeSAX::characters(JavaChars text, int start, int length) {
  const int size = text.units != nullptr && text.length > 0 ? text.length : 0;
  // No 0 unit is needed here because the range is explicit. Testing start first keeps size - start
  // from going negative: size 5, start 3 and length 3 fail, as 3 exceeds 2.
  if (start < 0 || length < 0 || start > size || length > size - start) {
    throwJavaException(U(kMalformed));
    return;
  }
  // An empty range may come without an array; the handler still gets a
  // valid pointer.
  static const unsigned short none = 0;
  const unsigned short* units = size > 0 ? text.units : &none;
  if (documentHandler != nullptr) deliver([&] { return documentHandler->characters(units, start, length); });
}

void JavaToNativeSAX::comment(JavaChars text) {
  if (!terminated(text)) return throwJavaException(U(kMalformed));
  if (documentHandler != nullptr) deliver([&] { return documentHandler->comment(text.units); });
}

void JavaToNativeSAX::processingInstruction(JavaChars target, JavaChars data) {
  if (!terminated(target) || !terminated(data)) return throwJavaException(U(kMalformed));
  if (documentHandler != nullptr)
    deliver([&] { return documentHandler->processingInstruction(target.units, data.units); });
}

void JavaToNativeSAX::notationDecl(JavaChars name, JavaChars publicId, JavaChars systemId) {
  // A null array counts as malformed, so an absent identifier has to arrive as an array holding
  // just a 0 unit.
  if (!terminated(name) || !terminated(publicId) || !terminated(systemId)) return throwJavaException(U(kMalformed));
  if (dtdHandler != nullptr)
    deliver([&] { return dtdHandler->notationDecl(name.units, publicId.units, systemId.units); });
}

void JavaToNativeSAX::unparsedEntityDecl(JavaChars name, JavaChars publicId, JavaChars systemId,
                                         JavaChars notationName) {
  if (!terminated(name) || !terminated(publicId) || !terminated(systemId) || !terminated(notationName))
    return throwJavaException(U(kMalformed));
  if (dtdHandler != nullptr)
    deliver([&] {
      return dtdHandler->unparsedEntityDecl(name.units, publicId.units, systemId.units, notationName.units);
    });
}
