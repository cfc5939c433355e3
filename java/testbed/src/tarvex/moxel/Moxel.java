package tarvex.moxel;

/**
 * Entry of the Java directory client: the engine module calls initialize
 * when it builds a driver object, after setting the system property
 * "tarvex.moxel.libraryName", and cleanup when the object goes. This build
 * records the calls.
 */
public final class Moxel {
    /** The property that names the client's native library. */
    public static final String LIBRARY_NAME_PROPERTY = "tarvex.moxel.libraryName";

    private static int initializeCalls;  // guarded by Moxel.class
    private static int cleanupCalls;     // guarded by Moxel.class
    private static String libraryName;   // guarded by Moxel.class

    private Moxel() {
    }

    public static synchronized void initialize() {
        initializeCalls++;
        libraryName = System.getProperty(LIBRARY_NAME_PROPERTY);
    }

    public static synchronized void cleanup() {
        cleanupCalls++;
    }

    public static synchronized int initializeCalls() {
        return initializeCalls;
    }

    public static synchronized int cleanupCalls() {
        return cleanupCalls;
    }

    /** The library name property as the last initialize saw it; null before. */
    public static synchronized String libraryName() {
        return libraryName;
    }

    /** Forgets every call. */
    public static synchronized void reset() {
        initializeCalls = 0;
        cleanupCalls = 0;
        libraryName = null;
    }
}
