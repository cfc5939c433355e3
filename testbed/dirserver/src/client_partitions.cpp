// Partition and replica calls of the stand-in. The store has no partitions:
// each call is recorded with copies of its arguments and answers a scripted
// reply, or 0 (lists: nothing) when none is scripted.
//
// Out-data: DDCGetPartitionEntryCount the count; DDCGetPartitionInfo the
// image written at the buffer's start, its pointer slots (second item);
// DDCListPartitionsToBuffer the image, the count, the slots;
// DDCListPartitionsToCB the image, the count, the slots, the offsets of the
// records (4 bytes each) and the server name (16-bit units with the
// terminator) handed to the callback with each record.
#include <cstring>
#include <string>

#include "dirapi/partition.h"
#include "images.h"

using dirserver::Arg;
using namespace dirserver::detail;

namespace {

// Serves the calls that give back nothing but a result code. `function` is both the name in the
// record and the key the scripted reply is looked up by, so a caller has to pass exactly the name
// that scripts use. `args` is taken by value and moved on, which lets each caller build its list
// in place.
int simple(const char* function, DDCContext context, std::vector<Arg> args) {
  record(function, std::to_string(context), std::move(args));
  dirserver::Reply scripted;
  return takeReply(function, &scripted) ? scripted.code : 0;
}

}  // namespace

extern "C" int DDCAbortPartitionOperation(DDCContext context, uint32_t flags) {
  return simple("DDCAbortPartitionOperation", context, {numberArg("flags", flags)});
}

extern "C" int DDCAddReplica(DDCContext context, uint32_t flags, const unicode* serverDN, uint32_t replicaType) {
  return simple("DDCAddReplica", context,
                {numberArg("flags", flags), textArg("serverDN", serverDN), numberArg("replicaType", replicaType)});
}

extern "C" int DDCRemoveReplica(DDCContext context, uint32_t flags, const unicode* serverDN) {
  return simple("DDCRemoveReplica", context, {numberArg("flags", flags), textArg("serverDN", serverDN)});
}

extern "C" int DDCChangeReplicaType(DDCContext context, uint32_t flags, const unicode* serverDN,
                                    uint32_t newReplicaType) {
  // The value is recorded as "replicaType", the same name DDCAddReplica uses, although the
  // parameter here is called newReplicaType.
  return simple("DDCChangeReplicaType", context,
                {numberArg("flags", flags), textArg("serverDN", serverDN), numberArg("replicaType", newReplicaType)});
}

extern "C" int DDCCreateOrphanPartition(DDCContext context, const unicode* newPartitionDN) {
  // Recorded as "partitionDN", without the "new" of the parameter name.
  return simple("DDCCreateOrphanPartition", context, {textArg("partitionDN", newPartitionDN)});
}

extern "C" int DDCRemoveOrphanPartition(DDCContext context) {
  return simple("DDCRemoveOrphanPartition", context, {});
}

extern "C" int DDCJoinPartitions(DDCContext context, uint32_t flags) {
  return simple("DDCJoinPartitions", context, {numberArg("flags", flags)});
}

extern "C" int DDCSplitPartition(DDCContext context, uint32_t flags) {
  return simple("DDCSplitPartition", context, {numberArg("flags", flags)});
}

extern "C" int DDCRepairTimeStamps(DDCContext context, uint32_t flags) {
  return simple("DDCRepairTimeStamps", context, {numberArg("flags", flags)});
}

extern "C" int DDCReceiveAllUpdates(DDCContext context, const unicode* serverDN) {
  return simple("DDCReceiveAllUpdates", context, {textArg("serverDN", serverDN)});
}

extern "C" int DDCSendAllUpdates(DDCContext context) { return simple("DDCSendAllUpdates", context, {}); }

extern "C" int DDCRequestPartitionSync(DDCContext context, uint32_t delay) {
  return simple("DDCRequestPartitionSync", context, {numberArg("delay", delay)});
}

extern "C" int DDCRequestSchemaSync(DDCContext context, uint32_t delay) {
  return simple("DDCRequestSchemaSync", context, {numberArg("delay", delay)});
}

extern "C" int DDCGetPartitionEntryCount(DDCContext context, uint32_t* count) {
  record("DDCGetPartitionEntryCount", std::to_string(context), {});
  dirserver::Reply scripted;
  // Cleared before the reply is looked up, so an unscripted call reports 0 entries with result 0
  // instead of leaving the caller's old number.
  if (count != nullptr) *count = 0;
  if (!takeReply("DDCGetPartitionEntryCount", &scripted)) return 0;
  // The count is handed over before the code is returned and without looking at it, so one reply
  // can script both a count and an error.
  replyOut(scripted, 0, count, sizeof *count);
  return scripted.code;
}

extern "C" int DDCGetPartitionInfo(DDCContext context, uint32_t fields, uint32_t bufferSize, void* buffer,
                                   const unicode* serverDN) {
  // Only the size of the buffer is recorded, not its address.
  record("DDCGetPartitionInfo", std::to_string(context),
         {numberArg("fields", fields), numberArg("bufferSize", bufferSize), textArg("serverDN", serverDN)});
  dirserver::Reply scripted;
  // The first word is cleared only when the buffer can hold all four bytes of it; a 3-byte buffer
  // is left as it was.
  if (buffer != nullptr && bufferSize >= 4) std::memset(buffer, 0, 4);  // no fields
  if (!takeReply("DDCGetPartitionInfo", &scripted)) return 0;
  // The two numbers are positions in the out-data: image at 0, pointer slots at 1. The list calls
  // pass 0 and 2, because their count sits between the two.
  writeImage(scripted, 0, 1, buffer, bufferSize);
  return scripted.code;
}

extern "C" int DDCListPartitionsToBuffer(DDCContext context, uint32_t flags, uint32_t fields, uint32_t bufferSize,
                                         void* buffer, uint32_t* count, const unicode* serverDN) {
  record("DDCListPartitionsToBuffer", std::to_string(context),
         {numberArg("flags", flags), numberArg("fields", fields), numberArg("bufferSize", bufferSize),
          textArg("serverDN", serverDN)});
  dirserver::Reply scripted;
  if (count != nullptr) *count = 0;
  if (!takeReply("DDCListPartitionsToBuffer", &scripted)) return 0;
  writeImage(scripted, 0, 2, buffer, bufferSize);
  replyOut(scripted, 1, count, sizeof *count);
  return scripted.code;
}

extern "C" int DDCListPartitionsToCB(DDCContext context, uint32_t flags, uint32_t fields, DDCPartitionCB callback,
                                     void* clientData) {
  record("DDCListPartitionsToCB", std::to_string(context), {numberArg("flags", flags), numberArg("fields", fields)});
  dirserver::Reply scripted;
  if (!takeReply("DDCListPartitionsToCB", &scripted)) return 0;
  OwnImage image;
  // Without a usable image the scripted code is the whole answer and the callback is not run.
  if (!loadImage(scripted, 0, 2, &image)) return scripted.code;
  const uint32_t count = replyNumber(scripted, 1, 0);
  std::vector<unicode> server;
  // The server name is optional. It counts as present only when the fifth item holds at least one
  // 16-bit unit; otherwise the callback gets null.
  if (scripted.out.size() > 4 && scripted.out[4].size() >= 2) {
    // An odd last byte is dropped: 7 bytes make 3 units, and 6 bytes are copied.
    server.resize(scripted.out[4].size() / 2);
    std::memcpy(server.data(), scripted.out[4].data(), server.size() * 2);
    // Forces an end to the text whatever the script supplied. The item is expected to carry its
    // own terminator, because the last unit is overwritten.
    server.back() = 0;
  }
  const std::vector<uint8_t> none;
  // Falls back to an empty vector when no offsets are scripted, so the loop below runs zero times.
  // `none` is a named local because the reference has to stay valid through the loop.
  const std::vector<uint8_t>& offsets = scripted.out.size() > 3 ? scripted.out[3] : none;
  // Stops at the smaller of the count and the offsets present. With a count of 3 and 8 bytes of
  // offsets, the third round would need 12 bytes, so two records are handed out. The sum is done
  // in size_t so that it cannot wrap.
  for (uint32_t i = 0; i < count && (static_cast<size_t>(i) + 1) * 4 <= offsets.size(); ++i) {
    uint32_t at = 0;
    std::memcpy(&at, &offsets[i * 4], 4);
    // An offset at or past the image's end finishes the list; later offsets are not tried, and the
    // scripted code is returned.
    if (at >= image.size) break;
    // The record and the server name live in locals of this call, so the callback must copy
    // whatever it wants to keep.
    int rc = callback(context, server.empty() ? nullptr : server.data(), image.data() + at, clientData);
    // A nonzero result from the callback ends the list and takes the place of the scripted code.
    if (rc != 0) return rc;
  }
  return scripted.code;
}
