// The segment chain: the growable buffer in which the bridge collects the
// batches that the library's to-buffer calls return. Each segment holds a
// 64512-byte data area of fixed-size items laid one after the other; the
// first segment's nTotalItems counts the items of the whole chain.
//
// The chain and its segments are malloc'd and owned by the caller, who
// frees them with FreeChain. Pure memory work: any thread, no shared state.
#ifndef MOXL_SEGMENTS_SEGMENT_CHAIN_H
#define MOXL_SEGMENTS_SEGMENT_CHAIN_H

#include <cstddef>
#include <cstdint>

// The room of one segment's data area, the size passed to the library.
constexpr uint32_t kSegmentDataSize = 64512;

struct _databuffer {
  _databuffer* pNext;          // the next segment, null at the end
  int32_t nTotalItems;         // first segment only: the items of all segments
  int32_t nItemsThisSegment;   // the items in this segment's data
  unsigned char data[kSegmentDataSize];
};
static_assert(offsetof(_databuffer, data) == 16, "segment header is 16 bytes");
static_assert(sizeof(_databuffer) == 16 + kSegmentDataSize, "segment is its header and data");

// Appends a new segment (header zeroed, data not) at the end of *chain, or
// makes it the chain when *chain is null. The new segment, or null when it
// cannot be allocated (the chain is unchanged then).
_databuffer* NextSegment(_databuffer** chain);
// Frees every segment of the chain; null is allowed.
void FreeChain(_databuffer* chain);

namespace moxl {

// Records `count` items in `segment`, the last of `chain`, and adds them to
// the chain's total. False (nothing recorded) when the count is negative,
// would not fit the segment's data at `itemSize` bytes an item (itemSize 0:
// no size check), or would carry the total past INT32_MAX.
bool AddSegmentItems(_databuffer* chain, _databuffer* segment, int64_t count, size_t itemSize);

// Walks the fixed-size items of a chain in order: the first segment's
// items, then the next segment's, ending after the chain's total. A
// segment that claims more items than its data holds, or a chain whose
// segments hold fewer items than its total, ends the walk with overrun()
// true.
class SegmentWalker {
 public:
  SegmentWalker(const _databuffer* chain, size_t itemSize);
  // The next item's start, or null when the walk has ended.
  const unsigned char* Next();
  // True when the walk ended because the counts ran past the data.
  bool overrun() const { return overrun_; }
  // The number of items the chain claims in all (0 for a null chain).
  int32_t total() const { return total_; }

 private:
  const _databuffer* segment_;
  size_t itemSize_;
  int32_t total_;
  int32_t taken_ = 0;
  int32_t inSegment_ = 0;
  bool overrun_ = false;
};

// The start of each segment's data in turn, with the segment's item count,
// for items of varying size (records that say where the next begins).
// Same overrun rules for the counts, without a per-item size.
class SegmentCursor {
 public:
  explicit SegmentCursor(const _databuffer* chain);
  // Moves to the next segment that holds items: true with its data and
  // count; false at the end (when all claimed items were seen) or when the
  // segments hold fewer items than the total (overrun() then).
  bool NextSegment(const unsigned char** data, int32_t* count);
  bool overrun() const { return overrun_; }
  int32_t total() const { return total_; }

 private:
  const _databuffer* segment_;
  bool started_ = false;
  int32_t total_;
  int32_t taken_ = 0;
  bool overrun_ = false;
};

}  // namespace moxl

#endif
