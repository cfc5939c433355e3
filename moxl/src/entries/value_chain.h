// The values of one read: a chain of segments, each holding what one
// DDCReadToBuffer call returned, and the table of chains that MXEntry
// objects hold between calls.
//
// An MXEntry never holds an address: its raw buffer holds the 32-bit id of
// a chain in the table (as a 64-bit number in native byte order). An id
// that is not live (forged, or freed by cleanup) is refused, never used.
#ifndef MOXL_ENTRIES_VALUE_CHAIN_H
#define MOXL_ENTRIES_VALUE_CHAIN_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dirapi/entries.h"

// Bytes of one read result, and of a whole segment.
constexpr uint32_t kValueSegmentData = 65024;
// The reply size every read asks for.
constexpr uint32_t kReadReplySize = 64512;

// One segment of a value chain.
struct ValueSegment {
  ValueSegment* pNext;          // next segment, or null
  int32_t nTotalValues;         // first segment only: values in the whole chain
  int32_t nCumulativeValues;    // values in the segments before this one
  int32_t nValuesThisSegment;   // values in this one
  int32_t reserved;             // 0
  uint8_t data[kValueSegmentData];  // nValuesThisSegment DDCVALUE records, then what they point to
};
static_assert(offsetof(ValueSegment, data) == 24, "value segment header is 24 bytes");

// A chain of segments, freed with it.
class ValueChain {
 public:
  ValueChain() = default;
  ~ValueChain();
  ValueChain(const ValueChain&) = delete;
  ValueChain& operator=(const ValueChain&) = delete;

  ValueSegment* first() const { return head_; }
  int32_t total() const { return head_ != nullptr ? head_->nTotalValues : 0; }
  // A new zeroed segment at the end; null when it cannot be had.
  ValueSegment* append();
  // Removes and frees the last segment unless it is the first.
  void dropLastUnlessFirst();
  // The record of the value at 0-based position i, or null when no
  // segment holds it.
  const DDCVALUE* at(int32_t i) const;

 private:
  ValueSegment* head_ = nullptr;
  ValueSegment* tail_ = nullptr;
};

namespace moxl {

// The table of the chains MXEntry objects hold. Thread-safe; a chain
// found stays alive for its finder even when cleanup removes it meanwhile.
// A new id for the chain (ids are not reused until 2^32 have been given);
// 0 when the table is full.
uint32_t AddChain(std::shared_ptr<ValueChain> chain);
// The chain of a live id, or null.
std::shared_ptr<ValueChain> FindChain(uint32_t id);
// Forgets an id; false when it was not live.
bool RemoveChain(uint32_t id);
// Live ids.
size_t LiveChains();

// The raw buffer of an id (byte[8]), or null when it cannot be made.
jbyteArray RawBufferOf(JNIEnv* env, uint32_t id);
// The id an entry's raw buffer holds: 0 for a null buffer; false, with
// IllegalArgumentException(op), for a buffer that is not 8 bytes or an id
// above 32 bits.
bool IdOfRawBuffer(JNIEnv* env, jbyteArray raw, const char* op, uint32_t* id);

}  // namespace moxl

#endif
