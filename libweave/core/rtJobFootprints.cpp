// The footprints that the job runners keep apart, the reach that callers
// grow them by, and the guard that keeps search arrays between passes.

#include <algorithm>

#include "rtDetailRouter.h"
#include "rtTech.h"

rtDetailRouter::KeepSpares::KeepSpares()
{
    rtGrid3D::keepSpares(true);
}

// Runs also when a pass ends by an exception, so keeping is switched off and the spares are
// dropped either way.
rtDetailRouter::KeepSpares::~KeepSpares()
{
    rtGrid3D::keepSpares(false);
    rtGrid3D::dropSpares();
    rtRoute3D::Workspace::dropSpare();
}

// Appends to out without clearing it; a net without terminals adds nothing, even if it has pieces.
void rtDetailRouter::netFootprint(size_t net, bool detailed, std::vector<cdb::Rect>& out) const
{
    const NetState& ns = m_nets[net];
    if (ns.terminals.empty())
        return;
    int margin = 0;
    // Half the side of the square put around each terminal in detailed mode: shortSpan 3 with a
    // largest pitch of 200 gives 600.
    if (m_options.shortSpan > 0) {
        int pitch = 0;
        for (const rtLayer& layer : m_tech->m_layers)
            pitch = std::max(pitch, layer.m_pitch);
        margin = m_options.shortSpan * pitch;
    }
    // Starts at a real terminal, so the box is not stretched to the origin.
    cdb::Rect bound(ns.terminals.front().point.x, ns.terminals.front().point.y, ns.terminals.front().point.x,
                    ns.terminals.front().point.y);
    auto extend = [&bound](const cdb::Point& p) {
        bound.x1 = std::min(bound.x1, p.x);
        bound.y1 = std::min(bound.y1, p.y);
        bound.x2 = std::max(bound.x2, p.x);
        bound.y2 = std::max(bound.y2, p.y);
    };
    for (const Terminal& t : ns.terminals) {
        extend(t.point);
        if (detailed)
            out.emplace_back(t.point.x - margin, t.point.y - margin, t.point.x + margin, t.point.y + margin);
    }
    for (const Piece& piece : ns.pieces)
        for (const rtRoutedPath::Wire& wire : piece.path.wires)
            for (size_t i = 1; i < wire.points.size(); ++i) {
                const cdb::Point& a = wire.points[i - 1];
                const cdb::Point& b = wire.points[i];
                extend(a);
                extend(b);
                if (detailed)
                    out.emplace_back(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                     std::max(a.y, b.y));
            }
    // The single box spans terminals and wires but not guides; those are added only in detailed
    // mode.
    if (!detailed) {
        out.push_back(bound);
        return;
    }
    for (const rtGuide& guide : ns.guides)
        out.push_back(guide.box);
}

// Both results are maxima over the layers and may come from different ones. Reach sums three
// distances per layer first: 100 + 20 + 30 on one and 120 + 0 + 0 on another give 150.
void rtDetailRouter::reachOf(int& pitch, int& reach) const
{
    pitch = 0;
    reach = 0;
    for (const rtLayer& layer : m_tech->m_layers) {
        pitch = std::max(pitch, layer.m_pitch);
        reach = std::max(reach, layer.maxSpacing() + layer.m_eolSpace + layer.m_eolWithin);
    }
}
