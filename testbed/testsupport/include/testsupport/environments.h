// GoogleTest environments the test programs share, and a watchdog against
// hangs. An environment is registered once per program, before main runs:
//
//   const auto* const kEnv = testsupport::addEnvironment<testsupport::KemEnvironment>();
//
// Environments are set up and torn down by GoogleTest's main thread.
#ifndef TESTSUPPORT_ENVIRONMENTS_H
#define TESTSUPPORT_ENVIRONMENTS_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "testsupport/temp_dir.h"

namespace testsupport {

// Registers a new environment of type E (GoogleTest owns it); returns it.
template <class E, class... Args>
E* addEnvironment(Args&&... args) {
  E* e = new E(std::forward<Args>(args)...);
  ::testing::AddGlobalTestEnvironment(e);
  return e;
}

// Starts the platform layer (KEM_Startup with the process id as the main
// module) for the whole program and stops it (KEM_Cleanup) at the end.
class KemEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The platform layer plus a scratch folder "<base>/<tag>.XXXXXX" for the
// program's files, removed with everything in it at the end. A derived
// environment sets up its own parts after calling SetUp() here and tears
// them down before calling TearDown() here.
//
// A child that runs the program again (a death test of the "threadsafe"
// style) finds the folder through the environment variable
// VANTIX_TEST_PROGRAM_FOLDER, uses it and leaves it to the parent, so no
// folder is left behind by children that end without tearing down.
class FolderEnvironment : public KemEnvironment {
 public:
  explicit FolderEnvironment(std::string tag) : tag_(std::move(tag)) {}
  void SetUp() override;
  void TearDown() override;
  // The program's folder; "" before SetUp.
  const std::string& folder() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string tag_;
  std::string path_;
  bool owned_ = false;
};

// Ends the program (exit status 70, after a line on standard error) when it
// is still alive `limit` after the object was made and the object has not
// gone yet: a test that hangs fails fast, saying what it was doing, instead
// of holding up the run. The limit is loose; it guards against hangs and is
// no timed check.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex gate_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace testsupport

#endif
