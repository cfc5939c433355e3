package com.tarvex.qel.vantix.driver;

/**
 * One driver as the engine drives it: init, the two channels, shutdown, and
 * destroy at the end; a schema request uses a fresh driver for getSchema and
 * destroy alone. The channels belong to the driver.
 */
public interface DriverShim {
    /** Starts the driver with its init document; the result, or null. */
    XmlDocument init(XmlDocument driverInit);

    /** Stops the driver; {@code reason} may be null. The result, or null. */
    XmlDocument shutdown(XmlDocument reason);

    /** The subscriber channel, or null when the driver has none. */
    SubscriptionShim getSubscriptionShim();

    /** The publisher channel, or null when the driver has none. */
    PublicationShim getPublicationShim();

    /** The driver's schema, asked for without init; the result, or null. */
    XmlDocument getSchema(XmlDocument driverInit);

    /** Releases the driver; nothing may be called on it afterwards. */
    void destroy();
}
