package com.tarvex.qel.sivlog;

import java.io.OutputStream;

/**
 * An output stream into the server's trace: every write goes to the native
 * side, as an error or as a notice. {@link #init} is called by the native
 * side once its natives are registered.
 */
public class JNIErrorStream extends OutputStream {
    private static int initCalls; // guarded by JNIErrorStream.class

    private final boolean isError;

    /** A stream whose text is traced as errors. */
    public JNIErrorStream() {
        this(true);
    }

    /** A stream whose text is traced as errors or as notices. */
    public JNIErrorStream(boolean isError) {
        this.isError = isError;
    }

    /** Called when the natives are ready; this build only counts the calls. */
    public static synchronized void init() {
        initCalls++;
    }

    /** How many times {@link #init} was called. */
    public static synchronized int initCalls() {
        return initCalls;
    }

    /** Traces one integer. */
    @Override
    public native void write(int value);

    @Override
    public void write(byte[] b, int off, int len) {
        writeBytes(b, off, len, isError);
    }

    /** Traces {@code len} bytes of {@code b} from {@code off} as one text. */
    public native void writeBytes(byte[] b, int off, int len, boolean isError);
}
