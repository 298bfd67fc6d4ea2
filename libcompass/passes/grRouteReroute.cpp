#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "grGraph.h"
#include "grMessages.h"
#include "grOrderedRun.h"
#include "grPool.h"
#include "grRoute.h"

namespace {

struct Item {
    grNet* net;
    uint64_t segment;
    int32_t span;
};

// Iterations with fewer segments, or fewer per step of their longest chain
// of segments that wait for one another, run on one thread: a search takes
// some 15 to 50 us, and below these the hand-offs between threads cost more
// than the searches they share. At some 50 segments a step (the iterations
// of a 30,000-net design) eight threads took longer than one, most of all on
// a busy machine, where a worker put aside with a batch in hand holds up
// every segment after it; at 400 a step (300,000 nets) they pay.
constexpr size_t kMinThreadedItems = 2000;
constexpr size_t kMinItemsPerStep = 64;
// Designs of fewer nets look for the segments to reroute on one thread.
constexpr size_t kMinThreadedScan = 50000;

// A worker's path buffer, kept between segments.
thread_local std::vector<grNode*> t_reroutePath;

// Segments searched at once, per thread, ahead of their commits when the
// segments' boxes chain too long for the ordered run: more finds more work
// side by side, and more of it is undone by the commits before it.
constexpr size_t kGuessesPerThread = 4;

// One segment's search made ahead of the commits before it: its path, and
// the gcells of its (clamped) box where it settled a state.
struct Guess {
    std::vector<grNode*> path;
    std::vector<uint8_t> settled;
    int xlo = 0, ylo = 0, xhi = -1, yhi = -1;
    bool found = false;
};

// Whether one of the changed edges is an edge the guess's search read: both
// ends in its box, one of them settled.
bool readAny(const Guess& g, const std::vector<const grEdge*>& changed)
{
    const size_t bh = size_t(g.yhi - g.ylo + 1);
    const auto inBox = [&](const grNode* n) {
        return n->m_x >= g.xlo && n->m_x <= g.xhi && n->m_y >= g.ylo && n->m_y <= g.yhi;
    };
    const auto settled = [&](const grNode* n) {
        return g.settled[size_t(n->m_x - g.xlo) * bh + size_t(n->m_y - g.ylo)] != 0;
    };
    for (const grEdge* e : changed)
        if (inBox(e->m_lo) && inBox(e->m_hi) && (settled(e->m_lo) || settled(e->m_hi)))
            return true;
    return false;
}

// The edges of a node path, sorted, each as often as the path crosses it.
void pathEdges(const std::vector<grNode*>& path, std::vector<const grEdge*>& out)
{
    out.clear();
    for (size_t k = 1; k < path.size(); ++k)
        if (const grEdge* e = grGraph::joiningEdge(path[k - 1], path[k]))
            out.push_back(e);
    std::sort(out.begin(), out.end());
}

// Appends the edges crossed a different number of times by the two sorted
// edge lists: only their demand and their net's use of them can have changed.
void appendDifference(const std::vector<const grEdge*>& a, const std::vector<const grEdge*>& b,
                      std::vector<const grEdge*>& out)
{
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j]))
            out.push_back(a[i++]);
        else if (i == a.size() || b[j] < a[i])
            out.push_back(b[j++]);
        else {
            ++i;
            ++j;
        }
    }
}

} // namespace

void grRoute::reroute()
{
    grInfo("reroute\n");
    if (!m_graph)
        return;
    double penalty = 1.0;
    const int T = threadCount();
    const bool parallel = T > 1 && m_options.m_parallelWaves;
    if (m_options.m_maxIterations <= 0)
        return;
    grPool pool(std::max(T, 1));
    grPool serialPool(1);
    grOrderedRun order(parallel ? m_graph->m_nx : 0, parallel ? m_graph->m_ny : 0);

    int best = INT_MAX;
    int noGain = 0;
    std::vector<grNode*> serialPath;
    std::vector<Guess> guesses;
    std::vector<const grEdge*> changed, oldEdges, newEdges;
    const std::vector<grNet*>& nets = m_graph->m_nets;

    // The scans of a small design are quicker than waking the threads.
    const size_t N = nets.size();
    grPool& scanPool = N >= grOrderedRun::least(kMinThreadedScan) ? pool : serialPool;
    grPool* measurePool = &scanPool == &pool ? &pool : nullptr;
    int edges = 0, total = 0, peak = 0;
    measureOn(measurePool, edges, total, peak);
    for (int j = 1; j <= m_options.m_maxIterations; ++j) {
        // The overflow measured after the iteration before: nothing changed
        // the demand or capacity since.
        if (total == 0)
            return;

        const unsigned ny = m_graph->m_ny;
        const size_t rowChunks = std::min<size_t>(ny, 64);
        scanPool.run(rowChunks, [&](size_t c) {
            const unsigned y0 = unsigned(uint64_t(c) * ny / rowChunks), y1 = unsigned(uint64_t(c + 1) * ny / rowChunks);
            for (unsigned y = y0; y < y1; ++y)
                for (unsigned x = 0; x < m_graph->m_nx; ++x) {
                    grNode* node = m_graph->node(int(x), int(y));
                    for (grEdge* e : {node->m_east, node->m_north})
                        if (e && edgeOverflow(e) > 0)
                            e->m_history += m_options.m_historyIncrement;
                }
        });

        // Segments crossing an overflowed edge, in net then segment order.
        const size_t C = std::min<size_t>(N, 256);
        std::vector<std::vector<Item>> chunks(C);
        scanPool.run(C, [&](size_t c) {
            const size_t lo = size_t(uint64_t(c) * N / C);
            const size_t hi = size_t(uint64_t(c + 1) * N / C);
            for (size_t i = lo; i < hi; ++i) {
                grNet* net = nets[i];
                for (size_t s = 0; s < net->m_segments.size(); ++s) {
                    const std::vector<grNode*>& path = net->m_segments[s].m_path;
                    if (path.size() < 2)
                        continue;
                    for (size_t k = 0; k + 1 < path.size(); ++k) {
                        const grEdge* e = grGraph::joiningEdge(path[k], path[k + 1]);
                        if (e && edgeOverflow(e) > 0) {
                            const grSegment& seg = net->m_segments[s];
                            chunks[c].push_back({net, s,
                                                 std::abs(seg.m_to->m_x - seg.m_from->m_x) +
                                                     std::abs(seg.m_to->m_y - seg.m_from->m_y)});
                            break;
                        }
                    }
                }
            }
        });
        std::vector<Item> items;
        for (const std::vector<Item>& c : chunks)
            items.insert(items.end(), c.begin(), c.end());
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.span < b.span; });

        const int margin = j / 2 + 2;
        char stage[64];
        std::snprintf(stage, sizeof stage, "Rip-up and reroute %d", j);
        const size_t count = items.size();
        const size_t reportTotal = std::min<size_t>(count, INT_MAX);

        const auto serialReroute = [&](const Item& it) {
            grSegment& seg = it.net->m_segments[it.segment];
            const grPin* a = seg.m_from;
            const grPin* b = seg.m_to;
            it.net->clearPath(seg);
            grNode* from = m_graph->node(a->m_x, a->m_y);
            grNode* to = m_graph->node(b->m_x, b->m_y);
            serialPath.clear();
            if (!m_graph->mazeRoute(it.net, from, to, std::min(a->m_x, b->m_x) - margin,
                                    std::min(a->m_y, b->m_y) - margin, std::max(a->m_x, b->m_x) + margin,
                                    std::max(a->m_y, b->m_y) + margin, penalty, m_options.m_bendCost, serialPath)) {
                serialPath.clear();
                m_graph->patternRoute(it.net, from, to, penalty, m_options.m_bendCost, serialPath);
            }
            it.net->setPath(seg, serialPath);
        };

        // Each segment claims its search box and its old path's, and its net:
        // run on threads, every segment sees the graph as the serial order
        // leaves it. Small or chain-like iterations stay on this thread,
        // where they cost no hand-offs.
        bool threaded = false;
        if (parallel && count >= grOrderedRun::least(kMinThreadedItems) && count <= grOrderedRun::kMaxItems) {
            order.clear(count / grOrderedRun::least(kMinItemsPerStep));
            // The boxes are worked out on threads (the reads of scattered
            // path nodes), then claimed here in order.
            struct Box {
                int xlo, ylo, xhi, yhi;
            };
            std::vector<Box> boxes(count);
            const size_t boxChunks = std::min<size_t>(count, 256);
            pool.run(boxChunks, [&](size_t c) {
                const size_t lo = size_t(uint64_t(c) * count / boxChunks);
                const size_t hi = size_t(uint64_t(c + 1) * count / boxChunks);
                for (size_t i = lo; i < hi; ++i) {
                    const grSegment& seg = items[i].net->m_segments[items[i].segment];
                    Box& b = boxes[i];
                    b.xlo = std::min(seg.m_from->m_x, seg.m_to->m_x) - margin;
                    b.ylo = std::min(seg.m_from->m_y, seg.m_to->m_y) - margin;
                    b.xhi = std::max(seg.m_from->m_x, seg.m_to->m_x) + margin;
                    b.yhi = std::max(seg.m_from->m_y, seg.m_to->m_y) + margin;
                    for (const grNode* nd : seg.m_path) {
                        b.xlo = std::min(b.xlo, nd->m_x);
                        b.ylo = std::min(b.ylo, nd->m_y);
                        b.xhi = std::max(b.xhi, nd->m_x);
                        b.yhi = std::max(b.yhi, nd->m_y);
                    }
                }
            });
            for (size_t i = 0; i < count; ++i) {
                order.beginItem();
                order.claimBox(boxes[i].xlo, boxes[i].ylo, boxes[i].xhi, boxes[i].yhi);
                order.claimKey(items[i].net);
            }
            threaded = order.worthThreads(kMinThreadedItems, kMinItemsPerStep);
        }
        const bool guessAhead = parallel && !threaded && count >= grOrderedRun::least(kMinThreadedItems);
        if (guessAhead) {
            // Rounds of segments searched on threads against the graph as
            // the round found it, then committed here in order. A search
            // that read an edge an earlier commit of the round changed is
            // made again, now, as the serial order makes it; the others
            // found what it would find: every segment's path is the serial
            // order's, whatever the thread count.
            const size_t round = std::min<size_t>(count, kGuessesPerThread * size_t(T));
            guesses.resize(std::max(guesses.size(), round));
            for (size_t q0 = 0; q0 < count; q0 += round) {
                const size_t n = std::min(round, count - q0);
                if (!tick(stage, q0, count))
                    return;
                pool.run(n, [&](size_t k) {
                    const Item& it = items[q0 + k];
                    const grSegment& seg = it.net->m_segments[it.segment];
                    const grPin* a = seg.m_from;
                    const grPin* b = seg.m_to;
                    Guess& g = guesses[k];
                    g.xlo = std::max(std::min(a->m_x, b->m_x) - margin, 0);
                    g.ylo = std::max(std::min(a->m_y, b->m_y) - margin, 0);
                    g.xhi = std::min(std::max(a->m_x, b->m_x) + margin, int(m_graph->m_nx) - 1);
                    g.yhi = std::min(std::max(a->m_y, b->m_y) + margin, int(m_graph->m_ny) - 1);
                    g.found = m_graph->mazeRouteAfterClear(it.net, seg.m_path, m_graph->node(a->m_x, a->m_y),
                                                           m_graph->node(b->m_x, b->m_y), g.xlo, g.ylo, g.xhi,
                                                           g.yhi, penalty, m_options.m_bendCost, g.path, &g.settled);
                });
                changed.clear();
                for (size_t k = 0; k < n; ++k) {
                    if (k > 0 && !tick(stage, q0 + k, count))
                        return;
                    const Item& it = items[q0 + k];
                    grSegment& seg = it.net->m_segments[it.segment];
                    pathEdges(seg.m_path, oldEdges);
                    if (guesses[k].found && !readAny(guesses[k], changed))
                        it.net->setPath(seg, guesses[k].path);
                    else
                        serialReroute(it);
                    pathEdges(seg.m_path, newEdges);
                    appendDifference(oldEdges, newEdges, changed);
                }
            }
        } else if (!threaded) {
            for (size_t i = 0; i < count; ++i) {
                if (!tick(stage, i, count))
                    return;
                serialReroute(items[i]);
            }
        } else {
            const bool finished = order.run(
                pool,
                [&](size_t q) {
                    const Item& it = items[q];
                    grSegment& seg = it.net->m_segments[it.segment];
                    const grPin* a = seg.m_from;
                    const grPin* b = seg.m_to;
                    grNode* from = m_graph->node(a->m_x, a->m_y);
                    grNode* to = m_graph->node(b->m_x, b->m_y);
                    std::vector<grNode*>& path = t_reroutePath;
                    path.clear();
                    if (!m_graph->mazeRouteAfterClear(it.net, seg.m_path, from, to, std::min(a->m_x, b->m_x) - margin,
                                                      std::min(a->m_y, b->m_y) - margin,
                                                      std::max(a->m_x, b->m_x) + margin,
                                                      std::max(a->m_y, b->m_y) + margin, penalty,
                                                      m_options.m_bendCost, path)) {
                        // As the serial search that finds no path: the
                        // pattern route over the released segment.
                        it.net->clearPath(seg);
                        path.clear();
                        m_graph->patternRoute(it.net, from, to, penalty, m_options.m_bendCost, path);
                    }
                    it.net->setPath(seg, path);
                },
                [&](size_t done) { return tick(stage, done, count); });
            if (!finished)
                return;
        }
        m_lastTick = std::chrono::steady_clock::now();
        if (!report(stage, reportTotal, reportTotal))
            return;
        measureOn(measurePool, edges, total, peak);
        m_ripupIterations = j;
        grNote("Rip-up and reroute %d: %d segments rerouted (%d waves), %d overflowed edges, total overflow %d, peak "
               "%d\n",
               j, int(reportTotal), threaded ? int(std::min<size_t>(order.depth(), INT_MAX)) : 0, edges, total, peak);

        if (m_options.m_overflowCap >= 0 && total > m_options.m_overflowCap && j >= m_options.m_overflowCapAfter) {
            grNote("Rip-up and reroute: total overflow %d after %d iterations, over the %d of the route before: "
                   "stopped\n",
                   total, j, m_options.m_overflowCap);
            return;
        }
        if (total < best) {
            best = total;
            noGain = 0;
        } else if (++noGain >= std::max(m_options.m_noGainIterations, 1))
            return;
        penalty = std::min(penalty * m_options.m_penaltyGrowth, 1000.0);
    }
}
