/*
 * Turns a net's pins into lists of points, one list per pin that belongs to the clip box. clipPins
 * collects each pin's shapes on routing layers and its access points and passes them to pinPoints,
 * which tests whether the pin belongs, chooses candidates, may add track crossings from madePoints
 * and narrows the result with stageFilter. On the way pinPoints adds to apMap, allAps and
 * outsideAps, which clipPins does not empty between nets. Unless byShapes is set, the test also
 * reads endPoints, so these must be in place first. rtTrPinReach walks a net's pins separately to
 * bound their shapes and access points.
 */
#include "rtTrClipPins.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtCheckSnapshot.h"
#include "rtTech.h"
#include "rtTrClip.h"
#include "rtTrGridEnv.h"
#include "rtUtils.h"

namespace {

// Rectangles sharing just an edge or a corner touch.
bool cpTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

bool cpHolds(const cdb::Rect& r, int x, int y) { return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2; }

bool cpWithin(const cdb::Rect& inner, const cdb::Rect& outer)
{
    return inner.x1 >= outer.x1 && inner.x2 <= outer.x2 && inner.y1 >= outer.y1 && inner.y2 <= outer.y2;
}

rtTrClipPins::Key cpKey(int x, int y, int z) { return {x, y, z}; }

// Indexes k in [0, count) of the tracks start + k * step that lie in [lo, hi].
void cpTrackRange(const rtTracks& t, int lo, int hi, int64_t& k0, int64_t& k1)
{
    // Plain division rounds towards zero, which is wrong for negative offsets; this rounds down,
    // so -7 by 5 gives -2. The divisor must be positive.
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // Negating twice turns the floor into a ceiling. Start 100, step 20, range 130..175 gives 2
    // and 3, the tracks at 140 and 160. A range without tracks gives k0 > k1, and loops over it do
    // not run.
    k0 = std::max<int64_t>(0, -floorDiv(-(int64_t(lo) - t.start), t.step));
    k1 = std::min<int64_t>(int64_t(t.count) - 1, floorDiv(int64_t(hi) - t.start, t.step));
}

} // namespace

const rtTrPinSettings& rtTrPinSettings::fromEnv()
{
    static const rtTrPinSettings s = [] {
        rtTrPinSettings v;
        // Being set is enough here, whatever the value, unlike the numeric switches around it.
        v.byShapes = std::getenv("ZEVOZEDAR_TRPASS_PINSHAPES") != nullptr;
        v.noViaAps = rtTrEnvLong("ZEVOZEDAR_TRPASS_NOVIAAPS", 0) != 0;
        v.makeMode = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_MAKEAPS", 3));
        v.apStages = rtTrEnvLong("ZEVOZEDAR_TRPASS_APSTAGES", 1) != 0;
        // The default is 3 with stages and 4 without, so apStages has to be read first. Negative
        // values become 0, which stageFilter treats as a mode of its own.
        v.minAps = int(std::clamp<long>(rtTrEnvLong("ZEVOZEDAR_TRPASS_MINAPS", 4 - int(v.apStages)), 0, 1 << 20));
        v.halfOpen = trHalfOpen();
        return v;
    }();
    return s;
}

rtTrClipPins::rtTrClipPins(const rtTech& t, const rtPinAccess* a, const cdb::Rect& b, const rtTrPinSettings& s)
    : tech(t), access(a), settings(s), box(b),
      halo(rtClampRect(int64_t(b.x1) - 2000, int64_t(b.y1) - 2000, int64_t(b.x2) + 2000, int64_t(b.y2) + 2000))
{
}

bool rtTrClipPins::inBox(int x, int y) const
{
    if (!cpHolds(box, x, y))
        return false;
    // cpHolds has already limited the point to the closed box, so only the right and top borders
    // remain to be excluded.
    return !settings.halfOpen || (x != box.x2 && y != box.y2);
}

int rtTrClipPins::neighbour(int z) const
{
    const int n = int(tech.m_layers.size());
    if (z < 0 || z >= n || n < 2)
        return -1;
    // The layer above is preferred and the top layer takes the one below: of five layers, 0 pairs
    // with 1 and 4 with 3.
    return z + 1 < n ? z + 1 : z - 1;
}

// Gives 0 on a track, 1 half a step past a track and 2 for everything else, including an unknown
// layer. With start 100, step 20 and count 3, 140 gives 0, 110 gives 1, and 160 gives 2 because
// the last track is at 140. The classes order the groups in stageFilter, so lower must stay
// better.
int rtTrClipPins::trackClass(int z, int x, int y) const
{
    if (z < 0 || size_t(z) >= tech.m_layers.size())
        return 2;
    const rtLayer& l = tech.m_layers[size_t(z)];
    const rtTracks& t = l.m_tracks[0];
    // Tracks of a horizontal layer are placed by y, those of a vertical one by x.
    const int64_t c = l.m_horizontal ? y : x;
    if (t.step > 0 && t.count > 0) {
        const int64_t d = c - t.start;
        if (d >= 0 && d % t.step == 0 && d / t.step < t.count)
            return 0;
    }
    if (t.step > 1 && t.count >= 1) {
        const int64_t d = c - t.start - t.step / 2;
        if (d >= 0 && d % t.step == 0 && d / t.step < t.count)
            return 1;
    }
    return 2;
}

void rtTrClipPins::clipPins(const cdb::net* net, std::vector<std::vector<rtPoint3>>& pins,
                            std::vector<PinShapes>* shapes)
{
    // pins and shapes stay parallel, as pinPoints appends to both together. A pin that yields no
    // points leaves no entry, so an index here is not the pin's position in the net.
    pins.clear();
    if (shapes)
        shapes->clear();
    if (!net)
        return;
    PinShapes pinShapes;
    std::vector<rtAccessPoint> aps;
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!ip || !(ip->m_flags & cdb::instPin::resolvedBit))
                continue;
            // A special pin is passed over only when the net is special too.
            if ((ip->m_flags & cdb::instPin::specialBit) && net->isSpecial())
                continue;
            const cdb::inst* in = ip->getInst();
            const cdb::pin* term = ip->masterPin();
            if (!in || !term || !term->ports())
                continue;
            // The whole placement, magnification included, as the checker
            // and the pin access place the pin.
            const cdb::transform place = rtCheckOwn::placementOf(in);
            pinShapes.clear();
            for (const cdb::shape* s : *term->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z >= 0)
                    pinShapes.emplace_back(z, rtPlaceRect(s->bBox(), place));
            }
            // Without pin access the list stays empty, and pinPoints falls back to a point made
            // from the shapes.
            aps.clear();
            if (access)
                access->points(ip, aps);
            pinPoints(pinShapes, aps, pins, shapes);
        }
    // The net's own pins have no access points, so those of the last instance pin must not linger.
    // Their shapes are also used as they stand, without a placement.
    aps.clear();
    if (net->pins())
        for (const cdb::pin* p : *net->pins()) {
            if (!p || !p->ports())
                continue;
            pinShapes.clear();
            for (const cdb::shape* s : *p->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z >= 0)
                    pinShapes.emplace_back(z, s->bBox());
            }
            pinPoints(pinShapes, aps, pins, shapes);
        }
}

// The pins skipped here must match those clipPins skips, or the box would not bound the pins a
// clip is given. A null net, or one without usable pins, gives the empty box.
cdb::Rect rtTrPinReach(const rtTech& tech, const rtPinAccess* access, const cdb::net* net)
{
    cdb::Rect reach = cdb::Rect::emptyBox();
    auto add = [&](const cdb::Rect& r) {
        // Both corners enter each minimum and maximum, so a rectangle with swapped corners is
        // still covered.
        reach.x1 = std::min({reach.x1, r.x1, r.x2});
        reach.y1 = std::min({reach.y1, r.y1, r.y2});
        reach.x2 = std::max({reach.x2, r.x1, r.x2});
        reach.y2 = std::max({reach.y2, r.y1, r.y2});
    };
    if (!net)
        return reach;
    std::vector<rtAccessPoint> aps;
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!ip || !(ip->m_flags & cdb::instPin::resolvedBit))
                continue;
            if ((ip->m_flags & cdb::instPin::specialBit) && net->isSpecial())
                continue;
            const cdb::inst* in = ip->getInst();
            const cdb::pin* term = ip->masterPin();
            if (!in || !term || !term->ports())
                continue;
            const cdb::transform place = rtCheckOwn::placementOf(in);
            bool any = false;
            for (const cdb::shape* s : *term->ports())
                if (s && tech.layerIndex(s->layer()) >= 0) {
                    add(rtPlaceRect(s->bBox(), place));
                    any = true;
                }
            // A pin without shapes on router layers gives a clip nothing.
            if (!any || !access)
                continue;
            aps.clear();
            access->points(ip, aps);
            // An access point may lie outside the pin's shapes, so each is added as a box of zero
            // size.
            for (const rtAccessPoint& a : aps)
                add(cdb::Rect(a.x, a.y, a.x, a.y));
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins()) {
            if (!p || !p->ports())
                continue;
            for (const cdb::shape* s : *p->ports())
                if (s && tech.layerIndex(s->layer()) >= 0)
                    add(s->bBox());
        }
    return reach;
}

void rtTrClipPins::madePoints(const PinShapes& pinShapes, int z,
                              std::vector<std::pair<int64_t, rtPoint3>>& out) const
{
    out.clear();
    const int n = neighbour(z);
    if (z < 0 || n < 0)
        return;
    const rtLayer& own = tech.m_layers[size_t(z)];
    const rtLayer& other = tech.m_layers[size_t(n)];
    const rtTracks& to = own.m_tracks[0];
    const rtTracks& tn = other.m_tracks[0];
    // Crossings need two layers of different direction. The test also guarantees the positive
    // steps that the divisions below depend on.
    if (to.step <= 0 || to.count <= 0 || tn.step <= 0 || tn.count <= 0 || own.m_horizontal == other.m_horizontal)
        return;
    // The layer whose direction flag is clear gives x, the other y.
    const rtTracks& tx = own.m_horizontal ? tn : to;
    const rtTracks& ty = own.m_horizontal ? to : tn;
    for (const auto& [sz, r] : pinShapes) {
        if (sz != z || !cpTouch(r, box))
            continue;
        const cdb::Rect in(std::max(r.x1, box.x1), std::max(r.y1, box.y1), std::min(r.x2, box.x2),
                           std::min(r.y2, box.y2));
        // This is the centre of the whole shape, not of its part in the box, so it may lie outside
        // the box.
        const int64_t cx = (int64_t(r.x1) + r.x2) / 2, cy = (int64_t(r.y1) + r.y2) / 2;
        int64_t i0, i1, j0, j1;
        cpTrackRange(tx, in.x1, in.x2, i0, i1);
        cpTrackRange(ty, in.y1, in.y2, j0, j1);
        // Only the nearest few are kept: a pin crossed by a dense track
        // pattern keeps its crossings within 64 tracks of its centre.
        if (i1 >= i0 && j1 >= j0 && (i1 - i0 + 1) * (j1 - j0 + 1) > (int64_t(1) << 16)) {
            // The clamp brings a centre outside the range to the nearest usable track. The window
            // is then at most 129 by 129 crossings, instead of more than 65536.
            const int64_t ci = std::clamp<int64_t>((cx - tx.start) / tx.step, i0, i1);
            const int64_t cj = std::clamp<int64_t>((cy - ty.start) / ty.step, j0, j1);
            i0 = std::max(i0, ci - 64);
            i1 = std::min(i1, ci + 64);
            j0 = std::max(j0, cj - 64);
            j1 = std::min(j1, cj + 64);
        }
        for (int64_t i = i0; i <= i1; ++i)
            for (int64_t j = j0; j <= j1; ++j) {
                const int x = int(tx.start + i * tx.step), y = int(ty.start + j * ty.step);
                // A crossing that is already a recorded access point is not made again.
                if (apMap.count(cpKey(x, y, z)))
                    continue;
                const int64_t d = (x > cx ? x - cx : cx - x) + (y > cy ? y - cy : cy - y);
                out.push_back({d, rtPoint3{x, y, z}});
            }
    }
    // Nearest to the centre first. The stable sort keeps equal distances in the order of
    // generation, so the few that pinPoints takes are the same on each run.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void rtTrClipPins::pinPoints(const PinShapes& pinShapes, const std::vector<rtAccessPoint>& aps,
                             std::vector<std::vector<rtPoint3>>& pins, std::vector<PinShapes>* shapes)
{
    if (pinShapes.empty())
        return;
    // 1. Does the pin belong to the clip?
    bool belongs = false;
    // By shapes, touching the box on any routing layer is enough. Otherwise an end point must lie
    // in a shape on its own layer, or all the shapes must lie within the box.
    if (settings.byShapes) {
        for (const auto& s : pinShapes)
            belongs = belongs || cpTouch(s.second, box);
    } else {
        for (const rtPoint3& e : endPoints)
            for (const auto& s : pinShapes)
                belongs = belongs || (s.first == e.z && cpHolds(s.second, e.x, e.y));
        bool all = true;
        for (const auto& s : pinShapes)
            all = all && cpWithin(s.second, box);
        belongs = belongs || all;
    }
    // 2. A pin outside: its first via-up point may lie just outside the clip.
    if (!belongs) {
        for (const rtAccessPoint& a : aps)
            if (a.viaUp) {
                if (cpHolds(halo, a.x, a.y) && !inBox(a.x, a.y))
                    outsideAps.push_back(a);
                // Only the first point with a via up is considered; if it fails the test, later
                // ones are not tried.
                break;
            }
        return;
    }
    // 3. Every access point in the clip is recorded for the grid.
    bool anyClean = false, viaUpClean = false, viaUpAny = false;
    for (const rtAccessPoint& a : aps) {
        if (!inBox(a.x, a.y))
            continue;
        const Key k = cpKey(a.x, a.y, a.z);
        // The first access point recorded at a place wins, also across pins.
        if (!apMap.count(k))
            apMap.emplace(k, a);
        // listedAps keeps a place from entering allAps twice. Points that are not clean are
        // recorded too, although the next step may reject them as candidates.
        if (listedAps.insert(k).second)
            allAps.push_back(rtPoint3{a.x, a.y, a.z});
        anyClean = anyClean || a.clean;
        viaUpClean = viaUpClean || (a.viaUp && a.clean);
        viaUpAny = viaUpAny || a.viaUp;
    }
    // 4. Candidates: the clean ones when there are any; a via-less point on
    // the lowest layer yields to one that allows a via up.
    const bool dropViaLess = !settings.noViaAps && (anyClean ? viaUpClean : viaUpAny);
    std::vector<rtPoint3> list;
    for (const rtAccessPoint& a : aps) {
        if (!inBox(a.x, a.y) || (anyClean && !a.clean))
            continue;
        if (dropViaLess && a.z == 0 && !a.viaUp)
            continue;
        apMap.emplace(cpKey(a.x, a.y, a.z), a);
        list.push_back(rtPoint3{a.x, a.y, a.z});
    }
    // 5. No candidate: the centre of the first shape's part in the box, on
    // the manufacturing grid.
    if (list.empty())
        for (const auto& [z, r] : pinShapes) {
            if (!cpTouch(r, box))
                continue;
            // At least 1, so that the remainders below never divide by zero. On a grid of 5, a
            // part from 0 to 23 has its centre at 11, which becomes 10.
            const int g = std::max(tech.m_grid, 1);
            int64_t x = (int64_t(std::max(r.x1, box.x1)) + std::min(r.x2, box.x2)) / 2;
            int64_t y = (int64_t(std::max(r.y1, box.y1)) + std::min(r.y2, box.y2)) / 2;
            x -= x % g;
            y -= y % g;
            list.push_back(rtPoint3{int(x), int(y), z});
            break;
        }
    // 6. Points made at track crossings when none lies on the tracks.
    bool final = false;
    if (settings.makeMode != 0 && !list.empty()) {
        bool onTracks = false;
        for (const rtPoint3& p : list) {
            const bool own = onTrack(p.z, p.x, p.y), other = onTrack(neighbour(p.z), p.x, p.y);
            // Mode 2 is content with a track of either layer; the other modes want one point on
            // tracks of both.
            onTracks = onTracks || (settings.makeMode == 2 ? (own || other) : (own && other));
        }
        std::vector<std::pair<int64_t, rtPoint3>> made;
        // The crossings are made on the layer of the first candidate only.
        if (!onTracks)
            madePoints(pinShapes, list.front().z, made);
        if (!made.empty()) {
            const size_t take = std::min<size_t>(made.size(), 4);
            // Mode 3 filters the old candidates now and adds up to four crossings unfiltered;
            // final prevents a second pass that could drop some of them. The other modes replace
            // the candidates altogether.
            if (settings.makeMode == 3) {
                list = stageFilter(list);
                final = true;
            } else {
                list.clear();
            }
            for (size_t i = 0; i < take; ++i)
                list.push_back(made[i].second);
        }
    }
    // 7. The pin's points.
    if (!final)
        list = stageFilter(list);
    // Still empty when an end point claimed the pin but none of its shapes touches the box.
    if (list.empty())
        return;
    pins.push_back(std::move(list));
    if (shapes)
        shapes->push_back(pinShapes);
}

std::vector<rtPoint3> rtTrClipPins::stageFilter(const std::vector<rtPoint3>& points) const
{
    if (points.size() < 2)
        return points;
    const int minAps = settings.minAps;
    std::vector<rtPoint3> out;
    // Without stages, or with no minimum, the points are sorted into four groups by track. The
    // neighbour layer's track counts for more than the point's own.
    if (minAps <= 0 || !settings.apStages) {
        // Groups: both, neighbour only, own only, neither.
        std::vector<rtPoint3> groups[4];
        for (const rtPoint3& p : points) {
            const bool own = onTrack(p.z, p.x, p.y), other = onTrack(neighbour(p.z), p.x, p.y);
            groups[own && other ? 0 : other ? 1 : own ? 2 : 3].push_back(p);
        }
        // With no minimum, points on both tracks exclude all others. Failing those, points on
        // either track are taken, and only when there are none do all points remain.
        if (minAps <= 0) {
            if (!groups[0].empty())
                return groups[0];
            if (!groups[1].empty()) {
                out = groups[1];
                out.insert(out.end(), groups[2].begin(), groups[2].end());
                return out;
            }
            return groups[2].empty() ? points : groups[2];
        }
        // The first group is kept whole, even beyond the minimum; the others fill up point by
        // point. Groups of 2, 1, 3 and 5 with a minimum of 4 give 2 + 1 + 1.
        out = groups[0];
        for (int g = 1; g < 4; ++g)
            for (const rtPoint3& p : groups[g])
                if (int(out.size()) < minAps)
                    out.push_back(p);
        return out;
    }
    std::vector<rtPoint3> groups[9];
    // The neighbour's class weighs three times the own class: neighbour on track and own halfway
    // is group 1, the reverse is group 3.
    for (const rtPoint3& p : points)
        groups[3 * trackClass(neighbour(p.z), p.x, p.y) + trackClass(p.z, p.x, p.y)].push_back(p);
    // Groups are taken whole until the minimum is met, so the result may exceed it: sizes 2, 0, 4
    // and 1 with a minimum of 3 give 6 points.
    for (const auto& g : groups)
        if (int(out.size()) < minAps)
            out.insert(out.end(), g.begin(), g.end());
    return out;
}
