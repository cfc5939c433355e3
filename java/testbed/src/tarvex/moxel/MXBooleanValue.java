package tarvex.moxel;

/** A value of attribute syntax 7. */
public class MXBooleanValue extends MXValue {
    public static final int SYNTAX = 7;

    public boolean state;

    public MXBooleanValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            boolean state) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.state = state;
    }
}
