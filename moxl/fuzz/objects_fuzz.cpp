// Attribute values, entry specifiers and request filters (list, read,
// search with its expression tree, reference) from Java object graphs
// built from the input in a real Java virtual machine (loaded once, through libzolt,
// when the fuzzer starts): each graph goes through the converters to the
// client library's records and, for values, back to Java; every
// conversion ends with its exception or without one, never a crash, and
// its records are released. Values handed out by the library are also
// built from the input (their data in bytes of the input) and converted to
// Java, and entry-information records read from input bytes (their text
// pointers aimed into the record or anywhere) within their bounds.
#include <jni.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dirapi/globals.h"
#include "entries/entry_info.h"
#include "filters/filters.h"
#include "names/names.h"
#include "platform/kem.h"
#include "refs/references.h"
#include "values/values.h"
#include "zolt/zolt.h"

// The loader's mutex, which the host defines.
KEM_MutexHandle jvmgate = nullptr;

extern "C" const char* __asan_default_options() {
  // The machine handles SIGSEGV itself; leaks cannot be told while it lives.
  return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
}

namespace {

JNIEnv* g_env = nullptr;
// The read end of the pipe that stands in for standard output, where the
// machine writes what -Xcheck:jni finds.
int g_checks = -1;

// Ends the run when the machine reported a JNI check since the last look.
void failOnJniChecks() {
  char buf[4096];
  std::string seen;
  for (;;) {
    const ssize_t n = read(g_checks, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  if (seen.find("WARNING") != std::string::npos || seen.find("FATAL") != std::string::npos) {
    std::fprintf(stderr, "objects_fuzz: JNI check output:\n%s\n", seen.c_str());
    std::abort();
  }
}

const char* const kNames[DDS_SYNTAX_COUNT] = {
    "Unknown",   "Distname", "CEstring",       "CIstring", "PRstring",      "NUstring",  "CIlist",
    "Boolean",   "Integer",  "Octetstring",    "Telnumber", "Faxnumber",    "Netaddress", "Octetlist",
    "Email",     "Path",     "Replicapointer", "Acl",      "Postaladdress", "Timestamp", "Classname",
    "Stream",    "Counter",  "Backlink",       "Time",     "Typedname",     "Hold",      "Interval"};
// The own constructor arguments of each syntax, one letter each: S string,
// I int, J long, Z boolean, B byte[], A String[], L byte[][], N network
// address, R referral.
const char* const kOwn[DDS_SYNTAX_COUNT] = {"B", "S", "S",   "S",   "S", "S", "A", "Z", "J",   "B",
                                            "S", "SIB", "N", "L", "SI", "SSI", "SIIIR", "SSJ", "A", "JII",
                                            "S", "",  "I",   "JS",  "J", "SII", "IS", "J"};

// The input, read front to back; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::vector<uint8_t> bytes(size_t max) {
    size_t n = u8();
    if (n == 255) n = u8() * 64u;  // now and then a long one
    if (n > max) n = max;
    std::vector<uint8_t> out;
    while (out.size() < n && p_ < end_) out.push_back(*p_++);
    return out;
  }
  // A 64-bit value: 32 bits of the input moved up by 0 to 39 bits.
  int64_t wide() {
    const uint64_t v = u32();
    return static_cast<int64_t>(v << (u8() % 40));
  }
  bool done() const { return p_ >= end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool pending() {
  if (!g_env->ExceptionCheck()) return false;
  g_env->ExceptionClear();
  return true;
}

// A Java string of 16-bit units from the input (any units, surrogates and
// 0 included), or null.
jstring text(Input& in) {
  const uint8_t kind = in.u8();
  if (kind % 7 == 0) return nullptr;
  std::vector<uint8_t> raw = in.bytes(800);
  std::vector<jchar> units(raw.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<jchar>(raw[2 * i] | raw[2 * i + 1] << 8);
  if (kind % 7 == 1)  // plain letters, of a chosen length
    for (jchar& u : units) u = static_cast<jchar>('a' + u % 26);
  return g_env->NewString(units.data(), static_cast<jsize>(units.size()));
}

jbyteArray byteArray(Input& in) {
  if (in.u8() % 9 == 0) return nullptr;
  std::vector<uint8_t> b = in.bytes(600);
  jbyteArray a = g_env->NewByteArray(static_cast<jsize>(b.size()));
  if (a != nullptr && !b.empty()) g_env->SetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), reinterpret_cast<const jbyte*>(b.data()));
  return a;
}

jobject newObject(const char* cls, const char* signature, ...) {
  if (g_env->ExceptionCheck()) return nullptr;
  jclass c = g_env->FindClass(cls);
  if (c == nullptr) return nullptr;
  jmethodID m = g_env->GetMethodID(c, "<init>", signature);
  if (m == nullptr) return nullptr;
  va_list args;
  va_start(args, signature);
  jobject o = g_env->NewObjectV(c, m, args);
  va_end(args);
  return o;
}

// An array of n elements of a class, each made by `make` (null when it
// says so).
template <class F>
jobjectArray arrayOf(Input& in, const char* elementClass, F&& make) {
  if (in.u8() % 9 == 0) return nullptr;
  const jsize n = in.u8() % 12;
  jclass c = g_env->FindClass(elementClass);
  jobjectArray a = c != nullptr ? g_env->NewObjectArray(n, c, nullptr) : nullptr;
  for (jsize i = 0; a != nullptr && i < n && !g_env->ExceptionCheck(); ++i) {
    jobject e = make();
    if (e != nullptr) g_env->SetObjectArrayElement(a, i, e);
  }
  return a;
}

jobject timestamp(Input& in) {
  const uint8_t kind = in.u8();
  if (kind % 5 == 0) return nullptr;
  jobject date = kind % 5 == 1 ? nullptr
                               : newObject("java/util/Date", "(J)V", static_cast<jlong>(kind % 2 == 0 ? in.wide() : ~in.wide()));
  return newObject("tarvex/moxel/MXTimestamp", "(Ljava/util/Date;II)V", date, static_cast<jint>(in.u32()),
                   static_cast<jint>(in.u32()));
}

jobject referral(Input& in) {
  if (in.u8() % 5 == 0) return nullptr;
  return newObject("tarvex/moxel/MXReferral", "([B)V", byteArray(in));
}

jobject networkAddress(Input& in) {
  if (in.u8() % 5 == 0) return nullptr;
  return newObject("tarvex/moxel/MXNetworkAddress", "(I[B)V", static_cast<jint>(in.u32()), byteArray(in));
}

// A Java value of one syntax, or of a class with the common fields only
// that claims any syntax.
jobject value(Input& in) {
  const uint8_t pick = in.u8();
  jobject stamp = timestamp(in);
  jstring name = text(in);
  const jint operation = static_cast<jint>(in.u32());
  const jlong flags = in.wide();
  if (pick >= DDS_SYNTAX_COUNT * 8) {
    jobject o = newObject("com/tarvex/testbed/moxel/CommonOnlyValue", "(I)V", static_cast<jint>(in.u32()));
    return o;
  }
  const int n = pick % DDS_SYNTAX_COUNT;
  std::string signature = "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;";
  std::vector<jvalue> args(4);
  args[0].l = name;
  args[1].i = operation;
  args[2].j = flags;
  args[3].l = stamp;
  for (const char* k = kOwn[n]; *k != 0; ++k) {
    jvalue v;
    switch (*k) {
      case 'S': v.l = text(in), signature += "Ljava/lang/String;"; break;
      case 'I': v.i = static_cast<jint>(in.u32()), signature += "I"; break;
      case 'J': v.j = in.wide(), signature += "J"; break;
      case 'Z': v.z = static_cast<jboolean>(in.u8() & 1), signature += "Z"; break;
      case 'B': v.l = byteArray(in), signature += "[B"; break;
      case 'A': v.l = arrayOf(in, "java/lang/String", [&] { return text(in); }), signature += "[Ljava/lang/String;"; break;
      case 'L': v.l = arrayOf(in, "[B", [&] { return byteArray(in); }), signature += "[[B"; break;
      case 'N': v.l = networkAddress(in), signature += "Ltarvex/moxel/MXNetworkAddress;"; break;
      case 'R': v.l = referral(in), signature += "Ltarvex/moxel/MXReferral;"; break;
    }
    args.push_back(v);
  }
  signature += ")V";
  const std::string cls = std::string("tarvex/moxel/MX") + kNames[n] + "Value";
  jclass c = g_env->FindClass(cls.c_str());
  jmethodID m = c != nullptr ? g_env->GetMethodID(c, "<init>", signature.c_str()) : nullptr;
  jobject o = m != nullptr ? g_env->NewObjectA(c, m, args.data()) : nullptr;
  // Now and then the syntax or a fax number's count says something else.
  if (o != nullptr && pick % 8 == 7) {
    const char* field = n == SYN_FAX_NUMBER && in.u8() % 2 == 0 ? "byteCount" : "syntax";
    jfieldID f = g_env->GetFieldID(c, field, "I");
    if (f != nullptr) g_env->SetIntField(o, f, static_cast<jint>(in.u32()));
  }
  return o;
}

// An entry specifier, nested up to past the bridge's limit.
jobject spec(Input& in, int depth) {
  const uint8_t kind = in.u8();
  if (kind % 11 == 10 || depth > 40) return nullptr;
  jint type = kind % 8;
  if (kind % 11 == 9) type = static_cast<jint>(in.u32());
  jobject s = newObject("tarvex/moxel/MXESpec", "(I)V", type);
  if (s == nullptr) return nullptr;
  jclass c = g_env->GetObjectClass(s);
  auto set = [&](const char* name, const char* sig, jobject v) {
    jfieldID f = g_env->GetFieldID(c, name, sig);
    if (f != nullptr) g_env->SetObjectField(s, f, v);
  };
  auto buffer = [&]() -> jobject {
    jstring t = text(in);
    return t != nullptr ? newObject("java/lang/StringBuffer", "(Ljava/lang/String;)V", t) : nullptr;
  };
  const bool deeper = in.u8() % 4 != 0;  // mostly one nested specifier: chains grow deep
  switch (kind % 8) {
    case ES_UNISTR:
    case ES_TUNED:
      set("delims", "Ljava/lang/StringBuffer;", buffer());
      set("dn", "Ljava/lang/StringBuffer;", buffer());
      if (kind % 8 == ES_TUNED)
        set("cts", "[Ltarvex/moxel/MXTimestamp;", arrayOf(in, "tarvex/moxel/MXTimestamp", [&] { return timestamp(in); }));
      break;
    case ES_BASED:
      set("baseSpec", "Ltarvex/moxel/MXESpec;", deeper ? nullptr : spec(in, depth + 1));
      set("eSpec", "Ltarvex/moxel/MXESpec;", spec(in, depth + 1));
      break;
    case ES_HINTED:
      set("referral", "Ltarvex/moxel/MXReferral;", referral(in));
      set("eSpec", "Ltarvex/moxel/MXESpec;", spec(in, depth + 1));
      break;
    case ES_GUID:
      set("guid", "Ltarvex/moxel/MXGUID;", newObject("tarvex/moxel/MXGUID", "([B)V", byteArray(in)));
      break;
    case ES_ID32: {
      jfieldID f = g_env->GetFieldID(c, "id32", "I");
      if (f != nullptr) g_env->SetIntField(s, f, static_cast<jint>(in.u32()));
      break;
    }
    default: break;
  }
  return s;
}

// A value as the library hands it out, its data made of input bytes.
void libraryValue(Input& in) {
  static const uint32_t kFlat[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 20, 21, 22, 24, 27, 28, 40, 0xFFFFFFFFu};
  std::vector<uint8_t> data = in.bytes(700);
  data.resize(data.size() + 2 + 8, 0);  // terminated for the texts, 4 bytes for the numbers at least
  DDCVALUE v{};
  v.syntax = kFlat[in.u8() % (sizeof kFlat / sizeof kFlat[0])];
  v.size = static_cast<uint32_t>(data.size() - (in.u8() % 3));
  v.data = in.u8() % 6 == 0 ? nullptr : data.data();
  static const unicode kName[] = {'a', 't', 't', 'r', 0};
  v.attrName = in.u8() % 6 == 0 ? nullptr : kName;
  v.stamp = DDSTIMESTAMP{in.u32(), static_cast<uint16_t>(in.u32()), static_cast<uint16_t>(in.u32())};
  jobject o = CreateMXValueObject(g_env, &v);
  if (o != nullptr) g_env->DeleteLocalRef(o);
  pending();
}

// Sets a field of a new object by name; a missing field is the machine's
// pending error, cleared by the caller.
void setField(jobject o, const char* name, const char* sig, jvalue v) {
  if (o == nullptr || g_env->ExceptionCheck()) return;
  jclass c = g_env->GetObjectClass(o);
  jfieldID f = g_env->GetFieldID(c, name, sig);
  g_env->DeleteLocalRef(c);
  if (f == nullptr) return;
  switch (sig[0]) {
    case 'Z': g_env->SetBooleanField(o, f, v.z); break;
    case 'I': g_env->SetIntField(o, f, v.i); break;
    case 'J': g_env->SetLongField(o, f, v.j); break;
    default: g_env->SetObjectField(o, f, v.l); break;
  }
}
jvalue z(Input& in) { jvalue v; v.z = static_cast<jboolean>(in.u8() & 1); return v; }
jvalue j(Input& in) { jvalue v; v.j = in.wide(); return v; }
jvalue l(jobject o) { jvalue v; v.l = o; return v; }

jobject listFilter(Input& in) {
  if (in.u8() % 7 == 0) return nullptr;
  jobject f = newObject("tarvex/moxel/MXListFilter", "()V");
  for (const char* name : {"fIncludeAllContainers", "fExcludeNonContainers", "fFilterOnDerefBaseClass", "fListExtRefs"})
    setField(f, name, "Z", z(in));
  setField(f, "baseClass", "Ljava/lang/String;", l(text(in)));
  setField(f, "rdn", "Ljava/lang/String;", l(text(in)));
  setField(f, "minModTime", "Ltarvex/moxel/MXTimestamp;", l(timestamp(in)));
  return f;
}

jobject readFilter(Input& in) {
  if (in.u8() % 5 == 0) return nullptr;
  jobject f = newObject("tarvex/moxel/MXReadFilter", "()V");
  setField(f, "syncFormat", "Z", z(in));
  setField(f, "minValueTime", "Ltarvex/moxel/MXTimestamp;", l(timestamp(in)));
  setField(f, "privilegeDN", "Ljava/lang/String;", l(text(in)));
  setField(f, "attributeNames", "[Ljava/lang/String;", l(arrayOf(in, "java/lang/String", [&] { return text(in); })));
  return f;
}

// An expression tree: leaves of values, operators whose counts may lie,
// and now and then a node used twice or a cycle back to an earlier node.
jobject searchExp(Input& in, int depth, std::vector<jobject>* made) {
  const uint8_t kind = in.u8();
  if (kind % 13 == 12) return nullptr;
  if (kind % 13 == 11 && !made->empty()) return (*made)[in.u8() % made->size()];
  jobject e = newObject("tarvex/moxel/MXSearchExp", "()V");
  if (e == nullptr) return nullptr;
  made->push_back(e);
  jvalue tag;
  tag.i = kind % 13 == 10 ? static_cast<jint>(in.u32()) : (kind % 4 == 0 || depth > 40 ? 0 : kind % 4);
  setField(e, "tag", "I", tag);
  if (tag.i == 0) {
    setField(e, "value", "Ltarvex/moxel/MXValue;", l(in.u8() % 9 == 0 ? nullptr : value(in)));
    return e;
  }
  jobject sub = newObject("tarvex/moxel/MXSearchSubExp", "()V");
  jobjectArray operands = arrayOf(in, "tarvex/moxel/MXSearchExp", [&] { return searchExp(in, depth + 1, made); });
  jvalue count;
  count.i = operands == nullptr ? 0 : g_env->GetArrayLength(operands);
  if (in.u8() % 6 == 0) count.i = static_cast<jint>(in.u32());
  setField(sub, "count", "I", count);
  setField(sub, "exp", "[Ltarvex/moxel/MXSearchExp;", l(operands));
  setField(e, "searchSubExp", "Ltarvex/moxel/MXSearchSubExp;", l(in.u8() % 11 == 0 ? nullptr : sub));
  return e;
}

jobject searchFilter(Input& in) {
  jobject f = newObject(in.u8() % 5 == 0 ? "com/tarvex/testbed/moxel/SearchFilterWithoutRequestFlags"
                                         : "tarvex/moxel/MXSearchFilter",
                        "()V");
  for (const char* name : {"scope", "resolveFlags", "maxObjectsBeforeBreak", "entryFlags", "valueInfoType"})
    setField(f, name, "J", j(in));
  setField(f, "derefAliases", "Z", z(in));
  jclass c = f != nullptr ? g_env->GetObjectClass(f) : nullptr;
  if (c != nullptr && g_env->GetFieldID(c, "requestFlags", "J") != nullptr) setField(f, "requestFlags", "J", j(in));
  pending();
  setField(f, "rfilter", "Ltarvex/moxel/MXReadFilter;", l(readFilter(in)));
  std::vector<jobject> made;
  setField(f, "sexp", "Ltarvex/moxel/MXSearchExp;", l(searchExp(in, 0, &made)));
  return f;
}

jobject referenceFilter(Input& in) {
  if (in.u8() % 7 == 0) return nullptr;
  jobject f = newObject("tarvex/moxel/MXReferenceFilter", "()V");
  setField(f, "syncFormat", "Z", z(in));
  setField(f, "valueInfoType", "J", j(in));
  setField(f, "entryFlags", "J", j(in));
  setField(f, "minValueTime", "Ltarvex/moxel/MXTimestamp;", l(timestamp(in)));
  setField(f, "attributeNames", "[Ljava/lang/String;", l(arrayOf(in, "java/lang/String", [&] { return text(in); })));
  return f;
}

// An entry-information record of input bytes, decoded within its bounds:
// a pointer slot whose last byte is 0xAB points at the record's own bytes
// (an offset of its first two), any other slot points wherever its bytes say.
void entryInfo(Input& in) {
  const uint32_t fields = in.u32();
  std::vector<uint8_t> raw = in.bytes(1000);
  std::vector<uint64_t> block(raw.size() / 8 + 1, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(block.data());
  if (!raw.empty()) std::memcpy(bytes, raw.data(), raw.size());
  const size_t size = raw.size();
  for (size_t at = 0; at + 8 <= size; at += 8) {
    if (bytes[at + 7] != 0xAB) continue;
    const uint8_t* p = bytes + (static_cast<size_t>(bytes[at] | bytes[at + 1] << 8) % (size + 1));
    std::memcpy(bytes + at, &p, sizeof p);
  }
  jclass cls = g_env->FindClass(kMXEntryInfoClass);
  jmethodID ctor = cls != nullptr ? g_env->GetMethodID(cls, "<init>", "()V") : nullptr;
  const uint8_t* cursor = bytes;
  bool overrun = false;
  jobject o = GetMXEntryInfo(g_env, cls, ctor, fields, &cursor, EntryInfoBounds{bytes, bytes + size}, &overrun);
  if (o != nullptr && (cursor < bytes || cursor > bytes + size)) std::abort();
  if (o != nullptr) g_env->DeleteLocalRef(o);
  pending();
}

// One filter of each kind through its conversion and release.
void filters(Input& in, uint8_t what) {
  jobject graph = what == 3 ? listFilter(in) : what == 4 ? readFilter(in) : what == 5 ? searchFilter(in)
                                                                                    : referenceFilter(in);
  pending();  // a constructor's or a setter's refusal
  if (g_env->PushLocalFrame(32) != 0) std::abort();
  if (what == 3) {
    DDCListFilter f;
    GetDDCListFilter(g_env, graph, &f);
    pending();
    ReleaseDDCListFilter(g_env, &f);
  } else if (what == 4) {
    DDCReadFilter* f = GetDDCReadFilter(g_env, graph);
    pending();
    ReleaseDDCReadFilter(f);
  } else if (what == 5) {
    DDCSearchFilter f;
    GetDDCSearchFilter(g_env, graph, &f);
    pending();
    ReleaseDDCSearchFilter(&f);
  } else {
    DDCReferenceFilter* f = GetDDCReferenceFilter(g_env, graph);
    pending();
    ReleaseDDCReferenceFilter(f);
  }
  g_env->PopLocalFrame(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZOLT_JAR_DIR", MOXL_JAR_DIR, 1);
  setenv("ZOLT_JVM_OPTIONS", "-Xcheck:jni -Xmx256m -XX:-UsePerfData -Xint", 0);
  unsetenv("ZOLT_CLASSPATH");
  // What the machine writes to standard output (its JNI checks) comes here.
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) std::abort();
  close(fds[1]);
  g_checks = fds[0];
  if (KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(getpid())), nullptr) != 0 ||
      KEM_MutexCreate("ZOLT Mutex", &jvmgate) != 0) {
    std::fprintf(stderr, "objects_fuzz: the platform layer did not start\n");
    std::abort();
  }
  ZOLT_RegisterSystemJar("moxel.jar");
  ZOLT_RegisterSystemJar("moxeltest.jar");
  JavaVM* vm = nullptr;
  if (ZOLT_GetJVM(&vm, [](int) {}, 0, 0) != ZOLT_OK || vm == nullptr) {
    std::fprintf(stderr, "objects_fuzz: no Java virtual machine\n");
    std::abort();
  }
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&g_env), nullptr) != JNI_OK) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  for (int round = 0; round < 4 && !in.done(); ++round) {
    // The graph in a frame of its own; each conversion in a small one, so
    // that the machine reports a conversion that keeps references.
    if (g_env->PushLocalFrame(4096) != 0) std::abort();
    const uint8_t what = in.u8() % 8;
    if (what >= 3) {
      if (what == 7) {
        entryInfo(in);
      } else {
        filters(in, what);
      }
      g_env->PopLocalFrame(nullptr);
      continue;
    }
    jobject graph = what == 0 ? value(in) : what == 1 ? spec(in, 0) : nullptr;
    pending();  // a constructor's refusal
    if (g_env->PushLocalFrame(32) != 0) std::abort();
    if (what == 0) {
      DDCVALUE v{};
      if (CreateDDCValue(g_env, graph, &v) == 1 && !pending()) {
        jobject back = CreateMXValueObject(g_env, &v);
        if (back != nullptr) g_env->DeleteLocalRef(back);
      }
      pending();
      ReleaseDDCValue(&v);
    } else if (what == 1) {
      ESpec native{};
      CreateDDCESpec(g_env, graph, &native);
      pending();
      ReleaseDDCESpec(&native);
    } else {
      libraryValue(in);
    }
    g_env->PopLocalFrame(nullptr);
    g_env->PopLocalFrame(nullptr);
  }
  failOnJniChecks();
  return 0;
}
