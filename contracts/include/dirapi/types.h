// Basic types of the directory server interface: ids, context handles, time
// stamps, name sizes and the attribute syntax numbers. Shared by the server
// (which implements every dirapi function) and the modules it hosts.
//
// Everything in dirapi/ is plain C declarations with C linkage, except the
// static members of KTIM_EVENT (dirapi/cache.h). Every width that a record
// shared with the server fixes is written with a fixed-width type; pointers
// are native (64-bit), so record sizes are the x86_64 ones asserted beside
// each record.
#ifndef DIRAPI_TYPES_H
#define DIRAPI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "platform/kem.h"
#include "platform/plat_ucsfunc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entry, class and attribute ids are unsigned 32-bit numbers.
typedef uint32_t DDSID;
// An id that names nothing (no entry, unknown class).
#define DDS_NO_ID 0xFFFFFFFFu

// A directory context: a 32-bit handle of the server, -1 = none.
typedef int32_t DDCContext;
#define DDC_NO_CONTEXT (-1)

// Longest name, in 16-bit units with the terminator (256 characters).
#define DDS_MAX_DN_UNITS 257
// Longest tree name, in units with the terminator.
#define DDS_MAX_TREE_UNITS 33

// A value time stamp: seconds since 1970 (UTC), the replica that made the
// change and the change's number within that second.
typedef struct DDSTIMESTAMP {
  uint32_t seconds;        // seconds since 1 January 1970
  uint16_t replicaNumber;  // replica that made the change (this server: 1)
  uint16_t event;          // number of the change within its second
} DDSTIMESTAMP;
// The same record under the name the engine module uses.
typedef DDSTIMESTAMP DSETimeStamp;

// Attribute syntaxes 0 to 27 (dirapi/value.h gives each one's native data).
enum DDSSyntax {
  SYN_UNKNOWN = 0,         // raw bytes
  SYN_DIST_NAME = 1,       // 16-bit text: a name
  SYN_CE_STRING = 2,       // 16-bit text, case exact
  SYN_CI_STRING = 3,       // 16-bit text, case ignored
  SYN_PR_STRING = 4,       // 16-bit text, printable
  SYN_NU_STRING = 5,       // 16-bit text, numeric
  SYN_CI_LIST = 6,         // DDCCILIST: a list of 16-bit texts
  SYN_BOOLEAN = 7,         // uint32_t, 1 true, 0 false
  SYN_INTEGER = 8,         // uint32_t (signed meaning)
  SYN_OCTET_STRING = 9,    // raw bytes
  SYN_TEL_NUMBER = 10,     // 16-bit text
  SYN_FAX_NUMBER = 11,     // DDCFAXNUMBER
  SYN_NET_ADDRESS = 12,    // DDCNETADDRESS
  SYN_OCTET_LIST = 13,     // DDCOCTETLIST
  SYN_EMAIL_ADDRESS = 14,  // DDCEMAIL
  SYN_PATH = 15,           // DDCPATH
  SYN_REPLICA_POINTER = 16,  // DDCREPLICA
  SYN_OBJECT_ACL = 17,     // DDCACL
  SYN_PO_ADDRESS = 18,     // DDCCILIST: postal address lines
  SYN_TIMESTAMP = 19,      // DDSTIMESTAMP
  SYN_CLASS_NAME = 20,     // 16-bit text
  SYN_STREAM = 21,         // no data
  SYN_COUNTER = 22,        // uint32_t
  SYN_BACK_LINK = 23,      // DDCBACKLINK
  SYN_TIME = 24,           // uint32_t seconds since 1970
  SYN_TYPED_NAME = 25,     // DDCTYPEDNAME
  SYN_HOLD = 26,           // DDCHOLD
  SYN_INTERVAL = 27        // uint32_t
};
// Number of syntaxes; a syntax number at or above it is not one.
#define DDS_SYNTAX_COUNT 28

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDSTIMESTAMP) == 8, "DDSTIMESTAMP is 8 bytes");
#endif

#endif
