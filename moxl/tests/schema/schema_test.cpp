// Schema natives: containable classes, definitions both ways, ACL lists,
// the flags-only read and the callback forms.
#include <string>
#include <vector>

#include "directory_test.h"

namespace moxltest {
namespace {

using dirserver::Image;

// The native names here have several overloads each, such as array and callback forms; the
// descriptor picks the one under test.
constexpr const char* kListSig = "(Ltarvex/moxel/MXContext;)[Ljava/lang/String;";
constexpr const char* kReadAttrSig = "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;)[Ltarvex/moxel/MXAttributeDef;";
constexpr const char* kReadClassSig = "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;)[Ltarvex/moxel/MXClassDef;";
constexpr const char* kModifySig =
    "(Ltarvex/moxel/MXContext;Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ltarvex/moxel/MXAclValue;"
    "[Ltarvex/moxel/MXAclValue;)V";
// Name, constraints, syntax, lower limit, upper limit and ASN.1 bytes, in this order. Limits are
// Java longs although the library has 32 bits for them.
constexpr const char* kAttrDefSig = "(Ljava/lang/String;JIJJ[B)V";

// An image of `names` class name pointers followed by their texts.
Image nameImage(const std::vector<std::u16string>& names) {
  // Two passes are needed: the pointers have to stand side by side from offset 0 as an array, so
  // no text may be appended until the last slot is reserved.
  Image img;
  std::vector<size_t> slots;
  for (size_t i = 0; i < names.size(); ++i) slots.push_back(img.slot());
  for (size_t i = 0; i < names.size(); ++i) img.point(slots[i], img.text(names[i]));
  return img;
}

// Appends an attribute definition value; its offset.
size_t attrValue(Image& img, uint32_t flags, uint32_t syntax, uint32_t lower, uint32_t upper, const std::string& asn) {
  img.align();
  // The offset of the first word is the address of the whole value, which a definition slot is
  // later pointed to. It is taken after align(), or it would name the padding.
  const size_t at = img.u32(flags);
  img.u32(syntax);
  img.u32(lower);
  img.u32(upper);
  // The size is written as given, even above 32, because tests use 33 and 40 to provoke a refusal.
  img.u32(static_cast<uint32_t>(asn.size()));
  const size_t asnSlot = img.slot();
  // Without bytes the slot stays null and the size is 0.
  if (!asn.empty()) img.point(asnSlot, img.raw(asn.data(), asn.size()));
  return at;
}

// Appends a null-terminated list of text pointers; its offset.
size_t textList(Image& img, const std::vector<std::u16string>& texts) {
  std::vector<size_t> slots;
  const size_t at = img.slot();
  slots.push_back(at);
  // One slot more than there are texts: the loop runs from 1 through size(), and the last slot
  // stays null as the end mark. An empty list is thus a single null slot, which differs from no
  // list at all.
  for (size_t i = 1; i <= texts.size(); ++i) slots.push_back(img.slot());
  for (size_t i = 0; i < texts.size(); ++i) img.point(slots[i], img.text(texts[i]));
  return at;
}

// Replies are built as byte images with pointers between their parts, handed over by scriptImage
// with an item count. Sending tests go the other way and compare the text form in which the
// library recorded its arguments, where "null" means that no list was passed.
class Schema : public DirectoryTest {
 protected:
  // The definition is named "def" on purpose: defineAttribute also gets a name as its own
  // argument, and the recorded one shows which of the two is sent.
  jobject attrDef(jlong flags, jint syntax, jlong lower, jlong upper, jbyteArray asn) {
    return make("tarvex/moxel/MXAttributeDef", kAttrDefSig, jni().str("def"), flags, syntax, lower, upper, asn);
  }
  // A null name stays a Java null, so tests can check what modifyClass does without a class.
  void modify(jobject ctx, const char* name, jobjectArray add, jobjectArray del, jobjectArray addAcls,
              jobjectArray delAcls) {
    jni().callStaticVoid(kMoxel, "modifyClass", kModifySig, ctx, name ? jni().str(name) : nullptr, add, del, addAcls,
                         delAcls);
  }
  jobjectArray acls(const std::vector<jobject>& items) { return objects("tarvex/moxel/MXAclValue", items); }
};

// Names of two batches of different size have to end up in one array, in order. The bridge goes on
// asking until a batch is empty.
TEST_F(Schema, ContainableClassesAreGatheredFromEveryBatch) {
  jobject ctx = newContext();
  scriptImage("DDCListContainableClassesToBuffer", nameImage({u"User", u"Group", u"Organizational Unit"}), 3);
  scriptImage("DDCListContainableClassesToBuffer", nameImage({u"Locality", u"Printer"}), 2);
  jobject names = jni().callStaticObject(kMoxel, "listContainableClasses", kListSig, ctx);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(jni().texts(names),
            (std::vector<std::string>{"User", "Group", "Organizational Unit", "Locality", "Printer"}));
  auto recorded = calls("DDCListContainableClassesToBuffer");
  ASSERT_EQ(recorded.size(), 3u);  // the third yields nothing
  for (const auto& c : recorded) {
    // Both limits are checked for the three requests, so the bridge may not shrink its buffer as
    // it goes on.
    EXPECT_EQ(c.arg("itemSize")->number(), 64512u);
    EXPECT_EQ(c.arg("bufferSize")->number(), 64512u);
  }

  dirserver::clearCalls();
  // No reply is scripted here, so the first batch is already empty; the result is an empty array,
  // not null.
  EXPECT_EQ(length(jni().callStaticObject(kMoxel, "listContainableClasses", kListSig, ctx)), 0);
  EXPECT_EQ(caught(), none());
  dirserver::scriptReply("DDCListContainableClassesToBuffer", dirserver::Reply{-601, {}});
  // On failure the array is null, which sets it apart from the empty list above.
  EXPECT_EQ(jni().callStaticObject(kMoxel, "listContainableClasses", kListSig, ctx), nullptr);
  EXPECT_EQ(caught(), mx("listContainableClasses", -601));
  jni().callStaticObject(kMoxel, "listContainableClasses", kListSig, nullptr);
  EXPECT_EQ(caught(), npe("listContainableClasses"));
}

// Counts and sizes from the library are held against the space they could occupy. What cannot fit
// ends in -255 instead of a read beyond the reply.
TEST_F(Schema, CountsAndIdentifiersPastTheirBytesAreRefused) {
  jobject ctx = newContext();
  // A name needs an 8-byte pointer, so 64512 bytes hold 8064. The reply claims 8065 and has one.
  scriptImage("DDCListContainableClassesToBuffer", nameImage({u"User"}), 64512 / 8 + 1);
  jni().callStaticObject(kMoxel, "listContainableClasses", kListSig, ctx);
  EXPECT_EQ(caught(), mx("listContainableClasses", -255));

  Image img;
  const size_t rec = img.slot(), def = img.slot();
  img.point(rec, img.text(u"cn"));
  // The identifier field holds 32 bytes; a size of 40 is refused, not cut, when reading.
  img.point(def, attrValue(img, 0, 3, 0, 0, std::string(40, 'x')));
  scriptImage("DDCReadAttrDefToBuffer", img, 1);
  jni().callStaticObject(kMoxel, "readAttributeDef", kReadAttrSig, ctx, jlong{0}, nullptr);
  EXPECT_EQ(caught(), mx("readAttributeDef (To Buffer)", -255));
  // A class record is two pointers, 16 bytes, so at most 4032 fit and 4033 is refused.
  scriptImage("DDCReadClassDefToBuffer", img, 64512 / 16 + 1);
  jni().callStaticObject(kMoxel, "readClassDef", kReadClassSig, ctx, jlong{0}, nullptr);
  EXPECT_EQ(caught(), mx("readClassDef (To Buffer)", -255));
}

TEST_F(Schema, AttributeDefinitionsAreRead) {
  jobject ctx = newContext();
  Image img;
  // A record is a pair of pointers, name and value. The pairs of both records have to be adjacent,
  // so all four slots come before any text or value.
  const size_t r0 = img.slot(), d0 = img.slot();
  const size_t r1 = img.slot();
  img.slot();  // no value
  img.point(r0, img.text(u"Surname"));
  img.point(d0, attrValue(img, 0xFFFFFFFFu, 3, 1, 64, "\x2a\x86"));
  img.point(r1, img.text(u"Bare"));
  scriptImage("DDCReadAttrDefToBuffer", img, 2);
  // 0x100000003 arrives as infoType 3. The null between the two names is left out of the list
  // sent, which is recorded as "Surname|Bare".
  jobject defs = jni().callStaticObject(kMoxel, "readAttributeDef", kReadAttrSig, ctx, jlong{0x100000003},
                                        strings({"Surname", nullptr, "Bare"}));
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(length(defs), 2);
  // The second record has a name but a null value pointer, so its numbers must be zero and its
  // identifier null, not leftovers of the first record.
  jobject full = at(defs, 0), bare = at(defs, 1);
  EXPECT_EQ(textField(full, "name"), "Surname");
  EXPECT_EQ(longField(full, "constraints"), 4294967295LL);  // widened without sign
  EXPECT_EQ(intField(full, "syntax"), 3);
  EXPECT_EQ(longField(full, "lowerLimit"), 1);
  EXPECT_EQ(longField(full, "upperLimit"), 64);
  // Two bytes are expected, the size stored in the value, and not the full 32-byte field.
  EXPECT_EQ(jni().bytes(objectField(full, "asnOneID", "[B")), "\x2a\x86");
  EXPECT_EQ(textField(bare, "name"), "Bare");
  EXPECT_EQ(longField(bare, "constraints"), 0);
  EXPECT_EQ(intField(bare, "syntax"), 0);
  EXPECT_EQ(longField(bare, "upperLimit"), 0);
  EXPECT_EQ(objectField(bare, "asnOneID", "[B"), nullptr);
  auto recorded = calls("DDCReadAttrDefToBuffer");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].arg("infoType")->number(), 3u);
  EXPECT_EQ(recorded[0].arg("names")->text(), "Surname|Bare");

  // Names that are none pass no list.
  for (jobjectArray names : {static_cast<jobjectArray>(nullptr), strings({}), strings({nullptr, nullptr})}) {
    // Three forms of no names are tried: null, an empty array and an array of nulls. Clearing
    // first makes at(0) the request of the current form.
    dirserver::clearCalls();
    jni().callStaticObject(kMoxel, "readAttributeDef", kReadAttrSig, ctx, jlong{1}, names);
    EXPECT_EQ(caught(), none());
    EXPECT_EQ(calls("DDCReadAttrDefToBuffer").at(0).arg("names")->text(), "null");
  }
}

// A class value is reached through several levels of pointers: record to value, value to list,
// list to text, and for ACLs one level more. The image is built from the outer parts inwards,
// filling a slot once its target exists.
TEST_F(Schema, ClassDefinitionsAreRead) {
  jobject ctx = newContext();
  Image img;
  const size_t r0 = img.slot(), d0 = img.slot();
  const size_t r1 = img.slot(), d1 = img.slot();
  img.point(r0, img.text(u"Person"));
  // Value: flags, asn1 size, asn1, five lists, ACLs.
  img.align();
  // Bit 31 is set to show that the characteristics are widened without sign: 0x80000001 becomes
  // 2147483649 in Java.
  const size_t v0 = img.u32(0x80000001u);
  img.u32(0);
  img.slot();
  const size_t lists = img.slot();
  // The five list pointers have to follow one another. Elements of a braced list are evaluated
  // left to right, so these slot() calls run in the order written.
  std::vector<size_t> listSlots{lists, img.slot(), img.slot(), img.slot(), img.slot()};
  const size_t aclSlot = img.slot();
  img.point(listSlots[0], textList(img, {u"Top"}));
  img.point(listSlots[1], textList(img, {u"Organization", u"Organizational Unit"}));
  // Two kinds of missing list are covered: this fourth one points to an end mark alone, while the
  // third slot is left null. Both must give an empty array in Java.
  img.point(listSlots[3], textList(img, {}));
  img.point(listSlots[4], textList(img, {u"Title"}));
  const size_t aclList = img.slot();
  // Reserved and left null, it ends the ACL list after one record.
  img.slot();
  // An ACL record is the privileges word followed by the pointers to attribute and trustee.
  const size_t aclRec = img.u32(0x0Fu);
  const size_t attrSlot = img.slot(), trusteeSlot = img.slot();
  img.point(attrSlot, img.text(u"[Entry Rights]"));
  img.point(trusteeSlot, img.text(u"[Root]"));
  img.point(aclList, aclRec);
  // An ACL hangs one level deeper than a text: the value's slot leads to the list, and the list's
  // slot to the record.
  img.point(aclSlot, aclList);
  img.point(d0, v0);
  // A second class whose ACL list holds only its terminator.
  img.point(r1, img.text(u"Empty"));
  img.align();
  const size_t v1 = img.u32(0);
  img.u32(0);
  for (int i = 0; i < 6; ++i) img.slot();
  const size_t emptyAcl = img.size() - 8;
  img.point(emptyAcl, img.slot());
  img.point(d1, v1);
  scriptImage("DDCReadClassDefToBuffer", img, 2);

  jobject defs = jni().callStaticObject(kMoxel, "readClassDef", kReadClassSig, ctx, jlong{1}, nullptr);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(length(defs), 2);
  jobject person = at(defs, 0);
  constexpr const char* kStrings = "[Ljava/lang/String;";
  EXPECT_EQ(textField(person, "name"), "Person");
  EXPECT_EQ(longField(person, "characteristics"), 0x80000001LL);
  EXPECT_EQ(jni().texts(objectField(person, "superClasses", kStrings)), std::vector<std::string>{"Top"});
  EXPECT_EQ(jni().texts(objectField(person, "containmentClasses", kStrings)),
            (std::vector<std::string>{"Organization", "Organizational Unit"}));
  // The null pointer (naming) and the empty list (mandatory) look the same from Java.
  EXPECT_EQ(length(objectField(person, "namingAttributes", kStrings)), 0);
  EXPECT_EQ(length(objectField(person, "mandatoryAttributes", kStrings)), 0);
  EXPECT_EQ(jni().texts(objectField(person, "optionalAttributes", kStrings)), std::vector<std::string>{"Title"});
  jobject aclsOf = objectField(person, "defaultAcls", "[Ltarvex/moxel/MXAclValue;");
  ASSERT_EQ(length(aclsOf), 1);
  EXPECT_EQ(textField(at(aclsOf, 0), "attrName"), "[Entry Rights]");
  EXPECT_EQ(textField(at(aclsOf, 0), "trusteeDN"), "[Root]");
  EXPECT_EQ(longField(at(aclsOf, 0), "privileges"), 0x0F);
  EXPECT_EQ(objectField(person, "asnOneID", "[B"), nullptr);
  EXPECT_EQ(objectField(at(defs, 1), "defaultAcls", "[Ltarvex/moxel/MXAclValue;"), nullptr);
}

TEST_F(Schema, DefinitionsAreSentAsJavaHasThem) {
  jobject ctx = newContext();
  // 40 bytes are more than the 32 the library's field holds. When sending, the identifier is cut
  // to 32, while the same excess is refused when reading.
  const std::string asn(40, '\x07');
  jni().callStaticVoid(kMoxel, "defineAttribute",
                       "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXAttributeDef;)V", ctx,
                       jni().str("Badge"), attrDef(0x100000005LL, 9, -1, 0x200000010LL, jni().byteArray(asn)));
  EXPECT_EQ(caught(), none());
  auto recorded = calls("DDCDefineAttribute");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arg("attributeName")->text(), "Badge");
  // Java longs keep their low 32 bits on the way out: 0x100000005 becomes 5, -1 becomes 0xFFFFFFFF
  // and 0x200000010 becomes 0x10.
  EXPECT_EQ(recorded[0].arg("flags")->number(), 5u);
  EXPECT_EQ(recorded[0].arg("syntax")->number(), 9u);
  EXPECT_EQ(recorded[0].arg("lowerLimit")->number(), 0xFFFFFFFFu);
  EXPECT_EQ(recorded[0].arg("upperLimit")->number(), 0x10u);
  EXPECT_EQ(recorded[0].arg("asn1Size")->number(), 32u);
  EXPECT_EQ(recorded[0].arg("asn1ID")->bytes, std::vector<uint8_t>(32, 7));

  // The arguments mix the ways a list can be thin: a lone null (containment), no array
  // (mandatory), a null between two names (optional) and a null before the one ACL.
  jobject classDef = make("tarvex/moxel/MXClassDef",
                          "(Ljava/lang/String;J[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;"
                          "[Ljava/lang/String;[Ljava/lang/String;[Ltarvex/moxel/MXAclValue;[B)V",
                          jni().str("Device"), jlong{3}, strings({"Top"}), strings({nullptr}), strings({"CN"}),
                          nullptr, strings({"Owner", nullptr, "Serial"}),
                          acls({nullptr, acl("[All Attributes Rights]", "[Public]", 2)}), jni().byteArray(""));
  jni().callStaticVoid(kMoxel, "defineClass", "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXClassDef;)V",
                       ctx, jni().str("Device"), classDef);
  EXPECT_EQ(caught(), none());
  auto classes = calls("DDCDefineClass");
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].arg("flags")->number(), 3u);
  EXPECT_EQ(classes[0].arg("super")->text(), "Top");
  // A list with nothing but nulls is sent as no list, just like the missing mandatory array.
  EXPECT_EQ(classes[0].arg("containment")->text(), "null");
  EXPECT_EQ(classes[0].arg("naming")->text(), "CN");
  EXPECT_EQ(classes[0].arg("mandatory")->text(), "null");
  EXPECT_EQ(classes[0].arg("optional")->text(), "Owner|Serial");
  // The text form is count, then privileges, attribute and trustee. The null in front is not
  // counted, so the count is 1.
  EXPECT_EQ(classes[0].arg("defaultACLs")->text(), "1:[2,[All Attributes Rights],[Public]]");
  EXPECT_EQ(classes[0].arg("asn1Size")->number(), 0u);

  // Nothing to define: no call, nothing thrown.
  dirserver::clearCalls();
  jni().callStaticVoid(kMoxel, "defineAttribute",
                       "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXAttributeDef;)V", ctx,
                       jni().str("Badge"), nullptr);
  // A missing class name is passed over silently, like the missing definition above; a name of 257
  // characters, in contrast, is an illegal argument.
  jni().callStaticVoid(kMoxel, "defineClass", "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXClassDef;)V",
                       ctx, nullptr, classDef);
  EXPECT_EQ(caught(), none());
  jni().callStaticVoid(kMoxel, "defineClass", "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXClassDef;)V",
                       ctx, jni().str(std::string(257, 'n')), classDef);
  EXPECT_EQ(caught(), iae("defineClass"));
  dirserver::scriptReply("DDCDefineClass", dirserver::Reply{-611, {}});
  jni().callStaticVoid(kMoxel, "defineClass", "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXClassDef;)V",
                       ctx, jni().str("Device"), classDef);
  EXPECT_EQ(caught(), mx("defineClass", -611));
  // Of the four calls since clearing, just the one answered with -611 may have reached the
  // library.
  EXPECT_EQ(calls("DDCDefineAttribute").size() + calls("DDCDefineClass").size(), 1u);
}

// ACL lists differ from name lists: an array of nulls stays a list with no entries, "0:[]", and
// only a null array is passed as none, "0:null".
TEST_F(Schema, AclListsOfModifyClass) {
  jobject ctx = newContext();
  struct Case {
    jobjectArray add, del;
    // Nulls are closed up, so the second row turns three elements into two entries, each with its
    // own privileges, attribute and trustee.
    const char* addText;
    const char* delText;
  } cases[] = {
      {acls({nullptr, nullptr}), nullptr, "0:[]", "0:null"},
      {acls({acl("a", "t1", 1), nullptr, acl("b", "t2", 4)}), acls({}), "2:[1,a,t1;4,b,t2]", "0:[]"},
  };
  for (const Case& c : cases) {
    // Calls of the row before would break the size check below.
    dirserver::clearCalls();
    modify(ctx, "User", strings({"Title"}), nullptr, c.add, c.del);
    EXPECT_EQ(caught(), none());
    auto recorded = calls("DDCModifyClassDefinition");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].arg("className")->text(), "User");
    EXPECT_EQ(recorded[0].arg("addOptionals")->text(), "Title");
    EXPECT_EQ(recorded[0].arg("delOptionals")->text(), "null");
    EXPECT_EQ(recorded[0].arg("addACLs")->text(), c.addText);
    EXPECT_EQ(recorded[0].arg("delACLs")->text(), c.delText);
  }
  // An element that is not an ACL value is refused before any call.
  // (99: no syntax, no record; 21: a syntax without data.)
  dirserver::clearCalls();
  for (jint syntax : {99, 21}) {
    jobject wrong = acl("a", "t", 1);
    setIntField(wrong, "syntax", syntax);
    // The good ACL in front shows that one wrong element refuses the whole list; nothing is sent
    // in part.
    modify(ctx, "User", nullptr, nullptr, acls({acl("ok", "t", 1), wrong}), nullptr);
    EXPECT_EQ(caught(), iae("GetDDCACLList")) << syntax;
  }
  // Without a class name the call ends quietly, as defineClass does.
  modify(ctx, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_TRUE(calls("DDCModifyClassDefinition").empty());
}

TEST_F(Schema, OptionalsAreAddedOnlyWhenThereAreSome) {
  jobject ctx = newContext();
  constexpr const char* kSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;[Ljava/lang/String;)V";
  // Unlike a read, where no names is a valid request, adding nothing is not worth a call, so all
  // three forms must leave the library alone.
  for (jobjectArray names : {static_cast<jobjectArray>(nullptr), strings({}), strings({nullptr})}) {
    jni().callStaticVoid(kMoxel, "addOptionalsToClass", kSig, ctx, jni().str("User"), names);
    EXPECT_EQ(caught(), none());
  }
  EXPECT_TRUE(calls("DDCAddOptionalsToClass").empty());
  // One real name among nulls is enough, and it is sent without the null.
  jni().callStaticVoid(kMoxel, "addOptionalsToClass", kSig, ctx, jni().str("User"), strings({nullptr, "Badge"}));
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(calls("DDCAddOptionalsToClass").size(), 1u);
  EXPECT_EQ(calls("DDCAddOptionalsToClass")[0].arg("optionals")->text(), "Badge");
}

// Calls with a single name share their rules: a null name does nothing, a failure throws with the
// method's own name as text.
TEST_F(Schema, SimpleCallsAndTheirErrors) {
  jobject ctx = newContext();
  constexpr const char* kNameSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)V";
  struct Case {
    const char* method;
    const char* function;
    const char* arg;
  } cases[] = {{"undefineClass", "DDCRemoveClass", "className"},
               {"undefineAttribute", "DDCRemoveAttributeDefinition", "attributeName"}};
  for (const Case& c : cases) {
    jni().callStaticVoid(kMoxel, c.method, kNameSig, ctx, jni().str("Old"));
    EXPECT_EQ(caught(), none());
    jni().callStaticVoid(kMoxel, c.method, kNameSig, ctx, nullptr);
    EXPECT_EQ(caught(), none());
    // Two Java calls were made but one was recorded, which shows that the null name did not reach
    // the library.
    ASSERT_EQ(calls(c.function).size(), 1u) << c.method;
    EXPECT_EQ(calls(c.function)[0].arg(c.arg)->text(), "Old");
    dirserver::scriptReply(c.function, dirserver::Reply{-602, {}});
    jni().callStaticVoid(kMoxel, c.method, kNameSig, ctx, jni().str("Old"));
    EXPECT_EQ(caught(), mx(c.method, -602));
  }
  dirserver::scriptReply("DDCNewSchemaEpoch", dirserver::Reply{-699, {}});
  jni().callStaticVoid(kMoxel, "newSchemaEpoch", "(Ltarvex/moxel/MXContext;)V", ctx);
  EXPECT_EQ(caught(), mx("newSchemaEpoch", -699));
}

TEST_F(Schema, FlagsOnlyReadSetsTheHoldersAfterSuccess) {
  jobject ctx = newContext();
  constexpr const char* kSig =
      "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXInt;Ltarvex/moxel/MXLong;Ltarvex/moxel/MXLong;"
      "Ltarvex/moxel/MXLong;)V";
  using dirserver::outU32;
  // The library's outputs come as syntax, flags, upper limit, lower limit, while the Java holders
  // come with lower before upper. The different numbers 5 and 9 catch a swap.
  dirserver::scriptReply("DDCReadAttrDef",
                         dirserver::Reply{0, {outU32(27), outU32(0xFFFFFFFFu), outU32(5), outU32(9)}});
  // Starting at -1, a value none of the outputs would produce, makes an untouched holder visible.
  jobject syntax = holderInt(-1), flags = holderLong(-1), lower = holderLong(-1), upper = holderLong(-1);
  jni().callStaticVoid(kMoxel, "readAttributeDef", kSig, ctx, jni().str("Title"), syntax, flags, lower, upper);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(intValue(syntax), 27);
  EXPECT_EQ(longValue(flags), 4294967295LL);
  EXPECT_EQ(longValue(upper), 5);
  EXPECT_EQ(longValue(lower), 9);

  // Null holders are passed over; a failure leaves the holders alone.
  dirserver::scriptReply("DDCReadAttrDef", dirserver::Reply{0, {outU32(1), outU32(2), outU32(3), outU32(4)}});
  jni().callStaticVoid(kMoxel, "readAttributeDef", kSig, ctx, jni().str("Title"), nullptr, nullptr, lower, nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(longValue(lower), 4);
  dirserver::scriptReply("DDCReadAttrDef", dirserver::Reply{-603, {outU32(1), outU32(2), outU32(3), outU32(4)}});
  // The failing reply carries values too, so 27 and 4 staying in place shows that the holders are
  // written after the code has been checked.
  jni().callStaticVoid(kMoxel, "readAttributeDef", kSig, ctx, jni().str("Title"), syntax, flags, lower, upper);
  EXPECT_EQ(caught(), mx("readAttributeDef (Flags only)", -603));
  EXPECT_EQ(intValue(syntax), 27);
  EXPECT_EQ(longValue(lower), 4);
}

// In the callback form the library hands over items one at a time. The count of calls and the kept
// arguments of the Java object show what arrived.
TEST_F(Schema, CallbacksReceiveEachItemWithTheContext) {
  jobject ctx = newContext();
  constexpr const char* kListCBSig = "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXListContainableClassesCB;)V";
  jobject cb = make("tarvex/moxel/MXListContainableClassesCB", "()V");
  scriptImage("DDCListContainableClassesToCB", nameImage({u"User", u"Group"}), 2);
  jni().callStaticVoid(kMoxel, "listContainableClasses", kListCBSig, ctx, cb);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callbackCalls(cb), 2);
  // Java gets the caller's own context object back, not a new one for the same handle.
  EXPECT_TRUE(env()->IsSameObject(callbackArg(cb, 0, 0), ctx));
  EXPECT_EQ(jni().text(callbackArg(cb, 1, 1)), "Group");

  // The Java result goes back to the library, which ends there.
  setIntField(cb, "result", 7);
  scriptImage("DDCListContainableClassesToCB", nameImage({u"User", u"Group"}), 2);
  jni().callStaticVoid(kMoxel, "listContainableClasses", kListCBSig, ctx, cb);
  EXPECT_EQ(caught(), mx("listContainableClasses (CB)", 7));
  // Two calls from the first run and one from this run: "Group" is not delivered after the result
  // 7.
  EXPECT_EQ(callbackCalls(cb), 3);

  // A definition without a value arrives as all zero.
  Image img;
  const size_t rec = img.slot();
  img.slot();
  img.point(rec, img.text(u"Bare"));
  scriptImage("DDCReadAttrDefToCB", img, 1);
  jobject defCB = make("tarvex/moxel/MXReadAttributeDefCB", "()V");
  jni().callStaticVoid(kMoxel, "readAttributeDef",
                       "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;Ltarvex/moxel/MXReadAttributeDefCB;)V", ctx,
                       jlong{0}, strings({"Bare"}), defCB);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callbackCalls(defCB), 1);
  // Argument 2, counted from zero, is the definition.
  jobject def = callbackArg(defCB, 0, 2);
  EXPECT_EQ(textField(def, "name"), "Bare");
  EXPECT_EQ(intField(def, "syntax"), 0);
  EXPECT_EQ(objectField(def, "asnOneID", "[B"), nullptr);

  // A null callback does nothing.
  jni().callStaticVoid(kMoxel, "listContainableClasses", kListCBSig, ctx, nullptr);
  EXPECT_EQ(caught(), none());
  // Still the two requests from above, so the null callback was noticed before the library was
  // asked.
  EXPECT_EQ(calls("DDCListContainableClassesToCB").size(), 2u);
}

// Two ways to stop are tested: Java throws inside the callback, or the bridge fails while it
// prepares the callback's argument. In both the error must survive the way back through the
// library.
TEST_F(Schema, AThrowingCallbackEndsTheIterationWithItsException) {
  jobject ctx = newContext();
  jobject cb = make("tarvex/moxel/MXReadClassDefCB", "()V");
  // Call 0 is the very first, so the record "B" must not be delivered.
  setIntField(cb, "throwAt", 0);
  Image img;
  const size_t r0 = img.slot();
  img.slot();
  const size_t r1 = img.slot();
  img.slot();
  img.point(r0, img.text(u"A"));
  img.point(r1, img.text(u"B"));
  scriptImage("DDCReadClassDefToCB", img, 2);
  jni().callStaticVoid(kMoxel, "readClassDef",
                       "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;Ltarvex/moxel/MXReadClassDefCB;)V", ctx, jlong{0},
                       nullptr, cb);
  EXPECT_EQ(caught(), java("java.lang.IllegalStateException", "callback 0"));
  EXPECT_EQ(callbackCalls(cb), 1);

  // A definition that cannot be converted ends it the same way, before Java.
  Image bad;
  const size_t rec = bad.slot(), def = bad.slot();
  bad.point(rec, bad.text(u"cn"));
  // 33 bytes is the smallest size above the 32-byte limit.
  bad.point(def, attrValue(bad, 0, 3, 0, 0, std::string(33, 'x')));
  scriptImage("DDCReadAttrDefToCB", bad, 1);
  jobject attrCB = make("tarvex/moxel/MXReadAttributeDefCB", "()V");
  jni().callStaticVoid(kMoxel, "readAttributeDef",
                       "(Ltarvex/moxel/MXContext;J[Ljava/lang/String;Ltarvex/moxel/MXReadAttributeDefCB;)V", ctx,
                       jlong{0}, nullptr, attrCB);
  EXPECT_EQ(caught(), mx("readAttributeDef (CB)", -255));
  // Conversion comes before the Java call, so the callback object has seen nothing.
  EXPECT_EQ(callbackCalls(attrCB), 0);
}

// The callback method is looked up before the library is asked; looked up later, a list would
// already be running when it failed.
TEST_F(Schema, CallbackObjectsWithoutTheirMethodEndBeforeTheCall) {
  jobject ctx = newContext();
  jobject bare = make("com/tarvex/testbed/moxel/BareObject", "()V");
  // Natives are fetched by symbol because BareObject does not fit the declared callback types. _3
  // in such a name stands for the bracket of an array.
  auto list = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jobject)>(
      native("Java_tarvex_moxel_Moxel_listContainableClasses__Ltarvex_moxel_MXContext_2Ltarvex_moxel_"
             "MXListContainableClassesCB_2"));
  list(env(), nullptr, ctx, bare);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");  // the machine's own
  auto read = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jlong, jobjectArray, jobject)>(
      native("Java_tarvex_moxel_Moxel_readClassDef__Ltarvex_moxel_MXContext_2J_3Ljava_lang_String_2Ltarvex_moxel_"
             "MXReadClassDefCB_2"));
  read(env(), nullptr, ctx, 0, nullptr, bare);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  auto partitions = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jlong, jobject)>(
      native("Java_tarvex_moxel_Moxel_listPartitions__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXPartitionListCB_2"));
  partitions(env(), nullptr, ctx, 0, bare);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  // One check per function, so that an early call in any of the three natives is seen.
  EXPECT_TRUE(calls("DDCListContainableClassesToCB").empty());
  EXPECT_TRUE(calls("DDCReadClassDefToCB").empty());
  EXPECT_TRUE(calls("DDCListPartitionsToCB").empty());
}

}  // namespace
}  // namespace moxltest
