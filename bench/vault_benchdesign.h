/*
 * Builds a layout hierarchy on demand and keeps it for the life of the process, so benchmarks that
 * ask for the same exponent share one design. Cells are made bottom-up, since each array refers to
 * its master by library, cell and view name. A hierarchical query over the finished top then
 * yields the placed boxes, which feed both the flat list and the R-tree, so both sides search the
 * same geometry.
 */
#pragma once

// The generated three-level design the cell-view search benchmarks share: a
// leaf of 100 boxes, arrayed 5 x 5 into a block, blocks arrayed in four
// orientations into the top (1e4 to 1e6 flattened boxes), with its flattened
// boxes and a Boost.Geometry R-tree bulk-loaded with them for the peer.

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_CellView.h"
#include "db_Array.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"

namespace vaultBench {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using bgPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using bgBox = bg::model::box<bgPoint>;
using bgValue = std::pair<bgBox, unsigned>;
using bgTree = bgi::rtree<bgValue, bgi::rstar<16>>;

constexpr int leafShapes = 100;
constexpr int leafPitch = 1000;
constexpr int blockSide = 5;
constexpr int blockPitch = leafPitch * blockSide;

// The unsigned in each rtree value is the index of the same box in flat, so flat must not be
// reordered or trimmed once the tree is built.
struct design {
    cdb::cellView* top = nullptr;
    std::vector<cdb::Rect> flat;
    bgTree rtree;
    cdb::Rect box;
};

// Top arrays of rows x cols blocks in each of four orientations: 4 · rows ·
// cols · 25 · 100 flattened shapes.
inline design& designOf(int exponent, const std::string& libPrefix)
{
    static std::map<int, design> s_designs;
    design& d = s_designs[exponent];
    // A non-null top marks a built entry. The cache key is the exponent alone, so libPrefix counts
    // only on the first call for that exponent.
    if (d.top)
        return d;
    std::string libName = libPrefix;
    libName += 'e';
    libName += std::to_string(exponent);
    auto* lib = new cdb::library(libName.c_str());
    std::mt19937 rng(exponent);
    // The largest origin, 960, plus the largest size, 40, is 1000, so a box never leaves its
    // leafPitch cell.
    std::uniform_int_distribution<int> pos(0, leafPitch - 40), size(10, 40);
    cdb::cellView* leaf = bench::newCellView(lib, "leaf");
    for (int k = 0; k < leafShapes; ++k) {
        const int x = pos(rng), y = pos(rng);
        leaf->dbCreateRect(cdb::Rect(x, y, x + size(rng), y + size(rng)), 1, false);
    }
    leaf->update(false);
    cdb::cellView* block = bench::newCellView(lib, "block");
    block->dbCreateArray(lib, "leaf", "layout", cdb::Point(0, 0), R0, 1, blockSide, blockSide, leafPitch,
                         leafPitch, "leaves");
    block->update(false);
    // Blocks per quadrant are 1, 10 or 100: exponent 5 gives 4 · 2 · 5 · 2500 = 100000 boxes. Any
    // exponent other than 4 or 5 gets the 10 x 10 case.
    const int rows = exponent == 4 ? 1 : exponent == 5 ? 2 : 10;
    const int cols = exponent == 4 ? 1 : exponent == 5 ? 5 : 10;
    d.top = bench::newCellView(lib, "top");
    const int w = cols * blockPitch + 10000, h = rows * blockPitch + 10000;
    struct quadrant {
        orient_t o;
        cdb::Point at;
    };
    // Each orientation's element (0, 0) is shifted back onto its quadrant.
    const quadrant quadrants[] = {{R0, cdb::Point(0, 0)},
                                  {R90, cdb::Point(w + blockPitch, 0)},
                                  {MX, cdb::Point(0, h + blockPitch)},
                                  {R180, cdb::Point(w + blockPitch, h + blockPitch)}};
    for (const quadrant& q : quadrants)
        d.top->dbCreateArray(lib, "block", "layout", q.at, q.o, 1, uint16_t(rows), uint16_t(cols), blockPitch,
                             blockPitch, nullptr);
    d.top->update(false);
    d.top->dbPrepareSearch();
    d.box = d.top->bBox();

    dbObjList<cdb::dbHierObj> all;
    d.top->dbGetHierOverlaps(all, d.box, 1, false, 99, 0);
    std::vector<bgValue> values;
    for (cdb::dbHierObj* hit : all) {
        const cdb::Rect r = hit->m_obj->bBox();
        // The box is in leaf coordinates, and rotation or mirroring can swap its corners: R90
        // takes (10, 20)-(30, 50) to (-20, 10) and (-50, 30), which min and max reorder to (-50,
        // 10)-(-20, 30).
        const cdb::PointF a = hit->m_transform.map(r.x1, r.y1), b = hit->m_transform.map(r.x2, r.y2);
        const cdb::Rect placed(int(std::min(a.x, b.x)), int(std::min(a.y, b.y)), int(std::max(a.x, b.x)),
                               int(std::max(a.y, b.y)));
        // Taken before the push_back below, the size of flat is the index this box is about to
        // get.
        values.push_back({bgBox(bgPoint(placed.x1, placed.y1), bgPoint(placed.x2, placed.y2)),
                          unsigned(d.flat.size())});
        d.flat.push_back(placed);
        // The query's hit objects are released here, after their shape and transform have been
        // read; the shape itself stays with its cell.
        delete hit;
    }
    all.clear();
    d.rtree = bgTree(values.begin(), values.end());
    return d;
}

} // namespace vaultBench
