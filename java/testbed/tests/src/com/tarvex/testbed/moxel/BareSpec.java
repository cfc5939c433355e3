package com.tarvex.testbed.moxel;

/** A specifier object whose class has the kind and none of the kinds' fields. */
public class BareSpec {
    public int type;

    public BareSpec(int type) {
        this.type = type;
    }
}
