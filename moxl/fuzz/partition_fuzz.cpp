// Partition information records as the library hands them out, read from
// the input: the first two bytes are the number of records claimed, the
// rest is the buffer they lie in. An aligned 8-byte word whose top byte is
// 0xAB becomes a pointer to the buffer offset of its low 16 bits, so that
// records may carry names. Every record is read within the buffer, or
// refused; a read never goes past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "partitions/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned count = data[0] | (static_cast<unsigned>(data[1]) << 8);
  const size_t n = size - 2;
  // An 8-byte aligned copy, as the bridge's buffers are.
  auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(8, (n + 7) / 8 * 8 + 8));
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, data + 2, n);
  for (size_t at = 0; at + 8 <= n; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, buffer + at, 8);
    if ((word >> 56) != 0xAB) continue;
    const size_t offset = static_cast<size_t>(word & 0xFFFF);
    const unsigned char* target = offset <= n ? buffer + offset : nullptr;
    std::memcpy(buffer + at, &target, 8);
  }
  const PartitionBytes bytes{buffer, buffer + n};
  const unsigned char* record = buffer;
  for (unsigned i = 0; i < count; ++i) {
    PartitionFields fields;
    const unsigned char* next = nullptr;
    if (!ReadPartitionRecord(record, bytes, &fields, &next)) break;
    if (next <= record || next > bytes.end + 7) std::abort();  // always forward, at most to the aligned end
    if (fields.partitionDN != nullptr) {
      const auto* p = reinterpret_cast<const unsigned char*>(fields.partitionDN);
      if (p < bytes.begin || p >= bytes.end) std::abort();
    }
    record = next;
  }
  std::free(buffer);
  return 0;
}
