package tarvex.moxel;

/** A value of attribute syntax 27. */
public class MXIntervalValue extends MXValue {
    public static final int SYNTAX = 27;

    public long number;

    public MXIntervalValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            long number) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.number = number;
    }
}
