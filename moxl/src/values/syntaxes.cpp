// The converters of the 28 attribute syntaxes and their table vFunctions.
//
// To Java: GetMX<Name>Value builds "tarvex/moxel/MX<Name>Value" with the
// common arguments and the syntax's own. To a record: GetDDC<Name>Value
// fills the common fields, then the syntax's own, in the order of its
// fields; a record of its own is attached to `data` at once, so that a
// conversion that stops early is released like one that did not. Release:
// RelDDC<Name>Value frees what that allocated (RelDDCSingleValue: `data`
// alone).
#include <cstring>

#include "converters.h"
#include "dirapi/buffer.h"
#include "names/names.h"

using moxl::Local;
using moxl::NewUString;
using moxl::values::freeOwned;
using moxl::values::FromJava;
using moxl::values::ToJava;

namespace {

// Moves attribute values between library records (DDCVALUE) and Java objects, with two converters
// and a release per syntax that the vFunctions table at the end makes reachable. Towards Java,
// ToJava holds the class, constructor and common arguments, and make() adds the syntax's own.
// Towards a record, FromJava reads the fields; bytes, texts and numbers become the value's data
// directly, while structured syntaxes attach a zeroed record and fill it. Failures travel as the
// pending Java exception, which make() and settle() test, so the steps between need few checks of
// their own.
constexpr const char* kStringSig = "Ljava/lang/String;";
const unicode kEmpty[1] = {0};

// The record a library value points to; an all-zero one for null data.
template <class T>
const T& recordOf(const DDCVALUE* v) {
  // One shared zero record per T. Reading a value without data then finds null pointers and zero
  // counts, so the converters and releases can use the members without a null test on the record.
  static const T zero{};
  return v->data != nullptr ? *static_cast<const T*>(v->data) : zero;
}

// A string of a text, or of "" for null when `emptyForNull`.
jstring textOf(JNIEnv* env, const unicode* t, bool emptyForNull = false) {
  return NewUString(env, t == nullptr && emptyForNull ? kEmpty : t);
}

// A byte[] of n bytes; null for none when `nullWhenEmpty`.
jbyteArray bytesOf(JNIEnv* env, const void* bytes, uint32_t n, bool nullWhenEmpty) {
  // A count without bytes is taken as 0, so a length that stands beside a null pointer is not used
  // for a copy.
  if (bytes == nullptr) n = 0;
  if (n == 0 && nullWhenEmpty) return nullptr;
  // Null here means the array could not be made. With nullWhenEmpty a null result can thus mean no
  // bytes or a failure, and the pending exception tells them apart.
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a != nullptr && n != 0) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), static_cast<const jbyte*>(bytes));
  return a;
}

// A value without data reads as 0.
uint32_t numberOf(const DDCVALUE* v) { return v->data != nullptr ? Get32(v->data) : 0; }

// Attaches a new record of T to the value; null with OutOfMemoryError when
// it cannot be had.
template <class T>
T* attach(FromJava& j) {
  // The block is zeroed, so the record's pointers are null until they are filled and a release may
  // run at any point after this.
  auto* r = static_cast<T*>(j.allocate(sizeof(T)));
  if (r != nullptr) j.value()->data = r;
  return r;
}

// A conversion that did not finish is released at once.
void settle(FromJava& j, bool done, void (*release)(DDCVALUE*)) {
  // Looks at the pending exception as well as `done`, because some callers pass true and leave it
  // to the exception to tell of a failure.
  if (!done || !j.ok()) release(j.value());
}

// A 32-bit number as the value's data.
void putNumber(FromJava& j, uint32_t n) {
  auto* p = static_cast<uint32_t*>(j.allocate(sizeof n));
  // The failed allocation has left its exception pending; the value's data stays as it was.
  if (p == nullptr) return;
  *p = n;
  j.value()->data = p;
  j.value()->size = sizeof n;
}

// --- releases ---

void RelDDCSingleValue(DDCVALUE* v) {
  // Freeing null does nothing, and data is cleared afterwards, so a second release of the same
  // value finds nothing to free.
  freeOwned(v->data);
  v->data = nullptr;
  v->size = 0;
}

// Leaves data alone: GetDDCStreamValue allocates nothing of its own, so only the size is reset.
void RelDDCStreamValue(DDCVALUE* v) { v->size = 0; }

void releaseList(DDCVALUE* v) {
  // The strings go first, since their list pointer lies in the record that RelDDCSingleValue frees
  // next. The null test skips the call for a value that has no record.
  if (v->data != nullptr) ReleaseUnicodeStringArray(const_cast<unicode**>(recordOf<DDCCILIST>(v).list));
  RelDDCSingleValue(v);
}
void RelDDCCIlistValue(DDCVALUE* v) { releaseList(v); }
void RelDDCPostaladdressValue(DDCVALUE* v) { releaseList(v); }

void RelDDCFaxnumberValue(DDCVALUE* v) {
  const DDCFAXNUMBER& r = recordOf<DDCFAXNUMBER>(v);
  freeOwned(r.telephoneNumber);
  freeOwned(r.bitString);  // whenever there is one, byteCount 0 or not
  RelDDCSingleValue(v);
}

void RelDDCOctetlistValue(DDCVALUE* v) {
  const DDCOCTETLIST& r = recordOf<DDCOCTETLIST>(v);
  // Items are freed before the list that holds their pointers, and the list before the record.
  // Items made from empty arrays have null data, for which the free does nothing.
  for (uint32_t i = 0; r.list != nullptr && i < r.count; ++i) freeOwned(r.list[i].data);
  freeOwned(r.list);
  RelDDCSingleValue(v);
}

// This release and those below free the members first: the reference from recordOf points into the
// block that RelDDCSingleValue gives back.
void RelDDCEmailValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCEMAIL>(v).address);
  RelDDCSingleValue(v);
}

void RelDDCPathValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCPATH>(v).volumeDN);
  freeOwned(recordOf<DDCPATH>(v).volumePath);
  RelDDCSingleValue(v);
}

void RelDDCReplicapointerValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCREPLICA>(v).serverDN);
  // Freed as one block, so this relies on CreateDDCReferral returning a single allocation.
  freeOwned(recordOf<DDCREPLICA>(v).referral);
  RelDDCSingleValue(v);
}

void RelDDCAclValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCACL>(v).attrName);
  freeOwned(recordOf<DDCACL>(v).trusteeDN);
  RelDDCSingleValue(v);
}

void RelDDCBacklinkValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCBACKLINK>(v).serverDN);
  RelDDCSingleValue(v);
}

void RelDDCTypednameValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCTYPEDNAME>(v).entryDN);
  RelDDCSingleValue(v);
}

void RelDDCHoldValue(DDCVALUE* v) {
  freeOwned(recordOf<DDCHOLD>(v).entryDN);
  RelDDCSingleValue(v);
}

// --- raw bytes: 0, 9 ---

jobject GetMXUnknownValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Unknown", "[B", "GetMXUnknownValue");
  // bytesOf calls JNI, which must not happen while an exception is pending, hence the test before
  // it.
  if (!t.ok()) return nullptr;
  // An empty value reaches Java as null, not as an array of length 0.
  Local<jbyteArray> a(env, bytesOf(env, v->data, v->size, true));
  return t.make(a.get());
}

jobject GetMXOctetstringValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Octetstring", "[B", "GetMXOctetstringValue");
  if (!t.ok()) return nullptr;
  Local<jbyteArray> a(env, bytesOf(env, v->data, v->size, false));
  // Empty bytes give an array of length 0 here, so a null one can only be a failure.
  return !a ? nullptr : t.make(a.get());
}

void bytesFromJava(JNIEnv* env, jobject o, jclass c, DDCVALUE* v, const char* field, const char* text) {
  FromJava j(env, o, c, v, text);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // The value is written only after a complete read, so a failure leaves no half-made data in it
  // and no release is needed. A null array gives size 0 and no block.
  if (j.getBytes(field, &data, &size)) {
    v->data = data;
    v->size = size;
  }
}

void GetDDCUnknownValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  bytesFromJava(env, o, c, v, "data", "GetDDCUnknownValue");
}

void GetDDCOctetstringValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  bytesFromJava(env, o, c, v, "octetString", "GetDDCOctetstringValue");
}

// --- texts: 1 to 5, 10, 20 ---

jobject textToJava(JNIEnv* env, const DDCVALUE* v, const char* name, const char* text) {
  ToJava t(env, v, name, kStringSig, text);
  if (!t.ok()) return nullptr;
  // The value's data is the text itself, not a record that points to one.
  Local<jstring> s(env, textOf(env, static_cast<const unicode*>(v->data)));
  return t.make(s.get());
}

void textFromJava(JNIEnv* env, jobject o, jclass c, DDCVALUE* v, const char* field, const char* text) {
  FromJava j(env, o, c, v, text);
  const unicode* copy = nullptr;
  uint32_t size = 0;
  // The size is kept here because it becomes the value's own; text fields inside records are read
  // without asking for one.
  if (j.getText(field, &copy, &size)) {
    v->data = copy;
    v->size = size;
  }
}

// Defines both converters of a text syntax. Name serves for the function names, the Java class and
// the message text: Distname gives GetMXDistnameValue, GetDDCDistnameValue and the class
// tarvex/moxel/MXDistnameValue. `field` is the Java field that is read back.
#define MOXL_TEXT_SYNTAX(Name, field)                                                         \
  jobject GetMX##Name##Value(JNIEnv* env, const DDCVALUE* v) {                                \
    return textToJava(env, v, #Name, "GetMX" #Name "Value");                                  \
  }                                                                                           \
  void GetDDC##Name##Value(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {                   \
    textFromJava(env, o, c, v, field, "GetDDC" #Name "Value");                                \
  }
// The field names must match the Java classes, which do not agree on one name. A wrong one
// surfaces only when a value is converted, as an IllegalArgumentException.
MOXL_TEXT_SYNTAX(Distname, "distName")
MOXL_TEXT_SYNTAX(CEstring, "string")
MOXL_TEXT_SYNTAX(CIstring, "string")
MOXL_TEXT_SYNTAX(PRstring, "string")
MOXL_TEXT_SYNTAX(NUstring, "string")
MOXL_TEXT_SYNTAX(Telnumber, "telNumber")
MOXL_TEXT_SYNTAX(Classname, "className")
#undef MOXL_TEXT_SYNTAX

// --- text lists: 6, 18 ---

jobject listToJava(JNIEnv* env, const DDCVALUE* v, const char* name, const char* text) {
  ToJava t(env, v, name, "[Ljava/lang/String;", text);
  if (!t.ok()) return nullptr;
  const DDCCILIST& r = recordOf<DDCCILIST>(v);
  // A count without a list is taken as 0, so the loop below does not run.
  const uint32_t n = r.list != nullptr ? r.count : 0;
  Local<jclass> stringClass(env, env->FindClass("java/lang/String"));
  if (!stringClass) return nullptr;
  Local<jobjectArray> a(env, env->NewObjectArray(static_cast<jsize>(n), stringClass.get(), nullptr));
  if (!a) {
    ThrowMXException(env, text, 0);
    return nullptr;
  }
  const auto* cursor = reinterpret_cast<const uint8_t*>(r.list);
  for (uint32_t i = 0; i < n; ++i) {
    // Each pass takes the position from AlignPtr, reads a pointer there and moves on by a
    // pointer's size. With 8-byte pointers and an aligned start, entry 2 is read 16 bytes in.
    cursor = static_cast<const uint8_t*>(AlignPtr(cursor));
    // A null entry becomes an empty string, so the array gets no null elements and a null `s` is
    // taken as a failure.
    Local<jstring> s(env, textOf(env, static_cast<const unicode*>(GetPtr(cursor)), true));
    cursor += sizeof(void*);
    if (!s) return nullptr;
    env->SetObjectArrayElement(a.get(), static_cast<jsize>(i), s.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return t.make(a.get());
}

void listFromJava(JNIEnv* env, jobject o, jclass c, DDCVALUE* v, const char* field, const char* text,
                  void (*release)(DDCVALUE*)) {
  FromJava j(env, o, c, v, text);
  jobject raw = nullptr;
  // Nothing is allocated yet, so a failed read can return without a release.
  if (!j.getObject(field, "[Ljava/lang/String;", &raw)) return;
  Local<jobjectArray> strings(env, static_cast<jobjectArray>(raw));
  auto* r = attach<DDCCILIST>(j);
  if (r == nullptr) return;
  int count = 0;
  r->list = const_cast<const unicode**>(GetUnicodeStringArray(env, strings.get(), &count));
  // The count is stored only along with a list, so a record without one reads as empty.
  r->count = r->list != nullptr ? static_cast<uint32_t>(count) : 0;
  // No step above sets a flag, hence true: a failed copy of the array is found by its pending
  // exception, which settle tests.
  settle(j, true, release);
}

jobject GetMXCIlistValue(JNIEnv* env, const DDCVALUE* v) { return listToJava(env, v, "CIlist", "GetMXCIlistValue"); }
void GetDDCCIlistValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  listFromJava(env, o, c, v, "strings", "GetDDCCIlistValue", RelDDCCIlistValue);
}
jobject GetMXPostaladdressValue(JNIEnv* env, const DDCVALUE* v) {
  return listToJava(env, v, "Postaladdress", "GetMXPostaladdressValue");
}
void GetDDCPostaladdressValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  listFromJava(env, o, c, v, "addresses", "GetDDCPostaladdressValue", RelDDCPostaladdressValue);
}

// --- 32-bit numbers: 7, 8, 22, 24, 27 ---

jobject GetMXBooleanValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Boolean", "Z", "GetMXBooleanValue");
  // No ok() test is needed before this: no JNI call comes between, and make() tests for itself.
  // Any nonzero number counts as true, so 2 reads as true and would be written back as 1.
  return t.make(static_cast<jboolean>(numberOf(v) != 0 ? JNI_TRUE : JNI_FALSE));
}
void GetDDCBooleanValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCBooleanValue");
  bool state = false;
  if (j.getBoolean("state", &state)) putNumber(j, state ? 1 : 0);
}

// A long sign-extended from the value's 32 bits.
jobject signedToJava(JNIEnv* env, const DDCVALUE* v, const char* name, const char* text) {
  ToJava t(env, v, name, "J", text);
  // The cast to int32_t comes first to carry the sign: 0xFFFFFFFF becomes -1, not 4294967295.
  return t.make(static_cast<jlong>(static_cast<int32_t>(numberOf(v))));
}
void low32FromJava(JNIEnv* env, jobject o, jclass c, DDCVALUE* v, const char* field, const char* text) {
  FromJava j(env, o, c, v, text);
  uint32_t n = 0;
  // The upper half of the long is dropped: 0x100000005 is stored as 5, while -1 is stored as
  // 0xFFFFFFFF and reads back as -1.
  if (j.getLow32(field, &n)) putNumber(j, n);
}

jobject GetMXIntegerValue(JNIEnv* env, const DDCVALUE* v) {
  return signedToJava(env, v, "Integer", "GetMXIntegerValue");
}
void GetDDCIntegerValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  low32FromJava(env, o, c, v, "number", "GetDDCIntegerValue");
}
jobject GetMXTimeValue(JNIEnv* env, const DDCVALUE* v) { return signedToJava(env, v, "Time", "GetMXTimeValue"); }
void GetDDCTimeValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  low32FromJava(env, o, c, v, "seconds", "GetDDCTimeValue");
}
jobject GetMXIntervalValue(JNIEnv* env, const DDCVALUE* v) {
  return signedToJava(env, v, "Interval", "GetMXIntervalValue");
}
void GetDDCIntervalValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  low32FromJava(env, o, c, v, "number", "GetDDCIntervalValue");
}

jobject GetMXCounterValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Counter", "I", "GetMXCounterValue");
  // The counter travels as an int with the same 32 bits, so a count of 4294967295 shows in Java as
  // -1 and returns unchanged through getInt32.
  return t.make(static_cast<jint>(numberOf(v)));
}
void GetDDCCounterValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCCounterValue");
  uint32_t n = 0;
  if (j.getInt32("counter", &n)) putNumber(j, n);
}

// --- 11: fax number ---

jobject GetMXFaxnumberValue(JNIEnv* env, const DDCVALUE* v) {
  // The constructor gets no byte count: the length of the array carries it, while bitCount is
  // passed as it stands.
  ToJava t(env, v, "Faxnumber", "Ljava/lang/String;I[B", "GetMXFaxnumberValue");
  if (!t.ok()) return nullptr;
  const DDCFAXNUMBER& r = recordOf<DDCFAXNUMBER>(v);
  Local<jstring> number(env, textOf(env, r.telephoneNumber));
  Local<jbyteArray> bits(env, bytesOf(env, r.bitString, r.byteCount, true));
  return t.make(number.get(), static_cast<jint>(r.bitCount), bits.get());
}

void GetDDCFaxnumberValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCFaxnumberValue");
  auto* r = attach<DDCFAXNUMBER>(j);
  jint byteCount = 0;
  jobject raw = nullptr;
  // Reads stop at the first failure, and testing r first keeps its members from being touched when
  // there is no record. A telephone number already read hangs on the record, so settle can free
  // it.
  bool done = r != nullptr && j.getText("telephoneNumber", &r->telephoneNumber) &&
              j.getInt32("bitCount", &r->bitCount) && j.getInt("byteCount", &byteCount) &&
              j.getObject("bitString", "[B", &raw);
  Local<jbyteArray> bits(env, static_cast<jbyteArray>(raw));
  if (done) {
    // A missing array counts as length 0, so a null bitString is accepted only with byteCount 0.
    const jsize length = bits ? env->GetArrayLength(bits.get()) : 0;
    // The count says how many of the array's bytes are used: never more
    // than it has.
    if (byteCount < 0 || byteCount > length) {
      ThrowJavaException(env, moxl::kIllegalArgument, j.text());
      done = false;
    } else if (length != 0) {
      // The block has the array's full length, but only byteCount bytes are copied: of 10 bytes
      // with byteCount 4, the first 4 are copied and the other 6 stay zero. With byteCount 0 a
      // block is still made, which is why the release does not look at the count.
      auto* copy = static_cast<uint8_t*>(j.allocate(static_cast<size_t>(length)));
      if (copy != nullptr) env->GetByteArrayRegion(bits.get(), 0, byteCount, reinterpret_cast<jbyte*>(copy));
      r->bitString = copy;
    }
    r->byteCount = static_cast<uint32_t>(byteCount);
  }
  settle(j, done, RelDDCFaxnumberValue);
}

// --- 12: network address ---

jobject GetMXNetaddressValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Netaddress", "Ltarvex/moxel/MXNetworkAddress;", "GetMXNetaddressValue");
  if (!t.ok()) return nullptr;
  Local<jobject> a(env, CreateMXNetworkAddress(env, static_cast<const DDCNETADDRESS*>(v->data)));
  return t.make(a.get());
}

void GetDDCNetaddressValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCNetaddressValue");
  jobject raw = nullptr;
  if (!j.getObject("address", "Ltarvex/moxel/MXNetworkAddress;", &raw)) return;
  Local<jobject> address(env, raw);
  // The address becomes the data directly, without attach, and its release is a single free. A
  // null field creates nothing.
  if (address) v->data = CreateDDCNetworkAddress(env, address.get());
  settle(j, true, RelDDCSingleValue);
}

// --- 13: octet list ---

jobject GetMXOctetlistValue(JNIEnv* env, const DDCVALUE* v) {
  constexpr const char* kText = "GetMXOctetlistValue";
  ToJava t(env, v, "Octetlist", "[[B", kText);
  if (!t.ok()) return nullptr;
  const DDCOCTETLIST& r = recordOf<DDCOCTETLIST>(v);
  const uint32_t n = r.list != nullptr ? r.count : 0;
  Local<jclass> bytesClass(env, env->FindClass("[B"));
  if (!bytesClass) return nullptr;
  Local<jobjectArray> a(env, env->NewObjectArray(static_cast<jsize>(n), bytesClass.get(), nullptr));
  if (!a) {
    ThrowMXException(env, kText, 0);
    return nullptr;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // An empty item gives an array of length 0, not null, so null is a failure.
    Local<jbyteArray> item(env, bytesOf(env, r.list[i].data, r.list[i].size, false));
    if (!item) return nullptr;
    env->SetObjectArrayElement(a.get(), static_cast<jsize>(i), item.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return t.make(a.get());
}

void GetDDCOctetlistValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCOctetlistValue");
  jobject raw = nullptr;
  if (!j.getObject("octetStrings", "[[B", &raw)) return;
  Local<jobjectArray> items(env, static_cast<jobjectArray>(raw));
  const jsize n = items ? env->GetArrayLength(items.get()) : 0;
  auto* r = attach<DDCOCTETLIST>(j);
  // A null or empty array leaves the zeroed record attached, which reads as a list of no items.
  if (r == nullptr || n == 0) return;
  auto* list = static_cast<DDCOCTETLISTITEM*>(j.allocate(static_cast<size_t>(n) * sizeof(DDCOCTETLISTITEM)));
  if (list == nullptr) {
    settle(j, false, RelDDCOctetlistValue);
    return;
  }
  // Attached before the first item is copied, so that settle can reach the copies made up to a
  // failure.
  r->list = list;
  for (jsize i = 0; i < n && j.ok(); ++i) {
    Local<jbyteArray> item(env, static_cast<jbyteArray>(env->GetObjectArrayElement(items.get(), i)));
    // Null elements are left out, not kept as gaps: {A, null, B} gives count 2 with A and B in
    // slots 0 and 1, and the third slot stays unused.
    if (!item || !j.ok()) continue;
    // The slot is counted before it is filled, so the release covers it; until then its data is
    // null.
    DDCOCTETLISTITEM& slot = list[r->count++];
    const jsize size = env->GetArrayLength(item.get());
    // An empty array keeps its slot, with null data and size 0.
    if (size == 0) continue;
    auto* copy = static_cast<uint8_t*>(j.allocate(static_cast<size_t>(size)));
    // Leaves the loop but still reaches settle, which finds the pending exception and frees the
    // list with its copies.
    if (copy == nullptr) break;
    env->GetByteArrayRegion(item.get(), 0, size, reinterpret_cast<jbyte*>(copy));
    slot.data = copy;
    slot.size = static_cast<uint32_t>(size);
  }
  settle(j, true, RelDDCOctetlistValue);
}

// --- 14: mail address ---

jobject GetMXEmailValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Email", "Ljava/lang/String;I", "GetMXEmailValue");
  if (!t.ok()) return nullptr;
  const DDCEMAIL& r = recordOf<DDCEMAIL>(v);
  Local<jstring> address(env, textOf(env, r.address));
  return t.make(address.get(), static_cast<jint>(r.type));
}

void GetDDCEmailValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCEmailValue");
  auto* r = attach<DDCEMAIL>(j);
  // The reads run while the arguments are evaluated, so settle starts only after they end and its
  // test of the exception covers them.
  settle(j, r != nullptr && j.getText("address", &r->address) && j.getInt32("type", &r->type), RelDDCEmailValue);
}

// --- 15: path ---

jobject GetMXPathValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Path", "Ljava/lang/String;Ljava/lang/String;I", "GetMXPathValue");
  if (!t.ok()) return nullptr;
  const DDCPATH& r = recordOf<DDCPATH>(v);
  // Null names become empty strings for Java. On the way back getText turns an empty string into
  // null, so a null name survives the round trip, while an empty one returns as null.
  Local<jstring> volume(env, textOf(env, r.volumeDN, true));
  Local<jstring> path(env, textOf(env, r.volumePath, true));
  return t.make(volume.get(), path.get(), static_cast<jint>(r.nameSpaceType));
}

void GetDDCPathValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCPathValue");
  auto* r = attach<DDCPATH>(j);
  settle(j,
         r != nullptr && j.getText("volumeDN", &r->volumeDN) && j.getText("volumePath", &r->volumePath) &&
             j.getInt32("nameSpace", &r->nameSpaceType),
         RelDDCPathValue);
}

// --- 16: replica pointer ---

jobject GetMXReplicapointerValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Replicapointer", "Ljava/lang/String;IIILtarvex/moxel/MXReferral;", "GetMXReplicapointerValue");
  if (!t.ok()) return nullptr;
  const DDCREPLICA& r = recordOf<DDCREPLICA>(v);
  Local<jstring> server(env, textOf(env, r.serverDN));
  // CreateMXReferral is skipped when making the string left an exception, since JNI work must not
  // go on with one pending.
  Local<jobject> referral(env, env->ExceptionCheck() ? nullptr : CreateMXReferral(env, r.referral));
  // A null referral is no failure by itself; only a pending exception is.
  return env->ExceptionCheck() ? nullptr
                               : t.make(server.get(), static_cast<jint>(r.type), static_cast<jint>(r.number),
                                        static_cast<jint>(r.rootID), referral.get());
}

void GetDDCReplicapointerValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  constexpr const char* kText = "GetDDCReplicapointerValue";
  FromJava j(env, o, c, v, kText);
  auto* r = attach<DDCREPLICA>(j);
  jobject raw = nullptr;
  bool done = r != nullptr && j.getText("serverDN", &r->serverDN) && j.getInt32("type", &r->type) &&
              j.getInt32("number", &r->number) && j.getInt32("rootID", &r->rootID) &&
              j.getObject("referral", "Ltarvex/moxel/MXReferral;", &raw);
  Local<jobject> referral(env, raw);
  // A null field leaves the record's referral null. `done` is not updated here: settle finds a
  // failed creation by its exception.
  if (done && referral) r->referral = CreateDDCReferral(env, referral.get(), kText);
  settle(j, done, RelDDCReplicapointerValue);
}

// --- 17: access control entry ---

jobject GetMXAclValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Acl", "Ljava/lang/String;Ljava/lang/String;J", "GetMXAclValue");
  if (!t.ok()) return nullptr;
  const DDCACL& r = recordOf<DDCACL>(v);
  Local<jstring> attr(env, textOf(env, r.attrName));
  Local<jstring> trustee(env, textOf(env, r.trusteeDN));
  // Privileges are a long in Java but 32 bits in the record; the converter below stores the low
  // half.
  return t.make(attr.get(), trustee.get(), moxl::Widen(r.privileges));
}

void GetDDCAclValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCAclValue");
  auto* r = attach<DDCACL>(j);
  settle(j,
         r != nullptr && j.getText("attrName", &r->attrName) && j.getText("trusteeDN", &r->trusteeDN) &&
             j.getLow32("privileges", &r->privileges),
         RelDDCAclValue);
}

// --- 19: time stamp ---

jobject GetMXTimestampValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Timestamp", "JII", "GetMXTimestampValue");
  const DDSTIMESTAMP& r = recordOf<DDSTIMESTAMP>(v);
  // Reading the record needs no JNI call, so the test inside make() is enough.
  return t.make(moxl::Widen(r.seconds), static_cast<jint>(r.event), static_cast<jint>(r.replicaNumber));
}

void GetDDCTimestampValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCTimestampValue");
  auto* r = attach<DDSTIMESTAMP>(j);
  jint event = 0, replica = 0;
  const bool done = r != nullptr && j.getLow32("seconds", &r->seconds) && j.getInt("eventID", &event) &&
                    j.getInt("replica", &replica);
  if (done) {
    // Both numbers are read as ints and cut to 16 bits here: an eventID of 65541 is stored as 5.
    r->event = static_cast<uint16_t>(event);
    r->replicaNumber = static_cast<uint16_t>(replica);
    // The other converters that attach a record leave the size alone; this one sets it to the
    // record's length.
    v->size = sizeof(DDSTIMESTAMP);
  }
  // The record owns no further blocks, so freeing it alone is enough.
  settle(j, done, RelDDCSingleValue);
}

// --- 21: stream ---

jobject GetMXStreamValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Stream", "", "GetMXStreamValue");
  // With an empty signature of its own, the constructor takes just the common arguments.
  return t.make();
}

// The constructor of FromJava does the work by filling the common fields; no data is allocated
// here, so there is nothing to settle.
void GetDDCStreamValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) { FromJava j(env, o, c, v, "GetDDCStreamValue"); }

// --- 23: back link ---

jobject GetMXBacklinkValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Backlink", "JLjava/lang/String;", "GetMXBackLinkValue");
  if (!t.ok()) return nullptr;
  const DDCBACKLINK& r = recordOf<DDCBACKLINK>(v);
  Local<jstring> server(env, textOf(env, r.serverDN));
  // The arguments must follow the signature, number before text, because NewObject does not check
  // them against it. The order of the reads below is free to differ.
  return t.make(moxl::Widen(r.remoteID), server.get());
}

void GetDDCBacklinkValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCBacklinkValue");
  auto* r = attach<DDCBACKLINK>(j);
  settle(j, r != nullptr && j.getText("serverDN", &r->serverDN) && j.getLow32("remoteID", &r->remoteID),
         RelDDCBacklinkValue);
}

// --- 25: typed name ---

jobject GetMXTypednameValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Typedname", "Ljava/lang/String;II", "GetMXTypednameValue");
  if (!t.ok()) return nullptr;
  const DDCTYPEDNAME& r = recordOf<DDCTYPEDNAME>(v);
  Local<jstring> entry(env, textOf(env, r.entryDN));
  // Level and interval pass as ints with the same 32 bits, so a level above 2147483647 shows as
  // negative in Java.
  return env->ExceptionCheck() ? nullptr
                               : t.make(entry.get(), static_cast<jint>(r.level), static_cast<jint>(r.interval));
}

void GetDDCTypednameValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCTypednameValue");
  auto* r = attach<DDCTYPEDNAME>(j);
  settle(j,
         r != nullptr && j.getText("entryDN", &r->entryDN) && j.getInt32("level", &r->level) &&
             j.getInt32("interval", &r->interval),
         RelDDCTypednameValue);
}

// --- 26: hold ---

jobject GetMXHoldValue(JNIEnv* env, const DDCVALUE* v) {
  ToJava t(env, v, "Hold", "ILjava/lang/String;", "GetMXHoldValue");
  if (!t.ok()) return nullptr;
  const DDCHOLD& r = recordOf<DDCHOLD>(v);
  Local<jstring> entry(env, textOf(env, r.entryDN));
  // Amount comes before the entry, as the signature has it.
  return t.make(static_cast<jint>(r.amount), entry.get());
}

void GetDDCHoldValue(JNIEnv* env, jobject o, jclass c, DDCVALUE* v) {
  FromJava j(env, o, c, v, "GetDDCHoldValue");
  auto* r = attach<DDCHOLD>(j);
  // If the amount cannot be read, the copied entryDN already hangs on the record and is freed with
  // it.
  settle(j, r != nullptr && j.getText("entryDN", &r->entryDN) && j.getInt32("amount", &r->amount), RelDDCHoldValue);
}

}  // namespace

// Each row's number equals its position, so rows must stay in order and complete: a dropped row
// would shift those after it and leave null functions at the end. The release must fit what the
// converter allocates. RelDDCSingleValue suits data that is one block, such as bytes, texts,
// numbers and the time stamp; a record that points to copies needs a release that frees them
// first, or they would leak.
const VJUMP vFunctions[DDS_SYNTAX_COUNT] = {
    {0, GetMXUnknownValue, GetDDCUnknownValue, RelDDCSingleValue},
    {1, GetMXDistnameValue, GetDDCDistnameValue, RelDDCSingleValue},
    {2, GetMXCEstringValue, GetDDCCEstringValue, RelDDCSingleValue},
    {3, GetMXCIstringValue, GetDDCCIstringValue, RelDDCSingleValue},
    {4, GetMXPRstringValue, GetDDCPRstringValue, RelDDCSingleValue},
    {5, GetMXNUstringValue, GetDDCNUstringValue, RelDDCSingleValue},
    {6, GetMXCIlistValue, GetDDCCIlistValue, RelDDCCIlistValue},
    {7, GetMXBooleanValue, GetDDCBooleanValue, RelDDCSingleValue},
    {8, GetMXIntegerValue, GetDDCIntegerValue, RelDDCSingleValue},
    {9, GetMXOctetstringValue, GetDDCOctetstringValue, RelDDCSingleValue},
    {10, GetMXTelnumberValue, GetDDCTelnumberValue, RelDDCSingleValue},
    {11, GetMXFaxnumberValue, GetDDCFaxnumberValue, RelDDCFaxnumberValue},
    {12, GetMXNetaddressValue, GetDDCNetaddressValue, RelDDCSingleValue},
    {13, GetMXOctetlistValue, GetDDCOctetlistValue, RelDDCOctetlistValue},
    {14, GetMXEmailValue, GetDDCEmailValue, RelDDCEmailValue},
    {15, GetMXPathValue, GetDDCPathValue, RelDDCPathValue},
    {16, GetMXReplicapointerValue, GetDDCReplicapointerValue, RelDDCReplicapointerValue},
    {17, GetMXAclValue, GetDDCAclValue, RelDDCAclValue},
    {18, GetMXPostaladdressValue, GetDDCPostaladdressValue, RelDDCPostaladdressValue},
    {19, GetMXTimestampValue, GetDDCTimestampValue, RelDDCSingleValue},
    {20, GetMXClassnameValue, GetDDCClassnameValue, RelDDCSingleValue},
    {21, GetMXStreamValue, GetDDCStreamValue, RelDDCStreamValue},
    {22, GetMXCounterValue, GetDDCCounterValue, RelDDCSingleValue},
    {23, GetMXBacklinkValue, GetDDCBacklinkValue, RelDDCBacklinkValue},
    {24, GetMXTimeValue, GetDDCTimeValue, RelDDCSingleValue},
    {25, GetMXTypednameValue, GetDDCTypednameValue, RelDDCTypednameValue},
    {26, GetMXHoldValue, GetDDCHoldValue, RelDDCHoldValue},
    {27, GetMXIntervalValue, GetDDCIntervalValue, RelDDCSingleValue},
};
