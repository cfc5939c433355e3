package tarvex.moxel;

/** Constraints on the servers an address look-up names. */
public class MXResolverConstraint {
    public int minimumDSVersion;
    public int[] includeVersionList;
    public int[] excludeVersionList;

    public MXResolverConstraint() {
    }

    public MXResolverConstraint(int minimumDSVersion, int[] includeVersionList, int[] excludeVersionList) {
        this.minimumDSVersion = minimumDSVersion;
        this.includeVersionList = includeVersionList;
        this.excludeVersionList = excludeVersionList;
    }
}
