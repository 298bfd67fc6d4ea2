// Minimum-area patching of one net: every wire and via pad of its pieces
// whose metal is below the layer's minimum area is grown by the grid search
// inside a small window, clear of other nets' shapes.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// A spot of metal below its layer's minimum area: a wire (index in the
// piece) with the pads on it, or via pads alone (wire -1).
struct PatchSpot {
    int layer = 0;
    int wire = -1;
    cdb::Point anchor;
    cdb::Rect box;
};

bool patchOpenOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// p on the closed axis-parallel segment a-b.
bool patchOnSegment(const cdb::Point& p, const cdb::Point& a, const cdb::Point& b)
{
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y)
        && p.y <= std::max(a.y, b.y);
}

bool patchOnWire(const cdb::Point& p, const rtRoutedPath::Wire& w)
{
    for (size_t j = 1; j < w.points.size(); ++j)
        if (patchOnSegment(p, w.points[j - 1], w.points[j]))
            return true;
    return false;
}

cdb::Rect patchBounds(const std::vector<cdb::Rect>& boxes)
{
    cdb::Rect b = boxes.front();
    for (const cdb::Rect& r : boxes) {
        b.x1 = std::min(b.x1, r.x1), b.y1 = std::min(b.y1, r.y1);
        b.x2 = std::max(b.x2, r.x2), b.y2 = std::max(b.y2, r.y2);
    }
    return b;
}

} // namespace

bool rtDetailRouter::patchNet(NetState& net, bool commit, std::vector<std::pair<int, cdb::Rect>>* patches,
                              const cdb::Rect* area, std::vector<unsigned char>* changed, size_t firstPiece)
{
    if (changed)
        changed->assign(net.pieces.size(), 0);
    if (net.pieces.empty())
        return false;
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    const int64_t P = maxPitch();
    std::vector<NetMetal> M;
    netMetal(net, M, false);
    // Each piece's boxes stand together in M, after the pins: a spot's own
    // metal is looked for among its piece's boxes only, which keeps nets of
    // many pieces linear.
    std::vector<size_t> pieceBegin(net.pieces.size() + 1, M.size());
    for (size_t k = M.size(); k-- > 0;)
        if (M[k].piece >= 0 && size_t(M[k].piece) < net.pieces.size())
            pieceBegin[size_t(M[k].piece)] = k;
    for (size_t a = net.pieces.size(); a-- > 0;)
        pieceBegin[a] = std::min(pieceBegin[a], pieceBegin[a + 1]);

    // The net-metal boxes of piece a that make up a wire spot's metal: the
    // wire's own segments and the pads of vias on it.
    auto ofWire = [&](const NetMetal& m, int64_t a, const rtRoutedPath::Wire& w, int i) {
        return m.piece == a && m.layer == w.layer
            && (m.wire == i || (m.wire == -1 && patchOnWire(m.viaPoint, w)));
    };
    auto ofVia = [&](const NetMetal& m, int64_t a, int layer, const cdb::Point& at) {
        return m.piece == a && m.layer == layer && m.wire == -1 && m.viaPoint == at;
    };

    bool netChanged = false;
    std::vector<PatchSpot> spots;
    std::vector<cdb::Rect> boxes;
    for (size_t a = firstPiece; a < net.pieces.size(); ++a) {
        spots.clear();
        {
            const rtRoutedPath& path = net.pieces[a].path;
            for (size_t i = 0; i < path.wires.size(); ++i) {
                const rtRoutedPath::Wire& w = path.wires[i];
                if (w.points.size() < 2 || w.layer < 0 || w.layer >= layers
                    || tech.m_layers[size_t(w.layer)].m_minArea <= 0)
                    continue;
                boxes.clear();
                for (size_t k = pieceBegin[a]; k < pieceBegin[a + 1]; ++k)
                    if (ofWire(M[k], int64_t(a), w, int(i)))
                        boxes.push_back(M[k].box);
                if (!boxes.empty() && rtGrid3D::unionArea(boxes) < tech.m_layers[size_t(w.layer)].m_minArea)
                    spots.push_back(PatchSpot{w.layer, int(i), w.points.front(), patchBounds(boxes)});
            }
            const size_t wireSpots = spots.size();
            for (const rtRoutedPath::Via& v : path.vias)
                for (const int L : {v.layer, v.layer + 1}) {
                    if (L < 0 || L >= layers || tech.m_layers[size_t(L)].m_minArea <= 0)
                        continue;
                    const bool covered = std::any_of(path.wires.begin(), path.wires.end(), [&](const auto& w) {
                        return w.layer == L && w.points.size() >= 2 && patchOnWire(v.at, w);
                    });
                    const bool listed = std::any_of(spots.begin() + ptrdiff_t(wireSpots), spots.end(),
                                                    [&](const PatchSpot& s) { return s.layer == L && s.anchor == v.at; });
                    if (covered || listed)
                        continue;
                    boxes.clear();
                    for (size_t k = pieceBegin[a]; k < pieceBegin[a + 1]; ++k)
                        if (ofVia(M[k], int64_t(a), L, v.at))
                            boxes.push_back(M[k].box);
                    if (!boxes.empty() && rtGrid3D::unionArea(boxes) < tech.m_layers[size_t(L)].m_minArea)
                        spots.push_back(PatchSpot{L, -1, v.at, patchBounds(boxes)});
                }
        }

        for (const PatchSpot& s : spots) {
            if (area && !patchOpenOverlap(s.box, *area))
                continue;
            const rtLayer& l = tech.m_layers[size_t(s.layer)];
            const int64_t p = m_options.patchLayerPitch ? int64_t(l.m_pitch) : P;
            const int64_t margin = std::max<int64_t>(0, l.m_minArea / std::max(1, l.m_width)) + 3 * p;
            const cdb::Rect window =
                rtClampRect(s.box.x1 - margin, s.box.y1 - margin, s.box.x2 + margin, s.box.y2 + margin);

            Piece& piece = net.pieces[a];
            rtRoute3D::Options o;
            o.layersAbove = 0;
            o.useWindow = true;
            o.window = window;
            o.ignored = t_Ignore;
            o.extraShapes = t_Other;
            o.fixedShapes = m_fixed.get();
            searchRuleSwitches(o);
            o.viaSpacing = m_options.pointRecords;
            o.patchStacks = m_options.widePatch;
            // The design shapes under the anchor are the spot's own metal once
            // the piece is written: taken as the net's other shapes, they would
            // hold both ends of a wire, and an end inside other metal of the
            // net is never grown. The net's other metal comes in as targets.
            o.findTerminals = false;
            const rtRoutedPath::Wire* own = s.wire >= 0 ? &piece.path.wires[size_t(s.wire)] : nullptr;
            for (const NetMetal& m : M) {
                if (m.layer != s.layer || !patchOpenOverlap(m.box, window))
                    continue;
                if (own ? ofWire(m, int64_t(a), *own, s.wire) : ofVia(m, int64_t(a), s.layer, s.anchor))
                    continue;
                o.targets.push_back(rtTarget{m.layer, m.box, false, -1, -1});
            }

            rtRoute3D search(m_view, tech, net.net ? net.net->name() : "", s.anchor, s.layer, s.anchor, s.layer,
                             m_options.costs, o);
            rtRoutedPath path;
            if (own)
                path.wires.push_back(*own);
            for (const rtRoutedPath::Via& v : piece.path.vias) {
                const bool take = own ? patchOnWire(v.at, *own)
                                      : v.at == s.anchor && (v.layer == s.layer || v.layer == s.layer - 1);
                if (take)
                    path.vias.push_back(v);
            }
            search.patchMinArea(path);
            piece.path.patched += path.patched;
            piece.path.unpatched += path.unpatched;
            if (path.patched <= 0)
                continue;
            if (changed)
                (*changed)[a] = 1;
            if (patches) {
                const int64_t grow = std::max<int64_t>(l.m_eolSpace, l.maxSpacing()) + l.m_width / 2;
                for (const rtRoutedPath::Wire& w : path.wires) {
                    if (w.points.empty())
                        continue;
                    std::vector<cdb::Rect> pts;
                    for (const cdb::Point& q : w.points)
                        pts.push_back(cdb::Rect(q.x, q.y, q.x, q.y));
                    const cdb::Rect b = patchBounds(pts);
                    patches->emplace_back(s.layer, rtClampRect(b.x1 - grow, b.y1 - grow, b.x2 + grow, b.y2 + grow));
                }
            }
            size_t from = 0;
            if (own) {
                piece.path.wires[size_t(s.wire)].points = path.wires.front().points;
                from = 1;
            }
            for (size_t k = from; k < path.wires.size(); ++k)
                piece.path.wires.push_back(path.wires[k]);
            // The path to patch started at length 0: it holds what the
            // patch added.
            piece.path.wireLength += path.wireLength;
            net.wireLength += path.wireLength;
            netChanged = true;
        }
    }

    if (commit && netChanged)
        commitNet(net);
    return netChanged;
}

bool rtDetailRouter::patchWithOthers(NetState& state, size_t n, const rtGridShapes& others)
{
    const rtGridShapes* saved = t_Other;
    t_Other = others.metal.empty() && others.cuts.empty() ? nullptr : &others;
    struct Restore {
        const rtGridShapes* value;
        ~Restore() { t_Other = value; }
    } restore{saved};
    return patchNet(state, false, nullptr, nullptr, nullptr, n);
}
