// The command channel: the processor while it is open, the value handler,
// the pending commands at start and the expiry of old responses.
#include "command/command_channel.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <map>
#include <tuple>
#include <vector>

#include "command/command_processor.h"
#include "command/sorted_value_list.h"
#include "common/context.h"
#include "common/text.h"
#include "dirapi/client.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/filters.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "ktdim/ktdim.h"
#include "module/thread_count.h"
#include "trace/kt_trace.h"

namespace {

constexpr ktdim::Text16 kAttrCommand{u"Vantix-Command"};
constexpr ktdim::Text16 kAttrResponse{u"Vantix-Response"};

// A response this many seconds old is removed.
constexpr uint32_t kResponseLifetime = 86400;
// Largest value the reads take.
constexpr uint32_t kReadBufferBytes = 65536;

// The processor while the channel is open.
std::atomic<KTCommandProcessor*> processor{nullptr};
// Attribute ids of "Vantix-Command" and "Vantix-Response".
std::atomic<uint32_t> commandAttrID{DDS_NO_ID};
std::atomic<uint32_t> responseAttrID{DDS_NO_ID};
// Value handler calls that may use the processor.
std::atomic<int> handlerCalls{0};

// The stamps of command values answered while the channel is open. A value
// written after the handler's registration may be seen both by the value
// handler and by the pass over pending commands at start; whichever claims
// it first answers it. What the handler claims is remembered only until the
// pass is done; what the pass claims, until the handler's event for it comes
// (values written before the registration have none: as many as were
// pending).
class AnsweredStamps {
 public:
  // Claims a command value for answering; false when it was claimed before.
  bool claim(const DSETimeStamp* stamp, bool byPass) {
    if (stamp == nullptr) return true;
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = claimed_.find(key(*stamp));
    if (found != claimed_.end()) {
      if (!byPass && passDone_) claimed_.erase(found);
      return false;
    }
    if (!byPass && passDone_) return true;
    claimed_.emplace(key(*stamp), byPass);
    return true;
  }
  // Gives a claim back: the command value stays and may be answered again.
  void release(const DSETimeStamp* stamp) {
    if (stamp == nullptr) return;
    std::lock_guard<std::mutex> hold(lock_);
    claimed_.erase(key(*stamp));
  }
  // The pass is done: the handler's claims are no longer needed.
  void passDone() {
    std::lock_guard<std::mutex> hold(lock_);
    passDone_ = true;
    for (auto it = claimed_.begin(); it != claimed_.end();)
      it = it->second ? std::next(it) : claimed_.erase(it);
  }
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    claimed_.clear();
    passDone_ = false;
  }

 private:
  using Key = std::tuple<uint32_t, uint16_t, uint16_t>;
  static Key key(const DSETimeStamp& s) { return Key(s.seconds, s.replicaNumber, s.event); }
  std::mutex lock_;
  std::map<Key, bool> claimed_;  // true: claimed by the pass
  bool passDone_ = false;
};

AnsweredStamps answered;

void answerCommand(DDCContext context, const DSETimeStamp* stamp, const unsigned char* command,
                   int size, bool byPass);

struct HandlerCall {
  HandlerCall() { handlerCalls.fetch_add(1); }
  ~HandlerCall() { handlerCalls.fetch_sub(1); }
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;
};

DDCVALUE octetChange(uint32_t operation, const unicode* attr, int size, const void* data) {
  DDCVALUE change;
  std::memset(&change, 0, sizeof change);
  change.operation = operation;
  change.syntax = SYN_OCTET_STRING;
  change.size = size > 0 ? static_cast<uint32_t>(size) : 0;
  change.attrName = attr;
  change.data = data;
  return change;
}

// A read filter naming one attribute.
struct OneAttribute {
  const unicode* names[2];
  DDCReadFilter filter;
  explicit OneAttribute(const unicode* name) : names{name, nullptr} {
    std::memset(&filter, 0, sizeof filter);
    filter.attributes = names;
  }
};

int collectValue(DDCContext, const DDCVALUE* value, void* data) {
  if (value != nullptr && !static_cast<SortedValueList*>(data)->add(*value))
    return DDS_ERR_NO_MEMORY;
  return 0;
}

// The responses to remove: copies of their bytes.
struct Expired {
  uint32_t limit;
  std::vector<std::vector<unsigned char>> values;
};

int collectExpired(DDCContext, const DDCVALUE* value, void* data) {
  Expired* expired = static_cast<Expired*>(data);
  if (value == nullptr || value->stamp.seconds > expired->limit) return 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(value->data);
  if (bytes == nullptr) return 0;
  expired->values.emplace_back(bytes, bytes + value->size);
  return 0;
}

void answerCommandValue(const DSEValueInfo* info) {
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix-Command processor");
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix-Command written by entry %u", info->perpetratorID);
  removeOldResponses();
  ktdim::EntryContext context(KTDriverSetID);
  if (context.rc() != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix-Command: Error reading Driver Set: %E", context.rc());
    return;
  }
  processCommandDocument(context.get(), &info->timeStamp, info->data,
                         static_cast<int>(info->size));
}

}  // namespace

int KTCommandValueHandler(uint32_t type, uint32_t size, const void* data, int priority) {
  (void)type;
  (void)priority;
  ktdim::module::CountedThread counted;
  if (ktdim::module::exiting()) return 0;
  HandlerCall call;
  if (processor.load() == nullptr || data == nullptr) return 0;
  const DSEValueInfo* info = static_cast<const DSEValueInfo*>(data);
  if (size < offsetof(DSEValueInfo, data) || info->size > size - offsetof(DSEValueInfo, data) ||
      info->size > INT32_MAX)
    return 0;
  if (info->entryID != KTDriverSetID || info->attrID != commandAttrID.load()) return 0;
  try {
    if (info->syntax == SYN_OCTET_STRING)
      answerCommandValue(info);
    else
      KTTrace(DDS_TRACE_ENGINE, "%12CVantix-Command attribute is wrong syntax");
  } catch (...) {
    KTTrace(DDS_TRACE_ENGINE, "%12CException in Vantix command handler");
  }
  return 0;
}

int KTInitializeCommandHandling(KEM_ModHandle module) {
  if (processor.load() != nullptr) return DDS_ERR_INVALID_REQUEST;
  KTCommandProcessor* created = new (std::nothrow) KTCommandProcessor();
  if (created == nullptr) return DDS_ERR_NO_MEMORY;
  if (!created->addHandler(new (std::nothrow) CmdDriverStart()) ||
      !created->addHandler(new (std::nothrow) CmdDriverStop()) ||
      !created->addHandler(new (std::nothrow) CmdDriverGetSchema())) {
    delete created;
    return DDS_ERR_NO_MEMORY;
  }
  uint32_t command = DDS_NO_ID;
  uint32_t response = DDS_NO_ID;
  int rc = DDSGetLocalAttributeID(kAttrCommand.s, &command);
  if (rc == 0) rc = DDSGetLocalAttributeID(kAttrResponse.s, &response);
  if (rc != 0) {
    delete created;
    return rc;
  }
  commandAttrID.store(command);
  responseAttrID.store(response);
  answered.reset();
  processor.store(created);
  rc = DDSRegisterForEvent(module, DSE_PRIORITY_WORK, DSE_ADD_VALUE, 2, KTCommandValueHandler);
  if (rc != 0) {
    processor.store(nullptr);
    delete created;
    commandAttrID.store(DDS_NO_ID);
    responseAttrID.store(DDS_NO_ID);
  }
  return rc;
}

void KTShutdownCommandHandling(void) {
  DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_ADD_VALUE, KTCommandValueHandler);
  KTCommandProcessor* closing = processor.exchange(nullptr);
  // A call that found the processor finishes before it goes.
  while (handlerCalls.load() != 0) SYSleepWithDelay();
  delete closing;
  commandAttrID.store(DDS_NO_ID);
  responseAttrID.store(DDS_NO_ID);
  answered.reset();
}

int KTProcessCommands(void) {
  try {
    removeOldResponses();
    ktdim::EntryContext context(KTDriverSetID);
    if (context.rc() != 0) return 0;
    SortedValueList pending;
    OneAttribute filter(kAttrCommand.s);
    DDCReadToCB(context.get(), &filter.filter, DDC_INFO_VALUE_INFO, kReadBufferBytes, collectValue,
                &pending);
    for (ValueNode* node = pending.first(); node != nullptr; node = node->next)
      answerCommand(context.get(), &node->value.stamp,
                    static_cast<const unsigned char*>(node->value.data),
                    static_cast<int>(node->value.size), true);
  } catch (...) {
    KTTrace(DDS_TRACE_ENGINE, "%12CKTProcessCommands: Exception.");
  }
  answered.passDone();
  return 0;
}

void processCommandDocument(DDCContext context, const DSETimeStamp* stamp,
                            const unsigned char* command, int size) {
  answerCommand(context, stamp, command, size, false);
}

namespace {

void answerCommand(DDCContext context, const DSETimeStamp* stamp, const unsigned char* command,
                   int size, bool byPass) {
  KTCommandProcessor* current = processor.load();
  if (current == nullptr || !answered.claim(stamp, byPass)) return;
  DSETimeStamp when;
  if (stamp != nullptr) {
    when = *stamp;
  } else {
    std::memset(&when, 0, sizeof when);
    when.seconds = TMTime();
  }
  int responseSize = 0;
  unsigned char* response = current->processCommand(command, size, when, responseSize);
  DDCVALUE add = octetChange(DDC_OP_ADD_VALUE, kAttrResponse.s, responseSize, response);
  int rc = DDCModifyEntry(context, 1, &add);
  KTCommandProcessor::destroyResponseBytes(response, responseSize);
  // An equal response is stored already: this command was answered before
  // and its removal failed.
  if (rc == DDS_ERR_DUPLICATE_VALUE) rc = 0;
  if (rc != 0) {
    KTTrace(DDS_TRACE_ENGINE, "%12CVantix-Command: Error writing response value: %E", rc);
    answered.release(stamp);
    return;
  }
  DDCVALUE remove = octetChange(DDC_OP_REMOVE_VALUE, kAttrCommand.s, size, command);
  rc = DDCModifyEntry(context, 1, &remove);
  if (rc != 0) KTTrace(DDS_TRACE_ENGINE, "%12CVantix-Command: Error removing command value: %E", rc);
}

}  // namespace

void removeOldResponses(void) {
  try {
    const uint32_t now = TMTime();
    // Before the first day of the server's clock nothing is old.
    if (now < kResponseLifetime) return;
    ktdim::EntryContext context(KTDriverSetID);
    if (context.rc() != 0) return;
    Expired expired{now - kResponseLifetime, {}};
    OneAttribute filter(kAttrResponse.s);
    DDCReadToCB(context.get(), &filter.filter, DDC_INFO_VALUE_INFO, kReadBufferBytes,
                collectExpired, &expired);
    for (const std::vector<unsigned char>& value : expired.values) {
      DDCVALUE remove = octetChange(DDC_OP_REMOVE_VALUE, kAttrResponse.s,
                                    static_cast<int>(value.size()), value.data());
      const int rc = DDCModifyEntry(context.get(), 1, &remove);
      if (rc != 0)
        KTTrace(DDS_TRACE_ENGINE, "%12CVantix-Command: Error removing expired response value: %E",
                rc);
    }
  } catch (...) {
    KTTrace(DDS_TRACE_ENGINE, "%12CremoveOldResponses: Exception.");
  }
}
