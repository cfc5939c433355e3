package com.tarvex.qel.vantix.driver;

import java.io.IOException;
import java.io.StringReader;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.parsers.ParserConfigurationException;
import org.w3c.dom.Document;
import org.xml.sax.ErrorHandler;
import org.xml.sax.InputSource;
import org.xml.sax.Parser;
import org.xml.sax.SAXException;
import org.xml.sax.SAXParseException;

/**
 * A document as the engine passes it between drivers and itself: a DOM, or a
 * SAX 1 parser with its source that is read into a DOM the first time the DOM
 * is asked for. Reading the parser is done once; afterwards the document holds
 * only the DOM, so a parser whose data goes away after one run is never run
 * again.
 */
@SuppressWarnings("deprecation") // SAX 1 parser
public class XmlDocument {
    private Parser parser;       // guarded by this; null once read
    private InputSource source;  // guarded by this
    private Document document;   // guarded by this

    /** A document without content. */
    public XmlDocument() {
    }

    /** A document holding {@code document} (may be null). */
    public XmlDocument(Document document) {
        this.document = document;
    }

    /** A document read from {@code parser} and {@code source} on first use. */
    public XmlDocument(Parser parser, InputSource source) {
        this.parser = parser;
        this.source = source;
    }

    /**
     * A document parsed from XML text. External DTDs and entities are never
     * loaded; the internal subset is read. Throws IllegalArgumentException
     * with the parser's message when the text is not well-formed.
     */
    public static XmlDocument fromText(String xml) {
        try {
            DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
            factory.setNamespaceAware(false);
            factory.setValidating(false);
            factory.setXIncludeAware(false);
            factory.setFeature("http://apache.org/xml/features/nonvalidating/load-external-dtd", false);
            factory.setFeature("http://xml.org/sax/features/external-general-entities", false);
            factory.setFeature("http://xml.org/sax/features/external-parameter-entities", false);
            DocumentBuilder builder = factory.newDocumentBuilder();
            builder.setErrorHandler(new ErrorHandler() {
                @Override
                public void warning(SAXParseException e) {
                }

                @Override
                public void error(SAXParseException e) throws SAXException {
                    throw e;
                }

                @Override
                public void fatalError(SAXParseException e) throws SAXException {
                    throw e;
                }
            });
            return new XmlDocument(builder.parse(new InputSource(new StringReader(xml))));
        } catch (SAXException | IOException | ParserConfigurationException e) {
            throw new IllegalArgumentException(e.getMessage(), e);
        }
    }

    /**
     * The DOM; reads the parser into one when the document was made from a
     * parser and has not been read yet. Null for a document without content.
     * The parser's failure is thrown as it came (an IOException as a
     * SAXException holding it).
     */
    public synchronized Document getDocument() throws SAXException {
        if (document == null && parser != null) {
            Parser reading = parser;
            InputSource from = source;
            parser = null;
            source = null;
            SaxDomBuilder builder = new SaxDomBuilder();
            reading.setDocumentHandler(builder);
            reading.setDTDHandler(builder);
            try {
                reading.parse(from);
            } catch (IOException e) {
                throw new SAXException(e);
            }
            document = builder.result();
        }
        return document;
    }

    /** Makes {@code document} the content; a parser not read yet is dropped. */
    public synchronized void setDocument(Document document) {
        this.document = document;
        parser = null;
        source = null;
    }

    /**
     * The content as XML text without declaration or document type; "" for a
     * document without content. Attributes come in the DOM's order. Throws
     * IllegalStateException when the parser cannot be read.
     */
    public String toXml() {
        try {
            Document dom = getDocument();
            return dom == null ? "" : DomText.write(dom);
        } catch (SAXException e) {
            throw new IllegalStateException(e.getMessage(), e);
        }
    }
}
