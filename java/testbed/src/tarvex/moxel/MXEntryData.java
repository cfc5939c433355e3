package tarvex.moxel;

/** An entry's information with values of it: a reference to another entry. */
public class MXEntryData {
    public final MXEntryInfo info;
    public final MXValue[] values;

    public MXEntryData(MXEntryInfo info, MXValue[] values) {
        this.info = info;
        this.values = values;
    }
}
