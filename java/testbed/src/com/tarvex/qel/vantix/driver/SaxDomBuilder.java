package com.tarvex.qel.vantix.driver;

import java.util.ArrayDeque;
import java.util.Deque;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.parsers.ParserConfigurationException;
import org.w3c.dom.DOMException;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.Text;
import org.xml.sax.AttributeList;
import org.xml.sax.DTDHandler;
import org.xml.sax.DocumentHandler;
import org.xml.sax.Locator;
import org.xml.sax.SAXException;
import org.xml.sax.ext.LexicalHandler;

/**
 * Builds a DOM from SAX 1 events, comments included (LexicalHandler).
 * Notation and unparsed entity declarations have no place in a DOM built
 * this way and are dropped. Element nesting is checked: an end tag that does
 * not match, text outside the root element or a second root gives a
 * SAXException.
 */
@SuppressWarnings("deprecation") // SAX 1 document handler
final class SaxDomBuilder implements DocumentHandler, DTDHandler, LexicalHandler {
    private Document document;
    private final Deque<Node> open = new ArrayDeque<>();

    /** The document built, or null when no startDocument came. */
    Document result() {
        return document;
    }

    @Override
    public void setDocumentLocator(Locator locator) {
    }

    @Override
    public void startDocument() throws SAXException {
        try {
            document = DocumentBuilderFactory.newInstance().newDocumentBuilder().newDocument();
        } catch (ParserConfigurationException e) {
            throw new SAXException(e);
        }
        open.clear();
        open.push(document);
    }

    @Override
    public void endDocument() throws SAXException {
        if (open.size() != 1) {
            throw new SAXException("Document ended inside an element");
        }
    }

    @Override
    public void startElement(String name, AttributeList attributes) throws SAXException {
        Node parent = parent();
        if (parent == document && document.getDocumentElement() != null) {
            throw new SAXException("Second root element <" + name + ">");
        }
        try {
            Element element = document.createElement(name);
            for (int i = 0; i < attributes.getLength(); i++) {
                element.setAttribute(attributes.getName(i), attributes.getValue(i));
            }
            parent.appendChild(element);
            open.push(element);
        } catch (DOMException e) {
            throw new SAXException(e.getMessage());
        }
    }

    @Override
    public void endElement(String name) throws SAXException {
        Node top = parent();
        if (top == document || !top.getNodeName().equals(name)) {
            throw new SAXException("End tag </" + name + "> does not match <" + top.getNodeName() + ">");
        }
        open.pop();
    }

    @Override
    public void characters(char[] ch, int start, int length) throws SAXException {
        Node parent = parent();
        String text = new String(ch, start, length);
        if (parent == document) {
            if (!text.isBlank()) {
                throw new SAXException("Text outside the root element");
            }
            return;
        }
        Node last = parent.getLastChild();
        if (last instanceof Text && last.getNodeType() == Node.TEXT_NODE) {
            ((Text) last).appendData(text);
        } else {
            parent.appendChild(document.createTextNode(text));
        }
    }

    @Override
    public void ignorableWhitespace(char[] ch, int start, int length) throws SAXException {
        characters(ch, start, length);
    }

    @Override
    public void processingInstruction(String target, String data) throws SAXException {
        try {
            parent().appendChild(document.createProcessingInstruction(target, data));
        } catch (DOMException e) {
            throw new SAXException(e.getMessage());
        }
    }

    @Override
    public void comment(char[] ch, int start, int length) throws SAXException {
        parent().appendChild(document.createComment(new String(ch, start, length)));
    }

    @Override
    public void notationDecl(String name, String publicId, String systemId) {
    }

    @Override
    public void unparsedEntityDecl(String name, String publicId, String systemId, String notationName) {
    }

    @Override
    public void startDTD(String name, String publicId, String systemId) {
    }

    @Override
    public void endDTD() {
    }

    @Override
    public void startEntity(String name) {
    }

    @Override
    public void endEntity(String name) {
    }

    @Override
    public void startCDATA() {
    }

    @Override
    public void endCDATA() {
    }

    private Node parent() throws SAXException {
        Node top = open.peek();
        if (top == null) {
            throw new SAXException("Event before startDocument");
        }
        return top;
    }
}
