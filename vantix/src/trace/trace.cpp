// TraceImpl and the factory functions Trace_new and Trace_destroy.
#include "trace/trace_impl.h"

#include <new>
#include <string>

#include "vantix/char_encoder.h"
#include "vantix/dom.h"
#include "vantix/sax.h"
#include "vantix/stream.h"
#include "vantix/xml_document.h"

namespace {

// Formats trace lines and masked XML dumps and hands them to a hook fetched at construction. The
// init hook may set the level and the context; trace calls then check the level before doing any
// formatting. Text becomes one prefixed, newline-terminated string, while documents are written to
// memory by a masking writer, and both end in emit(). Exceptions from hooks, conversion and
// formatting stop here, so tracing does not disturb its caller.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

const char kLinePrefix[] = "TRACE:  ";
// Leaves out the terminating null: the array has 9 bytes, the prefix 8.
constexpr int kLinePrefixLength = sizeof kLinePrefix - 1;

int clampIndent(int tabs) {
  if (tabs < 0) return 0;
  return tabs > TraceImpl::kMaxIndent ? TraceImpl::kMaxIndent : tabs;
}

// The elements every trace object masks.
Trace_DOMWriter::ElementMap* newSensitiveMap() {
  typedef Trace_DOMWriter::AttributeEntry Attr;
  static const char16_t* const byName[] = {u"password", u"check-password"};
  static const char16_t* const byKey[] = {u"add-attr", u"modify-attr", u"search-attr", u"attr"};
  const Attr keys[] = {Attr(U(u"attr-name"), U(u"Private Key")),
                       Attr(U(u"attr-name"), U(u"CA Private Key")),
                       Attr(U(u"attr-name"), U(u"Passwords Used"))};

  auto* map = new Trace_DOMWriter::ElementMap();
  try {
    auto add = [map](const char16_t* name, const Attr* attrs, int count) {
      kustring key(U(name));
      // Set before the insertion, because a key inside a map is const.
      key.setCaseSensitive(false);
      map->emplace(key, Trace_DOMWriter::ElementEntry(U(name), attrs, count));
    };
    // Without attributes the entry's attrMap stays null, which matchElement() takes as a match on
    // the name alone.
    for (const char16_t* name : byName) add(name, nullptr, 0);
    // The count must equal the length of keys. All three share one attribute name, so any one of
    // the values is enough for a match.
    for (const char16_t* name : byKey) add(name, keys, 3);
  } catch (...) {
    delete map;
    throw;
  }
  return map;
}

// Releases what a writer or a DOM operation may throw at a dump.
template <typename F>
void guarded(F f) noexcept {
  try {
    f();
  } catch (EncodingException* e) {
    delete e;
  } catch (DOM::DOMException* e) {
    // These exceptions are thrown as pointers, so the catcher must free them; DOM and SAX ones go
    // through destroy() rather than delete.
    if (e) e->destroy();
  } catch (SAX::SAXException* e) {
    if (e) e->destroy();
  } catch (...) {
  }
}

}  // namespace

TraceImpl::TraceImpl(const char* identifier)
    : traceLevel(0),
      traceContext(nullptr),
      tabCount(0),
      identifier(identifier),
      tabStack(nullptr),
      sensitiveMap(nullptr),
      initHook(nullptr),
      traceHook(nullptr),
      stopHook(nullptr),
      loHi(true) {
  // The map first: once the init hook ran, the stop hook is owed.
  sensitiveMap = newSensitiveMap();
  plat_getTraceHooks(&initHook, &traceHook, &stopHook);
  if (initHook) {
    try {
      // Both members are passed by reference. A hook that leaves the level alone keeps it at 0,
      // which is off; if it throws, what it stored so far remains.
      initHook(traceLevel, traceContext);
    } catch (...) {
    }
  }
}

TraceImpl::~TraceImpl() {
  if (stopHook) {
    try {
      // An exception leaving a destructor would end the process.
      stopHook(traceContext);
    } catch (...) {
    }
  }
  delete tabStack;
  delete sensitiveMap;
}

void* TraceImpl::getTraceImpl() { return this; }

int TraceImpl::currentLevel() const { return __atomic_load_n(&traceLevel, __ATOMIC_RELAXED); }

int TraceImpl::getTraceLevel() { return currentLevel(); }

void TraceImpl::setTraceLevel(int level) { __atomic_store_n(&traceLevel, level, __ATOMIC_RELAXED); }

void TraceImpl::pushIndent(int tabs) {
  // popIndent() has the same test, so a push and its pop stay balanced as long as the level does
  // not cross 0 between them.
  if (currentLevel() <= 0) return;
  try {
    if (!tabStack) tabStack = new std::stack<int>();
    tabStack->push(tabCount);
  } catch (...) {
    return;  // out of memory: the indentation stays as it was
  }
  // The new indentation replaces the old one and is not added to it: pushIndent(2), then
  // pushIndent(3) gives 3 tabs, and a pop returns to 2.
  tabCount = clampIndent(tabs);
}

void TraceImpl::popIndent() {
  if (currentLevel() <= 0) return;
  if (!tabStack || tabStack->empty()) return;
  tabCount = tabStack->top();
  tabStack->pop();
}

void TraceImpl::resetIndent() {
  tabCount = 0;
  delete tabStack;
  // The next push then creates a new stack, and the destructor has nothing left to free twice.
  tabStack = nullptr;
}

void TraceImpl::emit(const char* text) {
  if (!traceHook) return;
  try {
    traceHook(text, traceContext);
  } catch (...) {
  }
}

void TraceImpl::trace(const unsigned short* text) { trace(text, 1); }

void TraceImpl::trace(const unsigned short* text, int level) {
  if (!text) return;
  int current = currentLevel();
  // The second test also stops messages of level 0 or below while tracing is off: level 0 at
  // current 0 passes the first test only.
  if (current < level || current < 1) return;
  try {
    // Text that cannot be converted becomes empty, so the line still appears with nothing after
    // its indentation.
    tcstring local(text);
    trace(local.c_str(), level);
  } catch (...) {
  }
}

void TraceImpl::trace(const char* text) { trace(text, 1); }

void TraceImpl::trace(const char* text, int level) {
  if (!text) return;
  int current = currentLevel();
  if (current < level || current < 1) return;
  try {
    std::string line;
    // The 2 is for ": " and the last 1 for the line feed. Identifier "app", 2 tabs and "hi" need
    // 8+3+2+2+2+1 = 18.
    line.reserve(kLinePrefixLength + identifier.size() + 2 + tabCount + std::char_traits<char>::length(text) + 1);
    line.append(kLinePrefix, kLinePrefixLength);
    line.append(identifier);
    line.append(": ");
    line.append(static_cast<size_t>(tabCount), '\t');
    line.append(text);
    line.push_back('\n');
    emit(line.c_str());
  } catch (...) {
  }
}

void TraceImpl::trace(DOM::Document* document) { trace(document, 2); }

void TraceImpl::trace(DOM::Document* document, int level) {
  int current = currentLevel();
  if (current < level || current <= 0) return;
  if (!document) {
    trace("null document", level);
    return;
  }
  trace("XML Document:", level);
  dumpDocument(document);
}

void TraceImpl::trace(XmlDocument* document) { trace(document, 2); }

void TraceImpl::trace(XmlDocument* document, int level) {
  int current = currentLevel();
  if (current < level || current <= 0) return;
  if (!document) {
    trace("null document", level);
    return;
  }
  trace("XML Document:", 2);
  DOM::Document* dom = nullptr;
  // If getDocument() throws, dom stays null and is reported below.
  guarded([&] { dom = document->getDocument(); });
  if (!dom) {
    // Bytes that do not parse are never dumped raw: they may hold secrets.
    trace("null document", level);
    return;
  }
  dumpDocument(dom);
}

void TraceImpl::dumpDocument(DOM::Document* document) {
  guarded([&] {
    ByteArrayOutputStream out(2048, 1024);
    out.write(reinterpret_cast<const unsigned char*>(kLinePrefix), kLinePrefixLength);
    {
      Trace_DOMWriter writer(document, &out);
      writer.setIndent(1);
      writer.setEncoding(U(u"UTF-8"));
      writer.setWriteDeclaration(0);
      // Must come before write(): without a map the writer masks nothing.
      writer.setSensitiveElements(sensitiveMap);
      // After a failed write the hook gets no part of the dump.
      if (!writer.write()) return;
    }
    out.write(static_cast<unsigned char>('\n'));
    // emit() takes a C string, so the bytes need a terminator.
    out.write(static_cast<unsigned char>('\0'));
    emit(reinterpret_cast<const char*>(out.getBytes(static_cast<int*>(nullptr))));
  });
}

extern "C" Trace* Trace_new(const char* identifier) {
  try {
    return new TraceImpl(identifier);
  } catch (...) {
    return nullptr;
  }
}

// A trace object of another kind is not ours to delete and is left alone.
extern "C" void Trace_destroy(Trace* trace) {
  // The cast gives null for a null pointer too, and deleting null does nothing.
  delete dynamic_cast<TraceImpl*>(trace);
}
