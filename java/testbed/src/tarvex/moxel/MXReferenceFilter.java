package tarvex.moxel;

/** Which references a reference read returns. */
public class MXReferenceFilter {
    public boolean syncFormat;
    public long valueInfoType = 1;
    public long entryFlags;
    public MXTimestamp minValueTime = MXTimestamp.ofSeconds(0, 0, 0);
    public String[] attributeNames;

    public MXReferenceFilter() {
    }
}
