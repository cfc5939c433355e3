package tarvex.moxel;

/** A value of attribute syntax 24. */
public class MXTimeValue extends MXValue {
    public static final int SYNTAX = 24;

    public long seconds;

    public MXTimeValue(String attributeName, int operation, long flags, MXTimestamp timestamp, long seconds) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.seconds = seconds;
    }
}
