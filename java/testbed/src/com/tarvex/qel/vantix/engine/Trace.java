package com.tarvex.qel.vantix.engine;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/**
 * The engine's trace settings and trace file. The native side reads
 * {@code traceLevel} and whether {@code traceFile} is set when it creates a
 * trace object, and hands every finished native trace line, line feed
 * included, to {@link #traceToFile}.
 */
public final class Trace {
    /** The trace level for trace objects created from now on. */
    public static volatile int traceLevel;
    /** The trace file; null when lines are not written to a file. */
    public static volatile OutputStream traceFile;

    private Trace() {
    }

    /** Writes one line's bytes to the trace file, when there is one; a failed write is dropped. */
    public static void traceToFile(byte[] line) {
        OutputStream out = traceFile;
        if (out == null || line == null) {
            return;
        }
        synchronized (Trace.class) {
            try {
                out.write(line);
                out.flush();
            } catch (IOException e) {
                // a trace line is never worth failing the caller
            }
        }
    }

    /** Makes the trace file a buffer in memory, emptied now; see {@link #captured}. */
    public static synchronized void captureInMemory() {
        traceFile = new ByteArrayOutputStream();
    }

    /**
     * What was written to the in-memory trace file, each byte as one
     * character (ISO-8859-1); "" when the trace file is not one.
     */
    public static synchronized String captured() {
        OutputStream out = traceFile;
        if (out instanceof ByteArrayOutputStream) {
            return ((ByteArrayOutputStream) out).toString(StandardCharsets.ISO_8859_1);
        }
        return "";
    }
}
