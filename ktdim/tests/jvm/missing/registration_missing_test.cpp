// Registration on a class path that lacks a class in the middle of the
// table (NativeQuery): one trace line naming it, false, the count as it
// was; the rows before it stay registered, the later ones are not.
#include <jni.h>

#include "dirserver/dirserver.h"
#include "jni/server_interface.h"
#include "jvm/machine.h"
#include "jvm/registration_probe.h"

namespace {

using ktdimtest::RegistrationProbe;

class MissingClassTest : public ktdimtest::MachineTest {};

TEST_F(MissingClassTest, AMissingClassStopsTheRegistration) {
  RegistrationProbe probe(env_);
  const int inits = probe.initCalls();
  for (int attempt = 0; attempt < 2; ++attempt) {
    dirserver::clearTraces();
    EXPECT_FALSE(KTServerInterface::RegisterNatives(env_));
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(KTServerInterface::getRegistrationCount(), 0);
    EXPECT_FALSE(KTServerInterface::hasClassReferences());
    const auto traced = dirserver::traces();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].colour, 12);
    EXPECT_EQ(traced[0].text,
              "Vantix Registration Error: Cannot find class: com/tarvex/qel/vantix/engine/NativeQuery");
    EXPECT_EQ(probe.callEarly(), "");
    EXPECT_EQ(probe.callLate(), RegistrationProbe::kUnlinked);
    EXPECT_EQ(probe.initCalls(), inits);
  }
}

}  // namespace
