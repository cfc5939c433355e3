// Instance natives of tarvex.moxel.MXContext on the context itself: its
// life cycle, flags, base name, current entry, name form, identity handle,
// information, iterations, locale, stream size, name forms and locality.
#include <cstring>

#include "dirapi/client.h"
#include "dirapi/session.h"
#include "jni/jni_util.h"
#include "jni/task.h"
#include "tarvex_moxel_MXContext.h"

using moxl::ContextOf;
using moxl::ThrowIfFailed;

namespace {

// Context flag every context the bridge makes carries.
constexpr uint32_t kContextFlag = 0x4;

// Hands a new context to Java through the holders; a holder that cannot
// take it (its error pending) frees the context again, so that none is
// left behind.
void handOut(JNIEnv* env, DDCContext context, int32_t epoch, jobject newHandle, jobject newEpoch) {
  SetMXInt(env, newHandle, context);
  SetMXInt(env, newEpoch, epoch);
  // One check serves both holders. If the second one fails, the first may already hold the number
  // of the context freed here, so after an exception neither holder's value may be used.
  if (env->ExceptionCheck()) DDCFreeContext(context);
}

// A text of the context calls' buffers (DDS_CONTEXT_NAME_UNITS) back to Java.
jstring nameOf(JNIEnv* env, unicode* buffer) {
  // Writing the terminator into the last unit bounds the reading in NewUString. The index is
  // fixed, so the buffer passed in must really have DDS_CONTEXT_NAME_UNITS units; the shorter
  // delimiter buffers must not come here.
  buffer[DDS_CONTEXT_NAME_UNITS - 1] = 0;
  return moxl::NewUString(env, buffer);
}

// An optional Java text into a buffer: null passes null; a longer text gets
// IllegalArgumentException `op`. False when an exception is pending.
bool optionalText(JNIEnv* env, jstring text, unicode* buffer, size_t units, const char* op, const unicode** out) {
  *out = nullptr;
  // Null counts as success with `*out` still null, so the library can tell a text that was not
  // given from one that was read. Callers must pass on `*out`, not the buffer, which is unset in
  // this case.
  if (text == nullptr) return true;
  if (!moxl::ReadText(env, text, buffer, units, op)) return false;
  *out = buffer;
  return true;
}

}  // namespace

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_createContext(JNIEnv* env, jobject, jobject newHandle,
                                                                 jobject newEpoch) {
  constexpr const char* kOp = "createContext";
  // Both holders are tested before the context exists, so these early returns have nothing to
  // free.
  if (moxl::ThrowIfNull(env, newHandle, kOp) || moxl::ThrowIfNull(env, newEpoch, kOp)) return;
  DDCContext context = DDC_NO_CONTEXT;
  // The owner is the number of the current task carried in a handle type. The step through
  // uintptr_t gives it pointer width before the cast.
  const auto owner = reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(GetTaskID()));
  if (ThrowIfFailed(env, DDCCreateContext(owner, &context), kOp)) return;
  const int rc = DDCSetContextFlags(context, kContextFlag, 0);
  // Java does not know the context yet, so it has to be freed here or it would be lost. `rc` is
  // kept apart so that the exception carries the code of the flag call, not of the free.
  if (rc != 0) {
    DDCFreeContext(context);
    ThrowMXException(env, kOp, rc);
    return;
  }
  handOut(env, context, GetDSEpoch(), newHandle, newEpoch);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_freeContext(JNIEnv* env, jobject self) {
  const DDCContext handle = ContextOf(env, self);
  // DDC_NO_CONTEXT is skipped, so freeing an object without a context does nothing. The result of
  // the free is not reported, and the handle kept in the Java object is not changed here.
  if (handle != DDC_NO_CONTEXT) DDCFreeContext(handle);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_duplicateContext__Ltarvex_moxel_MXInt_2Ltarvex_moxel_MXInt_2(
    JNIEnv* env, jobject self, jobject newHandle, jobject newEpoch) {
  constexpr const char* kOp = "duplicateContext";
  if (moxl::ThrowIfNull(env, newHandle, kOp) || moxl::ThrowIfNull(env, newEpoch, kOp)) return;
  DDCContext context = DDC_NO_CONTEXT;
  // On failure no context is handed over and the holders stay untouched; on success handOut
  // decides whether the copy is kept or freed.
  if (ThrowIfFailed(env, DDCDuplicateContext(ContextOf(env, self), &context), kOp)) return;
  handOut(env, context, GetDSEpoch(), newHandle, newEpoch);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_duplicateContext__Ltarvex_moxel_MXInt_2Ltarvex_moxel_MXInt_2J(
    JNIEnv* env, jobject self, jobject newHandle, jobject newEpoch, jlong contextFlags) {
  constexpr const char* kOp = "duplicateContext (with Flags)";
  if (moxl::ThrowIfNull(env, newHandle, kOp) || moxl::ThrowIfNull(env, newEpoch, kOp)) return;
  DDCContext context = DDC_NO_CONTEXT;
  // The bridge's flag is added whatever the caller asks for: flags of 0x1 are passed as 0x5. The
  // copy gets it in the duplicating call itself, so no second call can fail and need the context
  // freed, as in createContext.
  const uint32_t flags = moxl::Low32(contextFlags) | kContextFlag;
  if (ThrowIfFailed(env, DDCDuplicateContextEx(flags, ContextOf(env, self), &context), kOp)) return;
  handOut(env, context, 0, newHandle, newEpoch);
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_MXContext_getContextFlags(JNIEnv* env, jobject self) {
  // The flags are returned as they come, with no test for failure, because any bit pattern could
  // be a valid set.
  return DDCContextFlags(ContextOf(env, self));
}

// Clearing everything with clearFlags -1 therefore reaches the library as 0xFFFFFFFB, while
// setFlags is passed on unfiltered.
JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setContextFlags(JNIEnv* env, jobject self, jint setFlags,
                                                                   jint clearFlags) {
  // Flag 0x4 is never cleared.
  const uint32_t clear = static_cast<uint32_t>(clearFlags) & ~kContextFlag;
  ThrowIfFailed(env, DDCSetContextFlags(ContextOf(env, self), static_cast<uint32_t>(setFlags), clear),
                "setContextFlags");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_duplicateIdentity(JNIEnv* env, jobject self, jobject target) {
  constexpr const char* kOp = "duplicateContextIdentity";
  if (moxl::ThrowIfNull(env, target, kOp)) return;
  // This handle is read in a statement of its own because C++ leaves the order of evaluating
  // arguments open; the object itself is thus always looked up before the target.
  const DDCContext handle = ContextOf(env, self);
  ThrowIfFailed(env, DDCDuplicateContextIdentity(handle, ContextOf(env, target)), kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_getBaseDN(JNIEnv* env, jobject self, jobject dn, jobject delims) {
  constexpr const char* kOp = "getBaseDN";
  if (moxl::ThrowIfNull(env, dn, kOp) || moxl::ThrowIfNull(env, delims, kOp)) return;
  unicode name[DDS_CONTEXT_NAME_UNITS], set[DDS_CONTEXT_DELIMS_UNITS];
  std::memset(name, 0, sizeof name);
  std::memset(set, 0, sizeof set);
  if (ThrowIfFailed(env, DDCGetContextBaseDN(ContextOf(env, self), name, set), kOp)) return;
  // Each buffer is closed at its own size, the name and the delimiters having different limits,
  // before SetStringBuffer reads up to the terminator. The Java buffers are touched only after the
  // library call has succeeded.
  name[DDS_CONTEXT_NAME_UNITS - 1] = 0;
  set[DDS_CONTEXT_DELIMS_UNITS - 1] = 0;
  SetStringBuffer(env, dn, name);
  SetStringBuffer(env, delims, set);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setBaseDN(JNIEnv* env, jobject self, jstring dn, jstring delims) {
  constexpr const char* kOp = "setBaseDN";
  unicode name[DDS_CONTEXT_NAME_UNITS], set[DDS_CONTEXT_DELIMS_UNITS];
  const unicode *nameArg = nullptr, *setArg = nullptr;
  // Name and delimiters are optional independently of each other. The `||` stops at the first
  // failure, so the second text is not read while an exception is pending.
  if (!optionalText(env, dn, name, DDS_CONTEXT_NAME_UNITS, kOp, &nameArg) ||
      !optionalText(env, delims, set, DDS_CONTEXT_DELIMS_UNITS, kOp, &setArg))
    return;
  ThrowIfFailed(env, DDCSetContextBaseDN(ContextOf(env, self), nameArg, setArg), kOp);
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXContext_getEntryID(JNIEnv* env, jobject self) {
  // The cast to 32 signed bits makes the library's 0xFFFFFFFF equal to -1, the failure mark. It
  // also means that an ID with its top bit set reaches Java negative: 0x80000001 becomes
  // -2147483647.
  const auto id = static_cast<int32_t>(DDCContextEntryID(ContextOf(env, self)));
  if (id == -1) ThrowMXException(env, "getEntryID", -1);
  return id;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setEntryID(JNIEnv* env, jobject self, jlong entryID) {
  ThrowIfFailed(env, DDCSetContextEntryID(ContextOf(env, self), moxl::Low32(entryID)), "setEntryID");
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_MXContext_getNameForm(JNIEnv* env, jobject self) {
  // The library answers with the form and the error in one number, so the same `rc` is both tested
  // and returned. When the test throws, Java never sees the returned value.
  const int rc = DDCContextNameForm(ContextOf(env, self));
  ThrowIfFailed(env, rc, "getNameForm");
  return rc;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setNameForm(JNIEnv* env, jobject self, jint nameForm) {
  ThrowIfFailed(env, DDCSetContextNameForm(ContextOf(env, self), nameForm), "setNameForm");
}

JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_getCompatInfo(JNIEnv* env, jobject self, jobject buildNumber) {
  constexpr const char* kOp = "getCompatInfo";
  unicode text[DDS_CONTEXT_NAME_UNITS];
  std::memset(text, 0, sizeof text);
  uint32_t build = 0;
  if (ThrowIfFailed(env, DDCGetContextCompatInfo(ContextOf(env, self), text, &build), kOp)) return nullptr;
  // The build number goes out through the holder and the text as the result, both only after
  // success.
  SetMXLong(env, buildNumber, moxl::Widen(build));
  return nameOf(env, text);
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_MXContext_getIdentity(JNIEnv* env, jobject self) {
  int32_t identity = 0;
  ThrowIfFailed(env, DDCGetContextIdentity(ContextOf(env, self), &identity), "getIdentity");
  return 0;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setIdentity(JNIEnv* env, jobject self, jint idHandle) {
  ThrowIfFailed(env, DDCSetContextIdentity(ContextOf(env, self), idHandle), "setIdentity");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_getInfo(JNIEnv* env, jobject self, jobject taskID,
                                                           jobject connection) {
  uint32_t task = 0, conn = 0;
  if (ThrowIfFailed(env, DDCGetContextInfo(ContextOf(env, self), &task, &conn), "getInfo")) return;
  // The values are passed as signed with their bits unchanged, so one above 0x7FFFFFFF shows up
  // negative in Java.
  SetMXInt(env, taskID, static_cast<jint>(task));
  SetMXInt(env, connection, static_cast<jint>(conn));
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_getIterationInfo(JNIEnv* env, jobject self, jlong verb,
                                                                    jobject iterationHandle, jobject iterationData) {
  uint32_t handle = 0, data = 0;
  if (ThrowIfFailed(env, DDCGetContextIterationInfo(ContextOf(env, self), moxl::Low32(verb), &handle, &data),
                    "getIterationInfo"))
    return;
  SetMXLong(env, iterationHandle, moxl::Widen(handle));
  // The data is sign-extended on purpose of its type, not widened like the handle: 0xFFFFFFFF
  // arrives as -1.
  SetMXLong(env, iterationData, static_cast<jlong>(static_cast<int32_t>(data)));
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setIterationInfo(JNIEnv* env, jobject self, jlong verb,
                                                                    jlong iterationHandle, jlong iterationData) {
  ThrowIfFailed(env,
                DDCSetContextIterationInfo(ContextOf(env, self), moxl::Low32(verb), moxl::Low32(iterationHandle),
                                           moxl::Low32(iterationData)),
                "setIterationInfo");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_getLocale(JNIEnv* env, jobject self, jobject codePage,
                                                             jobject countryID, jobject, jobject unicodeNoMap) {
  uint32_t page = 0, country = 0;
  char local[2] = {0, 0};
  unicode unit[2] = {0, 0};
  if (ThrowIfFailed(env, DDCGetContextLocale(ContextOf(env, self), &page, &country, local, unit), "getLocale"))
    return;
  // The library fills in a single character, and the second unit is there to end it as a string
  // for SetStringBuffer.
  unit[1] = 0;
  SetMXInt(env, codePage, static_cast<jint>(page));
  SetMXInt(env, countryID, static_cast<jint>(country));
  // This holder may be null when the caller does not want the character.
  if (unicodeNoMap != nullptr) SetStringBuffer(env, unicodeNoMap, unit);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setLocale(JNIEnv* env, jobject self, jint codePage, jint countryID,
                                                             jstring localNoMap, jstring unicodeNoMap) {
  constexpr const char* kOp = "setLocale";
  unicode unit[DDS_CONTEXT_NAME_UNITS];
  // The whole text is read, but just its first unit is passed on below: of "?!" the library gets
  // "?".
  if (!moxl::ReadText(env, unicodeNoMap, unit, DDS_CONTEXT_NAME_UNITS, kOp)) return;
  const char* local = nullptr;
  // A null `localNoMap` is passed as null. A null from GetStringUTFChars means an exception is
  // pending and nothing was acquired, so there is nothing to release.
  if (localNoMap != nullptr && (local = env->GetStringUTFChars(localNoMap, nullptr)) == nullptr) return;
  const int rc = DDCSetContextLocale(ContextOf(env, self), static_cast<uint32_t>(codePage),
                                     static_cast<uint32_t>(countryID), local, unit[0]);
  // The characters are released on success and failure alike, which is why `rc` is stored and
  // turned into an exception only afterwards.
  if (local != nullptr) env->ReleaseStringUTFChars(localNoMap, local);
  ThrowIfFailed(env, rc, kOp);
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXContext_getStreamSize(JNIEnv* env, jobject self) {
  uint32_t size = 0;
  // The 0 returned here only accompanies the pending exception; without one, 0 is the size the
  // library gave.
  if (ThrowIfFailed(env, DDCGetContextStreamSize(ContextOf(env, self), &size), "getStreamSize")) return 0;
  return moxl::Widen(size);
}

JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_localizeDN(JNIEnv* env, jobject self, jstring sourceDN) {
  constexpr const char* kOp = "localizeDN";
  unicode source[DDS_CONTEXT_NAME_UNITS], result[DDS_CONTEXT_NAME_UNITS];
  if (!moxl::ReadText(env, sourceDN, source, DDS_CONTEXT_NAME_UNITS, kOp)) return nullptr;
  // Source and result are separate buffers of the same size, and the result starts zeroed so that
  // nameOf never reads unset units.
  std::memset(result, 0, sizeof result);
  if (ThrowIfFailed(env, DDCLocalizeDN(ContextOf(env, self), source, result), kOp)) return nullptr;
  return nameOf(env, result);
}

JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_standardizeDN(JNIEnv* env, jobject self, jstring sourceDN,
                                                                    jstring treeName) {
  constexpr const char* kOp = "standardizeDN";
  // A null name gives null back without an exception, before any buffer is filled.
  if (sourceDN == nullptr) return nullptr;
  unicode source[DDS_CONTEXT_NAME_UNITS], tree[DDS_CONTEXT_NAME_UNITS], result[DDS_CONTEXT_NAME_UNITS];
  const unicode* treeArg = nullptr;
  // The name is required by now and the tree is optional: without one, `treeArg` stays null and is
  // passed that way.
  if (!moxl::ReadText(env, sourceDN, source, DDS_CONTEXT_NAME_UNITS, kOp) ||
      !optionalText(env, treeName, tree, DDS_CONTEXT_NAME_UNITS, kOp, &treeArg))
    return nullptr;
  std::memset(result, 0, sizeof result);
  if (ThrowIfFailed(env, DDCStandardizeDN(ContextOf(env, self), source, treeArg, result), kOp)) return nullptr;
  return nameOf(env, result);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setLocal(JNIEnv* env, jobject self, jint connId) {
  // The connection is set together with the current task's number, from the same GetTaskID that
  // createContext uses for the owner. A failure is reported as "setContextLocal", not under the
  // Java method's name.
  ThrowIfFailed(env, DDCSetContextLocal(ContextOf(env, self), static_cast<uint32_t>(connId), GetTaskID()),
                "setContextLocal");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_vekLogin(JNIEnv* env, jobject self, jint methodHandle) {
  ThrowIfFailed(env, DDCVEKLogin(ContextOf(env, self), methodHandle), "vekLogin");
}
