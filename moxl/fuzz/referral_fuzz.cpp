// Referral blobs from outside: the check either refuses them or lets
// through only blobs whose every address lies inside the bytes, whose size
// the wire reading agrees on, and which compose back to the same bytes
// (padding aside).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dirapi/wire.h"
#include "names/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t count = 0;
  size_t blobSize = 0;
  if (CheckReferral(data, size, &count, &blobSize) != 0) return 0;
  if (blobSize > size || SizeOfReferral(data) != blobSize) std::abort();
  // Decode every address and compose them again.
  std::vector<uint8_t> again(blobSize + 8, 0xEE);
  const uint8_t* in = data;
  const uint8_t* const end = data + blobSize;
  uint8_t* out = again.data();
  uint8_t* const limit = again.data() + again.size();
  uint32_t n = 0;
  if (WNGetInt32(&in, end, &n) != 0 || n != count || WNPutInt32(&out, limit, n) != 0) std::abort();
  std::vector<bool> padding(blobSize, false);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* before = in;
    if (WNGetAlign32(&in, end, data) != 0) std::abort();  // the check let it through
    for (const uint8_t* p = before; p < in; ++p) padding[static_cast<size_t>(p - data)] = true;
    uint32_t type = 0, length = 0;
    const uint8_t* bytes = nullptr;
    if (WNGetInt32(&in, end, &type) != 0 || WGetData(&in, end, &length, &bytes) != 0) std::abort();
    if (bytes < data || bytes + length > end) std::abort();
    if (WNPutAlign32(&out, limit, again.data()) != 0 || WNPutInt32(&out, limit, type) != 0 ||
        WNPutInt32(&out, limit, length) != 0 || length > static_cast<size_t>(limit - out))
      std::abort();
    std::memcpy(out, bytes, length);
    out += length;
  }
  if (static_cast<size_t>(out - again.data()) != blobSize || in != end) std::abort();
  for (size_t i = 0; i < blobSize; ++i)
    if (!padding[i] && again[i] != data[i]) std::abort();
  return 0;
}
