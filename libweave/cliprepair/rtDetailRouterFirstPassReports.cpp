// Diagnostics of the clip first pass: how nets were cut into clips, how the
// marker store the clips' own checks built compares with a full check, and
// which rule violations lie near clip edges. Only the comparison changes
// router state, and it puts it back.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Obj.h"
#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtDebugNamed.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtRouteDB.h"
#include "rtTech.h"

// Prints one net's pins, gnodes, pieces and boundary points. The caller owns dumped and passes the
// same counter for each net, so the limit on detailed dumps spans the whole run of calls. ns has
// to be an element of m_nets itself, because its boundary points are found by comparing addresses;
// a copy would list none.
void rtDetailRouter::clipDebugNet(const NetState& ns, const std::vector<int>& touches, int& dumped) const
{
    const char* name = ns.net ? ns.net->name() : "-";
    const int S = m_options.clipSize;
    // A net picked by debugNets is dumped whatever the count, yet it still raises dumped. With
    // three named nets printed first, only five more failing nets get the full listing before the
    // limit of eight is reached.
    if (rtDebugNamed(m_options.debugNets, name) || (ns.failedPins > 0 && dumped < 8)) {
        ++dumped;
        rtNote("CLIPDBG %s: %zu pins, %d failed; pieces:\n", name, ns.terminals.size(), ns.failedPins);
        for (size_t i = 0; i < ns.terminals.size(); ++i) {
            const Terminal& t = ns.terminals[i];
            int c = 0, r = 0;
            clipOf(t.point, S, 0, c, r);
            rtNote("  pin %zu %d,%d L%d clip %d,%d\n", i, t.point.x, t.point.y, t.layer, c, r);
        }
        // dbIndex may be negative or past the end of the route database's net list; the gnode
        // lines are then left out and the rest of the dump goes on.
        if (m_routeDb && ns.dbIndex >= 0 && size_t(ns.dbIndex) < m_routeDb->m_nets.size())
            for (const rtGnode& g : m_routeDb->m_nets[size_t(ns.dbIndex)].gnodes)
                rtNote("  gnode %d,%d z %d-%d flags %d neighbour %d\n", int(g.col), int(g.row), int(g.zlo),
                       int(g.zhi), int(g.flags), int(g.parent));
        for (size_t i = 0; i < ns.pieces.size(); ++i) {
            const Piece& pc = ns.pieces[i];
            const std::vector<rtPoint3>& pts = pc.path.points3;
            // A piece without 3D points prints 0,0,0 at both ends, so such a line does not have to
            // mean metal at the origin. The wires and vias of the path are not looked at here.
            const rtPoint3 a = pts.empty() ? rtPoint3{0, 0, 0} : pts.front();
            const rtPoint3 b = pts.empty() ? rtPoint3{0, 0, 0} : pts.back();
            rtNote("  piece %zu%s: %zu objects, from %d fromPiece %d toPin %d toPiece %d; %d,%d,%d .. %d,%d,%d\n", i,
                   pc.trackAssigned ? " (segment)" : "", pc.objects.size(), pc.links.fromPin, pc.links.fromPiece,
                   pc.links.toPin, pc.links.toPiece, a.x, a.y, a.z, b.x, b.y, b.z);
        }
        const auto& pts = m_boundaryPoints.points;
        for (size_t i = 0; i < pts.size(); ++i) {
            const BoundaryPoint& p = pts[i];
            if (p.net >= m_nets.size() || &m_nets[p.net] != &ns)
                continue;
            // touches runs parallel to m_boundaryPoints.points. A point past its end prints as
            // touched 0, the same as a point with a recorded count of zero.
            rtNote("  bp %zu %d,%d L%d touched %d\n", i, p.x, p.y, p.layer, i < touches.size() ? touches[i] : 0);
        }
    }
    // This stands outside the dump condition, so each failing net passed in gets its CLIPFAIL line
    // even after the detailed listings have run out.
    if (ns.failedPins > 0)
        rtNote("CLIPFAIL %s\n", name);
}

// Sums the failed pins of the nets in the pass, then counts how many vias sit on boundary points.
// The two figures have different scopes: inPass limits the pins, while the vias are taken from the
// pieces of all nets.
void rtDetailRouter::clipDebugTotals(const std::vector<uint8_t>& inPass) const
{
    int failed = 0;
    for (size_t n = 0; n < m_nets.size() && n < inPass.size(); ++n)
        if (inPass[n])
            failed += m_nets[n].failedPins;
    rtNote("CLIPDBG failed pins %d\n", failed);
    // The key holds net and position but no layer, so a via matches a point of its own net at the
    // same x,y on whatever layer the point lies. Another net's point at that spot does not match.
    std::set<std::tuple<size_t, int, int>> onPoints;
    for (const BoundaryPoint& p : m_boundaryPoints.points)
        if (p.onTrack)
            onPoints.emplace(p.net, p.x, p.y);
    int vias = 0, atPoints = 0;
    for (size_t n = 0; n < m_nets.size(); ++n)
        for (const Piece& pc : m_nets[n].pieces)
            for (const rtRoutedPath::Via& v : pc.path.vias) {
                ++vias;
                if (onPoints.count({n, v.at.x, v.at.y}))
                    ++atPoints;
            }
    rtNote("CLIPDBG vias %d, on boundary points %d\n", vias, atPoints);
}

// Runs a full check over the router's own marker store, compares the result with the store as it
// was, and restores the store afterwards. Markers are compared as sets of keys, so the totals
// count distinct markers and not list entries.
void rtDetailRouter::firstPassCompare(const std::vector<uint8_t>& inPass)
{
    using Key = std::tuple<int, int, int, int, int, int>;
    // Type, layer and box identify a marker; its nets are left out. Two markers with the same box
    // but different nets therefore count as one and the same.
    auto keyOf = [](const rtMarker& m) { return Key(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2); };
    // The copies have to be taken before runChecks, which works on the router's members:
    // afterwards m_markers holds the full check's result, and the clips' markers exist only in
    // copy.
    std::vector<rtMarker> copy = m_markers;
    const std::unordered_set<size_t> changed = m_changedNets;
    const PassState flags = m_passState;
    runChecks(false);

    std::set<Key> stored, full;
    for (const rtMarker& m : copy)
        stored.insert(keyOf(m));
    for (const rtMarker& m : m_markers)
        full.insert(keyOf(m));
    std::unordered_set<const cdb::net*> clipNets;
    for (size_t n = 0; n < m_nets.size() && n < inPass.size(); ++n)
        if (inPass[n])
            clipNets.insert(m_nets[n].net);
    int byType[5] = {}, noClipNet = 0, printed = 0;
    std::set<Key> missing;
    for (const rtMarker& m : m_markers) {
        const Key k = keyOf(m);
        // The order of the two tests matters: insert runs only for keys the store lacks, so
        // missing ends up with exactly the keys found by the full check alone. A repeated key
        // fails the insert and is neither counted nor printed again.
        if (stored.count(k) || !missing.insert(k).second)
            continue;
        // The range test protects the five-element array. A marker of another type still goes into
        // missing and the closing total, so the figures by type can add up to less than that
        // total.
        if (m.type >= 0 && m.type <= 4)
            ++byType[m.type];
        bool named = false;
        // One net from the pass is enough. Markers that name none of them are counted apart, since
        // they concern only nets outside this pass.
        for (const cdb::net* n : m.nets)
            named = named || clipNets.count(n) > 0;
        if (!named)
            ++noClipNet;
        // Only the printing stops after 60 markers; the counts by type and the missing set go on
        // to the end of the list.
        if (printed < 60) {
            ++printed;
            const char* a = m.nets.size() > 0 && m.nets[0] ? m.nets[0]->name() : "-";
            const char* b = m.nets.size() > 1 && m.nets[1] ? m.nets[1]->name() : "-";
            rtNote("FIRSTMISS type %d z%d %d,%d %d,%d nets %zu %s %s%s\n", m.type, m.layer, m.box.x1, m.box.y1,
                   m.box.x2, m.box.y2, m.nets.size(), a, b, named ? "" : " (no clip net)");
        }
    }
    int onlyStored = 0;
    for (const Key& k : stored)
        if (!full.count(k))
            ++onlyStored;
    rtNote("FIRSTMISS by type (area/eol/table/short/spacing) %d/%d/%d/%d/%d; naming no clip net %d\n", byType[0],
           byType[1], byType[2], byType[3], byType[4], noClipNet);
    rtNote("FIRSTCOMPARE: store %zu, full check %zu; only in the store %d, only in the check %d\n", stored.size(),
           full.size(), onlyStored, int(missing.size()));

    // The store goes back to what the clips built.
    m_markers = std::move(copy);
    m_changedNets = changed;
    m_passState.storeCurrent = flags.storeCurrent;
    m_passState.markersFromClips = flags.markersFromClips;
    // The index is rebuilt last so that it is made from the restored markers. Left out, or run
    // before the move, it would still describe the list of the full check.
    indexMarkers();
}

// Runs a rule check into a local list, so m_markers stays as it is, and relates the markers to the
// clip grid. With v equal to 2 it reports end-of-line and spacing-table markers near clip lines;
// any other v reports shorts and spacing by distance from a clip edge. inPass and routed are
// indexed by net and only feed the object lines.
void rtDetailRouter::clipEdgeReport(int v, const std::vector<uint8_t>& inPass,
                                    const std::vector<unsigned char>& routed) const
{
    if (!m_view || !m_tech)
        return;
    const Options& opt = m_options;
    // S is used as a divisor in fromEdge and as the step in nearestLine. A clip size of zero would
    // divide by zero in the one and never advance in the other, hence the minimum of 1.
    const int S = std::max(1, opt.clipSize);
    const std::vector<int>& xs = m_gcellEdges[0];
    const std::vector<int>& ys = m_gcellEdges[1];
    bool minArea = false, endOfLine = false, spacingTable = false;
    // The rule kinds are asked for only in mode 2. Otherwise the flags stay false, and the check
    // below runs without the end-of-line and spacing-table rules, whose markers that branch would
    // skip anyway.
    if (v == 2)
        rtCheckKinds(*m_tech, opt, minArea, endOfLine, spacingTable);
    std::vector<rtMarker> found;
    rtCheckRules(m_view, *m_tech, false, v == 2 && endOfLine, v == 2 && spacingTable, found, opt.routeSpecialNets,
                 nullptr, nullptr, std::max(1, opt.threads), opt.checkWideMetal, true, opt.checkOwnEnds ? 2 : 0);

    const auto& pts = m_boundaryPoints.points;
    // Gives null for a net that is not in m_netIndex or whose index lies beyond m_nets, so callers
    // must test the result before using it.
    auto netOf = [&](const cdb::net* n) -> const NetState* {
        auto it = m_netIndex.find(n);
        return it == m_netIndex.end() || it->second >= m_nets.size() ? nullptr : &m_nets[it->second];
    };
    auto names = [](const rtMarker& m, int k) {
        return size_t(k) < m.nets.size() && m.nets[size_t(k)] ? m.nets[size_t(k)]->name() : "-";
    };
    // An onTrack point of one of the marker's nets within reach of (cx, cy)
    // on both axes.
    auto atPoint = [&](const rtMarker& m, int64_t cx, int64_t cy, int64_t rx, int64_t ry) {
        for (const BoundaryPoint& p : pts) {
            if (!p.onTrack || p.net >= m_nets.size())
                continue;
            if (std::find(m.nets.begin(), m.nets.end(), m_nets[p.net].net) == m.nets.end())
                continue;
            // The differences are taken in 64 bits because two int coordinates far apart could
            // overflow when subtracted. Both limits are inclusive, and the reach is a rectangle,
            // not a circle.
            if (std::llabs(int64_t(p.x) - cx) <= rx && std::llabs(int64_t(p.y) - cy) <= ry)
                return true;
        }
        return false;
    };
    // Finds the gcell whose lower edge is the last one not above c. With edges 0, 100, 200, c =
    // 150 gives 1; c = 200 would give 2 and is clamped to 1, the last gcell; c = -5 would give -1
    // and becomes 0. Fewer than two edges also give 0.
    auto gcellAt = [](const std::vector<int>& edges, int64_t c) {
        const int g = int(std::upper_bound(edges.begin(), edges.end(), c) - edges.begin()) - 1;
        return std::clamp(g, 0, std::max(0, int(edges.size()) - 2));
    };
    // Counts gcells to the nearer side of the clip that holds g, with 0 for a gcell right at the
    // edge. For S = 8, g = 9 has k = 1 and gives 1, while g = 15 has k = 7 and gives 0. The result
    // stays below S, which is why perDistance has S entries.
    auto fromEdge = [&](int g) {
        const int k = ((g % S) + S) % S;
        return std::min(k, S - 1 - k);
    };
    auto pieceEnds = [](const Piece& pc) {
        const std::vector<rtPoint3>& q = pc.path.points3;
        return std::make_pair(q.empty() ? rtPoint3{} : q.front(), q.empty() ? rtPoint3{} : q.back());
    };

    if (v != 2) {
        // Being static, this counter lives across calls: object details are printed for at most
        // six markers in the whole process, whereas listed starts again at zero on each call.
        static int s_objects = 0;
        int shorts = 0, spacing = 0, cellMetal = 0, atPoints = 0, listed = 0;
        std::vector<int> perLayer(m_tech->m_layers.size(), 0);
        std::vector<int> perDistance(size_t(S), 0);
        for (const rtMarker& m : found) {
            if (m.type != 3 && m.type != 4)
                continue;
            (m.type == 3 ? shorts : spacing) += 1;
            const int64_t cx = (int64_t(m.box.x1) + m.box.x2) / 2, cy = (int64_t(m.box.y1) + m.box.y2) / 2;
            const int gc = gcellAt(xs, cx), gr = gcellAt(ys, cy);
            const int d = std::min(fromEdge(gc), fromEdge(gr));
            // A marker naming fewer than two nets is taken as a conflict with metal that belongs
            // to no net, and is reported as cell metal.
            const bool cell = m.nets.size() < 2;
            const int64_t pitch =
                m.layer >= 0 && size_t(m.layer) < m_tech->m_layers.size() ? m_tech->m_layers[size_t(m.layer)].m_pitch : 0;
            // The reach grows with the marker: two pitches plus its width in x, and two pitches
            // plus its height in y. With a pitch of 100 and a box 40 wide, a point up to 240 from
            // the centre in x counts. An unknown layer has pitch 0, leaving only the box size.
            const bool point = atPoint(m, cx, cy, 2 * pitch + (m.box.x2 - m.box.x1), 2 * pitch + (m.box.y2 - m.box.y1));
            cellMetal += cell ? 1 : 0;
            atPoints += point ? 1 : 0;
            if (m.layer >= 0 && size_t(m.layer) < perLayer.size())
                ++perLayer[size_t(m.layer)];
            if (d >= 0 && size_t(d) < perDistance.size())
                ++perDistance[size_t(d)];
            // The tallies above are already updated, so the summary covers all shorts and spacing
            // markers although only 25 are listed.
            if (listed >= 25)
                continue;
            ++listed;
            rtNote("CLIPSHORT %s z%d %d,%d %d,%d gcell %d,%d (edge %d)%s%s nets %s %s\n", m.type == 3 ? "short" : "spacing",
                   m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, gc, gr, d, cell ? " with cell metal" : "",
                   point ? " at a boundary point" : "", names(m, 0), names(m, 1));
            if (m.layer < 4 || s_objects >= 6)
                continue;
            ++s_objects;
            const cdb::Rect near(m.box.x1 - 200, m.box.y1 - 200, m.box.x2 + 200, m.box.y2 + 200);
            for (const cdb::net* n : m.nets) {
                const NetState* ns = netOf(n);
                if (!ns)
                    continue;
                // ns points into m_nets, so the pointer difference is the net's index, which also
                // selects its entries in inPass and routed.
                const size_t k = size_t(ns - m_nets.data());
                for (size_t p = 0; p < ns->pieces.size(); ++p) {
                    const Piece& pc = ns->pieces[p];
                    const auto [a, b] = pieceEnds(pc);
                    for (const cdb::dbObj* obj : pc.objects) {
                        const cdb::Rect bb = obj->bBox();
                        if (bb.x1 > near.x2 || bb.x2 < near.x1 || bb.y1 > near.y2 || bb.y2 < near.y1)
                            continue;
                        // The net attached to the object is printed next to the marker's net, so a
                        // piece whose object carries another net, or none, shows up in the
                        // listing.
                        const cdb::net* on = obj->getNet();
                        rtNote("CLIPOBJ   %s (clip net %d, done %d) object net %s piece %zu%s %s %d,%d %d,%d; piece "
                               "%d,%d,%d .. %d,%d,%d\n",
                               n->name(), k < inPass.size() ? int(inPass[k]) : 0, k < routed.size() ? int(routed[k]) : 0,
                               on ? on->name() : "(none)", p, pc.trackAssigned ? " (segment)" : "",
                               obj->objType() == 10 ? "via" : "wire", bb.x1, bb.y1, bb.x2, bb.y2, a.x, a.y, a.z, b.x, b.y,
                               b.z);
                    }
                }
            }
        }
        rtNote("CLIPSHORTS %d shorts, %d spacing; with cell metal %d; at a boundary point %d\n", shorts, spacing,
               cellMetal, atPoints);
        for (size_t z = 0; z < perLayer.size(); ++z)
            if (perLayer[z])
                rtNote("CLIPSHORTS layer z%zu: %d\n", z, perLayer[z]);
        for (size_t d = 0; d < perDistance.size(); ++d)
            if (perDistance[d])
                rtNote("CLIPSHORTS %zu gcells from a clip edge: %d\n", d, perDistance[d]);
        return;
    }

    // End-of-line and spacing-table markers near clip-edge lines.
    static int s_edges = 0;
    auto nearestLine = [&](const std::vector<int>& edges, int lo, int hi) {
        // Clip lines are the gcell edges at multiples of S, without the first and last edge of the
        // grid. With S = 10 and 21 edges only edge 10 qualifies, because edge 20 is the outer
        // border. The first line within 1000 units of the span lo..hi is returned, and -1 if there
        // is none.
        for (size_t e = size_t(S); e + 1 < edges.size(); e += size_t(S))
            if (int64_t(edges[e]) >= int64_t(lo) - 1000 && int64_t(edges[e]) <= int64_t(hi) + 1000)
                return int(e);
        return -1;
    };
    // True when a, grown by g on all sides, overlaps or just touches b. The 64-bit sums keep the
    // growth from overflowing near the ends of the int range.
    auto within = [](const cdb::Rect& a, const cdb::Rect& b, int64_t g) {
        return int64_t(a.x1) - g <= b.x2 && int64_t(a.x2) + g >= b.x1 && int64_t(a.y1) - g <= b.y2 &&
               int64_t(a.y2) + g >= b.y1;
    };
    // Needs at least one point, since it starts from points.front(); callers test for empty wires
    // first. The box spans the wire's points only, so its width is not included in the distance.
    auto wireBox = [](const rtRoutedPath::Wire& w) {
        cdb::Rect r(w.points.front().x, w.points.front().y, w.points.front().x, w.points.front().y);
        for (const cdb::Point& q : w.points)
            r = cdb::Rect(std::min(r.x1, q.x), std::min(r.y1, q.y), std::max(r.x2, q.x), std::max(r.y2, q.y));
        return r;
    };
    int eol = 0, table = 0, nearSegment = 0, atPoints = 0;
    std::map<std::pair<int, int>, int> perLine;
    for (const rtMarker& m : found) {
        if (m.type != 1 && m.type != 2)
            continue;
        const int xl = nearestLine(xs, m.box.x1, m.box.x2), yl = nearestLine(ys, m.box.y1, m.box.y2);
        if (xl < 0 && yl < 0)
            continue;
        (m.type == 1 ? eol : table) += 1;
        // These flags are gathered over all nets of the marker before anything is counted, so a
        // marker touching segments of both its nets still adds one to nearSegment.
        bool segment = false, point = false;
        for (const cdb::net* n : m.nets) {
            const NetState* ns = netOf(n);
            if (!ns)
                continue;
            for (const Piece& pc : ns->pieces)
                for (const rtRoutedPath::Wire& w : pc.path.wires)
                    if (pc.trackAssigned && !w.points.empty() && within(wireBox(w), m.box, 1000))
                        segment = true;
            for (const BoundaryPoint& p : pts)
                if (p.onTrack && p.net < m_nets.size() && &m_nets[p.net] == ns &&
                    within(cdb::Rect(p.x, p.y, p.x, p.y), m.box, 1000))
                    point = true;
        }
        nearSegment += segment ? 1 : 0;
        atPoints += point ? 1 : 0;
        // A marker near the crossing of two clip lines is entered under both directions, so the
        // counts per line can add up to more than eol plus table.
        if (xl >= 0)
            ++perLine[{m.layer, 0}];
        if (yl >= 0)
            ++perLine[{m.layer, 1}];
        // s_edges is static, so twelve markers are detailed per process and not per call. The
        // counts for the summary have been made by this point.
        if (s_edges >= 12)
            continue;
        ++s_edges;
        rtNote("CLIPEDGE %s z%d %d,%d %d,%d (x line %d, y line %d)%s%s nets %s %s\n", m.type == 1 ? "eol" : "table",
               m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, xl, yl, segment ? " near a segment" : "",
               point ? " at a boundary point" : "", names(m, 0), names(m, 1));
        for (const cdb::net* n : m.nets) {
            const NetState* ns = netOf(n);
            if (!ns)
                continue;
            for (size_t p = 0; p < ns->pieces.size(); ++p) {
                const Piece& pc = ns->pieces[p];
                for (const rtRoutedPath::Via& via : pc.path.vias)
                    if (within(cdb::Rect(via.at.x, via.at.y, via.at.x, via.at.y), m.box, 1000))
                        rtNote("CLIPEDGE   %s piece %zu via cut %d at %d,%d\n", n->name(), p, via.layer, via.at.x,
                               via.at.y);
                for (const rtRoutedPath::Wire& w : pc.path.wires)
                    if (!w.points.empty() && within(wireBox(w), m.box, 1000))
                        rtNote("CLIPEDGE   %s piece %zu%s wire z%d %d,%d .. %d,%d\n", n->name(), p,
                               pc.trackAssigned ? " (segment)" : "", w.layer, w.points.front().x, w.points.front().y,
                               w.points.back().x, w.points.back().y);
            }
            for (const BoundaryPoint& p : pts)
                if (p.onTrack && p.net < m_nets.size() && &m_nets[p.net] == ns &&
                    within(cdb::Rect(p.x, p.y, p.x, p.y), m.box, 1000))
                    rtNote("CLIPEDGE   %s boundary point z%d %d,%d%s\n", n->name(), p.layer, p.x, p.y,
                           p.lost ? " lost" : "");
        }
    }
    rtNote("CLIPEDGES %d end of line, %d spacing table within 1 um of a clip edge line; near a segment of their nets "
           "%d; at a boundary point %d\n",
           eol, table, nearSegment, atPoints);
    for (const auto& [key, count] : perLine)
        rtNote("CLIPEDGES layer z%d, %s edge line: %d\n", key.first, key.second == 0 ? "x" : "y", count);
}

// Looks at the boundary points of failed nets in the pass and sorts the unjoined ones by likely
// cause: lost, fixed, blocked, or lying on the net's own segment. A point can fall under several
// of these, so they need not add up to the unjoined total. touches is parallel to the boundary
// points.
void rtDetailRouter::clipFailStats(const std::vector<uint8_t>& inPass, const std::vector<int>& touches) const
{
    const auto& pts = m_boundaryPoints.points;
    // Without technology data the layer count is 0, so no point has a known layer. The totals by
    // layer and the blockage test then drop out, and m_tech is not dereferenced further down.
    const size_t layers = m_tech ? m_tech->m_layers.size() : 0;
    std::vector<int> perNet(m_nets.size(), 0), unjoinedOf(m_nets.size(), 0);
    std::vector<int> layerPoints(layers, 0), layerOne(layers, 0), layerNone(layers, 0), layerBlocked(layers, 0);
    int total = 0, unjoined = 0, fixed = 0, lost = 0, straight = 0, onSegment = 0, blocked = 0;
    auto failedNet = [&](size_t n) { return n < m_nets.size() && n < inPass.size() && inPass[n] && m_nets[n].failedPins > 0; };
    for (size_t i = 0; i < pts.size(); ++i) {
        const BoundaryPoint& p = pts[i];
        if (!p.onTrack || !failedNet(p.net))
            continue;
        const int t = i < touches.size() ? touches[i] : 0;
        const NetState& ns = m_nets[p.net];
        ++total;
        ++perNet[p.net];
        const bool known = p.layer >= 0 && size_t(p.layer) < layers;
        if (known)
            ++layerPoints[size_t(p.layer)];
        // Two touches mean the point was reached from both sides. Anything less is unjoined, and a
        // point without an entry in touches counts as reached from none.
        if (t >= 2)
            continue;
        ++unjoined;
        ++unjoinedOf[p.net];
        if (known)
            ++(t == 1 ? layerOne : layerNone)[size_t(p.layer)];
        rtNote("CLIPFAILPT z%d %d %d touch %d %s\n", p.layer, p.x, p.y, t, ns.net ? ns.net->name() : "-");
        fixed += p.fixed ? 1 : 0;
        lost += p.lost ? 1 : 0;
        straight += p.straight ? 1 : 0;
        const cdb::Point at(p.x, p.y);
        for (const Piece& pc : ns.pieces)
            if (pc.trackAssigned && pieceCovers(pc, p.layer, at)) {
                ++onSegment;
                // Stops at the first covering segment, so onSegment counts points and not pieces.
                break;
            }
        // layerBlocked is indexed by the layer below, so points on an unknown layer have to leave
        // before the obstacle search.
        if (!known)
            continue;
        bool inside = false;
        trackObstacles(p.layer, cdb::Rect(p.x, p.y, p.x, p.y),
                       [&](const cdb::Rect& r, const cdb::net* net, const cdb::dbObj*) {
                           // Only shapes without a net count, and a point on the border counts as
                           // inside. Setting a flag instead of counting here keeps several
                           // overlapping shapes from raising blocked more than once for a point.
                           if (!net && r.x1 <= p.x && p.x <= r.x2 && r.y1 <= p.y && p.y <= r.y2)
                               inside = true;
                       });
        if (inside) {
            ++blocked;
            ++layerBlocked[size_t(p.layer)];
        }
    }
    rtNote("CLIPFAILS failed nets' boundary points %d, not reached from both sides %d (fixed by one side %d, lost %d, "
           "on straight runs %d, on the net's own track assignment segment %d)\n",
           total, unjoined, fixed, lost, straight, onSegment);
    rtNote("CLIPFAILS of them inside cell metal or a blockage on their layer %d\n", blocked);
    for (size_t z = 0; z < layers; ++z)
        if (layerBlocked[z])
            rtNote("CLIPFAILS   blocked on z%zu (%s): %d\n", z, m_tech->m_layers[z].m_name.c_str(), layerBlocked[z]);
    for (size_t z = 0; z < layers; ++z)
        if (layerPoints[z])
            rtNote("CLIPFAILS layer z%zu (%s): %d points, reached from one side %d, from none %d\n", z,
                   m_tech->m_layers[z].m_name.c_str(), layerPoints[z], layerOne[z], layerNone[z]);
    std::vector<size_t> failed;
    int clean = 0;
    for (size_t n = 0; n < m_nets.size(); ++n)
        if (failedNet(n)) {
            failed.push_back(n);
            // Counts failed nets whose boundary points were all reached from both sides, so their
            // failure is not explained by a missed point. A failed net with no onTrack point at
            // all is included too.
            clean += unjoinedOf[n] == 0 ? 1 : 0;
        }
    rtNote("CLIPFAILS failed nets %zu, with no boundary point unjoined %d\n", failed.size(), clean);
    // Puts the nets with the most unjoined points first, since only 15 are printed. The stable
    // sort keeps nets with equal counts in index order, so the listing is repeatable.
    std::stable_sort(failed.begin(), failed.end(), [&](size_t a, size_t b) { return unjoinedOf[a] > unjoinedOf[b]; });
    // Database units per micron, taken as 1000 without a library and never below 1, so the
    // division is always defined. At 1000 units a half perimeter of 250000 prints as 250.0 um.
    const double dbu = m_view && m_view->lib() ? std::max(1.0, double(m_view->lib()->m_dbuPerUU)) : 1000.0;
    for (size_t k = 0; k < failed.size() && k < 15; ++k) {
        const NetState& ns = m_nets[failed[k]];
        rtNote("CLIPFAILS net %s: %zu pins, %d failed, half perimeter %.1f um, boundary points %d, unjoined %d\n",
               ns.net ? ns.net->name() : "-", ns.terminals.size(), ns.failedPins, double(ns.halfPerimeter) / dbu,
               perNet[failed[k]], unjoinedOf[failed[k]]);
    }
}
