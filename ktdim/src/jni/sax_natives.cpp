// The natives of the two SAX bridges: one per event of a Java document's
// walk, and the start of a native document's replay into Java.
#include <jni.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <new>

#include "jni/jni_util.h"
#include "jni/natives.h"
#include "jni/sax_bridge.h"

namespace {

// Receives the per-event calls of a Java document walk and passes them to the JavaToNativeSAX
// whose address Java carries as a jlong. An event native goes through runEvent, which lends the
// parser the calling thread's environment, copies the Java arrays in order and runs a small lambda
// that calls the matching event operation. C++ exceptions stop here, since they must not unwind
// into the JVM, and NativeUtil turns them into Java ones. The last native works the other way and
// starts a NativeToJavaSAX replay on the calling thread.
inline const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

// A Java char[] copied out for one event (small ones into the object
// itself, so most events allocate nothing).
class Pinned {
 public:
  Pinned() = default;
  // units_ may point into inline_, so a copied object would go on using the original's buffer;
  // deleting the copies rules that out.
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  // False when the array is null or there is no room for its copy.
  bool pin(JNIEnv* env, jcharArray array) {
    if (array == nullptr) return false;
    length_ = env->GetArrayLength(array);
    units_ = inline_;
    // 256 units still fit inline, 257 go to the heap. The nothrow form turns a lack of memory into
    // false, which runEvent reports like a null array.
    if (length_ > kInline) {
      heap_.reset(new (std::nothrow) jchar[static_cast<size_t>(length_)]);
      units_ = heap_.get();
      if (units_ == nullptr) return false;
    }
    // The whole of the array is always in range: nothing can be thrown.
    env->GetCharArrayRegion(array, 0, length_, units_);
    return true;
  }
  // The view borrows this object's copy and is valid only after a successful pin() and while the
  // object lives.
  JavaChars chars() const { return JavaChars{reinterpret_cast<const unsigned short*>(units_), length_}; }

 private:
  static constexpr jsize kInline = 256;
  // Left uninitialised: only the first length_ units mean anything. At 512 bytes each, the four
  // arrays of unparsedEntityDecl take about 2 KB of stack.
  jchar inline_[kInline];
  std::unique_ptr<jchar[]> heap_;
  jchar* units_ = nullptr;
  jsize length_ = 0;
};

// The parser's environment for the length of one native.
class EnvScope {
 public:
  // The old environment is read before the new one goes in, so the destructor can give an
  // enclosing parse() its own back.
  EnvScope(JavaToNativeSAX* parser, JNIEnv* env) : parser_(parser), saved_(parser->getJNIEnv()) {
    parser->setJNIEnv(env);
  }
  ~EnvScope() { parser_->setJNIEnv(saved_); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  JavaToNativeSAX* parser_;
  JNIEnv* saved_;
};

// Pins the arrays in order and hands their texts to `event`; an array that
// cannot be pinned gives "Native side unable to pin Java array"; a native
// failure, a KTDException with the context.
template <size_t N, typename Event>
void runEvent(JNIEnv* env, jlong handle, const char16_t* context, const std::array<jcharArray, N>& arrays,
              Event event) {
  auto* parser = reinterpret_cast<JavaToNativeSAX*>(static_cast<intptr_t>(handle));
  if (parser == nullptr) {
    NativeUtil::passNativeException(env, U(context));
    return;
  }
  try {
    EnvScope scope(parser, env);
    std::array<Pinned, N> pinned;
    // The extra entry keeps data() pointing at a real element when N is 0.
    std::array<JavaChars, N + 1> texts{};
    for (size_t i = 0; i < N; ++i) {
      // The first failure ends the event before the parser sees it: a null packed array in
      // startElement stops at i = 1. The scope must already be set, as throwJavaException throws
      // into the parser's environment.
      if (!pinned[i].pin(env, arrays[i])) {
        parser->throwJavaException(U(u"Native side unable to pin Java array"));
        return;
      }
      texts[i] = pinned[i].chars();
    }
    // The texts die with `pinned` when this block ends, so a handler that wants to keep one must
    // copy it.
    event(parser, texts.data());
  } catch (...) {
    NativeUtil::passNativeException(env, U(context));
  }
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startDocument(JNIEnv* env,
                                                                                                jobject,
                                                                                                jlong handle) {
  // N is written out because it cannot be deduced from a braced list.
  runEvent<0>(env, handle, u"Native start document handler", {},
              [](JavaToNativeSAX* p, const JavaChars*) { p->startDocument(); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endDocument(JNIEnv* env, jobject,
                                                                                              jlong handle) {
  runEvent<0>(env, handle, u"Native end document handler", {},
              [](JavaToNativeSAX* p, const JavaChars*) { p->endDocument(); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startElement(
    JNIEnv* env, jobject, jlong handle, jcharArray name, jcharArray packed, jint count) {
  // The order of the list is the order of t[]. count goes on as Java gave it; checking it against
  // the packed length is left to startElement.
  runEvent<2>(env, handle, u"Native start element handler", {name, packed},
              [count](JavaToNativeSAX* p, const JavaChars* t) { p->startElement(t[0], t[1], count); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endElement(JNIEnv* env, jobject,
                                                                                             jlong handle,
                                                                                             jcharArray name) {
  runEvent<1>(env, handle, u"Native end element handler", {name},
              [](JavaToNativeSAX* p, const JavaChars* t) { p->endElement(t[0]); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_characters(
    JNIEnv* env, jobject, jlong handle, jcharArray text, jint start, jint length) {
  // The whole array is copied, even when start and length select a small part of it.
  runEvent<1>(env, handle, u"Native character data handler", {text},
              [start, length](JavaToNativeSAX* p, const JavaChars* t) { p->characters(t[0], start, length); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_comment(JNIEnv* env, jobject,
                                                                                          jlong handle,
                                                                                          jcharArray text) {
  runEvent<1>(env, handle, u"Native comment handler", {text},
              [](JavaToNativeSAX* p, const JavaChars* t) { p->comment(t[0]); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_processingInstruction(
    JNIEnv* env, jobject, jlong handle, jcharArray target, jcharArray data) {
  runEvent<2>(env, handle, u"Native processing instruction handler", {target, data},
              [](JavaToNativeSAX* p, const JavaChars* t) { p->processingInstruction(t[0], t[1]); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_notationDecl(
    JNIEnv* env, jobject, jlong handle, jcharArray name, jcharArray publicId, jcharArray systemId) {
  runEvent<3>(env, handle, u"Native notation decl handler", {name, publicId, systemId},
              [](JavaToNativeSAX* p, const JavaChars* t) { p->notationDecl(t[0], t[1], t[2]); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_unparsedEntityDecl(
    JNIEnv* env, jobject, jlong handle, jcharArray name, jcharArray publicId, jcharArray systemId,
    jcharArray notationName) {
  runEvent<4>(env, handle, u"Native unparsed entity decl handler", {name, publicId, systemId, notationName},
              [](JavaToNativeSAX* p, const JavaChars* t) { p->unparsedEntityDecl(t[0], t[1], t[2], t[3]); });
}

extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse(JNIEnv* env,
                                                                                        jobject javaSide,
                                                                                        jlong handle) {
  // Reverses the pointer-to-jlong cast made when the Java object was created; the replay must
  // still be alive.
  auto* replay = reinterpret_cast<NativeToJavaSAX*>(static_cast<intptr_t>(handle));
  try {
    // Sends a zero handle into the catch below, so that it is reported under the same context as a
    // failed replay.
    if (replay == nullptr) throw 0;
    replay->parse(env, javaSide);
  } catch (...) {
    NativeUtil::passNativeException(env, U(u"Native driver document"));
  }
}
