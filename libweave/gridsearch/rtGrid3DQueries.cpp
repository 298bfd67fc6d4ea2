// Exact clearance questions against the obstacle rectangles, for metal of any
// size that the flags cannot answer: wire pieces, via pads, patches, line ends.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <tuple>

#include "rtGrid3D.h"
#include "rtTech.h"

namespace {

// An inverted x range stands for no shape; viaClear skips the test for such a cut or pad.
bool queryNone(const cdb::Rect& r) { return r.x1 > r.x2; }

// Holds a result at the int limits, so that shapes near the edge of the coordinate range do not
// wrap round to the other side.
int queryClampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Whether an own rectangle holds the whole clash region: the net touching itself.
bool excused(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const std::vector<cdb::Rect>& own)
{
    // One rectangle must hold the whole region, edges included. Two own rectangles that cover it
    // only together do not excuse it.
    for (const cdb::Rect& q : own)
        if (q.x1 <= x1 && q.y1 <= y1 && q.x2 >= x2 && q.y2 >= y2)
            return true;
    return false;
}

// False exactly when r overlaps the obstacle grown by (sx, sy) with positive
// area and no own rectangle holds their intersection.
bool clearOf(const cdb::Rect& r, const cdb::Rect& obstacle, int sx, int sy, const std::vector<cdb::Rect>& own)
{
    // Grown in 64 bits, since an obstacle near the int limits plus its spacing would overflow.
    int64_t gx1 = int64_t(obstacle.x1) - sx, gy1 = int64_t(obstacle.y1) - sy;
    int64_t gx2 = int64_t(obstacle.x2) + sx, gy2 = int64_t(obstacle.y2) + sy;
    // The comparisons are strict, so metal at exactly the spacing is clear: for an obstacle ending
    // at x = 100 with spacing 50, a rectangle starting at 150 passes and one starting at 149
    // clashes if they also overlap in y. Corners are square, as x and y are judged separately.
    if (!(r.x1 < gx2 && gx1 < r.x2 && r.y1 < gy2 && gy1 < r.y2))
        return true;
    return excused(std::max<int64_t>(r.x1, gx1), std::max<int64_t>(r.y1, gy1), std::min<int64_t>(r.x2, gx2),
                   std::min<int64_t>(r.y2, gy2), own);
}

// False when the keepout overlaps r with positive area, unexcused.
bool clearOfZone(const cdb::Rect& r, const cdb::Rect& k, const std::vector<cdb::Rect>& own)
{
    return clearOf(r, k, 0, 0, own);
}

cdb::Rect shifted(const cdb::Rect& r, const cdb::Point& at)
{
    return cdb::Rect(queryClampInt(int64_t(r.x1) + at.x), queryClampInt(int64_t(r.y1) + at.y), queryClampInt(int64_t(r.x2) + at.x),
                     queryClampInt(int64_t(r.y2) + at.y));
}

int overlapLength(int lo1, int hi1, int lo2, int hi2)
{
    // The result is negative when the intervals lie apart: 0..100 and 60..200 give 40, while
    // 0..100 and 130..200 give -30.
    return queryClampInt(int64_t(std::min(hi1, hi2)) - std::max(lo1, lo2));
}

} // namespace

// Tests r against metal, then against table rectangles, then against keepouts, and stops at the
// first clash. A layer outside the grid, or a grid without metal lists, counts as clear.
bool rtGrid3D::rectClear(int layer, const cdb::Rect& r, const std::vector<cdb::Rect>& own, bool keepouts,
                         bool table) const
{
    if (!inRange(layer) || m_metalObstacles.empty())
        return true;
    const rtLayer& l = layerAt(layer);
    size_t slot = size_t(slotOf(layer));
    bool tableOn = table && m_tables && !l.m_tableWidths.empty();
    int m = l.m_spacing;
    // The search box must grow by the largest spacing the layer can ask for, or an obstacle that
    // needs more than the plain spacing would never be visited.
    int64_t reach = tableOn ? l.maxSpacing() : m;
    Box b = Box::of(r).grown(reach, reach);

    if (slot < m_metalObstacles.size()) {
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        // In these visitors true means carry on, and false ends the walk and becomes its result.
        // Filtered owners are passed over by returning true.
        bool clear = walk(m_metalBuckets, m_metalTail, list, slot, b, [&](size_t k) {
            if (filtered(tagAt(m_metalOwner, slot, k)))
                return true;
            const cdb::Rect& o = list[k];
            int sx = m, sy = m;
            if (tableOn) {
                // The flags beside the list may be shorter than the list; an entry without a flag
                // takes the ordinary pair spacing.
                bool narrow = slot < m_metalMinWidth.size() && k < m_metalMinWidth[slot].size()
                              && m_metalMinWidth[slot][k];
                if (narrow)
                    l.pairSpacingMin(r, o, sx, sy);
                else
                    l.pairSpacing(r, o, sx, sy);
            }
            return clearOf(r, o, sx, sy, own);
        });
        if (!clear)
            return false;
    }

    if (tableOn && slot < m_tableObstacles.size()) {
        const std::vector<std::pair<cdb::Rect, int>>& list = m_tableObstacles[slot];
        // The width of r is its shorter side, taken in 64 bits before clamping because the
        // difference of two ints may not fit an int.
        int rWidth = queryClampInt(std::min(int64_t(r.y2) - r.y1, int64_t(r.x2) - r.x1));
        for (size_t k = 0; k < list.size(); ++k) {
            const cdb::Rect& t = list[k].first;
            // A coarse test against the grown box, touching included; it only saves work, and
            // clearOf decides.
            if (t.x1 > b.x2 || t.x2 < b.x1 || t.y1 > b.y2 || t.y2 < b.y1)
                continue;
            if (filtered(tagAt(m_tableOwner, slot, k)))
                continue;
            // The wider of the two shapes sets the spacing. The distance in x depends on how far
            // they run alongside each other in y, and the distance in y on their common run in x:
            // with t at y 0..100 and r at y 60..200, sx is looked up for a run of 40.
            int w = std::max(rWidth, list[k].second);
            int sx = l.spacingFor(w, overlapLength(t.y1, t.y2, r.y1, r.y2));
            int sy = l.spacingFor(w, overlapLength(t.x1, t.x2, r.x1, r.x2));
            if (!clearOf(r, t, sx, sy, own))
                return false;
        }
    }

    if (keepouts && !m_eolKeepouts.empty() && slot < m_eolKeepouts.size()) {
        const std::vector<cdb::Rect>& list = m_eolKeepouts[slot];
        // Keepouts are tested without added spacing, so r itself, not the grown box, is what they
        // are searched with.
        bool clear = visitKeepouts(layer, r.x1, r.y1, r.x2, r.y2, [&](size_t k) {
            return filtered(tagAt(m_eolOwner, slot, k)) || clearOfZone(r, list[k], own);
        });
        if (!clear)
            return false;
    }
    return true;
}

bool rtGrid3D::viaClear(int cut, int choice, const cdb::Point& at, const std::vector<cdb::Rect>& ownBelow,
                        const std::vector<cdb::Rect>& ownAbove) const
{
    // A cut joins layer cut to cut + 1, so the top layer has none. Unlike rectClear, which passes
    // an unknown layer, an unknown cut or choice is refused.
    if (cut < m_zlo || cut >= m_zhi || size_t(cut) >= m_viaBottoms.size() || choice < 0
        || size_t(choice) >= m_viaBottoms[size_t(cut)].size())
        return false;
    size_t c = size_t(cut);
    const cdb::Rect& cutShape = m_viaCut[c];
    // Cut arrays are indexed by the cut number itself, whereas metal lists go through slotOf. A
    // via without a cut shape skips this test.
    if (!queryNone(cutShape) && c < m_cutObstacles.size()) {
        cdb::Rect placed = shifted(cutShape, at);
        int spacing = m_cutSpacing[c];
        for (size_t k = 0; k < m_cutObstacles[c].size(); ++k) {
            // Own shapes excuse no cut clash.
            static const std::vector<cdb::Rect> s_noOwn;
            // Geometry comes first, so a tag is looked up only for a real clash. Without tag rows
            // no entry can be filtered, and the clash stands.
            if (clearOf(placed, m_cutObstacles[c][k], spacing, spacing, s_noOwn))
                continue;
            if (m_cutOwner.empty())
                return false;
            if (!filtered(tagAt(m_cutOwner, c, k)))
                return false;
        }
    }
    // Choice 0 takes its pads from the single-pad arrays and other choices from the per-cut lists;
    // the range check above covers both.
    const cdb::Rect& lower = choice == 0 ? m_viaBottom[c] : m_viaBottoms[c][size_t(choice)];
    const cdb::Rect& upper = choice == 0 ? m_viaTop[c] : m_viaTops[c][size_t(choice)];
    // Pads are tested for plain spacing only. Keepouts and table spacing are switched off here, so
    // a caller that needs them has to ask separately.
    if (!queryNone(lower) && !rectClear(cut, shifted(lower, at), ownBelow, false, false))
        return false;
    return queryNone(upper) || rectClear(cut + 1, shifted(upper, at), ownAbove, false, false);
}

bool rtGrid3D::eolClear(int layer, const cdb::Rect& r, int dir, const std::vector<cdb::Rect>& own) const
{
    if (!inRange(layer) || m_metalObstacles.empty())
        return true;
    const rtLayer& l = layerAt(layer);
    cdb::Rect zone;
    // When eolZone yields no zone for this end, there is nothing to keep free and the end passes.
    if (!eolZone(l, r, dir, zone))
        return true;
    size_t slot = size_t(slotOf(layer));
    if (slot >= m_metalObstacles.size())
        return true;
    const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
    // Metal is tested against the zone with no further spacing, so the zone's own box is a wide
    // enough search area.
    return walk(m_metalBuckets, m_metalTail, list, slot, Box::of(zone), [&](size_t k) {
        return filtered(tagAt(m_metalOwner, slot, k)) || clearOfZone(zone, list[k], own);
    });
}

bool rtGrid3D::padEndsClear(int layer, const cdb::Rect& pad, const std::vector<cdb::Rect>& own) const
{
    if (!inRange(layer) || layerAt(layer).m_eolSpace <= 0)
        return true;
    // The middle of the pad decides whether own metal continues an end. It is computed in 64 bits
    // because the difference of the two edges may not fit an int.
    int64_t xm = pad.x1 + (int64_t(pad.x2) - pad.x1) / 2;
    int64_t ym = pad.y1 + (int64_t(pad.y2) - pad.y1) / 2;
    // An end continued by own metal is no line end.
    auto continued = [&](int dir) {
        for (const cdb::Rect& q : own) {
            bool hit = false;
            switch (dir) {
            // Directions 0 and 1 are the ends at larger and smaller x, 2 and 3 those at larger and
            // smaller y. For a pad ending at x = 100 with its middle at y = 50, own metal
            // continues end 0 if it starts at 101 or less, reaches past 100 and spans y = 50; a
            // step of one unit still counts as joined.
            case 0: hit = q.x1 <= int64_t(pad.x2) + 1 && q.x2 > pad.x2 && q.y1 <= ym && ym <= q.y2; break;
            case 1: hit = q.x1 < pad.x1 && q.x2 >= int64_t(pad.x1) - 1 && q.y1 <= ym && ym <= q.y2; break;
            case 2: hit = q.x1 <= xm && xm <= q.x2 && q.y1 <= int64_t(pad.y2) + 1 && q.y2 > pad.y2; break;
            default: hit = q.x1 <= xm && xm <= q.x2 && q.y1 < pad.y1 && q.y2 >= int64_t(pad.y1) - 1; break;
            }
            if (hit)
                return true;
        }
        return false;
    };
    for (int dir = 0; dir < 4; ++dir)
        if (!continued(dir) && !eolClear(layer, pad, dir, own))
            return false;
    return true;
}

// Counts clashing entries, not owners: an owner whose metal and keepout both clash adds two. Only
// the plain spacing is applied, and own metal excuses a clash as in rectClear.
int rtGrid3D::softRectCount(int layer, const cdb::Rect& r, const std::vector<cdb::Rect>& own) const
{
    if (!m_softOwners || !inRange(layer) || m_metalObstacles.empty())
        return 0;
    size_t slot = size_t(slotOf(layer));
    int m = layerAt(layer).m_spacing;
    // A tag counts when its lower 16 bits are not zero and it lies outside the skip range: 0x30001
    // counts, 0x30000 does not. The negative tags for no owner and for removed entries drop out
    // first.
    auto softTag = [&](int t) { return t >= 0 && (t & 0xffff) != 0 && !(m_skipLo <= t && t <= m_skipHi); };
    int hits = 0;
    if (slot < m_metalObstacles.size()) {
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        walk(m_metalBuckets, m_metalTail, list, slot, Box::of(r).grown(m, m), [&](size_t k) {
            if (softTag(tagAt(m_metalOwner, slot, k)) && !clearOf(r, list[k], m, m, own))
                ++hits;
            // Returning true even on a hit keeps the walk going, since the total is wanted and not
            // just the first clash.
            return true;
        });
    }
    if (!m_eolKeepouts.empty() && slot < m_eolKeepouts.size()) {
        const std::vector<cdb::Rect>& list = m_eolKeepouts[slot];
        visitKeepouts(layer, r.x1, r.y1, r.x2, r.y2, [&](size_t k) {
            if (softTag(tagAt(m_eolOwner, slot, k)) && !clearOfZone(r, list[k], own))
                ++hits;
            return true;
        });
    }
    return hits;
}

void rtGrid3D::obstaclesNear(int layer, const cdb::Rect& r, std::vector<cdb::Rect>& metal,
                             std::vector<cdb::Rect>& keepouts) const
{
    metal.clear();
    keepouts.clear();
    if (!inRange(layer))
        return;
    size_t slot = size_t(slotOf(layer));
    auto near = [&](const std::vector<std::vector<cdb::Rect>>& lists, std::vector<cdb::Rect>& out) {
        if (slot >= lists.size())
            return;
        // Touching edges do not count, and r is not grown, so a caller that wants a margin has to
        // include it in r. Both output lists are emptied first, even for a layer outside the grid.
        for (const cdb::Rect& o : lists[slot])
            if (o.x1 < r.x2 && r.x1 < o.x2 && o.y1 < r.y2 && r.y1 < o.y2)
                out.push_back(o);
    };
    near(m_metalObstacles, metal);
    near(m_eolKeepouts, keepouts);
}

void rtGrid3D::dumpNear(FILE* file, int z, const cdb::Rect& box) const
{
    if (!file)
        return;
    auto overlaps = [&](const cdb::Rect& o) { return o.x1 < box.x2 && box.x1 < o.x2 && o.y1 < box.y2 && box.y1 < o.y2; };
    // The same z is read as a layer for metal and as a cut number for cuts, so each half has its
    // own range check and may print without the other. Entries tagged removed are left out.
    if (inRange(z) && size_t(slotOf(z)) < m_metalObstacles.size()) {
        const size_t slot = size_t(slotOf(z));
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        for (size_t k = 0; k < list.size(); ++k)
            if (tagAt(m_metalOwner, slot, k) != -2 && overlaps(list[k]))
                std::fprintf(file, "GRIDDUMP   z%d metal %d,%d %d,%d\n", z, list[k].x1, list[k].y1, list[k].x2,
                             list[k].y2);
    }
    if (z >= 0 && size_t(z) < m_cutObstacles.size()) {
        const std::vector<cdb::Rect>& list = m_cutObstacles[size_t(z)];
        for (size_t k = 0; k < list.size(); ++k)
            if (tagAt(m_cutOwner, size_t(z), k) != -2 && overlaps(list[k]))
                std::fprintf(file, "GRIDDUMP   cut%d %d,%d %d,%d\n", z, list[k].x1, list[k].y1, list[k].x2,
                             list[k].y2);
    }
}

int64_t rtGrid3D::unionArea(const std::vector<cdb::Rect>& rects)
{
    // Elementary cells between consecutive distinct coordinates; per column
    // of cells the covered rows are counted with a difference array.
    static thread_local std::vector<int> xs, ys;
    // Kept per thread so that repeated calls reuse the capacity; the contents are reset before
    // use.
    static thread_local std::vector<int> cover;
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
    // With fewer than two distinct coordinates on an axis no cell exists, which also covers an
    // empty list.
    if (xs.size() < 2 || ys.size() < 2)
        return 0;
    auto indexOf = [](const std::vector<int>& v, int c) {
        return size_t(std::lower_bound(v.begin(), v.end(), c) - v.begin());
    };
    // Coordinates span 2^32, so the sum is kept wider and stops at the
    // largest 64-bit value.
    unsigned __int128 area = 0;
    // For 0,0 10,10 and 5,5 15,15 the columns are 0..5, 5..10 and 10..15 with covered heights 10,
    // 15 and 10, so the area is 50 + 75 + 50 = 175.
    for (size_t i = 1; i < xs.size(); ++i) {
        cover.assign(ys.size(), 0);
        bool any = false;
        for (const cdb::Rect& r : rects) {
            // No rectangle edge lies inside a column, so a rectangle spans it fully or misses it.
            // One inverted in x can never span a column; one flat or inverted in y is dropped by
            // the last test.
            if (r.x1 > xs[i - 1] || r.x2 < xs[i] || r.y1 >= r.y2)
                continue;
            ++cover[indexOf(ys, r.y1)];
            --cover[indexOf(ys, r.y2)];
            any = true;
        }
        if (!any)
            continue;
        int64_t covered = 0;
        int depth = 0;
        for (size_t j = 1; j < ys.size(); ++j) {
            // depth is the number of rectangles over this row of cells. A row counts once however
            // many cover it, which is what makes the result a union.
            depth += cover[j - 1];
            if (depth > 0)
                covered += int64_t(ys[j]) - ys[j - 1];
        }
        area += (unsigned __int128)covered * uint64_t(int64_t(xs[i]) - xs[i - 1]);
    }
    return area > (unsigned __int128)INT64_MAX ? INT64_MAX : int64_t(area);
}

// Names the first difference in why, which stays untouched when the grids match. Owner tags, soft
// counts and table rectangles are not compared. The node flags include the Skip bit, so both grids
// should be under the same skip range, and compacted, as removed rectangles stay in the lists
// until then.
bool rtGrid3D::sameAs(const rtGrid3D& other, std::string* why) const
{
    auto differ = [&](const char* part) {
        if (why)
            *why = part;
        return false;
    };
    // Lists per layer slot or cut, compared as multisets; a missing list is empty.
    auto sameLists = [](const std::vector<std::vector<cdb::Rect>>& a, const std::vector<std::vector<cdb::Rect>>& b) {
        auto less = [](const cdb::Rect& p, const cdb::Rect& q) {
            return std::tie(p.x1, p.y1, p.x2, p.y2) < std::tie(q.x1, q.y1, q.x2, q.y2);
        };
        static const std::vector<cdb::Rect> s_empty;
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            // Sorted copies are compared because the order of a list depends on the order in which
            // owners came and went. The order covers all four coordinates, so equal multisets sort
            // to equal lists.
            std::vector<cdb::Rect> x = i < a.size() ? a[i] : s_empty;
            std::vector<cdb::Rect> y = i < b.size() ? b[i] : s_empty;
            std::sort(x.begin(), x.end(), less);
            std::sort(y.begin(), y.end(), less);
            if (x != y)
                return false;
        }
        return true;
    };
    if (m_zlo != other.m_zlo || m_zhi != other.m_zhi || m_window != other.m_window)
        return differ("window or layers");
    if (m_xs != other.m_xs || m_ys != other.m_ys)
        return differ("lattice");
    if (m_flags != other.m_flags)
        return differ("node flags");
    if (m_eolFlags != other.m_eolFlags)
        return differ("end of line flags");
    if (m_tableFlags != other.m_tableFlags)
        return differ("spacing table flags");
    if (m_wideFlags != other.m_wideFlags)
        return differ("spacing table flags of wide metal");
    if (!sameLists(m_metalObstacles, other.m_metalObstacles))
        return differ("metal obstacles");
    if (!sameLists(m_cutObstacles, other.m_cutObstacles))
        return differ("cut obstacles");
    if (!sameLists(m_eolKeepouts, other.m_eolKeepouts))
        return differ("end of line keepouts");
    return true;
}
