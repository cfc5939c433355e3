package tarvex.moxel;

/** A referral: the addresses of a server, as the directory's wire blob. */
public class MXReferral {
    public byte[] referral;

    public MXReferral(byte[] referral) {
        this.referral = referral;
    }
}
