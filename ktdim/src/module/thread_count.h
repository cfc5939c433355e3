// Counting the module's threads in and out (KTIMThreadCount) and reading
// the exit flag, with atomic operations. Any thread.
#ifndef KTDIM_MODULE_THREAD_COUNT_H
#define KTDIM_MODULE_THREAD_COUNT_H

#include "ktdim/ktdim.h"

namespace ktdim {
namespace module {

inline void countIn() { __atomic_add_fetch(&KTIMThreadCount, 1, __ATOMIC_SEQ_CST); }
inline void countOut() { __atomic_sub_fetch(&KTIMThreadCount, 1, __ATOMIC_SEQ_CST); }
inline int threads() { return __atomic_load_n(&KTIMThreadCount, __ATOMIC_SEQ_CST); }
inline bool exiting() { return __atomic_load_n(&exitIMService, __ATOMIC_SEQ_CST) != 0; }

// Counts the calling thread in for its scope.
class CountedThread {
 public:
  CountedThread() { countIn(); }
  ~CountedThread() { countOut(); }
  CountedThread(const CountedThread&) = delete;
  CountedThread& operator=(const CountedThread&) = delete;
};

}  // namespace module
}  // namespace ktdim

#endif
