package com.tarvex.qel.vantix.engine;

import com.tarvex.qel.vantix.driver.XmlDocument;
import java.util.ArrayList;
import java.util.List;
import org.w3c.dom.Attr;
import org.w3c.dom.Document;
import org.w3c.dom.DocumentType;
import org.w3c.dom.Entity;
import org.w3c.dom.NamedNodeMap;
import org.w3c.dom.Node;
import org.w3c.dom.Notation;
import org.xml.sax.SAXException;

/**
 * A Java document read by the native side: {@link #parseForNative} walks the
 * document's DOM and calls one native per SAX event, on the calling thread,
 * with the native parser's handle first. Texts go as char arrays that end
 * with a 0 unit; character data goes with a start and a length instead; an
 * element's attributes go packed in one array (name, 0, type, 0, value, 0
 * for each, in the DOM's attribute order, the type always "CDATA") with
 * their count. An absent public
 * or system id goes as an empty text. The document type's notations, then
 * its unparsed entities, come before the root element.
 *
 * <p>A native that leaves an exception pending ends the walk with it.
 */
public class JavaToNativeSAX {
    // The type every attribute is sent with: the DOM's type information is
    // not reliable for attributes the document type does not declare.
    private static final String ATTRIBUTE_TYPE = "CDATA";

    private final XmlDocument document;

    /** The reader of {@code document} (may be null: an empty document). */
    public JavaToNativeSAX(XmlDocument document) {
        this.document = document;
    }

    /** Sends the document's events to the native parser at {@code handle}. */
    public void parseForNative(long handle) throws SAXException {
        Document dom = document == null ? null : document.getDocument();
        startDocument(handle);
        if (dom != null) {
            children(handle, dom);
        }
        endDocument(handle);
    }

    private void children(long handle, Node parent) throws SAXException {
        for (Node child = parent.getFirstChild(); child != null; child = child.getNextSibling()) {
            node(handle, child);
        }
    }

    private void node(long handle, Node node) throws SAXException {
        switch (node.getNodeType()) {
            case Node.DOCUMENT_TYPE_NODE:
                declarations(handle, (DocumentType) node);
                break;
            case Node.ELEMENT_NODE:
                element(handle, node);
                break;
            case Node.TEXT_NODE:
            case Node.CDATA_SECTION_NODE: {
                char[] chars = node.getNodeValue().toCharArray();
                characters(handle, chars, 0, chars.length);
                break;
            }
            case Node.COMMENT_NODE:
                comment(handle, Packed.terminated(node.getNodeValue()));
                break;
            case Node.PROCESSING_INSTRUCTION_NODE:
                processingInstruction(handle, Packed.terminated(node.getNodeName()), text(node.getNodeValue()));
                break;
            case Node.ENTITY_REFERENCE_NODE:
                children(handle, node);
                break;
            default:
                break;
        }
    }

    private void element(long handle, Node element) throws SAXException {
        NamedNodeMap attributes = element.getAttributes();
        List<String[]> rows = new ArrayList<>();
        for (int i = 0; i < attributes.getLength(); i++) {
            Attr a = (Attr) attributes.item(i);
            rows.add(new String[] {a.getName(), ATTRIBUTE_TYPE, a.getValue()});
        }
        char[] name = Packed.terminated(element.getNodeName());
        startElement(handle, name, Packed.pack(rows), rows.size());
        children(handle, element);
        endElement(handle, name);
    }

    private void declarations(long handle, DocumentType type) throws SAXException {
        NamedNodeMap notations = type.getNotations();
        for (int i = 0; notations != null && i < notations.getLength(); i++) {
            Notation n = (Notation) notations.item(i);
            notationDecl(handle, Packed.terminated(n.getNodeName()), text(n.getPublicId()), text(n.getSystemId()));
        }
        NamedNodeMap entities = type.getEntities();
        for (int i = 0; entities != null && i < entities.getLength(); i++) {
            Entity e = (Entity) entities.item(i);
            if (e.getNotationName() != null) {
                unparsedEntityDecl(handle, Packed.terminated(e.getNodeName()), text(e.getPublicId()),
                        text(e.getSystemId()), Packed.terminated(e.getNotationName()));
            }
        }
    }

    private static char[] text(String value) {
        return Packed.terminated(value == null ? "" : value);
    }

    private native void characters(long handle, char[] ch, int start, int length) throws SAXException;

    private native void comment(long handle, char[] text) throws SAXException;

    private native void endDocument(long handle) throws SAXException;

    private native void endElement(long handle, char[] name) throws SAXException;

    private native void notationDecl(long handle, char[] name, char[] publicId, char[] systemId)
            throws SAXException;

    private native void processingInstruction(long handle, char[] target, char[] data) throws SAXException;

    private native void startDocument(long handle) throws SAXException;

    private native void startElement(long handle, char[] name, char[] packedAttributes, int count)
            throws SAXException;

    private native void unparsedEntityDecl(long handle, char[] name, char[] publicId, char[] systemId,
            char[] notationName) throws SAXException;
}
