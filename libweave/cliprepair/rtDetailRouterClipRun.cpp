// One clip of the clip first pass: each net the sweep routes there gets a
// working state (its pins in the clip, its usable boundary points with
// their floating alternatives, the clip's part of its track segments and
// stubs where the other side already fixed a point), routed in a private
// region; clashes among the clip's nets may be negotiated, minimum area
// patched and the clip checked. Nothing is written into the design: the
// first pass commits the filled ClipRun later on the calling thread.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "db_Net.h"
#include "rtBpDebug.h"
#include "rtClipClashes.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtRegionSlotScope.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

double clipRunNow()
{
    // The steady clock doesn't jump when the system time is set. Its zero point has no meaning, so
    // only differences between two calls are of use.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


cdb::Rect clipRunCover(const cdb::Rect& r, const cdb::Point& p)
{
    return cdb::Rect(std::min(r.x1, p.x), std::min(r.y1, p.y), std::max(r.x2, p.x), std::max(r.y2, p.y));
}

bool clipRunStrict(const cdb::Rect& a, const cdb::Rect& b)
{
    // Boxes that only share an edge don't overlap here, so metal at exactly the required spacing
    // doesn't count as blocking.
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

} // namespace

// Appends to out the places p could move to along its edge line, on its own layer and perhaps
// others. It doesn't clear out, and p's own place is not added, so the caller puts that in first.
void rtDetailRouter::clipSlideCandidates(const BoundaryPoint& p, std::vector<rtPoint3>& out) const
{
    const Options& o = m_options;
    const int slide = o.clipFirstParam;
    // A fixed point has to stay where it is, so it gets no alternatives. A straight one gets them
    // only with bpFlagB.
    if (p.fixed || slide <= 0 || (p.straight && !o.bpFlagB))
        return;
    const int nLayers = int(m_tech->m_layers.size());
    if (p.layer < 0 || p.layer >= nLayers)
        return;
    // The gcell's span along the edge line.
    int lo = 0, hi = 0;
    // Used when there is no route database: entries k and k + 1 bound gcell k, hence the test that
    // gcell + 1 is still inside.
    const std::vector<int>& along = m_gcellEdges[p.vertical ? 1 : 0];
    if (m_routeDb) {
        // A point on a vertical line slides in y, so its gcell number is a row there and a column
        // otherwise.
        const cdb::Rect g = p.vertical ? m_routeDb->gcellBox(0, p.gcell) : m_routeDb->gcellBox(p.gcell, 0);
        lo = p.vertical ? g.y1 : g.x1;
        hi = p.vertical ? g.y2 : g.x2;
    } else if (p.gcell >= 0 && size_t(p.gcell) + 1 < along.size()) {
        lo = along[size_t(p.gcell)];
        hi = along[size_t(p.gcell) + 1];
    } else {
        return;
    }
    // pos is the coordinate that may change and line the one that stays, so the rest works the
    // same for both edge directions.
    const int pos = p.vertical ? p.y : p.x;
    const int line = p.vertical ? p.x : p.y;

    // A layer serves only if its wires cross the edge: horizontal for a vertical line and the
    // other way round. It must also lie within the layer limits, where a negative upper limit
    // means none, and have tracks.
    auto usable = [&](int L) {
        if (L < 0 || L >= nLayers || L < o.bpParams[2] || (o.bpParams[3] >= 0 && L > o.bpParams[3]))
            return false;
        const rtLayer& l = m_tech->m_layers[size_t(L)];
        return l.m_horizontal == (p.vertical != 0) && l.m_tracks[0].step > 0 && l.m_tracks[0].count > 0;
    };
    // The point's own layer is taken without the usable test, which is why the track step is
    // checked again further down.
    std::vector<int> layers{p.layer};
    if (o.bpOtherLayers >= 1 && nLayers >= 2) {
        int taken = 0;
        // Goes outward one layer at a time, lower before upper, until enough are taken. From layer
        // 3 with two wanted and directions alternating, layers 2 and 4 fail the direction test and
        // 1 and 5 are taken.
        for (int k = 1; k < nLayers && taken < o.bpOtherLayers; ++k)
            for (int L : {p.layer - k, p.layer + k})
                if (taken < o.bpOtherLayers && usable(L)) {
                    layers.push_back(L);
                    ++taken;
                }
    }
    // An unknown net leaves own null, and then any metal found blocks.
    const cdb::net* own = p.net < m_nets.size() ? m_nets[p.net].net : nullptr;
    auto at = [&](int c) { return p.vertical ? cdb::Point(line, c) : cdb::Point(c, line); };

    std::vector<int> others;
    if (o.bpNearestOwn) {
        // A strip one unit to each side of the line collects other nets' points over the whole
        // gcell span; the exact test on the line follows inside. The list stays empty without
        // bpNearestOwn, and the distance test below then lets everything pass.
        const cdb::Rect slot = p.vertical ? cdb::Rect(line - 1, lo, line + 1, hi) : cdb::Rect(lo, line - 1, hi, line + 1);
        bpReserved(slot, [&](const BoundaryPoint& q, const cdb::Rect&) {
            if (q.net != p.net && (p.vertical ? q.x : q.y) == line)
                others.push_back(p.vertical ? q.y : q.x);
        });
    }

    for (int L : layers) {
        const rtLayer& l = m_tech->m_layers[size_t(L)];
        const rtTracks& tr = l.m_tracks[0];
        if (tr.step <= 0)
            continue;
        // Number of the track nearest to the point. With start 50, step 100 and pos 270 it is 2,
        // the track at 250.
        const long t0 = std::lround(double(int64_t(pos) - tr.start) / double(tr.step));
        // How far the trial wire reaches to each side of the edge line, at least one pitch.
        const int64_t across = int64_t(std::max(1, o.bpParams[0])) * l.m_pitch;
        const int half = l.m_width / 2;
        // Tries tracks outward, so nearer ones come first in out. A slide of 2 from track 2 in
        // that example gives 250, 150, 350, 50, 450; the second sign is skipped at 0 because it
        // would repeat the same track.
        for (int m = 0; m <= slide; ++m) {
            for (int sign : {-1, 1}) {
                if (m == 0 && sign == 1)
                    continue;
                const int64_t c64 = (int64_t(t0) + int64_t(sign) * m) * tr.step + tr.start;
                // The upper end is left out, so a track on the border of two gcells belongs to
                // just one of them.
                if (c64 < lo || c64 >= hi)
                    continue;
                const int c = int(c64);
                // Only the same place on the same layer is dropped; the same place on another
                // layer is a real alternative.
                if (L == p.layer && c == pos)
                    continue;
                const int64_t dOwn = std::abs(c64 - pos);
                // Drops places at least as near to another net's point as to this one. With pos
                // 250 and another point at 450, 350 is 100 from both and goes, while 150 stays.
                if (std::any_of(others.begin(), others.end(), [&](int q) { return std::abs(c64 - q) <= dOwn; }))
                    continue;
                const cdb::Point pt = at(c);
                bool reserved = false;
                // A point of another net on the same layer holds its place even when the distance
                // test is off.
                bpReserved(cdb::Rect(pt.x - 1, pt.y - 1, pt.x + 1, pt.y + 1),
                           [&](const BoundaryPoint& q, const cdb::Rect&) {
                               if (q.net != p.net && q.layer == L)
                                   reserved = true;
                           });
                if (reserved)
                    continue;
                const int64_t sp = l.m_spacing;
                // The wire runs across the edge, so it is long in x for a vertical line and long
                // in y otherwise.
                const int64_t ax = p.vertical ? across : half;
                const int64_t ay = p.vertical ? half : across;
                // The trial wire grown by the spacing. With width 60, spacing 50 and a reach of
                // 200 over a vertical line, it spans 250 to each side in x and 80 in y.
                const cdb::Rect wire(int(pt.x - ax - sp), int(pt.y - ay - sp), int(pt.x + ax + sp), int(pt.y + ay + sp));
                bool blocked = false;
                trackObstacles(L, wire, [&](const cdb::Rect& r, const cdb::net* n, const cdb::dbObj*) {
                    // Metal without a net blocks in any case; the net's own metal doesn't.
                    if ((!n || n != own) && clipRunStrict(r, wire))
                        blocked = true;
                });
                if (!blocked)
                    out.push_back(rtPoint3{pt.x, pt.y, L});
            }
        }
    }
}

// Fills run for one clip and one sweep: it picks the nets, builds their states, routes them in the
// region, settles clashes, patches, and prepares the check and totals. An early return leaves
// run.nets empty, which means there was nothing to route.
void rtDetailRouter::clipRoute(ClipRun& run, int sweep, const ClipPassTables& tables)
{
    const Options& o = m_options;
    const double wallStart = clipRunNow();
    const double cpuStart = o.profile ? rtThreadCpuSeconds() : 0.0;
    const int S = tables.clipSize;
    if (S < 1 || run.col < 0 || run.row < 0 || run.col >= tables.columns || run.row >= tables.rows)
        return;
    // Clips are numbered row by row: with 10 columns, row 2 and column 3 give 23.
    const size_t clip = size_t(run.row) * size_t(tables.columns) + size_t(run.col);
    if (clip >= tables.clipNets.size())
        return;

    // 1. The nets this sweep routes here.
    std::vector<size_t> nets;
    for (size_t n : tables.clipNets[clip]) {
        const int count = n < tables.clipCount.size() ? tables.clipCount[n] : 0;
        // Sweep 0 takes the nets whose count is exactly one and later sweeps all others, so a net
        // isn't routed in both. A net missing from clipCount has count 0 and waits for the later
        // sweeps.
        if ((sweep == 0) == (count == 1) && n < m_nets.size())
            nets.push_back(n);
    }
    if (nets.empty())
        return;
    const cdb::Rect box = clipBox(run.col, run.row, S, 0);
    const auto& points = m_boundaryPoints.points;
    auto onSide = [&](const BoundaryPoint& p) {
        // The two clips sharing the point's edge. With S = 4, edge 8 lies between clips 1 and 2,
        // and gcell 9 along it belongs to clip 2 in the other direction.
        const int first = p.edge / S - 1, second = p.edge / S, other = p.gcell / S;
        if (p.vertical)
            return other == run.row && (run.col == first || run.col == second);
        return other == run.col && (run.row == first || run.row == second);
    };

    // 3. One working state per net.
    for (size_t n : nets) {
        const NetState& ns = m_nets[n];
        ClipNet cn;
        cn.net = n;
        cn.state.net = ns.net;
        cn.state.dbIndex = ns.dbIndex;
        cn.state.guides = ns.guides;
        cn.state.halfPerimeter = ns.halfPerimeter;
        const auto* tclips = n < tables.terminalClips.size() ? &tables.terminalClips[n] : nullptr;
        for (size_t k = 0; k < ns.terminals.size(); ++k) {
            // Each pin has one clip on record, and only that clip takes it. A pin without a record
            // is skipped.
            if (!tclips || k >= tclips->size() || (*tclips)[k] != std::make_pair(run.col, run.row))
                continue;
            Terminal t = ns.terminals[k];
            // Pins are renumbered within the clip, and pinOf leads back to the net's own
            // numbering. pinOf and pointOf run parallel to terminals, with pointOf at -1 marking a
            // real pin.
            t.index = int(cn.state.terminals.size());
            cn.state.terminals.push_back(std::move(t));
            cn.pinOf.push_back(int(k));
            cn.pointOf.push_back(-1);
        }
        std::vector<int> stubPoints;
        if (n < tables.netPoints.size()) {
            for (int pi : tables.netPoints[n]) {
                if (pi < 0 || size_t(pi) >= points.size())
                    continue;
                const BoundaryPoint& p = points[size_t(pi)];
                if (!p.onTrack || p.lost || !onSide(p))
                    continue;
                // Two points at the same place and layer would give the net one spot twice, so a
                // later one is dropped if a stub or terminal already stands there.
                auto same = [&](int q) {
                    const BoundaryPoint& b = points[size_t(q)];
                    return b.x == p.x && b.y == p.y && b.layer == p.layer;
                };
                bool twin = std::any_of(stubPoints.begin(), stubPoints.end(), same);
                for (size_t t = 0; t < cn.pointOf.size() && !twin; ++t)
                    twin = cn.pointOf[t] >= 0 && same(cn.pointOf[t]);
                if (twin)
                    continue;
                const int recorded = size_t(pi) < tables.pointPiece.size() ? tables.pointPiece[size_t(pi)] : -1;
                if (rtBpDebugNear(p.x, p.y, 2000))
                    std::fprintf(stderr,
                                 "BPDEBUG sweep %d clip %d,%d net %s bp %d at %d,%d z%d fixed %d piece %d straight %d "
                                 "vertical %d\n",
                                 sweep, run.col, run.row, ns.net ? ns.net->name() : "-", pi, p.x, p.y, p.layer,
                                 int(p.fixed), recorded, int(p.straight), int(p.vertical));
                // A fixed point with a recorded piece already has metal on the other side, so it
                // becomes a stub to join. A fixed point without one stays a terminal, with no
                // alternatives.
                if (p.fixed && recorded >= 0) {
                    stubPoints.push_back(pi);
                    continue;
                }
                Terminal t;
                t.point = cdb::Point(p.x, p.y);
                t.layer = p.layer;
                // The point's own place goes in first and the slide alternatives follow it.
                t.access.push_back(rtPoint3{p.x, p.y, p.layer});
                clipSlideCandidates(p, t.access);
                t.index = int(cn.state.terminals.size());
                // Marks a terminal that isn't a piece; the totals at the end test for this when
                // counting failed points.
                t.piece = -1;
                cn.state.terminals.push_back(std::move(t));
                cn.pinOf.push_back(-1);
                cn.pointOf.push_back(pi);
            }
        }
        // The clip's part of each track segment.
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            const Piece& src = ns.pieces[k];
            if (!src.trackAssigned || src.path.wires.empty() || src.path.wires.front().points.empty())
                continue;
            const rtRoutedPath::Wire& w = src.path.wires.front();
            const cdb::Point a = w.points.front(), b = w.points.back();
            const bool alongX = a.y == b.y;
            // Cuts the wire to the clip box along its direction: one from x 0 to 1000 in a box
            // from 400 to 800 keeps 400 to 800, length 400.
            const int lo = std::max(alongX ? std::min(a.x, b.x) : std::min(a.y, b.y), alongX ? box.x1 : box.y1);
            const int hi = std::min(alongX ? std::max(a.x, b.x) : std::max(a.y, b.y), alongX ? box.x2 : box.y2);
            const int across = alongX ? a.y : a.x;
            // The box's upper side is left out, so a wire lying exactly on a shared border goes to
            // one clip, not two.
            const bool inside = alongX ? (box.y1 <= across && across < box.y2) : (box.x1 <= across && across < box.x2);
            if (lo >= hi || !inside)
                continue;
            Piece part;
            rtRoutedPath::Wire pw;
            pw.layer = w.layer;
            pw.points = alongX ? std::vector<cdb::Point>{cdb::Point(lo, across), cdb::Point(hi, across)}
                               : std::vector<cdb::Point>{cdb::Point(across, lo), cdb::Point(across, hi)};
            part.path.points3 = {rtPoint3{pw.points[0].x, pw.points[0].y, w.layer},
                                 rtPoint3{pw.points[1].x, pw.points[1].y, w.layer}};
            part.path.wires.push_back(std::move(pw));
            part.path.wireLength = int64_t(hi) - lo;
            part.trackAssigned = true;
            // The part takes over the object list of the whole segment, although its own geometry
            // is only the stretch inside the box.
            part.objects = src.objects;
            cn.state.pieces.push_back(std::move(part));
            // pieceOf and stubPointOf run parallel to the given pieces: the first leads back to
            // the net's piece, the second holds the stub's point or -1 for a track segment.
            cn.pieceOf.push_back(int(k));
            cn.stubPointOf.push_back(-1);
        }
        // Stubs where the other side fixed a point.
        for (int pi : stubPoints) {
            const BoundaryPoint& p = points[size_t(pi)];
            const int recorded = tables.pointPiece[size_t(pi)];
            Piece stub;
            rtRoutedPath::Wire sw;
            sw.layer = p.layer;
            // A wire with both ends in the same place, which gives the router a spot to reach
            // without adding length.
            sw.points = {cdb::Point(p.x, p.y), cdb::Point(p.x, p.y)};
            stub.path.wires.push_back(std::move(sw));
            stub.path.points3 = {rtPoint3{p.x, p.y, p.layer}};
            stub.trackAssigned = true;
            // The recorded index may lie past the net's pieces; the stub then stands without
            // objects.
            if (size_t(recorded) < ns.pieces.size())
                stub.objects = ns.pieces[size_t(recorded)].objects;
            cn.state.pieces.push_back(std::move(stub));
            cn.pieceOf.push_back(recorded);
            cn.stubPointOf.push_back(pi);
        }
        // Pieces before this index were given and later ones are made by routing. The patch and
        // check steps rely on that split, so nothing may be put in front of it.
        cn.givenPieces = cn.state.pieces.size();
        // With fewer than two terminals and pieces together there is nothing to connect, so the
        // net is left out of the clip.
        if (cn.state.terminals.size() + cn.givenPieces >= 2)
            run.nets.push_back(std::move(cn));
    }
    if (run.nets.empty())
        return;

    // 5. Nets reaching a straight boundary point first.
    if (o.clipFirstFlagB) {
        auto straight = [&](const ClipNet& cn) {
            return std::any_of(cn.pointOf.begin(), cn.pointOf.end(),
                               [&](int pi) { return pi >= 0 && points[size_t(pi)].straight; });
        };
        // A stable sort, so the order within each of the two groups is kept. It has to come before
        // the region takes pointers to the states.
        std::stable_sort(run.nets.begin(), run.nets.end(),
                         [&](const ClipNet& a, const ClipNet& b) { return straight(a) && !straight(b); });
    }

    // 6. The clip's region: the clip box, grown over pins outside it.
    const int pitch = tables.maxPitch > 0 ? tables.maxPitch : maxPitch();
    cdb::Rect rbox = box;
    for (const ClipNet& cn : run.nets) {
        for (size_t t = 0; t < cn.state.terminals.size(); ++t) {
            // Boundary points are passed over here; only real pins, with their access points, may
            // stretch the region.
            if (cn.pointOf[t] >= 0)
                continue;
            const Terminal& term = cn.state.terminals[t];
            rbox = clipRunCover(rbox, term.point);
            for (const rtPoint3& a : term.access)
                rbox = clipRunCover(rbox, cdb::Point(a.x, a.y));
        }
        if (o.clipCommitFlagB)
            for (size_t g = 0; g < cn.givenPieces; ++g)
                if (cn.stubPointOf[g] >= 0) {
                    const BoundaryPoint& p = points[size_t(cn.stubPointOf[g])];
                    rbox = clipRunCover(rbox, cdb::Point(p.x, p.y));
                }
    }
    // The extra two pitches are added only when something stretched the box. They go on all four
    // sides and leave room to route around the outlying pin.
    if (!(rbox == box))
        rbox = cdb::Rect(rbox.x1 - 2 * pitch, rbox.y1 - 2 * pitch, rbox.x2 + 2 * pitch, rbox.y2 + 2 * pitch);
    // Opened before the region is fetched and alive until the function returns, as R is used to
    // the end.
    rtRegionSlotScope scope;
    Region& R = *rg();
    R.box = rbox;
    R.zone = box;
    if (o.flowFlagG) {
        // One unit is taken off the upper sides, so a box of 0 to 1000 gives a zone of 0 to 999. A
        // pin at x 1000 then lies outside and, with pitch 100, stretches the zone to 1100.
        cdb::Rect zone(box.x1, box.y1, box.x2 - 1, box.y2 - 1);
        for (const ClipNet& cn : run.nets)
            for (size_t t = 0; t < cn.state.terminals.size(); ++t) {
                if (cn.pointOf[t] >= 0)
                    continue;
                const Terminal& term = cn.state.terminals[t];
                std::vector<cdb::Point> pts{term.point};
                for (const rtPoint3& a : term.access)
                    pts.emplace_back(a.x, a.y);
                for (const cdb::Point& p : pts)
                    if (p.x < zone.x1 || p.x > zone.x2 || p.y < zone.y1 || p.y > zone.y2)
                        zone = cdb::Rect(std::min(zone.x1, p.x - pitch), std::min(zone.y1, p.y - pitch),
                                         std::max(zone.x2, p.x + pitch), std::max(zone.y2, p.y + pitch));
            }
        R.zone = zone;
    }
    const size_t N = run.nets.size();
    for (ClipNet& cn : run.nets) {
        R.nets.push_back(cn.net);
        // The region keeps pointers into run.nets, so from here on that vector must not grow,
        // shrink or be reordered.
        R.states.push_back(&cn.state);
    }
    R.junctions.assign(N, {});
    R.held.assign(N, 0);

    // 7. The private grid.
    const double cpuGrid = o.profile ? rtThreadCpuSeconds() : 0.0;
    // Comes after nets, states and boxes are set. firstPiece is taken before any routing, so it
    // marks where each net's new pieces begin.
    if (o.regionSnapshots) {
        run.gridSeconds += regionSnapshot();
        R.baseShapes.resize(N);
        R.countedShapes.resize(N);
        R.firstPiece.clear();
        for (const ClipNet& cn : run.nets)
            R.firstPiece.push_back(cn.state.pieces.size());
    }
    const double routeStart = clipRunNow();
    const double cpuSearch = o.profile ? rtThreadCpuSeconds() : 0.0;

    // 8. Route every net.
    const bool negotiating = o.clipFirstFlagE && N >= 2;
    for (ClipNet& cn : run.nets) {
        cn.markKinds();
        // The copy is taken before the first route, so putting a net back returns it to its given
        // pieces and pins.
        if (negotiating)
            cn.saved = cn.state;
    }
    // Soft mode is on when there are negotiation rounds to run; otherwise clipFirstFlagG alone
    // decides.
    R.soft = negotiating && o.flowParamL >= 1 ? true : o.clipFirstFlagG;
    R.softWeight = o.flowCostsC[0];
    auto reroute = [&](size_t i) { clipConnect(run.nets[i].state, run.nets[i].isPointTerminal, run.nets[i].isStub); };
    for (size_t i = 0; i < N; ++i)
        reroute(i);

    // 9. Clash negotiation among the clip's nets.
    auto clashes = [&](bool withBoxes) {
        const double t0 = clipRunNow();
        // Without snapshots the shape lists were never sized, so it is done here.
        if (R.countedShapes.size() < N)
            R.countedShapes.resize(N);
        const double softPad = o.costs.softPad;
        // Guards the division: a soft pad of zero gives weight 0.
        const double weight = softPad > 0 ? o.flowCostsC[1] / softPad : 0.0;
        std::vector<size_t> out = rtClipClashes(*m_tech, R.countedShapes, withBoxes ? &R.softBoxes : nullptr, weight);
        tallyAdd(m_clipClashTallies[4], int64_t((clipRunNow() - t0) * 1e6));
        return out;
    };
    // Takes all the listed nets out before routing any of them again. Done in a single loop, the
    // first net would be routed around old paths about to go.
    auto putBack = [&](const std::vector<size_t>& which) {
        for (size_t i : which) {
            run.nets[i].state = run.nets[i].saved;
            if (i < R.countedShapes.size())
                R.countedShapes[i] = rtGridShapes();
            if (i < R.baseShapes.size())
                R.baseShapes[i] = rtGridShapes();
        }
        for (size_t i : which)
            reroute(i);
    };
    if (negotiating) {
        if (R.soft) {
            size_t previous = 0;
            for (int round = 1; round <= o.flowParamL; ++round) {
                const std::vector<size_t> hit = clashes(true);
                // Stops when nothing clashes or, with clipFlagQ, when a round didn't lower the
                // number of clashing nets: 6, 4, 4 ends at the third count.
                if (hit.empty() || (o.clipFlagQ && round > 1 && hit.size() >= previous))
                    break;
                previous = hit.size();
                tallyAdd(m_clipClashTallies[0], 1);
                tallyAdd(m_clipClashTallies[1], int64_t(hit.size()));
                // Doubled before rerouting, so clashes cost more each round: a starting weight of
                // 5 becomes 10, 20, 40.
                R.softWeight *= 2;
                putBack(hit);
            }
        }
        // One last reroute of the nets whose shapes still clash, this time without counting soft
        // boxes. It isn't repeated, so clashes may remain, and the next tally records how many
        // nets they touch.
        if (!o.clipFirstFlagG) {
            const std::vector<size_t> hit = clashes(false);
            tallyAdd(m_clipClashTallies[2], int64_t(hit.size()));
            putBack(hit);
        }
        tallyAdd(m_clipClashTallies[3], int64_t(clashes(false).size()));
    }
    const double searchEnd = clipRunNow();
    const double cpuPatch = o.profile ? rtThreadCpuSeconds() : 0.0;

    // 10. Minimum-area patches against the clip's other nets.
    if (o.clipFirstFlagD && o.patchMinArea) {
        for (size_t i = 0; i < N; ++i) {
            // Collects the shapes of all the clip's other nets, as a patch must be fitted against
            // them too.
            rtGridShapes others;
            for (size_t j = 0; j < N && j < R.countedShapes.size(); ++j) {
                if (j == i)
                    continue;
                others.metal.insert(others.metal.end(), R.countedShapes[j].metal.begin(), R.countedShapes[j].metal.end());
                others.cuts.insert(others.cuts.end(), R.countedShapes[j].cuts.begin(), R.countedShapes[j].cuts.end());
            }
            if (patchWithOthers(run.nets[i].state, run.nets[i].givenPieces, others))
                run.patchedNets += 1;
            // Runs before the next net gathers its others, so the patches go on net by net.
            regionUpdate(run.nets[i].state);
        }
    }
    const double patchEnd = clipRunNow();
    const double cpuRest = o.profile ? rtThreadCpuSeconds() : 0.0;

    // 11. The clip's check.
    if (o.storeCheckMode >= 1 && o.snapshotChecks) {
        int spacing = 0;
        for (const rtLayer& l : m_tech->m_layers)
            spacing = std::max(spacing, l.maxSpacing());
        // Grown by the largest spacing of any layer, so metal just outside the region that is too
        // close to the new routes is covered.
        run.checkBox = cdb::Rect(R.box.x1 - spacing, R.box.y1 - spacing, R.box.x2 + spacing, R.box.y2 + spacing);
        // Mode 1 checks right here; higher modes only list the nets and leave the check to whoever
        // takes up run. needsCheck is set in both cases.
        if (o.storeCheckMode == 1) {
            clipRunCheck(run);
        } else {
            for (const ClipNet& cn : run.nets)
                run.checkNets.push_back(cn.state.net);
        }
        run.needsCheck = true;
    }

    // 13. Totals.
    for (const ClipNet& cn : run.nets) {
        run.failedPins += cn.state.failedPins;
        // A terminal can be listed as failed more than once, so each boundary point is marked and
        // counted a single time. Real pins and pieces are left out of this second count.
        std::vector<uint8_t> counted(cn.pointOf.size(), 0);
        for (const Terminal& t : cn.state.failedTerminals)
            if (t.piece < 0 && t.index >= 0 && size_t(t.index) < counted.size() && cn.pointOf[size_t(t.index)] >= 0
                && !counted[size_t(t.index)]) {
                counted[size_t(t.index)] = 1;
                run.failedPointPins += 1;
            }
    }
    const double end = clipRunNow();
    // Starts after the grid was built, so grid time isn't part of it.
    run.routeSeconds = end - routeStart;
    if (o.profile) {
        const double cpuEnd = rtThreadCpuSeconds();
        run.cpuSeconds = cpuEnd - cpuStart;
        // The first wall step runs from the start of the function and includes building the
        // states, while the first CPU step covers the grid alone.
        run.stepWall[0] = routeStart - wallStart;
        run.stepWall[1] = searchEnd - routeStart;
        run.stepWall[2] = patchEnd - searchEnd;
        run.stepWall[3] = end - patchEnd;
        run.stepCpu[0] = cpuSearch - cpuGrid;
        run.stepCpu[1] = cpuPatch - cpuSearch;
        run.stepCpu[2] = cpuRest - cpuPatch;
        run.stepCpu[3] = cpuEnd - cpuRest;
    }
}

// Passes the states with the index of their first new piece to clipViewMarkers, which gets
// run.markers to fill. run.checkBox has to be set before the call.
void rtDetailRouter::clipRunCheck(ClipRun& run) const
{
    std::vector<const NetState*> states;
    std::vector<size_t> firstNew;
    for (const ClipNet& cn : run.nets) {
        states.push_back(&cn.state);
        // Must stay parallel to states, one entry per net in the same order.
        firstNew.push_back(cn.givenPieces);
    }
    std::vector<cdb::net*> checked;
    clipViewMarkers(states, firstNew, run.checkBox, run.markers, &checked);
    run.checkedNets.assign(checked.begin(), checked.end());
}
