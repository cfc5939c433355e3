package tarvex.moxel;

/** One entry of a virtual list page: its information and its values. */
public class MXEntryData {
    public MXEntryInfo entryInfo;
    public MXValue[] values;

    public MXEntryData(MXEntryInfo entryInfo, MXValue[] values) {
        this.entryInfo = entryInfo;
        this.values = values;
    }
}
