package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.XmlDocument;

/** Documents as the test doubles take and show them. */
public final class Documents {
    private Documents() {
    }

    /** A new document parsed from {@code xml}; null for null. */
    public static XmlDocument of(String xml) {
        return xml == null ? null : XmlDocument.fromText(xml);
    }

    /** "null", "(empty)" for a document without content, else its XML text. */
    public static String show(XmlDocument document) {
        if (document == null) {
            return "null";
        }
        String text = document.toXml();
        return text.isEmpty() ? "(empty)" : text;
    }

    /** "threw <class>: <message>" for a failure. */
    public static String threw(Throwable t) {
        return "threw " + t.getClass().getSimpleName() + ": " + t.getMessage();
    }
}
