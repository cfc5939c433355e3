// The virtual list iterator: creation, steps and what they report, pages
// of entries with their values, sort indexes, and the iterator handles.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "directory_test.h"

namespace moxltest {
namespace {

using dirserver::Image;

// Drives the native methods of the Java list class through JNI and checks the outcome in three
// ways: the return value, the exception raised, and the sub-verbs recorded for DDCIteratorToCB. A
// test scripts the reply to a sub-verb, calls a method, then reads the record. Report supplies the
// fields a step leaves in the iterator record, and Delivery builds the entries and values that
// sub-verb 7 hands over. Tests that start with live() get an empty call record, so that call 0 is
// their own first step.
constexpr const char* kVList = "tarvex/moxel/MXEntryVList";
constexpr const char* kInitSig = "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXSearchFilter;Ljava/lang/Object;)J";
constexpr const char* kItemSig = "(JLtarvex/moxel/MXContext;IJI)[Ltarvex/moxel/MXEntryData;";

// What a step reports: the record's fields from `err` on.
struct Report {
  // The order of these fields must follow DDCIter from err on, because bytes() copies the struct
  // as raw memory and no field is matched by name.
  int32_t err = 0;
  uint32_t phIterCopy = 0;
  int32_t iCounted = 0;
  int32_t iNumSkipped = 0;
  uint32_t uIteratorPos = 0;
  uint32_t uPositionable = 0;
  uint32_t uIterIndex = 0;
  uint32_t flBool = 0;
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(sizeof *this);
    std::memcpy(out.data(), this, sizeof *this);
    return out;
  }
};
// Eight fields of 4 bytes make 32, which must equal the distance from err to the end of flBool.
// This catches an added or missing field but not two swapped ones of the same size.
static_assert(sizeof(Report) == offsetof(DDCIter, flBool) + 4 - offsetof(DDCIter, err), "report covers the record's tail");

// Entries and values delivered by sub-verb 7.
class Delivery {
 public:
  // An entry-information record of the fields id (0x2) and entry flags (0x4).
  Delivery& entry(uint32_t id, uint32_t flags = 0) {
    img_.align();
    // The offset of the id is the address of the whole record, so the flags must be written
    // directly after it.
    add(1, img_.u32(id));
    img_.u32(flags);
    return *this;
  }
  // An integer value (syntax 8) of attribute "n".
  Delivery& value(uint32_t number) {
    img_.align();
    const size_t at = img_.u32(0);
    img_.u32(8);
    img_.u32(0);
    img_.u32(4);
    // Name and data are reserved as slots now and pointed at their targets later, so that the text
    // and the number lie behind the record and do not break up its layout.
    const size_t name = img_.slot();
    img_.u32(0);
    img_.u32(0);
    const size_t data = img_.slot();
    img_.point(name, img_.text(u"n"));
    img_.point(data, img_.u32(number));
    add(2, at);
    return *this;
  }
  // Packs everything gathered so far under return code 0: the report first, then the image, its
  // relocations and the delivery steps. A nonzero err in the report is thus an error the call
  // itself did not return.
  dirserver::Reply reply(const Report& report = Report()) const {
    return dirserver::Reply{0, {report.bytes(), img_.bytes(), img_.relocations(), steps_}};
  }

 private:
  // Appends one delivery step as two 32-bit words, the kind (1 for an entry, 2 for a value) and
  // the record's offset in the image. The order of these pairs is the order of delivery, so a
  // value belongs to the entry added before it.
  void add(uint32_t kind, size_t at) {
    for (uint32_t v : {kind, static_cast<uint32_t>(at)}) {
      const auto b = dirserver::outU32(v);
      steps_.insert(steps_.end(), b.begin(), b.end());
    }
  }
  Image img_;
  std::vector<uint8_t> steps_;
};

class VList : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    list_ = make(kVList, "()V");
    ctx_ = newContext();
  }
  jobject filter(jlong entryFlags = 0x4) {
    jobject f = make("tarvex/moxel/MXSearchFilter", "()V");
    jclass c = env()->GetObjectClass(f);
    env()->SetLongField(f, env()->GetFieldID(c, "entryFlags", "J"), entryFlags);
    return f;
  }
  // The two arrays may differ in length and a name may be null; tests use this to build keys that
  // must be refused.
  jobject sortKey(const std::vector<const char*>& names, const std::vector<jint>& tags) {
    std::vector<jobject> holders;
    for (jint t : tags) holders.push_back(holderInt(t));
    return make("tarvex/moxel/MXVListSortKey", "([Ljava/lang/String;[Ltarvex/moxel/MXInt;)V", strings(names),
                objects("tarvex/moxel/MXInt", holders));
  }
  // Leaves any exception for the caller to collect with caught(). Without a sort key, creation
  // sends no sub-verb 15.
  jlong init(jobject sort = nullptr) {
    return callLong(list_, "initVlistIterator", kInitSig, ctx_, filter(), sort);
  }
  // A live iterator, with the calls of its creation forgotten.
  jlong live() {
    const jlong h = init();
    EXPECT_NE(h, 0);
    EXPECT_EQ(caught(), none());
    dirserver::clearCalls();
    return h;
  }
  void term(jlong h) { jni().callVoid(list_, "termVlistIterator", "(J)V", h); }
  jobjectArray items(jlong h, jint direction, jlong maxCount) {
    return static_cast<jobjectArray>(jni().callObject(list_, "getVlistItem", kItemSig, h, ctx_, direction, maxCount,
                                                      jint{2}));
  }
  // The sub-verbs of the recorded iterator calls, in order.
  static std::vector<uint32_t> steps() {
    std::vector<uint32_t> out;
    for (const auto& c : calls("DDCIteratorToCB")) out.push_back(c.arg("subVerb")->number());
    return out;
  }
  static uint32_t argOf(size_t call, const char* name) { return calls("DDCIteratorToCB").at(call).arg(name)->number(); }
  // The key joins function and sub-verb, for example "DDCIteratorToCB:17", so one step can be made
  // to fail while the others run as usual.
  static void script(uint32_t subVerb, const dirserver::Reply& reply) {
    dirserver::scriptReply("DDCIteratorToCB:" + std::to_string(subVerb), reply);
  }
  // There are two ways to fail a step: code is what the call returns, while report.err is what the
  // record says after a call that returned 0. The methods treat them separately.
  static void script(uint32_t subVerb, const Report& report, int code = 0) {
    script(subVerb, dirserver::Reply{code, {report.bytes()}});
  }
  jobject list_ = nullptr;
  jobject ctx_ = nullptr;
};

// In the expected list, 7 follows each group of successful steps: 4 and 16 create, 15 sets the
// sort index, 17 skips one entry.
TEST_F(VList, CreationRunsItsStepsThenSortsAndSkipsOne) {
  const jlong h = init(sortKey({"Surname", "Given Name"}, {0, 5}));
  EXPECT_EQ(caught(), none());
  EXPECT_GT(h, 0);
  EXPECT_LE(h, 0x7FFFFFFF);  // fits the int of setVlistPositionFromIterator
  EXPECT_EQ(steps(), (std::vector<uint32_t>{4, 16, 7, 15, 7, 17, 7}));
  // The text is the key count, then tag and name pairs. Tag 5 sends no name, so "Given Name" is
  // dropped and null appears in its place.
  EXPECT_EQ(calls("DDCIteratorToCB")[3].arg("index")->text(), "2:0,Surname;5,null");
  EXPECT_EQ(argOf(5, "sNumberToSkip"), 1u);
  EXPECT_EQ(argOf(0, "filter?"), 1u);
  term(h);
  EXPECT_EQ(caught(), none());

  // A failed step ends the iterator again and gives no handle.
  dirserver::clearCalls();
  // A scripted reply answers one call only, which is why the later init calls get past step 16
  // again. Here 16 fails before the first 7, and the closing 6 and 7 end the iterator.
  script(16, Report(), -632);
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(caught(), mx("initVlistIterator", -632));
  EXPECT_EQ(steps(), (std::vector<uint32_t>{4, 16, 6, 7}));

  // A sort key that cannot be converted stops there, and the iterator,
  // whose handle cannot reach Java past the exception, is ended.
  dirserver::clearCalls();
  // Two names but one tag: the conversion fails before sub-verb 15 is sent, so 15 is absent from
  // the steps.
  init(sortKey({"Surname", "Title"}, {0}));
  EXPECT_EQ(caught(), iae("CreateDDCIndex"));
  EXPECT_EQ(steps(), (std::vector<uint32_t>{4, 16, 7, 6, 7}));
  dirserver::clearCalls();
  // Creation skips through the same path as skipVlist, so the exception carries that name and not
  // initVlistIterator.
  script(17, Report(), -601);
  init();
  EXPECT_EQ(caught(), mx("skipVlist", -601));
  EXPECT_EQ(steps(), (std::vector<uint32_t>{4, 16, 7, 17, 6, 7}));
}

TEST_F(VList, HandlesNotLiveAreRefused) {
  const jlong h = live();
  term(h);
  EXPECT_EQ(caught(), none());
  dirserver::clearCalls();
  term(h);  // twice
  EXPECT_EQ(caught(), iae("termVlistIterator"));
  // The candidates are a handle already ended, one never given, a negative one, and one too large
  // for 32 bits whose low half is 1.
  for (jlong stale : {h, jlong{12345}, jlong{-1}, jlong{0x100000001}}) {
    callBoolean(list_, "isVlistIteratorAtEof", "(J)Z", stale);
    EXPECT_EQ(caught(), iae("isVlistIteratorAtEof")) << stale;
    callLong(list_, "skipVlist", "(JJI)J", stale, jlong{1}, jint{0});
    EXPECT_EQ(caught(), iae("skipVlist"));
    items(stale, 1, 5);
    EXPECT_EQ(caught(), iae("getVlistItem"));
  }
  // This iterator is live, so the refusal below can only be due to the second handle, the ended h.
  const jlong other = live();
  jni().callVoid(list_, "setVlistPositionFromIterator", "(JII)V", other, static_cast<jint>(h), jint{0});
  EXPECT_EQ(caught(), iae("setVlistPositionFromIterator"));
  // live() has just emptied the record, so this covers the position call alone: it was refused
  // before any step was sent.
  EXPECT_TRUE(calls("DDCIteratorToCB").empty());
  term(other);
  term(0);  // no iterator: nothing to end
  EXPECT_EQ(caught(), none());
}

TEST_F(VList, StateQuestionsAndPosition) {
  const jlong h = live();
  script(22, [] { Report r; r.uPositionable = 0x101; return r; }());  // only the low byte counts
  EXPECT_TRUE(callBoolean(list_, "isVlistIteratorPositionable", "(J)Z", h));
  // The low byte of 0x100 is 0, so the answer is false although the whole word is not zero.
  script(19, [] { Report r; r.flBool = 0x100; return r; }());
  EXPECT_FALSE(callBoolean(list_, "isVlistIteratorAtFirst", "(J)Z", h));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(steps(), (std::vector<uint32_t>{22, 7, 19, 7}));

  // getVlistPosition asks up to three questions in turn: at the end (20), positionable (22),
  // position (9). Being at the end gives 1001 at once, and a zero positionable flag raises -714
  // without any step having failed. A failing question keeps the name of its own method in the
  // exception.
  struct Case {
    uint32_t atEnd, positionable;
    int stepCode;
    jint position;
    Thrown thrown;
    std::vector<uint32_t> steps;
  } cases[] = {
      {1, 1, 0, 1001, none(), {20, 7}},  // at the end: no position asked
      {0, 1, 0, 42, none(), {20, 7, 22, 7, 9, 7}},
      {0, 0, 0, 0, mx("getVlistPosition", -714), {20, 7, 22, 7}},
      {0, 1, -601, 0, mx("isVlistIteratorAtEof", -601), {20}},  // stops at the first failure
  };
  for (const Case& c : cases) {
    dirserver::clearCalls();
    Report end;
    end.flBool = c.atEnd;
    script(20, end, c.stepCode);
    Report pos;
    pos.uPositionable = c.positionable;
    script(22, pos);
    dirserver::clearReplies();
    script(20, end, c.stepCode);
    script(22, pos);
    dirserver::scriptReply("DDCIteratorToCB:9", dirserver::Reply{0, {}});
    // The position comes from uPosition, which a step does not script: set
    // it through setVlistPosition first.
    jni().callVoid(list_, "setVlistPosition", "(JII)V", h, jint{42}, jint{0});
    // Drops the steps of setVlistPosition, so that the list below holds those of getVlistPosition
    // alone.
    dirserver::clearCalls();
    EXPECT_EQ(jni().callInt(list_, "getVlistPosition", "(JI)I", h, jint{3}), c.position);
    EXPECT_EQ(caught(), c.thrown);
    EXPECT_EQ(steps(), c.steps);
    // The last argument, 3, reaches the step multiplied by 1000.
    EXPECT_EQ(argOf(0, "TimeLimit"), 3000u);
    // A case that stops early leaves its replies for 22 or 9 unused; they would otherwise answer a
    // later call.
    dirserver::clearReplies();
  }
  term(h);
}

TEST_F(VList, CountsSkipsAndTheirErrors) {
  const jlong h = live();
  // A maximum of 0 is sent as all ones, and a larger one is cut to its low 32 bits, so 0x100000003
  // becomes 3. Of the errors, -765, -764 and -649 still give the count, while -601 raises an
  // exception and gives 0.
  struct Case {
    jlong maxCount;
    uint32_t sent;
    int32_t err;
    jlong result;
    Thrown thrown;
  } cases[] = {
      {0, 0xFFFFFFFFu, 0, 77, none()},
      {10, 10, -765, 77, none()},
      {0x100000003, 3, -764, 77, none()},
      {10, 10, -649, 77, none()},  // never recorded
      {10, 10, -601, 0, mx("getVlistCount", -601)},
  };
  for (const Case& c : cases) {
    dirserver::clearCalls();
    Report r;
    r.iCounted = 77;
    r.err = c.err;
    script(3, r);
    EXPECT_EQ(callLong(list_, "getVlistCount", "(JJI)J", h, c.maxCount, jint{1}), c.result);
    EXPECT_EQ(caught(), c.thrown);
    EXPECT_EQ(argOf(0, "MaxEntries"), c.sent);
    EXPECT_EQ(argOf(0, "MovePosition"), 0u);
  }
  dirserver::clearCalls();
  Report skipped;
  // The result is the number the report says was skipped, not the number asked for: -5 is
  // requested and -3 comes back.
  skipped.iNumSkipped = -3;
  script(17, skipped);
  EXPECT_EQ(callLong(list_, "skipVlist", "(JJI)J", h, jlong{-5}, jint{0}), -3);
  EXPECT_EQ(caught(), none());
  // Arguments are recorded unsigned, so -5 reads as 4294967291 until it is cast back.
  EXPECT_EQ(static_cast<int32_t>(argOf(0, "sNumberToSkip")), -5);
  term(h);
}

TEST_F(VList, SortIndexes) {
  const jlong h = live();
  constexpr const char* kSig = "(JLjava/lang/Object;)V";
  // A null key and a key with null arrays both raise the list's own exception with code 0, whereas
  // a wrong object or an unusable key is an illegal argument.
  jni().callVoid(list_, "setVlistIndex", kSig, h, nullptr);
  EXPECT_EQ(caught(), mx("setVlistIndex", 0));
  jni().callVoid(list_, "setVlistIndex", kSig, h,
                 make("tarvex/moxel/MXVListSortKey", "([Ljava/lang/String;[Ltarvex/moxel/MXInt;)V", nullptr, nullptr));
  EXPECT_EQ(caught(), mx("setVlistIndex", 0));
  jni().callVoid(list_, "setVlistIndex", kSig, h, jni().str("not a sort key"));
  EXPECT_EQ(caught(), iae("CreateDDCIndex"));
  jni().callVoid(list_, "setVlistIndex", kSig, h, sortKey({nullptr}, {0}));  // tag 0 needs its name
  EXPECT_EQ(caught(), iae("CreateDDCIndex"));
  // All four refusals happen before the library is called.
  EXPECT_TRUE(calls("DDCIteratorToCB").empty());

  jni().callVoid(list_, "setVlistIndex", kSig, h, sortKey({"Title", "Surname"}, {5, 0}));
  EXPECT_EQ(caught(), none());
  // The keys keep their order, and the name given with tag 5 is again left out.
  EXPECT_EQ(calls("DDCIteratorToCB").at(0).arg("index")->text(), "2:5,null;0,Surname");
  term(h);
}

TEST_F(VList, PagesGatherEntriesWithTheirValues) {
  const jlong h = live();
  Delivery d;
  // Entry 7 is delivered twice with 120 values in between. The page must hold it once, with the
  // later flags (2) and all its values, followed by entry 8 with its single value.
  d.entry(7, 1);
  for (uint32_t i = 0; i < 120; ++i) d.value(i);
  d.entry(7, 2);  // the same entry again: its second information
  d.entry(8).value(500);
  script(7, d.reply());
  jobjectArray page = items(h, 1, 25);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(length(page), 2);
  jobject first = at(page, 0);
  jobject info = objectField(first, "info", "Ltarvex/moxel/MXEntryInfo;");
  EXPECT_EQ(intField(info, "entryID"), 7);
  EXPECT_EQ(intField(info, "entryFlags"), 2);
  jobject values = objectField(first, "values", "[Ltarvex/moxel/MXValue;");
  ASSERT_EQ(length(values), 120);
  // The values must also keep their order of delivery: value i carries the number i.
  for (jsize i = 0; i < 120; ++i) ASSERT_EQ(longField(at(values, i), "number"), i);
  jobject second = at(page, 1);
  EXPECT_EQ(intField(objectField(second, "info", "Ltarvex/moxel/MXEntryInfo;"), "entryID"), 8);
  EXPECT_EQ(length(objectField(second, "values", "[Ltarvex/moxel/MXValue;")), 1);
  // Sub-verb 11 moves the iterator and 7 fetches what it passed. Only the second call brings the
  // entry callback, as the two checks on entryInfoCB show.
  EXPECT_EQ(steps(), (std::vector<uint32_t>{11, 7}));
  EXPECT_EQ(argOf(0, "NumToGet"), 25u);
  EXPECT_EQ(argOf(1, "entryInfoCB?"), 1u);
  EXPECT_EQ(argOf(0, "entryInfoCB?"), 0u);

  // An entry whose id is 0 counts like any other.
  dirserver::clearCalls();
  // Id 0 must not be taken to mean that no entry has been seen yet: the repeated 0 updates the
  // flags to 3 and keeps the one value.
  script(7, Delivery().entry(0).value(1).entry(0, 3).entry(5).reply());
  page = items(h, 2, 9);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(length(page), 2);
  EXPECT_EQ(intField(objectField(at(page, 0), "info", "Ltarvex/moxel/MXEntryInfo;"), "entryFlags"), 3);
  EXPECT_EQ(length(objectField(at(page, 0), "values", "[Ltarvex/moxel/MXValue;")), 1);

  // A large page keeps few local references (the check would warn).
  Delivery large;
  for (uint32_t e = 1; e <= 300; ++e) large.entry(e).value(e).value(e + 1);
  script(7, large.reply());
  page = items(h, 1, 300);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(length(page), 300);
  EXPECT_EQ(length(objectField(at(page, 299), "values", "[Ltarvex/moxel/MXValue;")), 2);

  // Nothing delivered: an empty page.
  EXPECT_EQ(length(items(h, 0, 9)), 0);
  EXPECT_EQ(caught(), none());
  term(h);
}

TEST_F(VList, DirectionsChooseTheStep) {
  const jlong h = live();
  // Only directions 1 and 2 pass the requested maximum of 10 on; the others move by one entry. A
  // direction outside 0 to 4, such as -7, is treated like 3.
  struct Case {
    jint direction;
    uint32_t subVerb, numToGet;
  } cases[] = {{0, 5, 1}, {1, 11, 10}, {2, 12, 10}, {3, 8, 1}, {4, 10, 1}, {-7, 8, 1}};
  for (const Case& c : cases) {
    dirserver::clearCalls();
    items(h, c.direction, 10);
    EXPECT_EQ(caught(), none());
    EXPECT_EQ(steps(), (std::vector<uint32_t>{c.subVerb, 7})) << c.direction;
    EXPECT_EQ(argOf(0, "NumToGet"), c.numToGet) << c.direction;
  }
  // Errors of the step and of the report.
  script(11, Report(), -601);
  EXPECT_EQ(items(h, 1, 10), nullptr);
  EXPECT_EQ(caught(), mx("getVlistItem", -601));
  Report partial;
  // This error comes with the delivery of sub-verb 7 and still yields the page with its one entry.
  // With -700 further down, the same delivery is discarded and the result is null.
  partial.err = -765;
  script(7, Delivery().entry(3).reply(partial));
  EXPECT_EQ(length(items(h, 1, 10)), 1);
  EXPECT_EQ(caught(), none());
  Report failed;
  failed.err = -700;
  script(7, Delivery().entry(3).reply(failed));
  EXPECT_EQ(items(h, 1, 10), nullptr);
  EXPECT_EQ(caught(), mx("getVlistItem", -700));
  term(h);
}

TEST_F(VList, CopiesTypeDownAndPositionFromAnother) {
  const jlong h = live();
  Report copied;
  // 9001 is the library's handle for the copy. Java receives a different number, and the checks
  // below show that steps on the copy translate it back to 9001.
  copied.phIterCopy = 9001;
  script(2, copied);
  const jlong copy =
      callLong(list_, "copyVlistIterator", "(JLtarvex/moxel/MXSearchFilter;)J", h, filter());
  EXPECT_EQ(caught(), none());
  ASSERT_NE(copy, 0);
  EXPECT_NE(copy, h);
  dirserver::clearCalls();
  jni().callVoid(list_, "setVlistPositionFromIterator", "(JII)V", h, static_cast<jint>(copy), jint{0});
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(argOf(0, "phOtherIter"), 9001u);
  EXPECT_EQ(argOf(0, "subVerb"), 14u);

  constexpr const char* kTypeSig = "(JILjava/lang/String;Ljava/lang/String;I)V";
  // The type travels in NumToGet. Only type 0 sends the attribute name, and a null name or value
  // is passed as absent. Error -649 is tolerated, -601 is not.
  struct Case {
    jint type;
    const char* name;
    const char* value;
    int32_t err;
    bool namePresent;
    Thrown thrown;
  } cases[] = {
      {0, "Surname", "Sm", 0, true, none()},
      {3, "Surname", "Sm", 0, false, none()},  // a type sends no name
      {0, nullptr, nullptr, -649, false, none()},
      {0, "Surname", "Sm", -601, true, mx("typedownVlist", -601)},
  };
  for (const Case& c : cases) {
    dirserver::clearCalls();
    Report r;
    r.err = c.err;
    script(18, r);
    // The Java method is spelled typedownVList but its exception says typedownVlist; the two
    // spellings must stay as they are.
    jni().callVoid(list_, "typedownVList", kTypeSig, copy, c.type, c.name ? jni().str(c.name) : nullptr,
                   c.value ? jni().str(c.value) : nullptr, jint{4});
    EXPECT_EQ(caught(), c.thrown);
    const auto recorded = calls("DDCIteratorToCB");
    // Stops the test here if nothing was recorded, because the next line takes the first element.
    ASSERT_FALSE(recorded.empty());
    const auto& call = recorded[0];
    EXPECT_EQ(call.arg("NumToGet")->number(), static_cast<uint32_t>(c.type));
    EXPECT_EQ(call.arg("pAttrString")->present, c.namePresent);
    if (c.namePresent) {
      EXPECT_EQ(call.arg("pAttrString")->text(), "Surname");
    }
    EXPECT_EQ(call.arg("pTypeDown")->present, c.value != nullptr);
    EXPECT_EQ(call.arg("phIterator")->number(), 9001u);
  }
  term(copy);
  term(h);
  EXPECT_EQ(caught(), none());
}

}  // namespace
}  // namespace moxltest
