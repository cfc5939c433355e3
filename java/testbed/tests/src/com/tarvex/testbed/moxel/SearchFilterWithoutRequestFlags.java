package com.tarvex.testbed.moxel;

import tarvex.moxel.MXReadFilter;
import tarvex.moxel.MXSearchExp;

/** A search filter of a client that has no requestFlags field. */
public class SearchFilterWithoutRequestFlags {
    public long scope;
    public boolean derefAliases;
    public long resolveFlags;
    public long maxObjectsBeforeBreak;
    public long entryFlags;
    public long valueInfoType;
    public MXReadFilter rfilter;
    public MXSearchExp sexp;
}
