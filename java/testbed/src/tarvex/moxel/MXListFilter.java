package tarvex.moxel;

/** Which subordinates a list returns. */
public class MXListFilter {
    public boolean fIncludeAllContainers;
    public boolean fExcludeNonContainers;
    public boolean fFilterOnDerefBaseClass;
    public boolean fListExtRefs;
    public String baseClass;
    public String rdn;
    public MXTimestamp minModTime = MXTimestamp.ofSeconds(0, 0, 0);

    public MXListFilter() {
    }
}
