package tarvex.moxel;

/** A value of attribute syntax 8. */
public class MXIntegerValue extends MXValue {
    public static final int SYNTAX = 8;

    public long number;

    public MXIntegerValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            long number) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.number = number;
    }
}
