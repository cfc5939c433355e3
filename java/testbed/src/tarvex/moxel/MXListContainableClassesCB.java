package tarvex.moxel;

/** Receives the names of containable classes (a double that records them). */
public class MXListContainableClassesCB extends MXCallbackRecorder {
    public int listContainableClassesCallback(MXContext contextObj, String className) {
        return record(contextObj, className);
    }
}
