package tarvex.moxel;

/** Receives the continuations of a search. */
public class MXSearchContextCB extends MXCallbackRecorder {
    public int searchContextCallback(MXContext context, String lastName, String nextName, int dsErr, long cObjects) {
        return record(context, lastName, nextName, dsErr, cObjects);
    }
}
