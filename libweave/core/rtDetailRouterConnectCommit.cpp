// The commit of a found connection: the path becomes the net's next piece,
// is written (or left for the committing thread in batch mode), and its
// shapes become targets of the net's next connections.

#include <chrono>

#include "rtCommitPath.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtNetGeometry.h"
#include "rtRunIndex.h"
#include "rtTech.h"

namespace {

double commitNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The grid's pad of cut c on one side for via choice v: the chosen via's for
// v below 1 and for a choice the cut does not list.
const cdb::Rect* commitPad(const rtGrid3D& g, int c, int v, bool upper)
{
    const std::vector<cdb::Rect>& chosen = upper ? g.m_viaTop : g.m_viaBottom;
    const std::vector<std::vector<cdb::Rect>>& all = upper ? g.m_viaTops : g.m_viaBottoms;
    if (c < 0 || size_t(c) >= chosen.size())
        return nullptr;
    if (v >= 1 && size_t(c) < all.size() && size_t(v) < all[size_t(c)].size())
        return &all[size_t(c)][size_t(v)];
    return &chosen[size_t(c)];
}

} // namespace

void rtDetailRouter::connectCommit(ConnectCall& c, const rtRoute3D& search, const rtRoutedPath& path)
{
    NetState& net = c.net;
    const Terminal& from = c.from;
    const Destination& d = c.dest;
    const int k = int(net.pieces.size());

    // 1. Links: the first target holding the path's end names what it joins.
    Piece piece;
    piece.path = path;
    piece.links.fromPin = from.index;
    piece.links.fromPiece = from.piece;
    piece.links.toPin = d.toPin;
    piece.links.toPiece = d.toPiece;
    cdb::Point end = from.point;
    int endLayer = from.layer;
    if (!path.points3.empty()) {
        end = cdb::Point(path.points3.back().x, path.points3.back().y);
        endLayer = path.points3.back().z;
    }
    rtRunIndex* index = c.index && c.index->holds(c.targets) ? c.index : nullptr;
    if (index) {
        const int k = index->firstHolding(end, endLayer);
        if (k >= 0) {
            piece.links.toPin = c.targets[size_t(k)].pin;
            piece.links.toPiece = c.targets[size_t(k)].piece;
        }
    } else {
        for (const rtTarget& t : c.targets) {
            if (t.layer != endLayer || (t.pin < 0 && t.piece < 0))
                continue;
            if (end.x < t.box.x1 || end.x > t.box.x2 || end.y < t.box.y1 || end.y > t.box.y2)
                continue;
            piece.links.toPin = t.pin;
            piece.links.toPiece = t.piece;
            break;
        }
    }

    // 2. Write, or leave it to the committing thread (a clip job's finisher
    // writes what its worker found).
    const double t0 = commitNow();
    if (!m_batchMode && !t_ClipJob) {
        piece.objects.clear();
        rtCommitPath(m_view, *m_tech, piece.path, net.net, &piece.objects);
        if (m_routeDb && net.dbIndex >= 0 && !piece.path.points3.empty())
            m_routeDb->addDetail(size_t(net.dbIndex), piece.path.points3);
    } else {
        piece.commitPending = true;
    }
    net.viaCount += int(piece.path.vias.size());
    net.wireLength += piece.path.wireLength;
    st().commitSeconds += commitNow() - t0;

    // 3, 4. The piece, and the region's view of the net.
    net.pieces.push_back(std::move(piece));
    if (rg())
        regionUpdate(net);

    // 5. Targets; the index (kept in step) says which are listed already.
    std::vector<rtTarget>& targets = c.targets;
    if (index && !index->holds(targets))
        index = nullptr;
    auto add = [&](int layer, const cdb::Rect& box, bool flag, int pin, int at) {
        if (!index) {
            addTarget(targets, layer, box, flag, pin, at);
            return;
        }
        if (index->listed(layer, box))
            return;
        targets.push_back(rtTarget{layer, box, flag, pin, at});
        index->catchUp();
    };
    if (search.m_fromShapes.empty()) {
        const cdb::Rect at(from.point.x, from.point.y, from.point.x, from.point.y);
        add(from.layer, at, from.piece < 0, from.index, from.piece);
    }
    for (const cdb::Rect& r : search.m_fromShapes)
        add(from.layer, r, from.piece < 0, from.index, from.piece);
    for (const cdb::Rect& r : search.m_toShapes)
        add(d.to.layer, r, d.toIsTerminal, d.toPin, d.toPiece);
    const int layers = int(m_tech->m_layers.size());
    for (const rtRoutedPath::Wire& w : path.wires) {
        if (w.points.size() < 2 || w.layer < 0 || w.layer >= layers)
            continue;
        const int half = m_tech->m_layers[size_t(w.layer)].m_width / 2;
        for (size_t i = 1; i < w.points.size(); ++i)
            targets.push_back(rtTarget{w.layer, wireRect(w, i, half), false, -1, k});
    }
    if (search.m_grid) {
        const rtGrid3D& g = *search.m_grid;
        for (const rtRoutedPath::Via& v : path.vias) {
            const cdb::Rect* lo = commitPad(g, v.layer, v.variant, false);
            const cdb::Rect* hi = commitPad(g, v.layer, v.variant, true);
            if (!lo || !hi)
                continue;
            const cdb::Rect l(lo->x1 + v.at.x, lo->y1 + v.at.y, lo->x2 + v.at.x, lo->y2 + v.at.y);
            const cdb::Rect h(hi->x1 + v.at.x, hi->y1 + v.at.y, hi->x2 + v.at.x, hi->y2 + v.at.y);
            targets.push_back(rtTarget{v.layer, l, false, -1, k});
            targets.push_back(rtTarget{v.layer + 1, h, false, -1, k});
        }
    }

    // 6.
    c.gridAgain = false;
}
