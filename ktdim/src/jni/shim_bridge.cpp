// Documents and processors between the engine's Java side and a native
// driver shim.
#include "jni/shim_bridge.h"

#include <stdint.h>

#include <initializer_list>
#include <new>

#include "dirapi/trace.h"
#include "jni/jni_util.h"
#include "trace/kt_trace.h"

namespace {

// Wraps documents and processors so that a native shim and the Java engine can call each other. A
// Java document becomes native through a Java JavaToNativeSAX object that walks it; a native one
// becomes Java by a replay through NativeToJavaSAX. ExecuteJava and QueryJava use both directions
// around one Java call and own the answer they return until it is released or replaced. A shim
// running between Java frames cannot deal with Java exceptions, so JavaExceptionsAside holds the
// first one back and throws it again when the scope around the shim ends.
inline const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

// Stored in cErr, where answerOf takes any non-zero value as a failed conversion.
constexpr int kErrConversion = -255;
constexpr int kErrNoMemory = -150;

const char kXmlDocumentClass[] = "com/tarvex/qel/vantix/driver/XmlDocument";
const char kDocumentCall[] = "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)Lcom/tarvex/qel/vantix/driver/XmlDocument;";

jlong handleOf(const void* p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }

// Null entries are skipped, so error paths can list references they never reached. Freeing early
// matters because local references otherwise pile up until the outermost native returns to Java.
void deleteLocals(JNIEnv* env, std::initializer_list<jobject> refs) {
  for (jobject r : refs)
    if (r != nullptr) env->DeleteLocalRef(r);
}

// True, with the exception cleared, when one is pending.
bool cleared(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Releases a processor's last returned document.
void releaseDocument(JNIEnv* env, XmlDocumentJava*& doc) {
  if (doc == nullptr) return;
  // clean() must come first: the destructor has no environment with which to delete the global
  // reference.
  doc->clean(env);
  delete doc;
  doc = nullptr;
}

// A processor's answer as a native document (empty for null); null, with
// the exception set aside, when it cannot be wrapped.
XmlDocumentJava* answerOf(JNIEnv* env, jobject answer);

// The exceptions set aside on this thread, and how many natives running a
// shim enclose the current call.
thread_local jobject asideException = nullptr;
thread_local int asideDepth = 0;

}  // namespace

// A nested scope starts empty and remembers the outer scope's exception, so each scope throws only
// what was kept inside it.
JavaExceptionsAside::JavaExceptionsAside(JNIEnv* env) : env_(env), outer_(asideException) {
  asideException = nullptr;
  ++asideDepth;
}

// The outer state is restored before anything is thrown. If the outer scope holds A and this one
// B, A is back in place and B is thrown. An exception already pending wins, and B is then dropped.
JavaExceptionsAside::~JavaExceptionsAside() {
  jobject mine = asideException;
  asideException = outer_;
  --asideDepth;
  if (mine == nullptr) return;
  if (!env_->ExceptionCheck()) env_->Throw(static_cast<jthrowable>(mine));
  env_->DeleteGlobalRef(mine);
}

// Outside a scope nothing would throw the exception again, so it stays pending and the caller
// decides. Within one, the first exception is kept and later ones are dropped.
void JavaExceptionsAside::keep(JNIEnv* env) {
  if (asideDepth == 0 || !env->ExceptionCheck()) return;
  jthrowable t = env->ExceptionOccurred();
  // Cleared only after ExceptionOccurred has fetched it, and before NewGlobalRef, which JNI does
  // not allow with an exception pending.
  env->ExceptionClear();
  if (asideException == nullptr) asideException = env->NewGlobalRef(t);
  cleared(env);  // a failed NewGlobalRef loses only this one
  env->DeleteLocalRef(t);
}

namespace {

XmlDocumentJava* answerOf(JNIEnv* env, jobject answer) {
  auto* doc = new (std::nothrow) XmlDocumentJava(env, answer);
  if (doc == nullptr) {
    KTTrace(DDS_TRACE_ENGINE, "%12CUnable to allocate XmlDocumentJavaObject: %E", kErrNoMemory);
    return nullptr;
  }
  if (doc->getCErr() != 0) {
    JavaExceptionsAside::keep(env);
    cleared(env);
    // A failed constructor holds no global reference, so clean() is not needed here.
    delete doc;
    return nullptr;
  }
  return doc;
}

}  // namespace

// --- XmlDocumentJava ---

XmlDocumentJava::XmlDocumentJava(JNIEnv* env, jobject javaDocument) {
  // A null document is no error: cErr is left alone and no parser is set, which makes an empty
  // document.
  if (javaDocument == nullptr) return;
  jclass cls = env->FindClass("com/tarvex/qel/vantix/engine/JavaToNativeSAX");
  jmethodID ctor =
      cls != nullptr ? env->GetMethodID(cls, "<init>", "(Lcom/tarvex/qel/vantix/driver/XmlDocument;)V") : nullptr;
  // Each step runs only if the one before it succeeded, so the single test below covers the class,
  // the constructor and the object.
  jobject wrapper = ctor != nullptr ? env->NewObject(cls, ctor, javaDocument) : nullptr;
  if (wrapper == nullptr || env->ExceptionCheck()) {
    cleared(env);
    deleteLocals(env, {wrapper, cls});
    cErr = kErrConversion;
    NativeUtil::throwKTDException(env, U(u"Unable to convert document from java to native"));
    return;
  }
  // A local reference would end with the current native, while the source made below keeps using
  // this one until clean().
  jtnSAX = env->NewGlobalRef(wrapper);
  deleteLocals(env, {wrapper, cls});
  if (jtnSAX == nullptr) {
    cleared(env);
    cErr = kErrConversion;
    NativeUtil::throwKTDException(env, U(u"Unable to convert document from java to native"));
    return;
  }
  inputConverter = new JavaToNativeSAX;
  inputSource = new InputSourceJNI(env, jtnSAX);
  setDocumentSAX(inputConverter, inputSource);
}

XmlDocumentJava::~XmlDocumentJava() {
  setDocumentSAX(nullptr, nullptr);  // the holder lets go of both first
  delete inputConverter;
  delete inputSource;
}

void XmlDocumentJava::clean(JNIEnv* env) {
  if (jtnSAX != nullptr) env->DeleteGlobalRef(jtnSAX);
  jtnSAX = nullptr;
  // The source object outlives the reference; without this it would still hand out the deleted
  // one.
  if (inputSource != nullptr) *inputSource = InputSourceJNI(nullptr, nullptr);
}

jobject XmlDocumentJava::packageForJava(JNIEnv* env, XmlDocument* document) {
  if (document == nullptr) return nullptr;
  // Java receives the address of this local object, so the replay has to happen before this method
  // returns.
  NativeToJavaSAX replay;
  const char16_t* failure = u"Unable to package native document for java";
  jclass replayClass = nullptr, documentClass = nullptr;
  jobject replayObject = nullptr, result = nullptr, dom = nullptr;
  try {
    replay.setSource(document->getDocumentSAX(), document->getDocumentInputSource());
    replayClass = env->FindClass("com/tarvex/qel/vantix/engine/NativeToJavaSAX");
    jmethodID replayCtor = replayClass != nullptr ? env->GetMethodID(replayClass, "<init>", "(J)V") : nullptr;
    replayObject = replayCtor != nullptr ? env->NewObject(replayClass, replayCtor, handleOf(&replay)) : nullptr;
    documentClass = replayObject != nullptr ? env->FindClass(kXmlDocumentClass) : nullptr;
    jmethodID documentCtor =
        documentClass != nullptr
            ? env->GetMethodID(documentClass, "<init>", "(Lorg/xml/sax/Parser;Lorg/xml/sax/InputSource;)V")
            : nullptr;
    result = documentCtor != nullptr ? env->NewObject(documentClass, documentCtor, replayObject, nullptr) : nullptr;
    jmethodID getDocument =
        result != nullptr ? env->GetMethodID(documentClass, "getDocument", "()Lorg/w3c/dom/Document;") : nullptr;
    jmethodID setDocument =
        getDocument != nullptr ? env->GetMethodID(documentClass, "setDocument", "(Lorg/w3c/dom/Document;)V")
                               : nullptr;
    if (setDocument != nullptr) {
      dom = env->CallObjectMethod(result, getDocument);
      // getDocument may leave an exception, and no further Java method may be called while one is
      // pending.
      if (!env->ExceptionCheck()) env->CallVoidMethod(result, setDocument, dom);
    }
    if (setDocument != nullptr && !env->ExceptionCheck()) {
      // `result` is left out because the caller takes over that local reference; the failure path
      // below deletes it too.
      deleteLocals(env, {dom, replayObject, replayClass, documentClass});
      return result;
    }
  } catch (...) {
    failure = u"Bad document from native shim";
  }
  cleared(env);
  deleteLocals(env, {dom, result, replayObject, replayClass, documentClass});
  NativeUtil::throwKTDException(env, U(failure));
  return nullptr;
}

// --- ExecuteJava ---

ExecuteJava::ExecuteJava(JNIEnv* env, jobject javaProcessor) : jniEnv(env), jExecuteProcessor(javaProcessor) {
  // The environment and the processor are stored as given, so this object is bound to the current
  // thread and to the life of the caller's reference.
  jclass cls = javaProcessor != nullptr ? env->GetObjectClass(javaProcessor) : nullptr;
  if (cls != nullptr)
    jExecuteMethodId = env->GetMethodID(cls, "execute",
                                        "(Lcom/tarvex/qel/vantix/driver/XmlDocument;Lcom/tarvex/qel/vantix/driver/"
                                        "XmlQueryProcessor;)Lcom/tarvex/qel/vantix/driver/XmlDocument;");
  cleared(env);
  deleteLocals(env, {cls});
  if (jExecuteMethodId == nullptr) {
    cErr = kErrConversion;
    NativeUtil::throwKTDException(env, U(u"Unable to create java execute"));
  }
}

ExecuteJava::~ExecuteJava() { releaseReturn(); }

void ExecuteJava::releaseReturn() { releaseDocument(jniEnv, returnDoc); }

XmlDocument* ExecuteJava::execute(XmlDocument* command, XmlQueryProcessor* query) {
  // The previous answer is deleted before `command` is read, so it must not be passed back in as
  // the command.
  releaseReturn();
  JNIEnv* env = jniEnv;
  jobject jcommand = XmlDocumentJava::packageForJava(env, command);
  // A null command also packages to null, so only the exception check tells a failure apart.
  jobject jquery = !env->ExceptionCheck() ? QueryJava::packageForJava(env, query) : nullptr;
  jobject answer = nullptr;
  if (!env->ExceptionCheck()) answer = env->CallObjectMethod(jExecuteProcessor, jExecuteMethodId, jcommand, jquery);
  if (env->ExceptionCheck()) {
    KTTrace(DDS_TRACE_ENGINE, "%12CExecuteJava::execute(): Unable to call java execute");
    JavaExceptionsAside::keep(env);
    // Needed when no scope is open and keep() left the exception pending.
    cleared(env);
    deleteLocals(env, {answer, jquery, jcommand});
    return nullptr;
  }
  deleteLocals(env, {jquery, jcommand});
  // A null answer from Java becomes an empty document; a null result means failure.
  returnDoc = answerOf(env, answer);
  deleteLocals(env, {answer});
  return returnDoc;
}

// --- QueryJava ---

QueryJava::QueryJava(JNIEnv* env, jobject javaProcessor) : jniEnv(env), jQueryProcessor(javaProcessor) {
  jclass cls = javaProcessor != nullptr ? env->GetObjectClass(javaProcessor) : nullptr;
  if (cls != nullptr) jQueryMethodId = env->GetMethodID(cls, "query", kDocumentCall);
  // Unlike ExecuteJava, a missing method is not reported here: the id stays null and query()
  // returns null.
  cleared(env);
  deleteLocals(env, {cls});
}

QueryJava::~QueryJava() { releaseReturn(); }

void QueryJava::releaseReturn() { releaseDocument(jniEnv, returnDoc); }

XmlDocument* QueryJava::query(XmlDocument* query) {
  JNIEnv* env = jniEnv;
  jobject jquery = XmlDocumentJava::packageForJava(env, query);
  if (jquery == nullptr || jQueryMethodId == nullptr) {
    JavaExceptionsAside::keep(env);
    cleared(env);
    deleteLocals(env, {jquery});
    return nullptr;
  }
  jobject answer = env->CallObjectMethod(jQueryProcessor, jQueryMethodId, jquery);
  if (env->ExceptionCheck()) {
    // The engine's failure surfaces when the native running the shim
    // returns; the shim gets an empty answer.
    JavaExceptionsAside::keep(env);
    cleared(env);
    deleteLocals(env, {answer});
    answer = nullptr;
  }
  deleteLocals(env, {jquery});
  // Released only after the query was packaged and the call made, so the last answer may itself be
  // passed as the query.
  releaseReturn();
  returnDoc = answerOf(env, answer);
  deleteLocals(env, {answer});
  return returnDoc;
}

// The Java object holds only the processor's address and must not be used once the processor is
// gone. Null without a pending exception means there was no processor.
jobject QueryJava::packageForJava(JNIEnv* env, XmlQueryProcessor* processor) {
  if (processor == nullptr) return nullptr;
  jclass cls = env->FindClass("com/tarvex/qel/vantix/engine/NativeQuery");
  jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "(J)V") : nullptr;
  jobject query = ctor != nullptr ? env->NewObject(cls, ctor, handleOf(processor)) : nullptr;
  deleteLocals(env, {cls});
  if (query == nullptr || env->ExceptionCheck()) {
    cleared(env);
    deleteLocals(env, {query});
    NativeUtil::throwKTDException(env, U(u"Unable to create java query"));
    return nullptr;
  }
  return query;
}
