package com.tarvex.testbed.moxel;

/** A context object whose class has a handle but no epoch. */
public class ContextWithoutEpoch {
    public int handle;

    public ContextWithoutEpoch(int handle) {
        this.handle = handle;
    }
}
