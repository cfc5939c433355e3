// Request filters from Java objects: the list filter, the read filter
// (MXReadFilter), the search filter with its expression tree (MXSearchExp,
// MXSearchSubExp), and their releases. Conventions of jni_util.h: a
// conversion stops at the first Java exception, which stays pending for
// the native, and the native then makes no library call; what a conversion
// made is released by its release function also after such a stop.
#ifndef MOXL_FILTERS_FILTERS_H
#define MOXL_FILTERS_FILTERS_H

#include <jni.h>

#include "dirapi/entries.h"

// Deepest expression tree the conversion takes (an operator's operands one
// level below it); deeper trees, and cyclic ones, get
// IllegalArgumentException "GetDDCSearchExp".
constexpr int kMaxSearchExpDepth = 32;

// Fills *filter from a list filter object and returns it: a null object
// gives a zeroed record. Null when a member is missing (the lookup's error
// pending), a text cannot be copied (OutOfMemoryError "GetDDCListFilter")
// or minModTime is null (NullPointerException "GetDDCListFilter"); what was
// stored stays for ReleaseDDCListFilter.
DDCListFilter* GetDDCListFilter(JNIEnv* env, jobject object, DDCListFilter* filter);
// Frees baseClass and rdn and clears them.
void ReleaseDDCListFilter(JNIEnv* env, DDCListFilter* filter);

// A new read filter of an MXReadFilter; null for a null object, or when
// the record cannot be had (OutOfMemoryError "GetDDCReadFilter"). A
// missing member ends the conversion with the record as filled so far.
DDCReadFilter* GetDDCReadFilter(JNIEnv* env, jobject object);
// Frees privilegeDN, the attribute names, their list and the record; null
// is ignored.
void ReleaseDDCReadFilter(DDCReadFilter* filter);

// Fills *filter from a search filter object and returns it; null when a
// member is missing or a part's conversion failed (its error pending).
// The optional "requestFlags" is OR-ed into derefAliases when the class
// has it.
DDCSearchFilter* GetDDCSearchFilter(JNIEnv* env, jobject object, DDCSearchFilter* filter);
// Releases rfilter and sexp when present; not the record.
void ReleaseDDCSearchFilter(DDCSearchFilter* filter);

// A new expression tree of an MXSearchExp, or null for a null object. A
// failed conversion returns what it made (release it) with the error
// pending: a missing member, a null operand, value or sub-expression
// (NullPointerException "GetDDCSearchExp"), a count outside 0 to the
// array's length or a tree deeper than kMaxSearchExpDepth
// (IllegalArgumentException "GetDDCSearchExp"), an allocation
// (OutOfMemoryError "GetDDCSearchExp").
DDCSearchExp* GetDDCSearchExp(JNIEnv* env, jobject object);
// Frees a tree; null is ignored.
void ReleaseDDCSearchExp(DDCSearchExp* tree);

#endif
