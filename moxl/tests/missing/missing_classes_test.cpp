// Classes the bridge builds that the class path lacks (MXAddress,
// MXBacklinkValue, MXNetworkAddress, MXPingInfo, MXReferral): each lookup
// that fails gets its exception, and the library is not called when the
// class is needed before the call.
#include <string>

#include "moxl_jvm.h"
#include "names/names.h"
#include "values/values.h"

namespace moxltest {
namespace {

class MissingClasses : public MoxlTest {};

TEST_F(MissingClasses, ConvertersNameThemselves) {
  const unicode server[] = {'s', 0};
  DDCBACKLINK link{1, server};
  DDCVALUE v{};
  v.syntax = SYN_BACK_LINK;
  v.data = &link;
  EXPECT_EQ(CreateMXValueObject(env(), &v), nullptr);
  EXPECT_EQ(caught(), iae("GetMXBackLinkValue"));

  DDCADDRESS a{9, 0, 0, 0, nullptr};
  EXPECT_EQ(CreateMXAddress(env(), &a), nullptr);
  EXPECT_EQ(caught(), iae("GetMXAddress"));
  EXPECT_EQ(CreateMXNetworkAddress(env(), 9, 0, nullptr), nullptr);
  EXPECT_EQ(caught(), iae("CreateMXNetworkAddress"));
  EXPECT_EQ(CreateMXReferral(env(), nullptr), nullptr);
  EXPECT_EQ(caught(), iae("CreateMXReferral"));
  // A value that holds a referral fails with the referral's text.
  DDCREPLICA replica{server, 1, 2, 3, nullptr};
  v.syntax = SYN_REPLICA_POINTER;
  v.data = &replica;
  EXPECT_EQ(CreateMXValueObject(env(), &v), nullptr);
  EXPECT_EQ(caught(), iae("CreateMXReferral"));
}

TEST_F(MissingClasses, NativesThatBuildThem) {
  jobject ctx = newContext();
  EXPECT_EQ(jni().callObject(ctx, "ping", "()Ltarvex/moxel/MXPingInfo;"), nullptr);
  EXPECT_EQ(caught(), iae("ping"));
  EXPECT_TRUE(calls("DDCPingEx").empty());

  jobject spec = jni().callStaticObject("tarvex/moxel/MXESpec", "byId", "(I)Ltarvex/moxel/MXESpec;",
                                        static_cast<jint>(1));
  jni().callObject(ctx, "getAddressesOfEntry",
                   "(Ltarvex/moxel/MXResolverConstraint;Ltarvex/moxel/MXESpec;Ltarvex/moxel/MXInt;)[Ltarvex/moxel/MXAddress;",
                   nullptr, spec, nullptr);
  EXPECT_EQ(caught(), iae("getAddressesOfEntry"));

  jni().callStaticObject("tarvex/moxel/Moxel", "wireDecomposeReferral", "([B)[Ltarvex/moxel/MXNetworkAddress;",
                         jni().byteArray(std::string(4, '\0')));
  EXPECT_EQ(caught(), oom("wireDecomposeReferral"));
}

}  // namespace
}  // namespace moxltest
