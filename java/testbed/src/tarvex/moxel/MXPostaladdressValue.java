package tarvex.moxel;

/** A value of attribute syntax 18. */
public class MXPostaladdressValue extends MXValue {
    public static final int SYNTAX = 18;

    public String[] addresses;

    public MXPostaladdressValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String[] addresses) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.addresses = addresses;
    }
}
