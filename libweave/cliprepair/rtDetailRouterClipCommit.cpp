// Committing one net's routing of a clip in the clip first pass: the clip's
// new pieces become the net's own, and the boundary points they reached are
// fixed for the clip on the other side of the edge. Calling thread only.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Via.h"
#include "rtBpDebug.h"
#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rtTech.h"

namespace {

// Where a working terminal standing for a boundary point was reached.
struct CommitReach {
    cdb::Point at{0, 0};
    int layer = -1;
    // Index into the clip's working pieces, not the net's; finalIndex turns it into a net index
    // later. It stays -1 when no new piece reached the point.
    int piece = -1;
};

// The box is closed on all four sides, so a point exactly on an edge counts as inside.
bool commitInside(const cdb::Rect& r, const cdb::Point& p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

// The point of the bounding box of a and b nearest to p, and its distance.
int64_t commitNearest(const cdb::Point& a, const cdb::Point& b, const cdb::Point& p, cdb::Point& out)
{
    // Each coordinate is clamped on its own, which for a horizontal or vertical segment gives a
    // point on the segment itself. With a at 0,0, b at 100,0 and p at 130,20 the result is 100,0
    // at distance 30 + 20 = 50.
    out.x = std::clamp(p.x, std::min(a.x, b.x), std::max(a.x, b.x));
    out.y = std::clamp(p.y, std::min(a.y, b.y), std::max(a.y, b.y));
    return std::abs(int64_t(out.x) - p.x) + std::abs(int64_t(out.y) - p.y);
}

// The wire point of the piece nearest to p (strictly nearer wins), with its
// wire's layer; false when the piece has no wire point.
bool commitNearestOn(const rtDetailRouter::Piece& piece, const cdb::Point& p, cdb::Point& best, int& layer)
{
    int64_t bestD = std::numeric_limits<int64_t>::max();
    bool found = false;
    for (const rtRoutedPath::Wire& w : piece.path.wires) {
        for (size_t k = 0; k < w.points.size(); ++k) {
            // The last point is paired with itself, so a wire of a single point still offers a
            // candidate.
            const cdb::Point& b = k + 1 < w.points.size() ? w.points[k + 1] : w.points[k];
            cdb::Point q;
            const int64_t d = commitNearest(w.points[k], b, p, q);
            if (d < bestD) {
                bestD = d;
                best = q;
                layer = w.layer;
                found = true;
            }
        }
    }
    // On false, best and layer are left as the caller set them.
    return found;
}

} // namespace

// Tests the point against drawn metal rather than the centre line: each wire segment grown by half
// the layer width, then the via shapes on that layer. With a width of 100, a segment from 0,0 to
// 200,0 covers x from -50 to 250 and y from -50 to 50.
bool rtDetailRouter::pieceCovers(const Piece& piece, int layer, const cdb::Point& p) const
{
    if (layer < 0 || size_t(layer) >= m_tech->m_layers.size())
        return false;
    const int half = m_tech->m_layers[size_t(layer)].m_width / 2;
    for (const rtRoutedPath::Wire& w : piece.path.wires) {
        // A wire with fewer than two points has no segment to test.
        if (w.layer != layer || w.points.size() < 2)
            continue;
        for (size_t k = 1; k < w.points.size(); ++k) {
            const cdb::Point& a = w.points[k - 1];
            const cdb::Point& b = w.points[k];
            const cdb::Rect r(std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + half,
                              std::max(a.y, b.y) + half);
            if (commitInside(r, p))
                return true;
        }
    }
    for (const rtRoutedPath::Via& v : piece.path.vias) {
        // A via is stored under the lower of the two layers it joins, so for layer 3 the vias
        // stored under 3 and 2 are looked at.
        if (v.layer != layer && v.layer != layer - 1)
            continue;
        const cdb::via* master = rtPathVia(*m_tech, v);
        if (!master)
            continue;
        for (const cdb::via::layerEntry* e = master->layers(); e; e = e->m_next) {
            if (m_tech->layerIndex(e->m_layer) != layer)
                continue;
            // Master shapes are relative to the via's origin and must be shifted to where the via
            // stands.
            const cdb::Rect r(e->m_rect.x1 + v.at.x, e->m_rect.y1 + v.at.y, e->m_rect.x2 + v.at.x,
                              e->m_rect.y2 + v.at.y);
            if (commitInside(r, p))
                return true;
        }
    }
    return false;
}

// Expands both paths into metal boxes and compares every pair on the same layer. The comparisons
// are inclusive, so boxes that merely share an edge or a corner touch.
bool rtDetailRouter::piecesTouch(const Piece& a, const Piece& b) const
{
    rtGridShapes sa, sb;
    rtPathShapes(*m_tech, a.path, nullptr, sa);
    rtPathShapes(*m_tech, b.path, nullptr, sb);
    for (const rtGridShapes::Metal& m : sa.metal)
        for (const rtGridShapes::Metal& n : sb.metal)
            if (m.layer == n.layer && m.box.x1 <= n.box.x2 && n.box.x1 <= m.box.x2 && m.box.y1 <= n.box.y2
                && n.box.y1 <= m.box.y2)
                return true;
    return false;
}

// Works in three steps whose order matters: reach is found while all working pieces are still in
// place, joins of given pieces are passed back, and then each new piece is moved into the net with
// its links renumbered. On return the working state holds just its given pieces.
void rtDetailRouter::clipCommit(ClipNet& cn, std::vector<int>& pointPiece)
{
    NetState& net = m_nets[cn.net];
    NetState& work = cn.state;
    auto& points = m_boundaryPoints.points;
    auto& touches = m_boundaryPoints.pointTouches;
    // Both arrays only grow, so counts and owners from earlier commits survive; a new entry means
    // no touches and no owning piece.
    if (touches.size() < points.size())
        touches.resize(points.size(), 0);
    if (pointPiece.size() < points.size())
        pointPiece.resize(points.size(), -1);
    // Given pieces come first in the working list; everything from this index on was made by the
    // clip's routing.
    const size_t given = std::min(cn.givenPieces, work.pieces.size());
    // Must be read before anything is appended, since finalIndex counts from it.
    const size_t oldCount = net.pieces.size();
    const size_t terms = work.terminals.size();
    const char* name = net.net ? net.net->name() : "-";
    auto pointAt = [&](size_t t) { return t < cn.pointOf.size() ? cn.pointOf[t] : -1; };
    // The index a new piece will have in the net, valid even before it is appended, because new
    // pieces are appended once each and in order. With 2 given pieces and 10 old ones, working
    // piece 5 becomes 5 - 2 + 10 = 13.
    auto finalIndex = [&](size_t k) { return int(k - given + oldCount); };

    // Where the new routing crossed the clip edge at each unfixed point.
    std::vector<CommitReach> reach(terms);
    for (size_t j = 0; j < terms; ++j) {
        const int pi = pointAt(j);
        // Real pins and points already fixed get no reach entry; a fixed point must not move
        // again.
        if (pi < 0 || size_t(pi) >= points.size() || points[size_t(pi)].fixed)
            continue;
        const BoundaryPoint& p = points[size_t(pi)];
        const Terminal& t = work.terminals[j];
        std::vector<rtPoint3> candidates;
        // A candidate is a new path point on the layer of one of the terminal's access points and
        // on the edge line: same x for a vertical edge, same y otherwise. The other coordinate is
        // free, so the crossing may have slid along the edge.
        for (size_t i = given; i < work.pieces.size(); ++i)
            for (const rtPoint3& q : work.pieces[i].path.points3)
                for (const rtPoint3& a : t.access)
                    if (q.z == a.z && (p.vertical ? q.x == p.x : q.y == p.y))
                        candidates.push_back(q);
        CommitReach& r = reach[j];
        // The first candidate covered by metal wins. The piece recorded is the first that covers
        // it, which need not be the one whose path supplied the point.
        for (size_t c = 0; c < candidates.size() && r.piece < 0; ++c)
            for (size_t i = given; i < work.pieces.size(); ++i)
                if (pieceCovers(work.pieces[i], candidates[c].z, cdb::Point(candidates[c].x, candidates[c].y))) {
                    r = CommitReach{cdb::Point(candidates[c].x, candidates[c].y), candidates[c].z, int(i)};
                    break;
                }
        if (rtBpDebugNear(p.x, p.y, 2000)) {
            std::fprintf(stderr, "BPDEBUG reach net %s bp %d at %d,%d z%d: view pin %d,%d z%d, %zu aps, reached piece %d\n",
                         name, pi, p.x, p.y, p.layer, t.point.x, t.point.y, t.layer, t.access.size(), r.piece);
            for (const rtPoint3& a : t.access)
                std::fprintf(stderr, "BPDEBUG   ap %d,%d z%d\n", a.x, a.y, a.z);
            for (size_t i = given; i < work.pieces.size(); ++i) {
                const auto& pts = work.pieces[i].path.points3;
                const bool near = std::any_of(pts.begin(), pts.end(), [&](const rtPoint3& q) {
                    return std::abs(int64_t(q.x) - p.x) <= 3000 && std::abs(int64_t(q.y) - p.y) <= 3000;
                });
                if (!near)
                    continue;
                std::string line;
                for (const rtPoint3& q : pts) {
                    char one[48];
                    std::snprintf(one, sizeof one, " %d,%d,%d", q.x, q.y, q.z);
                    line.append(one);
                }
                std::fprintf(stderr, "BPDEBUG   piece %zu link from %d to %d:%s\n", i,
                             work.pieces[i].links.fromPin, work.pieces[i].links.toPin, line.c_str());
            }
        }
        // Fallback when no metal covers a candidate: the path points alone decide. Candidates come
        // from these same lists, so this finds a piece whenever there is a candidate.
        if (m_options.clipCommitFlag && r.piece < 0) {
            for (size_t c = 0; c < candidates.size() && r.piece < 0; ++c)
                for (size_t i = given; i < work.pieces.size() && r.piece < 0; ++i) {
                    const auto& pts = work.pieces[i].path.points3;
                    if (std::find(pts.begin(), pts.end(), candidates[c]) != pts.end())
                        r = CommitReach{cdb::Point(candidates[c].x, candidates[c].y), candidates[c].z, int(i)};
                }
        }
    }

    // Given pieces the clip's routing joined: a track-assigned part stays the
    // net's routing; a stub counts as one more touch of its point.
    for (size_t i = 0; i < given; ++i) {
        // clipConnect sets this flag on a given piece once it has been joined.
        if (!work.pieces[i].taPendingNet)
            continue;
        const int stub = i < cn.stubPointOf.size() ? cn.stubPointOf[i] : -1;
        if (stub < 0) {
            const int own = i < cn.pieceOf.size() ? cn.pieceOf[i] : -1;
            if (own >= 0 && size_t(own) < net.pieces.size())
                net.pieces[size_t(own)].taPendingNet = true;
        } else if (size_t(stub) < touches.size()) {
            ++touches[size_t(stub)];
        }
    }

    // Translates a piece link from working to net numbering. Links to new pieces work even when
    // the target is not appended yet; a given piece with no counterpart in the net becomes -1.
    auto mapPiece = [&](int link) {
        if (link < 0 || size_t(link) >= work.pieces.size())
            return -1;
        if (size_t(link) < given)
            return size_t(link) < cn.pieceOf.size() ? cn.pieceOf[size_t(link)] : -1;
        return finalIndex(size_t(link));
    };

    for (size_t i = given; i < work.pieces.size(); ++i) {
        Piece piece = std::move(work.pieces[i]);
        // Both links are translated before the pins are handled, because touch fills a piece link
        // only when it is still -1.
        piece.links.toPiece = mapPiece(piece.links.toPiece);
        piece.links.fromPiece = mapPiece(piece.links.fromPiece);
        const int self = finalIndex(i);

        // A pin link to a boundary point is never kept: the point is fixed
        // here or, when already fixed, the piece is linked to the piece that
        // fixed it if the two touch.
        auto touch = [&](int t, int& link) -> int {
            if (t < 0 || size_t(t) >= terms)
                return -1;
            const int pi = pointAt(size_t(t));
            // A real pin: the link is kept, translated to the net's own pin number.
            if (pi < 0)
                return size_t(t) < cn.pinOf.size() ? cn.pinOf[size_t(t)] : -1;
            if (size_t(pi) >= points.size())
                return -1;
            BoundaryPoint& p = points[size_t(pi)];
            // Counted on every touch, also when the point is already fixed.
            ++touches[size_t(pi)];
            if (rtBpDebugNear(p.x, p.y, 2000)) {
                const rtPoint3 first = piece.path.points3.empty() ? rtPoint3{0, 0, 0} : piece.path.points3.front();
                std::fprintf(stderr, "BPDEBUG touch net %s bp %d at %d,%d z%d (was fixed %d), piece %d..%d\n", name,
                             pi, p.x, p.y, p.layer, int(p.fixed), first.x, first.y);
            }
            if (p.fixed) {
                // Read as an index into this net's pieces, so the entries must come from commits
                // of the same net.
                const int q = pointPiece[size_t(pi)];
                if (q < 0 || link != -1 || p.lost)
                    return -1;
                const Piece* other = nullptr;
                if (size_t(q) < net.pieces.size()) {
                    other = &net.pieces[size_t(q)];
                } else {
                    // The inverse of finalIndex, for an owner that is not appended yet: with 10
                    // old and 2 given pieces, 13 leads back to working piece 5.
                    const size_t w = size_t(q) - oldCount + given;
                    if (size_t(q) >= oldCount && w < work.pieces.size())
                        other = &work.pieces[w];
                }
                if (other && piecesTouch(piece, *other))
                    link = q;
                return -1;
            }
            // Set before the position is settled, so the first touch decides and any later touch
            // of the same point takes the branch above.
            p.fixed = 1;
            const CommitReach& r = reach[size_t(t)];
            // The point moves to the actual crossing and belongs to the piece that covers it,
            // which may be another than the one being committed.
            if (r.piece >= 0) {
                p.x = r.at.x;
                p.y = r.at.y;
                p.layer = r.layer;
                pointPiece[size_t(pi)] = finalIndex(size_t(r.piece));
                return -1;
            }
            // Without the fallback the point keeps its old position and is marked lost, which
            // stops later pieces from linking through it.
            if (!m_options.clipCommitFlagB) {
                p.lost = 1;
                return -1;
            }
            pointPiece[size_t(pi)] = self;
            // A copy, because p is moved below while distances are still measured from the old
            // position.
            const cdb::Point at(p.x, p.y);
            cdb::Point best;
            int layer = -1;
            if (commitNearestOn(piece, at, best, layer)) {
                p.x = best.x;
                p.y = best.y;
                p.layer = layer;
                return -1;
            }
            // This piece has no wire: the next nearest routed point of the
            // commit, in the pieces still to come and then those appended.
            int64_t bestD = std::numeric_limits<int64_t>::max();
            auto consider = [&](const Piece& other, int index) {
                cdb::Point q;
                int z = -1;
                if (!commitNearestOn(other, at, q, z))
                    return;
                const int64_t d = std::abs(int64_t(q.x) - at.x) + std::abs(int64_t(q.y) - at.y);
                if (d < bestD) {
                    bestD = d;
                    best = q;
                    layer = z;
                    pointPiece[size_t(pi)] = index;
                }
            };
            // Pieces before this one have already been moved into the net, so the rest of the
            // commit is searched in two parts. Equal distances keep the earlier find.
            for (size_t k = i + 1; k < work.pieces.size(); ++k)
                consider(work.pieces[k], finalIndex(k));
            for (size_t k = oldCount; k < net.pieces.size(); ++k)
                consider(net.pieces[k], int(k));
            // If no piece has a wire point, the position is unchanged and this piece stays the
            // owner.
            if (layer >= 0) {
                p.x = best.x;
                p.y = best.y;
                p.layer = layer;
            }
            return -1;
        };
        // The from end goes first, so when both ends name the same point it is the from end that
        // fixes it.
        piece.links.fromPin = touch(piece.links.fromPin, piece.links.fromPiece);
        piece.links.toPin = touch(piece.links.toPin, piece.links.toPiece);
        piece.commitPending = false;
        // The piece is registered and then appended at once, which gives it the index that self
        // and the translated links already use.
        commitPiece(net, piece);
        net.pieces.push_back(std::move(piece));
    }
    // Drops the entries whose contents were moved out above.
    work.pieces.resize(given);
}
