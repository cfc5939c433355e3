package tarvex.moxel;

/** What a server's ping reported; fields it did not report are 0 or null. */
public class MXPingInfo {
    public long serverFlags;
    public long verificationFlags;
    public long licenseFlags;
    public int buildNumber;
    public int rootMostEntryDepth;
    public int letterVersion;
    public int osMajorVersion;
    public int osMinorVersion;
    public int osRevision;
    public MXTimestamp dsTime;
    public String sapName;
    public String treeName;
    public String osName;
    public String hardwareName;
    public String vendorName;

    public MXPingInfo(long serverFlags, long verificationFlags, long licenseFlags, int buildNumber,
            int rootMostEntryDepth, int letterVersion, int osMajorVersion, int osMinorVersion, int osRevision,
            MXTimestamp dsTime, String sapName, String treeName, String osName, String hardwareName,
            String vendorName) {
        this.serverFlags = serverFlags;
        this.verificationFlags = verificationFlags;
        this.licenseFlags = licenseFlags;
        this.buildNumber = buildNumber;
        this.rootMostEntryDepth = rootMostEntryDepth;
        this.letterVersion = letterVersion;
        this.osMajorVersion = osMajorVersion;
        this.osMinorVersion = osMinorVersion;
        this.osRevision = osRevision;
        this.dsTime = dsTime;
        this.sapName = sapName;
        this.treeName = treeName;
        this.osName = osName;
        this.hardwareName = hardwareName;
        this.vendorName = vendorName;
    }
}
