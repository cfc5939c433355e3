// Event records and caches for the cache pass tests and the fuzz target:
// records built field by field (any size, any version), and a driver entry
// listed as a bound, running driver with a subscriber, whose cache file the
// test writes.
#ifndef KTDIM_TESTS_CACHE_CACHE_RECORDS_H
#define KTDIM_TESTS_CACHE_CACHE_RECORDS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dirapi/cache.h"
#include "testsupport/u16.h"

namespace ktdimtest {

using Bytes = std::vector<uint8_t>;

// A record of `size` bytes (at least 60; the bytes past the texts are
// zero) with the given action, entry id and time; optional object name,
// class id, attribute name and value bytes. `size` 0 takes the size the
// contents need.
struct RecordSpec {
  uint32_t action = KT_ADD_VALUE;
  uint32_t entryID = 0;
  uint32_t time = 0;
  uint32_t size = 0;
  uint32_t version = KT_EVENT_VERSION;
  uint32_t appObjState = 0;
  uint32_t classID = 0xFFFFFFFFu;
  std::string objectName;
  std::string attrName;
  Bytes value;
  bool hasValue = false;
};

inline void put32(Bytes* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }

inline Bytes record(const RecordSpec& s) {
  Bytes text;
  auto addText = [&](const std::string& t) -> uint32_t {
    if (t.empty()) return 0;
    const uint32_t at = static_cast<uint32_t>(sizeof(KTIM_EVENT) + text.size());
    const testsupport::u16string u = testsupport::u16(t);
    const auto* p = reinterpret_cast<const uint8_t*>(u.c_str());
    text.insert(text.end(), p, p + (u.size() + 1) * 2);
    while (text.size() % 4 != 0) text.push_back(0);
    return at;
  };
  const uint32_t name = addText(s.objectName);
  const uint32_t attr = addText(s.attrName);
  uint32_t value = 0;
  if (s.hasValue) {
    value = static_cast<uint32_t>(sizeof(KTIM_EVENT) + text.size());
    KTSOctetString head{static_cast<uint32_t>((12 + s.value.size() + 3) & ~size_t{3}),
                        static_cast<uint32_t>(s.value.size()), 12};
    const auto* p = reinterpret_cast<const uint8_t*>(&head);
    text.insert(text.end(), p, p + sizeof head);
    text.insert(text.end(), s.value.begin(), s.value.end());
    while (text.size() % 4 != 0) text.push_back(0);
  }
  const uint32_t natural = static_cast<uint32_t>(sizeof(KTIM_EVENT) + text.size());
  const uint32_t size = s.size != 0 ? s.size : natural;
  Bytes out(size > natural ? size : natural, 0);
  if (!text.empty()) std::memcpy(out.data() + sizeof(KTIM_EVENT), text.data(), text.size());
  put32(&out, offsetof(KTIM_EVENT, VStructSize), size);
  put32(&out, offsetof(KTIM_EVENT, VDSObjName), name);
  put32(&out, offsetof(KTIM_EVENT, VAttrName), attr);
  put32(&out, offsetof(KTIM_EVENT, VAttrValue), value);
  put32(&out, offsetof(KTIM_EVENT, VEventVersion), s.version);
  put32(&out, offsetof(KTIM_EVENT, VAction), s.action);
  put32(&out, offsetof(KTIM_EVENT, VAppObjState), s.appObjState);
  put32(&out, offsetof(KTIM_EVENT, VClassID), s.classID);
  put32(&out, offsetof(KTIM_EVENT, VEntryID), s.entryID);
  put32(&out, offsetof(KTIM_EVENT, VEventTimeStamp), s.time);
  // A declared size below the bytes written keeps them: a damaged record.
  return out;
}

inline Bytes bare(uint32_t action, uint32_t time = 0, uint32_t appObjState = 0) {
  RecordSpec s;
  s.action = action;
  s.time = time;
  s.appObjState = appObjState;
  return record(s);
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ktdimtest

#endif
