#pragma once

#include <algorithm>
#include <random>
#include <vector>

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
