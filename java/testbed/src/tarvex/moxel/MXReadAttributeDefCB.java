package tarvex.moxel;

/** Receives attribute definitions (a double that records them). */
public class MXReadAttributeDefCB extends MXCallbackRecorder {
    public int readAttributeDefCallback(MXContext contextObj, String attributeName, MXAttributeDef def) {
        return record(contextObj, attributeName, def);
    }
}
