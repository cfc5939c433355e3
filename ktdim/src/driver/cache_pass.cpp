// One pass over a driver's event cache: read a block, check each record,
// decrypt "Private Key" values, hand the records to the driver object in
// batches, advance the subscriber's timestamp and purge what was consumed.
// A damaged block is skipped up to the next transaction start, and every
// object whose events were skipped is resynchronised.
//
// Every field of a record is read only once the block is known to hold it:
// records start on 4-byte boundaries, their 60-byte header lies inside the
// block, and a "Private Key" value lies inside its record.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "crypto/key_setting.h"
#include "crypto/secrets.h"
#include "dirapi/client.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/trace.h"
#include "driver/driver_name.h"
#include "driver/forwarders.h"
#include "driver/worker.h"
#include "misc/misc.h"
#include "os/os_layer.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

std::atomic<int> KTCacheOverflow{1};

using ktdim::DriverName;

namespace {

constexpr uint32_t kHeaderBytes = sizeof(KTIM_EVENT);
constexpr uint32_t kPollMs = 100;
// Identical failures of a record are logged again only after this long.
constexpr uint32_t kFailureLogSeconds = 60;
// The attribute whose values the cache holds encrypted, with its terminator.
constexpr unicode kPrivateKey[] = {'P', 'r', 'i', 'v', 'a', 't', 'e', ' ', 'K', 'e', 'y', 0};

uint32_t field(const unsigned char* record, size_t offset) {
  uint32_t v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}

bool sizeRule(uint32_t size) {
  return size >= KT_EVENT_MIN_SIZE && size <= KT_EVENT_MAX_SIZE && size % 4 == 0;
}

bool isBoundary(uint32_t action, uint32_t appObjState) {
  switch (action) {
    case KT_ABORT_XACTION:
    case KT_COMMIT_XACTION:
    case KT_PUBSUB_FILTER_CHANGE:
    case KT_RESYNC_ENTRY:
    case KT_MIGRATE_APP:
    case KT_REQUEST_RESYNC: return true;
    case KT_OVERFLOW_MARKER: return appObjState == 2;
    default: return false;
  }
}

// A text field of a record that lies inside it with its terminator; null
// otherwise.
const unicode* textField(const unsigned char* record, uint32_t offset) {
  const uint32_t size = field(record, offsetof(KTIM_EVENT, VStructSize));
  if (offset < kHeaderBytes || offset >= size || offset % 2 != 0) return nullptr;
  const auto* text = reinterpret_cast<const unicode*>(record + offset);
  const size_t room = (size - offset) / 2;
  for (size_t i = 0; i < room; ++i)
    if (text[i] == 0) return text;
  return nullptr;
}

// Whether the record names "Private Key"; the size rule has been checked.
bool namesPrivateKey(const unsigned char* record) {
  const uint32_t size = field(record, offsetof(KTIM_EVENT, VStructSize));
  const uint32_t at = field(record, offsetof(KTIM_EVENT, VAttrName));
  if (at < kHeaderBytes || at > size || size - at < sizeof kPrivateKey) return false;
  return memcmp(record + at, kPrivateKey, sizeof kPrivateKey) == 0;
}

// The value bytes of a record's value: false when it has none or when they
// do not lie inside the record.
bool valueBytes(unsigned char* record, unsigned char** bytes, uint32_t* length) {
  const uint32_t size = field(record, offsetof(KTIM_EVENT, VStructSize));
  const uint32_t at = field(record, offsetof(KTIM_EVENT, VAttrValue));
  if (at < kHeaderBytes || at > size || size - at < sizeof(KTSOctetString)) return false;
  const uint64_t n = field(record + at, offsetof(KTSOctetString, length));
  const uint64_t data = field(record + at, offsetof(KTSOctetString, oData));
  if (data < sizeof(KTSOctetString) || at + data + n > size) return false;
  *bytes = record + at + data;
  *length = static_cast<uint32_t>(n);
  return true;
}

// The whole validity rule for a record at `pos` of a block of `size` bytes.
bool validRecord(const unsigned char* block, uint32_t size, uint32_t pos) {
  if (pos % 4 != 0 || pos >= size || size - pos < kHeaderBytes) return false;
  const unsigned char* r = block + pos;
  const uint32_t length = field(r, offsetof(KTIM_EVENT, VStructSize));
  const uint32_t action = field(r, offsetof(KTIM_EVENT, VAction));
  if (!sizeRule(length) || length > size - pos) return false;
  if (field(r, offsetof(KTIM_EVENT, VEventVersion)) != KT_EVENT_VERSION) return false;
  if (action < KT_START_XACTION || action > KT_REQUEST_RESYNC) return false;
  if (field(r, offsetof(KTIM_EVENT, VAttrValue)) != 0 && namesPrivateKey(r)) {
    unsigned char* bytes;
    uint32_t n;
    if (!valueBytes(const_cast<unsigned char*>(r), &bytes, &n)) return false;
  }
  return true;
}

// The object name of a checked record for a log line ("" when it has none).
void objectName(const unsigned char* record, unicode* out) {
  out[0] = 0;
  const unicode* name = textField(record, field(record, offsetof(KTIM_EVENT, VDSObjName)));
  if (name != nullptr) DSunincpy(out, name, DDS_MAX_DN_UNITS - 1), out[DDS_MAX_DN_UNITS - 1] = 0;
}

bool stopping(const KTDriverList* entry) {
  return __atomic_load_n(&exitIMService, __ATOMIC_ACQUIRE) != 0 || entry->driverRequestedShutdown != 0;
}

// The state of one pass.
class CachePass {
 public:
  explicit CachePass(KTDriverList* entry) : e_(entry) {}
  ~CachePass() { freeBlock(); }
  CachePass(const CachePass&) = delete;
  CachePass& operator=(const CachePass&) = delete;

  bool run();

 private:
  enum Failure : uint64_t { kDecodeSize = 1, kDecodeFailed = 2, kResyncFailed = 3 };

  void freeBlock() {
    free(buffer_);
    buffer_ = nullptr;
  }
  void processBlock();
  // Decrypts a "Private Key" value in place: false when it cannot be.
  bool decrypt(unsigned char* record);
  void cacheError();
  void purge();
  // Whether a failure of the record at pos_ is to be traced and logged now:
  // the same failure of the same record is logged once a minute.
  bool report(Failure kind);

  KTDriverList* e_;
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
  unsigned char* buffer_ = nullptr;
  uint32_t more_ = 1;
  uint32_t pos_ = 0;
  uint32_t consumed_ = 0;
  bool moreData_ = false;
  bool stopDriver_ = false;
  bool submitFailed_ = false;
  bool stalled_ = false;  // the block's processing ended on a record that failed
  int purgeAll_ = 0;
  uint32_t startTimestamp_ = 0;
  uint32_t lastTimestamp_ = 0;
};

bool CachePass::report(Failure kind) {
  const uint64_t key = kind << 32 | static_cast<uint64_t>(offset_ + pos_);
  const uint32_t now = TMTime();
  if (key == e_->lastFailureKey && now - e_->lastFailureTime < kFailureLogSeconds) return false;
  e_->lastFailureKey = key;
  e_->lastFailureTime = now;
  return true;
}

void CachePass::cacheError() {
  DriverName name(e_->entryID);
  KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver <%U> experienced CACHE error.", name.name);
  LogEngineError(DDS_ERR_CACHE_REVISION, "Vantix Driver experienced CACHE error", e_->cacheFile, nullptr,
                 nullptr);
  KTTrace(DDS_TRACE_ENGINE, "%12CRecovery process initiated on cache file <%U>.", e_->cacheFile);
  unsigned pos = pos_;
  DRVRecoverCacheFailure(e_, &pos, buffer_, size_);
  pos_ = pos;
}

bool CachePass::decrypt(unsigned char* record) {
  unsigned char* bytes;
  uint32_t length;
  if (!valueBytes(record, &bytes, &length)) return true;  // checked before: nothing to decrypt
  auto* plain = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 50));
  if (plain == nullptr) return false;
  KTKeyParts parts;
  unsigned plainLength = length + 50;
  int rc = ktdim::loadKeyParts(&parts);
  if (rc == 0)
    rc = KTDecodeData(parts.cache1, sizeof parts.cache1, parts.cache2, sizeof parts.cache2, bytes, length,
                      plain, &plainLength);
  KTWipeKeyParts(&parts);
  bool ok = rc == 0 && plainLength == length;
  if (rc != 0) {
    if (report(kDecodeFailed))
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver Subscriber unable to decode data. Err: %d", rc);
  } else if (!ok) {
    if (report(kDecodeSize)) {
      DriverName subscriber(e_->subEntryID);
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver Subscriber decoded data not same size as encoded data");
      LogEngineError(0, "Vantix Driver Subscriber decode data not same size as encoded data",
                     subscriber.name, nullptr, nullptr);
    }
  } else {
    memcpy(bytes, plain, length);
  }
  explicit_bzero(plain, static_cast<size_t>(length) + 50);
  free(plain);
  return ok;
}

void CachePass::processBlock() {
  pos_ = 0;
  stalled_ = false;
  while (pos_ + 4 < size_ && !stopping(e_)) {
    unsigned char* r = buffer_ + pos_;
    const uint32_t left = size_ - pos_;
    const uint32_t length = field(r, offsetof(KTIM_EVENT, VStructSize));
    // A record that goes on in the next block is read again from its start
    // (a block read from a record's start holds it whole).
    if (sizeRule(length) && (left < kHeaderBytes || length > left) && more_ != 0 && pos_ > 0) break;
    if (!validRecord(buffer_, size_, pos_)) {
      cacheError();
      if (pos_ >= size_) {
        consumed_ = offset_ + pos_;
        moreData_ = more_ != 0;
        break;
      }
      continue;
    }
    auto* event = reinterpret_cast<KTIM_EVENT*>(r);
    const uint32_t action = event->VAction;
    const uint32_t state = event->VAppObjState;
    if (action == KT_OVERFLOW_MARKER) KTCacheOverflow = state == 1 ? 0 : 1;
    if ((action == KT_DEL_OBJ || action == KT_MOVE_OBJ) && event->VEntryID != DDS_NO_ID &&
        (event->VEntryID == e_->subEntryID || event->VEntryID == e_->pubEntryID))
      stopDriver_ = true;  // its own subscriber or publisher goes: still submitted
    bool submit = true;
    if (action == KT_REQUEST_RESYNC) {
      DriverName name(e_->entryID);
      if (report(kResyncFailed))
        KTTrace(DDS_TRACE_ENGINE, "%13CVantix Driver <%U> experienced CACHE error.  Resync requested.",
                name.name);
      if (MISCResyncDriver(e_->entryID) != 0) {
        more_ = 0;
        stalled_ = true;
        break;
      }
      submit = false;
    }
    if (submit) {
      unsigned char* plain = nullptr;
      uint32_t plainLength = 0;
      if (event->VAttrValue != 0 && namesPrivateKey(r)) {
        if (!decrypt(r)) {
          stalled_ = true;
          break;
        }
        valueBytes(r, &plain, &plainLength);
      }
      const int rc = SubmitEventComm(event, &e_->ktdiHandle, e_->pJNICommQ);
      if (plain != nullptr) explicit_bzero(plain, plainLength);
      if (rc != 0) {
        if (e_->retryExpirationTime == 0) {
          DriverName subscriber(e_->subEntryID);
          KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver Subscriber <%U> Submit Event failed.  Err: %d",
                  subscriber.name, rc);
          LogEngineError(rc, "Vantix Driver Subscriber Submit Event Failed", subscriber.name, nullptr,
                         nullptr);
        }
        more_ = 0;
        moreData_ = false;
        submitFailed_ = true;
        break;
      }
      lastTimestamp_ = event->VEventTimeStamp;
      if (action == KT_START_XACTION) startTimestamp_ = event->VEventTimeStamp;
    }
    pos_ += length;
    if (isBoundary(action, state)) {
      consumed_ = offset_ + pos_;
      moreData_ = pos_ < size_ || more_ != 0;
      e_->lastFailureKey = 0;
      if (KTCacheOverflow == 1 && action != KT_MIGRATE_APP && action != KT_REQUEST_RESYNC &&
          e_->subEntryID != DDS_NO_ID) {
        const uint32_t t = (action == KT_ABORT_XACTION || action == KT_COMMIT_XACTION) && startTimestamp_ != 0
                               ? startTimestamp_
                               : lastTimestamp_;
        DDCUpdateDriverTimestamp(KTIMContext, e_->subEntryID, t);
      }
      startTimestamp_ = 0;
      break;
    }
  }
}

void CachePass::purge() {
  if (__atomic_load_n(&exitIMService, __ATOMIC_ACQUIRE) != 0) return;
  for (;;) {
    const int rc = KTPurgeCacheBlock(e_->cacheFile, consumed_, purgeAll_);
    if (rc == DDS_ERR_CACHE_BUSY) {
      KTSleep(kPollMs);
      continue;
    }
    if (rc != 0) {
      DriverName subscriber(e_->subEntryID);
      KTTrace(DDS_TRACE_ENGINE,
              "%12CPurge of Vantix Driver Cache file <%U> for Driver Subscriber <%U> failed.  Err: %E",
              e_->cacheFile, subscriber.name, rc);
      LogEngineError(rc, "Purge of Vantix Driver Cache failed for Subscriber", subscriber.name, nullptr,
                     nullptr);
    }
    return;
  }
}

bool CachePass::run() {
  KTSemaphoreAcquire(e_->semaphore);  // held for reads and the purge
  for (;;) {
    if (stopping(e_)) break;
    const int rc = KTReadCacheBlock(e_->cacheFile, offset_, &size_, &buffer_, &more_);
    if (rc == DDS_ERR_CACHE_BUSY) {
      KTSleep(kPollMs);
      continue;
    }
    if (rc == DDS_ERR_CACHE_EMPTY) break;
    if (rc == DDS_ERR_CACHE_REVISION) {
      const int expected = VANTIX_CACHE_HEADER[3];
      const int read = static_cast<int>(more_);
      KTTrace(DDS_TRACE_ENGINE,
              "%12CVantix Driver Cache file <%U> Revision mismatch.  Expected: Rev:%d, Read: Rev:%d.  "
              "Driver shutting down.",
              e_->cacheFile, expected, read);
      LogEngineError(rc, "Vantix Driver cache file revision mismatch", e_->cacheFile, nullptr, nullptr);
      if (read > expected) KTTrace(DDS_TRACE_ENGINE, "%12CVantix Module must be updated.");
      else if (read < expected) KTTrace(DDS_TRACE_ENGINE, "%12CDS Module must be updated.");
      stopDriver_ = true;
      break;
    }
    if (rc != 0) {
      DriverName subscriber(e_->subEntryID);
      KTTrace(DDS_TRACE_ENGINE,
              "%12CRead of Vantix Driver Cache file <%U> for Driver Subscriber <%U> failed. Err: %E",
              e_->cacheFile, subscriber.name, rc);
      LogEngineError(rc, "Read of Vantix Driver Cache file failed", e_->cacheFile, nullptr, nullptr);
      stopDriver_ = true;
      break;
    }
    if (offset_ == 0 && size_ == 0) break;
    if (offset_ == 0 && size_ < 8) {  // too short for anything: purged whole
      consumed_ = size_;
      freeBlock();
      purge();
      break;
    }
    KTSemaphoreSignal(e_->semaphore);  // not held while the engine works
    processBlock();
    freeBlock();
    offset_ += pos_;
    if (consumed_ == 0 && !moreData_ && !submitFailed_) {
      // Data behind the block is read at once; otherwise wait for the
      // server to write more (or for a failing record's next try).
      if (more_ == 0 || stalled_) KTSleep(kPollMs);
      more_ = 1;
    }
    KTSemaphoreAcquire(e_->semaphore);
    if (!stopping(e_) && consumed_ == 0 && more_ != 0) continue;
    if (!moreData_ && !submitFailed_ && more_ == 0) purgeAll_ = 1;
    purge();
    break;
  }
  KTSemaphoreSignal(e_->semaphore);
  freeBlock();
  if (stopDriver_) MISCSetDriverState(e_->entryID, KT_DRIVER_STOPPING);
  return moreData_;
}

}  // namespace

extern "C" bool DRVProcessCachedTransactions(KTDriverList* entry) {
  KTSemaphoreAcquire(entry->semaphore);
  const int state = entry->driverState;
  KTSemaphoreSignal(entry->semaphore);
  if (state != KT_DRIVER_RUNNING) return false;
  const uint32_t retry = entry->retryExpirationTime;
  if (retry != 0) {
    if (TMTime() < retry) return false;
    uint32_t expected = retry;  // a delay set meanwhile stays
    entry->retryExpirationTime.compare_exchange_strong(expected, 0);
  }
  CachePass pass(entry);
  return pass.run();
}

extern "C" void DRVRecoverCacheFailure(KTDriverList* driverPtr, unsigned* index, unsigned char* readBufPtr,
                                       unsigned readLen) {
  const unsigned start = *index;
  uint32_t lastID = DDS_NO_ID;
  int objects = 0;
  unsigned next = readLen;
  // Candidates start after the damaged record's start, on the 4-byte
  // boundaries records keep, and pass the whole validity rule.
  for (unsigned c = (start & ~3u) + 4; c < readLen && readLen - c >= kHeaderBytes; c += 4) {
    if (field(readBufPtr + c, offsetof(KTIM_EVENT, VEventVersion)) != KT_EVENT_VERSION) continue;
    if (!validRecord(readBufPtr, readLen, c)) continue;
    auto* record = reinterpret_cast<KTIM_EVENT*>(readBufPtr + c);
    if (record->VAction == KT_START_XACTION) {
      next = c;
      break;
    }
    if (record->VDSObjName == 0 || record->VEntryID == lastID || record->VClassID == DDS_NO_ID) continue;
    lastID = record->VEntryID;
    ++objects;
    unicode name[DDS_MAX_DN_UNITS];
    objectName(readBufPtr + c, name);
    KTIM_EVENT* resync = KTIM_EVENT::newEvent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (resync == nullptr) {
      KTTrace(DDS_TRACE_ENGINE, "%12C  Vantix Driver Cache Recovery unable to issue RESYNC of object <%i>.",
              static_cast<int>(record->VEntryID));
      LogEngineError(DDS_ERR_NO_MEMORY, "Vantix Driver Cache Recovery unable to issure RESYNC of object", name,
                     nullptr, nullptr);
      continue;
    }
    resync->VAction = KT_RESYNC_ENTRY;
    resync->VEntryID = record->VEntryID;
    resync->VClassID = record->VClassID;
    resync->VEventTimeStamp = TMTime();
    const int rc = SubmitEventComm(resync, &driverPtr->ktdiHandle, driverPtr->pJNICommQ);
    if (rc == 0) {
      KTTrace(DDS_TRACE_ENGINE, "%12C  Vantix Driver Cache Recovery issued RESYNC of object <%i>.",
              static_cast<int>(record->VEntryID));
    } else {
      KTTrace(DDS_TRACE_ENGINE, "%12C  Vantix Driver Cache Recovery unable to issue RESYNC of object <%i>.",
              static_cast<int>(record->VEntryID));
      LogEngineError(rc, "Vantix Driver Cache Recovery unable to issue RESYNC of object", name, nullptr,
                     nullptr);
    }
    KTIM_EVENT::destroy(resync);
  }
  *index = next;
  KTTrace(DDS_TRACE_ENGINE, "%12CVantix Driver Cache Recovery Completed.");
  KTTrace(DDS_TRACE_ENGINE, "%12C Bypassed event(s) for %d object(s) containing (%d) bytes of data.", objects,
          static_cast<int>(next - start));
}
