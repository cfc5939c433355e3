package tarvex.moxel;

/** Receives directory names. */
public class MXListDirsCB extends MXCallbackRecorder {
    public int listDirsCallback(MXContext context, String name) {
        return record(context, name);
    }
}
