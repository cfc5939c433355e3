// Heap accounting for the benchmark: this binary defines malloc and its kin
// (forwarding to glibc), so every allocation of every library it links, and
// every operator new (which ends in malloc), passes through here. Counting
// is off unless a scope switches it on; the timed runs pay one branch.
//
// One measurement at a time: the benchmark counts in a thread of its own
// while the main thread waits for it.
#ifndef VANTIX_BENCH_ALLOC_COUNTER_H
#define VANTIX_BENCH_ALLOC_COUNTER_H

#include <stddef.h>

namespace bench {

struct AllocStats {
  size_t allocations;  // calls that returned new memory (malloc, calloc, realloc, aligned)
  long long peakBytes; // highest live heap above the level at start
};

// Starts counting from zero; live bytes start at 0 (frees of older blocks may
// take the level below it).
void startCounting();
// Stops counting and returns what was seen since startCounting().
AllocStats stopCounting();

}  // namespace bench

#endif
