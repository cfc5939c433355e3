// What vtxconfig shows and writes for each driver state and request.
#include "vtxconfig_fixture.h"

namespace {

// Runs the program once per table row over one store and checks its output, its logged library
// calls and the state left behind. Each row sets the driver state first, so no row depends on what
// the one before it wrote. A request for a state already reached (stop at 0, start at 2) still
// exits with 0 but writes nothing.
class StatesTest : public VtxconfigTest {};

TEST_F(StatesTest, EachStateAndRequest) {
  struct Case {
    int state;             // the driver's state before
    const char* change;    // -c, or null
    const char* out;       // what it prints
    const char* written;   // the state it writes, null for none
  } cases[] = {
      {0, nullptr, "Current driver state is: STOPPED\n", nullptr},
      {1, nullptr, "Current driver state is: STARTING\n", nullptr},
      {2, nullptr, "Current driver state is: RUNNING\n", nullptr},
      {3, nullptr, "Current driver state is: SHUTDOWN PENDING\n", nullptr},
      {11, nullptr, "Current driver state is: UNKNOWN\n", nullptr},
      {0, "stop", "Driver is already STOPPED.\n", nullptr},
      {2, "start", "Driver is already RUNNING.\n", nullptr},
      {2, "STOP", "Current driver state is: RUNNING\nDriver state changed to: STOPPED\n", "3"},
      {3, "stop", "Current driver state is: SHUTDOWN PENDING\nDriver state changed to: STOPPED\n", "3"},
      {0, "start", "Current driver state is: STOPPED\nDriver state changed to: STARTING\n", "1"},
      {3, "Start", "Current driver state is: SHUTDOWN PENDING\nDriver state changed to: STARTING\n", "1"},
      {11, "stop", "Current driver state is: UNKNOWN\nDriver state changed to: STOPPED\n", "3"},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.state) + " " + (c.change ? c.change : "(show)");
    setState(c.state);
    // Drops earlier calls, so that the log read after the run holds only this row's.
    takeCalls();
    auto r = run(c.change != nullptr ? withAll({"-c", c.change}) : withAll());
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, "") << what;
    const std::string calls = takeCalls();
    if (c.written != nullptr) {
      // The log shows a write where the store cannot: stop at state 3 writes 3 again. The newline
      // ends the number, so that 1 does not match 11.
      EXPECT_TRUE(has(calls, std::string("DDCSetIntegrationDriverState drv.DriverSet.system.MYTREE = ") +
                                 c.written + "\n"))
          << what << ": " << calls;
      // A stop leaves 3 in the store, not 0, although the printed word is STOPPED.
      EXPECT_EQ(state(), std::string(c.written) + "\n") << what;
    } else {
      EXPECT_FALSE(has(calls, "DDCSetIntegrationDriverState")) << what;
      EXPECT_EQ(state(), std::to_string(c.state) + "\n") << what;
    }
  }
}

}  // namespace
