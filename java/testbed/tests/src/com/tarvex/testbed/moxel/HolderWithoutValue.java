package com.tarvex.testbed.moxel;

/** A holder object whose class has no value field. */
public class HolderWithoutValue {
    public int other;
}
