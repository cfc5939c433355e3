// Scripted result images and the recorder's list descriptions.
#include "images.h"

#include <cstring>

namespace dirserver {
namespace detail {

namespace {

// Scripted images travel as bytes in which a pointer is stored as an 8-byte offset from the
// image's start. writeImage and loadImage copy such an image, into the caller's buffer or into
// memory of its own, and then relocate turns each listed slot of the copy into a real address,
// leaving the reply unchanged. A missing slot list means there is nothing to turn. The remaining
// functions read a number from a reply or describe lists as text for the recorder.
bool relocate(const Reply& reply, size_t relocIndex, unsigned char* base, size_t size) {
  if (relocIndex >= reply.out.size()) return true;
  const std::vector<uint8_t>& list = reply.out[relocIndex];
  for (size_t i = 0; i + 4 <= list.size(); i += 4) {
    uint32_t at = 0;
    std::memcpy(&at, &list[i], 4);
    // Testing at > size first keeps the subtraction from wrapping. In a 24-byte image a slot at 16
    // fits, one at 17 leaves 7 bytes and is refused.
    if (at > size || size - at < 8) return false;
    uint64_t offset = 0;
    std::memcpy(&offset, base + at, 8);
    if (offset > size) return false;
    unsigned char* target = base + offset;
    std::memcpy(base + at, &target, 8);
  }
  return true;
}

}  // namespace

bool writeImage(const Reply& reply, size_t imageIndex, size_t relocIndex, void* buffer, size_t room) {
  if (imageIndex >= reply.out.size() || buffer == nullptr) return false;
  const std::vector<uint8_t>& image = reply.out[imageIndex];
  if (image.size() > room) return false;
  auto* base = static_cast<unsigned char*>(buffer);
  if (!image.empty()) std::memcpy(base, image.data(), image.size());
  return relocate(reply, relocIndex, base, image.size());
}

bool loadImage(const Reply& reply, size_t imageIndex, size_t relocIndex, OwnImage* image) {
  if (imageIndex >= reply.out.size()) return false;
  const std::vector<uint8_t>& bytes = reply.out[imageIndex];
  image->size = bytes.size();
  // The extra word covers a partial last word and keeps data() usable for an empty image: 20 bytes
  // take 3 words.
  image->words.assign(bytes.size() / 8 + 1, 0);
  if (!bytes.empty()) std::memcpy(image->data(), bytes.data(), bytes.size());
  return relocate(reply, relocIndex, image->data(), bytes.size());
}

uint32_t replyNumber(const Reply& reply, size_t index, uint32_t fallback) {
  if (index >= reply.out.size() || reply.out[index].size() < 4) return fallback;
  uint32_t v = 0;
  std::memcpy(&v, reply.out[index].data(), 4);
  return v;
}

std::string describeList(unicode* const* list) {
  if (list == nullptr) return "null";
  std::string out;
  for (size_t i = 0; list[i] != nullptr; ++i) {
    if (i != 0) out += "|";
    out += toUtf8(list[i]);
  }
  return out;
}

std::string describeAcls(uint32_t count, DDCACL* const* list) {
  std::string out = std::to_string(count) + ":";
  if (list == nullptr) return out + "null";
  out += "[";
  // The loop ends at the null pointer, not at count, which is printed as passed.
  for (size_t i = 0; list[i] != nullptr; ++i) {
    if (i != 0) out += ";";
    const DDCACL* a = list[i];
    out += std::to_string(a->privileges) + "," + (a->attrName ? toUtf8(a->attrName) : "null") + "," +
           (a->trusteeDN ? toUtf8(a->trusteeDN) : "null");
  }
  return out + "]";
}

}  // namespace detail
}  // namespace dirserver
