// The evaluation of a via move of the path search: whether the cut may be
// placed at the current point, which of the cut's via choices to use and
// what the via costs beyond its plain cost.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rtTech.h"
#include "rtWideRects.h"

namespace {

// The point named by RT_VIADEBUG ("x,y"), read once per process; the trace
// is off when the variable is unset or not exactly two integers.
struct ViaTrace {
    // Turned on only after the whole text has parsed; x and y may hold a partial result while it
    // is false.
    bool on = false;
    int x = 0, y = 0;
};

const ViaTrace& viaTrace()
{
    // The static is initialised on the first call and shared from then on, so later changes to the
    // environment have no effect.
    static const ViaTrace s_trace = [] {
        ViaTrace t;
        const char* v = std::getenv("RT_VIADEBUG");
        int used = 0;
        // The %n stores how many characters were read and does not add to the count of 2.
        // Requiring the end of the string there rejects text such as "10,20x".
        if (v && std::sscanf(v, "%d,%d%n", &t.x, &t.y, &used) == 2 && v[used] == 0)
            t.on = true;
        return t;
    }();
    return s_trace;
}

cdb::Rect viaPadAt(const cdb::Rect& pad, const cdb::Point& p) { return rtRouteSearch::padAt(pad, p); }

} // namespace

// Tests the wide metal that a pad forms together with the path's own shapes. It passes when the
// option is off or the layer has no spacing table.
bool rtRouteSearch::ownWideClear(int z, const cdb::Rect& pad, const std::vector<cdb::Rect>& own) const
{
    const rtLayer& l = layer(z);
    if (!r.m_options.ownWide || !g.m_tables || l.m_tableWidths.empty())
        return true;
    return widePartsClear(z, own, pad, own);
}

// Has rtWideRects fill parts from the metal around box and tests each part against the grid. The
// shapes in own are handed to that test, and metal may hold more than own does, as in
// tablePadTest.
bool rtRouteSearch::widePartsClear(int z, const std::vector<cdb::Rect>& metal, const cdb::Rect& box,
                                   const std::vector<cdb::Rect>& own) const
{
    static thread_local std::vector<cdb::Rect> parts;
    rtWideRects(layer(z), metal, box, parts);
    for (const cdb::Rect& part : parts) {
        const bool inOne = std::any_of(metal.begin(), metal.end(), [&](const cdb::Rect& q) {
            return q.x1 <= part.x1 && part.x2 <= q.x2 && q.y1 <= part.y1 && part.y2 <= q.y2;
        });
        // A part lying wholly inside one input rectangle is skipped, since joining added nothing
        // to it. Two rectangles (0,0,300,100) and (0,100,300,200) contain no part that spans both,
        // so such a part is measured.
        if (!inOne && !g.rectClear(z, part, own, false, true))
            return false;
    }
    return true;
}

// True when the path reached this point by a via, so that another via here would stack on it. The
// checks for positive width and area also protect the division by width in tryVia.
bool rtRouteSearch::stackCounted() const
{
    const int p = ws.m_predecessor[cur];
    const rtLayer& l = layer(cz);
    if (r.m_options.stackWeight <= 0 || p < 0 || own(cur) || l.m_minArea <= 0 || l.m_width <= 0)
        return false;
    int pi, pj, pz;
    decodeNode(size_t(p), pi, pj, pz);
    return pi == cx && pj == cy && pz != cz;
}

// Tries the via through cut at cp, where next is whichever of the two nodes lies across from the
// current one. The default choice is priced first, then the other choices if own metal is
// involved, and the cheapest is pushed. Refusals are counted even when nothing can be pushed, so
// the early return must stay below the counting.
void rtRouteSearch::tryVia(int cut, size_t lowerNode, size_t upperNode, size_t next)
{
    const rtRoute3D::Costs& costs = r.m_costs;
    const rtRoute3D::Options& o = r.m_options;
    const int z = cut;
    const size_t c = size_t(cut);
    const rtLayer &lo = layer(z), &hi = layer(z + 1);
    // Penalties scale with the coarser of the two pitches, while the base cost uses the lower
    // layer's, so a via has the same base cost in both directions.
    const double maxPitch = std::max(lo.m_pitch, hi.m_pitch);
    const double base = lo.m_pitch * costs.viaCost;
    const bool up = next == upperNode;
    const bool lowerOwn = own(lowerNode), upperOwn = own(upperNode);
    const bool atOwn = lowerOwn || upperOwn;
    // Whether an end of the via is an access node: asked by the own-gap cost
    // only when the pads come near own metal, so not for every via.
    auto atAccess = [&] {
        const std::vector<size_t>& access = lists.v[2];
        return std::binary_search(access.begin(), access.end(), lowerNode)
            || std::binary_search(access.begin(), access.end(), upperNode);
    };
    // The pads' line ends need testing only where the via lands on own metal.
    const bool checkEnds = anyEol && o.ownVariants && atOwn;
    const std::vector<cdb::Rect>&ownLo = ownShapes(z), &ownHi = ownShapes(z + 1);
    const std::vector<cdb::Rect>& bottoms = g.m_viaBottoms[c];
    const std::vector<cdb::Rect>& tops = g.m_viaTops[c];
    const size_t n = bottoms.size();
    // Choice 0 and any index out of range mean the cut's default pad; topOf and currentPad follow
    // the same rule.
    auto bottomOf = [&](int v) { return viaPadAt(v <= 0 || size_t(v) >= n ? g.m_viaBottom[c] : bottoms[size_t(v)], cp); };
    auto topOf = [&](int v) { return viaPadAt(v <= 0 || size_t(v) >= tops.size() ? g.m_viaTop[c] : tops[size_t(v)], cp); };
    // A negative value means that no choice has been accepted, and the later steps act only on
    // extra >= 0. Zero is a via without penalties.
    double extra = -1.0;
    int variant = 0;
    double cutPenalty = 0.0;
    const ViaTrace& trace = viaTrace();
    const bool traced = trace.on && cp.x == trace.x && cp.y == trace.y;
    // A closed neighbour takes no push (pushNode returns at once): all that
    // is owed then is the count of a refused via, and the stack counts where
    // the via would stack on the one the path just came through.
    const bool countOnly = ws.m_state[next] == 2 && !traced && !stackCounted();

    // Cut spacing to existing vias and to the path's own earlier cut.
    if (o.viaSpacing && !countOnly) {
        const int64_t w = int64_t(g.m_viaCut[c].x2) - g.m_viaCut[c].x1;
        const int64_t h = int64_t(g.m_viaCut[c].y2) - g.m_viaCut[c].y1;
        const int64_t s = r.m_tech->m_cuts[c].spacing;
        // Two cuts further apart than this in x or y cannot break the spacing, so it bounds both
        // searches. With 100 by 100 cuts and a spacing of 120 the reach is 220.
        const int64_t reach = std::max(w, h) + s;
        auto tooClose = [&](int64_t dx, int64_t dy) {
            const int64_t gx = std::max<int64_t>(0, std::abs(dx) - w), gy = std::max<int64_t>(0, std::abs(dy) - h);
            // Compares squared gaps and so avoids a root. With the same cuts, an offset of 150,150
            // leaves gaps of 50,50 and 5000 is below 14400: too close. An offset of 200,200 gives
            // 20000 and passes.
            return gx * gx + gy * gy < s * s;
        };
        const size_t slot = size_t(z - zlo);
        if (slot < existingVias.size()) {
            const std::vector<cdb::Point>& pts = existingVias[slot];
            // Needs the points sorted by x, both for this search and for the loop's stop
            // condition.
            auto it = std::lower_bound(pts.begin(), pts.end(), int64_t(cp.x) - reach,
                                       [](const cdb::Point& p, int64_t v) { return p.x < v; });
            for (; it != pts.end() && it->x <= int64_t(cp.x) + reach; ++it) {
                // A via at this very point is the same location and not a neighbour to keep away
                // from.
                if (*it == cp || std::abs(int64_t(it->y) - cp.y) > reach)
                    continue;
                if (tooClose(int64_t(it->x) - cp.x, int64_t(it->y) - cp.y)) {
                    cutPenalty = costs.viaCutSpacing * maxPitch;
                    break;
                }
            }
        }
        // Skipped when an existing via has already earned the penalty, which is charged at most
        // once.
        if (cutPenalty == 0.0 && ws.m_predecessor[cur] >= 0) {
            // Back along the path, each node decoded once: the current
            // node's point and layer are known.
            size_t a = cur;
            cdb::Point pa = cp;
            int za = cz;
            // Looks back at most eight steps and stops sooner once the path is out of reach, so
            // the cost per via stays bounded.
            for (int k = 0; k < 8; ++k) {
                const int b = ws.m_predecessor[a];
                if (b < 0)
                    break;
                if (std::abs(int64_t(pa.x) - cp.x) > reach || std::abs(int64_t(pa.y) - cp.y) > reach)
                    break;
                int bi, bj, zb;
                decodeNode(size_t(b), bi, bj, zb);
                // Finds the nearest earlier crossing of this same cut at another point. The search
                // ends there, whether or not it is too close.
                if (za != zb && std::min(za, zb) == z && pa != cp) {
                    if (tooClose(int64_t(pa.x) - cp.x, int64_t(pa.y) - cp.y))
                        cutPenalty = costs.viaCutSpacing * maxPitch;
                    break;
                }
                a = size_t(b);
                pa = cdb::Point(g.m_xs[size_t(bi)], g.m_ys[size_t(bj)]);
                za = zb;
            }
        }
    }

    const bool tableMode = g.m_tables;
    // The hard form of the table test: it measures only layers marked as blocked, and a failure
    // there refuses the via. tableClear makes the same measurements on both layers, but a failure
    // there only costs.
    auto tableBlocked = [&](int v) {
        auto blocked = [&](int layerZ) {
            const size_t s = size_t(layerZ - zlo);
            return s < r.m_tableBlocked.size() && r.m_tableBlocked[s];
        };
        if (blocked(z)) {
            const cdb::Rect pad = bottomOf(v);
            if (!g.rectClear(z, pad, ownLo, false, true) || (lowerOwn && !ownWideClear(z, pad, ownLo)))
                return true;
        }
        if (blocked(z + 1)) {
            const cdb::Rect pad = topOf(v);
            if (!g.rectClear(z + 1, pad, ownHi, false, true) || (upperOwn && !ownWideClear(z + 1, pad, ownHi)))
                return true;
        }
        return false;
    };
    auto tableClear = [&](int v) {
        const cdb::Rect b = bottomOf(v), t = topOf(v);
        return g.rectClear(z, b, ownLo, false, true) && (!lowerOwn || ownWideClear(z, b, ownLo))
            && g.rectClear(z + 1, t, ownHi, false, true) && (!upperOwn || ownWideClear(z + 1, t, ownHi));
    };
    // Each pad is tested only on a layer where its node is own.
    auto padEndsOk = [&](int v) {
        if (lowerOwn && !g.padEndsClear(z, bottomOf(v), ownLo))
            return false;
        if (upperOwn && !g.padEndsClear(z + 1, topOf(v), ownHi))
            return false;
        return true;
    };
    auto viaGapCost = [&](int v) {
        if (!o.ownGapCost)
            return 0.0;
        const int m = std::max(ownProximity(z, bottomOf(v), ownA, -1), ownProximity(z + 1, topOf(v), ownA, -1));
        // The worse of the two layers decides. A level of 2 costs ownGap even at an access node,
        // while a level of 1 is forgiven there.
        return m == 2 ? costs.ownGap * maxPitch : m == 1 && !atAccess() ? costs.ownNear * maxPitch : 0.0;
    };
    auto softTerm = [&](int k) {
        const double count = softValue(k);
        return count > 0 ? count * o.softWeight * costs.viaCost * maxPitch : 0.0;
    };
    // The pad on the current layer: going up, the path stands on the lower layer and so uses the
    // bottom pad. It is still relative, and the callers place it at cp where needed.
    auto currentPad = [&](int v) {
        const std::vector<cdb::Rect>& list = up ? bottoms : tops;
        const cdb::Rect& first = up ? g.m_viaBottom[c] : g.m_viaTop[c];
        return v <= 0 || size_t(v) >= list.size() ? first : list[size_t(v)];
    };

    const bool cutOk = cutTest(z, lowerNode, upperNode);
    const bool flagBlock = tableFlagTest(z, lowerNode, upperNode);
    // A via is counted under one reason, and a failed cut test takes precedence over a table
    // block.
    if (!cutOk)
        r.m_stats[6] += 1;
    else if (tableMode && r.m_blockInForce && (flagBlock || (atOwn && tableBlocked(0))))
        r.m_stats[7] += 1;

    if (countOnly)
        return;
    // The default being refused leaves extra at -1, and the other choices may still be accepted
    // below.
    const bool refused = !cutOk || (tableMode && r.m_blockInForce && (flagBlock || (atOwn && tableBlocked(0))));
    if (!refused) {
        const bool tableHit = tableMode && tablePadTest(cz, viaPadAt(currentPad(0), cp), cur);
        const bool padsBlocked = atOwn
            && !(g.rectClear(z, bottomOf(0), ownLo, true, false) && g.rectClear(z + 1, topOf(0), ownHi, true, false));
        bool eolFlag = false;
        if (anyEol) {
            // A flag on an end that is not own settles the matter without measuring; otherwise the
            // pads themselves are tested.
            if (!g.m_eolFlags.empty()
                && (((g.flagsAt(lowerNode, 1) & rtGrid3D::ViaUp) && !lowerOwn)
                    || ((g.flagsAt(upperNode, 1) & rtGrid3D::ViaDown) && !upperOwn)))
                eolFlag = true;
            else
                eolFlag = !padEolTest(currentPad(0)) || (checkEnds && !padEndsOk(0)) || padsBlocked;
        }
        bool tableFlag = false;
        if (tableMode) {
            if (!g.m_tableFlags.empty()
                && (((g.flagsAt(lowerNode, 2) & rtGrid3D::ViaUp) && !lowerOwn)
                    || ((g.flagsAt(upperNode, 2) & rtGrid3D::ViaDown) && !upperOwn)))
                tableFlag = true;
            else
                tableFlag = (atOwn && !tableClear(0)) || tableHit;
        }
        extra = (eolFlag ? costs.endOfLine * maxPitch : 0.0) + (tableFlag ? costs.viaPadTable * maxPitch : 0.0)
            + viaGapCost(0) + cutPenalty;
        if (softEdgesOn)
            extra += softTerm(g.softVia(lowerNode, true) + g.softVia(upperNode, false));
    }

    // Other choices are worth trying only if the default was refused or carries a penalty, as
    // nothing can beat a cost of zero. They are limited to vias that touch own metal.
    if (o.ownVariants && atOwn && extra != 0.0 && n >= 2) {
        for (size_t v = 1; v < n; ++v) {
            const int vi = int(v);
            if (!g.viaClear(z, vi, cp, ownLo, ownHi))
                continue;
            if (tableMode && r.m_blockInForce && tableBlocked(vi))
                continue;
            const bool hit = tableMode && tablePadTest(cz, viaPadAt(currentPad(vi), cp), cur);
            bool eolFlag = false;
            // The grid flags are not consulted here; each choice is judged by measuring its own
            // pads.
            if (anyEol)
                eolFlag = !(g.rectClear(z, bottomOf(vi), ownLo, true, false)
                            && g.rectClear(z + 1, topOf(vi), ownHi, true, false) && padEolTest(currentPad(vi))
                            && padEndsOk(vi));
            const bool tableFlag = tableMode && (hit || !tableClear(vi));
            double cost = (eolFlag ? costs.endOfLine * maxPitch : 0.0)
                + (tableFlag ? costs.viaPadTable * maxPitch : 0.0) + viaGapCost(vi) + cutPenalty;
            if (softEdgesOn)
                cost += softTerm(g.softRectCount(z, bottomOf(vi), ownLo) + g.softRectCount(z + 1, topOf(vi), ownHi));
            // Only a strictly lower cost replaces the current best, so on a tie the earlier choice
            // stays. After a refused default the first choice to get this far is taken.
            if (extra < 0 || cost < extra) {
                extra = cost;
                variant = vi;
                if (cost == 0.0)
                    break;
            }
        }
    }

    if (traced) {
        std::fprintf(stderr,
                     "VIADEBUG cut %d at %d,%d: up %d atOwn %d (lower %d upper %d) anyEol %d checkEnds %d variants %d "
                     "viaOk %d -> best %.1f variant %d\n",
                     cut, cp.x, cp.y, up ? 1 : 0, atOwn ? 1 : 0, lowerOwn ? 1 : 0, upperOwn ? 1 : 0, anyEol ? 1 : 0,
                     checkEnds ? 1 : 0, int(n), cutOk ? 1 : 0, extra, variant);
        for (size_t v = 0; v < n; ++v) {
            const cdb::Rect b = bottomOf(int(v)), tp = topOf(int(v));
            std::fprintf(stderr,
                         "VIADEBUG   v%d below %d,%d %d,%d above %d,%d %d,%d: endsOk %d below ends %d above ends %d "
                         "rectClear below %d above %d\n",
                         int(v), b.x1, b.y1, b.x2, b.y2, tp.x1, tp.y1, tp.x2, tp.y2, padEndsOk(int(v)) ? 1 : 0,
                         g.padEndsClear(z, b, ownLo) ? 1 : 0, g.padEndsClear(z + 1, tp, ownHi) ? 1 : 0,
                         g.rectClear(z, b, ownLo, true, false) ? 1 : 0, g.rectClear(z + 1, tp, ownHi, true, false) ? 1 : 0);
        }
        for (const cdb::Rect& o : ownLo)
            if (int64_t(o.x1) < int64_t(cp.x) + 2000 && int64_t(o.x2) > int64_t(cp.x) - 2000
                && int64_t(o.y1) < int64_t(cp.y) + 2000 && int64_t(o.y2) > int64_t(cp.y) - 2000)
                std::fprintf(stderr, "VIADEBUG   own below %d,%d %d,%d\n", o.x1, o.y1, o.x2, o.y2);
    }

    // A via stacked on the previous via: its pads on this layer must reach
    // the minimum area, or some bar of metal next to them must fit.
    const rtLayer& l = layer(cz);
    // Runs after the choice is final, because the area depends on the pad actually picked.
    if (extra >= 0 && stackCounted()) {
        const int pz = layerOf(size_t(ws.m_predecessor[cur]));
        // Coming from below, the earlier via left its top pad on this layer; coming from above,
        // its bottom pad.
        const cdb::Rect prev = pz < cz ? viaPadAt(g.m_viaTop[size_t(cz - 1)], cp) : viaPadAt(g.m_viaBottom[size_t(cz)], cp);
        const cdb::Rect mine = up ? bottomOf(variant) : topOf(variant);
        r.m_stackStats[0] += 1;
        if (rtGrid3D::unionArea({prev, mine}) < l.m_minArea) {
            // The length a wire-wide bar needs to reach the minimum area, less the width its two
            // half-width ends supply. For an area of 40000 and a width of 100, need is 400 and ext
            // is 300, so the bar is 400 long.
            const int64_t wdt = l.m_width, need = l.m_minArea / wdt, ext = std::max<int64_t>(0, need - wdt),
                          half = wdt / 2;
            // The bar is tried centred on the via, then running forward from it, then backward.
            const int64_t starts[3] = {-(ext / 2), 0, -ext};
            bool clear = false;
            for (int dir = 0; dir < 2 && !clear; ++dir) {
                // The first pass lies along the layer's preferred direction, the second across it.
                const bool alongX = (dir == 0) == l.m_horizontal;
                for (int64_t st : starts) {
                    const cdb::Rect bar = alongX
                        ? cdb::Rect(int(cp.x + st - half), int(cp.y - half), int(cp.x + st + ext + half),
                                    int(cp.y + half))
                        : cdb::Rect(int(cp.x - half), int(cp.y + st - half), int(cp.x + half),
                                    int(cp.y + st + ext + half));
                    if (g.rectClear(cz, bar, ownShapes(cz), false, tableMode)) {
                        clear = true;
                        break;
                    }
                }
            }
            if (!clear) {
                // No room for a bar makes the via dearer but does not refuse it.
                extra += l.m_pitch * o.stackWeight;
                r.m_stackStats[1] += 1;
            }
        }
    }
    // Charged once even when both pads hit.
    if (extra >= 0 && !r.m_softBins.empty()
        && (r.softPadHit(z, bottomOf(variant)) || r.softPadHit(z + 1, topOf(variant))))
        extra += o.softPartWeight * costs.softPad * maxPitch;
    const double scale = o.boxViaScale ? costs.viaCost : 1.0;
    if (extra >= 0 && costBoxesOn && o.boxHistory) {
        // Adds what the pad costs beyond the plain box cost at each end that is not own. The
        // difference is cut off at zero so that it cannot lower the price.
        for (size_t m : {next, next == upperNode ? lowerNode : upperNode})
            if (!own(m))
                extra += std::max(0.0, double(ws.m_boxPadCost[m]) - double(ws.m_boxCost[m])) * scale;
    }
    // Set for this one push and restored after it, as pushMove does, because later moves share the
    // member.
    stepScale = scale;
    if (extra >= 0)
        pushNodeAt(next, cx, cy, up ? z + 1 : z, base, extra, variant);
    stepScale = 1.0;
}
