// Entry specifiers and resolve-name constraints from Java, as the library
// receives them (the server records a description of each).
#include <string>
#include <vector>

#include "moxl_jvm.h"
#include "names/names.h"
#include "testsupport/u16.h"

namespace moxltest {
namespace {

// Builds MXESpec and MXResolveNameConstraint objects with the Java factories and constructors,
// passes them to MXContext.resolve, and compares the text the in-process server recorded for its
// "espec" and "constraint" arguments. The fixture's builders return plain objects, so a test can
// nest them into one expression. resolve() then clears the call record, calls on a new context,
// takes the exception and reads the recorded call, in that order. Where an object of a foreign
// class is needed, the exported native is called directly, past Java's type checks.
constexpr const char* kSpec = "tarvex/moxel/MXESpec";
// The constraint comes first and the specifier second. The method returns void, so an outcome
// shows in the exception, the context's current entry or the server's record.
constexpr const char* kResolveSig = "(Ltarvex/moxel/MXResolveNameConstraint;Ltarvex/moxel/MXESpec;)V";

class Specifiers : public MoxlTest {
 protected:
  // Null delimiters go over as a null Java string, not an empty one; the record then reads "null|"
  // before the name.
  jobject byName(const char* delims, const std::string& dn) {
    return jni().callStaticObject(kSpec, "byName", "(Ljava/lang/String;Ljava/lang/String;)Ltarvex/moxel/MXESpec;",
                                  delims != nullptr ? jni().str(delims) : nullptr, jni().str(dn));
  }
  jobject byId(jint id) { return jni().callStaticObject(kSpec, "byId", "(I)Ltarvex/moxel/MXESpec;", id); }
  jobject based(jobject base, jobject spec) {
    return jni().callStaticObject(kSpec, "based", "(Ltarvex/moxel/MXESpec;Ltarvex/moxel/MXESpec;)Ltarvex/moxel/MXESpec;",
                                  base, spec);
  }
  jobject guid(const std::string& bytes) {
    return jni().callStaticObject(kSpec, "byGuid", "([B)Ltarvex/moxel/MXESpec;", jni().byteArray(bytes));
  }
  jobject referral(const std::string& bytes) {
    return make("tarvex/moxel/MXReferral", "([B)V", jni().byteArray(bytes));
  }
  jobject hinted(jobject referral, jobject spec) {
    return jni().callStaticObject(kSpec, "hinted", "(Ltarvex/moxel/MXReferral;Ltarvex/moxel/MXESpec;)Ltarvex/moxel/MXESpec;",
                                  referral, spec);
  }
  jobject stamp(jlong seconds, jint replica, jint event) {
    return jni().callStaticObject("tarvex/moxel/MXTimestamp", "ofSeconds", "(JII)Ltarvex/moxel/MXTimestamp;", seconds,
                                  replica, event);
  }

  // resolve(constraint, espec) on a new context: what was thrown, and the
  // specifier and constraint the library received ("" when not called).
  Thrown resolve(jobject constraint, jobject espec, std::string* spec = nullptr, std::string* c = nullptr) {
    // Clearing first makes recorded[0] the call made here, even when a test runs this in a loop.
    dirserver::clearCalls();
    jni().callVoid(newContext(), "resolve", kResolveSig, constraint, espec);
    // Taken even when the caller ignores the result, so that nothing is pending at the next JNI
    // call or at the end of the test.
    Thrown t = caught();
    auto recorded = calls("DDCResolveNameWithConstraint");
    // An empty text means the library was not reached. A specifier that converted to nothing still
    // records "NONE", so the two cases stay apart.
    if (spec != nullptr) *spec = recorded.empty() ? "" : recorded[0].arg("espec")->text();
    if (c != nullptr) *c = recorded.empty() ? "" : recorded[0].arg("constraint")->text();
    return t;
  }
};

TEST_F(Specifiers, EachKindReachesTheLibrary) {
  // One address in little-endian fields: count 1, type 9, length 2, then AB CD, which makes 4 + 4
  // + 4 + 2 = 14 bytes. The explicit length keeps the zeros, since a bare literal would end at the
  // first one.
  const std::string ref = std::string("\x01\0\0\0\x09\0\0\0\x02\0\0\0\xAB\xCD", 14);
  // The second stamp has the largest unsigned 32-bit seconds and 16-bit replica; a signed
  // conversion on the way would show up as a negative number in the text.
  jobject ts[] = {stamp(100, 1, 2), stamp(4294967295LL, 65535, 0)};
  jobjectArray cts = env()->NewObjectArray(2, env()->FindClass("tarvex/moxel/MXTimestamp"), nullptr);
  env()->SetObjectArrayElement(cts, 0, ts[0]);
  env()->SetObjectArrayElement(cts, 1, ts[1]);
  jobject tuned = jni().callStaticObject(kSpec, "tuned",
                                         "([Ltarvex/moxel/MXTimestamp;Ljava/lang/String;Ljava/lang/String;)Ltarvex/moxel/MXESpec;",
                                         cts, nullptr, jni().str("system"));
  // Ids are read as unsigned: byId(-2) has the bits 0xFFFFFFFE and is recorded as 4294967294. A
  // null part of a based or hinted specifier is recorded as "null" and does not stop the call.
  struct Case {
    jobject spec;
    std::string want;
  } cases[] = {
      {make(kSpec, "(I)V", static_cast<jint>(0)), "NONE"},
      {byName(nullptr, "system\\DriverSet"), "UNISTR(null|system\\DriverSet)"},
      {byName(".", "DriverSet.system"), "UNISTR(.|DriverSet.system)"},
      {based(byId(7), byName(nullptr, "x")), "BASED(ID32(7),UNISTR(null|x))"},
      {based(nullptr, nullptr), "BASED(null,null)"},
      {hinted(referral(ref), byId(3)), "HINTED(010000000900000002000000abcd,ID32(3))"},
      {hinted(nullptr, byId(3)), "HINTED(null,ID32(3))"},
      {tuned, "TUNED(2[100.1.2,4294967295.65535.0],null|system)"},
      {guid("0123456789abcdefXYZW"), "GUID(30313233343536373839616263646566)"},  // 20 bytes: the first 16
      {guid("\x05\0\0\0"), "GUID(05000000000000000000000000000000)"},              // 4 bytes: 12 zeros follow
      {byId(-2), "ID32(4294967294)"},
  };
  for (const Case& c : cases) {
    std::string got;
    resolve(nullptr, c.spec, &got);  // the entry may not exist; only the specifier matters
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Specifiers, ResolvesToTheEntryItNames) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  jni().callVoid(ctx, "resolve", kResolveSig, nullptr, byName(nullptr, "\\TREE\\system\\DriverSet"));
  EXPECT_EQ(caught(), none());
  uint32_t set = 0;
  ASSERT_EQ(DDSGetLocalEntryID(testsupport::u16("\\TREE\\system\\DriverSet").c_str(), &set), 0);
  // The server is asked for the id directly, not through the bridge, so the two answers are
  // independent.
  EXPECT_EQ(DDCContextEntryID(h), set);
  jni().callVoid(ctx, "resolve", kResolveSig, nullptr, byName(nullptr, "\\TREE\\nothere"));
  EXPECT_EQ(caught(), mx("resolve (with Constraint)", DDS_ERR_NO_SUCH_ENTRY));
}

// A kind outside 0 to 6 (negative ones included) converts nothing: the
// library gets no specifier kind at all.
TEST_F(Specifiers, KindsOutsideTheTableConvertNothing) {
  // 7 is the first kind past the table, and the negative ones would slip through a check of the
  // upper bound alone. The smallest jint is written as a subtraction because 2147483648 does not
  // fit an int, and the list needs one element type.
  for (jint kind : {7, 40, -1, -2147483647 - 1}) {
    std::string got;
    // The error is the library's own: the bridge passes the call on instead of refusing it with an
    // IllegalArgumentException.
    EXPECT_EQ(resolve(nullptr, make(kSpec, "(I)V", kind), &got), mx("resolve (with Constraint)", DDS_ERR_NO_SUCH_ENTRY));
    EXPECT_EQ(got, "NONE") << kind;
  }
}

TEST_F(Specifiers, MissingFieldsNameTheirConverter) {
  struct Case {
    jint kind;
    const char* text;
  } cases[] = {{1, "CreateDDCStringESpec"}, {2, "CreateDDCBasedESpec"}, {3, "CreateDDCHintedESpec"},
               {4, "CreateDDCTunedESpec"},  {5, "CreateDDCGuidESpec"},  {6, "CreateDDCId32ESpec"}};
  using Resolve = void (*)(JNIEnv*, jobject, jobject, jobject);
  // After the double underscore the symbol spells out the parameter types, with "_2" for each
  // semicolon, so changing either type in Java changes the name to look up.
  auto native = reinterpret_cast<Resolve>(
      MoxlTest::native("Java_tarvex_moxel_MXContext_resolve__Ltarvex_moxel_MXResolveNameConstraint_2Ltarvex_moxel_MXESpec_2"));
  ASSERT_NE(native, nullptr);
  jobject ctx = newContext();
  for (const Case& c : cases) {
    // JNI does not check the class of an object handed straight to a native. The failed field
    // lookup has to surface as an IllegalArgumentException with the converter's name, not as the
    // JVM's NoSuchFieldError.
    native(env(), ctx, nullptr, make("com/tarvex/testbed/moxel/BareSelector", "(I)V", c.kind));
    EXPECT_EQ(caught(), iae(c.text));
  }
  native(env(), ctx, nullptr, make("com/tarvex/testbed/moxel/BareObject", "()V"));
  // Same text as for kind 6, so the message alone does not tell these two failures apart.
  EXPECT_EQ(caught(), iae("CreateDDCId32ESpec"));
  // Covers the seven refused calls above, and has to stand before the kind 0 call, which does
  // reach the library.
  EXPECT_TRUE(calls("DDCResolveNameWithConstraint").empty());
  // A kind without fields needs none.
  native(env(), ctx, nullptr, make("com/tarvex/testbed/moxel/BareSelector", "(I)V", static_cast<jint>(0)));
  EXPECT_EQ(caught(), mx("resolve (with Constraint)", DDS_ERR_NO_SUCH_ENTRY));
}

TEST_F(Specifiers, BadArgumentsGetAnExceptionAndNoCall) {
  jobject nested = byId(1);
  // Puts kMaxSpecDepth BASED layers around one ID32; tooDeep adds another. With the limit at 32,
  // as the case labels have it, 32 layers pass and 33 do not.
  for (int i = 0; i < kMaxSpecDepth; ++i) nested = based(nullptr, nested);
  jobject tooDeep = based(nullptr, nested);
  const std::string unit256(256, 'a');
  // The array is never filled, so its one element stays null.
  jobjectArray ctsWithNull = env()->NewObjectArray(1, env()->FindClass("tarvex/moxel/MXTimestamp"), nullptr);
  jobject tunedWithNull = jni().callStaticObject(
      kSpec, "tuned", "([Ltarvex/moxel/MXTimestamp;Ljava/lang/String;Ljava/lang/String;)Ltarvex/moxel/MXESpec;",
      ctsWithNull, nullptr, jni().str("x"));
  // The first bad referral counts 2 addresses, but its 12 bytes end after one empty address. The
  // second gives a length of 5 with just the 2 bytes "ab" behind it.
  struct Case {
    const char* what;
    jobject spec;
    Thrown want;  // none(): the library is called
  } cases[] = {
      {"32 nested", nested, none()},
      {"33 nested", tooDeep, iae("CreateDDCBasedESpec")},
      {"256 units", byName(nullptr, unit256), none()},
      {"257 units", byName(nullptr, unit256 + "b"), iae("CreateDDCStringESpec")},
      {"256-unit delimiters", byName(unit256.c_str(), "x"), none()},
      {"referral count past its bytes", hinted(referral(std::string("\x02\0\0\0\x09\0\0\0\0\0\0\0", 12)), byId(1)),
       iae("CreateDDCHintedESpec")},
      {"referral length past its bytes", hinted(referral(std::string("\x01\0\0\0\x09\0\0\0\x05\0\0\0ab", 14)), byId(1)),
       iae("CreateDDCHintedESpec")},
      {"referral of 3 bytes", hinted(referral("abc"), byId(1)), iae("CreateDDCHintedESpec")},
      {"null time stamp", tunedWithNull, npe("CreateDDCTunedESpec")},
      {"null specifier", nullptr, npe("resolve (with Constraint)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    Thrown t = resolve(nullptr, c.spec, &got);
    // An accepted specifier may still name no entry, so an MXException is allowed here; what
    // counts is that the call was recorded and the converter did not refuse.
    if (c.want == none()) {
      EXPECT_NE(got, "");
      EXPECT_NE(t.cls, "java.lang.IllegalArgumentException");
    } else {
      EXPECT_EQ(t, c.want);
      EXPECT_EQ(got, "") << "the library was called";
    }
  }
}

TEST_F(Specifiers, ResolveNameConstraints) {
  auto ints = [&](std::vector<jint> v) {
    jintArray a = env()->NewIntArray(static_cast<jsize>(v.size()));
    env()->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return a;
  };
  // The null exclude list arrives as [], and -1 among the transports as 4294967295. The
  // constructor's first number becomes the version and its second the minimum.
  jobject full = make("tarvex/moxel/MXResolveNameConstraint", "(II[I[I[I)V", static_cast<jint>(3), static_cast<jint>(7),
                      ints({1, 2}), nullptr, ints({9, -1}));
  struct Case {
    jobject constraint;
    std::string want;
  } cases[] = {
      {full, "version=3 flags=0 min=7 include=[1,2] exclude=[] transports=[9,4294967295] schema=null"},
      {nullptr, "version=0 flags=0 min=0 include=[] exclude=[] transports=[] schema=null"},
      {make("tarvex/moxel/MXResolveNameConstraint", "()V"),
       "version=0 flags=0 min=0 include=[] exclude=[] transports=[] schema=null"},
  };
  for (const Case& c : cases) {
    std::string got;
    resolve(c.constraint, byId(1), nullptr, &got);
    EXPECT_EQ(got, c.want);
  }
  // A class without the fields: all zeros, nothing thrown for the lookups.
  using Resolve = void (*)(JNIEnv*, jobject, jobject, jobject);
  auto native = reinterpret_cast<Resolve>(
      MoxlTest::native("Java_tarvex_moxel_MXContext_resolve__Ltarvex_moxel_MXResolveNameConstraint_2Ltarvex_moxel_MXESpec_2"));
  ASSERT_NE(native, nullptr);
  // Unlike a specifier, a constraint whose fields cannot be found is no error, so the lookups' own
  // exceptions must be cleared before the library is called.
  native(env(), newContext(), make("com/tarvex/testbed/moxel/BareObject", "()V"), byId(1));
  EXPECT_EQ(caught(), none());
  // The record still holds the loop's last call, because this one bypassed resolve() and its
  // clearing; back() picks the later of the two.
  EXPECT_EQ(calls("DDCResolveNameWithConstraint").back().arg("constraint")->text(),
            "version=0 flags=0 min=0 include=[] exclude=[] transports=[] schema=null");
}

}  // namespace
}  // namespace moxltest
