package tarvex.moxel;

/**
 * A change of a directory entry: the bits of changeBits say which of the
 * other fields apply; attributes 0x10 marks a directory.
 */
public class PXFileDirectoryEntryChange {
    public int changeBits;
    public int attributes;
    public short creationDate;
    public short creationTime;
    public String creator;
    public int archivedDateAndTime;
    public String archiver;
    public int modifiedDateAndTime;
    public String modifier;
    public short lastAccessDate;
    public short inheritedRightsMask;
    public int maximumSpace;
}
