// XML text to events with expat (UTF-8 build), events back to canonical text.
#include "enginepeer/xml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace enginepeer {

// --- UTF conversions -------------------------------------------------------------

bool utf8ToUtf16(const std::string& in, std::u16string& out) {
  // Parses XML text into events with expat and writes events back as text, converting between the
  // UTF-8 of the text and the UTF-16 of the events. parseXml hands the handlers a shared
  // ParseState; they collect character data there and flush it as one event before adding a
  // different one. toXml goes the other way and holds back the end of a start tag until it knows
  // whether content follows. Small helpers build the handshake and status documents and look up
  // elements, attributes and text in an event list.
  out.clear();
  // No UTF-8 sequence yields more units than it has bytes, so one reservation is enough. When
  // false is returned, out may hold the part converted so far.
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Leads C0 and C1 are left out of this range because they could only begin overlong forms of
      // ASCII.
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input fails here, before its missing bytes are read.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200 give D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

namespace {

// Does not reject surrogates, so callers must replace or escape unpaired ones before calling.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls f(codePoint, paired) for each character; an unpaired surrogate is
// passed as itself with paired false.
template <typename F>
void forEachCodePoint(const std::u16string& s, F f) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end counts
    // as unpaired.
    if (isHigh(u) && i + 1 < s.size() && isLow(s[i + 1])) {
      f(0x10000u + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00), true);
      // Skips the low half, which would otherwise be passed again as an unpaired surrogate.
      ++i;
    } else {
      // An ordinary character outside the surrogate range gets true although it is a single unit.
      f(uint32_t(u), !(isHigh(u) || isLow(u)));
    }
  }
}

}  // namespace

// Each unpaired surrogate becomes U+FFFD, so such strings do not convert back to the same units.
std::string utf16ToUtf8(const std::u16string& in) {
  std::string out;
  out.reserve(in.size());
  forEachCodePoint(in, [&](uint32_t cp, bool ok) { appendUtf8(out, ok ? cp : 0xFFFD); });
  return out;
}

std::u16string u16(const std::string& utf8) {
  std::u16string out;
  if (utf8ToUtf16(utf8, out)) return out;
  // Fall back to one replacement character per undecodable byte.
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    bool done = false;
    // Tries lengths from 1 to 4, so the first success is exactly one character. The bytes 41 FF
    // give 'A' and one U+FFFD; a cut-off E2 82 gives two.
    for (size_t len = 1; len <= 4 && i + len <= utf8.size() && !done; ++len) {
      std::u16string piece;
      if (utf8ToUtf16(utf8.substr(i, len), piece)) {
        out += piece;
        i += len;
        done = true;
      }
    }
    if (!done) {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

// --- parsing -----------------------------------------------------------------

namespace {

// Lives on parseXml's stack and reaches the handlers as expat's user data, so it is valid only
// during that call. The parser is kept here so that a handler can stop it.
struct ParseState {
  XML_Parser parser = nullptr;
  const ParseOptions* options = nullptr;
  std::vector<Event>* events = nullptr;
  std::string pendingText;  // UTF-8 character data not yet emitted
  Status failure;
};

bool toU16(ParseState* st, const char* text, std::u16string& out) {
  if (utf8ToUtf16(text, out)) return true;
  st->failure = Status::error(Code::kBadXml, "expat delivered text that is not UTF-8");
  // XML_FALSE makes the stop final, and XML_Parse then returns an error. Expat may still make a
  // few callbacks after this, so handlers test failure before adding events.
  XML_StopParser(st->parser, XML_FALSE);
  return false;
}

void flushText(ParseState* st) {
  if (st->pendingText.empty()) return;
  std::string text;
  // Empties the pending text before the whitespace test, so dropped text cannot leak into the next
  // run.
  text.swap(st->pendingText);
  // Looks at the whole joined run: " a " is kept with its spaces, and only a run made entirely of
  // whitespace is dropped.
  if (st->options->dropWhitespaceText &&
      text.find_first_not_of(" \t\r\n") == std::string::npos)
    return;
  Event e;
  e.type = CHARACTERS;
  if (!utf8ToUtf16(text, e.data)) {
    st->failure = Status::error(Code::kBadXml, "expat delivered text that is not UTF-8");
    XML_StopParser(st->parser, XML_FALSE);
    return;
  }
  st->events->push_back(std::move(e));
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* st = static_cast<ParseState*>(user);
  // Text that came before this tag must enter the list first to keep document order.
  flushText(st);
  if (!st->failure.ok()) return;
  Event e;
  e.type = START_ELEMENT;
  if (!toU16(st, name, e.name)) return;
  // Expat passes names and values alternately in one array that ends with a null pointer.
  for (size_t i = 0; atts[i] && atts[i + 1]; i += 2) {
    Attribute a;
    if (!toU16(st, atts[i], a.name) || !toU16(st, atts[i + 1], a.value)) return;
    e.attributes.push_back(std::move(a));
  }
  st->events->push_back(std::move(e));
}

// Expat reports an empty element such as <a/> as a start and an end, so both events appear for it.
void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto* st = static_cast<ParseState*>(user);
  flushText(st);
  if (!st->failure.ok()) return;
  Event e;
  e.type = END_ELEMENT;
  if (!toU16(st, name, e.name)) return;
  st->events->push_back(std::move(e));
}

void XMLCALL onText(void* user, const XML_Char* s, int len) {
  auto* st = static_cast<ParseState*>(user);
  // Expat may split one run of text over several calls, for example at line breaks, entities or
  // chunk borders. The pieces are only joined here and converted in flushText. s is not
  // null-terminated, so len is needed.
  if (len > 0) st->pendingText.append(s, static_cast<size_t>(len));
}

void XMLCALL onPi(void* user, const XML_Char* target, const XML_Char* data) {
  auto* st = static_cast<ParseState*>(user);
  flushText(st);
  if (!st->failure.ok()) return;
  Event e;
  e.type = PROCESSING_INSTRUCTION;
  if (!toU16(st, target, e.name) || !toU16(st, data ? data : "", e.data)) return;
  st->events->push_back(std::move(e));
}

void XMLCALL onComment(void* user, const XML_Char*) {
  auto* st = static_cast<ParseState*>(user);
  if (!st->options->keepComments) return;  // text around a dropped comment stays one event
  // A kept comment splits the text around it into two events.
  flushText(st);
  if (!st->failure.ok()) return;
  st->events->push_back(Event::comment());
}

}  // namespace

Status parseXml(const std::string& xml, std::vector<Event>& events, const ParseOptions& options) {
  // Cleared here and again on failure, so a caller never sees events of an earlier call or of a
  // document that failed halfway.
  events.clear();
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return Status::error(Code::kBadXml, "cannot create the XML parser");
  ParseState st;
  st.parser = parser;
  st.options = &options;
  st.events = &events;
  XML_SetUserData(parser, &st);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  XML_SetProcessingInstructionHandler(parser, onPi);
  XML_SetCommentHandler(parser, onComment);
  // Keeps expat from processing parameter entities and an external DTD subset.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  // expat takes int lengths: feed large texts in pieces.
  const size_t kChunk = 1u << 20;
  size_t pos = 0;
  Status result;
  // A do loop, so that empty input still reaches XML_Parse once and is reported as an error
  // instead of passing as an empty document.
  do {
    size_t len = std::min(kChunk, xml.size() - pos);
    // Tells expat that the document is complete. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB, and
    // only the third is marked last.
    bool last = pos + len == xml.size();
    if (XML_Parse(parser, xml.data() + pos, static_cast<int>(len), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // A handler's own error goes first, since expat would only report that parsing was aborted.
      if (!st.failure.ok()) {
        result = st.failure;
      } else {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s at line %lu, column %lu", XML_ErrorString(XML_GetErrorCode(parser)),
                      static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                      static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)));
        result = Status::error(Code::kBadXml, buf);
      }
      break;
    }
    pos += len;
  } while (pos < xml.size());
  // No flush is needed after the loop: character data occurs only inside the root element, and
  // onEnd has flushed it by then.
  XML_ParserFree(parser);
  if (!result.ok()) events.clear();
  return result;
}

// --- writing -----------------------------------------------------------------

namespace {

// Follows the character range of XML 1.0. There is no upper bound to test, as a surrogate pair
// cannot exceed U+10FFFF.
bool xmlCharOk(uint32_t cp, bool paired) {
  if (!paired) return false;
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The longest result, &#x10FFFF;, has ten characters and fits the buffer. Hex is used for
// characters XML does not allow, decimal for allowed ones that a parser would alter.
void appendRef(std::string& out, uint32_t cp, bool hex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, hex ? "&#x%X;" : "&#%u;", cp);
  out += buf;
}

void appendEscaped(std::string& out, const std::u16string& s, bool attribute) {
  forEachCodePoint(s, [&](uint32_t cp, bool paired) {
    if (!xmlCharOk(cp, paired)) {
      appendRef(out, cp, true);
      return;
    }
    switch (cp) {
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>':
        // In text '>' is escaped because the sequence ]]> may not appear there; attribute values
        // have no such rule.
        if (attribute) out += '>';
        else out += "&gt;";
        return;
      case '"':
        if (attribute) out += "&quot;";
        else out += '"';
        return;
      case '\t':
      case '\n':
        // A parser turns a literal tab or newline in an attribute value into a space, so a
        // reference is needed to get the same value back.
        if (attribute) appendRef(out, cp, false);
        else out += static_cast<char>(cp);
        return;
      // Line-end handling turns a literal carriage return into a newline, in text as well as in
      // attributes.
      case '\r': appendRef(out, cp, false); return;
      default: appendUtf8(out, cp);
    }
  });
}

// For names and processing instructions, where markup characters are written as they are because
// entity references are not recognised there.
void appendRaw(std::string& out, const std::u16string& s) {
  forEachCodePoint(s, [&](uint32_t cp, bool paired) {
    if (xmlCharOk(cp, paired)) appendUtf8(out, cp);
    else appendRef(out, cp, true);
  });
}

}  // namespace

std::string toXml(const std::vector<Event>& events, const WriteOptions& options) {
  std::string out;
  // While this is set the closing '>' is still owed. Whatever comes next decides between '>' and
  // "/>", so an element without content is written as <a/>.
  bool tagOpen = false;  // a start tag is written up to its attributes
  for (const Event& e : events) {
    switch (e.type) {
      case START_ELEMENT: {
        if (tagOpen) out += '>';
        out += '<';
        appendRaw(out, e.name);
        std::vector<const Attribute*> attrs;
        // Sorting pointers leaves the caller's events in their own order.
        for (const Attribute& a : e.attributes) attrs.push_back(&a);
        if (options.sortAttributes)
          std::stable_sort(attrs.begin(), attrs.end(),
                           [](const Attribute* x, const Attribute* y) { return x->name < y->name; });
        for (const Attribute* a : attrs) {
          out += ' ';
          appendRaw(out, a->name);
          out += "=\"";
          appendEscaped(out, a->value, true);
          out += '"';
        }
        tagOpen = true;
        break;
      }
      case END_ELEMENT:
        // Set only if nothing was written since the start tag, so this end belongs to that tag and
        // its name is not needed.
        if (tagOpen) {
          out += "/>";
          tagOpen = false;
        } else {
          out += "</";
          appendRaw(out, e.name);
          out += '>';
        }
        break;
      case CHARACTERS:
        // Leaves before the tag is closed, so an element holding only empty text is still written
        // as <a/>.
        if (e.data.empty()) break;
        if (tagOpen) {
          out += '>';
          tagOpen = false;
        }
        appendEscaped(out, e.data, false);
        break;
      case PROCESSING_INSTRUCTION:
        if (tagOpen) {
          out += '>';
          tagOpen = false;
        }
        out += "<?";
        appendRaw(out, e.name);
        if (!e.data.empty()) {
          out += ' ';
          appendRaw(out, e.data);
        }
        out += "?>";
        break;
      default:
        // Comments and other types write nothing and leave the tag open, so they do not affect the
        // short form either.
        break;
    }
  }
  // Reached with the tag still open when the list ends on a start element.
  if (tagOpen) out += '>';
  return out;
}

// --- handshake and status documents ------------------------------------------

namespace {

// Goes through u16, so bytes that are not valid UTF-8 become U+FFFD and cannot spoil the document.
std::string escapeUtf8(const std::string& text, bool attribute) {
  std::string out;
  appendEscaped(out, u16(text), attribute);
  return out;
}

}  // namespace

// The password is element text, so a<b&c is sent as a&lt;b&amp;c and quotes stay as they are.
std::string handshakeXml(const std::string& password) {
  return "<handshake version=\"1.0\"><password>" + escapeUtf8(password, false) + "</password></handshake>";
}

std::string statusXml(const std::string& level, const std::string& text) {
  // The level sits inside a quoted attribute and needs its quotes escaped; the text is element
  // content and does not.
  return "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><input><status level=\"" + escapeUtf8(level, true) + "\">" +
         escapeUtf8(text, false) + "</status></input></qel>";
}

// Finds the first match in document order at any depth. The index can be passed to elementText,
// once -1 has been ruled out.
long findElement(const std::vector<Event>& events, const std::u16string& name) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].type == START_ELEMENT && events[i].name == name) return static_cast<long>(i);
  return -1;
}

// Returns an empty string both for an absent attribute and for an empty value; only found, which
// may be null, tells them apart.
std::u16string attributeValue(const Event& element, const std::u16string& name, bool* found) {
  for (const Attribute& a : element.attributes)
    if (a.name == name) {
      if (found) *found = true;
      return a.value;
    }
  if (found) *found = false;
  return std::u16string();
}

// Joins the text of the element and of everything nested in it: for <a>x<b>y</b>z</a> the result
// at a is "xyz". Gives an empty string if start is out of range or not a start element.
std::u16string elementText(const std::vector<Event>& events, size_t start) {
  std::u16string text;
  if (start >= events.size() || events[start].type != START_ELEMENT) return text;
  size_t depth = 0;
  for (size_t i = start; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.type == START_ELEMENT) {
      ++depth;
    } else if (e.type == END_ELEMENT) {
      // The first event is a start element, so depth is at least 1 here and cannot wrap. Reaching
      // 0 means the element's own end.
      if (--depth == 0) break;
    } else if (e.type == CHARACTERS) {
      text += e.data;
    }
  }
  return text;
}

}  // namespace enginepeer
