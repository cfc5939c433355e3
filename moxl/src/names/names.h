// Converters of entry specifiers, constraints, addresses, referrals and
// ping replies, shared by the natives of every area. Conventions of
// jni_util.h; each returns what it made (the caller frees native records
// with the matching release function or free) or null with a Java
// exception pending.
#ifndef MOXL_NAMES_NAMES_H
#define MOXL_NAMES_NAMES_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "dirapi/resolve.h"
#include "dirapi/value.h"

// The deepest nesting of specifiers (based and hinted kinds) taken from
// Java; a deeper one gets IllegalArgumentException.
constexpr int kMaxSpecDepth = 32;
// Units of a specifier's texts with the terminator.
constexpr size_t kSpecTextUnits = 257;
// Class names the converters build.
constexpr const char* kMXAddressClass = "tarvex/moxel/MXAddress";
constexpr const char* kMXNetworkAddressClass = "tarvex/moxel/MXNetworkAddress";
constexpr const char* kMXReferralClass = "tarvex/moxel/MXReferral";
constexpr const char* kMXPingInfoClass = "tarvex/moxel/MXPingInfo";

// Fills *spec from a Java MXESpec through the table of the seven kinds
// (each converter zeroes the record first). 1 when a kind's converter ran
// (its failures are pending exceptions), 0 when none did: a null object, a
// class without "type" (IllegalArgumentException "CreateDDCId32ESpec"), or
// a kind outside 0 to 6 (nothing touched).
int CreateDDCESpec(JNIEnv* env, jobject object, ESpec* spec);
// Frees what a kind's converter allocated (texts, nested specifiers, the
// referral copy); not the record. Null or an unknown kind: nothing.
void ReleaseDDCESpec(ESpec* spec);

// New constraint records from Java objects (a null object: all zeros; a
// field the class lacks stays 0). Null when the record cannot be made.
DDCResolverConstraint* CreateDDCResolverConstraint(JNIEnv* env, jobject object);
DDCResolveNameConstraint* CreateDDCResolveNameConstraint(JNIEnv* env, jobject object);
// Free the records with their lists; null is ignored.
void ReleaseDDCResolverConstraint(DDCResolverConstraint* constraint);
void ReleaseDDCResolveNameConstraint(DDCResolveNameConstraint* constraint);

// A new MXAddress (type, bytes, cost and flags widened without sign).
jobject CreateMXAddress(JNIEnv* env, const DDCADDRESS* address);
// A new MXNetworkAddress of a type and bytes (none for length 0 or null).
jobject CreateMXNetworkAddress(JNIEnv* env, uint32_t type, uint32_t length, const uint8_t* bytes);
// The same of a record followed by its bytes.
jobject CreateMXNetworkAddress(JNIEnv* env, const DDCNETADDRESS* address);
// A new block of a Java MXNetworkAddress: the record, then its bytes (type
// 0 and length 0 for a null object or a class that lacks a field, whose
// lookup error stays pending). Freed with free().
DDCNETADDRESS* CreateDDCNetworkAddress(JNIEnv* env, jobject object);

// A new MXReferral holding a copy of the blob (SizeOfReferral bytes); a
// null blob gives the 4 bytes of no address.
jobject CreateMXReferral(JNIEnv* env, const void* blob);
// A new copy of the "referral" bytes of a Java MXReferral, checked to be a
// well-formed blob (IllegalArgumentException `operation` otherwise). Null
// for a null object, a missing field or an empty array. Freed with free().
uint8_t* CreateDDCReferral(JNIEnv* env, jobject object, const char* operation);

// Whether `length` bytes hold a well-formed referral: its count, then that
// many addresses, each aligned to 4 from the start and wholly inside the
// bytes. 0 with *count and *size (the blob's size) set, or -1.
int CheckReferral(const uint8_t* blob, size_t length, uint32_t* count, size_t* size);

// A new MXPingInfo of `cls` from a ping reply: the fields both present in
// the reply's flags word and requested.
jobject GetMXPingInfo(JNIEnv* env, jclass cls, const void* buffer, uint32_t requestedFlags);

#endif
