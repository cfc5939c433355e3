// The byte-order helpers of the client library (dirapi/byte_order.h):
// pure functions of the bytes.
#include "dirapi/byte_order.h"

namespace {

// The helpers reach memory through these unsigned byte views, so p needs no alignment and a byte
// of 0x80 or above does not turn negative when it is widened for a shift.
unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }
const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

}  // namespace

extern "C" void PutLoHi16(void* p, uint16_t value) {
  bytes(p)[0] = static_cast<unsigned char>(value);
  bytes(p)[1] = static_cast<unsigned char>(value >> 8);
}

extern "C" void PutLoHi32(void* p, uint32_t value) {
  // The shifts act on the value, not on its memory, so the result does not depend on the host's
  // byte order: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) bytes(p)[i] = static_cast<unsigned char>(value >> (8 * i));
}

extern "C" void PutHiLo16(void* p, uint16_t value) {
  bytes(p)[0] = static_cast<unsigned char>(value >> 8);
  bytes(p)[1] = static_cast<unsigned char>(value);
}

extern "C" void PutHiLo32(void* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes(p)[i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

extern "C" uint16_t GetLoHi16(const void* p) {
  return static_cast<uint16_t>(bytes(p)[0] | bytes(p)[1] << 8);
}

extern "C" uint32_t GetLoHi32(const void* p) {
  uint32_t v = 0;
  // Going from the highest address down makes p[0] the lowest byte: 44 33 22 11 gives 0x11223344.
  for (int i = 3; i >= 0; --i) v = v << 8 | bytes(p)[i];
  return v;
}

extern "C" uint16_t GetHiLo16(const void* p) {
  return static_cast<uint16_t>(bytes(p)[0] << 8 | bytes(p)[1]);
}

extern "C" uint32_t GetHiLo32(const void* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | bytes(p)[i];
  return v;
}
