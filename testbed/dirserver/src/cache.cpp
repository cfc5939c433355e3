// The per-driver event cache: event records, cache files in the data
// folder (read in blocks, appended to, purged from the front), and the
// cache transaction every committed write leaves for each running driver.
// One lock per file; a read or purge that finds it taken answers -162.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dirserver/values.h"
#include "internal.h"

extern "C" const unsigned char VANTIX_CACHE_HEADER[8] = {'K', 'V', 'Q', 2, 0, 0, 0, 0};

namespace dirserver {
namespace detail {
namespace {

constexpr size_t kHeader = sizeof VANTIX_CACHE_HEADER;
constexpr uint32_t kBlock = KT_EVENT_MAX_SIZE;
// Purged bytes kept at a file's front before it is rewritten.
constexpr uint64_t kCompactAt = 1u << 20;

std::mutex g_filesLock;
std::map<std::string, std::shared_ptr<std::mutex>> g_files;
std::atomic<uint32_t> g_counter{0};

std::shared_ptr<std::mutex> fileLock(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_filesLock);
  auto& m = g_files[path];
  if (m == nullptr) m = std::make_shared<std::mutex>();
  return m;
}

// Reads exactly `n` bytes at `at`; false on a failure or a short file.
bool readAt(int fd, uint64_t at, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += static_cast<uint64_t>(r);
  }
  return true;
}

// An open cache file: its header checked, the purged bytes still at its
// front (header bytes 4 to 7, 0 in a file that was never purged) and the
// bytes of records after them.
struct OpenCache {
  int fd = -1;
  uint8_t header[kHeader] = {};
  bool ours = false;  // this kind and revision: bytes 4 to 7 count purged bytes
  uint32_t purged = 0;
  uint64_t length = 0;
  ~OpenCache() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens and checks a cache file: -734 when it is missing, -707 of another
// revision (`*revision` set), -632 when it cannot be read or is no cache.
// Without `revision` only the header's length is checked, and a file of
// another kind or revision counts no purged bytes.
int openCache(const std::string& path, int flags, OpenCache* c, uint32_t* revision) {
  c->fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (c->fd < 0) return errno == ENOENT ? DDS_ERR_CACHE_EMPTY : DDS_ERR_SYSTEM_FAILURE;
  struct stat st;
  if (::fstat(c->fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < kHeader ||
      !readAt(c->fd, 0, c->header, kHeader))
    return DDS_ERR_SYSTEM_FAILURE;
  c->ours = std::memcmp(c->header, VANTIX_CACHE_HEADER, 4) == 0;
  if (revision != nullptr) {
    if (std::memcmp(c->header, VANTIX_CACHE_HEADER, 3) != 0) return DDS_ERR_SYSTEM_FAILURE;
    if (!c->ours) {
      *revision = c->header[3];
      return DDS_ERR_CACHE_REVISION;
    }
  }
  if (c->ours) std::memcpy(&c->purged, c->header + 4, 4);
  const uint64_t body = static_cast<uint64_t>(st.st_size) - kHeader;
  if (c->purged > body) return DDS_ERR_SYSTEM_FAILURE;
  c->length = body - c->purged;
  return 0;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Appends bytes, making the file owner-only when it is new; a new or empty
// file first gets `prefix`.
int append(const std::string& path, const uint8_t* p, size_t n, const uint8_t* prefix,
           size_t prefixLength) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return DDS_ERR_SYSTEM_FAILURE;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && st.st_size == 0 && prefixLength != 0) ok = writeAll(fd, prefix, prefixLength);
  if (ok) ok = writeAll(fd, p, n);
  if (::close(fd) != 0) ok = false;
  return ok ? 0 : DDS_ERR_SYSTEM_FAILURE;
}

// Replaces a file through a temporary file in the same folder.
int replace(const std::string& path, const dirstore::Bytes& content) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return DDS_ERR_SYSTEM_FAILURE;
  bool ok = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok ? 0 : DDS_ERR_SYSTEM_FAILURE;
}

size_t padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// The running drivers with a subscriber: the caches a write goes to.
std::vector<uint32_t> runningDrivers(dirstore::Session& s, uint32_t driverSet) {
  std::vector<uint32_t> out;
  Server* srv = server();
  dirstore::SchemaItem driver, subscriber;
  if (s.classByName(kDriverClass, &driver) != 0 || s.classByName(kSubscriberClass, &subscriber) != 0)
    return out;
  std::vector<dirstore::Entry> kids;
  s.children(driverSet, &kids);
  for (const dirstore::Entry& d : kids) {
    if (d.classId != driver.id) continue;
    std::vector<dirstore::Value> state;
    s.values(d.id, srv->stateAttr, &state);
    uint32_t v = 0;
    if (state.empty() || state[0].bytes.size() != 4) continue;
    std::memcpy(&v, state[0].bytes.data(), 4);
    if (v != 2) continue;
    std::vector<dirstore::Entry> below;
    s.children(d.id, &below);
    for (const dirstore::Entry& b : below)
      if (b.classId == subscriber.id) {
        out.push_back(d.id);
        break;
      }
  }
  return out;
}

bool inSubtree(const std::vector<dirstore::Entry>& chain, uint32_t top) {
  for (const dirstore::Entry& e : chain)
    if (e.id == top) return true;
  return false;
}

// Appends one record's bytes, its numbers set from `fill`.
void addRecord(dirstore::Bytes* out, KTIM_EVENT* r) {
  if (r == nullptr) return;
  r->VEventCounter = ++g_counter;
  const auto* p = reinterpret_cast<const uint8_t*>(r);
  out->insert(out->end(), p, p + r->VStructSize);
  KTIM_EVENT::destroy(r);
}

KTIM_EVENT* bare(uint32_t action, uint32_t time) {
  KTIM_EVENT* r = KTIM_EVENT::newEvent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (r != nullptr) {
    r->VAction = action;
    r->VEventTimeStamp = time;
  }
  return r;
}

}  // namespace

int dataFile(const unicode* name, std::string* path) {
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  std::string n = toUtf8(name);
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
      n.find('\\') != std::string::npos || n.find('\0') != std::string::npos)
    return DDS_ERR_ILLEGAL_NAME;
  *path = srv->options.dataFolder + "/" + n;
  return 0;
}

void cacheTransaction(dirstore::Session& s, const std::vector<dirstore::Change>& txn) {
  std::string setText;
  if (txn.empty() || s.setting("driverset", &setText) != 0) return;
  const uint32_t driverSet = static_cast<uint32_t>(std::strtoul(setText.c_str(), nullptr, 10));
  std::vector<uint32_t> drivers = runningDrivers(s, driverSet);
  if (drivers.empty()) return;
  std::shared_ptr<ValueCipher> holder;
  const ValueCipher* cipher = privateKeyCipher(&holder);
  dirstore::Bytes records;
  for (const dirstore::Change& c : txn) {
    std::vector<dirstore::Entry> chain;
    if (c.parent != 0) chainOf(s, c.parent, &chain);
    dirstore::Entry self;
    self.id = c.entry;
    self.parent = c.parent;
    self.classId = c.classId;
    switch (c.kind) {
      case dirstore::ChangeKind::AddEntry: self.rdn = c.newRdn; break;
      case dirstore::ChangeKind::RemoveEntry:
      case dirstore::ChangeKind::RenameEntry: self.rdn = c.oldRdn; break;
      default: {
        dirstore::Entry now;
        if (s.entry(c.entry, &now) == 0) self.rdn = now.rdn;
      }
    }
    chain.push_back(self);
    const bool entryChange = c.kind == dirstore::ChangeKind::AddEntry ||
                             c.kind == dirstore::ChangeKind::RemoveEntry ||
                             c.kind == dirstore::ChangeKind::RenameEntry;
    if (!entryChange && inSubtree(chain, driverSet)) continue;  // the engine's own settings
    dirstore::SchemaItem cls;
    s.classById(c.classId, &cls);
    const U16 className = fromUtf8(cls.name);
    const U16 name = formatChain(s, chain, DDS_NAME_SLASH);
    U16 newName;
    if (c.kind == dirstore::ChangeKind::RenameEntry) {
      chain.back().rdn = c.newRdn;
      newName = formatChain(s, chain, DDS_NAME_SLASH);
    }
    U16 attrName;
    dirstore::Bytes valueRecord;
    if (!entryChange) {
      dirstore::SchemaItem attr;
      s.attributeById(c.attr, &attr);
      attrName = fromUtf8(attr.name);
      dirstore::Bytes bytes = valueForRecord(c.syntax, c.value);
      if (attr.name == kPrivateKeyAttribute) {
        dirstore::Bytes secret;
        if (cipher == nullptr || (*cipher)(bytes.data(), bytes.size(), &secret) != 0) {
          traceLine(DDS_TRACE_ENGINE, "%14CA \"Private Key\" value of <%U> is left out of the cache: %s",
                    uc(name.c_str()), cipher == nullptr ? "no cipher" : "encryption failed");
          continue;
        }
        bytes.swap(secret);
      }
      KTSOctetString head{static_cast<uint32_t>(padded(sizeof(KTSOctetString) + bytes.size())),
                          static_cast<uint32_t>(bytes.size()), sizeof(KTSOctetString)};
      valueRecord.resize(head.structSize, 0);
      std::memcpy(valueRecord.data(), &head, sizeof head);
      if (!bytes.empty()) std::memcpy(valueRecord.data() + sizeof head, bytes.data(), bytes.size());
    }
    KTIM_EVENT* r = KTIM_EVENT::newEvent(
        uc(className.c_str()), uc(name.c_str()), nullptr,
        newName.empty() ? nullptr : uc(newName.c_str()), attrName.empty() ? nullptr : uc(attrName.c_str()),
        valueRecord.empty() ? nullptr : reinterpret_cast<const KTSOctetString*>(valueRecord.data()));
    if (r == nullptr) {
      traceLine(DDS_TRACE_ENGINE, "%14CA change of <%U> is too large for the cache", uc(name.c_str()));
      continue;
    }
    switch (c.kind) {
      case dirstore::ChangeKind::AddEntry: r->VAction = KT_ADD_OBJ; break;
      case dirstore::ChangeKind::RemoveEntry: r->VAction = KT_DEL_OBJ; break;
      case dirstore::ChangeKind::RenameEntry: r->VAction = KT_RENAME_OBJ; break;
      case dirstore::ChangeKind::AddValue: r->VAction = KT_ADD_VALUE; break;
      case dirstore::ChangeKind::RemoveValue: r->VAction = KT_DELETE_VALUE; break;
    }
    r->VClassID = c.classId;
    r->VEntryID = c.entry;
    r->VEventTimeStamp = c.time;
    r->VAttrSyntax = entryChange ? 0 : c.syntax;
    addRecord(&records, r);
  }
  if (records.empty()) return;
  for (uint32_t d : drivers) {
    dirstore::Bytes all;
    addRecord(&all, bare(KT_START_XACTION, txn.front().time));
    all.insert(all.end(), records.begin(), records.end());
    addRecord(&all, bare(KT_COMMIT_XACTION, txn.front().time));
    std::string path = server()->options.dataFolder + "/" + std::to_string(d) + ".KVQ";
    auto lock = fileLock(path);
    std::lock_guard<std::mutex> hold(*lock);
    if (append(path, all.data(), all.size(), VANTIX_CACHE_HEADER, kHeader) != 0)
      traceLine(DDS_TRACE_ENGINE, "%12CThe cache file %s cannot be written", path.c_str());
  }
}

}  // namespace detail
}  // namespace dirserver

using namespace dirserver::detail;

KTIM_EVENT* KTIM_EVENT::newEvent(const unicode* objType, const unicode* objName,
                                 const unicode* appObjID, const unicode* newObjName,
                                 const unicode* attrName, const KTSOctetString* attrValue) {
  const unicode* texts[] = {objType, objName, appObjID, newObjName, attrName};
  size_t total = sizeof(KTIM_EVENT);
  for (const unicode* t : texts)
    if (t != nullptr) total += padded((DSuninlen(t, KT_EVENT_MAX_SIZE) + 1) * 2);
  if (attrValue != nullptr) total += padded(attrValue->structSize);
  if (total > KT_EVENT_MAX_SIZE) return nullptr;
  auto* r = static_cast<KTIM_EVENT*>(std::calloc(1, total));
  if (r == nullptr) return nullptr;
  r->VStructSize = static_cast<uint32_t>(total);
  r->VEventVersion = KT_EVENT_VERSION;
  r->VClassID = DDS_NO_ID;
  auto* base = reinterpret_cast<uint8_t*>(r);
  size_t at = sizeof(KTIM_EVENT);
  uint32_t* offsets[] = {&r->VDSObjType, &r->VDSObjName, &r->VAppObjID, &r->VDSNewObjName, &r->VAttrName};
  for (int k = 0; k < 5; ++k) {
    if (texts[k] == nullptr) continue;
    size_t units = DSuninlen(texts[k], KT_EVENT_MAX_SIZE);
    std::memcpy(base + at, texts[k], units * 2);
    *offsets[k] = static_cast<uint32_t>(at);
    at += padded((units + 1) * 2);
  }
  if (attrValue != nullptr) {
    std::memcpy(base + at, attrValue, attrValue->structSize);
    r->VAttrValue = static_cast<uint32_t>(at);
  }
  return r;
}

void KTIM_EVENT::destroy(KTIM_EVENT* event) { std::free(event); }

extern "C" int KTReadCacheBlock(const unicode* cacheFile, uint32_t offset, uint32_t* size,
                                unsigned char** buffer, uint32_t* more) {
  if (size == nullptr || buffer == nullptr || more == nullptr) return DDS_ERR_INVALID_REQUEST;
  *size = 0;
  *buffer = nullptr;
  record("KTReadCacheBlock", toUtf8(cacheFile) + " at " + std::to_string(offset));
  uint32_t revision = 0;
  if (int fault = takeCacheReadFault(&revision)) {
    if (fault == DDS_ERR_CACHE_REVISION) *more = revision;
    return fault;
  }
  std::string path;
  int rc = dataFile(cacheFile, &path);
  if (rc != 0) return rc;
  auto lock = fileLock(path);
  std::unique_lock<std::mutex> hold(*lock, std::try_to_lock);
  if (!hold.owns_lock()) return DDS_ERR_CACHE_BUSY;
  OpenCache c;
  if ((rc = openCache(path, O_RDONLY, &c, &revision)) != 0) {
    if (rc == DDS_ERR_CACHE_REVISION) *more = revision;
    return rc;
  }
  if (offset >= c.length) {
    // At the end an empty block: the reader waits there for more; beyond
    // it there is nothing to read.
    *more = 0;
    return offset == c.length ? 0 : DDS_ERR_CACHE_EMPTY;
  }
  const size_t n = c.length - offset < kBlock ? static_cast<size_t>(c.length - offset) : kBlock;
  auto* block = static_cast<unsigned char*>(std::malloc(n));
  if (block == nullptr) return DDS_ERR_NO_MEMORY;
  if (!readAt(c.fd, kHeader + uint64_t{c.purged} + offset, block, n)) {
    std::free(block);
    return DDS_ERR_SYSTEM_FAILURE;
  }
  *buffer = block;
  *size = static_cast<uint32_t>(n);
  *more = offset + n < c.length ? 1 : 0;
  return 0;
}

extern "C" int KTWriteCacheBlock(const unicode* fileName, uint32_t length, const void* data,
                                 uint32_t reserved1, uint32_t reserved2) {
  (void)reserved1;
  (void)reserved2;
  if (data == nullptr && length != 0) return DDS_ERR_INVALID_REQUEST;
  std::string path;
  int rc = dataFile(fileName, &path);
  if (rc != 0) return rc;
  record("KTWriteCacheBlock", toUtf8(fileName) + " bytes " + std::to_string(length));
  auto lock = fileLock(path);
  std::lock_guard<std::mutex> hold(*lock);
  return append(path, static_cast<const uint8_t*>(data), length, nullptr, 0);
}

extern "C" int KTPurgeCacheBlock(const unicode* cacheFile, uint32_t consumed, int purgeAll) {
  std::string path;
  int rc = dataFile(cacheFile, &path);
  if (rc != 0) return rc;
  record("KTPurgeCacheBlock", toUtf8(cacheFile) + " " + std::to_string(consumed) +
                                  (purgeAll != 0 ? " all" : ""));
  auto lock = fileLock(path);
  std::unique_lock<std::mutex> hold(*lock, std::try_to_lock);
  if (!hold.owns_lock()) return DDS_ERR_CACHE_BUSY;
  OpenCache c;
  if ((rc = openCache(path, O_RDWR, &c, nullptr)) != 0) return rc;
  if (consumed > c.length) return DDS_ERR_INVALID_REQUEST;
  if (consumed == 0) return 0;
  if (consumed == c.length) {
    // All of it: the file keeps only its header.
    if (c.ours) std::memset(c.header + 4, 0, 4);
    return ::pwrite(c.fd, c.header, kHeader, 0) == static_cast<ssize_t>(kHeader) &&
                   ::ftruncate(c.fd, kHeader) == 0
               ? 0
               : DDS_ERR_SYSTEM_FAILURE;
  }
  // The purged bytes stay at the front, counted in the header, until they
  // are at least a megabyte and as many as the records behind them; then
  // the file is rewritten with the rest. A drain thus copies each byte at
  // most about once more instead of the whole file on every purge.
  const uint64_t purged = uint64_t{c.purged} + consumed;
  const uint64_t rest = c.length - consumed;
  if (c.ours && purged <= UINT32_MAX && (purged < kCompactAt || purged < rest)) {
    const uint32_t p = static_cast<uint32_t>(purged);
    std::memcpy(c.header + 4, &p, 4);
    return ::pwrite(c.fd, c.header + 4, 4, 4) == 4 ? 0 : DDS_ERR_SYSTEM_FAILURE;
  }
  dirstore::Bytes kept(kHeader + rest);
  std::memcpy(kept.data(), c.header, kHeader);
  if (c.ours) std::memset(kept.data() + 4, 0, 4);  // nothing purged in the new file
  if (!readAt(c.fd, kHeader + purged, kept.data() + kHeader, rest)) return DDS_ERR_SYSTEM_FAILURE;
  return replace(path, kept);
}
