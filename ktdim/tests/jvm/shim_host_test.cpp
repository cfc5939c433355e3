// The Driver double's shim host reads the module's event records as the
// module submits them: the element a record becomes in the document for the
// shim's execute, and records it cannot read (too short, a text outside the
// record or without its end) become an "event" element saying so.
#include <jni.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "dirapi/cache.h"
#include "jvm/machine.h"

namespace {

using namespace ktdimtest;

class ShimHostTest : public MachineTest {
 protected:
  // ShimHost.element over the bytes (null for a null array).
  std::string element(const std::vector<uint8_t>* bytes, bool loHi) {
    jclass host = env_->FindClass("com/tarvex/testbed/engine/ShimHost");
    if (host == nullptr) return "<" + pending() + ">";
    jmethodID m = env_->GetStaticMethodID(host, "element", "([BZ)Ljava/lang/String;");
    if (m == nullptr) return "<" + pending() + ">";
    jbyteArray array = nullptr;
    if (bytes != nullptr) {
      array = env_->NewByteArray(static_cast<jsize>(bytes->size()));
      env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes->size()),
                               reinterpret_cast<const jbyte*>(bytes->data()));
    }
    auto s = static_cast<jstring>(env_->CallStaticObjectMethod(host, m, array, loHi ? JNI_TRUE : JNI_FALSE));
    const std::string thrown = pending();
    if (!thrown.empty()) return "<threw " + thrown + ">";
    return s == nullptr ? "<null>" : jvmtest::text(env_, s);
  }
};

// A record as the server's cache holds it, with its header numbers set.
std::vector<uint8_t> record(const char* type, const char* name, const char* newName, const char* attr,
                            uint32_t action, uint32_t entryID = 42, uint32_t stamp = kClock,
                            uint32_t counter = 7) {
  const u16string t = u16(type ? type : ""), n = u16(name ? name : ""), nn = u16(newName ? newName : ""),
                  a = u16(attr ? attr : "");
  KTIM_EVENT* e = KTIM_EVENT::newEvent(type ? t.c_str() : nullptr, name ? n.c_str() : nullptr, nullptr,
                                       newName ? nn.c_str() : nullptr, attr ? a.c_str() : nullptr, nullptr);
  if (e == nullptr) return {};
  e->VAction = action;
  e->VEntryID = entryID;
  e->VEventTimeStamp = stamp;
  e->VEventCounter = counter;
  const auto* p = reinterpret_cast<const uint8_t*>(e);
  std::vector<uint8_t> out(p, p + e->VStructSize);
  KTIM_EVENT::destroy(e);
  return out;
}

void setWord(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes->data() + offset, &value, 4);
}

TEST_F(ShimHostTest, RecordsBecomeElementsOfTheExecuteDocument) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* element;
  };
  const Case cases[] = {
      {"value added", record("User", "\\TREE\\alice", nullptr, "Description", 9),
       "<modify class-name=\"User\" src-dn=\"\\TREE\\alice\" attr-name=\"Description\" action=\"9\" "
       "src-entry-id=\"42\" event-id=\"1000000000#7\"/>"},
      {"entry added", record("User", "\\TREE\\bob", nullptr, nullptr, 4, 43, kClock, 8),
       "<add class-name=\"User\" src-dn=\"\\TREE\\bob\" action=\"4\" src-entry-id=\"43\" "
       "event-id=\"1000000000#8\"/>"},
      {"renamed, markup in the names", record(nullptr, "\\TREE\\a<b", "\\TREE\\\"c\"&d", nullptr, 8),
       "<rename src-dn=\"\\TREE\\a&lt;b\" new-dn=\"\\TREE\\&quot;c&quot;&amp;d\" action=\"8\" "
       "src-entry-id=\"42\" event-id=\"1000000000#7\"/>"},
      {"entry removed", record(nullptr, "\\TREE\\x", nullptr, nullptr, 5),
       "<delete src-dn=\"\\TREE\\x\" action=\"5\" src-entry-id=\"42\" event-id=\"1000000000#7\"/>"},
      {"an action of no element of its own", record(nullptr, nullptr, nullptr, nullptr, 2, 0, 0, 0),
       "<event action=\"2\" src-entry-id=\"0\" event-id=\"0#0\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_EQ(element(&c.bytes, true), c.element);
  }
  // Texts high byte first when the module says so.
  std::vector<uint8_t> hiLo = cases[0].bytes;
  for (size_t i = 60; i + 1 < hiLo.size(); i += 2) std::swap(hiLo[i], hiLo[i + 1]);
  EXPECT_EQ(element(&hiLo, false), cases[0].element);
}

TEST_F(ShimHostTest, UnreadableRecordsSayWhyAndReadNothingOutside) {
  std::vector<uint8_t> shortRecord(59, 0);
  std::vector<uint8_t> outside = record("User", nullptr, nullptr, nullptr, 9);
  setWord(&outside, 4, 100000);  // the class name's offset, past the end
  std::vector<uint8_t> inHeader = record("User", nullptr, nullptr, nullptr, 9);
  setWord(&inHeader, 4, 8);  // inside the header
  std::vector<uint8_t> endless = record(nullptr, nullptr, nullptr, nullptr, 9);
  endless.resize(64, 'x');  // four text bytes without a 0 unit at the end
  setWord(&endless, 0, 64);
  setWord(&endless, 8, 60);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    std::string element;
  };
  const Case cases[] = {
      {"no array", nullptr, "<event malformed=\"null\"/>"},
      {"shorter than the header", &shortRecord, "<event malformed=\"59 bytes\"/>"},
      {"a text past the end", &outside,
       "<event malformed=\"text offset 100000 outside the record\" action=\"9\" src-entry-id=\"42\" "
       "event-id=\"1000000000#7\"/>"},
      {"a text inside the header", &inHeader,
       "<event malformed=\"text offset 8 outside the record\" action=\"9\" src-entry-id=\"42\" "
       "event-id=\"1000000000#7\"/>"},
      {"a text without its end", &endless,
       "<event malformed=\"text at 60 without its end\" action=\"9\" src-entry-id=\"42\" "
       "event-id=\"1000000000#7\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(element(c.bytes, true), c.element);
  }
}

}  // namespace
