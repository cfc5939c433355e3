package com.tarvex.testbed.moxel;

import tarvex.moxel.MXTimestamp;
import tarvex.moxel.MXValue;

/** A value object with the common fields and none of any syntax's own. */
public class CommonOnlyValue extends MXValue {
    public CommonOnlyValue(int syntax) {
        super("attr", 2, 0L, (MXTimestamp) null, syntax);
    }
}
