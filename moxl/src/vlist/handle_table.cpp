// The table of live iterators.
#include "vlist/handle_table.h"

namespace moxl {

namespace {
constexpr uint32_t kLastId = 0x7FFFFFFFu;

// Checked on the full 64 bits before the ids are narrowed to the 32-bit key; otherwise 4294967297
// would be cut to 1 and match another iterator.
bool validId(int64_t id) { return id > 0 && id <= static_cast<int64_t>(kLastId); }
}  // namespace

uint32_t IteratorTable::Add(DDCIter* iter) {
  std::lock_guard<std::mutex> hold(lock_);
  // The limit also guarantees that the search below ends, since at most 4095 ids are taken at that
  // point. 0 can signal a full table because ids start at 1 and wrap from kLastId back to 1.
  if (slots_.size() >= kCapacity) return 0;
  while (slots_.count(next_) != 0) next_ = next_ == kLastId ? 1 : next_ + 1;
  const uint32_t id = next_;
  next_ = next_ == kLastId ? 1 : next_ + 1;
  slots_[id] = Slot{iter, false};
  return id;
}

DDCIter* IteratorTable::Acquire(int64_t id) {
  if (!validId(id)) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = slots_.find(static_cast<uint32_t>(id));
  // A busy record is refused at once instead of waited for.
  if (it == slots_.end() || it->second.busy) return nullptr;
  it->second.busy = true;
  return it->second.iter;
}

void IteratorTable::Release(int64_t id) {
  if (!validId(id)) return;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = slots_.find(static_cast<uint32_t>(id));
  if (it != slots_.end()) it->second.busy = false;
}

DDCIter* IteratorTable::Remove(int64_t id) {
  if (!validId(id)) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = slots_.find(static_cast<uint32_t>(id));
  // A busy id stays in the table, so whoever holds the record must Release it before it can be
  // removed.
  if (it == slots_.end() || it->second.busy) return nullptr;
  DDCIter* iter = it->second.iter;
  slots_.erase(it);
  return iter;
}

// Answers for a busy id as well. The handle is read under the lock, so Remove cannot take the
// record out in the meantime.
bool IteratorTable::LibraryHandle(int64_t id, uint32_t* handle) {
  if (!validId(id)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = slots_.find(static_cast<uint32_t>(id));
  if (it == slots_.end()) return false;
  *handle = it->second.iter->phIterator;
  return true;
}

IteratorTable& Iterators() {
  static IteratorTable* table = new IteratorTable();  // lives as long as the library
  return *table;
}

}  // namespace moxl
