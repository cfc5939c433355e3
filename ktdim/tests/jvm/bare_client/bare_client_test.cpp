// The Java driver object in a machine whose directory client class has no
// initialize: the driver starts, and its going stops no client.
#include "dirapi/errors.h"
#include "jvm/driver_interface.h"
#include "jvm/machine.h"

namespace {

using ktdimtest::u16;

class BareClientTest : public ktdimtest::MachineTest {};

TEST_F(BareClientTest, AClientWithoutInitializeIsTolerated) {
  const ktdimtest::u16string tree = u16("TREE"), dn = u16("\\TREE\\system\\DriverSet\\drv");
  KTDriverInterface* handle = nullptr;
  ASSERT_EQ(KTD_Init(tree.c_str(), dn.c_str(), env_, 0, &handle), 0);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(pending(), "");
  KTD_Shutdown(&handle);
  jclass moxel = env_->FindClass("tarvex/moxel/Moxel");
  ASSERT_NE(moxel, nullptr);
  EXPECT_EQ(env_->CallStaticIntMethod(moxel, env_->GetStaticMethodID(moxel, "cleanupCalls", "()I")), 0);
  EXPECT_EQ(pending(), "");
}

}  // namespace
