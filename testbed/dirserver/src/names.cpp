// Directory names: delimiter sets, parsing and formatting in the server's
// forms, resolution against the store, and the name functions of dirapi.
#include <cstring>

#include "internal.h"

extern "C" {
// The first unit tells which end is written first, 'L' the leaf or 'R' the root; the second is 'T'
// for typed names or 'U' for untyped ones. The backslash escapes in the dot sets but separates in
// the slash sets, where "/" escapes.
const unicode TypelessDotDelims[DDS_DELIMS_UNITS] = {'L', 'U', '.', '=', '+', '\\', 0};
const unicode DotDelims[DDS_DELIMS_UNITS] = {'L', 'T', '.', '=', '+', '\\', 0};
const unicode TypelessSlashDelims[DDS_DELIMS_UNITS] = {'R', 'U', '\\', '=', '+', '/', 0};
const unicode SlashDelims[DDS_DELIMS_UNITS] = {'R', 'T', '\\', '=', '+', '/', 0};
const unicode LDAPDelims[DDS_DELIMS_UNITS] = {'L', 'T', ',', '=', '+', '\\', 0};
}

namespace dirserver {
namespace detail {
namespace {

// A delimiter set taken apart.
struct Delims {
  bool rootFirst = true;
  bool typed = false;
  char16_t sep = '\\', type = '=', escape = '/';
};

// A null set stands for TypelessSlashDelims. After a false return *out may be partly filled and
// must not be used.
bool readDelims(const unicode* d, Delims* out) {
  if (d == nullptr) d = TypelessSlashDelims;
  // Leaves at the first zero, so a set that is too short is not read past its end.
  for (int i = 0; i < 6; ++i)
    if (d[i] == 0) return false;
  if ((d[0] != 'L' && d[0] != 'R') || (d[1] != 'T' && d[1] != 'U')) return false;
  out->rootFirst = d[0] == 'R';
  out->typed = d[1] == 'T';
  out->sep = d[DDS_DELIM_RDN];
  out->type = d[DDS_DELIM_TYPE];
  out->escape = d[DDS_DELIM_ESCAPE];
  // split tests for the escape first, so if both were the same unit no separator would ever cut
  // the name.
  return out->sep != out->escape;
}

// One relative name as written: where it is in the text.
struct Span {
  // Counted in UTF-16 units of the original text, with type and escapes still in place, so the
  // length can exceed that of the final value.
  size_t start, length;
};

// Splits text at unescaped separators. A leading and a trailing separator
// are reported, not made into empty relative names.
int split(const char16_t* t, size_t n, const Delims& d, std::vector<Span>* spans, bool* leading,
          bool* trailing) {
  // With the slash set, "\ORG\admin" gives the spans {1,3} and {5,5} and sets leading. With a dot
  // set, "admin.ORG." gives {0,5} and {6,3} and sets trailing, because start reaches n after the
  // last dot.
  spans->clear();
  *leading = n > 0 && t[0] == d.sep;
  *trailing = false;
  // Steps over a leading separator, which the loop would otherwise refuse as an empty relative
  // name.
  size_t start = *leading ? 1 : 0;
  for (size_t i = start; i < n; ++i) {
    if (t[i] == d.escape) {
      if (i + 1 >= n) return DDS_ERR_ILLEGAL_NAME;  // escape at the end
      ++i;
      continue;
    }
    if (t[i] != d.sep) continue;
    if (i == start) return DDS_ERR_ILLEGAL_NAME;  // empty relative name
    spans->push_back({start, i - start});
    start = i + 1;
    *trailing = start == n;
  }
  if (!*trailing) {
    if (start >= n) return DDS_ERR_ILLEGAL_NAME;  // empty name, or only a separator
    spans->push_back({start, n - start});
  }
  return 0;
}

// These spellings must match what namingType returns, since resolve compares the two exactly.
const char16_t* const kTypes[] = {u"T", u"O", u"OU", u"C", u"L", u"CN"};

// Folds only a to z; other letters, accented ones included, must match exactly.
char16_t upper(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 32) : c; }

bool sameIgnoringCase(const U16& a, const U16& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// A known naming attribute in upper case, or "".
U16 knownType(const U16& t) {
  for (const char16_t* k : kTypes)
    if (sameIgnoringCase(t, k)) return k;
  return U16();
}

// One relative name from its written form: an unescaped value and, when it
// starts with a known naming attribute and the type separator, that type.
int rdnOf(const char16_t* t, size_t n, const Delims& d, Rdn* out) {
  // typeEnd is a position in the unescaped value, not in the text. "ou=Sales" gives type OU and
  // value "Sales"; "x=1" has no known type before the sign, so all of it stays the value.
  U16 value;
  size_t typeEnd = U16::npos;
  for (size_t i = 0; i < n; ++i) {
    // An escaped unit skips the type test below, so with a dot set "O\=x" is the untyped value
    // "O=x".
    if (t[i] == d.escape) {
      if (++i >= n) return DDS_ERR_ILLEGAL_NAME;
      value += t[i];
      continue;
    }
    // Only the first type separator counts: "CN=a=b" has the value "a=b".
    if (t[i] == d.type && typeEnd == U16::npos) typeEnd = value.size();
    value += t[i];
  }
  out->type.clear();
  out->value = value;
  if (typeEnd != U16::npos) {
    U16 type = knownType(value.substr(0, typeEnd));
    if (!type.empty()) {
      out->type = type;
      out->value = value.substr(typeEnd + 1);
    }
  }
  // Also refuses a type with nothing after it, such as "CN=".
  return out->value.empty() ? DDS_ERR_ILLEGAL_NAME : 0;
}

// Writes a value with the set's separator and escape escaped.
void appendEscaped(U16* out, const U16& value, const Delims& d) {
  for (char16_t c : value) {
    if (c == d.sep || c == d.escape) *out += d.escape;
    *out += c;
  }
}

// Takes the names root first and writes them in the order of the set. The typed argument decides
// about types, not d.typed, so formatForm can write typed names with the typeless sets.
U16 formatWith(const std::vector<Rdn>& rootFirst, const Delims& d, bool typed) {
  U16 out;
  auto one = [&](const Rdn& r) {
    if (typed) {
      // A name without a known type is written as CN.
      out += r.type.empty() ? U16(u"CN") : r.type;
      out += d.type;
    }
    appendEscaped(&out, r.value, d);
  };
  for (size_t k = 0; k < rootFirst.size(); ++k) {
    if (k != 0) out += d.sep;
    // For a leaf-first set the index runs backwards: of three names, k = 0 takes index 2, the
    // leaf.
    one(d.rootFirst ? rootFirst[k] : rootFirst[rootFirst.size() - 1 - k]);
  }
  return out;
}

// A chain of entries as relative names, typed when asked.
std::vector<Rdn> rdnsOf(dirstore::Session& s, const std::vector<dirstore::Entry>& chain,
                        bool typed) {
  std::vector<Rdn> rdns;
  for (const dirstore::Entry& e : chain) {
    Rdn r;
    r.value = fromUtf8(e.rdn);
    // The type costs a schema lookup for each entry, so it is fetched only when it will be
    // written.
    if (typed) r.type = namingType(s, e.classId);
    rdns.push_back(std::move(r));
  }
  return rdns;
}

// A name in one of the DDS_NAME_* forms from relative names (root first).
U16 formatForm(const std::vector<Rdn>& rootFirst, uint32_t flags) {
  // For TREE, ORG, admin the untyped forms are ".admin.ORG.TREE." with the leading dot flag,
  // "admin.ORG" with the dot flag and "\TREE\ORG\admin" with neither. The leading dot flag wins
  // when both are set.
  const bool typed = (flags & DDS_NAME_TYPED) != 0;
  Delims d;
  if ((flags & DDS_NAME_LEADING_DOT) != 0) {
    readDelims(TypelessDotDelims, &d);
    return u"." + formatWith(rootFirst, d, typed) + u".";
  }
  if ((flags & DDS_NAME_DOT) != 0) {
    readDelims(TypelessDotDelims, &d);
    // With the tree name left out, the root would be an empty text, so it is written as "TREE.".
    // The test also keeps begin() + 1 below within the list.
    if (rootFirst.size() <= 1) return formatWith(rootFirst, d, typed) + u".";
    std::vector<Rdn> belowTree(rootFirst.begin() + 1, rootFirst.end());
    return formatWith(belowTree, d, typed);
  }
  readDelims(TypelessSlashDelims, &d);
  return u"\\" + formatWith(rootFirst, d, typed);
}

Server* running() { return server(); }

}  // namespace

// Whatever order the set has, the result is root first, which resolve and formatWith rely on. On
// failure *out may hold only some of the names.
int parseName(const unicode* text, size_t length, const unicode* delims, ParsedName* out) {
  Delims d;
  if (text == nullptr || !readDelims(delims, &d)) return DDS_ERR_ILLEGAL_NAME;
  const char16_t* t = c16(text);
  std::vector<Span> spans;
  bool leading = false, trailing = false;
  int rc = split(t, length, d, &spans, &leading, &trailing);
  if (rc != 0) return rc;
  out->rdns.clear();
  for (const Span& sp : spans) {
    Rdn r;
    if ((rc = rdnOf(t + sp.start, sp.length, d, &r)) != 0) return rc;
    out->rdns.push_back(std::move(r));
  }
  // The separator at the root's end marks an absolute name: the leading one in a root-first set,
  // the trailing one in a leaf-first set. "admin.ORG.TREE." becomes TREE, ORG, admin and absolute;
  // a dot before "admin" would change nothing.
  if (d.rootFirst) {
    out->absolute = leading;
  } else {
    out->absolute = trailing;
    std::vector<Rdn> reversed(out->rdns.rbegin(), out->rdns.rend());
    out->rdns.swap(reversed);
  }
  return 0;
}

int parseAbsolute(const unicode* text, ParsedName* out) {
  // Refusing the empty text here keeps text[n - 1] below inside the string.
  if (text == nullptr || text[0] == 0) return DDS_ERR_ILLEGAL_NAME;
  size_t n = DSuninlen(text, DDS_MAX_DN_UNITS);
  if (n >= DDS_MAX_DN_UNITS) return DDS_ERR_ILLEGAL_NAME;
  const unicode* delims = nullptr;
  if (text[0] == '\\') delims = TypelessSlashDelims;
  else if (text[n - 1] == '.') delims = TypelessDotDelims;
  else return DDS_ERR_ILLEGAL_NAME;
  int rc = parseName(text, n, delims, out);
  // A last dot may be an escaped one: "admin.ORG\." passes the test above, but its dot belongs to
  // the value and the name is not absolute.
  if (rc == 0 && !out->absolute) rc = DDS_ERR_ILLEGAL_NAME;
  return rc;
}

U16 namingType(dirstore::Session& s, uint32_t classId) {
  dirstore::SchemaItem c;
  // A class that cannot be read counts as CN, just like a class not listed below; the error is not
  // passed on.
  if (s.classById(classId, &c) != 0) return u"CN";
  if (c.name == "Tree Root") return u"T";
  if (c.name == "Organization") return u"O";
  if (c.name == "Organizational Unit") return u"OU";
  if (c.name == "Country") return u"C";
  if (c.name == "Locality") return u"L";
  return u"CN";
}

// Walks down from base one relative name at a time; base 0 means the tree root, and an absolute
// name ignores base. *id is written only when the whole name was found.
int resolve(dirstore::Session& s, const ParsedName& name, uint32_t base, uint32_t* id) {
  uint32_t at = base;
  size_t first = 0;
  if (name.absolute || base == 0) {
    int rc = s.root(&at);
    if (rc != 0) return rc;
    if (name.absolute) {
      dirstore::Entry root;
      if ((rc = s.entry(at, &root)) != 0) return rc;
      // The first name of an absolute name is the tree itself, not a child of the root, so it is
      // compared here and the walk starts at index 1.
      if (name.rdns.empty() || !sameIgnoringCase(name.rdns[0].value, fromUtf8(root.rdn)))
        return DDS_ERR_NO_SUCH_ENTRY;
      first = 1;
    }
  }
  // A relative name below the tree root may end with the tree's own name
  // ("admin.org.TREE", leaf first): it does when no entry below the root
  // bears that name.
  if (!name.absolute && !name.rdns.empty()) {
    // The names are root first, so the last one in the text is rdns[0]. Only a clear "no such
    // entry" for a child of that name lets it be skipped; after another error it is looked up as a
    // child like the rest.
    uint32_t root = 0;
    dirstore::Entry top, rootEntry;
    const Rdn& last = name.rdns[0];
    if (s.root(&root) == 0 && at == root && s.entry(root, &rootEntry) == 0 &&
        sameIgnoringCase(last.value, fromUtf8(rootEntry.rdn)) && (last.type.empty() || last.type == u"T") &&
        s.child(root, toUtf8(last.value), &top) == DDS_ERR_NO_SUCH_ENTRY)
      first = 1;
  }
  for (size_t k = first; k < name.rdns.size(); ++k) {
    dirstore::Entry e;
    int rc = s.child(at, toUtf8(name.rdns[k].value), &e);
    if (rc != 0) return rc;
    // A type in the name must fit the entry's class, so "O=Sales" does not find an organizational
    // unit. A name without a type fits any class.
    if (!name.rdns[k].type.empty() && name.rdns[k].type != namingType(s, e.classId))
      return DDS_ERR_NO_SUCH_ENTRY;
    at = e.id;
  }
  *id = at;
  return 0;
}

// Follows the parents up to id 0 and puts each entry in front, which gives the chain root first.
// Id 0 itself gives an empty chain and success.
int chainOf(dirstore::Session& s, uint32_t id, std::vector<dirstore::Entry>* chain) {
  chain->clear();
  for (int depth = 0; id != 0; ++depth) {
    if (depth > 1000) return DDS_ERR_SYSTEM_FAILURE;  // a loop in the store
    dirstore::Entry e;
    int rc = s.entry(id, &e);
    if (rc != 0) return rc;
    chain->insert(chain->begin(), e);
    id = e.parent;
  }
  return 0;
}

U16 formatChain(dirstore::Session& s, const std::vector<dirstore::Entry>& chain, uint32_t flags) {
  return formatForm(rdnsOf(s, chain, (flags & DDS_NAME_TYPED) != 0), flags);
}

int nameOf(dirstore::Session& s, uint32_t id, uint32_t flags, U16* out) {
  std::vector<dirstore::Entry> chain;
  int rc = chainOf(s, id, &chain);
  if (rc != 0) return rc;
  *out = formatChain(s, chain, flags);
  return 0;
}

}  // namespace detail
}  // namespace dirserver

using namespace dirserver::detail;

// Gives the spans in the order of the text, not root first, with types and escapes left in. The
// result points at the caller's name and delimiter set, so both must outlive it.
extern "C" int ParseDN(const unicode* name, const unicode* delims, PARSEDDN* parsed) {
  Delims d;
  if (name == nullptr || parsed == nullptr || !readDelims(delims, &d)) return DDS_ERR_ILLEGAL_NAME;
  size_t n = DSunilen(name);
  std::vector<Span> spans;
  bool leading = false, trailing = false;
  int rc = split(c16(name), n, d, &spans, &leading, &trailing);
  if (rc != 0) return rc;
  if (spans.size() > DDS_MAX_RDNS) return DDS_ERR_INSUFFICIENT_BUFFER;
  // The length is stored in 8 bits and the start in 16; a length of 256 would turn into 0. Testing
  // before the memset leaves *parsed untouched on failure.
  for (const Span& sp : spans)
    if (sp.length > 255 || sp.start > 0xFFFF) return DDS_ERR_INSUFFICIENT_BUFFER;
  std::memset(parsed, 0, sizeof *parsed);
  parsed->dn = name;
  parsed->delims = delims != nullptr ? delims : TypelessSlashDelims;
  parsed->rdnCount = static_cast<uint32_t>(spans.size());
  for (size_t k = 0; k < spans.size(); ++k) {
    parsed->rdnOffsets[k].start = static_cast<uint16_t>(spans[k].start);
    parsed->rdnOffsets[k].len = static_cast<uint8_t>(spans[k].length);
  }
  return 0;
}

// On entry *outLength is the room in units, with the closing zero; on success it is the length
// without it. "admin" needs room for 6 and returns 5.
extern "C" int TranslateRDN(uint32_t length, const unicode* rdn, const unicode* fromDelims,
                            uint32_t* outLength, unicode* out, const unicode* toDelims) {
  Delims to;
  if (outLength == nullptr || out == nullptr || !readDelims(toDelims, &to))
    return DDS_ERR_ILLEGAL_NAME;
  ParsedName parsed;
  int rc = parseName(rdn, length, fromDelims, &parsed);
  if (rc != 0) return rc;
  // The value was unescaped by parseName and is escaped again for the target set, so a separator
  // that was plain in the source stays part of the value.
  U16 text = formatWith(parsed.rdns, to, to.typed);
  if (text.size() + 1 > *outLength) return DDS_ERR_INSUFFICIENT_BUFFER;
  std::memcpy(out, text.data(), text.size() * 2);
  out[text.size()] = 0;
  *outLength = static_cast<uint32_t>(text.size());
  return 0;
}

// Joins the two texts as they are, without parsing or escaping, so both must already be in the
// form of the given set.
extern "C" int MakeFullDN(const unicode* delims, const unicode* rdn, const unicode* parentDN,
                          unicode* out) {
  Delims d;
  if (out == nullptr || !readDelims(delims, &d)) return DDS_ERR_ILLEGAL_NAME;
  U16 r = toU16(rdn), p = toU16(parentDN);
  if (r.empty()) return DDS_ERR_ILLEGAL_NAME;
  U16 full;
  if (p.empty()) {
    full = r;
  } else if (d.rootFirst) {
    // A parent that already ends in the separator gets no second one: "\" and "TREE" make "\TREE".
    full = p.back() == d.sep ? p + r : p + d.sep + r;
  } else {
    // A leading dot moves to the front of the new name: "admin" under ".ORG.TREE." gives
    // ".admin.ORG.TREE.", while under "ORG.TREE" it gives "admin.ORG.TREE".
    full = p.front() == d.sep ? d.sep + r + p : r + d.sep + p;
  }
  return copyOut(full, out, DDS_MAX_DN_UNITS);
}

extern "C" int DDSGetLocalEntryID(const unicode* name, DDSID* entryID) {
  Server* srv = running();
  if (srv == nullptr || entryID == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("DDSGetLocalEntryID", toUtf8(name));
  ParsedName parsed;
  int rc = parseAbsolute(name, &parsed);
  if (rc != 0) return rc;
  return srv->store->read([&](dirstore::Session& s) { return resolve(s, parsed, 0, entryID); });
}

extern "C" int DDSGetLocalEntryName(DDSID entryID, uint32_t flags, unicode* name) {
  Server* srv = running();
  if (srv == nullptr || name == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("DDSGetLocalEntryName", std::to_string(entryID) + " flags " + std::to_string(flags));
  U16 text;
  int rc = srv->store->read([&](dirstore::Session& s) { return nameOf(s, entryID, flags, &text); });
  // The call has no argument for the buffer's size, so the caller must provide room for
  // DDS_MAX_DN_UNITS units.
  return rc != 0 ? rc : copyOut(text, name, DDS_MAX_DN_UNITS);
}

extern "C" int DDSConvertEntryName(const unicode* name, uint32_t flags, unicode* out) {
  if (out == nullptr) return DDS_ERR_ILLEGAL_NAME;
  record("DDSConvertEntryName", toUtf8(name) + " flags " + std::to_string(flags));
  ParsedName parsed;
  int rc = parseAbsolute(name, &parsed);
  if (rc != 0) return rc;
  // The untyped forms are pure text work: the store is not asked, so the entry need not exist.
  // Typed forms take the types from the entries' classes and so must resolve the name first.
  if ((flags & DDS_NAME_TYPED) == 0) {
    for (Rdn& r : parsed.rdns) r.type.clear();
    return copyOut(formatForm(parsed.rdns, flags), out, DDS_MAX_DN_UNITS);
  }
  Server* srv = running();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  U16 text;
  rc = srv->store->read([&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = resolve(s, parsed, 0, &id);
    return r != 0 ? r : nameOf(s, id, flags, &text);
  });
  return rc != 0 ? rc : copyOut(text, out, DDS_MAX_DN_UNITS);
}

extern "C" int DDSGetLocalAttributeID(const unicode* attrName, DDSID* attrID) {
  Server* srv = running();
  if (srv == nullptr || attrID == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("DDSGetLocalAttributeID", toUtf8(attrName));
  dirstore::SchemaItem item;
  int rc = srv->store->read(
      [&](dirstore::Session& s) { return s.attributeByName(toUtf8(attrName), &item); });
  // The caller's id keeps its old value when the lookup fails.
  if (rc == 0) *attrID = item.id;
  return rc;
}

extern "C" int DDSGetLocalClassID(const unicode* className, DDSID* classID) {
  Server* srv = running();
  if (srv == nullptr || classID == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("DDSGetLocalClassID", toUtf8(className));
  dirstore::SchemaItem item;
  int rc = srv->store->read(
      [&](dirstore::Session& s) { return s.classByName(toUtf8(className), &item); });
  if (rc == 0) *classID = item.id;
  return rc;
}

extern "C" int DDSGetLocalClassName(DDSID classID, unicode* name) {
  Server* srv = running();
  if (srv == nullptr || name == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("DDSGetLocalClassName", std::to_string(classID));
  dirstore::SchemaItem item;
  int rc = srv->store->read([&](dirstore::Session& s) { return s.classById(classID, &item); });
  return rc != 0 ? rc : copyOut(fromUtf8(item.name), name, DDS_MAX_DN_UNITS);
}
