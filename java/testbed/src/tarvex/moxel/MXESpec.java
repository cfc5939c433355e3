package tarvex.moxel;

/**
 * An entry specifier: the kind in "type", and the fields of that kind. The
 * bridge reads the fields of the kind it finds and no others.
 */
public class MXESpec {
    public static final int ES_NONE = 0;
    public static final int ES_UNISTR = 1;
    public static final int ES_BASED = 2;
    public static final int ES_HINTED = 3;
    public static final int ES_TUNED = 4;
    public static final int ES_GUID = 5;
    public static final int ES_ID32 = 6;

    public int type;
    public StringBuffer delims;
    public StringBuffer dn;
    public MXESpec baseSpec;
    public MXESpec eSpec;
    public MXReferral referral;
    public MXTimestamp[] cts;
    public MXGUID guid;
    public int id32;

    public MXESpec(int type) {
        this.type = type;
    }

    /** A name in the context's delimiter set (delims null) or in delims. */
    public static MXESpec byName(String delims, String dn) {
        MXESpec s = new MXESpec(ES_UNISTR);
        s.delims = delims == null ? null : new StringBuffer(delims);
        s.dn = dn == null ? null : new StringBuffer(dn);
        return s;
    }

    public static MXESpec byId(int id) {
        MXESpec s = new MXESpec(ES_ID32);
        s.id32 = id;
        return s;
    }

    public static MXESpec byGuid(byte[] guid) {
        MXESpec s = new MXESpec(ES_GUID);
        s.guid = new MXGUID(guid);
        return s;
    }

    public static MXESpec based(MXESpec baseSpec, MXESpec eSpec) {
        MXESpec s = new MXESpec(ES_BASED);
        s.baseSpec = baseSpec;
        s.eSpec = eSpec;
        return s;
    }

    public static MXESpec hinted(MXReferral referral, MXESpec eSpec) {
        MXESpec s = new MXESpec(ES_HINTED);
        s.referral = referral;
        s.eSpec = eSpec;
        return s;
    }

    public static MXESpec tuned(MXTimestamp[] cts, String delims, String dn) {
        MXESpec s = byName(delims, dn);
        s.type = ES_TUNED;
        s.cts = cts;
        return s;
    }
}
