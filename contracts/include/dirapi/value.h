// Attribute values as the server hands them out and takes them in: the
// DDCVALUE record, the change operations of DDCModifyEntry and the native
// records of the syntaxes that have one.
//
// Native data by syntax (DDCVALUE.data):
// - 1-5, 10, 20: terminated 16-bit text; `size` = its bytes with the
//   terminator (the server measures the text itself when taking it in).
// - 0, 9: `size` raw bytes.
// - 7, 8, 22, 24, 27: one uint32_t, `size` 4.
// - 19: one DDSTIMESTAMP, `size` 8.
// - 6, 18: DDCCILIST; 11: DDCFAXNUMBER; 12: DDCNETADDRESS; 13: DDCOCTETLIST;
//   14: DDCEMAIL; 15: DDCPATH; 16: DDCREPLICA; 17: DDCACL; 23: DDCBACKLINK;
//   25: DDCTYPEDNAME; 26: DDCHOLD. The server reads the record and ignores
//   `size`; records it hands out point into the same buffer.
// - 21: none.
#ifndef DIRAPI_VALUE_H
#define DIRAPI_VALUE_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One attribute value, or one change of DDCModifyEntry.
typedef struct DDCVALUE {
  uint32_t operation;      // DDC_OP_* of a change; 0 in read results
  uint32_t syntax;         // SYN_* number, 0 to 27
  uint32_t flags;          // value flags; passed through, 0 from the server
  uint32_t size;           // bytes of native data (see above)
  const unicode* attrName; // the attribute's name
  DDSTIMESTAMP stamp;      // the value's time stamp (read results only)
  const void* data;        // the syntax's native data, or null
} DDCVALUE;

// Change operations of DDCModifyEntry.
#define DDC_OP_CLEAR_ATTRIBUTE 1  // remove every value of the attribute (no data)
#define DDC_OP_ADD_VALUE       2  // add a value; an equal value gives -614
#define DDC_OP_REMOVE_VALUE    3  // remove the equal value; none gives -602
#define DDC_OP_OVERWRITE_VALUE 5  // add a value or restamp an equal one; on a
                                  // single-valued attribute it replaces the value

// Syntaxes 6 and 18: a list of texts.
typedef struct DDCCILIST {
  uint32_t count;          // number of texts
  const unicode** list;    // `count` text pointers
} DDCCILIST;

// Syntax 11: a fax number.
typedef struct DDCFAXNUMBER {
  const unicode* telephoneNumber;  // the number
  uint32_t bitCount;               // significant bits of bitString
  uint32_t byteCount;              // bytes of bitString
  const uint8_t* bitString;        // the parameters, or null
} DDCFAXNUMBER;

// Syntax 12: a network address; its bytes follow the record directly.
typedef struct DDCNETADDRESS {
  uint32_t type;           // address type
  uint32_t length;         // bytes of the address that follow
} DDCNETADDRESS;

// One item of an octet list.
typedef struct DDCOCTETLISTITEM {
  uint32_t size;           // bytes at data
  const uint8_t* data;     // the bytes
} DDCOCTETLISTITEM;

// Syntax 13: a list of byte strings.
typedef struct DDCOCTETLIST {
  uint32_t count;                  // number of items
  const DDCOCTETLISTITEM* list;    // `count` items
} DDCOCTETLIST;

// Syntax 14: a mail address.
typedef struct DDCEMAIL {
  uint32_t type;           // address type
  const unicode* address;  // the address
} DDCEMAIL;

// Syntax 15: a file-system path.
typedef struct DDCPATH {
  uint32_t nameSpaceType;      // name space of the path
  const unicode* volumeDN;     // the volume's name
  const unicode* volumePath;   // the path on the volume
} DDCPATH;

// Syntax 16: a replica pointer.
typedef struct DDCREPLICA {
  const unicode* serverDN; // the server holding the replica
  uint32_t type;           // replica type
  uint32_t number;         // replica number
  uint32_t rootID;         // entry id of the partition root
  const uint8_t* referral; // referral blob, or null (kept as 0 bytes here)
} DDCREPLICA;

// Syntax 17: an access control entry.
typedef struct DDCACL {
  uint32_t privileges;     // privilege bits
  const unicode* attrName; // protected attribute
  const unicode* trusteeDN;  // the trustee
} DDCACL;

// Syntax 23: a back link.
typedef struct DDCBACKLINK {
  uint32_t remoteID;       // entry id on the remote server
  const unicode* serverDN; // the remote server
} DDCBACKLINK;

// Syntax 25: a typed name.
typedef struct DDCTYPEDNAME {
  uint32_t level;          // priority level
  uint32_t interval;       // interval
  const unicode* entryDN;  // the name
} DDCTYPEDNAME;

// Syntax 26: a hold.
typedef struct DDCHOLD {
  uint32_t amount;         // amount held
  const unicode* entryDN;  // holder
} DDCHOLD;

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCVALUE) == 40, "DDCVALUE is 40 bytes on x86_64");
static_assert(offsetof(DDCVALUE, stamp) == 24 && offsetof(DDCVALUE, data) == 32,
              "DDCVALUE layout");
static_assert(sizeof(DDCCILIST) == 16, "DDCCILIST size");
static_assert(sizeof(DDCNETADDRESS) == 8, "DDCNETADDRESS size");
static_assert(sizeof(DDCOCTETLISTITEM) == 16, "DDCOCTETLISTITEM size");
static_assert(sizeof(DDCOCTETLIST) == 16, "DDCOCTETLIST size");
static_assert(sizeof(DDCFAXNUMBER) == 24, "DDCFAXNUMBER size");
static_assert(sizeof(DDCEMAIL) == 16, "DDCEMAIL size");
static_assert(sizeof(DDCPATH) == 24, "DDCPATH size");
static_assert(sizeof(DDCREPLICA) == 32, "DDCREPLICA size");
static_assert(sizeof(DDCACL) == 24, "DDCACL size");
static_assert(sizeof(DDCBACKLINK) == 16, "DDCBACKLINK size");
static_assert(sizeof(DDCTYPEDNAME) == 16, "DDCTYPEDNAME size");
static_assert(sizeof(DDCHOLD) == 16, "DDCHOLD size");
static_assert(offsetof(DDCVALUE, attrName) == 16, "DDCVALUE layout");
#endif

#endif
