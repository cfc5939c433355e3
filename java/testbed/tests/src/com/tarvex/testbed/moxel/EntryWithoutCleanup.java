package com.tarvex.testbed.moxel;

/** An entry of a client whose class has the raw buffer but no cleanup(). */
public class EntryWithoutCleanup {
    private byte[] rawBuffer;
    private int valueCount;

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
}
