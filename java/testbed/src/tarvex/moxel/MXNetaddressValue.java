package tarvex.moxel;

/** A value of attribute syntax 12. */
public class MXNetaddressValue extends MXValue {
    public static final int SYNTAX = 12;

    public MXNetworkAddress address;

    public MXNetaddressValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            MXNetworkAddress address) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.address = address;
    }
}
