package com.tarvex.testbed.moxel;

/** A specifier object whose class has the kind and none of the kinds' fields. */
public class BareSelector {
    public int type;

    public BareSelector(int type) {
        this.type = type;
    }
}
