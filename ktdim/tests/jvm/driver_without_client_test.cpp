// The Java driver object in a machine whose class path lacks the directory
// client's classes: the driver fails with the pending exception's code.
#include "dirapi/errors.h"
#include "jvm/driver_interface.h"
#include "jvm/machine.h"

namespace {

using ktdimtest::u16;

class DriverWithoutClientTest : public ktdimtest::MachineTest {};

TEST_F(DriverWithoutClientTest, AMissingClientClassFailsTheDriver) {
  const ktdimtest::u16string tree = u16("TREE"), dn = u16("\\TREE\\system\\DriverSet\\drv");
  KTDriverInterface* handle = nullptr;
  EXPECT_EQ(KTD_Init(tree.c_str(), dn.c_str(), env_, 0, &handle), KT_ERR_JAVA_EXCEPTION);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(pending(), "");
}

}  // namespace
