package tarvex.moxel;

/**
 * The values of one read kept on the native side between calls: the raw
 * buffer names them (null when there are none) and the count says how
 * many there are.
 */
public class MXEntry {
    private byte[] rawBuffer;
    private int valueCount;

    public MXEntry() {
    }

    public void setRawBufferAndCount(byte[] rawBuffer, int valueCount) {
        this.rawBuffer = rawBuffer;
        this.valueCount = valueCount;
    }

    public byte[] getRawBuffer() {
        return rawBuffer;
    }

    public int getValueCount() {
        return valueCount;
    }

    /** The 1-based position of the first value of the attribute (any case), 0 when none. */
    public native int findValueCursor(String attributeName) throws MXException;

    /** The value at a 1-based position, or null outside the values. */
    public native MXValue getValueAtCursor(int cursor) throws MXException;

    /** Frees the values; the entry then holds none. */
    public native void cleanup();
}
