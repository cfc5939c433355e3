// Shared test environments and the watchdog.
#include "testsupport/environments.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/kem.h"

namespace testsupport {

namespace {
// Sets up KEM and a scratch folder around a test program, and ends a program that hangs. The
// process that makes the folder names it in this variable; one that inherits the variable uses the
// folder without owning it, so only the maker removes it.
const char kFolderVariable[] = "VANTIX_TEST_PROGRAM_FOLDER";
}

void KemEnvironment::SetUp() {
  ASSERT_EQ(0, KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())),
                           nullptr));
}

void KemEnvironment::TearDown() { KEM_Cleanup(nullptr); }

void FolderEnvironment::SetUp() {
  KemEnvironment::SetUp();
  const char* inherited = std::getenv(kFolderVariable);
  if (inherited != nullptr && *inherited != '\0' && fileExists(inherited)) {
    path_ = inherited;
    owned_ = false;
  } else {
    path_ = makeFolder(scratchBase(), tag_);
    owned_ = !path_.empty();
    if (owned_) setenv(kFolderVariable, path_.c_str(), 1);
  }
  ASSERT_FALSE(path_.empty()) << "no scratch folder under " << scratchBase();
}

void FolderEnvironment::TearDown() {
  if (owned_) {
    unsetenv(kFolderVariable);
    removeTree(path_);
  }
  path_.clear();
  owned_ = false;
  KemEnvironment::TearDown();
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
  thread_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> lock(gate_);
    // The predicate covers false wake-ups and a done_ set before the wait began.
    if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
      std::fprintf(stderr, "Watchdog: %s did not end within %d s; ending the program\n",
                   what_.c_str(), static_cast<int>(limit.count()));
      std::fflush(stderr);
      // Skips destructors and exit handlers, which could themselves wait for whatever hangs.
      _exit(70);
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(gate_);
    done_ = true;
  }
  changed_.notify_all();
  // The thread uses members of this object, so it must end before they are destroyed.
  thread_.join();
}

}  // namespace testsupport
