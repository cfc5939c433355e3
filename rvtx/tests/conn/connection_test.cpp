// Connection over loopback TCP against the engine peer: routing by channel,
// sending, keep-alives, close, refusal of malformed input, the size limit
// before authentication, and reuse for the next engine connection.
#include "rvtx/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "conn_test_support.h"
#include "engine_connection.h"
#include "enginepeer/peer.h"
#include "rvtx/stream_errors.h"
#include "vantix/trace.h"
#include "vantix/xml_document.h"

namespace {

using namespace conntest;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time can't bend a measured wait; the result is
// cut down to whole milliseconds.
long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// receive() with a watchdog: a receive that has not returned after ms
// closes the connection, so a failing test ends instead of hanging.
XmlDocument* receiveWithin(Connection& c, int channel, int& command, int ms = 5000) {
  // These three locals are shared with the watchdog thread by reference; `done` is read and
  // written under `m`. They must outlive the thread, which the join before the return ensures.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread dog([&] {
    std::unique_lock<std::mutex> l(m);
    // wait_for gives back the predicate's value, so close() runs when ms have passed with `done`
    // still false. The predicate also covers a receive that returns before this wait begins: no
    // notification is needed then. close() runs with `m` held, so the caller can't get past its
    // own lock until the close has finished.
    if (!cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return done; })) c.close();
  });
  // A null result may come from a real end of the connection or from the watchdog's close; the
  // tests tell them apart by what they expect next. A document that comes back belongs to the
  // caller, who frees it with XmlDocument_destroy.
  XmlDocument* d = c.receive(channel, command);
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  // Without the join, destroying a thread that is still joinable would terminate the process, and
  // the lambda could touch locals that are gone.
  dog.join();
  return d;
}

// Counts overlapping matches too, as the search goes on one character after the last hit: "aa" is
// found twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One loader connection and one engine peer that share a free loopback port. open() may be called
// again on the same object, which is how the tests check that a Connection serves one engine after
// another.
class Loopback {
 public:
  Loopback() : port(freePort()), conn(connectionString(port).c_str()) {}

  static std::string connectionString(int port) { return rvtxtest::loopbackConnectionString(port); }

  // Connects the loader's side and a new peer.
  ::testing::AssertionResult open(ep::KeepAlivePolicy policy = ep::KeepAlivePolicy::kConsume) {
    ep::PeerOptions o;
    o.port = static_cast<uint16_t>(port);
    o.connectTimeoutMs = 5000;
    o.ioTimeoutMs = 5000;
    o.keepAlives = policy;
    // Drops the peer of an earlier open(), so that a repeated call starts with a fresh engine side
    // while `conn` stays the same object.
    peer.close();
    // An empty string means that both sides are connected; other text says what went wrong and
    // becomes the message of the failed assertion.
    const std::string failure = rvtxtest::connectEngine(conn, peer, o);
    if (!failure.empty()) return ::testing::AssertionFailure() << failure;
    return ::testing::AssertionSuccess();
  }

  // The declaration order matters: members are initialised in this order, and `conn` is built from
  // `port`. They are destroyed in reverse, so the peer goes before the loader's connection.
  int port;
  Connection conn;
  ep::PeerConnection peer;
};

// A certfile or rootfile with neither sslmode nor module gets "sslmode=client " put in front, with
// the rest of the string kept as given. A plain port, an explicit sslmode=server and a module=
// string come back unchanged. Nothing is connected here; the constructor alone does this.
TEST(Connection, ConnectionStringGetsTheSslModeWhenItAsksForSsl) {
  const struct {
    const char* given;
    const char* stored;
  } rows[] = {
      {"port=8090", "port=8090"},
      {"certfile=/x/cert.pem port=8090", "sslmode=client certfile=/x/cert.pem port=8090"},
      {"rootfile=/x/ca.pem port=8090", "sslmode=client rootfile=/x/ca.pem port=8090"},
      {"sslmode=server certfile=c.pem port=1", "sslmode=server certfile=c.pem port=1"},
      {"module=libx.so certfile=c.pem", "module=libx.so certfile=c.pem"},
  };
  for (const auto& r : rows) {
    Connection c(r.given);
    EXPECT_STREQ(r.stored, c.getString());
  }
}

TEST(Connection, RoutesByTheChannelBitAndConsumesKeepAlives) {
  Loopback lb;
  lb.conn.setAuthenticated(true);
  ASSERT_TRUE(lb.open());
  EXPECT_TRUE(lb.conn.isOpen());
  const struct {
    int command;
    const char* xml;
  } sent[] = {
      {CONNECTION_SUBSCRIBER_EXECUTE, "<a n=\"1\"/>"},
      {CONNECTION_PUBLISHER_REPLY, "<b n=\"2\">text</b>"},
      {CONNECTION_HANDSHAKE, "<c/>"},
      {CONNECTION_PUBLISHER_EXECUTE, "<d/>"},
      {CONNECTION_DRIVER_START, "<e><f/></e>"},
      {0x7F, "<g/>"},
  };
  // The whole mix is sent before the first receive, with a keep-alive ahead of each message, so
  // both queues fill up while nobody reads them.
  for (const auto& s : sent) {
    ASSERT_TRUE(lb.peer.sendKeepAlive().ok());
    ASSERT_TRUE(lb.peer.sendXml(static_cast<uint8_t>(s.command), s.xml).ok());
  }
  // Draining one channel to its end before touching the other shows that unread messages of one
  // channel don't hold up the other, and that the order of sending is kept within a channel.
  for (int channel : {CONNECTION_SUBSCRIBER_CHANNEL, CONNECTION_PUBLISHER_CHANNEL}) {
    for (const auto& s : sent) {
      // The top bit of the command picks the queue. For example, 0x7F & 0x80 is 0, so "<g/>" is
      // expected on the channel whose constant is 0, though 0x7F has no named constant here.
      if ((s.command & 0x80) != channel) continue;
      int command = 0;
      XmlDocument* d = receiveWithin(lb.conn, channel, command);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(s.command, command);
      EXPECT_EQ(s.xml, canonical(d));
      XmlDocument_destroy(d);
    }
  }
  // Keep-alives reached neither queue: the next entry is the local stop.
  lb.conn.queueDocument(CONNECTION_LOCAL_STOP, nullptr);
  int command = 0;
  // A null document alone doesn't mean that the connection ended; the command has to be looked at
  // as well. Here it names the local stop, while a closed connection gives 0.
  EXPECT_EQ(nullptr, receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command));
  EXPECT_EQ(CONNECTION_LOCAL_STOP, command);
}

TEST(Connection, SendsDocumentsThePeerReads) {
  Loopback lb;
  ASSERT_TRUE(lb.open());
  // The text ends in a character outside the basic plane: four bytes in UTF-8, but a surrogate
  // pair in the UTF-16 text of the events. It would show a conversion that treats units as whole
  // characters.
  const char* xml =
      "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><output><status level=\"success\">"
      "done \xF0\x9F\x98\x80</status></output></qel>";
  XmlDocument* doc = fromXml(xml);
  ASSERT_NE(nullptr, doc);
  lb.conn.send(CONNECTION_PUBLISHER_REPLY, doc);
  lb.conn.send(CONNECTION_SUBSCRIBER_REPLY, doc);
  // send() leaves the document with the caller, so it can be sent twice and must be freed here.
  // Freeing it before the peer reads also shows that nothing sent still depends on it.
  XmlDocument_destroy(doc);
  std::vector<ep::Event> expected;
  ASSERT_TRUE(ep::parseXml(xml, expected).ok());
  for (int command : {CONNECTION_PUBLISHER_REPLY, CONNECTION_SUBSCRIBER_REPLY}) {
    ep::Message m;
    ASSERT_TRUE(lb.peer.receive(m).ok());
    EXPECT_EQ(command, m.command);
    EXPECT_EQ(expected, m.events);
  }
  // The connection is open at this point, so the error is about the null document and has another
  // type than the connection_error_code of a send without a connection.
  EXPECT_THROW(lb.conn.send(CONNECTION_SUBSCRIBER_REPLY, nullptr), runtime_error_code);
}

TEST(Connection, KeepAlivesGoOutWhileTheReceiverWaits) {
  Loopback lb;
  const int interval = 100;
  lb.conn.setKeepAliveInterval(interval);
  Trace* tracer = Trace_new("Connection test");
  lb.conn.setTracer(tracer);
  size_t traceStart = traceSize();
  // kReturn makes the peer's receive() hand keep-alives to the test; under open()'s default,
  // kConsume, they would not be reported.
  ASSERT_TRUE(lb.open(ep::KeepAlivePolicy::kReturn));
  Clock::time_point start = Clock::now();
  ep::Message m;
  bool keepAlive = false;
  ASSERT_TRUE(lb.peer.receive(m, &keepAlive).ok());
  EXPECT_TRUE(keepAlive);
  // Not before the receiver has waited one interval (loose: timers only run late).
  EXPECT_GE(msSince(start), interval - 20);
  // Our own keep-alive is consumed without reaching a queue.
  ASSERT_TRUE(lb.peer.sendKeepAlive().ok());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_SUBSCRIBER_EXECUTE, "<after/>").ok());
  int command = 0;
  XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("<after/>", canonical(d));
  XmlDocument_destroy(d);
  // A further keep-alive must follow after ordinary traffic, so the sending is not a one-time
  // event.
  ASSERT_TRUE(lb.peer.receive(m, &keepAlive).ok());
  EXPECT_TRUE(keepAlive);
  lb.conn.close();
  // The connection holds the tracer's pointer, so it has to be detached before the tracer is
  // destroyed.
  lb.conn.setTracer(nullptr);
  Trace_destroy(tracer);
  std::string trace = traceSince(traceStart);
  EXPECT_NE(std::string::npos, trace.find("Sending 'keep-alive' packet"));
  EXPECT_NE(std::string::npos, trace.find("Received 'keep-alive' packet."));
  EXPECT_NE(std::string::npos, trace.find("Received 'subscriber execute' document"));
}

TEST(Connection, AfterCloseReceiveReturnsAtOnceOnBothChannels) {
  Loopback lb;
  ASSERT_TRUE(lb.open());
  // A receive blocked at the time of the close is released too.
  std::thread blocked([&] {
    int command = -1;
    EXPECT_EQ(nullptr, lb.conn.receive(CONNECTION_PUBLISHER_CHANNEL, command));
    EXPECT_EQ(0, command);
  });
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_SUBSCRIBER_EXECUTE, "<queued/>").ok());
  // Gives the thread time to block in receive() and the document time to be queued on the other
  // channel. If either is late, the expected results stay the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lb.conn.close();
  blocked.join();
  EXPECT_FALSE(lb.conn.isOpen());
  // Repeated on purpose: the release after a close must last, not be used up by the first receive.
  // `command` starts at -1 so that a 0 proves receive() wrote it, and "<queued/>" must not turn up
  // any more.
  for (int i = 0; i < 3; ++i) {
    for (int channel : {CONNECTION_SUBSCRIBER_CHANNEL, CONNECTION_PUBLISHER_CHANNEL}) {
      int command = -1;
      Clock::time_point t = Clock::now();
      EXPECT_EQ(nullptr, lb.conn.receive(channel, command));
      EXPECT_EQ(0, command);
      EXPECT_LT(msSince(t), 1000);
    }
  }
  lb.conn.close();  // again: harmless
}

TEST(Connection, PeerCloseReleasesTheQueuesAndTheNextConnectionWorks) {
  Loopback lb;
  lb.conn.setAuthenticated(true);
  ASSERT_TRUE(lb.open());
  // The loader's side makes no close() call of its own here: the end of the stream alone has to
  // release the waiting receive, and the following open() has to work from that state.
  lb.peer.close();
  int command = -1;
  EXPECT_EQ(nullptr, receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command));
  EXPECT_EQ(0, command);
  ASSERT_TRUE(lb.open());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_SUBSCRIBER_EXECUTE, "<second/>").ok());
  XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("<second/>", canonical(d));
  XmlDocument_destroy(d);
}

TEST(Connection, CloseInterruptsAWaitingConnect) {
  Loopback lb;
  std::string error;
  // No peer ever dials in, so connect() has nothing to complete it, and the close is what ends it.
  // The error text is read only after the join, which makes the thread's write visible here.
  std::thread t([&] {
    try {
      lb.conn.connect();
    } catch (connection_error_code& e) {
      error = e.what();
    }
  });
  // Early or late, a close ends the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lb.conn.close();
  t.join();
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(lb.conn.wasInterrupted());
  EXPECT_FALSE(lb.conn.isOpen());
}

// Malformed input of every kind closes the connection with a warning in the
// status log; the connection then serves the next engine connection.
TEST(Connection, MalformedInputClosesWithAWarning) {
  // halfClose is set for the short body alone: its receiver would go on waiting for the rest of
  // the bytes, so the peer shuts its sending side to bring the end of the stream. The other kinds
  // must be refused from what has arrived.
  const struct {
    const char* name;
    ep::Malformed kind;
    bool halfClose;
    const char* warning;
  } rows[] = {
      {"indicator 0", ep::Malformed::kIndicatorZero, false, "Invalid indicator byte received"},
      {"indicator 8", ep::Malformed::kIndicatorEight, false, "Invalid indicator byte received"},
      {"no end", ep::Malformed::kNoEndDocument, false, "Message ended before its end of document"},
      {"name count", ep::Malformed::kNameCountBeyondBody, false, "String length exceeds the message"},
      {"attribute count", ep::Malformed::kAttributeCountBeyondBody, false,
       "Attribute count exceeds the message"},
      {"text count", ep::Malformed::kTextCountBeyondBody, false, "String length exceeds the message"},
      {"truncated unit", ep::Malformed::kTruncatedUnit, false, "Message ended before its end of document"},
      {"truncated count", ep::Malformed::kTruncatedCount, false, "Message ended before its end of document"},
      {"command only", ep::Malformed::kCommandOnly, false, "Message ended before its end of document"},
      {"short body", ep::Malformed::kShortBody, true, "Message ended before its end of document"},
  };
  Loopback lb;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The offset is taken anew for each row because several rows expect the same warning text;
    // without it, the entry of an earlier row could satisfy a later one.
    size_t traceStart = traceSize();
    ASSERT_TRUE(lb.open());
    // After login every such failure is reported (before it, see below).
    lb.conn.setAuthenticated(true);
    ASSERT_TRUE(lb.peer.sendXml(CONNECTION_SUBSCRIBER_EXECUTE, "<good/>").ok());
    ASSERT_TRUE(lb.peer.sendMalformed(r.kind).ok());
    if (r.halfClose) {
      ASSERT_TRUE(lb.peer.shutdownWrite().ok());
    }
    // The loader closes: the peer sees the end of the stream.
    ep::Message m;
    // This also serves as a point of synchronisation: once the peer sees the stream end, the
    // loader has closed, so "<good/>" is no longer handed out and the receive below gives null
    // with command 0.
    ep::Status s = lb.peer.receive(m);
    EXPECT_FALSE(s.ok());
    int command = -1;
    EXPECT_EQ(nullptr, receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command));
    EXPECT_EQ(0, command);
    lb.conn.close();
    std::string trace = traceSince(traceStart);
    EXPECT_NE(std::string::npos, trace.find(r.warning)) << trace;
    EXPECT_NE(std::string::npos, trace.find("Level   = warning")) << trace;
  }
  // Still good for the next engine.
  ASSERT_TRUE(lb.open());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_SUBSCRIBER_EXECUTE, "<fine/>").ok());
  int command = 0;
  XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("<fine/>", canonical(d));
  XmlDocument_destroy(d);
}

// Before login, what anyone can send is reported once while it repeats,
// with its count when something else comes (or the login), and no more
// than the window's share of reports goes out however much comes.
TEST(Connection, FailuresBeforeLoginAreReportedOnceWithTheirCount) {
  Loopback lb;
  const size_t traceStart = traceSize();
  auto malformed = [&](ep::Malformed kind) {
    ASSERT_TRUE(lb.open());
    ASSERT_TRUE(lb.peer.sendMalformed(kind).ok());
    ep::Message m;
    EXPECT_FALSE(lb.peer.receive(m).ok());
    lb.conn.close();
  };
  // The first of the five is written at once and the other four are only counted. The different
  // failure on the next line brings out "came 4 more times" and then its own report.
  for (int i = 0; i < 5; ++i) malformed(ep::Malformed::kIndicatorZero);
  malformed(ep::Malformed::kNoEndDocument);
  std::string trace = traceSince(traceStart);
  EXPECT_EQ(1u, countOf(trace, "Invalid indicator byte received")) << trace;
  EXPECT_EQ(1u, countOf(trace, "The last failure before login came 4 more times")) << trace;
  EXPECT_EQ(1u, countOf(trace, "Message ended before its end of document")) << trace;

  // Failures that differ each time: the window's share, then one notice.
  const size_t floodStart = traceSize();
  // The two distinct failures above have already used two of the window's reports, while the line
  // with the count is not charged. If the limit were 10, 20 texts would go in, 8 would be written,
  // and the rest would be covered by a single notice. The number in each text keeps them from
  // being folded as repeats.
  for (unsigned i = 0; i < Connection::kMaxReportsBeforeLogin + 10; ++i) {
    const std::string text = "failure " + std::to_string(i);
    lb.conn.reportBeforeLogin(1, text.c_str());
  }
  trace = traceSince(floodStart);
  EXPECT_EQ(Connection::kMaxReportsBeforeLogin - 2, countOf(trace, "Message = failure ")) << trace;
  EXPECT_EQ(1u, countOf(trace, "Further failures before login are not reported for a while"));
}

TEST(Connection, HeaderAndBodySplitAcrossWritesArriveWhole) {
  Loopback lb;
  ASSERT_TRUE(lb.open());
  std::vector<ep::Event> events;
  ASSERT_TRUE(ep::parseXml("<split a=\"\xE2\x82\xAC\">text</split>", events).ok());
  ep::Bytes frame;
  ASSERT_TRUE(ep::encodeMessage(CONNECTION_SUBSCRIBER_EXECUTE, events, frame).ok());
  ep::Bytes two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  // The cuts fall within the first bytes of both frames. With a frame of 100 bytes they are 1, 2,
  // 3, 5, 102 and 109, so the piece from 5 to 102 carries the rest of the first message and two
  // bytes of the second. The reader must neither lose those two nor count them to the first.
  ASSERT_TRUE(lb.peer.sendSplit(two, {1, 2, 3, 5, frame.size() + 2, frame.size() + 9}, 20).ok());
  for (int i = 0; i < 2; ++i) {
    int command = 0;
    XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(ep::toXml(events), canonical(d));
    XmlDocument_destroy(d);
  }
}

TEST(Connection, RandomBytesEndTheConnection) {
  Loopback lb;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(lb.open());
    ep::Bytes junk(1 + rng() % 3000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    // The loader may have refused the bytes and gone before these return.
    (void)lb.peer.sendRaw(junk);
    (void)lb.peer.shutdownWrite();
    // Whatever was decoded before, the end of the stream releases the queues.
    for (;;) {
      int command = -1;
      XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
      // Random bytes may happen to decode into something, so the loop goes on until null comes
      // together with command 0, the sign of a closed connection.
      if (!d && command == 0) break;
      XmlDocument_destroy(d);
    }
    lb.conn.close();
  }
}

TEST(Connection, LargeMessagesWaitForAuthentication) {
  Loopback lb;
  // The text alone has as many characters as the limit, so with the tags and the framing the
  // message is sure to exceed it.
  std::string big = "<big>" + std::string(Connection::kUnauthenticatedLimit, 'x') + "</big>";

  // Before any handshake message a large message is refused at once.
  size_t traceStart = traceSize();
  ASSERT_TRUE(lb.open());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_HANDSHAKE, big).ok());
  int command = -1;
  EXPECT_EQ(nullptr, receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command));
  EXPECT_NE(std::string::npos, traceSince(traceStart).find("refused before authentication"));

  // Once the handshake's two documents are queued, a large message that
  // follows at once waits for the loader core's verdict.
  ASSERT_TRUE(lb.open());
  EXPECT_FALSE(lb.conn.isAuthenticated());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_HANDSHAKE, "<handshake version=\"1.0\"/>").ok());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_HANDSHAKE, "<status level=\"success\"/>").ok());
  ASSERT_TRUE(lb.peer.sendXml(CONNECTION_DRIVER_START, big).ok());
  for (int i = 0; i < 2; ++i) {
    XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(CONNECTION_HANDSHAKE, command);
    XmlDocument_destroy(d);
  }
  // Holds the verdict back for a moment, so that a loader which refused the large message instead
  // of waiting would have time to do so and fail the receive below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Has to come after open(), since a new connection starts out unauthenticated.
  lb.conn.setAuthenticated(true);
  XmlDocument* d = receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(CONNECTION_DRIVER_START, command);
  EXPECT_EQ(big, canonical(d));
  XmlDocument_destroy(d);

  // The next connection starts unauthenticated again.
  ASSERT_TRUE(lb.open());
  EXPECT_FALSE(lb.conn.isAuthenticated());
}

TEST(Connection, SendAfterThePeerLeftFails) {
  Loopback lb;
  ASSERT_TRUE(lb.open());
  lb.peer.close();
  int command = -1;
  // Waits until the loader has noticed that the peer is gone. Without this, the send below could
  // still succeed, as TCP accepts bytes for a while after the other side has closed.
  EXPECT_EQ(nullptr, receiveWithin(lb.conn, CONNECTION_SUBSCRIBER_CHANNEL, command));
  XmlDocument* doc = fromXml("<late/>");
  EXPECT_THROW(lb.conn.send(CONNECTION_SUBSCRIBER_REPLY, doc), connection_error_code);
  // The document stays with the caller even when send() throws.
  XmlDocument_destroy(doc);
  // This connection was never connected; sending on it must fail with the same error type as on a
  // lost one.
  Connection never("address=127.0.0.1 port=1");
  doc = fromXml("<never/>");
  EXPECT_THROW(never.send(CONNECTION_SUBSCRIBER_REPLY, doc), connection_error_code);
  XmlDocument_destroy(doc);
}

}  // namespace

namespace {

// In the second row, 100 - 900 is -800, so a second is borrowed: 200 ms and 10 - 3 - 1 = 6 s. Its
// sum, 100 + 900 = 1000 ms, carries into 14 s and 0 ms. In these rows a is later than b, so no
// negative difference is covered.
TEST(Timestamp, DifferenceBorrowsAndSumCarries) {
  const struct {
    Timestamp a, b, difference, sum;
  } rows[] = {
      {{10, 500}, {3, 200}, {7, 300}, {13, 700}},
      {{10, 100}, {3, 900}, {6, 200}, {14, 0}},
      {{5, 999}, {0, 1}, {5, 998}, {6, 0}},
  };
  for (const auto& r : rows) {
    Timestamp d = r.a - r.b;
    Timestamp s = r.a + r.b;
    EXPECT_EQ(r.difference.seconds, d.seconds);
    EXPECT_EQ(r.difference.milliseconds, d.milliseconds);
    EXPECT_EQ(r.sum.seconds, s.seconds);
    EXPECT_EQ(r.sum.milliseconds, s.milliseconds);
    // Checks the same result by another way, in plain milliseconds: 10100 - 3900 = 6200 for the
    // second row.
    EXPECT_EQ(r.difference.toMilliseconds(), r.a.toMilliseconds() - r.b.toMilliseconds());
  }
  Timestamp now = Timestamp::now();
  EXPECT_GE(now.milliseconds, 0);
  EXPECT_LT(now.milliseconds, 1000);
}

}  // namespace
