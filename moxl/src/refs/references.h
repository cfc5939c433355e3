// References to an entry from Java's side: the reference filter
// (MXReferenceFilter) and the MXEntryData of one reference (the referring
// entry's information and the referring value). Conventions of jni_util.h.
#ifndef MOXL_REFS_REFERENCES_H
#define MOXL_REFS_REFERENCES_H

#include <jni.h>

#include "dirapi/entries.h"
#include "entries/entry_info.h"

constexpr const char* kMXEntryDataClass = "tarvex/moxel/MXEntryData";

// A new reference filter of an MXReferenceFilter; null for a null object
// or when the record cannot be had (OutOfMemoryError
// "GetDDCReferenceFilter"). A null attributeNames gives an empty list (all
// attributes), not none. A missing member: IllegalArgumentException
// "GetDDCReferenceFilter" with the record as filled so far.
DDCReferenceFilter* GetDDCReferenceFilter(JNIEnv* env, jobject object);
// Frees the attribute names, their list and the record; null is ignored.
void ReleaseDDCReferenceFilter(DDCReferenceFilter* filter);

// A new MXEntryData of one reference: an MXEntryInfo of the entry record
// (fields `entryFlags`) and an MXValue[1] of the value. Null when a class
// or constructor is missing or an object cannot be made (the machine's
// error pending), or when the entry record lies outside the bounds
// (*overrun set, nothing thrown).
jobject GetMXEntryData(JNIEnv* env, const void* entry, const DDCVALUE* value, uint32_t entryFlags,
                       const EntryInfoBounds& bounds = EntryInfoBounds(), bool* overrun = nullptr);

#endif
