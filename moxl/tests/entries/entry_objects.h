// What the tests of entries, filters, callbacks and references share: a
// fixture that sets Java fields, makes values, filters and expressions, and
// reads what the callback doubles recorded.
#ifndef MOXL_TESTS_ENTRIES_ENTRY_OBJECTS_H
#define MOXL_TESTS_ENTRIES_ENTRY_OBJECTS_H

#include <string>
#include <vector>

#include "dirserver/admin.h"
#include "moxl_jvm.h"
#include "testsupport/u16.h"

namespace moxltest {

constexpr const char* kMoxelClass = "tarvex/moxel/Moxel";
constexpr const char* kStampSig = "Ltarvex/moxel/MXTimestamp;";

class EntryTest : public MoxlTest {
 protected:
  jfieldID field(jobject o, const char* name, const char* sig) {
    jclass c = env()->GetObjectClass(o);
    jfieldID f = env()->GetFieldID(c, name, sig);
    env()->DeleteLocalRef(c);
    return f;
  }
  void setBool(jobject o, const char* name, bool v) { env()->SetBooleanField(o, field(o, name, "Z"), v); }
  void setInt(jobject o, const char* name, jint v) { env()->SetIntField(o, field(o, name, "I"), v); }
  void setLong(jobject o, const char* name, jlong v) { env()->SetLongField(o, field(o, name, "J"), v); }
  void setObject(jobject o, const char* name, const char* sig, jobject v) {
    env()->SetObjectField(o, field(o, name, sig), v);
  }
  void setText(jobject o, const char* name, const std::string& v) {
    setObject(o, name, "Ljava/lang/String;", jni().str(v));
  }
  std::string textField(jobject o, const char* name) {
    return jni().text(objectField(o, name, "Ljava/lang/String;"));
  }
  bool nullField(jobject o, const char* name, const char* sig = "Ljava/lang/String;") {
    return objectField(o, name, sig) == nullptr;
  }

  jobject stamp(jlong seconds, jint replica, jint event) {
    return jni().callStaticObject("tarvex/moxel/MXTimestamp", "ofSeconds", "(JII)Ltarvex/moxel/MXTimestamp;",
                                  seconds, replica, event);
  }
  // A case-ignoring string value (syntax 3).
  jobject ciValue(const std::string& attr, const std::string& text, jint operation = 0) {
    return make("tarvex/moxel/MXCIstringValue",
                "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;Ljava/lang/String;)V", jni().str(attr), operation,
                static_cast<jlong>(0), stamp(1700000000, 1, 2), jni().str(text));
  }
  jobjectArray strings(const std::vector<const char*>& texts) {
    jclass sc = env()->FindClass("java/lang/String");
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(texts.size()), sc, nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] != nullptr) env()->SetObjectArrayElement(a, static_cast<jsize>(i), jni().str(texts[i]));
    return a;
  }
  jobjectArray objects(const char* cls, const std::vector<jobject>& items) {
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(items.size()), env()->FindClass(cls), nullptr);
    for (size_t i = 0; i < items.size(); ++i) env()->SetObjectArrayElement(a, static_cast<jsize>(i), items[i]);
    return a;
  }
  jobject leaf(jobject value) {
    return jni().callStaticObject("tarvex/moxel/MXSearchExp", "leaf",
                                  "(Ltarvex/moxel/MXValue;)Ltarvex/moxel/MXSearchExp;", value);
  }
  jobject op(jint tag, const std::vector<jobject>& operands) {
    return jni().callStaticObject("tarvex/moxel/MXSearchExp", "of",
                                  "(I[Ltarvex/moxel/MXSearchExp;)Ltarvex/moxel/MXSearchExp;", tag,
                                  objects("tarvex/moxel/MXSearchExp", operands));
  }
  jobject searchFilter(jobject sexp = nullptr) {
    jobject f = make("tarvex/moxel/MXSearchFilter", "()V");
    setObject(f, "sexp", "Ltarvex/moxel/MXSearchExp;", sexp);
    return f;
  }

  // A callback double ("MXEntryInfoCB", ...) returning `result`; the call
  // numbered throwAt throws.
  jobject callback(const char* name, jint result = 0, jint throwAt = -1) {
    jobject cb = make((std::string("tarvex/moxel/") + name).c_str(), "()V");
    setInt(cb, "result", result);
    setInt(cb, "throwAt", throwAt);
    return cb;
  }
  jint callCount(jobject cb) { return jni().callInt(cb, "count", "()I"); }
  jobject callArg(jobject cb, jint call, jint index) {
    return jni().callObject(cb, "arg", "(II)Ljava/lang/Object;", call, index);
  }
  std::string setters(jobject info) { return jni().text(jni().callObject(info, "setters", "()Ljava/lang/String;")); }
  std::string describe(jobject value) {
    return jni().text(jni().callObject(value, "describe", "()Ljava/lang/String;"));
  }
  // toString() of an object, "null" for null.
  std::string shown(jobject o) {
    return o == nullptr ? "null" : jni().text(jni().callObject(o, "toString", "()Ljava/lang/String;"));
  }
};

// Entries of the directory for one test: an "Organizational Unit" named
// after the test below "\TREE\system", what the test adds below it, all
// removed again when the test ends.
class EntryWorld : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    base_ = std::string("\\TREE\\system\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", testName(), "Organizational Unit", &baseId_), 0);
    made_.push_back(base_);
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) dirserver::admin::removeEntry(*it);
    EntryTest::TearDown();
  }
  static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  // The absolute name of `rel` below the test's entry ("" for itself).
  std::string at(const std::string& rel) const { return rel.empty() ? base_ : base_ + "\\" + rel; }
  // Adds `rdn` of a class below `parent` (relative); its id.
  uint32_t add(const std::string& parent, const std::string& rdn, const char* cls = "User") {
    uint32_t id = 0;
    EXPECT_EQ(dirserver::admin::addEntry(at(parent), rdn, cls, &id), 0) << rdn;
    made_.push_back(at(parent.empty() ? rdn : parent + "\\" + rdn));
    return id;
  }
  // Notes an entry a test made through the bridge, for removal.
  void made(const std::string& rel) { made_.push_back(at(rel)); }
  // Adds a text value (the store keeps the units alone).
  void text(const std::string& rel, const std::string& attr, const std::u16string& t, uint32_t syntax = 3) {
    const auto* p = reinterpret_cast<const uint8_t*>(t.data());
    EXPECT_EQ(dirserver::admin::addValue(at(rel), attr, syntax, dirstore::Bytes(p, p + t.size() * 2)), 0);
  }
  // A new context whose current entry is `rel`, as an MXContext.
  jobject contextAt(const std::string& rel, DDCContext* handle = nullptr) {
    DDCContext h = DDC_NO_CONTEXT;
    jobject c = newContext(&h);
    uint32_t id = 0;
    EXPECT_EQ(dirserver::admin::resolve(at(rel), &id), 0) << rel;
    EXPECT_EQ(DDCSetContextEntryID(h, id), 0);
    if (handle != nullptr) *handle = h;
    return c;
  }
  uint32_t baseId_ = 0;

 private:
  std::string base_;
  std::vector<std::string> made_;
};

}  // namespace moxltest

#endif
