// Trace objects: the line format, levels, indentation, the hook life cycle
// and the level changed by the hook's provider.
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "trace_test_util.h"
#include "trace/trace_impl.h"

using namespace tracetest;

namespace {

using TraceTest = RecordingTest;

TEST_F(TraceTest, LinesAndLevels) {
  // A line is expected when objectLevel is at least 1 and callLevel is not above it. Level 3 with
  // call 2 sends, level 1 with call 2 does not, and level 0 with call -1 does not although the
  // call is below the level.
  struct Case {
    const char* name;
    const char* identifier;
    int objectLevel;
    int tabs;
    int callLevel;
    const char* text;
    bool wide;
    const char* expected;  // null: nothing is sent
  };
  // A null identifier leaves the name empty but still sends the line. Empty text sends the bare
  // prefix, while null text sends nothing even at level 5.
  const Case cases[] = {
      {"the documented line", "Loader", 1, 2, 1, "start", false, "TRACE:  Loader: \t\tstart\n"},
      {"16-bit text", "Loader", 1, 2, 1, "start", true, "TRACE:  Loader: \t\tstart\n"},
      {"call above the level", "Loader", 1, 0, 2, "start", false, nullptr},
      {"level 0 sends nothing", "Loader", 0, 0, 0, "start", false, nullptr},
      {"level 0, call below", "Loader", 0, 0, -1, "start", false, nullptr},
      {"negative level", "Loader", -3, 0, -5, "start", true, nullptr},
      {"call below the level", "Shim", 3, 0, 2, "x", false, "TRACE:  Shim: x\n"},
      {"call at level 0", "Shim", 1, 0, 0, "x", false, "TRACE:  Shim: x\n"},
      {"null identifier", nullptr, 1, 1, 1, "x", false, "TRACE:  : \tx\n"},
      {"empty text", "Loader", 1, 0, 1, "", false, "TRACE:  Loader: \n"},
      {"null text", "Loader", 5, 0, 1, nullptr, false, nullptr},
      {"null 16-bit text", "Loader", 5, 0, 1, nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setInitLevel(c.objectLevel);
    TraceHolder t(c.identifier);
    ASSERT_NE(t.t, nullptr);
    EXPECT_EQ(t->getTraceLevel(), c.objectLevel);
    if (c.tabs) {
      // pushIndent does nothing below level 1: set the level for it.
      static_cast<TraceImpl*>(t->getTraceImpl())->setTraceLevel(1);
      t->pushIndent(c.tabs);
      static_cast<TraceImpl*>(t->getTraceImpl())->setTraceLevel(c.objectLevel);
    }
    if (c.wide) {
      tustring text(c.text);
      // The null is passed on explicitly, so that trace() sees a null pointer whatever the
      // tustring made of it.
      t->trace(c.text ? static_cast<const unsigned short*>(text) : nullptr, c.callLevel);
    } else {
      t->trace(c.text, c.callLevel);
    }
    std::vector<std::string> lines = takeLines();
    if (c.expected) {
      EXPECT_EQ(lines, std::vector<std::string>{c.expected});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// With the object at level 1, a default above 1 in either overload would drop its line.
TEST_F(TraceTest, DefaultLevelOfTextIsOne) {
  setInitLevel(1);
  TraceHolder t("Loader");
  t->trace("a");
  t->trace(U(u"b"));
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"TRACE:  Loader: a\n", "TRACE:  Loader: b\n"}));
}

// Each step is an operation and the tab count of the line traced after it.
TEST_F(TraceTest, Indentation) {
  // LEVEL sets the object's level directly, without the hooks. POP and RESET ignore the step's
  // argument.
  enum Op { PUSH, POP, RESET, LEVEL };
  // A tabsAfter of -1 means that the line traced after the step must not be sent, as happens while
  // the level is 0.
  struct Step {
    Op op;
    int arg;
    int tabsAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first case the second push shows 1 tab, not 3 + 1, and the pops bring back 3 and then
  // 0. In the level 0 case the count is still 2 once the level returns to 1, so neither the push
  // of 5 nor the pop took effect. In the last case -4 becomes 0 and 1 << 30 becomes kMaxIndent.
  const Case cases[] = {
      {"push is absolute, pop restores", {{PUSH, 3, 3}, {PUSH, 1, 1}, {POP, 0, 3}, {POP, 0, 0}}},
      {"pop with nothing saved", {{POP, 0, 0}, {PUSH, 2, 2}, {POP, 0, 0}, {POP, 0, 0}}},
      {"reset drops saved values", {{PUSH, 2, 2}, {PUSH, 4, 4}, {RESET, 0, 0}, {POP, 0, 0}}},
      {"push and pop do nothing at level 0",
       {{PUSH, 2, 2}, {LEVEL, 0, -1}, {PUSH, 5, -1}, {POP, 0, -1}, {LEVEL, 1, 2}, {POP, 0, 0}}},
      {"reset works at level 0", {{PUSH, 2, 2}, {LEVEL, 0, -1}, {RESET, 0, -1}, {LEVEL, 1, 0}, {POP, 0, 0}}},
      {"counts are kept in range",
       {{PUSH, -4, 0}, {PUSH, 1 << 30, TraceImpl::kMaxIndent}, {POP, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setInitLevel(1);
    TraceHolder t("I");
    auto* impl = static_cast<TraceImpl*>(t->getTraceImpl());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      switch (s.op) {
        case PUSH: t->pushIndent(s.arg); break;
        case POP: t->popIndent(); break;
        case RESET: t->resetIndent(); break;
        case LEVEL: impl->setTraceLevel(s.arg); break;
      }
      // Traced at the default level 1, so the line shows the current tab count only while the
      // object's level is at least 1.
      t->trace("x");
      std::vector<std::string> lines = takeLines();
      if (s.tabsAfter < 0) {
        EXPECT_TRUE(lines.empty());
      } else {
        EXPECT_EQ(lines, std::vector<std::string>{"TRACE:  I: " + std::string(s.tabsAfter, '\t') + "x\n"});
      }
    }
  }
}

TEST_F(TraceTest, InitOnceAtCreationStopOnceAtDestruction) {
  Trace* t = Trace_new("Loader");
  ASSERT_NE(t, nullptr);
  // The pointer is converted to TraceImpl before it becomes void*, since a base and a derived
  // address may differ. Callers cast the void* straight back to TraceImpl, so it must be exactly
  // that address.
  EXPECT_EQ(t->getTraceImpl(), static_cast<void*>(static_cast<TraceImpl*>(t)));
  {
    // The lock is held only in this block. recordStop takes the same mutex during Trace_destroy,
    // so holding it any longer would deadlock.
    std::lock_guard<std::mutex> hold(record().lock);
    EXPECT_EQ(record().inits, 1);
    EXPECT_EQ(record().stops, 0);
  }
  Trace_destroy(t);
  // Destroying null must not reach the stop hook; the count of 1 below covers this call too.
  Trace_destroy(nullptr);
  std::lock_guard<std::mutex> hold(record().lock);
  EXPECT_EQ(record().inits, 1);
  EXPECT_EQ(record().stops, 1);
  // The stop hook must get back the context that the init hook handed out, here the record's
  // address.
  EXPECT_EQ(record().stoppedContexts, std::vector<void*>{&record()});
}

// A trace object keeps the hooks it was created with; new ones take the
// hooks current then.
TEST_F(TraceTest, HooksAreTakenAtCreation) {
  TraceHolder before("Before");
  plat_setTraceHooks(recordInit, recordTrace, nullptr);  // incomplete: fallback
  TraceHolder after("After");
  before->trace("kept");
  after->trace("lost");
  EXPECT_EQ(takeLines(), std::vector<std::string>{"TRACE:  Before: kept\n"});
  // If the build's path holds a module, its own init hook chooses the level, so 0 is expected only
  // without one.
  if (access(vantix::trace_detail::modulePath(), F_OK) != 0) {
    EXPECT_EQ(after->getTraceLevel(), 0);
  }
}

// The stand-in engine module's hooks, installed by a host.
TEST_F(TraceTest, StandInModuleHooksThroughInstallation) {
  TRACE_INIT_HOOK ih;
  TRACE_HOOK th;
  TRACE_STOP_HOOK sh;
  ASSERT_TRUE(vantix::trace_detail::resolveTraceHooks(TRACEHOOKS_FULL_PATH, &ih, &th, &sh));
  StandIn module(TRACEHOOKS_FULL_PATH);
  ASSERT_TRUE(module.ok());
  module.clear();
  module.setInitLevel(2);
  plat_setTraceHooks(ih, th, sh);
  {
    TraceHolder t("Loader");
    EXPECT_EQ(module.liveCount(), 1);
    EXPECT_EQ(t->getTraceLevel(), 2);
    t->pushIndent(2);
    t->trace("start");
    t->trace(U(u"two"), 2);
    // Call level 3 is above the object's level 2, so this line is missing from the expected list.
    t->trace("three", 3);
    // The provider lowers the level through the address it was given.
    module.setLiveLevel(1);
    EXPECT_EQ(t->getTraceLevel(), 1);
    // Dropped now, though the same call level passed before the change. The next line still has
    // two tabs, because the level does not touch the indentation.
    t->trace("now at one", 2);
    t->trace("one");
  }
  EXPECT_EQ(module.liveCount(), 0);
  EXPECT_EQ(module.lines(), (std::vector<std::string>{"TRACE:  Loader: \t\tstart\n",
                                                      "TRACE:  Loader: \t\ttwo\n",
                                                      "TRACE:  Loader: \t\tone\n"}));
  EXPECT_TRUE(takeLogged().empty());
}

// The provider changes the level from another thread while the object
// traces; every line sent was allowed at the moment it was checked.
TEST_F(TraceTest, LevelChangedFromAnotherThread) {
  setInitLevel(1);
  TraceHolder t("T");
  int* level = nullptr;
  {
    std::lock_guard<std::mutex> hold(record().lock);
    level = record().lastLevelAddress;
  }
  // A failed ASSERT returns from the test, so it has to come before the thread starts: destroying
  // a joinable std::thread ends the process.
  ASSERT_NE(level, nullptr);
  std::atomic<bool> done{false};
  std::thread provider([&] {
    // The level cycles through 0, 1 and 2, and only 2 lets the calls below through. The store is
    // atomic because the tracing thread reads the same int meanwhile.
    for (int i = 0; !done.load(); ++i) __atomic_store_n(level, i % 3, __ATOMIC_RELAXED);
  });
  for (int i = 0; i < 5000; ++i) t->trace("x", 2);
  done.store(true);
  provider.join();
  // With the provider joined nothing else writes the level, so the last line is certain to be
  // sent.
  __atomic_store_n(level, 2, __ATOMIC_RELAXED);
  t->trace("last", 2);
  std::vector<std::string> lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "TRACE:  T: last\n");
  // How many "x" lines got through depends on timing, so only their content is checked, not their
  // number.
  for (const std::string& l : lines) EXPECT_TRUE(l == "TRACE:  T: x\n" || l == "TRACE:  T: last\n") << l;
}

}  // namespace

namespace {

// Hooks that throw: nothing passes out of the trace object.
void throwingInit(int& level, void*& context) {
  // Level and context are set before the throw. The object keeps level 1, so later calls at the
  // default level reach the throwing trace hook instead of being filtered out.
  level = 1;
  context = nullptr;
  // An int is not a std::exception, so a handler for that type alone would let it pass.
  throw 42;
}
void throwingTrace(const char*, void*) { throw std::runtime_error("hook"); }
void throwingStop(void*) { throw std::runtime_error("stop"); }

TEST_F(TraceTest, ThrowingHooksAreContained) {
  plat_setTraceHooks(throwingInit, throwingTrace, throwingStop);
  // A plain pointer instead of a TraceHolder, so that Trace_destroy can run inside
  // EXPECT_NO_THROW; an exception leaving the holder's destructor would end the process.
  Trace* t = nullptr;
  EXPECT_NO_THROW(t = Trace_new("X"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getTraceLevel(), 1);
  EXPECT_NO_THROW(t->trace("line"));
  EXPECT_NO_THROW(t->trace(U(u"line")));
  EXPECT_NO_THROW(Trace_destroy(t));
}

}  // namespace
