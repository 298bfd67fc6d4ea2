// Filling enclosed holes: a ring of one net's metal around an empty area
// that is narrow somewhere makes the net face itself too closely; the hole
// gets a stack of fill wires on a routed piece next to it.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <vector>

#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtFixedShapes.h"
#include "rtTech.h"

namespace {

// The largest cell grid a group of boxes may make.
constexpr int64_t s_fhMaxCells = 0x400000;

// Edges count as part of the box, so boxes that share only a side or a corner touch: spans 0 to 10
// and 10 to 20 meet at 10. The flood further down steps only through cell sides, so two boxes
// meeting at a corner do seal a ring, and the grouping must see them as joined.
bool fhTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// Strict, unlike fhTouch: shapes that merely abut do not overlap, so a fixed shape ending exactly
// at the hole's edge does not block it.
bool fhOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Returns the root of i's set. The first loop climbs to the root, the second points every entry on
// the way straight at it, which keeps later lookups short. Every root must be its own parent, or
// the climb would not end.
int fhFind(std::vector<int>& parent, int i)
{
    int root = i;
    while (parent[size_t(root)] != root)
        root = parent[size_t(root)];
    while (parent[size_t(i)] != root) {
        const int next = parent[size_t(i)];
        parent[size_t(i)] = root;
        i = next;
    }
    return root;
}

// Turns an edge coordinate into its index. The list must be sorted and hold the value; otherwise
// the result is the index of the next larger entry.
int fhPos(const std::vector<int>& v, int value)
{
    return int(std::lower_bound(v.begin(), v.end(), value) - v.begin());
}

// Per-thread working lists of the hole search, kept between calls.
struct HoleScratch {
    // For each cell, the index within the current group of the box that covers it, or -1 where the
    // cell is free.
    std::vector<int> owner;
    std::vector<unsigned char> mark; // 1 outside, 2 in a hole
    std::vector<uint32_t> stack;
    std::vector<uint32_t> cells;
};

// One set per thread, so concurrent searches do not share lists. Their contents are reset for each
// group or hole; only the allocated memory carries over.
thread_local HoleScratch t_holeScratch;

} // namespace

// Returns how many holes were filled and adds to left those that qualified but could not be. When
// t_FillFind is set it returns 1 at the first qualifying hole and changes nothing. The boxes are
// collected once at the start, so wires added here are not seen as metal later in the same call.
int rtDetailRouter::fillNetHoles(NetState& state, int& left, bool commit)
{
    if (state.pieces.empty() || !m_tech)
        return 0;
    const bool find = t_FillFind;
    std::vector<NetMetal> boxes;
    netMetal(state, boxes, true);
    HoleScratch& sc = t_holeScratch;
    int filled = 0;
    std::vector<size_t> on;
    std::vector<cdb::Rect> rects, groupRects, holeRects, cover, items;
    std::vector<int> parent, xs, ys, group;
    std::vector<std::pair<int, int>> roots, touching;
    std::vector<int> byX;
    std::vector<rtFillWire> stack, wires;
    for (int z = 0; z < int(m_tech->m_layers.size()); ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        const int bu = rtFillWidth(l.m_width);
        rtFillLayerBoxes(boxes, z, on, rects);
        const int n = int(on.size());
        // Two rectangles cannot enclose an area, and a layer without a routed box has no piece
        // that could take the fill wires.
        if (n < 3 || std::none_of(on.begin(), on.end(), [&](size_t i) { return boxes[i].piece >= 0; }))
            continue;
        // Takes a position in on and rects, not an index into boxes. A box with a negative piece
        // has no routed path behind it.
        auto routed = [&](int k) { return boxes[on[size_t(k)]].piece >= 0; };

        // Groups of touching boxes, visited by ascending root.
        // Touching pairs come from a sweep by left edge (a supply net has
        // thousands of boxes on a layer), joined in the order of the pairs
        // (i, j), i < j, so the roots are those of the plain double loop.
        byX.resize(size_t(n));
        std::iota(byX.begin(), byX.end(), 0);
        std::sort(byX.begin(), byX.end(), [&](int a, int b) { return rects[size_t(a)].x1 < rects[size_t(b)].x1; });
        touching.clear();
        for (int a = 0; a < n; ++a) {
            const int i = byX[size_t(a)];
            // The boxes come by ascending left edge, so the first one starting beyond i's right
            // edge ends the scan for i. With i spanning 0 to 10, a box starting at 10 is still
            // tested and one starting at 11 stops the loop.
            for (int b = a + 1; b < n && rects[size_t(byX[size_t(b)])].x1 <= rects[size_t(i)].x2; ++b) {
                const int j = byX[size_t(b)];
                if (fhTouch(rects[size_t(i)], rects[size_t(j)]))
                    touching.emplace_back(std::min(i, j), std::max(i, j));
            }
        }
        std::sort(touching.begin(), touching.end());
        parent.resize(size_t(n));
        std::iota(parent.begin(), parent.end(), 0);
        // The root of i goes under the root of j, so the order of the pairs decides which box
        // becomes the root. For the pairs (0,1) and (1,2), 0 goes under 1 and 1 under 2, leaving 2
        // as root.
        for (const auto& [i, j] : touching)
            parent[size_t(fhFind(parent, i))] = fhFind(parent, j);
        roots.clear();
        for (int i = 0; i < n; ++i)
            roots.emplace_back(fhFind(parent, i), i);
        // Brings the members of a group together, ascending by index. That order later decides
        // which box owns a cell covered by several.
        std::sort(roots.begin(), roots.end());

        for (size_t g0 = 0; g0 < roots.size();) {
            size_t g1 = g0;
            group.clear();
            while (g1 < roots.size() && roots[g1].first == roots[g0].first)
                group.push_back(roots[g1++].second);
            // Moved on before the checks below, so that each continue goes to the next group
            // instead of repeating this one.
            g0 = g1;
            if (group.size() <= 2 || std::none_of(group.begin(), group.end(), routed))
                continue;
            groupRects.clear();
            for (int k : group)
                groupRects.push_back(rects[size_t(k)]);
            rtFillEdges(groupRects, xs, ys);
            // An enclosed cell needs a column on either side and a row above and below, hence
            // three of each and four edges. With fewer, every cell lies on the border.
            if (xs.size() < 4 || ys.size() < 4)
                continue;
            const int64_t nx = int64_t(xs.size()) - 1, ny = int64_t(ys.size()) - 1;
            // Bounds the memory and keeps cell numbers within uint32_t. A grid of 2048 by 2048
            // cells is just allowed; a larger group is skipped without counting in left.
            if (nx * ny > s_fhMaxCells)
                continue;
            const size_t cellCount = size_t(nx * ny);
            // Cells are numbered row by row from the lowest y, so ascending numbers run along x
            // first. The run building below relies on this.
            auto cellOf = [&](int64_t cx, int64_t cy) { return uint32_t(cy * nx + cx); };

            // Owners: the first box covering a cell, a routed box taking a
            // cell over from a pin box.
            sc.owner.assign(cellCount, -1);
            sc.mark.assign(cellCount, 0);
            for (int k = 0; k < int(group.size()); ++k) {
                const cdb::Rect& r = groupRects[size_t(k)];
                const bool isRouted = routed(group[size_t(k)]);
                // The box covers cells cx0 up to but not including cx1, since cell i lies between
                // edges i and i + 1.
                const int cx0 = fhPos(xs, r.x1), cx1 = fhPos(xs, r.x2);
                const int cy0 = fhPos(ys, r.y1), cy1 = fhPos(ys, r.y2);
                for (int cy = cy0; cy < cy1; ++cy)
                    for (int cx = cx0; cx < cx1; ++cx) {
                        // Routed boxes win because the hole search reads the receiving piece from
                        // the owner, and a pin box has none to offer. Between two boxes of the
                        // same kind the earlier one stays.
                        int& o = sc.owner[cellOf(cx, cy)];
                        if (o < 0 || (isRouted && !routed(group[size_t(o)])))
                            o = k;
                    }
            }

            // Outside: everything free reached from the border.
            sc.stack.clear();
            // Marks the cell when it is pushed, not when it is popped, so no cell enters the stack
            // twice.
            auto seedOutside = [&](int64_t cx, int64_t cy) {
                const uint32_t c = cellOf(cx, cy);
                if (sc.owner[c] < 0 && sc.mark[c] == 0) {
                    sc.mark[c] = 1;
                    sc.stack.push_back(c);
                }
            };
            for (int64_t cx = 0; cx < nx; ++cx) {
                seedOutside(cx, 0);
                seedOutside(cx, ny - 1);
            }
            for (int64_t cy = 0; cy < ny; ++cy) {
                seedOutside(0, cy);
                seedOutside(nx - 1, cy);
            }
            while (!sc.stack.empty()) {
                const uint32_t c = sc.stack.back();
                sc.stack.pop_back();
                const int64_t cx = c % nx, cy = c / nx;
                if (cx > 0)
                    seedOutside(cx - 1, cy);
                if (cx + 1 < nx)
                    seedOutside(cx + 1, cy);
                if (cy > 0)
                    seedOutside(cx, cy - 1);
                if (cy + 1 < ny)
                    seedOutside(cx, cy + 1);
            }

            // Whatever is free and still unmarked cannot reach the border. The first such cell met
            // starts a hole, and the flood marks the rest of it with 2 so that the scan does not
            // start it again.
            for (int64_t sy = 0; sy < ny; ++sy)
                for (int64_t sx = 0; sx < nx; ++sx) {
                    const uint32_t start = cellOf(sx, sy);
                    if (sc.owner[start] >= 0 || sc.mark[start] != 0)
                        continue;
                    // One hole: a depth-first flood through free cells; the
                    // first routed box met around it receives the fill.
                    int64_t piece = -1;
                    sc.cells.clear();
                    sc.stack.assign(1, start);
                    sc.mark[start] = 2;
                    while (!sc.stack.empty()) {
                        const uint32_t c = sc.stack.back();
                        sc.stack.pop_back();
                        sc.cells.push_back(c);
                        const int64_t cx = c % nx, cy = c / nx;
                        // The order left, right, down, up is part of the result: it steers the
                        // flood and so decides which routed box is met first.
                        const int64_t next[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
                        for (const auto& nb : next) {
                            if (nb[0] < 0 || nb[0] >= nx || nb[1] < 0 || nb[1] >= ny)
                                continue;
                            const uint32_t m = cellOf(nb[0], nb[1]);
                            const int o = sc.owner[m];
                            if (o >= 0) {
                                // A pin box leaves piece negative, so the search goes on until a
                                // routed neighbour turns up.
                                if (piece < 0)
                                    piece = boxes[on[size_t(group[size_t(o)])]].piece;
                            } else if (sc.mark[m] == 0) {
                                sc.mark[m] = 2;
                                sc.stack.push_back(m);
                            }
                        }
                    }
                    // Only pin boxes border this hole, so no path can carry the fill; it is not
                    // counted in left.
                    if (piece < 0)
                        continue;

                    // Rectangles: row runs, stacked upward where a run
                    // continues one of the row below exactly.
                    std::sort(sc.cells.begin(), sc.cells.end());
                    holeRects.clear();
                    int64_t minRun = INT64_MAX;
                    for (size_t i = 0; i < sc.cells.size();) {
                        size_t j = i + 1;
                        // The row test is needed because the last cell of one row and the first of
                        // the next have consecutive numbers.
                        while (j < sc.cells.size() && sc.cells[j] == sc.cells[j - 1] + 1
                               && sc.cells[j] / nx == sc.cells[i] / nx)
                            ++j;
                        const int64_t cy = sc.cells[i] / nx;
                        const int x0 = xs[size_t(sc.cells[i] % nx)], x1 = xs[size_t(sc.cells[j - 1] % nx + 1)];
                        const int y0 = ys[size_t(cy)], y1 = ys[size_t(cy + 1)];
                        minRun = std::min<int64_t>(minRun, int64_t(x1) - x0);
                        // Rows arrive from the bottom up, so the run below is already listed.
                        // Equal runs in three rows become one rectangle, while an L-shaped hole
                        // with a run of 0 to 30 below one of 0 to 10 stays as two.
                        auto up = std::find_if(holeRects.begin(), holeRects.end(), [&](const cdb::Rect& h) {
                            return h.x1 == x0 && h.x2 == x1 && h.y2 == y0;
                        });
                        if (up != holeRects.end())
                            up->y2 = y1;
                        else
                            holeRects.emplace_back(x0, y0, x1, y1);
                        i = j;
                    }

                    // With fillAnyHole set, every hole that has a routed neighbour is a candidate,
                    // whatever its width.
                    if (!m_options.fillAnyHole) {
                        // Narrow somewhere against the spacing beside the
                        // widest metal around it, in rows or in columns.
                        int64_t m = l.m_width;
                        // A box's width is its shorter side, so one of 100 by 400 counts as 100.
                        // Boxes that do not touch this hole are ignored, and the layer's wire
                        // width is the lower bound.
                        for (const cdb::Rect& b : groupRects)
                            if (std::any_of(holeRects.begin(), holeRects.end(),
                                            [&](const cdb::Rect& h) { return fhTouch(b, h); }))
                                m = std::max<int64_t>(m, std::min(b.x2 - b.x1, b.y2 - b.y1));
                        const int sp = l.spacingFor(int(m), INT_MAX);
                        // Reorders the cells column by column, so that vertical neighbours, which
                        // differ by nx, become adjacent. The rectangles must be built before this,
                        // as they need the row order.
                        std::sort(sc.cells.begin(), sc.cells.end(), [nx](uint32_t a, uint32_t b) {
                            return std::make_pair(a % nx, a / nx) < std::make_pair(b % nx, b / nx);
                        });
                        for (size_t i = 0; i < sc.cells.size();) {
                            size_t j = i + 1;
                            while (j < sc.cells.size() && sc.cells[j] == sc.cells[j - 1] + nx)
                                ++j;
                            minRun = std::min<int64_t>(
                                minRun, int64_t(ys[size_t(sc.cells[j - 1] / nx + 1)]) - ys[size_t(sc.cells[i] / nx)]);
                            i = j;
                        }
                        // minRun is now the shortest run in either direction. With a spacing of
                        // 70, a hole of 60 by 200 is filled and one of 70 by 200 is left alone.
                        if (minRun >= sp)
                            continue;
                    }
                    // This comes before the blocking checks, so find mode also reports a hole that
                    // could not be filled.
                    if (find)
                        return 1;

                    bool ok = true;
                    for (const cdb::Rect& h : holeRects)
                        if (holeBlocked(state, z, h)) {
                            ok = false;
                            break;
                        }
                    wires.clear();
                    if (ok) {
                        // A fill wire may spread from the hole onto the ring, but must stay within
                        // the two together; one reaching past the ring would add metal outside,
                        // which holeBlocked has not checked.
                        cover = groupRects;
                        cover.insert(cover.end(), holeRects.begin(), holeRects.end());
                        for (const cdb::Rect& h : holeRects) {
                            rtFillStack(h, h.x2 - h.x1 >= h.y2 - h.y1, bu, stack, m_tech->m_grid);
                            for (const rtFillWire& w : stack) {
                                if (!rtFillCovered(w.box, cover)) {
                                    ok = false;
                                    break;
                                }
                                wires.push_back(w);
                            }
                            if (!ok)
                                break;
                        }
                    }
                    // The check sees the hole as already filled: its rectangles join the group's
                    // metal, and each must pass.
                    if (ok && m_options.fillRuleCheck) {
                        items = groupRects;
                        items.insert(items.end(), holeRects.begin(), holeRects.end());
                        for (const cdb::Rect& h : holeRects)
                            if (!fillWideClear(state, z, items, h)) {
                                ok = false;
                                break;
                            }
                    }
                    // A hole is filled whole or not at all. The wires have only been gathered so
                    // far, so giving up here leaves the path untouched.
                    if (!ok) {
                        ++left;
                        continue;
                    }
                    // Both counters go up once per hole, however many wires its stack has.
                    rtRoutedPath& path = state.pieces[size_t(piece)].path;
                    rtFillAppend(path, z, wires);
                    ++path.fillCount;
                    ++filled;
                }
        }
    }
    // The net is committed once, after all layers, and only if something was added.
    if (commit && filled > 0)
        commitNet(state);
    return filled;
}

// Tells whether foreign shapes rule out filling this rectangle. fillDesignHit is asked first;
// after that the fixed shapes decide if they are loaded, and fillHierHit otherwise.
bool rtDetailRouter::holeBlocked(const NetState& state, int layer, const cdb::Rect& hole) const
{
    if (fillDesignHit(state, layer, hole, false))
        return true;
    if (!m_fixed)
        return fillHierHit(state, layer, hole, false);
    // Any fixed shape in the layer's bins, of any net: a fill inside it
    // would merge the net with whatever the shape belongs to.
    const rtFixedShapes& fixed = *m_fixed;
    // A layer beyond the table has no fixed shapes, so nothing blocks; the test also keeps the
    // index below in range.
    if (size_t(layer) >= fixed.m_layers.size())
        return false;
    bool hit = false;
    // The callback cannot end the visit, so once hit is set the remaining shapes just skip their
    // part loops. A shape's parts lie in a row in m_parts from firstPart on, and one overlapping
    // part is enough.
    fixed.visit(fixed.m_layers[size_t(layer)], hole, [&](const rtFixedShapes::Shape& s) {
        for (uint32_t k = 0; k < s.numParts && !hit; ++k)
            if (fhOverlap(fixed.m_parts[s.firstPart + k].rect, hole))
                hit = true;
    });
    return hit;
}
