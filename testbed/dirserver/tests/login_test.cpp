// User logins over a memory store: the salted hash set through the admin
// functions, DDCLogin and DDCLogout on a context's current entry.
#include "dirapi/login.h"
#include "dirserver/login.h"
#include "server_fixture.h"

namespace {

class LoginTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "admin", "User", &user_), 0);
  }
  // Logs ctx_ in as the user with the password.
  int loginAs(uint32_t entry, const char* password) {
    EXPECT_EQ(DDCSetContextEntryID(ctx_, entry), 0);
    return DDCLogin(ctx_, password);
  }
  const std::string admin_ = "\\TREE\\system\\admin";
  uint32_t user_ = 0;
};

TEST_F(LoginTest, OnlyTheStoredPasswordLogsIn) {
  EXPECT_EQ(loginAs(user_, "secret"), DDS_ERR_FAILED_AUTHENTICATION);  // none set yet
  ASSERT_EQ(dirserver::admin::setUserPassword(admin_, "secret"), 0);
  struct Case {
    const char* password;
    int rc;
  } cases[] = {
      {"secret", 0},
      {"Secret", DDS_ERR_FAILED_AUTHENTICATION},
      {"secret ", DDS_ERR_FAILED_AUTHENTICATION},
      {"", DDS_ERR_FAILED_AUTHENTICATION},
      {nullptr, DDS_ERR_FAILED_AUTHENTICATION},
  };
  for (const Case& c : cases) EXPECT_EQ(loginAs(user_, c.password), c.rc) << (c.password ? c.password : "null");
  // A new password replaces the old one; a cleared one lets no one in.
  ASSERT_EQ(dirserver::admin::setUserPassword(admin_, "other"), 0);
  EXPECT_EQ(loginAs(user_, "secret"), DDS_ERR_FAILED_AUTHENTICATION);
  EXPECT_EQ(loginAs(user_, "other"), 0);
  EXPECT_EQ(DDCLogout(ctx_), 0);
  EXPECT_EQ(DDCLogout(ctx_), 0);  // not logged in: still 0
  ASSERT_EQ(dirserver::admin::clearUserPassword(admin_), 0);
  EXPECT_EQ(loginAs(user_, "other"), DDS_ERR_FAILED_AUTHENTICATION);
}

TEST_F(LoginTest, TheHashIsNeitherAValueNorTheRecordedCall) {
  ASSERT_EQ(dirserver::admin::setUserPassword(admin_, "secret"), 0);
  std::vector<dirstore::Value> values;
  ASSERT_EQ(dirserver::admin::values(admin_, "", &values), 0);
  EXPECT_TRUE(values.empty());
  dirserver::clearCalls();
  EXPECT_EQ(loginAs(user_, "secret"), 0);
  auto calls = dirserver::calls("DDCLogin");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].detail, std::to_string(ctx_));
}

TEST_F(LoginTest, RefusalsOfContextEntryAndNames) {
  EXPECT_EQ(DDCLogin(ctx_, "secret"), DDS_ERR_NO_SUCH_ENTRY);  // no current entry
  EXPECT_EQ(DDCLogin(4242, "secret"), DDS_ERR_BAD_CONTEXT);
  EXPECT_EQ(DDCLogout(4242), DDS_ERR_BAD_CONTEXT);
  EXPECT_EQ(dirserver::admin::setUserPassword("\\TREE\\system\\nobody", "x"), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(dirserver::admin::setUserPassword("relative", "x"), DDS_ERR_ILLEGAL_NAME);
  EXPECT_EQ(dirserver::admin::clearUserPassword("\\TREE\\system\\nobody"), DDS_ERR_NO_SUCH_ENTRY);
}

// An entry that is given the id of a removed user does not get its password.
TEST_F(LoginTest, ARemovedUsersPasswordDoesNotPassToItsId) {
  ASSERT_EQ(dirserver::admin::setUserPassword(admin_, "secret"), 0);
  ASSERT_EQ(dirserver::admin::removeEntry(admin_), 0);
  dirserver::setClock(kNow + 10);
  uint32_t again = 0;
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "intruder", "User", &again), 0);
  ASSERT_EQ(again, user_) << "the store gave another id; the case does not arise";
  EXPECT_EQ(loginAs(again, "secret"), DDS_ERR_FAILED_AUTHENTICATION);
}

}  // namespace
