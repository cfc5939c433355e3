// The virtual list iterator's parts: the sort index from a Java sort key,
// the result record that each step reports into (and that collects a page
// of entries with their values), and the callbacks of DDCIteratorToCB.
// Conventions of jni_util.h.
#ifndef MOXL_VLIST_VLIST_H
#define MOXL_VLIST_VLIST_H

#include <jni.h>

#include <cstdint>

#include "dirapi/iterator.h"

// Values held by one node of an entry's value chain.
constexpr int kValuesPerNode = 50;

// One step's report and, when entries are read, the first entry node of the
// page: further entries chain through pNextEntry (the first node's
// pTailEntry is the last), each entry's values through pNextValue, 50 to a
// node (the entry's pTailValue is the last). The Java objects are global
// references, so that a page of any size keeps the local references of the
// callbacks bounded; ReleaseResults deletes them.
struct mydata_struct {
  mydata_struct* pNextEntry;
  mydata_struct* pTailEntry;
  mydata_struct* pNextValue;
  mydata_struct* pTailValue;
  jobject contextObj;                 // the Java context
  JNIEnv* pJNIEnv;                    // the calling thread's
  jclass entryInfoClass;              // tarvex/moxel/MXEntryInfo
  jmethodID entryInfoInitMethod;      // its "()V"
  jmethodID entryInfoGetEntryIDMethod;  // "getEntryID" "()I"
  int32_t entryInfoFlags;             // fields of each entry-information record
  uint8_t collectEntries;             // entries are gathered
  uint8_t collectValues;              // values are gathered
  int32_t err;                        // the last error a step reported (not -649)
  uint8_t isPositionable;
  int32_t position;
  int64_t count;
  int64_t skipped;
  uint8_t atEof;
  uint8_t atFirst;
  int32_t entryID;                    // this node's entry
  uint32_t phIterCopy;                // the copy's library handle
  int32_t entryCount;                 // first node: entries counted
  int32_t valueCount;                 // entry node: its values
  jobject valueObj[kValuesPerNode];   // values of this node (global references)
  jobject entryInfoObj;               // this node's entry information (global reference)
};

// The step's report: copies what the step reported into the result record
// (`clientData`) and any error but -649. Returns 0.
int iteratorCallback(DDCIter* iterator, void* clientData);
// One entry's information: a new entry node, or the same node again when
// the id repeats the last entry's. -1 once a Java exception is pending.
int entryInfoCallback(DDCContext context, const void* entryInfo, void* clientData);
// One value of the current entry. -1 once a Java exception is pending.
int readCallback(DDCContext context, const DDCVALUE* value, void* clientData);
// Deletes the global references of every node and frees every node but
// the first (the caller's), whose links are cleared.
void ReleaseResults(mydata_struct* result);

// A new sort index of a Java sort key (fields "attributeNames" and
// "attributeTags"), *count its names; null (count 0) for a null key or
// arrays. A missing field, a missing tag or a tag-0 name that is null:
// IllegalArgumentException "CreateDDCIndex"; a failed allocation:
// OutOfMemoryError "CreateDDCIndex"; null then.
DDCIndex* CreateDDCIndex(JNIEnv* env, jobject sortKey, uint32_t* count);
// Frees every name up to the empty record, then the array; null is ignored.
void ReleaseDDCIndex(DDCIndex* index);

#endif
