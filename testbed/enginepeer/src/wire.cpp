// Encoder and decoder of engine connection messages.
#include "enginepeer/wire.h"

#include <cstdio>

namespace enginepeer {

namespace {

// Turns a command and a list of events into the bytes of an engine connection message, and such
// bytes back into events. On the way out, encodeMessage has encodeBody write indicators, counts
// and strings, then frameBody puts a four-byte length in front. On the way in, decodeFrame checks
// that length and decodeBody walks the body through the read helpers, which share one position and
// move it past what they consumed. Failures come back as a Status, mostly with a byte offset in
// the text. A table of malformed kinds at the end serves tests of the receiving side.
std::string offsetText(const char* what, size_t pos) {
  // snprintf cuts longer text to 159 characters and still terminates it, so an overlong
  // description loses its tail, offset included.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s at offset %zu", what, pos);
  return buf;
}

Status truncatedAt(const char* what, size_t pos) { return Status::error(Code::kTruncated, offsetText(what, pos)); }

// Continuation bytes contribute their low six bits; their top bits are not
// checked, as the loader's reader does not check them either.
uint32_t continuation(const uint8_t* data, size_t pos, int count) {
  // The caller must have checked that count bytes exist from pos on. Count 0 gives 0, and the
  // largest count used, 5, gives 30 bits, which fit the result. The bytes 9F BF BF give 0x1FFFF.
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 6) | (data[pos + i] & 0x3Fu);
  return v;
}

}  // namespace

// Takes an int because 0x102 does not fit the single command byte of a message, so that case can
// only be reached by a caller passing the number itself.
const char* commandName(int command) {
  switch (command) {
    case CONNECTION_HANDSHAKE: return "handshake";
    case CONNECTION_DRIVER_START: return "driver start";
    case CONNECTION_DRIVER_STOP: return "driver stop";
    case CONNECTION_DRIVER_GET_SCHEMA: return "driver get schema";
    case CONNECTION_SUBSCRIBER_EXECUTE: return "subscriber execute";
    case CONNECTION_SUBSCRIBER_QUERY: return "subscriber query back";
    case CONNECTION_SUBSCRIBER_REPLY: return "subscriber reply";
    case CONNECTION_PUBLISHER_EXECUTE: return "publisher execute";
    case CONNECTION_PUBLISHER_QUERY: return "publisher query back";
    case CONNECTION_PUBLISHER_REPLY: return "publisher reply";
    case 0x102: return "local stop";
    default: return "unknown or invalid";
  }
}

// The factories fill only the fields their type uses and leave the rest at their defaults. Since
// operator== compares all four fields, events built elsewhere must do the same to compare equal.
Event Event::startElement(std::u16string name, std::vector<Attribute> attributes) {
  Event e;
  e.type = START_ELEMENT;
  e.name = std::move(name);
  e.attributes = std::move(attributes);
  return e;
}

Event Event::endElement(std::u16string name) {
  Event e;
  e.type = END_ELEMENT;
  e.name = std::move(name);
  return e;
}

Event Event::characters(std::u16string text) {
  Event e;
  e.type = CHARACTERS;
  e.data = std::move(text);
  return e;
}

Event Event::processingInstruction(std::u16string target, std::u16string data) {
  Event e;
  e.type = PROCESSING_INSTRUCTION;
  e.name = std::move(target);
  e.data = std::move(data);
  return e;
}

// No text is kept, so any two events made here are equal.
Event Event::comment() {
  Event e;
  e.type = COMMENT;
  return e;
}

// Attributes are compared as a sequence: the same pairs in another order make the events unequal.
bool Event::operator==(const Event& o) const {
  return type == o.type && name == o.name && data == o.data && attributes == o.attributes;
}

// --- primitive forms ---------------------------------------------------------

void appendCount(Bytes& out, uint32_t v) {
  // Picks the form by value, with lead bytes as in UTF-8 for the shorter forms. The limits of the
  // four- and five-byte forms are lower than their bits would allow, so the shortest possible form
  // is not always the one written.
  if (v <= 0x7F) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v <= 0x7FF) {
    out.push_back(static_cast<uint8_t>(0xC0 | (v >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  } else if (v <= 0xFFFF) {
    out.push_back(static_cast<uint8_t>(0xE0 | (v >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  } else if (v <= 0x1FFFF) {
    // The lead carries no value bits here. The three continuation bytes hold the whole value, up
    // to 0x1FFFF, which becomes F0 9F BF BF.
    out.push_back(0xF0);
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  } else if (v <= 0x3FFFF) {
    // With values up to 0x3FFFF the shift by 18 gives 0, so the second byte is 0x80 in this form.
    // 0x20000 becomes F8 80 A0 80 80.
    out.push_back(0xF8);
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 18) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  } else {
    // Bit 30 goes into the lead and bit 31 has no place, so counts must not exceed 0x7FFFFFFF,
    // which becomes FD BF BF BF BF BF.
    out.push_back(static_cast<uint8_t>(0xFC | ((v >> 30) & 1)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 24) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 18) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  }
}

// Encodes each UTF-16 unit by itself, so a surrogate pair takes two three-byte forms instead of
// one four-byte form: U+1F600, units D83D DE00, becomes ED A0 BD ED B8 80. An unpaired surrogate
// therefore survives a round trip.
void appendUnit(Bytes& out, char16_t unit) {
  uint32_t u = unit;
  if (u <= 0x7F) {
    out.push_back(static_cast<uint8_t>(u));
  } else if (u <= 0x7FF) {
    out.push_back(static_cast<uint8_t>(0xC0 | (u >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xE0 | (u >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (u & 0x3F)));
  }
}

// The count is in UTF-16 units, not bytes or characters: U+1F600 has count 2 followed by six
// bytes. An empty string is the single byte 0.
void appendString(Bytes& out, const std::u16string& s) {
  appendCount(out, static_cast<uint32_t>(s.size()));
  for (char16_t u : s) appendUnit(out, u);
}

// Moves pos and sets value only on success. Forms longer than needed are accepted, so C0 80 reads
// as 0.
Status readCount(const uint8_t* data, size_t size, size_t& pos, uint32_t& value) {
  if (pos >= size) return truncatedAt("message ends before a count", pos);
  uint8_t lead = data[pos];
  int more;
  uint32_t bits;
  if (lead < 0x80) {
    more = 0;
    bits = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1;
    bits = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    bits = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    bits = lead & 0x07u;
  } else if ((lead & 0xFC) == 0xF8) {
    more = 4;
    bits = lead & 0x03u;
  } else {
    // Every other lead with the top bit set (0x80-0xBF and 0xFC-0xFF) is the
    // six-byte form; only its lowest bit carries value.
    more = 5;
    bits = lead & 0x01u;
  }
  // pos is below size here, so the subtraction cannot wrap, and comparing what is left avoids
  // adding to pos before the check.
  if (size - pos - 1 < static_cast<size_t>(more)) return truncatedAt("message ends inside a count", pos);
  // The lead bits go above the six bits of each continuation byte. FD BF BF BF BF BF gives 1 << 30
  // combined with 0x3FFFFFFF, that is 0x7FFFFFFF.
  value = (bits << (6 * more)) | continuation(data, pos + 1, more);
  pos += 1 + more;
  return Status();
}

// Reads one encoded form and appends one unit, or two for forms of four bytes and more. On failure
// neither pos nor out has changed.
Status readUnits(const uint8_t* data, size_t size, size_t& pos, std::u16string& out) {
  if (pos >= size) return truncatedAt("message ends before a unit", pos);
  uint8_t lead = data[pos];
  if (lead < 0x80) {
    out.push_back(lead);
    pos += 1;
    return Status();
  }
  int more;
  uint32_t bits;
  if (lead < 0xF0) {
    // 0x80-0xBF are taken as two-byte leads, like 0xC0-0xDF.
    if ((lead & 0xE0) == 0xE0) {
      more = 2;
      bits = lead & 0x0Fu;
    } else {
      more = 1;
      bits = lead & 0x1Fu;
    }
  } else if ((lead & 0xFC) == 0xFC) {
    // The 0xFC test has to come before the 0xF8 test, because a lead of 0xFC or above passes both.
    more = 5;
    bits = lead & 0x01u;
  } else if ((lead & 0xF8) == 0xF8) {
    more = 4;
    bits = lead & 0x03u;
  } else {
    more = 3;
    bits = lead & 0x07u;
  }
  if (size - pos - 1 < static_cast<size_t>(more)) return truncatedAt("message ends inside a unit form", pos);
  uint32_t v = (bits << (6 * more)) | continuation(data, pos + 1, more);
  pos += 1 + more;
  if (more <= 2) {
    // Two continuation bytes and four lead bits give at most 0xFFFF, so the cast loses nothing. A
    // surrogate half arriving this way is stored as it is.
    out.push_back(static_cast<char16_t>(v));
  } else {
    // Longer forms always become a surrogate pair; values below 0x10000 or
    // above 0x10FFFF wrap in unsigned arithmetic and are masked to ten bits.
    uint32_t w = v - 0x10000u;
    // F0 9F 98 80 gives v = 0x1F600 and w = 0xF600, which becomes D83D DE00, the same units
    // appendUnit would have sent as two separate forms.
    out.push_back(static_cast<char16_t>(0xD800u | ((w >> 10) & 0x3FFu)));
    out.push_back(static_cast<char16_t>(0xDC00u | (w & 0x3FFu)));
  }
  return Status();
}

Status readString(const uint8_t* data, size_t size, size_t& pos, std::u16string& out) {
  // Kept so that every failure can put pos back to the start of the string. On failure out may
  // already be cleared or partly filled.
  size_t start = pos;
  uint32_t count = 0;
  Status st = readCount(data, size, pos, count);
  if (!st.ok()) return st;
  // Every form takes at least one byte: a larger count cannot be honest.
  if (count > size - pos) {
    pos = start;
    return Status::error(Code::kTruncated,
                         offsetText(("string count " + std::to_string(count) + " exceeds the bytes left").c_str(), start));
  }
  out.clear();
  // Runs after the check against the bytes left, so a huge count in a short message cannot cause a
  // huge reservation.
  out.reserve(count);
  // The count is used up per encoded form. A four-byte form counts once here although it adds two
  // units; appendUnit never writes such forms, so for its output forms and units agree.
  for (uint32_t i = 0; i < count; ++i) {
    st = readUnits(data, size, pos, out);
    if (!st.ok()) {
      pos = start;
      return st;
    }
  }
  return Status();
}

// --- messages ----------------------------------------------------------------

Status encodeBody(uint8_t command, const std::vector<Event>& events, Bytes& body) {
  // On an error return body holds a partial message and must not be sent. The nesting of elements
  // is not checked here; decodeBody does that on the receiving side.
  body.clear();
  body.push_back(command);
  body.push_back(START_DOCUMENT);
  for (const Event& e : events) {
    switch (e.type) {
      case START_ELEMENT:
        body.push_back(START_ELEMENT);
        appendString(body, e.name);
        // 0x7FFFFFFF is the largest number the six-byte count form can carry.
        if (e.attributes.size() > 0x7FFFFFFFu) return Status::error(Code::kTooLarge, "too many attributes");
        appendCount(body, static_cast<uint32_t>(e.attributes.size()));
        for (const Attribute& a : e.attributes) {
          appendString(body, a.name);
          appendString(body, a.value);
        }
        break;
      case END_ELEMENT:
        body.push_back(END_ELEMENT);
        appendString(body, e.name);
        break;
      case CHARACTERS:
        body.push_back(CHARACTERS);
        appendString(body, e.data);
        break;
      case PROCESSING_INSTRUCTION:
        body.push_back(PROCESSING_INSTRUCTION);
        appendString(body, e.name);
        appendString(body, e.data);
        break;
      case COMMENT:
        // Only the indicator goes out. decodeBody drops it again, so comments do not survive a
        // round trip.
        body.push_back(COMMENT);
        break;
      default:
        return Status::error(Code::kBadArgument, "start and end of document are added by the encoder");
    }
    // Checked after each event so that an oversized list stops early. The check after the loop is
    // still needed for the end indicator.
    if (body.size() > kMaxBodySize) return Status::error(Code::kTooLarge, "message exceeds the 32-bit length");
  }
  body.push_back(END_DOCUMENT);
  if (body.size() > kMaxBodySize) return Status::error(Code::kTooLarge, "message exceeds the 32-bit length");
  return Status();
}

// The body is built separately, so frame keeps its old content when encoding fails.
Status encodeMessage(uint8_t command, const std::vector<Event>& events, Bytes& frame) {
  Bytes body;
  Status st = encodeBody(command, events, body);
  if (!st.ok()) return st;
  frame = frameBody(body);
  return Status();
}

// The length is big-endian and does not count its own four bytes: a 14-byte body starts with 00 00
// 00 0E. The body size must fit 32 bits, which encodeBody checks. An empty body would yield the
// same bytes as a keep-alive.
Bytes frameBody(const Bytes& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  Bytes frame;
  frame.reserve(body.size() + 4);
  frame.push_back(static_cast<uint8_t>(n >> 24));
  frame.push_back(static_cast<uint8_t>(n >> 16));
  frame.push_back(static_cast<uint8_t>(n >> 8));
  frame.push_back(static_cast<uint8_t>(n));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// A length of zero with no body, which decodeFrame reports through keepAlive instead of as a
// message.
Bytes keepAliveFrame() { return Bytes(4, 0); }

Status decodeBody(const uint8_t* body, size_t size, Message& out) {
  // Clears results of an earlier call. After an error out may hold the command and the events read
  // before the failing one, so callers must look at the status first.
  out = Message();
  size_t pos = 0;
  if (size == 0) return truncatedAt("message has no command byte", 0);
  out.command = body[pos++];
  if (pos >= size) return truncatedAt("message ends before start of document", pos);
  if (body[pos] != START_DOCUMENT) return Status::error(Code::kBadStructure, offsetText("expected start of document", pos));
  ++pos;
  std::vector<std::u16string> open;  // names of the elements not yet ended
  Status st;
  for (;;) {
    if (pos >= size) return truncatedAt("message ends before end of document", pos);
    // Remembers the indicator's own offset for error texts, since pos moves on while the event is
    // read.
    size_t at = pos;
    uint8_t indicator = body[pos++];
    Event e;
    switch (indicator) {
      case START_DOCUMENT:
        return Status::error(Code::kBadStructure, offsetText("second start of document", at));
      case END_DOCUMENT:
        // Reaching the end indicator with no open element and no bytes behind it is the only way
        // to succeed.
        if (!open.empty()) return Status::error(Code::kBadStructure, offsetText("end of document inside an element", at));
        if (pos != size)
          return Status::error(Code::kTrailingBytes,
                               offsetText((std::to_string(size - pos) + " bytes after end of document").c_str(), pos));
        return Status();
      case START_ELEMENT: {
        e.type = START_ELEMENT;
        if (!(st = readString(body, size, pos, e.name)).ok()) return st;
        uint32_t count = 0;
        size_t countAt = pos;
        if (!(st = readCount(body, size, pos, count)).ok()) return st;
        // An attribute takes at least two bytes (two empty strings).
        if (count > (size - pos) / 2)
          return Status::error(Code::kTruncated,
                               offsetText(("attribute count " + std::to_string(count) + " exceeds the bytes left").c_str(),
                                          countAt));
        // The check above limits count to half the bytes left, so the allocation stays in
        // proportion to the message.
        e.attributes.resize(count);
        for (Attribute& a : e.attributes) {
          if (!(st = readString(body, size, pos, a.name)).ok()) return st;
          if (!(st = readString(body, size, pos, a.value)).ok()) return st;
        }
        // Copies the name, because the event itself is moved into out.events at the end of the
        // round.
        open.push_back(e.name);
        break;
      }
      case END_ELEMENT:
        e.type = END_ELEMENT;
        if (!(st = readString(body, size, pos, e.name)).ok()) return st;
        // The comparison is exact, unit by unit. The empty test comes first because back() on an
        // empty vector is undefined.
        if (open.empty() || open.back() != e.name)
          return Status::error(Code::kBadStructure, offsetText("end element does not match its start", at));
        open.pop_back();
        break;
      // Not checked against open, so text outside every element is accepted.
      case CHARACTERS:
        e.type = CHARACTERS;
        if (!(st = readString(body, size, pos, e.data)).ok()) return st;
        break;
      case PROCESSING_INSTRUCTION:
        e.type = PROCESSING_INSTRUCTION;
        if (!(st = readString(body, size, pos, e.name)).ok()) return st;
        if (!(st = readString(body, size, pos, e.data)).ok()) return st;
        break;
      case COMMENT:
        // Continues the for loop, not the switch, and so skips the push at the bottom.
        continue;  // carries nothing; accepted and dropped
      default: {
        char what[64];
        std::snprintf(what, sizeof what, "invalid indicator byte 0x%02X", indicator);
        return Status::error(Code::kBadIndicator, offsetText(what, at));
      }
    }
    out.events.push_back(std::move(e));
  }
}

// consumed stays 0 on every failure, so a caller can tell how far to advance only after success.
// For a keep-alive, out is left untouched.
Status decodeFrame(const uint8_t* data, size_t size, Message& out, size_t& consumed, bool& keepAlive) {
  consumed = 0;
  keepAlive = false;
  if (size < 4) return truncatedAt("frame ends inside its length", size);
  uint32_t n = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
  if (n == 0) {
    keepAlive = true;
    consumed = 4;
    return Status();
  }
  // Bytes beyond the stated length are allowed and belong to whatever follows; consumed tells
  // where that starts.
  if (n > size - 4) return truncatedAt("frame ends before its length is reached", size);
  // Offsets in errors from here count from the start of the body, four less than the position in
  // the frame.
  Status st = decodeBody(data + 4, n, out);
  // Widened before adding, as a length close to 2^32 would wrap in 32 bits.
  if (st.ok()) consumed = 4 + size_t(n);
  return st;
}

// --- malformed frames ----------------------------------------------------------

namespace {

struct MalformedRow {
  Malformed kind;
  const char* name;
};

// The one place that ties kinds to names. A kind without a row gets "?" from malformedName, cannot
// be found by name and is absent from allMalformedKinds.
const MalformedRow kMalformedRows[] = {
    {Malformed::kIndicatorZero, "indicator-0"},
    {Malformed::kIndicatorEight, "indicator-8"},
    {Malformed::kNoEndDocument, "no-end-document"},
    {Malformed::kNameCountBeyondBody, "name-count"},
    {Malformed::kAttributeCountBeyondBody, "attribute-count"},
    {Malformed::kTextCountBeyondBody, "text-count"},
    {Malformed::kTruncatedUnit, "truncated-unit"},
    {Malformed::kTruncatedCount, "truncated-count"},
    {Malformed::kCommandOnly, "command-only"},
    {Malformed::kShortBody, "short-body"},
};

}  // namespace

// Each case breaks one rule of the body. Except for the short body, the frame length matches what
// is sent, so the receiver gets the whole body and has to find the error inside it.
Bytes malformedFrame(Malformed kind, uint8_t command) {
  Bytes body{command, START_DOCUMENT};
  switch (kind) {
    case Malformed::kIndicatorZero:
      body.insert(body.end(), {0x00, END_DOCUMENT});
      break;
    case Malformed::kIndicatorEight:
      body.insert(body.end(), {0x08, END_DOCUMENT});
      break;
    case Malformed::kNoEndDocument:
      // The element is opened and closed properly; only the end indicator is absent.
      body.insert(body.end(), {START_ELEMENT, 1, 'a', 0, END_ELEMENT, 1, 'a'});
      break;
    case Malformed::kNameCountBeyondBody:
      // The name count decodes to 0x7FFFFFFF while three bytes follow, so a reader that allocates
      // before checking would ask for gigabytes.
      body.insert(body.end(), {START_ELEMENT, 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 'a', 0, END_DOCUMENT});
      break;
    case Malformed::kAttributeCountBeyondBody:
      // The name is sound and the same huge count stands for attributes. Five bytes follow, room
      // for at most two attributes by decodeBody's rule.
      body.insert(body.end(), {START_ELEMENT, 1, 'a', 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 1, 'x', 1, '1', END_DOCUMENT});
      break;
    case Malformed::kTextCountBeyondBody:
      // The count decodes to 0x1FFFF, or 131071 units, with two bytes left.
      body.insert(body.end(), {CHARACTERS, 0xF0, 0x9F, 0xBF, 0xBF, 'x', END_DOCUMENT});
      break;
    case Malformed::kTruncatedUnit:
      // Count 1 passes the check against the bytes left, but lead 0xE2 needs two more bytes and
      // none follow, so the failure comes from the unit reader.
      body.insert(body.end(), {CHARACTERS, 1, 0xE2});
      break;
    case Malformed::kTruncatedCount:
      // Lead 0xFC needs five more bytes and only one follows.
      body.insert(body.end(), {START_ELEMENT, 0xFC, 0x80});
      break;
    case Malformed::kCommandOnly:
      body.resize(1);
      break;
    case Malformed::kShortBody: {
      // The 14-byte example message, of which only the first 6 body bytes go out.
      Bytes frame{0x00, 0x00, 0x00, 0x0E, command, START_DOCUMENT, START_ELEMENT, 1, 'a', 1};
      // Returned without frameBody, which would write the true length 6 in place of 14. A receiver
      // that trusts the length keeps waiting for eight more bytes.
      return frame;
    }
  }
  return frameBody(body);
}

const char* malformedName(Malformed kind) {
  for (const MalformedRow& r : kMalformedRows)
    if (r.kind == kind) return r.name;
  return "?";
}

// The match is exact, case included. kind is not changed when the name is unknown.
bool malformedFromName(const std::string& name, Malformed& kind) {
  for (const MalformedRow& r : kMalformedRows)
    if (name == r.name) {
      kind = r.kind;
      return true;
    }
  return false;
}

std::vector<Malformed> allMalformedKinds() {
  std::vector<Malformed> v;
  for (const MalformedRow& r : kMalformedRows) v.push_back(r.kind);
  return v;
}

}  // namespace enginepeer
