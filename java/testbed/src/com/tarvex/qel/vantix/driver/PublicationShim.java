package com.tarvex.qel.vantix.driver;

/** The publisher channel of a driver. */
public interface PublicationShim {
    /** Prepares the channel with its init document; the result, or null. */
    XmlDocument init(XmlDocument publisherInit);

    /**
     * Runs the channel for the driver's life, publishing through
     * {@code commandProcessor}; returns after the driver was shut down.
     */
    XmlDocument start(XmlCommandProcessor commandProcessor);
}
