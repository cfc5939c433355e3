package tarvex.moxel;

/** A value of attribute syntax 21. */
public class MXStreamValue extends MXValue {
    public static final int SYNTAX = 21;

    public MXStreamValue(String attributeName, int operation, long flags, MXTimestamp timestamp) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
    }
}
