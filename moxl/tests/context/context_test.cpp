// Contexts: creation and duplication with their flag, epochs and holders,
// flags, base names, the current entry, iterations, locale, name forms and
// the server's information.
#include <string>

#include "dirserver/admin.h"
#include "moxl_jvm.h"
#include "tarvex_moxel_MXContext.h"
#include "testsupport/u16.h"

namespace moxltest {
namespace {

using testsupport::u16;

// Calls the native methods of MXContext from Java and checks both ends of each call: what Java
// gets back (holders, buffers, return values, the exception) and what reached the library, read
// from its recorded calls. A test builds a context object, invokes a method by name and signature,
// and asks caught() for the exception before it goes on. The record runs through the whole test
// and holds the test's own direct DDC calls too, so a count covers all earlier steps. An unchanged
// count is how a test shows that bad arguments were refused before the library was reached.
constexpr const char* kHolders = "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;)V";

// A null reference becomes the word "null" in text(), so a method that threw or returned null
// fails a comparison with a readable value instead of being read as a Java string.
class Contexts : public MoxlTest {
 protected:
  // Calls a (Ljava/lang/String;...)Ljava/lang/String; method and takes its text.
  std::string text(jobject s) { return s != nullptr ? jni().text(s) : "null"; }
};

TEST_F(Contexts, CreatedWithFlagFourAndEpochOne) {
  jobject ctx = contextObject(-1, 0);
  // Both holders start at -7, a value neither result can have here, so what is read later must
  // have been written by the call.
  jobject h = holderInt(-7), e = holderInt(-7);
  jni().callVoid(ctx, "createContext", kHolders, h, e);
  ASSERT_EQ(caught(), none());
  const DDCContext handle = intValue(h);
  EXPECT_EQ(intValue(e), 1);
  // The mask limits the check to this one flag; other bits that the library may set on a new
  // context do not matter here.
  EXPECT_EQ(DDCContextFlags(handle) & 0x4, 0x4);
  auto created = calls("DDCCreateContext");
  ASSERT_EQ(created.size(), 1u);
  // This direct call is recorded like those of the bridge, so it is the first of the two frees
  // counted at the end; the second comes from made.freeContext().
  EXPECT_EQ(DDCFreeContext(handle), 0);
  // The Java helper stores what the holders brought.
  jobject made = jni().callStaticObject("tarvex/moxel/MXContext", "create", "()Ltarvex/moxel/MXContext;");
  ASSERT_EQ(caught(), none());
  EXPECT_GT(intField(made, "handle"), 0);
  jni().callVoid(made, "freeContext", "()V");
  EXPECT_EQ(calls("DDCFreeContext").size(), 2u);
}

TEST_F(Contexts, AFailingFlagCallFreesTheNewContext) {
  // The context already exists when setting its flag fails, so the native method has to undo the
  // creation itself. Without that the handle would be lost, because the exception is all the
  // caller gets.
  dirserver::failCalls("DDCSetContextFlags", -601, 1);
  jobject h = holderInt(-7), e = holderInt(-7);
  jni().callVoid(contextObject(-1, 0), "createContext", kHolders, h, e);
  EXPECT_EQ(caught(), mx("createContext", -601));
  // The holder keeps its old value, so Java never sees the handle of a context that has been freed
  // again.
  EXPECT_EQ(intValue(h), -7);
  auto created = calls("DDCCreateContext"), freed = calls("DDCFreeContext");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].detail, created[0].detail);  // the context just made
  // Holders that cannot take the context leave none behind either.
  jni().callVoid(contextObject(-1, 0), "createContext", kHolders, nullptr, e);
  EXPECT_EQ(caught(), npe("createContext"));
  using Create = void (*)(JNIEnv*, jobject, jobject, jobject);
  // The exported function is called directly because the object passed next is not an MXInt, which
  // the Java method's signature asks for.
  auto create = reinterpret_cast<Create>(native("Java_tarvex_moxel_MXContext_createContext"));
  ASSERT_NE(create, nullptr);
  jobject bare = make("com/tarvex/testbed/moxel/HolderWithoutValue", "()V");
  create(env(), contextObject(-1, 0), bare, e);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchFieldError");
  // Three attempts gave two creations, so one of the unusable holders was noticed before the
  // library was asked. The equal number of frees shows that each context made was also released.
  EXPECT_EQ(calls("DDCCreateContext").size(), 2u);
  EXPECT_EQ(calls("DDCFreeContext").size(), 2u);
}

TEST_F(Contexts, DuplicatesAndTheirEpochs) {
  DDCContext source = DDC_NO_CONTEXT;
  jobject ctx = newContext(&source);
  jobject h = holderInt(), e = holderInt(-7);
  jni().callVoid(ctx, "duplicateContext", kHolders, h, e);
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(intValue(e), 1);
  EXPECT_NE(intValue(h), source);
  // The holder has the only copy of the new handle and the next call overwrites it, so each
  // duplicate is freed before the holder is used again.
  DDCFreeContext(intValue(h));
  // With flags: 0x4 is added, and the epoch is 0.
  jni().callVoid(ctx, "duplicateContext", "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;J)V", h, e,
                 static_cast<jlong>(0));
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(intValue(e), 0);
  EXPECT_EQ(calls("DDCDuplicateContextEx").at(0).arg("flags")->number(), 4u);
  EXPECT_EQ(DDCContextFlags(intValue(h)), 4);
  DDCFreeContext(intValue(h));
  // The flags come as a Java long, but the library takes 32 bits. 0x100000003 is cut to 0x3, and
  // with 0x4 added the library receives 0x7.
  jni().callVoid(ctx, "duplicateContext", "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;J)V", h, e,
                 static_cast<jlong>(0x100000003LL));
  EXPECT_EQ(calls("DDCDuplicateContextEx").at(1).arg("flags")->number(), 7u);
  DDCFreeContext(intValue(h));
  jni().callVoid(contextObject(4242), "duplicateContext", kHolders, h, e);
  EXPECT_EQ(caught(), mx("duplicateContext", DDS_ERR_BAD_CONTEXT));
}

TEST_F(Contexts, FlagFourIsNeverCleared) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  // Both bits that the Java call will ask to clear are set first, straight in the library, so that
  // clearing them could show.
  ASSERT_EQ(DDCSetContextFlags(h, 0x4 | 0x10, 0), 0);
  jni().callVoid(ctx, "setContextFlags", "(II)V", static_cast<jint>(0x2), static_cast<jint>(0x4 | 0x10));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().callInt(ctx, "getContextFlags", "()I"), 0x4 | 0x2);
  // The request to clear 0x14 loses its 0x4 bit on the way and arrives as 0x10, written as -16.
  // From 0x14 the flags thus go to 0x14 + 0x2 - 0x10 = 0x6.
  EXPECT_EQ(calls("DDCSetContextFlags").back().detail, std::to_string(h) + " +2 -16");
  // A bad handle's flags come back as the library gives them.
  EXPECT_EQ(jni().callInt(contextObject(4242), "getContextFlags", "()I"), DDS_ERR_BAD_CONTEXT);
  // No exception comes with the code, so a Java caller has to tell a negative result from real
  // flags itself.
  EXPECT_EQ(caught(), none());
}

TEST_F(Contexts, FreeingNoContextCallsNothing) {
  jni().callVoid(contextObject(-1), "freeContext", "()V");
  using Free = void (*)(JNIEnv*, jobject);
  // The local name free is a pointer to the exported native function, not the C library's free.
  // The direct call lets the test pass an object that is not an MXContext.
  auto free = reinterpret_cast<Free>(native("Java_tarvex_moxel_MXContext_freeContext"));
  ASSERT_NE(free, nullptr);
  free(env(), make("com/tarvex/testbed/moxel/BareObject", "()V"));
  EXPECT_EQ(caught(), none());
  EXPECT_TRUE(calls("DDCFreeContext").empty());
}

TEST_F(Contexts, BaseNames) {
  jobject ctx = newContext();
  jni().callVoid(ctx, "setBaseDN", "(Ljava/lang/String;Ljava/lang/String;)V", jni().str("TREE\\system"), nullptr);
  ASSERT_EQ(caught(), none());
  // The buffers start with text so that replacing can be told from appending: "old" must be gone
  // afterwards. The delimiters were set as null, yet a full set comes back.
  jobject dn = stringBuffer("old"), delims = stringBuffer("old");
  jni().callVoid(ctx, "getBaseDN", "(Ljava/lang/StringBuffer;Ljava/lang/StringBuffer;)V", dn, delims);
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(bufferText(dn), "\\TREE\\system");
  EXPECT_EQ(bufferText(delims), "RU\\=+/");
  // 257 units and 19 delimiter units fit; one more does not, and the
  // library is not called.
  jni().callVoid(ctx, "setBaseDN", "(Ljava/lang/String;Ljava/lang/String;)V", jni().str(std::string(257, 'x')),
                 jni().str(std::string(19, 'y')));
  // The library's own error is the proof that the lengths were accepted, since a length refused by
  // the bridge gives the argument exception instead.
  EXPECT_EQ(caught(), mx("setBaseDN", DDS_ERR_ILLEGAL_NAME));
  // Taken after the accepted calls, so the two refused ones, 258 units of name and 20 of
  // delimiters, must leave it as it is.
  const size_t before = calls("DDCSetContextBaseDN").size();
  jni().callVoid(ctx, "setBaseDN", "(Ljava/lang/String;Ljava/lang/String;)V", jni().str(std::string(258, 'x')), nullptr);
  EXPECT_EQ(caught(), iae("setBaseDN"));
  jni().callVoid(ctx, "setBaseDN", "(Ljava/lang/String;Ljava/lang/String;)V", jni().str("TREE"),
                 jni().str(std::string(20, 'y')));
  EXPECT_EQ(caught(), iae("setBaseDN"));
  EXPECT_EQ(calls("DDCSetContextBaseDN").size(), before);
  // A null name is passed as null (the tree root, to the stand-in).
  jni().callVoid(ctx, "setBaseDN", "(Ljava/lang/String;Ljava/lang/String;)V", nullptr, nullptr);
  EXPECT_EQ(caught(), none());
  jni().callVoid(ctx, "getBaseDN", "(Ljava/lang/StringBuffer;Ljava/lang/StringBuffer;)V", nullptr, delims);
  EXPECT_EQ(caught(), npe("getBaseDN"));
}

TEST_F(Contexts, CurrentEntryIds) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  uint32_t set = 0;
  ASSERT_EQ(dirserver::admin::resolve(dirserver::admin::driverSetName(), &set), 0);
  jni().callVoid(ctx, "setEntryID", "(J)V", static_cast<jlong>(set) | (1LL << 32));  // the low 32 bits
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(callLong(ctx, "getEntryID", "()J"), static_cast<jlong>(set));
  EXPECT_EQ(caught(), none());
  // Of these replies just -1 counts as a failure. -2 is handed to Java as a plain value, so a
  // negative result does not by itself mean an error. The value wanted in the first row is not
  // compared, because that call throws.
  struct Case {
    int reply;
    jlong want;
    Thrown thrown;
  } cases[] = {{-1, -1, mx("getEntryID", -1)}, {-2, -2, none()}, {7, 7, none()}};
  for (const Case& c : cases) {
    dirserver::scriptReply("DDCContextEntryID", dirserver::Reply{c.reply, {}});
    const jlong got = callLong(ctx, "getEntryID", "()J");
    EXPECT_EQ(caught(), c.thrown);
    if (c.thrown == none()) {
      EXPECT_EQ(got, c.want);
    }
  }
  jni().callVoid(ctx, "setEntryID", "(J)V", static_cast<jlong>(4242));
  EXPECT_EQ(caught(), mx("setEntryID", DDS_ERR_NO_SUCH_ENTRY));
}

TEST_F(Contexts, IterationsAndStreams) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  // Starting at 5 shows that both holders are written even when no iteration is running.
  jobject handle = holderLong(5), data = holderLong(5);
  jni().callVoid(ctx, "getIterationInfo", "(JLtarvex/moxel/MXLong;Ltarvex/moxel/MXLong;)V",
                 static_cast<jlong>(DDC_VERB_LIST), handle, data);
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(longValue(handle), 4294967295LL);  // none running: DDS_NO_ID, zero-extended
  EXPECT_EQ(longValue(data), 0);
  jni().callVoid(ctx, "getIterationInfo", "(JLtarvex/moxel/MXLong;Ltarvex/moxel/MXLong;)V", static_cast<jlong>(7),
                 nullptr, nullptr);
  // The holders are null as well, and still the library's code is thrown, not a null pointer
  // exception: a failed call is reported before the holders are touched.
  EXPECT_EQ(caught(), mx("getIterationInfo", DDS_ERR_INVALID_REQUEST));
  jni().callVoid(ctx, "setIterationInfo", "(JJJ)V", static_cast<jlong>(DDC_VERB_READ), static_cast<jlong>(-1),
                 static_cast<jlong>(0));
  EXPECT_EQ(caught(), none());
  // Nothing in this test started iteration 3, and closing it still succeeds. The next call differs
  // only in its verb, and that is what gets refused.
  jni().callVoid(ctx, "closeIteration", "(JJ)V", static_cast<jlong>(3), static_cast<jlong>(DDC_VERB_LIST));
  EXPECT_EQ(caught(), none());
  jni().callVoid(ctx, "closeIteration", "(JJ)V", static_cast<jlong>(3), static_cast<jlong>(9));
  EXPECT_EQ(caught(), mx("closeIteration", DDS_ERR_INVALID_REQUEST));
  EXPECT_EQ(callLong(ctx, "getStreamSize", "()J"), 65536);
  // Four 0xFF bytes are the largest unsigned 32-bit size. Java must get 4294967295 and not -1, so
  // the value has to be widened without its sign.
  dirserver::scriptReply("DDCGetContextStreamSize", dirserver::Reply{0, {{0xFF, 0xFF, 0xFF, 0xFF}}});
  EXPECT_EQ(callLong(ctx, "getStreamSize", "()J"), 4294967295LL);
  EXPECT_EQ(caught(), none());
}

TEST_F(Contexts, LocaleSendsOneUnit) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  jni().callVoid(ctx, "setLocale", "(IILjava/lang/String;Ljava/lang/String;)V", static_cast<jint>(1252),
                 static_cast<jint>(44), jni().str("#"), jni().str("XY"));
  ASSERT_EQ(caught(), none());
  auto set = calls("DDCSetContextLocale");
  ASSERT_EQ(set.size(), 1u);
  // Of the two characters in "XY" the first alone is sent, and the longer string is not an error.
  EXPECT_EQ(set[0].arg("unicodeNoMap")->number(), static_cast<uint32_t>('X'));
  EXPECT_EQ(set[0].arg("localNoMap")->bytes, std::vector<uint8_t>({'#'}));
  jobject page = holderInt(), country = holderInt(), local = stringBuffer("keep"), unit = stringBuffer("");
  jni().callVoid(ctx, "getLocale",
                 "(Ltarvex/moxel/MXInt;Ltarvex/moxel/MXInt;Ljava/lang/StringBuffer;Ljava/lang/StringBuffer;)V", page,
                 country, local, unit);
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(intValue(page), 1252);
  EXPECT_EQ(intValue(country), 44);
  EXPECT_EQ(bufferText(unit), "X");
  EXPECT_EQ(bufferText(local), "keep");  // no Java argument gets the local character
  // A null local character passes null; the 16-bit one is required.
  jni().callVoid(ctx, "setLocale", "(IILjava/lang/String;Ljava/lang/String;)V", static_cast<jint>(1),
                 static_cast<jint>(1), nullptr, jni().str("?"));
  EXPECT_EQ(caught(), none());
  EXPECT_FALSE(calls("DDCSetContextLocale").back().arg("localNoMap")->present);
  jni().callVoid(ctx, "setLocale", "(IILjava/lang/String;Ljava/lang/String;)V", static_cast<jint>(1),
                 static_cast<jint>(1), nullptr, nullptr);
  EXPECT_EQ(caught(), npe("setLocale"));
  // The two calls are the first one and the one with a null local character; the third was refused
  // before it reached the library.
  EXPECT_EQ(calls("DDCSetContextLocale").size(), 2u);
}

TEST_F(Contexts, NameForms) {
  jobject ctx = newContext();
  auto call = [&](const char* method, const char* sig, auto... args) {
    return jni().callObject(ctx, method, sig, args...);
  };
  EXPECT_EQ(text(call("localizeDN", "(Ljava/lang/String;)Ljava/lang/String;", jni().str("system\\DriverSet"))),
            "\\TREE\\system\\DriverSet");
  EXPECT_EQ(text(call("standardizeDN", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                      jni().str("system\\server"), nullptr)),
            ".CN=server.O=system.T=TREE.");
  // A null tree name reaches the library as an absent argument, and the result still ends in
  // T=TREE.
  EXPECT_FALSE(calls("DDCStandardizeDN").at(0).arg("treeName")->present);
  // The tree name matches without regard to case, and the result carries the tree's own spelling,
  // not the caller's. A name that differs in more than case fails below.
  EXPECT_EQ(text(call("standardizeDN", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                      jni().str("system"), jni().str("tree"))),
            ".O=system.T=TREE.");
  EXPECT_EQ(caught(), none());
  call("standardizeDN", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", jni().str("system"),
       jni().str("OTHER"));
  EXPECT_EQ(caught(), mx("standardizeDN", DDS_ERR_NO_SUCH_ENTRY));
  // A null source gives null, without a call.
  EXPECT_EQ(call("standardizeDN", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", nullptr, nullptr),
            nullptr);
  // The three calls are those with the null tree, "tree" and "OTHER"; the null source adds none.
  EXPECT_EQ(calls("DDCStandardizeDN").size(), 3u);
  call("localizeDN", "(Ljava/lang/String;)Ljava/lang/String;", nullptr);
  EXPECT_EQ(caught(), npe("localizeDN"));
  // The limit is the one for base names: 258 units are one too many, and the bridge refuses them
  // itself.
  call("localizeDN", "(Ljava/lang/String;)Ljava/lang/String;", jni().str(std::string(258, 'n')));
  EXPECT_EQ(caught(), iae("localizeDN"));
  EXPECT_EQ(calls("DDCLocalizeDN").size(), 1u);
}

TEST_F(Contexts, CompatibilityAndLocality) {
  DDCContext h = DDC_NO_CONTEXT;
  jobject ctx = newContext(&h);
  jobject build = holderLong(-1);
  EXPECT_EQ(text(jni().callObject(ctx, "getCompatInfo", "(Ltarvex/moxel/MXLong;)Ljava/lang/String;", build)),
            "Vantix directory stand-in 1.0");
  EXPECT_EQ(longValue(build), 19);
  // The build holder is optional, unlike the holders of createContext: a null one is passed over
  // without an exception.
  jni().callObject(ctx, "getCompatInfo", "(Ltarvex/moxel/MXLong;)Ljava/lang/String;", nullptr);
  EXPECT_EQ(caught(), none());
  // setLocal passes the task id (the process id since the start).
  jni().callVoid(ctx, "setLocal", "(I)V", static_cast<jint>(12));
  EXPECT_EQ(caught(), none());
  uint32_t task = 0, conn = 0;
  // Reading the context back through the library shows both values that setLocal sent, the
  // connection 12 from Java and the task id supplied by the native side.
  ASSERT_EQ(DCGetContextInfo(h, &task, &conn), 0);
  EXPECT_EQ(task, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(conn, 12u);
  jni().callVoid(contextObject(4242), "setLocal", "(I)V", static_cast<jint>(1));
  // The message names setContextLocal, not the Java method setLocal, which matters to code that
  // compares messages.
  EXPECT_EQ(caught(), mx("setContextLocal", DDS_ERR_BAD_CONTEXT));
}

}  // namespace
}  // namespace moxltest
