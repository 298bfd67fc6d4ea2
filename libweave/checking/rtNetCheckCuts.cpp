// The spacing of one net's cuts: against the cuts of other metal near them
// and against each other, cut layer by cut layer.

#include <algorithm>
#include <climits>
#include <cstdint>

#include "rtNetCheck.h"
#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

thread_local std::vector<cdb::Rect> t_OwnCuts;
thread_local std::vector<rtCheckObj> t_FoundCuts;
thread_local std::vector<const rtCheckObj*> t_OtherCuts;
thread_local std::vector<unsigned> t_CutHits;

// a clipped to b grown by g; empty (low corner past the high one) when they
// do not meet.
cdb::Rect clippedTo(const cdb::Rect& a, const cdb::Rect& b, int64_t g)
{
    const cdb::Rect z = rtCheckGrown(b, g);
    return cdb::Rect(std::max(a.x1, z.x1), std::max(a.y1, z.y1), std::min(a.x2, z.x2), std::min(a.y2, z.y2));
}

} // namespace

void rtNetCheck::checkCutPair(const cdb::Rect& a, const cdb::Rect& b, cdb::net* other, int spacing)
{
    const int64_t dx = std::max(int64_t(a.x1) - b.x2, int64_t(b.x1) - a.x2);
    const int64_t dy = std::max(int64_t(a.y1) - b.y2, int64_t(b.y1) - a.y2);
    const int64_t s = spacing;
    // Overlapping or abutting cuts are one cut (between two nets the metal
    // around them is a short).
    if (dx <= 0 && dy <= 0)
        return;
    const bool close = dx <= 0 ? dy < s : dy <= 0 ? dx < s : dx * dx + dy * dy < s * s;
    if (!close)
        return;
    cdb::Rect box;
    for (const cdb::Rect& part : {clippedTo(a, b, s), clippedTo(b, a, s)})
        if (part.x1 <= part.x2 && part.y1 <= part.y2)
            box.unionWith(part);
    addMarker(4, box, cdb::Rect(0, 0, 1, 1), false, other, true);
}

void rtNetCheck::otherCuts(size_t cut, const cdb::Rect& q, std::vector<const rtCheckObj*>& out)
{
    out.clear();
    if (m_cx.area) {
        if (!m_cx.nearCuts || cut >= m_cx.nearCuts->size() || cut >= m_cx.cutIndex.size())
            return;
        const std::vector<rtCheckObj>& objs = (*m_cx.nearCuts)[cut];
        rtNearIndexQuery(m_cx.cutIndex[cut], objs, q, t_CutHits);
        for (unsigned k : t_CutHits)
            out.push_back(&objs[k]);
        return;
    }
    t_FoundCuts.clear();
    checkFindCuts(m_cx.view, *m_cx.tech, cut, q, t_FoundCuts);
    for (const rtCheckObj& o : t_FoundCuts)
        out.push_back(&o);
}

void rtNetCheck::cutChecks(const rtCheckNetMetal& metal)
{
    const rtTech& tech = *m_cx.tech;
    m_own = &metal.own;
    m_pins = nullptr;
    m_rule = nullptr;
    for (size_t c = 0; c < tech.m_cuts.size() && c < metal.cuts.size(); ++c) {
        const int s = tech.m_cuts[c].spacing;
        if (s <= 0 || metal.cuts[c].empty())
            continue;
        // Markers name the router layer below the cut.
        m_layer = c;
        std::vector<cdb::Rect>& own = t_OwnCuts;
        own = metal.cuts[c];
        if (m_cx.area) {
            const cdb::Rect near = rtCheckGrown(*m_cx.area, s);
            own.erase(std::remove_if(own.begin(), own.end(), [&](const cdb::Rect& r) { return !rtOverlapsOpen(r, near); }),
                      own.end());
        }
        for (size_t i = 0; i < own.size(); ++i) {
            // The net's own cuts: each pair once.
            for (size_t j = i + 1; j < own.size(); ++j)
                checkCutPair(own[i], own[j], nullptr, s);
            otherCuts(c, rtCheckGrown(own[i], s), t_OtherCuts);
            for (const rtCheckObj* o : t_OtherCuts) {
                if (ownMetal(o->top, o->net, o->holder, o->placement))
                    continue;
                for (const cdb::Rect& b : o->rects)
                    checkCutPair(own[i], b, o->reportNet, s);
            }
        }
    }
}
