package com.tarvex.qel.vantix.driver;

/** The subscriber channel of a driver: its execute receives the engine's commands. */
public interface SubscriptionShim extends XmlCommandProcessor {
    /** Starts the channel with its init document; the result, or null. */
    XmlDocument init(XmlDocument subscriberInit);
}
