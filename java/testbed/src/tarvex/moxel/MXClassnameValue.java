package tarvex.moxel;

/** A value of attribute syntax 20. */
public class MXClassnameValue extends MXValue {
    public static final int SYNTAX = 20;

    public String className;

    public MXClassnameValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String className) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.className = className;
    }
}
