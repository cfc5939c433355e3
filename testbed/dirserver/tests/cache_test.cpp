// The event cache: records, the transactions a change leaves for running
// drivers, block reads, purges, the log-file writes and the faults.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dirapi/key_parts.h"
#include "dirserver/secrets.h"
#include "server_fixture.h"

namespace {

using testsupport::u16;
using testsupport::utf8;

struct Record {
  uint32_t action = 0, entry = 0, syntax = 0, size = 0;
  std::string objName, newName, attrName, className;
  std::vector<uint8_t> value;
};

std::string textAt(const uint8_t* r, uint32_t offset) {
  return offset == 0 ? "" : utf8(reinterpret_cast<const unicode*>(r + offset));
}

std::vector<Record> parse(const uint8_t* p, uint32_t size) {
  std::vector<Record> out;
  for (uint32_t pos = 0; pos + sizeof(KTIM_EVENT) <= size;) {
    KTIM_EVENT h;
    std::memcpy(&h, p + pos, sizeof h);
    EXPECT_EQ(h.VEventVersion, static_cast<uint32_t>(KT_EVENT_VERSION));
    EXPECT_EQ(h.VStructSize % 4, 0u);
    if (h.VStructSize < sizeof h || pos + h.VStructSize > size) break;
    Record r;
    r.action = h.VAction;
    r.entry = h.VEntryID;
    r.syntax = h.VAttrSyntax;
    r.size = h.VStructSize;
    const uint8_t* rec = p + pos;
    r.objName = textAt(rec, h.VDSObjName);
    r.newName = textAt(rec, h.VDSNewObjName);
    r.attrName = textAt(rec, h.VAttrName);
    r.className = textAt(rec, h.VDSObjType);
    if (h.VAttrValue != 0) {
      KTSOctetString v;
      std::memcpy(&v, rec + h.VAttrValue, sizeof v);
      r.value.assign(rec + h.VAttrValue + v.oData, rec + h.VAttrValue + v.oData + v.length);
    }
    out.push_back(r);
    pos += h.VStructSize;
  }
  return out;
}

class CacheTest : public ServerTest {
 protected:
  // A running driver with a subscriber, and its cache file's name.
  void SetUp() override {
    ServerTest::SetUp();
    drv_ = addDriver("drv");
    ASSERT_EQ(dirserver::admin::setDriverState(set_ + "\\drv", 2), 0);
    cache_ = u16(std::to_string(drv_) + ".KVQ");
    ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "users", "Organizational Unit", &users_), 0);
  }
  std::vector<Record> readAll(uint32_t offset = 0, int expect = 0) {
    uint32_t size = 0, more = 1;
    unsigned char* block = nullptr;
    EXPECT_EQ(KTReadCacheBlock(cache_.c_str(), offset, &size, &block, &more), expect);
    std::vector<Record> r = parse(block, size);
    std::free(block);
    return r;
  }
  uint32_t drv_ = 0, users_ = 0;
  testsupport::u16string cache_;
};

TEST_F(CacheTest, EachChangeIsOneTransactionWithNamesAndValues) {
  std::vector<Record> r = readAll();
  ASSERT_EQ(r.size(), 3u);  // the organisational unit, bracketed
  EXPECT_EQ(r[0].action, static_cast<uint32_t>(KT_START_XACTION));
  EXPECT_EQ(r[1].action, static_cast<uint32_t>(KT_ADD_OBJ));
  EXPECT_EQ(r[1].objName, "\\TREE\\system\\users");
  EXPECT_EQ(r[1].className, "Organizational Unit");
  EXPECT_EQ(r[1].entry, users_);
  EXPECT_EQ(r[2].action, static_cast<uint32_t>(KT_COMMIT_XACTION));
  uint32_t consumed = r[0].size + r[1].size + r[2].size;
  ASSERT_EQ(KTPurgeCacheBlock(cache_.c_str(), consumed, 1), 0);
  readAll(0, 0);  // empty now
  EXPECT_TRUE(readAll().empty());

  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system\\users", "jo", "User"), 0);
  ASSERT_EQ(dirserver::admin::addValue("\\TREE\\system\\users\\jo", "Surname", SYN_CI_STRING,
                                       dirstore::Bytes{'J', 0, 'o', 0}), 0);
  ASSERT_EQ(dirserver::admin::renameEntry("\\TREE\\system\\users\\jo", "joe"), 0);
  ASSERT_EQ(dirserver::admin::removeValue("\\TREE\\system\\users\\joe", "Surname",
                                          dirstore::Bytes{'J', 0, 'o', 0}), 0);
  ASSERT_EQ(dirserver::admin::removeEntry("\\TREE\\system\\users\\joe"), 0);
  r = readAll();
  ASSERT_EQ(r.size(), 15u);
  EXPECT_EQ(r[4].action, static_cast<uint32_t>(KT_ADD_VALUE));
  EXPECT_EQ(r[4].attrName, "Surname");
  EXPECT_EQ(r[4].syntax, static_cast<uint32_t>(SYN_CI_STRING));
  EXPECT_EQ(r[4].value, (std::vector<uint8_t>{'J', 0, 'o', 0, 0, 0}));  // text with its terminator
  EXPECT_EQ(r[7].action, static_cast<uint32_t>(KT_RENAME_OBJ));
  EXPECT_EQ(r[7].objName, "\\TREE\\system\\users\\jo");
  EXPECT_EQ(r[7].newName, "\\TREE\\system\\users\\joe");
  EXPECT_EQ(r[10].action, static_cast<uint32_t>(KT_DELETE_VALUE));
  EXPECT_EQ(r[13].action, static_cast<uint32_t>(KT_DEL_OBJ));
  EXPECT_EQ(r[13].objName, "\\TREE\\system\\users\\joe");
}

TEST_F(CacheTest, OnlyRunningDriversWithASubscriberGetTransactions) {
  uint32_t noSub = addDriver("pubonly", false, true);
  ASSERT_EQ(dirserver::admin::setDriverState(set_ + "\\pubonly", 2), 0);
  uint32_t stopped = addDriver("stopped");
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "more", "Organizational Unit"), 0);
  uint32_t size = 0, more = 0;
  unsigned char* block = nullptr;
  for (uint32_t id : {noSub, stopped}) {
    auto name = u16(std::to_string(id) + ".KVQ");
    EXPECT_EQ(KTReadCacheBlock(name.c_str(), 0, &size, &block, &more), DDS_ERR_CACHE_EMPTY);
    EXPECT_EQ(block, nullptr);
  }
  // The engine's own values on the Driver Set stay out of the caches.
  size_t before = readAll().size();
  ASSERT_EQ(dirserver::admin::addValue(set_, "Vantix-Response", SYN_OCTET_STRING, dirstore::Bytes{'r'}), 0);
  EXPECT_EQ(readAll().size(), before);
}

TEST_F(CacheTest, PrivateKeyValuesAreEncrypted) {
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system\\users", "jo", "User"), 0);
  const std::string secret = "-----BEGIN PRIVATE KEY-----";
  ASSERT_EQ(dirserver::admin::addValue("\\TREE\\system\\users\\jo", "Private Key", SYN_OCTET_STRING,
                                       dirstore::Bytes(secret.begin(), secret.end())), 0);
  std::vector<Record> r = readAll();
  ASSERT_EQ(r.size(), 9u);
  ASSERT_EQ(r[7].attrName, "Private Key");
  ASSERT_EQ(r[7].value.size(), secret.size());
  EXPECT_NE(std::string(r[7].value.begin(), r[7].value.end()), secret);
  KTKeyParts k = KTBuiltInKeyParts();
  std::vector<uint8_t> plain;
  ASSERT_EQ(dirserver::encodeWithKeyParts(k.cache1, 14, k.cache2, 15, r[7].value.data(), r[7].value.size(),
                                          &plain, true), 0);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);
  // Without a cipher the value is left out, saying so.
  dirserver::setPrivateKeyCipher(nullptr);
  ASSERT_EQ(dirserver::admin::addValue("\\TREE\\system\\users\\jo", "Private Key", SYN_OCTET_STRING,
                                       dirstore::Bytes{'x'}), 0);
  EXPECT_EQ(readAll().size(), 9u);
  bool traced = false;
  for (const auto& t : dirserver::traces()) traced |= t.text.find("left out of the cache") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(CacheTest, BlocksHoldAWholeRecordFromItsStart) {
  // Records of about 40 KB each: the first block is 131072 bytes, cut inside a record.
  std::string big(40000, 'v');
  for (int i = 0; i < 4; ++i) {
    big[0] = static_cast<char>('a' + i);
    ASSERT_EQ(dirserver::admin::addValue("\\TREE\\system\\users", "Description", SYN_OCTET_STRING,
                                         dirstore::Bytes(big.begin(), big.end())), 0);
  }
  uint32_t size = 0, more = 0;
  unsigned char* block = nullptr;
  ASSERT_EQ(KTReadCacheBlock(cache_.c_str(), 0, &size, &block, &more), 0);
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(more, 1u);
  std::vector<Record> first = parse(block, size);
  std::free(block);
  uint32_t offset = 0;
  for (const Record& r : first) offset += r.size;
  ASSERT_EQ(KTReadCacheBlock(cache_.c_str(), offset, &size, &block, &more), 0);
  KTIM_EVENT h;
  std::memcpy(&h, block, sizeof h);
  EXPECT_LE(h.VStructSize, size);  // the record read from its start is whole
  EXPECT_EQ(h.VEventVersion, static_cast<uint32_t>(KT_EVENT_VERSION));
  std::free(block);
  EXPECT_EQ(KTReadCacheBlock(cache_.c_str(), 10000000, &size, &block, &more), DDS_ERR_CACHE_EMPTY);
  EXPECT_EQ(KTPurgeCacheBlock(cache_.c_str(), 10000000, 0), DDS_ERR_INVALID_REQUEST);
}

TEST_F(CacheTest, InjectedFaultsThenNormalReads) {
  struct Case {
    int code;
    int times;
  } cases[] = {{DDS_ERR_CACHE_BUSY, 3}, {DDS_ERR_CACHE_REVISION, 1}, {DDS_ERR_CACHE_EMPTY, 2}};
  for (const Case& c : cases) {
    dirserver::failCacheReads(c.code, c.times, 3);
    for (int i = 0; i < c.times; ++i) {
      uint32_t size = 7, more = 0;
      unsigned char* block = nullptr;
      EXPECT_EQ(KTReadCacheBlock(cache_.c_str(), 0, &size, &block, &more), c.code);
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(size, 0u);
      if (c.code == DDS_ERR_CACHE_REVISION) {
        EXPECT_EQ(more, 3u);
      }
    }
    EXPECT_EQ(readAll().size(), 3u);
  }
}

TEST_F(CacheTest, AFileOfAnotherRevisionIsRefused) {
  std::string path = data_.file(std::to_string(drv_) + ".KVQ");
  std::string bytes = testsupport::readFile(path);
  ASSERT_GT(bytes.size(), 8u);
  bytes[3] = static_cast<char>(VANTIX_CACHE_HEADER[3] + 1);
  ASSERT_TRUE(testsupport::writeFile(path, bytes));
  uint32_t size = 0, more = 0;
  unsigned char* block = nullptr;
  EXPECT_EQ(KTReadCacheBlock(cache_.c_str(), 0, &size, &block, &more), DDS_ERR_CACHE_REVISION);
  EXPECT_EQ(more, VANTIX_CACHE_HEADER[3] + 1u);
  EXPECT_EQ(KTReadCacheBlock(u16("../x.KVQ").c_str(), 0, &size, &block, &more), DDS_ERR_ILLEGAL_NAME);
  EXPECT_EQ(KTPurgeCacheBlock(u16("").c_str(), 0, 0), DDS_ERR_ILLEGAL_NAME);
}

TEST_F(CacheTest, WriteCacheBlockAppendsToAnOwnerOnlyFile) {
  auto log = u16("VANTIX.LOG");
  ASSERT_EQ(KTWriteCacheBlock(log.c_str(), 5, "line\n", 0, 0), 0);
  ASSERT_EQ(KTWriteCacheBlock(log.c_str(), 4, "two\n", 0, 0), 0);
  EXPECT_EQ(testsupport::readFile(data_.file("VANTIX.LOG")), "line\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(data_.file("VANTIX.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(KTWriteCacheBlock(u16("a/b").c_str(), 1, "x", 0, 0), DDS_ERR_ILLEGAL_NAME);
  EXPECT_EQ(KTWriteCacheBlock(u16("..").c_str(), 1, "x", 0, 0), DDS_ERR_ILLEGAL_NAME);
}

// Purges from the front of a long cache: every read starts at the first
// record not purged, also after appends and a server restart; a full purge
// leaves the header only, and the file does not keep growing with what
// was purged.
class CachePurgeTest : public ServerTest {};

TEST_F(CachePurgeTest, PurgesInStepsKeepTheirPlaceAndTheFileShrinks) {
  const auto name = u16("steps.KVQ");
  const std::string path = data_.file("steps.KVQ");
  constexpr uint32_t kSize = 1024, kStep = 100;
  uint32_t written = 0;
  auto append = [&](uint32_t n) {
    std::vector<uint8_t> bytes(size_t{n} * kSize, 0);
    for (uint32_t i = 0; i < n; ++i) {
      KTIM_EVENT h{};
      h.VStructSize = kSize;
      h.VEventVersion = KT_EVENT_VERSION;
      h.VEventCounter = ++written;
      std::memcpy(bytes.data() + size_t{i} * kSize, &h, sizeof h);
    }
    ASSERT_EQ(KTWriteCacheBlock(name.c_str(), static_cast<uint32_t>(bytes.size()), bytes.data(), 0, 0), 0);
  };
  auto fileSize = [&] {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  };
  // The counter of the first record, the bytes of the block and `more`.
  auto first = [&](uint32_t* size, uint32_t* more) {
    unsigned char* block = nullptr;
    EXPECT_EQ(KTReadCacheBlock(name.c_str(), 0, size, &block, more), 0);
    KTIM_EVENT h{};
    if (*size >= sizeof h) std::memcpy(&h, block, sizeof h);
    std::free(block);
    return h.VEventCounter;
  };
  ASSERT_EQ(KTWriteCacheBlock(name.c_str(), sizeof VANTIX_CACHE_HEADER, VANTIX_CACHE_HEADER, 0, 0), 0);
  append(3000);
  uint32_t purged = 0, size = 0, more = 0;
  uint64_t largest = 0;
  bool shrank = false;
  while (written - purged > kStep) {
    ASSERT_EQ(KTPurgeCacheBlock(name.c_str(), kStep * kSize, 0), 0);
    purged += kStep;
    ASSERT_EQ(first(&size, &more), purged + 1);
    EXPECT_EQ(size, std::min<uint32_t>((written - purged) * kSize, KT_EVENT_MAX_SIZE));
    EXPECT_EQ(more, (written - purged) * kSize > KT_EVENT_MAX_SIZE ? 1u : 0u);
    EXPECT_EQ(KTPurgeCacheBlock(name.c_str(), (written - purged) * kSize + 4, 0), DDS_ERR_INVALID_REQUEST);
    shrank |= fileSize() < largest;
    largest = std::max(largest, fileSize());
    if (purged == 1000) append(500);  // written after a purge, read after the rest
    if (purged == 1500) {             // the place survives a restart
      dirserver::stop();
      dirserver::Options o;
      o.dataFolder = data_.path();
      o.moduleFolder = moduleFolder();
      std::string why;
      ASSERT_EQ(dirserver::start(o, &why), 0) << why;
      ASSERT_EQ(first(&size, &more), purged + 1);
    }
  }
  EXPECT_TRUE(shrank);
  EXPECT_LT(fileSize(), uint64_t{written} * kSize / 2);
  // The rest read on from a later offset, then purged whole.
  unsigned char* block = nullptr;
  ASSERT_EQ(KTReadCacheBlock(name.c_str(), kSize, &size, &block, &more), 0);
  KTIM_EVENT h{};
  std::memcpy(&h, block, sizeof h);
  std::free(block);
  EXPECT_EQ(h.VEventCounter, purged + 2);
  ASSERT_EQ(KTPurgeCacheBlock(name.c_str(), (written - purged) * kSize, 1), 0);
  EXPECT_EQ(fileSize(), sizeof VANTIX_CACHE_HEADER);
  EXPECT_EQ(testsupport::readFile(path),
            std::string(reinterpret_cast<const char*>(VANTIX_CACHE_HEADER), sizeof VANTIX_CACHE_HEADER));
  EXPECT_EQ(first(&size, &more), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(more, 0u);
}

TEST(EventRecordTest, NewEventLaysTextsAndValueOutOnFourByteBoundaries) {
  auto cls = u16("User"), name = u16("\\T\\o\\u"), attr = u16("CN");
  alignas(4) uint8_t value[sizeof(KTSOctetString) + 4] = {};
  KTSOctetString v{sizeof value, 3, sizeof(KTSOctetString)};
  std::memcpy(value, &v, sizeof v);
  std::memcpy(value + sizeof v, "abc", 3);
  KTIM_EVENT* e = KTIM_EVENT::newEvent(cls.c_str(), name.c_str(), nullptr, nullptr, attr.c_str(),
                                       reinterpret_cast<const KTSOctetString*>(value));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->VEventVersion, 257u);
  EXPECT_EQ(e->VClassID, DDS_NO_ID);
  EXPECT_EQ(e->VAction, 0u);
  EXPECT_EQ(e->VDSObjType, 60u);
  EXPECT_EQ(e->VDSObjName, 60u + 12u);  // "User" and its terminator, padded to 12
  EXPECT_EQ(e->VAppObjID, 0u);
  EXPECT_EQ(e->VStructSize % 4, 0u);
  const auto* base = reinterpret_cast<const uint8_t*>(e);
  EXPECT_EQ(utf8(reinterpret_cast<const unicode*>(base + e->VAttrName)), "CN");
  EXPECT_EQ(std::memcmp(base + e->VAttrValue + sizeof v, "abc", 3), 0);
  KTIM_EVENT::destroy(e);
  KTIM_EVENT::destroy(nullptr);
  KTIM_EVENT* bare = KTIM_EVENT::newEvent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->VStructSize, 60u);
  KTIM_EVENT::destroy(bare);
  std::vector<uint8_t> huge(131072, 0);
  KTSOctetString hv{131072, 131060, sizeof(KTSOctetString)};
  std::memcpy(huge.data(), &hv, sizeof hv);
  EXPECT_EQ(KTIM_EVENT::newEvent(nullptr, nullptr, nullptr, nullptr, nullptr,
                                 reinterpret_cast<const KTSOctetString*>(huge.data())),
            nullptr);
  const uint8_t odd[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(Get32(odd + 1), 0x05040302u);
}

}  // namespace
