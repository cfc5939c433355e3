// Collecting the batches of a to-buffer call in a segment chain: the call
// is repeated, each time into a new segment, until it yields no item.
// Conventions of jni_util.h; the chain is the caller's (FreeChain).
#ifndef MOXL_SEGMENTS_COLLECT_H
#define MOXL_SEGMENTS_COLLECT_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "segments/segment_chain.h"

namespace moxl {

// One call of the library into `data` (`size` bytes); its code, the items
// it wrote in *count.
using SegmentFill = int (*)(void* state, void* data, uint32_t size, uint32_t* count);

// Repeats `fill` into new segments of *chain until a call yields no item.
// True when the loop ended so; otherwise an exception is pending:
// OutOfMemoryError `oomText` when a segment cannot be had, MXException
// (operation, code) for a nonzero code, MXException(operation, -255) when
// a count runs past a segment's data at `itemSize` bytes an item (itemSize
// 0: records of varying size, only the total is bounded).
bool CollectSegments(JNIEnv* env, _databuffer** chain, size_t itemSize, const char* operation, const char* oomText,
                     SegmentFill fill, void* state);

// The same with a callable: int(void* data, uint32_t size, uint32_t* count).
template <class F>
bool CollectSegments(JNIEnv* env, _databuffer** chain, size_t itemSize, const char* operation, const char* oomText,
                     F&& fill) {
  return CollectSegments(
      env, chain, itemSize, operation, oomText,
      [](void* state, void* data, uint32_t size, uint32_t* count) { return (*static_cast<std::remove_reference_t<F>*>(state))(data, size, count); },
      &fill);
}

}  // namespace moxl

#endif
