package tarvex.moxel;

/** Receives entries of a list or search. */
public class MXEntryInfoCB extends MXCallbackRecorder {
    public int entryInfoCallback(MXContext context, MXEntryInfo info) {
        return record(context, info);
    }
}
