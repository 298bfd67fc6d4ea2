// The per-layer index of the net's own rectangles and the own-metal
// proximity query the search uses to price wires and vias that would leave
// a narrow gap to, or stick out of, the net's own metal.

#include <algorithm>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rtTech.h"

namespace {

using OwnSet = rtRouteSearch::OwnSet;

// Spare storage kept per thread for the three sets, slot 0 for ownA, 1 for ownB and 2 for ownC.
// Swapping whole sets in and out lets a later search on the same thread reuse the vectors'
// capacity.
thread_local OwnSet t_Own[3];

// Packs bx into the high half and by into the low half. The uint32_t cast stops a negative by from
// sign-extending over bx: (2, -1) becomes 0x00000002FFFFFFFF.
int64_t bucketKey(int64_t bx, int64_t by) { return int64_t(uint64_t(bx) << 32) | int64_t(uint32_t(by)); }

bool metalContains(const cdb::Rect& o, const cdb::Rect& b) { return o.x1 <= b.x1 && b.x2 <= o.x2 && o.y1 <= b.y1 && b.y2 <= o.y2; }

} // namespace

// A swapped-in set still holds the contents of its last use, so each layer is cleared here. The
// clears keep the allocated capacity.
void rtRouteSearch::resetOwnBuckets(OwnSet& set, int slot)
{
    if (ownDepth == 1)
        set.swap(t_Own[slot]);
    set.resize(size_t(zhi - zlo + 1));
    for (OwnBuckets& b : set) {
        b.step = 1;
        b.bbox = cdb::Rect(0, 0, 0, 0);
        b.rects.clear();
        b.cells.clear();
    }
}

void rtRouteSearch::giveOwn()
{
    if (ownDepth != 1)
        return;
    OwnSet* sets[3] = {&ownA, &ownB, &ownC};
    // An empty set is skipped so that it does not displace storage already parked in its slot.
    for (int k = 0; k < 3; ++k)
        if (!sets[k]->empty())
            t_Own[k].swap(*sets[k]);
}

void rtRouteSearch::fillOwnBuckets(OwnSet& set)
{
    for (int z = zlo; z <= zhi; ++z) {
        OwnBuckets& b = set[size_t(z - zlo)];
        // Buckets are four pitches wide, so a pitch of 200 gives 800. The floor of 1 keeps the
        // divisions below from dividing by zero.
        b.step = std::max(1, 4 * layer(z).m_pitch);
        b.cells.clear();
        if (b.rects.empty())
            continue;
        // Starts from a real rectangle because the reset value, a box at the origin, would stretch
        // the union to (0, 0).
        b.bbox = b.rects.front();
        for (size_t i = 1; i < b.rects.size(); ++i)
            b.bbox.unionWith(b.rects[i]);
        for (size_t i = 0; i < b.rects.size(); ++i) {
            const cdb::Rect& r = b.rects[i];
            // A rectangle is entered in every bucket it touches: x from 700 to 1700 with step 800
            // gives bx 0, 1 and 2. Division truncates toward zero, so bucket 0 also takes -799 to
            // -1; ownNear must divide the same way.
            for (int64_t bx = r.x1 / b.step; bx <= r.x2 / b.step; ++bx)
                for (int64_t by = r.y1 / b.step; by <= r.y2 / b.step; ++by)
                    b.cells.push_back({bucketKey(bx, by), uint32_t(i)});
        }
        // ownNear finds buckets by binary search, so the cells must be sorted by key.
        std::sort(b.cells.begin(), b.cells.end());
    }
}

void rtRouteSearch::buildOwnSets()
{
    const rtRoute3D::Options& o = r.m_options;
    auto fromLayerRects = [&](OwnSet& set) {
        for (int z = zlo; z <= zhi; ++z)
            set[size_t(z - zlo)].rects = ownShapes(z);
    };
    ownAOn = o.ownGapCost;
    if (ownAOn) {
        resetOwnBuckets(ownA, 0);
        fromLayerRects(ownA);
        fillOwnBuckets(ownA);
    }
    ownBOn = o.ownBuckets > 0;
    if (ownBOn) {
        resetOwnBuckets(ownB, 1);
        if (o.ownBuckets >= 2) {
            fromLayerRects(ownB);
        } else {
            // With ownBuckets at 1, the set holds only flagged targets that overlap the window
            // with positive area, plus the from and to shapes. Those shapes' layers index the set
            // directly, so both must lie within zlo to zhi.
            const cdb::Rect& w = g.m_window;
            for (const rtTarget& t : o.targets)
                if (t.flag && t.layer >= zlo && t.layer <= zhi && t.box.x1 < w.x2 && t.box.x2 > w.x1
                    && t.box.y1 < w.y2 && t.box.y2 > w.y1)
                    ownB[size_t(t.layer - zlo)].rects.push_back(t.box);
            std::vector<cdb::Rect>& from = ownB[size_t(r.m_fromLayer - zlo)].rects;
            from.insert(from.end(), r.m_fromShapes.begin(), r.m_fromShapes.end());
            std::vector<cdb::Rect>& to = ownB[size_t(r.m_toLayer - zlo)].rects;
            to.insert(to.end(), r.m_toShapes.begin(), r.m_toShapes.end());
        }
        fillOwnBuckets(ownB);
    }
    // Must run before ownC is built, since widePads decides which layers are filled. Other layers
    // stay empty and ownProximity returns 0 for them.
    findWidePads();
    if (std::find(widePads.begin(), widePads.end(), 1) != widePads.end()) {
        resetOwnBuckets(ownC, 2);
        for (int z = zlo; z <= zhi; ++z)
            if (widePads[size_t(z - zlo)])
                ownC[size_t(z - zlo)].rects = ownShapes(z);
        fillOwnBuckets(ownC);
    }
}

void rtRouteSearch::findWidePads()
{
    // Both arrays are sized before the early return, so they hold one entry per layer even when
    // the check is off.
    padSize.assign(size_t(zhi - zlo + 1), 0);
    widePads.assign(size_t(zhi - zlo + 1), 0);
    if (!r.m_options.ownWide || !g.m_tables)
        return;
    auto note = [&](int z, const cdb::Rect& pad) {
        const std::vector<int>& widths = layer(z).m_tableWidths;
        if (pad.x1 > pad.x2 || pad.y1 > pad.y2 || widths.size() < 2)
            return;
        const int64_t w = int64_t(pad.x2) - pad.x1, h = int64_t(pad.y2) - pad.y1;
        // padSize takes the longest side seen, while the wide flag tests the shorter side. With
        // widths[1] at 400, a 300 by 500 pad records 500 but is not wide.
        int& size = padSize[size_t(z - zlo)];
        size = int(std::max<int64_t>(size, std::max(w, h)));
        if (std::min(w, h) > widths[1])
            widePads[size_t(z - zlo)] = 1;
    };
    // Cut z joins layers z and z + 1, so the loop stops before zhi.
    for (int z = zlo; z < zhi; ++z) {
        const size_t c = size_t(z);
        if (c >= r.m_tech->m_cuts.size() || !r.m_tech->m_cuts[c].via || c >= g.m_viaBottoms.size())
            continue;
        const size_t n = g.m_viaBottoms[c].size();
        for (size_t v = 0; v < n; ++v) {
            note(z, v == 0 ? g.m_viaBottom[c] : g.m_viaBottoms[c][v]);
            note(z + 1, v == 0 ? g.m_viaTop[c] : v < g.m_viaTops[c].size() ? g.m_viaTops[c][v] : cdb::Rect());
        }
    }
}

// Leaves ascending, unique indices in the shared candidates buffer, overwriting the previous
// result. Whole buckets are taken, so some rectangles may lie farther away than by and callers
// must measure the distance themselves.
void rtRouteSearch::ownNear(const OwnSet& set, int z, const cdb::Rect& box, int64_t by) const
{
    candidates.clear();
    const size_t slot = size_t(z - zlo);
    if (slot >= set.size() || set[slot].rects.empty())
        return;
    const OwnBuckets& b = set[slot];
    for (int64_t bx = (box.x1 - by) / b.step; bx <= (box.x2 + by) / b.step; ++bx)
        for (int64_t by2 = (box.y1 - by) / b.step; by2 <= (box.y2 + by) / b.step; ++by2) {
            const int64_t key = bucketKey(bx, by2);
            auto it = std::lower_bound(b.cells.begin(), b.cells.end(), std::make_pair(key, uint32_t(0)));
            for (; it != b.cells.end() && it->first == key; ++it)
                candidates.push_back(it->second);
        }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

// Returns 2 for an uncovered gap below the spacing, 1 for an uncovered part sticking out of own
// metal, otherwise 0. Mode 0 looks only at gaps with a y separation, mode 1 only at those with an
// x separation, and other values at both.
int rtRouteSearch::ownProximity(int z, const cdb::Rect& rr, const OwnSet& set, int mode) const
{
    const size_t slot = size_t(z - zlo);
    if (slot >= set.size() || set[slot].rects.empty())
        return 0;
    const OwnBuckets& b = set[slot];
    const int64_t s = layer(z).m_spacing;
    if (int64_t(b.bbox.x1) - rr.x2 > s || int64_t(rr.x1) - b.bbox.x2 > s || int64_t(b.bbox.y1) - rr.y2 > s
        || int64_t(rr.y1) - b.bbox.y2 > s)
        return 0;
    ownNear(set, z, rr, s);
    // One rectangle must contain the whole box; several that cover it only jointly do not count.
    auto covered = [&](const cdb::Rect& box) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](uint32_t i) { return metalContains(b.rects[i], box); });
    };
    int result = 0;
    for (uint32_t i : candidates) {
        const cdb::Rect& o = b.rects[i];
        // Positive means separation, zero touching and negative overlap. For rr at x 0 to 100 and
        // o at 130 to 200, gx is 30.
        const int64_t gx = std::max(int64_t(rr.x1) - o.x2, int64_t(o.x1) - rr.x2);
        const int64_t gy = std::max(int64_t(rr.y1) - o.y2, int64_t(o.y1) - rr.y2);
        if (gx >= 1 || gy > 0) {
            const int64_t ax = std::max<int64_t>(gx, 0), ay = std::max<int64_t>(gy, 0);
            // Diagonal gaps use straight-line distance: with s at 50, offsets of 30 and 40 give
            // exactly 2500 and pass.
            if (ax * ax + ay * ay >= s * s)
                continue;
            if ((mode == 0 && gy <= 0) || (mode == 1 && gx < 1))
                continue;
            // On a separated axis the gap runs between the facing edges, here x 100 to 130 in the
            // example above; on an overlapping axis it is the shared span.
            cdb::Rect gap;
            if (gx >= 1) {
                gap.x1 = std::min(rr.x2, o.x2);
                gap.x2 = std::max(rr.x1, o.x1);
            } else {
                gap.x1 = std::max(rr.x1, o.x1);
                gap.x2 = std::min(rr.x2, o.x2);
            }
            if (gy > 0) {
                gap.y1 = std::min(rr.y2, o.y2);
                gap.y2 = std::max(rr.y1, o.y1);
            } else {
                gap.y1 = std::max(rr.y1, o.y1);
                gap.y2 = std::min(rr.y2, o.y2);
            }
            if (!covered(gap))
                return 2;
            continue;
        }
        if (gx >= 0 || gy >= 0)
            continue; // touching only, no positive area
        const bool xWithin = o.x1 <= rr.x1 && rr.x2 <= o.x2;
        const bool yWithin = o.y1 <= rr.y1 && rr.y2 <= o.y2;
        const bool oYWithin = rr.y1 <= o.y1 && o.y2 <= rr.y2;
        const bool oXWithin = rr.x1 <= o.x1 && o.x2 <= rr.x2;
        // Handles rr leaving o through one end only. If o spans y 0 to 100 and rr 50 to 150, the
        // piece from 100 to 150 must be covered. An rr that reaches both ends of o is not counted.
        if (xWithin && !yWithin && !oYWithin) {
            bool ok = true;
            if (o.y2 < rr.y2)
                ok = covered(cdb::Rect(rr.x1, o.y2, rr.x2, rr.y2));
            if (ok && rr.y1 < o.y1)
                ok = covered(cdb::Rect(rr.x1, rr.y1, rr.x2, o.y1));
            if (!ok)
                result = 1;
        } else if (yWithin && (rr.x1 < o.x1 || rr.x2 > o.x2) && !oXWithin) {
            bool ok = true;
            if (o.x2 < rr.x2)
                ok = covered(cdb::Rect(o.x2, rr.y1, rr.x2, rr.y2));
            if (ok && rr.x1 < o.x1)
                ok = covered(cdb::Rect(rr.x1, rr.y1, o.x1, rr.y2));
            // The scan goes on after a 1, because a later candidate may still yield 2.
            if (!ok)
                result = 1;
        }
    }
    return result;
}

double rtRouteSearch::ownGapPenalty(const cdb::Point& p) const
{
    if (!ownBOn)
        return 0.0;
    const rtLayer& l = layer(cz);
    const int h = l.m_width / 2;
    // The wire from cp to p, widened by half its width on all sides, ends included.
    const cdb::Rect rr(std::min(cp.x, p.x) - h, std::min(cp.y, p.y) - h, std::max(cp.x, p.x) + h,
                       std::max(cp.y, p.y) + h);
    // A move that changes y checks gaps in x, and any other move checks gaps in y, so only metal
    // beside the wire matters, not metal straight ahead.
    const int mode = cp.y != p.y ? 1 : 0;
    return ownProximity(cz, rr, ownB, mode) == 2 ? l.m_pitch * r.m_costs.ownGap : 0.0;
}
