// Atomic 32-bit counter operations; each is one locked instruction.
#include "platform/kem.h"

// Null targets yield 0 and change nothing. Increment and decrement return the new value, the
// exchanges the old one: from 5, an increment returns 6, an exchange-add of 1 returns 5.
extern "C" int32_t KEM_AtomicIncrement(volatile int32_t* target) {
  return target ? __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST) : 0;
}

extern "C" int32_t KEM_AtomicDecrement(volatile int32_t* target) {
  return target ? __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST) : 0;
}

extern "C" int32_t KEM_AtomicExchange(volatile int32_t* target, int32_t value) {
  return target ? __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST) : 0;
}

extern "C" int32_t KEM_AtomicExchangeAdd(volatile int32_t* target, int32_t addend) {
  return target ? __atomic_fetch_add(target, addend, __ATOMIC_SEQ_CST) : 0;
}

extern "C" int32_t KEM_AtomicCmpExchange(volatile int32_t* target, int32_t comparand,
                                         int32_t exchange) {
  if (!target) return 0;
  int32_t expected = comparand;
  // On a mismatch this writes the value found into expected; on a match expected already equals
  // it.
  __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;  // the previous value either way
}
