// The readers of the result buffers the server fills (dirapi/buffer.h):
// pure functions of the bytes, with no other part of the server, so that
// a program can take them alone.
#include <cstring>

#include "dirapi/buffer.h"

extern "C" uint32_t Get32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

extern "C" uint16_t Get16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

extern "C" void* GetPtr(const void* p) {
  void* v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

extern "C" const void* AlignPtr(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<const void*>((a + 7) & ~static_cast<uintptr_t>(7));
}
