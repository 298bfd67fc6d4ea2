// The clip grid's rule costs: spacing, end-of-line and cut-spacing zones
// around shapes, counted into the node words, and blocked edges.

#include <algorithm>
#include <cmath>

#include "db_Via.h"
#include "rtTech.h"
#include "rtTrGrid.h"
#include "rtTrGridEnv.h"

namespace {

using TrRect = cdb::Rect;

int64_t trSmaller(const TrRect& r) { return std::min(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1); }
int64_t trLarger(const TrRect& r) { return std::max(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1); }

// Stops one short of the int limits at both ends, so a coordinate pushed far out saturates instead
// of wrapping.
int trClamp(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

TrRect trRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return TrRect(trClamp(x1), trClamp(y1), trClamp(x2), trClamp(y2));
}

TrRect trGrow(const TrRect& r, int64_t d) { return trRect(r.x1 - d, r.y1 - d, int64_t(r.x2) + d, int64_t(r.y2) + d); }

// Squared Euclidean distance between closed rectangles; 0 when they touch.
int64_t trDist2(const TrRect& a, const TrRect& b)
{
    const int64_t gx = std::max<int64_t>(0, std::max<int64_t>(a.x1, b.x1) - std::min<int64_t>(a.x2, b.x2));
    const int64_t gy = std::max<int64_t>(0, std::max<int64_t>(a.y1, b.y1) - std::min<int64_t>(a.y2, b.y2));
    return gx * gx + gy * gy;
}

// Strict comparisons, so rectangles that only share an edge or a corner do not meet. The
// end-of-line tests rely on this: a shape lying just at the far edge of a zone is not counted.
bool trInteriorsMeet(const TrRect& a, const TrRect& b)
{
    return a.x1 < b.x2 && a.x2 > b.x1 && a.y1 < b.y2 && a.y2 > b.y1;
}

TrRect trMoved(const TrRect& r, int x, int y)
{
    return trRect(int64_t(r.x1) + x, int64_t(r.y1) + y, int64_t(r.x2) + x, int64_t(r.y2) + y);
}

int64_t trSq(int64_t v) { return v * v; }

} // namespace

// Looks the spacing up in the layer's table, stored row by row with widths as rows and run lengths
// as columns. A row applies only to widths strictly above its entry: with widths 0, 100 and 200, a
// shape 150 wide uses the second row and one exactly 100 wide still the first. Without a table, or
// past its end, the layer's plain spacing is used.
int rtTrGrid::findSpacing(int z, int width, int run) const
{
    const LayerRules& lr = layerRules[size_t(z)];
    const rtLayer* l = lr.layer;
    if (!l || l->m_tableWidths.empty())
        return lr.spacing;
    const int rows = int(std::count_if(l->m_tableWidths.begin(), l->m_tableWidths.end(),
                                       [&](int v) { return v < width; }));
    const int cols = int(std::count_if(l->m_tableLengths.begin(), l->m_tableLengths.end(),
                                       [&](int v) { return v < run; }));
    const size_t ncols = std::max<size_t>(l->m_tableLengths.size(), 1);
    const size_t at = size_t(std::max(rows - 1, 0)) * ncols + size_t(std::max(cols - 1, 0));
    return at < l->m_tableSpacings.size() ? l->m_tableSpacings[at] : lr.spacing;
}

int rtTrGrid::findMinSpacing(int z) const
{
    const LayerRules& lr = layerRules[size_t(z)];
    const rtLayer* l = lr.layer;
    if (!l || l->m_tableWidths.empty() || l->m_tableSpacings.empty())
        return lr.spacing;
    return l->m_tableSpacings[0];
}

// Pad on layer z of the via on cut layer p at a node. With up set, p equals z and the bottom pad
// counts; otherwise p is z - 1 and the top pad does. A node listed in apVias gets its own via's
// pad, so pads can differ from node to node.
rtTrGrid::Rect rtTrGrid::viaPadAt(int x, int y, int p, int z, bool up) const
{
    const ViaRules& vr = viaRules[size_t(p)];
    Rect pad = trMoved(up ? vr.bottom : vr.top, xs[size_t(x)], ys[size_t(y)]);
    if (apViasPlaced && !apVias.empty()) {
        auto it = apVias.find(nodeNum(x, y, p));
        if (it != apVias.end()) {
            Rect bottom = pad, top = pad;
            viaShapes(it->second, p, cdb::Point(xs[size_t(x)], ys[size_t(y)]), bottom, top, nullptr);
            pad = z == p ? bottom : top;
        }
    }
    return pad;
}

// Counts op on each node where a wire's square around the node would come closer to r than the
// spacing. To take a shape out again, repeat the call with the same rectangle and flags and the
// subtracting op, or a remainder stays in the node words.
void rtTrGrid::modMinSpacingCostPlanar(const Rect& r, int z, int op, bool fixed)
{
    if (z < 0 || z >= nz())
        return;
    const int w = layerRules[size_t(z)].width;
    const int hw = w / 2;
    const int s = fixed && fixedAtMinSpacing
        ? findMinSpacing(z)
        : findSpacing(z, int(std::max<int64_t>(trSmaller(r), w)), trClamp(trLarger(r)));
    // The - 1 leaves out nodes at exactly the legal distance. With width 100 and spacing 100 the
    // box grows by 149; a node 150 away has its wire edge 100 from the shape.
    const Rect zone = trGrow(r, int64_t(hw) + s - 1);
    int xlo, ylo, xhi, yhi;
    idxBox(zone, xlo, ylo, xhi, yhi);
    const int64_t s2 = trSq(s);
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x) {
            const int64_t X = xs[size_t(x)], Y = ys[size_t(y)];
            int64_t best = INT64_MAX;
            // The box includes its corner regions, so each node is measured from the nearest
            // corner of its wire square. Offsets of 60 and 80 make a distance of 100, which is not
            // below a spacing of 100 and adds nothing.
            for (int c = 0; c < 4; ++c) {
                const int64_t cx = X + ((c & 1) ? hw : -hw), cy = Y + ((c & 2) ? hw : -hw);
                const int64_t dx = std::max<int64_t>({0, r.x1 - cx, cx - r.x2});
                const int64_t dy = std::max<int64_t>({0, r.y1 - cy, cy - r.y2});
                best = std::min(best, dx * dx + dy * dy);
            }
            if (best < s2)
                modPlanar(x, y, z, op);
        }
}

// Counts op on the via edges whose pad on layer z would be too close to r: the via above z when up
// is set, else the one below. The default pad bounds the nodes to visit, then each node is
// measured with its real pad. With wireRun the parallel run follows the pad's size instead of the
// measured overlap.
void rtTrGrid::modMinSpacingCostVia(const Rect& r, int z, int op, bool up, bool wireRun, bool fixed)
{
    const int p = up ? z : z - 1;
    if (p < 0 || p > nz() - 2 || z < 0 || z >= nz() || !viaRules[size_t(p)].usable)
        return;
    const ViaRules& vr = viaRules[size_t(p)];
    const LayerRules& lr = layerRules[size_t(z)];
    const Rect pad = up ? vr.bottom : vr.top;
    const int64_t padW = int64_t(pad.x2) - pad.x1, padH = int64_t(pad.y2) - pad.y1;
    const bool hor = lr.dir == 1;
    const int64_t cross = hor ? padH : padW;
    const int w = lr.width;
    const bool hasA = w >= cross;
    int64_t a = 0;
    if (hasA) {
        const double g = gridValue();
        // Length that reaches the minimum area at wire width, rounded up to the grid: area 42100,
        // width 100 and grid 5 give 421, then 425.
        a = int64_t(g * std::ceil(double(lr.minArea) / double(widthOf(z)) / g));
    }
    const int64_t padLong = std::max({padW, padH, a});
    const bool minMode = fixed && hasA && fixedAtMinSpacing;
    int s0;
    if (minMode) {
        s0 = findMinSpacing(z);
    } else {
        // This run and the spacing from it only size the box of nodes; the loop looks the spacing
        // up again for each node.
        const int64_t run = wireRun || padLong < trLarger(r) ? padLong : trLarger(r);
        s0 = findSpacing(z, trClamp(std::max(trSmaller(pad), trSmaller(r))), trClamp(run));
    }
    const int sx = lr.eolSpace > 0 && padH < lr.eolWidth ? lr.eolSpace : 0;
    const int sy = lr.eolSpace > 0 && padW < lr.eolWidth ? lr.eolSpace : 0;
    const int64_t mx = std::max(s0, sx), my = std::max(s0, sy);
    // Range of via origins, hence the pad's far side is subtracted. With r.x1 at 1000, pad.x2 at
    // 60 and a reach of 100 it starts at 841, since at 840 the pad ends exactly 100 before the
    // shape.
    const Rect zone = trRect(int64_t(r.x1) - pad.x2 - mx + 1, int64_t(r.y1) - pad.y2 - my + 1,
                             int64_t(r.x2) - pad.x1 + mx - 1, int64_t(r.y2) - pad.y1 + my - 1);
    int xlo, ylo, xhi, yhi;
    idxBox(zone, xlo, ylo, xhi, yhi);
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x) {
            const Rect pd = viaPadAt(x, y, p, z, up);
            // Signed gaps: a negative value is the length by which the projections overlap. With
            // kx 80 and ky -200 the two shapes face each other for a run of 200.
            const int64_t kx = std::max(int64_t(r.x1) - pd.x2, int64_t(pd.x1) - r.x2);
            const int64_t ky = std::max(int64_t(r.y1) - pd.y2, int64_t(pd.y1) - r.y2);
            const int64_t gx = std::max<int64_t>(kx, 0), gy = std::max<int64_t>(ky, 0);
            int64_t run = -std::min(kx, ky);
            if (wireRun) {
                int64_t ex = int64_t(pd.x2) - pd.x1, ey = int64_t(pd.y2) - pd.y1;
                if (hasA)
                    (hor ? ex : ey) = std::max(hor ? ex : ey, a);
                // The deeper overlap is in y, so the wire passes beside the pad and the run is the
                // pad's whole height, even where r covers only part of it.
                if (ky <= 0 && ky <= kx)
                    run = ey;
                else if (kx <= 0 && kx <= ky)
                    run = ex;
            }
            const int s = minMode ? findMinSpacing(z)
                                  : findSpacing(z, trClamp(std::max(trSmaller(pd), trSmaller(r))), trClamp(run));
            if (gx * gx + gy * gy < trSq(s))
                modVia(x, y, p, op);
            // Runs even if the spacing test has already counted, so one shape can add several
            // counts to a via edge. Subtracting repeats the same tests and so takes back the same
            // number.
            modMinSpacingCostViaEol(r, pd, op, up, x, y, z);
        }
}

void rtTrGrid::modMinSpacingCostViaEol(const Rect& r, const Rect& pad, int op, bool up, int x, int y, int z)
{
    const LayerRules& lr = layerRules[size_t(z)];
    if (lr.eolSpace <= 0)
        return;
    const int p = up ? z : z - 1;
    const int64_t within = lr.eolWithin, space = lr.eolSpace;
    const int64_t padW = int64_t(pad.x2) - pad.x1, padH = int64_t(pad.y2) - pad.y1;
    // A narrow pad has its line ends at top and bottom. Each zone reaches eolSpace outwards and
    // eolWithin past both sides, and each zone that r enters counts once.
    if (padW < lr.eolWidth) {
        if (trInteriorsMeet(r, trRect(pad.x1 - within, pad.y2, pad.x2 + within, pad.y2 + space)))
            modVia(x, y, p, op);
        if (trInteriorsMeet(r, trRect(pad.x1 - within, pad.y1 - space, pad.x2 + within, pad.y1)))
            modVia(x, y, p, op);
    }
    if (padH < lr.eolWidth) {
        if (trInteriorsMeet(r, trRect(pad.x2, pad.y1 - within, pad.x2 + space, pad.y2 + within)))
            modVia(x, y, p, op);
        if (trInteriorsMeet(r, trRect(pad.x1 - space, pad.y1 - within, pad.x1, pad.y2 + within)))
            modVia(x, y, p, op);
    }
}

// Builds the zones in front of the line ends of r and charges the wires, and with vias set also
// the vias, that would enter them. Only a side shorter than eolWidth is an end: with a limit of
// 100, a shape 90 wide and 400 high gets zones above and below, one of 90 by 90 gets all four.
void rtTrGrid::modEolSpacingCost(const Rect& r, int z, int op, bool vias)
{
    if (z < 0 || z >= nz())
        return;
    const LayerRules& lr = layerRules[size_t(z)];
    if (lr.eolSpace <= 0)
        return;
    const int64_t within = lr.eolWithin, space = lr.eolSpace;
    Rect zones[4];
    int n = 0;
    if (int64_t(r.x2) - r.x1 < lr.eolWidth) {
        zones[n++] = trRect(r.x1 - within, r.y2, r.x2 + within, r.y2 + space);
        zones[n++] = trRect(r.x1 - within, r.y1 - space, r.x2 + within, r.y1);
    }
    if (int64_t(r.y2) - r.y1 < lr.eolWidth) {
        zones[n++] = trRect(r.x2, r.y1 - within, r.x2 + space, r.y2 + within);
        zones[n++] = trRect(r.x1 - space, r.y1 - within, r.x1, r.y2 + within);
    }
    // Kind 0 is a wire on z, kind 1 the via below with its top pad on z, kind 2 the via above with
    // its bottom pad on z.
    for (int i = 0; i < n; ++i)
        for (int kind = 0; kind < (vias ? 3 : 1); ++kind)
            modEolSpacingCostHelper(zones[i], z, op, kind);
}

void rtTrGrid::modEolSpacingCostHelper(const Rect& zone, int z, int op, int kind)
{
    int xlo, ylo, xhi, yhi;
    if (kind == 0) {
        idxBox(trGrow(zone, layerRules[size_t(z)].width / 2 - 1), xlo, ylo, xhi, yhi);
        for (int y = ylo; y <= yhi; ++y)
            for (int x = xlo; x <= xhi; ++x)
                modPlanar(x, y, z, op);
        return;
    }
    const int p = kind == 1 ? z - 1 : z;
    if (p < 0 || p > nz() - 2 || !viaRules[size_t(p)].usable)
        return;
    const ViaRules& vr = viaRules[size_t(p)];
    const Rect pad = kind == 1 ? vr.top : vr.bottom;
    idxBox(trRect(int64_t(zone.x1) - pad.x2 + 1, int64_t(zone.y1) - pad.y2 + 1, int64_t(zone.x2) - pad.x1 - 1,
                  int64_t(zone.y2) - pad.y1 - 1),
           xlo, ylo, xhi, yhi);
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x) {
            // The range was sized with the default pad. A node with its own via may have another
            // pad, so it is tested again with its real shape.
            if (apViasPlaced && apVias.count(nodeNum(x, y, p))
                && !trInteriorsMeet(viaPadAt(x, y, p, z, kind == 2), zone))
                continue;
            modVia(x, y, p, op);
        }
}

// Counts op for each cut of the default via that would lie closer to the given cut than the cut
// spacing. A via with two cuts that are both too near is counted twice at that node.
void rtTrGrid::modCutSpacingCost(const Rect& cut, int p, int op)
{
    if (p < 0 || p > nz() - 2)
        return;
    const ViaRules& vr = viaRules[size_t(p)];
    const int c = vr.cutSpacing;
    if (!vr.usable || c <= 0)
        return;
    Rect cb;
    for (const Rect& s : vr.cuts)
        cb = Rect(std::min(cb.x1, s.x1), std::min(cb.y1, s.y1), std::max(cb.x2, s.x2), std::max(cb.y2, s.y2));
    int xlo, ylo, xhi, yhi;
    idxBox(trRect(int64_t(cut.x1) - cb.x2 - c + 1, int64_t(cut.y1) - cb.y2 - c + 1, int64_t(cut.x2) - cb.x1 + c - 1,
                  int64_t(cut.y2) - cb.y1 + c - 1),
           xlo, ylo, xhi, yhi);
    const int64_t c2 = trSq(c);
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x)
            for (const Rect& s : vr.cuts)
                if (trDist2(trMoved(s, xs[size_t(x)], ys[size_t(y)]), cut) < c2)
                    modVia(x, y, p, op);
}

// Acts on the nodes within r, without any spacing margin. These are flags and not counters: one
// clearing call undoes the blocking by all earlier shapes there, so the order of calls matters.
void rtTrGrid::modBlockedPlanar(const Rect& r, int z, bool set)
{
    int xlo, ylo, xhi, yhi;
    idxBox(r, xlo, ylo, xhi, yhi);
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x)
            for (int d : {E, N, W, S})
                set ? setBlocked(x, y, z, d) : resetBlocked(x, y, z, d);
}

void rtTrGrid::modBlockedVia(const Rect& r, int z, bool set)
{
    int xlo, ylo, xhi, yhi;
    idxBox(r, xlo, ylo, xhi, yhi);
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x)
            for (int d : {U, D})
                set ? setBlocked(x, y, z, d) : resetBlocked(x, y, z, d);
}

void rtTrGrid::modPathCost(const Seg& seg, int op)
{
    const Rect b = seg.box();
    modMinSpacingCostPlanar(b, seg.z, op, false);
    modMinSpacingCostVia(b, seg.z, op, true, true, false);
    modMinSpacingCostVia(b, seg.z, op, false, true, false);
    if (seg.z < 0 || seg.z >= nz())
        return;
    const bool vertical = seg.x1 == seg.x2;
    // True when the segment follows the layer's direction, dir 1 being horizontal. Only then do
    // its ends get end-of-line zones; a vertical piece on a horizontal layer gets none.
    if (vertical != (layerRules[size_t(seg.z)].dir == 1))
        modEolSpacingCost(b, seg.z, op);
}

void rtTrGrid::modPathCost(const Via& via, int op)
{
    if (!via.via || via.z < 0 || via.z >= nz())
        return;
    Rect pads[2];
    std::vector<Rect> cuts;
    viaShapes(via.via, via.z, cdb::Point(via.x, via.y), pads[0], pads[1], &cuts);
    for (int k = 0; k < 2; ++k) {
        const int layer = via.z + k;
        if (pads[k].isEmpty() || layer >= nz())
            continue;
        modMinSpacingCostPlanar(pads[k], layer, op, false);
        modMinSpacingCostVia(pads[k], layer, op, true, false, false);
        modMinSpacingCostVia(pads[k], layer, op, false, false, false);
        modEolSpacingCost(pads[k], layer, op);
    }
    for (const Rect& c : cuts)
        modCutSpacingCost(c, via.z, op);
}

void rtTrGrid::modPatchCost(int z, const Rect& r, int op)
{
    modMinSpacingCostPlanar(r, z, op, false);
    modMinSpacingCostVia(r, z, op, true, true, false);
    modMinSpacingCostVia(r, z, op, false, true, false);
    modEolSpacingCost(r, z, op);
}

// Takes a net's own shapes back out of the costs and forgets them. The lists are cleared last
// because the subtraction needs the very shapes that were added. The ext lists are left alone and
// stay counted.
void rtTrGrid::ripUp(size_t net)
{
    if (net >= nets.size())
        return;
    Net& n = nets[net];
    for (const Seg& s : n.segs)
        modPathCost(s, drcSub);
    for (const Via& v : n.vias)
        modPathCost(v, drcSub);
    for (const Patch& p : n.patches)
        modPatchCost(p.first, p.second, drcSub);
    n.segs.clear();
    n.vias.clear();
    n.patches.clear();
}

// Phase 0 counts the fixed surroundings and blocks edges; any other phase counts the nets' present
// shapes and restricts the edges at pins. Counts only add up here, so repeating a phase counts its
// shapes twice.
void rtTrGrid::initCosts(int phase)
{
    if (phase == 0) {
        static const bool railZone = rtTrEnvLong("ZEVOZEDAR_TRGRID_RAILZONE", 1) != 0;
        for (int i = 0; i < nz(); ++i) {
            for (const Fixed& f : fixedShapes) {
                if (f.cut != -1 || f.z != i)
                    continue;
                modMinSpacingCostPlanar(f.box, i, fixedAdd, true);
                modMinSpacingCostVia(f.box, i, fixedAdd, true, false, true);
                modMinSpacingCostVia(f.box, i, fixedAdd, false, false, true);
                modEolSpacingCost(f.box, i, fixedAdd);
                modBlockedPlanar(f.box, i, true);
                modBlockedVia(f.box, i, true);
            }
            // Comes after the fixed shapes so that pins lying on blocked metal get their planar
            // edges back. Their via edges stay as they are.
            for (const Fixed& f : instPins) {
                if (f.z != i)
                    continue;
                modBlockedPlanar(f.box, i, false);
                if (i == 0) {
                    modMinSpacingCostPlanar(f.box, 0, fixedAdd, false);
                    modEolSpacingCost(f.box, 0, fixedAdd);
                }
            }
            // Comes after the pins, so special wires block again what the pins have just opened
            // beneath them.
            for (const Fixed& f : specialShapes) {
                if (f.cut != -1 || f.z != i)
                    continue;
                const bool run = !f.specialVia;
                modMinSpacingCostPlanar(f.box, i, fixedAdd, false);
                modMinSpacingCostVia(f.box, i, fixedAdd, true, run, false);
                modMinSpacingCostVia(f.box, i, fixedAdd, false, run, false);
                modEolSpacingCost(f.box, i, fixedAdd);
                if (!f.specialVia) {
                    modBlockedPlanar(f.box, i, true);
                    modBlockedVia(f.box, i, true);
                }
                // Around a rail, planar edges are blocked over the whole spacing zone and not just
                // priced. The growth matches modMinSpacingCostPlanar, 149 for width and spacing
                // 100. The bottom layer is exempt.
                if (railZone && f.rail && i != 0) {
                    const int w = layerRules[size_t(i)].width;
                    const int s = findSpacing(i, trClamp(std::max<int64_t>(w, trSmaller(f.box))),
                                              trClamp(trLarger(f.box)));
                    modBlockedPlanar(trGrow(f.box, int64_t(s) + w / 2 - 1), i, true);
                }
            }
            if (i + 1 < nz()) {
                for (const Fixed& f : fixedShapes)
                    if (f.cut == i)
                        modCutSpacingCost(f.box, i, fixedAdd);
                for (const Fixed& f : specialShapes)
                    if (f.cut == i)
                        modCutSpacingCost(f.box, i, fixedAdd);
            }
        }
        // Adds to the counts that instance pins on layer 0 got above, so for wires and line ends
        // there they weigh twice.
        for (const std::vector<Fixed>* list : {&instPins, &pins})
            for (const Fixed& f : *list) {
                modMinSpacingCostPlanar(f.box, f.z, fixedAdd, false);
                modMinSpacingCostVia(f.box, f.z, fixedAdd, true, false, false);
                modMinSpacingCostVia(f.box, f.z, fixedAdd, false, false, false);
                modEolSpacingCost(f.box, f.z, fixedAdd);
            }
        return;
    }
    for (const Net& n : nets) {
        for (const std::vector<Seg>* list : {&n.extSegs, &n.segs})
            for (const Seg& s : *list)
                modPathCost(s, drcAdd);
        for (const std::vector<Via>* list : {&n.extVias, &n.vias})
            for (const Via& v : *list)
                modPathCost(v, drcAdd);
        for (const std::vector<Patch>* list : {&n.extPatches, &n.patches})
            for (const Patch& p : *list)
                modPatchCost(p.first, p.second, drcAdd);
    }
    for (const Fixed& f : pins) {
        int xlo, ylo, xhi, yhi;
        idxBox(f.box, xlo, ylo, xhi, yhi);
        // Leaves a pin only the planar edges along its longer side: one of 200 by 100 keeps east
        // and west, while a square one counts as not wide and keeps north and south.
        const bool wide = int64_t(f.box.x2) - f.box.x1 > int64_t(f.box.y2) - f.box.y1;
        for (int y = ylo; y <= yhi; ++y)
            for (int x = xlo; x <= xhi; ++x) {
                setBlocked(x, y, f.z, U);
                setBlocked(x, y, f.z, D);
                setBlocked(x, y, f.z, wide ? N : E);
                setBlocked(x, y, f.z, wide ? S : W);
            }
    }
}
