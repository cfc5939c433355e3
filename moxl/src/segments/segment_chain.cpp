// The segment chain of the to-buffer collections.
#include "segments/segment_chain.h"

#include <cstdint>
#include <cstdlib>

// Builds and reads chains of fixed-size segments. NextSegment links an empty segment at the tail,
// AddSegmentItems then books its count there and in the first segment's total, and SegmentWalker
// or SegmentCursor later reads up to that total, item by item or segment by segment. Both readers
// only borrow the chain, so FreeChain must come after them.
_databuffer* NextSegment(_databuffer** chain) {
  auto* segment = static_cast<_databuffer*>(std::malloc(sizeof(_databuffer)));
  if (segment == nullptr) return nullptr;
  segment->pNext = nullptr;
  segment->nTotalItems = 0;
  segment->nItemsThisSegment = 0;
  if (*chain == nullptr) {
    *chain = segment;
  } else {
    _databuffer* last = *chain;
    while (last->pNext != nullptr) last = last->pNext;
    last->pNext = segment;
  }
  return segment;
}

void FreeChain(_databuffer* chain) {
  while (chain != nullptr) {
    // Read before the free, since the link lies in the block being freed.
    _databuffer* next = chain->pNext;
    std::free(chain);
    chain = next;
  }
}

namespace moxl {

bool AddSegmentItems(_databuffer* chain, _databuffer* segment, int64_t count, size_t itemSize) {
  if (chain == nullptr || segment == nullptr || count < 0) return false;
  // Dividing keeps the check free of overflow. With itemSize 100, 64512 / 100 gives 645, so 645
  // items pass and 646 are refused.
  if (itemSize != 0 && static_cast<uint64_t>(count) > kSegmentDataSize / itemSize) return false;
  if (count > INT32_MAX - static_cast<int64_t>(chain->nTotalItems)) return false;
  segment->nItemsThisSegment = static_cast<int32_t>(count);
  chain->nTotalItems += static_cast<int32_t>(count);
  return true;
}

SegmentWalker::SegmentWalker(const _databuffer* chain, size_t itemSize)
    : segment_(chain), itemSize_(itemSize), total_(chain != nullptr ? chain->nTotalItems : 0) {
  if (total_ < 0) {
    overrun_ = true;
    total_ = 0;
  }
}

const unsigned char* SegmentWalker::Next() {
  if (overrun_ || taken_ >= total_) return nullptr;
  // Skip segments whose items are all taken (or that hold none).
  while (segment_ != nullptr && inSegment_ >= segment_->nItemsThisSegment) {
    segment_ = segment_->pNext;
    inSegment_ = 0;
  }
  if (segment_ == nullptr || itemSize_ == 0 || segment_->nItemsThisSegment < 0 ||
      static_cast<uint64_t>(segment_->nItemsThisSegment) > kSegmentDataSize / itemSize_) {
    overrun_ = true;
    return nullptr;
  }
  const unsigned char* item = segment_->data + static_cast<size_t>(inSegment_) * itemSize_;
  ++inSegment_;
  ++taken_;
  return item;
}

SegmentCursor::SegmentCursor(const _databuffer* chain)
    : segment_(chain), total_(chain != nullptr ? chain->nTotalItems : 0) {
  if (total_ < 0) {
    overrun_ = true;
    total_ = 0;
  }
}

bool SegmentCursor::NextSegment(const unsigned char** data, int32_t* count) {
  if (overrun_) return false;
  // The first call must yield the first segment, so the step forward begins with the second call.
  if (started_ && segment_ != nullptr) segment_ = segment_->pNext;
  started_ = true;
  while (taken_ < total_) {
    if (segment_ == nullptr || segment_->nItemsThisSegment < 0) {
      overrun_ = true;
      return false;
    }
    int32_t n = segment_->nItemsThisSegment;
    if (n > 0) {
      // Caps the last segment at the total: with 5 in all and 3 taken, a segment of 4 yields 2.
      if (n > total_ - taken_) n = total_ - taken_;
      taken_ += n;
      *data = segment_->data;
      *count = n;
      return true;
    }
    segment_ = segment_->pNext;
  }
  return false;
}

}  // namespace moxl
