package tarvex.moxel;

/**
 * A directory client entry without initialize: the engine module tolerates
 * it and, having started nothing, stops nothing.
 */
public final class Moxel {
    private static int cleanupCalls;  // guarded by Moxel.class

    private Moxel() {
    }

    public static synchronized void cleanup() {
        cleanupCalls++;
    }

    public static synchronized int cleanupCalls() {
        return cleanupCalls;
    }
}
