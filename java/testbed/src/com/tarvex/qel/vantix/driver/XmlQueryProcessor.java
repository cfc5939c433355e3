package com.tarvex.qel.vantix.driver;

/** Answers a query document; the answer stays valid until the next query. */
public interface XmlQueryProcessor {
    /** The answer to {@code query}, or null when there is none. */
    XmlDocument query(XmlDocument query);
}
