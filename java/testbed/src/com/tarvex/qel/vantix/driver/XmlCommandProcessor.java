package com.tarvex.qel.vantix.driver;

/**
 * Carries out a command document. The caller's query processor may be asked
 * about its side while the command runs.
 */
public interface XmlCommandProcessor {
    /** The result of {@code command}, or null when there is none. */
    XmlDocument execute(XmlDocument command, XmlQueryProcessor queryProcessor);
}
