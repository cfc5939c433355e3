package tarvex.moxel;

/** Holder of a long out-parameter of a native. */
public class MXLong {
    public long value;

    public MXLong() {
    }

    public MXLong(long value) {
        this.value = value;
    }
}
