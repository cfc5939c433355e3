// Entry-information records into MXEntryInfo objects, and the callbacks
// that forward the library's entries, values, continuations, referrals and
// names to Java.
#include <cstring>
#include <vector>

#include "entries/entry_info.h"
#include "entries/entry_objects.h"

namespace moxltest {
namespace {

// A record being built as the library lays one out: fields from the front,
// texts at the end of the same block.
class RecordBuilder {
 public:
  // 512 words of eight bytes make a block of 4096 bytes. Using uint64_t keeps the start aligned
  // for the pointers stored in it, and the vector starts out zeroed.
  RecordBuilder() : block_(512) {}
  RecordBuilder& number(uint32_t v) {
    put(&v, 4);
    return *this;
  }
  // Takes eight bytes: four for the seconds, then two each for the replica and the event number.
  RecordBuilder& stamp(uint32_t seconds, uint16_t replica, uint16_t event) {
    number(seconds);
    put(&replica, 2);
    put(&event, 2);
    return *this;
  }
  // Stores the text at the back and a pointer to it at the front, so fields and texts together
  // must fit in 4096 bytes. The pointers lead into this builder's own block; a copy of the builder
  // would still point into the first one.
  RecordBuilder& text(const std::u16string& t) {
    // A pointer slot starts on a multiple of eight. After a single number front_ is 4 and moves up
    // to 8, leaving four zero bytes that a decoder has to skip.
    front_ = (front_ + 7) & ~size_t{7};
    // The terminator is counted too: "name" takes 10 bytes, so back_ goes from 4096 to 4086 and is
    // then rounded down to 4080.
    back_ -= (t.size() + 1) * 2;
    back_ &= ~size_t{7};
    std::memcpy(bytes() + back_, t.c_str(), (t.size() + 1) * 2);
    const uint8_t* p = bytes() + back_;
    put(&p, sizeof p);
    return *this;
  }
  RecordBuilder& nullText() {
    front_ = (front_ + 7) & ~size_t{7};
    const void* p = nullptr;
    put(&p, sizeof p);
    return *this;
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(block_.data()); }
  size_t size() const { return block_.size() * 8; }
  // The offset just after the last field, which is where a decoder should leave its cursor.
  size_t used() const { return front_; }

 private:
  void put(const void* p, size_t n) {
    std::memcpy(bytes() + front_, p, n);
    front_ += n;
  }
  std::vector<uint64_t> block_;
  size_t front_ = 0;
  // In bytes, one past the end of the block, so it has to match the 512 words set in the
  // constructor.
  size_t back_ = 512 * 8;
};

class EntryInfo : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    // With everything zeroed, callbacks that a test does not set stay null.
    std::memset(&record_, 0, sizeof record_);
    record_.pJNIEnv = env();
    record_.contextObj = contextObject(5);
  }
  void TearDown() override {
    // Runs after every test, even those that never prepared a delivery and only have the zeroed
    // record. It comes before the base TearDown because it still needs the environment.
    moxl::ReleaseEntryDelivery(env(), &record_);
    EntryTest::TearDown();
  }
  // Decodes r; with a limit, only its first `limit` bytes may be read.
  jobject decode(uint32_t fields, RecordBuilder& r, const uint8_t** cursor = nullptr, size_t limit = 0,
                 bool* overrun = nullptr) {
    jclass cls = env()->FindClass(kMXEntryInfoClass);
    jmethodID ctor = env()->GetMethodID(cls, "<init>", "()V");
    const uint8_t* start = r.bytes();
    // A caller that passes its own cursor can see how far the decoding got; otherwise a local one
    // is moved and forgotten.
    const uint8_t** at = cursor != nullptr ? cursor : &start;
    EntryInfoBounds b;
    if (limit != 0) b = EntryInfoBounds{r.bytes(), r.bytes() + limit};
    return GetMXEntryInfo(env(), cls, ctor, fields, at, b, overrun);
  }
  // Entries go to `cb`, values to `values`, and so on.
  void deliverTo(uint32_t fields, jobject entries, jobject values = nullptr, jobject contexts = nullptr,
                 jobject referrals = nullptr, jobject dirs = nullptr) {
    // In a helper, ASSERT_TRUE leaves only this function, so the test itself would carry on after
    // a failure.
    ASSERT_TRUE(moxl::PrepareEntryDelivery(env(), &record_, fields));
    record_.entryInfoCBObj = entries;
    record_.readCBObj = values;
    record_.searchContextCBObj = contexts;
    record_.searchReferralCBObj = referrals;
    record_.listDirsCBObj = dirs;
    // The entry callback is looked up without a null check, so a test must always pass one; the
    // other four are optional.
    record_.entryInfoCBID = moxl::CallbackMethod(env(), entries, kEntryInfoCallback, kEntryInfoCallbackSig);
    if (values) record_.readCBID = moxl::CallbackMethod(env(), values, kReadCallback, kReadCallbackSig);
    if (contexts)
      record_.searchContextCBID =
          moxl::CallbackMethod(env(), contexts, kSearchContextCallback, kSearchContextCallbackSig);
    if (referrals)
      record_.searchReferralCBID =
          moxl::CallbackMethod(env(), referrals, kSearchReferralCallback, kSearchReferralCallbackSig);
    if (dirs) record_.listDirsCBID = moxl::CallbackMethod(env(), dirs, kListDirsCallback, kListDirsCallbackSig);
  }
  // Builds a record holding nothing but an id, which fits only a delivery prepared with the mask
  // 0x2.
  int entry(uint32_t id) {
    RecordBuilder r;
    r.number(id);
    return NativeEntryInfoCB(5, r.bytes(), &record_);
  }
  jint entryID(jobject info) { return intField(info, "entryID"); }
  NativeCBClientData record_;
};

TEST_F(EntryInfo, FieldsInBitOrder) {
  RecordBuilder r;
  // The mask has no 0x1 bit, so the first word is the entry id, although it looks like a mask. The
  // 77 fills bytes 4 to 7, which are skipped when the cursor moves up to 8 for the text pointer.
  r.number(0x2002).number(77).text(u"\\TREE\\org\\alice");
  jobject info = decode(0x2 | 0x2000, r);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(setters(info), "EntryID EntryDN");  // nothing else is set
  EXPECT_EQ(entryID(info), 0x2002);

  RecordBuilder all;
  // DDC_EI_ALL is matched by 22 fields, one for each bit of 0x3FFFFF, lowest bit first. A field
  // added or moved here without its bit would shift all that follow.
  all.number(0x3FFFFF).number(42).number(7).number(3).number(0xFFFFFFFF)
      .stamp(0xFFFFFFF0, 0xFFFF, 2).stamp(100, 1, 0)
      .number(1).number(2).number(3).number(4)
      .text(u"User").text(u"alice").text(u"\\T\\alice").text(u"\\T").text(u"\\T\\o")
      .number(0x80000000).nullText().number(9).number(10).text(u"").text(u"\u00e9");
  const uint8_t* cursor = all.bytes();
  info = decode(DDC_EI_ALL, all, &cursor);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(cursor, all.bytes() + all.used());  // left after the last field
  EXPECT_EQ(intField(info, "outputFields"), 0x3FFFFF);
  EXPECT_EQ(entryID(info), 42);
  EXPECT_EQ(longField(info, "modificationTime"), 4294967295LL);  // zero-extended
  jobject modified = objectField(info, "modificationTimestamp", kStampSig);
  // 0xFFFF must stay 65535; read as a signed 16-bit number it would become -1.
  EXPECT_EQ(intField(modified, "replicaNumber"), 0xFFFF);
  // Seconds become milliseconds in 64 bits. In 32 bits the product would overflow, and a signed
  // reading of the seconds would give a date before 1970.
  EXPECT_EQ(callLong(objectField(modified, "seconds", "Ljava/util/Date;"), "getTime", "()J"), 0xFFFFFFF0LL * 1000);
  EXPECT_EQ(intField(info, "replicaType"), 4);
  EXPECT_EQ(textField(info, "baseClass"), "User");
  EXPECT_EQ(textField(info, "parentDN"), "\\T\\o");
  EXPECT_EQ(longField(info, "purgeTime"), 2147483648LL);
  // A null pointer in the record becomes a Java null, while the empty text further down stays an
  // empty string.
  EXPECT_TRUE(nullField(info, "dereferencedBaseClass"));
  EXPECT_EQ(intField(info, "replicaState"), 10);
  EXPECT_EQ(textField(info, "federationBoundary"), "");
  EXPECT_EQ(textField(info, "schemaBoundary"), "\u00e9");
}

TEST_F(EntryInfo, RecordsPastTheirBytesAreNotRead) {
  RecordBuilder r;
  // The id takes bytes 0 to 3 and the pointer slot 8 to 15, while the text lies at 4080. A limit
  // of 16 therefore covers the slot but not its text, and 12 cuts through the slot.
  r.number(1).text(u"name");
  struct Case {
    size_t limit;
    bool overrun;
  } cases[] = {{4096, false},  // the text at the block's end is inside
               {16, true},     // the text lies past the bytes handed over
               {12, true}};    // the pointer slot does
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so the decoder has to write the flag in both
    // outcomes to pass.
    bool overrun = !c.overrun;
    jobject info = decode(0x2 | 0x2000, r, nullptr, c.limit, &overrun);
    EXPECT_EQ(info == nullptr, c.overrun) << c.limit;
    EXPECT_EQ(overrun, c.overrun) << c.limit;
  }
  // A record that runs past its bytes is reported by the null result and the flag, not by a Java
  // exception.
  EXPECT_EQ(caught(), none());
}

TEST_F(EntryInfo, RepeatedEntriesReachJavaOnce) {
  jobject cb = callback("MXEntryInfoCB", 0);
  jobject contexts = callback("MXSearchContextCB", 0);
  deliverTo(0x2, cb, nullptr, contexts);
  EXPECT_EQ(entry(7), 0);
  EXPECT_EQ(entry(7), 0);
  EXPECT_EQ(entry(8), 0);
  // Of the ids 7, 7 and 8 the second 7 was dropped, as it equals the one just before it.
  EXPECT_EQ(callCount(cb), 2);
  const unicode last[] = {'a', 0};
  // A continuation makes the delivery forget the last id. The null name, the error -601 and the
  // largest unsigned number also check how each argument reaches Java.
  EXPECT_EQ(NativeSearchContextCB(5, last, nullptr, -601, 0xFFFFFFFF, &record_), 0);
  EXPECT_EQ(entry(8), 0);  // the same id again after a continuation
  EXPECT_EQ(callCount(cb), 3);
  EXPECT_EQ(entryID(callArg(cb, 2, 1)), 8);
  EXPECT_TRUE(env()->IsSameObject(callArg(cb, 0, 0), record_.contextObj));
  EXPECT_EQ(shown(callArg(contexts, 0, 1)), "a");
  EXPECT_EQ(callArg(contexts, 0, 2), nullptr);
  EXPECT_EQ(shown(callArg(contexts, 0, 3)), "-601");
  EXPECT_EQ(shown(callArg(contexts, 0, 4)), "4294967295");
}

TEST_F(EntryInfo, IdFromTheSecondWordWithOutputFields) {
  jobject cb = callback("MXEntryInfoCB", 9);
  deliverTo(0x1 | 0x2, cb);
  RecordBuilder r;
  r.number(0x3).number(55);
  // With bit 0x1 the record starts with its output mask, so the id used to spot repeats is the
  // second word, 55, and not the 3 in front of it.
  EXPECT_EQ(NativeEntryInfoCB(5, r.bytes(), &record_), 9);  // the Java result, unchanged
  // A dropped repeat returns 0 and not the callback's 9, as Java is not called at all.
  EXPECT_EQ(NativeEntryInfoCB(5, r.bytes(), &record_), 0);  // 55 again
  ASSERT_EQ(callCount(cb), 1);
  EXPECT_EQ(entryID(callArg(cb, 0, 1)), 55);
  EXPECT_EQ(intField(callArg(cb, 0, 1), "outputFields"), 3);
}

TEST_F(EntryInfo, AfterAnExceptionEveryCallbackReturnsAtOnce) {
  jobject cb = callback("MXEntryInfoCB", 0, 1);
  jobject values = callback("MXReadCB");
  jobject contexts = callback("MXSearchContextCB");
  jobject referrals = callback("MXSearchReferralCB");
  jobject dirs = callback("MXListDirsCB");
  deliverTo(0x2, cb, values, contexts, referrals, dirs);
  EXPECT_EQ(entry(1), 0);
  // The callback was set up to throw in call 1, counted from 0, so the first entry passes and this
  // one turns into -1.
  EXPECT_EQ(entry(2), -1);  // the second call throws
  // Only checked, not cleared: the exception has to stay pending for the calls below.
  ASSERT_TRUE(env()->ExceptionCheck());
  const unicode name[] = {'x', 0};
  // The value is well formed, with a size of 4 bytes for one character and its terminator. The -1
  // below can then only come from the pending exception.
  DDCVALUE v{};
  v.syntax = 3;
  v.attrName = name;
  v.data = name;
  v.size = 4;
  EXPECT_EQ(entry(3), -1);
  EXPECT_EQ(NativeReadCB(5, &v, &record_), -1);
  EXPECT_EQ(NativeSearchContextCB(5, name, name, 0, 1, &record_), -1);
  EXPECT_EQ(NativeSearchReferralCB(5, 1, name, &record_), -1);
  EXPECT_EQ(NativeListDirsCB(5, name, &record_), -1);
  // The exception is still the one thrown first; none of the later calls replaced or cleared it.
  EXPECT_EQ(caught(), java("java.lang.IllegalStateException", "callback 1"));
  EXPECT_EQ(callCount(cb), 2);
  EXPECT_EQ(callCount(values) + callCount(contexts) + callCount(referrals) + callCount(dirs), 0);
}

TEST_F(EntryInfo, ValuesReferralsAndNames) {
  jobject cb = callback("MXEntryInfoCB");
  // The results 4, 6 and 8 differ so that each callback's own answer can be recognised in what the
  // native function returns.
  jobject values = callback("MXReadCB", 4);
  jobject referrals = callback("MXSearchReferralCB", 6);
  jobject dirs = callback("MXListDirsCB", 8);
  deliverTo(0x2, cb, values, nullptr, referrals, dirs);
  const unicode attr[] = {'C', 'N', 0};
  const unicode text[] = {'b', 'o', 'b', 0};
  DDCVALUE v{};
  v.syntax = 3;
  v.attrName = attr;
  v.data = text;
  // The size is in bytes and includes the terminator: four units of two bytes make 8.
  v.size = 8;
  EXPECT_EQ(NativeReadCB(5, &v, &record_), 4);
  ASSERT_EQ(callCount(values), 1);
  EXPECT_EQ(textField(callArg(values, 0, 1), "string"), "bob");
  EXPECT_EQ(entry(4), 0);
  // The unsigned number has to arrive in Java as 4294967295 and not as -1, and a missing name as
  // null.
  EXPECT_EQ(NativeSearchReferralCB(5, 0xFFFFFFFF, nullptr, &record_), 6);
  EXPECT_EQ(shown(callArg(referrals, 0, 1)), "4294967295");
  EXPECT_EQ(callArg(referrals, 0, 2), nullptr);
  // Id 4 was also the last one delivered, so without the referral in between this call would be
  // dropped as a repeat.
  EXPECT_EQ(entry(4), 0);  // delivered again after a referral
  EXPECT_EQ(callCount(cb), 2);
  EXPECT_EQ(NativeListDirsCB(5, text, &record_), 8);
  // A null name is still delivered, as a call with a null argument, and the callback's result
  // comes back as usual.
  EXPECT_EQ(NativeListDirsCB(5, nullptr, &record_), 8);
  EXPECT_EQ(shown(callArg(dirs, 0, 1)), "bob");
  EXPECT_EQ(callArg(dirs, 1, 1), nullptr);
  EXPECT_EQ(caught(), none());
}

}  // namespace
}  // namespace moxltest
