// Per-document storage of the DOM: nodes, their texts, child lists, maps and
// small arrays come from blocks owned by the document instead of one heap
// allocation each. Freed pieces go to per-size free lists and are reused;
// the blocks themselves go back when the document and every node it made are
// gone (a caller may destroy detached nodes after their document).
//
// Texts come from blocks of their own, apart from node bodies and names, so
// that a whole document can be released at once: when the storage goes, every
// text still held is overwritten without visiting the nodes. Every text
// buffer is also overwritten with zeros when it is released one by one, because text
// nodes may carry passwords. Pieces larger than the size classes come from
// the heap and are tracked, so that they go with the storage.
//
// Released blocks are kept per thread (up to 4 MB) for the next document
// built on that thread: a stream of small documents
// then pays neither fresh blocks nor their page faults.
//
// Not thread-safe: a document and its storage are used by one thread at a time.
#ifndef VANTIX_SRC_DOM_DOM_ARENA_H
#define VANTIX_SRC_DOM_DOM_ARENA_H

#include <stddef.h>
#include <stdint.h>

#include "platform/plat_ucsfunc.h"

namespace vantix {

class DomArena {
 public:
  DomArena() = default;
  ~DomArena();
  DomArena(const DomArena&) = delete;
  DomArena& operator=(const DomArena&) = delete;

  // Memory of `bytes` bytes, 8-byte aligned; released with the same size.
  void* allocate(size_t bytes);
  void release(void* p, size_t bytes);

  // Text buffers: a buffer for `units` units plus the terminator (which is set
  // at index `units`); its capacity is recorded with it.
  unicode* newText(size_t units);
  // A copy of s (null for a null s).
  unicode* copyText(const unicode* s);
  // A copy of n units of s followed by a terminator.
  unicode* copyText(const unicode* s, size_t n);
  // Wipes and releases a buffer from newText/copyText (null is ignored).
  void freeText(unicode* s);
  // Units before the terminator of a buffer from newText/copyText (0 for
  // null), read several at a time within the buffer.
  static size_t textLength(const unicode* s);
  // Units a buffer from newText/copyText has room for, its terminator
  // included: all of them can be read.
  static size_t textCapacity(const unicode* s);

  // Names. The one copy of s kept for this storage (null for a null s): equal
  // names share one buffer, valid until the storage itself goes. Names are
  // never released one by one and are not wiped (they are markup, not data).
  unicode* intern(const unicode* s);
  // The copy intern keeps of s, or null when s is no name of this storage
  // (or is null); keeps nothing.
  const unicode* findName(const unicode* s) const;

  // The rarely used parts of nodes, kept beside them so that every node
  // stays small: the live lists of a node's children and the text of its
  // last substringData result. A node has an entry only while it needs one.
  struct NodeExtras {
    void* lists;      // the node's ChildNodeList chain, or null
    unicode* substr;  // a text of this storage, or null
  };
  // The node's entry: made when missing and `make` is set (std::bad_alloc
  // when the table cannot grow), else null when it has none.
  NodeExtras* extras(const void* node, bool make);
  // Forgets the node's entry; needs no memory.
  void dropExtras(const void* node);

  // Live node count: nodes made on this storage and not yet deleted.
  void nodeMade() { ++liveNodes_; }
  // Returns true when this was the last node.
  bool nodeGone() { return --liveNodes_ == 0; }
  size_t liveNodes() const { return liveNodes_; }

  // The object that owns this storage (the document).
  void setOwner(void* owner) { owner_ = owner; }
  void* owner() const { return owner_; }

  // Sizes are rounded up to a multiple of kGrain; pieces up to kMaxSmall
  // come from the blocks, larger ones from the heap.
  static constexpr size_t kGrain = 8;
  static constexpr size_t kMaxSmall = 512;

 private:
  static constexpr size_t kClasses = kMaxSmall / kGrain;
  struct Block {
    Block* next;
    size_t size;
    char* used;  // end of the used part once a newer block took over
  };
  // Bump allocation in a chain of blocks with per-class free lists.
  struct Pool {
    Block* blocks = nullptr;        // newest first
    char* cur = nullptr;            // bump pointer in the newest block
    char* end = nullptr;            // end of the newest block
    size_t total = 0;               // bytes of all blocks, for the next block's size
    void* free[kClasses + 1] = {};  // free lists by size class (index 0 unused)
  };
  // Header of a piece from the heap (larger than the size classes).
  struct Large {
    Large* prev;
    Large* next;
    size_t bytes;  // usable bytes after the header
    size_t text;   // 1 for a text buffer (wiped with the texts)
  };
  // Wipes every text buffer still held (the storage goes at once).
  void wipeTexts();
  static void* take(Pool& p, size_t bytes);
  static void give(Pool& p, void* piece, size_t bytes);
  static void newBlock(Pool& p, size_t atLeast);
  static void dropBlocks(Pool& p);
  void* allocateLarge(size_t bytes, bool text);
  void releaseLarge(void* p);
  struct Name {
    unicode* text;
    size_t hash;
  };
  void growNames();

  Pool body_;                      // nodes, lists, maps, arrays, names
  Pool texts_;                     // text buffers
  Large* large_ = nullptr;         // heap pieces still held
  // Names looked up lately (see intern).
  struct Recent {
    unicode* text;
    size_t length;
  };
  static constexpr size_t kRecent = 32;
  Recent recent_[kRecent] = {};
  struct ExtrasSlot {
    const void* node;  // null: free
    NodeExtras extras;
  };
  void growExtras();
  ExtrasSlot* extras_ = nullptr;   // open-addressed by node address (heap)
  size_t extrasSlots_ = 0;         // a power of two, or 0
  size_t extrasCount_ = 0;
  Name* names_ = nullptr;          // open-addressed name table (heap)
  size_t nameSlots_ = 0;           // a power of two, or 0
  size_t nameCount_ = 0;
  size_t liveNodes_ = 0;
  void* owner_ = nullptr;
};

// A growable array of trivially copyable values in a document's storage.
// The owner passes the arena to every call that may allocate or release.
template <class T>
class ArenaArray {
 public:
  uint32_t size() const { return size_; }
  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }
  void clear() { size_ = 0; }

  // Room for n values in all.
  void reserve(DomArena& a, uint32_t n) {
    if (n > cap_) grow(a, n);
  }

  void push(DomArena& a, T v) {
    if (size_ == cap_) grow(a, cap_ ? cap_ * 2 : 4);
    data_[size_++] = v;
  }
  // Removes element i; later elements move up.
  void erase(uint32_t i) {
    for (uint32_t k = i + 1; k < size_; ++k) data_[k - 1] = data_[k];
    --size_;
  }
  void free(DomArena& a) {
    if (data_) a.release(data_, cap_ * sizeof(T));
    data_ = nullptr;
    size_ = cap_ = 0;
  }

 private:
  void grow(DomArena& a, uint32_t ncap) {
    T* nd = static_cast<T*>(a.allocate(ncap * sizeof(T)));
    for (uint32_t k = 0; k < size_; ++k) nd[k] = data_[k];
    if (data_) a.release(data_, cap_ * sizeof(T));
    data_ = nd;
    cap_ = ncap;
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

}  // namespace vantix

#endif
