// DOMWriter reads this library's nodes straight from their implementation and
// writes runs of characters in one call when the encoding represents every
// character. Both must write exactly what the walk through the DOM
// interface writes with character-by-character output: the same bytes and
// the same result, for every encoding, with and without indentation, and
// where the write is refused half way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vantix/dom_impl.h"
#include "vantix/dom_writer.h"
#include "writer_test_util.h"

using namespace wtest;

namespace {

// A derived writer walks every node through the DOM interface.
class InterfaceWriter : public DOMWriter {
 public:
  using DOMWriter::DOMWriter;
};

// A text writer that is not the library's stream writer: the DOM writer
// cannot know what it represents, so it writes non-ASCII text unit by unit.
class ForwardingWriter : public Writer {
 public:
  explicit ForwardingWriter(Writer* inner) : inner(inner) {}
  void close() override { inner->close(); }
  void flush() override { inner->flush(); }
  int write(const unsigned short* buf, int len) override { return inner->write(buf, len); }
  using Writer::write;

 private:
  Writer* inner;
};

struct Doc {
  DOM::Document* doc = DocumentImpl::newDocument();
  Doc() { static_cast<DocumentImpl*>(doc->getDocumentImpl())->setCheckNames(false); }
  ~Doc() { doc->destroy(); }
  DOM::Element* element(const ustring& name, DOM::Node* parent) {
    DOM::Element* e = doc->createElement(name.c_str());
    parent->appendChild(e);
    return e;
  }
  void text(const ustring& data, DOM::Node* parent) {
    parent->appendChild(doc->createTextNode(data.c_str(), 0, static_cast<int>(data.size())));
  }
};

const ustring kMixed = fromUtf8(u8"Zoë 美咲 😀 a]]>b & <c> \r \u0085 ]] x");

// Texts of n units drawn from every kind the writers tell apart: ASCII
// written as it is, escaped or written as a reference in some places, one-,
// two- and three-byte forms at their edges, units from 0x8000 on, and pairs;
// mostly plain ASCII and two-byte letters, as text is. The same seed gives
// the same texts.
ustring mixedUnits(unsigned& seed, size_t n) {
  static const unsigned short kinds[] = {
      'a', 'Z', ' ', '0', '~', '\t', '\n', '\r', '&', '<', '>', ']', '"', '\'', 0x7F, 0x80, 0xE9,
      0x7FF, 0x800, 0x6771, 0x7FFF, 0x8000, 0xAC00, 0xD7FF, 0xE000, 0xFFFD, 0xFB01};
  const size_t count = sizeof(kinds) / sizeof(kinds[0]);
  ustring s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 8) % (3 * count + 2);
    if (r < count) {
      s.push_back(kinds[r]);
    } else if (r < count + 2) {
      s.push_back(0xD83D);  // a pair
      s.push_back(static_cast<unsigned short>(0xDE00 + r % 64));
    } else {
      s.push_back(static_cast<unsigned short>(r % 2 ? 'a' + r % 26 : 0xE0 + r % 32));
    }
  }
  s.resize(n);
  if (!s.empty() && s.back() >= 0xD800 && s.back() < 0xDC00) s.back() = 'z';
  return s;
}

// The trees written: each builds below the document element "qel".
struct Tree {
  const char* name;
  std::function<void(Doc&, DOM::Element*)> build;
};

const std::vector<Tree>& trees() {
  static const std::vector<Tree> all = {
      {"mixed content",
       [](Doc& d, DOM::Element* root) {
         root->setAttribute(W(u"plain").c_str(), W(u"value").c_str());
         root->setAttribute(W(u"text").c_str(), kMixed.c_str());
         root->setAttribute(W(u"quote").c_str(), W(u"say \"hi\"").c_str());
         root->setAttribute(W(u"both").c_str(), W(u"it's \"x\"\t\n").c_str());
         d.text(kMixed, root);
         DOM::Element* add = d.element(W(u"add"), root);
         add->setAttribute(W(u"class-name").c_str(), fromUtf8(u8"Ünïcode").c_str());
         d.element(W(u"association"), add);
         DOM::Element* value = d.element(W(u"value"), add);
         d.text(fromUtf8(u8"Παπαδόπουλος & Sons"), value);
         DOM::Attr* joined = d.doc->createAttribute(W(u"joined").c_str());
         ustring one = fromUtf8(u8"é<"), two = W(u"\"'&");
         joined->appendChild(d.doc->createTextNode(one.c_str(), 0, static_cast<int>(one.size())));
         joined->appendChild(d.doc->createTextNode(two.c_str(), 0, static_cast<int>(two.size())));
         value->setAttributeNode(joined);
         root->appendChild(d.doc->createComment(W(u" note ").c_str()));
         root->appendChild(d.doc->createProcessingInstruction(W(u"pi").c_str(), W(u"d").c_str()));
         ustring cdata = fromUtf8(u8"x]]>y é");
         root->appendChild(
             d.doc->createCDATASection(cdata.c_str(), 0, static_cast<int>(cdata.size())));
         DOM::Element* keep = d.element(W(u"keep"), root);
         keep->setAttribute(W(u"xml:space").c_str(), W(u"preserve").c_str());
         d.element(W(u"inner"), d.element(W(u"middle"), keep));
         d.element(W(u"after"), root);
       }},
      {"many elements and a long text (output in several runs)",
       [](Doc& d, DOM::Element* root) {
         for (int i = 0; i < 400; ++i) {
           DOM::Element* v = d.element(W(u"value"), root);
           v->setAttribute(W(u"type").c_str(), kMixed.c_str());
           d.text(kMixed, v);
         }
         ustring longText;
         while (longText.size() < 5000) longText += kMixed;
         d.text(longText, root);
       }},
      {"texts and values of every kind of unit, of every length up to 80",
       [](Doc& d, DOM::Element* root) {
         unsigned seed = 7;
         for (size_t n = 0; n <= 80; ++n) {
           DOM::Element* v = d.element(W(u"v"), root);
           v->setAttribute(W(u"a").c_str(), mixedUnits(seed, n).c_str());
           d.text(mixedUnits(seed, n), v);
         }
         ustring longText = mixedUnits(seed, 3000);
         d.text(longText, root);
         // Values with a line feed and both quotes (written in double
         // quotes, which are then escaped), and values with a double quote
         // only (written in single quotes).
         for (size_t n = 8; n <= 40; n += 3) {
           DOM::Element* v = d.element(W(u"q"), root);
           v->setAttribute(W(u"lf").c_str(), (mixedUnits(seed, n) + W(u"\n\"'")).c_str());
           ustring quoted = mixedUnits(seed, n);
           for (unsigned short& u : quoted) {
             if (u == '\'' || u == '\n') u = '"';
           }
           v->setAttribute(W(u"dq").c_str(), quoted.c_str());
         }
       }},
      {"a surrogate pair split over two text nodes",
       [](Doc& d, DOM::Element* root) {
         ustring pair = fromUtf8(u8"😀");
         d.text(W(u"a") + pair.substr(0, 1), root);
         d.text(pair.substr(1) + W(u"b"), root);
       }},
      {"a refused element name after some output",
       [](Doc& d, DOM::Element* root) {
         d.text(kMixed, d.element(W(u"ok"), root));
         d.element(W(u"1bad"), root);
       }},
      {"a refused attribute name",
       [](Doc& d, DOM::Element* root) {
         d.element(W(u"e"), root)->setAttribute(W(u"a b").c_str(), W(u"v").c_str());
       }},
      {"a lone surrogate in text",
       [](Doc& d, DOM::Element* root) {
         ustring bad = W(u"x");
         bad.push_back(0xDC00);
         d.text(bad, root);
       }},
      {"a lone surrogate in an attribute value",
       [](Doc&, DOM::Element* root) {
         ustring bad = W(u"v");
         bad.push_back(0xD800);
         root->setAttribute(W(u"a").c_str(), bad.c_str());
       }},
      {"nesting deeper than allowed",
       [](Doc& d, DOM::Element* root) {
         DOM::Element* e = root;
         for (int i = 0; i <= DOMWriter::MAX_DEPTH; ++i) e = d.element(W(u"n"), e);
       }},
  };
  return all;
}

struct Output {
  int rc;
  std::string bytes;
};

enum class Path { Direct, Interface, DirectNarrow, InterfaceNarrow };

Output write(DOM::Node* node, Path path, const char16_t* encoding, bool indent) {
  ByteArrayOutputStream out;
  EncodingStreamWriter stream(&out, W(encoding).c_str());
  ForwardingWriter forward(&stream);
  Writer* target = (path == Path::DirectNarrow || path == Path::InterfaceNarrow)
                       ? static_cast<Writer*>(&forward)
                       : static_cast<Writer*>(&stream);
  int rc;
  if (path == Path::Direct || path == Path::DirectNarrow) {
    DOMWriter w(node, target);
    w.setIndent(indent);
    rc = w.write();
  } else {
    InterfaceWriter w(node, target);
    w.setIndent(indent);
    rc = w.write();
  }
  stream.flush();
  return {rc, bytesOf(out)};
}

TEST(DOMWriterPaths, EveryPathWritesTheSame) {
  for (const Tree& tree : trees()) {
    for (const char16_t* encoding : {u"UTF-8", u"UTF-16", u"ISO-8859-1", u"US-ASCII"}) {
      for (bool indent : {false, true}) {
        SCOPED_TRACE(std::string(tree.name) + ", " + show(W(encoding)) +
                     (indent ? ", indented" : ""));
        Doc d;
        DOM::Element* root = d.element(W(u"qel"), d.doc);
        tree.build(d, root);
        Output reference = write(d.doc, Path::InterfaceNarrow, encoding, indent);
        for (Path p : {Path::Direct, Path::Interface, Path::DirectNarrow}) {
          Output o = write(d.doc, p, encoding, indent);
          EXPECT_EQ(o.rc, reference.rc) << static_cast<int>(p);
          EXPECT_EQ(o.bytes, reference.bytes) << static_cast<int>(p);
        }
        // A subtree written on its own goes the same way.
        Output sub = write(root, Path::Direct, encoding, indent);
        Output subReference = write(root, Path::InterfaceNarrow, encoding, indent);
        EXPECT_EQ(sub.rc, subReference.rc);
        EXPECT_EQ(sub.bytes, subReference.bytes);
      }
    }
  }
}

// Into the buffer of a UTF-8 stream writer of any size (16 bytes at least):
// the same bytes however often the buffer fills in the middle of a piece.
TEST(DOMWriterPaths, DirectUtf8OutputInSmallBuffers) {
  for (const Tree& tree : trees()) {
    for (int size : {16, 17, 29, 100}) {
      for (bool indent : {false, true}) {
        SCOPED_TRACE(std::string(tree.name) + ", buffer " + std::to_string(size) +
                     (indent ? ", indented" : ""));
        Doc d;
        tree.build(d, d.element(W(u"qel"), d.doc));
        Output reference = write(d.doc, Path::InterfaceNarrow, u"UTF-8", indent);
        ByteArrayOutputStream out;
        EncodingStreamWriter stream(&out, W(u"UTF-8").c_str());
        stream.setBufferSize(size);
        DOMWriter w(d.doc, &stream);
        w.setIndent(indent);
        EXPECT_EQ(w.write(), reference.rc);
        stream.flush();
        EXPECT_EQ(bytesOf(out), reference.bytes);
      }
    }
  }
}

// What the direct path writes for the mixed tree, spelt out for UTF-8.
TEST(DOMWriterPaths, DirectUtf8Output) {
  Doc d;
  DOM::Element* root = d.element(W(u"qel"), d.doc);
  trees()[0].build(d, root);
  Output o = write(d.doc, Path::Direct, u"UTF-8", false);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.bytes,
            u8"<?xml version=\"1.0\"?>"
            u8"<qel plain=\"value\" text=\"Zoë 美咲 &#x1F600; a]]&gt;b &amp; &lt;c> &#xD; "
            u8"\u0085 ]] x\" quote='say \"hi\"' both=\"it's &#x22;x&#x22;&#x9;&#xA;\">"
            u8"Zoë 美咲 &#x1F600; a]]&gt;b &amp; &lt;c> &#xD; \u0085 ]] x"
            u8"<add class-name=\"Ünïcode\"><association/><value joined=\"é&lt;&#x22;'&amp;\">"
            u8"Παπαδόπουλος &amp; Sons</value></add><!-- note --><?pi d?>"
            u8"<![CDATA[x]]]]><![CDATA[>y é]]><keep xml:space=\"preserve\"><middle><inner/>"
            u8"</middle></keep><after/></qel>");
}

}  // namespace
