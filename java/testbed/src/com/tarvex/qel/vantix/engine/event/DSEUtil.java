package com.tarvex.qel.vantix.engine.event;

/** Encoding of data the engine keeps for a driver. */
public final class DSEUtil {
    private DSEUtil() {
    }

    /** {@code data} enciphered with {@code key}; throws KTDException on failure. */
    public static native byte[] s1(byte[] data, byte[] key);

    /** {@code data} deciphered with {@code key}, the inverse of s1. */
    public static native byte[] s2(byte[] data, byte[] key);
}
