#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "db_KdTree.h"
#include "db_Shape.h"

// A figure that is only a box, for the spatial-index tests.
struct testBox : public cdb::shape {
    explicit testBox(const cdb::Rect& b) : m_box(b) {}
    cdb::Rect bBox() const override { return m_box; }
    cdb::Rect m_box;
};

// The hit rule of every overlap search, by brute force.
inline bool touches(const cdb::Rect& b, const cdb::Rect& q, int minSize)
{
    bool touch = b.x1 <= q.x2 && b.y1 <= q.y2 && q.x1 <= b.x2 && q.y1 <= b.y2;
    bool big = int64_t(b.x2) - b.x1 > minSize || int64_t(b.y2) - b.y1 > minSize;
    return touch && big;
}

template <class Objects>
std::vector<cdb::dbObj*> bruteForce(const Objects& objs, const cdb::Rect& q, int minSize)
{
    std::vector<cdb::dbObj*> out;
    for (cdb::dbObj* o : objs)
        if (touches(o->bBox(), q, minSize))
            out.push_back(o);
    std::sort(out.begin(), out.end());
    return out;
}

template <class List>
std::vector<cdb::dbObj*> sorted(const List& l)
{
    std::vector<cdb::dbObj*> out(l.begin(), l.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Boxes of a few size classes on a field, with a share of degenerate ones.
inline cdb::Rect randomBox(std::mt19937& rng, int field)
{
    std::uniform_int_distribution<int> pos(0, field);
    std::uniform_int_distribution<int> kind(0, 9);
    int x = pos(rng), y = pos(rng);
    int k = kind(rng);
    int w = k == 0 ? 0 : k < 7 ? int(rng() % 50) : int(rng() % 1000);
    int h = k == 1 ? 0 : k < 7 ? int(rng() % 50) : int(rng() % 1000);
    return cdb::Rect(x, y, x + w, y + h);
}

// The window query of a built tree walked plainly: slot, loson, hison, each
// object tested by its own current box. Every empty slot of a built tree was
// emptied by a remove, so the walk goes on through all of them. Its hits, in
// its order, are what a search of the tree must give.
inline void walkByObjects(const cdb::kdtree& t, unsigned i, int parent, const cdb::Rect& q, int minSize,
                          std::vector<cdb::dbObj*>& out)
{
    const int k = (parent + 1) & 3;
    const cdb::kdnode& n = t.nodes()[i];
    if (n.m_obj && touches(n.m_obj->bBox(), q, minSize))
        out.push_back(n.m_obj);
    const int lo = k & 1 ? q.y1 : q.x1;
    const int hi = k & 1 ? q.y2 : q.x2;
    if (2 * i < t.nodeCount() && n.m_k[0] <= hi && lo <= n.m_k[1])
        walkByObjects(t, 2 * i, k, q, minSize, out);
    if (2 * i + 1 < t.nodeCount() && n.m_k[2] <= hi && lo <= n.m_k[3])
        walkByObjects(t, 2 * i + 1, k, q, minSize, out);
}
