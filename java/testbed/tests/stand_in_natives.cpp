// Stand-ins for the engine module's natives (see stand_in_natives.h).
#include "stand_in_natives.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "jni_calls.h"

namespace standin {
namespace {

using jnicalls::Jni;

// Gives a set of Java classes native methods that record their calls as text lines instead of
// doing engine work. registerAll binds the functions listed in table() to their classes and has to
// run before Java calls them. After that, the natives append to one shared record through add, and
// take hands the lines over and empties it. Control also runs back into Java: replayParse fires
// event methods, while start and execute call the processors they are given. Failures travel as
// pending Java exceptions, so helpers return null and natives return early to let them reach the
// Java caller.
constexpr const char* kKTDException = "com/tarvex/qel/vantix/engine/KTDException";
constexpr const char* kSAXException = "org/xml/sax/SAXException";
constexpr const char* kDocument = "com/tarvex/qel/vantix/driver/XmlDocument";
// Descriptor of the callback start makes. Methods are looked up by exact descriptor, so a change
// on the Java side that is not repeated here makes the lookup fail with NoSuchMethodError and the
// callback never runs.
constexpr const char* kExecute =
    "(Lcom/tarvex/qel/vantix/driver/XmlDocument;Lcom/tarvex/qel/vantix/driver/XmlQueryProcessor;)"
    "Lcom/tarvex/qel/vantix/driver/XmlDocument;";
constexpr const char* kQuery = "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;";

// Natives can be entered from more than one Java thread. The lock is held just inside add and
// take, never across a call into Java, so a callback may enter another native and record its own
// line without deadlock.
std::mutex gate;
std::vector<std::string> record;  // guarded by gate

void add(std::string line) {
  std::lock_guard<std::mutex> hold(gate);
  record.push_back(std::move(line));
}

// The buffer needs 18 characters at most: '@', 16 hex digits and the end mark. The cast fits
// PRIx64 whatever type jlong is, and shows a negative handle in two's complement: 26 gives "@1a",
// -1 gives "@ffffffffffffffff".
std::string at(jlong handle) {
  char text[32];
  std::snprintf(text, sizeof text, "@%" PRIx64, static_cast<uint64_t>(handle));
  return text;
}

// Leaves a new exception of the class pending, unless one is pending already.
void raise(JNIEnv* env, const char* className, const std::string& message) {
  // FindClass and ThrowNew may not be called with an exception pending, so the first exception
  // wins and a later one is dropped.
  if (env->ExceptionCheck()) return;
  jclass c = env->FindClass(className);
  // A failed lookup has already left its own exception pending, and that one reaches Java in place
  // of the requested one.
  if (c == nullptr) return;
  env->ThrowNew(c, message.c_str());
  env->DeleteLocalRef(c);
}

// Runs body inside a local frame of its own and returns its result.
template <class Body>
jobject framed(JNIEnv* env, Body body) {
  // Asks for room for 64 local references. On failure no frame exists, so there is nothing to pop,
  // and an OutOfMemoryError is pending.
  if (env->PushLocalFrame(64) != 0) return nullptr;
  jobject result = body();
  // Popping frees the references body created and turns result into one valid in the outer frame.
  // This is allowed with an exception pending, and a null result stays null.
  return env->PopLocalFrame(result);
}

// Units of a char[] range as text: '|' for a 0 unit, '?' beyond ASCII.
std::string units(JNIEnv* env, jcharArray array, jsize from, jsize count) {
  // The caller has to pass a range inside the array: a negative count would turn into a huge
  // vector size.
  std::vector<jchar> u(static_cast<size_t>(count));
  if (count > 0) env->GetCharArrayRegion(array, from, count, u.data());
  std::string text;
  for (jchar c : u) text += c == 0 ? '|' : c < 128 ? static_cast<char>(c) : '?';
  return text;
}

// A whole char[]: "[...]", or "null".
std::string chars(JNIEnv* env, jcharArray array) {
  if (array == nullptr) return "null";
  return "[" + units(env, array, 0, env->GetArrayLength(array)) + "]";
}

// A text sent with its 0 unit: "[text]" when the array ends with its only 0
// unit, else the whole array followed by "(unterminated)".
std::string terminated(JNIEnv* env, jcharArray array) {
  if (array == nullptr) return "null";
  jsize n = env->GetArrayLength(array);
  std::string all = units(env, array, 0, n);
  // The units a, b, 0 give "ab|", whose first '|' is at 2 = n - 1, so the result is "[ab]". With
  // a, 0, b, 0 the first is at 1, not 3, giving "[a|b|](unterminated)". The n > 0 test matters:
  // for an empty array find returns npos, which equals the converted -1, and the array would pass
  // as terminated.
  if (n > 0 && all.find('|') == static_cast<size_t>(n - 1)) return "[" + all.substr(0, all.size() - 1) + "]";
  return "[" + all + "](unterminated)";
}

// Two lower-case digits per byte. An array of no bytes gives "empty", so it differs from a null
// array and still fills its place in the recorded line.
std::string hex(JNIEnv* env, jbyteArray array) {
  if (array == nullptr) return "null";
  Jni j(env);
  std::string data = j.bytes(array);
  std::string text;
  char two[3];
  // The bytes have to be unsigned here: 0x80 as a negative char would widen to ffffff80, and the
  // three-character buffer would keep "ff" instead of "80".
  for (unsigned char c : data) {
    std::snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text.empty() ? "empty" : text;
}

// The XML text of a Java document; "null" for null.
std::string documentText(JNIEnv* env, jobject document) {
  if (document == nullptr) return "null";
  Jni j(env);
  jobject text = j.callObject(document, "toXml", "()Ljava/lang/String;");
  // When toXml throws, the text is a marker and the exception stays pending. The caller can still
  // record its line, but JNI work after that yields null until Java takes the exception.
  std::string result = j.pending() ? "<threw>" : j.text(text);
  if (text != nullptr) env->DeleteLocalRef(text);
  return result;
}

// A new Java document of XML text.
jobject makeDocument(JNIEnv* env, const std::string& xml) {
  // With an exception already pending, both the string and the call come back null without
  // touching Java, so callers need no check of their own before calling this.
  Jni j(env);
  return j.callStaticObject(kDocument, "fromText", "(Ljava/lang/String;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
                            j.str(xml));
}

// The name goes into the attribute unescaped, so it may not hold quotes or markup characters;
// "init" gives <r op="init"/>.
jobject resultDocument(JNIEnv* env, const char* op) {
  return makeDocument(env, std::string("<r op=\"") + op + "\"/>");
}

// --- engine natives ---------------------------------------------------------

void JNICALL killDriver(JNIEnv*, jclass, jlong entryID) { add("killDriver " + std::to_string(entryID)); }

void JNICALL setDriverRetryDelay(JNIEnv*, jclass, jlong entryID, jint seconds) {
  add("setDriverRetryDelay " + std::to_string(entryID) + " " + std::to_string(seconds));
}

jstring JNICALL getDriverPassword(JNIEnv* env, jclass, jlong entryID) {
  add("getDriverPassword " + std::to_string(entryID));
  // Entry 0 is the case without a password and returns null; entry 7 returns "pw-7".
  return entryID == 0 ? nullptr : env->NewStringUTF(("pw-" + std::to_string(entryID)).c_str());
}

void JNICALL setDriverThreadID(JNIEnv*, jclass, jlong entryID, jboolean set) {
  add("setDriverThreadID " + std::to_string(entryID) + (set ? " true" : " false"));
}

void JNICALL logStatusData(JNIEnv* env, jclass, jint type, jbyteArray data) {
  Jni j(env);
  add("logStatusData " + std::to_string(type) + " " + (data == nullptr ? "null" : "[" + j.bytes(data) + "]"));
}

// The data reversed, standing in for the codec.
jbyteArray codec(JNIEnv* env, const char* name, jbyteArray data, jbyteArray key, const char* missingKey) {
  // Recorded before the checks, so a call that ends in an exception leaves its line too.
  add(std::string(name) + " " + hex(env, data) + " " + hex(env, key));
  // The key is checked first: when both arrays are null, the exception carries the missing-key
  // message. The key's content has no influence on the result.
  if (key == nullptr) {
    raise(env, kKTDException, missingKey);
    return nullptr;
  }
  if (data == nullptr) {
    raise(env, kKTDException, "Missing data");
    return nullptr;
  }
  Jni j(env);
  std::string bytes = j.bytes(data);
  // Reversal undoes itself, so passing the output of s1 to s2 restores the input: 1 2 3 becomes 3
  // 2 1 and then 1 2 3 again.
  return j.byteArray(std::string(bytes.rbegin(), bytes.rend()));
}

jbyteArray JNICALL s1(JNIEnv* env, jclass, jbyteArray data, jbyteArray key) {
  return codec(env, "s1", data, key, "Missing encryption key");
}

jbyteArray JNICALL s2(JNIEnv* env, jclass, jbyteArray data, jbyteArray key) {
  return codec(env, "s2", data, key, "Missing decryption key");
}

// The int is recorded as it arrives, without being cut to a byte, so -1 gives "write -1".
void JNICALL errorWrite(JNIEnv*, jobject, jint value) { add("write " + std::to_string(value)); }

void JNICALL errorWriteBytes(JNIEnv* env, jobject, jbyteArray b, jint off, jint len, jboolean isError) {
  if (b == nullptr) {
    raise(env, "java/lang/NullPointerException", "writeBytes without bytes");
    return;
  }
  jsize n = env->GetArrayLength(b);
  // Comparing with n - len avoids the overflow off + len could have. With n = 4 and off = 2, len =
  // 2 passes since 2 > 2 is false, while len = 3 is refused since 2 > 1. A refused call adds no
  // line.
  if (off < 0 || len < 0 || off > n - len) {
    raise(env, "java/lang/ArrayIndexOutOfBoundsException", "writeBytes range");
    return;
  }
  std::string text(static_cast<size_t>(len), '\0');
  if (len > 0) env->GetByteArrayRegion(b, off, len, reinterpret_cast<jbyte*>(&text[0]));
  add("writeBytes [" + text + "]" + (isError ? " error" : " notice"));
}

// --- JavaToNativeSAX: one line per event ------------------------------------

void JNICALL saxStartDocument(JNIEnv*, jobject, jlong h) { add("startDocument " + at(h)); }

void JNICALL saxEndDocument(JNIEnv*, jobject, jlong h) { add("endDocument " + at(h)); }

void JNICALL saxStartElement(JNIEnv* env, jobject, jlong h, jcharArray name, jcharArray packed, jint count) {
  // The packed attributes go through chars rather than terminated because they hold a 0 unit after
  // every text, as in "[a|CDATA|1|]".
  std::string element = terminated(env, name);
  add("startElement " + at(h) + " " + element + " " + chars(env, packed) + " count=" + std::to_string(count));
  // element already carries its brackets, so the name is wrapped the same way before comparing.
  // The event is recorded first, then the exception is left for the Java caller.
  if (element == std::string("[") + kFailingElement + "]") raise(env, kSAXException, "handler failed at <fail>");
}

void JNICALL saxEndElement(JNIEnv* env, jobject, jlong h, jcharArray name) {
  add("endElement " + at(h) + " " + terminated(env, name));
}

void JNICALL saxCharacters(JNIEnv* env, jobject, jlong h, jcharArray ch, jint start, jint length) {
  // -1 stands for a null array and ends up in the line as "array=-1"; GetArrayLength may not be
  // given null.
  jsize n = ch == nullptr ? -1 : env->GetArrayLength(ch);
  // A bad range is written into the line instead of raising an exception. The null test comes
  // first, and units is reached just for a range that fits: for 5 units, start 1 and length 3 pass
  // because 1 > 2 is false.
  std::string text = ch == nullptr ? "null"
                     : (start < 0 || length < 0 || start > n - length) ? "(out of range)"
                                                                        : "[" + units(env, ch, start, length) + "]";
  add("characters " + at(h) + " " + text + " start=" + std::to_string(start) + " length=" + std::to_string(length) +
      " array=" + std::to_string(n));
}

void JNICALL saxComment(JNIEnv* env, jobject, jlong h, jcharArray text) {
  add("comment " + at(h) + " " + terminated(env, text));
}

void JNICALL saxProcessingInstruction(JNIEnv* env, jobject, jlong h, jcharArray target, jcharArray data) {
  add("processingInstruction " + at(h) + " " + terminated(env, target) + " " + terminated(env, data));
}

// A null id is recorded as "null", while an empty one, sent as its 0 unit alone, gives "[]".
void JNICALL saxNotationDecl(JNIEnv* env, jobject, jlong h, jcharArray name, jcharArray publicId,
                             jcharArray systemId) {
  add("notationDecl " + at(h) + " " + terminated(env, name) + " " + terminated(env, publicId) + " " +
      terminated(env, systemId));
}

void JNICALL saxUnparsedEntityDecl(JNIEnv* env, jobject, jlong h, jcharArray name, jcharArray publicId,
                                   jcharArray systemId, jcharArray notationName) {
  add("unparsedEntityDecl " + at(h) + " " + terminated(env, name) + " " + terminated(env, publicId) + " " +
      terminated(env, systemId) + " " + terminated(env, notationName));
}

// --- NativeToJavaSAX: replays of made-up native documents -------------------

// Calls the event methods of the Java side; each call false once an
// exception is pending, which is then left for the caller of parse.
class Replay {
 public:
  Replay(JNIEnv* env, jobject javaSide) : env_(env), javaSide_(javaSide) {}

  // The variable arguments are not checked by the compiler, so their types and number must follow
  // the descriptor: jint for I, a reference for L or [.
  bool call(const char* name, const char* signature, ...) {
    // Arguments are built before this line runs, so an exception from a failed s, a or packed is
    // caught here and the Java method is not called with a null in its place.
    if (env_->ExceptionCheck()) return false;
    jclass c = env_->GetObjectClass(javaSide_);
    jmethodID m = env_->GetMethodID(c, name, signature);
    env_->DeleteLocalRef(c);
    // A method that was not found leaves NoSuchMethodError pending, so the false result ends the
    // replay with an exception to show for it.
    if (m == nullptr) return false;
    va_list args;
    va_start(args, signature);
    env_->CallVoidMethodV(javaSide_, m, args);
    va_end(args);
    return !env_->ExceptionCheck();
  }
  // A null text becomes a Java null, which the replay uses for an absent id, whereas "" becomes an
  // empty Java string.
  jstring s(const char* text) { return text == nullptr || env_->ExceptionCheck() ? nullptr : env_->NewStringUTF(text); }
  jcharArray a(const std::u16string& units) {
    if (env_->ExceptionCheck()) return nullptr;
    jcharArray array = env_->NewCharArray(static_cast<jsize>(units.size()));
    if (array != nullptr && !units.empty()) {
      env_->SetCharArrayRegion(array, 0, static_cast<jsize>(units.size()), reinterpret_cast<const jchar*>(units.data()));
    }
    return array;
  }
  // Packed attributes: name, 0, type, 0, value, 0 for each.
  jcharArray packed(std::initializer_list<const char*> texts) {
    std::u16string units;
    for (const char* t : texts) {
      for (const char* p = t; *p != '\0'; ++p) units += static_cast<char16_t>(*p);
      // Written after an empty text as well, so each text adds its length plus one: {"a", "CDATA"}
      // gives 2 + 6 = 8 units.
      units += u'\0';
    }
    return a(units);
  }

 private:
  JNIEnv* env_;
  // Borrowed from the arguments of the native call: valid until that call returns, and not deleted
  // here.
  jobject javaSide_;
};

// These descriptors all end in V because call invokes through CallVoidMethodV. kElement takes the
// name, the packed attributes and their count; kChars takes the array, the start and the length.
constexpr const char* kString1 = "(Ljava/lang/String;)V";
constexpr const char* kString2 = "(Ljava/lang/String;Ljava/lang/String;)V";
constexpr const char* kString3 = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";
constexpr const char* kString4 = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";
constexpr const char* kElement = "(Ljava/lang/String;[CI)V";
constexpr const char* kChars = "([CII)V";

void JNICALL replayParse(JNIEnv* env, jobject javaSide, jlong h) {
  add("parse " + at(h));
  // Strings and arrays made for the events are not deleted one by one; the full replay creates 17
  // of them, and the frame releases them together.
  framed(env, [&]() -> jobject {
    Replay r(env, javaSide);
    switch (h) {
      case kReplayFull:
        // The && chain stops at the first event that fails, and arguments of later events are then
        // not even built. A null public id is sent for "logo", and "qel" has two attributes, the
        // second with an empty value.
        r.call("startDocument", "()V") && r.call("notationDecl", kString3, r.s("gif"), r.s(""), r.s("viewer")) &&
            r.call("unparsedEntityDecl", kString4, r.s("logo"), r.s(nullptr), r.s("logo.gif"), r.s("gif")) &&
            r.call("processingInstruction", kString2, r.s("app"), r.s("go")) &&
            r.call("comment", kString1, r.s(" note ")) &&
            r.call("startElement", kElement, r.s("qel"), r.packed({"a", "CDATA", "1", "b", "CDATA", ""}), 2) &&
            r.call("characters", kChars, r.a(u"hi"), 0, 2) &&
            r.call("startElement", kElement, r.s("empty"), r.a(u""), 0) && r.call("endElement", kString1, r.s("empty")) &&
            r.call("ignorableWhitespace", kChars, r.a(u" "), 0, 1) && r.call("endElement", kString1, r.s("qel")) &&
            r.call("endDocument", "()V");
        break;
      case kReplayBadPacking:
        // The count promises one attribute, but the array holds just a name and a type, with no
        // value after them.
        r.call("startDocument", "()V") && r.call("startElement", kElement, r.s("x"), r.packed({"a", "CDATA"}), 1) &&
            r.call("endElement", kString1, r.s("x")) && r.call("endDocument", "()V");
        break;
      case kReplayBadNesting:
        // Opens "a" and closes "b". If the Java side throws at the mismatch, endDocument is not
        // sent.
        r.call("startDocument", "()V") && r.call("startElement", kElement, r.s("a"), r.a(u""), 0) &&
            r.call("endElement", kString1, r.s("b")) && r.call("endDocument", "()V");
        break;
      // An unknown handle sends no events, so parse returns normally with just its own line
      // recorded.
      default:
        break;
    }
    return nullptr;
  });
}

// --- the shim natives ---------------------------------------------------------

jlong JNICALL nativeConstructor(JNIEnv* env, jobject, jstring path, jlongArray moduleOut) {
  Jni j(env);
  std::string library = j.text(path);
  add("nativeConstructor [" + library + "]");
  jlong module = library == kMissingLibrary ? 0 : kModuleHandle;
  // Stored before the exception is raised, since array calls are not allowed while one is pending.
  // A failed load thus writes 0 to the caller's array; a null or empty array is skipped.
  if (moduleOut != nullptr && env->GetArrayLength(moduleOut) >= 1) env->SetLongArrayRegion(moduleOut, 0, 1, &module);
  if (module == 0) {
    raise(env, kKTDException, "KTDException in NativeDriver: 2 in LoadLibrary()." + library + "\n");
    return 0;
  }
  return kShimHandle;
}

// The document operations: records the handle and the document, returns
// <r op="name"/>.
constexpr const char* kDocumentOps[] = {"init", "shutdown", "getSchema", "publication.init", "subscription.init",
                                        "query"};

// Op is an index into kDocumentOps, and each value yields a separate function whose address
// table() can hold. The order of the names is therefore tied to the table rows: documentOp<3>
// serves the publication's init, documentOp<4> the subscription's.
template <int Op>
jobject JNICALL documentOp(JNIEnv* env, jobject, jlong h, jobject document) {
  return framed(env, [&] {
    // If reading the document throws, the line shows "<threw>", the result document comes back
    // null and the exception reaches the Java caller.
    add(std::string(kDocumentOps[Op]) + " " + at(h) + " " + documentText(env, document));
    return resultDocument(env, kDocumentOps[Op]);
  });
}

jobject JNICALL getPublicationShim(JNIEnv* env, jobject driverShim, jlong h) {
  add("getPublicationShim " + at(h));
  Jni j(env);
  // The Java publication object receives the same driver shim object this was called on, along
  // with its own handle. The new local reference goes straight back to Java.
  return j.newObject("com/tarvex/qel/vantix/engine/NativePublicationShim",
                     "(JLcom/tarvex/qel/vantix/engine/NativeDriverShim;)V", kPublicationHandle, driverShim);
}

jobject JNICALL getSubscriptionShim(JNIEnv* env, jobject, jlong h) {
  add("getSubscriptionShim " + at(h));
  Jni j(env);
  return j.newObject("com/tarvex/qel/vantix/engine/NativeSubscriptionShim", "(J)V", kSubscriptionHandle);
}

// Publishes one document with the shim's query processor, then returns.
jobject JNICALL start(JNIEnv* env, jobject, jlong h, jobject commandProcessor) {
  return framed(env, [&]() -> jobject {
    add("publication.start " + at(h));
    Jni j(env);
    jobject query = j.newObject("com/tarvex/qel/vantix/engine/NativeQuery", "(J)V", kQueryHandle);
    // If query could not be created, an exception is pending and this call is skipped. A null
    // processor is skipped too, but without an exception, so the answer is recorded as "null".
    // Natives the processor calls meanwhile put their lines between the two recorded here.
    jobject answer = j.callObject(commandProcessor, "execute", kExecute, makeDocument(env, "<publish/>"), query);
    // A processor that threw leaves no "published" line, and its exception passes through to the
    // caller of start.
    if (j.pending()) return nullptr;
    add("published, answer " + documentText(env, answer));
    return resultDocument(env, "publication.start");
  });
}

// Asks the query processor one question, then returns.
jobject JNICALL execute(JNIEnv* env, jobject, jlong h, jobject command, jobject queryProcessor) {
  return framed(env, [&]() -> jobject {
    // If the command cannot be read, its exception stays pending, the question below is not asked,
    // and null is returned.
    add("subscription.execute " + at(h) + " " + documentText(env, command));
    Jni j(env);
    jobject answer = j.callObject(queryProcessor, "query", kQuery, makeDocument(env, "<query/>"));
    if (j.pending()) return nullptr;
    add("queried, answer " + documentText(env, answer));
    return resultDocument(env, "subscription.execute");
  });
}

// Nothing is released, so a repeated destroy just shows up as another line.
void JNICALL destroy(JNIEnv*, jobject, jlong h, jlong module) { add("destroy " + at(h) + " module " + at(module)); }

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// cast to void* hides the function's type: each descriptor has to be matched by hand to the
// parameters after the environment and the class or object. The last value of a row is true for
// natives whose second parameter is a jclass, that is, static methods.
const std::vector<ClassRow>& table() {
  static const std::vector<ClassRow> rows = {
      {"com/tarvex/qel/vantix/engine/Driver",
       {{"killDriver", "(J)V", reinterpret_cast<void*>(killDriver), true},
        {"setDriverRetryDelay", "(JI)V", reinterpret_cast<void*>(setDriverRetryDelay), true}}},
      {"com/tarvex/qel/vantix/engine/NativeDriverShim",
       {{"getPublicationShim", "(J)Lcom/tarvex/qel/vantix/driver/PublicationShim;",
         reinterpret_cast<void*>(getPublicationShim), false},
        {"getSubscriptionShim", "(J)Lcom/tarvex/qel/vantix/driver/SubscriptionShim;",
         reinterpret_cast<void*>(getSubscriptionShim), false},
        {"init", "(JLcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(documentOp<0>), false},
        {"nativeConstructor", "(Ljava/lang/String;[J)J", reinterpret_cast<void*>(nativeConstructor), false},
        {"shutdown", "(JLcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(documentOp<1>), false},
        {"getSchema", "(JLcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(documentOp<2>), false},
        {"destroy", "(JJ)V", reinterpret_cast<void*>(destroy), false}}},
      {"com/tarvex/qel/vantix/engine/NativePublicationShim",
       {{"init", "(JLcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(documentOp<3>), false},
        {"start", "(JLcom/tarvex/qel/vantix/driver/XmlCommandProcessor;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(start), false}}},
      {"com/tarvex/qel/vantix/engine/NativeQuery",
       {{"query", "(JLcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(documentOp<5>), false}}},
      {"com/tarvex/qel/vantix/engine/NativeSubscriptionShim",
       {{"execute",
         "(JLcom/tarvex/qel/vantix/driver/XmlDocument;Lcom/tarvex/qel/vantix/driver/XmlQueryProcessor;)"
         "Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(execute), false},
        {"init", "(JLcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;",
         reinterpret_cast<void*>(documentOp<4>), false}}},
      {"com/tarvex/qel/vantix/engine/NativeToJavaSAX", {{"parse", "(J)V", reinterpret_cast<void*>(replayParse), false}}},
      {"com/tarvex/qel/vantix/engine/JavaToNativeSAX",
       {{"characters", "(J[CII)V", reinterpret_cast<void*>(saxCharacters), false},
        {"comment", "(J[C)V", reinterpret_cast<void*>(saxComment), false},
        {"endDocument", "(J)V", reinterpret_cast<void*>(saxEndDocument), false},
        {"endElement", "(J[C)V", reinterpret_cast<void*>(saxEndElement), false},
        {"notationDecl", "(J[C[C[C)V", reinterpret_cast<void*>(saxNotationDecl), false},
        {"processingInstruction", "(J[C[C)V", reinterpret_cast<void*>(saxProcessingInstruction), false},
        {"startDocument", "(J)V", reinterpret_cast<void*>(saxStartDocument), false},
        {"startElement", "(J[C[CI)V", reinterpret_cast<void*>(saxStartElement), false},
        {"unparsedEntityDecl", "(J[C[C[C[C)V", reinterpret_cast<void*>(saxUnparsedEntityDecl), false}}},
      {"com/tarvex/qel/vantix/engine/ConfigAbstraction",
       {{"getDriverPassword", "(J)Ljava/lang/String;", reinterpret_cast<void*>(getDriverPassword), true},
        {"setDriverThreadID", "(JZ)V", reinterpret_cast<void*>(setDriverThreadID), true}}},
      {"com/tarvex/qel/vantix/engine/event/DSEUtil",
       {{"s1", "([B[B)[B", reinterpret_cast<void*>(s1), true}, {"s2", "([B[B)[B", reinterpret_cast<void*>(s2), true}}},
      {"com/tarvex/qel/sivlog/JNIErrorStream",
       {{"write", "(I)V", reinterpret_cast<void*>(errorWrite), false},
        {"writeBytes", "([BIIZ)V", reinterpret_cast<void*>(errorWriteBytes), false}}},
      {"com/tarvex/qel/vantix/engine/ErrorLog",
       {{"logStatusData", "(I[B)V", reinterpret_cast<void*>(logStatusData), true}}},
  };
  return rows;
}

// Returns one line for each class that could not be bound, and an empty list when all were. A
// failure does not stop the loop, so one run reports every such class.
std::vector<std::string> registerAll(JNIEnv* env) {
  std::vector<std::string> failures;
  Jni j(env);
  for (const ClassRow& row : table()) {
    std::vector<JNINativeMethod> methods;
    for (const Native& n : row.natives) {
      // The casts serve the plain char* members of JNINativeMethod; registration does not write to
      // the strings.
      methods.push_back({const_cast<char*>(n.name), const_cast<char*>(n.signature), n.function});
    }
    jclass c = env->FindClass(row.className);
    if (c == nullptr) {
      // thrown() also clears the exception, without which the JNI calls for the next class would
      // not be allowed.
      failures.push_back(std::string(row.className) + ": " + j.thrown());
      continue;
    }
    if (env->RegisterNatives(c, methods.data(), static_cast<jint>(methods.size())) != 0) {
      failures.push_back(std::string(row.className) + ": RegisterNatives: " + j.thrown());
    }
    env->DeleteLocalRef(c);
  }
  return failures;
}

// Swapping under the lock returns the lines in the order they were added and leaves the record
// empty, so no line is delivered twice. A line added at the same moment falls into this result or
// the next.
std::vector<std::string> take() {
  std::lock_guard<std::mutex> hold(gate);
  std::vector<std::string> taken;
  taken.swap(record);
  return taken;
}

}  // namespace standin
