package tarvex.moxel;

/** A value of attribute syntax 15. */
public class MXPathValue extends MXValue {
    public static final int SYNTAX = 15;

    public String volumeDN;
    public String volumePath;
    public int nameSpace;

    public MXPathValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String volumeDN, String volumePath, int nameSpaceType) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.volumeDN = volumeDN;
        this.volumePath = volumePath;
        this.nameSpace = nameSpaceType;
    }
}
