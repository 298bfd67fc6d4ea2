/*
 * Turns the access points of classified instance pins into reserved boxes in m_pads, and answers
 * box and pin queries from them. reserve and reserveTopPins append the boxes, with reserveEscape
 * and addAreaExtra as helpers of reserve. buildBins then fixes the grid, trims the extensions and
 * files each pad by index, so a pad appended after it stays invisible to the box queries. Those
 * queries all pass through visitPads, which relies on the same binRange clamping that filed the
 * pads. points reads the shared class lists instead and shifts them to the asking instance.
 */
#include <algorithm>
#include <climits>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "grRoute.h"
#include "grRouteDb.h"
#include "rtMessages.h"
#include "rtPinAccess.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// More bins than this and the bin side doubles: a large die at a fine pitch
// would otherwise spend most of a gigabyte on empty lists.
constexpr int64_t s_padMaxBins = 250000;

// Widens to 64 bits before adding, so a box near the int limits cannot overflow on its way to the
// clamp.
cdb::Rect grown(const cdb::Rect& r, int64_t by)
{
    return rtClampRect(int64_t(r.x1) - by, int64_t(r.y1) - by, int64_t(r.x2) + by, int64_t(r.y2) + by);
}

int64_t area(const cdb::Rect& r) { return (int64_t(r.x2) - r.x1) * (int64_t(r.y2) - r.y1); }

} // namespace

// m_bins holds indexes into m_pads, and m_box, m_binSize and m_binsX give those bins their
// meaning, so all of them have to travel together.
rtPinAccess& rtPinAccess::operator=(rtPinAccess&& other) noexcept
{
    // Without this test a self-assignment would reach the clear calls below and lose every class
    // and pad.
    if (this == &other)
        return *this;
    m_view = other.m_view;
    m_tech = other.m_tech;
    m_maxPoints = other.m_maxPoints;
    m_strict = other.m_strict;
    m_variants = other.m_variants;
    m_alignPads = other.m_alignPads;
    m_areaPads = other.m_areaPads;
    m_patterns = other.m_patterns;
    m_edgePins = other.m_edgePins;
    m_onePerLayer = other.m_onePerLayer;
    m_moved = other.m_moved;
    m_classes = std::move(other.m_classes);
    m_classOf = std::move(other.m_classOf);
    m_instClass = std::move(other.m_instClass);
    m_pads = std::move(other.m_pads);
    m_bins = std::move(other.m_bins);
    // A moved-from container is only valid; the source is promised empty.
    other.m_classes.clear();
    other.m_classOf.clear();
    other.m_instClass.clear();
    other.m_pads.clear();
    other.m_bins.clear();
    m_box = other.m_box;
    m_binSize = other.m_binSize;
    m_binsX = other.m_binsX;
    m_binsY = other.m_binsY;
    m_instances = other.m_instances;
    m_numClasses = other.m_numClasses;
    m_pins = other.m_pins;
    m_points = other.m_points;
    m_noPoint = other.m_noPoint;
    m_dirtyBest = other.m_dirtyBest;
    m_seconds = other.m_seconds;
    return *this;
}

// Appends a box centred on (x, y), one wire width across and long enough along the layer's
// direction to reach the minimum area. The layer's width must not be zero, which the caller checks
// before the division here.
void rtPinAccess::addAreaExtra(int layer, int x, int y, const cdb::net* net)
{
    const rtLayer& l = m_tech->m_layers[size_t(layer)];
    const int64_t across = l.m_width / 2;
    // Half the needed length, with an odd length rounded up: area 20100 at width 100 needs 201, so
    // along is 101 and the box is 202 long.
    const int64_t along = (l.m_minArea / l.m_width + 1) / 2;
    Pad pad;
    pad.layer = layer;
    pad.box = l.m_horizontal ? rtClampRect(x - along, y - across, x + along, y + across)
                             : rtClampRect(x - across, y - along, x + across, y + along);
    pad.net = net;
    pad.extra = true;
    m_pads.push_back(pad);
}

// Each pin ends in one of two ways. The first point in best-first order with a usable via reserves
// that via's upper pad and settles the pin. Failing that, the pin's own shapes are reserved one
// layer up, and a pin that has points but no via also gets an escape stub.
void rtPinAccess::reserve(const std::vector<Todo>& todos)
{
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    for (const Todo& todo : todos) {
        // The subscript on the map inserts an empty list for a pin the class does not know yet, so
        // such a pin is counted below as having no point.
        const std::vector<rtAccessPoint>& pts = m_classes[todo.cls].points[todo.pin];
        const cdb::Point o = todo.inst->origin();
        ++m_pins;
        m_points += int(pts.size());
        if (!pts.empty() && !pts.front().clean)
            ++m_dirtyBest;

        bool done = false;
        for (const rtAccessPoint& p : pts) {
            cdb::Rect pad;
            if (!p.viaUp || !viaPad(tech, p.z, p.z + 1, pad, p.variant))
                continue;
            // Class points are relative to the instance origin; the sum is formed in 64 bits and
            // clamped only when the box is made.
            const int64_t px = int64_t(o.x) + p.x, py = int64_t(o.y) + p.y;
            m_pads.push_back(Pad{p.z + 1, rtClampRect(pad.x1 + px, pad.y1 + py, pad.x2 + px, pad.y2 + py), todo.net, false});
            const rtLayer& up = tech.m_layers[size_t(p.z + 1)];
            // back() is the via pad pushed just above, so this test must come before anything else
            // is appended. The width test guards the division in addAreaExtra.
            if (m_areaPads && area(m_pads.back().box) < up.m_minArea && up.m_width > 0)
                addAreaExtra(p.z + 1, rtClampCoord(px), rtClampCoord(py), todo.net);
            done = true;
            break;
        }
        if (done)
            continue;
        if (pts.empty())
            ++m_noPoint;
        const cdb::transform placement = placementOf(todo.inst);
        if (todo.pin->ports())
            for (const cdb::shape* s : *todo.pin->ports()) {
                const int k = s ? tech.layerIndex(s->layer()) : -1;
                // A shape on router layer k blocks layer k + 1, where a via up from it would land;
                // shapes on the topmost layer therefore reserve nothing.
                if (k >= 0 && k + 1 < layers)
                    m_pads.push_back(Pad{k + 1, rtPlaceRect(s->bBox(), placement), todo.net, false});
            }
        if (!pts.empty())
            reserveEscape(todo, pts.front());
    }
}

// Reserves a way out sideways for a pin whose points take no via: a wire from the best point to
// the first track beyond the pin shape, plus both pads of a via at that track. At most one
// direction is reserved, and nothing is when no shape on the point's layer contains it.
void rtPinAccess::reserveEscape(const Todo& todo, const rtAccessPoint& best)
{
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    if (best.z < 0 || best.z + 1 >= layers || !todo.pin->ports())
        return;
    const cdb::Point o = todo.inst->origin();
    const int64_t px = int64_t(o.x) + best.x, py = int64_t(o.y) + best.y;
    const cdb::transform placement = placementOf(todo.inst);
    bool found = false;
    cdb::Rect b;
    for (const cdb::shape* s : *todo.pin->ports()) {
        if (!s || tech.layerIndex(s->layer()) != best.z)
            continue;
        const cdb::Rect r = rtPlaceRect(s->bBox(), placement);
        // Edges count as inside, so a point on the shape's border still finds it. The first
        // matching shape wins, and its edges decide where the stub must reach.
        if (r.x1 <= px && px <= r.x2 && r.y1 <= py && py <= r.y2) {
            b = r;
            found = true;
            break;
        }
    }
    if (!found)
        return;
    const rtLayer& l = tech.m_layers[size_t(best.z)];
    const rtLayer& up = tech.m_layers[size_t(best.z + 1)];
    const int64_t hw = l.m_width / 2;
    auto usable = [](const rtTracks& t) { return t.step >= 1 && t.count >= 1; };
    // Tracks that a move in x (or in y) can end on.
    const rtTracks& xTracks = l.m_horizontal ? (!up.m_horizontal && usable(up.m_tracks[0]) ? up.m_tracks[0] : l.m_tracks[1])
                                             : l.m_tracks[0];
    // The mirror case for moves in y. A move along the layer's own direction prefers to end on a
    // track of the layer above, if that layer runs crosswise and has tracks, so the via lands on
    // its grid; a move across the direction ends on the layer's own m_tracks[0].
    const rtTracks& yTracks = !l.m_horizontal ? (up.m_horizontal && usable(up.m_tracks[0]) ? up.m_tracks[0] : l.m_tracks[1])
                                              : l.m_tracks[0];
    // The last track below lo, or the first above hi; false when none.
    auto below = [&](const rtTracks& t, int lo, int64_t& at) {
        if (!usable(t) || !(t.start < lo))
            return false;
        // The -1 makes the comparison strict: with start 100, step 200 and lo 700 the index is 599
        // / 200 = 2, giving 500 and not 700. The cap keeps the result on the last track when lo
        // lies far beyond it.
        const int64_t index = std::min<int64_t>((int64_t(lo) - t.start - 1) / t.step, int64_t(t.count) - 1);
        at = t.start + index * int64_t(t.step);
        return true;
    };
    auto above = [&](const rtTracks& t, int hi, int64_t& at) {
        if (!usable(t))
            return false;
        // Also strict: start 100, step 200 and hi 500 give 600 / 200 = 3, hence 700. The first
        // case is needed because a hi far below start would make the quotient negative.
        const int64_t index = int64_t(hi) + 1 < t.start ? 0 : (int64_t(hi) - t.start + t.step) / t.step;
        if (index >= t.count)
            return false;
        at = t.start + index * int64_t(t.step);
        return true;
    };
    struct Move {
        int bit;
        bool inX;
    };
    // Directions are tried as -x, +x, -y, +y, using the bit values of rtAccessPoint::dirs.
    static const Move s_order[4] = {{2, true}, {1, true}, {8, false}, {4, false}};
    for (const Move& m : s_order) {
        if (!(best.dirs & m.bit))
            continue;
        int64_t t = 0;
        // The search starts from the shape's edge rather than from the point, so the stub always
        // ends outside the shape.
        const bool tracked = m.inX ? (m.bit == 2 ? below(xTracks, b.x1, t) : above(xTracks, b.x2, t))
                                   : (m.bit == 8 ? below(yTracks, b.y1, t) : above(yTracks, b.y2, t));
        if (!tracked)
            continue;
        const cdb::Rect stub = m.inX ? rtClampRect(std::min(px, t) - hw, py - hw, std::max(px, t) + hw, py + hw)
                                     : rtClampRect(px - hw, std::min(py, t) - hw, px + hw, std::max(py, t) + hw);
        const int64_t ex = m.inX ? t : px, ey = m.inX ? py : t;
        cdb::Rect lower, upper;
        // The stub is reserved only together with both via pads; a wire without a via at its end
        // would not lead off the layer.
        if (viaPad(tech, best.z, best.z, lower, 0) && viaPad(tech, best.z, best.z + 1, upper, 0)) {
            m_pads.push_back(Pad{best.z, stub, todo.net, false});
            m_pads.push_back(Pad{best.z, rtClampRect(lower.x1 + ex, lower.y1 + ey, lower.x2 + ex, lower.y2 + ey), todo.net, false});
            m_pads.push_back(
                Pad{best.z + 1, rtClampRect(upper.x1 + ex, upper.y1 + ey, upper.x2 + ex, upper.y2 + ey), todo.net, false});
        }
        // The first permitted direction that finds a track ends the search, whether or not the via
        // pads were available.
        return;
    }
}

// Reserves the layer above each signal pin shape of the cell view itself. These shapes are already
// in the view's coordinates, so no placement is applied. With m_edgePins set, a long shape that
// reaches the cell's boundary also keeps space free at its inner end.
void rtPinAccess::reserveTopPins()
{
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    const cdb::Rect v = m_view ? m_view->bBox() : cdb::Rect();
    for (cdb::net* net : grNetsOf(m_view)) {
        if (!net || !net->pins() || net->pins()->empty() || grRoute::isSupplyNet(net))
            continue;
        for (const cdb::pin* p : *net->pins()) {
            if (!p || !p->ports())
                continue;
            for (const cdb::shape* s : *p->ports()) {
                const int k = s ? tech.layerIndex(s->layer()) : -1;
                if (k < 0)
                    continue;
                const cdb::Rect b = s->bBox();
                if (k + 1 < layers)
                    m_pads.push_back(Pad{k + 1, b, net, false});
                const int64_t w = int64_t(b.x2) - b.x1, h = int64_t(b.y2) - b.y1;
                const bool elongated = w >= 2 * h || h >= 2 * w;
                // A shape touching or crossing even one side of the view fails this test; at least
                // 2:1 proportions are needed as well before room is kept.
                const bool strictlyInside = b.x1 > v.x1 && b.y1 > v.y1 && b.x2 < v.x2 && b.y2 < v.y2;
                if (!m_edgePins || !elongated || strictlyInside)
                    continue;
                // The pin reaches the cell's edge: keep room to leave it
                // inwards on its own layer.
                const int64_t m = 2 * int64_t(tech.m_layers[size_t(k)].m_pitch);
                // The room continues the shape's long axis by two pitches, at the end farther from
                // the cell's edge. In a view spanning x 0 to 10000, a pin from 0 to 400 with pitch
                // 200 keeps 400 to 800 free. A tie goes to the right or upwards.
                cdb::Rect room;
                if (w >= h)
                    room = int64_t(v.x2) - b.x2 >= int64_t(b.x1) - v.x1 ? rtClampRect(b.x2, b.y1, int64_t(b.x2) + m, b.y2)
                                                                        : rtClampRect(int64_t(b.x1) - m, b.y1, b.x1, b.y2);
                else
                    room = int64_t(v.y2) - b.y2 >= int64_t(b.y1) - v.y1 ? rtClampRect(b.x1, b.y2, b.x2, int64_t(b.y2) + m)
                                                                        : rtClampRect(b.x1, int64_t(b.y1) - m, b.x2, b.y1);
                m_pads.push_back(Pad{k, room, net, false});
            }
        }
    }
}

// Coordinates outside m_box fall into the border bins. Pads and queries are clamped alike, so a
// pad beyond the cell is still found. m_binSize must be non-zero, hence buildBins has to come
// first.
void rtPinAccess::binRange(const cdb::Rect& r, int& x0, int& y0, int& x1, int& y1) const
{
    auto clampTo = [this](int64_t c, int64_t low, int bins) {
        return int(std::clamp<int64_t>((c - low) / m_binSize, 0, std::max(bins - 1, 0)));
    };
    x0 = clampTo(r.x1, m_box.x1, m_binsX);
    y0 = clampTo(r.y1, m_box.y1, m_binsY);
    x1 = clampTo(r.x2, m_box.x1, m_binsX);
    y1 = clampTo(r.y2, m_box.y1, m_binsY);
}

void rtPinAccess::buildBins()
{
    m_box = m_view ? m_view->bBox() : cdb::Rect();
    int64_t pitch = 0;
    for (const rtLayer& l : m_tech->m_layers)
        pitch = std::max<int64_t>(pitch, l.m_pitch);
    int64_t bin = 16 * std::max<int64_t>(pitch, 1);
    const int64_t width = std::max<int64_t>(0, int64_t(m_box.x2) - m_box.x1);
    const int64_t height = std::max<int64_t>(0, int64_t(m_box.y2) - m_box.y1);
    // A 1000000 by 1000000 view with pitch 100 starts at side 1600 and 626 * 626 = 391876 bins;
    // one doubling gives 313 * 313 = 97969, which is within the limit.
    while ((width / bin + 1) * (height / bin + 1) > s_padMaxBins)
        bin *= 2;
    m_binSize = int(std::min<int64_t>(bin, INT_MAX));
    // The extra bin takes the far edge: width 3200 with side 1600 gives three bins, and coordinate
    // 3200 falls into the third.
    m_binsX = int(width / bin + 1);
    m_binsY = int(height / bin + 1);
    m_bins.assign(size_t(m_binsX) * size_t(m_binsY), {});
    // Trimming needs the grid dimensions set above and changes pad boxes, so it belongs between
    // them and the filing below.
    if (m_areaPads)
        trimExtras();
    for (size_t k = 0; k < m_pads.size(); ++k) {
        int x0, y0, x1, y1;
        binRange(m_pads[k].box, x0, y0, x1, y1);
        for (int iy = y0; iy <= y1; ++iy)
            for (int ix = x0; ix <= x1; ++ix)
                m_bins[size_t(iy) * size_t(m_binsX) + size_t(ix)].push_back(uint32_t(k));
    }
}

// Shortens each minimum-area extension until it keeps its layer's spacing from pads of other nets
// where that is possible. Only ordinary pads enter the temporary grid, so extensions are not
// trimmed against one another, and ordinary pads never change.
void rtPinAccess::trimExtras()
{
    std::vector<std::vector<uint32_t>> bins(m_bins.size());
    for (size_t k = 0; k < m_pads.size(); ++k) {
        if (m_pads[k].extra)
            continue;
        int x0, y0, x1, y1;
        binRange(m_pads[k].box, x0, y0, x1, y1);
        for (int iy = y0; iy <= y1; ++iy)
            for (int ix = x0; ix <= x1; ++ix)
                bins[size_t(iy) * size_t(m_binsX) + size_t(ix)].push_back(uint32_t(k));
    }
    // Remembers for each pad the last extension that examined it, so a pad listed in several bins
    // is handled once per extension without resetting the array. SIZE_MAX matches no index.
    std::vector<size_t> seenBy(m_pads.size(), SIZE_MAX);
    for (size_t e = 0; e < m_pads.size(); ++e) {
        if (!m_pads[e].extra)
            continue;
        Pad& pad = m_pads[e];
        const rtLayer& l = m_tech->m_layers[size_t(pad.layer)];
        const int64_t s = l.m_spacing;
        const bool horizontal = l.m_horizontal;
        // Taken once from the untrimmed box; recomputing it after each cut would let the limit
        // drift and the box shrink past the via.
        const int64_t c = horizontal ? (int64_t(pad.box.x1) + pad.box.x2) / 2 : (int64_t(pad.box.y1) + pad.box.y2) / 2;
        int x0, y0, x1, y1;
        binRange(grown(pad.box, s), x0, y0, x1, y1);
        for (int iy = y0; iy <= y1; ++iy)
            for (int ix = x0; ix <= x1; ++ix)
                for (uint32_t k : bins[size_t(iy) * size_t(m_binsX) + size_t(ix)]) {
                    if (seenBy[k] == e)
                        continue;
                    seenBy[k] = e;
                    const Pad& other = m_pads[k];
                    if (other.net == pad.net || other.layer != pad.layer)
                        continue;
                    const cdb::Rect g = grown(other.box, s);
                    if (!rtOverlapsOpen(g, pad.box))
                        continue;
                    // Shorten the extension on the other pad's side, never
                    // past its own centre.
                    if (horizontal) {
                        // Example: an extension from 0 to 200 has its centre at 100. A foreign pad
                        // starting at 250 with spacing 80 grows to start at 170, so the extension
                        // becomes 0 to 170. If the grown pad spans the centre, neither branch
                        // applies and the box stays as it is.
                        if (g.x1 >= c)
                            pad.box = cdb::Rect(std::min(pad.box.x1, g.x1), pad.box.y1, std::max(pad.box.x1, g.x1),
                                                pad.box.y2);
                        else if (g.x2 <= c)
                            pad.box = cdb::Rect(std::min(g.x2, pad.box.x2), pad.box.y1, std::max(g.x2, pad.box.x2),
                                                pad.box.y2);
                    } else {
                        if (g.y1 >= c)
                            pad.box = cdb::Rect(pad.box.x1, std::min(pad.box.y1, g.y1), pad.box.x2,
                                                std::max(pad.box.y1, g.y1));
                        else if (g.y2 <= c)
                            pad.box = cdb::Rect(pad.box.x1, std::min(g.y2, pad.box.y2), pad.box.x2,
                                                std::max(g.y2, pad.box.y2));
                    }
                }
    }
}

// Calls visit once for each pad overlapping r. Duplicates are ruled out by position alone, with no
// marks kept, which is what lets several threads query at once.
template <class Visit>
void rtPinAccess::visitPads(const cdb::Rect& r, Visit&& visit) const
{
    // Before build, or after being moved from, there are no bins; leaving here also avoids
    // dividing by a bin size of zero.
    if (m_bins.empty())
        return;
    int x0, y0, x1, y1;
    binRange(r, x0, y0, x1, y1);
    for (int iy = y0; iy <= y1; ++iy) {
        // Where the bins of this row and column begin: a pad listed here
        // whose low side lies at or above that line has its first bin here.
        const int64_t rowLow = int64_t(m_box.y1) + int64_t(iy) * m_binSize;
        for (int ix = x0; ix <= x1; ++ix) {
            const int64_t columnLow = int64_t(m_box.x1) + int64_t(ix) * m_binSize;
            for (uint32_t k : m_bins[size_t(iy) * size_t(m_binsX) + size_t(ix)]) {
                const Pad& pad = m_pads[k];
                if (!rtOverlapsOpen(pad.box, r))
                    continue;
                // Reported only in the bin of the overlap's low corner, so a
                // pad listed in several bins comes once. That bin is the
                // later of the box's first and the pad's first in each axis.
                const bool firstX = ix == x0 || ix == 0 || pad.box.x1 >= columnLow;
                const bool firstY = iy == y0 || iy == 0 || pad.box.y1 >= rowLow;
                if (firstX && firstY)
                    visit(pad);
            }
        }
    }
}

void rtPinAccess::reservedIf(const cdb::Rect& r, const std::function<bool(const cdb::net*)>& test,
                             std::vector<std::pair<int, cdb::Rect>>& out) const
{
    visitPads(r, [&](const Pad& pad) {
        if (test(pad.net))
            out.emplace_back(pad.layer, pad.box);
    });
}

// Pads are compared by owner pointer, so a pad without a net is reported for a real net but left
// out when net is null.
void rtPinAccess::reserved(const cdb::Rect& r, const cdb::net* net, std::vector<std::pair<int, cdb::Rect>>& out) const
{
    visitPads(r, [&](const Pad& pad) {
        if (pad.net != net)
            out.emplace_back(pad.layer, pad.box);
    });
}

void rtPinAccess::reservedNets(const cdb::Rect& r, std::vector<OwnedPad>& out) const
{
    visitPads(r, [&](const Pad& pad) { out.push_back(OwnedPad{pad.layer, pad.box, pad.net}); });
}

void rtPinAccess::pads(std::vector<OwnedPad>& out) const
{
    out.reserve(out.size() + m_pads.size());
    for (const Pad& pad : m_pads)
        if (!pad.extra)
            out.push_back(OwnedPad{pad.layer, pad.box, pad.net});
}

// out is cleared before any test, so every false return leaves it empty. The lookups use find
// because this const method must not insert entries while other threads read.
bool rtPinAccess::points(const cdb::instPin* ip, std::vector<rtAccessPoint>& out) const
{
    out.clear();
    if (!ip || !ip->getInst())
        return false;
    auto cls = m_instClass.find(ip->getInst());
    cdb::pin* pin = ip->masterPin();
    if (cls == m_instClass.end() || !pin)
        return false;
    const auto& entries = m_classes[cls->second].points;
    auto entry = entries.find(pin);
    if (entry == entries.end() || entry->second.empty())
        return false;
    const cdb::Point o = ip->getInst()->origin();
    // Works on a copy, since the stored list is shared by the whole class. Only x and y change: a
    // stored (120, 40) for an instance at (10000, 2000) becomes (10120, 2040).
    out = entry->second;
    // Held at the limits: another instance of the class may lie nearer the
    // range's edge than the class's first one.
    for (rtAccessPoint& p : out) {
        p.x = rtClampCoord(int64_t(p.x) + o.x);
        p.y = rtClampCoord(int64_t(p.y) + o.y);
    }
    return true;
}

// Pins are counted per instance, not per class, because reserve adds to the totals for each entry
// it handles. The conditional avoids dividing by zero when there were no pins.
void rtPinAccess::report() const
{
    rtNote("Pin access: %d instances in %d classes; %d pins, %.1f access points per pin, %d with none, %d whose best "
           "point breaks end of line spacing; %.2f s\n",
           m_instances, m_numClasses, m_pins, m_pins ? double(m_points) / m_pins : 0.0, m_noPoint, m_dirtyBest,
           m_seconds);
}

std::string rtPinAccess::explain(cdb::instPin* ip) const
{
    std::string text;
    if (!ip || !ip->masterPin() || !ip->getInst() || !m_tech)
        return text;
    std::vector<rtAccessPoint> pts;
    // Works the points out afresh for this very instance rather than reading its class list; the
    // points themselves are dropped and only the text is kept.
    workOut(ip->getInst(), ip->masterPin(), pts, &text);
    return text;
}
