// Collecting to-buffer batches in a segment chain.
#include "segments/collect.h"

#include "jni/jni_util.h"

namespace moxl {

// Links each new segment before `fill` writes to it, so a failed or empty call leaves that segment
// in the chain with a count of 0. Nothing is freed on failure: the caller releases the chain in
// both cases.
bool CollectSegments(JNIEnv* env, _databuffer** chain, size_t itemSize, const char* operation, const char* oomText,
                     SegmentFill fill, void* state) {
  for (;;) {
    _databuffer* segment = NextSegment(chain);
    if (segment == nullptr) {
      ThrowJavaException(env, kOutOfMemory, oomText);
      return false;
    }
    uint32_t count = 0;
    const int rc = fill(state, segment->data, kSegmentDataSize, &count);
    if (ThrowIfFailed(env, rc, operation)) return false;
    if (count == 0) return true;
    if (!AddSegmentItems(*chain, segment, count, itemSize)) {
      ThrowMXException(env, operation, kOverrunCode);
      return false;
    }
  }
}

}  // namespace moxl
