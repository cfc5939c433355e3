// Entry-information records into MXEntryInfo objects, and the callbacks of
// the library's iterations (see entry_info.h).
#include "entry_info.h"

#include <cstring>

#include "dirapi/buffer.h"
#include "jni/jni_util.h"
#include "values/values.h"

using moxl::Local;

namespace {

// The kind fixes how many bytes a field takes and which setter receives it. Number and LongNumber
// both read 4 bytes and differ only in the Java type, Stamp reads 8 as one 32-bit and two 16-bit
// parts, and Text reads a pointer to text stored elsewhere.
enum class Kind { Number, LongNumber, Stamp, Text };

// The table below is walked from top to bottom while the cursor moves only for requested fields,
// so its order must be that of the data. A missing row or a wrong kind would shift every field
// after it.
struct Field {
  uint32_t bit;
  Kind kind;
  const char* setter;
};

// The decoded fields in ascending bit order, with their setters.
constexpr Field kFields[] = {
    {0x1, Kind::Number, "setOutputFields"},
    {0x2, Kind::Number, "setEntryID"},
    {0x4, Kind::Number, "setEntryFlags"},
    {0x8, Kind::Number, "setSubordinateCount"},
    {0x10, Kind::LongNumber, "setModificationTime"},
    {0x20, Kind::Stamp, "setModificationTimestamp"},
    {0x40, Kind::Stamp, "setCreationTimestamp"},
    {0x80, Kind::Number, "setPartitionRootID"},
    {0x100, Kind::Number, "setParentID"},
    {0x200, Kind::Number, "setRevisionCount"},
    {0x400, Kind::Number, "setReplicaType"},
    {0x800, Kind::Text, "setBaseClass"},
    {0x1000, Kind::Text, "setEntryRDN"},
    {0x2000, Kind::Text, "setEntryDN"},
    {0x4000, Kind::Text, "setPartitionRootDN"},
    {0x8000, Kind::Text, "setParentDN"},
    {0x10000, Kind::LongNumber, "setPurgeTime"},
    {0x20000, Kind::Text, "setDereferencedBaseClass"},
    {0x40000, Kind::Number, "setReplicaNumber"},
    {0x80000, Kind::Number, "setReplicaState"},
    {0x100000, Kind::Text, "setFederationBoundary"},
    {0x200000, Kind::Text, "setSchemaBoundary"},
};

// The signature has to agree with the Java setter and with the arguments passed in GetMXEntryInfo.
// If the setter has another one, GetMethodID returns null and leaves an exception.
const char* signatureOf(Kind k) {
  switch (k) {
    case Kind::Number: return "(I)V";
    case Kind::LongNumber: return "(J)V";
    case Kind::Stamp: return "(JII)V";
    case Kind::Text: return "(Ljava/lang/String;)V";
  }
  return "(I)V";
}

// Whether n bytes at p lie within the bounds (always, without an end).
bool inside(const EntryInfoBounds& b, const uint8_t* p, size_t n) {
  if (b.end == nullptr) return true;
  // n is compared with the room left instead of adding it to p, which could run past the end of
  // the address range. With 4 bytes left, n = 4 passes and n = 8 fails. The test p <= end must
  // come first, or the difference would be negative and turn huge as a size_t.
  return p >= b.begin && p <= b.end && n <= static_cast<size_t>(b.end - p);
}

// Whether a terminated 16-bit text at p ends within the bounds.
bool textInside(const EntryInfoBounds& b, const uint8_t* p) {
  if (b.end == nullptr) return true;
  // p equal to the end is refused here, though inside() accepts it, because even an empty text
  // needs its terminator.
  if (p < b.begin || p >= b.end) return false;
  // Two bytes must remain for each read. With 5 bytes left and no zero unit it reads at 5 and at
  // 3, then stops at 1 without touching the odd byte.
  for (; static_cast<size_t>(b.end - p) >= 2; p += 2)
    if (Get16(p) == 0) return true;
  return false;
}

NativeCBClientData* recordOf(void* clientData) { return static_cast<NativeCBClientData*>(clientData); }

}  // namespace

// Builds one Java object by calling a setter for each bit set in `fields`. A null result has two
// causes: an exception is pending, or the data left the bounds, which throws nothing and shows
// only in *overrun.
jobject GetMXEntryInfo(JNIEnv* env, jclass entryInfoCls, jmethodID entryInfoConstructorID, uint32_t fields,
                       const uint8_t** cursor, const EntryInfoBounds& bounds, bool* overrun) {
  if (overrun != nullptr) *overrun = false;
  if (env->ExceptionCheck() || entryInfoCls == nullptr || entryInfoConstructorID == nullptr) return nullptr;
  Local<jobject> info(env, env->NewObject(entryInfoCls, entryInfoConstructorID));
  if (!info || env->ExceptionCheck()) return nullptr;
  // Decoding moves a local copy, so the caller's cursor advances only once every field has been
  // read and stays put on failure.
  const uint8_t* p = *cursor;
  for (const Field& f : kFields) {
    if ((fields & f.bit) == 0) continue;
    jmethodID setter = env->GetMethodID(entryInfoCls, f.setter, signatureOf(f.kind));
    if (setter == nullptr) return nullptr;
    // Only pointer cells are aligned. This comes before the bounds check so that the check covers
    // the address that is really read.
    if (f.kind == Kind::Text) p = static_cast<const uint8_t*>(AlignPtr(p));
    // The width is also the step to the next field. For fields = 0x23 the output fields are read
    // at offset 0, the entry ID at 4 and the modification stamp at 8, and the cursor ends at 16.
    const size_t width = f.kind == Kind::Stamp ? 8 : f.kind == Kind::Text ? sizeof(void*) : 4;
    if (!inside(bounds, p, width)) {
      if (overrun != nullptr) *overrun = true;
      return nullptr;
    }
    switch (f.kind) {
      case Kind::Number:
        env->CallVoidMethod(info.get(), setter, static_cast<jint>(Get32(p)));
        break;
      case Kind::LongNumber:
        env->CallVoidMethod(info.get(), setter, moxl::Widen(Get32(p)));
        break;
      case Kind::Stamp:
        // CallVoidMethod is variadic and converts nothing, so the types must be exactly those of
        // (JII)V: one jlong and two jints.
        env->CallVoidMethod(info.get(), setter, moxl::Widen(Get32(p)), static_cast<jint>(Get16(p + 4)),
                            static_cast<jint>(Get16(p + 6)));
        break;
      case Kind::Text: {
        const auto* text = static_cast<const uint8_t*>(GetPtr(p));
        // The cell was checked above, but the text it points to lies elsewhere and needs its own
        // check up to its terminator. A null pointer has nothing to check.
        if (text != nullptr && !textInside(bounds, text)) {
          if (overrun != nullptr) *overrun = true;
          return nullptr;
        }
        Local<jstring> s(env, moxl::NewUString(env, reinterpret_cast<const unicode*>(text)));
        // Only a missing string for a text that exists is a failure; for a null text the setter is
        // still called.
        if (text != nullptr && !s) return nullptr;
        env->CallVoidMethod(info.get(), setter, s.get());
        break;
      }
    }
    // A setter is Java code and may throw; the next JNI calls must not run with that exception
    // pending.
    if (env->ExceptionCheck()) return nullptr;
    p += width;
  }
  *cursor = p;
  // release() hands the reference to the caller. Every earlier return lets the holder drop the
  // half-filled object.
  return info.release();
}

int NativeEntryInfoCB(DDCContext, const void* entryInfo, void* clientData) {
  NativeCBClientData* r = recordOf(clientData);
  JNIEnv* env = r->pJNIEnv;
  if (env->ExceptionCheck() || entryInfo == nullptr) return -1;
  const auto* buffer = static_cast<const uint8_t*>(entryInfo);
  // The ID is read directly, before any decoding. It follows the 4-byte output-fields word if that
  // was requested and otherwise stands first, so the requested fields must include the entry ID.
  const uint32_t id = Get32(buffer + ((r->entryInfoFieldFlags & DDC_EI_OUTPUT_FIELDS) != 0 ? 4 : 0));
  // An entry reported again in direct succession is skipped with 0, the Java callback not being
  // called. Only the last ID is kept: the IDs 7, 7, 9, 7 are delivered as 7, 9, 7.
  if (id == r->savedEntryID) return 0;
  r->savedEntryID = id;
  const uint8_t* cursor = buffer;
  Local<jobject> info(env, GetMXEntryInfo(env, r->entryInfoCls, r->entryInfoConstructorID,
                                          r->entryInfoFieldFlags, &cursor));
  if (env->ExceptionCheck()) return -1;
  const jint result = env->CallIntMethod(r->entryInfoCBObj, r->entryInfoCBID, r->contextObj, info.get());
  // The result of a call that threw means nothing, so -1 takes its place. The exception stays
  // pending for the native that started the search.
  return env->ExceptionCheck() ? -1 : result;
}

int NativeReadCB(DDCContext, const DDCVALUE* value, void* clientData) {
  NativeCBClientData* r = recordOf(clientData);
  JNIEnv* env = r->pJNIEnv;
  if (env->ExceptionCheck() || value == nullptr) return -1;
  DDCVALUE copy = *value;  // the converter may rewrite an unknown syntax
  Local<jobject> object(env, CreateMXValueObject(env, &copy));
  // A value that gives no object ends in -1 even when no exception explains it; the Java callback
  // is not called with null.
  if (!object || env->ExceptionCheck()) return -1;
  const jint result = env->CallIntMethod(r->readCBObj, r->readCBID, r->contextObj, object.get());
  return env->ExceptionCheck() ? -1 : result;
}

int NativeSearchContextCB(DDCContext, const unicode* lastName, const unicode* nextName, int dsErr,
                          uint32_t cObjects, void* clientData) {
  NativeCBClientData* r = recordOf(clientData);
  JNIEnv* env = r->pJNIEnv;
  // Repeats count only within one stretch of the search. After this reset an entry delivered just
  // before is delivered again if it comes next.
  r->savedEntryID = DDS_NO_ID;
  if (env->ExceptionCheck()) return -1;
  Local<jstring> last(env, moxl::NewUString(env, lastName));
  Local<jstring> next(env, moxl::NewUString(env, nextName));
  if (env->ExceptionCheck()) return -1;
  const jint result = env->CallIntMethod(r->searchContextCBObj, r->searchContextCBID, r->contextObj, last.get(),
                                         next.get(), static_cast<jint>(dsErr), moxl::Widen(cObjects));
  return env->ExceptionCheck() ? -1 : result;
}

int NativeSearchReferralCB(DDCContext, uint32_t referralType, const unicode* referral, void* clientData) {
  NativeCBClientData* r = recordOf(clientData);
  JNIEnv* env = r->pJNIEnv;
  // Resets the repeat check as NativeSearchContextCB does, and likewise ahead of the exception
  // test.
  r->savedEntryID = DDS_NO_ID;
  if (env->ExceptionCheck()) return -1;
  Local<jstring> text(env, moxl::NewUString(env, referral));
  if (env->ExceptionCheck()) return -1;
  const jint result = env->CallIntMethod(r->searchReferralCBObj, r->searchReferralCBID, r->contextObj,
                                         moxl::Widen(referralType), text.get());
  return env->ExceptionCheck() ? -1 : result;
}

int NativeListDirsCB(DDCContext, const unicode* name, void* clientData) {
  NativeCBClientData* r = recordOf(clientData);
  JNIEnv* env = r->pJNIEnv;
  if (env->ExceptionCheck()) return -1;
  Local<jstring> text(env, moxl::NewUString(env, name));
  if (env->ExceptionCheck()) return -1;
  // The callback gets names and no entry IDs, so savedEntryID plays no part here.
  const jint result = env->CallIntMethod(r->listDirsCBObj, r->listDirsCBID, r->contextObj, text.get());
  return env->ExceptionCheck() ? -1 : result;
}

namespace moxl {

void StartRecord(NativeCBClientData* record, JNIEnv* env, jobject contextObj) {
  // Clearing everything makes each callback and method ID not set later a null. The environment
  // and the object reference stored next are good only on this thread and during this native call,
  // so the record must not be kept beyond it.
  std::memset(record, 0, sizeof *record);
  record->pJNIEnv = env;
  record->contextObj = contextObj;
}

bool PrepareEntryDelivery(JNIEnv* env, NativeCBClientData* record, uint32_t fields) {
  // The marker replaces the zero left by StartRecord, so that the first entry is not mistaken for
  // a repeat.
  record->savedEntryID = DDS_NO_ID;
  record->entryInfoFieldFlags = fields;
  if (env->ExceptionCheck()) return false;
  // The local reference stays in the record for all entries of the search. It is held even when
  // the constructor lookup below fails, so ReleaseEntryDelivery is due after a false result too.
  record->entryInfoCls = env->FindClass(kMXEntryInfoClass);
  if (record->entryInfoCls == nullptr) return false;
  record->entryInfoConstructorID = env->GetMethodID(record->entryInfoCls, "<init>", "()V");
  return record->entryInfoConstructorID != nullptr;
}

void ReleaseEntryDelivery(JNIEnv* env, NativeCBClientData* record) {
  if (record->entryInfoCls != nullptr) env->DeleteLocalRef(record->entryInfoCls);
  // Clearing the field makes a second call harmless, as the reference would otherwise be deleted
  // twice.
  record->entryInfoCls = nullptr;
}

jmethodID CallbackMethod(JNIEnv* env, jobject target, const char* name, const char* signature) {
  if (target == nullptr || env->ExceptionCheck()) return nullptr;
  // The lookup goes by the object's own class, so any implementation of the callback works. The
  // method ID stays valid after this class reference is dropped, because the target object keeps
  // its class loaded.
  Local<jclass> cls(env, env->GetObjectClass(target));
  return env->GetMethodID(cls.get(), name, signature);
}

}  // namespace moxl
