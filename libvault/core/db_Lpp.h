#pragma once

#include "db_KdTree.h"
#include "db_Obj.h"

namespace cdb {

class cellView;

// The objects of one layer-purpose pair of a cell view: the layer's identity
// from the technology, the box of everything ever inserted, the object count,
// the largest object extent, and the k-d tree that owns the objects and
// answers overlap searches. Destroying it destroys the objects.
//
// No lock: concurrent searches require prepareSearch() first and no inserts
// or deletes meanwhile.
class lpp : public kivObjectAlloc {
public:
    explicit lpp(cellView* cv);
    lpp(unsigned sizeHint, cellView* cv);
    ~lpp();
    lpp(const lpp&) = delete;
    lpp& operator=(const lpp&) = delete;

    // Queues the object in the tree and grows the box by box, or by the
    // object's own box when box is a single point or the empty box.
    bool insertObj(dbObj* obj, const Rect& box);
    // insertObj of each object in turn, where each box is its object's own
    // box (as the view's creators pass it).
    void insertObjs(dbObj* const* objs, const Rect* boxes, std::size_t n);
    // Takes the object out of the index without deleting it; the box and
    // the largest extent stay. False, changing nothing, when the index does
    // not hold the object.
    bool deleteObj(dbObj* obj, bool update);
    // Files anew the objects whose boxes changed, as deleteObj then
    // insertObj with each one's own box would, in one pass over the index.
    void refileObjs(const std::vector<dbObj*>& moved);

    // Appends every object whose box touches box and whose width or height
    // exceeds minSize; returns their number.
    unsigned dbGetOverlaps(dbObjList<dbObj>* list, const Rect& box, int minSize);
    unsigned dbGetOverlaps(dbObjList<dbHierObj>* list, cdb::transform t, const Rect& box,
                           int minSize);
    // The number of objects the flat search with minimum size 0 finds.
    unsigned findOverlaps(const Rect& box);

    void prepareSearch();
    // Builds an unbuilt tree; with force also rebuilds a built one (one in
    // which nothing changed stays as it is, the same tree a rebuild gives)
    // and recomputes the largest extent.
    void optimiseTree(bool force);
    void clear(bool deleteObjects);
    // Recomputes the box from the live objects (each box's corners taken in
    // either order; empty boxes skipped). The argument is not used.
    void bBox(Rect& unused);
    // Calls f on every object of the tree (dead ones too), in the order of
    // kdtree::iterator (which asks for each object a few ahead of its
    // call). f must not change the tree.
    template <class F>
    void forEachObject(F f);

    Rect m_bBox;
    const char* m_layerName = nullptr;
    const char* m_purpose = nullptr;
    int m_order = 0;
    int m_count = 0;
    cellView* m_cellView;
    kdtree* m_tree;
    short m_layer = 0;
    int m_maxExtent = 0;
    // Left by a forced optimise that built the tree or found it unchanged,
    // for the view's box that follows at once: the box around every live
    // object's box, known only when no object is an instance, an array or
    // a label (which the view's box takes otherwise). Any other call
    // forgets it.
    bool m_liveBoxKnown = false;
    Rect m_liveBox;

private:
    void grow(dbObj* obj, const Rect& box);
};

template <class F>
void lpp::forEachObject(F f)
{
    if (!m_tree)
        return;
    kdtree::iterator it(m_tree);
    while (dbObj* obj = it.next())
        f(obj);
}

} // namespace cdb
