// Per-document storage: bump allocation in growing blocks, size-class free
// lists, a separate pool for texts (wiped when released, one by one or all at
// once), tracked heap pieces, and a small per-thread cache of released blocks.
#include "dom/dom_arena.h"

#include <pthread.h>
#include <string.h>

#include <atomic>
#include <new>

#include "dom/dom_text.h"

namespace vantix {

namespace {

// Blocks grow with the pool: each new one is half the size of all before it
// (from 4 KB up to kMaxBlock), so the part of the last block a document
// leaves unused stays below a third of its storage. The largest stays below
// the size from which the C library maps every allocation afresh (128 KB):
// blocks come from its heap, which keeps released ones for the next
// document, with their pages.
constexpr size_t kMinBlock = 4096;
constexpr size_t kMaxBlock = 120 * 1024;
constexpr size_t kTextHeader = sizeof(uint32_t);  // capacity in units
// Released blocks kept per thread for the next document, in bytes.
constexpr size_t kCacheBytes = 4 * 1024 * 1024;

// Overwrites memory so that the compiler cannot drop the stores.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// Released blocks of this thread, kept for the next document. A block holds
// no data by then: every text in it was wiped (one by one or by wipeTexts).
struct CachedBlock {
  CachedBlock* next;
  size_t size;
};

// Blocks are multiples of kMinBlock up to kMaxBlock: kept in one list per
// size, so that taking one looks at a few lists, never at every block (a
// thread that releases the documents another thread builds keeps a full
// cache of small blocks).
struct BlockCache {
  static constexpr size_t kSizes = kMaxBlock / kMinBlock;
  CachedBlock* heads[kSizes] = {};
  size_t bytes = 0;

  // Takes a block of the smallest size of at least `want` bytes, or null.
  void* take(size_t want, size_t* size) {
    for (size_t k = want <= kMinBlock ? 0 : (want - 1) / kMinBlock; k < kSizes; ++k) {
      CachedBlock* b = heads[k];
      if (!b) continue;
      heads[k] = b->next;
      bytes -= b->size;
      *size = b->size;
      return b;
    }
    return nullptr;
  }
  bool put(void* block, size_t size) {
    if (size % kMinBlock != 0 || size > kMaxBlock || bytes + size > kCacheBytes) return false;
    CachedBlock* b = static_cast<CachedBlock*>(block);
    const size_t k = size / kMinBlock - 1;
    b->next = heads[k];
    b->size = size;
    heads[k] = b;
    bytes += size;
    return true;
  }
  void drop() {
    for (CachedBlock*& head : heads) {
      while (head) {
        CachedBlock* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
    bytes = 0;
  }
};

// Each thread's cache hangs on a thread-specific key rather than in a
// thread_local object: registering a thread_local's destructor may need
// memory, and the C library ends the process when it gets none. Setting a
// key's value needs none for the first keys of a process and reports a
// failure otherwise; without a cache the blocks simply go to the heap.
// At the thread's end the key's destructor frees the cache and leaves a
// mark, so blocks released later in the thread's exit go to the heap.
BlockCache closedCache;  // the mark of a thread whose cache has gone

struct CacheKey {
  pthread_key_t key;
  std::atomic<bool> made;  // read by every thread; false once the key went
  CacheKey() : made(false) { made.store(pthread_key_create(&key, &CacheKey::threadEnds) == 0); }
  // The library is being unloaded (or the process ends): no thread may call
  // into it again, so the key goes, and with it the calling thread's cache.
  ~CacheKey() {
    if (!made.exchange(false)) return;
    BlockCache* own = static_cast<BlockCache*>(pthread_getspecific(key));
    if (own && own != &closedCache) {
      own->drop();
      delete own;
    }
    pthread_key_delete(key);
  }
  static void threadEnds(void* value) {
    BlockCache* cache = static_cast<BlockCache*>(value);
    if (cache != &closedCache) {
      cache->drop();
      delete cache;
    }
    if (theKey().made.load()) pthread_setspecific(theKey().key, &closedCache);
  }
  static CacheKey& theKey() {
    static CacheKey k;
    return k;
  }
};

// The calling thread's cache; made on first use when `make` is set. Null
// when the thread has none (and none can be made, or it is ending).
BlockCache* threadCache(bool make) {
  CacheKey& k = CacheKey::theKey();
  if (!k.made.load()) return nullptr;
  BlockCache* cache = static_cast<BlockCache*>(pthread_getspecific(k.key));
  if (cache == &closedCache) return nullptr;
  if (cache || !make) return cache;
  cache = new (std::nothrow) BlockCache();
  if (!cache) return nullptr;
  if (pthread_setspecific(k.key, cache) != 0) {
    delete cache;
    return nullptr;
  }
  return cache;
}

size_t classOf(size_t bytes) {
  size_t c = (bytes + DomArena::kGrain - 1) / DomArena::kGrain;
  return c ? c : 1;
}

constexpr size_t blockHeader(size_t header) { return (header + 15) / 16 * 16; }

}  // namespace

DomArena::~DomArena() {
  wipeTexts();
  ::operator delete(extras_);
  ::operator delete(names_);
  while (large_) {
    Large* next = large_->next;
    ::operator delete(large_);
    large_ = next;
  }
  dropBlocks(body_);
  dropBlocks(texts_);
}

// Gives every block of a pool back: to this thread's cache while it has room,
// else to the heap.
void DomArena::dropBlocks(Pool& p) {
  Block* b = p.blocks;
  while (b) {
    Block* next = b->next;
    BlockCache* cache = threadCache(true);
    if (!cache || !cache->put(b, b->size)) ::operator delete(b);
    b = next;
  }
  p.blocks = nullptr;
  p.cur = p.end = nullptr;
  p.total = 0;
}

void DomArena::newBlock(Pool& p, size_t atLeast) {
  const size_t header = blockHeader(sizeof(Block));
  size_t want = p.total / 2;
  if (want < kMinBlock) want = kMinBlock;
  if (want > kMaxBlock) want = kMaxBlock;
  want = (want + kMinBlock - 1) / kMinBlock * kMinBlock;
  if (want < atLeast + header) want = atLeast + header;
  size_t size = 0;
  BlockCache* cache = threadCache(false);
  Block* b = cache ? static_cast<Block*>(cache->take(want, &size)) : nullptr;
  if (!b) {
    size = want;
    b = static_cast<Block*>(::operator new(size));
  }
  p.total += size;
  if (p.blocks) p.blocks->used = p.cur;
  b->next = p.blocks;
  b->size = size;
  b->used = nullptr;
  p.blocks = b;
  p.cur = reinterpret_cast<char*>(b) + header;
  p.end = reinterpret_cast<char*>(b) + size;
}

void* DomArena::take(Pool& p, size_t bytes) {
  size_t c = classOf(bytes);
  if (void* piece = p.free[c]) {
    p.free[c] = *static_cast<void**>(piece);
    return piece;
  }
  size_t n = c * kGrain;
  if (static_cast<size_t>(p.end - p.cur) < n) newBlock(p, n);
  void* piece = p.cur;
  p.cur += n;
  return piece;
}

void DomArena::give(Pool& p, void* piece, size_t bytes) {
  size_t c = classOf(bytes);
  *static_cast<void**>(piece) = p.free[c];
  p.free[c] = piece;
}

void* DomArena::allocateLarge(size_t bytes, bool text) {
  Large* h = static_cast<Large*>(::operator new(sizeof(Large) + bytes));
  h->prev = nullptr;
  h->next = large_;
  h->bytes = bytes;
  h->text = text ? 1 : 0;
  if (large_) large_->prev = h;
  large_ = h;
  return h + 1;
}

void DomArena::releaseLarge(void* p) {
  Large* h = static_cast<Large*>(p) - 1;
  if (h->prev) {
    h->prev->next = h->next;
  } else {
    large_ = h->next;
  }
  if (h->next) h->next->prev = h->prev;
  ::operator delete(h);
}

void* DomArena::allocate(size_t bytes) {
  if (bytes > kMaxSmall) return allocateLarge(bytes, false);
  return take(body_, bytes);
}

void DomArena::release(void* p, size_t bytes) {
  if (!p) return;
  if (bytes > kMaxSmall) {
    releaseLarge(p);
    return;
  }
  give(body_, p, bytes);
}

unicode* DomArena::newText(size_t units) {
  size_t cap = units + 1;
  size_t bytes = kTextHeader + cap * sizeof(unicode);
  char* raw = static_cast<char*>(bytes > kMaxSmall ? allocateLarge(bytes, true)
                                                   : take(texts_, bytes));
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
  size_t n = 0;
  while (s[n]) ++n;
  return copyText(s, n);
}

void DomArena::freeText(unicode* s) {
  if (!s) return;
  char* raw = reinterpret_cast<char*>(s) - kTextHeader;
  uint32_t cap;
  memcpy(&cap, raw, sizeof cap);
  size_t bytes = kTextHeader + static_cast<size_t>(cap) * sizeof(unicode);
  wipe(raw, bytes);
  if (bytes > kMaxSmall) {
    releaseLarge(raw);
  } else {
    give(texts_, raw, bytes);
  }
}

size_t DomArena::textCapacity(const unicode* s) {
  uint32_t cap;
  memcpy(&cap, reinterpret_cast<const char*>(s) - kTextHeader, sizeof cap);
  return cap;
}

size_t DomArena::textLength(const unicode* s) {
  return s ? domtext::readableLength(s, textCapacity(s)) : 0;
}

// The used part of every text block (released pieces in it are wiped again,
// which is harmless) and every large text.
void DomArena::wipeTexts() {
  const size_t header = blockHeader(sizeof(Block));
  for (Block* b = texts_.blocks; b; b = b->next) {
    char* from = reinterpret_cast<char*>(b) + header;
    char* to = b == texts_.blocks ? texts_.cur : b->used;
    if (to > from) wipe(from, static_cast<size_t>(to - from));
  }
  for (Large* h = large_; h; h = h->next) {
    if (h->text) wipe(h + 1, h->bytes);
  }
}

}  // namespace vantix

namespace vantix {

namespace {

// Doubles an open-addressed table (linear probing) from `first` slots: every
// used slot (used(slot)) moves to the probe run of home(slot, slots).
template <class Slot, class Used, class Home>
void growTable(Slot*& table, size_t& slots, size_t first, Used used, Home home) {
  size_t n = slots ? slots * 2 : first;
  Slot* grown = static_cast<Slot*>(::operator new(n * sizeof(Slot)));
  for (size_t i = 0; i < n; ++i) grown[i] = Slot{};
  for (size_t i = 0; i < slots; ++i) {
    if (!used(table[i])) continue;
    size_t k = home(table[i], n);
    while (used(grown[k])) k = (k + 1) & (n - 1);
    grown[k] = table[i];
  }
  ::operator delete(table);
  table = grown;
  slots = n;
}

}  // namespace

void DomArena::growNames() {
  growTable(names_, nameSlots_, 64, [](const Name& e) { return e.text != nullptr; },
            [](const Name& e, size_t n) { return static_cast<size_t>(e.hash) & (n - 1); });
}

// Names live with the node bodies (they are never released one by one and
// never wiped), so the text blocks hold data only.
namespace {

// Whether two terminated texts are equal.
inline bool sameName(const unicode* a, const unicode* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// A unit at a time; a final mix spreads the high bits into the slot index.
inline uint64_t nameHash(const unicode* s, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < n; ++i) h = (h ^ s[i]) * 0xC4CEB9FE1A85EC53ULL;
  h ^= n;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 29;
  return h;
}

}  // namespace

const unicode* DomArena::findName(const unicode* s) const {
  if (!s || !nameSlots_) return nullptr;
  size_t n = 0;
  while (s[n]) ++n;
  const uint64_t h = nameHash(s, n);
  for (size_t k = h & (nameSlots_ - 1); names_[k].text; k = (k + 1) & (nameSlots_ - 1)) {
    const Name& e = names_[k];
    if (e.hash == h && sameName(e.text, s)) return e.text;
  }
  return nullptr;
}

unicode* DomArena::intern(const unicode* s) {
  if (!s) return nullptr;
  size_t n = 0;
  while (s[n]) ++n;
  // The names met last, by length and first and last unit: most names
  // repeat (a document has few distinct names), and one comparison of the
  // texts then finds the copy.
  Recent& r = recent_[(n * 7 + (n ? s[0] * 3 + s[n - 1] : 0)) % kRecent];
  if (r.text && r.length == n && memcmp(r.text, s, n * sizeof(unicode)) == 0) return r.text;
  const uint64_t h = nameHash(s, n);
  if (2 * (nameCount_ + 1) > nameSlots_) growNames();
  size_t k = h & (nameSlots_ - 1);
  for (; names_[k].text; k = (k + 1) & (nameSlots_ - 1)) {
    const Name& e = names_[k];
    if (e.hash == h && sameName(e.text, s)) {
      r = Recent{e.text, n};
      return e.text;
    }
  }
  unicode* t = static_cast<unicode*>(allocate((n + 1) * sizeof(unicode)));
  memcpy(t, s, (n + 1) * sizeof(unicode));
  names_[k].text = t;
  names_[k].hash = h;
  ++nameCount_;
  r = Recent{t, n};
  return t;
}

// Node extras: linear probing on the node's address; removal shifts the
// entries behind back into the hole, so the table needs no markers.
namespace {
inline size_t slotOf(const void* node, size_t slots) {
  uint64_t h = reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(h >> 32) & (slots - 1);
}
}  // namespace

void DomArena::growExtras() {
  growTable(extras_, extrasSlots_, 16, [](const ExtrasSlot& e) { return e.node != nullptr; },
            [](const ExtrasSlot& e, size_t n) { return slotOf(e.node, n); });
}

DomArena::NodeExtras* DomArena::extras(const void* node, bool make) {
  if (extrasSlots_) {
    for (size_t k = slotOf(node, extrasSlots_); extras_[k].node; k = (k + 1) & (extrasSlots_ - 1)) {
      if (extras_[k].node == node) return &extras_[k].extras;
    }
  }
  if (!make) return nullptr;
  if (2 * (extrasCount_ + 1) > extrasSlots_) growExtras();
  size_t k = slotOf(node, extrasSlots_);
  while (extras_[k].node) k = (k + 1) & (extrasSlots_ - 1);
  extras_[k].node = node;
  extras_[k].extras = NodeExtras{nullptr, nullptr};
  ++extrasCount_;
  return &extras_[k].extras;
}

void DomArena::dropExtras(const void* node) {
  if (!extrasSlots_) return;
  const size_t mask = extrasSlots_ - 1;
  size_t hole = slotOf(node, extrasSlots_);
  while (extras_[hole].node != node) {
    if (!extras_[hole].node) return;
    hole = (hole + 1) & mask;
  }
  extras_[hole].node = nullptr;
  --extrasCount_;
  // Entries after the hole that would no longer be found move into it.
  for (size_t k = (hole + 1) & mask; extras_[k].node; k = (k + 1) & mask) {
    size_t home = slotOf(extras_[k].node, extrasSlots_);
    // Its home lies outside (hole, k] (cyclically): the hole is on its way.
    bool movable = hole <= k ? (home <= hole || home > k) : (home <= hole && home > k);
    if (!movable) continue;
    extras_[hole] = extras_[k];
    extras_[k].node = nullptr;
    hole = k;
  }
}

}  // namespace vantix
