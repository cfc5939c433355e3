// The DDC calls that find entries and servers: entry specifiers, name
// resolution, base-and-pattern resolution, the addresses of the server
// and the ping. Each keeps deep copies of its arguments in the record.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "context.h"
#include "dirserver/connection.h"

using namespace dirserver::detail;
using dirserver::Reply;

namespace {

// Answers the name-resolution, address and ping calls from the directory store. A call first looks
// up its context and records its arguments, then gives a scripted reply if one is waiting, and
// only after that rejects a bad context or bad arguments, so a script works even with an unknown
// context. Calls that use the context's state hold its lock across the store read; the ping does
// without it. The two resolving calls end in makeCurrent, so later calls start from the entry they
// found, while the pattern, address and ping calls leave the current entry alone.
constexpr int kMaxSpecDepth = 64;

// Keeps leading zeros, so the bytes 0x0a 0xff become "0aff"; b holds two digits and the
// terminator.
std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// Keeps a null pointer apart from an empty text in the record, since toUtf8 turns both into an
// empty string.
std::string textOf(const unicode* t) { return t == nullptr ? "null" : toUtf8(t); }

// Shows a null list that comes with a count instead of reading through it: a null with count 3
// gives "[null*3]", the values 5 and 7 give "[5,7]".
std::string listOf(uint32_t count, const uint32_t* list) {
  if (list == nullptr) return count == 0 ? "[]" : "[null*" + std::to_string(count) + "]";
  std::string out = "[";
  for (uint32_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(list[i]);
  return out + "]";
}

}  // namespace

namespace dirserver {
namespace detail {
namespace {

// Writes a specifier as nested text for the record. It runs before anything has checked the
// specifier, so it has to cope with null parts, unknown types and deep nesting by itself.
std::string describeSpec(const ESpec* e, int depth) {
  if (e == nullptr) return "null";
  // Depth starts at 0, so levels 0 to 64 are written out and level 65 becomes "...". resolveSpec
  // refuses a specifier at the same depth.
  if (depth > kMaxSpecDepth) return "...";
  switch (e->type) {
    case ES_NONE: return "NONE";
    case ES_UNISTR: return "UNISTR(" + textOf(e->u.unistr.delims) + "|" + textOf(e->u.unistr.dnStr) + ")";
    case ES_BASED:
      return "BASED(" + describeSpec(e->u.based.baseSpec, depth + 1) + "," +
             describeSpec(e->u.based.espec, depth + 1) + ")";
    case ES_HINTED: {
      const uint8_t* r = e->u.hinted.referral;
      return "HINTED(" + (r == nullptr ? std::string("null") : hex(r, SizeOfReferral(r))) + "," +
             describeSpec(e->u.hinted.espec, depth + 1) + ")";
    }
    case ES_TUNED: {
      std::string cts = "[";
      // A null cts gives an empty list while rdnCount is still printed, so a missing array shows
      // up as "2[]". A stamp of 5 seconds, replica 1, event 3 reads "5.1.3".
      for (uint32_t i = 0; e->u.tuned.cts != nullptr && i < e->u.tuned.rdnCount; ++i) {
        const DDSTIMESTAMP& t = e->u.tuned.cts[i];
        cts += (i ? "," : "") + std::to_string(t.seconds) + "." + std::to_string(t.replicaNumber) + "." +
               std::to_string(t.event);
      }
      return "TUNED(" + std::to_string(e->u.tuned.rdnCount) + cts + "]," + textOf(e->u.tuned.delims) + "|" +
             textOf(e->u.tuned.dnStr) + ")";
    }
    case ES_GUID: return "GUID(" + hex(e->u.guid, sizeof e->u.guid) + ")";
    case ES_ID32: return "ID32(" + std::to_string(e->u.id32) + ")";
    default: return "KIND" + std::to_string(e->type);
  }
}

// The entry a specifier names, seen from a context.
int resolveSpec(dirstore::Session& s, const Context& c, const ESpec* e, uint32_t* id, int depth) {
  // Failure is reported through the return value; callers must not use *id unless it is 0.
  if (e == nullptr || depth > kMaxSpecDepth) return DDS_ERR_INVALID_REQUEST;
  Context view;  // the context with another base or delimiter set
  // Only what name resolution needs is copied, because a Context holds a mutex and cannot be
  // copied whole. Changes to view last for this specifier and those below it, and the caller's
  // context stays as it was.
  view.base = c.base;
  view.delims = c.delims;
  view.current = c.current;
  switch (e->type) {
    case ES_NONE:
      // Without a current entry there is nothing for this type to name, and DDS_NO_ID must not get
      // out as if it were an entry.
      if (c.current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
      *id = c.current;
      return 0;
    case ES_UNISTR:
    case ES_TUNED: {
      const unicode* delims = e->type == ES_UNISTR ? e->u.unistr.delims : e->u.tuned.delims;
      const unicode* dn = e->type == ES_UNISTR ? e->u.unistr.dnStr : e->u.tuned.dnStr;
      // Delimiters in the specifier replace the context's own for this name alone, cut to
      // DDS_DELIMS_UNITS - 1 units; a null pointer keeps the context's set.
      if (delims != nullptr) view.delims = toU16(delims).substr(0, DDS_DELIMS_UNITS - 1);
      return resolveIn(s, view, dn, id);
    }
    case ES_BASED: {
      uint32_t base = 0;
      // The base is resolved in the outer context first, because the inner specifier is read
      // relative to it. With no inner specifier the base itself is the answer.
      int rc = resolveSpec(s, c, e->u.based.baseSpec, &base, depth + 1);
      if (rc != 0 || e->u.based.espec == nullptr) {
        *id = base;
        return rc;
      }
      view.base = base;
      return resolveSpec(s, view, e->u.based.espec, id, depth + 1);
    }
    // The referral is not used to find the entry; the inner specifier alone decides.
    case ES_HINTED: return resolveSpec(s, c, e->u.hinted.espec, id, depth + 1);
    case ES_GUID:
    case ES_ID32: {
      uint32_t want = e->u.id32;
      // The GUID is a byte array, so its first four bytes are copied rather than read through a
      // cast pointer. On a little-endian machine 2a 00 00 00 gives id 42.
      if (e->type == ES_GUID) std::memcpy(&want, e->u.guid, 4);  // the stand-in's GUIDs carry the id
      dirstore::Entry entry;
      // Reads the entry just to prove that it exists, so an unknown id fails here and does not
      // become the current entry.
      int rc = s.entry(want, &entry);
      if (rc == 0) *id = want;
      return rc;
    }
    default: return DDS_ERR_INVALID_REQUEST;
  }
}

std::string describeResolver(const DDCResolverConstraint* r) {
  if (r == nullptr) return "null";
  return "flags=" + std::to_string(r->flags) + " min=" + std::to_string(r->minimumDSVersion) +
         " include=" + listOf(r->includeVersionCount, r->includeVersionList) +
         " exclude=" + listOf(r->excludeVersionCount, r->excludeVersionList);
}

std::string describeResolveName(const DDCResolveNameConstraint* r) {
  if (r == nullptr) return "null";
  return "version=" + std::to_string(r->version) + " flags=" + std::to_string(r->flags) +
         " min=" + std::to_string(r->minimumDSVersion) +
         " include=" + listOf(r->includeVersionCount, r->includeVersionList) +
         " exclude=" + listOf(r->excludeVersionCount, r->excludeVersionList) +
         " transports=" + listOf(r->transportCount, r->transportList) +
         " schema=" + (r->schemaFilter == nullptr ? "null" : "set");
}

// Makes `id` the context's current entry (the iterations start afresh).
void makeCurrent(Context& c, uint32_t id) {
  c.current = id;
  c.listing = c.reading = false;
}

// Resolves a name into the context's current entry.
int resolveNameCall(const char* function, DDCContext context, uint32_t flags, const unicode* dn) {
  // Shared by the calls that take a plain name. The flags go into the record but play no part in
  // the lookup.
  int rc = 0;
  auto c = contextOf(context, &rc);
  record(function, std::to_string(context) + " " + textOf(dn),
         {numberArg("resolveFlags", flags), textArg("dn", dn)});
  Reply scripted;
  // A scripted reply returns before the store is touched, so the context's current entry does not
  // move, even when the scripted code is 0.
  if (takeReply(function, &scripted)) return scripted.code;
  if (c == nullptr) return rc;
  // Held until makeCurrent is done, so that another call on this context cannot change its base or
  // current entry between the lookup and the update.
  std::lock_guard<std::mutex> hold(c->lock);
  uint32_t id = 0;
  rc = server()->store->read([&](dirstore::Session& s) { return resolveIn(s, *c, dn, &id); });
  // A failed lookup leaves the current entry and any iteration as they were.
  if (rc == 0) makeCurrent(*c, id);
  return rc;
}

// Lays the ping fields out: fields from the front, texts from the back.
class PingWriter {
 public:
  // The free space lies between front_ and back_. Slots push front_ up, texts push back_ down, and
  // the buffer is full when the two would meet.
  PingWriter(uint8_t* base, size_t size) : front_(base), back_(base + size) {}
  bool slot(uint32_t v) {
    if (back_ - front_ < 4) return false;
    // Copied bytewise, so a number slot needs no alignment; text aligns front_ itself before it
    // stores a pointer.
    std::memcpy(front_, &v, 4);
    front_ += 4;
    return true;
  }
  // A pointer slot holding a copy of `n` bytes of text (with a terminator
  // of `unit` bytes) placed at the back.
  bool text(const void* bytes, size_t n, size_t unit) {
    front_ = static_cast<uint8_t*>(const_cast<void*>(AlignPtr(front_)));
    // Aligning can carry front_ past back_, and that difference cast to size_t would be huge,
    // hence the first test. With 8-byte pointers, three 16-bit units ask for 8 + 6 + 2 + 8 = 24
    // free bytes.
    if (front_ > back_ || static_cast<size_t>(back_ - front_) < sizeof(void*) + n + unit + 8) return false;
    back_ -= n + unit;
    // Rounds down to an even address so that 16-bit text can be read in place. This may take one
    // byte more, which the spare 8 in the check above covers.
    back_ -= reinterpret_cast<uintptr_t>(back_) % 2;
    std::memcpy(back_, bytes, n);
    std::memset(back_ + n, 0, unit);
    void* p = back_;
    // The slot holds an absolute address inside the caller's buffer, so the filled buffer cannot
    // be moved or copied elsewhere without adjusting these pointers.
    std::memcpy(front_, &p, sizeof p);
    front_ += sizeof p;
    return true;
  }
  bool text16(const U16& s) { return text(s.data(), s.size() * 2, 2); }
  bool text8(const std::string& s) { return text(s.data(), s.size(), 1); }

 private:
  uint8_t* front_;
  uint8_t* back_;
};

uint32_t versionPart(const char* release, int index) {
  unsigned parts[3] = {0, 0, 0};
  // Parts that are not found stay 0: "5.15.0-91" gives 5, 15 and 0, and "6.1" gives 6, 1 and 0.
  // The index must be 0 to 2.
  std::sscanf(release, "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  return parts[index];
}

}  // namespace
}  // namespace detail
}  // namespace dirserver

extern "C" int DDCNameToID(DDCContext context, uint32_t resolveFlags, const unicode* dn) {
  return resolveNameCall("DDCNameToID", context, resolveFlags, dn);
}

extern "C" int DDCResolveNameWithConstraint(DDCContext context, const DDCResolveNameConstraint* constraint,
                                            const ESpec* espec) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCResolveNameWithConstraint", std::to_string(context),
         {describedArg("constraint", describeResolveName(constraint)), describedArg("espec", describeSpec(espec, 0))});
  Reply scripted;
  if (takeReply("DDCResolveNameWithConstraint", &scripted)) return scripted.code;
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  uint32_t id = 0;
  // The constraint appears in the record but does not narrow the lookup.
  rc = server()->store->read([&](dirstore::Session& s) { return resolveSpec(s, *c, espec, &id, 0); });
  if (rc == 0) makeCurrent(*c, id);
  return rc;
}

extern "C" int DDCResolveBaseAndPattern(DDCContext context, uint32_t resolveFlags, const unicode* pattern,
                                        unicode* result) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCResolveBaseAndPattern", std::to_string(context) + " " + textOf(pattern),
         {numberArg("resolveFlags", resolveFlags), textArg("pattern", pattern)});
  Reply scripted;
  if (takeReply("DDCResolveBaseAndPattern", &scripted)) {
    // The result buffer is taken to hold DDS_MAX_DN_UNITS units, here and in copyOut below, as the
    // call has no size argument.
    replyOut(scripted, 0, result, DDS_MAX_DN_UNITS * sizeof(unicode));
    return scripted.code;
  }
  if (c == nullptr) return rc;
  if (pattern == nullptr || result == nullptr) return DDS_ERR_ILLEGAL_NAME;
  std::lock_guard<std::mutex> hold(c->lock);
  U16 name;
  rc = server()->store->read([&](dirstore::Session& s) {
    uint32_t base = c->base;
    // A base of 0 stands for the tree root, which has to be looked up.
    if (base == 0 && s.root(&base) != 0) return DDS_ERR_NO_SUCH_ENTRY;
    std::vector<dirstore::Entry> kids;
    int r = s.children(base, &kids);
    if (r != 0) return r;
    const U16 want = toU16(pattern);
    for (const dirstore::Entry& e : kids) {
      // Only direct children of the base are tried, and the first match in the order of children
      // ends the search, even if others would match too.
      if (!matches(fromUtf8(e.rdn), 0, want, 0)) continue;
      return nameOf(s, e.id, nameFormOf(*c), &name);
    }
    return DDS_ERR_NO_SUCH_ENTRY;
  });
  return rc != 0 ? rc : copyOut(name, result, DDS_MAX_DN_UNITS);
}

extern "C" int DDCGetAddressesOfEntry(DDCContext context, const DDCResolverConstraint* constraint,
                                      const ESpec* espec, uint32_t bufferSize, void* buffer, uint32_t* count,
                                      DDCADDRESS** addresses, uint32_t* outputFlags) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCGetAddressesOfEntry", std::to_string(context) + " size " + std::to_string(bufferSize),
         {describedArg("constraint", describeResolver(constraint)), describedArg("espec", describeSpec(espec, 0)),
          numberArg("bufferSize", bufferSize)});
  Reply scripted;
  if (takeReply("DDCGetAddressesOfEntry", &scripted)) {
    replyOut(scripted, 0, buffer, bufferSize);
    if (addresses != nullptr) *addresses = static_cast<DDCADDRESS*>(buffer);
    replyOut(scripted, 1, count, sizeof *count);
    replyOut(scripted, 2, outputFlags, sizeof *outputFlags);
    return scripted.code;
  }
  if (c == nullptr) return rc;
  if (buffer == nullptr || count == nullptr || addresses == nullptr || outputFlags == nullptr)
    return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(c->lock);
  struct ServerAddress {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<ServerAddress> all(1);
  rc = server()->store->read([&](dirstore::Session& s) {
    uint32_t id = 0;
    // The id is dropped: the specifier only has to name an existing entry, and the address
    // returned is that of this server.
    return resolveSpec(s, *c, espec, &id, 0);
  });
  if (rc == 0) rc = dirserver::admin::serverAddress(&all[0].type, &all[0].bytes);
  if (rc != 0) return rc;
  // The records from the front, their bytes after all the records.
  auto* base = static_cast<uint8_t*>(buffer);
  auto* records = static_cast<DDCADDRESS*>(const_cast<void*>(AlignPtr(base)));
  // Counts the bytes skipped for alignment as used; if AlignPtr moves the start on by 4, used
  // begins at 4.
  size_t k = 0, used = static_cast<size_t>(reinterpret_cast<uint8_t*>(records) - base);
  for (const ServerAddress& a : all) {
    const size_t need = sizeof(DDCADDRESS) + a.bytes.size();
    // An address is taken whole or not at all. If none fits, the call still returns 0, with a
    // count of 0 and DDC_ADDRESSES_MORE set.
    if (used + need > bufferSize) break;
    used += need;
    ++k;
  }
  // The byte area can start only once k is known, since it follows the last record that fits.
  uint8_t* data = reinterpret_cast<uint8_t*>(records + k);
  for (size_t i = 0; i < k; ++i) {
    records[i] = DDCADDRESS{all[i].type, 0, 0, static_cast<uint32_t>(all[i].bytes.size()), data};
    if (!all[i].bytes.empty()) std::memcpy(data, all[i].bytes.data(), all[i].bytes.size());
    data += all[i].bytes.size();
  }
  *count = static_cast<uint32_t>(k);
  *addresses = records;
  *outputFlags = k < all.size() ? DDC_ADDRESSES_MORE : 0;
  return 0;
}

extern "C" int DDCPingEx(DDCContext context, uint32_t flags, uint32_t bufferSize, void* buffer) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCPingEx", std::to_string(context) + " flags " + std::to_string(flags),
         {numberArg("flags", flags), numberArg("bufferSize", bufferSize)});
  Reply scripted;
  if (takeReply("DDCPingEx", &scripted)) {
    replyOut(scripted, 0, buffer, bufferSize);
    return scripted.code;
  }
  if (c == nullptr) return rc;
  if (buffer == nullptr) return DDS_ERR_INVALID_REQUEST;
  U16 tree;
  std::string serverName;
  rc = server()->store->read([&](dirstore::Session& s) {
    uint32_t root = 0;
    dirstore::Entry e;
    int r = s.root(&root);
    if (r == 0) r = s.entry(root, &e);
    // Taken before e is filled again with the server's entry.
    tree = fromUtf8(e.rdn);
    if (r == 0) r = s.entry(server()->serverId, &e);
    serverName = e.rdn;
    return r;
  });
  if (rc != 0) return rc;
  struct utsname os;
  if (uname(&os) != 0) std::memset(&os, 0, sizeof os);
  // The flags field is put in even when not asked for, and bits outside DDC_PING_ALL are dropped,
  // so the mask written out names the fields the layout covers.
  const uint32_t mask = (flags | DDC_PING_FLAGS) & DDC_PING_ALL;
  PingWriter w(static_cast<uint8_t*>(buffer), bufferSize);
  bool ok = true;
  // Fields follow in rising bit order, whatever the order of the cases below. The test for 0 ends
  // the loop when the top bit is shifted out, and the first field that does not fit stops it.
  for (uint32_t bit = 1; bit != 0 && bit <= mask && ok; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    switch (bit) {
      case DDC_PING_FLAGS: ok = w.slot(mask); break;
      case DDC_PING_DEPTH: ok = w.slot(0); break;
      case DDC_PING_BUILD: ok = w.slot(19); break;
      case DDC_PING_SERVER_FLAGS: ok = w.slot(0x10); break;
      case DDC_PING_VERIFICATION: ok = w.slot(0); break;
      case DDC_PING_LETTER_VERSION: ok = w.slot(0); break;
      case DDC_PING_OS_VERSION:
        ok = w.slot(versionPart(os.release, 0)) && w.slot(versionPart(os.release, 1)) &&
             w.slot(versionPart(os.release, 2));
        break;
      case DDC_PING_LICENSE: ok = w.slot(1); break;
      case DDC_PING_DS_TIME: ok = w.slot(TMTime()); break;
      case DDC_PING_SAP_NAME: ok = w.text8(serverName); break;
      case DDC_PING_TREE_NAME: ok = w.text16(tree); break;
      case DDC_PING_OS_NAME: ok = w.text16(fromUtf8(os.sysname)); break;
      case DDC_PING_HARDWARE_NAME: ok = w.text16(fromUtf8(os.machine)); break;
      case DDC_PING_VENDOR_NAME: ok = w.text16(u"Tarvex"); break;
      default: break;
    }
  }
  return ok ? 0 : DDS_ERR_INSUFFICIENT_BUFFER;
}
