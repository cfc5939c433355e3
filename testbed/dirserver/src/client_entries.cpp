// The client calls on entries of dirapi/entries.h over the store:
// searches with an equality/and/or/not evaluator, directory-name lists,
// comparisons, creation, renaming, moving and removal, references and
// streams. Every call is recorded; each one answers a scripted reply (code
// and, where noted, out-data) instead of doing its work when one is set.
// Results for callbacks are collected first and delivered with no lock
// held, since a callback may call in again.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "buffer_writer.h"
#include "context.h"
#include "dirserver/values.h"

using namespace dirserver::detail;
using dirserver::Arg;

namespace {

using Block = std::vector<uint64_t>;

// DDCReadReferenceToCB gives each reference a block of this size, 65536 / 8 = 8192 words, and
// fails when a reference needs more. Search records are limited by the caller's bufferSize
// instead.
constexpr size_t kCallbackRoom = 65536;  // one record handed to a callback
// Bounds the recursion of describe and evaluate over a caller's expression. The root has depth 0,
// so a node at depth 64 is still handled; below that describe prints "..." and evaluate answers
// DDS_ERR_INVALID_REQUEST.
constexpr int kMaxExpDepth = 64;

// What a call acts on: the live context and its current entry.
struct Target {
  // The shared pointer keeps the context object alive until the call ends, even when another
  // thread lets go of it meanwhile.
  std::shared_ptr<Context> c;
  // A copy taken at the start of the call. If the context moves to another entry while the call
  // runs, the call still works on this one.
  uint32_t current = DDS_NO_ID;
  bool typeless = false;
};

// Copies what the call needs under the context's lock and releases it on return, so that store
// work and callbacks run without that lock. A live context with no current entry, as
// DDCRemoveEntry leaves it, gives DDS_ERR_NO_SUCH_ENTRY. On a non-zero code the caller must not
// use t->current.
int targetOf(DDCContext context, Target* t) {
  int rc = 0;
  t->c = contextOf(context, &rc);
  if (t->c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(t->c->lock);
  t->current = t->c->current;
  t->typeless = (t->c->flags & DDC_FLAG_TYPELESS) != 0;
  return t->current == DDS_NO_ID ? DDS_ERR_NO_SUCH_ENTRY : 0;
}

// The exported calls ask for a scripted reply after recording themselves and before they look at
// the context or the arguments, so a script can answer even for a context that does not exist.
bool scripted(const char* function, dirserver::Reply* reply) { return takeReply(function, reply); }

// A scripted reply whose one out-data item is a 4-byte number: true, with
// its code in *code, when one was set.
template <class T>
bool scriptedNumber(const char* function, T* out, int* code) {
  dirserver::Reply reply;
  if (!takeReply(function, &reply)) return false;
  replyOut(reply, 0, out, sizeof *out);
  *code = reply.code;
  return true;
}

// The list ends at a null pointer. A null list and an empty one both give an empty text, and
// `present` is what tells them apart in the record.
Arg textsArg(const char* name, const unicode* const* list) {
  std::string all;
  for (const unicode* const* p = list; p != nullptr && *p != nullptr; ++p) all += (all.empty() ? "" : ",") + toUtf8(*p);
  Arg a = describedArg(name, all);
  a.present = list != nullptr;
  return a;
}

Arg stampArg(const char* name, const DDSTIMESTAMP& t) { return bytesArg(name, &t, sizeof t); }

// An expression as text: eq(attr), and(...), or(...), not(...), tag<n>(...).
std::string describe(const DDCSearchExp* e, int depth = 0) {
  // This runs for the call record, before evaluate has checked the expression, so null items,
  // unknown tags and deep nesting have to yield text instead of an error. An equality shows its
  // attribute and syntax but not the value compared, as in and(eq(A:3),not(eq(B:1))).
  if (e == nullptr) return "null";
  if (depth > kMaxExpDepth) return "...";
  if (e->tag == DDC_SEXP_EQUAL)
    return "eq(" + (e->u.item != nullptr ? toUtf8(e->u.item->attrName) + ":" + std::to_string(e->u.item->syntax) : "null") + ")";
  // Indexed by tag, so the order must follow the DDC_SEXP numbers. Tags from 4 up are printed by
  // number.
  const char* names[] = {"eq", "and", "or", "not"};
  std::string s = e->tag < 4 ? names[e->tag] : "tag" + std::to_string(e->tag);
  s += "(";
  if (e->u.subExp != nullptr) {
    DDCSearchExp** items = DDC_SUBEXP_ITEMS(e->u.subExp);
    for (int32_t i = 0; i < e->u.subExp->count; ++i) s += (i ? "," : "") + describe(items[i], depth + 1);
  }
  return s + ")";
}

// The syntaxes whose stored values are compared as 16-bit text without regard to case. The other
// syntaxes are compared byte for byte.
bool caseIgnoring(uint32_t syntax) {
  return syntax == SYN_DIST_NAME || syntax == SYN_CI_STRING || syntax == SYN_CLASS_NAME;
}

bool sameBytes(const dirstore::Bytes& a, const dirstore::Bytes& b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase) return a == b;
  // Text is read as two-byte units, low byte first, and just a to z are folded: 61 00 becomes 0x61
  // - 32 = 0x41 and equals 41 00. Accented and other non-ASCII letters must match exactly.
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    auto unit = [](const dirstore::Bytes& x, size_t k) {
      char16_t u = static_cast<char16_t>(x[k] | (x[k + 1] << 8));
      return u >= 'a' && u <= 'z' ? static_cast<char16_t>(u - 32) : u;
    };
    if (unit(a, i) != unit(b, i)) return false;
  }
  return true;
}

// Whether the entry holds a value equal to `v` (its attribute and data).
int holds(dirstore::Session& s, uint32_t entry, const DDCVALUE& v, bool* yes) {
  *yes = false;
  dirstore::SchemaItem item;
  // An attribute the schema does not know counts as not held, with code 0, so a search filter that
  // names one simply fails to match instead of ending the search. DDCCompareAttribute looks the
  // attribute up itself because this case is hidden here.
  if (s.attributeByName(toUtf8(v.attrName), &item) != 0) return 0;
  dirstore::Bytes wanted;
  // The caller's value is brought into the stored form first, so that the comparison is between
  // bytes of the same layout.
  if (dirserver::valueToStore(v, &wanted) != 0) return DDS_ERR_SYNTAX_VIOLATION;
  std::vector<dirstore::Value> values;
  int rc = s.values(entry, item.id, &values);
  // One matching value is enough. The syntax of the stored value, not the one in the caller's
  // DDCVALUE, decides whether case matters.
  for (const dirstore::Value& have : values)
    if (sameBytes(have.bytes, wanted, caseIgnoring(have.syntax))) *yes = true;
  return rc;
}

// Walks the expression recursively for one entry. A null expression passes, which is how a search
// without a condition finds everything in its scope. *pass has a meaning only when the code is 0,
// so callers test the code first.
int evaluate(dirstore::Session& s, uint32_t entry, const DDCSearchExp* e, int depth, bool* pass) {
  *pass = true;
  if (e == nullptr) return 0;
  if (depth > kMaxExpDepth) return DDS_ERR_INVALID_REQUEST;
  if (e->tag == DDC_SEXP_EQUAL) {
    if (e->u.item == nullptr) return DDS_ERR_INVALID_REQUEST;
    return holds(s, entry, *e->u.item, pass);
  }
  // These checks must come before DDC_SUBEXP_ITEMS and the loop, which rely on a list that is
  // present and a count that is not negative.
  if (e->tag > DDC_SEXP_NOT || e->u.subExp == nullptr || e->u.subExp->count < 0) return DDS_ERR_INVALID_REQUEST;
  const int32_t n = e->u.subExp->count;
  DDCSearchExp** items = DDC_SUBEXP_ITEMS(e->u.subExp);
  if (e->tag == DDC_SEXP_NOT) {
    if (n != 1) return DDS_ERR_INVALID_REQUEST;
    // A failure below also flips *pass, which does no harm because the returned code takes
    // precedence over it.
    int rc = evaluate(s, entry, items[0], depth + 1, pass);
    *pass = !*pass;
    return rc;
  }
  // One loop serves both operators. AND starts as true and ends at the first child that fails; OR
  // starts as false and ends at the first that passes. With no children AND therefore passes and
  // OR does not. Children behind the deciding one are not evaluated, so an error in them does not
  // show.
  const bool all = e->tag == DDC_SEXP_AND;
  *pass = all;
  for (int32_t i = 0; i < n; ++i) {
    bool one = false;
    if (int rc = evaluate(s, entry, items[i], depth + 1, &one)) return rc;
    if (one != all) {
      *pass = one;
      return 0;
    }
  }
  return 0;
}

// Lists a parent before its children and goes down a whole branch before the next sibling. This is
// the order in which referencesTo reports its entries. Unlike SearchWalk it holds the ids of the
// entire subtree at once.
void subtree(dirstore::Session& s, uint32_t id, std::vector<uint32_t>* out) {
  out->push_back(id);
  std::vector<dirstore::Entry> kids;
  s.children(id, &kids);
  for (const dirstore::Entry& k : kids) subtree(s, k.id, out);
}

// One entry found by a search: its record, its values and its name.
struct Found {
  // A Block is made of 64-bit words, which gives the record the 8-byte alignment its fields and
  // pointers need.
  Block record;
  // A DDCVALUE points to its name and data inside its own block. A Found must therefore be moved,
  // not copied: moving a vector keeps its storage and so the addresses, while a copy would still
  // point into the old block.
  std::vector<Block> values;
  U16 name;
};

// A record laid out alone in a block of `room` bytes by `fill`.
template <class F>
bool blockOf(size_t room, Block* out, F&& fill) {
  // The room is rounded up to whole words, and the writer gets the rounded size: 100 bytes become
  // 13 words, 104 bytes. *out is assigned only after `fill` succeeds, so a failed try leaves it as
  // it was.
  Block block((room + 7) / 8);
  BufferWriter w(block.data(), block.size() * 8);
  if (!fill(&w)) return false;
  *out = std::move(block);
  return true;
}

// Gives one value a block of its own, sized in advance from the value, where blockOf is given its
// room by the caller.
bool valueBlock(dirstore::Session& s, const dirstore::Value& v, uint32_t infoType, Block* out) {
  dirstore::SchemaItem item;
  s.attributeById(v.attr, &item);
  // The fixed record, the attribute name with its terminator (two bytes a unit), the data in the
  // caller's layout, and 32 bytes of slack for what is lost when the name and the data are aligned
  // down to 8 at the back.
  const size_t room = sizeof(DDCVALUE) + (fromUtf8(item.name).size() + 1) * 2 + 32 +
                      dirserver::nativeSize(v.syntax, v.bytes);
  Block block((room + 7) / 8);
  BufferWriter w(block.data(), block.size() * 8);
  // Putting a zeroed record moves the writer's front past the slot, so the name and data taken
  // from the back cannot overlap it. valueRecord then fills that slot at the start of the block.
  uint8_t zero[sizeof(DDCVALUE)] = {};
  // A fresh map for each block makes valueRecord write the name again. A map shared between blocks
  // would hand out a pointer into another value's block.
  std::map<uint32_t, const unicode*> names;
  if (!w.put(zero, sizeof zero) ||
      !valueRecord(s, v, infoType, &w, &names, reinterpret_cast<uint8_t*>(block.data())))
    return false;
  *out = std::move(block);
  return true;
}

// The entries a search looks at, in the order it delivers them: the base,
// its children or its subtree depth first, children in id order. Children
// are read a page at a time, so what the walk holds is a page per level
// below the base, however many entries there are. Each step runs in a read
// of its own: an entry added behind the walk is not visited, one removed
// ahead of it is not found.
class SearchWalk {
 public:
  SearchWalk(uint32_t base, uint32_t scope) : base_(base), scope_(scope) {}

  // The next entry's id in *id, or false in *more once the walk is over.
  int next(dirstore::Session& s, uint32_t* id, bool* more) {
    *more = true;
    // The first call delivers the base itself for the entry and subtree scopes. For the children
    // scope it pushes the base's level and goes on into the loop, so the base is not delivered. An
    // entry walk pushes no level, so its second call reports the end.
    if (!started_) {
      started_ = true;
      if (scope_ == DDC_SCOPE_ENTRY || scope_ == DDC_SCOPE_SUBTREE) {
        if (scope_ == DDC_SCOPE_SUBTREE) levels_.push_back(Level{base_});
        *id = base_;
        return 0;
      }
      levels_.push_back(Level{base_});
    }
    // The top of the stack is the parent whose children are being handed out. With base 1, its
    // children 2 and 3, and 4 below 2, a subtree walk gives 1, 2, 4, 3: the level for 2 is pushed
    // as soon as 2 is delivered and is used up before 3 is reached.
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.pos == top.page.size()) {
        // The last id delivered is the resume point of the next page, so no position is kept in
        // the store between reads. 0 asks for the first page.
        const uint32_t after = top.page.empty() ? 0 : top.page.back();
        // A page shorter than kPage had nothing behind it, so the level is done without another
        // read. A parent with exactly 256 children takes one more read, which comes back empty and
        // ends the level below.
        if (top.read && top.page.size() < kPage) {
          levels_.pop_back();
          continue;
        }
        if (int rc = s.childIds(top.parent, after, kPage, &top.page)) return rc;
        top.read = true;
        top.pos = 0;
        if (top.page.empty()) {
          levels_.pop_back();
          continue;
        }
      }
      *id = top.page[top.pos++];
      // This push can move the levels in memory and so invalidate `top`. It has to stay after the
      // last use of `top`, and the new level takes its parent from *id.
      if (scope_ == DDC_SCOPE_SUBTREE) levels_.push_back(Level{*id});
      return 0;
    }
    *more = false;
    return 0;
  }

 private:
  static constexpr uint32_t kPage = 256;
  struct Level {
    uint32_t parent;
    std::vector<uint32_t> page = {};
    size_t pos = 0;
    bool read = false;  // a page has been read: a short one is the last
  };
  uint32_t base_;
  uint32_t scope_;
  // An empty stack also means that the walk is over, so the first call needs a mark of its own.
  bool started_ = false;
  std::vector<Level> levels_;
};

// How many of a search's entries are laid out at a time: what a search
// holds stays one batch, however many entries it finds.
constexpr size_t kSearchBatch = 256;

// Lays out the walk's next entries that pass the filter, until kSearchBatch
// more are in `found` or the walk ends (*more false). An entry removed since
// the walk found it is passed over.
int layOut(const Target& t, const DDCSearchFilter* f, uint32_t bufferSize, SearchWalk* walk, bool* more,
           std::deque<Found>* found) {
  // One store read covers one batch. It has ended before search delivers the batch, so a callback
  // can call in again, and changes made by then are seen by the next batch.
  return server()->store->read([&](dirstore::Session& s) {
    // With another valueInfoType the entries are delivered without values, even when the caller
    // passes a readCB.
    const bool withValues = f->valueInfoType == DDC_INFO_NAMES || f->valueInfoType == DDC_INFO_VALUES ||
                            f->valueInfoType == DDC_INFO_VALUE_INFO;
    // `added` counts entries that pass the filter, not entries visited, so one read may go over
    // far more than kSearchBatch entries when few of them match.
    for (size_t added = 0; added < kSearchBatch;) {
      uint32_t id = 0;
      if (int rc = walk->next(s, &id, more)) return rc;
      if (!*more) return 0;
      dirstore::Entry e;
      // The id may come from a page read in an earlier batch, so the entry can be gone by now.
      // That is no error for the search; other failures end it.
      if (int rc = s.entry(id, &e)) {
        if (rc == DDS_ERR_NO_SUCH_ENTRY) continue;
        return rc;
      }
      bool pass = false;
      if (int rc = evaluate(s, id, f->sexp, 0, &pass)) return rc;
      if (!pass) continue;
      Found one;
      // The smallest room that holds the record, up to bufferSize.
      bool laid = false;
      // With a bufferSize of 1500 the tries are 512, 1024 and 1500 bytes; with 300 the first try
      // is already the last. The limit applies to the entry's record alone, and a record that does
      // not fit in it ends the search.
      for (size_t room = 512; !laid; room *= 2) {
        const size_t use = room < bufferSize ? room : bufferSize;
        laid = blockOf(use, &one.record,
                       [&](BufferWriter* w) { return entryInfoRecord(s, e, f->entryFlags, t.typeless, w); });
        if (!laid && use == bufferSize) return DDS_ERR_INSUFFICIENT_BUFFER;
      }
      // The name is kept for contextCB, which names the entry delivered and the one after it.
      // entryCB gets the record only.
      nameOf(s, id, t.typeless ? DDS_NAME_SLASH : DDS_NAME_TYPED, &one.name);
      if (withValues) {
        std::vector<dirstore::Value> values;
        int rc = readSnapshot(s, id, f->rfilter, f->valueInfoType, &values);
        // An entry that has none of the attributes asked for is still a find: it is delivered with
        // whatever values were read, which may be none.
        if (rc != 0 && rc != DDS_ERR_NO_SUCH_ATTRIBUTE) return rc;
        for (const dirstore::Value& v : values) {
          // The block is appended empty and then filled in place. When the outer vector grows it
          // moves its blocks, so the addresses inside those already laid out stay good.
          one.values.emplace_back();
          if (!valueBlock(s, v, f->valueInfoType, &one.values.back())) return DDS_ERR_INSUFFICIENT_BUFFER;
        }
      }
      found->push_back(std::move(one));
      ++added;
    }
    return 0;
  });
}

// Called for the record before the filter is checked, so a null filter must give a list too: the
// buffer size and a null "filter?" item.
std::vector<Arg> searchArgs(const DDCSearchFilter* f, uint32_t bufferSize) {
  if (f == nullptr) return {numberArg("bufferSize", bufferSize), bytesArg("filter?", nullptr, 0)};
  return {numberArg("bufferSize", bufferSize), numberArg("scope", f->scope), numberArg("derefAliases", static_cast<uint32_t>(f->derefAliases)),
          numberArg("resolveFlags", f->resolveFlags), numberArg("maxObjectsBeforeBreak", f->maxObjectsBeforeBreak),
          numberArg("entryFlags", f->entryFlags), numberArg("valueInfoType", f->valueInfoType),
          textsArg("attributes", f->rfilter != nullptr ? f->rfilter->attributes : nullptr),
          numberArg("rfilter?", f->rfilter != nullptr), describedArg("sexp", describe(f->sexp))};
}

// Runs a search: entries, their values, and a continuation after every
// maxObjectsBeforeBreak entries.
int search(DDCContext context, const DDCSearchFilter* f, uint32_t bufferSize, DDCEntryInfoCB entryCB, DDCReadCB readCB,
           DDCSearchContextCB contextCB, void* clientData, uint32_t* delivered) {
  // The context is checked before the other arguments, so a bad context is reported even when the
  // filter is null as well.
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (f == nullptr || entryCB == nullptr) return DDS_ERR_INVALID_REQUEST;
  if (f->scope != DDC_SCOPE_ENTRY && f->scope != DDC_SCOPE_CHILDREN && f->scope != DDC_SCOPE_SUBTREE)
    return DDS_ERR_INVALID_REQUEST;
  SearchWalk walk(t.current, f->scope);
  // Entries are laid out a batch at a time as the walk goes, one entry
  // ahead of the one delivered: a break names the entry after it.
  std::deque<Found> queue;
  // `more` turns false when the walk ends. What is still in the queue is then delivered without
  // another layOut.
  bool more = true;
  for (uint32_t i = 0;; ++i) {
    // Two entries are kept ready while there are more, so that a break can name the follower. A
    // refill happens at one entry left or none and adds up to 256, so the queue holds at most 257.
    while (queue.size() < 2 && more)
      if (int rc = layOut(t, f, bufferSize, &walk, &more, &queue)) return rc;
    if (queue.empty()) return 0;
    const Found& one = queue.front();
    // A non-zero answer from any of the callbacks ends the search and becomes its result. An entry
    // whose entryCB or readCB stopped the search is not counted in *delivered.
    if (int r = entryCB(context, one.record.data(), clientData)) return r;
    if (readCB != nullptr)
      for (const Block& v : one.values)
        if (int r = readCB(context, reinterpret_cast<const DDCVALUE*>(v.data()), clientData)) return r;
    if (delivered != nullptr) *delivered = i + 1;
    // With maxObjectsBeforeBreak 2 and four entries, contextCB is called after entries 2 and 4.
    // The first call names entry 3 as the next one; the second gets null, since nothing follows.
    if (contextCB != nullptr && f->maxObjectsBeforeBreak != 0 && (i + 1) % f->maxObjectsBeforeBreak == 0) {
      const unicode* after = queue.size() > 1 ? uc(queue[1].name.c_str()) : nullptr;
      if (int r = contextCB(context, uc(one.name.c_str()), after, 0, i + 1, clientData)) return r;
    }
    // `one` refers to the front of the queue, so the entry may be dropped only after the callbacks
    // that use its record, values and name.
    queue.pop_front();
  }
}

// The container subordinates' names that match a pattern.
int directoryNames(const Target& t, const unicode* pattern, std::vector<U16>* names) {
  return server()->store->read([&](dirstore::Session& s) {
    std::vector<dirstore::Entry> kids;
    int rc = s.children(t.current, &kids);
    const U16 p = toU16(pattern);
    // An empty pattern lets all containers through. Otherwise the pattern is matched against the
    // entry's own stored name, not its full path.
    for (const dirstore::Entry& e : kids) {
      dirstore::SchemaItem cls;
      s.classById(e.classId, &cls);
      const U16 name = fromUtf8(e.rdn);
      if (containerClass(cls.name) && (p.empty() || matches(name, 0, p, 0))) names->push_back(name);
    }
    return rc;
  });
}

// A relative name without its naming type ("CN=x" gives "x").
std::string typelessRdn(const unicode* rdn) {
  std::string s = toUtf8(rdn);
  // Cuts at the first equals sign, so "CN=a=b" gives "a=b", and a name without one is used whole.
  const size_t eq = s.find('=');
  return eq == std::string::npos ? s : s.substr(eq + 1);
}

// --- references and streams: per-context state of their own ---
struct RefRead {
  // Names the read that `refs` belongs to. A call with another key drops the list and starts over.
  std::string key;
  // Collected in one go at the start of a read, so the calls that continue it hand out the same
  // list even if the store changes in between.
  std::vector<std::pair<uint32_t, dirstore::Value>> refs;  // referring entry, value
  // The index of the next reference to hand out; it moves on only when a reference fitted into the
  // caller's buffer.
  size_t pos = 0;
};
struct Stream {
  // The entry that was current when the stream was opened. Reads and writes go there even after
  // the context has moved elsewhere.
  uint32_t entry = 0;
  std::string attr;
  uint32_t mode = 0;
};
// Guards both maps below. The calls look up the context before they take it and enter the store
// while they hold it; keep that order, since taking them the other way round in new code could
// deadlock.
std::mutex g_stateLock;
std::map<DDCContext, RefRead> g_refReads;
// One stream per context: a second open is refused until the first is closed.
std::map<DDCContext, Stream> g_streams;

// The setting's name, for example "stream/12/A" for attribute A of entry 12. It does not contain
// the context, so contexts that open the same attribute of the same entry share its contents.
std::string streamKey(uint32_t entry, const std::string& attr) {
  return "stream/" + std::to_string(entry) + "/" + attr;
}

// The values of syntax 1 anywhere that name `target`, in entry order.
int referencesTo(dirstore::Session& s, uint32_t target, const DDCReferenceFilter* f,
                 std::vector<std::pair<uint32_t, dirstore::Value>>* out) {
  uint32_t root = 0;
  if (int rc = s.root(&root)) return rc;
  std::vector<uint32_t> ids;
  // There is no index from an entry to the values that name it, so the whole tree is read and the
  // values of each entry are examined.
  subtree(s, root, &ids);
  for (uint32_t id : ids) {
    std::vector<dirstore::Value> values;
    s.values(id, 0, &values);
    for (dirstore::Value& v : values) {
      if (v.syntax != SYN_DIST_NAME) continue;
      // A minimum of all zeros switches the test off. Otherwise times are compared by seconds and
      // then by event: a minimum of (100, 2) keeps (100, 2) and (101, 0) and drops (100, 1) and
      // (99, 9).
      if (f != nullptr && (f->minValueTime.seconds != 0 || f->minValueTime.event != 0) &&
          (v.seconds < f->minValueTime.seconds ||
           (v.seconds == f->minValueTime.seconds && v.event < f->minValueTime.event)))
        continue;
      // An empty attribute list restricts nothing, just like a missing one. Otherwise the value's
      // attribute must equal one of the names exactly, including case.
      if (f != nullptr && f->attributes != nullptr && f->attributes[0] != nullptr) {
        dirstore::SchemaItem item;
        s.attributeById(v.attr, &item);
        bool named = false;
        for (const unicode** a = f->attributes; *a != nullptr; ++a) named = named || toUtf8(*a) == item.name;
        if (!named) continue;
      }
      // The stored bytes are copied into a string because they carry no terminator that
      // parseAbsolute could rely on and need not be aligned for 16-bit reads.
      U16 text(v.bytes.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(&text[0], v.bytes.data(), text.size() * 2);
      ParsedName parsed;
      uint32_t named = DDS_NO_ID;
      // Names are compared by the entry they resolve to, so different spellings of one name count
      // as the same reference. Values that do not parse or no longer resolve are passed over. The
      // value is moved out last, when nothing here reads it any more.
      if (parseAbsolute(uc(text.c_str()), &parsed) == 0 && resolve(s, parsed, 0, &named) == 0 && named == target)
        out->emplace_back(id, std::move(v));
    }
  }
  return 0;
}

// The attribute list has to stay the last item: DDCReadReferenceToBuffer takes the text of the
// last one as part of its key.
std::vector<Arg> refArgs(const DDCReferenceFilter* f) {
  if (f == nullptr) return {bytesArg("filter?", nullptr, 0)};
  return {numberArg("filter?", 1), numberArg("syncFormat", static_cast<uint32_t>(f->syncFormat)),
          numberArg("valueInfoType", f->valueInfoType), numberArg("entryFlags", f->entryFlags),
          stampArg("minValueTime", f->minValueTime), textsArg("attributes", f->attributes)};
}

// Lays a reference out: its DDCREFVALUE at the front, the entry's record
// and the value's name and data at the back.
bool refRecord(dirstore::Session& s, const std::pair<uint32_t, dirstore::Value>& ref, const DDCReferenceFilter* f,
               bool typeless, BufferWriter* w, uint8_t* base) {
  // A reference that does not fit part way is undone to this mark, so the references before it
  // stay valid and the caller can stop there. The rollback restores the positions, not the bytes
  // already written.
  w->mark();
  const size_t at = w->front();
  uint8_t zero[sizeof(DDCREFVALUE)] = {};
  if (!w->put(zero, sizeof zero)) return false;
  dirstore::Entry e;
  s.entry(ref.first, &e);
  // The referring entry's record gets room of its own at the back.
  constexpr size_t kRecordRoom = 4096;
  // The full 4096 bytes are taken whatever the record's size. A buffer of 8192 bytes therefore
  // holds one reference, and one of 4096 bytes or less holds none.
  uint8_t* area = w->back(kRecordRoom);
  // A writer inside the area lets the entry's record grow from the front as usual without touching
  // the outer writer's positions. With no area it has size 0 and is not used.
  BufferWriter rw(area, area != nullptr ? kRecordRoom : 0);
  if (area == nullptr || !entryInfoRecord(s, e, f != nullptr ? f->entryFlags : 0, typeless, &rw)) {
    w->rollback();
    return false;
  }
  // The map starts empty for each reference, so its name is written anew and cannot point to text
  // that an earlier rollback gave up.
  std::map<uint32_t, const unicode*> names;
  uint8_t* slot = base + at + offsetof(DDCREFVALUE, value);
  if (!valueRecord(s, ref.second, f != nullptr ? f->valueInfoType : DDC_INFO_VALUES, w, &names, slot)) {
    w->rollback();
    return false;
  }
  const void* entryPtr = area;
  // The entry pointer is stored at the start of the record, so `entry` must stay the first member
  // of DDCREFVALUE. `base` must be the address the writer was built on, because `at` counts from
  // there. memcpy also works when the caller's buffer is not aligned.
  std::memcpy(base + at, &entryPtr, sizeof entryPtr);
  return true;
}

}  // namespace

extern "C" int DDCSearchToCB(DDCContext context, const DDCSearchFilter* filter, uint32_t bufferSize,
                             DDCEntryInfoCB entryCB, DDCReadCB readCB, DDCSearchContextCB contextCB,
                             void* clientData) {
  record("DDCSearchToCB", std::to_string(context), searchArgs(filter, bufferSize));
  dirserver::Reply reply;
  if (scripted("DDCSearchToCB", &reply)) return reply.code;
  return search(context, filter, bufferSize, entryCB, readCB, contextCB, clientData, nullptr);
}

extern "C" int DDCSearchFromPartition(DDCContext context, uint32_t partitionFlags, const DDCSearchFilter* filter,
                                      uint32_t bufferSize, DDCEntryInfoCB entryCB, DDCReadCB readCB, void* clientData,
                                      DDCSearchReferralCB referralCB, void* referralData, uint32_t* count) {
  std::vector<Arg> args = searchArgs(filter, bufferSize);
  args.push_back(numberArg("partitionFlags", partitionFlags));
  // Records whether both callback data pointers are the same, since a raw address would differ
  // from run to run.
  args.push_back(numberArg("referralData?", referralData == clientData));
  record("DDCSearchFromPartition", std::to_string(context), std::move(args));
  (void)referralCB;  // the stand-in holds the whole tree: no referrals
  int code = 0;
  if (scriptedNumber("DDCSearchFromPartition", count, &code)) return code;
  uint32_t delivered = 0;
  // No contextCB is passed, so maxObjectsBeforeBreak has no effect in this call.
  int rc = search(context, filter, bufferSize, entryCB, readCB, nullptr, clientData, &delivered);
  // The count is handed out only for a search that ran to its end; after a failure or a stop by a
  // callback *count is left alone.
  if (rc == 0 && count != nullptr) *count = delivered;
  return rc;
}

// Out-data of a scripted reply: the needed size, the count, the buffer's bytes.
extern "C" int DDCListDirectoriesToBuffer(DDCContext context, const unicode* filter, uint32_t bufferSize,
                                          uint32_t* neededSize, uint32_t* count, void* buffer) {
  record("DDCListDirectoriesToBuffer", std::to_string(context),
         {textArg("filter", filter), numberArg("bufferSize", bufferSize)});
  dirserver::Reply reply;
  if (scripted("DDCListDirectoriesToBuffer", &reply)) {
    replyOut(reply, 0, neededSize, sizeof *neededSize);
    replyOut(reply, 1, count, sizeof *count);
    replyOut(reply, 2, buffer, bufferSize);
    return reply.code;
  }
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (neededSize == nullptr || count == nullptr) return DDS_ERR_INVALID_REQUEST;
  std::vector<U16> names;
  if (int rc = directoryNames(t, filter, &names)) return rc;
  // One pointer per name plus a null at the end, and 8 bytes for aligning the front; then for each
  // name its terminated text and up to 8 bytes of alignment. With 8-byte pointers, "ab" and "c"
  // need 24 + 8 + 14 + 12 = 58.
  size_t need = (names.size() + 1) * sizeof(void*) + 8;
  for (const U16& n : names) need += (n.size() + 1) * 2 + 8;
  *neededSize = static_cast<uint32_t>(need);
  *count = 0;
  // Too little room is no error: the caller gets code 0, a count of 0 and the size to come back
  // with. A null buffer can thus be used to ask for the size.
  if (need > bufferSize || buffer == nullptr) return 0;
  BufferWriter w(buffer, bufferSize);
  w.alignFront();
  const size_t slots = w.front();
  // Writing the whole array as nulls reserves the slots before any text is placed at the back. The
  // loop then fills in the names and leaves the last slot null as the end mark.
  std::vector<const unicode*> texts(names.size() + 1, nullptr);
  if (!w.put(texts.data(), texts.size() * sizeof(void*))) return DDS_ERR_INSUFFICIENT_BUFFER;
  for (size_t i = 0; i < names.size(); ++i) {
    const unicode* p = w.text(names[i]);
    if (p == nullptr) return DDS_ERR_INSUFFICIENT_BUFFER;
    std::memcpy(static_cast<uint8_t*>(buffer) + slots + i * sizeof(void*), &p, sizeof p);
  }
  *count = static_cast<uint32_t>(names.size());
  return 0;
}

extern "C" int DDCListDirectoriesToCB(DDCContext context, const unicode* filter, DDCListDirsCB callback,
                                      void* clientData) {
  record("DDCListDirectoriesToCB", std::to_string(context), {textArg("filter", filter)});
  dirserver::Reply reply;
  if (scripted("DDCListDirectoriesToCB", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (callback == nullptr) return DDS_ERR_INVALID_REQUEST;
  std::vector<U16> names;
  if (int rc = directoryNames(t, filter, &names)) return rc;
  // The names were copied out of the store read, so the store is free while the callback runs. Its
  // first non-zero answer ends the list and is returned.
  for (const U16& n : names)
    if (int r = callback(context, uc(n.c_str()), clientData)) return r;
  return 0;
}

// Out-data of a scripted reply: *matched.
extern "C" int DDCCompareAttribute(DDCContext context, const unicode* attrName, uint32_t syntax, uint32_t size,
                                   const void* data, int32_t* matched) {
  record("DDCCompareAttribute", std::to_string(context),
         {textArg("attrName", attrName), numberArg("syntax", syntax), numberArg("size", size)});
  int code = 0;
  if (scriptedNumber("DDCCompareAttribute", matched, &code)) return code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (matched == nullptr || attrName == nullptr) return DDS_ERR_INVALID_REQUEST;
  DDCVALUE v{};
  v.attrName = attrName;
  v.syntax = syntax;
  v.size = size;
  v.data = data;
  return server()->store->read([&](dirstore::Session& s) {
    dirstore::SchemaItem item;
    // Looked up here as well because holds reports an unknown attribute as a plain mismatch, while
    // this call must return the error. *matched is not written in that case.
    if (int rc = s.attributeByName(toUtf8(attrName), &item)) return rc;
    bool yes = false;
    int rc = holds(s, t.current, v, &yes);
    *matched = yes ? 1 : 0;
    return rc;
  });
}

extern "C" int DDCCreateEntry(DDCContext context, const unicode* rdn, uint32_t count, const DDCVALUE* values) {
  std::string names;
  // Builds text for the record before the arguments are checked, hence the test for null values
  // with a non-zero count.
  for (uint32_t i = 0; values != nullptr && i < count; ++i)
    names += (i ? "," : "") + toUtf8(values[i].attrName) + ":" + std::to_string(values[i].syntax);
  record("DDCCreateEntry", std::to_string(context),
         {textArg("rdn", rdn), numberArg("count", count), describedArg("values", names)});
  dirserver::Reply reply;
  if (scripted("DDCCreateEntry", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (rdn == nullptr || (count != 0 && values == nullptr)) return DDS_ERR_INVALID_REQUEST;
  uint32_t created = 0;
  int rc = writeAndDispatch([&](dirstore::Session& s) {
    // The class must be known before the entry can be added, so it is searched for first, wherever
    // it stands among the values. When several Object Class values have data the last one counts;
    // with none the class is Top.
    std::string className = "Top";
    for (uint32_t i = 0; i < count; ++i)
      if (toUtf8(values[i].attrName) == "Object Class" && values[i].data != nullptr)
        className = toUtf8(static_cast<const unicode*>(values[i].data));
    dirstore::SchemaItem cls;
    if (int r = s.classByName(className, &cls)) return r;
    if (int r = s.addEntry(t.current, typelessRdn(rdn), cls.id, &created)) return r;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = toUtf8(values[i].attrName);
      // The class was already given to addEntry by its id, so it is not stored a second time as a
      // value.
      if (name == "Object Class") continue;
      dirstore::SchemaItem item;
      int r = s.attributeByName(name, &item);
      // An attribute the schema lacks is defined on the spot with the syntax of the value at hand.
      // The steps that follow run only while r is 0, and the first failure is returned from the
      // whole write.
      if (r == DDS_ERR_NO_SUCH_ATTRIBUTE) r = s.defineAttribute(name, values[i].syntax, false, &item.id);
      dirstore::Bytes bytes;
      if (r == 0) r = dirserver::valueToStore(values[i], &bytes);
      if (r == 0) r = s.addValue(created, item.id, values[i].syntax, bytes, false);
      if (r != 0) return r;
    }
    return 0;
  });
  if (rc != 0) return rc;
  // Only a successful creation moves the context to the new entry. A listing or read in progress
  // belonged to the old position, so both are ended along with the move.
  std::lock_guard<std::mutex> hold(t.c->lock);
  t.c->current = created;
  t.c->listing = t.c->reading = false;
  return 0;
}

extern "C" int DDCMergeEntries(DDCContext context, const DDSTIMESTAMP* timeStamp, DDSID loserID) {
  record("DDCMergeEntries", std::to_string(context),
         {timeStamp != nullptr ? stampArg("timeStamp", *timeStamp) : bytesArg("timeStamp", nullptr, 0),
          numberArg("loserID", loserID)});
  dirserver::Reply reply;
  if (scripted("DDCMergeEntries", &reply)) return reply.code;
  Target t;
  // Nothing is merged: the call checks that the context has a current entry, and the time stamp
  // and loser are just recorded.
  return targetOf(context, &t);
}

extern "C" int DDCModifyRDN(DDCContext context, const unicode* newRDN, int32_t deleteOld) {
  record("DDCModifyRDN", std::to_string(context),
         {textArg("newRDN", newRDN), numberArg("deleteOld", static_cast<uint32_t>(deleteOld))});
  dirserver::Reply reply;
  if (scripted("DDCModifyRDN", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (newRDN == nullptr) return DDS_ERR_ILLEGAL_NAME;
  // deleteOld is recorded but does not change what happens. A naming type in newRDN is dropped
  // before the store sees it.
  return writeAndDispatch([&](dirstore::Session& s) { return s.renameEntry(t.current, typelessRdn(newRDN)); });
}

extern "C" int DDCMutateEntry(DDCContext context, int32_t applyAclTemplates, const unicode* newBaseClass) {
  record("DDCMutateEntry", std::to_string(context),
         {numberArg("applyAclTemplates", static_cast<uint32_t>(applyAclTemplates)),
          textArg("newBaseClass", newBaseClass)});
  dirserver::Reply reply;
  if (scripted("DDCMutateEntry", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  // The store keeps an entry's class for good: the class is only checked.
  return server()->store->read([&](dirstore::Session& s) {
    dirstore::SchemaItem cls;
    return s.classByName(toUtf8(newBaseClass), &cls);
  });
}

extern "C" int DDCRemoveAttribute(DDCContext context, const unicode* attribute) {
  record("DDCRemoveAttribute", std::to_string(context), {textArg("attribute", attribute)});
  dirserver::Reply reply;
  if (scripted("DDCRemoveAttribute", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  return writeAndDispatch([&](dirstore::Session& s) {
    dirstore::SchemaItem item;
    if (int r = s.attributeByName(toUtf8(attribute), &item)) return r;
    return s.clearAttribute(t.current, item.id);
  });
}

extern "C" int DDCRemoveEntry(DDCContext context) {
  record("DDCRemoveEntry", std::to_string(context), {});
  dirserver::Reply reply;
  if (scripted("DDCRemoveEntry", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  // The context is changed only after the store has removed the entry, so a refused removal leaves
  // its position and its listing as they were.
  int rc = writeAndDispatch([&](dirstore::Session& s) { return s.removeEntry(t.current); });
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> hold(t.c->lock);
  // The id no longer names an entry. Later calls on this context get DDS_ERR_NO_SUCH_ENTRY from
  // targetOf until it is set to another entry.
  t.c->current = DDS_NO_ID;
  t.c->listing = t.c->reading = false;
  return 0;
}

extern "C" int DDCResendEntry(DDCContext context) {
  record("DDCResendEntry", std::to_string(context), {});
  dirserver::Reply reply;
  if (scripted("DDCResendEntry", &reply)) return reply.code;
  Target t;
  return targetOf(context, &t);
}

extern "C" int DDCMoveEntry(DDCContext source, DDCContext target, uint32_t flags, const unicode* newRDN) {
  record("DDCMoveEntry", std::to_string(source) + " -> " + std::to_string(target),
         {numberArg("target", static_cast<uint32_t>(target)), numberArg("flags", flags), textArg("newRDN", newRDN)});
  dirserver::Reply reply;
  if (scripted("DDCMoveEntry", &reply)) return reply.code;
  Target from, to;
  // Both contexts need a current entry, and the source's error is reported first.
  if (int rc = targetOf(source, &from)) return rc;
  if (int rc = targetOf(target, &to)) return rc;
  // The store keeps an entry below its parent: a move is checked and, with
  // a new name, renames the entry.
  if (newRDN == nullptr) return 0;
  return writeAndDispatch([&](dirstore::Session& s) { return s.renameEntry(from.current, typelessRdn(newRDN)); });
}

extern "C" int DDCReadReferenceToCB(DDCContext context, const DDCReferenceFilter* filter, uint32_t bufferSize,
                                    DDCReadReferenceCB callback, void* clientData) {
  std::vector<Arg> args = refArgs(filter);
  args.push_back(numberArg("bufferSize", bufferSize));
  record("DDCReadReferenceToCB", std::to_string(context), std::move(args));
  dirserver::Reply reply;
  if (scripted("DDCReadReferenceToCB", &reply)) return reply.code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (callback == nullptr) return DDS_ERR_INVALID_REQUEST;
  // All references are laid out within one store read and delivered after it, so a single one that
  // does not fit fails the call before the callback has been called at all.
  std::vector<Block> blocks;
  int rc = server()->store->read([&](dirstore::Session& s) {
    std::vector<std::pair<uint32_t, dirstore::Value>> refs;
    if (int r = referencesTo(s, t.current, filter, &refs)) return r;
    for (const auto& ref : refs) {
      Block block(kCallbackRoom / 8);
      BufferWriter w(block.data(), kCallbackRoom);
      if (!refRecord(s, ref, filter, t.typeless, &w, reinterpret_cast<uint8_t*>(block.data())))
        return DDS_ERR_INSUFFICIENT_BUFFER;
      // Moving the block keeps its storage, and with it the addresses refRecord wrote into it.
      blocks.push_back(std::move(block));
    }
    return 0;
  });
  if (rc != 0) return rc;
  for (const Block& b : blocks) {
    const auto* ref = reinterpret_cast<const DDCREFVALUE*>(b.data());
    if (int r = callback(context, ref->entry, &ref->value, clientData)) return r;
  }
  return 0;
}

// Out-data of a scripted reply: the count, then the buffer's bytes.
extern "C" int DDCReadReferenceToBuffer(DDCContext context, const DDCReferenceFilter* filter, uint32_t replySize,
                                        uint32_t bufferSize, void* buffer, uint32_t* count) {
  std::vector<Arg> args = refArgs(filter);
  args.push_back(numberArg("replySize", replySize));
  args.push_back(numberArg("bufferSize", bufferSize));
  record("DDCReadReferenceToBuffer", std::to_string(context), std::move(args));
  dirserver::Reply reply;
  if (scripted("DDCReadReferenceToBuffer", &reply)) {
    replyOut(reply, 0, count, sizeof *count);
    replyOut(reply, 1, buffer, bufferSize);
    return reply.code;
  }
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (count == nullptr || buffer == nullptr) return DDS_ERR_INVALID_REQUEST;
  *count = 0;
  // Held until the call returns, because `read` refers into the map and is changed during the
  // store read. Calls on other contexts that use references or streams wait meanwhile.
  std::lock_guard<std::mutex> hold(g_stateLock);
  RefRead& read = g_refReads[context];
  // Ties a continued read to the current entry and, with a filter, to its attribute list, which
  // refArgs puts last. Moving the context or changing the list starts a new read.
  const std::string key = std::to_string(t.current) + "/" + refArgs(filter).back().text();
  return server()->store->read([&](dirstore::Session& s) {
    if (read.key != key || read.pos > read.refs.size()) {
      read = RefRead();
      read.key = key;
      if (int r = referencesTo(s, t.current, filter, &read.refs)) return r;
    }
    // The smaller of the two sizes limits the reply, so the buffer is not overrun when replySize
    // is larger than it.
    const size_t usable = replySize < bufferSize ? replySize : bufferSize;
    BufferWriter w(buffer, usable);
    // Hands out as many references as fit and stays at the first that does not. With three
    // references and room for one, successive calls count 1, 1, 1 and then 0 with code 0, which
    // tells the caller that the read is over.
    while (read.pos < read.refs.size()) {
      if (!refRecord(s, read.refs[read.pos], filter, t.typeless, &w, static_cast<uint8_t*>(buffer))) break;
      ++read.pos;
      ++*count;
    }
    // Not even one reference fitted. The position is kept, so the same call with a larger buffer
    // goes on from there.
    if (*count == 0 && read.pos < read.refs.size()) return DDS_ERR_INSUFFICIENT_BUFFER;
    if (*count == 0) read = RefRead();  // the read is over: a new one starts afresh
    return 0;
  });
}

// Stream contents are kept as settings of the store, in hex.
// Out-data of a scripted reply: *size.
extern "C" int DDCOpenStream(DDCContext context, const unicode* attrName, uint32_t mode, uint32_t* size) {
  record("DDCOpenStream", std::to_string(context), {textArg("attrName", attrName), numberArg("mode", mode)});
  int code = 0;
  if (scriptedNumber("DDCOpenStream", size, &code)) return code;
  Target t;
  if (int rc = targetOf(context, &t)) return rc;
  if (attrName == nullptr || size == nullptr) return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (g_streams.count(context) != 0) return DDS_ERR_INVALID_REQUEST;
  Stream st{t.current, toUtf8(attrName), mode};
  std::string hex;
  // The code is not looked at: an attribute never written as a stream has no setting, and `hex`
  // stays empty, which gives a size of 0.
  server()->store->read([&](dirstore::Session& s) { return s.setting(streamKey(st.entry, st.attr), &hex); });
  *size = static_cast<uint32_t>(hex.size() / 2);
  g_streams[context] = st;
  return 0;
}

extern "C" int DDCCloseStream(DDCContext context) {
  record("DDCCloseStream", std::to_string(context), {});
  dirserver::Reply reply;
  if (scripted("DDCCloseStream", &reply)) return reply.code;
  int rc = 0;
  if (contextOf(context, &rc) == nullptr) return rc;
  std::lock_guard<std::mutex> hold(g_stateLock);
  // There is nothing to flush, since DDCWriteStream puts its bytes into the store at once. Closing
  // a context without an open stream is an error.
  return g_streams.erase(context) == 1 ? 0 : DDS_ERR_INVALID_REQUEST;
}

// Out-data of a scripted reply: the bytes read (written when they fit
// `size`), then *count.
extern "C" int DDCReadStream(DDCContext context, uint32_t position, uint32_t size, void* buffer, uint32_t* count) {
  record("DDCReadStream", std::to_string(context),
         {numberArg("position", position), numberArg("size", size), numberArg("buffer?", buffer != nullptr)});
  dirserver::Reply reply;
  if (scripted("DDCReadStream", &reply)) {
    replyOut(reply, 0, buffer, size);
    replyOut(reply, 1, count, sizeof *count);
    return reply.code;
  }
  int rc = 0;
  if (contextOf(context, &rc) == nullptr) return rc;
  if (count == nullptr || (size != 0 && buffer == nullptr)) return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(g_stateLock);
  auto it = g_streams.find(context);
  if (it == g_streams.end()) return DDS_ERR_INVALID_REQUEST;
  std::string hex;
  // The contents are read anew on each call, so a write made through another context to the same
  // stream is seen by the next read.
  server()->store->read([&](dirstore::Session& s) { return s.setting(streamKey(it->second.entry, it->second.attr), &hex); });
  std::vector<uint8_t> bytes;
  bytesOfHex(hex, &bytes);
  *count = 0;
  // A position at or past the end gives code 0 with a count of 0. Near the end the count is cut:
  // of 10 bytes, a read of 4 at position 8 returns 2.
  if (position < bytes.size()) {
    const size_t n = std::min<size_t>(size, bytes.size() - position);
    // A size of 0 may come with a null buffer, which must not be passed to memcpy even for no
    // bytes.
    if (n != 0) std::memcpy(buffer, bytes.data() + position, n);
    *count = static_cast<uint32_t>(n);
  }
  return 0;
}

// Out-data of a scripted reply: *count.
extern "C" int DDCWriteStream(DDCContext context, uint32_t position, uint32_t size, const void* buffer,
                              uint32_t* count) {
  record("DDCWriteStream", std::to_string(context),
         {numberArg("position", position), bytesArg("buffer", buffer, size)});
  int code = 0;
  if (scriptedNumber("DDCWriteStream", count, &code)) return code;
  int rc = 0;
  if (contextOf(context, &rc) == nullptr) return rc;
  if (count == nullptr || (size != 0 && buffer == nullptr)) return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(g_stateLock);
  auto it = g_streams.find(context);
  // Reading works in any mode, but writing needs the write bit given at open.
  if (it == g_streams.end() || (it->second.mode & DDC_STREAM_WRITE) == 0) return DDS_ERR_INVALID_REQUEST;
  const std::string key = streamKey(it->second.entry, it->second.attr);
  *count = 0;
  // The old contents are read and the new ones stored within one write, so a change from elsewhere
  // cannot fall in between and be lost.
  rc = writeAndDispatch([&](dirstore::Session& s) {
    std::string hex;
    s.setting(key, &hex);
    std::vector<uint8_t> bytes;
    bytesOfHex(hex, &bytes);
    // The sum is made in size_t so that it does not wrap at 32 bits on a 64-bit host. A write past
    // the end fills the gap with zeros: 2 bytes at position 5 of a 3-byte stream make it 7 long,
    // with bytes 3 and 4 zero. A write does not shorten the stream.
    if (static_cast<size_t>(position) + size > bytes.size()) bytes.resize(static_cast<size_t>(position) + size);
    if (size != 0) std::memcpy(bytes.data() + position, buffer, size);
    return s.setSetting(key, hexOf(bytes.data(), bytes.size()));
  });
  // The bytes count as written only once the store has taken them; after a failure *count stays 0.
  if (rc == 0) *count = size;
  return rc;
}
