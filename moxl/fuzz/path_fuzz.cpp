// The path encoder of file requests over any text and any size: it never
// writes past the size it is given (the buffer is exactly that large), and
// what it encodes decodes, with the file-server double's decoder, to the
// components of the text (the 0xFF wildcard marks taken out).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileserver/fileserver.h"
#include "files/px_path.h"

namespace {

// The components of a path text: the volume before the first ':', then
// each run up to a '\' or the end.
std::vector<std::string> componentsOf(const std::string& text) {
  const size_t colon = text.find(':');
  std::vector<std::string> out{text.substr(0, colon)};
  if (colon + 1 == text.size()) return out;
  size_t at = colon + 1;
  for (;;) {
    const size_t sep = text.find('\\', at);
    out.push_back(text.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t room = (data[0] | data[1] << 8) % 1100;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room != 0 ? room : 1]);
  moxl::PXPathEnd end;
  const int rc = moxl::PutPXHandleAndPath(text.data(), text.size(), room, buffer.get(), &end);
  if (rc != 0) {
    if (rc != moxl::kPathNoRoom && rc != moxl::kPathBadVolume && rc != moxl::kPathBadName) std::abort();
    return 0;
  }
  if (end.end > room || end.last >= end.end || end.last + 1 + buffer[end.last] != end.end) std::abort();
  fileserver::Path decoded;
  if (fileserver::decodePath(buffer.get(), end.end, &decoded) != 0 || decoded.size != end.end) std::abort();
  if (decoded.components != componentsOf(text)) std::abort();
  return 0;
}
