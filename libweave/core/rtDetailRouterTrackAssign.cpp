// Track assignment: the long straight stretches of every net's global route
// put on concrete tracks before any net is routed, and the via landing boxes
// at their ends.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Via.h"
#include "rtDebugNamed.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtTech.h"

namespace {

using TaSegment = rtDetailRouter::TaSegment;

// An obstacle interval along one track.
struct TaBlocked {
    // The interval already includes the clearance: buildPanel widens the shape by its spacing at
    // both ends, so place() compares it with bare metal.
    int low = 0;
    int high = 0;
    // Null for a shape without a net. Such an interval blocks every segment, while a net may run
    // through intervals of its own.
    const cdb::net* owner = nullptr;
};

// A segment on a track: its metal along the line.
struct TaPlaced {
    // The centre line's ends widened by half the wire width. Clearance to other runs is not
    // included; the tests in place() add it.
    int low = 0;
    int high = 0;
    // An index into m_taSegments rather than a pointer, because split() makes that vector grow.
    uint64_t segment = 0;
};

// The tracks of one layer in one gcell row or column and what lies on them.
struct TaPanel {
    int layer = 0;
    bool horizontal = false;
    // The gcell row for a horizontal panel, the gcell column for a vertical one.
    int line = 0;
    std::vector<size_t> segments;
    // Track centres in ascending order. A segment's slot is an index into this list, and blocked,
    // longest and placed run parallel to it.
    std::vector<int> tracks;
    std::vector<std::vector<TaBlocked>> blocked;
    // The length of the longest blocked interval per track, which lets place() end its backward
    // search early.
    std::vector<int> longest;
    std::vector<std::vector<TaPlaced>> placed;
    // Track-map entries made by a parallel worker, merged afterwards.
    std::vector<std::pair<std::pair<int, int>, uint64_t>> mapOut;
};

// What via pads mean for the tracks of one routing layer.
struct TaLayerFigures {
    // The number of neighbouring tracks to keep free beside each group of usable ones, for pads
    // whose table spacing needs more tracks than the plain spacing does. Zero means no grouping.
    int padTracks = 0;
    // How many tracks to either side endRoomHits looks at.
    int endRoomTracks = 0;
    // The distance along the track, from the centre of a segment's end, within which metal on
    // those neighbouring tracks counts as a conflict.
    int endRoom = 0;
    // How far beyond its end centres a stub needs free track. It stays 0 when splitting is off,
    // and then no stubs are made.
    int stubReach = 0;
    std::vector<cdb::Rect> padShapes;
};

// A straight link of a net's global route before merging.
struct TaRun {
    // An index into the router's m_nets, not the net's index in the route database.
    uint64_t net = 0;
    int layer = 0;
    bool horizontal = false;
    int line = 0;
    // Gcell columns of a horizontal run or rows of a vertical one, with first below last.
    int first = 0;
    int last = 0;
};

using TaKey = std::tuple<int, bool, int>;
using TaTrackMap = std::map<std::pair<int, int>, std::vector<uint64_t>>;

bool taPatterned(const rtLayer& l)
{
    return l.m_tracks[0].step > 0 && l.m_tracks[0].count > 0;
}

// The environment's request for dumps of unplaced stretches: router layer
// and the number of dumps for the whole process; read once.
struct TaWhy {
    bool on = false;
    int layer = 0;
    int count = 0;
};

// The environment is read on the first call and kept in a function static, whose initialisation
// the language makes thread-safe. That matters because whyDump can be reached from several panel
// workers at once.
const TaWhy& taWhy()
{
    static const TaWhy s_why = [] {
        TaWhy w;
        const char* v = std::getenv("ZEVOZEDAR_TAWHY");
        int layer = 0, count = 0;
        if (v && std::sscanf(v, "%d,%d", &layer, &count) == 2) {
            w.on = true;
            w.layer = layer;
            w.count = count;
        }
        return w;
    }();
    return s_why;
}

// Atomic because panels on different threads draw their dump numbers from it.
std::atomic<int> s_taWhyDumps{0};

bool taOverlapOpen(int64_t a, int64_t b, int64_t c, int64_t d)
{
    // [a, b] against the open interval (c, d).
    return a < d && b > c;
}

// The work of one call.
// A count of gcells of the grid the global route was made on (the option's
// unit) in gcells of the route database's grid: a route read from guides on
// a finer grid than theirs keeps the stretches it would have had.
int taRouteGcells(const rtRouteDB* db, int count)
{
    // Without a database, or with a factor below 1, the count stays as it is. A count of 3 with a
    // factor of 4 gives 12, and the product is capped at INT_MAX.
    const int64_t across = db ? std::max(1, db->m_routeGcells) : 1;
    return int(std::min<int64_t>(int64_t(count) * across, INT_MAX));
}

// The steps depend on the order in which trackAssign calls them. figures() fills m_fig, which
// stretches, panels, split and endBoxes read; stretches() and segments() turn route links into
// m_taSegments; panels() puts those on tracks; split() retries the long ones that found none,
// using the panels' obstacle lists again; endBoxes() and count() work from the final placement.
class TaPass {
public:
    explicit TaPass(rtDetailRouter& r)
        : m_r(r), m_tech(*r.m_tech), m_opt(r.m_options),
          m_splitRun(r.m_options.taSplitRun > 0 ? taRouteGcells(r.m_routeDb, r.m_options.taSplitRun) : 0)
    {
    }

    void figures();
    void stretches(std::vector<TaRun>& runs);
    void segments(std::vector<TaRun>& runs);
    void panels();
    void split();
    void endBoxes();
    void count();

    std::vector<TaLayerFigures> m_fig;

private:
    rtDetailRouter& m_r;
    const rtTech& m_tech;
    const rtDetailRouter::Options& m_opt;
    // taSplitRun in the route database's gcells; 0 without splitting.
    const int m_splitRun;
    // A std::map keeps its elements in place, so the panel pointers that panels() hands to the
    // workers stay valid.
    std::map<TaKey, TaPanel> m_panels;
    // Placed segments by layer and pattern track number, for end-room tests that reach beyond a
    // panel's own tracks. With parallel workers it is read while they run and changed between the
    // passes.
    TaTrackMap m_trackMap;

    // Counts tracks from the start of the layer's pattern, so the number means the same in every
    // panel, unlike a slot. With start 100 and step 200, the track at 700 is number 3. The step
    // must not be zero, which holds for any track buildPanel found.
    int trackNumber(int layer, int t) const
    {
        const rtTracks& p = m_tech.m_layers[size_t(layer)].m_tracks[0];
        return (t - p.start) / p.step;
    }
    const char* netName(uint64_t net) const
    {
        const cdb::net* n = net < m_r.m_nets.size() ? m_r.m_nets[size_t(net)].net : nullptr;
        return n ? n->name() : "";
    }
    bool debugNet(uint64_t net) const
    {
        return !m_opt.debugNets.empty() && net < m_r.m_nets.size()
            && rtDebugNamed(m_opt.debugNets, m_r.m_nets[size_t(net)].net ? m_r.m_nets[size_t(net)].net->name()
                                                                             : nullptr);
    }
    void buildPanel(TaPanel& p);
    void runPanel(TaPanel& p, bool parallel);
    bool place(TaPanel& p, size_t seg);
    // The other-net segments on the track at slot + j, from the panel or the
    // track map.
    template <class F>
    void neighbours(const TaPanel& p, size_t slot, int j, uint64_t net, F&& f) const;
    int endRoomHits(const TaPanel& p, size_t slot, const TaSegment& s, int e, bool countAll) const;
    void whyDump(const TaPanel& p, const TaSegment& s) const;
};

// Derives each layer's pad figures from the vias of the cut below and the cut above it. Each pad
// can raise a figure but not lower it, so the neediest pad decides.
void TaPass::figures()
{
    const size_t n = m_tech.m_layers.size();
    m_fig.assign(n, TaLayerFigures());
    for (size_t z = 0; z < n; ++z) {
        const rtLayer& l = m_tech.m_layers[z];
        TaLayerFigures& f = m_fig[z];
        const int w = l.m_width, s = l.m_spacing, p = l.m_tracks[0].step;
        const bool tracks = taPatterned(l);
        int largestAlong = 0;
        std::vector<cdb::Rect> pads;
        for (int c : {int(z) - 1, int(z)}) {
            // The cut below the layer and, unless it is the top one, the cut above.
            if (c < 0 || size_t(c) >= m_tech.m_cuts.size() || (c == int(z) && z + 1 >= n))
                continue;
            const cdb::via* via = m_tech.m_cuts[size_t(c)].via;
            if (!via)
                continue;
            for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next) {
                // A via also has shapes on other layers; those on this routing layer are the ones
                // that matter here.
                if (e->m_layer != l.m_num)
                    continue;
                const cdb::Rect& r = e->m_rect;
                const int width = std::abs(r.x2 - r.x1), height = std::abs(r.y2 - r.y1);
                // Along and across follow the layer's own direction, which is also the direction
                // of its runs, since runLayer accepts no other.
                const int along = l.m_horizontal ? width : height;
                const int across = l.m_horizontal ? height : width;
                pads.push_back(r);
                largestAlong = std::max(largestAlong, along / 2);
                if (m_opt.spacingTables && !l.m_tableWidths.empty() && tracks) {
                    const int t = l.spacingFor(std::min(width, height), std::max(width, height));
                    // k is the smallest track distance at which a wire clears the pad at the table
                    // spacing t. With across 100, wire width 60, step 100 and t 120 the centres
                    // must be 200 apart, and (50 + 29 + 100 + 120) / 100 gives 2.
                    const int k = (across / 2 + (w / 2 - 1) + p + t) / p;
                    // The same sum with the plain spacing s. If s is 20 in that example it gives
                    // 1, less than 2, so the pad takes its own track and one on each side: 2 * 2 -
                    // 1 = 3.
                    if ((across / 2 + (w / 2 - 1) + p + s) / p < k)
                        f.padTracks = std::max(f.padTracks, 2 * k - 1);
                    if (s < t) {
                        // A track at distance k is already clear, so only the k - 1 nearer ones
                        // need the end test.
                        f.endRoomTracks = std::max(f.endRoomTracks, k - 1);
                        f.endRoom = std::max(f.endRoom, along / 2 + t);
                    }
                }
                // The line-end rule matters for a pad that is wider than the wire and shorter
                // along the track than the line-end width. Its reach in tracks is rounded as
                // above, with the line-end spacing in place of t.
                if (m_opt.eolKeepouts && l.m_eolSpace > 0 && tracks && w / 2 < across / 2
                    && 2 * (along / 2) < l.m_eolWidth) {
                    f.endRoomTracks =
                        std::max(f.endRoomTracks, (across / 2 + w / 2 - 1 + l.m_eolSpace + p) / p - 1);
                    f.endRoom = std::max(f.endRoom, along / 2 + l.m_eolWithin);
                }
                if (m_opt.taPadMinSpacing && tracks) {
                    // The centre distance that wire and pad need at plain spacing. With s 60,
                    // width 60 and across 100 it is 140; at a step of 100 that is two tracks, so
                    // one neighbour on each side has to be tested.
                    const int r2 = s + w / 2 + across / 2;
                    if (p < r2) {
                        f.endRoomTracks = std::max(f.endRoomTracks, (r2 + p - 1) / p - 1);
                        f.endRoom = std::max(f.endRoom, along / 2 + s);
                    }
                }
            }
        }
        // Leaves room past a stub's end for half the largest pad, or half the wire if that is
        // more, plus the layer's widest spacing.
        if (m_opt.taSplitRun > 0)
            f.stubReach = std::max(w / 2, largestAlong) + l.maxSpacing();
        // The pad shapes that give end boxes: each pad apart where line ends
        // have their own rule, else their bounding box.
        if (!pads.empty()) {
            if (m_opt.eolKeepouts && l.m_eolSpace > 0) {
                // These rectangles keep whatever corner order the via has; endBoxes() sorts the
                // corners when it uses them.
                f.padShapes = pads;
            } else {
                // The loop visits pads[0] again, which also puts that pad's own corners in order.
                cdb::Rect b = pads[0];
                for (const cdb::Rect& r : pads)
                    b = cdb::Rect(std::min(b.x1, std::min(r.x1, r.x2)), std::min(b.y1, std::min(r.y1, r.y2)),
                                  std::max(b.x2, std::max(r.x1, r.x2)), std::max(b.y2, std::max(r.y1, r.y2)));
                f.padShapes.push_back(b);
            }
        }
    }
}

namespace {

// Per gnode, whether the link to its parent lies on a path between two pin
// gnodes: pins below it and pins elsewhere. A tree with fewer than two pins
// has every link so. Branches that lead to no pin (a tree spanned over the
// whole of guides wider than one gcell hangs many) carry no wire a pin
// needs, and a segment laid on one is a dead end.
void linksBetweenPins(const std::vector<rtGnode>& gnodes, std::vector<uint8_t>& between)
{
    const size_t n = gnodes.size();
    // Links start out as kept, and this is what the caller gets when the early return below is
    // taken.
    between.assign(n, 1);
    std::vector<uint32_t> below(n, 0);
    uint32_t pins = 0;
    // Pins on gnodes flagged as detail are not counted; stretches() makes no runs from those
    // gnodes either.
    for (size_t g = 0; g < n; ++g)
        if ((gnodes[g].flags & rtGnode::pin) && !(gnodes[g].flags & rtGnode::detail)) {
            below[g] = 1;
            ++pins;
        }
    if (pins < 2)
        return;
    // Children before parents: the depth of each gnode, by walks that stop
    // at a gnode whose depth is known (a bad parent chain ends the walk).
    std::vector<uint32_t> depth(n, 0), order(n), walk;
    std::vector<uint8_t> known(n, 0);
    for (size_t g = 0; g < n; ++g) {
        walk.clear();
        size_t at = g;
        // The size limit ends the walk when the parent links form a loop, which would otherwise
        // never reach a root or a known gnode.
        while (!known[at] && walk.size() <= n) {
            walk.push_back(uint32_t(at));
            const int32_t p = gnodes[at].parent;
            if (p < 0 || size_t(p) >= n) {
                known[at] = 1;
                depth[at] = 0;
                // The root has its depth already, so it leaves the walk and the loop below starts
                // with its child.
                walk.pop_back();
                break;
            }
            at = size_t(p);
        }
        // Runs from the far end of the walk back to g, so a parent's depth is set before its
        // child's. For the chain 3, 5, 7 with root 7, gnode 5 gets depth 1 and then gnode 3 gets
        // depth 2.
        for (size_t k = walk.size(); k-- > 0;) {
            const uint32_t v = walk[k];
            depth[v] = depth[size_t(gnodes[v].parent)] + 1;
            known[v] = 1;
        }
    }
    for (size_t g = 0; g < n; ++g)
        order[g] = uint32_t(g);
    // Deepest first, so the count of a gnode is complete before it is added to its parent's.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return depth[a] > depth[b]; });
    for (uint32_t g : order) {
        const int32_t p = gnodes[g].parent;
        // The depth test drops links that do not lead strictly upwards, as happens in a loop of
        // parents, so pins are not passed round it.
        if (p >= 0 && size_t(p) < n && depth[size_t(p)] < depth[g])
            below[size_t(p)] += below[g];
    }
    // No pins below means a dead end, and all pins below means that nothing above needs the link.
    // With three pins, a link with one or two below it is kept.
    for (size_t g = 0; g < n; ++g)
        between[g] = below[g] > 0 && below[g] < pins;
}

} // namespace

// Makes one run for every gnode whose link to its parent is straight, lies between pins and finds
// a layer with tracks. The runs are neither merged nor checked for length here; segments() does
// both.
void TaPass::stretches(std::vector<TaRun>& runs)
{
    const rtRouteDB& db = *m_r.m_routeDb;
    std::vector<uint8_t> between;
    for (size_t i = 0; i < m_r.m_nets.size(); ++i) {
        const rtDetailRouter::NetState& ns = m_r.m_nets[i];
        if (ns.dbIndex < 0 || size_t(ns.dbIndex) >= db.m_nets.size())
            continue;
        const std::vector<rtGnode>& gnodes = db.m_nets[size_t(ns.dbIndex)].gnodes;
        linksBetweenPins(gnodes, between);
        for (size_t g = 0; g < gnodes.size(); ++g) {
            const rtGnode& a = gnodes[g];
            if ((a.flags & rtGnode::detail) || a.parent < 0 || size_t(a.parent) >= gnodes.size())
                continue;
            const rtGnode& b = gnodes[size_t(a.parent)];
            // Passes over links where column and row both change, and links where neither does
            // because the two gnodes share a gcell.
            if ((a.col != b.col) == (a.row != b.row))
                continue;
            ++m_r.m_stats.taCounters.taStraightLinks;
            if (!between[g]) {
                if (debugNet(i))
                    rtNote("  DEBUG net %s: link %d,%d to %d,%d left out (no pin beyond it)\n", netName(i),
                           int(a.col), int(a.row), int(b.col), int(b.row));
                continue;
            }
            const bool horizontal = a.row == b.row;
            const int layer = m_r.runLayer(ns, g, horizontal);
            // A negative taGroupTracks keeps runs off every layer whose pads need extra tracks.
            // Zero allows them there without grouping, and a positive value turns on the grouping
            // in place().
            if (layer < 0 || (m_fig[size_t(layer)].padTracks > 0 && m_opt.taGroupTracks < 0)) {
                if (debugNet(i))
                    rtNote("  DEBUG net %s: link %d,%d to %d,%d left out (layer %d)\n", netName(i), int(a.col),
                           int(a.row), int(b.col), int(b.row), layer);
                continue;
            }
            TaRun r;
            r.net = i;
            r.layer = layer;
            r.horizontal = horizontal;
            r.line = horizontal ? int(a.row) : int(a.col);
            r.first = horizontal ? std::min(int(a.col), int(b.col)) : std::min(int(a.row), int(b.row));
            r.last = horizontal ? std::max(int(a.col), int(b.col)) : std::max(int(a.row), int(b.row));
            runs.push_back(r);
        }
    }
}

// Merges the runs of each net into segments, drops the short ones and gives the rest a preferred
// cross position. The sort puts runs of the same net, layer, direction and line side by side in
// order of their first gcell, which the merge relies on.
void TaPass::segments(std::vector<TaRun>& runs)
{
    std::sort(runs.begin(), runs.end(), [](const TaRun& a, const TaRun& b) {
        return std::tie(a.net, a.layer, a.horizontal, a.line, a.first, a.last)
             < std::tie(b.net, b.layer, b.horizontal, b.line, b.first, b.last);
    });
    const rtRouteDB& db = *m_r.m_routeDb;
    const int minRun = taRouteGcells(&db, std::max(1, m_opt.taMinRun));
    // The current net's terminal points by x: the runs come net by net, and
    // a net of many pins has many stretches, each asking for the terminals
    // in two gcells.
    size_t pointsNet = SIZE_MAX;
    std::vector<cdb::Point> byX;
    // byX must be sorted by x: the search jumps to the first point inside the box's x range and
    // then filters by y. Points on the box's edges are included.
    auto pointsIn = [&byX](const cdb::Rect& b, bool horizontal, int64_t& sum, int64_t& n) {
        auto it = std::lower_bound(byX.begin(), byX.end(), b.x1, [](const cdb::Point& p, int x) { return p.x < x; });
        for (; it != byX.end() && it->x <= b.x2; ++it)
            if (it->y >= b.y1 && it->y <= b.y2) {
                sum += horizontal ? it->y : it->x;
                ++n;
            }
    };
    for (size_t i = 0; i < runs.size();) {
        TaRun cur = runs[i];
        size_t j = i + 1;
        // Runs join when they share a gcell: 2-5 and 5-9 become 2-9, while 2-5 and 6-9 stay apart
        // because no link covers the step from 5 to 6.
        while (j < runs.size() && runs[j].net == cur.net && runs[j].layer == cur.layer
               && runs[j].horizontal == cur.horizontal && runs[j].line == cur.line && runs[j].first <= cur.last) {
            cur.last = std::max(cur.last, runs[j].last);
            ++j;
        }
        i = j;
        // The length is the number of steps between gcells, so a run over gcells 2-5 has length 3.
        if (cur.last - cur.first < minRun) {
            if (debugNet(cur.net))
                rtNote("  DEBUG net %s: run %s %d gcells %d-%d, too short\n", netName(cur.net),
                       m_tech.m_layers[size_t(cur.layer)].m_name.c_str(), cur.last - cur.first, cur.first, cur.last);
            continue;
        }
        TaSegment s;
        s.net = cur.net;
        s.layer = cur.layer;
        s.horizontal = cur.horizontal;
        s.line = cur.line;
        s.firstGcell = cur.first;
        s.lastGcell = cur.last;
        const cdb::Point c0 = cur.horizontal ? db.gcellCentre(cur.first, cur.line) : db.gcellCentre(cur.line, cur.first);
        const cdb::Point c1 = cur.horizontal ? db.gcellCentre(cur.last, cur.line) : db.gcellCentre(cur.line, cur.last);
        // A segment begins and ends at gcell centres; the half wire width beyond them is added
        // wherever the metal itself matters.
        s.start = cur.horizontal ? c0.x : c0.y;
        s.end = cur.horizontal ? c1.x : c1.y;
        // The terminals' preferred cross position near the stretch's ends.
        const cdb::Rect b0 = cur.horizontal ? db.gcellBox(cur.first, cur.line) : db.gcellBox(cur.line, cur.first);
        const cdb::Rect b1 = cur.horizontal ? db.gcellBox(cur.last, cur.line) : db.gcellBox(cur.line, cur.last);
        if (pointsNet != size_t(cur.net)) {
            pointsNet = size_t(cur.net);
            byX.clear();
            for (const rtDetailRouter::Terminal& t : m_r.m_nets[pointsNet].terminals)
                byX.push_back(t.point);
            std::sort(byX.begin(), byX.end(), [](const cdb::Point& a, const cdb::Point& b) { return a.x < b.x; });
        }
        int64_t sum = 0, n = 0;
        pointsIn(b0, cur.horizontal, sum, n);
        pointsIn(b1, cur.horizontal, sum, n);
        // The mean cross position of the terminals in the two end gcells, or the centre of the
        // gcell line when there are none. It is a wish that place() measures distance from, not a
        // track.
        s.preferred = n > 0 ? int(sum / n) : (cur.horizontal ? c0.y : c0.x);
        ++m_r.m_stats.taData.taLayerSegments[size_t(s.layer)];
        m_r.m_taSegments.push_back(s);
    }
    m_r.m_stats.taCounters.taSegmentCount = int(m_r.m_taSegments.size());
}

// Finds the pattern tracks inside the panel's gcell row or column and, for each, the intervals
// that shapes close to a wire. The range is half open, so a track exactly on the edge between two
// panels belongs to the upper one alone.
void TaPass::buildPanel(TaPanel& p)
{
    const rtLayer& l = m_tech.m_layers[size_t(p.layer)];
    const rtRouteDB& db = *m_r.m_routeDb;
    const cdb::Rect line = p.horizontal ? db.gcellBox(0, p.line) : db.gcellBox(p.line, 0);
    const int64_t lo = p.horizontal ? line.y1 : line.x1, hi = p.horizontal ? line.y2 : line.x2;
    const rtTracks& pat = l.m_tracks[0];
    if (pat.step > 0 && pat.count > 0) {
        // Rounds up to the first track at or above lo. With start 50, step 100 and lo 300 the
        // index is (250 + 99) / 100 = 3, the track at 350.
        int64_t i0 = lo <= pat.start ? 0 : (lo - pat.start + pat.step - 1) / pat.step;
        for (int64_t i = i0; i < pat.count; ++i) {
            const int64_t t = int64_t(pat.start) + i * pat.step;
            if (t >= hi)
                break;
            if (t >= lo)
                p.tracks.push_back(int(t));
        }
    }
    const size_t nt = p.tracks.size();
    p.blocked.assign(nt, {});
    p.longest.assign(nt, 0);
    p.placed.assign(nt, {});
    // Segments of a panel without tracks keep no slot, and split() passes over such a panel too.
    if (nt == 0)
        return;
    int64_t a = INT32_MAX, b = INT32_MIN;
    for (size_t s : p.segments) {
        a = std::min<int64_t>(a, m_r.m_taSegments[s].start);
        b = std::max<int64_t>(b, m_r.m_taSegments[s].end);
    }
    const TaLayerFigures& f = m_fig[size_t(p.layer)];
    const int w = l.m_width, maxSp = l.maxSpacing();
    // The search box has to reach every shape whose clearance touches a run. It allows for
    // stubReach as well, because split() later places stubs against these same lists without a new
    // search.
    const int64_t margin = std::max<int64_t>(int64_t(maxSp) + f.stubReach,
                                             int64_t(std::max(l.m_spacing, l.m_eolSpace)) + maxSp + w / 2);
    auto clampInt = [](int64_t v) { return int(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); };
    const cdb::Rect box = p.horizontal
                            ? cdb::Rect(clampInt(a - margin), clampInt(lo - margin), clampInt(b + margin),
                                        clampInt(hi + margin))
                            : cdb::Rect(clampInt(lo - margin), clampInt(a - margin), clampInt(hi + margin),
                                        clampInt(b + margin));
    m_r.trackObstacles(p.layer, box, [&](const cdb::Rect& r, const cdb::net* net, const cdb::dbObj*) {
        const int x1 = std::min(r.x1, r.x2), x2 = std::max(r.x1, r.x2);
        const int y1 = std::min(r.y1, r.y2), y2 = std::max(r.y1, r.y2);
        const int64_t alongLo = p.horizontal ? x1 : y1, alongHi = p.horizontal ? x2 : y2;
        const int64_t crossLo = p.horizontal ? y1 : x1, crossHi = p.horizontal ? y2 : x2;
        // The layer's widest spacing is assumed unless exactObstacleSpacing asks for the one that
        // fits the shape's width and its length along the track.
        int64_t c = maxSp;
        if (m_opt.exactObstacleSpacing) {
            if (l.m_tableWidths.empty())
                c = l.m_spacing;
            else
                c = l.spacingFor(std::max<int>(w, std::min(x2 - x1, y2 - y1)), int(alongHi - alongLo));
        }
        // Track centres strictly between low and high are blocked. For a shape from 1000 to 1100
        // across, with width 60 and spacing 100, the limits are 870 and 1230; a track at exactly
        // 870 or 1230 stays free.
        const int64_t low = crossLo - w / 2 - c, high = crossHi + c + w / 2;
        auto it = std::upper_bound(p.tracks.begin(), p.tracks.end(), low,
                                   [](int64_t v, int t) { return v < int64_t(t); });
        for (; it != p.tracks.end() && int64_t(*it) < high; ++it) {
            const size_t k = size_t(it - p.tracks.begin());
            TaBlocked bl{clampInt(alongLo - c), clampInt(alongHi + c), net};
            p.blocked[k].push_back(bl);
            p.longest[k] = std::max(p.longest[k], bl.high - bl.low);
        }
    });
    // The backward search in place() needs the intervals in order of low.
    for (auto& list : p.blocked)
        std::stable_sort(list.begin(), list.end(), [](const TaBlocked& x, const TaBlocked& y) { return x.low < y.low; });
}

// Tracks inside the panel are read from its placed lists. Others are looked up in m_trackMap by
// pattern number, so a neighbouring panel's runs are seen only once that panel has been done and
// entered there.
template <class F>
void TaPass::neighbours(const TaPanel& p, size_t slot, int j, uint64_t net, F&& f) const
{
    const int64_t k = int64_t(slot) + j;
    if (k >= 0 && k < int64_t(p.tracks.size())) {
        for (const TaPlaced& q : p.placed[size_t(k)])
            if (m_r.m_taSegments[size_t(q.segment)].net != net)
                f(m_r.m_taSegments[size_t(q.segment)]);
        return;
    }
    const auto it = m_trackMap.find({p.layer, trackNumber(p.layer, p.tracks[slot]) + j});
    if (it == m_trackMap.end())
        return;
    for (uint64_t q : it->second)
        if (m_r.m_taSegments[size_t(q)].net != net)
            f(m_r.m_taSegments[size_t(q)]);
}

// The end-room conflicts of s on the track at slot: with countAll every test
// that holds counts, else the first one found ends the count at 1.
int TaPass::endRoomHits(const TaPanel& p, size_t slot, const TaSegment& s, int e, bool countAll) const
{
    const TaLayerFigures& f = m_fig[size_t(p.layer)];
    const int R = f.endRoom;
    // This return comes before any look at m_trackMap, which is why runPanel need not fill the map
    // for layers without end room.
    if (!m_opt.taEndRoom || R <= 0)
        return 0;
    const int half = m_tech.m_layers[size_t(p.layer)].m_width / 2;
    int hits = 0;
    for (int j = -f.endRoomTracks; j <= f.endRoomTracks; ++j) {
        neighbours(p, slot, j, s.net, [&](const TaSegment& J) {
            if (!countAll && hits > 0)
                return;
            const int64_t jl = int64_t(J.start) - half, jh = int64_t(J.end) + half;
            // Tests both ways: the neighbour's metal near either end of s, then either end of the
            // neighbour near the metal of s. With R 110 and half 30, s at 1000-5000 and a
            // neighbour at 5100-9000 give two hits, one from the end of s at 5000 and one from the
            // neighbour's start. One neighbour can add up to four.
            hits += taOverlapOpen(jl, jh, int64_t(s.start) - R, int64_t(s.start) + R);
            hits += taOverlapOpen(jl, jh, int64_t(s.end) - R, int64_t(s.end) + R);
            for (int64_t at : {int64_t(J.start), int64_t(J.end)})
                hits += at - R < int64_t(s.end) + e && at + R > int64_t(s.start) - e;
        });
        if (!countAll && hits > 0)
            return hits;
    }
    return hits;
}

// Takes the free track nearest to s.preferred. If there is none and taOverlapCost is set, it takes
// the cheapest track that overlaps other runs, but not one closed by a shape. Success sets slot
// and track and adds the metal to the panel. Failure leaves slot as it was, so a segment placed
// anew must have it reset to -1 first, as runPanel and split() do.
bool TaPass::place(TaPanel& p, size_t seg)
{
    TaSegment& s = m_r.m_taSegments[seg];
    s.overlaps = false;
    const rtLayer& l = m_tech.m_layers[size_t(p.layer)];
    const TaLayerFigures& f = m_fig[size_t(p.layer)];
    const int w = l.m_width;
    const int e = s.stub ? std::max(w / 2, f.stubReach) : w / 2;
    const int64_t occLo = int64_t(s.start) - e, occHi = int64_t(s.end) + e;
    const int64_t sp = std::max(l.m_spacing, l.m_eolSpace);
    const cdb::net* own = s.net < m_r.m_nets.size() ? m_r.m_nets[size_t(s.net)].net : nullptr;
    const int group = m_opt.taGroupTracks;

    auto groupOut = [&](size_t k) {
        if (f.padTracks <= 0 || group <= 0)
            return false;
        const int64_t tn = trackNumber(p.layer, p.tracks[k]);
        const int64_t m = group + f.padTracks;
        // With groups of 5 and padTracks 3 the pattern repeats every 8 tracks: numbers 0-4 are
        // usable and 5-7 are kept out. The second modulo keeps the remainder from going negative.
        return ((tn % m) + m) % m >= group;
    };
    auto obstacle = [&](size_t k) {
        const std::vector<TaBlocked>& list = p.blocked[k];
        // Starts behind the last interval whose low is not beyond the segment and walks back
        // towards lower ones.
        auto it = std::upper_bound(list.begin(), list.end(), occHi,
                                   [](int64_t v, const TaBlocked& b) { return v < int64_t(b.low); });
        while (it != list.begin()) {
            --it;
            // The list is ordered by low, not by high, so an early interval may still reach far
            // along the track. Once low plus the longest length falls short of the segment, no
            // earlier interval can reach it either. With longest 500 and occLo 2000 the walk ends
            // at a low of 1500.
            if (int64_t(it->low) + p.longest[k] <= occLo)
                break;
            if (int64_t(it->high) > occLo && (it->owner == nullptr || it->owner != own))
                return true;
        }
        return false;
    };
    // Runs of the same net clash as well. The overlap pass further down does not charge for them.
    auto runClash = [&](size_t k) {
        for (const TaPlaced& q : p.placed[k])
            if (q.low < occHi + sp && q.high > occLo - sp)
                return true;
        return false;
    };

    int64_t bestCost = INT64_MAX;
    size_t best = SIZE_MAX;
    for (size_t k = 0; k < p.tracks.size(); ++k) {
        if (groupOut(k) || obstacle(k) || runClash(k) || endRoomHits(p, k, s, e, false) > 0)
            continue;
        const int64_t cost = std::abs(int64_t(p.tracks[k]) - s.preferred);
        // The strict comparison leaves a tie with the lower track.
        if (cost < bestCost) {
            bestCost = cost;
            best = k;
        }
    }
    // Stubs are excluded, so a stub goes on a track free of conflicts or nowhere.
    if (best == SIZE_MAX && m_opt.taOverlapCost > 0 && !s.stub) {
        double bestQ = 0;
        const int R = f.endRoom;
        for (size_t k = 0; k < p.tracks.size(); ++k) {
            if (groupOut(k) || obstacle(k))
                continue;
            double v = 0;
            for (const TaPlaced& q : p.placed[k]) {
                if (m_r.m_taSegments[size_t(q.segment)].net == s.net)
                    continue;
                const int64_t lo = std::max<int64_t>(q.low, occLo - sp), hi = std::min<int64_t>(q.high, occHi + sp);
                if (hi > lo)
                    v += double(hi - lo);
            }
            // Each end-room hit counts like 2 * R of overlapped length. An overlap of 300 with R
            // 100 and one hit makes 500; at a taOverlapCost of 2 and 400 away from the preferred
            // position the cost is 1400.
            v += 2.0 * R * endRoomHits(p, k, s, e, true);
            const double cost = v * m_opt.taOverlapCost + double(std::abs(int64_t(p.tracks[k]) - s.preferred));
            if (best == SIZE_MAX || cost < bestQ) {
                bestQ = cost;
                best = k;
            }
        }
        if (best != SIZE_MAX)
            s.overlaps = true;
    }
    if (best == SIZE_MAX)
        return false;
    s.slot = int(best);
    s.track = p.tracks[best];
    // Only half the wire width is stored, for stubs too. Their longer reach applies to their own
    // tests and is not imposed on runs placed later.
    p.placed[best].push_back(TaPlaced{s.start - w / 2, s.end + w / 2, seg});
    return true;
}

void TaPass::whyDump(const TaPanel& p, const TaSegment& s) const
{
    const TaWhy& why = taWhy();
    if (!why.on || why.layer != s.layer)
        return;
    // Every call for the wanted layer draws a number, and those at or past the limit print
    // nothing, so the limit holds across threads.
    if (s_taWhyDumps.fetch_add(1) >= why.count)
        return;
    const rtLayer& l = m_tech.m_layers[size_t(p.layer)];
    const int w = l.m_width;
    const int64_t sp = std::max(l.m_spacing, l.m_eolSpace);
    const int64_t lo = int64_t(s.start) - w / 2, hi = int64_t(s.end) + w / 2;
    const cdb::net* own = s.net < m_r.m_nets.size() ? m_r.m_nets[size_t(s.net)].net : nullptr;
    rtNote("TAWHY %s %s %s %d: %d gcells long, gcells %d-%d (%d..%d), %zu tracks:\n", netName(s.net), l.m_name.c_str(),
           s.horizontal ? "row" : "column", s.line, s.lastGcell - s.firstGcell, s.firstGcell, s.lastGcell, s.start,
           s.end, p.tracks.size());
    for (size_t k = 0; k < p.tracks.size(); ++k) {
        std::string text;
        bool any = false;
        for (const TaBlocked& b : p.blocked[k]) {
            if ((b.owner && b.owner == own) || int64_t(b.low) > hi || int64_t(b.high) <= lo)
                continue;
            any = true;
            // Long lists of shapes are cut off here, though any is already set and the runs below
            // are still listed.
            if (text.size() > 150)
                continue;
            text += " shape ";
            text += b.owner ? b.owner->name() : "-";
            char span[48];
            std::snprintf(span, sizeof span, " %d..%d", b.low, b.high);
            text += span;
        }
        for (const TaPlaced& q : p.placed[k])
            if (q.low < hi + sp && q.high > lo - sp) {
                any = true;
                text += " run ";
                text += netName(m_r.m_taSegments[size_t(q.segment)].net);
            }
        if (!any)
            text = " (end room)";
        rtNote("TAWHY   track %d:%s\n", p.tracks[k], text.c_str());
    }
}

// Places the segments of one panel. In parallel use it writes only to p and to the panel's own
// entries of m_taSegments, and it must not make that vector grow, since other workers hold
// references into it.
void TaPass::runPanel(TaPanel& p, bool parallel)
{
    buildPanel(p);
    if (p.tracks.empty())
        return;
    std::vector<size_t> order = p.segments;
    // Longer segments go first, as they have fewer free tracks to choose from. Equal lengths keep
    // their order in the panel, so the result is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const TaSegment &x = m_r.m_taSegments[a], &y = m_r.m_taSegments[b];
        return int64_t(x.end) - x.start > int64_t(y.end) - y.start;
    });
    for (size_t s : order)
        place(p, s);
    // Each round lifts every segment once and places it again with the others in position, so it
    // can move closer to its preferred place or into room that has been freed. Segments without a
    // track get another try as well.
    for (int round = 0; round < m_opt.taRounds; ++round)
        for (size_t s : order) {
            TaSegment& seg = m_r.m_taSegments[s];
            if (seg.slot >= 0) {
                std::vector<TaPlaced>& list = p.placed[size_t(seg.slot)];
                // The old entry has to go before place() runs, because runClash would otherwise
                // find the segment in its own way.
                list.erase(std::remove_if(list.begin(), list.end(), [&](const TaPlaced& q) { return q.segment == s; }),
                           list.end());
                seg.slot = -1;
            }
            place(p, s);
        }
    for (size_t s : p.segments)
        if (m_r.m_taSegments[s].slot < 0 && !m_r.m_taSegments[s].stub)
            whyDump(p, m_r.m_taSegments[s]);
    if (m_fig[size_t(p.layer)].endRoom <= 0)
        return;
    for (size_t s : p.segments) {
        const TaSegment& seg = m_r.m_taSegments[s];
        if (seg.slot < 0)
            continue;
        const std::pair<int, int> key{p.layer, trackNumber(p.layer, seg.track)};
        // A worker may not touch m_trackMap, which others are reading, so its entries wait in
        // mapOut.
        if (parallel)
            p.mapOut.emplace_back(key, s);
        else
            m_trackMap[key].push_back(s);
    }
}

void TaPass::panels()
{
    for (size_t i = 0; i < m_r.m_taSegments.size(); ++i) {
        const TaSegment& s = m_r.m_taSegments[i];
        TaPanel& p = m_panels[TaKey(s.layer, s.horizontal, s.line)];
        p.layer = s.layer;
        p.horizontal = s.horizontal;
        p.line = s.line;
        p.segments.push_back(i);
    }
    const bool parallel = m_opt.taParallel && m_opt.threads >= 2;
    if (!parallel) {
        for (auto& kv : m_panels)
            runPanel(kv.second, false);
        return;
    }
    // Done before the workers start, since their buildPanel calls search the view at the same
    // time.
    if (m_r.m_view)
        m_r.m_view->dbPrepareSearch();
    // Even lines run first and odd lines second, so two adjacent panels are not worked on
    // together, and the odd ones see the finished even ones through m_trackMap.
    for (int parity = 0; parity < 2; ++parity) {
        std::vector<TaPanel*> list;
        for (auto& kv : m_panels)
            if ((kv.second.line & 1) == parity)
                list.push_back(&kv.second);
        m_r.parallelFor(list.size(), [&](size_t i) { runPanel(*list[i], true); });
        for (TaPanel* p : list) {
            // Merged on the calling thread in panel order, so the order of entries in the map does
            // not depend on which worker finished first.
            for (const auto& e : p->mapOut)
                m_trackMap[e.first].push_back(e.second);
            p->mapOut.clear();
        }
    }
}

// Covers long segments that found no track with shorter stubs. From each position it tries the
// longest piece, then halves it down to m gcells; if even that fails it moves on by one gcell.
// With m 4 and a run over gcells 0-20 the first tries from gcell 1 are 18, 9 and 4 long.
void TaPass::split()
{
    if (m_splitRun <= 0)
        return;
    const int m = m_splitRun;
    std::map<TaKey, std::vector<size_t>> groups;
    for (size_t i = 0; i < m_r.m_taSegments.size(); ++i) {
        const TaSegment& s = m_r.m_taSegments[i];
        // Collects indices before any stub is added, because the vector grows in the loop below.
        if (s.slot < 0 && !s.stub && s.lastGcell - s.firstGcell >= 2 * int64_t(m_splitRun))
            groups[TaKey(s.layer, s.horizontal, s.line)].push_back(i);
    }
    const rtRouteDB& db = *m_r.m_routeDb;
    for (const auto& kv : groups) {
        TaPanel& p = m_panels[kv.first];
        if (p.tracks.empty())
            continue;
        const int endRoom = m_fig[size_t(p.layer)].endRoom;
        for (size_t from : kv.second) {
            // The first and last gcell of the run are left out of the pieces.
            int F = m_r.m_taSegments[from].firstGcell + 1;
            const int G = m_r.m_taSegments[from].lastGcell - 1;
            while (G - F >= m) {
                int n = G - F;
                bool placed = false;
                for (;;) {
                    // A copy, because the push_back below may move the vector's storage and leave
                    // a reference into it dangling.
                    TaSegment stub = m_r.m_taSegments[from];
                    stub.firstGcell = F;
                    stub.lastGcell = F + n;
                    const cdb::Point c0 = stub.horizontal ? db.gcellCentre(F, stub.line) : db.gcellCentre(stub.line, F);
                    const cdb::Point c1 =
                        stub.horizontal ? db.gcellCentre(F + n, stub.line) : db.gcellCentre(stub.line, F + n);
                    stub.start = stub.horizontal ? c0.x : c0.y;
                    stub.end = stub.horizontal ? c1.x : c1.y;
                    stub.slot = -1;
                    stub.stub = true;
                    stub.overlaps = false;
                    stub.split = false;
                    // place() works on an index into m_taSegments, so the stub goes in first and
                    // is popped again if it finds no track.
                    m_r.m_taSegments.push_back(stub);
                    const size_t idx = m_r.m_taSegments.size() - 1;
                    if (place(p, idx)) {
                        const TaSegment& s = m_r.m_taSegments[idx];
                        // Keeps the map up to date, so end-room tests of later stubs in other
                        // panels see this one.
                        if (endRoom > 0)
                            m_trackMap[{p.layer, trackNumber(p.layer, s.track)}].push_back(idx);
                        // The original segment still has no slot; the flag records that at least
                        // one piece of it was placed.
                        m_r.m_taSegments[from].split = true;
                        // The next piece starts in the gcell where this one ended. It cannot
                        // follow on the same track, as runClash does not spare the net's own runs.
                        F += n;
                        placed = true;
                        break;
                    }
                    m_r.m_taSegments.pop_back();
                    if (n <= m)
                        break;
                    n = std::max(m, n / 2);
                }
                if (!placed)
                    ++F;
            }
        }
    }
}

void TaPass::endBoxes()
{
    if (!m_opt.taEndRoom)
        return;
    for (const TaSegment& s : m_r.m_taSegments) {
        if (s.slot < 0 || m_fig[size_t(s.layer)].endRoom <= 0)
            continue;
        for (int at : {s.start, s.end})
            for (const cdb::Rect& r : m_fig[size_t(s.layer)].padShapes) {
                const int dx = s.horizontal ? at : s.track, dy = s.horizontal ? s.track : at;
                rtDetailRouter::TaEnd end;
                end.layer = s.layer;
                end.box = cdb::Rect(std::min(r.x1, r.x2) + dx, std::min(r.y1, r.y2) + dy, std::max(r.x1, r.x2) + dx,
                                    std::max(r.y1, r.y2) + dy);
                end.net = s.net;
                // With the boxes sorted by x1, the greatest width bounds how far to the left of a
                // given x a box that reaches it can begin.
                m_r.m_taEndMaxWidth = std::max(m_r.m_taEndMaxWidth, end.box.x2 - end.box.x1);
                m_r.m_taEnds.push_back(end);
            }
    }
    std::stable_sort(m_r.m_taEnds.begin(), m_r.m_taEnds.end(),
                     [](const rtDetailRouter::TaEnd& a, const rtDetailRouter::TaEnd& b) { return a.box.x1 < b.box.x1; });
}

void TaPass::count()
{
    rtDetailStats& st = m_r.m_stats;
    // The debug lines first, then the counts with the segment dump.
    for (const TaSegment& s : m_r.m_taSegments) {
        if (!debugNet(s.net))
            continue;
        const std::string where = s.slot >= 0 ? "track at " + std::to_string(s.track) : std::string("no track");
        rtNote("  DEBUG net %s: run %s %s %s %d gcells %d-%d, %s%s\n", netName(s.net),
               m_tech.m_layers[size_t(s.layer)].m_name.c_str(), s.horizontal ? "row" : "column",
               std::to_string(s.line).c_str(), s.lastGcell - s.firstGcell, s.firstGcell, s.lastGcell, where.c_str(),
               s.stub ? " (stub)" : "");
    }
    for (const TaSegment& s : m_r.m_taSegments) {
        if (s.stub) {
            // Stubs are counted among the segments on tracks as well, but not in taSegmentCount,
            // which segments() sets before split() adds them.
            ++st.taRuns.taStubPieces;
            st.taRuns.taStubGcells += s.lastGcell - s.firstGcell;
        }
        if (s.slot >= 0) {
            ++st.taCounters.taOnTracks;
            ++st.taData.taLayerOnTracks[size_t(s.layer)];
            st.taCounters.taTrackLength += int64_t(s.end) - s.start;
            if (s.overlaps) {
                ++st.taData.taOverlaps;
                ++st.taData.taLayerOverlaps[size_t(s.layer)];
            }
            if (m_opt.taSegDump) {
                const int h = m_tech.m_layers[size_t(s.layer)].m_width / 2;
                const int a0 = s.start - h, a1 = s.end + h, c0 = s.track - h, c1 = s.track + h;
                rtNote("TASEG %s %s %d %d %d %d\n", netName(s.net), m_tech.m_layers[size_t(s.layer)].m_name.c_str(),
                       s.horizontal ? a0 : c0, s.horizontal ? c0 : a0, s.horizontal ? a1 : c1, s.horizontal ? c1 : a1);
            }
        } else {
            ++st.taCounters.taNoTrack;
            // The same length test as in split(), giving the total that the stubs' gcells are
            // reported against.
            if (m_splitRun > 0 && s.lastGcell - s.firstGcell >= 2 * int64_t(m_splitRun))
                st.taRuns.taSplitGcells += s.lastGcell - s.firstGcell;
        }
    }
}

} // namespace

// Earlier segments, end boxes and counters are cleared before the early return, so a call without
// layers or a route database leaves empty results rather than those of the previous call.
void rtDetailRouter::trackAssign()
{
    const auto t0 = std::chrono::steady_clock::now();
    m_taSegments.clear();
    m_taEnds.clear();
    m_taEndMaxWidth = 0;
    const size_t layers = m_tech ? m_tech->m_layers.size() : 0;
    m_stats.taCounters = rtDetailStats::TaCounters();
    m_stats.taRuns = rtDetailStats::TaRuns();
    m_stats.taData.taLayerSegments.assign(layers, 0);
    m_stats.taData.taLayerOnTracks.assign(layers, 0);
    m_stats.taData.taLayerOverlaps.assign(layers, 0);
    m_stats.taData.taOverlaps = 0;
    if (layers == 0 || !m_routeDb)
        return;

    TaPass pass(*this);
    pass.figures();
    std::vector<TaRun> runs;
    pass.stretches(runs);
    pass.segments(runs);
    pass.panels();
    pass.split();
    pass.endBoxes();
    pass.count();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m_stats.taData.taSeconds = seconds;
    const rtDetailStats& st = m_stats;
    if (m_options.taSplitRun > 0)
        rtNote("Track assignment: runs with no track split: %d pieces of %d gcells or more on tracks, covering %d of "
               "their %d gcells\n",
               st.taRuns.taStubPieces, taRouteGcells(m_routeDb, m_options.taSplitRun), st.taRuns.taStubGcells,
               st.taRuns.taSplitGcells);
    std::string byLayer;
    for (size_t z = 0; z < layers; ++z)
        if (st.taData.taLayerSegments[z] > 0)
            byLayer += " " + m_tech->m_layers[z].m_name + " " + std::to_string(st.taData.taLayerOnTracks[z]) + "/"
                     + std::to_string(st.taData.taLayerSegments[z]);
    // Falls back to 1000 units when no library is at hand and does not go below 1, since the
    // length is divided by it. At 1000, a track length of 5,000,000 prints as 5.0 mm.
    const int dbu = m_view && m_view->lib() ? std::max(1, int(m_view->lib()->m_dbuPerUU)) : 1000;
    rtMsg("Track assignment: %d straight links, %d segments of %d gcells or more, %d on tracks, %d with no track "
          "free; %.1f mm on tracks; by layer (on tracks/segments):%s; %.1f s\n",
          st.taCounters.taStraightLinks, st.taCounters.taSegmentCount,
          taRouteGcells(m_routeDb, std::max(1, m_options.taMinRun)),
          st.taCounters.taOnTracks, st.taCounters.taNoTrack, double(st.taCounters.taTrackLength) / (dbu * 1000.0),
          byLayer.c_str(), seconds);
    if (m_options.taOverlapCost > 0) {
        std::string over;
        for (size_t z = 0; z < layers; ++z)
            if (st.taData.taLayerOverlaps[z] > 0)
                over += " " + m_tech->m_layers[z].m_name + " " + std::to_string(st.taData.taLayerOverlaps[z]);
        rtNote("Track assignment: %d segments on tracks overlapping others' (taOverlapCost):%s\n", st.taData.taOverlaps,
               over.c_str());
    }
}
