// TraceImpl: the trace object that Trace_new makes. It takes the trace hooks
// current at construction (installed, or the engine module's, or the ones
// that do nothing), calls the init hook once for its level and context, and
// calls the stop hook once when destroyed. Installing other hooks later does
// not affect an existing object.
//
// Every object masks the elements "password" and "check-password", and the
// elements "add-attr", "modify-attr", "search-attr" and "attr" whose
// "attr-name" is "Private Key", "CA Private Key" or "Passwords Used" (any
// case), when it dumps documents.
//
// Thread-safety: as for Trace. The level is read atomically on every call, so
// the hook's provider may change it from another thread.
#ifndef VANTIX_SRC_TRACE_TRACE_IMPL_H
#define VANTIX_SRC_TRACE_TRACE_IMPL_H

#include <stack>

#include "vantix/trace.h"
#include "vantix/trace_dom_writer.h"
#include "vantix/trace_hooks.h"
#include "vantix/tstring.h"

class TraceImpl : public Trace {
 public:
  // identifier (null: empty) prefixes every line.
  explicit TraceImpl(const char* identifier);
  // Calls the stop hook with the context; frees the stack and the map.
  virtual ~TraceImpl();
  TraceImpl(const TraceImpl&) = delete;
  TraceImpl& operator=(const TraceImpl&) = delete;

  void* getTraceImpl() override;
  int getTraceLevel() override;
  // Indentation is kept between 0 and kMaxIndent tabs.
  void pushIndent(int tabs) override;
  void popIndent() override;
  void resetIndent() override;
  void trace(const unsigned short* text) override;
  void trace(const unsigned short* text, int level) override;
  void trace(const char* text) override;
  void trace(const char* text, int level) override;
  void trace(DOM::Document* document) override;
  void trace(DOM::Document* document, int level) override;
  void trace(XmlDocument* document) override;
  void trace(XmlDocument* document, int level) override;

  // Stores the level (atomically).
  void setTraceLevel(int level);

  static constexpr int kMaxIndent = 256;

 protected:
  int traceLevel;            // from the init hook; read and written atomically
  void* traceContext;        // from the init hook
  int tabCount;              // current indentation
  tcstring identifier;
  std::stack<int>* tabStack;  // saved indentations, created on first push, owned
  Trace_DOMWriter::ElementMap* sensitiveMap;  // owned
  TRACE_INIT_HOOK initHook;
  TRACE_HOOK traceHook;
  TRACE_STOP_HOOK stopHook;
  bool loHi;  // set at construction

 private:
  int currentLevel() const;
  // Hands a finished text to the hook; anything the hook throws is dropped.
  void emit(const char* text);
  // The masked dump of a document, as one text.
  void dumpDocument(DOM::Document* document);
};

#endif
