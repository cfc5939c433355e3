// The table of live iterators: Java holds a small positive id, never an
// address, so a forged, stale or twice-freed handle is refused instead of
// followed. Ids are handed out from a counter and are not reused while live
// (they wrap only after 2^31 - 1). Thread-safe; a record taken out with
// Acquire is the taker's until it gives it back with Release or Remove.
#ifndef MOXL_VLIST_HANDLE_TABLE_H
#define MOXL_VLIST_HANDLE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "dirapi/iterator.h"

namespace moxl {

class IteratorTable {
 public:
  // The most iterators live at once.
  static constexpr size_t kCapacity = 4096;

  // A new id for the record; 0 when the table is full.
  uint32_t Add(DDCIter* iter);
  // The record of a live id, marked busy; null when the id is not live or
  // is busy in another call.
  DDCIter* Acquire(int64_t id);
  // Gives a record taken with Acquire back.
  void Release(int64_t id);
  // Takes a live id out of the table: its record, or null (not live, or busy).
  DDCIter* Remove(int64_t id);
  // The library's handle of a live iterator's record; false when not live.
  bool LibraryHandle(int64_t id, uint32_t* handle);

 private:
  struct Slot {
    DDCIter* iter;
    bool busy;
  };
  std::mutex lock_;
  std::unordered_map<uint32_t, Slot> slots_;
  uint32_t next_ = 1;
};

// The process's table of iterators.
IteratorTable& Iterators();

}  // namespace moxl

#endif
