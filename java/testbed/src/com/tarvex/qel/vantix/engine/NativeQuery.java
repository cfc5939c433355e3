package com.tarvex.qel.vantix.engine;

import com.tarvex.qel.vantix.driver.XmlDocument;
import com.tarvex.qel.vantix.driver.XmlQueryProcessor;

/**
 * A native shim's query processor, handed to the engine while the shim
 * publishes; valid only during that call. Made by the native side.
 */
public class NativeQuery implements XmlQueryProcessor {
    private final long handle;

    /** The processor at {@code handle}. */
    public NativeQuery(long handle) {
        this.handle = handle;
    }

    public long getHandle() {
        return handle;
    }

    @Override
    public XmlDocument query(XmlDocument query) {
        return query(handle, query);
    }

    private native XmlDocument query(long handle, XmlDocument query);
}
