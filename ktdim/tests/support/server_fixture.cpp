/*
 * Gives each test its own running directory server with the module's globals set as if it had been
 * loaded, and converts attribute values to and from bytes. SetUp starts the server before it makes
 * any client call, and TearDown frees the contexts before it stops the server. The globals are
 * shared by the whole program, so TearDown also resets them for the next test. A list value is a
 * 4-byte count followed by the texts, each a 4-byte unit count and its 16-bit units, in the
 * machine's byte order.
 */
#include "support/server_fixture.h"

#include <cstring>

#include "dirapi/client.h"
#include "dirapi/server.h"
#include "ktdim/ktdim.h"

namespace ktdimtest {

namespace {

// Stands in for the module's handle: only kept by the server.
int g_moduleToken = 0;

// "Hi" gives 4 bytes holding 2 and then 4 bytes of text, with no terminator or padding.
void putText(dirstore::Bytes* out, const std::string& text) {
  const u16string units = u16(text);
  const uint32_t n = static_cast<uint32_t>(units.size());
  const auto* p = reinterpret_cast<const uint8_t*>(&n);
  out->insert(out->end(), p, p + 4);
  const auto* q = reinterpret_cast<const uint8_t*>(units.data());
  out->insert(out->end(), q, q + units.size() * 2);
}

}  // namespace

void ServerTest::SetUp() {
  ASSERT_FALSE(data_.path().empty());
  ASSERT_FALSE(scratch_.path().empty());
  dirserver::Options options;
  options.dataFolder = data_.path();
  options.moduleFolder = moduleFolder;
  std::string why;
  ASSERT_EQ(dirserver::start(options, &why), 0) << why;
  dirserver::setClock(kClock);
  // Needed before DDCCreateContext, which is given this handle.
  KTEModuleHandle = reinterpret_cast<KEM_ModHandle>(&g_moduleToken);
  ASSERT_EQ(DDSGetServerInfo(nullptr, KTTreeName, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(DDCCreateContext(KTEModuleHandle, &KTIMContext), 0);
  // Drops what the set-up itself caused, so that tests see only their own traces and calls.
  dirserver::clearTraces();
  dirserver::clearCalls();
}

void ServerTest::TearDown() {
  for (int32_t c : contexts_) DDCFreeContext(c);
  if (KTIMContext != DDC_NO_CONTEXT) DDCFreeContext(KTIMContext);
  KTIMContext = DDC_NO_CONTEXT;
  KTEModuleHandle = nullptr;
  KTDriverSetID = 0;
  std::memset(KTTreeName, 0, sizeof KTTreeName);
  dirserver::stop();
}

uint32_t ServerTest::setID() const {
  uint32_t id = 0;
  EXPECT_EQ(dirserver::admin::resolve(setName(), &id), 0);
  return id;
}

uint32_t ServerTest::addEntry(const std::string& rdn, const std::string& className,
                              const std::string& parent) {
  // Stays 0 if the entry cannot be added; EXPECT is used because ASSERT cannot return from a
  // function with a result.
  uint32_t id = 0;
  EXPECT_EQ(dirserver::admin::addEntry(parent.empty() ? setName() : parent, rdn, className, &id), 0)
      << rdn;
  return id;
}

std::vector<dirstore::Value> ServerTest::values(const std::string& entry, const std::string& attr) const {
  std::vector<dirstore::Value> out;
  dirserver::admin::values(entry, attr, &out);
  return out;
}

int32_t ServerTest::contextOn(uint32_t entryID) {
  int32_t c = DDC_NO_CONTEXT;
  EXPECT_EQ(DDCCreateContext(KTEModuleHandle, &c), 0);
  EXPECT_EQ(DDCSetContextEntryID(c, entryID), 0);
  // Remembered so that TearDown frees it; tests do not free it themselves.
  contexts_.push_back(c);
  return c;
}

std::vector<dirserver::TraceRecord> ServerTest::traces(int colour) const {
  std::vector<dirserver::TraceRecord> out;
  for (dirserver::TraceRecord& r : dirserver::traces())
    if (r.colour == colour) out.push_back(std::move(r));
  return out;
}

bool ServerTest::traced(const std::string& text) const {
  for (const dirserver::TraceRecord& r : dirserver::traces())
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

dirstore::Bytes integerBytes(uint32_t value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return dirstore::Bytes(p, p + 4);
}

dirstore::Bytes textBytes(const std::string& utf8Text) {
  const u16string units = u16(utf8Text);
  const auto* p = reinterpret_cast<const uint8_t*>(units.data());
  return dirstore::Bytes(p, p + units.size() * 2);
}

dirstore::Bytes listBytes(const std::vector<std::string>& texts) {
  dirstore::Bytes out;
  const uint32_t n = static_cast<uint32_t>(texts.size());
  const auto* p = reinterpret_cast<const uint8_t*>(&n);
  out.insert(out.end(), p, p + 4);
  for (const std::string& t : texts) putText(&out, t);
  return out;
}

std::vector<std::string> listTexts(const dirstore::Bytes& bytes) {
  std::vector<std::string> out;
  // Copies with memcpy because a count need not lie on a 4-byte boundary: after a first text of
  // one unit the next count is at 4 + 4 + 2 = 10.
  auto word = [&bytes](size_t at, uint32_t* v) {
    if (at + 4 > bytes.size()) return false;
    std::memcpy(v, bytes.data() + at, 4);
    return true;
  };
  uint32_t count = 0;
  if (!word(0, &count)) return out;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t units = 0;
    // A value cut short ends the loop and keeps the texts read so far. The size_t arithmetic keeps
    // a huge unit count from wrapping past the check.
    if (!word(at, &units) || at + 4 + size_t{units} * 2 > bytes.size()) break;
    u16string text(units, 0);
    std::memcpy(&text[0], bytes.data() + at + 4, size_t{units} * 2);
    out.push_back(utf8(text));
    at += 4 + size_t{units} * 2;
  }
  return out;
}

}  // namespace ktdimtest
