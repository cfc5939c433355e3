// Directory events: handler registrations, the events a committed write
// raises, and their delivery inline or on work threads. A registration
// counts the calls in progress; removing it waits for them, except for a
// call on the removing thread itself.
#include <algorithm>
#include <cstring>
#include <set>

#include "dirserver/values.h"
#include "internal.h"

namespace dirserver {
namespace detail {

// Type, priority and handler together identify a registration. It is held by shared_ptr, so a
// delivery already queued can outlive its removal from the list.
struct Registration {
  int priority = 0;
  uint32_t type = 0;
  DSEHandler handler = nullptr;
  KEM_ModHandle module = nullptr;
  // Goes from true to false once, on removal, and is never set back. A delivery that finds it
  // false does nothing.
  bool active = true;
  int calls = 0;
};

namespace {

// Guards g_registrations and the active and calls fields of each registration. It is not
// recursive, so it must not be held while a handler runs or deliver is called.
std::mutex g_lock;
std::condition_variable g_idle;
std::vector<std::shared_ptr<Registration>> g_registrations;
// The registrations whose handlers are running on this thread. The pointers are only compared; the
// shared_ptr passed to deliver keeps them valid meanwhile.
thread_local std::set<Registration*> t_calling;

// Calls one handler unless its registration went away meanwhile.
void deliver(const std::shared_ptr<Registration>& r, const Event& e) {
  {
    // Testing active and counting the call under one lock leaves no gap: a removal either sees
    // this call and waits for it, or makes it return here.
    std::lock_guard<std::mutex> hold(g_lock);
    if (!r->active) return;
    ++r->calls;
  }
  t_calling.insert(r.get());
  // Runs without g_lock, so a handler may itself register or unregister.
  r->handler(e.type, e.size, e.block.data(), r->priority);
  t_calling.erase(r.get());
  std::lock_guard<std::mutex> hold(g_lock);
  --r->calls;
  g_idle.notify_all();
}

// Builds an event: `record` bytes, then the texts it points to, in one
// block; `fix` stores the texts' addresses into the record.
template <class R>
std::shared_ptr<Event> makeEvent(uint32_t type, const R& record, const std::vector<U16>& texts,
                                 void (*fix)(R*, const std::vector<const unicode*>&),
                                 const dirstore::Bytes& inlineBytes = dirstore::Bytes()) {
  auto e = std::make_shared<Event>();
  e->type = type;
  const size_t inlineEnd = offsetof(DSEValueInfo, data) + inlineBytes.size();
  // The head is the larger of the record and the end of the inline bytes, so a short value that
  // fits inside the record doesn't shrink it.
  const size_t head = inlineBytes.empty() || inlineEnd < sizeof(R) ? sizeof(R) : inlineEnd;
  // Texts start at the next multiple of 8: a head of 45 bytes puts the first at 48. A text of 5
  // units takes 12 bytes with its terminator, so the second starts at 60.
  size_t total = (head + 7) & ~static_cast<size_t>(7);
  for (const U16& t : texts) total += (t.size() + 1) * 2;
  // The zero fill also supplies each text's terminator, as only the units themselves are copied
  // below.
  e->block.assign(total, 0);
  std::memcpy(e->block.data(), &record, sizeof(R));
  // Inline bytes are laid over the record from the data field of DSEValueInfo, so only that record
  // type may be passed with them.
  if (!inlineBytes.empty())
    std::memcpy(e->block.data() + offsetof(DSEValueInfo, data), inlineBytes.data(), inlineBytes.size());
  std::vector<const unicode*> where;
  size_t at = (head + 7) & ~static_cast<size_t>(7);
  for (const U16& t : texts) {
    std::memcpy(e->block.data() + at, t.data(), t.size() * 2);
    where.push_back(reinterpret_cast<const unicode*>(e->block.data() + at));
    at += (t.size() + 1) * 2;
  }
  // The addresses point into the block itself, so it must not be resized after this.
  if (fix != nullptr) fix(reinterpret_cast<R*>(e->block.data()), where);
  // The size given to handlers covers the record and inline bytes, not the padding or the texts
  // behind them.
  e->size = static_cast<uint32_t>(head);
  return e;
}

void fixEntryInfo(DSEEntryInfo* r, const std::vector<const unicode*>& t) {
  r->dn = t[0];
  r->newDN = t.size() > 1 ? t[1] : nullptr;
}

void fixEventData(DSEEventData* r, const std::vector<const unicode*>& t) { r->dataPtr = t[0]; }

// An entry's typed leading-dot name with its last relative name replaced.
U16 nameWith(dirstore::Session& s, uint32_t parent, const std::string& rdn, uint32_t classId) {
  // Built from the parent's chain and the given name, not from the entry, so a rename can be
  // described by both its old and new names whatever the store now holds.
  std::vector<dirstore::Entry> chain;
  if (parent != 0) chainOf(s, parent, &chain);
  dirstore::Entry last;
  last.rdn = rdn;
  last.classId = classId;
  chain.push_back(last);
  return formatChain(s, chain, DDS_NAME_LEADING_DOT | DDS_NAME_TYPED);
}

DSEEntryInfo entryInfo(const dirstore::Change& c, uint32_t created) {
  DSEEntryInfo r;
  std::memset(&r, 0, sizeof r);
  r.entryID = c.entry;
  r.parentID = c.parent;
  r.classID = c.classId;
  r.creationTime = DDSTIMESTAMP{created, 1, 0};
  return r;
}

bool isClass(dirstore::Session& s, uint32_t classId, const char* name) {
  dirstore::SchemaItem item;
  return s.classById(classId, &item) == 0 && item.name == name;
}

}  // namespace

void eventsOf(dirstore::Session& s, const std::vector<dirstore::Change>& txn,
              std::vector<std::shared_ptr<Event>>* out) {
  Server* srv = server();
  std::set<uint32_t> stateRaised;
  auto stateChange = [&](const dirstore::Change& c) {
    // A write that adds three values to one subscriber raises three value events but a single
    // state change.
    if (!stateRaised.insert(c.entry).second) return;  // one per entry and write
    dirstore::Entry e;
    // An entry that can't be read gets creation time 0.
    uint32_t created = s.entry(c.entry, &e) == 0 ? e.created : 0;
    std::string rdn = e.id != 0 ? e.rdn : c.oldRdn;
    out->push_back(makeEvent<DSEEntryInfo>(DSE_DRIVER_STATE_CHANGE, entryInfo(c, created),
                                           {nameWith(s, c.parent, rdn, c.classId)}, fixEntryInfo));
  };
  for (const dirstore::Change& c : txn) {
    switch (c.kind) {
      case dirstore::ChangeKind::RemoveEntry: {
        DSEEventData r;
        std::memset(&r, 0, sizeof r);
        r.dstime = c.time;
        r.curProcess = threadId();
        r.d1 = c.parent;
        r.d2 = c.entry;
        r.d3 = c.classId;
        r.dataType = DSE_DATA_TEXT;
        U16 typed = namingType(s, c.classId) + u"=" + fromUtf8(c.oldRdn);
        out->push_back(makeEvent<DSEEventData>(DSE_DELETE_ENTRY, r, {typed}, fixEventData));
        break;
      }
      case dirstore::ChangeKind::RenameEntry: {
        dirstore::Entry e;
        uint32_t created = s.entry(c.entry, &e) == 0 ? e.created : 0;
        out->push_back(makeEvent<DSEEntryInfo>(
            DSE_RENAME_ENTRY, entryInfo(c, created),
            {nameWith(s, c.parent, c.oldRdn, c.classId), nameWith(s, c.parent, c.newRdn, c.classId)},
            fixEntryInfo));
        break;
      }
      case dirstore::ChangeKind::AddValue: {
        DSEValueInfo r;
        std::memset(&r, 0, sizeof r);
        r.entryID = c.entry;
        r.attrID = c.attr;
        r.syntax = c.syntax;
        r.classID = c.classId;
        r.timeStamp = DDSTIMESTAMP{c.seconds, 1, c.event};
        dirstore::Bytes bytes = valueForRecord(c.syntax, c.value);
        // Counts the value's bytes alone, unlike the event's own size, which includes the record's
        // fields.
        r.size = static_cast<uint32_t>(bytes.size());
        out->push_back(makeEvent<DSEValueInfo>(DSE_ADD_VALUE, r, {}, nullptr, bytes));
        // For a driver only the state attribute counts; for a publisher or subscriber a change to
        // any attribute does.
        if (c.attr == srv->stateAttr && isClass(s, c.classId, kDriverClass)) stateChange(c);
        if (isClass(s, c.classId, kPublisherClass) || isClass(s, c.classId, kSubscriberClass))
          stateChange(c);
        break;
      }
      // A removed value has no event of its own; it shows only as a state change of a publisher or
      // subscriber.
      case dirstore::ChangeKind::RemoveValue:
        if (isClass(s, c.classId, kPublisherClass) || isClass(s, c.classId, kSubscriberClass))
          stateChange(c);
        break;
      case dirstore::ChangeKind::AddEntry:
        break;
    }
  }
}

void raise(const std::vector<std::shared_ptr<Event>>& events) {
  Server* srv = server();
  for (const auto& e : events) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
      // Targets are copied out under the lock and called after its release, because deliver takes
      // the same lock. It also tests active again, since a handler may be removed in between.
      std::lock_guard<std::mutex> hold(g_lock);
      for (const auto& r : g_registrations)
        if (r->type == e->type && r->active) targets.push_back(r);
    }
    for (const auto& r : targets) {
      // Inline handlers finish before the loop moves on. Queued work captures both shared
      // pointers, so the event and registration last until it has run.
      if (r->priority == DSE_PRIORITY_INLINE) deliver(r, *e);
      else if (srv != nullptr) srv->pool->run([r, e] { deliver(r, *e); }, 0);
    }
  }
}

void clearRegistrations() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Emptying the list isn't enough: queued deliveries hold their own pointers and stop only on
  // this flag.
  for (const auto& r : g_registrations) r->active = false;
  g_registrations.clear();
}

}  // namespace detail
}  // namespace dirserver

using namespace dirserver::detail;

extern "C" int DDSRegisterForEvent(KEM_ModHandle module, int priority, uint32_t type, int reserved,
                                   DSEHandler handler) {
  record("DDSRegisterForEvent", "priority " + std::to_string(priority) + " type " +
                                    std::to_string(type) + " reserved " + std::to_string(reserved));
  if (handler == nullptr || (priority != DSE_PRIORITY_INLINE && priority != DSE_PRIORITY_WORK))
    return DDS_ERR_INVALID_REQUEST;
  std::lock_guard<std::mutex> hold(g_lock);
  // Registering the same priority, type and handler again succeeds without a second entry, so one
  // removal undoes it.
  for (const auto& r : g_registrations)
    if (r->priority == priority && r->type == type && r->handler == handler) return 0;
  auto r = std::make_shared<Registration>();
  r->priority = priority;
  r->type = type;
  r->handler = handler;
  r->module = module;
  g_registrations.push_back(std::move(r));
  return 0;
}

extern "C" int DDSUnRegisterForEvent(int priority, uint32_t type, DSEHandler handler) {
  record("DDSUnRegisterForEvent", "priority " + std::to_string(priority) + " type " +
                                      std::to_string(type));
  std::unique_lock<std::mutex> hold(g_lock);
  auto it = std::find_if(g_registrations.begin(), g_registrations.end(), [&](const auto& r) {
    return r->priority == priority && r->type == type && r->handler == handler;
  });
  if (it == g_registrations.end()) return DDS_ERR_INVALID_REQUEST;
  // Keeps the registration alive past the erase, for the wait below.
  std::shared_ptr<Registration> r = *it;
  g_registrations.erase(it);
  r->active = false;
  const bool self = t_calling.count(r.get()) != 0;
  // Waiting releases g_lock so that running calls can count themselves out. A handler removing
  // itself can't wait for its own call: with it running on two threads, calls is 2 and the wait
  // ends at 1.
  g_idle.wait(hold, [&] { return r->calls == (self ? 1 : 0); });
  return 0;
}
