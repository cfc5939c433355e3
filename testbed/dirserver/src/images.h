// Writing scripted result images (dirserver/images.h) into a caller's
// buffer, and the recorder's descriptions of text lists and ACL lists.
#ifndef DIRSERVER_IMAGES_INTERNAL_H
#define DIRSERVER_IMAGES_INTERNAL_H

#include <string>
#include <vector>

#include "dirapi/value.h"
#include "internal.h"

namespace dirserver {
namespace detail {

// Writes the image of item `imageIndex` to `buffer` (`room` bytes) and
// turns the slots that item `relocIndex` lists into addresses within it.
// False (nothing written) when the image is missing or does not fit, or a
// slot lies outside it.
bool writeImage(const Reply& reply, size_t imageIndex, size_t relocIndex, void* buffer, size_t room);

// A scripted image in memory of its own (8-byte aligned), for the calls
// that hand records to a callback.
struct OwnImage {
  std::vector<uint64_t> words;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(words.data()); }
  size_t size = 0;
};
// The image of item `imageIndex` relocated into *image; false when missing.
bool loadImage(const Reply& reply, size_t imageIndex, size_t relocIndex, OwnImage* image);

// The 4-byte number of item `index`, or `fallback`.
uint32_t replyNumber(const Reply& reply, size_t index, uint32_t fallback);

// "a|b|c" of a null-terminated text list; "null" for none.
std::string describeList(unicode* const* list);
// "count:[privileges,attr,trustee;...]" of an ACL list.
std::string describeAcls(uint32_t count, DDCACL* const* list);

}  // namespace detail
}  // namespace dirserver

#endif
