// Directory client calls (DDC) of the schema: attribute and class
// definitions read, defined, changed and removed, the classes an entry may
// contain, and new schema epochs.
//
// Records handed out by a to-buffer call point into the same buffer; the
// caller owns that buffer. Records handed in stay the caller's. A to-callback
// call calls its function on the caller's thread before it returns, with the
// caller's data last; a nonzero result ends the call and is returned by it.
#ifndef DIRAPI_SCHEMA_H
#define DIRAPI_SCHEMA_H

#include "dirapi/types.h"
#include "dirapi/value.h"

#ifdef __cplusplus
extern "C" {
#endif

// An attribute definition's value.
typedef struct DDCATTRDEFVALUE {
  uint32_t flags;        // constraint bits
  uint32_t syntax;       // SYN_* number of the attribute's values
  uint32_t lowerLimit;   // smallest size or value
  uint32_t upperLimit;   // largest size or value
  uint32_t asn1Size;     // bytes of asn1ID (at most 32)
  const unsigned char* asn1ID;  // ASN.1 identifier, null when asn1Size is 0
} DDCATTRDEFVALUE;

// An attribute definition as a read returns it: the name and its value
// (null: read without a value).
typedef struct DDCATTRDEF {
  const unicode* name;
  const DDCATTRDEFVALUE* def;
} DDCATTRDEF;

// A class definition's value. The five name lists are null-terminated
// arrays of 16-bit texts, defaultACLs a null-terminated array of records;
// any of them may be null.
typedef struct DDCCLASSDEFVALUE {
  uint32_t flags;        // class characteristics
  uint32_t asn1Size;     // bytes of asn1ID
  const unsigned char* asn1ID;
  unicode** super;       // super classes
  unicode** containment; // classes that may contain it
  unicode** naming;      // naming attributes
  unicode** mandatory;   // mandatory attributes
  unicode** optional;    // optional attributes
  DDCACL** defaultACLs;  // ACLs given to new entries of the class
} DDCCLASSDEFVALUE;

// A class definition as a read returns it.
typedef struct DDCCLASSDEF {
  const unicode* name;
  const DDCCLASSDEFVALUE* def;
} DDCCLASSDEF;

// The largest ASN.1 identifier a definition carries.
#define DDC_MAX_ASN1_ID 32

// Callback of the name reads: the context, one class name, the caller's data.
typedef int (*DDCClassNameCB)(DDCContext context, const unicode* name, void* clientData);
// Callback of the attribute definition read: name and value (may be null).
typedef int (*DDCAttrDefCB)(DDCContext context, const unicode* name,
                            const DDCATTRDEFVALUE* def, void* clientData);
// Callback of the class definition read: name and value (may be null).
typedef int (*DDCClassDefCB)(DDCContext context, const unicode* name,
                             const DDCCLASSDEFVALUE* def, void* clientData);

// Adds optional attributes (a null-terminated list) to a class. 0 or a code.
int DDCAddOptionalsToClass(DDCContext context, const unicode* className, unicode** optionals);
// Removes a class, or an attribute definition.
int DDCRemoveClass(DDCContext context, const unicode* className);
int DDCRemoveAttributeDefinition(DDCContext context, const unicode* attributeName);
// Defines an attribute, or a class.
int DDCDefineAttribute(DDCContext context, const unicode* attributeName,
                       const DDCATTRDEFVALUE* value);
int DDCDefineClass(DDCContext context, const unicode* className, const DDCCLASSDEFVALUE* value);
// Adds and removes optional attributes and default ACLs of a class.
int DDCModifyClassDefinition(DDCContext context, const unicode* className, unicode** addOptionals,
                             unicode** delOptionals, uint32_t addCount, DDCACL** addACLs,
                             uint32_t delCount, DDCACL** delACLs);
// Starts a new schema epoch.
int DDCNewSchemaEpoch(DDCContext context);
// The classes the context's current entry may contain: pointers to 16-bit
// names written at `buffer` (of bufferSize bytes), *count of them; a call
// that yields nothing sets 0. `itemSize` is passed through.
int DDCListContainableClassesToBuffer(DDCContext context, uint32_t itemSize, uint32_t bufferSize,
                                      void* buffer, uint32_t* count);
int DDCListContainableClassesToCB(DDCContext context, uint32_t bufferSize,
                                  DDCClassNameCB callback, void* clientData);
// An attribute's syntax, flags and limits.
int DDCReadAttrDef(DDCContext context, const unicode* attributeName, uint32_t* syntax,
                   uint32_t* flags, uint32_t* upperLimit, uint32_t* lowerLimit);
// Attribute definitions of the named attributes (null list: all): DDCATTRDEF
// records at `buffer`, *count of them.
int DDCReadAttrDefToBuffer(DDCContext context, uint32_t infoType, unicode** names,
                           uint32_t itemSize, uint32_t bufferSize, void* buffer, uint32_t* count);
int DDCReadAttrDefToCB(DDCContext context, uint32_t infoType, unicode** names,
                       uint32_t bufferSize, DDCAttrDefCB callback, void* clientData);
// Class definitions, the same way (DDCCLASSDEF records).
int DDCReadClassDefToBuffer(DDCContext context, uint32_t infoType, unicode** names,
                            uint32_t itemSize, uint32_t bufferSize, void* buffer, uint32_t* count);
int DDCReadClassDefToCB(DDCContext context, uint32_t infoType, unicode** names,
                        uint32_t bufferSize, DDCClassDefCB callback, void* clientData);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCATTRDEFVALUE) == 32, "DDCATTRDEFVALUE size on x86_64");
static_assert(sizeof(DDCCLASSDEFVALUE) == 64, "DDCCLASSDEFVALUE size on x86_64");
static_assert(sizeof(DDCATTRDEF) == 16, "DDCATTRDEF size on x86_64");
static_assert(sizeof(DDCCLASSDEF) == 16, "DDCCLASSDEF size on x86_64");
#endif

#endif
