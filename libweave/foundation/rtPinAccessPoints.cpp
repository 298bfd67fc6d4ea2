/*
 * Finds the points where a router can reach one pin of a placed instance and ranks them by cost.
 * Each port shape, placed by the instance, yields coordinates across and along its layer's
 * direction, and their crossings are probed with wire stubs and via pads. All probes share one
 * rtPinClearance, which must hold every box of the pin's metal before the first of them, as that
 * metal excuses clashes. Points that admit a wire or a via survive, a pad off the metal may yield
 * to a better neighbour, and the sorted rest is cut to a limit.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "db_Inst.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtPinAccess.h"
#include "rtPinClearance.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

cdb::Rect moved(const cdb::Rect& r, int dx, int dy)
{
    return rtClampRect(int64_t(r.x1) + dx, int64_t(r.y1) + dy, int64_t(r.x2) + dx, int64_t(r.y2) + dy);
}

// One shape alone must contain r: a box covered only by two shapes together counts as outside.
bool insideOne(const std::vector<cdb::Rect>& own, const cdb::Rect& r)
{
    for (const cdb::Rect& o : own)
        if (rtContains(o, r))
            return true;
    return false;
}

// Whether a via's lower pad stays on the pin's metal: where the pad covers an
// own shape across one axis and sticks out of it along the other (without
// spanning it), every strip beyond that shape must lie on one own shape.
int padInside(const std::vector<cdb::Rect>& own, const cdb::Rect& pad)
{
    for (const cdb::Rect& r : own) {
        if (!(pad.x1 < r.x2 && r.x1 < pad.x2 && pad.y1 < r.y2 && r.y1 < pad.y2))
            continue;
        const bool holdsX = r.x1 <= pad.x1 && pad.x2 <= r.x2;
        const bool holdsY = r.y1 <= pad.y1 && pad.y2 <= r.y2;
        // For an own shape 0,0 100,40 and a pad 10,-10 50,30, the x range fits and the pad sticks
        // out below, so the strip 10,-10 50,0 needs one own shape around it. A pad from -10 to 50
        // in y spans the shape and isn't judged by it.
        if (holdsX && !holdsY && !(pad.y1 <= r.y1 && pad.y2 >= r.y2)) {
            if (pad.y1 < r.y1 && !insideOne(own, cdb::Rect(pad.x1, pad.y1, pad.x2, r.y1)))
                return 0;
            if (pad.y2 > r.y2 && !insideOne(own, cdb::Rect(pad.x1, r.y2, pad.x2, pad.y2)))
                return 0;
        } else if (holdsY && !holdsX && !(pad.x1 <= r.x1 && pad.x2 >= r.x2)) {
            if (pad.x1 < r.x1 && !insideOne(own, cdb::Rect(pad.x1, pad.y1, r.x1, pad.y2)))
                return 0;
            if (pad.x2 > r.x2 && !insideOne(own, cdb::Rect(r.x2, pad.y1, pad.x2, pad.y2)))
                return 0;
        }
    }
    return 1;
}

// Every point the router makes lies on the manufacturing grid, so do the
// candidates: one off the grid (the centre of a span an odd number of grid
// steps wide, a track or half track off it) moves to the nearest grid line
// inside [lo, hi] and counts as off its track; it stays where the span holds
// no grid line, and is dropped when the position is listed already.
void onGrid(std::vector<std::pair<int, int>>& cs, int lo, int hi, int grid)
{
    if (grid <= 1)
        return;
    // Compacts in place; the first entry at a position wins and keeps its kind. With grid 5 and a
    // span 0 to 15, a centre at 7 becomes 5 with kind 3, or vanishes if 5 came earlier.
    size_t kept = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        std::pair<int, int> c = cs[i];
        if (c.first % grid != 0) {
            int64_t at = 0;
            if (rtGridSnapIn(c.first, lo, hi, grid, at))
                c = {int(at), 3};
        }
        bool listed = false;
        for (size_t k = 0; k < kept && !listed; ++k)
            listed = cs[k].first == c.first;
        if (!listed)
            cs[kept++] = c;
    }
    cs.resize(kept);
}

// Pads as offsets from the access point, moved onto each candidate before testing.
struct PadPair {
    cdb::Rect lower;
    cdb::Rect upper;
    int variant;
};

// A surviving point with what the replacement pass needs: the index of its port shape, its
// coordinate along the layer's direction, and whether its pad stays on the metal. A point without
// a via gets inside 1, so it is never replaced.
struct Kept {
    rtAccessPoint point;
    int shape;
    int along;
    int inside;
};

} // namespace

// A missing tech, instance, master or port list leaves out empty. With explain set, a line is
// appended for each candidate examined, even one that is then dropped.
void rtPinAccess::workOut(cdb::inst* inst, cdb::pin* pin, std::vector<rtAccessPoint>& out, std::string* explain) const
{
    out.clear();
    if (!m_tech || !inst || !pin || !inst->master() || !pin->ports() || pin->ports()->empty())
        return;
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    const int grid = tech.m_grid > 0 ? tech.m_grid : 1;
    const cdb::transform placement = placementOf(inst);
    rtPinClearance clear(tech, inst->master(), placement, pin, explain != nullptr);

    struct Port {
        int z;
        cdb::Rect box;
    };
    std::vector<Port> ports;
    for (const cdb::shape* s : *pin->ports()) {
        const int z = s ? tech.layerIndex(s->layer()) : -1;
        // A port on no router layer keeps its place in the list with z -1 and is passed over
        // later.
        ports.push_back(Port{z, z >= 0 ? rtPlaceRect(s->bBox(), placement) : cdb::Rect()});
        if (z >= 0)
            clear.addOwn(z, ports.back().box);
    }

    std::vector<Kept> kept;
    std::set<std::tuple<int, int, int>> examined;
    std::vector<std::pair<int, int>> across, along;
    std::vector<PadPair> pairs;
    for (size_t shape = 0; shape < ports.size(); ++shape) {
        const int z = ports[shape].z;
        if (z < 0)
            continue;
        const cdb::Rect& b = ports[shape].box;
        const rtLayer& l = tech.m_layers[size_t(z)];
        const bool horizontal = l.m_horizontal;
        const int hw = l.m_width / 2;
        const int p = l.m_pitch;
        const int lo = horizontal ? b.y1 : b.x1, hi = horizontal ? b.y2 : b.x2;
        coords(l.m_tracks[0], lo, hi, across);
        const bool upperTracks = z + 1 < layers && tech.m_layers[size_t(z + 1)].m_tracks[0].step > 0
                              && tech.m_layers[size_t(z + 1)].m_tracks[0].count > 0;
        // Positions along the shape come from the tracks of the layer above when it has any, so
        // that a via up can land on one.
        coords(upperTracks ? tech.m_layers[size_t(z + 1)].m_tracks[0] : l.m_tracks[1], horizontal ? b.x1 : b.y1,
               horizontal ? b.x2 : b.y2, along);
        onGrid(across, lo, hi, grid);
        onGrid(along, horizontal ? b.x1 : b.y1, horizontal ? b.x2 : b.y2, grid);

        pairs.clear();
        if (z + 1 < layers) {
            const size_t variants = size_t(z) < tech.m_cuts.size() ? tech.m_cuts[size_t(z)].vias.size() : 0;
            // Variant 0 is tried even when no vias are listed. If its pads can't be had, the layer
            // gets no via at all, while a later variant that fails is just left out.
            const int n = m_variants ? int(std::max<size_t>(1, variants)) : 1;
            for (int v = 0; v < n; ++v) {
                PadPair pair{cdb::Rect(), cdb::Rect(), v};
                if (viaPad(tech, z, z, pair.lower, v) && viaPad(tech, z, z + 1, pair.upper, v))
                    pairs.push_back(pair);
                else if (v == 0)
                    break;
            }
        }
        // Adds the lines that put a pad flush with the shape's edges: 30 and 70 for a span 0 to
        // 100 and a pad from -30 to 30. One off the grid is dropped, since a snapped pad would no
        // longer be flush.
        if (m_alignPads)
            for (const PadPair& pair : pairs) {
                const int padLo = horizontal ? pair.lower.y1 : pair.lower.x1;
                const int padHi = horizontal ? pair.lower.y2 : pair.lower.x2;
                if (int64_t(padHi) - padLo > int64_t(hi) - lo)
                    continue;
                auto listed = [&](int64_t c) {
                    for (const auto& a : across)
                        if (a.first == c)
                            return true;
                    return false;
                };
                const int64_t c1 = int64_t(lo) - padLo;
                if (!listed(c1) && padLo <= 0 && c1 <= hi && c1 % grid == 0)
                    across.emplace_back(int(c1), 3);
                const int64_t c2 = int64_t(hi) - padHi;
                if (!listed(c2) && c2 >= lo && padHi >= 0 && c2 % grid == 0)
                    across.emplace_back(int(c2), 3);
            }
        if (across.empty())
            continue;

        const int64_t cx = b.x1 + (int64_t(b.x2) - b.x1) / 2, cy = b.y1 + (int64_t(b.y2) - b.y1) / 2;
        for (const auto& [a, ka] : across)
            for (const auto& [bb, kb] : along) {
                const int x = horizontal ? bb : a, y = horizontal ? a : bb;
                // Overlapping port shapes can offer the same point; it belongs to the first shape
                // that reaches it.
                if (!examined.emplace(x, y, z).second)
                    continue;
                const int64_t reach = int64_t(hw) + 2 * int64_t(p);
                // Wire stubs towards +x, -x, +y and -y; the index is also the bit in dirs. With hw
                // 50 and pitch 200 each is 100 wide and 450 long.
                const cdb::Rect probes[4] = {
                    rtClampRect(x, int64_t(y) - hw, x + reach, int64_t(y) + hw),
                    rtClampRect(x - reach, int64_t(y) - hw, x, int64_t(y) + hw),
                    rtClampRect(int64_t(x) - hw, y, int64_t(x) + hw, y + reach),
                    rtClampRect(int64_t(x) - hw, y - reach, int64_t(x) + hw, y),
                };
                rtAccessPoint pt;
                pt.x = x;
                pt.y = y;
                pt.z = z;
                for (int d = 0; d < 4; ++d)
                    if (clear.spacingClear(z, probes[d], false))
                        pt.dirs = uint8_t(pt.dirs | (1u << d));
                bool cleanWire = false;
                for (int d = 0; d < 4 && !cleanWire; ++d)
                    cleanWire = (pt.dirs & (1u << d)) && clear.eolClear(z, probes[d], false)
                             && (!m_strict || clear.spacingClear(z, probes[d], true));

                int bestScore = -1, bestClean = 0, bestInside = 1;
                // A variant whose pads keep plain spacing makes the via possible, and the score
                // picks among such variants. A clean pad off the metal (2) beats an unclean one on
                // it (1), a tie keeps the earlier variant, and 3 can't be beaten.
                for (const PadPair& pair : pairs) {
                    const cdb::Rect lower = moved(pair.lower, x, y), upper = moved(pair.upper, x, y);
                    if (!clear.spacingClear(z, lower, false) || !clear.spacingClear(z + 1, upper, false))
                        continue;
                    pt.viaUp = 1;
                    const int clean = clear.eolClear(z, lower, true) && clear.eolClear(z + 1, upper, false)
                                   && (!m_strict
                                       || (clear.spacingClear(z, lower, true) && clear.spacingClear(z + 1, upper, true)));
                    const int inside = m_alignPads ? padInside(clear.own(z), lower) : 1;
                    const int score = inside + 2 * clean;
                    if (score > bestScore) {
                        bestScore = score;
                        bestClean = clean;
                        bestInside = inside;
                        pt.variant = uint8_t(pair.variant);
                    }
                    if (score == 3)
                        break;
                }
                pt.clean = uint8_t(pt.viaUp ? bestClean : cleanWire);

                if (explain) {
                    char line[160];
                    std::snprintf(line, sizeof line, "    z%d %d,%d pin [%d,%d %d,%d]: dirs %x via %d; blocked by", z,
                                  x, y, b.x1, b.y1, b.x2, b.y2, unsigned(pt.dirs), int(pt.viaUp));
                    *explain += line;
                    *explain += clear.m_blockedBy;
                    *explain += '\n';
                }
                // Emptied before the point can be dropped, or its obstacles would show up in the
                // next candidate's line.
                clear.m_blockedBy.clear();
                if (!pt.dirs && !pt.viaUp)
                    continue;
                // Two kinds of 0 give 0 and a single one gives 1. With none, kinds 2 and 3 give 2,
                // while 1 and 3 give 3.
                pt.offTrack = uint8_t(ka == 0 && kb == 0 ? 0 : ka == 0 || kb == 0 ? 1 : ka == 2 || kb == 2 ? 2 : 3);
                const int64_t distance = std::llabs(x - cx) + std::llabs(y - cy);
                // Kinds 1 and 0 with a via and a wire direction, but not clean, cost 1 + 6 = 7.
                // Distance adds a hundredth per pitch, so two pitches from the centre make it
                // 7.02.
                const int penalty = ka + kb + (pt.viaUp ? 0 : 2) + (pt.dirs ? 0 : 1) + (pt.clean ? 0 : 6);
                pt.cost = float(distance) / float(std::max(p, 1)) * 0.01f + float(penalty);
                kept.push_back(Kept{pt, int(shape), horizontal ? x : y, pt.viaUp ? bestInside : 1});
            }
    }

    // A point whose pad leaves the pin's metal gives way to the nearest
    // point on the same line of the same shape whose pad stays on it.
    std::vector<char> removed(kept.size(), 0);
    if (m_alignPads)
        for (size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].inside)
                continue;
            const rtAccessPoint& pi = kept[i].point;
            size_t best = kept.size();
            int64_t bestDistance = 0;
            for (size_t j = 0; j < kept.size(); ++j) {
                const Kept& q = kept[j];
                // A clean point yields only to a clean one. The replacement must have inside 1
                // itself, so it is never removed in its turn.
                if (j == i || !q.point.viaUp || !q.inside || q.shape != kept[i].shape || q.along != kept[i].along
                    || q.point.z != pi.z || (pi.clean && !q.point.clean))
                    continue;
                const int64_t d = std::llabs(int64_t(q.point.x) - pi.x) + std::llabs(int64_t(q.point.y) - pi.y);
                if (best == kept.size() || d < bestDistance) {
                    best = j;
                    bestDistance = d;
                }
            }
            if (best < kept.size()) {
                // The replacement takes the lower of the two costs, so the access doesn't lose
                // rank by moving.
                kept[best].point.cost = std::min(pi.cost, kept[best].point.cost);
                removed[i] = 1;
            } else {
                kept[i].point.cost += 4.0f;
            }
        }
    std::vector<rtAccessPoint> points;
    for (size_t i = 0; i < kept.size(); ++i)
        if (!removed[i])
            points.push_back(kept[i].point);
    std::stable_sort(points.begin(), points.end(),
                     [](const rtAccessPoint& a, const rtAccessPoint& b) { return a.cost < b.cost; });

    const size_t cap = size_t(std::max(m_maxPoints, 1));
    // Keeps the cheapest points of one layer from filling the whole list. With cap 3 and sorted
    // points on layers 0, 0, 0, 1, the first pass takes the first and fourth, the second pass adds
    // the second, and the copy keeps the cost order.
    if (m_onePerLayer && points.size() > cap) {
        std::vector<char> take(points.size(), 0);
        std::vector<int> layersTaken;
        size_t taken = 0;
        for (size_t i = 0; i < points.size() && taken < cap; ++i)
            if (std::find(layersTaken.begin(), layersTaken.end(), points[i].z) == layersTaken.end()) {
                layersTaken.push_back(points[i].z);
                take[i] = 1;
                ++taken;
            }
        for (size_t i = 0; i < points.size() && taken < cap; ++i)
            if (!take[i]) {
                take[i] = 1;
                ++taken;
            }
        std::vector<rtAccessPoint> capped;
        for (size_t i = 0; i < points.size(); ++i)
            if (take[i])
                capped.push_back(points[i]);
        points.swap(capped);
    }
    if (points.size() > cap)
        points.resize(cap);
    out.swap(points);
}
