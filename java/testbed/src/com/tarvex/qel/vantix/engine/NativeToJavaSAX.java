package com.tarvex.qel.vantix.engine;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import org.xml.sax.AttributeList;
import org.xml.sax.DTDHandler;
import org.xml.sax.DocumentHandler;
import org.xml.sax.EntityResolver;
import org.xml.sax.ErrorHandler;
import org.xml.sax.InputSource;
import org.xml.sax.Parser;
import org.xml.sax.SAXException;
import org.xml.sax.ext.LexicalHandler;

/**
 * A SAX 1 parser over a native document: parse asks the native side to
 * replay the document, which calls the event methods below on this thread;
 * each event goes to the handlers set here (a comment to a document handler
 * that is also a LexicalHandler). One native document is replayed once: a
 * second parse is refused, since the native object lives only for the first.
 *
 * <p>Every event received is also recorded as a line (see the README); the
 * lines of the calling thread's last parse are kept for the tests.
 */
@SuppressWarnings("deprecation") // SAX 1 parser and document handler
public class NativeToJavaSAX implements Parser {
    private static final ThreadLocal<String[]> LAST_REPLAY = ThreadLocal.withInitial(() -> new String[0]);
    private static volatile boolean recording = true;

    private long handle;
    private DocumentHandler documentHandler;
    private DTDHandler dtdHandler;
    private final List<String> events = new ArrayList<>();

    /** A parser over the native document at {@code handle}. */
    public NativeToJavaSAX(long handle) {
        this.handle = handle;
    }

    /**
     * Whether events are recorded (the default); off, the replay does only
     * what the engine's would, for measurements.
     */
    public static void setRecording(boolean on) {
        recording = on;
    }

    /** The event lines of the last parse finished on the calling thread. */
    public static String[] lastReplay() {
        return LAST_REPLAY.get().clone();
    }

    /** The event lines received by this object. */
    public String[] events() {
        return events.toArray(new String[0]);
    }

    @Override
    public void setLocale(Locale locale) {
    }

    @Override
    public void setEntityResolver(EntityResolver resolver) {
    }

    @Override
    public void setDTDHandler(DTDHandler handler) {
        dtdHandler = handler;
    }

    @Override
    public void setDocumentHandler(DocumentHandler handler) {
        documentHandler = handler;
    }

    @Override
    public void setErrorHandler(ErrorHandler handler) {
    }

    /** Replays the native document; the source is not used. */
    @Override
    public void parse(InputSource source) throws SAXException, IOException {
        long document = handle;
        if (document == 0) {
            throw new SAXException("Native document already read");
        }
        handle = 0;
        events.clear();
        try {
            parse(document);
        } finally {
            LAST_REPLAY.set(events());
        }
    }

    /** As parse(InputSource): the system id is not used. */
    @Override
    public void parse(String systemId) throws SAXException, IOException {
        parse((InputSource) null);
    }

    private native void parse(long handle) throws SAXException;

    // --- called by the native side during parse --------------------------

    public void startDocument() throws SAXException {
        if (recording) events.add("startDocument");
        if (documentHandler != null) {
            documentHandler.startDocument();
        }
    }

    public void endDocument() throws SAXException {
        if (recording) events.add("endDocument");
        if (documentHandler != null) {
            documentHandler.endDocument();
        }
    }

    /** {@code packed}: name, 0, type, 0, value, 0 for each of {@code count} attributes. */
    public void startElement(String name, char[] packed, int count) throws SAXException {
        if (recording) events.add("startElement " + name + " count=" + count + " packed=" + Packed.show(packed));
        AttributeList attributes = Packed.unpack(packed, count);
        if (documentHandler != null) {
            documentHandler.startElement(name, attributes);
        }
    }

    public void endElement(String name) throws SAXException {
        if (recording) events.add("endElement " + name);
        if (documentHandler != null) {
            documentHandler.endElement(name);
        }
    }

    public void characters(char[] ch, int start, int length) throws SAXException {
        if (recording) events.add("characters " + Packed.range(ch, start, length));
        if (documentHandler != null) {
            documentHandler.characters(ch, start, length);
        }
    }

    public void ignorableWhitespace(char[] ch, int start, int length) throws SAXException {
        if (recording) events.add("ignorableWhitespace " + Packed.range(ch, start, length));
        if (documentHandler != null) {
            documentHandler.ignorableWhitespace(ch, start, length);
        }
    }

    public void comment(String text) throws SAXException {
        if (recording) events.add("comment " + Packed.quote(text));
        if (documentHandler instanceof LexicalHandler) {
            char[] chars = text == null ? new char[0] : text.toCharArray();
            ((LexicalHandler) documentHandler).comment(chars, 0, chars.length);
        }
    }

    public void processingInstruction(String target, String data) throws SAXException {
        if (recording) events.add("processingInstruction " + Packed.quote(target) + " " + Packed.quote(data));
        if (documentHandler != null) {
            documentHandler.processingInstruction(target, data);
        }
    }

    public void notationDecl(String name, String publicId, String systemId) throws SAXException {
        if (recording) events.add("notationDecl " + Packed.quote(name) + " " + Packed.quote(publicId) + " " + Packed.quote(systemId));
        if (dtdHandler != null) {
            dtdHandler.notationDecl(name, publicId, systemId);
        }
    }

    public void unparsedEntityDecl(String name, String publicId, String systemId, String notationName)
            throws SAXException {
        if (recording) events.add("unparsedEntityDecl " + Packed.quote(name) + " " + Packed.quote(publicId) + " "
                + Packed.quote(systemId) + " " + Packed.quote(notationName));
        if (dtdHandler != null) {
            dtdHandler.unparsedEntityDecl(name, publicId, systemId, notationName);
        }
    }
}
