// The debug lines of a clip job's region work on standard error: the
// markers before (the pass's and the worker's own count), the job's wire in
// the zone at the start, its nets, markers and pieces, the queue's first
// routes, and the vias and wire in the zone per net before and after.

#include "rtRegionDebug.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtRectPredicates.h"
#include "rtRegionWork.h"
#include "rtTech.h"

namespace {

using Router = rtDetailRouter;

// The most runs a layer's line of the longest runs lists.
constexpr size_t kLongestRuns = 3;
// The queue's routes that get their own lines.
constexpr int64_t kRoutesShown = 4;

// The dash stands in for a missing net or name, so the %s arguments below do not receive a null
// pointer.
const char* rdNetName(const cdb::net* n)
{
    return n && n->name() ? n->name() : "-";
}

// A marker may list fewer nets than the two its line prints; the missing places show a dash.
const char* rdMarkerNet(const rtMarker& m, size_t k)
{
    return k < m.nets.size() ? rdNetName(m.nets[k]) : "-";
}

// Falls back to 1000 without a view or library. The floor of 1 keeps rdMicrons from dividing by
// zero.
double rdDbuPerMicron(const Router& r)
{
    return r.m_view && r.m_view->lib() ? std::max(1.0, double(r.m_view->lib()->m_dbuPerUU)) : 1000.0;
}

long long rdMicrons(const Router& r, int64_t dbu)
{
    return std::llround(double(dbu) / rdDbuPerMicron(r));
}

// Per layer " a + b + c" in microns, and the total.
std::string rdByLayer(const Router& r, const std::vector<int64_t>& dbu, long long& total)
{
    // The total is rounded from the summed units, not from the printed numbers, so the two can
    // differ. At 1000 units per micron, two layers of 400 print as 0 + 0 with a total of 1.
    std::string out;
    int64_t sum = 0;
    for (size_t l = 0; l < dbu.size(); ++l) {
        out += l ? " + " : " ";
        out += std::to_string(rdMicrons(r, dbu[l]));
        sum += dbu[l];
    }
    total = rdMicrons(r, sum);
    return out;
}

// The wire and vias of a set of net states inside the zone.
struct ZoneTotals {
    // Lengths in database units, indexed by layer. taWire receives wire only when rdAddNet is
    // called with split set.
    std::vector<int64_t> wire;
    std::vector<int64_t> taWire;
    int64_t vias = 0;
    // Nets with at least one run or via in the zone, not all the nets looked at.
    int64_t nets = 0;
};

void rdAddRuns(const std::vector<rtZoneRun>& runs, std::vector<int64_t>& byLayer)
{
    // Runs on a negative layer are skipped. The list grows for a layer beyond its end, so a caller
    // that presizes it only fixes the least number of layers printed.
    for (const rtZoneRun& run : runs)
        if (run.layer >= 0) {
            if (size_t(run.layer) >= byLayer.size())
                byLayer.resize(size_t(run.layer) + 1, 0);
            byLayer[size_t(run.layer)] += run.length;
        }
}

// Adds one net's state: wire split by the pieces' track-assigned flag when
// split is set, else all into wire.
void rdAddNet(const Router::NetState& ns, const cdb::Rect& zone, bool split, ZoneTotals& t)
{
    bool any = false;
    std::vector<rtZoneRun> runs;
    for (const Router::Piece& p : ns.pieces) {
        runs.clear();
        // The name is a dash because only layer and length are used here.
        rtZoneRuns(p.path, zone, "-", runs);
        rdAddRuns(runs, split && p.trackAssigned ? t.taWire : t.wire);
        const int64_t v = rtZoneVias(p.path, zone);
        t.vias += v;
        // A run of length 0, from a segment that just touches the zone's edge, is enough to count
        // the net.
        any = any || !runs.empty() || v > 0;
    }
    t.nets += any ? 1 : 0;
}

std::vector<rtZoneRun> rdNetRuns(const Router::NetState& ns, const cdb::Rect& zone)
{
    std::vector<rtZoneRun> runs;
    for (const Router::Piece& p : ns.pieces)
        rtZoneRuns(p.path, zone, rdNetName(ns.net), runs);
    return runs;
}

int64_t rdNetVias(const Router::NetState& ns, const cdb::Rect& zone)
{
    int64_t v = 0;
    for (const Router::Piece& p : ns.pieces)
        v += rtZoneVias(p.path, zone);
    return v;
}

// Lengths are summed run by run, so stretches where wires overlap count more than once.
int64_t rdNetWire(const Router::NetState& ns, const cdb::Rect& zone)
{
    int64_t sum = 0;
    for (const rtZoneRun& run : rdNetRuns(ns, zone))
        sum += run.length;
    return sum;
}

// A piece's layer and ends, from its points, else its wires, else its
// first via; false for a piece with nothing drawn.
bool rdPieceEnds(const Router::Piece& p, int& layer, cdb::Point& a, cdb::Point& b)
{
    const rtRoutedPath& path = p.path;
    if (!path.points3.empty()) {
        // The layer is that of the first point alone; a path that changes layer on its way still
        // shows the one it starts on.
        layer = path.points3.front().z;
        a = cdb::Point(path.points3.front().x, path.points3.front().y);
        b = cdb::Point(path.points3.back().x, path.points3.back().y);
        return true;
    }
    // Without points, the ends are the first wire's start and the last wire's end, which relies on
    // the wires being stored in path order to be meaningful.
    if (!path.wires.empty() && !path.wires.front().points.empty() && !path.wires.back().points.empty()) {
        layer = path.wires.front().layer;
        a = path.wires.front().points.front();
        b = path.wires.back().points.back();
        return true;
    }
    if (!path.vias.empty()) {
        layer = path.vias.front().layer;
        // A piece made of vias alone has no extent, so both ends are its first via's centre.
        a = b = path.vias.front().at;
        return true;
    }
    return false;
}

// indent sets the line's depth under its heading, and tail adds a remark after the two net names.
void rdMarkerLine(const rtMarker& m, const char* indent, const char* tail)
{
    std::fprintf(stderr, "CLIPDEBUG%smarker type %d z%d %d,%d %d,%d %s %s%s\n", indent, m.type, m.layer, m.box.x1,
                 m.box.y1, m.box.x2, m.box.y2, rdMarkerNet(m, 0), rdMarkerNet(m, 1), tail);
}

} // namespace

// Clips each horizontal or vertical wire segment to the zone and appends what remains, leaving
// earlier entries of out in place. The zone's edges count as inside.
void rtZoneRuns(const rtRoutedPath& path, const cdb::Rect& zone, const char* net, std::vector<rtZoneRun>& out)
{
    for (const rtRoutedPath::Wire& wire : path.wires)
        for (size_t k = 1; k < wire.points.size(); ++k) {
            const cdb::Point& p = wire.points[k - 1];
            const cdb::Point& q = wire.points[k];
            // The two tests agree in exactly two cases: both true for a segment of no length, both
            // false for a diagonal one. Neither has an axis to clip along, so both are skipped.
            if ((p.x == q.x) == (p.y == q.y))
                continue;
            // Along: the axis the segment runs on; across: the other.
            const bool vertical = p.x == q.x;
            const int across = vertical ? p.x : p.y;
            if (across < (vertical ? zone.x1 : zone.y1) || across > (vertical ? zone.x2 : zone.y2))
                continue;
            const int a = vertical ? p.y : p.x, b = vertical ? q.y : q.x;
            // For a zone spanning y 0 to 100 and a vertical segment from y 150 down to 40, lo is
            // 40 and hi is 100. Since a > b, the run goes from 100 to 40 with length 60.
            const int lo = std::max(std::min(a, b), vertical ? zone.y1 : zone.x1);
            const int hi = std::min(std::max(a, b), vertical ? zone.y2 : zone.x2);
            // Equal values pass, so a segment that only meets the zone's edge end-on gives a run
            // of length 0.
            if (lo > hi)
                continue;
            // The run keeps the segment's direction.
            const int from = a < b ? lo : hi, to = a < b ? hi : lo;
            rtZoneRun run;
            // Only the pointer is stored, so the name must outlive the run.
            run.net = net;
            run.layer = wire.layer;
            run.from = vertical ? cdb::Point(across, from) : cdb::Point(from, across);
            run.to = vertical ? cdb::Point(across, to) : cdb::Point(to, across);
            run.length = int64_t(hi) - lo;
            out.push_back(run);
        }
}

int64_t rtZoneVias(const rtRoutedPath& path, const cdb::Rect& zone)
{
    int64_t n = 0;
    // A via counts by its centre; one centred outside the zone is left out even if its pads reach
    // in.
    for (const rtRoutedPath::Via& v : path.vias)
        n += rtHolds(zone, v.at.x, v.at.y) ? 1 : 0;
    return n;
}

// Overwrites the five counts in out. Types outside 0 to 4 are ignored, so the sum can be smaller
// than the number of markers.
void rtMarkerKinds(const std::vector<rtMarker>& markers, int out[5])
{
    // Maps a marker type to its place in the printed order short, spacing, area, eol, table: type
    // 3 goes to place 0, type 4 to place 1, and types 0, 1 and 2 to places 2, 3 and 4.
    static const int slot[5] = {2, 3, 4, 0, 1};
    std::fill(out, out + 5, 0);
    for (const rtMarker& m : markers)
        if (m.type >= 0 && m.type < 5)
            ++out[slot[m.type]];
}

// Prints two counts of the same uncut layout side by side, the one handed in and the one
// clipWorkerMarkers finds, so that a difference between the two checks shows before any routing
// changes.
void rtRegionDebugBefore(const rtDetailRouter& r, const rtDetailRouter::ClipJob& job,
                         const std::vector<rtMarker>& before)
{
    // The worker's own check of the job as it stands, before anything is
    // cut: on the design's nets, whatever a previous try left in the job.
    rtDetailRouter::ClipJob unchanged;
    // Only the box, the nets and the margin are copied; the rest of the job keeps its default
    // state, saved nets included.
    unchanged.box = job.box;
    unchanged.nets = job.nets;
    unchanged.zoneMargin = job.zoneMargin;
    static const Router::ObjSet s_none;
    std::vector<rtMarker> checked;
    // When the thread has no cut set, an empty one takes its place.
    const int count = r.clipWorkerMarkers(unchanged, t_Cut ? *t_Cut : s_none, &checked);
    int b[5], c[5];
    rtMarkerKinds(before, b);
    rtMarkerKinds(checked, c);
    // The pass is stored from 0 and printed from 1, so a stored 0 reads as pass 1.
    std::fprintf(stderr,
                 "CLIPDEBUG before pass %d clip %d,%d: start count %d (short/spacing/area/eol/table %d/%d/%d/%d/%d), "
                 "the worker's check of it unchanged %d (%d/%d/%d/%d/%d)\n",
                 r.m_clipPass[0] + 1, job.box.x1, job.box.y1, job.markersBefore, b[0], b[1], b[2], b[3], b[4], count,
                 c[0], c[1], c[2], c[3], c[4]);
}

// Reports from job.saved, the nets' states as the job stored them, and not from the region's
// working states. Only the held mark on the piece lines comes from the worker.
void rtRegionDebugStart(rtRegionWork& w, const std::vector<rtMarker>& before)
{
    const Router& r = w.r;
    const rtDetailRouter::ClipJob& job = w.job;
    const cdb::Rect& zone = w.R.zone;
    const size_t layers = r.m_tech->m_layers.size();

    // The first pass's own wire: the runs of pieces that track assignment
    // did not make, per layer, longest first.
    std::vector<std::vector<rtZoneRun>> own(layers);
    for (size_t i = 0; i < job.saved.size(); ++i) {
        const Router::NetState& ns = job.saved[i].second;
        for (const Router::Piece& p : ns.pieces) {
            if (p.trackAssigned)
                continue;
            std::vector<rtZoneRun> runs;
            rtZoneRuns(p.path, zone, rdNetName(ns.net), runs);
            // own has one list per technology layer, so a run on any other layer must be dropped
            // before indexing.
            for (const rtZoneRun& run : runs)
                if (run.layer >= 0 && size_t(run.layer) < layers)
                    own[size_t(run.layer)].push_back(run);
        }
    }
    for (size_t l = 0; l < layers; ++l) {
        std::vector<rtZoneRun>& runs = own[l];
        if (runs.empty())
            continue;
        // Runs of equal length stay in net and piece order, which keeps the listing the same from
        // one run of the program to the next.
        std::stable_sort(runs.begin(), runs.end(),
                         [](const rtZoneRun& a, const rtZoneRun& b) { return a.length > b.length; });
        std::fprintf(stderr, "CLIPDEBUG first pass's own wire on z%zu in the zone: %zu runs, the longest:\n", l,
                     runs.size());
        for (size_t k = 0; k < runs.size() && k < kLongestRuns; ++k)
            std::fprintf(stderr, "CLIPDEBUG   %s %d,%d -> %d,%d (%lld)\n", runs[k].net, runs[k].from.x,
                         runs[k].from.y, runs[k].to.x, runs[k].to.y, (long long)runs[k].length);
    }

    // The zone's wire at the start, by the pieces' track-assigned flag.
    ZoneTotals start;
    // Presized so that a layer without wire prints as 0 and the columns of both sums line up.
    start.wire.assign(layers, 0);
    start.taWire.assign(layers, 0);
    for (const auto& saved : job.saved)
        rdAddNet(saved.second, zone, true, start);
    long long taTotal = 0, restTotal = 0;
    const std::string ta = rdByLayer(r, start.taWire, taTotal);
    const std::string rest = rdByLayer(r, start.wire, restTotal);
    std::fprintf(stderr,
                 "CLIPDEBUG zone wire at the start (um, by layer): track assignment's segments%s = %lld; the rest%s "
                 "= %lld; %lld vias, %lld nets\n",
                 ta.c_str(), taTotal, rest.c_str(), restTotal, (long long)start.vias, (long long)start.nets);

    // The nets, the markers before and each net's pieces.
    std::string names;
    for (const auto& saved : job.saved) {
        names += ' ';
        names += rdNetName(saved.second.net);
    }
    std::fprintf(stderr, "CLIPDEBUG   nets:%s\n", names.c_str());
    for (const rtMarker& m : before)
        rdMarkerLine(m, "   ", "");
    for (size_t i = 0; i < job.saved.size(); ++i) {
        const Router::NetState& ns = job.saved[i].second;
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            int layer = 0;
            cdb::Point a, b;
            // Pieces with nothing drawn are passed over while k still advances, so the printed
            // numbers are real piece indices and may have gaps.
            if (!rdPieceEnds(ns.pieces[k], layer, a, b))
                continue;
            // Entries below w.asked are labelled as the nets the job was started for by a marker
            // or a failure; the later ones print as other.
            std::fprintf(stderr, "CLIPDEBUG   net %s (%s%s) piece %zu%s z%d %d,%d .. %d,%d\n", rdNetName(ns.net),
                         i < w.asked ? "marker/failed" : "other", w.held(i) ? ", held" : "", k,
                         ns.pieces[k].trackAssigned ? " (segment)" : "", layer, a.x, a.y, b.x, b.y);
        }
    }
}

// Routes numbered above kRoutesShown print nothing, so with a limit of 4 the lines stop after
// route 4. This keeps the log short when the queue is long.
void rtRegionDebugRoute(rtRegionWork& w, int64_t route, size_t n, const std::vector<rtMarker>& markers)
{
    if (route > kRoutesShown)
        return;
    const Router::NetState& ns = w.state(n);
    std::fprintf(stderr, "CLIPDEBUG route %lld: net %s (route %d), %zu markers; its new wires:\n", (long long)route,
                 rdNetName(ns.net), n < w.routeCount.size() ? w.routeCount[n] : 0, markers.size());
    // regionCutHeld sets firstPiece to the piece count right after the cut, so starting there
    // skips the parts the cut left. A net without an entry starts at 0 and shows all its pieces.
    const size_t first = n < w.R.firstPiece.size() ? w.R.firstPiece[n] : 0;
    for (size_t k = first; k < ns.pieces.size(); ++k)
        for (const rtRoutedPath::Wire& wire : ns.pieces[k].path.wires)
            for (size_t j = 1; j < wire.points.size(); ++j)
                std::fprintf(stderr, "CLIPDEBUG     z%d %d,%d -> %d,%d\n", wire.layer, wire.points[j - 1].x,
                             wire.points[j - 1].y, wire.points[j].x, wire.points[j].y);
    // Markers away from the zone are still listed, with a remark, because the list handed in may
    // hold them too.
    for (const rtMarker& m : markers)
        rdMarkerLine(m, "     ", rtTouches(m.box, w.R.zone) ? "" : " (outside the zone)");
}

// Compares the saved and the current state of each net, matched by index, so it has to run while
// the worker's states still hold the result.
void rtRegionDebugEnd(rtRegionWork& w)
{
    const Router& r = w.r;
    const rtDetailRouter::ClipJob& job = w.job;
    const cdb::Rect& zone = w.R.zone;
    // Both lists are read with the same index, so the shorter one sets the limit.
    const size_t count = std::min(job.saved.size(), w.count);

    long long gained = 0, lost = 0;
    std::vector<int64_t> viasBefore(count), viasAfter(count);
    for (size_t i = 0; i < count; ++i) {
        viasBefore[i] = rdNetVias(job.saved[i].second, zone);
        viasAfter[i] = rdNetVias(w.state(i), zone);
        // Gains and losses are added up separately so that they do not cancel out. One net going
        // from 3 to 5 vias and another from 4 to 1 print as 2 gained and 3 lost, not as a net
        // change of -1.
        gained += std::max<int64_t>(0, viasAfter[i] - viasBefore[i]);
        lost += std::max<int64_t>(0, viasBefore[i] - viasAfter[i]);
    }
    std::fprintf(stderr, "CLIPDEBUG vias by net: %lld more on nets that gained, %lld on nets that lost\n", gained,
                 lost);
    const size_t layers = r.m_tech->m_layers.size();
    ZoneTotals before, after;
    before.wire.assign(layers, 0);
    after.wire.assign(layers, 0);
    for (size_t i = 0; i < count; ++i) {
        const Router::NetState& was = job.saved[i].second;
        const Router::NetState& now = w.state(i);
        // A named empty list lets ends refer to either list without copying, and covers a net that
        // has no junction entry.
        const std::vector<Router::Junction> none;
        const std::vector<Router::Junction>& ends = i < w.R.junctions.size() ? w.R.junctions[i] : none;
        std::fprintf(stderr, "CLIPDEBUG   net %s: vias %lld -> %lld, wire %lld -> %lld um, pins %zu, cut ends %zu\n",
                     rdNetName(was.net), (long long)viasBefore[i], (long long)viasAfter[i],
                     rdMicrons(r, rdNetWire(was, zone)), rdMicrons(r, rdNetWire(now, zone)), was.terminals.size(),
                     ends.size());
        for (const Router::Junction& j : ends)
            std::fprintf(stderr, "CLIPDEBUG     cut end %d,%d z%d\n", j.point.x, j.point.y, j.point.z);
        // The two states are paired as pointers because an initializer list would otherwise copy
        // both whole nets.
        for (const auto& [when, ns] : {std::pair<const char*, const Router::NetState*>{"before", &was},
                                       std::pair<const char*, const Router::NetState*>{"after", &now}})
            for (const rtZoneRun& run : rdNetRuns(*ns, zone))
                std::fprintf(stderr, "CLIPDEBUG     %s z%d %d,%d -> %d,%d\n", when, run.layer, run.from.x, run.from.y,
                             run.to.x, run.to.y);
        // With split off, track-assigned wire goes into wire with the rest, so the before total
        // compares with the two totals of the start report taken together.
        rdAddNet(was, zone, false, before);
        rdAddNet(now, zone, false, after);
    }
    long long beforeTotal = 0, afterTotal = 0;
    const std::string b = rdByLayer(r, before.wire, beforeTotal);
    const std::string a = rdByLayer(r, after.wire, afterTotal);
    std::fprintf(stderr,
                 "CLIPDEBUG zone wire (um, by layer) before:%s = %lld, %lld vias, %lld nets; after:%s = %lld, %lld "
                 "vias, %lld nets\n",
                 b.c_str(), beforeTotal, (long long)before.vias, (long long)before.nets, a.c_str(), afterTotal,
                 (long long)after.vias, (long long)after.nets);
}
