// The fill-wire stack, the coverage test and the rationed debug prints the
// per-net fills share.

#include "rtFillRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "rtGrid3D.h"
#include "rtTech.h"
#include "rtUtils.h"

// Covers rectangles with parallel wires and tests what added metal does to a net's shape.
// rtFillModes builds stacks with rtFillStack and accepts one whose boxes lie in the given cover;
// rtFillAppend then puts wires into a path. The remaining tests look for wide-metal spacing,
// notches and thin necks, and most rest on rtFillCovered, which compares areas. Boxes are
// half-open in the unit-cell tests, so a cell belongs to the box whose low edge it touches. The
// flag t_FillFind is per thread and silences the debug prints.
thread_local bool t_FillFind = false;

// Fills f with wires of width bu, laid along x or y and spread evenly across it. The a values run
// along the wires and the c values across them, so one computation serves both directions. On a
// grid above 1 the boxes may stick out of f by the rounding; a caller that cannot allow this must
// test them.
void rtFillStack(const cdb::Rect& f, bool alongX, int bu, std::vector<rtFillWire>& out, int grid)
{
    out.clear();
    bu = std::max(bu, 1);
    grid = std::max(grid, 1);
    const int half = bu / 2;
    const int64_t a0 = alongX ? f.x1 : f.y1, a1 = alongX ? f.x2 : f.y2;
    const int64_t c0 = alongX ? f.y1 : f.x1, c1 = alongX ? f.y2 : f.x2;
    // The wire's box reaches half a width past its ends, so the ends are drawn in by that much: 0
    // to 1000 at width 100 runs from 50 to 950 and covers 0 to 1000.
    int64_t from = a0 + half, to = a1 - half;
    if (from >= to) {
        from = (a0 + a1) / 2;
        to = from + 1;
    }
    // Every point the router makes lies on the manufacturing grid: the ends
    // move outward onto it, and a short wire is one grid step long.
    from = rtGridFloor(from, grid);
    to = std::max(rtGridCeil(to, grid), from + grid);
    // Centres in 64 bits: a stack bridging two wires far apart holds many
    // thousand wires, and k times the spread overflows 32 bits. On a grid
    // the outer centres move outward and the steps between them round down,
    // so that neighbours never part further than a grid-aligned width.
    int64_t n = std::max<int64_t>((c1 - c0 + bu - 1) / bu, 1);
    const int64_t first = rtGridFloor(c0 + half, grid);
    const int64_t spread = std::max<int64_t>(rtGridCeil(c1 - half, grid) - first, 0);
    int64_t single = (c0 + c1) / 2;
    // A centre from c1 - half to c0 + half lets a single wire cover f from side to side. If no
    // grid point can be had there, the count is worked out as for a stack.
    if (grid > 1 && (n > 1 || !rtGridSnapIn(single, c1 - half, c0 + half, grid, single))) {
        // Centres moved outward part further than the even spread: enough
        // wires that no two neighbours leave a slit between them, which
        // would be a notch of the net's own metal.
        const int64_t step = std::max<int64_t>(rtGridFloor(2 * half, grid), grid);
        n = std::max<int64_t>(n, 1 + (spread + step - 1) / step);
    }
    out.reserve(size_t(n));
    for (int64_t k = 0; k < n; ++k) {
        int64_t centre = 0;
        // Handled apart because the even spread divides by n - 1.
        if (n == 1) {
            centre = single;
        } else if (grid > 1) {
            // The last wire takes the full spread, so rounding down cannot pull it back from the
            // far side.
            centre = first + (k + 1 == n ? spread : rtGridFloor(k * spread / (n - 1), grid));
        } else {
            centre = c0 + half + k * std::max<int64_t>(c1 - c0 - bu, 0) / (n - 1);
        }
        rtFillWire w;
        if (alongX) {
            w.from = cdb::Point(int(from), int(centre));
            w.to = cdb::Point(int(to), int(centre));
            w.box = cdb::Rect(int(from - half), int(centre - half), int(to + half), int(centre + half));
        } else {
            w.from = cdb::Point(int(centre), int(from));
            w.to = cdb::Point(int(centre), int(to));
            w.box = cdb::Rect(int(centre - half), int(from - half), int(centre + half), int(to + half));
        }
        out.push_back(w);
    }
}

// Returns 0 if the stack in the asked direction lies in cover, 1 if the crossed one does, and 2 if
// neither does. With 2 the wires in out are not covered, and the caller has to decide what to do
// with them.
int rtFillModes(const cdb::Rect& f, bool alongX, int bu, const std::vector<cdb::Rect>& cover,
                std::vector<rtFillWire>& out, int grid)
{
    for (int mode = 0; mode < 2; ++mode) {
        // For mode 0 the comparison yields alongX itself, for mode 1 its opposite.
        rtFillStack(f, (mode == 1) != alongX, bu, out, grid);
        bool inside = true;
        for (const rtFillWire& w : out)
            if (!rtFillCovered(w.box, cover)) {
                inside = false;
                break;
            }
        if (inside)
            return mode;
    }
    // The failed second try left the crossed stack in out, so the asked direction is built again.
    rtFillStack(f, alongX, bu, out, grid);
    return 2;
}

// Appends two-point wires behind those already there, so existing wire indexes stay valid. The
// path's wireLength is left as it was.
void rtFillAppend(rtRoutedPath& path, int layer, const std::vector<rtFillWire>& wires)
{
    for (const rtFillWire& w : wires) {
        rtRoutedPath::Wire& nw = path.wires.emplace_back();
        nw.layer = layer;
        nw.points = {w.from, w.to};
    }
}

// Sorted, distinct edge coordinates: between two neighbours no rectangle begins or ends, which
// lets rtFillBlock move from edge to edge.
void rtFillEdges(const std::vector<cdb::Rect>& rects, std::vector<int>& xs, std::vector<int>& ys)
{
    xs.clear();
    ys.clear();
    for (const cdb::Rect& r : rects) {
        xs.push_back(r.x1);
        xs.push_back(r.x2);
        ys.push_back(r.y1);
        ys.push_back(r.y2);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
}

// Clips the rectangles to the box and compares their union with its area. The union counts
// overlaps once: pieces 0 to 6 and 4 to 10 of a 10 by 10 box sum to 120 but cover 100. An empty
// box counts as covered.
bool rtFillCovered(const cdb::Rect& box, const std::vector<cdb::Rect>& rects)
{
    const int64_t area = int64_t(box.x2 - box.x1) * int64_t(box.y2 - box.y1);
    if (box.x2 <= box.x1 || box.y2 <= box.y1)
        return true;
    std::vector<cdb::Rect> clipped;
    for (const cdb::Rect& r : rects) {
        const int x1 = std::max(r.x1, box.x1), y1 = std::max(r.y1, box.y1);
        const int x2 = std::min(r.x2, box.x2), y2 = std::min(r.y2, box.y2);
        if (x1 < x2 && y1 < y2)
            clipped.emplace_back(x1, y1, x2, y2);
    }
    return rtGrid3D::unionArea(clipped) == area;
}

// Grows box through the metal of items, one edge coordinate at a time, while the strip to be added
// is wholly covered. The starting box itself is not tested.
cdb::Rect rtFillBlock(const cdb::Rect& box, const std::vector<cdb::Rect>& items, bool xFirst)
{
    std::vector<int> xs, ys;
    rtFillEdges(items, xs, ys);
    auto covered = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
        return rtFillCovered(cdb::Rect(int(x1), int(y1), int(x2), int(y2)), items);
    };
    auto stepX = [&](cdb::Rect& b) {
        for (;;) {
            // lower_bound finds the first edge not below b.x1, so the one before it is strictly
            // further out; upper_bound does the same job on the high side. Each step therefore
            // moves the box, and the loop ends.
            auto it = std::lower_bound(xs.begin(), xs.end(), b.x1);
            if (it == xs.begin() || !covered(*(it - 1), b.y1, b.x1, b.y2))
                break;
            b.x1 = *(it - 1);
        }
        for (;;) {
            auto it = std::upper_bound(xs.begin(), xs.end(), b.x2);
            if (it == xs.end() || !covered(b.x2, b.y1, *it, b.y2))
                break;
            b.x2 = *it;
        }
    };
    auto stepY = [&](cdb::Rect& b) {
        for (;;) {
            auto it = std::lower_bound(ys.begin(), ys.end(), b.y1);
            if (it == ys.begin() || !covered(b.x1, *(it - 1), b.x2, b.y1))
                break;
            b.y1 = *(it - 1);
        }
        for (;;) {
            auto it = std::upper_bound(ys.begin(), ys.end(), b.y2);
            if (it == ys.end() || !covered(b.x1, b.y2, b.x2, *it))
                break;
            b.y2 = *it;
        }
    };
    cdb::Rect b = box;
    // The first direction decides the shape. From the shared corner of an L with arms 100 long and
    // 10 wide, xFirst gives a 100 by 10 block, and otherwise it is 10 by 100.
    for (int step = 0; step < 4; ++step) {
        if ((step % 2 == 0) == xFirst)
            stepX(b);
        else
            stepY(b);
    }
    return b;
}

// Whether p, taken at its smaller side as width, stands too close to a shape in around. Spacing
// that the layer's own width would also demand is not reported here, since need must exceed that
// value first.
bool rtFillWideClash(const rtLayer& l, const cdb::Rect& p, const std::vector<cdb::Rect>& around)
{
    const int width = std::min(p.x2 - p.x1, p.y2 - p.y1);
    // Per side (left, right, below, above): projection on p's side and distance.
    struct Facing {
        int64_t lo, hi, gap;
    };
    std::vector<Facing> sides[4];
    for (const cdb::Rect& r : around) {
        // Signed distances on the two axes: negative means the projections overlap. Both negative
        // is real overlap and clashes at once; one negative means the shapes face each other along
        // a side.
        const int64_t dx = std::max(int64_t(r.x1) - p.x2, int64_t(p.x1) - r.x2);
        const int64_t dy = std::max(int64_t(r.y1) - p.y2, int64_t(p.y1) - r.y2);
        if (dx < 0 && dy < 0)
            return true;
        if (dx >= 0 && dy >= 0) {
            // Corner to corner: the table's value for no run.
            const int64_t need = l.spacingFor(width, 0);
            // Compared as squares, straight across the corner: 200 by 200 away with 300 needed
            // gives 80000 below 90000, a clash.
            if (need > l.spacingFor(l.m_width, 0) && dx * dx + dy * dy < need * need)
                return true;
            continue;
        }
        if (dx >= 0)
            sides[r.x1 >= p.x2 ? 1 : 0].push_back({std::max(r.y1, p.y1), std::min(r.y2, p.y2), dx});
        else
            sides[r.y1 >= p.y2 ? 3 : 2].push_back({std::max(r.x1, p.x1), std::min(r.x2, p.x2), dy});
    }
    // Projections that overlap or touch are joined into one run with their smallest gap, because
    // metal split into several boxes still faces p along its whole length. Spans 0 to 400 at gap
    // 120 and 400 to 900 at gap 150 count as a run of 900 at 120.
    for (std::vector<Facing>& side : sides) {
        std::sort(side.begin(), side.end(), [](const Facing& a, const Facing& b) { return a.lo < b.lo; });
        for (size_t i = 0; i < side.size();) {
            int64_t hi = side[i].hi, gap = side[i].gap;
            size_t j = i + 1;
            for (; j < side.size() && side[j].lo <= hi; ++j) {
                hi = std::max(hi, side[j].hi);
                gap = std::min(gap, side[j].gap);
            }
            const int run = int(std::min<int64_t>(hi - side[i].lo, INT32_MAX));
            const int need = l.spacingFor(width, run);
            if (need > l.spacingFor(l.m_width, run) && gap < need)
                return true;
            i = j;
        }
    }
    return false;
}

// Whether a and b, apart on both axes, leave a corner-to-corner gap below spacing that cover does
// not fill. Boxes that touch or overlap in a projection are not a corner case and give false.
bool rtFillCornerGap(const cdb::Rect& a, const cdb::Rect& b, int spacing, const std::vector<cdb::Rect>& cover)
{
    const int X0 = std::max(a.x1, b.x1), X1 = std::min(a.x2, b.x2);
    const int Y0 = std::max(a.y1, b.y1), Y1 = std::min(a.y2, b.y2);
    if (!(X1 < X0 && Y1 < Y0))
        return false;
    const int64_t dx = int64_t(X0) - X1, dy = int64_t(Y0) - Y1;
    if (dx * dx + dy * dy >= int64_t(spacing) * spacing)
        return false;
    // The corner of r facing the other box and the ways out of it.
    auto open = [&](const cdb::Rect& r) {
        // X1 and Y1 are the smaller high edges, so a match tells that r lies on the low side of
        // the gap. For a corner at (10,10) of such a box the cells tested start at (10,10), (9,10)
        // and (10,9).
        const bool right = r.x2 == X1, up = r.y2 == Y1;
        const int cx = right ? r.x2 : r.x1, cy = up ? r.y2 : r.y1;
        const int ox = right ? cx : cx - 1, ix = right ? cx - 1 : cx;
        const int oy = up ? cy : cy - 1, iy = up ? cy - 1 : cy;
        // Metal in one of the three unit cells outside r means the drawn outline has no free
        // corner at this point.
        for (const cdb::Rect& cell :
             {cdb::Rect(ox, oy, ox + 1, oy + 1), cdb::Rect(ix, oy, ix + 1, oy + 1), cdb::Rect(ox, iy, ox + 1, iy + 1)})
            if (rtFillCovered(cell, cover))
                return false;
        return true;
    };
    return open(a) && open(b) && !rtFillCovered(cdb::Rect(X1, Y1, X0, Y0), cover);
}

// Whether adding box to the net's rects opens a gap narrower than the pair spacing. Gaps along a
// side are judged here and diagonal ones by rtFillCornerGap; other metal that fills the gap clears
// it.
bool rtFillMakesNotch(const rtLayer& l, const cdb::Rect& box, const std::vector<cdb::Rect>& rects)
{
    if (box.x2 <= box.x1 || box.y2 <= box.y1)
        return false;
    std::vector<cdb::Rect> cover;
    for (const cdb::Rect& r : rects) {
        if (r.x2 <= r.x1 || r.y2 <= r.y1)
            continue;
        const int X0 = std::max(box.x1, r.x1), X1 = std::min(box.x2, r.x2);
        const int Y0 = std::max(box.y1, r.y1), Y1 = std::min(box.y2, r.y2);
        int spaceX = 0, spaceY = 0;
        l.pairSpacing(box, r, spaceX, spaceY);
        cdb::Rect gap, edge;
        if (X1 < X0 && Y0 < Y1 && int64_t(X0) - X1 < spaceX) {
            gap = cdb::Rect(X1, Y0, X0, Y1);
            // The strip of box along the facing edge.
            edge = box.x2 == X1 ? cdb::Rect(X1 - 1, Y0, X1, Y1) : cdb::Rect(X0, Y0, X0 + 1, Y1);
        } else if (X0 < X1 && Y1 < Y0 && int64_t(Y0) - Y1 < spaceY) {
            gap = cdb::Rect(X0, Y1, X1, Y0);
            edge = box.y2 == Y1 ? cdb::Rect(X0, Y1 - 1, X1, Y1) : cdb::Rect(X0, Y0, X1, Y0 + 1);
        } else {
            if (X1 < X0 && Y1 < Y0) {
                // The cover with box added is built on first need, as many rectangles are never
                // close enough to ask for it.
                if (cover.empty()) {
                    cover = rects;
                    cover.push_back(box);
                }
                if (rtFillCornerGap(box, r, spaceX, cover))
                    return true;
            }
            continue;
        }
        // Metal of the net already along that edge faced r before.
        if (rtFillCovered(edge, rects))
            continue;
        if (cover.empty()) {
            cover = rects;
            cover.push_back(box);
        }
        if (!rtFillCovered(gap, cover))
            return true;
    }
    return false;
}

// Whether box joins a rectangle of the net at a corner overlap so small that the metal is thinner
// than width across the diagonal.
bool rtFillMakesNeck(const cdb::Rect& box, const std::vector<cdb::Rect>& rects, int width)
{
    if (box.x2 <= box.x1 || box.y2 <= box.y1 || width <= 0)
        return false;
    // True if neither range contains the other: 0 to 10 crosses 6 to 20 but not 2 to 8. Crossing
    // on both axes is what makes an overlap at the corners.
    auto crosses = [](int a1, int a2, int b1, int b2) { return !(a1 <= b1 && b2 <= a2) && !(b1 <= a1 && a2 <= b2); };
    std::vector<cdb::Rect> all;
    for (const cdb::Rect& r : rects) {
        if (r.x2 <= r.x1 || r.y2 <= r.y1)
            continue;
        const int64_t dx = int64_t(std::min(box.x2, r.x2)) - std::max(box.x1, r.x1);
        const int64_t dy = int64_t(std::min(box.y2, r.y2)) - std::max(box.y1, r.y1);
        if (dx < 0 || dy < 0 || !crosses(box.x1, box.x2, r.x1, r.x2) || !crosses(box.y1, box.y2, r.y1, r.y2))
            continue;
        // The overlap's diagonal is the width of the join: 30 by 40 measures 50. Zero on both
        // axes, boxes meeting at a point, passes on to the full test.
        if (dx * dx + dy * dy >= int64_t(width) * width)
            continue;
        // The join's inner corners count as the metal drawn shows them:
        // another box of the net over one of them takes that corner away,
        // yet may leave a corner of its own across from the other.
        if (all.empty()) {
            all = rects;
            all.push_back(box);
        }
        const cdb::Rect join(std::max(box.x1, r.x1), std::max(box.y1, r.y1), std::min(box.x2, r.x2),
                             std::min(box.y2, r.y2));
        if (rtFillDiagonalNeck(all, join, width))
            return true;
    }
    return false;
}

// Looks for two inner corners of the union that face away from each other less than width apart,
// at least one of them in around. around may be a line or a point, as a touching join gives.
bool rtFillDiagonalNeck(const std::vector<cdb::Rect>& rects, const cdb::Rect& around, int width)
{
    if (width <= 0 || around.x2 < around.x1 || around.y2 < around.y1)
        return false;
    const int64_t w = width;
    // A partner nearer than width to a corner in around lies within this window, so edges outside
    // it need not be looked at. Rectangles reaching in are kept whole, so the cell test stays
    // right at its border.
    const int64_t wx1 = int64_t(around.x1) - w, wy1 = int64_t(around.y1) - w;
    const int64_t wx2 = int64_t(around.x2) + w, wy2 = int64_t(around.y2) + w;
    std::vector<cdb::Rect> local;
    std::vector<int64_t> xs, ys;
    for (const cdb::Rect& r : rects) {
        if (r.x2 <= r.x1 || r.y2 <= r.y1 || r.x2 < wx1 || wx2 < r.x1 || r.y2 < wy1 || wy2 < r.y1)
            continue;
        local.push_back(r);
        for (int64_t x : {int64_t(r.x1), int64_t(r.x2)})
            if (wx1 <= x && x <= wx2)
                xs.push_back(x);
        for (int64_t y : {int64_t(r.y1), int64_t(r.y2)})
            if (wy1 <= y && y <= wy2)
                ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // Whether the unit cell with low corner (x, y) lies in the metal.
    auto cell = [&](int64_t x, int64_t y) {
        for (const cdb::Rect& q : local)
            if (q.x1 <= x && x < q.x2 && q.y1 <= y && y < q.y2)
                return true;
        return false;
    };
    // Inner corners with the way their one open quarter faces.
    struct Corner {
        int64_t x, y;
        int ox, oy;
        bool inside;
    };
    std::vector<Corner> corners;
    for (int64_t x : xs)
        for (int64_t y : ys) {
            // The four unit cells about the point show its kind: three filled make an inner
            // corner, and two filled across from each other mean metal touching at a point.
            const bool ll = cell(x - 1, y - 1), lr = cell(x, y - 1), ul = cell(x - 1, y), ur = cell(x, y);
            const bool inside = around.x1 <= x && x <= around.x2 && around.y1 <= y && y <= around.y2;
            // Metal meeting itself at a point alone is no width at all.
            if (inside && ll == ur && lr == ul && ll != lr)
                return true;
            if (int(ll) + int(lr) + int(ul) + int(ur) != 3)
                continue;
            // The signs point into the empty quarter: with ur empty both are 1, with ll empty both
            // are -1.
            const int ox = !ll || !ul ? -1 : 1, oy = !ll || !lr ? -1 : 1;
            corners.push_back({x, y, ox, oy, inside});
        }
    for (size_t i = 0; i < corners.size(); ++i)
        for (size_t j = i + 1; j < corners.size(); ++j) {
            const Corner &p = corners[i], &q = corners[j];
            if (q.ox != -p.ox || q.oy != -p.oy || !(p.inside || q.inside))
                continue;
            // q lies on the metal side of p, away from p's open quarter.
            const int64_t dx = q.x - p.x, dy = q.y - p.y;
            // With p at (10,10) open to the upper right and q at (6,7) open to the lower left, dx
            // is -4 and dy -3. The distance is 5, a neck for width 6 but not for width 5.
            if (dx * p.ox > 0 || dy * p.oy > 0 || dx * dx + dy * dy >= w * w)
                continue;
            return true;
        }
    return false;
}

// The variable's number is how many calls may print: with 3, the calls that find the counter at 0,
// 1 and 2 pass. The atomic counter is shared by the threads, and the flag is tested first so that
// silenced calls use up none of the ration.
bool rtFillDebugAllows(const char* var, std::atomic<int>& counter)
{
    if (t_FillFind)
        return false;
    const char* value = std::getenv(var);
    if (!value)
        return false;
    return counter.fetch_add(1) < std::atoi(value);
}
