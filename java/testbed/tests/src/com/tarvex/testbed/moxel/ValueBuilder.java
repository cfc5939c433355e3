package com.tarvex.testbed.moxel;

import tarvex.moxel.MXBooleanValue;
import tarvex.moxel.MXCIstringValue;
import tarvex.moxel.MXContext;
import tarvex.moxel.MXEntryInfo;
import tarvex.moxel.MXIntegerValue;
import tarvex.moxel.MXOctetstringValue;
import tarvex.moxel.MXTimestamp;
import tarvex.moxel.MXTimestampValue;
import tarvex.moxel.MXValue;

/**
 * For the client bridge's benchmark: Java building the value objects a read
 * returns from the same data (kind 0 text, 1 integer, 2 boolean, 3 bytes,
 * 4 time stamp), and an entry callback that only counts.
 */
public final class ValueBuilder {
    private ValueBuilder() {
    }

    public static MXValue[] build(String[] names, int[] kinds, String[] texts, long[] numbers, byte[][] bytes,
            long[] seconds, int[] replicas, int[] events) {
        MXValue[] out = new MXValue[kinds.length];
        for (int i = 0; i < kinds.length; i++) {
            MXTimestamp stamp = MXTimestamp.ofSeconds(seconds[i], replicas[i], events[i]);
            switch (kinds[i]) {
                case 0: out[i] = new MXCIstringValue(names[i], 0, 0, stamp, texts[i]); break;
                case 1: out[i] = new MXIntegerValue(names[i], 0, 0, stamp, numbers[i]); break;
                case 2: out[i] = new MXBooleanValue(names[i], 0, 0, stamp, numbers[i] != 0); break;
                case 3: out[i] = new MXOctetstringValue(names[i], 0, 0, stamp, bytes[i]); break;
                default: out[i] = new MXTimestampValue(names[i], 0, 0, stamp, numbers[i], 0, 1); break;
            }
        }
        return out;
    }

    /** An entry callback that counts and returns 0. */
    public static final class CountingEntryCB {
        public long entries;

        public int entryInfoCallback(MXContext context, MXEntryInfo info) {
            entries++;
            return 0;
        }
    }

    /** A value callback that counts and returns 0. */
    public static final class CountingReadCB {
        public long values;

        public int readCallback(MXContext context, MXValue value) {
            values++;
            return 0;
        }
    }

    /** A continuation callback that returns 0. */
    public static final class QuietContextCB {
        public int searchContextCallback(MXContext context, String lastName, String nextName, int dsErr,
                long cObjects) {
            return 0;
        }
    }
}
