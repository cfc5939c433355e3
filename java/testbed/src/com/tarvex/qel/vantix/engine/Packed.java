package com.tarvex.qel.vantix.engine;

import java.util.ArrayList;
import java.util.List;
import org.xml.sax.AttributeList;
import org.xml.sax.SAXException;

/**
 * Texts as they cross to the native side in char arrays: names with their
 * 0 unit, and an element's attributes packed as name, 0, type, 0, value, 0
 * for each attribute. Also the readable forms of the event lines.
 */
final class Packed {
    private Packed() {
    }

    /** The text followed by its 0 unit. */
    static char[] terminated(String text) {
        char[] out = new char[text.length() + 1];
        text.getChars(0, text.length(), out, 0);
        return out;
    }

    /** Packs the three texts of every attribute, in order; no terminator at the end. */
    static char[] pack(List<String[]> attributes) {
        StringBuilder out = new StringBuilder();
        for (String[] a : attributes) {
            out.append(a[0]).append('\0').append(a[1]).append('\0').append(a[2]).append('\0');
        }
        char[] chars = new char[out.length()];
        out.getChars(0, out.length(), chars, 0);
        return chars;
    }

    /**
     * The {@code count} attributes packed in {@code packed}; a count that
     * the array does not hold gives "Malformed attribute array".
     */
    @SuppressWarnings("deprecation") // SAX 1 attribute list
    static AttributeList unpack(char[] packed, int count) throws SAXException {
        if (count < 0 || (count > 0 && packed == null)) {
            throw new SAXException("Malformed attribute array");
        }
        List<String> texts = new ArrayList<>();
        int at = 0;
        for (int i = 0; i < 3 * count; i++) {
            int end = at;
            while (end < packed.length && packed[end] != '\0') {
                end++;
            }
            if (end >= packed.length) {
                throw new SAXException("Malformed attribute array");
            }
            texts.add(new String(packed, at, end - at));
            at = end + 1;
        }
        return new Attributes(texts);
    }

    /** The array with each 0 unit shown as '|', in brackets; "null" for none. */
    static String show(char[] chars) {
        if (chars == null) {
            return "null";
        }
        return "[" + new String(chars).replace('\0', '|') + "]";
    }

    /** "[text] start=s length=n array=a" for a character range. */
    static String range(char[] ch, int start, int length) {
        String text;
        if (ch == null) {
            text = "null";
        } else if (start < 0 || length < 0 || start > ch.length - length) {
            text = "(out of range)";
        } else {
            text = "[" + new String(ch, start, length) + "]";
        }
        return text + " start=" + start + " length=" + length + " array=" + (ch == null ? -1 : ch.length);
    }

    /** "[text]", or "null". */
    static String quote(String text) {
        return text == null ? "null" : "[" + text + "]";
    }

    @SuppressWarnings("deprecation") // SAX 1 attribute list
    private static final class Attributes implements AttributeList {
        private final List<String> texts; // name, type, value per attribute

        Attributes(List<String> texts) {
            this.texts = texts;
        }

        @Override
        public int getLength() {
            return texts.size() / 3;
        }

        @Override
        public String getName(int i) {
            return field(i, 0);
        }

        @Override
        public String getType(int i) {
            return field(i, 1);
        }

        @Override
        public String getValue(int i) {
            return field(i, 2);
        }

        @Override
        public String getType(String name) {
            int i = indexOf(name);
            return i < 0 ? null : getType(i);
        }

        @Override
        public String getValue(String name) {
            int i = indexOf(name);
            return i < 0 ? null : getValue(i);
        }

        private String field(int i, int which) {
            return i < 0 || i >= getLength() ? null : texts.get(3 * i + which);
        }

        private int indexOf(String name) {
            for (int i = 0; i < getLength(); i++) {
                if (texts.get(3 * i).equals(name)) {
                    return i;
                }
            }
            return -1;
        }
    }
}
