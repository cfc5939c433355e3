// Definition and partition classes that the class path lacks
// (MXAttributeDef, MXClassDef, MXPartitionInfo): the reads that build them
// end before any library call.
#include "moxl_jvm.h"

namespace moxltest {
namespace {

constexpr const char* kMoxel = "tarvex/moxel/Moxel";

class MissingDefinitionClasses : public MoxlTest {};

// The four reads end in two ways: the definition reads throw an MXException whose operation names
// the buffer step, and the partition reads leave the error of the failed class lookup pending.
TEST_F(MissingDefinitionClasses, ReadsEndBeforeTheCall) {
  jobject ctx = newContext();
  jni().callStaticObject(kMoxel, "readAttributeDef",
                         "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;)[Ltarvex/moxel/MXAttributeDef;", ctx, jlong{0},
                         nullptr);
  // caught() also clears the exception, which has to happen before the next call into Java.
  EXPECT_EQ(caught(), mx("readAttributeDef (To Buffer)", -1163014964));
  jni().callStaticObject(kMoxel, "readClassDef",
                         "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;)[Ltarvex/moxel/MXClassDef;", ctx, jlong{0},
                         nullptr);
  EXPECT_EQ(caught(), mx("readClassDef (To Buffer)", -1163014964));
  EXPECT_EQ(jni().callStaticObject(kMoxel, "getPartitionInfo",
                                   "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/MXPartitionInfo;", ctx,
                                   jni().str("S")),
            nullptr);
  // Just the class is compared, because the message is worded by the machine and not by the
  // bridge.
  EXPECT_EQ(caught().cls, "java.lang.NoClassDefFoundError");  // the machine's own
  jni().callStaticObject(kMoxel, "listPartitions",
                         "(Ltarvex/moxel/MXContext;JLjava/lang/String;)[Ltarvex/moxel/MXPartitionInfo;", ctx, jlong{0},
                         jni().str("S"));
  EXPECT_EQ(caught().cls, "java.lang.NoClassDefFoundError");
  // The record was cleared in MoxlTest::SetUp and is checked once here for all four reads.
  // newContext() does call the client, but through DDCCreateContext, which is not among these
  // names.
  EXPECT_TRUE(calls("DDCReadAttrDefToBuffer").empty());
  EXPECT_TRUE(calls("DDCReadClassDefToBuffer").empty());
  EXPECT_TRUE(calls("DDCGetPartitionInfo").empty());
  EXPECT_TRUE(calls("DDCListPartitionsToBuffer").empty());
}

}  // namespace
}  // namespace moxltest
