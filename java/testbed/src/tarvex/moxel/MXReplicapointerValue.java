package tarvex.moxel;

/** A value of attribute syntax 16. */
public class MXReplicapointerValue extends MXValue {
    public static final int SYNTAX = 16;

    public String serverDN;
    public int type;
    public int number;
    public int rootID;
    public MXReferral referral;

    public MXReplicapointerValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String serverDN, int type, int number, int rootID, MXReferral referral) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.serverDN = serverDN;
        this.type = type;
        this.number = number;
        this.rootID = rootID;
        this.referral = referral;
    }
}
