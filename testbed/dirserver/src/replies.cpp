// Deep copies of call arguments for the recorder, and the replies tests
// script for a function's next calls.
#include <cstring>
#include <deque>
#include <map>

#include "internal.h"

namespace dirserver {

// Reads the bytes as UTF-16 units in the machine's own byte order. An odd last byte is dropped: 5
// bytes give 2 units.
std::string Arg::text() const {
  detail::U16 units(bytes.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(&units[0], bytes.data(), units.size() * 2);
  return detail::toUtf8(units);
}

// Fewer than 4 bytes give 0, the same as a recorded zero; of a longer value only the first 4
// count.
uint32_t Arg::number() const {
  uint32_t v = 0;
  if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
  return v;
}

// The pointer leads into args, so it holds only as long as the call and its list stay unchanged.
const Arg* Call::arg(const std::string& name) const {
  for (const Arg& a : args)
    if (a.name == name) return &a;
  return nullptr;
}

namespace detail {
namespace {

// Guards g_replies, which holds a first-in, first-out queue for each function name.
std::mutex g_replyLock;
std::map<std::string, std::deque<Reply>> g_replies;

}  // namespace

Arg textArg(const char* name, const unicode* text) {
  Arg a;
  a.name = name;
  a.present = text != nullptr;
  // A null text and an empty one both leave no bytes; only present tells them apart.
  if (text != nullptr) {
    const size_t n = DSunilen(text);
    a.bytes.assign(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text + n));
  }
  return a;
}

Arg bytesArg(const char* name, const void* bytes, size_t length) {
  Arg a;
  a.name = name;
  a.present = bytes != nullptr;
  if (bytes != nullptr && length != 0) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    a.bytes.assign(p, p + length);
  }
  return a;
}

Arg numberArg(const char* name, uint32_t value) { return bytesArg(name, &value, sizeof value); }

// Notes only whether a secret was passed; its bytes never reach the record.
Arg secretArg(const char* name, const void* secret) {
  Arg a;
  a.name = name;
  a.present = secret != nullptr;
  return a;
}

Arg describedArg(const char* name, const std::string& description) {
  const U16 units = fromUtf8(description);
  Arg a;
  a.name = name;
  a.bytes.assign(reinterpret_cast<const uint8_t*>(units.data()),
                 reinterpret_cast<const uint8_t*>(units.data() + units.size()));
  return a;
}

bool takeReply(const char* function, Reply* reply) {
  std::lock_guard<std::mutex> hold(g_replyLock);
  auto it = g_replies.find(function);
  if (it == g_replies.end() || it->second.empty()) return false;
  *reply = std::move(it->second.front());
  it->second.pop_front();
  return true;
}

// Writes an output whole or not at all. An empty scripted output writes nothing yet returns true.
bool replyOut(const Reply& reply, size_t index, void* out, size_t room) {
  if (index >= reply.out.size() || out == nullptr || reply.out[index].size() > room) return false;
  if (!reply.out[index].empty()) std::memcpy(out, reply.out[index].data(), reply.out[index].size());
  return true;
}

}  // namespace detail

void scriptReply(const std::string& function, const Reply& reply, int times) {
  std::lock_guard<std::mutex> hold(detail::g_replyLock);
  // Adds behind replies already queued; with times at 0 or below nothing is queued.
  for (int i = 0; i < times; ++i) detail::g_replies[function].push_back(reply);
}

void clearReplies() {
  std::lock_guard<std::mutex> hold(detail::g_replyLock);
  detail::g_replies.clear();
}

}  // namespace dirserver
