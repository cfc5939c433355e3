// The DDC calls: contexts, lists, reads, changes and the integration-driver
// calls, over the store. Lists and reads take a snapshot at their first
// call and hand it out over the following calls.
#include "context.h"

#include <cstring>

#include "buffer_writer.h"
#include "dirserver/values.h"

namespace dirserver {
namespace detail {

// Stores the context under the next number and not under a freed one, so a stale handle does not
// come to mean another context. At INT32_MAX it refuses, before the counter could overflow, and
// leaves `*out` unset.
int ContextTable::add(std::shared_ptr<Context> c, DDCContext* out) {
  std::lock_guard<std::mutex> hold(lock_);
  if (next_ == INT32_MAX) return DDS_ERR_NO_MEMORY;
  DDCContext h = next_++;
  contexts_[h] = std::move(c);
  *out = h;
  return 0;
}

int ContextTable::create(KEM_ModHandle owner, DDCContext* out) {
  auto c = std::make_shared<Context>();
  c->owner = owner;
  c->delims = toU16(TypelessSlashDelims);
  return add(std::move(c), out);
}

// Copies the settings, the current entry and the connection, but no running list or read: the copy
// begins its own.
int ContextTable::duplicate(DDCContext source, DDCContext* out) {
  std::shared_ptr<Context> s = get(source);
  if (s == nullptr) return DDS_ERR_BAD_CONTEXT;
  auto c = std::make_shared<Context>();
  {
    // Only the source needs locking, as nobody else can see the new context yet. The block ends
    // before add takes the table's lock, so the two are not held together.
    std::lock_guard<std::mutex> hold(s->lock);
    c->owner = s->owner;
    c->flags = s->flags;
    c->base = s->base;
    c->delims = s->delims;
    c->current = s->current;
    c->connID = s->connID;
    c->taskID = s->taskID;
    c->asServer = s->asServer;
    c->authenticated = s->authenticated;
    c->user = s->user;
    c->connected = s->connected;
    c->addressType = s->addressType;
    c->address = s->address;
  }
  return add(std::move(c), out);
}

// Removes the table's reference only. A call that already got the context through get can finish
// with it.
int ContextTable::free(DDCContext handle) {
  std::lock_guard<std::mutex> hold(lock_);
  return contexts_.erase(handle) == 1 ? 0 : DDS_ERR_BAD_CONTEXT;
}

// Returns shared ownership and lets the table's lock go, so callers lock the context itself
// without holding up other handles.
std::shared_ptr<Context> ContextTable::get(DDCContext handle) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = contexts_.find(handle);
  return it == contexts_.end() ? nullptr : it->second;
}

namespace {

// Writes an entry's information record; false (nothing kept) when it does
// not fit.
bool writeEntryInfo(dirstore::Session& s, const dirstore::Entry& e, uint32_t fields, bool typeless,
                    BufferWriter* w) {
  // The position to return to if a field does not fit; see the rollback at the end.
  w->mark();
  std::vector<dirstore::Entry> kids;
  std::vector<dirstore::Entry> chain;
  dirstore::SchemaItem cls;
  s.classById(e.classId, &cls);
  uint32_t root = 0;
  s.root(&root);
  chainOf(s, e.id, &chain);
  const uint32_t nameFlags = typeless ? DDS_NAME_SLASH : DDS_NAME_TYPED;
  bool ok = true;
  // Walks the bits from lowest to highest, so the order of the fields in the record depends on
  // their bit values and not on the order of the cases. A reader has to walk the mask the same
  // way. The loop ends at the first field without room.
  for (uint32_t bit = 1; bit <= DDC_EI_SCHEMA_BOUNDARY && ok; bit <<= 1) {
    if ((fields & bit) == 0) continue;
    switch (bit) {
      // Writes the mask reduced to the known fields, from which a reader can tell what follows.
      case DDC_EI_OUTPUT_FIELDS: ok = w->put32(fields & DDC_EI_ALL); break;
      case DDC_EI_ENTRY_ID: ok = w->put32(e.id); break;
      case DDC_EI_SUBORDINATE_COUNT:
        // The children are fetched only when their number is asked for.
        s.children(e.id, &kids);
        ok = w->put32(static_cast<uint32_t>(kids.size()));
        break;
      case DDC_EI_MODIFICATION_TIME: ok = w->put32(e.modified); break;
      case DDC_EI_MODIFICATION_TS: ok = w->putStamp(e.modified); break;
      case DDC_EI_CREATION_TS: ok = w->putStamp(e.created); break;
      // There is only one partition, so every entry reports the store's root as its partition
      // root.
      case DDC_EI_PARTITION_ROOT_ID: ok = w->put32(root); break;
      case DDC_EI_PARENT_ID: ok = w->put32(e.parent); break;
      case DDC_EI_REPLICA_NUMBER: ok = w->put32(1); break;
      case DDC_EI_ENTRY_FLAGS:
      case DDC_EI_REVISION_COUNT:
      case DDC_EI_REPLICA_TYPE:
      case DDC_EI_PURGE_TIME:
      // The store keeps nothing for these five, but each still takes its 32-bit place, or the
      // fields after it would be read from the wrong position.
      case DDC_EI_REPLICA_STATE: ok = w->put32(0); break;
      case DDC_EI_BASE_CLASS:
      // Both class fields give the entry's own class name.
      case DDC_EI_DEREF_BASE_CLASS: ok = w->putText(fromUtf8(cls.name)); break;
      case DDC_EI_ENTRY_RDN: ok = w->putText(fromUtf8(e.rdn)); break;
      case DDC_EI_ENTRY_DN: ok = w->putText(formatChain(s, chain, nameFlags)); break;
      case DDC_EI_PARTITION_ROOT_DN:
        // The chain runs from the tree downwards, so its first entry alone names the partition
        // root.
        ok = w->putText(formatChain(s, std::vector<dirstore::Entry>(chain.begin(), chain.begin() + 1),
                                    nameFlags));
        break;
      case DDC_EI_PARENT_DN: {
        // Drops the entry itself from the end of its chain, leaving its parents. For the tree
        // nothing is left and the text is empty; an already empty chain is not shortened.
        std::vector<dirstore::Entry> up(chain.begin(), chain.end() - (chain.empty() ? 0 : 1));
        ok = w->putText(up.empty() ? U16() : formatChain(s, up, nameFlags));
        break;
      }
      case DDC_EI_FEDERATION_BOUNDARY:
      // An empty text is still written, so that the field keeps its place in the record.
      case DDC_EI_SCHEMA_BOUNDARY: ok = w->putText(U16()); break;
      default: break;
    }
  }
  // Done after the last field so that a following record starts aligned.
  w->alignFront();
  if (!ok) w->rollback();
  return ok;
}

// Used for class names. Only a to z are folded, by subtracting 32 (97 for 'a' becomes 65 for 'A');
// other bytes must be identical, including those of multi-byte UTF-8 characters.
bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// "*" any run, "?" any one unit; ASCII letters match either case.
bool matches(const U16& name, size_t i, const U16& pattern, size_t k) {
  // `i` and `k` are the positions reached in name and pattern. Plain units move both forward in
  // this loop; a "*" hands the rest to recursive calls.
  while (k < pattern.size()) {
    if (pattern[k] == '*') {
      // Tries every length for the star, from nothing up to the whole rest, hence `<=`. For
      // "driver" against "d*r", the rest "r" is tried at positions 1 to 5 and matches at 5, the
      // last letter.
      for (size_t j = i; j <= name.size(); ++j)
        if (matches(name, j, pattern, k + 1)) return true;
      // The recursion has already covered the rest of the pattern, so there is nothing to go on
      // with here.
      return false;
    }
    if (i >= name.size()) return false;
    char16_t a = name[i], b = pattern[k];
    if (a >= 'a' && a <= 'z') a = static_cast<char16_t>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char16_t>(b - 32);
    if (b != '?' && a != b) return false;
    ++i;
    ++k;
  }
  // With the pattern used up, the name must be used up as well: "ab" does not match "a".
  return i == name.size();
}

namespace {

// The names are compared exactly, case included. This list alone decides what the list filters
// treat as a container.
bool isContainerClass(const std::string& c) {
  static const char* const kContainers[] = {"Tree Root", "Organization", "Organizational Unit",
                                            "Country", "Locality", "Vantix-DriverSet",
                                            "Vantix-Driver"};
  for (const char* k : kContainers)
    if (c == k) return true;
  return false;
}

bool passes(dirstore::Session& s, const dirstore::Entry& e, const DDCListFilter* f) {
  if (f == nullptr) return true;
  dirstore::SchemaItem cls;
  s.classById(e.classId, &cls);
  const bool container = isContainerClass(cls.name);
  if (f->excludeNonContainers != 0 && !container) return false;
  // Zero seconds means no time limit. Otherwise the limit itself passes: with a minimum of 100, an
  // entry modified at 100 is listed and one at 99 is not.
  if (f->minModTime.seconds != 0 && e.modified < f->minModTime.seconds) return false;
  // An empty pattern counts as no pattern; given to matches, it would fit only an empty name.
  if (f->rdn != nullptr && f->rdn[0] != 0 && !matches(fromUtf8(e.rdn), 0, toU16(f->rdn), 0))
    return false;
  // An entry of another class still passes when includeAllContainers is set and it is a container,
  // so a search for one class can also show the branches to descend into.
  if (f->baseClass != nullptr && f->baseClass[0] != 0 &&
      !sameIgnoringAsciiCase(cls.name, toUtf8(f->baseClass)) &&
      !(f->includeAllContainers != 0 && container))
    return false;
  return true;
}

// Identifies a list request. DDCListToBuffer compares it with the key of the running list: the
// same key continues, a different one starts over. With fields 5, a null filter gives "5" and an
// all-zero filter with empty names gives "5/0,0,0,0,0//", so those two count as different
// requests.
std::string listKey(const DDCListFilter* f, uint32_t fields) {
  std::string k = std::to_string(fields);
  if (f == nullptr) return k;
  k += "/" + std::to_string(f->includeAllContainers) + "," + std::to_string(f->excludeNonContainers) +
       "," + std::to_string(f->filterOnDerefBaseClass) + "," + std::to_string(f->listExtRefs) + "," +
       std::to_string(f->minModTime.seconds) + "/" + toUtf8(f->baseClass) + "/" + toUtf8(f->rdn);
  return k;
}

// Plays the same part for reads as listKey does for lists. The attribute names go in as given, so
// the same names in another order begin a new read.
std::string readKey(const DDCReadFilter* f, uint32_t infoType) {
  std::string k = std::to_string(infoType);
  if (f == nullptr) return k;
  k += "/" + std::to_string(f->minValueTime.seconds) + "." + std::to_string(f->minValueTime.event);
  for (const unicode** a = f->attributes; a != nullptr && *a != nullptr; ++a)
    k += "/" + toUtf8(*a);
  return k;
}

// Seconds decide first and the event only breaks a tie: 10.5 reaches 10.4, while 9.9 does not. The
// replica part of the stamp is not compared.
bool stampAtLeast(const dirstore::Value& v, const DDSTIMESTAMP& t) {
  return v.seconds > t.seconds || (v.seconds == t.seconds && v.event >= t.event);
}

// The values a read hands out, in attribute then stamp order.
int snapshotValues(dirstore::Session& s, uint32_t entry, const DDCReadFilter* f, uint32_t infoType,
                   std::vector<dirstore::Value>* out) {
  out->clear();
  dirstore::Entry e;
  // Checked first, so that a missing entry gives its own error and is not taken for an entry
  // without values.
  int rc = s.entry(entry, &e);
  if (rc != 0) return rc;
  // A null list and a list without names both mean all attributes.
  bool named = f != nullptr && f->attributes != nullptr && f->attributes[0] != nullptr;
  std::vector<dirstore::Value> all;
  if (!named) {
    // Attribute id 0 asks the store for the values of all attributes.
    if ((rc = s.values(entry, 0, &all)) != 0) return rc;
  } else {
    for (const unicode** a = f->attributes; *a != nullptr; ++a) {
      dirstore::SchemaItem item;
      // A name the schema does not know is passed over; the other names are still read.
      if (s.attributeByName(toUtf8(*a), &item) != 0) continue;
      if ((rc = s.values(entry, item.id, &all)) != 0) return rc;
    }
  }
  for (dirstore::Value& v : all) {
    // A stamp of 0.0 means no limit.
    if (f != nullptr && (f->minValueTime.seconds != 0 || f->minValueTime.event != 0) &&
        !stampAtLeast(v, f->minValueTime))
      continue;
    // Keeps one value per attribute when only names are wanted. It compares with the last kept
    // value only, so it depends on the values of one attribute standing together.
    if (infoType == DDC_INFO_NAMES && !out->empty() && out->back().attr == v.attr) continue;
    out->push_back(std::move(v));
  }
  // Asking by name and getting nothing is an error, also when the values were merely older than
  // the limit. A read of all attributes that finds nothing succeeds with an empty result.
  if (named && out->empty()) return DDS_ERR_NO_SUCH_ATTRIBUTE;
  return 0;
}

// Lays one value out: its record at `slot`, name and data at the back.
bool writeValue(dirstore::Session& s, const dirstore::Value& v, uint32_t infoType, BufferWriter* w,
                std::map<uint32_t, const unicode*>* names, uint8_t* slot) {
  const unicode* name = nullptr;
  // The map remembers where an attribute's name was already put in this buffer, so several values
  // share one text. Its pointers lead into the buffer, so each buffer needs its own map. After a
  // failure the writer and the map must not be used further together, as a remembered name may
  // have been rolled back.
  auto it = names->find(v.attr);
  if (it != names->end()) {
    name = it->second;
  } else {
    dirstore::SchemaItem item;
    s.attributeById(v.attr, &item);
    if ((name = w->text(fromUtf8(item.name))) == nullptr) return false;
    (*names)[v.attr] = name;
  }
  DDCVALUE r;
  std::memset(&r, 0, sizeof r);
  r.syntax = v.syntax;
  r.attrName = name;
  r.stamp = DDSTIMESTAMP{v.seconds, 1, v.event};
  // For a names-only read, data and size stay zero from the memset above.
  if (infoType != DDC_INFO_NAMES) {
    size_t need = nativeSize(v.syntax, v.bytes);
    // A value that needs no room gets a null area, which must not be mistaken for a full buffer;
    // hence the two-part test on the next line.
    uint8_t* area = need != 0 ? w->back(need) : nullptr;
    if (need != 0 && area == nullptr) return false;
    size_t used = 0;
    // Gets the address of r.syntax, so the syntax set above may be replaced during the conversion.
    valueToNative(v.syntax, v.bytes, area, need, &r.data, &r.size, &r.syntax, &used);
  }
  // The record is completed in a local and copied last, so a failure above leaves the slot as the
  // caller prepared it.
  std::memcpy(slot, &r, sizeof r);
  return true;
}

}  // namespace

// Reads the context's base and delimiters, so the caller must hold its lock.
int resolveIn(dirstore::Session& s, const Context& c, const unicode* name, uint32_t* id) {
  if (name == nullptr || name[0] == 0) return DDS_ERR_ILLEGAL_NAME;
  ParsedName parsed;
  // The length search is bounded. Reaching the bound means no terminator was found in time, and
  // the name is refused.
  size_t n = DSuninlen(name, DDS_MAX_DN_UNITS);
  if (n >= DDS_MAX_DN_UNITS) return DDS_ERR_ILLEGAL_NAME;
  // A leading backslash or a trailing dot marks a name that is parsed as absolute. Other names are
  // split with the context's own delimiters. `n` is at least 1 here, since empty names were
  // refused above, so `n - 1` is a valid index.
  int rc = (name[0] == '\\' || name[n - 1] == '.')
               ? parseAbsolute(name, &parsed)
               : parseName(name, n, uc(c.delims.c_str()), &parsed);
  return rc != 0 ? rc : resolve(s, parsed, c.base, id);
}
}  // namespace detail
}  // namespace dirserver

namespace dirserver {
namespace detail {

// `*rc` is set in every case, so callers can return it as soon as they get null. The returned
// pointer keeps the context alive until the call is done, even if its handle is freed.
std::shared_ptr<Context> contextOf(DDCContext handle, int* rc) {
  Server* srv = server();
  if (srv == nullptr) {
    *rc = DDS_ERR_SYSTEM_FAILURE;
    return nullptr;
  }
  std::shared_ptr<Context> c = srv->contexts->get(handle);
  *rc = c == nullptr ? DDS_ERR_BAD_CONTEXT : 0;
  return c;
}

}  // namespace detail
}  // namespace dirserver

using namespace dirserver::detail;

namespace {

Server* up() { return server(); }

}  // namespace

extern "C" int DDCCreateContext(KEM_ModHandle owner, DDCContext* context) {
  Server* srv = up();
  if (srv == nullptr || context == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  // Before the creation, so that an injected fault leaves no context behind.
  if (int fault = takeCallFault("DDCCreateContext")) return fault;
  int rc = srv->contexts->create(owner, context);
  // Recorded after the work, unlike most calls here, because the new handle is part of the record;
  // on failure the error code stands in its place.
  record("DDCCreateContext", std::to_string(rc == 0 ? *context : rc));
  return rc;
}

extern "C" int DDCDuplicateContext(DDCContext source, DDCContext* context) {
  Server* srv = up();
  if (srv == nullptr || context == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  int rc = srv->contexts->duplicate(source, context);
  record("DDCDuplicateContext", std::to_string(source) + " -> " + std::to_string(rc == 0 ? *context : rc));
  return rc;
}

extern "C" int DDCFreeContext(DDCContext context) {
  Server* srv = up();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("DDCFreeContext", std::to_string(context));
  return srv->contexts->free(context);
}

extern "C" int DDCSetContextFlags(DDCContext context, uint32_t setFlags, uint32_t clearFlags) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  // Recorded before the handle is judged, so a call with a bad handle leaves a trace as well.
  record("DDCSetContextFlags", std::to_string(context) + " +" + std::to_string(setFlags) + " -" +
                                   std::to_string(clearFlags));
  if (c == nullptr) return rc;
  if (int fault = takeCallFault("DDCSetContextFlags")) return fault;
  std::lock_guard<std::mutex> hold(c->lock);
  // Clearing comes last and wins for a flag named in both: from 0, setting 3 and clearing 1 leaves
  // 2.
  c->flags = (c->flags | setFlags) & ~clearFlags;
  return 0;
}

extern "C" int DDCContextFlags(DDCContext context) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  // Flags and error codes share the return value. The top bit is masked off so that the flags
  // cannot come out negative.
  return static_cast<int>(c->flags & 0x7FFFFFFF);
}

extern "C" int DDCSetContextBaseDN(DDCContext context, const unicode* baseDN, const unicode* delims) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCSetContextBaseDN", std::to_string(context) + " " + toUtf8(baseDN));
  if (c == nullptr) return rc;
  if (int fault = takeCallFault("DDCSetContextBaseDN")) return fault;
  // Null selects the default set, not the one the context has at present.
  const unicode* set = delims != nullptr ? delims : TypelessSlashDelims;
  if (baseDN == nullptr) {  // the tree root, in the delimiter set given
    static const unicode kProbe[] = {'x', 0};  // parses under any usable set
    ParsedName check;
    // Tests the delimiter set alone, before the context is touched; with an unusable set the old
    // base and delimiters stay.
    if (parseName(kProbe, 1, set, &check) != 0) return DDS_ERR_ILLEGAL_NAME;
    std::lock_guard<std::mutex> hold(c->lock);
    c->base = 0;
    // Keeps the text within DDS_DELIMS_UNITS with its terminator. Base 0 stands for the tree root.
    c->delims = toU16(set).substr(0, DDS_DELIMS_UNITS - 1);
    return 0;
  }
  ParsedName parsed;
  size_t n = DSuninlen(baseDN, DDS_MAX_DN_UNITS);
  if (n >= DDS_MAX_DN_UNITS) return DDS_ERR_ILLEGAL_NAME;
  if ((rc = parseName(baseDN, n, set, &parsed)) != 0) return rc;
  parsed.absolute = true;  // a base name always starts at the tree
  uint32_t id = 0;
  // Resolved before the context is locked. Base and delimiters are then changed together, so no
  // other call sees one without the other.
  rc = up()->store->read([&](dirstore::Session& s) { return resolve(s, parsed, 0, &id); });
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  // Kept as an entry id, not as text. The current entry does not move with the base.
  c->base = id;
  c->delims = toU16(set).substr(0, DDS_DELIMS_UNITS - 1);
  return 0;
}

extern "C" int DDCSetContextLocal(DDCContext context, uint32_t connID, uint32_t taskID) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCSetContextLocal", std::to_string(context) + " " + std::to_string(connID) + " " +
                                   std::to_string(taskID));
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  c->connID = connID;
  c->taskID = taskID;
  return 0;
}

extern "C" int DDCSetContextEntryID(DDCContext context, DDSID entryID) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCSetContextEntryID", std::to_string(context) + " " + std::to_string(entryID));
  if (c == nullptr) return rc;
  dirstore::Entry e;
  // The entry has to exist now; an unknown id leaves the context where it was.
  rc = up()->store->read([&](dirstore::Session& s) { return s.entry(entryID, &e); });
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  c->current = entryID;
  // As in DDCResolveName, running snapshots belong to the former entry and must not go on.
  c->listing = c->reading = false;
  return 0;
}

extern "C" DDSID DDCContextEntryID(DDCContext context) {
  dirserver::Reply scripted;
  // The scripted code is handed back as the entry id itself, and the handle is not even looked up.
  if (takeReply("DDCContextEntryID", &scripted)) return static_cast<DDSID>(scripted.code);
  int rc = 0;
  auto c = contextOf(context, &rc);
  // The return value is an id, so a bad handle cannot be reported as an error code; it reads as no
  // entry.
  if (c == nullptr) return DDS_NO_ID;
  std::lock_guard<std::mutex> hold(c->lock);
  return c->current;
}

extern "C" int DDCGetContextIterationInfo(DDCContext context, uint32_t verb,
                                          uint32_t* iterationHandle, uint32_t* iterationData) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCGetContextIterationInfo", std::to_string(context) + " verb " + std::to_string(verb));
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  uint32_t h = DDS_NO_ID, d = 0;
  if (verb == DDC_VERB_LIST) {
    // The position in the snapshot serves as the handle. After three of eight entries both outputs
    // are 3; with no list running the handle is DDS_NO_ID.
    if (c->listing) h = static_cast<uint32_t>(c->listPos);
    d = static_cast<uint32_t>(c->listPos);
  } else if (verb == DDC_VERB_READ) {
    if (c->reading) h = static_cast<uint32_t>(c->readPos);
    d = static_cast<uint32_t>(c->readPos);
  } else {
    return DDS_ERR_INVALID_REQUEST;
  }
  if (iterationHandle != nullptr) *iterationHandle = h;
  if (iterationData != nullptr) *iterationData = d;
  return 0;
}

extern "C" int DDCSetContextIterationInfo(DDCContext context, uint32_t verb,
                                          uint32_t iterationHandle, uint32_t iterationData) {
  (void)iterationData;
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCSetContextIterationInfo", std::to_string(context) + " verb " + std::to_string(verb));
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  bool* running = verb == DDC_VERB_LIST ? &c->listing : verb == DDC_VERB_READ ? &c->reading : nullptr;
  // For an unknown verb this points at the read position, but the check on the next line returns
  // before it is used.
  size_t* pos = verb == DDC_VERB_LIST ? &c->listPos : &c->readPos;
  if (running == nullptr) return DDS_ERR_INVALID_REQUEST;
  // DDS_NO_ID stops the iteration, so the next list or read takes a fresh snapshot.
  if (iterationHandle == DDS_NO_ID) {
    *running = false;
    return 0;
  }
  // A position means something only within an existing snapshot, so this call can move an
  // iteration but not start one.
  if (!*running) return DDS_ERR_INVALID_REQUEST;
  // A handle past the end is cut to the end: with 8 ids, 20 becomes 8, and the next matching call
  // hands out nothing and finishes.
  size_t limit = verb == DDC_VERB_LIST ? c->listIds.size() : c->readValues.size();
  *pos = iterationHandle < limit ? iterationHandle : limit;
  return 0;
}

extern "C" int DDCListToBuffer(DDCContext context, const DDCListFilter* filter, uint32_t fields,
                               uint32_t bufferSize, void* buffer, uint32_t* count) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCListToBuffer", std::to_string(context) + " fields " + std::to_string(fields) +
                                " size " + std::to_string(bufferSize));
  if (c == nullptr) return rc;
  if (count == nullptr || (buffer == nullptr && bufferSize != 0)) return DDS_ERR_INVALID_REQUEST;
  *count = 0;
  // Held for the whole call, store read included, so that two calls on one context cannot hand out
  // the same entries or skip some.
  std::lock_guard<std::mutex> hold(c->lock);
  if (c->current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  const bool typeless = (c->flags & DDC_FLAG_TYPELESS) != 0;
  return up()->store->read([&](dirstore::Session& s) {
    std::string key = listKey(filter, fields);
    // Starts a new list when none is running or the request changed. Only ids are kept; the
    // entries are read again when handed out, so later changes to them show, while children added
    // later do not.
    if (!c->listing || key != c->listKey) {
      std::vector<dirstore::Entry> kids;
      int r = s.children(c->current, &kids);
      if (r != 0) return r;
      c->listIds.clear();
      for (const dirstore::Entry& e : kids)
        if (passes(s, e, filter)) c->listIds.push_back(e.id);
      c->listing = true;
      c->listKey = key;
      c->listPos = 0;
    }
    BufferWriter w(buffer, bufferSize);
    while (c->listPos < c->listIds.size()) {
      dirstore::Entry e;
      if (s.entry(c->listIds[c->listPos], &e) != 0) {  // removed since the list began
        ++c->listPos;
        continue;
      }
      // The position is not advanced, so the entry that did not fit is the first one of the next
      // call.
      if (!writeEntryInfo(s, e, fields, typeless, &w)) break;
      ++c->listPos;
      ++*count;
    }
    // An empty answer with code 0 means the end of the list, so a buffer too small for even one
    // record needs an error of its own. The list stays running and can be continued with a larger
    // buffer.
    if (*count == 0 && c->listPos < c->listIds.size()) return DDS_ERR_INSUFFICIENT_BUFFER;
    // The list ends with the first empty answer, not with the last record. Five entries at two per
    // buffer give counts of 2, 2, 1 and 0; a further call begins again.
    if (*count == 0) c->listing = false;
    return 0;
  });
}

extern "C" int DDCListToCB(DDCContext context, const DDCListFilter* filter, uint32_t fields,
                           DDCEntryInfoCB callback, void* clientData) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCListToCB", std::to_string(context) + " fields " + std::to_string(fields));
  if (c == nullptr) return rc;
  if (callback == nullptr) return DDS_ERR_INVALID_REQUEST;
  uint32_t current = 0;
  bool typeless = false;
  {
    // Copies what is needed and releases the lock, so the callback can use this context. The list
    // position kept for DDCListToBuffer is neither used nor changed.
    std::lock_guard<std::mutex> hold(c->lock);
    current = c->current;
    typeless = (c->flags & DDC_FLAG_TYPELESS) != 0;
  }
  if (current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  std::vector<std::vector<uint64_t>> records;
  rc = up()->store->read([&](dirstore::Session& s) {
    std::vector<dirstore::Entry> kids;
    int r = s.children(current, &kids);
    for (const dirstore::Entry& e : kids) {
      if (!passes(s, e, filter)) continue;
      // The size of a record is not known beforehand, so it is tried in 4096 bytes, then 8192 and
      // so on, each time in a fresh zeroed block. The 64-bit elements give the record 8-byte
      // alignment.
      for (size_t room = 4096;; room *= 2) {
        std::vector<uint64_t> block(room / 8);
        BufferWriter w(block.data(), room);
        if (writeEntryInfo(s, e, fields, typeless, &w)) {
          records.push_back(std::move(block));
          break;
        }
      }
    }
    return r;
  });
  if (rc != 0) return rc;
  for (const auto& block : records) {  // no store lock held: the callback may call in
    int r = callback(context, block.data(), clientData);
    // A nonzero result stops the list and is returned as it is.
    if (r != 0) return r;
  }
  return 0;
}

extern "C" int DDCGetEntryInfo(DDCContext context, uint32_t fields, uint32_t bufferSize, void* buffer) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCGetEntryInfo", std::to_string(context) + " fields " + std::to_string(fields));
  if (c == nullptr) return rc;
  if (buffer == nullptr) return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(c->lock);
  if (c->current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  const bool typeless = (c->flags & DDC_FLAG_TYPELESS) != 0;
  return up()->store->read([&](dirstore::Session& s) {
    dirstore::Entry e;
    int r = s.entry(c->current, &e);
    if (r != 0) return r;
    BufferWriter w(buffer, bufferSize);
    // Exactly one record, independent of any running list. If it does not fit, the call fails and
    // can simply be repeated with more room.
    return writeEntryInfo(s, e, fields, typeless, &w) ? 0 : DDS_ERR_INSUFFICIENT_BUFFER;
  });
}

extern "C" int DDCReadToBuffer(DDCContext context, const DDCReadFilter* filter, uint32_t infoType,
                               uint32_t replySize, uint32_t bufferSize, void* buffer, uint32_t* count) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCReadToBuffer", std::to_string(context) + " info " + std::to_string(infoType) + " size " +
                                std::to_string(bufferSize));
  dirserver::Reply scripted;  // out-data: *count
  // Comes before the checks of handle and arguments, so a scripted reply also answers a call that
  // would otherwise be refused.
  if (takeReply("DDCReadToBuffer", &scripted)) {
    replyOut(scripted, 0, count, sizeof *count);
    return scripted.code;
  }
  if (c == nullptr) return rc;
  if (count == nullptr) return DDS_ERR_INVALID_REQUEST;
  *count = 0;
  if (infoType != DDC_INFO_NAMES && infoType != DDC_INFO_VALUES && infoType != DDC_INFO_VALUE_INFO &&
      infoType != DDC_INFO_COUNT)
    return DDS_ERR_INVALID_REQUEST;
  // Counting writes no records, so it is the one kind that may come without a buffer.
  if (infoType != DDC_INFO_COUNT && buffer == nullptr) return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(c->lock);
  if (c->current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  return up()->store->read([&](dirstore::Session& s) {
    std::string key = readKey(filter, infoType);
    if (!c->reading || key != c->readKey) {
      int r = snapshotValues(s, c->current, filter, infoType, &c->readValues);
      if (r != 0) {
        // The snapshot may have been emptied or half replaced, so the read must not continue from
        // it.
        c->reading = false;
        return r;
      }
      c->reading = true;
      c->readKey = key;
      c->readPos = 0;
    }
    if (infoType == DDC_INFO_COUNT) {
      *count = static_cast<uint32_t>(c->readValues.size() - c->readPos);
      // Counting uses up the snapshot. For seven values the first call gives 7 and the next gives
      // 0, which ends the read just as it does for records.
      c->readPos = c->readValues.size();
    } else {
      // Both limits apply, and the smaller one decides.
      const size_t usable = replySize < bufferSize ? replySize : bufferSize;
      auto* base = static_cast<uint8_t*>(buffer);
      BufferWriter w(buffer, usable);
      // New for each call, because the remembered names lie in this call's buffer.
      std::map<uint32_t, const unicode*> names;
      while (c->readPos < c->readValues.size()) {
        // The record's room is taken first, so the data cannot take it.
        w.mark();
        // Taken before put moves the front on; writeValue later fills the record at this address.
        uint8_t* slot = base + w.front();
        uint8_t zero[sizeof(DDCVALUE)] = {};
        if (!w.put(zero, sizeof zero)) break;
        if (!writeValue(s, c->readValues[c->readPos], infoType, &w, &names, slot)) {
          // Gives back the record's room as well, so the buffer ends after the last complete
          // value. The value is tried again by the next call.
          w.rollback();
          break;
        }
        ++c->readPos;
        ++*count;
      }
      // As in DDCListToBuffer: no record written while values remain is an error, because an empty
      // success marks the end.
      if (*count == 0 && c->readPos < c->readValues.size()) return DDS_ERR_INSUFFICIENT_BUFFER;
    }
    if (*count == 0) c->reading = false;
    return 0;
  });
}

extern "C" int DDCReadToCB(DDCContext context, const DDCReadFilter* filter, uint32_t infoType,
                           uint32_t bufferSize, DDCReadCB callback, void* clientData) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCReadToCB", std::to_string(context) + " info " + std::to_string(infoType));
  if (c == nullptr) return rc;
  // DDC_INFO_COUNT is refused here, since it yields a number and no records to hand over.
  if (callback == nullptr ||
      (infoType != DDC_INFO_NAMES && infoType != DDC_INFO_VALUES && infoType != DDC_INFO_VALUE_INFO))
    return DDS_ERR_INVALID_REQUEST;
  uint32_t current = 0;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    current = c->current;
  }
  if (current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  // One block per value, with the name and data its record points to. Moving a block keeps its
  // memory in place, so those pointers stay valid after it enters the list.
  std::vector<std::vector<uint64_t>> blocks;
  rc = up()->store->read([&](dirstore::Session& s) {
    std::vector<dirstore::Value> values;
    int r = snapshotValues(s, current, filter, infoType, &values);
    for (const dirstore::Value& v : values) {
      // Covers a failed snapshot as well as a failure on an earlier value; either way no callback
      // runs at all, as the error is returned before the handing out begins.
      if (r != 0) break;
      dirstore::SchemaItem item;
      s.attributeById(v.attr, &item);
      // Room for the record, the name with its terminator at two bytes a unit, the data, and 16
      // bytes to spare. A name of 7 units takes 16 bytes.
      size_t room = sizeof(DDCVALUE) + (fromUtf8(item.name).size() + 1) * 2 + 16 +
                    dirserver::nativeSize(v.syntax, v.bytes);
      // The caller's size limits the name, data and spare bytes; the record itself is allowed on
      // top.
      if (room > bufferSize + sizeof(DDCVALUE)) {
        r = DDS_ERR_INSUFFICIENT_BUFFER;
        break;
      }
      // Rounded up to whole 8-byte words: 41 bytes take 6 words, or 48 bytes.
      std::vector<uint64_t> block((room + 7) / 8);
      BufferWriter w(block.data(), block.size() * 8);
      uint8_t zero[sizeof(DDCVALUE)] = {};
      // Claims the front for the record, so that name and data, laid from the back, cannot run
      // into it. It always fits, as `room` includes the record's size.
      w.put(zero, sizeof zero);
      std::map<uint32_t, const unicode*> names;
      if (!writeValue(s, v, infoType, &w, &names, reinterpret_cast<uint8_t*>(block.data())))
        r = DDS_ERR_INSUFFICIENT_BUFFER;
      else blocks.push_back(std::move(block));
    }
    return r;
  });
  if (rc != 0) return rc;
  for (const auto& block : blocks) {
    // Runs with neither the context nor the store locked, so the callback may make other calls.
    int r = callback(context, reinterpret_cast<const DDCVALUE*>(block.data()), clientData);
    if (r != 0) return r;
  }
  return 0;
}

extern "C" int DDCModifyEntry(DDCContext context, uint32_t count, const DDCVALUE* changes) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCModifyEntry", std::to_string(context) + " changes " + std::to_string(count));
  if (c == nullptr) return rc;
  if (count != 0 && changes == nullptr) return DDS_ERR_INVALID_REQUEST;
  uint32_t current = 0;
  {
    // Only the entry id is copied under the lock; the lock must be free again before
    // writeAndDispatch, since change handlers can run within it and may use this context.
    std::lock_guard<std::mutex> hold(c->lock);
    current = c->current;
  }
  if (current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  // All changes go through one write. The first that fails ends the loop, and its code becomes the
  // result.
  return writeAndDispatch([&](dirstore::Session& s) {
    for (uint32_t i = 0; i < count; ++i) {
      const DDCVALUE& v = changes[i];
      const std::string name = toUtf8(v.attrName);
      dirstore::SchemaItem item;
      int r = s.attributeByName(name, &item);
      const bool adds = v.operation == DDC_OP_ADD_VALUE || v.operation == DDC_OP_OVERWRITE_VALUE;
      // Adding to an unknown attribute defines it on the spot with the syntax of the value.
      // Removing from or clearing an unknown attribute fails instead.
      if (r == DDS_ERR_NO_SUCH_ATTRIBUTE && adds) r = s.defineAttribute(name, v.syntax, false, &item.id);
      if (r != 0) return r;
      dirstore::Bytes bytes;
      switch (v.operation) {
        case DDC_OP_CLEAR_ATTRIBUTE:
          r = s.clearAttribute(current, item.id);
          break;
        case DDC_OP_ADD_VALUE:
        case DDC_OP_OVERWRITE_VALUE:
        case DDC_OP_REMOVE_VALUE:
          // The break leaves only the switch; the check after it returns the conversion's error.
          if ((r = dirserver::valueToStore(v, &bytes)) != 0) break;
          // Add and overwrite share one store call, and the last argument tells them apart.
          r = v.operation == DDC_OP_REMOVE_VALUE
                  ? s.removeValue(current, item.id, bytes)
                  : s.addValue(current, item.id, v.syntax, bytes, v.operation == DDC_OP_OVERWRITE_VALUE);
          break;
        default:
          r = DDS_ERR_INVALID_REQUEST;
      }
      if (r != 0) return r;
    }
    return 0;
  });
}

extern "C" int DDCAuthenticateConnection(DDCContext context) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCAuthenticateConnection", std::to_string(context));
  if (c == nullptr) return rc;
  if (int fault = takeCallFault("DDCAuthenticateConnection")) return fault;
  std::lock_guard<std::mutex> hold(c->lock);
  c->authenticated = true;
  return 0;
}

extern "C" int DDSLoginAsServer(DDCContext context) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDSLoginAsServer", std::to_string(context));
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  // The mark belongs to this context and is carried over by DDCDuplicateContext.
  c->asServer = true;
  return 0;
}

extern "C" int DDCGetIntegrationDriverSet(DDCContext context, unicode* name) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCGetIntegrationDriverSet", std::to_string(context));
  if (c == nullptr) return rc;
  if (name == nullptr) return DDS_ERR_INVALID_REQUEST;
  U16 text;
  rc = up()->store->read([&](dirstore::Session& s) {
    std::string id;
    // The setting holds the driver set's entry id as decimal text; the name is built from the
    // entry's chain on each call, so it follows the present names.
    int r = s.setting("driverset", &id);
    if (r != 0) return r;
    std::vector<dirstore::Entry> chain;
    if ((r = chainOf(s, static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10)), &chain)) != 0)
      return r;
    for (size_t k = 1; k < chain.size(); ++k) {  // below the tree, root first
      // Separators go only between names. A chain of tree, "org" and "set" gives "org\set",
      // without the tree and without a leading backslash.
      if (k > 1) text += u'\\';
      text += fromUtf8(chain[k].rdn);
    }
    return 0;
  });
  // The name is gathered in a local first, so a failed lookup does not touch the caller's buffer.
  return rc != 0 ? rc : copyOut(text, name, DDS_MAX_DN_UNITS);
}

extern "C" int DDCGetIntegrationDriverState(DDCContext context, DDCIntegrationDriverState* state) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  // Comes before the recording, unlike in most calls, because the record needs the driver's name
  // out of `state`.
  if (c == nullptr || state == nullptr) return c == nullptr ? rc : DDS_ERR_INVALID_REQUEST;
  record("DDCGetIntegrationDriverState", toUtf8(state->dnDriver));
  if (int fault = takeCallFault("DDCGetIntegrationDriverState")) return fault;
  std::lock_guard<std::mutex> hold(c->lock);
  Server* srv = up();
  return srv->store->read([&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = resolveIn(s, *c, state->dnDriver, &id);
    if (r != 0) return r;
    std::vector<dirstore::Value> v;
    if ((r = s.values(id, srv->stateAttr, &v)) != 0) return r;
    // A driver with no stored state, or with one that is not four bytes long, reports 0. Errors
    // before this point leave the caller's old state value.
    state->driverState = 0;
    if (!v.empty() && v.front().bytes.size() == 4) std::memcpy(&state->driverState, v.front().bytes.data(), 4);
    return 0;
  });
}

extern "C" int DDCSetIntegrationDriverState(DDCContext context, const DDCIntegrationDriverState* state) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  if (c == nullptr || state == nullptr) return c == nullptr ? rc : DDS_ERR_INVALID_REQUEST;
  record("DDCSetIntegrationDriverState",
         toUtf8(state->dnDriver) + " = " + std::to_string(state->driverState));
  if (int fault = takeCallFault("DDCSetIntegrationDriverState")) return fault;
  Server* srv = up();
  // A unique_lock, because it has to be released before the end of the function.
  std::unique_lock<std::mutex> hold(c->lock);
  uint32_t id = 0;
  rc = srv->store->read([&](dirstore::Session& s) { return resolveIn(s, *c, state->dnDriver, &id); });
  hold.unlock();  // the state-change handlers run inline and may use this context's copies
  if (rc != 0) return rc;
  // Stores the number as its four bytes in memory, the form DDCGetIntegrationDriverState copies
  // back.
  dirstore::Bytes bytes(4);
  std::memcpy(bytes.data(), &state->driverState, 4);
  return writeAndDispatch([&](dirstore::Session& s) {
    // The last argument asks for overwriting, as for DDC_OP_OVERWRITE_VALUE in DDCModifyEntry.
    return s.addValue(id, srv->stateAttr, SYN_INTEGER, bytes, true);
  });
}

extern "C" int DDCUpdateDriverTimestamp(DDCContext context, DDSID subscriberID, uint32_t seconds) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCUpdateDriverTimestamp", std::to_string(subscriberID) + " " + std::to_string(seconds));
  if (c == nullptr) return rc;
  // The context only has to exist; its current entry plays no part. The time is kept as a setting
  // under a key made from the subscriber's id, not as a value of the entry.
  return up()->store->write(TMTime(), [&](dirstore::Session& s) {
    dirstore::Entry e;
    int r = s.entry(subscriberID, &e);
    // An unknown subscriber gives the store's error, and no setting is written for it.
    return r != 0 ? r : s.setSetting(timestampKey(subscriberID), std::to_string(seconds));
  });
}

extern "C" int DDCReSyncDriver(DDCContext context, uint32_t flags, const unicode* driverDN) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DDCReSyncDriver", toUtf8(driverDN) + " flags " + std::to_string(flags));
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  uint32_t id = 0;
  // The result only tells whether the driver's name resolves in this context; the id found is
  // dropped and the current entry stays.
  return up()->store->read([&](dirstore::Session& s) { return resolveIn(s, *c, driverDN, &id); });
}

// What the entry calls of client_entries.cpp share with the list and read
// calls here.
namespace dirserver {
namespace detail {

// The functions behind these wrappers are in an unnamed namespace and cannot be called from
// another source file. Sharing them keeps records and filters the same for both groups of calls.
// False means the record did not fit and was taken back.
bool entryInfoRecord(dirstore::Session& s, const dirstore::Entry& e, uint32_t fields, bool typeless,
                     BufferWriter* w) {
  return writeEntryInfo(s, e, fields, typeless, w);
}

bool listPasses(dirstore::Session& s, const dirstore::Entry& e, const DDCListFilter* f) { return passes(s, e, f); }

bool containerClass(const std::string& name) { return isContainerClass(name); }

// Replaces the contents of `out`. Nothing is kept in a context, so the caller must look after its
// own position.
int readSnapshot(dirstore::Session& s, uint32_t entry, const DDCReadFilter* f, uint32_t infoType,
                 std::vector<dirstore::Value>* out) {
  return snapshotValues(s, entry, f, infoType, out);
}

// The caller must have claimed `slot` at the front of the same writer, use one `names` map per
// buffer, and roll back itself when this returns false.
bool valueRecord(dirstore::Session& s, const dirstore::Value& v, uint32_t infoType, BufferWriter* w,
                 std::map<uint32_t, const unicode*>* names, uint8_t* slot) {
  return writeValue(s, v, infoType, w, names, slot);
}

}  // namespace detail
}  // namespace dirserver
