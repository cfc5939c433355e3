package tarvex.moxel;

/**
 * A positionable, sortable view of the entries a search filter matches,
 * read in pages. The native iterator is named by a handle that the natives
 * hand out and take back.
 */
public class MXEntryVList {
    public MXEntryVList() {
    }

    public native long initVlistIterator(MXContext contextObj, MXSearchFilter searchFilter, Object sortKey)
            throws MXException;

    public native void termVlistIterator(long nativeHandle);

    public native boolean isVlistIteratorPositionable(long nativeHandle) throws MXException;

    public native boolean isVlistIteratorAtEof(long nativeHandle) throws MXException;

    public native boolean isVlistIteratorAtFirst(long nativeHandle) throws MXException;

    public native int getVlistPosition(long nativeHandle, int timeout) throws MXException;

    public native void setVlistPosition(long nativeHandle, int position, int timeout) throws MXException;

    public native void setVlistPositionFromIterator(long nativeHandle, int sourceNativeHandle, int timeout)
            throws MXException;

    public native void setVlistIndex(long nativeHandle, Object sortKey) throws MXException;

    public native long getVlistCount(long nativeHandle, long maxCount, int timeout) throws MXException;

    public native long skipVlist(long nativeHandle, long count, int timeout) throws MXException;

    public native long copyVlistIterator(long nativeHandle, MXSearchFilter searchFilter) throws MXException;

    public native void typedownVList(long nativeHandle, int attributeType, String attributeName,
            String typedownValue, int timeout) throws MXException;

    public native MXEntryData[] getVlistItem(long nativeHandle, MXContext contextObj, int direction, long maxCount,
            int timeout) throws MXException;
}
