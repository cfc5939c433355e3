package com.tarvex.qel.vantix.engine;

import com.tarvex.qel.vantix.driver.DriverShim;
import com.tarvex.qel.vantix.driver.PublicationShim;
import com.tarvex.qel.vantix.driver.SubscriptionShim;
import com.tarvex.qel.vantix.driver.XmlDocument;

/**
 * A driver shim library, loaded and driven through the engine module's
 * natives. The native shim and its library live from construction to
 * {@link #destroy}; the handles are the module's and are passed back to it
 * unchanged (0 after destroy).
 */
public class NativeDriverShim implements DriverShim {
    private long handle;  // the native shim's address
    private long module;  // the library's module handle

    /**
     * Loads the library at {@code libraryPath} and creates its shim; throws
     * the native side's KTDException when that fails.
     */
    public NativeDriverShim(String libraryPath) {
        long[] moduleOut = new long[1];
        handle = nativeConstructor(libraryPath, moduleOut);
        module = moduleOut[0];
    }

    /** The native shim's address, 0 once destroyed. */
    public long getHandle() {
        return handle;
    }

    /** The library's module handle, 0 once destroyed. */
    public long getModule() {
        return module;
    }

    @Override
    public XmlDocument init(XmlDocument driverInit) {
        return init(handle, driverInit);
    }

    @Override
    public XmlDocument shutdown(XmlDocument reason) {
        return shutdown(handle, reason);
    }

    @Override
    public SubscriptionShim getSubscriptionShim() {
        return getSubscriptionShim(handle);
    }

    @Override
    public PublicationShim getPublicationShim() {
        return getPublicationShim(handle);
    }

    @Override
    public XmlDocument getSchema(XmlDocument driverInit) {
        return getSchema(handle, driverInit);
    }

    /** Destroys the shim and closes its library; later calls pass 0 handles. */
    @Override
    public void destroy() {
        long shim = handle;
        long library = module;
        handle = 0;
        module = 0;
        destroy(shim, library);
    }

    private native long nativeConstructor(String libraryPath, long[] moduleOut);

    private native XmlDocument init(long handle, XmlDocument driverInit);

    private native XmlDocument shutdown(long handle, XmlDocument reason);

    private native XmlDocument getSchema(long handle, XmlDocument driverInit);

    private native PublicationShim getPublicationShim(long handle);

    private native SubscriptionShim getSubscriptionShim(long handle);

    private native void destroy(long handle, long module);
}
