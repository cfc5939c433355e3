// The bridge between the engine's Java driver classes and a native driver
// shim: Java documents read by the shim as native documents, the shim's
// documents replayed into Java DOMs, and the engine's Java command and
// query processors handed to the shim as native processors.
//
// A Java exception raised inside a callback of the shim (the engine's
// execute or query, or a document that cannot be packaged) is set aside as
// the callback returns, so that the shim goes on without one pending; the
// native that runs the shim makes it pending again as it returns to Java
// (JavaExceptionsAside).
#ifndef KTDIM_JNI_SHIM_BRIDGE_H
#define KTDIM_JNI_SHIM_BRIDGE_H

#include <jni.h>

#include "jni/sax_bridge.h"
#include "vantix/driver_shim.h"
#include "vantix/xml_document.h"

// A Java document as a native document: its SAX form reads the Java
// document, on the constructing thread, whenever the holder needs it.
class XmlDocumentJava : public XmlDocumentImpl {
 public:
  // A null document gives an empty holder. When the Java side cannot wrap
  // the document, getCErr() is -255 and a KTDException "Unable to convert
  // document from java to native" is pending.
  XmlDocumentJava(JNIEnv* env, jobject javaDocument);
  // Does not release the Java reference: clean() does.
  ~XmlDocumentJava() override;
  XmlDocumentJava(const XmlDocumentJava&) = delete;
  XmlDocumentJava& operator=(const XmlDocumentJava&) = delete;

  // Releases the global reference to the Java side; a later read of the
  // SAX form fails instead of reaching it.
  void clean(JNIEnv* env);
  int getCErr() const { return cErr; }

  // A new Java XmlDocument holding a Java DOM of `document`, replayed on
  // this thread; null for null. Failure: null with a KTDException "Unable
  // to package native document for java" (or "Bad document from native
  // shim") pending.
  static jobject packageForJava(JNIEnv* env, XmlDocument* document);

 private:
  JavaToNativeSAX* inputConverter = nullptr;
  InputSourceJNI* inputSource = nullptr;
  jobject jtnSAX = nullptr;
  int cErr = 0;
};

// The engine's Java command processor, for the shim's publisher.
class ExecuteJava : public XmlCommandProcessor {
 public:
  // Without the method "execute": getCErr() -255 and a KTDException
  // "Unable to create java execute" pending.
  ExecuteJava(JNIEnv* env, jobject javaProcessor);
  virtual ~ExecuteJava();
  ExecuteJava(const ExecuteJava&) = delete;
  ExecuteJava& operator=(const ExecuteJava&) = delete;

  void* getXmlCommandProcessorImpl() override { return this; }
  // The Java processor's answer (an empty document for a null answer);
  // null when the command cannot be packaged or the Java call fails, whose
  // exception is set aside.
  XmlDocument* execute(XmlDocument* command, XmlQueryProcessor* query) override;
  int getCErr() const { return cErr; }

 private:
  void releaseReturn();

  JNIEnv* jniEnv;
  jobject jExecuteProcessor;
  jmethodID jExecuteMethodId = nullptr;
  XmlDocumentJava* returnDoc = nullptr;
  int cErr = 0;
};

// The engine's Java query processor, for the shim's subscriber.
class QueryJava : public XmlQueryProcessor {
 public:
  QueryJava(JNIEnv* env, jobject javaProcessor);
  virtual ~QueryJava();
  QueryJava(const QueryJava&) = delete;
  QueryJava& operator=(const QueryJava&) = delete;

  void* getXmlQueryProcessorImpl() override { return this; }
  // The Java processor's answer; an empty document when it answers null or
  // throws (the exception set aside); null when the query cannot be
  // packaged.
  XmlDocument* query(XmlDocument* query) override;

  // A new Java NativeQuery over the native processor (null for null);
  // failure: null with a KTDException "Unable to create java query".
  static jobject packageForJava(JNIEnv* env, XmlQueryProcessor* processor);

 private:
  void releaseReturn();

  JNIEnv* jniEnv;
  jobject jQueryProcessor;
  jmethodID jQueryMethodId = nullptr;
  XmlDocumentJava* returnDoc = nullptr;
};

// For the length of a native that runs the shim: Java exceptions set aside
// by callbacks on this thread (the first one is kept) are pending again
// when it ends, unless the native leaves one of its own. Nests.
class JavaExceptionsAside {
 public:
  explicit JavaExceptionsAside(JNIEnv* env);
  ~JavaExceptionsAside();
  JavaExceptionsAside(const JavaExceptionsAside&) = delete;
  JavaExceptionsAside& operator=(const JavaExceptionsAside&) = delete;
  // Clears the pending exception, keeping it for the enclosing native.
  static void keep(JNIEnv* env);

 private:
  JNIEnv* env_;
  jobject outer_;
};

#endif
