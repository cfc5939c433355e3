// Directory client calls (DDC) of partitions and replicas: partition
// operations, replica administration, synchronisation requests, the entry
// count of a partition and the reading of partition information.
//
// Partition information record: a 32-bit word naming the fields present,
// then the fields in ascending bit order, each in one 32-bit slot except
// DDC_PI_MOD_TIME (a whole DDSTIMESTAMP) and DDC_PI_PARTITION_DN (a
// pointer slot aligned with AlignPtr, to 16-bit text in the same buffer).
// The next record of a list starts at the end of the last field, aligned
// with AlignPtr. Texts and records stay in the caller's buffer.
#ifndef DIRAPI_PARTITION_H
#define DIRAPI_PARTITION_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fields of a partition information record.
#define DDC_PI_FIELDS          0x1u    // the fields word itself
#define DDC_PI_PARTITION_ID    0x2u    // number
#define DDC_PI_REPLICA_STATE   0x4u    // number (REPLICA_STATE)
#define DDC_PI_MOD_TIME        0x8u    // time stamp, 8 bytes
#define DDC_PI_PURGE_TIME      0x10u   // number: seconds
#define DDC_PI_LOCAL_ID        0x20u   // number
#define DDC_PI_PARTITION_DN    0x40u   // text
#define DDC_PI_REPLICA_TYPE    0x80u   // number (REPLICA_TYPE)
#define DDC_PI_PARTITION_BUSY  0x100u  // first byte of the slot: busy
#define DDC_PI_ALL             0x1FFu

typedef enum REPLICA_TYPE {
  RT_MASTER = 0,
  RT_SECONDARY = 1,
  RT_READONLY = 2,
  RT_SUBREF = 3,
  RT_SPARSE_WRITE = 4,
  RT_SPARSE_READ = 5,
  RT_COUNT = 6
} REPLICA_TYPE;

typedef enum REPLICA_STATE {
  RS_ON = 0,
  RS_NEW_REPLICA = 1,
  RS_DYING_REPLICA = 2,
  RS_LOCKED = 3,
  RS_CRT_0 = 4,
  RS_CRT_1 = 5,
  RS_TRANSITION_ON = 6,
  RS_DEAD_REPLICA = 7,
  RS_BEGIN_ADD = 8,
  RS_MASTER_START = 11,
  RS_MASTER_DONE = 12,
  RS_FEDERATED = 13,
  RS_SS_0 = 48,
  RS_SS_1 = 49,
  RS_JS_0 = 64,
  RS_JS_1 = 65,
  RS_JS_2 = 66,
  RS_MS_0 = 80,
  RS_MS_1 = 81,
  RS_COUNT = 82
} REPLICA_STATE;

// Callback of the partition list: the context, the server's name, one
// information record, the caller's data; nonzero ends the list.
typedef int (*DDCPartitionCB)(DDCContext context, const unicode* serverDN, const void* info,
                              void* clientData);

// Partition operations on the context's current entry; 0 or a code.
int DDCAbortPartitionOperation(DDCContext context, uint32_t flags);
int DDCAddReplica(DDCContext context, uint32_t flags, const unicode* serverDN, uint32_t replicaType);
int DDCRemoveReplica(DDCContext context, uint32_t flags, const unicode* serverDN);
int DDCChangeReplicaType(DDCContext context, uint32_t flags, const unicode* serverDN,
                         uint32_t newReplicaType);
int DDCCreateOrphanPartition(DDCContext context, const unicode* newPartitionDN);
int DDCRemoveOrphanPartition(DDCContext context);
int DDCJoinPartitions(DDCContext context, uint32_t flags);
int DDCSplitPartition(DDCContext context, uint32_t flags);
int DDCRepairTimeStamps(DDCContext context, uint32_t flags);
int DDCReceiveAllUpdates(DDCContext context, const unicode* serverDN);
int DDCSendAllUpdates(DDCContext context);
int DDCRequestPartitionSync(DDCContext context, uint32_t delay);
int DDCRequestSchemaSync(DDCContext context, uint32_t delay);
// The number of entries of the partition.
int DDCGetPartitionEntryCount(DDCContext context, uint32_t* count);
// One server's information record for the partition, at `buffer`.
int DDCGetPartitionInfo(DDCContext context, uint32_t fields, uint32_t bufferSize, void* buffer,
                        const unicode* serverDN);
// The partitions of a server: *count records at `buffer`; a call that
// yields nothing sets 0.
int DDCListPartitionsToBuffer(DDCContext context, uint32_t flags, uint32_t fields,
                              uint32_t bufferSize, void* buffer, uint32_t* count,
                              const unicode* serverDN);
int DDCListPartitionsToCB(DDCContext context, uint32_t flags, uint32_t fields,
                          DDCPartitionCB callback, void* clientData);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
