// The server stand-in as the module's tests use it: started for each test
// with an in-memory store, a scratch data folder and a fixed clock, with the
// module's globals set as its life cycle leaves them once it serves (module
// handle, tree name, module context). Torn down, and the globals reset,
// after each test. Helpers read and write the store by name and decode the
// values the module writes.
#ifndef KTDIM_TESTS_SUPPORT_SERVER_FIXTURE_H
#define KTDIM_TESTS_SUPPORT_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"

namespace ktdimtest {

using testsupport::u16;
using testsupport::u16string;
using testsupport::utf8;

// The fixed server time of every test (2001-09-09 01:46:40 UTC).
constexpr uint32_t kClock = 1000000000;
constexpr const char* kClockText = "2001-09-09 01:46:40";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The module folder LMLoadModule looks in ("" for none); a test sets it
  // before SetUp runs, in its constructor.
  std::string moduleFolder;

  // The data folder and a file in it.
  const std::string& dataFolder() const { return data_.path(); }
  std::string dataFile(const std::string& name) const { return data_.file(name); }
  // A file of the test's own scratch folder (not the server's).
  std::string scratchFile(const std::string& name) const { return scratch_.file(name); }

  // The Driver Set's name and id.
  std::string setName() const { return dirserver::admin::driverSetName(); }
  uint32_t setID() const;
  // Adds an entry of `className` named `rdn` below the Driver Set (or below
  // `parent`); returns its id.
  uint32_t addEntry(const std::string& rdn, const std::string& className = "Vantix-Driver",
                    const std::string& parent = "");
  std::string nameOf(uint32_t id) const { return dirserver::admin::nameOf(id); }
  // Values of an attribute of an entry, in store form (none when missing).
  std::vector<dirstore::Value> values(const std::string& entry, const std::string& attr) const;
  // A context of the module's own with the entry current.
  int32_t contextOn(uint32_t entryID);

  // Trace records of a colour, and whether any record holds `text`.
  std::vector<dirserver::TraceRecord> traces(int colour) const;
  bool traced(const std::string& text) const;

 private:
  testsupport::TempDir data_{"ktdim-data"};
  testsupport::TempDir scratch_{"ktdim-test"};
  std::vector<int32_t> contexts_;
};

// Store forms (dirserver/values.h) of the values tests write and read.
dirstore::Bytes integerBytes(uint32_t value);
dirstore::Bytes textBytes(const std::string& utf8Text);
dirstore::Bytes listBytes(const std::vector<std::string>& texts);
// The texts of a stored list value (syntax 6).
std::vector<std::string> listTexts(const dirstore::Bytes& bytes);

}  // namespace ktdimtest

#endif
