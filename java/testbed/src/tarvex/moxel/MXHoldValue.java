package tarvex.moxel;

/** A value of attribute syntax 26. */
public class MXHoldValue extends MXValue {
    public static final int SYNTAX = 26;

    public int amount;
    public String entryDN;

    public MXHoldValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            int amount, String entryDN) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.amount = amount;
        this.entryDN = entryDN;
    }
}
