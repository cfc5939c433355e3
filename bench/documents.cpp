// Document generator: see documents.h.
#include "documents.h"

#include <stdint.h>

namespace bench {
namespace {

// xorshift64*: small, fast, the same sequence everywhere.
class Random {
 public:
  // The seed must not be zero: shifts and xors of zero stay zero, so every draw would be 0. Both
  // seeds in makeDocument are nonzero.
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
  }
  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state;
};

// These names go into element text unescaped, so a new one must not contain '<' or '&'.
const char* const kGiven[] = {"Zoë", "Łukasz", "Åsa", "José", "Ἀλέξανδρος", "美咲", "Noël",
                              "Kirsten", "Ömer", "François", "Bjørn", "Anaïs"};
const char* const kSurname[] = {"Müller", "Nowak", "Øvergård", "García", "Παπαδόπουλος",
                                "佐藤", "O'Brien", "Smith & Sons", "Dvořák", "Nguyễn"};
const char* const kAttrs[] = {"Given Name", "Surname", "Telephone Number", "Title",
                              "Internet EMail Address", "Department", "Description",
                              "Location", "Facsimile Telephone Number", "Manager"};
const char* const kTypes[] = {"string", "teleNumber", "dn", "int", "state"};
const char* const kWords[] = {
    "the", "directory", "entry", "was", "changed", "by", "an", "application", "event",
    "größe", "naïve", "café", "résumé", "Straße", "αβγ", "東京", "データ", "😀",
    "x<y", "a&b", "\"quoted\"", "value", "policy", "association", "driver", "publisher",
    "subscriber", "channel", "password", "synchronised", "attribute", "class"};

// Working byte by byte is fine for UTF-8, because the bytes of a multi-byte character are all 0x80
// or above and can't match a markup character. "x<y" comes out as "x&lt;y".
void appendText(std::string& out, Random& r, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    if (i) out += ' ';
    const char* w = kWords[r.below(sizeof(kWords) / sizeof(kWords[0]))];
    for (const char* p = w; *p; ++p) {
      switch (*p) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += *p;
      }
    }
  }
}

// Serves attributes in either quote style, but leaves '<' and '"' as they are, so the names in
// kAttrs must contain neither.
void appendAttrValue(std::string& out, const char* s) {
  for (const char* p = s; *p; ++p) {
    if (*p == '&') out += "&amp;";
    else if (*p == '\'') out += "&apos;";
    else out += *p;
  }
}

// Every choice draws from the one generator, so adding, removing or reordering a draw changes all
// the output that follows it.
void appendEvent(std::string& out, Random& r, DocKind kind, size_t id) {
  // Draws 0, 1 or 2, so about two events in three are adds and the rest are modifies.
  bool add = r.below(3) != 0;
  std::string dn = "\\Tree\\Org\\users\\u" + std::to_string(id);
  // 4 to 9 attributes for Markup, 2 or 3 for Text. Names are drawn independently, so one event can
  // repeat a name.
  size_t attrs = kind == DocKind::Markup ? 4 + r.below(6) : 2 + r.below(2);
  if (add) {
    out += "  <add class-name=\"User\" src-dn=\"";
    out += dn;
    out += "\" event-id=\"ev-" + std::to_string(id) + "\">\n";
    out += "    <association state=\"pending\">" + std::to_string(id * 7919) + "</association>\n";
    for (size_t a = 0; a < attrs; ++a) {
      out += "    <add-attr attr-name=\"";
      appendAttrValue(out, kAttrs[r.below(sizeof(kAttrs) / sizeof(kAttrs[0]))]);
      out += "\">\n      <value type=\"";
      out += kTypes[r.below(sizeof(kTypes) / sizeof(kTypes[0]))];
      out += "\">";
      if (kind == DocKind::Markup) {
        out += kGiven[r.below(sizeof(kGiven) / sizeof(kGiven[0]))];
        out += ' ';
        std::string s = kSurname[r.below(sizeof(kSurname) / sizeof(kSurname[0]))];
        // "Smith & Sons" needs its ampersand escaped; the apostrophe in "O'Brien" is legal in
        // element text.
        for (char c : s) {
          if (c == '&') out += "&amp;";
          else out += c;
        }
      } else {
        // 150 to 399 words, which makes text dominate the tags.
        appendText(out, r, 150 + r.below(250));
      }
      out += "</value>\n    </add-attr>\n";
    }
    out += "  </add>\n";
  } else {
    out += "  <modify class-name=\"User\" src-dn=\"";
    out += dn;
    out += "\" event-id=\"ev-" + std::to_string(id) + "\" timestamp=\"" +
           std::to_string(1700000000 + id) + "#1\">\n";
    out += "    <association>" + std::to_string(id * 104729) + "</association>\n";
    for (size_t a = 0; a < attrs; ++a) {
      out += "    <modify-attr attr-name='";
      appendAttrValue(out, kAttrs[r.below(sizeof(kAttrs) / sizeof(kAttrs[0]))]);
      out += "'>\n      <remove-all-values/>\n      <add-value>\n        <value>";
      if (kind == DocKind::Markup) {
        appendText(out, r, 1 + r.below(3));
      } else {
        appendText(out, r, 100 + r.below(200));
      }
      out += "</value>\n      </add-value>\n    </modify-attr>\n";
    }
    out += "  </modify>\n";
  }
}

}  // namespace

std::string makeDocument(DocKind kind, size_t bytes) {
  Random r(kind == DocKind::Markup ? 0x5eed1234abcdULL : 0x7e47f00d9876ULL);
  std::string out;
  // The slack covers the event that passes the size: at most 3 values of 399 words, each up to 18
  // bytes escaped plus a space, is about 23 KB, so the string doesn't have to regrow.
  out.reserve(bytes + 65536);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<qel>\n <input>\n";
  // Keep the closing tags out of the count so that the sizes scale exactly.
  const size_t tail = 20;
  // The size is tested before each event, so the last one is written whole and may overshoot. A
  // size too small for the opening lines gives an input element with no events.
  for (size_t id = 1; out.size() + tail < bytes; ++id) appendEvent(out, r, kind, id);
  out += " </input>\n</qel>\n";
  return out;
}

const char* kindName(DocKind kind) { return kind == DocKind::Markup ? "markup" : "text"; }

}  // namespace bench
