package tarvex.moxel;

/** A value of attribute syntax 9. */
public class MXOctetstringValue extends MXValue {
    public static final int SYNTAX = 9;

    public byte[] octetString;

    public MXOctetstringValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            byte[] octetString) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.octetString = octetString;
    }
}
