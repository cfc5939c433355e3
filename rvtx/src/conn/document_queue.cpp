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

Connection::DocumentQueue::DocumentQueue() : gate(nullptr), event(nullptr), released(false) {
  int rc = KEM_LMutexCreate(&gate, 0);
  if (rc != 0) throw kem_error_code(rc);
  rc = KEM_EventCreate(nullptr, 1, 0, &event);
  if (rc != 0) {
    KEM_LMutexDestroy(&gate);
    throw kem_error_code(rc);
  }
}

Connection::DocumentQueue::~DocumentQueue() {
  destroyAll(docs);
  if (event) KEM_EventDestroy(&event);
  if (gate) KEM_LMutexDestroy(&gate);
}

void Connection::DocumentQueue::put(int command, XmlDocument* doc) {
  try {
    LMutexHold g(gate);
    docs.push_back(Entry{doc, static_cast<int32_t>(command)});
    KEM_EventSet(event);
  } catch (...) {
    if (doc) XmlDocument_destroy(doc);
    throw;
  }
}

XmlDocument* Connection::DocumentQueue::get(int& command) {
  for (;;) {
    if (KEM_EventWait(event, KEM_WAIT_INFINITE) != 0) {
      // The event is gone: nothing will ever arrive.
      command = 0;
      return nullptr;
    }
    LMutexHold g(gate);
    if (!docs.empty()) {
      Entry e = docs.front();
      docs.pop_front();
      if (docs.empty() && !released) KEM_EventReset(event);
      command = e.command;
      return e.doc;
    }
    if (released) {
      command = 0;
      return nullptr;
    }
    // Woken for an entry that another get took first.
    KEM_EventReset(event);
  }
}

void Connection::DocumentQueue::releaseWaiting() {
  LMutexHold g(gate);
  released = true;
  KEM_EventSet(event);
}

void Connection::DocumentQueue::clear() {
  std::deque<Entry> gone;
  {
    LMutexHold g(gate);
    gone.swap(docs);
    if (!released) KEM_EventReset(event);
  }
  destroyAll(gone);
}

void Connection::DocumentQueue::reset() {
  std::deque<Entry> gone;
  {
    LMutexHold g(gate);
    gone.swap(docs);
    released = false;
    KEM_EventReset(event);
  }
  destroyAll(gone);
}

size_t Connection::DocumentQueue::size() {
  LMutexHold g(gate);
  return docs.size();
}
