#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "db_Rect.h"

// Boxes found by the boxes they meet, in an R-tree: a sweep over one axis
// looks at every box whose extent reaches the query, which is all of them
// once one box spans the layout; the tree looks at those near it.
class rtBoxTree {
public:
    // Files box k for k below n, where boxOf(k) gives a pointer to it, or
    // null for a box to leave out.
    template <class BoxOf>
    void build(size_t n, BoxOf&& boxOf)
    {
        std::vector<entry> entries;
        entries.reserve(n);
        for (size_t k = 0; k < n; ++k)
            if (const cdb::Rect* r = boxOf(k))
                entries.emplace_back(box(point(r->x1, r->y1), point(r->x2, r->y2)), k);
        m_tree = tree(entries.begin(), entries.end());
    }

    // Calls f(k) for every filed box k that meets q grown by grow on every
    // side, edges and corners included, in no set order: callers apply
    // their own exact test.
    template <class F>
    void meeting(const cdb::Rect& q, int64_t grow, F&& f) const
    {
        auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        const box b(point(clamp(q.x1 - grow), clamp(q.y1 - grow)), point(clamp(q.x2 + grow), clamp(q.y2 + grow)));
        m_tree.query(boost::geometry::index::intersects(b),
                     boost::make_function_output_iterator([&](const entry& e) { f(e.second); }));
    }

private:
    using point = boost::geometry::model::point<int32_t, 2, boost::geometry::cs::cartesian>;
    using box = boost::geometry::model::box<point>;
    using entry = std::pair<box, size_t>;
    using tree = boost::geometry::index::rtree<entry, boost::geometry::index::rstar<16>>;
    tree m_tree;
};
