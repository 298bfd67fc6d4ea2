// A net's metal as plain boxes per router layer, gathered from its pins and
// the router's own record of its pieces, and the rewriting of pieces into
// the design after a fill or patch changed them.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "db_Via.h"
#include "rtCheckSnapshot.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtUtils.h"

// Turns a net into a flat list of boxes with a note of where each came from, and brings the
// design's objects into line with pieces that were changed in memory. netMetal only reads: it goes
// through instance pins, the net's own pins, then the wires and vias of the pieces, using metalVia
// and metalPad for via pads. commitPieces and commitNet go the other way, deleting a piece's
// objects and making new ones from its path. commitPieces also adds to per-thread counters, which
// a caller reads before and after to get the share of one pass.
thread_local int64_t rtDetailRouter::s_CpDeleted = 0;
thread_local int64_t rtDetailRouter::s_CpCreated = 0;
thread_local int64_t rtDetailRouter::s_CpPieces = 0;
// Seconds, kept per thread: a caller has to read them on the thread that did the commits, as
// another thread sees its own values.
thread_local double rtDetailRouter::s_CpDelete = 0.0;
thread_local double rtDetailRouter::s_CpCreate = 0.0;

namespace {

double metalSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The via a routed via stands for when its pads are measured: the listed
// candidate of its choice number, else the cut's chosen via; none when the
// cut has no chosen via.
const cdb::via* metalVia(const rtCut& cut, int choice)
{
    if (!cut.via)
        return nullptr;
    // With three candidates, choice 2 gives the third, while -1, 3 or an empty slot falls back to
    // the cut's chosen via.
    if (choice >= 0 && size_t(choice) < cut.vias.size() && cut.vias[size_t(choice)])
        return cut.vias[size_t(choice)];
    return cut.via;
}

// The union box of the via's shapes on one layer number, moved to at; false
// when it has none there.
bool metalPad(const cdb::via* via, short layerNum, const cdb::Point& at, cdb::Rect& out)
{
    bool any = false;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const cdb::Rect empty(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next) {
        if (e->m_layer != layerNum)
            continue;
        if (any && e->m_rect == empty)
            continue;
        const cdb::Rect& r = e->m_rect;
        // The first matching entry sets the box outright; starting the union from the zeros above
        // would pull the origin into it.
        if (!any) {
            x1 = r.x1, y1 = r.y1, x2 = r.x2, y2 = r.y2;
            any = true;
        } else {
            x1 = std::min<int64_t>(x1, r.x1), y1 = std::min<int64_t>(y1, r.y1);
            x2 = std::max<int64_t>(x2, r.x2), y2 = std::max<int64_t>(y2, r.y2);
        }
    }
    // The move to the via's place is added in 64 bits and clamped, so pads near the edge of the
    // int range do not wrap.
    if (any)
        out = rtClampRect(x1 + at.x, y1 + at.y, x2 + at.x, y2 + at.y);
    return any;
}

} // namespace

// Boxes come out in a fixed form: pin metal carries -1 for both piece and wire, a wire box its
// piece and wire index, a via pad its piece, -1 and the via's point. A caller can thus trace a box
// back to its source. Whatever out held before is dropped.
void rtDetailRouter::netMetal(const NetState& state, std::vector<NetMetal>& out, bool flushEnds) const
{
    out.clear();
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    const cdb::net* net = state.net;
    if (net && net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!ip || !ip->isResolved() || !ip->getInst() || !ip->masterPin() || !ip->masterPin()->ports())
                continue;
            // The whole placement, magnification included, as the checker
            // places a pin: a magnified cell's pins are larger.
            const cdb::transform xf = rtCheckOwn::placementOf(ip->getInst());
            for (const cdb::shape* s : *ip->masterPin()->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z < 0 || z >= layers)
                    continue;
                out.push_back(NetMetal{z, rtPlaceRect(s->bBox(), xf), -1, -1, cdb::Point(0, 0)});
            }
        }
    if (net && net->pins())
        for (const cdb::pin* p : *net->pins()) {
            if (!p || !p->ports())
                continue;
            // The shapes of the net's own pins are taken where they stand, without the placement
            // that instance pins need.
            for (const cdb::shape* s : *p->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z < 0 || z >= layers)
                    continue;
                out.push_back(NetMetal{z, s->bBox(), -1, -1, cdb::Point(0, 0)});
            }
        }
    for (size_t g = 0; g < state.pieces.size(); ++g) {
        const rtRoutedPath& path = state.pieces[g].path;
        for (size_t i = 0; i < path.wires.size(); ++i) {
            const rtRoutedPath::Wire& w = path.wires[i];
            if (w.points.size() < 2 || w.layer < 0 || w.layer >= layers)
                continue;
            const int64_t half = tech.m_layers[size_t(w.layer)].m_width / 2;
            // One box per segment, so a bent wire of three points gives two boxes with the same
            // wire index.
            for (size_t j = 1; j < w.points.size(); ++j) {
                const cdb::Point& a = w.points[j - 1];
                const cdb::Point& b = w.points[j];
                // Both ends reach half a width past their points. With width 100, a segment from
                // (0,0) to (400,0) gives (-50,-50) to (450,50); a flush first end then moves the
                // left edge back to 0.
                int64_t x1 = std::min(a.x, b.x) - half, x2 = std::max(a.x, b.x) + half;
                int64_t y1 = std::min(a.y, b.y) - half, y2 = std::max(a.y, b.y) + half;
                // A flush end stops at its point along its own segment.
                auto stop = [&](const cdb::Point& end, const cdb::Point& other) {
                    if (end.y == other.y && end.x != other.x)
                        (end.x < other.x ? x1 : x2) = end.x;
                    else if (end.x == other.x && end.y != other.y)
                        (end.y < other.y ? y1 : y2) = end.y;
                };
                // Only the wire's outer ends can be flush, so inner bends keep their half width
                // and the corner stays covered. A wire of two points passes both tests with its
                // one segment.
                if (flushEnds && j == 1 && w.flushFirst)
                    stop(a, b);
                if (flushEnds && j + 1 == w.points.size() && w.flushLast)
                    stop(b, a);
                out.push_back(NetMetal{w.layer, rtClampRect(x1, y1, x2, y2), int64_t(g), int(i), cdb::Point(0, 0)});
            }
        }
        for (const rtRoutedPath::Via& v : path.vias) {
            const int c = v.layer;
            // Cut c joins layers c and c + 1, so both must exist, as well as the cut's own entry;
            // other vias are left out.
            if (c < 0 || c + 1 >= layers || size_t(c) >= tech.m_cuts.size())
                continue;
            const cdb::via* via = metalVia(tech.m_cuts[size_t(c)], v.variant);
            if (!via)
                continue;
            cdb::Rect pad;
            // The two pads are measured apart, and a via with shapes on just one of the layers
            // still gives that one box.
            if (metalPad(via, tech.m_layers[size_t(c)].m_num, v.at, pad))
                out.push_back(NetMetal{c, pad, int64_t(g), -1, v.at});
            if (metalPad(via, tech.m_layers[size_t(c) + 1].m_num, v.at, pad))
                out.push_back(NetMetal{c + 1, pad, int64_t(g), -1, v.at});
        }
    }
}

// Writes again each piece whose entry in which is not 0, whatever the value. Pieces past the end
// of the shorter list are left alone, so a short list means unchanged and not an error.
void rtDetailRouter::commitPieces(NetState& state, const std::vector<unsigned char>& which)
{
    const size_t n = std::min(state.pieces.size(), which.size());
    for (size_t i = 0; i < n; ++i) {
        if (!which[i])
            continue;
        Piece& p = state.pieces[i];
        const double t0 = metalSeconds();
        s_CpDeleted += int64_t(p.objects.size());
        for (cdb::dbObj* obj : p.objects)
            deleteObject(obj);
        // Cleared before the new objects are made: rtCommitPath puts its objects after those in
        // the list, and the old pointers there stand for deleted objects.
        p.objects.clear();
        const double t1 = metalSeconds();
        rtCommitPath(m_view, *m_tech, p.path, state.net, &p.objects);
        const double t2 = metalSeconds();
        // The list was empty before the commit, so its size now is the number made.
        s_CpCreated += int64_t(p.objects.size());
        s_CpPieces += 1;
        s_CpDelete += t1 - t0;
        s_CpCreate += t2 - t1;
    }
}

// Rewrites the whole net whether or not a piece changed, and leaves the s_Cp counters alone.
void rtDetailRouter::commitNet(NetState& state)
{
    for (Piece& p : state.pieces) {
        for (cdb::dbObj* obj : p.objects)
            deleteObject(obj);
        p.objects.clear();
        rtCommitPath(m_view, *m_tech, p.path, state.net, &p.objects);
    }
}
