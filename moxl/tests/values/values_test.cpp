// Attribute values both ways: each syntax from Java to a record and back,
// the widths and signs of numbers, empty and null data, syntaxes out of
// range, missing members, and allocation failures released cleanly.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "moxl_jvm.h"
#include "testsupport/u16.h"
#include "values/values.h"

namespace moxltest {
namespace {

using testsupport::u16;
using testsupport::utf8;

// Checks the conversion of attribute values between Java objects and native records, in both
// directions. The fixture builds Java values by syntax number, turns them into records and back,
// and compares their text descriptions; other tests hand in records built natively or Java objects
// that lack members. Records made from Java own memory until they are released, so many tests
// compare the count of live allocations before the conversion and after the release. Pending Java
// exceptions are collected with caught(), which is how a refused value is told from a converted
// one.
constexpr const char* kCommon = "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;";
// The index is the syntax number, so the order matters. Each name is used to build both the Java
// class, such as MXAclValue for 17, and the converter named in exceptions, such as GetDDCAclValue.
const char* const kNames[DDS_SYNTAX_COUNT] = {
    "Unknown",   "Distname", "CEstring",       "CIstring", "PRstring",      "NUstring",  "CIlist",
    "Boolean",   "Integer",  "Octetstring",    "Telnumber", "Faxnumber",    "Netaddress", "Octetlist",
    "Email",     "Path",     "Replicapointer", "Acl",      "Postaladdress", "Timestamp", "Classname",
    "Stream",    "Counter",  "Backlink",       "Time",     "Typedname",     "Hold",      "Interval"};

std::string le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A record the library hands out, with its data kept alive by the test.
struct LibraryValue {
  DDCVALUE v{};
  std::u16string name = u"attr";
  LibraryValue(uint32_t syntax, const void* data, uint32_t size = 0) {
    v.syntax = syntax;
    // The record points into this object's own string, so the record is usable only while the
    // object lives, and a copy of the object would still point at the first one's name.
    v.attrName = reinterpret_cast<const unicode*>(name.c_str());
    // The replica comes before the event here, 1 and then 7, whereas the constructor of
    // MXTimestampValue takes the event first.
    v.stamp = DDSTIMESTAMP{1700000000u, 1, 7};
    v.data = data;
    v.size = size;
  }
};

class Values : public MoxlTest {
 protected:
  // A value object of syntax `n` made with the common arguments and `own`.
  template <class... A>
  jobject value(int n, const char* ownSignature, A... own) {
    // The seconds, replica 1 and event 7 are the numbers that the round-trip test later expects in
    // the record's stamp.
    jobject stamp = jni().callStaticObject("tarvex/moxel/MXTimestamp", "ofSeconds", "(JII)Ltarvex/moxel/MXTimestamp;",
                                           static_cast<jlong>(1700000000), static_cast<jint>(1), static_cast<jint>(7));
    const std::string cls = std::string("tarvex/moxel/MX") + kNames[n] + "Value";
    // The syntax's own parameters are appended to the common ones, so for 22 with "I" the
    // signature ends in MXTimestamp;I)V.
    const std::string sig = std::string(kCommon) + ownSignature + ")V";
    // The own arguments are handed on as they are and must match the signature in type and width,
    // which is why callers cast numbers to jint or jlong explicitly.
    jobject o = make(cls.c_str(), sig.c_str(), jni().str("attr"), static_cast<jint>(2), static_cast<jlong>(0x1234),
                     stamp, own...);
    EXPECT_NE(o, nullptr) << cls << " " << sig;
    return o;
  }
  std::string describe(jobject value) {
    return jni().text(jni().callObject(value, "describe", "()Ljava/lang/String;"));
  }
  jobjectArray strings(std::vector<const char*> texts) {
    // The array starts out filled with nulls, so a null text is simply skipped below and its
    // element stays null.
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(texts.size()), env()->FindClass("java/lang/String"), nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] != nullptr) env()->SetObjectArrayElement(a, static_cast<jsize>(i), jni().str(texts[i]));
    return a;
  }
  jobjectArray byteArrays(std::vector<const char*> items) {
    // A null item stays a null element, while "" becomes an empty byte array; the list converters
    // are tested with both.
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(items.size()), env()->FindClass("[B"), nullptr);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] != nullptr) env()->SetObjectArrayElement(a, static_cast<jsize>(i), jni().byteArray(items[i]));
    return a;
  }
  jstring s(const char* t) { return jni().str(t); }
  jbyteArray b(const std::string& t) { return jni().byteArray(t); }

  // Java to a record and back; the record is released.
  std::string roundTrip(jobject in, DDCVALUE* record = nullptr) {
    DDCVALUE v{};
    // Counted before the record is made, so that text and data still held after the release show
    // up as a difference.
    const long before = liveAllocations();
    EXPECT_EQ(CreateDDCValue(env(), in, &v), 1);
    EXPECT_EQ(caught(), none());
    // This copies the struct only. Its pointers dangle once the release below has run, so callers
    // may read just the plain fields, such as syntax, flags and stamp.
    if (record != nullptr) *record = v;
    jobject out = CreateMXValueObject(env(), &v);
    EXPECT_EQ(caught(), none());
    ReleaseDDCValue(&v);
    EXPECT_EQ(liveAllocations(), before) << "blocks left after the release";
    // The description is taken after the record was released, so the Java object must hold its own
    // copies of the data.
    return out != nullptr ? describe(out) : "null";
  }
};

TEST_F(Values, EachSyntaxFromJavaToARecordAndBack) {
  // One entry: a count of 1, the words 9 and 2, then the two bytes "ab", 14 bytes in all.
  jobject ref = make("tarvex/moxel/MXReferral", "([B)V", b(le(1) + le(9) + le(2) + "ab"));
  jobject addr = make("tarvex/moxel/MXNetworkAddress", "(I[B)V", static_cast<jint>(9), b("\x02\x0C\x7F"));
  const std::vector<jobject> values = {
      value(0, "[B", b("raw")),
      value(1, "Ljava/lang/String;", s("CN=a.O=b")),
      value(2, "Ljava/lang/String;", s("Exact")),
      value(3, "Ljava/lang/String;", s("ignored case")),
      value(4, "Ljava/lang/String;", s("printable")),
      value(5, "Ljava/lang/String;", s("12 34")),
      value(6, "[Ljava/lang/String;", strings({"one", "two"})),
      value(7, "Z", static_cast<jboolean>(JNI_TRUE)),
      value(8, "J", static_cast<jlong>(-5)),
      value(9, "[B", b("octets")),
      value(10, "Ljava/lang/String;", s("+1 555")),
      value(11, "Ljava/lang/String;I[B", s("+1 556"), static_cast<jint>(12), b("\x01\x02")),
      value(12, "Ltarvex/moxel/MXNetworkAddress;", addr),
      value(13, "[[B", byteArrays({"a", "", "bc"})),
      value(14, "Ljava/lang/String;I", s("a@b.c"), static_cast<jint>(3)),
      value(15, "Ljava/lang/String;Ljava/lang/String;I", s("VOL"), s("/x/y"), static_cast<jint>(4)),
      value(16, "Ljava/lang/String;IIILtarvex/moxel/MXReferral;", s("server"), static_cast<jint>(1),
            static_cast<jint>(2), static_cast<jint>(3), ref),
      value(17, "Ljava/lang/String;Ljava/lang/String;J", s("CN"), s("admin"), static_cast<jlong>(0xFFFFFFFFLL)),
      value(18, "[Ljava/lang/String;", strings({"street", "town"})),
      value(19, "JII", static_cast<jlong>(4000000000LL), static_cast<jint>(7), static_cast<jint>(3)),
      value(20, "Ljava/lang/String;", s("User")),
      value(21, ""),
      value(22, "I", static_cast<jint>(-9)),
      value(23, "JLjava/lang/String;", static_cast<jlong>(4294967295LL), s("remote")),
      value(24, "J", static_cast<jlong>(1700000000)),
      value(25, "Ljava/lang/String;II", s("CN=t"), static_cast<jint>(5), static_cast<jint>(6)),
      value(26, "ILjava/lang/String;", static_cast<jint>(100), s("CN=h")),
      value(27, "J", static_cast<jlong>(-1)),
  };
  // The loop uses the position in the list as the syntax number, so a value left out would shift
  // the ones after it.
  ASSERT_EQ(values.size(), static_cast<size_t>(DDS_SYNTAX_COUNT));
  for (int n = 0; n < DDS_SYNTAX_COUNT; ++n) {
    SCOPED_TRACE(kNames[n]);
    DDCVALUE record{};
    // Described before the conversion, so the expected text comes from the untouched input object.
    const std::string want = describe(values[n]);
    EXPECT_EQ(roundTrip(values[n], &record), want);
    EXPECT_EQ(record.syntax, static_cast<uint32_t>(n));
    // The operation 2 and the flags 0x1234 are the common arguments that value() gives to each
    // object.
    EXPECT_EQ(record.operation, 2u);
    EXPECT_EQ(record.flags, 0x1234u);
    EXPECT_EQ(record.stamp.seconds, 1700000000u);
    EXPECT_EQ(record.stamp.replicaNumber, 1);
    EXPECT_EQ(record.stamp.event, 7);
  }
}

TEST_F(Values, RecordsFilledFromJava) {
  DDCVALUE v{};
  // A text's size counts its terminator.
  ASSERT_EQ(CreateDDCValue(env(), value(3, "Ljava/lang/String;", s("abc")), &v), 1);
  // Three letters and the terminator make 4 units of 2 bytes, so 8 bytes.
  EXPECT_EQ(v.size, 8u);
  EXPECT_EQ(utf8(static_cast<const unicode*>(v.data)), "abc");
  EXPECT_EQ(utf8(v.attrName), "attr");
  ReleaseDDCValue(&v);
  // An empty text gives no data.
  ASSERT_EQ(CreateDDCValue(env(), value(3, "Ljava/lang/String;", s("")), &v), 1);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.size, 0u);
  ReleaseDDCValue(&v);
  // true is 1, in 4 bytes.
  ASSERT_EQ(CreateDDCValue(env(), value(7, "Z", static_cast<jboolean>(JNI_TRUE)), &v), 1);
  EXPECT_EQ(v.size, 4u);
  EXPECT_EQ(*static_cast<const uint32_t*>(v.data), 1u);
  ReleaseDDCValue(&v);
  // Longs keep their low 32 bits.
  ASSERT_EQ(CreateDDCValue(env(), value(8, "J", static_cast<jlong>(4294967296LL)), &v), 1);
  EXPECT_EQ(*static_cast<const uint32_t*>(v.data), 0u);
  ReleaseDDCValue(&v);
  // The time stamp value: event and replica into their fields.
  ASSERT_EQ(CreateDDCValue(env(), value(19, "JII", static_cast<jlong>(10), static_cast<jint>(7), static_cast<jint>(3)), &v), 1);
  // This points into the record's data, so the fields must be read before the release.
  const auto* t = static_cast<const DDSTIMESTAMP*>(v.data);
  EXPECT_EQ(v.size, 8u);
  EXPECT_EQ(t->seconds, 10u);
  EXPECT_EQ(t->event, 7);
  EXPECT_EQ(t->replicaNumber, 3);
  ReleaseDDCValue(&v);
  // An octet list (a, null, b) holds two items; a string list of nulls none.
  ASSERT_EQ(CreateDDCValue(env(), value(13, "[[B", byteArrays({"a", nullptr, "b"})), &v), 1);
  EXPECT_EQ(static_cast<const DDCOCTETLIST*>(v.data)->count, 2u);
  ReleaseDDCValue(&v);
  ASSERT_EQ(CreateDDCValue(env(), value(6, "[Ljava/lang/String;", strings({nullptr, nullptr})), &v), 1);
  EXPECT_EQ(static_cast<const DDCCILIST*>(v.data)->count, 0u);
  EXPECT_EQ(static_cast<const DDCCILIST*>(v.data)->list, nullptr);
  ReleaseDDCValue(&v);
  // A null time stamp leaves the stamp zero.
  jobject noStamp = make("tarvex/moxel/MXCounterValue", "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;I)V", s("c"),
                         static_cast<jint>(0), static_cast<jlong>(0), nullptr, static_cast<jint>(1));
  ASSERT_EQ(CreateDDCValue(env(), noStamp, &v), 1);
  // The same record held nonzero stamps in the conversions before, so the zero must have been
  // written since.
  EXPECT_EQ(v.stamp.seconds, 0u);
  ReleaseDDCValue(&v);
  ReleaseDDCValue(nullptr);
  EXPECT_EQ(caught(), none());
}

TEST_F(Values, NumbersFromTheLibraryKeepTheirSigns) {
  // With all bits set the word reads as -1 when signed and as 4294967295 when unsigned, so one
  // input tells the two readings apart. The first table lists the signed syntaxes, the second the
  // unsigned ones.
  const uint32_t ones = 0xFFFFFFFFu;
  struct Case {
    uint32_t syntax;
    const void* data;
    const char* want;  // a part of the description
  } cases[] = {
      {8, &ones, "number=-1"},
      {24, &ones, "seconds=-1"},
      {27, &ones, "number=-1"},
      {22, &ones, "counter=-1"},
  };
  for (const Case& c : cases) {
    LibraryValue lib(c.syntax, c.data, 4);
    jobject o = CreateMXValueObject(env(), &lib.v);
    ASSERT_NE(o, nullptr) << c.syntax;
    EXPECT_NE(describe(o).find(c.want), std::string::npos) << describe(o);
  }
  const unicode server[] = {'s', 0};
  DDCBACKLINK link{ones, server};
  DDCACL acl{ones, nullptr, nullptr};
  DDSTIMESTAMP stamp{ones, 3, 7};
  struct Wide {
    uint32_t syntax;
    const void* data;
    const char* want;
  } wides[] = {
      {23, &link, "MXBacklinkValue remoteID=4294967295 serverDN=s"},
      {17, &acl, "MXAclValue attrName=null trusteeDN=null privileges=4294967295"},
      {19, &stamp, "MXTimestampValue seconds=4294967295 eventID=7 replica=3"},
  };
  for (const Wide& w : wides) {
    LibraryValue lib(w.syntax, w.data);
    jobject o = CreateMXValueObject(env(), &lib.v);
    ASSERT_NE(o, nullptr) << w.syntax;
    // Only the beginning is compared, up to the length of the expected text, so whatever the
    // description says after the value's own fields does not matter.
    EXPECT_EQ(describe(o).substr(0, std::strlen(w.want)), w.want);
  }
  EXPECT_EQ(caught(), none());
}

TEST_F(Values, EmptyAndNullDataFromTheLibrary) {
  const uint8_t fax[] = {0};
  // The bit string pointer is set but the byte count is 0, and the Java object is expected to get
  // a null array, while the bit count of 3 is kept.
  DDCFAXNUMBER noBits{nullptr, 3, 0, fax};
  DDCPATH path{1, nullptr, reinterpret_cast<const unicode*>(u"x")};
  const unicode* texts[] = {reinterpret_cast<const unicode*>(u"a"), nullptr};
  // The count of 2 includes the null text, which must keep its place in the Java array: it shows
  // as the empty second item in "[a,]".
  DDCCILIST list{2, texts};
  struct Case {
    uint32_t syntax;
    const void* data;
    uint32_t size;
    const char* want;  // the description after the common fields' class name
  } cases[] = {
      {0, nullptr, 0, "MXUnknownValue data=null"},
      {9, nullptr, 0, "MXOctetstringValue octetString="},  // an empty array
      {11, &noBits, 0, "MXFaxnumberValue telephoneNumber=null bitCount=3 byteCount=0 bitString=null"},
      {15, &path, 0, "MXPathValue volumeDN= volumePath=x nameSpace=1"},
      {6, &list, 0, "MXCIlistValue strings=[a,]"},
      {6, nullptr, 0, "MXCIlistValue strings=[]"},
      {13, nullptr, 0, "MXOctetlistValue octetStrings=[]"},
      {3, nullptr, 0, "MXCIstringValue string=null"},
  };
  for (const Case& c : cases) {
    // The size matters for raw data. With a null pointer and size 0, syntax 0 gives a null array
    // but syntax 9 an empty one.
    LibraryValue lib(c.syntax, c.data, c.size);
    jobject o = CreateMXValueObject(env(), &lib.v);
    ASSERT_NE(o, nullptr) << c.syntax;
    EXPECT_EQ(describe(o).substr(0, std::strlen(c.want)), c.want);
  }
  EXPECT_EQ(caught(), none());
}

TEST_F(Values, SyntaxesOutOfRange) {
  // From the library: raw bytes, and the record says 0 afterwards.
  for (uint32_t syntax : {28u, 40u, 0xFFFFFFFFu}) {
    // The numbers 0 to 27 are valid, so 28 is the first one past the end, and 0xFFFFFFFF would
    // pass an upper bound check if it were compared as a signed -1.
    LibraryValue lib(syntax, "xy", 2);
    jobject o = CreateMXValueObject(env(), &lib.v);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(describe(o).substr(0, 20), "MXUnknownValue data=");
    EXPECT_EQ(lib.v.syntax, 0u);
  }
  // From Java: nothing converted, the record untouched.
  for (jint syntax : {28, 40, -1, -2147483647 - 1}) {
    DDCVALUE v;
    // The record is filled with a pattern rather than zeros, so that even a member set to zero
    // shows up in the comparison below.
    std::memset(&v, 0xAB, sizeof v);
    DDCVALUE before = v;
    EXPECT_EQ(CreateDDCValue(env(), make("com/tarvex/testbed/moxel/CommonOnlyValue", "(I)V", syntax), &v), 0);
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0) << syntax;
    EXPECT_EQ(caught(), none());
  }
}

TEST_F(Values, MissingMembersNameTheirConverter) {
  for (int n = 0; n < DDS_SYNTAX_COUNT; ++n) {
    DDCVALUE v{};
    // The object has the common members but none of its syntax's own. The return value is still 1
    // although an exception is pending, so a caller cannot rely on the return value alone.
    EXPECT_EQ(CreateDDCValue(env(), make("com/tarvex/testbed/moxel/CommonOnlyValue", "(I)V", static_cast<jint>(n)), &v),
              1);
    if (n == SYN_STREAM) {
      EXPECT_EQ(caught(), none());  // nothing of its own
    } else {
      EXPECT_EQ(caught(), iae(std::string("GetDDC") + kNames[n] + "Value"));
    }
    EXPECT_EQ(v.data, nullptr) << n;
    // The common part was converted before the failure, so the record is released here as after a
    // success.
    ReleaseDDCValue(&v);
  }
  DDCVALUE v{};
  // Without a readable syntax the result is 0, not 1, and the exception names the converter of
  // syntax 0, since no other could be chosen.
  EXPECT_EQ(CreateDDCValue(env(), make("com/tarvex/testbed/moxel/BareObject", "()V"), &v), 0);
  EXPECT_EQ(caught(), iae("GetDDCUnknownValue"));
  EXPECT_EQ(CreateDDCValue(env(), make("com/tarvex/testbed/moxel/BareSelector", "(I)V", static_cast<jint>(3)), &v), 0);
  EXPECT_EQ(caught(), iae("GetDDCUnknownValue"));  // "type", not "syntax"
}

TEST_F(Values, ConstructorsOfTheSyntaxesWithAndWithoutTheirOwn) {
  jclass acl = env()->FindClass("tarvex/moxel/MXAclValue");
  // JNI looks constructors up by their exact signature and returns null with a pending
  // NoSuchMethodError if none matches, so a changed parameter order or width fails here.
  EXPECT_NE(env()->GetMethodID(acl, "<init>",
                               "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;Ljava/lang/String;Ljava/lang/String;J)V"),
            nullptr);
  jclass stream = env()->FindClass("tarvex/moxel/MXStreamValue");
  // A stream value has nothing of its own, so its constructor takes just the four common
  // arguments.
  EXPECT_NE(env()->GetMethodID(stream, "<init>", "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;)V"), nullptr);
  EXPECT_EQ(caught(), none());
}

// A fax number's byteCount beyond its array (or below 0) is refused; with
// byteCount 0 a non-empty array's copy is still released.
TEST_F(Values, FaxNumberByteCountWithinItsArray) {
  jclass fax = env()->FindClass("tarvex/moxel/MXFaxnumberValue");
  jfieldID byteCount = env()->GetFieldID(fax, "byteCount", "I");
  struct Case {
    jint byteCount;
    bool accepted;
  } cases[] = {{3, true}, {0, true}, {4, false}, {-1, false}, {2147483647, false}};
  for (const Case& c : cases) {
    jobject o = value(11, "Ljava/lang/String;I[B", s("1"), static_cast<jint>(8), b("abc"));
    // The constructor takes no byte count, so the field is overwritten afterwards to make it
    // disagree with the array. The array has 3 bytes, which makes 3 the largest count accepted and
    // 4 the first one refused.
    env()->SetIntField(o, byteCount, c.byteCount);
    DDCVALUE v{};
    const long before = liveAllocations();
    CreateDDCValue(env(), o, &v);
    if (c.accepted) {
      EXPECT_EQ(caught(), none());
      // Stops the test on null data, since the next line reads through the pointer.
      ASSERT_NE(v.data, nullptr);
      EXPECT_EQ(static_cast<const DDCFAXNUMBER*>(v.data)->byteCount, static_cast<uint32_t>(c.byteCount));
    } else {
      EXPECT_EQ(caught(), iae("GetDDCFaxnumberValue")) << c.byteCount;
      EXPECT_EQ(v.data, nullptr);
    }
    ReleaseDDCValue(&v);
    EXPECT_EQ(liveAllocations(), before) << c.byteCount;
  }
}

TEST_F(Values, ReplicaPointerReferralsAreChecked) {
  // The first blob announces two entries and holds one, the second is shorter than the 4-byte
  // count, and the third gives its entry a length of 99 with no bytes after it.
  const std::string bad[] = {le(2) + le(1) + le(0), "abc", le(1) + le(1) + le(99)};
  for (const std::string& blob : bad) {
    jobject ref = make("tarvex/moxel/MXReferral", "([B)V", b(blob));
    jobject o = value(16, "Ljava/lang/String;IIILtarvex/moxel/MXReferral;", s("srv"), static_cast<jint>(1),
                      static_cast<jint>(2), static_cast<jint>(3), ref);
    DDCVALUE v{};
    const long before = liveAllocations();
    CreateDDCValue(env(), o, &v);
    EXPECT_EQ(caught(), iae("GetDDCReplicapointerValue"));
    // The refusal comes after other parts of the record may have been allocated, so the release
    // must cope with a half-filled record.
    ReleaseDDCValue(&v);
    EXPECT_EQ(liveAllocations(), before);
  }
}

// Every allocation of a conversion failing in turn: an OutOfMemoryError
// (or nothing, once every allocation has been passed), never a crash, and
// the release frees what was made.
TEST_F(Values, AllocationFailuresAreReleased) {
  jobject ref = make("tarvex/moxel/MXReferral", "([B)V", b(le(1) + le(9) + le(1) + "a"));
  // These values have several parts each, such as a list with its items or a text beside a byte
  // array, so a failure can strike when some parts exist and others do not.
  const std::vector<jobject> values = {
      value(11, "Ljava/lang/String;I[B", s("+1 556"), static_cast<jint>(12), b("\x01\x02")),
      value(13, "[[B", byteArrays({"a", nullptr, "bc"})),
      value(16, "Ljava/lang/String;IIILtarvex/moxel/MXReferral;", s("server"), static_cast<jint>(1),
            static_cast<jint>(2), static_cast<jint>(3), ref),
      value(18, "[Ljava/lang/String;", strings({"street", "town"})),
      value(15, "Ljava/lang/String;Ljava/lang/String;I", s("VOL"), s("/x/y"), static_cast<jint>(4)),
  };
  for (jobject o : values) {
    int n = 1;
    // Each round fails a later allocation than the one before. The loop has no bound of its own
    // and ends in the first round where the conversion finishes without reaching the chosen
    // allocation.
    for (;; ++n) {
      DDCVALUE v{};
      const long before = liveAllocations();
      int failed = 0;
      {
        // The block keeps the failure to the conversion itself, so that the release and the
        // descriptions below run with normal allocation. The outcome is copied out because the
        // object is gone after the block.
        FailAllocation fail(n);
        CreateDDCValue(env(), o, &v);
        failed = fail.failed();
      }
      // The exception is collected before describe() can run, since ordinary JNI calls are not
      // allowed while one is pending.
      const Thrown t = caught();
      ReleaseDDCValue(&v);
      EXPECT_EQ(liveAllocations(), before) << describe(o) << " allocation " << n;
      if (failed == 0) {
        // No allocation failed in this round, so the conversion must have succeeded without an
        // exception.
        EXPECT_EQ(t, none());
        break;
      }
      EXPECT_EQ(t.cls, "java.lang.OutOfMemoryError") << describe(o) << " allocation " << n;
    }
    // The loop ends one past the last failed allocation, so n = 4 means that the allocations 1, 2
    // and 3 were each failed once. This guards against a loop that passes without testing
    // anything.
    EXPECT_GT(n, 3) << describe(o);  // several allocations were failed in turn
  }
}

}  // namespace
}  // namespace moxltest
