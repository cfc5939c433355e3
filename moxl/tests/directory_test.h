// Helpers of the schema, partition and iterator tests: Java arrays, long
// statics, ACL values, scripted result images.
#ifndef MOXL_TESTS_DIRECTORY_TEST_H
#define MOXL_TESTS_DIRECTORY_TEST_H

#include <string>
#include <vector>

#include "dirserver/images.h"
#include "moxl_jvm.h"

namespace moxltest {

class DirectoryTest : public MoxlTest {
 protected:
  static constexpr const char* kMoxel = "tarvex/moxel/Moxel";

  // A String[] of the texts; a null entry stays null.
  jobjectArray strings(const std::vector<const char*>& texts) {
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(texts.size()), jni().cls("java/lang/String"), nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] != nullptr) env()->SetObjectArrayElement(a, static_cast<jsize>(i), jni().str(texts[i]));
    return a;
  }
  // An array of class `cls` of the objects.
  jobjectArray objects(const char* cls, const std::vector<jobject>& items) {
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(items.size()), jni().cls(cls), nullptr);
    for (size_t i = 0; i < items.size(); ++i) env()->SetObjectArrayElement(a, static_cast<jsize>(i), items[i]);
    return a;
  }
  jobject stamp(jlong seconds, jint replica, jint event) {
    return jni().callStaticObject("tarvex/moxel/MXTimestamp", "ofSeconds", "(JII)Ltarvex/moxel/MXTimestamp;",
                                  seconds, replica, event);
  }
  // An MXAclValue of attribute "ACL".
  jobject acl(const char* attr, const char* trustee, jlong privileges) {
    return make("tarvex/moxel/MXAclValue",
                "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;Ljava/lang/String;Ljava/lang/String;J)V",
                jni().str("ACL"), jint{0}, jlong{0}, stamp(0, 0, 0), jni().str(attr), jni().str(trustee), privileges);
  }
  template <class... A>
  jlong callStaticLong(const char* cls, const char* name, const char* signature, A... args) {
    jclass c = jni().cls(cls);
    jmethodID m = env()->GetStaticMethodID(c, name, signature);
    if (m == nullptr) return 0;
    return env()->CallStaticLongMethod(c, m, args...);
  }
  // Scripts the next call of a to-buffer function: the image, its count.
  static void scriptImage(const std::string& function, const dirserver::Image& image, uint32_t count, int code = 0) {
    dirserver::scriptReply(function,
                           dirserver::Reply{code, {image.bytes(), dirserver::outU32(count), image.relocations()}});
  }
  // The string field of an object.
  std::string textField(jobject object, const char* name) {
    return jni().text(objectField(object, name, "Ljava/lang/String;"));
  }
  // The element of an object array.
  jobject at(jobject array, jsize i) { return env()->GetObjectArrayElement(static_cast<jobjectArray>(array), i); }
  jsize length(jobject array) { return array == nullptr ? -1 : env()->GetArrayLength(static_cast<jarray>(array)); }
  // The calls recorded by a Java callback double.
  jsize callbackCalls(jobject cb) {
    jobject list = objectField(cb, "calls", "Ljava/util/List;");
    return jni().callInt(list, "size", "()I");
  }
  // Argument `arg` of call `i` of a callback double.
  jobject callbackArg(jobject cb, jint i, jsize arg) {
    jobject list = objectField(cb, "calls", "Ljava/util/List;");
    jobject args = jni().callObject(list, "get", "(I)Ljava/lang/Object;", i);
    return at(args, arg);
  }
  void setIntField(jobject object, const char* name, jint value) {
    jclass c = env()->GetObjectClass(object);
    env()->SetIntField(object, env()->GetFieldID(c, name, "I"), value);
  }
};

}  // namespace moxltest

#endif
