// Entry information and the callbacks of the client library's iterations:
// the decoding of an entry-information record into an MXEntryInfo, the
// record that carries an iteration's Java targets, and the five callbacks
// that forward entries, values, search continuations, referrals and
// directory names to Java. Conventions of jni_util.h.
//
// The callbacks run on the native's own thread, inside the library call
// the native made. Once a Java exception is pending (a conversion failed or
// a Java callback threw) every further callback returns -1 at once without
// a JNI call, and the native returns with that exception.
#ifndef MOXL_ENTRIES_ENTRY_INFO_H
#define MOXL_ENTRIES_ENTRY_INFO_H

#include <jni.h>

#include <cstdint>

#include "dirapi/entries.h"

// The Java class of entry information and its setters' owner.
constexpr const char* kMXEntryInfoClass = "tarvex/moxel/MXEntryInfo";

// An iteration's Java targets. A native zeroes it on its stack, fills what
// its iteration needs and passes its address as the library's client data;
// the callbacks only read it, except savedEntryID.
struct NativeCBClientData {
  JNIEnv* pJNIEnv;               // the native's thread
  jobject entryInfoCBObj;        // receives entries
  jobject readCBObj;             // receives values
  jobject searchContextCBObj;    // receives search continuations
  jobject searchReferralCBObj;   // receives referrals
  jobject listDirsCBObj;         // receives directory names
  jobject contextObj;            // the MXContext, first argument of every Java callback
  jmethodID entryInfoCBID;       // entryInfoCallback
  jmethodID readCBID;            // readCallback
  jmethodID searchContextCBID;   // searchContextCallback
  jmethodID searchReferralCBID;  // searchReferralCallback
  jmethodID listDirsCBID;        // listDirsCallback
  jclass entryInfoCls;           // tarvex/moxel/MXEntryInfo
  jmethodID entryInfoConstructorID;  // its "()V"
  uint32_t savedEntryID;         // id of the last entry delivered; DDS_NO_ID before the first
  uint32_t entryInfoFieldFlags;  // fields of each entry-information record
};

// The Java methods of the callbacks and their signatures.
constexpr const char* kEntryInfoCallback = "entryInfoCallback";
constexpr const char* kEntryInfoCallbackSig = "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXEntryInfo;)I";
constexpr const char* kReadCallback = "readCallback";
constexpr const char* kReadCallbackSig = "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXValue;)I";
constexpr const char* kSearchContextCallback = "searchContextCallback";
constexpr const char* kSearchContextCallbackSig =
    "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;IJ)I";
constexpr const char* kSearchReferralCallback = "searchReferralCallback";
constexpr const char* kSearchReferralCallbackSig = "(Ltarvex/moxel/MXContext;JLjava/lang/String;)I";
constexpr const char* kListDirsCallback = "listDirsCallback";
constexpr const char* kListDirsCallbackSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)I";

// Where an entry-information record may lie: [begin, end). A null end
// trusts the library (records handed to a callback come without a size).
struct EntryInfoBounds {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// A new MXEntryInfo of the record at *cursor, whose fields are those set
// in `fields` (ascending bit order; numbers 4 bytes, time stamps 8, texts a
// pointer slot after AlignPtr). *cursor is left after the decoded fields.
// Null when the object or a string cannot be made or a setter is missing
// (the machine's error pending), or when a field or text lies outside the
// bounds: then *overrun is set and nothing is thrown.
jobject GetMXEntryInfo(JNIEnv* env, jclass entryInfoCls, jmethodID entryInfoConstructorID, uint32_t fields,
                       const uint8_t** cursor, const EntryInfoBounds& bounds = EntryInfoBounds(),
                       bool* overrun = nullptr);

// The callbacks given to the client library; clientData is a
// NativeCBClientData. Each returns what its Java method returned.
// Entries: one whose id repeats the last one delivered is skipped (0).
int NativeEntryInfoCB(DDCContext context, const void* entryInfo, void* clientData);
// Values: -1 without a Java call when the value object cannot be made.
int NativeReadCB(DDCContext context, const DDCVALUE* value, void* clientData);
// Continuations and referrals also forget the last entry id, so that the
// next entry is delivered even when it repeats it.
int NativeSearchContextCB(DDCContext context, const unicode* lastName, const unicode* nextName, int dsErr,
                          uint32_t cObjects, void* clientData);
int NativeSearchReferralCB(DDCContext context, uint32_t referralType, const unicode* referral, void* clientData);
int NativeListDirsCB(DDCContext context, const unicode* name, void* clientData);

namespace moxl {

// Zeroes a record and gives it the native's environment and MXContext.
void StartRecord(NativeCBClientData* record, JNIEnv* env, jobject contextObj);
// Fills the entry fields of a record for an iteration that delivers
// entries: the MXEntryInfo class and constructor, savedEntryID and the
// field flags. False when the class or constructor is missing (the
// lookup's error pending).
bool PrepareEntryDelivery(JNIEnv* env, NativeCBClientData* record, uint32_t fields);
// Releases the class reference PrepareEntryDelivery took.
void ReleaseEntryDelivery(JNIEnv* env, NativeCBClientData* record);
// The callback method of a Java object's class, or null (its lookup's
// error pending).
jmethodID CallbackMethod(JNIEnv* env, jobject target, const char* name, const char* signature);

}  // namespace moxl

#endif
