#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "grGraph.h"
#include "grMessages.h"
#include "grOrderedRun.h"
#include "grPool.h"
#include "grRoute.h"
#include "db_Net.h"
#include "kiv_strings.h"

namespace {

// Every edge, rows outer and columns inner, east before north: the order
// in which the overflow of a round is counted and cut.
template <class Visit>
void eachEdge(grGraph& g, Visit visit)
{
    for (unsigned y = 0; y < g.m_ny; ++y)
        for (unsigned x = 0; x < g.m_nx; ++x) {
            grNode* n = g.node(int(x), int(y));
            if (n->m_east)
                visit(n->m_east);
            if (n->m_north)
                visit(n->m_north);
        }
}

// Rounds with fewer nets to rebuild, or fewer per step of their longest
// chain of nets that wait for one another, rebuild on one thread: a rebuild
// takes some 0.2 ms, and below about a second of it the threads cost more
// than they share (measured on generated designs). At about 7 nets a step
// (30,000 nets, congested) eight threads rebuild some 2x faster than one on
// a quiet machine.
constexpr size_t kMinThreadedNets = 5000;
constexpr size_t kMinNetsPerStep = 4;
// Designs of fewer nets look for the nets to rebuild on one thread.
constexpr size_t kMinThreadedNetScan = 50000;

// A worker's plan, kept between nets.
thread_local grRoute::NetPlan t_wholeNetPlan;

double secondsSince(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1e9;
}

} // namespace

void grRoute::layerFeedback()
{
    if (!m_graph)
        return;
    const unsigned from = unsigned(std::max(m_options.m_feedbackFirstLayer, 0));
    bool havePrevious = false;
    long long previous = 0;
    for (int i = 1; i <= m_options.m_layerFeedbackRounds; ++i) {
        long long tracks = 0, edges = 0;
        eachEdge(*m_graph, [&](grEdge* e) { m_graph->countLayerOverflow(e, from, tracks, edges); });
        grInfo("Layer feedback round %d: %lld tracks over on %lld edges (layers %u up)\n", i, tracks, edges, from + 1);
        if (tracks == 0 || (havePrevious && tracks >= previous))
            return;
        eachEdge(*m_graph, [&](grEdge* e) { m_graph->derateLayerOverflow(e, from); });
        int e1 = 0, t1 = 0, p1 = 0;
        measure(e1, t1, p1);
        reroute();
        if (m_cancelled)
            return;
        int e2 = 0, t2 = 0, p2 = 0;
        measure(e2, t2, p2);
        grInfo("Layer feedback round %d: 2D overflow %d (%d edges) with the capacity cut, %d (%d edges) rerouted\n", i,
               t1, e1, t2, e2);
        assignLayers();
        if (m_cancelled)
            return;
        previous = tracks;
        havePrevious = true;
    }
}

void grRoute::rerouteNets()
{
    if (!m_graph)
        return;
    const unsigned nL = m_graph->m_numLayers;
    const unsigned counted = std::min(nL, 32u);
    const size_t B = size_t(std::max(m_options.m_wholeNetBatch, 1));
    for (int i = 1; i <= m_options.m_wholeNetRounds; ++i) {
        std::unordered_map<grEdge*, uint32_t> marks;
        const long long before = m_graph->sweepLayerOverflow(m_options.m_historyIncrement, &marks);
        if (before == 0)
            return;

        struct Candidate {
            int64_t key;
            grNet* net;
        };
        // Nets in chunks, each chunk's candidates in net order, joined in
        // chunk order: the list the serial scan makes.
        const std::vector<grNet*>& all = m_graph->m_nets;
        const size_t N = all.size();
        const int scanThreads = N >= grOrderedRun::least(kMinThreadedNetScan) ? threadCount() : 1;
        const size_t C = scanThreads > 1 ? std::min<size_t>(N, 256) : std::min<size_t>(N, 1);
        std::vector<std::vector<Candidate>> found(C);
        const auto scan = [&](size_t c) {
            const size_t lo = size_t(uint64_t(c) * N / C), hi = size_t(uint64_t(c + 1) * N / C);
            for (size_t ni = lo; ni < hi; ++ni) {
                grNet* net = all[ni];
                if (net->m_local || net->m_segments.empty())
                    continue;
                bool hit = false;
                for (const grSegment& s : net->m_segments) {
                    for (size_t k = 0; k + 1 < s.m_path.size() && k < s.m_layers.size() && !hit; ++k) {
                        const int l = s.m_layers[k];
                        if (l < 0 || l > 31)
                            continue;
                        const grEdge* e = grGraph::joiningEdge(s.m_path[k], s.m_path[k + 1]);
                        auto it = e ? marks.find(const_cast<grEdge*>(e)) : marks.end();
                        hit = it != marks.end() && (it->second >> l & 1u);
                    }
                    if (hit)
                        break;
                }
                if (!hit)
                    continue;
                int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
                for (const grPin* p : net->m_pins) {
                    minX = std::min<int64_t>(minX, p->m_x);
                    minY = std::min<int64_t>(minY, p->m_y);
                    maxX = std::max<int64_t>(maxX, p->m_x);
                    maxY = std::max<int64_t>(maxY, p->m_y);
                }
                found[c].push_back({net->m_pins.empty() ? 0 : (maxX - minX) + (maxY - minY), net});
            }
        };
        if (C > 1) {
            grPool scanPool(scanThreads);
            scanPool.run(C, scan);
        } else if (C == 1)
            scan(0);
        std::vector<Candidate> candidates;
        for (const std::vector<Candidate>& f : found)
            candidates.insert(candidates.end(), f.begin(), f.end());
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

        const auto t0 = std::chrono::steady_clock::now();
        char stage[64];
        std::snprintf(stage, sizeof stage, "Whole nets rerouted %d", i);
        const size_t count = candidates.size();
        std::vector<NetPlan> plans;
        int rebuilt = 0;
        bool stopped = false;
        // One net at a time, as the serial order would see it, but on
        // threads: each rebuild claims its planning box and its old paths'
        // box.
        bool threaded = false;
        const int T = threadCount();
        if (B == 1 && T > 1 && count >= grOrderedRun::least(kMinThreadedNets) &&
            count <= grOrderedRun::kMaxItems) {
            const int64_t m = std::max(m_options.m_wholeNetMargin, 0);
            grOrderedRun order(m_graph->m_nx, m_graph->m_ny);
            order.clear(count / grOrderedRun::least(kMinNetsPerStep));
            // Each net's box is worked out on threads (the reads of its
            // scattered pins and path nodes), then claimed here in order.
            struct Box {
                int64_t xlo = INT64_MAX, ylo = INT64_MAX, xhi = INT64_MIN, yhi = INT64_MIN;
            };
            std::vector<Box> boxes(count);
            {
                grPool reader(T);
                const size_t chunks = std::min<size_t>(count, 256);
                reader.run(chunks, [&](size_t ch) {
                    const size_t lo = size_t(uint64_t(ch) * count / chunks), hi = size_t(uint64_t(ch + 1) * count / chunks);
                    for (size_t k = lo; k < hi; ++k) {
                        Box& bx = boxes[k];
                        const auto take = [&bx](int64_t x, int64_t y, int64_t grow) {
                            bx.xlo = std::min(bx.xlo, x - grow);
                            bx.ylo = std::min(bx.ylo, y - grow);
                            bx.xhi = std::max(bx.xhi, x + grow);
                            bx.yhi = std::max(bx.yhi, y + grow);
                        };
                        const grNet* net = candidates[k].net;
                        for (const grPin* p : net->m_pins)
                            if (p->m_kind != 2)
                                take(p->m_x, p->m_y, m);
                        for (const grSegment& sg : net->m_segments)
                            for (const grNode* nd : sg.m_path)
                                take(nd->m_x, nd->m_y, 0);
                    }
                });
            }
            for (size_t k = 0; k < count; ++k) {
                const Box& bx = boxes[k];
                order.beginItem();
                if (bx.xlo <= bx.xhi)
                    order.claimBox(int(std::clamp<int64_t>(bx.xlo, -1, INT_MAX)),
                                   int(std::clamp<int64_t>(bx.ylo, -1, INT_MAX)),
                                   int(std::clamp<int64_t>(bx.xhi, -1, INT_MAX)),
                                   int(std::clamp<int64_t>(bx.yhi, -1, INT_MAX)));
                // No net claim: every candidate is another net, and a net's
                // rebuild changes nothing of it outside its box but its own
                // tree.
            }
            threaded = order.worthThreads(kMinThreadedNets, kMinNetsPerStep);
            if (threaded) {
                grPool pool(T);
                std::vector<unsigned char> ok(count, 0);
                stopped = !order.run(
                    pool,
                    [&](size_t k) {
                        grNet* net = candidates[k].net;
                        net->clearTree();
                        NetPlan& plan = t_wholeNetPlan;
                        planNet(net, m_options.m_wholeNetMargin, 1.0, plan);
                        commitNet(net, plan);
                        ok[k] = plan.ok ? 1 : 0;
                    },
                    [&](size_t done) { return tick(stage, done, count); });
                for (unsigned char o : ok)
                    rebuilt += o;
            }
        }
        // The planning group: W - 1 workers beside the calling thread. Its
        // destruction at the end of the round, also an early one, stops and
        // joins them; a plan that throws reaches the caller after every
        // thread has left the batch.
        const size_t W = threaded ? 1 : std::min({size_t(T), count, B});
        grPool group(int(std::max<size_t>(W, 1)));
        for (size_t C = 0; !threaded && C < count; C += B) {
            const size_t E = std::min(C + B, count);
            if (m_cancelled) {
                stopped = true;
                break;
            }
            if (m_options.m_progress) {
                const auto now = std::chrono::steady_clock::now();
                if (C == 0 || now - m_lastTick >= std::chrono::nanoseconds(100000000)) {
                    m_lastTick = now;
                    if (!report(stage, C, count)) {
                        stopped = true;
                        break;
                    }
                }
            }
            for (size_t k = C; k < E; ++k)
                candidates[k].net->clearTree();
            plans.assign(E - C, NetPlan());
            group.run(E - C, [&](size_t q) {
                planNet(candidates[C + q].net, m_options.m_wholeNetMargin, 1.0, plans[q]);
            });
            for (size_t k = C; k < E; ++k) {
                commitNet(candidates[k].net, plans[k - C]);
                rebuilt += plans[k - C].ok ? 1 : 0;
            }
        }
        if (stopped)
            return;
        const auto t1 = std::chrono::steady_clock::now();
        reroute();
        if (m_cancelled)
            return;
        const auto t2 = std::chrono::steady_clock::now();
        eachEdge(*m_graph, [&](grEdge* e) {
            for (unsigned l = 0; l < nL && l < e->m_numLayers; ++l)
                e->m_layerDemand[l] = 0;
        });
        assignLayers();
        if (m_cancelled)
            return;
        long long after = 0;
        eachEdge(*m_graph, [&](grEdge* e) {
            for (unsigned l = 0; l < counted && l < e->m_numLayers; ++l)
                after += std::max<long long>((long long)e->m_layerDemand[l] - e->m_layerCap[l], 0);
        });
        const auto t3 = std::chrono::steady_clock::now();
        grNote("Whole nets rerouted %d: %d nets on %zu edges over capacity on a layer; layer overflow %lld -> %lld (nets "
               "rebuilt %.1f s, rip-up and reroute %.1f s, layers %.1f s)\n",
               i, rebuilt, marks.size(), before, after, secondsSince(t0, t1), secondsSince(t1, t2),
               secondsSince(t2, t3));
    }
}

bool grRoute::netRoute(const char* name, std::vector<grPoint>& from, std::vector<grPoint>& to) const
{
    from.clear();
    to.clear();
    if (!m_graph || !name || m_graph->m_nets.empty())
        return false;
    for (const grNet* net : m_graph->m_nets) {
        if (!net->m_net || !net->m_net->name() || kivStrcmp(net->m_net->name(), name) != 0)
            continue;
        for (const grEdge* e : net->edges()) {
            from.push_back({e->m_lo->m_x, e->m_lo->m_y});
            to.push_back({e->m_hi->m_x, e->m_hi->m_y});
        }
        return true;
    }
    return false;
}
