// The result buffers the stand-in fills, and what the calls on entries
// share to fill them: entry-information records and value records.
#ifndef DIRSERVER_BUFFER_WRITER_H
#define DIRSERVER_BUFFER_WRITER_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "internal.h"

namespace dirserver {
namespace detail {

// A caller's buffer: records from the front, what they point to from the
// back. Alignment is of absolute addresses, as AlignPtr reads them.
class BufferWriter {
 public:
  BufferWriter(void* base, size_t size) : base_(static_cast<uint8_t*>(base)), back_(size) {}
  size_t front() const { return front_; }
  void mark() {
    markFront_ = front_;
    markBack_ = back_;
  }
  void rollback() {
    front_ = markFront_;
    back_ = markBack_;
  }
  void alignFront() {
    uintptr_t a = reinterpret_cast<uintptr_t>(base_ + front_);
    front_ += (8 - (a & 7)) & 7;
  }
  bool put(const void* p, size_t n) {
    if (front_ + n > back_) return false;
    std::memcpy(base_ + front_, p, n);
    front_ += n;
    return true;
  }
  bool put32(uint32_t v) { return put(&v, 4); }
  bool putStamp(uint32_t seconds) {
    DDSTIMESTAMP t{seconds, 1, 0};
    return put(&t, 8);
  }
  // Room for n bytes at the back, 8-aligned; null when full.
  uint8_t* back(size_t n) {
    if (n > back_ - front_) return nullptr;
    uintptr_t at = reinterpret_cast<uintptr_t>(base_ + back_ - n) & ~static_cast<uintptr_t>(7);
    if (at < reinterpret_cast<uintptr_t>(base_ + front_)) return nullptr;
    back_ = static_cast<size_t>(at - reinterpret_cast<uintptr_t>(base_));
    return base_ + back_;
  }
  // A terminated copy of a text at the back; null when full.
  const unicode* text(const U16& s) {
    uint8_t* p = back((s.size() + 1) * 2);
    if (p == nullptr) return nullptr;
    std::memcpy(p, s.data(), s.size() * 2);
    std::memset(p + s.size() * 2, 0, 2);
    return reinterpret_cast<const unicode*>(p);
  }
  bool putText(const U16& s) {
    alignFront();
    if (front_ + sizeof(void*) > back_) return false;
    const unicode* t = text(s);
    return t != nullptr && put(&t, sizeof t);
  }

 private:
  uint8_t* base_;
  size_t front_ = 0;
  size_t back_;
  size_t markFront_ = 0, markBack_ = 0;
};

// An entry's information record of `fields`; false (nothing kept) when it
// does not fit.
bool entryInfoRecord(dirstore::Session& s, const dirstore::Entry& e, uint32_t fields, bool typeless,
                     BufferWriter* w);
// Whether an entry passes a list filter (null: every one).
bool listPasses(dirstore::Session& s, const dirstore::Entry& e, const DDCListFilter* f);
// Whether entries of the class are containers.
bool containerClass(const std::string& name);
// The values a read of the entry hands out, in attribute then stamp order.
int readSnapshot(dirstore::Session& s, uint32_t entry, const DDCReadFilter* f, uint32_t infoType,
                 std::vector<dirstore::Value>* out);
// Lays one value out: its record at `slot`, its name (once per attribute,
// kept in *names) and data at the back. False when it does not fit.
bool valueRecord(dirstore::Session& s, const dirstore::Value& v, uint32_t infoType, BufferWriter* w,
                 std::map<uint32_t, const unicode*>* names, uint8_t* slot);

}  // namespace detail
}  // namespace dirserver

#endif
