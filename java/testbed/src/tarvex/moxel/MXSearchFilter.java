package tarvex.moxel;

/** What a search looks at and what it delivers. */
public class MXSearchFilter {
    public long scope;
    public boolean derefAliases;
    public long requestFlags;
    public long resolveFlags;
    public long maxObjectsBeforeBreak;
    public long entryFlags;
    public long valueInfoType;
    public MXReadFilter rfilter;
    public MXSearchExp sexp;

    public MXSearchFilter() {
    }
}
