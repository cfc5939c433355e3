// The handshake documents on their own: what the check of the engine's
// first document accepts and refuses, that it leaves no password text in the
// document, the loader's answer, and the check of the engine's verdict.
#include "loader/handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "rvtx/wire_format.h"
#include "vantix/xml_document.h"

namespace {

// A parsed document (exceptions switched on, as the holder builds it). The
// holder reads the bytes it is given, which stay here.
class Parsed {
 public:
  // The holder gets a pointer into this object's own copy of the text, not into the argument, so
  // passing a temporary string is fine.
  explicit Parsed(const std::string& text)
      : xml(text),
        holder(XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(xml.data()),
                                        static_cast<int>(xml.size()), nullptr, 0)) {}
  ~Parsed() { XmlDocument_destroy(holder); }
  // A copy would hold the same holder pointer and destroy it a second time.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  DOM::Document* dom() { return holder ? holder->getDocument() : nullptr; }

 private:
  // Must stay declared above holder: members are initialized in declaration order, and the
  // holder's initializer already uses xml.data(). For the same reason the bytes outlive the
  // holder, which is destroyed in the destructor body.
  const std::string xml;
  XmlDocument* holder;
};

// The password goes in unescaped, so a case can pass entities, CDATA, comments or child elements.
// A literal "<" or "&" has to be written as an entity by the caller.
std::string request(const std::string& password) {
  return "<handshake version=\"1.0\"><password>" + password + "</password></handshake>";
}

// For the password "pw" the buffer must hold three bytes, 'p', 'w' and 0, and the result is "pw".
// The empty test comes first because size() - 1 would wrap around on an empty buffer. The marker
// text matches no expected password, so a missing terminator fails the comparison.
std::string text(const SecureBytes& b) {
  // Without the terminating zero, which must be there.
  if (b.empty() || b.data()[b.size() - 1] != 0) return "(not terminated)";
  return std::string(reinterpret_cast<const char*>(b.data()), b.size() - 1);
}

std::string utf8(const tustring& t) {
  std::string s;
  // Units from 0x80 up become one '?' each, so the length in units is kept but the character is
  // lost. That is enough for the refusals compared here, which are plain ASCII.
  for (unsigned short u : t) s.push_back(u < 0x80 ? static_cast<char>(u) : '?');
  return s;
}

TEST(HandshakeRequestTest, RefusedShapes) {
  // Exactly kMaxText characters is still allowed, as the accepted cases show; the "password too
  // long" case adds one more to hit the first refused length.
  const std::string longest(handshake::kMaxText, 'p');
  // Some cases also fix which refusal wins. "other root" has no password either, yet expects
  // kInvalidDocument, so the root counts before the missing password. Two passwords make the
  // document invalid instead of the first one being taken, and an extra element is refused both
  // before and after the password.
  const struct {
    const char* name;
    int command;
    std::string xml;
    const char* refusal;
  } cases[] = {
      {"wrong command", CONNECTION_SUBSCRIBER_EXECUTE, request("pw"), handshake::kWrongCommand},
      {"other root", CONNECTION_HANDSHAKE, "<other version=\"1.0\"/>", handshake::kInvalidDocument},
      {"handshake not at the root", CONNECTION_HANDSHAKE, "<qel>" + request("pw") + "</qel>",
       handshake::kInvalidDocument},
      {"root named in another case", CONNECTION_HANDSHAKE,
       "<Handshake version=\"1.0\"><password>pw</password></Handshake>",
       handshake::kInvalidDocument},
      {"no version", CONNECTION_HANDSHAKE, "<handshake><password>pw</password></handshake>",
       handshake::kInvalidVersion},
      {"other version", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.1\"><password>pw</password></handshake>",
       handshake::kInvalidVersion},
      {"version with a blank", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0 \"><password>pw</password></handshake>",
       handshake::kInvalidVersion},
      {"no password", CONNECTION_HANDSHAKE, "<handshake version=\"1.0\"/>",
       handshake::kMissingPassword},
      {"empty password", CONNECTION_HANDSHAKE, request(""), handshake::kMissingPassword},
      {"only a comment", CONNECTION_HANDSHAKE, request("<!--pw-->"), handshake::kMissingPassword},
      {"password too long", CONNECTION_HANDSHAKE, request(longest + "p"),
       handshake::kInvalidPassword},
      {"extra element", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0\"><password>pw</password><extra/></handshake>",
       handshake::kInvalidDocument},
      {"extra element first", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0\"><extra/><password>pw</password></handshake>",
       handshake::kInvalidDocument},
      {"two passwords", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0\"><password>a</password><password>b</password></handshake>",
       handshake::kInvalidDocument},
      {"text beside the password", CONNECTION_HANDSHAKE,
       "<handshake version=\"1.0\">x<password>pw</password></handshake>",
       handshake::kInvalidDocument},
      {"element in the password", CONNECTION_HANDSHAKE, request("p<b/>w"),
       handshake::kInvalidDocument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed doc(c.xml);
    ASSERT_NE(doc.dom(), nullptr);
    // Starts out non-empty, so that the check below proves a refusal clears the output instead of
    // merely leaving it untouched.
    SecureBytes password(3);
    // A null result means acceptance; EXPECT_STREQ reports it as a mismatch with the expected text
    // and does not crash on it.
    EXPECT_STREQ(handshake::checkRequest(c.command, doc.dom(), password), c.refusal);
    EXPECT_TRUE(password.empty());
  }
  // With the right command, a null document must be answered with a refusal and not be
  // dereferenced.
  SecureBytes password;
  EXPECT_STREQ(handshake::checkRequest(CONNECTION_HANDSHAKE, nullptr, password),
               handshake::kInvalidDocument);
}

TEST(HandshakeRequestTest, AcceptedShapesAndTheirPassword) {
  const std::string longest(handshake::kMaxText, 'p');
  // The comment case splits the text into "ab" and "cd", which must be joined to "abcd". The four
  // bytes F0 9D 84 9E are the single character U+1D11E, which needs two units in UTF-16, so a
  // conversion that treats each unit as a character of its own would fail here.
  const struct {
    const char* name;
    std::string xml;
    std::string password;  // UTF-8
  } cases[] = {
      {"plain", request("engine-pw"), "engine-pw"},
      {"entities", request("a&lt;b&amp;c"), "a<b&c"},
      {"CDATA", request("<![CDATA[a<b]]>"), "a<b"},
      {"text around a comment", request("ab<!--x-->cd"), "abcd"},
      {"whitespace, comments and instructions beside it",
       "<handshake version=\"1.0\">\n  <!-- c --><?pi x?>\n  <password>pw</password>\n</handshake>",
       "pw"},
      {"blanks are part of it", request(" p w "), " p w "},
      {"not only ASCII", request("driver-\xC3\xA9-pw"), "driver-\xC3\xA9-pw"},
      {"outside the BMP", request("\xF0\x9D\x84\x9E"), "\xF0\x9D\x84\x9E"},
      {"the longest", request(longest), longest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed doc(c.xml);
    ASSERT_NE(doc.dom(), nullptr);
    SecureBytes password;
    EXPECT_EQ(handshake::checkRequest(CONNECTION_HANDSHAKE, doc.dom(), password), nullptr);
    EXPECT_EQ(text(password), c.password);
    // The text is gone from the document: a second look finds none.
    SecureBytes again;
    EXPECT_STREQ(handshake::checkRequest(CONNECTION_HANDSHAKE, doc.dom(), again),
                 handshake::kMissingPassword);
  }
}

TEST(HandshakeRequestTest, ARefusedPasswordIsWipedToo) {
  // Ten characters over the limit. The first call refuses the length; if it left the text in
  // place, the second call on the same document would give kInvalidPassword again instead of
  // kMissingPassword.
  Parsed doc(request(std::string(handshake::kMaxText + 10, 'q')));
  SecureBytes password;
  EXPECT_STREQ(handshake::checkRequest(CONNECTION_HANDSHAKE, doc.dom(), password),
               handshake::kInvalidPassword);
  EXPECT_STREQ(handshake::checkRequest(CONNECTION_HANDSHAKE, doc.dom(), password),
               handshake::kMissingPassword);
}

TEST(HandshakeReplyTest, TheAnswerHasTheRequestsShape) {
  // The byte FF cannot occur in UTF-8, so it is taken as the character U+00FF, which reads back as
  // C3 BF. The literals are split before "b" because b is a hex digit and would otherwise become
  // part of the escape.
  const struct {
    std::string given;     // UTF-8, or bytes that are not
    std::string readBack;  // what the engine reads, UTF-8
  } cases[] = {
      {"driver-pw", "driver-pw"},
      {"driver-\xC3\xA9-pw", "driver-\xC3\xA9-pw"},
      {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
      {"a\xFF" "b", "a\xC3\xBF" "b"},  // a stray byte stands for itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The length is passed explicitly and leaves out the string's terminating zero, so the reply
    // must not count on one being included.
    handshake::Reply reply(reinterpret_cast<const unsigned char*>(c.given.data()), c.given.size());
    ASSERT_NE(reply.document(), nullptr);
    SecureBytes password;
    // Read back, the answer passes the engine's own check.
    XmlDocument* holder = XmlDocument_newFromDOM(reply.document());
    int length = 0;
    unsigned char* bytes = holder->getDocumentBytes(nullptr, 0, &length);
    ASSERT_NE(bytes, nullptr);
    // The serialized bytes are copied into the Parsed object before the holder they came from is
    // destroyed. Going through bytes tests the document as it would be sent, including its
    // escaping and encoding, and not just the DOM in memory.
    Parsed sent(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)));
    XmlDocument_destroy(holder);
    EXPECT_EQ(handshake::checkRequest(CONNECTION_HANDSHAKE, sent.dom(), password), nullptr);
    EXPECT_EQ(text(password), c.readBack);
  }
}

TEST(HandshakeResponseTest, TheEnginesVerdict) {
  // Forty characters over the limit; the expected refusal is the first kMaxText of them, so a long
  // text is cut and not rejected.
  const std::string longText(handshake::kMaxText + 40, 'x');
  // The status element is found both below qel/output and as the root itself. Among these cases
  // only level "success" is accepted; a status without a level counts as a refusal, and its text
  // is still reported.
  const struct {
    const char* name;
    int command;
    std::string xml;  // empty: no document
    bool accepted;
    std::string refusal;
  } cases[] = {
      {"closed", 0, "", false, handshake::kNoResponse},
      {"no status", CONNECTION_HANDSHAKE, "<handshake version=\"1.0\"/>", false,
       handshake::kInvalidResponse},
      {"success", CONNECTION_HANDSHAKE,
       "<qel><output><status level=\"success\"/></output></qel>", true, ""},
      {"refused", CONNECTION_HANDSHAKE,
       "<qel><output><status level=\"error\">the engine says no</status></output></qel>", false,
       "the engine says no"},
      {"no level", CONNECTION_HANDSHAKE, "<status>why</status>", false, "why"},
      {"long text", CONNECTION_HANDSHAKE, "<status level=\"fatal\">" + longText + "</status>",
       false, longText.substr(0, handshake::kMaxText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed doc(c.xml);
    tustring refusal;
    // The "closed" case has empty xml, and there a null document is passed whatever the parser
    // made of the empty text.
    EXPECT_EQ(handshake::checkResponse(c.command, c.xml.empty() ? nullptr : doc.dom(), refusal),
              c.accepted);
    // Checked for the accepted case too, where the refusal must stay empty.
    EXPECT_EQ(utf8(refusal), c.refusal);
  }
}

}  // namespace
