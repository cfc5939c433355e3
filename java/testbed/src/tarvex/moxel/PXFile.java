package tarvex.moxel;

/**
 * Files on the network's file servers: open, read, write, rename and
 * delete, trustees, rights, volumes, space restrictions, directory
 * entries, search and salvage. Every method is a native of the client
 * bridge that sends core-protocol requests on the context's connection.
 * Callbacks are objects whose class has the callback method the native
 * names; element and entry objects are read by their field names.
 */
public final class PXFile {
    private PXFile() {
    }

    public static native int open(MXContext contextObj, String filespec, int openMode, int searchAttrs,
            int createAttrs, int accessRights) throws MXException;

    public static native void close(MXContext contextObj, int fileHandle) throws MXException;

    public static native void flush(MXContext contextObj, int fileHandle) throws MXException;

    public static native int getSize(MXContext contextObj, int fileHandle) throws MXException;

    public static native void delete(MXContext contextObj, String filespec, int searchAttrs) throws MXException;

    public static native void rename(MXContext contextObj, String srcFilespec, String dstFilespec, int searchAttrs)
            throws MXException;

    public static native int read(MXContext contextObj, int fileHandle, long position, byte[] buffer, int length)
            throws MXException;

    public static native int write(MXContext contextObj, int fileHandle, long position, byte[] buffer, int length)
            throws MXException;

    public static native void changeTrustees(int operation, MXContext contextObj, String filespec, int searchAttrs,
            Object[] trusteeArray) throws MXException;

    public static native void getTrusteesToCB(MXContext contextObj, String filespec, int searchAttrs,
            Object trusteeCB) throws MXException;

    public static native void scanTrusteePathsCB(MXContext contextObj, String volumeName, String objectName,
            Object scanTrusteePathCB) throws MXException;

    public static native int getEffectiveDirectoryRights(MXContext contextObj, String dirspec) throws MXException;

    public static native int getObjectEffectiveRights(MXContext contextObj, String objectName, String dirspec,
            String filename) throws MXException;

    public static native PXFileVolumeInfo getVolumeInfo(MXContext contextObj, String volumeName)
            throws MXException;

    public static native PXFileVolumePurgeInfo getVolumePurgeInfo(MXContext contextObj, String volumeName)
            throws MXException;

    public static native PXFileVolumeNameSpaces getVolumeNameSpaces(MXContext contextObj, String volumeName)
            throws MXException;

    public static native void getVolumesOnServerToCB(MXContext contextObj, String serverName,
            Object volumesOnServerCB) throws MXException;

    public static native void getVolumeRestrictionsToCB(MXContext contextObj, String volumeName,
            Object volumeRestrictionCB) throws MXException;

    public static native PXFileRestriction getObjectVolumeRestriction(MXContext contextObj, String volumeName,
            String objectName) throws MXException;

    public static native void changeDiskSpaceRestrictions(int operation, MXContext contextObj, String volumeName,
            Object[] restrictionArray) throws MXException;

    public static native PXFileRestriction getDirSpaceRestriction(MXContext contextObj, String dirspec)
            throws MXException;

    public static native void changeDirSpaceRestriction(MXContext contextObj, String dirspec, int diskSpaceLimit)
            throws MXException;

    public static native void modifyDOSEntryInformation(MXContext contextObj, String filespec,
            Object dosEntryInfo) throws MXException;

    public static native PXFileDirectoryEntryInfo getDirectoryEntry(MXContext contextObj, String dirspec)
            throws MXException;

    public static native void setDirectoryEntry(MXContext contextObj, String dirspec, Object directoryEntryInfo)
            throws MXException;

    public static native void duplicateExtendedAttribute(MXContext contextObj, String srcspec, String dstspec)
            throws MXException;

    public static native PXFileEntryInfo searchForEntry(MXContext contextObj, String dirspec, String filename,
            int returnInfoMask) throws MXException;

    public static native void searchToCB(MXContext contextObj, String filespec, int searchAttrs, Object searchCB)
            throws MXException;

    public static native void scanSalvageableFilesToCB(MXContext contextObj, String dirspec, Object deletedFileCB)
            throws MXException;

    public static native void purgeSalvageableFile(MXContext contextObj, int scanSequence, int volumeNumber,
            int directoryBase) throws MXException;

    public static native void recoverSalvageableFile(MXContext contextObj, int scanSequence, int volumeNumber,
            int directoryBase, String newName) throws MXException;
}
