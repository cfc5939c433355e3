// Request filters of the list and read calls (dirapi/client.h) and the
// words that select what those calls return.
#ifndef DIRAPI_FILTERS_H
#define DIRAPI_FILTERS_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Which subordinates a list returns. A null filter lists every one.
typedef struct DDCListFilter {
  int32_t includeAllContainers;   // also containers whatever their class
  int32_t excludeNonContainers;   // only containers
  int32_t filterOnDerefBaseClass; // compare the class of an alias's target
  int32_t listExtRefs;            // also external references
  const unicode* baseClass;       // only entries of this class; null = any
  const unicode* rdn;             // name pattern ("*", "?" wildcards); null = any
  DDSTIMESTAMP minModTime;        // only entries changed at or after it; 0 = any
} DDCListFilter;

// Which attributes a read returns. A null filter, or one without names,
// reads every attribute.
typedef struct DDCReadFilter {
  int32_t syncFormat;             // passed through
  const unicode** attributes;     // attribute names, ended by a null pointer
  const unicode* privilegeDN;     // passed through
  DDSTIMESTAMP minValueTime;      // only values stamped at or after it; 0 = any
} DDCReadFilter;

// Entry-information fields (the flags of DDCListToBuffer, DDCListToCB and
// DDCGetEntryInfo). An entry's record holds the fields whose bits are set,
// in ascending bit order: a number is 4 bytes, a time stamp 8 bytes, a text
// is a pointer (aligned with AlignPtr first) to 16-bit text elsewhere in the
// same buffer. The next record starts where the last field ended, aligned
// with AlignPtr. dirapi/buffer.h reads such records.
#define DDC_EI_OUTPUT_FIELDS     0x1u       // number: the fields present
#define DDC_EI_ENTRY_ID          0x2u       // number
#define DDC_EI_ENTRY_FLAGS       0x4u       // number
#define DDC_EI_SUBORDINATE_COUNT 0x8u       // number
#define DDC_EI_MODIFICATION_TIME 0x10u      // number: seconds
#define DDC_EI_MODIFICATION_TS   0x20u      // time stamp
#define DDC_EI_CREATION_TS       0x40u      // time stamp
#define DDC_EI_PARTITION_ROOT_ID 0x80u      // number
#define DDC_EI_PARENT_ID         0x100u     // number
#define DDC_EI_REVISION_COUNT    0x200u     // number
#define DDC_EI_REPLICA_TYPE      0x400u     // number
#define DDC_EI_BASE_CLASS        0x800u     // text
#define DDC_EI_ENTRY_RDN         0x1000u    // text: typeless relative name
#define DDC_EI_ENTRY_DN          0x2000u    // text: typeless slash name
#define DDC_EI_PARTITION_ROOT_DN 0x4000u    // text
#define DDC_EI_PARENT_DN         0x8000u    // text
#define DDC_EI_PURGE_TIME        0x10000u   // number
#define DDC_EI_DEREF_BASE_CLASS  0x20000u   // text
#define DDC_EI_REPLICA_NUMBER    0x40000u   // number
#define DDC_EI_REPLICA_STATE     0x80000u   // number
#define DDC_EI_FEDERATION_BOUNDARY 0x100000u  // text
#define DDC_EI_SCHEMA_BOUNDARY   0x200000u  // text
// Every field bit the server fills.
#define DDC_EI_ALL               0x3FFFFFu

// What a read returns (the infoType of DDCReadToBuffer and DDCReadToCB).
#define DDC_INFO_NAMES       0  // one DDCVALUE per attribute: name and syntax, no data
#define DDC_INFO_VALUES      1  // one DDCVALUE per value, with its data and stamp
#define DDC_INFO_VALUE_INFO  3  // the same; `flags` also set
#define DDC_INFO_COUNT       4  // only the number of values (nothing written)

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCListFilter) == 40, "DDCListFilter size on x86_64");
static_assert(sizeof(DDCReadFilter) == 32, "DDCReadFilter size on x86_64");
#endif

#endif
