package tarvex.moxel;

/** Receives values of a read or search. */
public class MXReadCB extends MXCallbackRecorder {
    public int readCallback(MXContext context, MXValue value) {
        return record(context, value);
    }
}
