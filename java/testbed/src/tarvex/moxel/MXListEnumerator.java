package tarvex.moxel;

/** The entries of one list, as listToMXListEnumerator stores them. */
public class MXListEnumerator {
    public MXEntryInfo[] listElements;

    public MXListEnumerator() {
    }
}
