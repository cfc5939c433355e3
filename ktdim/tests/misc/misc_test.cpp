// Directory helpers over the server stand-in: names, single attribute
// values, driver states, the Driver Set and the Java debug port.
#include "misc/misc.h"

#include <cstring>
#include <vector>

#include "dirapi/errors.h"
#include "dirapi/server.h"
#include "dirapi/trace.h"
#include "dirapi/value.h"
#include "ktdim/ktdim.h"
#include "support/server_fixture.h"

namespace {

using ktdimtest::integerBytes;
using ktdimtest::listTexts;
using ktdimtest::textBytes;
using ktdimtest::u16;
using ktdimtest::u16string;
using ktdimtest::utf8;

class MiscTest : public ktdimtest::ServerTest {
 protected:
  // The messages of the Driver Set's status log (third text of each value).
  std::vector<std::string> loggedMessages() const {
    std::vector<std::string> out;
    for (const dirstore::Value& v : values(setName(), "Vantix-StatusLog")) {
      const auto texts = listTexts(v.bytes);
      // Values that do not hold exactly four texts are passed over, so a badly formed log entry
      // shows up as a missing message in the comparisons.
      if (texts.size() == 4) out.push_back(texts[2]);
    }
    return out;
  }
};

// Zero must still give one digit, and 4294967295, the largest 32-bit value, needs ten digits and a
// terminator, so the room has to be at least 11 units.
TEST(MiscItou, DecimalDigits) {
  const struct {
    unsigned value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {4096, "4096"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    unicode out[MISC_ITOU_UNITS];
    // Filled with a non-zero unit, so the text ends in the right place only if MISCitou writes the
    // terminator itself.
    for (unicode& u : out) u = 0x7777;
    MISCitou(c.value, out);
    EXPECT_EQ(utf8(out), c.text);
  }
}

TEST_F(MiscTest, FullSlashNameFitsTheCallersRoom) {
  const u16string rel = u16("system\\DriverSet");
  unicode full[64];
  ASSERT_EQ(KTMakeFullSlashName(rel.c_str(), full, 64), 0);
  EXPECT_EQ(utf8(full), "\\TREE\\system\\DriverSet");

  // The name has 22 units and the capacity counts the terminator too: 23 just fits, and 22 is
  // refused though every visible character would have room.
  const size_t units = u16("\\TREE\\system\\DriverSet").size();
  EXPECT_EQ(KTMakeFullSlashName(rel.c_str(), full, units + 1), 0);
  for (unicode& u : full) u = 0x7777;
  EXPECT_EQ(KTMakeFullSlashName(rel.c_str(), full, units), DDS_ERR_INSUFFICIENT_BUFFER);
  // On refusal the result is an empty string and not a cut name. Nothing behind the first unit is
  // touched, which the loop checks against the fill.
  EXPECT_EQ(full[0], 0);
  for (size_t i = 1; i < 64; ++i) EXPECT_EQ(full[i], 0x7777) << i;
  EXPECT_EQ(KTMakeFullSlashName(nullptr, full, 64), KT_ERR_NULL_ARGUMENT);
}

TEST_F(MiscTest, ReadObjectFromContainerFindsTheSingleOne) {
  const uint32_t driver = addEntry("drv");
  const int32_t context = contextOn(driver);
  const u16string subscriber = u16("Vantix-Subscriber");
  uint32_t id = 0;
  // An empty container gives the same code as an entry that does not exist.
  EXPECT_EQ(MISCReadObjectFromContainer(context, subscriber.c_str(), &id), DDS_ERR_NO_SUCH_ENTRY);

  const uint32_t sub = addEntry("sub", "Vantix-Subscriber", nameOf(driver));
  // A neighbour of another class in the same container, which the search has to leave out of its
  // count.
  addEntry("pub", "Vantix-Publisher", nameOf(driver));
  EXPECT_EQ(MISCReadObjectFromContainer(contextOn(driver), subscriber.c_str(), &id), 0);
  EXPECT_EQ(id, sub);

  addEntry("sub2", "Vantix-Subscriber", nameOf(driver));
  // The helper does not choose between two matches; it reports that the container is ambiguous.
  EXPECT_EQ(MISCReadObjectFromContainer(contextOn(driver), subscriber.c_str(), &id), KT_ERR_MORE_THAN_ONE);
  // Finding none or too many are answers for the caller to judge, so neither is traced, in
  // contrast to a failed listing.
  EXPECT_TRUE(dirserver::traces().empty());
}

TEST_F(MiscTest, ReadObjectFromContainerTracesAndLogsAListFailure) {
  const u16string subscriber = u16("Vantix-Subscriber");
  uint32_t id = 0;
  // No context with this number was made here, so the listing itself fails. The trace carries the
  // type and the code, and the status log a fixed text without either.
  EXPECT_EQ(MISCReadObjectFromContainer(12345, subscriber.c_str(), &id), DDS_ERR_BAD_CONTEXT);
  EXPECT_TRUE(traced("Read of object type <Vantix-Subscriber> failed. Err: -303"));
  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"Failed to list objects in container\r\n"});
}

// Reads of one attribute by the type asked for.
TEST_F(MiscTest, ReadAttrCopiesTheFirstValueByType) {
  const uint32_t driver = addEntry("drv");
  const std::string dn = nameOf(driver);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Description", SYN_CI_STRING, textBytes("first")), 0);
  // A second value of the same attribute, to show that the read stops at the first.
  ASSERT_EQ(dirserver::admin::addValue(dn, "Description", SYN_CI_STRING, textBytes("second")), 0);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Vantix-DriverStartOption", SYN_INTEGER, integerBytes(2)), 0);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Test-Flag", SYN_BOOLEAN, integerBytes(1)), 0);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Vantix-ShimAuthPassword", SYN_OCTET_STRING, {1, 0, 2}), 0);
  // Eight stored bytes, low byte first: 11 22 33 44 becomes 0x44332211 seconds, 1 0 becomes
  // replica 1, and 7 0 becomes event 7.
  ASSERT_EQ(dirserver::admin::addValue(dn, "Test-Stamp", SYN_TIMESTAMP,
                                       {0x11, 0x22, 0x33, 0x44, 1, 0, 7, 0}), 0);

  unicode text[16];
  EXPECT_EQ(MISCReadAttrFromObject(driver, u16("Description").c_str(), SYN_CI_STRING, text, sizeof text), 0);
  EXPECT_EQ(utf8(text), "first");

  uint32_t number = 0;
  EXPECT_EQ(MISCGetDriverStartOption(driver, &number), 0);
  EXPECT_EQ(number, 2u);
  // A flag is delivered as a four-byte number, so the caller's room is the same as for an integer.
  EXPECT_EQ(MISCReadAttrFromObject(driver, u16("Test-Flag").c_str(), SYN_BOOLEAN, &number, 4), 0);
  EXPECT_EQ(number, 1u);

  unsigned char octets[8] = {};
  EXPECT_EQ(MISCReadAttrFromObject(driver, u16("Vantix-ShimAuthPassword").c_str(), SYN_OCTET_STRING,
                                   octets, sizeof octets), 0);
  // Octets come with their count in front, as four bytes with the low byte first: 3 0 0 0, then
  // the data 1 0 2. That fills seven bytes, and the eighth must still read 0.
  const unsigned char wantOctets[8] = {3, 0, 0, 0, 1, 0, 2, 0};
  EXPECT_EQ(std::memcmp(octets, wantOctets, 8), 0);

  DDSTIMESTAMP stamp = {};
  EXPECT_EQ(MISCReadAttrFromObject(driver, u16("Test-Stamp").c_str(), SYN_TIMESTAMP, &stamp, sizeof stamp), 0);
  EXPECT_EQ(stamp.seconds, 0x44332211u);
  EXPECT_EQ(stamp.replicaNumber, 1);
  EXPECT_EQ(stamp.event, 7);

  // A type the helper does not copy: read, nothing written.
  unsigned char untouched[8];
  // The pattern makes any write visible; the call reports success although it delivers nothing, so
  // callers can't rely on the code alone for such a type.
  std::memset(untouched, 0x77, sizeof untouched);
  EXPECT_EQ(MISCReadAttrFromObject(driver, u16("Description").c_str(), SYN_CI_LIST, untouched,
                                   sizeof untouched), 0);
  for (unsigned char b : untouched) EXPECT_EQ(b, 0x77);
  EXPECT_TRUE(dirserver::traces().empty());
}

TEST_F(MiscTest, ReadAttrRefusesWhatDoesNotFitAndWritesNothingPastTheRoom) {
  const uint32_t driver = addEntry("drv");
  const std::string dn = nameOf(driver);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Description", SYN_CI_STRING, textBytes("0123456789")), 0);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Vantix-ShimAuthPassword", SYN_OCTET_STRING,
                                       dirstore::Bytes(100, 0xAB)), 0);
  ASSERT_EQ(dirserver::admin::addValue(dn, "Test-Octets", SYN_OCTET_STRING, {1, 2, 3}), 0);
  struct Case {
    const char* attr;
    uint32_t type;
    // In bytes for every type, also for strings, whose units take two bytes each.
    size_t capacity;
    int rc;
  };
  // Ten characters and a terminator are 11 units or 22 bytes, so 20 is refused and 22 fits. The
  // 100 octets need four more bytes for their count, so 103 is refused and 104 fits. A value of
  // the wrong size for a number is a syntax error even where the room is also too small, as with
  // capacity 3, so that check takes precedence over the room.
  const Case cases[] = {
      {"Description", SYN_CI_STRING, 20, DDS_ERR_INSUFFICIENT_BUFFER},  // 11 units needed
      {"Description", SYN_CI_STRING, 22, 0},
      {"Vantix-ShimAuthPassword", SYN_OCTET_STRING, 103, DDS_ERR_INSUFFICIENT_BUFFER},
      {"Vantix-ShimAuthPassword", SYN_OCTET_STRING, 104, 0},
      {"Test-Octets", SYN_INTEGER, 4, DDS_ERR_SYNTAX_VIOLATION},  // 3 bytes for a number
      {"Test-Octets", SYN_INTEGER, 3, DDS_ERR_SYNTAX_VIOLATION},
      {"Test-Octets", SYN_TIMESTAMP, 8, DDS_ERR_SYNTAX_VIOLATION},
      {"Description", SYN_INTEGER, 2, DDS_ERR_SYNTAX_VIOLATION},
  };
  for (const Case& c : cases) {
    // Sixteen guard bytes follow the stated room, so a write past it lands in memory the test owns
    // and can inspect.
    std::vector<unsigned char> buffer(c.capacity + 16, 0x77);
    EXPECT_EQ(MISCReadAttrFromObject(driver, u16(c.attr).c_str(), c.type, buffer.data(), c.capacity), c.rc)
        << c.attr << " into " << c.capacity;
    for (size_t i = c.capacity; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0x77) << c.attr << " byte " << i;
    // A refused read leaves the caller's room as it was, with no partial value. This holds for the
    // syntax errors as well as for the lack of room.
    if (c.rc != 0) {
      for (size_t i = 0; i < c.capacity; ++i) ASSERT_EQ(buffer[i], 0x77) << c.attr << " byte " << i;
    }
  }
}

TEST_F(MiscTest, ReadAttrMissingIsSilentOtherFailuresAreTraced) {
  const uint32_t driver = addEntry("drv");
  uint32_t number = 0;
  // An absent value is an ordinary case for optional settings, so the code is returned without a
  // trace or a log file. An attribute unknown to the schema gives the same code and the same
  // silence.
  EXPECT_EQ(MISCGetDriverStartOption(driver, &number), DDS_ERR_NO_SUCH_ATTRIBUTE);
  EXPECT_EQ(MISCReadAttrFromObject(driver, u16("Not-In-Schema").c_str(), SYN_INTEGER, &number, 4),
            DDS_ERR_NO_SUCH_ATTRIBUTE);
  EXPECT_TRUE(dirserver::traces().empty());
  EXPECT_FALSE(testsupport::fileExists(dataFile("VANTIX.LOG")));

  // A context that was never made is a real failure and leaves exactly one trace, with the
  // attribute's name and the code.
  EXPECT_EQ(MISCReadAttrFromCurrentObject(4242, u16("Vantix-DriverStartOption").c_str(), SYN_INTEGER,
                                          &number, 4),
            DDS_ERR_BAD_CONTEXT);
  const auto errors = traces(12);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].category, DDS_TRACE_ENGINE);
  EXPECT_EQ(errors[0].text, "Unable to read attribute <Vantix-DriverStartOption>. Err: -303");
  // Straight to the server: not an error line of the log file.
  EXPECT_FALSE(testsupport::fileExists(dataFile("VANTIX.LOG")));
  // Entries that do not exist fail on the context's entry.
  EXPECT_EQ(MISCGetDriverStartOption(999999, &number), DDS_ERR_NO_SUCH_ENTRY);
  // A null name is refused with the module's own code, and not with one of the directory's.
  EXPECT_EQ(MISCReadAttrFromObject(driver, nullptr, SYN_INTEGER, &number, 4), KT_ERR_NULL_ARGUMENT);
}

TEST_F(MiscTest, ReadAttrOnOneContextGoesOnUntilTheReadIsDone) {
  const uint32_t driver = addEntry("drv");
  ASSERT_EQ(dirserver::admin::addValue(nameOf(driver), "Vantix-DriverStartOption", SYN_INTEGER,
                                       integerBytes(1)), 0);
  // One context serves all three reads. That works only if each read is carried to its end and
  // leaves nothing open that would disturb the next.
  const int32_t context = contextOn(driver);
  for (int i = 0; i < 3; ++i) {
    // Set back in each round, so a 1 left over from the round before can't pass for a new read.
    uint32_t number = 0;
    EXPECT_EQ(MISCReadAttrFromCurrentObject(context, u16("Vantix-DriverStartOption").c_str(),
                                            SYN_INTEGER, &number, 4), 0);
    EXPECT_EQ(number, 1u) << "read " << i;
  }
}

TEST_F(MiscTest, WriteAttrChangesOneValue) {
  const uint32_t driver = addEntry("drv");
  const uint32_t port = 8000;
  EXPECT_EQ(MISCWriteAttrToObject(setID(), u16("Vantix-JavaDebugPort").c_str(), DDC_OP_OVERWRITE_VALUE,
                                  SYN_INTEGER, 4, &port), 0);
  // Read back through the helper the driver start uses, which looks at the Driver Set and not at a
  // driver.
  EXPECT_EQ(MISCGetJavaDebugPort(), 8000);
  const u16string text = u16("hello");
  // The size is in bytes and includes the terminator: five letters and one more unit make 12.
  EXPECT_EQ(MISCWriteAttrToCurrentObject(contextOn(driver), u16("Description").c_str(), DDC_OP_ADD_VALUE,
                                         SYN_CI_STRING, 12, text.c_str()), 0);
  const auto stored = values(nameOf(driver), "Description");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, textBytes("hello"));
  // Same length as the stored text but a different value. Removal goes by the value, so it fails
  // and reports that no such value exists.
  EXPECT_EQ(MISCWriteAttrToObject(driver, u16("Description").c_str(), DDC_OP_REMOVE_VALUE, SYN_CI_STRING,
                                  12, u16("other").c_str()), DDS_ERR_NO_SUCH_VALUE);
}

// The result is the port itself and not an error code, so 0 doubles as "debugging off" for an
// attribute that is missing.
TEST_F(MiscTest, JavaDebugPortIsZeroWhenAbsent) { EXPECT_EQ(MISCGetJavaDebugPort(), 0); }

TEST_F(MiscTest, DriverSetIDIsTheServersDriverSet) {
  uint32_t id = 0;
  EXPECT_EQ(MISCGetDriverSetID(&id), 0);
  EXPECT_EQ(id, setID());
  // The full name is made with the module's tree name.
  const u16string other = u16("OTHER");
  // Replaces the global tree name, terminator included. The Driver Set can then no longer be
  // found, which shows that the name is put together at each call and not remembered from the
  // first one.
  std::memcpy(KTTreeName, other.c_str(), (other.size() + 1) * sizeof(unicode));
  EXPECT_EQ(MISCGetDriverSetID(&id), DDS_ERR_NO_SUCH_ENTRY);
}

TEST_F(MiscTest, DriverStateIsSetAndRead) {
  const uint32_t driver = addEntry("drv");
  uint32_t state = 99;
  // The state helpers return 1 for success and 0 for failure, the reverse of the helpers here that
  // return an error code with 0 for success.
  EXPECT_EQ(MISCGetDriverState(driver, &state), 1);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(MISCSetDriverState(driver, 2), 1);
  EXPECT_TRUE(traced("Vantix Driver <\\TREE\\system\\DriverSet\\drv> State set to <2>"));
  EXPECT_EQ(traces(11).size(), 1u);
  EXPECT_EQ(MISCGetDriverState(driver, &state), 1);
  EXPECT_EQ(state, 2u);
  uint32_t stored = 0;
  // Read past the helper as well, so an error that set and get have in common could not hide.
  EXPECT_EQ(dirserver::admin::driverState(nameOf(driver), &stored), 0);
  EXPECT_EQ(stored, 2u);
  // A change that works is traced, but leaves no entry in the status log.
  EXPECT_TRUE(loggedMessages().empty());
}

TEST_F(MiscTest, DriverStateFailuresAreTracedAndLogged) {
  const uint32_t driver = addEntry("drv");
  // The ID was taken before the removal and now points to no entry, which makes both the read and
  // the write fail.
  ASSERT_EQ(dirserver::admin::removeEntry(nameOf(driver)), 0);
  uint32_t state = 99;
  EXPECT_EQ(MISCGetDriverState(driver, &state), 0);
  // The output is set to 0 on failure too, so a caller who ignores the result sees 0 and not its
  // old value. Only the return value tells this apart from a driver whose state really is 0.
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(MISCSetDriverState(driver, 2), 0);
  EXPECT_TRUE(traced("Unable to obtain State of Vantix Driver <"));
  EXPECT_TRUE(traced("Unable to set State of Vantix Driver <"));
  EXPECT_EQ(traces(12).size(), 2u);
  // One message for each call, in the order of the calls. The status log has fixed texts, while
  // the driver is named in the trace.
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{
                                  "Vantix engine unable to obtain state of Vantix driver\r\n",
                                  "Vantix engine unable to set Driver state\r\n"}));
}

TEST_F(MiscTest, ResyncIsRequestedAndItsFailureLogged) {
  const uint32_t driver = addEntry("drv");
  // Returns an error code, so 0 is success here, unlike the state helpers.
  EXPECT_EQ(MISCResyncDriver(driver), 0);
  EXPECT_TRUE(traced("Vantix Driver <\\TREE\\system\\DriverSet\\drv> Resync successful."));
  EXPECT_EQ(dirserver::calls("DDCReSyncDriver").size(), 1u);

  ASSERT_EQ(dirserver::admin::removeEntry(nameOf(driver)), 0);
  EXPECT_EQ(MISCResyncDriver(driver), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_TRUE(traced("Unable to request Resync of Vantix Driver <"));
  // The single entry comes from the failed request; the successful one before it was traced but
  // not logged.
  EXPECT_EQ(loggedMessages(),
            std::vector<std::string>{"Vantix engine unable to requeset RESYNC of Vantix Driver\r\n"});
}

}  // namespace
