package com.tarvex.qel.vantix.engine;

/** What the engine asks the server about a driver's configuration. */
public final class ConfigAbstraction {
    private ConfigAbstraction() {
    }

    /** The driver's shim password, or null when it cannot be read. */
    public static native String getDriverPassword(long entryID);

    /** Tells the server that the calling thread runs the driver ({@code set}) or no longer does. */
    public static native void setDriverThreadID(long entryID, boolean set);
}
