// Finishing a net routed piece by piece: pieces that touch without knowing
// it are linked, end segments lying on one line are merged into a butt
// joint, and the failed pins are recounted from the links.

#include <algorithm>
#include <cstdlib>

#include "db_CellView.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtFailedPins.h"
#include "rtNetGeometry.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// One free planar end of a piece.
struct MergeEnd {
    // Index into the net's pieces. The indices here stay usable only while the pieces and their
    // wires keep their places, which is why mergeJoints uses each piece once.
    size_t piece = 0;
    // Chain and wire are recorded separately because they may run in opposite directions: the
    // piece's last 3D point can be the first point of its wire.
    bool atChainEnd = false;
    size_t wire = 0;
    bool atWireEnd = false;
    int x = 0, y = 0;
    int layer = 0;
    // The next point inwards from x,y; together they give the end segment and its direction.
    int nx = 0, ny = 0;
};

// Compares each shape of one piece with each of the other and accepts only pairs on the same
// layer, so metal that merely crosses on another layer does not join.
bool joinsTouch(const std::vector<rtGridShapes::Metal>& a, const std::vector<rtGridShapes::Metal>& b)
{
    for (const rtGridShapes::Metal& p : a)
        for (const rtGridShapes::Metal& q : b)
            if (p.layer == q.layer && rtTouches(p.box, q.box))
                return true;
    return false;
}

} // namespace

// Links pieces outside the main part to pieces whose metal they touch, one link per round. Each
// link uses up a free end, and there are at most two per piece, so the loop ends. The shapes are
// built once up front because only links change here, not paths.
void rtDetailRouter::joinTouching(NetState& ns)
{
    const size_t n = ns.pieces.size();
    if (n < 2)
        return;
    std::vector<std::vector<rtGridShapes::Metal>> metal(n);
    std::vector<cdb::Rect> bound(n);
    for (size_t k = 0; k < n; ++k) {
        rtGridShapes s;
        rtPathShapes(*m_tech, ns.pieces[k].path, nullptr, s);
        metal[k] = std::move(s.metal);
        for (const rtGridShapes::Metal& m : metal[k])
            bound[k].unionWith(m.box);
    }
    // The bounding boxes are compared first to spare the shape-by-shape test for pieces far apart.
    // Pieces without metal are ruled out before their bounds are used.
    auto touching = [&](size_t k, size_t h) {
        return !metal[k].empty() && !metal[h].empty() && rtTouches(bound[k], bound[h]) && joinsTouch(metal[k], metal[h]);
    };
    std::vector<int> tp, pp;
    for (;;) {
        const int main = netParts(ns, tp, pp);
        bool joined = false;
        for (size_t k = 0; k < n && !joined; ++k) {
            rtPieceLink& l = ns.pieces[k].links;
            const bool startFree = l.fromPin < 0 && l.fromPiece < 0;
            const bool endFree = l.toPin < 0 && l.toPiece < 0;
            // A piece already in the main part needs no link, and one with both ends taken has
            // nowhere to store it.
            if (pp[k] == main || (!startFree && !endFree))
                continue;
            int h = -1;
            // Neighbours in the main part are preferred, since such a link connects the piece at
            // once. Only when none touches does the next loop accept a piece of some other part,
            // which may reach the main part in a later round.
            for (size_t j = 0; j < n && h < 0; ++j)
                if (j != k && pp[j] == main && touching(k, j))
                    h = int(j);
            for (size_t j = 0; j < n && h < 0; ++j)
                if (pp[j] != pp[k] && touching(k, j))
                    h = int(j);
            if (h < 0)
                continue;
            if (startFree)
                l.fromPiece = h;
            else
                l.toPiece = h;
            ++st().clipFirstCounters.touchJoins;
            // Ends the scan, because the part numbers in pp predate the new link and have to be
            // computed again by netParts.
            joined = true;
        }
        if (!joined)
            return;
    }
}

// Finds free ends of different pieces that overlap on one line and turns each overlap into a
// single joint. With changed given, the merged pieces are only flagged there and their database
// objects stay as they are; with null, those objects are deleted and drawn again from the new
// paths.
int rtDetailRouter::mergeJoints(NetState& ns, std::vector<unsigned char>* changed)
{
    std::vector<MergeEnd> ends;
    for (size_t k = 0; k < ns.pieces.size(); ++k) {
        const Piece& p = ns.pieces[k];
        const std::vector<rtPoint3>& c = p.path.points3;
        if (p.path.wires.empty() || c.size() < 2)
            continue;
        for (bool last : {false, true}) {
            const rtPoint3& e = last ? c.back() : c.front();
            const rtPoint3& nb = last ? c[c.size() - 2] : c[1];
            // Keeps only ends whose last segment stays on one layer and runs along one axis. A
            // diagonal step changes both coordinates and a zero-length one neither, and both are
            // skipped.
            if (e.z != nb.z || ((e.x != nb.x) == (e.y != nb.y)))
                continue;
            // A via on cut v.layer joins that layer and the one above, so an end on either is held
            // in place and must not be moved. Ends at a pin or its access points are kept for the
            // same reason.
            const bool atVia = std::any_of(p.path.vias.begin(), p.path.vias.end(), [&](const rtRoutedPath::Via& v) {
                return v.at.x == e.x && v.at.y == e.y && (e.z == v.layer || e.z == v.layer + 1);
            });
            bool atTerminal = false;
            for (const Terminal& t : ns.terminals) {
                atTerminal = atTerminal || (t.point.x == e.x && t.point.y == e.y);
                for (const rtPoint3& a : t.access)
                    atTerminal = atTerminal || (a.x == e.x && a.y == e.y);
            }
            if (atVia || atTerminal)
                continue;
            const cdb::Point ep(e.x, e.y), np(nb.x, nb.y);
            for (size_t w = 0; w < p.path.wires.size(); ++w) {
                const rtRoutedPath::Wire& wire = p.path.wires[w];
                if (wire.layer != e.z || wire.points.size() < 2)
                    continue;
                const bool atStart = wire.points[0] == ep && wire.points[1] == np;
                const bool atEnd = wire.points.back() == ep && wire.points[wire.points.size() - 2] == np;
                if (!atStart && !atEnd)
                    continue;
                ends.push_back(MergeEnd{k, last, w, !atStart, e.x, e.y, e.z, nb.x, nb.y});
                break;
            }
        }
    }

    std::vector<unsigned char> done(ns.pieces.size(), 0);
    int merged = 0;
    for (const MergeEnd& d : ends)
        for (const MergeEnd& e : ends) {
            // The ordered pairs try each end both as d, which grows, and as e, which shrinks. done
            // limits a piece to one merge per call; that also matters because removing a wire from
            // e shifts the wire indices stored for its other end.
            if (d.piece == e.piece || done[d.piece] || done[e.piece] || d.layer != e.layer)
                continue;
            const bool dh = d.y == d.ny, eh = e.y == e.ny;
            if (dh != eh || (dh ? d.y != e.y : d.x != e.x))
                continue;
            const int64_t v = dh ? d.x : d.y, l = dh ? d.nx : d.ny;
            const int64_t w = dh ? e.x : e.y, b = dh ? e.nx : e.ny;
            const int dir = v > l ? 1 : -1;
            Piece& ep = ns.pieces[e.piece];
            // e's end must lie on d's segment and e must continue past d's end. If d runs from l =
            // 0 to v = 100 and e from w = 80 to b = 300, then dir is 1, 80 lies within 0..100 and
            // 300 is beyond 100, so they merge.
            if (w < std::min(l, v) || w > std::max(l, v) || (b - v) * dir <= 0)
                continue;
            // A piece that is just one segment would have nothing left after giving it up, so it
            // is not used as e.
            if (ep.path.points3.size() <= 2 && ep.path.vias.empty())
                continue;
            // e gives up its overlapping last segment.
            std::vector<cdb::Point>& ew = ep.path.wires[e.wire].points;
            if (e.atWireEnd)
                ew.pop_back();
            else
                ew.erase(ew.begin());
            // A single remaining point is no longer a wire. The wire is removed, while the piece
            // keeps its other wires and vias.
            if (ew.size() <= 1)
                ep.path.wires.erase(ep.path.wires.begin() + std::ptrdiff_t(e.wire));
            if (e.atChainEnd)
                ep.path.points3.pop_back();
            else
                ep.path.points3.erase(ep.path.points3.begin());
            ep.path.wireLength -= std::llabs(w - b);
            // d reaches where e goes on.
            Piece& dp = ns.pieces[d.piece];
            rtRoutedPath::Wire& dw = dp.path.wires[d.wire];
            if (d.atWireEnd) {
                dw.points.back() = cdb::Point(e.nx, e.ny);
                dw.flushLast = 0;
            } else {
                dw.points.front() = cdb::Point(e.nx, e.ny);
                dw.flushFirst = 0;
            }
            (d.atChainEnd ? dp.path.points3.back() : dp.path.points3.front()) = rtPoint3{e.nx, e.ny, d.layer};
            dp.path.wireLength += std::llabs(b - v);
            // In the example above e loses 220 and d gains 200, so the net gets shorter by 20, the
            // length that was drawn twice.
            ns.wireLength += std::llabs(b - v) - std::llabs(w - b);
            done[d.piece] = done[e.piece] = 1;
            ++merged;
        }

    if (changed) {
        if (changed->size() < ns.pieces.size())
            changed->resize(ns.pieces.size(), 0);
        // Flags are only set, not cleared, so marks from earlier calls survive in the caller's
        // vector.
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            if (done[k])
                (*changed)[k] = 1;
        return merged;
    }
    for (size_t k = 0; k < ns.pieces.size(); ++k) {
        if (!done[k])
            continue;
        Piece& p = ns.pieces[k];
        // The old objects go first and the list is emptied, so that p.objects holds only what
        // rtCommitPath adds and no pointers to deleted objects.
        for (cdb::dbObj* o : p.objects)
            deleteObject(o);
        p.objects.clear();
        rtCommitPath(m_view, *m_tech, p.path, ns.net, &p.objects);
    }
    return merged;
}

// Recounts the failed pins from the current links, so it belongs after the steps that add links.
// The two lists are cleared first because rtFailPinsApart appends to them. failedRuns goes up by
// one per call that finds a failure, not per pin.
void rtDetailRouter::netFailures(NetState& ns)
{
    std::vector<int> tp, pp;
    const int main = netParts(ns, tp, pp);
    const int64_t half = 3 * int64_t(maxPitch());
    ns.failBoxes.clear();
    ns.failedTerminals.clear();
    ns.failedPins = rtFailPinsApart(ns, tp, main, half);
    if (ns.failedPins > 0)
        ++ns.failedRuns;
}

// Treats each terminal outside the main part as failed, and stores it with a square box around its
// point. It adds to the net's lists without clearing them and leaves storing the returned count to
// the caller. Terminals beyond the end of terminalPart are not examined.
int rtFailPinsApart(rtDetailRouter::NetState& ns, const std::vector<int>& terminalPart, int main, int64_t half)
{
    int count = 0;
    for (size_t t = 0; t < ns.terminals.size() && t < terminalPart.size(); ++t) {
        if (terminalPart[t] == main)
            continue;
        const rtDetailRouter::Terminal& term = ns.terminals[t];
        ++count;
        ns.failedTerminals.push_back(term);
        // The corners are computed in 64 bits and then brought into range by rtClampRect. With
        // half = 300, a pin at 1000,2000 gets the box 700,1700 to 1300,2300.
        ns.failBoxes.push_back(rtClampRect(int64_t(term.point.x) - half, int64_t(term.point.y) - half,
                                           int64_t(term.point.x) + half, int64_t(term.point.y) + half));
    }
    return count;
}
