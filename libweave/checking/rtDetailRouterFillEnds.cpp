// Removing line ends that face the net's own metal: a wire end just past
// own metal is pulled back flush with it, other ends are filled up to the
// metal they face so that the end disappears into one shape.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtMessages.h"
#include "rtOwnLineEnds.h"
#include "rtTech.h"

namespace {

std::atomic<int> s_endPrints{0};

// A rectangle read along an end's edge (a: along, c: across).
struct EndSpan {
    int64_t alo, ahi, clo, chi;
};

EndSpan feSpan(const cdb::Rect& r, int side)
{
    return side < 2 ? EndSpan{r.y1, r.y2, r.x1, r.x2} : EndSpan{r.x1, r.x2, r.y1, r.y2};
}

} // namespace

bool rtDetailRouter::trimLineEnd(NetState& state, const NetMetal& end, int side, int64_t c, int64_t target,
                                 int half, bool find)
{
    rtRoutedPath::Wire& w = state.pieces[size_t(end.piece)].path.wires[size_t(end.wire)];
    const size_t np = w.points.size();
    if (np < 2)
        return false;
    const bool forward = side == 0 || side == 2;
    // The wire's two ends: its first point with its first segment, then its
    // last point with its last segment.
    for (int which = 0; which < 2; ++which) {
        cdb::Point& p0 = which == 0 ? w.points[0] : w.points[np - 1];
        const cdb::Point& p1 = which == 0 ? w.points[1] : w.points[np - 2];
        const int64_t ext = (which == 0 ? w.flushFirst : w.flushLast) ? 0 : half;
        // The segment must run across the edge line.
        const bool across = side < 2 ? p0.y == p1.y : p0.x == p1.x;
        if (!across)
            continue;
        const int64_t a0 = side < 2 ? p0.x : p0.y, a1 = side < 2 ? p1.x : p1.y;
        if (forward ? !(a0 + ext == c && a0 >= a1) : !(a0 - ext == c && a0 <= a1))
            continue;
        const int64_t moved = forward ? target - ext : target + ext;
        if (forward ? !(moved > a1) : !(moved < a1))
            continue;
        if (!find)
            (side < 2 ? p0.x : p0.y) = int(moved);
        return true;
    }
    return false;
}

int rtDetailRouter::fillNetEnds(NetState& state, int& left, bool commit)
{
    if (state.pieces.empty() || !m_tech)
        return 0;
    const bool find = t_FillFind;
    std::vector<NetMetal> boxes;
    std::vector<size_t> index;
    std::vector<cdb::Rect> rects, accepted, cover, items, wireBoxes, near;
    const std::vector<cdb::Rect> noBoxes;
    std::vector<rtOwnEnd> ends;
    std::vector<rtFillWire> wires;
    int removed = 0;
    for (int round = 0; round < 2; ++round) {
        netMetal(state, boxes, true);
        int removedNow = 0, leftNow = 0;
        for (int z = 0; z < int(m_tech->m_layers.size()); ++z) {
            const rtLayer& l = m_tech->m_layers[size_t(z)];
            if (l.m_eolSpace < 1 || l.m_eolWidth < 1)
                continue;
            // Pin boxes first, then routed ones: ends are reported only where
            // routed metal forms or faces them.
            index.clear();
            rects.clear();
            for (int routedPass = 0; routedPass < 2; ++routedPass)
                for (size_t i = 0; i < boxes.size(); ++i) {
                    const NetMetal& m = boxes[i];
                    if (m.layer == z && (m.piece >= 0) == (routedPass == 1) && m.box.x1 < m.box.x2
                        && m.box.y1 < m.box.y2) {
                        index.push_back(i);
                        rects.push_back(m.box);
                    }
                }
            const size_t firstNew = size_t(std::count_if(index.begin(), index.end(),
                                                         [&](size_t i) { return boxes[i].piece < 0; }));
            if (firstNew == rects.size())
                continue;
            const int bu = rtFillWidth(l.m_width), half = bu / 2;
            const int64_t reach = int64_t(l.m_spacing) + 2 * int64_t(bu);
            rtOwnLineEnds(l, rects, firstNew, ends);
            accepted.clear();
            for (const rtOwnEnd& e : ends) {
                const int s = e.side;
                const bool forward = s == 0 || s == 2;
                const int64_t c = s < 2 ? e.edge.x1 : e.edge.y1;
                const int64_t lo = s < 2 ? e.edge.y1 : e.edge.x1, hi = s < 2 ? e.edge.y2 : e.edge.x2;
                const NetMetal& mE = boxes[index[e.endIndex]];
                const NetMetal& mF = boxes[index[e.facingIndex]];
                const EndSpan E = feSpan(rects[e.endIndex], s);
                const EndSpan F = feSpan(rects[e.facingIndex], s);
                const int64_t d = e.distance;

                if (m_options.trimLineEnds && mE.piece >= 0 && mE.wire >= 0) {
                    // Own metal just behind the end, within half a wire,
                    // spanning the whole edge: the end may pull back to it.
                    bool have = false;
                    int64_t target = 0;
                    for (size_t r = 0; r < rects.size(); ++r) {
                        if (r == e.endIndex)
                            continue;
                        const EndSpan R = feSpan(rects[r], s);
                        if (!(R.alo <= lo && hi <= R.ahi) || R.clo >= R.chi
                            || !(R.clo < E.chi && E.clo < R.chi))
                            continue;
                        if (forward && R.chi >= c - half && R.chi < c && (!have || R.chi > target)) {
                            target = R.chi;
                            have = true;
                        } else if (!forward && R.clo > c && R.clo <= c + half && (!have || R.clo < target)) {
                            target = R.clo;
                            have = true;
                        }
                    }
                    if (have && trimLineEnd(state, mE, s, c, target, half, find)) {
                        if (find)
                            return 1;
                        ++removedNow;
                        continue;
                    }
                }

                int64_t clo, chi, alo, ahi;
                if (d < 1) {
                    if (std::min(hi, F.ahi) > std::max(lo, F.alo))
                        continue;
                    // Walk back from the edge through the end's own metal
                    // along the edge cell nearest the facing rectangle.
                    const int64_t probe = F.alo < hi ? lo : hi - 1;
                    int64_t cur = c;
                    for (bool changed = true; changed;) {
                        changed = false;
                        for (const cdb::Rect& rr : rects) {
                            const EndSpan R = feSpan(rr, s);
                            if (!(R.alo <= probe && probe < R.ahi))
                                continue;
                            int64_t next = cur;
                            if (forward && R.clo < cur && cur <= R.chi && c - reach < cur)
                                next = std::max(c - reach, R.clo);
                            else if (!forward && R.clo <= cur && cur < R.chi && cur < c + reach)
                                next = std::min(c + reach, R.chi);
                            if (next != cur) {
                                cur = next;
                                changed = true;
                            }
                        }
                    }
                    if (F.alo >= hi) {
                        alo = hi;
                        ahi = F.alo;
                    } else {
                        alo = F.ahi;
                        ahi = lo;
                    }
                    if (forward) {
                        clo = std::max(F.clo, cur);
                        chi = c;
                    } else {
                        clo = c;
                        chi = std::min(F.chi, cur);
                    }
                    if (ahi - alo >= l.m_spacing) {
                        if (forward)
                            clo = std::max(clo, c - bu);
                        else
                            chi = std::min(chi, c + bu);
                    }
                } else {
                    clo = forward ? c : c - d;
                    chi = forward ? c + d : c;
                    alo = lo;
                    ahi = hi;
                    const int64_t overlap = std::min(hi, F.ahi) - std::max(lo, F.alo);
                    if (overlap < std::min<int64_t>(bu, hi - lo)) {
                        alo = std::min(lo, std::max(std::min(lo, F.ahi) - bu, F.alo));
                        ahi = std::max(hi, std::min(std::max(F.alo, hi) + bu, F.ahi));
                    }
                }
                if (alo >= ahi || clo >= chi) {
                    if (find)
                        return 1;
                    ++leftNow;
                    continue;
                }
                cdb::Rect fill = s < 2 ? cdb::Rect(int(clo), int(alo), int(chi), int(ahi))
                                       : cdb::Rect(int(alo), int(clo), int(ahi), int(chi));
                if (d >= 1 && (F.ahi == lo || F.alo == hi)) {
                    // F lies beside the end's extent, meeting it at a corner:
                    // the fill widened to reach into F may leave a slit
                    // between its far part and other metal of the net. Run
                    // along the end's own width to F's far side instead, so
                    // that the fill and F meet along F's whole side and end
                    // flush with it (no new line end).
                    const int64_t flo = forward ? c : F.clo, fhi = forward ? F.chi : c;
                    const cdb::Rect along = s < 2 ? cdb::Rect(int(flo), int(lo), int(fhi), int(hi))
                                                  : cdb::Rect(int(lo), int(flo), int(hi), int(fhi));
                    near = rects;
                    near.insert(near.end(), accepted.begin(), accepted.end());
                    if (flo < fhi && rtFillMakesNotch(l, fill, near) && !rtFillMakesNotch(l, along, near))
                        fill = along;
                }
                cover = rects;
                cover.insert(cover.end(), accepted.begin(), accepted.end());
                cover.emplace_back(0, 0, 1, 1);
                if (rtFillCovered(fill, cover))
                    continue;
                if (find)
                    return 1;

                // Wires inside metal and the fill box first, along its longer
                // side, then its shorter; else the stack regardless.
                cover.back() = fill;
                const int fw = fill.x2 - fill.x1, fh = fill.y2 - fill.y1;
                const int mode = rtFillModes(fill, fw >= fh, bu, cover, wires, m_tech->m_grid);
                wireBoxes.clear();
                for (const rtFillWire& w : wires)
                    wireBoxes.push_back(w.box);
                items = rects;
                items.insert(items.end(), accepted.begin(), accepted.end());
                items.insert(items.end(), wireBoxes.begin(), wireBoxes.end());
                const int longer = std::max(fw, fh);
                const int sp = l.spacingFor(d < 1 ? 2 * bu : std::min(fw, fh), longer);
                const bool ok = fillStackClear(state, z, fill, sp, mode == 2 ? wireBoxes : noBoxes,
                                               l.spacingFor(2 * bu, longer), items);
                if (!ok) {
                    if (rtFillDebugAllows("RT_ENDDEBUG", s_endPrints)) {
                        const cdb::Rect& fr = rects[e.facingIndex];
                        rtNote("  end left %s z%d %s dir %d edge %d,%d %d,%d hit %d,%d %d,%d d %d fill %d,%d %d,%d\n",
                               state.net ? state.net->name() : "", z, "other metal near", s, e.edge.x1, e.edge.y1,
                               e.edge.x2, e.edge.y2, fr.x1, fr.y1, fr.x2, fr.y2, e.distance, fill.x1, fill.y1,
                               fill.x2, fill.y2);
                    }
                    ++leftNow;
                    continue;
                }
                const int64_t piece = mE.piece >= 0 ? mE.piece : mF.piece;
                if (piece < 0)
                    continue;
                rtFillAppend(state.pieces[size_t(piece)].path, z, wires);
                accepted.push_back(fill);
                ++removedNow;
            }
        }
        removed += removedNow;
        // Only the last round's leftovers count: a second round sees them again.
        if (removedNow == 0 || round == 1) {
            left += leftNow;
            break;
        }
    }
    if (commit && removed > 0)
        commitNet(state);
    return removed;
}
