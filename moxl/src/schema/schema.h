// Schema conversions of the bridge: attribute and class definitions both
// ways, ACL lists, ASN.1 identifiers, and class names from a segment chain.
// Conventions of jni_util.h. Records filled from Java own what they point
// to; their Rel* functions free it (not the record). Records from the
// library are only read.
#ifndef MOXL_SCHEMA_SCHEMA_H
#define MOXL_SCHEMA_SCHEMA_H

#include <jni.h>

#include <cstdint>

#include "dirapi/schema.h"
#include "segments/segment_chain.h"

constexpr const char* kAttributeDefClass = "tarvex/moxel/MXAttributeDef";
constexpr const char* kClassDefClass = "tarvex/moxel/MXClassDef";
constexpr const char* kAclValueClass = "tarvex/moxel/MXAclValue";

// Fills *value (zeroed first) from a Java MXAttributeDef. A field the
// object's class lacks ends the conversion there, nothing thrown; a failed
// allocation leaves OutOfMemoryError pending. Null object: all zero.
void GetDDCAttrDefValue(JNIEnv* env, jobject def, DDCATTRDEFVALUE* value);
void RelDDCAttrDefValue(DDCATTRDEFVALUE* value);
// The same for a Java MXClassDef.
void GetDDCClassDefValue(JNIEnv* env, jobject def, DDCCLASSDEFVALUE* value);
void RelDDCClassDefValue(DDCCLASSDEFVALUE* value);

// A new MXAttributeDef or MXClassDef of class `cls` of a definition (a null
// `def` counts as all zero); null when its constructor is missing (the
// machine's error pending) or the object cannot be made. An identifier
// longer than 32 bytes is MXException(operation, -255).
jobject GetMXAttributeDef(JNIEnv* env, jclass cls, const DDCATTRDEF* def, const char* operation);
jobject GetMXClassDef(JNIEnv* env, jclass cls, const DDCCLASSDEF* def, const char* operation);

// A new ACL list of the non-null elements of an MXAclValue[] (one block of
// records, the list's first pointer its start), *count of them; null and 0
// for a null array. Each element must be an ACL value (syntax 17 with its
// record), else IllegalArgumentException "GetDDCACLList"; a failure returns
// null with the exception pending (what was built is freed).
DDCACL** GetDDCACLList(JNIEnv* env, jobjectArray acls, uint32_t* count);
// Frees each record's texts, the record block and the list; null is ignored.
void RelDDCACLList(DDCACL** list);
// A new MXAclValue[] of an ACL list; null for a null or empty list.
jobjectArray MakeMXAclValueArray(JNIEnv* env, DDCACL* const* list);

// The first bytes (at most 32) of a byte[] in a new block, *size of them;
// null and 0 for a null or empty array (or OutOfMemoryError "MakeAsnOneID").
unsigned char* MakeAsnOneID(JNIEnv* env, jbyteArray bytes, uint32_t* size);

// A new String[] of the text pointers (8 bytes each) of a chain.
// MXException(operation, -255) when its counts run past its data.
jobjectArray MakeJStringArrayFromSegments(JNIEnv* env, const _databuffer* chain, const char* operation);

#endif
