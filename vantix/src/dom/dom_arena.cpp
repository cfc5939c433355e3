// Per-document storage: bump allocation in growing blocks, size-class free
// lists, and text buffers that are wiped when released.
#include "vantix/dom_arena.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace vantix {

namespace {

constexpr size_t kMaxBlock = 1024 * 1024;
// Blocks from this size on have their pages faulted in with one call: a large
// tree otherwise takes one page fault per fresh page.
constexpr size_t kPrefaultFrom = 256 * 1024;
constexpr size_t kTextHeader = sizeof(uint32_t);  // capacity in units

// Overwrites memory so that the compiler cannot drop the stores.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// Asks the kernel to map the whole pages of [p, p + n) at once. Best effort:
// kernels without the request simply fault the pages in on first use.
void prefault(void* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

DomArena::~DomArena() {
  ::operator delete(names_);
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
  if (size >= kPrefaultFrom) prefault(b, size);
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
  if (n) memcpy(t, s, n * sizeof(unicode));  // a fresh buffer: never overlaps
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

namespace vantix {

void DomArena::growNames() {
  size_t slots = nameSlots_ ? nameSlots_ * 2 : 64;
  Name* grown = static_cast<Name*>(::operator new(slots * sizeof(Name)));
  for (size_t i = 0; i < slots; ++i) grown[i].text = nullptr;
  for (size_t i = 0; i < nameSlots_; ++i) {
    if (!names_[i].text) continue;
    size_t k = names_[i].hash & (slots - 1);
    while (grown[k].text) k = (k + 1) & (slots - 1);
    grown[k] = names_[i];
  }
  ::operator delete(names_);
  names_ = grown;
  nameSlots_ = slots;
}

unicode* DomArena::intern(const unicode* s) {
  if (!s) return nullptr;
  // FNV-1a over the units, with the length found on the way.
  size_t h = static_cast<size_t>(14695981039346656037ULL);
  size_t n = 0;
  for (; s[n]; ++n) {
    h ^= s[n];
    h *= static_cast<size_t>(1099511628211ULL);
  }
  if (2 * (nameCount_ + 1) > nameSlots_) growNames();
  size_t k = h & (nameSlots_ - 1);
  for (; names_[k].text; k = (k + 1) & (nameSlots_ - 1)) {
    const Name& e = names_[k];
    if (e.hash == h && memcmp(e.text, s, (n + 1) * sizeof(unicode)) == 0) return e.text;
  }
  unicode* t = copyText(s, n);
  names_[k].text = t;
  names_[k].hash = h;
  ++nameCount_;
  return t;
}

}  // namespace vantix
