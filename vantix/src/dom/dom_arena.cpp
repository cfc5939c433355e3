// Per-document storage: bump allocation in growing blocks, size-class free
// lists, and text buffers that are wiped when released.
#include "vantix/dom_arena.h"

#include <string.h>

#include <new>

namespace vantix {

namespace {

constexpr size_t kMaxBlock = 64 * 1024;
constexpr size_t kTextHeader = sizeof(uint32_t);  // capacity in units

// Overwrites memory so that the compiler cannot drop the stores.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace

DomArena::~DomArena() {
  Block* b = blocks_;
  while (b) {
    Block* next = b->next;
    ::operator delete(b);
    b = next;
  }
}

void DomArena::newBlock(size_t atLeast) {
  size_t size = nextBlockSize_;
  while (size < atLeast + sizeof(Block)) size *= 2;
  if (nextBlockSize_ < kMaxBlock) nextBlockSize_ *= 2;
  Block* b = static_cast<Block*>(::operator new(size));
  b->next = blocks_;
  b->size = size;
  blocks_ = b;
  cur_ = reinterpret_cast<char*>(b) + ((sizeof(Block) + kGrain - 1) / kGrain) * kGrain;
  end_ = reinterpret_cast<char*>(b) + size;
}

void* DomArena::allocate(size_t bytes) {
  size_t c = (bytes + kGrain - 1) / kGrain;
  if (c == 0) c = 1;
  if (c > kClasses) return ::operator new(bytes);
  if (void* p = free_[c]) {
    free_[c] = *static_cast<void**>(p);
    return p;
  }
  size_t n = c * kGrain;
  if (static_cast<size_t>(end_ - cur_) < n) newBlock(n);
  void* p = cur_;
  cur_ += n;
  return p;
}

void DomArena::release(void* p, size_t bytes) {
  if (!p) return;
  size_t c = (bytes + kGrain - 1) / kGrain;
  if (c == 0) c = 1;
  if (c > kClasses) {
    ::operator delete(p);
    return;
  }
  *static_cast<void**>(p) = free_[c];
  free_[c] = p;
}

unicode* DomArena::newText(size_t units) {
  size_t cap = units + 1;
  char* raw = static_cast<char*>(allocate(kTextHeader + cap * sizeof(unicode)));
  uint32_t c32 = static_cast<uint32_t>(cap);
  memcpy(raw, &c32, sizeof c32);
  unicode* s = reinterpret_cast<unicode*>(raw + kTextHeader);
  s[units] = 0;
  return s;
}

unicode* DomArena::copyText(const unicode* s, size_t n) {
  unicode* t = newText(n);
  if (n) DSmemcpy(t, s, n * sizeof(unicode));
  return t;
}

unicode* DomArena::copyText(const unicode* s) {
  if (!s) return nullptr;
  return copyText(s, DSunilen(s));
}

void DomArena::freeText(unicode* s) {
  if (!s) return;
  char* raw = reinterpret_cast<char*>(s) - kTextHeader;
  uint32_t cap;
  memcpy(&cap, raw, sizeof cap);
  size_t bytes = kTextHeader + static_cast<size_t>(cap) * sizeof(unicode);
  wipe(raw, bytes);
  release(raw, bytes);
}

}  // namespace vantix
