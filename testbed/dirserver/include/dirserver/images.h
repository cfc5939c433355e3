// Result images for scripted replies of the to-buffer and to-callback
// calls whose records point into their own buffer (schema, partitions, the
// iterator). An image is the buffer's bytes with its pointer slots holding
// offsets into the image; the list of those slots goes beside it, and the
// server turns each into an address when it writes the image out.
// Header-only; for tests.
#ifndef DIRSERVER_IMAGES_H
#define DIRSERVER_IMAGES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dirserver {

class Image {
 public:
  size_t size() const { return bytes_.size(); }
  // Appends a 32-bit number; its offset.
  size_t u32(uint32_t v) { return put(&v, 4); }
  // Appends raw bytes; their offset.
  size_t raw(const void* p, size_t n) { return put(p, n); }
  // Pads with zeros to a multiple of 8 (where pointer slots and the next
  // record begin).
  void align() {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
  }
  // Appends an aligned pointer slot; its offset. Null until pointed.
  size_t slot() {
    align();
    uint64_t zero = 0;
    return put(&zero, 8);
  }
  // Makes the slot at `at` point to offset `to` of the image.
  void point(size_t at, size_t to) {
    uint64_t v = to;
    std::memcpy(&bytes_[at], &v, 8);
    relocs_.push_back(static_cast<uint32_t>(at));
  }
  // Appends a terminated 16-bit text (aligned); its offset.
  size_t text(const std::u16string& s) {
    align();
    size_t at = bytes_.size();
    put(s.data(), s.size() * 2);
    uint16_t z = 0;
    put(&z, 2);
    return at;
  }
  // Overwrites 4 bytes at `at`.
  void set32(size_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The slot list as reply out-data: the slots' offsets, 4 bytes each.
  std::vector<uint8_t> relocations() const {
    std::vector<uint8_t> out(relocs_.size() * 4);
    if (!relocs_.empty()) std::memcpy(out.data(), relocs_.data(), out.size());
    return out;
  }

 private:
  size_t put(const void* p, size_t n) {
    size_t at = bytes_.size();
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return at;
  }
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> relocs_;
};

// A 4-byte out-data item.
inline std::vector<uint8_t> outU32(uint32_t v) {
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

}  // namespace dirserver

#endif
