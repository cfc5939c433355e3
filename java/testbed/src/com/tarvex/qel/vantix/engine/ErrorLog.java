package com.tarvex.qel.vantix.engine;

/** The engine's status records, handed to the server's status log. */
public final class ErrorLog {
    private ErrorLog() {
    }

    /** Hands one status record of the given type to the status log (null: none). */
    public static native void logStatusData(int type, byte[] data);
}
