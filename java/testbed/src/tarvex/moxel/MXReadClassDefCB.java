package tarvex.moxel;

/** Receives class definitions (a double that records them). */
public class MXReadClassDefCB extends MXCallbackRecorder {
    public int readClassDefCallback(MXContext contextObj, String className, MXClassDef def) {
        return record(contextObj, className, def);
    }
}
