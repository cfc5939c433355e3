package tarvex.moxel;

/** Which attributes a read returns. */
public class MXReadFilter {
    public boolean syncFormat;
    public MXTimestamp minValueTime;
    public String privilegeDN;
    public String[] attributeNames;

    public MXReadFilter() {
    }

    public MXReadFilter(String... attributeNames) {
        this.attributeNames = attributeNames;
    }
}
