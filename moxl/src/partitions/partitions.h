// Partition information records of the library to Java MXPartitionInfo
// objects. Conventions of jni_util.h.
#ifndef MOXL_PARTITIONS_PARTITIONS_H
#define MOXL_PARTITIONS_PARTITIONS_H

#include <jni.h>

#include <cstdint>

#include "dirapi/partition.h"

constexpr const char* kPartitionInfoClass = "tarvex/moxel/MXPartitionInfo";

// The bytes the library was handed: records, and the texts they point to,
// must lie inside them.
struct PartitionBytes {
  const unsigned char* begin;
  const unsigned char* end;
};

// The fields of one record, as read.
struct PartitionFields {
  int64_t partitionID = 0;       // sign-extended
  int64_t localPartitionID = 0;  // sign-extended
  int32_t replicaState = 0;
  int32_t replicaType = 0;
  bool busy = false;
  bool hasModTime = false, hasPurgeTime = false;
  DDSTIMESTAMP modTime{};
  DDSTIMESTAMP purgeTime{};      // seconds only
  const unicode* partitionDN = nullptr;  // inside the bytes, terminated
};

// Reads the record at `record`: true with its fields and *next (when
// given) where the following record begins (aligned); false when a field,
// or the text a pointer names, lies outside `bytes`. Pure; any thread.
bool ReadPartitionRecord(const unsigned char* record, const PartitionBytes& bytes, PartitionFields* fields,
                         const unsigned char** next);

// A new MXPartitionInfo of class `cls` from the record at `record`; *next
// (when given) is where the following record begins (aligned). Null when
// the constructor is missing (the machine's error pending; *next the
// aligned record start), or when the record or one of its texts runs past
// `bytes`: MXException(operation, -255).
jobject GetMXPartitionInfo(JNIEnv* env, jclass cls, const unsigned char* record, const PartitionBytes& bytes,
                           const unsigned char** next, const char* operation);

#endif
