// Diagnostics of the connection search: environment switches and their
// lines, the failure probes of clip jobs, the debug lines of traced nets (the
// no-route block in rtDetailRouterConnectTrace.cpp), the wrong-way and
// JOGSTATS tallies, the short check and the grid self-check.
// None of them changes the routing; the probes change only a reason code.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "rtConnectCall.h"
#include "rtDebugNamed.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtNetGeometry.h"
#include "rtTech.h"
#include "rtUtils.h"

// Parses environment switches once and, after one attempt of a connection search, prints and
// tallies what that attempt did. connectDiagnose is the hub: it takes the finished search with its
// options, path and reason code, and runs the blocks whose switch or option is on. The failure
// probes come first, so the code they refine is settled before the printing. The first attempt
// leaves its failure text in the ConnectCall for the wide attempt's WRONGWAY line, so the attempts
// of one call must come in order. Line counters and JOGSTATS slots are process-wide atomics, while
// the grid check counts into the statistics from st().
std::atomic<int64_t> s_JogStats[7] = {};

namespace {

// The object type of a path.
constexpr int s_diagPathType = 8;

// These counters are never reset here, so a limit holds for the whole process and not per net or
// per pass.
std::atomic<int> s_GridDumps{0};
std::atomic<int> s_TrackDumps{0};
std::atomic<int> s_WrongWayLines{0};
std::atomic<int> s_RetryLines{0};
// One counter per comparison of the grid check: slot 0 for the repeated search, 1 for the grid
// built without the net, 2 for the grid with other nets added back.
std::atomic<int> s_GridCheckLines[3] = {};

// A line counter's turn: true while fewer than limit lines were printed.
bool diagTurn(std::atomic<int>& counter, int limit)
{
    // fetch_add returns the old value, so limit 6 grants the turns numbered 0 to 5, and two
    // threads can't get the same turn. A call uses up a turn even when it is refused, which is why
    // callers test it last in their conditions.
    return counter.fetch_add(1) < limit;
}

// Parses exactly count comma-separated ints and nothing after them.
bool diagInts(const char* s, int* out, int count)
{
    // An unset environment variable arrives as null and simply means the switch is off.
    if (!s)
        return false;
    const char* p = s;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // end == p catches an empty or non-numeric field. The range test must come before the cast
        // to int, since a long can be wider.
        if (end == p || v < INT32_MIN || v > INT32_MAX)
            return false;
        // Values are stored as they are read, so after a false return out may be partly
        // overwritten and must not be used.
        out[i] = int(v);
        p = end;
        if (i + 1 < count) {
            // strtol skips blanks before a number but not after it: "1, 2" is accepted and "1 ,2"
            // is refused.
            if (*p != ',')
                return false;
            ++p;
        }
    }
    // Refuses trailing text: with count 2, "3,4" passes, while "3,4," and "3,4,5" stop at the
    // second comma and fail.
    return *p == 0;
}

std::string diagPoints(const rtTech& tech, const rtRoutedPath& path)
{
    std::string s;
    char buf[64];
    for (const rtRoutedPath::Wire& w : path.wires) {
        s += ' ';
        // The sign is tested before the cast to size_t; a layer outside the technology prints as
        // "?" and its points are still listed.
        s += w.layer >= 0 && size_t(w.layer) < tech.m_layers.size() ? tech.m_layers[size_t(w.layer)].m_name : "?";
        s += ':';
        for (const cdb::Point& p : w.points) {
            std::snprintf(buf, sizeof buf, " %d,%d", p.x, p.y);
            s += buf;
        }
    }
    return s;
}

// The longest extent across the layer's direction of any segment of the
// path's wires on layer z.
int64_t diagWrongWay(const rtTech& tech, const rtRoutedPath::Wire& w)
{
    if (w.layer < 0 || size_t(w.layer) >= tech.m_layers.size())
        return 0;
    const bool h = tech.m_layers[size_t(w.layer)].m_horizontal;
    int64_t run = 0;
    for (size_t i = 1; i < w.points.size(); ++i) {
        const cdb::Point &a = w.points[i - 1], &b = w.points[i];
        // Coordinates are widened before subtracting so that far apart points can't overflow int.
        // On a horizontal layer the points 0,0 500,0 500,300 give 0 and then 300, so the result is
        // 300.
        run = std::max<int64_t>(run, h ? std::llabs(int64_t(a.y) - b.y) : std::llabs(int64_t(a.x) - b.x));
    }
    return run;
}

} // namespace

// Each switch is parsed on its own, so a malformed value leaves that one at its default and
// doesn't disturb the others. v is scratch space shared by the parses and is read only after
// diagInts has returned true.
rtConnectSwitches rtParseConnectSwitches(const char* jog, const char* clipDebug, const char* rowDump,
                                         const char* wrongWay, const char* retryWhy)
{
    rtConnectSwitches s;
    int v[5];
    if (diagInts(jog, v, 5)) {
        // The order is x0,y0,x1,y1,z. The corners are not sorted, so a box given with x0 above x1
        // matches no start point.
        s.jog = true;
        s.jogX0 = v[0];
        s.jogY0 = v[1];
        s.jogX1 = v[2];
        s.jogY1 = v[3];
        s.jogZ = v[4];
    }
    if (diagInts(clipDebug, v, 2)) {
        s.clipDebug = true;
        s.clipX = v[0];
        s.clipY = v[1];
    }
    if (rowDump) {
        const char* comma = std::strchr(rowDump, ',');
        // The net name ends at the first comma and must have 1 to 255 characters.
        // "clk,0,5000,1200,2" gives net clk, x 0 to 5000, y 1200 and layer 2; a name that itself
        // holds a comma fails, as its second half is not a number.
        if (comma && comma != rowDump && comma - rowDump <= 255 && diagInts(comma + 1, v, 4)) {
            s.rowDump = true;
            s.rowNet.assign(rowDump, size_t(comma - rowDump));
            s.rowX0 = v[0];
            s.rowX1 = v[1];
            s.rowY = v[2];
            s.rowZ = v[3];
        }
    }
    // Presence alone counts: setting the variable to "0" turns this switch on as well.
    s.wrongWay = wrongWay != nullptr;
    if (retryWhy) {
        int n = 0;
        // The value is the number of RETRYWHY lines allowed; zero, a negative number or other text
        // leaves the default.
        if (diagInts(retryWhy, &n, 1) && n > 0)
            s.retryWhy = n;
    }
    return s;
}

const rtConnectSwitches& rtConnectEnv()
{
    // The static is initialised once, on the first call and safely between threads, so changing
    // the environment later has no effect.
    static const rtConnectSwitches s = rtParseConnectSwitches(
        std::getenv("ZEVOZEDAR_DR_JOGSTATS"), std::getenv("ZEVOZEDAR_DR_CLIPDEBUG"),
        std::getenv("ZEVOZEDAR_DR_ROWDUMP"), std::getenv("ZEVOZEDAR_DR_WRONGWAY"),
        std::getenv("ZEVOZEDAR_DR_RETRYWHY"));
    return s;
}

const char* rtFailReasonText(int code, bool shortText)
{
    // Indexed by reason code, with the long text first and the short one second. Rows 8, 9 and 10
    // are the codes the failure probes assign, so the order of the rows must not change without
    // them.
    static const char* const texts[12][2] = {
        {"none", "none"},
        {"beyond the reach", "beyond reach"},
        {"grid limit", "grid limit"},
        {"grid no route", "grid no route"},
        {"outside limit", "outside limit"},
        {"outside no route", "outside no route"},
        {"crossed", "crossed"},
        {"redo", "redo"},
        {"boxed in by the clip's new routing", "boxed in"},
        {"in a wider window", "wider window"},
        {"with 8x the limits", "8x limits"},
        {"no try", "no try"},
    };
    // The upper bound has to follow the number of rows. With code 8, shortText picks "boxed in"
    // and otherwise the longer wording.
    if (code < 0 || code > 11)
        return "none";
    return texts[code][shortText ? 1 : 0];
}

// Sums wrong-way lengths by kind and layer. The caller passes kind 1 for a wide attempt, 2 for a
// search on the grid again and 0 for other attempts.
void rtDetailRouter::addWrongWayRuns(const rtRoutedPath& path, int kind)
{
    if (kind < 0 || kind > 2)
        return;
    const int n = int(m_tech->m_layers.size());
    for (const rtRoutedPath::Wire& w : path.wires) {
        if (w.layer < 0 || w.layer >= 16 || w.layer >= n)
            continue;
        const bool h = m_tech->m_layers[size_t(w.layer)].m_horizontal;
        for (size_t i = 1; i < w.points.size(); ++i) {
            const cdb::Point &a = w.points[i - 1], &b = w.points[i];
            const int64_t run = h ? std::llabs(int64_t(a.y) - b.y) : std::llabs(int64_t(a.x) - b.x);
            // Each segment is judged alone and its length is added, not a count: two runs of 1500
            // add nothing, one of 3000 adds 3000.
            if (run >= 2000)
                m_wrongWayRuns[kind][w.layer] += run;
        }
    }
}

// Call it while the search object still holds its grid, statistics and failure text, because the
// blocks read them directly. code goes in as the attempt's reason and may come out refined; found
// and path are only read.
void rtDetailRouter::connectDiagnose(ConnectCall& c, rtRoute3D& search, const rtRoute3D::Options& o, bool found,
                                     const rtRoutedPath& path, int& code, double searchSeconds)
{
    const rtConnectSwitches& env = rtConnectEnv();
    const Options& opt = m_options;
    const Terminal& from = c.from;
    const Terminal& to = c.dest.to;
    const char* name = c.net.net ? c.net.net->name() : "";
    const bool limited = search.m_searchFlag != 0;
    const int n = int(m_tech->m_layers.size());
    const size_t nodes = size_t(search.m_expansions);
    const Region* R = rg();

    if (limited && opt.profile)
        std::fprintf(stderr, "  [profile] search limit: net %s, %d,%d z%d to %d,%d z%d, attempt %d%s%s, %zu nodes, %.1f s\n",
                     name, from.point.x, from.point.y, from.layer, to.point.x, to.point.y, to.layer, c.attempt,
                     o.softPartWeight > 0 ? ", soft" : "", c.onClip ? ", clip" : "", nodes, searchSeconds);

    // Failure probes: why a clip job's wide attempt failed.
    if (c.onClip && c.attempt == 1 && t_ClipProbe && (code == 4 || code == 5)) {
        // The probes need only know whether a route exists, so whatever they find is thrown away
        // and path stays as it was.
        rtRoutedPath discard;
        rtRoute3D::Options p = o;
        // The copied options may name a workspace in markHolder; the extra searches run without
        // it, so they don't share it with the search being examined.
        p.markHolder = nullptr;
        if (code == 4) {
            // Code 4 means a limit stopped the search. With a limit of 1,000,000 expansions the
            // probe gets 8,000,000 and eight times the seconds: a route turns the code into 10,
            // otherwise it stays 4.
            p.maxExpansions *= 8;
            p.timeLimit *= 8.0;
            rtRoute3D probe(m_view, *m_tech, name, from.point, from.layer, to.point, to.layer, opt.costs, p);
            code = probe.route(discard) ? 10 : 4;
        } else {
            // Code 5 means no route at all. connectOptions may have put the clip's new routing in
            // extraShapes; going back to t_Other takes it out, so a route found now shows that
            // this routing was in the way, which is code 8.
            p.extraShapes = t_Other;
            bool ok;
            {
                // The inner block ends this probe's life before the second one is built, so the
                // two never exist together.
                rtRoute3D probe(m_view, *m_tech, name, from.point, from.layer, to.point, to.layer, opt.costs, p);
                ok = probe.route(discard);
            }
            if (ok) {
                code = 8;
            } else {
                // Starts from o again, not p, so the clip's new routing is back as an obstacle.
                // Only the wider halo and the freedom to use more layers can then explain a route,
                // code 9; if this fails too, the code stays 5.
                rtRoute3D::Options q = o;
                q.markHolder = nullptr;
                q.halo = opt.wideHalo;
                q.layersAbove = n;
                rtRoute3D probe(m_view, *m_tech, name, from.point, from.layer, to.point, to.layer, opt.costs, q);
                code = probe.route(discard) ? 9 : 5;
            }
        }
    }

    // JOGSTATS.
    bool wrongOnJog = false;
    if (env.jog && found && m_firstPass && from.point.x >= env.jogX0 && from.point.x <= env.jogX1
        && from.point.y >= env.jogY0 && from.point.y <= env.jogY1) {
        // A watched layer outside the technology leaves wrongOnJog false, while the connection is
        // still counted in the other slots.
        if (env.jogZ >= 0 && env.jogZ < n)
            for (const rtRoutedPath::Wire& w : path.wires)
                if (w.layer == env.jogZ && diagWrongWay(*m_tech, w) > 0)
                    wrongOnJog = true;
        const bool crossing = search.m_searchDone != 0;
        const bool wide = c.attempt == 1;
        // Slot 0 counts the connections and the rest are subsets of it, with each bool adding 0 or
        // 1. A wide attempt inside a region with a wrong-way run on the watched layer and no
        // crossing adds 1 to slots 0, 2, 4, 5 and 6.
        s_JogStats[0] += 1;
        s_JogStats[1] += crossing;
        s_JogStats[2] += wrongOnJog;
        s_JogStats[3] += wrongOnJog && crossing;
        s_JogStats[4] += o.softPartWeight > 0 || R != nullptr;
        s_JogStats[5] += wide;
        s_JogStats[6] += wide && wrongOnJog;
    }

    // CLIPSEARCH and GRIDDUMP.
    if (env.clipDebug && c.onClip && m_clipPass[0] >= 0 && R && env.clipX >= R->box.x1 && env.clipX <= R->box.x2
        && env.clipY >= R->box.y1 && env.clipY <= R->box.y2) {
        size_t wires = path.wires.size();
        const char* kind = c.regionGridKind == 1 ? " (shared)" : c.regionGridKind == 2 ? " (copy)" : " (own grid)";
        // Printed for clips whose box contains the watched point, edges included. The pass is
        // stored from 0 and printed from 1.
        std::fprintf(stderr,
                     "CLIPSEARCH pass %d net %s %d,%d z%d -> %d,%d z%d (%s) attempt %d%s%s grid %d%s: %s, %zu nodes%s, "
                     "soft %.1f, layers above %d, halo %d, wires %zu, cost boxes %zu, shared weight %.2f, region soft %d "
                     "present %.1f, crossed %d, refused invalid %zu blocked %zu box %zu reach %zu edge %zu wide %zu "
                     "via %zu viawide %zu; path %zu nodes, %zu on boxes costing %.0f of %.0f\n",
                     m_clipPass[0] + 1, name, from.point.x, from.point.y, from.layer, to.point.x, to.point.y, to.layer,
                     c.dest.toIsTerminal ? "pin" : "tree", c.attempt, c.gridAgain ? " (grid again)" : "",
                     c.fallback ? " (fallback)" : "", c.ri, kind, found ? "ok" : c.crossed ? "crossed" : "failed",
                     nodes, limited ? " (limit)" : "", o.softPartWeight, o.layersAbove, o.halo, wires,
                     o.costBoxes.size(), o.softFieldWeight, int(R->soft), R->softWeight, int(search.m_searchDone),
                     size_t(search.m_stats[0]), size_t(search.m_stats[1]), size_t(search.m_stats[2]),
                     size_t(search.m_stats[3]), size_t(search.m_stats[4]), size_t(search.m_stats[5]),
                     size_t(search.m_stats[6]), size_t(search.m_stats[7]), size_t(search.m_stats[8]),
                     size_t(search.m_stats[9]), search.m_stats[10], search.m_stats[11]);
        // A failure after fewer than 200 nodes suggests that the search was closed in near its
        // start, so the grid around that point is what is worth seeing. The turn is taken last, so
        // searches that don't qualify use none of the six.
        if (!found && c.regionGridKind && nodes < 200 && search.m_grid && diagTurn(s_GridDumps, 6)) {
            const rtGrid3D& g = *search.m_grid;
            std::fprintf(stderr, "GRIDDUMP net %s at %d,%d z%d (grid window %d,%d %d,%d):\n", name, from.point.x,
                         from.point.y, from.layer, g.m_window.x1, g.m_window.y1, g.m_window.x2, g.m_window.y2);
            const cdb::Rect near(from.point.x - 1000, from.point.y - 1000, from.point.x + 1000, from.point.y + 1000);
            // Shows the start layer and its neighbours, clamped to the existing layers: a start on
            // layer 0 gives layers 0 and 1.
            for (int z = std::max(0, from.layer - 1); z <= std::min(from.layer + 1, n - 1); ++z)
                g.dumpNear(stderr, z, near);
        }
    }

    // ROWDUMP.
    if (env.rowDump && c.attempt == 0 && c.regionGridKind && env.rowNet == name && search.m_grid) {
        const rtGrid3D& g = *search.m_grid;
        const int z = env.rowZ;
        // The requested y need not lie on the lattice, so the nearest row is used and its real y
        // is printed beside the requested one. A negative index means no row, and nothing is
        // printed.
        const int j = g.nearestY(env.rowY);
        if (z >= g.m_zlo && z <= g.m_zhi && j >= 0) {
            std::fprintf(stderr, "ROWDUMP net %s z%d y %d (lattice y %d), from %d,%d z%d:\n", name, z, env.rowY,
                         g.m_ys[size_t(j)], from.point.x, from.point.y, from.layer);
            // This initial range is empty, so the loop prints nothing if rangeX leaves it
            // untouched.
            int first = 0, last = -1;
            g.rangeX(env.rowX0, env.rowX1, first, last);
            for (int i = first; i <= last; ++i) {
                const size_t nd = g.node(i, j, z);
                std::fprintf(stderr, "ROWDUMP   x %d: flags %02x eol %02x table %02x soft node %d east %d up %d down %d\n",
                             g.m_xs[size_t(i)], g.flagsAt(nd, 0), g.flagsAt(nd, 1), g.flagsAt(nd, 2), g.softNode(nd),
                             g.softEdge(nd, true), g.softVia(nd, true), g.softVia(nd, false));
            }
        }
    }

    // Wrong-way runs and the first try's failure.
    if (env.wrongWay && c.attempt == 0 && !found) {
        char text[256];
        // A crossing takes precedence over a limit as the stated cause. snprintf cuts a long
        // failure text to fit the buffer.
        std::snprintf(text, sizeof text, "%s, ri %d, layersAbove %d, guideMargin %d, %zu nodes, %s",
                      c.crossed ? "crossed" : limited ? "limit" : "no route", c.ri, o.layersAbove, o.guideMargin,
                      nodes, search.m_failure.c_str());
        // Kept on the call because the first try's search is no longer at hand when a later
        // attempt prints its WRONGWAY line.
        c.firstTry = text;
        // True when both ends share a layer and a track, meaning equal y on a horizontal layer and
        // equal x on a vertical one. A straight wire could have joined them, so what lies on that
        // track explains the failure.
        const bool sameTrack = from.layer == to.layer && from.layer >= 0 && from.layer < n
            && (m_tech->m_layers[size_t(from.layer)].m_horizontal ? from.point.y == to.point.y
                                                                  : from.point.x == to.point.x);
        if (sameTrack && c.regionGridKind && search.m_grid && diagTurn(s_TrackDumps, 8)) {
            const rtLayer& l = m_tech->m_layers[size_t(from.layer)];
            const int w = l.m_width / 2 + l.m_spacing;
            std::fprintf(stderr, "TRACKDUMP net %s %d,%d -> %d,%d z%d (%s): %s; on the track (width/2 + spacing %d):\n",
                         name, from.point.x, from.point.y, to.point.x, to.point.y, from.layer, l.m_name.c_str(), text, w);
            cdb::Rect b(std::min(from.point.x, to.point.x), std::min(from.point.y, to.point.y),
                        std::max(from.point.x, to.point.x), std::max(from.point.y, to.point.y));
            // The box grows across the track only. With width 100 and spacing 100, w is 150, and a
            // horizontal track from 0,500 to 4000,500 is dumped as 0,350 to 4000,650.
            if (l.m_horizontal) {
                b.y1 -= w;
                b.y2 += w;
            } else {
                b.x1 -= w;
                b.x2 += w;
            }
            search.m_grid->dumpNear(stderr, from.layer, b);
        }
    }
    if (env.wrongWay && found) {
        // The wide attempt is tested first, so it counts as kind 1 even if gridAgain is set.
        addWrongWayRuns(path, c.attempt == 1 ? 1 : c.gridAgain ? 2 : 0);
        for (const rtRoutedPath::Wire& w : path.wires) {
            // Lines are wanted for the wide attempt alone, as it is the one with a first try to
            // compare with. The layer tests also guard the index into m_layers below.
            if (c.attempt != 1 || w.layer < 0 || w.layer >= 16 || w.layer >= n)
                continue;
            const bool h = m_tech->m_layers[size_t(w.layer)].m_horizontal;
            for (size_t i = 1; i < w.points.size(); ++i) {
                const cdb::Point &a = w.points[i - 1], &b = w.points[i];
                const int64_t run = h ? std::llabs(int64_t(a.y) - b.y) : std::llabs(int64_t(a.x) - b.x);
                // The threshold is higher than the 2000 of the tally, so a run of 5000 is summed
                // but gets no line.
                if (run >= 10000 && diagTurn(s_WrongWayLines, 12))
                    std::fprintf(stderr, "WRONGWAY net %s %d,%d z%d -> %d,%d z%d, %s run %lld; first try: %s; retry layersAbove %d halo %d soft %g;%s\n",
                                 name, from.point.x, from.point.y, from.layer, to.point.x, to.point.y, to.layer,
                                 m_tech->m_layers[size_t(w.layer)].m_name.c_str(), (long long)run, c.firstTry.c_str(),
                                 o.layersAbove, o.halo, o.softPartWeight, diagPoints(*m_tech, path).c_str());
            }
        }
    }

    // RETRYWHY.
    if (c.gridAgain && !found && env.retryWhy > 0 && R && diagTurn(s_RetryLines, env.retryWhy))
        std::fprintf(stderr, "RETRYWHY net %s %d,%d z%d to %d,%d z%d (%zu targets), clip %d,%d %d,%d: %s\n", name,
                     from.point.x, from.point.y, from.layer, to.point.x, to.point.y, to.layer, o.targets.size(),
                     R->box.x1, R->box.y1, R->box.x2, R->box.y2, search.m_failure.c_str());

    // Traced nets.
    if (!opt.debugNets.empty() && rtDebugNamed(opt.debugNets, name)) {
        auto startShapes = [&]() {
            for (const cdb::Rect& r : search.m_fromShapes)
                say("    start shape %d,%d %d,%d\n", r.x1, r.y1, r.x2, r.y2);
        };
        if (found) {
            std::string zone;
            if (R)
                zone = " zone " + std::to_string(R->zone.x1) + "," + std::to_string(R->zone.y1) + " "
                    + std::to_string(R->zone.x2) + "," + std::to_string(R->zone.y2);
            // Tells apart a clip job searching a region's grid from one that fell back to a grid
            // of its own; outside clip jobs it stays empty.
            const char* where = !c.onClip ? "" : c.regionGridKind ? " (a clip's grid)" : " (a clip job, off its grid)";
            say("  DEBUG net %s: %d,%d L%d to %d,%d L%d, %d wires %d vias %s%s%s%s\n", name, from.point.x,
                from.point.y, from.layer, to.point.x, to.point.y, to.layer, int(path.wires.size()),
                int(path.vias.size()), search.m_failure.c_str(), where, c.gridAgain ? " (tried again)" : "",
                zone.c_str());
            for (const rtRoutedPath::Via& v : path.vias)
                say("    via cut %d at %d,%d\n", v.layer, v.at.x, v.at.y);
            startShapes();
            for (const rtRoutedPath::Wire& w : path.wires) {
                std::string pts;
                for (const cdb::Point& p : w.points) {
                    pts += ' ';
                    pts += std::to_string(p.x);
                    pts += ',';
                    pts += std::to_string(p.y);
                }
                say("    wire L%d:%s\n", w.layer, pts.c_str());
            }
        } else if (c.attempt == 0) {
            say("  DEBUG net %s: first try from %d,%d L%d to %d,%d L%d failed: %s (%d nodes, guide margin %d)\n", name,
                from.point.x, from.point.y, from.layer, to.point.x, to.point.y, to.layer, search.m_failure.c_str(),
                int(nodes), o.guideMargin);
        } else {
            // Only the first try gets the short line above; a failed later attempt gets the longer
            // no-route block.
            tracedNoRouteLines(c, search, o);
        }
    }

    // SHORT: the path's wires against other nets' routed paths.
    if (opt.shortCheck && found && m_view) {
        for (const rtRoutedPath::Wire& w : path.wires) {
            if (w.layer < 0 || w.layer >= n)
                continue;
            const rtLayer& l = m_tech->m_layers[size_t(w.layer)];
            for (size_t i = 1; i < w.points.size(); ++i) {
                // Segment i runs from point i - 1 to point i and is widened by half the layer's
                // default width, so a single-point wire is not checked.
                const cdb::Rect r = wireRect(w, i, l.m_width / 2);
                dbObjList<cdb::dbObj> hits;
                // The query takes the layer's number m_num, not its index in m_layers.
                m_view->dbGetOverlaps(hits, r, l.m_num, false, false, false);
                for (cdb::dbObj* obj : hits) {
                    const cdb::net* other = obj ? obj->getNet() : nullptr;
                    // Objects without a net, those of this net and those that aren't paths are
                    // passed over, so a short against a pin or a via is not reported here.
                    if (!other || other == c.net.net || obj->objType() != s_diagPathType)
                        continue;
                    std::vector<cdb::Rect> segs;
                    rtShapeRects(obj, cdb::transform(), segs);
                    // The comparisons are strict, so shapes that merely touch are no short: x
                    // ranges 0 to 100 and 100 to 200 don't cross. Testing piece by piece also
                    // avoids reporting a bent path for its bounding box.
                    for (const cdb::Rect& s : segs)
                        if (s.x1 < r.x2 && r.x1 < s.x2 && s.y1 < r.y2 && r.y1 < s.y2)
                            say("  SHORT: net %s connecting %d,%d L%d to %d,%d L%d: wire L%d %d,%d-%d,%d crosses net %s %d,%d %d,%d\n",
                                name, from.point.x, from.point.y, from.layer, to.point.x, to.point.y, to.layer, w.layer,
                                w.points[i - 1].x, w.points[i - 1].y, w.points[i].x, w.points[i].y, other->name(),
                                s.x1, s.y1, s.x2, s.y2);
                }
            }
        }
    }

    // Grid check: the search again on its own grid, and the grid built two
    // other ways, must agree with what the search had.
    if (opt.searchDiagnostics && !c.regionGridKind && search.m_grid && search.m_ownedGrid) {
        rtDetailStats& S = st();
        const rtGrid3D& g = *search.m_grid;
        rtRoute3D::Options again = o;
        again.markHolder = nullptr;
        // The repeat starts from the own areas the first search ended up with, and below from its
        // m_costs and its grid, so that a difference comes from the search and not from its input.
        again.ownAreas = search.m_marked;
        rtRoutedPath second;
        bool found2;
        uint64_t nodes2;
        {
            rtRoute3D check(m_view, *m_tech, g, name, from.point, from.layer, to.point, to.layer, search.m_costs, again);
            found2 = check.route(second);
            nodes2 = check.m_expansions;
        }
        // A crossed result has found false although the search did reach its goal, so it has to
        // count as routed here.
        const bool foundBefore = found || c.crossed;
        S.gridChecks += 1;
        // The expansion counts must agree too: the same path reached with a different number of
        // nodes is still counted as a difference.
        if (found2 != foundBefore || (found2 && !samePath(second, path)) || nodes2 != search.m_expansions) {
            S.gridCheckDiffs += 1;
            if (diagTurn(s_GridCheckLines[0], 10))
                say("  grid check: net %s from %d,%d L%d: %s, %d nodes; again %s, %d nodes\n", name, from.point.x,
                    from.point.y, from.layer, foundBefore ? "routed" : "failed", int(search.m_expansions),
                    !found2 ? "failed" : samePath(second, path) ? "same route" : "a different route", int(nodes2));
        }

        // The lattice's terminals and their layers as the search made them.
        rtRoute3D::Options build = o;
        build.markHolder = nullptr;
        // The net's own shapes are left out while building, and the resulting grid should still
        // equal the one the search used.
        build.leftNets = {c.net.net};
        std::vector<int> layers;
        // One layer per terminal rectangle, in this order: start shapes, destination shapes,
        // access points, flagged targets. Two start shapes, one destination shape, three access
        // points and one flagged target make seven entries.
        layers.insert(layers.end(), search.m_fromShapes.size(), from.layer);
        layers.insert(layers.end(), search.m_toShapes.size(), to.layer);
        for (const std::vector<rtPoint3>* access : {&o.fromAccess, &o.toAccess})
            for (const rtPoint3& a : *access)
                layers.push_back(a.z);
        for (const rtTarget& t : o.targets)
            if (t.flag)
                layers.push_back(t.layer);
        // The list is matched to the rectangles by position, so it is passed on only when the
        // counts agree; otherwise layers could land on the wrong rectangles.
        if (layers.size() == search.m_terminalRects.size())
            build.terminalLayerList = layers;
        std::unique_ptr<rtGrid3D> left = rtRoute3D::buildGrid(m_view, *m_tech, g.m_window, g.m_zlo, g.m_zhi,
                                                              search.m_terminalRects, search.m_costs, build);
        std::string why;
        if (!left->sameAs(g, &why)) {
            S.gridBuildDiffs += 1;
            if (diagTurn(s_GridCheckLines[1], 10))
                say("  grid check: net %s from %d,%d L%d: grid built leaving the net out differs (%s)\n", name,
                    from.point.x, from.point.y, from.layer, why.c_str());
        }

        // Up to three other router nets in the window, left out and added back.
        std::vector<cdb::net*> others;
        if (m_view) {
            for (int z = g.m_zlo; z <= g.m_zhi && others.size() < 3; ++z) {
                dbObjList<cdb::dbObj> hits;
                m_view->dbGetOverlaps(hits, g.m_window, m_tech->m_layers[size_t(z)].m_num, false, false, false);
                for (cdb::dbObj* obj : hits) {
                    cdb::net* on = obj ? obj->getNet() : nullptr;
                    // Takes nets known to this router, each once, and never the net being
                    // connected. Scanning from the lowest layer up stops at three, which bounds
                    // the cost of the check.
                    if (!on || on == c.net.net || !m_netIndex.count(on)
                        || std::find(others.begin(), others.end(), on) != others.end())
                        continue;
                    others.push_back(on);
                    if (others.size() == 3)
                        break;
                }
            }
        }
        if (!others.empty()) {
            rtRoute3D::Options out = build;
            // Leaves out the connected net as well as the others, so the grid differs from left by
            // the other nets alone.
            out.leftNets.insert(out.leftNets.end(), others.begin(), others.end());
            std::unique_ptr<rtGrid3D> rebuilt = rtRoute3D::buildGrid(m_view, *m_tech, g.m_window, g.m_zlo, g.m_zhi,
                                                                     search.m_terminalRects, search.m_costs, out);
            S.gridRebuilds += 1;
            // A difference is no error here and prints nothing: it counts the times when leaving
            // the nets out changed the grid, so that adding them back had something to restore.
            if (!rebuilt->sameAs(*left, nullptr))
                S.gridRebuildDiffs += 1;
            rtGridShapes shapes;
            // Collects with build rather than out, because out lists these very nets as left out.
            rtRoute3D::collectShapes(m_view, *m_tech, g.m_window, g.m_zlo, g.m_zhi, others, search.m_costs, build,
                                     shapes);
            rtRoute3D::addShapes(*rebuilt, shapes, search.m_costs, build, true);
            // The obstacle index is redone after the shapes are added and before the comparison,
            // so that it reflects them.
            rebuilt->indexObstacles();
            S.gridNetsAddedBack += int(others.size());
            why.clear();
            // Compared with the search's own grid, not with left, so a difference already reported
            // for left can show up here again. why was cleared first because it is reused.
            if (!rebuilt->sameAs(g, &why)) {
                S.gridAddBackDiffs += 1;
                if (diagTurn(s_GridCheckLines[2], 10))
                    say("  grid check: net %s from %d,%d L%d: grid with %d nets added back differs (%s)\n", name,
                        from.point.x, from.point.y, from.layer, int(others.size()), why.c_str());
            }
        }
    }
}
