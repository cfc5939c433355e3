package com.tarvex.qel.vantix.engine;

/** The engine's exception for failures of its native side. */
public class KTDException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public KTDException(String message) {
        super(message);
    }

    public KTDException(String message, Throwable cause) {
        super(message, cause);
    }
}
