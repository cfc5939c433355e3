// The shared functions of the bridge's natives (see jni_util.h).
#include <cstring>

#include "dirapi/buffer.h"
#include "jni_util.h"
#include "platform/plat_ucsfunc.h"

using moxl::Local;

namespace {

constexpr const char* kStringClass = "java/lang/String";
constexpr const char* kDateClass = "java/util/Date";
constexpr const char* kMXTimestampClass = "tarvex/moxel/MXTimestamp";
// Takes the place of a null text where an empty Java string is wanted, since NewUString answers
// null with null.
const unicode kEmpty[1] = {0};

// Only the pointer type changes here, so this relies on unicode and jchar both being one 16-bit
// unit.
jchar* units(unicode* p) { return reinterpret_cast<jchar*>(p); }
const jchar* units(const unicode* p) { return reinterpret_cast<const jchar*>(p); }

// The field of the object's class, or null with the lookup's error pending.
jfieldID fieldOf(JNIEnv* env, jobject object, const char* name, const char* signature) {
  // The object must not be null: GetObjectClass has no answer for a null reference, so callers
  // test it first.
  Local<jclass> cls(env, env->GetObjectClass(object));
  return env->GetFieldID(cls.get(), name, signature);
}

// Throws a new object of `cls` made by `ctor` with the arguments.
template <class... A>
int throwNew(JNIEnv* env, jclass cls, const char* signature, A... args) {
  jmethodID ctor = env->GetMethodID(cls, "<init>", signature);
  if (ctor == nullptr) return 2;
  Local<jobject> object(env, env->NewObject(cls, ctor, args...));
  // Result 4 also covers a constructor that itself threw; its exception is then the one left
  // pending.
  if (!object || env->ExceptionCheck()) return 4;
  return env->Throw(static_cast<jthrowable>(object.get())) == 0 ? 0 : 4;
}

}  // namespace

void GetContextHandle(JNIEnv* env, jobject object, DDCContext* handle, int32_t* epoch) {
  *handle = DDC_NO_CONTEXT;
  // Both outputs get their defaults before the first return, so a caller may use them without
  // knowing whether the lookup worked.
  if (epoch != nullptr) *epoch = 0;
  if (object == nullptr || env->ExceptionCheck()) return;
  Local<jclass> cls(env, env->GetObjectClass(object));
  jfieldID h = env->GetFieldID(cls.get(), "handle", "I");
  // The second lookup is skipped after a failed first one, because GetFieldID may not be called
  // with an exception pending.
  jfieldID e = h != nullptr ? env->GetFieldID(cls.get(), "epoch", "I") : nullptr;
  if (h == nullptr || e == nullptr) {
    env->ExceptionClear();  // the call goes on with no context
    return;
  }
  *handle = env->GetIntField(object, h);
  if (epoch != nullptr) *epoch = env->GetIntField(object, e);
}

int ThrowJavaException(JNIEnv* env, const char* className, const char* message) {
  // The old exception has to go first: FindClass and the calls after it are not allowed while one
  // is pending.
  if (env->ExceptionCheck()) env->ExceptionClear();
  Local<jclass> cls(env, env->FindClass(className));
  if (!cls) return 1;
  if (message == nullptr) return throwNew(env, cls.get(), "()V");
  // Looked up before the message is made, so that a missing constructor reports 2 and not 3.
  // throwNew looks it up again for its own use.
  if (env->GetMethodID(cls.get(), "<init>", "(Ljava/lang/String;)V") == nullptr) return 2;
  Local<jstring> text(env, env->NewStringUTF(message));
  if (!text) return 3;
  return throwNew(env, cls.get(), "(Ljava/lang/String;)V", text.get());
}

int ThrowMXException(JNIEnv* env, const char* operation, int code) {
  if (env->ExceptionCheck()) env->ExceptionClear();
  Local<jclass> cls(env, env->FindClass(moxl::kMXExceptionClass));
  if (!cls) return 1;
  if (env->GetMethodID(cls.get(), "<init>", "(Ljava/lang/String;I)V") == nullptr) return 2;
  Local<jstring> text(env, env->NewStringUTF(operation));
  if (!text) return 3;
  // The arguments travel through a variadic call, so their types must match the signature exactly:
  // a jstring for the String and a jint for the I.
  return throwNew(env, cls.get(), "(Ljava/lang/String;I)V", text.get(), static_cast<jint>(code));
}

void SetMXInt(JNIEnv* env, jobject holder, jint value) {
  if (holder == nullptr || env->ExceptionCheck()) return;
  // A holder without an int "value" leaves NoSuchFieldError pending. Further Set and Get calls
  // then return at their ExceptionCheck, so a run of them needs no test in between.
  jfieldID f = fieldOf(env, holder, "value", "I");
  if (f != nullptr) env->SetIntField(holder, f, value);
}

jint GetMXInt(JNIEnv* env, jobject holder) {
  // A holder may also really contain -1; only a pending exception or a null holder tells the
  // failure from the value.
  if (holder == nullptr || env->ExceptionCheck()) return -1;
  jfieldID f = fieldOf(env, holder, "value", "I");
  return f != nullptr ? env->GetIntField(holder, f) : -1;
}

void SetMXLong(JNIEnv* env, jobject holder, jlong value) {
  if (holder == nullptr || env->ExceptionCheck()) return;
  // The signature is part of the lookup: a holder whose "value" is an int is not found under "J"
  // and counts as lacking the field.
  jfieldID f = fieldOf(env, holder, "value", "J");
  if (f != nullptr) env->SetLongField(holder, f, value);
}

jlong GetMXLong(JNIEnv* env, jobject holder) {
  if (holder == nullptr || env->ExceptionCheck()) return -1;
  jfieldID f = fieldOf(env, holder, "value", "J");
  return f != nullptr ? env->GetLongField(holder, f) : -1;
}

unicode* GetUnicodeString(JNIEnv* env, jobject text, unicode* buffer, size_t capacity, bool* tooLong) {
  if (tooLong != nullptr) *tooLong = false;
  if (buffer == nullptr || capacity == 0) return nullptr;
  // Emptied before anything can fail, so that the failure returns below leave a terminated, empty
  // text.
  buffer[0] = 0;
  if (text == nullptr || env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->GetObjectClass(text));
  // Looking the methods up by name on the object's own class lets String and StringBuffer share
  // this path, as both have length() and getChars with these signatures.
  jmethodID length = env->GetMethodID(cls.get(), "length", "()I");
  if (length == nullptr) return nullptr;
  const jint n = env->CallIntMethod(text, length);
  if (env->ExceptionCheck() || n < 0) return nullptr;
  // One unit is reserved for the terminator: with a capacity of 8, a text of 7 units fits and one
  // of 8 is too long.
  if (static_cast<size_t>(n) >= capacity) {
    if (tooLong != nullptr) *tooLong = true;
    return nullptr;
  }
  Local<jcharArray> chars(env, env->NewCharArray(n));
  if (!chars) {
    ThrowJavaException(env, moxl::kOutOfMemory, "GetUnicodeString");
    return nullptr;
  }
  jmethodID getChars = env->GetMethodID(cls.get(), "getChars", "(II[CI)V");
  if (getChars == nullptr) return nullptr;
  // A StringBuffer can change between the two calls. If it has become shorter than n, getChars
  // throws and the buffer stays empty; if it has grown, the first n units are taken.
  env->CallVoidMethod(text, getChars, 0, n, chars.get(), 0);
  if (env->ExceptionCheck()) return nullptr;
  env->GetCharArrayRegion(chars.get(), 0, n, units(buffer));
  buffer[n] = 0;
  return buffer;
}

void SetStringBuffer(JNIEnv* env, jobject buffer, const unicode* text) {
  if (buffer == nullptr || env->ExceptionCheck()) return;
  Local<jclass> cls(env, env->GetObjectClass(buffer));
  jmethodID setLength = env->GetMethodID(cls.get(), "setLength", "(I)V");
  if (setLength == nullptr) return;
  // The old text is gone from here on, so a failure in a later step leaves the StringBuffer empty
  // rather than with its former contents.
  env->CallVoidMethod(buffer, setLength, 0);
  if (env->ExceptionCheck()) return;
  Local<jstring> s(env, moxl::NewUString(env, text != nullptr ? text : kEmpty));
  if (!s) return;
  jmethodID append = env->GetMethodID(cls.get(), "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;");
  if (append == nullptr) return;
  // append returns the StringBuffer itself as a further local reference; the holder exists only to
  // delete it.
  Local<jobject> self(env, env->CallObjectMethod(buffer, append, s.get()));
}

unicode* CopyUString(JNIEnv* env, jobject object, jfieldID field, uint32_t* size, bool* failed) {
  if (size != nullptr) *size = 0;
  // Null is returned for an empty text as well as for a failed copy, so callers that must tell
  // them apart need this flag.
  if (failed != nullptr) *failed = false;
  if (object == nullptr || field == nullptr || env->ExceptionCheck()) return nullptr;
  Local<jstring> s(env, static_cast<jstring>(env->GetObjectField(object, field)));
  if (!s) return nullptr;
  const jsize n = env->GetStringLength(s.get());
  if (n < 1) return nullptr;
  // Two bytes for each unit and two for the terminator: a text of 3 units takes 8 bytes, and *size
  // later reports those 8.
  const size_t bytes = 2 * static_cast<size_t>(n) + 2;
  moxl::Block<unicode> copy(static_cast<unicode*>(std::malloc(bytes)));
  // A failed malloc throws nothing here; the flag is its only sign, and raising an error is left
  // to the caller.
  if (copy == nullptr ||
      GetUnicodeString(env, s.get(), copy.get(), static_cast<size_t>(n) + 1) == nullptr) {
    if (failed != nullptr) *failed = true;
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint32_t>(bytes);
  return copy.release();
}

unicode** GetUnicodeStringArray(JNIEnv* env, jobjectArray array, int* count) {
  if (array == nullptr || env->ExceptionCheck()) {
    // With an exception pending and an array given, the count is left as it was; only a null array
    // sets it to 0.
    if (count != nullptr && array == nullptr) *count = 0;
    return nullptr;
  }
  const jsize n = env->GetArrayLength(array);
  // The extra slot and the zero fill keep the list null-terminated at every moment, so it can be
  // released after any number of texts.
  moxl::Block<unicode*> list(static_cast<unicode**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(unicode*))));
  if (list == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, "GetUnicodeStringArray");
    return nullptr;
  }
  int added = 0;
  for (jsize i = 0; i < n; ++i) {
    Local<jobject> element(env, env->GetObjectArrayElement(array, i));
    if (env->ExceptionCheck()) break;
    // Null elements leave no gap, because a null slot would end the list early: {"a", null, "b"}
    // gives two texts and a count of 2.
    if (!element) continue;
    const jsize length = env->GetStringLength(static_cast<jstring>(element.get()));
    auto* text = static_cast<unicode*>(std::malloc(2 * static_cast<size_t>(length) + 2));
    if (text == nullptr) {
      ThrowJavaException(env, moxl::kOutOfMemory, "GetUnicodeStringArray");
      // The texts converted so far are still returned with the error pending, so the caller has to
      // release the list in that case too.
      break;
    }
    // The text is not in the list yet, so it must be freed here; releasing the list would not
    // reach it.
    if (GetUnicodeString(env, element.get(), text, static_cast<size_t>(length) + 1) == nullptr) {
      std::free(text);
      break;
    }
    list.get()[added++] = text;
  }
  if (count != nullptr) *count = added;
  // The empty list is freed by its holder, so callers get null and never a list without texts.
  if (added == 0) return nullptr;
  return list.release();
}

void ReleaseUnicodeStringArray(unicode** list) {
  if (list == nullptr) return;
  // The walk ends at the first null slot, so texts stored behind a gap would not be freed.
  for (unicode** p = list; *p != nullptr; ++p) std::free(*p);
  std::free(list);
}

jobjectArray MakeJStringArray(JNIEnv* env, const void* texts, int count) {
  if (env->ExceptionCheck()) return nullptr;
  Local<jclass> stringClass(env, env->FindClass(kStringClass));
  if (!stringClass) return nullptr;
  if (texts == nullptr) count = 0;
  if (texts != nullptr && count < 1) {
    count = 0;
    // Counts without reading any text. The pointer is aligned before each slot, exactly as in the
    // filling loop below, so that both see the same slots.
    for (const auto* p = static_cast<const uint8_t*>(AlignPtr(texts)); GetPtr(p) != nullptr;
         p = static_cast<const uint8_t*>(AlignPtr(p + sizeof(void*))))
      ++count;
  }
  Local<jobjectArray> array(env, env->NewObjectArray(count, stringClass.get(), nullptr));
  if (!array) {
    // Replaces the machine's own error from NewObjectArray.
    ThrowMXException(env, "MakeJStringArray", 0);
    return nullptr;
  }
  const auto* cursor = static_cast<const uint8_t*>(texts);
  for (int i = 0; i < count; ++i) {
    cursor = static_cast<const uint8_t*>(AlignPtr(cursor));
    const auto* text = static_cast<const unicode*>(GetPtr(cursor));
    cursor += sizeof(void*);
    // With a count given, a null slot does not end the list but becomes an empty string, so later
    // texts keep their index.
    Local<jstring> s(env, moxl::NewUString(env, text != nullptr ? text : kEmpty));
    if (!s) return nullptr;
    // The array now holds the string, so the local reference can go each round and a long list
    // does not pile up references.
    env->SetObjectArrayElement(array.get(), i, s.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return array.release();
}

DDSTIMESTAMP* GetDDSTimestamp(JNIEnv* env, jobject timestamp, DDSTIMESTAMP* out) {
  std::memset(out, 0, sizeof *out);
  if (timestamp == nullptr || env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->GetObjectClass(timestamp));
  jfieldID f = env->GetFieldID(cls.get(), "replicaNumber", "I");
  if (f == nullptr) return nullptr;
  // Only the low 16 bits are kept: 65537 is stored as 1.
  out->replicaNumber = static_cast<uint16_t>(env->GetIntField(timestamp, f));
  if ((f = env->GetFieldID(cls.get(), "event", "I")) == nullptr) return nullptr;
  out->event = static_cast<uint16_t>(env->GetIntField(timestamp, f));
  if ((f = env->GetFieldID(cls.get(), "seconds", "Ljava/util/Date;")) == nullptr) return nullptr;
  Local<jobject> date(env, env->GetObjectField(timestamp, f));
  if (!date) {
    ThrowJavaException(env, moxl::kNullPointer, "GetDDSTimestamp");
    return nullptr;
  }
  Local<jclass> dateClass(env, env->GetObjectClass(date.get()));
  jmethodID getTime = env->GetMethodID(dateClass.get(), "getTime", "()J");
  if (getTime == nullptr) return nullptr;
  const jlong ms = env->CallLongMethod(date.get(), getTime);
  if (env->ExceptionCheck()) return nullptr;
  // The division cuts toward zero, so 1999 ms gives 1 and -500 ms gives 0. Going through 64
  // unsigned bits keeps the low 32: -1999 ms gives -1, stored as 4294967295.
  out->seconds = static_cast<uint32_t>(static_cast<uint64_t>(ms / 1000));
  return out;
}

jobject GetMXTimestamp(JNIEnv* env, const DDSTIMESTAMP* timestamp) {
  if (timestamp == nullptr || env->ExceptionCheck()) return nullptr;
  jclass dateCls = nullptr, stampCls = nullptr;
  jmethodID dateCtor = nullptr, ctor = nullptr;
  // The holder gets the class only when FindConstructor hands it over. A class owned by a
  // LookupScope must not be deleted here, as later calls in that scope still use it; dateCls is
  // valid in both cases.
  Local<jclass> dateClass(env, moxl::FindConstructor(env, kDateClass, "(J)V", &dateCls, &dateCtor) ? dateCls : nullptr);
  if (dateCtor == nullptr) return nullptr;
  Local<jclass> cls(env, moxl::FindConstructor(env, kMXTimestampClass, "(Ljava/util/Date;II)V", &stampCls, &ctor)
                             ? stampCls : nullptr);
  if (ctor == nullptr) return nullptr;
  // Widened before multiplying, since the product soon exceeds 32 bits: 4294967295 seconds are
  // 4294967295000 ms. It also keeps large values from turning into negative times.
  const jlong ms = static_cast<jlong>(static_cast<uint64_t>(timestamp->seconds) * 1000u);
  Local<jobject> date(env, env->NewObject(dateCls, dateCtor, ms));
  if (!date) return nullptr;
  jobject result = env->NewObject(stampCls, ctor, date.get(), static_cast<jint>(timestamp->replicaNumber),
                                  static_cast<jint>(timestamp->event));
  return env->ExceptionCheck() ? nullptr : result;
}

int GetEnvironmentVariable(const char* name, char* buf, size_t size) {
  const char* value = std::getenv(name);
  if (value == nullptr) return -1;
  std::strncpy(buf, value, size);
  return 0;
}

namespace moxl {

jstring NewUString(JNIEnv* env, const unicode* text) {
  if (text == nullptr || env->ExceptionCheck()) return nullptr;
  return env->NewString(units(text), static_cast<jsize>(DSunilen(text)));
}

bool IsModifiedUtf8(const unsigned char* b, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length. A stray continuation byte (80 to BF) or a lead byte from F0
    // up gives 0 and is refused, as is a sequence cut off by the end.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    // The payload bits are joined to find the code unit: C3 A9 gives (3 << 6) \| 0x29 = 0xE9.
    const uint32_t v = len == 2 ? ((c & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu)
                                : ((c & 0x0Fu) << 12) | ((b[i + 1] & 0x3Fu) << 6) | (b[i + 2] & 0x3Fu);
    // Shortest forms only, except U+0000 as C0 80.
    if (len == 2 && v < 0x80 && v != 0) return false;
    // Surrogates pass this test on purpose of the format: modified UTF-8 writes each half as its
    // own 3-byte form, so ED A0 80 (0xD800) is valid.
    if (len == 3 && v < 0x800) return false;
    i += len;
  }
  return true;
}

jstring NewServerString(JNIEnv* env, const char* text) {
  if (text == nullptr || env->ExceptionCheck()) return nullptr;
  const size_t n = std::strlen(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // NewStringUTF does not report malformed input, so the bytes are tested first and only valid
  // ones reach it.
  if (IsModifiedUtf8(bytes, n)) return env->NewStringUTF(text);
  Block<jchar> latin(static_cast<jchar*>(std::malloc((n != 0 ? n : 1) * sizeof(jchar))));
  if (latin == nullptr) {
    ThrowJavaException(env, kOutOfMemory, "NewServerString");
    return nullptr;
  }
  // The bytes are unsigned, so E9 becomes U+00E9 without sign extension.
  for (size_t i = 0; i < n; ++i) latin.get()[i] = bytes[i];
  return env->NewString(latin.get(), static_cast<jsize>(n));
}

bool ThrowIfNull(JNIEnv* env, jobject object, const char* operation) {
  if (object != nullptr) return false;
  ThrowJavaException(env, kNullPointer, operation);
  return true;
}

bool ReadText(JNIEnv* env, jobject text, unicode* buffer, size_t capacity, const char* operation) {
  buffer[0] = 0;
  if (ThrowIfNull(env, text, operation)) return false;
  bool tooLong = false;
  // Other failures, such as an exception from the text's own methods, are passed on as they are;
  // only excess length gets an error made here.
  if (GetUnicodeString(env, text, buffer, capacity, &tooLong) != nullptr) return true;
  if (tooLong) ThrowJavaException(env, kIllegalArgument, operation);
  return false;
}

}  // namespace moxl

namespace moxl {

// One remembered lookup. The names are copied, so the caller's strings need not outlive the call,
// and cls is a local reference the scope owns.
struct LookupScope::Entry {
  std::string className;
  std::string signature;
  jclass cls;
  jmethodID ctor;
};

namespace {
// The innermost live scope of this thread. It is kept per thread because local references are
// valid only on the thread that made them.
thread_local LookupScope* g_scope = nullptr;
}  // namespace

// The former scope is remembered and restored at the end, so scopes can nest but must end in the
// reverse order of their making.
LookupScope::LookupScope(JNIEnv* env) : env_(env), outer_(g_scope), entries_(new std::vector<Entry>) {
  g_scope = this;
}

LookupScope::~LookupScope() {
  // Classes that FindConstructor returned with false become invalid here and must not be used
  // after the scope.
  for (const Entry& e : *entries_) env_->DeleteLocalRef(e.cls);
  g_scope = outer_;
}

bool FindConstructor(JNIEnv* env, const char* className, const char* signature, jclass* cls, jmethodID* ctor) {
  *cls = nullptr;
  *ctor = nullptr;
  // A scope made with another environment is passed over, as its references do not belong to this
  // one. Only the innermost scope is searched, not the ones around it.
  LookupScope* scope = g_scope != nullptr && g_scope->env_ == env ? g_scope : nullptr;
  if (scope != nullptr) {
    for (const LookupScope::Entry& e : *scope->entries_) {
      // Both names are compared by content. Two constructors of one class make two entries, each
      // with its own class reference to delete.
      if (e.className == className && e.signature == signature) {
        *cls = e.cls;
        *ctor = e.ctor;
        return false;
      }
    }
  }
  *cls = env->FindClass(className);
  if (*cls == nullptr) return true;
  *ctor = env->GetMethodID(*cls, "<init>", signature);
  // A class without the constructor is not remembered: the caller gets the reference to delete,
  // and the next call looks it up again.
  if (*ctor == nullptr || scope == nullptr) return true;
  scope->entries_->push_back(LookupScope::Entry{className, signature, *cls, *ctor});
  return false;
}

}  // namespace moxl
