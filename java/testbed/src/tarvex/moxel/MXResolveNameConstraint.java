package tarvex.moxel;

/** Constraints of a name resolution. */
public class MXResolveNameConstraint {
    public int version;
    public int minimumDSVersion;
    public int[] includeVersionList;
    public int[] excludeVersionList;
    public int[] transportList;

    public MXResolveNameConstraint() {
    }

    public MXResolveNameConstraint(int version, int minimumDSVersion, int[] includeVersionList,
            int[] excludeVersionList, int[] transportList) {
        this.version = version;
        this.minimumDSVersion = minimumDSVersion;
        this.includeVersionList = includeVersionList;
        this.excludeVersionList = excludeVersionList;
        this.transportList = transportList;
    }
}
