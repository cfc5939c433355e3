// The stream factory: the built-in stream, stream modules and their entry
// names, loading once, and load failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

#include "rvtx/socket_stream.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "stream_test_support.h"

namespace {

// Drives StreamInterface_factory with connection strings and judges the result through the
// returned interface. A string without module= must give a SocketStream, and one with it a stream
// from the named shared library. The same string goes to the factory to choose the implementation
// and, where a test uses the stream, to init to configure it. Streams are handed back through
// destroy(), not delete. The module streams name the entry that made them in their description,
// which is how the tests tell which one ran.
const std::string kModules = std::string(RVTX_TESTBED_BIN) + "/streammodule/";

// The text is turned into a std::string before buf goes out of scope, so the result stays valid
// after the return.
std::string description(StreamInterface* s) {
  char buf[STREAM_DESCRIPTION_SIZE];
  return s->getDescription(buf);
}

TEST(StreamFactory, WithoutModuleMakesTheSocketStream) {
  StreamInterface* s = StreamInterface_factory("port=8090");
  ASSERT_NE(s, nullptr);
  EXPECT_NE(dynamic_cast<SocketStream*>(s), nullptr);
  EXPECT_EQ(s->init("port=8090"), 0);
  EXPECT_EQ(description(s), "TCP server socket, port 8090, address 0.0.0.0");
  s->destroy();
}

struct EntryCase {
  const char* library;
  const char* entry;  // the entry the factory must take
};

TEST(StreamFactory, EntryNamesAreTriedInOrder) {
  const EntryCase cases[] = {
      {"libteststream_create.so", "CreateStream"},
      {"libteststream_ucreate.so", "_CreateStream"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string conn = "module=" + kModules + c.library + " port=1";
    StreamInterface* s = StreamInterface_factory(conn.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->init(conn.c_str()), 0);
    EXPECT_EQ(description(s), std::string("echo stream from ") + c.entry);
    // The module's stream works through the interface.
    EXPECT_EQ(s->connect(), 0);
    int count = 0;
    EXPECT_EQ(s->write("abc", 3, count), 0);
    char buf[8] = {0};
    EXPECT_EQ(s->read(buf, sizeof buf, count), 0);
    // The string is built from count, not from a terminator, so a wrong byte count fails here even
    // if the bytes in buf are right.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), "abc");
    // checkError uses the module's own texts and configuration test.
    try {
      StreamInterface_checkError(-7, s);
      // ADD_FAILURE does not leave the function, so destroy() below still runs and the next
      // library is still tried.
      ADD_FAILURE() << "no exception";
    } catch (const connection_config_error& e) {
      EXPECT_STREQ(e.what(), "echo stream error -7");
    }
    s->destroy();
  }
}

// The library is loaded once: after its file is gone, streams still come
// from the loaded copy, one new stream per request.
TEST(StreamFactory, ModuleIsLoadedOnceAndAskedForEachStream) {
  testsupport::TempDir dir("streamtest");
  ASSERT_FALSE(dir.path().empty());
  const std::string copy = dir.file("libcopy.so");
  {
    // The inner block closes both file streams at its end, which flushes the copy to disk before
    // the factory loads it.
    std::ifstream in(kModules + "libteststream_create.so", std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  const std::string conn = "module='" + copy + "' port=1";
  StreamInterface* first = StreamInterface_factory(conn.c_str());
  ASSERT_NE(first, nullptr);
  // From here the path can't be opened again, so the second request succeeds only if the loaded
  // library is reused.
  ASSERT_EQ(unlink(copy.c_str()), 0);
  dir.remove();
  StreamInterface* second = StreamInterface_factory(conn.c_str());
  ASSERT_NE(second, nullptr);
  // Both streams are still alive here, so different addresses prove two separate objects.
  EXPECT_NE(first, second);
  EXPECT_EQ(description(second), "echo stream from CreateStream");
  first->destroy();
  second->destroy();
}

TEST(StreamFactory, ThreadsShareTheLoadedModule) {
  const std::string conn = "module=" + kModules + "libteststream_ucreate.so port=1";
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        StreamInterface* s = StreamInterface_factory(conn.c_str());
        // A null stream or a wrong description is just not counted, so any failure in a thread
        // shows up as a total below 80 (4 threads of 20 streams).
        if (s != nullptr && description(s) == "echo stream from _CreateStream") ++made;
        if (s != nullptr) s->destroy();
      }
    });
  }
  // The threads hold conn and made by reference, so they must end before the total is read and
  // those locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 80);
}

TEST(StreamFactory, LoadFailuresAreConfigurationErrors) {
  const std::string missing = "/nonexistent/folder/libnothing.so";
  try {
    StreamInterface_factory(("port=1 module=" + missing).c_str());
    FAIL() << "no exception";
  } catch (const connection_config_error& e) {
    EXPECT_EQ(e.getCode(), -1);
    const std::string text = e.what();
    // rfind with position 0 can match only at the start, so this checks a prefix: 0 when the text
    // begins with it, npos otherwise.
    EXPECT_EQ(text.rfind("Error loading stream module: LoadLibrary()", 0), 0u) << text;
    EXPECT_NE(text.find("\n" + missing), std::string::npos) << text;
  }
  try {
    // This library exists and loads, so the failure comes from the entry lookup, and the message
    // must list the names that were tried.
    StreamInterface_factory(("module=" + kModules + "libteststream_noentry.so").c_str());
    FAIL() << "no exception";
  } catch (const connection_config_error& e) {
    EXPECT_EQ(e.getCode(), -1);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Error loading stream module: dlsym()", 0), 0u) << text;
    EXPECT_NE(text.find("\n_CreateStream@0 or _CreateStream or CreateStream"), std::string::npos)
        << text;
  }
}

}  // namespace
