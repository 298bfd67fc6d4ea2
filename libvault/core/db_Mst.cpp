#include "db_Mst.h"

#include "kiv_exception.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The failed search reports a fixed line that callers may match, whatever
// edits move the code.
constexpr unsigned long kNoClosestPointLine = 97;

int32_t manhattan(const cdb::Point& p, const cdb::Point& q)
{
    return std::abs(p.x - q.x) + std::abs(p.y - q.y);
}

} // namespace

std::vector<std::pair<cdb::Point, cdb::Point>>& db_mst::getEdges()
{
    if (npts <= 1)
        return treeEdges;
    // More points than pts holds would be read past its end.
    if (size_t(npts) > pts.size())
        kivThrowComposed("Assertion failed: ", "npts <= pts.size()", "db_Mst", __LINE__);
    const size_t n = size_t(npts);
    key.resize(n);
    parent.resize(n);
    treeEdges.resize(n);

    int64_t limit = 0;
    for (size_t i = 0; i < n; ++i) {
        key[i] = manhattan(pts[i], pts[0]);
        parent[i] = 0;
        limit = std::max<int64_t>(limit, key[i]);
    }
    limit += 1;
    key[0] = 0;

    // A key of 0 marks a point of the tree, so a point that coincides with a
    // tree point drops out without an edge and the candidates run out early.
    for (size_t i = 1; i < n; ++i) {
        int64_t best = limit;
        int closest_point = -1;
        for (size_t j = 0; j < n; ++j) {
            if (key[j] != 0 && key[j] < best) {
                best = key[j];
                closest_point = int(j);
            }
        }
        if (closest_point == -1)
            kivThrowComposed("Assertion failed: ", "closest_point != -1", "db_Mst", kNoClosestPointLine);

        const size_t g = size_t(closest_point);
        key[g] = 0;
        treeEdges[i] = {pts[g], pts[size_t(parent[g])]};
        for (size_t j = 0; j < n; ++j) {
            if (key[j] == 0)
                continue;
            const int32_t d = manhattan(pts[j], pts[g]);
            if (d < key[j]) {
                key[j] = d;
                parent[j] = int32_t(g);
            }
        }
    }
    return treeEdges;
}
