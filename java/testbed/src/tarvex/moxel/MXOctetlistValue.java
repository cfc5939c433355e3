package tarvex.moxel;

/** A value of attribute syntax 13. */
public class MXOctetlistValue extends MXValue {
    public static final int SYNTAX = 13;

    public byte[][] octetStrings;

    public MXOctetlistValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            byte[][] octetStrings) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.octetStrings = octetStrings;
    }
}
