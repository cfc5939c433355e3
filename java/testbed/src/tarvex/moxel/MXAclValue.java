package tarvex.moxel;

/** A value of attribute syntax 17. */
public class MXAclValue extends MXValue {
    public static final int SYNTAX = 17;

    public String attrName;
    public String trusteeDN;
    public long privileges;

    public MXAclValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String attrName, String trusteeDN, long privileges) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.attrName = attrName;
        this.trusteeDN = trusteeDN;
        this.privileges = privileges;
    }
}
