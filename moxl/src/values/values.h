// Attribute values both ways: the client library's DDCVALUE records and the
// Java value objects of the 28 syntaxes (tarvex/moxel/MX<Name>Value). One
// table, vFunctions, holds each syntax's three converters; the dispatchers
// below use it. Conventions of jni_util.h.
//
// Records the bridge fills from Java own their attrName and data (and what
// data points to); ReleaseDDCValue frees those, not the record, which is
// the caller's. Records from the library are only read.
#ifndef MOXL_VALUES_VALUES_H
#define MOXL_VALUES_VALUES_H

#include <jni.h>

#include "dirapi/value.h"

// One row of the converter table.
struct VJUMP {
  uint32_t syntax;
  // A new Java value object of a record, or null.
  jobject (*pDCtoMX)(JNIEnv* env, const DDCVALUE* value);
  // Fills a record from a Java value object of class `cls`; failures are
  // pending exceptions (the conversion stops at the first).
  void (*pMXtoDC)(JNIEnv* env, jobject object, jclass cls, DDCVALUE* value);
  // Frees what pMXtoDC allocated besides attrName; sets size to 0.
  void (*pDCRelease)(DDCVALUE* value);
};
// Row i converts syntax i.
extern const VJUMP vFunctions[DDS_SYNTAX_COUNT];

// A new Java value object of a record. A syntax above 27 is rewritten to 0
// in the record and converted as raw bytes.
jobject CreateMXValueObject(JNIEnv* env, DDCVALUE* value);
// Fills *value from a Java value object: 1 when a syntax's converter ran
// (its failures are pending exceptions), 0 when none did: a null object, a
// class without "syntax" (IllegalArgumentException "GetDDCUnknownValue"),
// or a syntax outside 0 to 27 (record untouched, nothing thrown).
int CreateDDCValue(JNIEnv* env, jobject object, DDCVALUE* value);
// Frees what CreateDDCValue allocated (also after a conversion that
// stopped early); null is ignored.
void ReleaseDDCValue(DDCVALUE* value);
// The first step of every converter to a record: zeroes it, then fills the
// common fields (attribute name, operation, syntax, flags, time stamp).
// IllegalArgumentException "PopulateCommonFields" for a missing field.
void PopulateCommonFields(JNIEnv* env, jobject object, jclass cls, DDCVALUE* value);

#endif
