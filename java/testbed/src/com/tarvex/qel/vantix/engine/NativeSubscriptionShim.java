package com.tarvex.qel.vantix.engine;

import com.tarvex.qel.vantix.driver.SubscriptionShim;
import com.tarvex.qel.vantix.driver.XmlDocument;
import com.tarvex.qel.vantix.driver.XmlQueryProcessor;

/** The subscriber channel of a native shim; made by the native side. */
public class NativeSubscriptionShim implements SubscriptionShim {
    private final long handle;

    /** The channel at {@code handle}. */
    public NativeSubscriptionShim(long handle) {
        this.handle = handle;
    }

    public long getHandle() {
        return handle;
    }

    @Override
    public XmlDocument init(XmlDocument subscriberInit) {
        return init(handle, subscriberInit);
    }

    @Override
    public XmlDocument execute(XmlDocument command, XmlQueryProcessor queryProcessor) {
        return execute(handle, command, queryProcessor);
    }

    private native XmlDocument execute(long handle, XmlDocument command, XmlQueryProcessor queryProcessor);

    private native XmlDocument init(long handle, XmlDocument subscriberInit);
}
