// Trace: the levelled trace sink that every component of the system traces
// through. A trace object formats lines with its identifier and indentation
// and dumps whole XML documents with passwords and key material masked; the
// finished texts go to the trace hooks its host installed (trace_hooks.h).
//
// Line format: "TRACE:  " + identifier + ": " + one tab per indentation step
// + text + line feed. A document dump is "TRACE:  " + the document written
// with indentation, without declaration, in UTF-8, + line feed, preceded by
// the line "XML Document:".
//
// Levels: a call traces when the object's level is at least 1 and at least
// the call's level. The level comes from the init hook and may be changed by
// the hook's provider at any time.
//
// Thread-safety: a trace object is not locked; a host that shares one between
// threads serialises the calls or relies on its hook being safe for concurrent
// calls. No trace call throws.
#ifndef VANTIX_TRACE_H
#define VANTIX_TRACE_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

namespace DOM {
class Document;
}
class XmlDocument;

// The trace interface. No virtual destructor: objects from Trace_new are
// released with Trace_destroy.
class Trace {
 public:
  // The implementing object.
  virtual void* getTraceImpl() = 0;
  // The current trace level.
  virtual int getTraceLevel() = 0;
  // Saves the current indentation and sets it to tabs (absolute, not an
  // increment). Does nothing while the level is 0 or below.
  virtual void pushIndent(int tabs) = 0;
  // Restores the indentation saved last; nothing when none is saved or while
  // the level is 0 or below.
  virtual void popIndent() = 0;
  // Indentation 0, saved values dropped, at any level.
  virtual void resetIndent() = 0;
  // trace(text, 1).
  virtual void trace(const unsigned short* text) = 0;
  // One line of 16-bit text, converted to the local code page. Null: nothing.
  virtual void trace(const unsigned short* text, int level) = 0;
  // trace(text, 1).
  virtual void trace(const char* text) = 0;
  // One line. Null: nothing.
  virtual void trace(const char* text, int level) = 0;
  // trace(document, 2).
  virtual void trace(DOM::Document* document) = 0;
  // The line "XML Document:" at level, then the masked dump. Null gives the
  // line "null document".
  virtual void trace(DOM::Document* document, int level) = 0;
  // trace(document, 2).
  virtual void trace(XmlDocument* document) = 0;
  // The line "XML Document:" at level 2 whatever level is, then the masked
  // dump of the holder's DOM form (which the holder builds when it has none)
  // at level. Null, or a holder whose DOM form cannot be built, gives the
  // line "null document".
  virtual void trace(XmlDocument* document, int level) = 0;

 protected:
  ~Trace() = default;
};

extern "C" {

// A new trace object with the identifier (null: empty) that takes the hooks
// current now; null when out of memory. Release it with Trace_destroy.
Trace* Trace_new(const char* identifier);
// Calls the object's stop hook and deletes it; null and a trace object that
// Trace_new did not make are ignored.
void Trace_destroy(Trace* trace);

}  // extern "C"

#pragma GCC visibility pop

#endif
