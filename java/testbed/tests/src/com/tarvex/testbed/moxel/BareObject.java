package com.tarvex.testbed.moxel;

/** An object whose class has no field the bridge looks up. */
public class BareObject {
    public int unrelated;
}
