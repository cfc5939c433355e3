package tarvex.moxel;

/** Receives the referrals of a partition search. */
public class MXSearchReferralCB extends MXCallbackRecorder {
    public int searchReferralCallback(MXContext context, long referralType, String referral) {
        return record(context, referralType, referral);
    }
}
