// The world of the PXFile tests: the bridge's test world (moxl_jvm.h) with
// the file-server double serving a fresh folder tree (volumes "SYS" and
// "VOL", each a folder) behind the stand-in's core-protocol requests, and
// helpers to call the natives and read what the double logged.
#ifndef MOXL_TESTS_FILES_FILE_WORLD_H
#define MOXL_TESTS_FILES_FILE_WORLD_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fileserver/fileserver.h"
#include "moxl_jvm.h"
#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"

namespace moxltest {

constexpr const char* kPXFile = "tarvex/moxel/PXFile";
constexpr const char* kRecorder = "tarvex/moxel/PXFileRecorder";

using Bytes = std::vector<uint8_t>;

class FileTest : public MoxlTest {
 protected:
  void SetUp() override {
    MoxlTest::SetUp();
    ASSERT_FALSE(root_.path().empty());
    for (const char* v : {"SYS", "VOL"}) ASSERT_EQ(::mkdir(root_.file(v).c_str(), 0700), 0);
    ASSERT_EQ(fileserver::start(root_.path()), 0);
    ctx_ = newContext();
  }
  void TearDown() override {
    fileserver::stop();
    MoxlTest::TearDown();
  }

  // A file or folder of the tree, by its path below the root ("SYS/a").
  std::string file(const std::string& name) const { return root_.file(name); }

  jobject ctx() const { return ctx_; }
  // The entry ID of a directory name ("\\TREE\\system").
  static uint32_t idOf(const std::string& name) {
    uint32_t id = 0;
    EXPECT_EQ(DDSGetLocalEntryID(testsupport::u16(name).c_str(), &id), 0) << name;
    return id;
  }
  jstring str(const std::string& text) { return jni().str(text); }

  // The bytes of the requests the double got: all, or of one function
  // (and subfunction).
  std::vector<Bytes> sent(uint32_t function, int subfunction = -1) {
    std::vector<Bytes> out;
    for (const auto& r : fileserver::log(function, subfunction)) out.push_back(r.bytes);
    return out;
  }
  size_t requests() { return fileserver::log().size(); }

  // Calls a static native of PXFile.
  template <class... A>
  void callVoid(const char* name, const char* signature, A... args) {
    jni().callStaticVoid(kPXFile, name, signature, args...);
  }
  template <class... A>
  jint callInt(const char* name, const char* signature, A... args) {
    return jni().callStaticInt(kPXFile, name, signature, args...);
  }
  template <class... A>
  jobject callObject(const char* name, const char* signature, A... args) {
    return jni().callStaticObject(kPXFile, name, signature, args...);
  }
  // The text of a result object (its toString()), "null" for null.
  std::string text(jobject o) {
    if (o == nullptr) return "null";
    return jni().text(jni().callObject(o, "toString", "()Ljava/lang/String;"));
  }

  // A recording callback; its lines.
  jobject recorder(jint stopAt = 0, jint stopCode = 0) { return make(kRecorder, "(II)V", stopAt, stopCode); }
  std::vector<std::string> lines(jobject rec) {
    return jni().texts(jni().callObject(rec, "lines", "()[Ljava/lang/String;"));
  }

  // A path structure as the tables give it: header, count, components.
  static Bytes path(const std::vector<std::string>& components) {
    Bytes b = {0, 0, 0, 0, 0, 0xFF, static_cast<uint8_t>(components.size())};
    for (const std::string& c : components) {
      b.push_back(static_cast<uint8_t>(c.size()));
      b.insert(b.end(), c.begin(), c.end());
    }
    return b;
  }
  static Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

 private:
  testsupport::TempDir root_{"files"};
  jobject ctx_ = nullptr;
};

}  // namespace moxltest

#endif
