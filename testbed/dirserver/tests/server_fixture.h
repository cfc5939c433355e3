// A running server over a memory store with a scratch data folder and a
// fixed clock, for the in-process tests.
#ifndef DIRSERVER_TESTS_SERVER_FIXTURE_H
#define DIRSERVER_TESTS_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "dirapi/dirapi.h"
#include "dirserver/admin.h"
#include "dirserver/dirserver.h"
#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"

class ServerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    dirserver::setClock(kNow);
    dirserver::Options o;
    o.dataFolder = data_.path();
    o.moduleFolder = moduleFolder();
    std::string why;
    ASSERT_EQ(dirserver::start(o, &why), 0) << why;
    set_ = dirserver::admin::driverSetName();
    ASSERT_EQ(dirserver::admin::resolve(set_, &setId_), 0);
    ASSERT_EQ(DDCCreateContext(nullptr, &ctx_), 0);
  }
  void TearDown() override {
    DDCFreeContext(ctx_);
    dirserver::stop();
    dirserver::useSystemClock();
    dirserver::clearCalls();
    dirserver::clearTraces();
  }
  virtual std::string moduleFolder() { return data_.path(); }

  // A driver below the Driver Set, with a subscriber and a publisher when asked.
  uint32_t addDriver(const std::string& rdn, bool subscriber = true, bool publisher = false) {
    uint32_t id = 0;
    EXPECT_EQ(dirserver::admin::addEntry(set_, rdn, "Vantix-Driver", &id), 0);
    if (subscriber) {
      EXPECT_EQ(dirserver::admin::addEntry(set_ + "\\" + rdn, "Subscriber", "Vantix-Subscriber"), 0);
    }
    if (publisher) {
      EXPECT_EQ(dirserver::admin::addEntry(set_ + "\\" + rdn, "Publisher", "Vantix-Publisher"), 0);
    }
    return id;
  }

  testsupport::TempDir data_{"dirserver"};
  std::string set_;
  uint32_t setId_ = 0;
  DDCContext ctx_ = DDC_NO_CONTEXT;
};

#endif
