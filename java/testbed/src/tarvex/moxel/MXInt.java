package tarvex.moxel;

/** Holder of an int out-parameter of a native. */
public class MXInt {
    public int value;

    public MXInt() {
    }

    public MXInt(int value) {
        this.value = value;
    }
}
