// The client bridge's reads and searches in a real Java virtual machine,
// over the directory server stand-in in this process:
// - readEntry into MXValue[] of 50,000 mixed values (texts, integers,
//   octet strings, time stamps), beside (a) Java building the same objects
//   from the same data and (b) a bare native loop making only the JNI calls
//   that create them, every id looked up once; the library's own time (the
//   stand-in's reads alone) is shown apart;
// - searchToCB over 20,000 entries with a callback that returns 0, beside
//   a bare CallIntMethod loop of the same callback, and the stand-in's
//   search alone.
// - the memory one searchToCB adds at its peak over 10^5 and 10^6 entries:
//   RSS, the native heap in use (sampled during the search), and the Java
//   heap, in use and committed, before and after a collection.
// Figures: median of 7 rounds, milliseconds.
#include <jni.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dirapi/dirapi.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "zolt/zolt.h"

namespace {

constexpr int kValues = 50000;
constexpr int kEntries = 20000;
// The entries of the memory figures: one search over each count.
constexpr int kManySmall = 100000;
constexpr int kManyLarge = 1000000;
constexpr int kRounds = 7;
// With 50,000 values, each attribute holds 125. The kind follows from a % 4, so 100 attributes
// belong to each of the four kinds.
constexpr int kAttributes = 400;
constexpr uint32_t kSegment = 65024;
// These numbers index kSyntax and kAttr here and classes, own, kindClass and kindCtor in main.
// Kind 2 is left out, so slot 2 of those tables is only a placeholder and must stay to keep the
// later slots in position.
const int kKinds[] = {0, 1, 3, 4};  // text, integer, octet string, time stamp
const uint32_t kSyntax[] = {SYN_CI_STRING, SYN_INTEGER, 0, SYN_OCTET_STRING, SYN_TIMESTAMP};
const std::string kAttr[] = {"BenchText", "BenchNumber", "", "BenchBytes", "BenchStamp"};

// Set in main by AttachCurrentThread. A JNIEnv is valid only on the thread it was obtained for, so
// the helpers that use it must run on the main thread; the NativePeak sampler thread makes no JNI
// calls.
JNIEnv* env = nullptr;

// Takes its argument by value, so sorting leaves the caller's order alone. For 7 rounds it returns
// sorted element 3; for an even count it would return the upper of the two middle values. The
// vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds of fn, median of the rounds; each round in a local frame.
double timed(const std::function<void()>& fn) {
  std::vector<double> t;
  for (int r = 0; r < kRounds; ++r) {
    // The frame releases the local references a round leaves behind, such as the 50,000-element
    // result array, so one round's objects are not kept reachable during the next. Both the push
    // and the pop lie outside the measured interval.
    if (env->PushLocalFrame(64) != 0) std::abort();
    const auto a = std::chrono::steady_clock::now();
    fn();
    const auto b = std::chrono::steady_clock::now();
    env->PopLocalFrame(nullptr);
    // A Java exception does not unwind native code: fn returns normally with it pending. Checking
    // here keeps a round that failed early from entering the median as a fast one.
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      std::abort();
    }
    t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
  }
  return median(t);
}

// Returns a local reference. Called from main outside a pushed frame, it lives until the thread
// detaches, which is why main can use these classes throughout.
jclass cls(const char* name) {
  jclass c = env->FindClass(name);
  if (c == nullptr) {
    env->ExceptionDescribe();
    std::abort();
  }
  return c;
}

// Builds the stored form of value i, low byte first. Text is 16-bit units without a terminator, so
// "value number 12" takes 30 bytes; an integer is i * 7; an octet string is i in four bytes padded
// to 16; a time stamp is 8 bytes. Because i is below 50,000, values of the same kind differ from
// each other.
dirstore::Bytes bytesOf(int kind, int i) {
  dirstore::Bytes b;
  auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  if (kind == 0) {
    const std::string t = "value number " + std::to_string(i);
    for (char c : t) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(0);
    }
  } else if (kind == 1) {
    put32(static_cast<uint32_t>(i) * 7u);
  } else if (kind == 3) {
    put32(static_cast<uint32_t>(i));
    b.resize(16, 0xA5);
  } else {
    put32(1700000000u + static_cast<uint32_t>(i));
    b.push_back(1);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(i));
    // The last two bytes hold i as a 16-bit number: i = 300 gives 0x2C, 0x01. The values stay
    // below 65,536, so none wraps.
    b.push_back(static_cast<uint8_t>(i >> 8));
  }
  return b;
}

// The records of one whole read, segment by segment, as the library hands them out.
std::vector<std::vector<uint64_t>> readRecords(DDCContext ctx, uint32_t* total) {
  std::vector<std::vector<uint64_t>> segments;
  *total = 0;
  for (;;) {
    // Storing the segment as 64-bit words, 65,024 / 8 = 8,128 of them, gives the buffer the
    // alignment eachRecord needs when it views it as DDCVALUE records.
    segments.emplace_back(kSegment / 8);
    uint32_t count = 0;
    if (DDCReadToBuffer(ctx, nullptr, DDC_INFO_VALUES, 64512, kSegment, segments.back().data(), &count) != 0)
      std::abort();
    // A read that succeeds with no records marks the end, and its empty segment is dropped.
    // Callers read the same context repeatedly and count on each call here delivering the whole
    // entry again.
    if (count == 0) {
      segments.pop_back();
      return segments;
    }
    *total += count;
    segments.back().resize(segments.back().size() + 1, count);  // the count kept behind the data
  }
}

// Calls fn for each record in the order the library delivered them. The last word of a segment is
// the record count, not data, so the loop bound comes from there and not from the vector's size.
template <class F>
void eachRecord(const std::vector<std::vector<uint64_t>>& segments, F&& fn) {
  for (const auto& s : segments) {
    const auto* v = reinterpret_cast<const DDCVALUE*>(s.data());
    for (uint64_t k = 0; k < s.back(); ++k) fn(v[k]);
  }
}

// Maps a syntax back to the kind numbers of kKinds. Whatever is not one of the three named
// syntaxes counts as a time stamp, which holds because the entry was seeded with just these four;
// a new kind needs its own case here.
int kindOf(uint32_t syntax) {
  return syntax == SYN_CI_STRING ? 0 : syntax == SYN_INTEGER ? 1 : syntax == SYN_OCTET_STRING ? 3 : 4;
}

// Counts units up to the zero unit, so t must be non-null and terminated. The result is a new
// local reference, which the caller deletes or leaves to an enclosing frame.
jstring unitsString(const unicode* t) {
  jsize n = 0;
  while (t[n] != 0) ++n;
  return env->NewString(reinterpret_cast<const jchar*>(t), n);
}

int searchCounter(DDCContext, const void*, void* data) {
  ++*static_cast<long*>(data);
  return 0;
}

// A "Vm...:" figure of /proc/self/status in kB; -1 when missing.
long statusKb(const char* key) {
  // The key includes the colon, so the prefix comparison matches one field name exactly. For
  // "VmRSS:   1234 kB", atol skips the blanks, stops at the unit and yields 1234.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
  std::fclose(f);
  return kb;
}

// Sets the process's peak RSS back to its current RSS.
void resetPeakRss() {
  // On Linux, writing 5 to clear_refs resets the VmHWM figure. If the file cannot be opened, the
  // function returns quietly and VmHWM keeps an older, possibly higher peak.
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

// The native heap in use, kB.
long nativeKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// The most native heap in use while it lives, sampled every 2 ms.
class NativePeak {
 public:
  // The thread starts inside the constructor and uses stop_ and peak_ at once. Members are
  // initialised in declaration order, so sampler_ must remain the last one declared.
  NativePeak() : peak_(nativeKb()), sampler_([this] {
    while (!stop_.load()) {
      const long now = nativeKb();
      if (now > peak_.load()) peak_.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }) {}
  // Stops sampling; the peak in kB.
  long finish() {
    // The thread is joined before peak_ is read, so no sample can arrive afterwards. One more
    // reading covers growth since the last sample, though a spike shorter than the 2 ms interval
    // can go unseen. A second call, as from the destructor, finds nothing to join.
    stop_.store(true);
    if (sampler_.joinable()) sampler_.join();
    const long now = nativeKb();
    return now > peak_.load() ? now : peak_.load();
  }
  // Destroying a std::thread that is still joinable ends the process, so the destructor stops and
  // joins it when finish was not called.
  ~NativePeak() { finish(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_;
  std::thread sampler_;
};

// The Java heap: in use and committed, kB; after a collection if `collect`.
struct JavaHeap {
  long usedKb, committedKb;
};
// In use is totalMemory minus freeMemory, and committed is totalMemory. The gc call comes before
// both readings so that they describe the collected heap. The local references are deleted because
// main calls this outside a local frame.
JavaHeap javaHeap(bool collect) {
  jclass runtimeClass = env->FindClass("java/lang/Runtime");
  jobject runtime =
      env->CallStaticObjectMethod(runtimeClass, env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;"));
  if (collect) env->CallVoidMethod(runtime, env->GetMethodID(runtimeClass, "gc", "()V"));
  const jlong total = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "totalMemory", "()J"));
  const jlong free = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "freeMemory", "()J"));
  env->DeleteLocalRef(runtime);
  env->DeleteLocalRef(runtimeClass);
  return JavaHeap{static_cast<long>((total - free) / 1024), static_cast<long>(total / 1024)};
}

// On Linux this is in kB and is a high-water mark: a later reading shows growth only when the
// process exceeded its earlier peak.
long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main() {
  // mkdtemp replaces the six X characters in place, so the name has to be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/moxl_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  dirserver::Options o;
  o.dataFolder = folder;
  o.moduleFolder = folder;
  std::string why;
  if (dirserver::start(o, &why) != 0) {
    std::fprintf(stderr, "moxl_bench: the server did not start: %s\n", why.c_str());
    return 1;
  }
  if (KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate) != 0) return 1;
  setenv("ZOLT_JAR_DIR", MOXL_JAR_DIR, 1);
  // Options can only be given when the virtual machine is created, so they are put in the
  // environment before ZOLT_GetJVM. The 2 GB maximum also bounds the committed Java heap reported
  // at the end.
  const std::string options = std::string("-Xmx2g -XX:-UsePerfData -Djava.library.path=") + MOXL_LIBRARY_DIR;
  setenv("ZOLT_JVM_OPTIONS", options.c_str(), 1);
  unsetenv("ZOLT_CLASSPATH");
  ZOLT_RegisterSystemJar("moxel.jar");
  ZOLT_RegisterSystemJar("moxeltest.jar");
  JavaVM* vm = nullptr;
  if (ZOLT_GetJVM(&vm, [](int) {}, 0, 0) != ZOLT_OK || vm == nullptr) return 1;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return 1;
  jclass system = cls("java/lang/System");
  // The property is set before the Moxel class is looked up and initialised, so that code running
  // at either point already finds it.
  env->CallStaticObjectMethod(system,
                              env->GetStaticMethodID(system, "setProperty",
                                                     "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"),
                              env->NewStringUTF("tarvex.moxel.libraryName"), env->NewStringUTF("moxl"));
  jclass moxel = cls("tarvex/moxel/Moxel");
  env->CallStaticVoidMethod(moxel, env->GetStaticMethodID(moxel, "initialize", "()V"));

  // The entry of 50,000 values and the 20,000 entries, in two writes.
  uint32_t holder = 0, parent = 0;
  if (dirserver::admin::addEntry("\\TREE\\system", "bench-values", "Organizational Unit", &holder) != 0 ||
      dirserver::admin::addEntry("\\TREE\\system", "bench-entries", "Organizational Unit", &parent) != 0)
    return 1;
  // Each step returns the first nonzero code it meets, which ends the lambda; write hands the
  // outcome back in rc, and the program stops there because the figures need the full set of
  // entries and values.
  int rc = dirserver::store().write(1700000000u, [&](dirstore::Session& s) {
    // Values spread over attributes: an addition compares with the values
    // its attribute holds already.
    std::vector<uint32_t> attr(kAttributes);
    for (int a = 0; a < kAttributes; ++a) {
      const int k = kKinds[a % 4];
      if (int r = s.defineAttribute(kAttr[k] + std::to_string(a), kSyntax[k], false, &attr[a])) return r;
    }
    for (int i = 0; i < kValues; ++i) {
      // Value 401, for example, goes to attribute 1, an integer attribute, and is stored as 401 *
      // 7 = 2807. Since 400 is a multiple of 4, the kinds alternate with i and each gets 12,500
      // values.
      const int a = i % kAttributes, k = kKinds[a % 4];
      if (int r = s.addValue(holder, attr[a], kSyntax[k], bytesOf(k, i), false)) return r;
    }
    dirstore::SchemaItem user;
    if (int r = s.classByName("User", &user)) return r;
    uint32_t id = 0;
    for (int i = 0; i < kEntries; ++i)
      if (int r = s.addEntry(parent, "user" + std::to_string(i), user.id, &id)) return r;
    return 0;
  });
  if (rc != 0) {
    std::fprintf(stderr, "moxl_bench: seeding failed: %d\n", rc);
    return 1;
  }
  // One context stands on each seeded entry. The same context numbers are wrapped in MXContext
  // objects below, so the Java path and the direct library calls work on the same data.
  DDCContext values = DDC_NO_CONTEXT, entries = DDC_NO_CONTEXT;
  DDCCreateContext(nullptr, &values);
  DDCCreateContext(nullptr, &entries);
  DDCSetContextEntryID(values, holder);
  DDCSetContextEntryID(entries, parent);
  jclass contextClass = cls("tarvex/moxel/MXContext");
  jmethodID contextCtor = env->GetMethodID(contextClass, "<init>", "(II)V");
  jobject valuesObj = env->NewGlobalRef(env->NewObject(contextClass, contextCtor, values, 1));
  jobject entriesObj = env->NewGlobalRef(env->NewObject(contextClass, contextCtor, entries, 1));

  // --- readEntry into MXValue[] ---
  jmethodID readEntry =
      env->GetStaticMethodID(moxel, "readEntry", "(Ltarvex/moxel/MXContext;JLtarvex/moxel/MXReadFilter;)[Ltarvex/moxel/MXValue;");
  const double native = timed([&] {
    // JNI calls with variable arguments convert nothing: a J parameter must be passed as a 64-bit
    // jlong, so a plain 1 would be wrong here. The length check makes sure that each timed round
    // really delivered all the values.
    auto* a = static_cast<jobjectArray>(env->CallStaticObjectMethod(moxel, readEntry, valuesObj, jlong{1}, nullptr));
    if (a == nullptr || env->GetArrayLength(a) != kValues) std::abort();
  });
  uint32_t total = 0;
  // These rounds include allocating and zeroing the segment buffers. The result is subtracted from
  // the readEntry time to give the bridge's own share.
  const double library = timed([&] { readRecords(values, &total); });
  if (total != kValues) std::abort();
  // One more read, kept in memory, feeds both comparisons, so neither of them pays for reading
  // within its timed part.
  const auto segments = readRecords(values, &total);

  // (b) the JNI calls alone, every id looked up once.
  jclass valueClass = cls("tarvex/moxel/MXValue");
  jclass dateClass = cls("java/util/Date");
  jclass stampClass = cls("tarvex/moxel/MXTimestamp");
  jmethodID dateCtor = env->GetMethodID(dateClass, "<init>", "(J)V");
  jmethodID stampCtor = env->GetMethodID(stampClass, "<init>", "(Ljava/util/Date;II)V");
  // The constructors share their first four parameters; own[k] adds the rest and closes the
  // signature. For kind 1 the two parts end in "MXTimestamp;J)V".
  const char* prefix = "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;";
  const char* classes[] = {"tarvex/moxel/MXCIstringValue", "tarvex/moxel/MXIntegerValue", "",
                           "tarvex/moxel/MXOctetstringValue", "tarvex/moxel/MXTimestampValue"};
  const char* own[] = {"Ljava/lang/String;)V", "J)V", "", "[B)V", "JII)V"};
  jclass kindClass[5] = {};
  jmethodID kindCtor[5] = {};
  for (int k : kKinds) {
    kindClass[k] = cls(classes[k]);
    kindCtor[k] = env->GetMethodID(kindClass[k], "<init>", (std::string(prefix) + own[k]).c_str());
  }
  const double bare = timed([&] {
    jobjectArray a = env->NewObjectArray(kValues, valueClass, nullptr);
    jsize i = 0;
    eachRecord(segments, [&](const DDCVALUE& v) {
      const int k = kindOf(v.syntax);
      jstring name = unitsString(v.attrName);
      // The cast comes before the multiplication: 1,700,000,000 seconds are 1.7 * 10^12
      // milliseconds, which does not fit in 32 bits.
      jobject date = env->NewObject(dateClass, dateCtor, static_cast<jlong>(v.stamp.seconds) * 1000);
      jobject stamp = env->NewObject(stampClass, stampCtor, date, jint{v.stamp.replicaNumber}, jint{v.stamp.event});
      jobject o = nullptr;
      const auto* d = static_cast<const uint8_t*>(v.data);
      if (k == 0) {
        jstring t = unitsString(static_cast<const unicode*>(v.data));
        o = env->NewObject(kindClass[k], kindCtor[k], name, 0, jlong{0}, stamp, t);
        env->DeleteLocalRef(t);
      } else if (k == 1) {
        int32_t n;
        // memcpy reads the number without requiring v.data to be aligned. Widening the signed n to
        // jlong keeps its sign and matches the constructor's J parameter.
        std::memcpy(&n, d, 4);
        o = env->NewObject(kindClass[k], kindCtor[k], name, 0, jlong{0}, stamp, jlong{n});
      } else if (k == 3) {
        jbyteArray b = env->NewByteArray(static_cast<jsize>(v.size));
        env->SetByteArrayRegion(b, 0, static_cast<jsize>(v.size), reinterpret_cast<const jbyte*>(d));
        o = env->NewObject(kindClass[k], kindCtor[k], name, 0, jlong{0}, stamp, b);
        env->DeleteLocalRef(b);
      } else {
        DDSTIMESTAMP t;
        std::memcpy(&t, d, sizeof t);
        // The two int arguments are event and then replicaNumber, while the MXTimestamp
        // constructor above gets them the other way round. Both have type I, so neither the
        // signature nor the compiler would notice a swap.
        o = env->NewObject(kindClass[k], kindCtor[k], name, 0, jlong{0}, stamp, static_cast<jlong>(t.seconds),
                           jint{t.event}, jint{t.replicaNumber});
      }
      env->SetObjectArrayElement(a, i++, o);
      // Each record creates four or five local references. Without these deletions, more than
      // 200,000 would pile up in one round, since timed releases its frame only at the end.
      env->DeleteLocalRef(o);
      env->DeleteLocalRef(stamp);
      env->DeleteLocalRef(date);
      env->DeleteLocalRef(name);
    });
  });

  // (a) Java building the same objects from the same data.
  jclass builder = cls("com/tarvex/testbed/moxel/ValueBuilder");
  jclass stringClass = cls("java/lang/String");
  // The builder's input is a set of parallel arrays in which index i describes one value. Entries
  // of texts and blobs stay null where the kind does not use them.
  jobjectArray names = static_cast<jobjectArray>(env->NewGlobalRef(env->NewObjectArray(kValues, stringClass, nullptr)));
  jobjectArray texts = static_cast<jobjectArray>(env->NewGlobalRef(env->NewObjectArray(kValues, stringClass, nullptr)));
  jobjectArray blobs = static_cast<jobjectArray>(env->NewGlobalRef(env->NewObjectArray(kValues, cls("[B"), nullptr)));
  std::vector<jint> kinds, replicas, events;
  std::vector<jlong> numbers, seconds;
  {
    jsize i = 0;
    std::map<std::u16string, jobject> shared;  // one string per attribute name
    eachRecord(segments, [&](const DDCVALUE& v) {
      // This loop makes its references through nested calls, so a frame per record releases them
      // together instead of one by one.
      if (env->PushLocalFrame(8) != 0) std::abort();
      const int k = kindOf(v.syntax);
      const std::u16string key(reinterpret_cast<const char16_t*>(v.attrName));
      jobject& name = shared[key];
      // The string has to outlive the frame popped at the end of this record, hence the global
      // reference. Later records of the same attribute find it in the map.
      if (name == nullptr) name = env->NewGlobalRef(unitsString(v.attrName));
      env->SetObjectArrayElement(names, i, name);
      kinds.push_back(k);
      seconds.push_back(v.stamp.seconds);
      replicas.push_back(v.stamp.replicaNumber);
      events.push_back(v.stamp.event);
      const auto* d = static_cast<const uint8_t*>(v.data);
      // Text and octet string records leave this at 0 but still push it, so that numbers stays in
      // step with the other arrays.
      jlong number = 0;
      if (k == 0) env->SetObjectArrayElement(texts, i, unitsString(static_cast<const unicode*>(v.data)));
      if (k == 1) {
        int32_t n;
        std::memcpy(&n, d, 4);
        number = n;
      }
      if (k == 3) {
        jbyteArray b = env->NewByteArray(static_cast<jsize>(v.size));
        env->SetByteArrayRegion(b, 0, static_cast<jsize>(v.size), reinterpret_cast<const jbyte*>(d));
        env->SetObjectArrayElement(blobs, i, b);
      }
      if (k == 4) {
        // Read as unsigned, unlike the integer values above, so seconds beyond the signed 32-bit
        // range stay positive in the jlong.
        uint32_t s;
        std::memcpy(&s, d, 4);
        number = s;
      }
      numbers.push_back(number);
      env->PopLocalFrame(nullptr);
      ++i;
    });
  }
  auto intArray = [&](const std::vector<jint>& v) {
    jintArray a = env->NewIntArray(static_cast<jsize>(v.size()));
    env->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return static_cast<jintArray>(env->NewGlobalRef(a));
  };
  auto longArray = [&](const std::vector<jlong>& v) {
    jlongArray a = env->NewLongArray(static_cast<jsize>(v.size()));
    env->SetLongArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return static_cast<jlongArray>(env->NewGlobalRef(a));
  };
  jintArray jk = intArray(kinds), jr = intArray(replicas), je = intArray(events);
  jlongArray jn = longArray(numbers), js = longArray(seconds);
  jmethodID build = env->GetStaticMethodID(builder, "build",
                                           "([Ljava/lang/String;[I[Ljava/lang/String;[J[[B[J[I[I)[Ltarvex/moxel/MXValue;");
  // Each round crosses into Java once and the whole loop runs there, whereas the bare native loop
  // makes several JNI calls for every value.
  const double java = timed([&] {
    jobject a = env->CallStaticObjectMethod(builder, build, names, jk, texts, jn, blobs, js, jr, je);
    if (a == nullptr) std::abort();
  });

  // --- searchToCB ---
  jmethodID search = env->GetStaticMethodID(
      moxel, "searchToCB",
      "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXSearchFilter;Ltarvex/moxel/MXEntryInfoCB;Ltarvex/moxel/MXReadCB;"
      "Ltarvex/moxel/MXSearchContextCB;)V");
  jclass filterClass = cls("tarvex/moxel/MXSearchFilter");
  jobject filter = env->NewGlobalRef(env->NewObject(filterClass, env->GetMethodID(filterClass, "<init>", "()V")));
  // Scope and value info type match those of the plain filter below, so that the library-alone
  // time can be subtracted from the bridge's search time.
  env->SetLongField(filter, env->GetFieldID(filterClass, "scope", "J"), 1);
  env->SetLongField(filter, env->GetFieldID(filterClass, "valueInfoType", "J"), DDC_INFO_COUNT);
  auto newOf = [&](const char* name) {
    jclass c = cls(name);
    return env->NewGlobalRef(env->NewObject(c, env->GetMethodID(c, "<init>", "()V")));
  };
  jobject entryCB = newOf("com/tarvex/testbed/moxel/ValueBuilder$CountingEntryCB");
  jobject readCB = newOf("com/tarvex/testbed/moxel/ValueBuilder$CountingReadCB");
  jobject contextCB = newOf("com/tarvex/testbed/moxel/ValueBuilder$QuietContextCB");
  // The bridge's classes must be the ones the natives look up: the doubles'
  // methods are found on the objects' own classes, whatever they are.
  const long rssBefore = maxRssKb();
  const double searched = timed([&] { env->CallStaticVoidMethod(moxel, search, entriesObj, filter, entryCB, readCB, contextCB); });
  const long rssAfter = maxRssKb();
  jclass counting = env->GetObjectClass(entryCB);
  // Read before the bare callback loop, which calls the same object. The field is not reset
  // between rounds, so one count per entry comes to 7 * 20,000 = 140,000.
  const jlong delivered = env->GetLongField(entryCB, env->GetFieldID(counting, "entries", "J"));
  long alone = 0;
  DDCSearchFilter plain{};
  plain.scope = 1;
  plain.entryFlags = DDC_EI_ENTRY_ID;
  plain.valueInfoType = DDC_INFO_COUNT;
  const double libSearch = timed([&] { DDCSearchToCB(entries, &plain, 64512, searchCounter, nullptr, nullptr, &alone); });
  jmethodID callback = env->GetMethodID(counting, "entryInfoCallback", "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXEntryInfo;)I");
  jclass infoClass = cls("tarvex/moxel/MXEntryInfo");
  jobject info = env->NewGlobalRef(env->NewObject(infoClass, env->GetMethodID(infoClass, "<init>", "()V")));
  // The same info object is passed every time, so the loop measures the calls without the cost of
  // creating objects for the entries.
  const double calls = timed([&] {
    for (int i = 0; i < kEntries; ++i) env->CallIntMethod(entryCB, callback, entriesObj, info);
  });

  // --- memory of one searchToCB as the entries grow: 10^5, then 10^6 ---
  uint32_t many = 0;
  if (dirserver::admin::addEntry("\\TREE\\system", "bench-many", "Organizational Unit", &many) != 0) return 1;
  DDCContext manyCtx = DDC_NO_CONTEXT;
  DDCCreateContext(nullptr, &manyCtx);
  DDCSetContextEntryID(manyCtx, many);
  jobject manyObj = env->NewGlobalRef(env->NewObject(contextClass, contextCtor, manyCtx, 1));
  jfieldID entriesField = env->GetFieldID(counting, "entries", "J");
  struct Grown {
    int entries;
    double ms;
    long rssKb, peakKb;
    jlong delivered;
    long libRssKb, libPeakKb;
    long nativeKb, nativePeakKb, libNativeKb, libNativePeakKb;
    JavaHeap heapBefore, heapAfter, heapCollected;
  };
  std::vector<Grown> grown;
  int seeded = 0;
  // The targets must ascend, because entries are added and not replaced: the second pass creates
  // only m100000 to m999999 on top of the first 100,000.
  for (int target : {kManySmall, kManyLarge}) {
    rc = dirserver::store().write(1700000000u, [&](dirstore::Session& s) {
      dirstore::SchemaItem user;
      if (int r = s.classByName("User", &user)) return r;
      uint32_t id = 0;
      for (int i = seeded; i < target; ++i)
        if (int r = s.addEntry(many, "m" + std::to_string(i), user.id, &id)) return r;
      return 0;
    });
    if (rc != 0) {
      std::fprintf(stderr, "moxl_bench: seeding failed: %d\n", rc);
      return 1;
    }
    seeded = target;
    // Clears what the earlier searches and the callback loop counted, so that delivered can be
    // compared directly with target.
    env->SetLongField(entryCB, entriesField, 0);
    Grown g{};
    g.entries = target;
    // The collection runs before the peak is reset and the baselines are read; otherwise its own
    // memory use would be counted as the search's.
    g.heapBefore = javaHeap(true);
    resetPeakRss();
    g.rssKb = statusKb("VmRSS:");
    g.nativeKb = nativeKb();
    NativePeak bridgePeak;
    const auto a = std::chrono::steady_clock::now();
    // Runs once and not through timed, since repeated searches would blur the peak of a single
    // one. The pending exception is therefore checked by hand below.
    env->CallStaticVoidMethod(moxel, search, manyObj, filter, entryCB, readCB, contextCB);
    g.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    g.nativePeakKb = bridgePeak.finish();
    // This has to come before javaHeap, because ordinary JNI calls are not allowed while an
    // exception is pending.
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      std::abort();
    }
    // Must be read before the reset for the library-alone search, which discards this peak.
    g.peakKb = statusKb("VmHWM:");
    // The uncollected state is taken first; the collection in the next call removes the garbage
    // the search left and may change the committed size.
    g.heapAfter = javaHeap(false);
    g.heapCollected = javaHeap(true);
    g.delivered = env->GetLongField(entryCB, entriesField);
    // The stand-in's search alone, for what of the peak is the library's.
    long counted = 0;
    resetPeakRss();
    g.libRssKb = statusKb("VmRSS:");
    g.libNativeKb = nativeKb();
    NativePeak libPeak;
    DDCSearchToCB(manyCtx, &plain, 64512, searchCounter, nullptr, nullptr, &counted);
    g.libNativePeakKb = libPeak.finish();
    g.libPeakKb = statusKb("VmHWM:");
    grown.push_back(g);
  }

  std::printf("== client bridge (median of %d rounds, ms)\n", kRounds);
  std::printf("readEntry to MXValue[] of %d mixed values: %.1f ms (library alone %.1f ms, bridge %.1f ms)\n", kValues,
              native, library, native - library);
  std::printf("  (b) bare native loop, ids looked up once: %.1f ms   bridge / (b): %.2f\n", bare,
              (native - library) / bare);
  std::printf("  (a) Java building the same objects:      %.1f ms   bridge / (a): %.1f\n", java,
              (native - library) / java);
  // The rate converts milliseconds to seconds: 20,000 entries in 50 ms would print as 400,000
  // entries/s.
  std::printf("searchToCB of %d entries, callback returns 0: %.1f ms, %.0f entries/s (library alone %.1f ms)\n",
              kEntries, searched, kEntries / (searched / 1000.0), libSearch);
  // The ratio sets the bridge's time beyond the library's search against the bare calls; 1.0 would
  // mean that it costs no more than calling the callback.
  std::printf("  bare CallIntMethod loop: %.1f ms, %.0f calls/s   (bridge - library) / loop: %.2f\n", calls,
              kEntries / (calls / 1000.0), (searched - libSearch) / calls);
  std::printf("  delivered %lld entries over %d searches; peak RSS %ld kB before, %ld kB after\n",
              static_cast<long long>(delivered), kRounds, rssBefore, rssAfter);
  for (const Grown& g : grown) {
    std::printf("searchToCB of %d entries, once: %.0f ms, %.0f entries/s, delivered %lld\n", g.entries, g.ms,
                g.entries / (g.ms / 1000.0), static_cast<long long>(g.delivered));
    std::printf("  RSS %ld kB before, peak %ld kB during (%+ld kB); the stand-in's search alone %+ld kB\n", g.rssKb,
                g.peakKb, g.peakKb - g.rssKb, g.libPeakKb - g.libRssKb);
    std::printf("  native heap in use %ld kB before, peak %+ld kB during; the stand-in's search alone peak %+ld kB\n",
                g.nativeKb, g.nativePeakKb - g.nativeKb, g.libNativePeakKb - g.libNativeKb);
    std::printf("  Java heap in use after a collection %ld kB before, %ld kB after (%+ld kB); uncollected at the "
                "end %ld kB; committed %ld kB before, %ld kB after (%+ld kB)\n",
                g.heapBefore.usedKb, g.heapCollected.usedKb, g.heapCollected.usedKb - g.heapBefore.usedKb,
                g.heapAfter.usedKb, g.heapBefore.committedKb, g.heapAfter.committedKb,
                g.heapAfter.committedKb - g.heapBefore.committedKb);
  }
  // From here on env must not be used, and the thread's local references are gone. The scratch
  // folder is removed only after the server has stopped, since it holds the server's data; the
  // error_code overload keeps a failed removal from throwing.
  vm->DetachCurrentThread();
  dirserver::stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
