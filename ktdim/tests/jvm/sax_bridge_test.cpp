// Documents across the boundary as SAX events, in a real machine: a Java
// document read by a native handler, a native document replayed into a
// Java DOM, and the failures of both ways.
#include <jni.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "jni/natives.h"
#include "jni/sax_bridge.h"
#include "jni/server_interface.h"
#include "jni/shim_bridge.h"
#include "jvm/java_calls.h"
#include "jvm/machine.h"
#include "support/sax_recorder.h"
#include "vantix/xml_document.h"

namespace {

using ktdimtest::javaDocument;
using ktdimtest::RecordingHandler;

// The notation has a system id alone and the entity has both ids, so one document covers the
// absent and the present public id.
const char kDoctype[] =
    "<!DOCTYPE a [<!NOTATION n SYSTEM \"n.dtd\"><!ENTITY e PUBLIC \"p\" \"e.bin\" NDATA n>]>";
// Holds each kind of content once: a filled and an empty attribute value, a comment, a processing
// instruction, an empty element and text.
const char kBody[] = "<a x=\"one\" y=\"\"><!-- c --><?pi d?><b/>text</a>";

// Every test here runs with the natives registered once. The helpers cover the two directions:
// readNatively pulls a Java document into a native handler, while nativeDocument and lastReplay
// serve the native document that is replayed into Java.
class SaxBridgeTest : public ktdimtest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // A fatal failure in the base's SetUp returns from that function alone, so it has to be asked
    // for here before env_ is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(KTServerInterface::RegisterNatives(env_));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when env_ may still be null.
    if (env_ != nullptr) KTServerInterface::UnregisterNatives(env_);
    MachineTest::TearDown();
  }
  // Reads the Java document of `xml` through its native SAX form; the
  // parse's error message, "" for none.
  std::string readNatively(const std::string& xml, RecordingHandler* handler) {
    jobject java = javaDocument(env_, xml);
    EXPECT_EQ(pending(), "");
    XmlDocumentJava doc(env_, java);
    EXPECT_EQ(doc.getCErr(), 0);
    SAX::Parser* parser = doc.getDocumentSAX();
    EXPECT_NE(parser, nullptr);
    if (parser == nullptr) return "<no parser>";
    parser->setDocumentHandler(handler);
    parser->setDTDHandler(handler);
    parser->setErrorHandler(handler);
    SAX::SAXException* e = parser->parse(doc.getDocumentInputSource());
    // The handler belongs to the calling test, so the document and DTD handlers are taken off the
    // parser as soon as the parse has ended and before the document is cleaned.
    parser->setDocumentHandler(nullptr);
    parser->setDTDHandler(nullptr);
    doc.clean(env_);
    // The text is copied out before destroy() ends the exception that supplies it. A null
    // exception means the parse succeeded and gives the empty string.
    std::string message = e == nullptr ? "" : ktdimtest::narrow(e->getMessage());
    if (e != nullptr) e->destroy();
    return message;
  }
  // Fetches the events that the Java class noted during its latest replay. The method is static,
  // so it can be asked after packageForJava has returned, without holding the Java parser object.
  std::vector<std::string> lastReplay() {
    return ktdimtest::javaStrings(env_, ktdimtest::callStatic(env_, "com/tarvex/qel/vantix/engine/NativeToJavaSAX",
                                                              "lastReplay", "()[Ljava/lang/String;"));
  }
  // A native holder over the bytes of `xml`, which the fixture keeps.
  XmlDocumentImpl* nativeDocument(const std::string& xml) {
    // The document is given a pointer into the stored string, not the string itself. A std::list
    // leaves its elements where they are on push_back, so earlier documents keep valid bytes when
    // another is added; a vector could move them.
    texts_.push_back(xml);
    const std::string& bytes = texts_.back();
    return new XmlDocumentImpl(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                               reinterpret_cast<const unsigned short*>(u"UTF-8"), 0);
  }
  // As a fixture member this outlives the documents, which are locals of the test bodies.
  std::list<std::string> texts_;
  // Turns a native pointer into the Java long that the natives take as a handle; a null pointer
  // becomes 0.
  jlong handleOf(const void* p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }
};

TEST_F(SaxBridgeTest, AJavaDocumentIsReadAsEvents) {
  RecordingHandler handler;
  EXPECT_EQ(readNatively(std::string(kDoctype) + kBody, &handler), "");
  EXPECT_EQ(pending(), "");
  // Every event is one line, in document order. The empty attribute y is still reported, with the
  // type CDATA and an empty value, and b gives a start and an end although it is written as one
  // tag.
  const std::vector<std::string> expected = {"startDocument",
                                             "notationDecl n [] [n.dtd]",  // absent public id: empty
                                             "unparsedEntityDecl e [p] [e.bin] n",
                                             "startElement a x:CDATA=[one] y:CDATA=[]",
                                             "comment [ c ]",
                                             "processingInstruction pi [d]",
                                             "startElement b",
                                             "endElement b",
                                             "characters [text]",
                                             "endElement a",
                                             "endDocument"};
  EXPECT_EQ(handler.lines, expected);
}

// Texts longer than the natives' own buffer for an event's arrays.
TEST_F(SaxBridgeTest, LongTextsAreReadWhole) {
  // The start event alone carries a name of 300 and a value of 700 characters, and the name
  // crosses again with the end event. Comparing whole strings shows a cut or a shifted boundary.
  const std::string name(300, 'n'), value(700, 'v'), text(1000, 't');
  RecordingHandler handler;
  EXPECT_EQ(readNatively("<" + name + " k=\"" + value + "\">" + text + "</" + name + ">", &handler), "");
  const std::vector<std::string> expected = {"startDocument", "startElement " + name + " k:CDATA=[" + value + "]",
                                             "characters [" + text + "]", "endElement " + name, "endDocument"};
  EXPECT_EQ(handler.lines, expected);
}

TEST_F(SaxBridgeTest, AFailingHandlerEndsTheWalkWithOneError) {
  RecordingHandler handler;
  // The recorder notes the event first and then fails it, which is why startElement a still
  // appears among the lines below.
  handler.failOn = "startElement";
  EXPECT_EQ(readNatively("<a><b/></a>", &handler), "handler failed at startElement");
  EXPECT_EQ(pending(), "");
  const std::string report = "fatalError handler failed at startElement at Java to native error (null) -1 -1";
  // Neither b nor endDocument follows, so the walk stopped at the failure. The error handler
  // receives the same report twice, while the caller of parse gets one exception and Java is left
  // with none pending.
  EXPECT_EQ(handler.lines, (std::vector<std::string>{"startDocument", "startElement a", report, report}));

  RecordingHandler longer;
  longer.failOn = "endElement";
  // A message of 300 characters comes back as its first 255, so a long handler message is cut and
  // does not make the error itself fail.
  longer.failMessage = std::string(300, 'm');
  EXPECT_EQ(readNatively("<a/>", &longer), std::string(255, 'm'));
}

TEST_F(SaxBridgeTest, AJavaObjectWithoutTheWalkIsAnError) {
  RecordingHandler handler;
  JavaToNativeSAX parser;
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  // A java.lang.String stands in for the document: it is a valid object but has no method for the
  // walk, so the lookup fails before any element could be reported.
  InputSourceJNI source(env_, ktdimtest::javaString(env_, "not a document"));
  SAX::SAXException* e = parser.parse(&source);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ktdimtest::narrow(e->getMessage()), "JavaToNativeSAX::parse() Java-side method not found");
  e->destroy();
  // The failed lookup is reported through the returned SAXException, and no Java exception may
  // stay pending beside it.
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(handler.lines.size(), 1u);
}

TEST_F(SaxBridgeTest, ANullJavaDocumentIsAnEmptyHolder) {
  // A null reference is no error: the error code stays 0, both getters give null, and clean can
  // still be called without leaving an exception.
  XmlDocumentJava doc(env_, nullptr);
  EXPECT_EQ(doc.getCErr(), 0);
  EXPECT_EQ(doc.getDocumentSAX(), nullptr);
  EXPECT_EQ(doc.getDocument(), nullptr);
  doc.clean(env_);
  EXPECT_EQ(pending(), "");
}

TEST_F(SaxBridgeTest, EventNativesCheckTheirArrays) {
  RecordingHandler handler;
  JavaToNativeSAX parser;
  parser.setDocumentHandler(&handler);
  // The natives are called directly with this handle, as Java would call them, so that array
  // contents can be passed which a proper walk would not produce.
  const jlong handle = handleOf(&parser);
  // Makes a Java array of exactly the string's length. No closing 0 unit is added; a test that
  // wants one has to put it into the string.
  auto chars = [this](const std::u16string& s) {
    jcharArray a = env_->NewCharArray(static_cast<jsize>(s.size()));
    env_->SetCharArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<const jchar*>(s.data()));
    return a;
  };
  const std::string sax = "org.xml.sax.SAXException: ";
  // The name array is the single unit 'a' without a closing 0, and the attribute array is empty.
  // The call ends in a SAXException and no event.
  Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startElement(env_, nullptr, handle, chars(u"a"), chars(u""), 0);
  EXPECT_EQ(pending(), sax + "Malformed Java array");
  // The length of 2 takes in the literal's closing 0, so the name array is 'a' and 0. The
  // attribute array is null here, which gives the pinning error and not the one for malformed
  // arrays.
  Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startElement(env_, nullptr, handle, chars(std::u16string(u"a", 2)),
                                                                 nullptr, 0);
  EXPECT_EQ(pending(), sax + "Native side unable to pin Java array");
  // Start 2 and length 2 would end at 4, past the array's 3 units, so the range is refused.
  Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_characters(env_, nullptr, handle, chars(u"abc"), 2, 2);
  EXPECT_EQ(pending(), sax + "Malformed Java array");
  // Start 1 and length 2 end exactly at 3, the largest range allowed from there, and deliver "bc".
  Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_characters(env_, nullptr, handle, chars(u"abc"), 1, 2);
  EXPECT_EQ(pending(), "");
  // A handle of 0 names no parser; it is answered with a KTDException, unlike the array errors,
  // which are SAXExceptions.
  Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endDocument(env_, nullptr, 0);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Exception caused by: Native end document handler");
  // Of all the calls above, the one with the valid range is the one that reached the handler.
  EXPECT_EQ(handler.lines, (std::vector<std::string>{"characters [bc]"}));
}

TEST_F(SaxBridgeTest, ANativeDocumentIsReplayedIntoAJavaDom) {
  std::unique_ptr<XmlDocumentImpl> native(nativeDocument(std::string(kDoctype) + kBody));
  jobject java = XmlDocumentJava::packageForJava(env_, native.get());
  ASSERT_EQ(pending(), "");
  ASSERT_NE(java, nullptr);
  // Attributes cross packed in one array as name, type and value, each followed by a separator.
  // The empty value of y therefore shows as two separators in a row, and the count tells Java that
  // there are 2 attributes.
  EXPECT_EQ(lastReplay(), (std::vector<std::string>{"startDocument",
                                                    "notationDecl [n] [] [n.dtd]",
                                                    "unparsedEntityDecl [e] [p] [e.bin] [n]",
                                                    "startElement a count=2 packed=[x|CDATA|one|y|CDATA||]",
                                                    "comment [ c ]",
                                                    "processingInstruction [pi] [d]",
                                                    "startElement b count=0 packed=[]",
                                                    "endElement b",
                                                    "characters [text] start=0 length=4 array=4",
                                                    "endElement a",
                                                    "endDocument"}));
  native.reset();  // the Java document no longer needs the native one
  // The text equals kBody, so content, order and the empty attribute survived the way through the
  // Java DOM.
  EXPECT_EQ(ktdimtest::javaXml(env_, java), "<a x=\"one\" y=\"\"><!-- c --><?pi d?><b/>text</a>");
  // No native document gives no Java document, and this is not treated as a failure.
  EXPECT_EQ(XmlDocumentJava::packageForJava(env_, nullptr), nullptr);
  EXPECT_EQ(pending(), "");
}

TEST_F(SaxBridgeTest, CharacterDataCrossesGatheredAndEveryNameCrosses) {
  // The native parser splits the text at the reference and the CDATA
  // section; it crosses as one array.
  std::unique_ptr<XmlDocumentImpl> native(nativeDocument("<r>a&amp;b<![CDATA[c]]>d<e/>f</r>"));
  // The pieces a, &, b, c and d are gathered into "a&bcd" with length 5. The element e ends that
  // run, so the following f crosses as an array of its own.
  ASSERT_NE(XmlDocumentJava::packageForJava(env_, native.get()), nullptr);
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(lastReplay(), (std::vector<std::string>{"startDocument", "startElement r count=0 packed=[]",
                                                    "characters [a&bcd] start=0 length=5 array=5",
                                                    "startElement e count=0 packed=[]", "endElement e",
                                                    "characters [f] start=0 length=1 array=1", "endElement r",
                                                    "endDocument"}));
  // More distinct names than are kept as strings, each repeated.
  std::string xml = "<r>";
  // Gives 1100 distinct names n0 to n1099, with an r inside each. The name r thus returns again
  // and again between new names, which mixes repeated names with first uses.
  for (int i = 0; i < 1100; ++i) xml += "<n" + std::to_string(i) + " a=\"" + std::to_string(i) + "\"><r/></n" +
                                        std::to_string(i) + ">";
  xml += "</r>";
  std::unique_ptr<XmlDocumentImpl> many(nativeDocument(xml));
  jobject java = XmlDocumentJava::packageForJava(env_, many.get());
  ASSERT_EQ(pending(), "");
  // The source is written in the form in which the DOM is printed, such as <r/> for an empty
  // element, so one comparison checks every name, value and nesting level.
  EXPECT_EQ(ktdimtest::javaXml(env_, java), xml);
}

TEST_F(SaxBridgeTest, MalformedNativeBytesCarryTheParsersMessage) {
  // The end tag of a arrives while b is still open.
  const std::string bad = "<a><b></a>";
  std::unique_ptr<XmlDocumentImpl> native(nativeDocument(bad));
  // The parser's own message, as a native reader sees it.
  std::unique_ptr<XmlDocumentImpl> probe(nativeDocument(bad));
  RecordingHandler ignore;
  probe->getDocumentSAX()->setDocumentHandler(&ignore);
  SAX::SAXException* e = probe->getDocumentSAX()->parse(probe->getDocumentInputSource());
  ASSERT_NE(e, nullptr);
  const std::string message = ktdimtest::narrow(e->getMessage());
  e->destroy();
  // The recorder is declared after probe and so is destroyed before it. Taking it off keeps the
  // parser from holding a pointer to a dead handler.
  probe->getDocumentSAX()->setDocumentHandler(nullptr);

  NativeToJavaSAX replay;
  // The replay is set up by hand instead of through packageForJava, so that the exception of the
  // Java document itself can be seen. The Java parser holds the replay's plain address, which
  // stays valid because replay is a local of this test.
  replay.setSource(native->getDocumentSAX(), native->getDocumentInputSource());
  jobject parser = ktdimtest::newObject(env_, "com/tarvex/qel/vantix/engine/NativeToJavaSAX", "(J)V", handleOf(&replay));
  // The input source is null because the replay already has its native source from setSource.
  jobject java = ktdimtest::newObject(env_, "com/tarvex/qel/vantix/driver/XmlDocument",
                                      "(Lorg/xml/sax/Parser;Lorg/xml/sax/InputSource;)V", parser, nullptr);
  ASSERT_NE(java, nullptr);
  EXPECT_EQ(ktdimtest::callMethod(env_, java, "getDocument", "()Lorg/w3c/dom/Document;"), nullptr);
  EXPECT_EQ(pending(), "org.xml.sax.SAXException: " + message);

  // Packaging is tried on a fresh document because the first has already been parsed. It gives
  // null and replaces the parser's message with a general one.
  std::unique_ptr<XmlDocumentImpl> again(nativeDocument(bad));
  EXPECT_EQ(XmlDocumentJava::packageForJava(env_, again.get()), nullptr);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Unable to package native document for java");
}

TEST_F(SaxBridgeTest, ReplayNeedsTheJavaMethods) {
  NativeToJavaSAX replay;  // no source: an empty document
  // A Java string is passed as the object that should receive the events; it lacks the expected
  // methods, and this is noticed although the replay has nothing to send.
  Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse(env_, ktdimtest::javaString(env_, "no methods"),
                                                          handleOf(&replay));
  EXPECT_EQ(pending(), "org.xml.sax.SAXException: Missing method in java object");
  jobject parser = ktdimtest::newObject(env_, "com/tarvex/qel/vantix/engine/NativeToJavaSAX", "(J)V", handleOf(&replay));
  // The same replay with a proper Java object ends without an exception, which shows that the
  // missing source was not the cause of the error above.
  Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse(env_, parser, handleOf(&replay));
  EXPECT_EQ(pending(), "");
  // A handle of 0 is refused with a KTDException even though the Java object is a proper one.
  Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse(env_, parser, 0);
  EXPECT_EQ(pending(), "com.tarvex.qel.vantix.engine.KTDException: Exception caused by: Native driver document");
}

}  // namespace
