// The trace hooks: installation, the fallback lookup of the engine module's
// hooks with its log messages, and consistent sets under concurrent use.
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "trace_test_util.h"

using namespace tracetest;
namespace td = vantix::trace_detail;

namespace {

const std::string kLoadFailed = "plat_getTraceHooks :Unable to load ktdim library ";
// The leading "3 " is the priority that collectLog puts before each message. kLoadFailed has no
// such prefix, so the tests using it add it themselves.
const std::string kNoInit =
    "3 plat_getTraceHook: Unable to get the required symbols for traceInitHook from ktdim library.";
const std::string kNoTrace =
    "3 plat_getTraceHooks: Unable to get the required symbols for traceHook from ktdim library.";
const std::string kNoStop =
    "3 plat_getTraceHooks: Unable to get the required symbols for traceStopHook from ktdim library.";

bool exists(const char* path) { return access(path, F_OK) == 0; }

// Besides identifying the three hooks, this calls them. The level starts at 7 and the context
// non-null, so the init hook must really write 0 and null; the other two must accept a null
// context.
void expectBogus(TRACE_INIT_HOOK ih, TRACE_HOOK th, TRACE_STOP_HOOK sh) {
  EXPECT_TRUE(td::isBogusInitHook(ih));
  EXPECT_TRUE(td::isBogusTraceHook(th));
  EXPECT_TRUE(td::isBogusStopHook(sh));
  int level = 7;
  void* context = &level;
  ih(level, context);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(context, nullptr);
  th("ignored\n", nullptr);
  sh(nullptr);
}

using HooksTest = RecordingTest;

TEST_F(HooksTest, ModulePathIsPrefixQelModulesLibktdim) {
  EXPECT_STREQ(td::modulePath(), VANTIX_MODULE_PREFIX "/qel-modules/libktdim.so");
  char buffer[td::kModulePathSize];
  EXPECT_TRUE(td::buildModulePath("/usr/lib", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/usr/lib/qel-modules/libktdim.so");
  // A prefix that leaves no room is refused, never cut short.
  std::string longPrefix(td::kModulePathSize, 'p');
  // The prefix alone has kModulePathSize characters, so not even its terminator would fit. The
  // buffer still holds the path built above, so the empty string below shows that a refusal clears
  // it.
  EXPECT_FALSE(td::buildModulePath(longPrefix.c_str(), buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
}

// The stand-ins: all three hooks, or one of them missing, or no module.
TEST_F(HooksTest, FallbackTakesModuleHooksOnlyWhenAllThreeArePresent) {
  // symbolMessages lists only the messages about missing symbols; the load failure that precedes
  // them for an absent file is checked separately.
  struct Case {
    const char* name;
    const char* path;
    bool taken;
    std::vector<std::string> symbolMessages;
  };
  const Case cases[] = {
      {"full", TRACEHOOKS_FULL_PATH, true, {}},
      {"noinit", TRACEHOOKS_NOINIT_PATH, false, {kNoInit}},
      {"notrace", TRACEHOOKS_NOTRACE_PATH, false, {kNoTrace}},
      {"nostop", TRACEHOOKS_NOSTOP_PATH, false, {kNoStop}},
      {"missing", TRACEHOOKS_MISSING_PATH, false, {kNoInit, kNoTrace, kNoStop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous case logged, so that the messages below belong to this lookup alone.
    takeLogged();
    TRACE_INIT_HOOK ih = nullptr;
    TRACE_HOOK th = nullptr;
    TRACE_STOP_HOOK sh = nullptr;
    EXPECT_EQ(td::resolveTraceHooks(c.path, &ih, &th, &sh), c.taken);
    std::vector<std::string> messages = takeLogged();
    if (c.taken) {
      EXPECT_TRUE(messages.empty());
      // Opening a library that is already loaded gives the same mapping, so dlsym must return the
      // very addresses that the lookup handed out.
      StandIn module(c.path);
      ASSERT_TRUE(module.ok());
      EXPECT_EQ(reinterpret_cast<void*>(ih), module.symbol("traceInitHook"));
      EXPECT_EQ(reinterpret_cast<void*>(th), module.symbol("traceHook"));
      EXPECT_EQ(reinterpret_cast<void*>(sh), module.symbol("traceStopHook"));
      continue;
    }
    // One missing symbol is enough to make all three hooks bogus, even though the module has the
    // other two.
    expectBogus(ih, th, sh);
    size_t first = 0;
    if (!exists(c.path)) {
      // Not loadable: the path and dlerror's text, then the global scope.
      ASSERT_FALSE(messages.empty());
      // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
      // message is dlerror's text, of which only "No such file" is checked.
      EXPECT_EQ(messages[0].rfind("3 " + kLoadFailed + c.path + ", while getting the trace hooks.  ", 0), 0u)
          << messages[0];
      EXPECT_NE(messages[0].find("No such file"), std::string::npos) << messages[0];
      first = 1;
    }
    // Comparing the whole remainder also catches surplus messages and a changed order: init,
    // trace, stop.
    std::vector<std::string> rest(messages.begin() + static_cast<long>(first), messages.end());
    EXPECT_EQ(rest, c.symbolMessages);
  }
}

// The fixture has installed the complete recording set, so the lookup must return it and log
// nothing.
TEST_F(HooksTest, InstalledHooksWinWhenAllThreeAreSet) {
  TRACE_INIT_HOOK ih = nullptr;
  TRACE_HOOK th = nullptr;
  TRACE_STOP_HOOK sh = nullptr;
  plat_getTraceHooks(&ih, &th, &sh);
  EXPECT_EQ(ih, &recordInit);
  EXPECT_EQ(th, &recordTrace);
  EXPECT_EQ(sh, &recordStop);
  EXPECT_TRUE(takeLogged().empty());
  plat_getTraceHooks(nullptr, nullptr, nullptr);  // null results are skipped
}

// With one hook missing the installed ones are not used; the production
// fallback opens the module the build names.
TEST_F(HooksTest, IncompleteInstallationFallsBack) {
  struct Case {
    const char* name;
    TRACE_INIT_HOOK ih;
    TRACE_HOOK th;
    TRACE_STOP_HOOK sh;
  };
  const Case cases[] = {{"no init", nullptr, recordTrace, recordStop},
                        {"no trace", recordInit, nullptr, recordStop},
                        {"no stop", recordInit, recordTrace, nullptr},
                        {"none", nullptr, nullptr, nullptr}};
  // The build's path may or may not hold a module, and both outcomes are accepted: its hooks
  // without messages, or the bogus set with messages.
  const bool moduleThere = exists(td::modulePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat_setTraceHooks(c.ih, c.th, c.sh);
    TRACE_INIT_HOOK ih = nullptr;
    TRACE_HOOK th = nullptr;
    TRACE_STOP_HOOK sh = nullptr;
    plat_getTraceHooks(&ih, &th, &sh);
    // The two hooks that were installed must not be handed out either; a partial set is dropped as
    // a whole.
    EXPECT_NE(ih, &recordInit);
    EXPECT_NE(th, &recordTrace);
    EXPECT_NE(sh, &recordStop);
    std::vector<std::string> messages = takeLogged();
    if (moduleThere) {
      EXPECT_TRUE(messages.empty());
      EXPECT_FALSE(td::isBogusInitHook(ih));
    } else {
      expectBogus(ih, th, sh);
      // One load failure followed by three missing symbols. Each pass looks up anew, so every case
      // logs all four again.
      ASSERT_EQ(messages.size(), 4u);
      EXPECT_EQ(messages[0].rfind(std::string("3 ") + kLoadFailed + td::modulePath(), 0), 0u) << messages[0];
      EXPECT_EQ(messages[1], kNoInit);
      EXPECT_EQ(messages[2], kNoTrace);
      EXPECT_EQ(messages[3], kNoStop);
    }
  }
}

// No hooks and no module: trace objects get level 0 and every call returns
// at once; nothing crashes.
TEST_F(HooksTest, NoHooksNoModuleTracesNothing) {
  plat_setTraceHooks(nullptr, nullptr, nullptr);
  if (exists(td::modulePath())) GTEST_SKIP() << "the build's module prefix holds a module";
  TraceHolder t("Loader");
  ASSERT_NE(t.t, nullptr);
  // The fixture's init level is 1, so a 0 here shows that the recording init hook was not used.
  EXPECT_EQ(t->getTraceLevel(), 0);
  t->trace("start", 0);
  t->trace(U(u"start"), -5);
  t->pushIndent(2);
  t->popIndent();
  t->resetIndent();
  t->trace(static_cast<DOM::Document*>(nullptr), 0);
  EXPECT_TRUE(takeLines().empty());
  // Four messages are the yield of a single lookup, so the calls on the object above caused no
  // further one.
  EXPECT_EQ(takeLogged().size(), 4u);
}

// A test build whose module prefix points at the full stand-in reaches it
// through the production path.
TEST_F(HooksTest, ProductionFallbackUsesTheInstalledModule) {
  plat_setTraceHooks(nullptr, nullptr, nullptr);
  if (!exists(td::modulePath())) GTEST_SKIP() << "no module at " << td::modulePath();
  StandIn module(td::modulePath());
  ASSERT_TRUE(module.ok());
  // The module's record is cleared and its level set before the object exists, because the init
  // hook hands out the level at creation.
  module.clear();
  module.setInitLevel(1);
  {
    TraceHolder t("Engine");
    t->trace("ready");
    EXPECT_EQ(module.liveCount(), 1);
  }
  EXPECT_EQ(module.liveCount(), 0);
  EXPECT_EQ(module.lines(), std::vector<std::string>{"TRACE:  Engine: ready\n"});
  EXPECT_TRUE(takeLogged().empty());
}

// Readers always see one whole set, never hooks of two installations mixed.
void initA(int& l, void*& c) { l = 1, c = nullptr; }
// The bodies do not matter. Readers compare addresses only, and separate functions for A and B
// make a mixed set visible.
void traceA(const char*, void*) {}
void stopA(void*) {}
void initB(int& l, void*& c) { l = 2, c = nullptr; }
void traceB(const char*, void*) {}
void stopB(void*) {}

TEST_F(HooksTest, ConcurrentInstallAndFetchGiveConsistentSets) {
  // Set A must be in place before the readers start; otherwise they could fetch the fixture's
  // recording hooks, which are neither A nor B, and count them as mixed.
  plat_setTraceHooks(initA, traceA, stopA);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        TRACE_INIT_HOOK ih;
        TRACE_HOOK th;
        TRACE_STOP_HOOK sh;
        plat_getTraceHooks(&ih, &th, &sh);
        bool a = ih == initA && th == traceA && sh == stopA;
        bool b = ih == initB && th == traceB && sh == stopB;
        if (!a && !b) mixed.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    // Even passes install B and odd ones A, so every pass changes the set: 0 gives B, 1 gives A,
    // and the last, 19999, gives A.
    if (i & 1)
      plat_setTraceHooks(initA, traceA, stopA);
    else
      plat_setTraceHooks(initB, traceB, stopB);
  }
  done.store(true);
  // The readers use done and mixed by reference, so they must end before the total is read and
  // before these variables go out of scope.
  for (auto& r : readers) r.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
