package com.tarvex.qel.vantix.engine;

import com.tarvex.qel.vantix.driver.PublicationShim;
import com.tarvex.qel.vantix.driver.XmlCommandProcessor;
import com.tarvex.qel.vantix.driver.XmlDocument;

/** The publisher channel of a native shim; made by the native side. */
public class NativePublicationShim implements PublicationShim {
    private final long handle;
    private final NativeDriverShim driverShim;

    /** The channel at {@code handle}, belonging to {@code driverShim}. */
    public NativePublicationShim(long handle, NativeDriverShim driverShim) {
        this.handle = handle;
        this.driverShim = driverShim;
    }

    public long getHandle() {
        return handle;
    }

    /** The shim the channel belongs to. */
    public NativeDriverShim getDriverShim() {
        return driverShim;
    }

    @Override
    public XmlDocument init(XmlDocument publisherInit) {
        return init(handle, publisherInit);
    }

    @Override
    public XmlDocument start(XmlCommandProcessor commandProcessor) {
        return start(handle, commandProcessor);
    }

    private native XmlDocument init(long handle, XmlDocument publisherInit);

    private native XmlDocument start(long handle, XmlCommandProcessor commandProcessor);
}
