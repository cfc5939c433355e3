// Connection::DocumentQueue: the queue of decoded documents of one channel.
//
// The event is only a wake-up hint; the answer always comes from the state
// under the gate. A get that wakes to an empty queue that was not released
// clears the event and waits again, so it can never report "released" for a
// queue that was merely emptied by another get.
#include <utility>

#include "rvtx/connection.h"
#include "rvtx/lmutex_hold.h"
#include "vantix/error_code.h"
#include "vantix/xml_document.h"

namespace {

void destroyAll(std::deque<Connection::DocumentQueue::Entry>& entries) {
  for (Connection::DocumentQueue::Entry& e : entries) {
    if (e.doc) XmlDocument_destroy(e.doc);
  }
  entries.clear();
}

}  // namespace

Connection::DocumentQueue::DocumentQueue() : event(true, false), released(false) {}

Connection::DocumentQueue::~DocumentQueue() { destroyAll(docs); }

void Connection::DocumentQueue::put(int command, XmlDocument* doc) {
  try {
    LMutexHold g(gate.get());
    docs.push_back(Entry{doc, static_cast<int32_t>(command)});
    KEM_EventSet(event.get());
  } catch (...) {
    if (doc) XmlDocument_destroy(doc);
    throw;
  }
}

XmlDocument* Connection::DocumentQueue::get(int& command) {
  for (;;) {
    if (KEM_EventWait(event.get(), KEM_WAIT_INFINITE) != 0) {
      // The event is gone: nothing will ever arrive.
      command = 0;
      return nullptr;
    }
    LMutexHold g(gate.get());
    if (!docs.empty()) {
      Entry e = docs.front();
      docs.pop_front();
      if (docs.empty() && !released) KEM_EventReset(event.get());
      command = e.command;
      return e.doc;
    }
    if (released) {
      command = 0;
      return nullptr;
    }
    // Woken for an entry that another get took first.
    KEM_EventReset(event.get());
  }
}

void Connection::DocumentQueue::releaseWaiting() {
  LMutexHold g(gate.get());
  released = true;
  KEM_EventSet(event.get());
}

void Connection::DocumentQueue::clear() {
  std::deque<Entry> gone;
  {
    LMutexHold g(gate.get());
    gone.swap(docs);
    if (!released) KEM_EventReset(event.get());
  }
  destroyAll(gone);
}

void Connection::DocumentQueue::reset() {
  std::deque<Entry> gone;
  {
    LMutexHold g(gate.get());
    gone.swap(docs);
    released = false;
    KEM_EventReset(event.get());
  }
  destroyAll(gone);
}

size_t Connection::DocumentQueue::size() {
  LMutexHold g(gate.get());
  return docs.size();
}
