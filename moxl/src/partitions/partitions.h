// Partition information records of the library to Java MXPartitionInfo
// objects. Conventions of jni_util.h.
#ifndef MOXL_PARTITIONS_PARTITIONS_H
#define MOXL_PARTITIONS_PARTITIONS_H

#include <jni.h>

#include "dirapi/partition.h"

constexpr const char* kPartitionInfoClass = "tarvex/moxel/MXPartitionInfo";

// The bytes the library was handed: records, and the texts they point to,
// must lie inside them.
struct PartitionBytes {
  const unsigned char* begin;
  const unsigned char* end;
};

// A new MXPartitionInfo of class `cls` from the record at `record`; *next
// (when given) is where the following record begins (aligned). Null when
// the constructor is missing (the machine's error pending; *next the
// aligned record start), or when the record or one of its texts runs past
// `bytes`: MXException(operation, -255).
jobject GetMXPartitionInfo(JNIEnv* env, jclass cls, const unsigned char* record, const PartitionBytes& bytes,
                           const unsigned char** next, const char* operation);

#endif
