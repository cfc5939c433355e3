// Counted registration of the natives: the first registration makes every
// native callable from Java (and calls the error stream's init), only the
// last unregistration takes them away again.
#include <jni.h>

#include <string>

#include "dirserver/dirserver.h"
#include "jni/server_interface.h"
#include "jvm/machine.h"
#include "jvm/registration_probe.h"

namespace {

using ktdimtest::RegistrationProbe;

// Each test drives the static registration count of KTServerInterface itself, so this fixture
// registers nothing in advance and puts the count back to 0 afterwards.
class RegistrationTest : public ktdimtest::MachineTest {
 protected:
  // Undoes whatever registrations a test left, also when an ASSERT stopped it halfway. The count
  // is static, so a leftover would break the next test's opening check for 0. It comes before the
  // base's TearDown because it still uses env_.
  void TearDown() override {
    while (KTServerInterface::getRegistrationCount() > 0) KTServerInterface::UnregisterNatives(env_);
    MachineTest::TearDown();
  }
};

TEST_F(RegistrationTest, NativesStayRegisteredWhileADriverObjectStands) {
  RegistrationProbe probe(env_);
  ASSERT_EQ(KTServerInterface::getRegistrationCount(), 0);
  EXPECT_FALSE(KTServerInterface::hasClassReferences());
  EXPECT_EQ(probe.callLate(), RegistrationProbe::kUnlinked);
  // Taken as a baseline, so that the later checks compare differences and do not depend on
  // registrations made earlier in the same machine.
  const int inits = probe.initCalls();

  ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  EXPECT_EQ(pending(), "");
  EXPECT_TRUE(KTServerInterface::hasClassReferences());
  EXPECT_EQ(probe.initCalls(), inits + 1);
  EXPECT_EQ(probe.callEarly(), "");
  EXPECT_EQ(probe.callLate(), RegistrationProbe::kLinked);

  // A second and third driver object: counted only.
  ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  EXPECT_EQ(KTServerInterface::getRegistrationCount(), 3);
  EXPECT_EQ(probe.initCalls(), inits + 1);
  // Two of three registrations are given back, which leaves the count at 1 and the natives linked.
  KTServerInterface::UnregisterNatives(env_);
  KTServerInterface::UnregisterNatives(env_);
  EXPECT_EQ(probe.callLate(), RegistrationProbe::kLinked);
  EXPECT_TRUE(KTServerInterface::hasClassReferences());

  KTServerInterface::UnregisterNatives(env_);
  EXPECT_EQ(KTServerInterface::getRegistrationCount(), 0);
  EXPECT_FALSE(KTServerInterface::hasClassReferences());
  EXPECT_EQ(probe.callLate(), RegistrationProbe::kUnlinked);
  EXPECT_EQ(probe.callEarly(), RegistrationProbe::kUnlinked);

  // An unpaired unregistration changes nothing; a new first one registers
  // again.
  KTServerInterface::UnregisterNatives(env_);
  EXPECT_EQ(KTServerInterface::getRegistrationCount(), 0);
  ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  EXPECT_EQ(probe.callLate(), RegistrationProbe::kLinked);
  EXPECT_EQ(probe.initCalls(), inits + 2);
  EXPECT_TRUE(dirserver::traces().empty());
}

TEST_F(RegistrationTest, APendingExceptionDoesNotStopTheRegistration) {
  RegistrationProbe probe(env_);
  jclass error = env_->FindClass("java/lang/IllegalStateException");
  ASSERT_NE(error, nullptr);
  // A result of 0 means the exception was really thrown, so the registration below is entered with
  // it pending.
  ASSERT_EQ(env_->ThrowNew(error, "left by the caller"), 0);
  ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  // The registration succeeds and the caller's exception is gone afterwards, so the probe's JNI
  // calls start with none pending.
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(probe.callLate(), RegistrationProbe::kLinked);
}

}  // namespace
