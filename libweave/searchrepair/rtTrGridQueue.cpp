// Negotiation of a clip's nets: route each once, check it, add history cost
// where the markers lie and queue the nets involved again, with history
// decaying after every route.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "db_Net.h"
#include "kiv_exception.h"
#include "rtRouteDB.h"
#include "rtTech.h"
#include "rtTrGrid.h"
#include "rtTrGridEnv.h"

namespace {

// One step of work: a route followed by its check, or with route false a check alone. The stamp
// holds the net's route count when it was queued, or -1 for a check.
struct TrQueueItem {
    size_t net = 0;
    int stamp = 0;
    bool route = true;
};

const char* qName(const cdb::net* n) { return n && n->name() ? n->name() : "?"; }

// Closed comparison: rectangles that only touch do meet, so a marker that just reaches a shape's
// edge still charges it.
bool qRectsMeet(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

} // namespace

// Raises the history cost under the wires, vias and patches of all nets that touch the marker on
// its layer, so that later searches find these nodes dearer. Shapes outside routeBox are passed
// over, as are wires and vias whose points are not on the grid. The touched nodes go into sets,
// which lets decayHistory visit only those.
void rtTrGrid::addHistoryCost(const Marker& m)
{
    const int z = m.layer;
    if (z < 0 || z >= nz() || nodes.empty())
        return;
    auto inBox = [this](int x, int y) {
        return x >= routeBox.x1 && x <= routeBox.x2 && y >= routeBox.y1 && y <= routeBox.y2;
    };
    Idx3 a, b;
    for (const Net& net : nets) {
        for (const Seg& s : net.segs) {
            if (s.z != z || !qRectsMeet(s.box(), m.box) || !inBox(s.x1, s.y1) || !inBox(s.x2, s.y2)
                || !mazeIdx({s.x1, s.y1, z}, a) || !mazeIdx({s.x2, s.y2, z}, b))
                continue;
            const bool vertical = s.x1 == s.x2;
            const int64_t grow = 2 * int64_t(s.halfWidth);
            Rect box = m.box;
            // A marker may lie between tracks and cover no node of the wire. It then grows by a
            // full wire width on each side and is tried again, up to five times: with halfWidth 50
            // it reaches at most 500 further out.
            for (int round = 0; round <= 5; ++round) {
                int xlo, ylo, xhi, yhi;
                idxBox(box, xlo, ylo, xhi, yhi);
                // Cuts the marker's index range down to the segment's own nodes, so history never
                // lands beyond the wire's ends.
                const int lo = std::max(vertical ? ylo : xlo, vertical ? a[1] : a[0]);
                const int hi = std::min(vertical ? yhi : xhi, vertical ? b[1] : b[0]);
                if (lo <= hi) {
                    for (int i = lo; i <= hi; ++i) {
                        const uint64_t n = vertical ? nodeNum(a[0], i, z) : nodeNum(i, a[1], z);
                        addToBits(size_t(n), historyPlanarShift, 10);
                        historyPlanarSet.insert(n);
                    }
                    break;
                }
                auto g = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); };
                box = Rect(g(box.x1 - grow), g(box.y1 - grow), g(box.x2 + grow), g(box.y2 + grow));
            }
        }
        for (const Via& v : net.vias) {
            if ((v.z != z && v.z != z - 1) || !inBox(v.x, v.y))
                continue;
            Rect bottom, top;
            viaShapes(v.via, v.z, cdb::Point(v.x, v.y), bottom, top, nullptr);
            // The via's lower pad lies on layer v.z and its upper pad on v.z + 1, but the history
            // is charged to the node at v.z in both cases.
            const Rect& pad = v.z == z ? bottom : top;
            if (pad.isEmpty() || !qRectsMeet(pad, m.box) || !mazeIdx({v.x, v.y, v.z}, a))
                continue;
            const uint64_t n = nodeNum(a[0], a[1], v.z);
            addToBits(size_t(n), historyViaShift, 10);
            historyViaSet.insert(n);
            // At most one via per net is charged for a marker.
            break;
        }
        for (const Patch& p : net.patches) {
            const Rect& r = p.second;
            if (p.first != z || !qRectsMeet(r, m.box)
                || !inBox(int((int64_t(r.x1) + r.x2) / 2), int((int64_t(r.y1) + r.y2) / 2)))
                continue;
            int xlo, ylo, xhi, yhi;
            idxBox(r, xlo, ylo, xhi, yhi);
            for (int y = ylo; y <= yhi; ++y)
                for (int x = xlo; x <= xhi; ++x) {
                    const uint64_t n = nodeNum(x, y, z);
                    addToBits(size_t(n), historyPlanarShift, 10);
                    addToBits(size_t(n), historyViaShift, 10);
                    // A via coming up from the layer below would also land on the patch, and its
                    // cost is kept at the lower node.
                    if (z > 0)
                        addToBits(size_t(nodeNum(x, y, z - 1)), historyViaShift, 10);
                    historyPlanarSet.insert(n);
                }
        }
    }
}

// Scales each remembered history value by 0.8 and drops the fraction, so a single charge of 10
// runs 8, 6, 4, 3, 2, 1, 0 and is gone after seven decays. A node leaves the set at zero; erase
// returns the next iterator, which keeps the loop valid.
void rtTrGrid::decayHistory()
{
    auto decay = [this](std::set<uint64_t>& set, int shift) {
        for (auto it = set.begin(); it != set.end();) {
            uint64_t& w = nodes[size_t(*it)];
            const unsigned v = unsigned(float(bits(w, shift)) * 0.8f);
            w = (w & ~(uint64_t(0xFF) << shift)) | (uint64_t(v) << shift);
            it = v == 0 ? set.erase(it) : std::next(it);
        }
    };
    decay(historyPlanarSet, historyPlanarShift);
    decay(historyViaSet, historyViaShift);
}

// Works through a queue of routes and checks until it is empty or stop returns false. With no
// initial markers every net is routed once in a fixed order; otherwise only the nets named in the
// markers are queued. A net is queued for another route only while its count is below rounds,
// which bounds the work. The routed callback runs after each route and before check, which fills
// in the markers that decide what is queued next.
void rtTrGrid::routeQueue(const std::vector<NetPins>& pins, const std::vector<const std::vector<rtGuide>*>& guides,
                          int rounds, const std::function<void(size_t)>& routed,
                          const std::function<void(size_t, std::vector<Marker>&)>& check, QueueStats& stats,
                          const std::vector<Marker>* initial, std::vector<uint8_t>* changed,
                          const std::function<bool(const QueueStats&)>* stop)
{
    if (!routed || !check)
        kivThrow("routeQueue: the routed and check callbacks must both be given", __FILE__, __LINE__);
    // The static switches are read once per process; the log point below is read at each call and
    // turns logging on only for the clip that contains it.
    static const bool reserve = rtTrEnvLong("ZEVOZEDAR_TRGRID_RESERVE", 1) != 0;
    static const bool pinAreaCost = rtTrEnvLong("ZEVOZEDAR_TRGRID_PINAREACOST", 0) != 0;
    static const bool oldQueue = rtTrEnvLong("ZEVOZEDAR_TRGRID_OLDQUEUE", 0) != 0;
    static const double slowLog = rtTrEnvDouble("ZEVOZEDAR_TRGRID_SLOWLOG", 0);
    bool qlog = false;
    if (const char* q = std::getenv("ZEVOZEDAR_TRGRID_QLOG")) {
        int px = 0, py = 0;
        if (std::sscanf(q, "%d,%d", &px, &py) == 2)
            qlog = px >= routeBox.x1 && py >= routeBox.y1 && (halfOpen ? px < routeBox.x2 : px <= routeBox.x2)
                && (halfOpen ? py < routeBox.y2 : py <= routeBox.y2);
    }
    const size_t count = nets.size();
    static const NetPins s_noPins;
    // The pins and guides lists may be shorter than the nets, and a guides entry may be null; both
    // cases read as an empty list.
    auto pinsOf = [&](size_t n) -> const NetPins& { return n < pins.size() ? pins[n] : s_noPins; };
    static const std::vector<rtGuide> s_noGuides;
    auto guidesOf = [&](size_t n) -> const std::vector<rtGuide>& {
        return n < guides.size() && guides[n] ? *guides[n] : s_noGuides;
    };

    // Initial order: nets with few other points inside their box first.
    std::vector<std::vector<cdb::Point>> netPoints(count);
    for (size_t n = 0; n < count; ++n) {
        // Only the first point of a pin stands for it, so a pin with many access points does not
        // weigh more.
        for (const std::vector<rtPoint3>& pin : pinsOf(n))
            if (!pin.empty())
                netPoints[n].push_back(cdb::Point(pin[0].x, pin[0].y));
        for (const rtPoint3& p : nets[n].aps)
            netPoints[n].push_back(cdb::Point(p.x, p.y));
    }
    std::vector<int64_t> pinsIn(count), area(count);
    for (size_t n = 0; n < count; ++n) {
        // A net without points has no box to measure, so it gets a large count that puts it behind
        // the others.
        if (netPoints[n].empty()) {
            pinsIn[n] = 99999;
            area[n] = (int64_t(extBox.x2) - extBox.x1) * (int64_t(extBox.y2) - extBox.y1);
            continue;
        }
        Rect b(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
        for (const cdb::Point& p : netPoints[n])
            b = Rect(std::min(b.x1, p.x), std::min(b.y1, p.y), std::max(b.x2, p.x), std::max(b.y2, p.y));
        // The net's own points are counted as well: two of its own and three foreign ones in the
        // box give 5.
        for (const auto& list : netPoints)
            for (const cdb::Point& p : list)
                pinsIn[n] += p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2;
        area[n] = (int64_t(b.x2) - b.x1) * (int64_t(b.y2) - b.y1);
    }
    std::vector<size_t> order(count);
    for (size_t n = 0; n < count; ++n)
        order[n] = n;
    // Equal counts fall back to the smaller box and then to the index, so the order is the same on
    // each run.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (pinsIn[a] != pinsIn[b])
            return pinsIn[a] < pinsIn[b];
        if (area[a] != area[b])
            return area[a] < area[b];
        return a < b;
    });
    std::vector<size_t> rank(count);
    for (size_t i = 0; i < count; ++i)
        rank[order[i]] = i;
    if (qlog)
        for (size_t n : order) {
            std::string text;
            char buf[64];
            for (const cdb::Point& p : netPoints[n]) {
                std::snprintf(buf, sizeof buf, " %d,%d", p.x, p.y);
                text.append(buf);
            }
            for (const std::vector<rtPoint3>& pin : pinsOf(n)) {
                std::snprintf(buf, sizeof buf, " (%zu)", pin.size());
                text.append(buf);
            }
            std::fprintf(stderr, "ENGQ order %s pinsIn %lld area %lld pins%s\n", qName(nets[n].net),
                         static_cast<long long>(pinsIn[n]), static_cast<long long>(area[n]), text.c_str());
        }

    std::vector<int> rerouteCount(count, 0);
    // Separate flags let a net wait once for a route and once for a check at the same time, but
    // never twice for the same kind.
    std::vector<uint8_t> routeQueued(count, 0), checkQueued(count, 0);
    std::vector<std::vector<Via>> reserved(count);
    std::deque<TrQueueItem> queue;
    if (changed)
        changed->assign(count, 0);
    if (!initial)
        for (size_t n : order) {
            queue.push_back({n, 0, true});
            routeQueued[n] = 1;
        }
    historyPlanarSet.clear();
    historyViaSet.clear();
    // Until a net has its first route, a via at the first usable access point of each pin is
    // counted into the costs, which makes other nets pay for crowding the pin. The main loop takes
    // these vias out again.
    if (!initial && reserve)
        for (size_t n = 0; n < count; ++n)
            for (const std::vector<rtPoint3>& pin : pinsOf(n)) {
                Idx3 at;
                for (const rtPoint3& p : pin) {
                    // The order of the tests matters: mazeIdx fills in the index that the blocked
                    // test then reads.
                    if (p.z + 1 >= nz() || !mazeIdx(p, at) || (nodes[nodeNum(at[0], at[1], at[2])] & blockU))
                        continue;
                    auto it = apVias.find(nodeNum(at[0], at[1], at[2]));
                    const cdb::via* v = it != apVias.end()                 ? it->second
                        : size_t(p.z) < tech->m_cuts.size() ? tech->m_cuts[size_t(p.z)].via
                                                            : nullptr;
                    if (v) {
                        const Via via{p.z, p.x, p.y, v};
                        modPathCost(via, drcAdd);
                        reserved[n].push_back(via);
                    }
                    break;
                }
            }
    // Markers can name shapes that belong to none of this clip's nets; such numbers must be
    // filtered out before they index any list.
    auto valid = [count](int e) { return e >= 0 && size_t(e) < count; };
    auto addHistory = [&](const std::vector<Marker>& markers) {
        for (const Marker& m : markers)
            if (pinAreaCost || !m.atPin)
                addHistoryCost(m);
    };
    if (initial) {
        addHistory(*initial);
        std::set<size_t> reroute, checkSet;
        // The last valid net of a marker is its owner. The owner and entries of the same database
        // net are rerouted, the others only checked: for a marker naming nets 2 and 5 of different
        // database nets, 5 is rerouted and 2 checked.
        for (const Marker& m : *initial) {
            int owner = -1;
            for (int e : m.nets)
                if (valid(e))
                    owner = e;
            if (owner < 0)
                continue;
            for (int e : m.nets) {
                if (!valid(e))
                    continue;
                if (oldQueue || nets[size_t(e)].net == nets[size_t(owner)].net)
                    reroute.insert(size_t(e));
                else
                    checkSet.insert(size_t(e));
            }
        }
        // The set yields index order; sorting by rank restores the order a full run would use.
        std::vector<size_t> ordered(reroute.begin(), reroute.end());
        std::sort(ordered.begin(), ordered.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
        for (size_t n : ordered) {
            queue.push_back({n, 0, true});
            routeQueued[n] = 1;
        }
        // A net that is to be rerouted needs no check of its own, since each route ends with one.
        for (size_t n : checkSet)
            if (!reroute.count(n)) {
                queue.push_back({n, -1, false});
                checkQueued[n] = 1;
            }
    }

    // After net n was routed or checked: the markers' nets to reroute, and,
    // after a route only, those to check again. A check never queues a
    // check, and a routed net is checked again only when a marker queued
    // another net: otherwise a marker whose nets reached their rounds would
    // be checked back and forth for ever.
    auto requeue = [&](size_t n, const std::vector<Marker>& markers, bool afterRoute) {
        std::vector<size_t> rerouteList, checkList;
        auto addOnce = [](std::vector<size_t>& list, size_t v) {
            if (std::find(list.begin(), list.end(), v) == list.end())
                list.push_back(v);
        };
        for (const Marker& m : markers) {
            std::vector<size_t> cands;
            const bool hasN = std::find(m.nets.begin(), m.nets.end(), int(n)) != m.nets.end();
            if (oldQueue) {
                if (hasN && rerouteCount[n] < rounds)
                    cands.push_back(n);
                else
                    for (int e : m.nets)
                        if (valid(e) && size_t(e) != n && rerouteCount[size_t(e)] < rounds)
                            addOnce(cands, size_t(e));
            } else {
                // The other net has to give way first. If net 1 was just routed and a marker names
                // 1 and 4, net 4 is queued while it has rounds left; only after that does net 1
                // move itself. The old queue prefers the net just handled.
                for (int e : m.nets)
                    if (valid(e) && size_t(e) != n && nets[size_t(e)].net != nets[n].net
                        && rerouteCount[size_t(e)] < rounds)
                        addOnce(cands, size_t(e));
                if (cands.empty() && hasN && rerouteCount[n] < rounds)
                    cands.push_back(n);
            }
            for (size_t c : cands)
                addOnce(rerouteList, c);
            if (!afterRoute)
                continue;
            // If net n is the only one to be rerouted, its check comes with that route, and if
            // nothing can be rerouted, another check would change nothing.
            const bool queuedOther = std::any_of(cands.begin(), cands.end(), [n](size_t c) { return c != n; });
            for (int e : m.nets) {
                if (!valid(e) || std::find(cands.begin(), cands.end(), size_t(e)) != cands.end())
                    continue;
                if (size_t(e) == n && !queuedOther)
                    continue;
                addOnce(checkList, size_t(e));
            }
        }
        // Reroutes go in ahead of checks, so the checks queued here see the new routes. The flag
        // drops a net that is already waiting.
        for (size_t r : rerouteList)
            if (!routeQueued[r]) {
                queue.push_back({r, rerouteCount[r], true});
                routeQueued[r] = 1;
            }
        for (size_t c : checkList)
            if (!checkQueued[c]) {
                queue.push_back({c, -1, false});
                checkQueued[c] = 1;
            }
    };
    auto logMarkers = [&](const std::vector<Marker>& markers) {
        if (!qlog)
            return;
        for (const Marker& m : markers) {
            std::string names;
            for (int e : m.nets)
                names.append(" ").append(valid(e) ? qName(nets[size_t(e)].net) : "other");
            std::fprintf(stderr, "ENGQ   marker L%d %d,%d %d,%d%s\n", 2 * m.layer + 2, m.box.x1, m.box.y1, m.box.x2,
                         m.box.y2, names.c_str());
        }
    };

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    double nextSlow = slowLog;
    int64_t lastNodes = stats.nodes;
    if (qlog)
        std::fprintf(stderr, "ENGQ start routeBox %d,%d %d,%d, %zu queued, %zu markers, grid %dx%dx%d\n", routeBox.x1,
                     routeBox.y1, routeBox.x2, routeBox.y2, queue.size(), initial ? initial->size() : size_t(0), nx(),
                     ny(), nz());
    std::vector<Marker> markers;
    while (!queue.empty()) {
        // Looked at only between two queue items, so a single long search delays the report until
        // it ends.
        if (slowLog > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed > nextSlow) {
                std::fprintf(stderr,
                             "SLOWLOG clip %d,%d %d,%d: %.0f s, %d routes, %d checks, %zu queued, %lld nodes (%lld "
                             "since last), grid %dx%dx%d, %zu nets\n",
                             routeBox.x1, routeBox.y1, routeBox.x2, routeBox.y2, elapsed, stats.routes, stats.checks,
                             queue.size(), static_cast<long long>(stats.nodes),
                             static_cast<long long>(stats.nodes - lastNodes), nx(), ny(), nz(), count);
                lastNodes = stats.nodes;
                nextSlow += slowLog;
            }
        }
        // A copy, because pop_front destroys the element. The queued flag is cleared before the
        // work starts so that requeue can put this same net back in.
        const TrQueueItem item = queue.front();
        queue.pop_front();
        (item.route ? routeQueued : checkQueued)[item.net] = 0;
        markers.clear();
        const size_t n = item.net;
        if (!item.route) {
            if (qlog)
                std::fprintf(stderr, "ENGQ check %s\n", qName(nets[n].net));
            const Clock::time_point t0 = Clock::now();
            check(n, markers);
            stats.checkSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            ++stats.checks;
            logMarkers(markers);
            requeue(n, markers, false);
            addHistory(markers);
            continue;
        }
        // A route queued before the net was last routed is out of date and is dropped.
        if (item.stamp != rerouteCount[n])
            continue;
        if (qlog)
            std::fprintf(stderr, "ENGQ route %s (reroute %d)\n", qName(nets[n].net), item.stamp);
        const Clock::time_point t0 = Clock::now();
        // The reserved vias come out just before the first route, or the net would pay for its own
        // reservation. Their lists are cleared so they are subtracted once only.
        if (rerouteCount[n] == 0) {
            for (const Via& v : reserved[n])
                modPathCost(v, drcSub);
            reserved[n].clear();
        }
        // The old path must leave the costs before the search, or the net would avoid its own
        // former shapes.
        ripUp(n);
        Route route;
        routeNet(n, pinsOf(n), guidesOf(n), route);
        // Has to be raised before requeue, which compares it with rounds and stamps new items with
        // it.
        ++rerouteCount[n];
        if (changed)
            (*changed)[n] = 1;
        ++stats.routes;
        stats.searches += route.searches;
        stats.failedRoutes += route.routed ? 0 : 1;
        stats.blockedPaths += route.blockedPaths;
        stats.blockedAtPin += route.blockedAtPin;
        stats.nodes += route.searchNodes;
        stats.blockedNodes += route.blockedNodes;
        stats.maxNodes = std::max(stats.maxNodes, route.searchNodes);
        stats.guideNodes += route.guideNodes;
        stats.routeSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (qlog)
            std::fprintf(stderr, "ENGQ nodes %s %lld searches %d\n", qName(nets[n].net),
                         static_cast<long long>(route.searchNodes), route.searches);
        routed(n);
        const Clock::time_point t1 = Clock::now();
        check(n, markers);
        stats.checkSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
        logMarkers(markers);
        requeue(n, markers, true);
        // Decay comes before the new markers are charged, so fresh history enters at full strength
        // and first shrinks after the next route. A check on its own adds history without any
        // decay.
        decayHistory();
        // Asked only after a route; a false answer leaves the remaining queue unworked and the
        // last markers uncharged.
        if (stop && *stop && !(*stop)(stats))
            break;
        addHistory(markers);
    }
}
