// Identity: login against the stored salted hash, logout, passwords never
// recorded, authentication, the console operator, the identity's name and
// rights, key pairs and public keys, and the messages of code 0.
#include <string>

#include "alloc_failure.h"
#include "dirserver/admin.h"
#include "dirserver/login.h"
#include "moxl_jvm.h"
#include "tarvex_moxel_MXContext.h"
#include "testsupport/u16.h"

namespace moxltest {
namespace {

using testsupport::u16;

// Exercises the identity methods of MXContext against a user entry whose password is set through
// the server's admin functions. SetUp points a new context at that entry, and login and
// verifyPassword, which take nothing but a password, work on the entry the context points at.
// Logging in then changes what later calls on the same context may do, so the order of steps
// within a test matters. Refusals by the bridge are told from errors of the library by counting
// the recorded calls.
constexpr const char* kUserName = "\\TREE\\system\\alice";

class Identity : public MoxlTest {
 protected:
  // The entry may still exist from an earlier test, so it is looked up before it is added. The
  // password is set each time because a test here changes it.
  void SetUp() override {
    MoxlTest::SetUp();
    if (dirserver::admin::resolve(kUserName, &user_) != 0) {
      ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "alice", "User", &user_), 0);
    }
    ASSERT_EQ(dirserver::admin::setUserPassword(kUserName, "s3cret"), 0);
    ctx_ = newContext(&handle_);
    ASSERT_EQ(DDCSetContextEntryID(handle_, user_), 0);
  }
  void login(const char* password) {
    jni().callVoid(ctx_, "login", "(Ljava/lang/String;)V", password != nullptr ? jni().str(password) : nullptr);
  }
  jboolean verify(jobject password) { return callBoolean(ctx_, "verifyPassword", "(Ljava/lang/String;)Z", password); }
  // No recorded argument of any call holds password bytes.
  void expectNoPasswordRecorded(const std::string& password) {
    // Covers what has been recorded up to now, so it belongs at the end of a test. The raw bytes
    // and the text form are both searched, since a password could show in one and not in the
    // other.
    for (const dirserver::Call& c : dirserver::calls())
      for (const dirserver::Arg& a : c.args) {
        const std::string bytes(a.bytes.begin(), a.bytes.end());
        EXPECT_EQ(bytes.find(password), std::string::npos) << c.function << " " << a.name;
        EXPECT_EQ(a.text().find(password), std::string::npos) << c.function << " " << a.name;
      }
  }

  uint32_t user_ = 0;
  // The library's handle of the same context that ctx_ wraps for Java, so a test can work on it
  // from either side.
  DDCContext handle_ = DDC_NO_CONTEXT;
  jobject ctx_ = nullptr;
};

TEST_F(Identity, LoginRightAndWrong) {
  login("wrong");
  EXPECT_EQ(caught(), mx("login", -669));
  login("s3cret");
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().text(jni().callObject(ctx_, "getIdentityName", "()Ljava/lang/String;")), kUserName);
  jni().callVoid(ctx_, "logout", "()V");
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().text(jni().callObject(ctx_, "getIdentityName", "()Ljava/lang/String;")), "");
  // A null password does nothing.
  login(nullptr);
  EXPECT_EQ(caught(), none());
  // The two calls are the wrong and the right password; the null one never left the bridge.
  EXPECT_EQ(calls("DDCLogin").size(), 2u);
  // Without an argument the method is a different one for the library: it logs in as public and
  // adds nothing to the DDCLogin count.
  jni().callVoid(ctx_, "login", "()V");
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCLoginAsPublic").size(), 1u);
  jni().callVoid(contextObject(4242), "logout", "()V");
  EXPECT_EQ(caught(), mx("logout", DDS_ERR_BAD_CONTEXT));
  expectNoPasswordRecorded("s3cret");
  expectNoPasswordRecorded("wrong");
}

TEST_F(Identity, VerifyAndChangePasswords) {
  EXPECT_EQ(verify(jni().str("s3cret")), JNI_TRUE);
  EXPECT_EQ(verify(jni().str("other")), JNI_FALSE);
  EXPECT_EQ(verify(nullptr), JNI_FALSE);  // no call
  EXPECT_EQ(calls("DDCVerifyPassword").size(), 2u);
  // The argument is recorded, but with no bytes, so a test can see that a password was passed
  // without seeing which.
  EXPECT_FALSE(calls("DDCVerifyPassword").at(0).arg("password")->bytes.size() > 0);

  const char* kChange = "(Ljava/lang/String;Ljava/lang/String;)V";
  jni().callVoid(ctx_, "changePassword", kChange, jni().str("s3cret"), nullptr);
  // Code 0 marks an error found by the bridge itself: no library call was made, so the text alone
  // tells what was wrong.
  EXPECT_EQ(caught(), mx("changePassword One or both passwords missing", 0));
  jni().callVoid(ctx_, "changePassword", kChange, nullptr, jni().str("x"));
  EXPECT_EQ(caught(), mx("changePassword One or both passwords missing", 0));
  EXPECT_TRUE(calls("DDCChangePassword").empty());
  jni().callVoid(ctx_, "changePassword", kChange, jni().str("s3cret"), jni().str("n3w"));
  EXPECT_EQ(caught(), mx("changePassword", DDS_ERR_NO_SUCH_ENTRY));  // not logged in
  // Changing a password needs a logged-in identity, while verifying one above did not. The same
  // two passwords that failed just before are accepted after this login.
  login("s3cret");
  jni().callVoid(ctx_, "changePassword", kChange, jni().str("bad"), jni().str("n3w"));
  EXPECT_EQ(caught(), mx("changePassword", -669));
  jni().callVoid(ctx_, "changePassword", kChange, jni().str("s3cret"), jni().str("n3w"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(verify(jni().str("n3w")), JNI_TRUE);
  // Passwords of any characters: the modified UTF-8 the machine gives.
  const std::u16string odd = u"p\u00E9\u0000x";
  jstring withNul = env()->NewString(reinterpret_cast<const jchar*>(odd.data()), 4);
  jni().callVoid(ctx_, "changePassword", kChange, jni().str("n3w"), withNul);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(verify(withNul), JNI_TRUE);
  expectNoPasswordRecorded("s3cret");
  expectNoPasswordRecorded("n3w");
}

TEST_F(Identity, IdentitiesAreDuplicated) {
  login("s3cret");
  DDCContext other = DDC_NO_CONTEXT;
  jobject target = newContext(&other);
  // The target never logs in itself; the name it reports afterwards can only have come from this
  // context.
  jni().callVoid(ctx_, "duplicateIdentity", "(Ltarvex/moxel/MXContext;)V", target);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().text(jni().callObject(target, "getIdentityName", "()Ljava/lang/String;")), kUserName);
  auto recorded = calls("DDCDuplicateContextIdentity");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arg("target")->number(), static_cast<uint32_t>(other));
  jni().callVoid(ctx_, "duplicateIdentity", "(Ltarvex/moxel/MXContext;)V", nullptr);
  // The exception carries the name duplicateContextIdentity, not that of the Java method. The null
  // target is found before the library is called, so the count stays at 1.
  EXPECT_EQ(caught(), npe("duplicateContextIdentity"));
  EXPECT_EQ(calls("DDCDuplicateContextIdentity").size(), 1u);
}

TEST_F(Identity, KeyPairs) {
  jni().callVoid(ctx_, "generateKeyPair", "(Ljava/lang/String;)V", nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_TRUE(calls("DDCGenerateKeyPair").empty());
  jni().callVoid(ctx_, "generateKeyPair", "(Ljava/lang/String;)V", jni().str("k"));
  EXPECT_EQ(caught(), mx("generateKeyPair", DDS_ERR_NO_SUCH_ENTRY));
  // Present but without bytes: the record shows that a password was handed over and leaves its
  // content out.
  EXPECT_TRUE(calls("DDCGenerateKeyPair").at(0).arg("password")->present);
  EXPECT_TRUE(calls("DDCGenerateKeyPair").at(0).arg("password")->bytes.empty());
}

TEST_F(Identity, AuthenticationAndTheMessagesOfCodeZero) {
  jni().callVoid(ctx_, "authenticate", "()V");
  EXPECT_EQ(caught(), none());
  // A null array and an empty one are treated alike: both are refused with code 0 before the
  // library is reached. The three bytes used afterwards are enough to get through.
  for (jbyteArray cert : {static_cast<jbyteArray>(nullptr), jni().byteArray("")}) {
    jni().callVoid(ctx_, "authenticate", "([B)V", cert);
    EXPECT_EQ(caught(), mx("authenticate (with key) No server certificate specified", 0));
  }
  EXPECT_TRUE(calls("DDCAuthenticateConnectionWithKey").empty());
  jni().callVoid(ctx_, "authenticate", "([B)V", jni().byteArray("DER"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCAuthenticateConnectionWithKey").size(), 1u);
}

TEST_F(Identity, ConsoleOperatorAndRights) {
  auto check = [&](jobject dn) { return callBoolean(ctx_, "checkConsoleOperator", "(Ljava/lang/String;)Z", dn); };
  EXPECT_EQ(check(nullptr), JNI_FALSE);
  EXPECT_TRUE(calls("DDCCheckConsoleOperator").empty());
  EXPECT_EQ(check(jni().str(kUserName)), JNI_FALSE);  // not logged in as her
  login("s3cret");
  // The question is the same as before the login, so the changed answer comes from the identity
  // alone.
  EXPECT_EQ(check(jni().str(kUserName)), JNI_TRUE);
  EXPECT_EQ(caught(), none());

  const char* kRights = "(Ljava/lang/String;Ljava/lang/String;)J";
  EXPECT_EQ(callLong(ctx_, "getEffectivePrivileges", kRights, jni().str(kUserName), jni().str("CN")), 0x3F);
  EXPECT_EQ(caught(), none());
  // The 0 returned next to the exception is not an answer. A caller must look at the exception
  // before reading 0 as having no rights.
  EXPECT_EQ(callLong(ctx_, "getEffectivePrivileges", kRights, jni().str("\\TREE\\nobody"), jni().str("CN")), 0);
  EXPECT_EQ(caught(), mx("getEffectivePrivileges", DDS_ERR_NO_SUCH_ENTRY));
  callLong(ctx_, "getEffectivePrivileges", kRights, nullptr, jni().str("CN"));
  EXPECT_EQ(caught(), npe("getEffectivePrivileges"));
  EXPECT_EQ(calls("DDCGetEffectivePrivileges").size(), 2u);
}

TEST_F(Identity, PublicKeysAndTheArgumentException) {
  jni().callVoid(ctx_, "setPublicKey", "([B)V", nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_TRUE(calls("DDCSetPublicKey").empty());
  jni().callVoid(ctx_, "setPublicKey", "([B)V", jni().byteArray("cert"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCSetPublicKey").size(), 1u);
  // When the copy cannot be made, only the argument exception is thrown,
  // and the library is not called (the natives linked into this program).
  {
    FailAllocation fail(1);
    Java_tarvex_moxel_MXContext_setPublicKey(env(), ctx_, jni().byteArray("cert"));
    // Makes sure that an allocation really failed, so the exception checked next has that cause
    // and no other. The block ends before the checks that follow it.
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(caught(), iae("setPublicKey"));
  // Still the one call from the successful attempt above.
  EXPECT_EQ(calls("DDCSetPublicKey").size(), 1u);
  // A password whose bytes cannot be had: code 555, no call.
  {
    FailAllocation fail(1);
    Java_tarvex_moxel_MXContext_login__Ljava_lang_String_2(env(), ctx_, jni().str("s3cret"));
  }
  EXPECT_EQ(caught(), mx("login", 555));
  {
    // Unlike login, which throws code 555, verifyPassword answers false and throws nothing when it
    // cannot get the bytes. False therefore does not prove that the password is wrong.
    FailAllocation fail(1);
    EXPECT_EQ(Java_tarvex_moxel_MXContext_verifyPassword(env(), ctx_, jni().str("s3cret")), JNI_FALSE);
  }
  EXPECT_EQ(caught(), none());
  EXPECT_TRUE(calls("DDCLogin").empty());
  EXPECT_TRUE(calls("DDCVerifyPassword").empty());
}

}  // namespace
}  // namespace moxltest
