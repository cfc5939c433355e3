// Directory client calls that find entries and servers: entry specifiers,
// the constraints of a resolution, the addresses of an entry's servers,
// name resolution, base-and-pattern resolution and the server ping.
//
// The records passed in are the caller's and only read; results go into
// the caller's buffers.
#ifndef DIRAPI_RESOLVE_H
#define DIRAPI_RESOLVE_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// How an entry specifier names its entry.
typedef enum ESpecType {
  ES_NONE = 0,    // no entry (the context's current one)
  ES_UNISTR = 1,  // a name with its delimiter set
  ES_BASED = 2,   // a specifier relative to a base specifier
  ES_HINTED = 3,  // a specifier with a referral to the servers that hold it
  ES_TUNED = 4,   // a name with a time stamp per relative name
  ES_GUID = 5,    // the entry's 16-byte GUID
  ES_ID32 = 6,    // the entry's id
  ES_COUNT = 7    // number of kinds
} ESpecType;

// An entry specifier: the kind, then the kind's members.
typedef struct ESpec ESpec;
struct ESpec {
  uint32_t type;  // ESpecType
  union {
    struct {
      unicode* delims;  // delimiter set, or null for the context's
      unicode* dnStr;   // the name
    } unistr;           // ES_UNISTR
    struct {
      ESpec* baseSpec;  // the base, or null
      ESpec* espec;     // the entry relative to it, or null
    } based;            // ES_BASED
    struct {
      uint8_t* referral;  // referral blob (dirapi/wire.h), or null
      ESpec* espec;       // the entry, or null
    } hinted;             // ES_HINTED
    struct {
      uint32_t rdnCount;  // time stamps at cts
      DDSTIMESTAMP* cts;  // one per relative name, or null
      unicode* delims;    // delimiter set, or null
      unicode* dnStr;     // the name, or null
    } tuned;              // ES_TUNED
    uint8_t guid[16];     // ES_GUID
    uint32_t id32;        // ES_ID32
  } u;
};

// Constraints on the servers an address look-up may name.
typedef struct DDCResolverConstraint {
  uint32_t flags;                // reserved, 0
  uint32_t minimumDSVersion;     // lowest server version, 0 any
  uint32_t includeVersionCount;  // versions at includeVersionList
  uint32_t* includeVersionList;  // server versions to take, or null
  uint32_t excludeVersionCount;  // versions at excludeVersionList
  uint32_t* excludeVersionList;  // server versions to leave out, or null
} DDCResolverConstraint;

// Constraints of a name resolution.
typedef struct DDCResolveNameConstraint {
  uint32_t version;              // record version
  uint32_t flags;                // reserved, 0
  uint32_t minimumDSVersion;     // lowest server version, 0 any
  uint32_t includeVersionCount;  // versions at includeVersionList
  uint32_t* includeVersionList;  // server versions to take, or null
  uint32_t excludeVersionCount;  // versions at excludeVersionList
  uint32_t* excludeVersionList;  // server versions to leave out, or null
  uint32_t transportCount;       // transport types at transportList
  uint32_t* transportList;       // transport types to use, or null
  void* schemaFilter;            // reserved, null
} DDCResolveNameConstraint;

// One address of a server that holds an entry.
typedef struct DDCADDRESS {
  uint32_t type;     // address type (9: TCP, a 16-bit port then IPv4)
  uint32_t ncFlags;  // connection flags of the address
  uint32_t cost;     // relative cost of using it
  uint32_t size;     // bytes at data
  uint8_t* data;     // the address, inside the caller's buffer
} DDCADDRESS;

// Bit of *outputFlags of DDCGetAddressesOfEntry: not every address fitted.
#define DDC_ADDRESSES_MORE 0x1u

// The addresses of the servers that hold the entry `espec` names, as an
// array of *count records at *addresses, inside `buffer` (`bufferSize`
// bytes) with their bytes. Addresses that do not fit are left out and
// *outputFlags gets DDC_ADDRESSES_MORE. 0; -303; -601 no such entry;
// -641 a bad specifier.
int DDCGetAddressesOfEntry(DDCContext context, const DDCResolverConstraint* constraint,
                           const ESpec* espec, uint32_t bufferSize, void* buffer, uint32_t* count,
                           DDCADDRESS** addresses, uint32_t* outputFlags);
// Makes the entry `dn` (absolute, or relative to the context's base in its
// delimiter set) the context's current entry, as DDCSetContextEntryID does.
// 0; -303; -601; -610.
int DDCNameToID(DDCContext context, uint32_t resolveFlags, const unicode* dn);
// (DDCResolveName, the same through a resolution: dirapi/connection.h.)
// The same for the entry a specifier names, under constraints (kept).
// 0; -303; -601; -610; -641 a bad specifier.
int DDCResolveNameWithConstraint(DDCContext context, const DDCResolveNameConstraint* constraint,
                                 const ESpec* espec);
// The name of the first entry directly below the context's base whose
// relative name matches `pattern` ("*" any run, "?" one unit; ASCII case
// ignored), in the context's delimiter set, absolute, into `result`
// (DDS_MAX_DN_UNITS units). 0; -303; -601 none matches; -610.
int DDCResolveBaseAndPattern(DDCContext context, uint32_t resolveFlags, const unicode* pattern,
                             unicode* result);

// Fields of the ping reply, by flag bit. The reply starts with the 32-bit
// word of the bits it carries; each field follows in ascending bit order in
// one 32-bit slot, except DDC_PING_OS_VERSION (three slots: major, minor,
// revision) and the texts, each a pointer slot aligned with AlignPtr
// holding a pointer into the buffer, or null. Other bits take one slot.
#define DDC_PING_FLAGS          0x1u       // the flags word itself
#define DDC_PING_DEPTH          0x2u       // depth of the root-most entry
#define DDC_PING_BUILD          0x4u       // build number
#define DDC_PING_SERVER_FLAGS   0x8u       // server flags
#define DDC_PING_VERIFICATION   0x10u      // verification flags
#define DDC_PING_LETTER_VERSION 0x20u      // letter version
#define DDC_PING_OS_VERSION     0x40u      // operating system version
#define DDC_PING_LICENSE        0x100u     // license flags
#define DDC_PING_DS_TIME        0x200u     // the server's seconds clock
#define DDC_PING_SAP_NAME       0x10000u   // the server's name, 8-bit (UTF-8)
#define DDC_PING_TREE_NAME      0x20000u   // the tree's name, 16-bit
#define DDC_PING_OS_NAME        0x40000u   // operating system, 16-bit
#define DDC_PING_HARDWARE_NAME  0x80000u   // hardware, 16-bit
#define DDC_PING_VENDOR_NAME    0x100000u  // vendor, 16-bit
// Every field above.
#define DDC_PING_ALL            0x1F037Fu

// Pings the context's server for the fields `flags` asks (those it knows;
// DDC_PING_FLAGS is always given) into `buffer` (`bufferSize` bytes), the
// texts behind the fields. 0; -303; -649 when it does not fit.
int DDCPingEx(DDCContext context, uint32_t flags, uint32_t bufferSize, void* buffer);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(ESpec) == 40, "ESpec is 40 bytes on x86_64");
static_assert(sizeof(DDCResolverConstraint) == 40, "DDCResolverConstraint size");
static_assert(sizeof(DDCResolveNameConstraint) == 64, "DDCResolveNameConstraint size");
static_assert(sizeof(DDCADDRESS) == 24, "DDCADDRESS size");
#endif

#endif
