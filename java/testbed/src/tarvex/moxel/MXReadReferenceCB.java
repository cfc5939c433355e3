package tarvex.moxel;

/** Receives references one by one. */
public class MXReadReferenceCB extends MXCallbackRecorder {
    public int readReferenceCallback(MXContext context, MXEntryData data) {
        return record(context, data);
    }
}
