package tarvex.moxel;

/** The sort order of a virtual list: attribute names, each with its tag (0: by name). */
public class MXVListSortKey {
    public String[] attributeNames;
    public MXInt[] attributeTags;

    public MXVListSortKey(String[] attributeNames, MXInt[] attributeTags) {
        this.attributeNames = attributeNames;
        this.attributeTags = attributeTags;
    }
}
