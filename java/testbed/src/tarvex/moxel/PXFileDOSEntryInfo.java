package tarvex.moxel;

/**
 * The DOS information of a file or directory to change: the bits of
 * modifyDOSInfoMask say which of the other fields apply.
 */
public class PXFileDOSEntryInfo {
    public int modifyDOSInfoMask;
    public short fileAttributes;
    public byte fileMode;
    public byte fileXAttributes;
    public short creationDate;
    public short creationTime;
    public String creator;
    public short archivedDate;
    public short archivedTime;
    public String archiver;
    public short modifiedDate;
    public short modifiedTime;
    public String modifier;
    public short lastAccessDate;
    public short inheritanceGrantMask;
    public short inheritanceRevokeMask;
    public int maximumSpace;
}
