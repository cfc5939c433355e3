package tarvex.moxel;

/** A value of attribute syntax 0. */
public class MXUnknownValue extends MXValue {
    public static final int SYNTAX = 0;

    public byte[] data;

    public MXUnknownValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            byte[] data) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.data = data;
    }
}
