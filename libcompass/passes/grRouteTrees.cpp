#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "grGraph.h"
#include "grMessages.h"
#include "grOrderedRun.h"
#include "grPool.h"
#include "grRectMst.h"
#include "grRoute.h"
#include "grSteiner.h"
#include "kiv_exception.h"

namespace {

using TreeEdges = std::vector<std::pair<grPoint, grPoint>>;

// Up to this many points a linear search beats hashing.
constexpr size_t kTreeLinearSearch = 32;
// Nets given their segments on threads between two progress polls.
constexpr size_t kSegmentBlock = 16384;

uint64_t treeKey(const grPoint& p)
{
    return (uint64_t(uint32_t(p.x)) << 32) | uint32_t(p.y);
}

// The net's pin gcells, each once, in first-occurrence order.
std::vector<grPoint> distinctPoints(const grNet* net)
{
    std::vector<grPoint> points;
    if (net->m_pins.size() <= kTreeLinearSearch) {
        for (const grPin* p : net->m_pins) {
            const grPoint g{p->m_x, p->m_y};
            if (std::find(points.begin(), points.end(), g) == points.end())
                points.push_back(g);
        }
        return points;
    }
    std::unordered_set<uint64_t> seen;
    seen.reserve(net->m_pins.size());
    for (const grPin* p : net->m_pins) {
        const grPoint g{p->m_x, p->m_y};
        if (seen.insert(treeKey(g)).second)
            points.push_back(g);
    }
    return points;
}

int treeManhattan(const grPoint& a, const grPoint& b)
{
    return std::abs(a.x - b.x) + std::abs(a.y - b.y);
}

// Union-find root with the path halved.
size_t rootOf(std::vector<size_t>& parent, size_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

bool grRoute::connectsAll(const std::vector<grPoint>& points, const TreeEdges& edges)
{
    if (points.size() < 2)
        return true;
    // Each end is the first copy of its point (points first, then new ends).
    std::vector<grPoint> all = points;
    std::unordered_map<uint64_t, size_t> firstAt;
    const bool hashed = points.size() + edges.size() > kTreeLinearSearch;
    if (hashed) {
        firstAt.reserve(points.size() + edges.size());
        for (size_t i = 0; i < points.size(); ++i)
            firstAt.emplace(treeKey(points[i]), i);
    }
    const auto indexOf = [&](const grPoint& p) {
        if (hashed) {
            const auto [it, added] = firstAt.emplace(treeKey(p), all.size());
            if (added)
                all.push_back(p);
            return it->second;
        }
        auto it = std::find(all.begin(), all.end(), p);
        if (it != all.end())
            return size_t(it - all.begin());
        all.push_back(p);
        return all.size() - 1;
    };
    std::vector<std::pair<size_t, size_t>> links;
    links.reserve(edges.size());
    for (const auto& e : edges) {
        const size_t a = indexOf(e.first);
        const size_t b = indexOf(e.second);
        links.emplace_back(a, b);
    }
    std::vector<size_t> parent(all.size());
    std::iota(parent.begin(), parent.end(), size_t(0));
    for (const auto& [a, b] : links)
        parent[rootOf(parent, a)] = rootOf(parent, b);
    const size_t r0 = rootOf(parent, 0);
    for (size_t i = 1; i < points.size(); ++i)
        if (rootOf(parent, i) != r0)
            return false;
    return true;
}

void grRoute::spanningTree(const std::vector<grPoint>& points, TreeEdges& edges)
{
    edges.clear();
    const size_t n = points.size();
    if (n < 2)
        return;
    if (n > grSteiner::kLargeNet) {
        // Prim below is quadratic; this tree is as short.
        for (const auto& [a, b] : grRectilinearMst(points))
            edges.emplace_back(points[size_t(a)], points[size_t(b)]);
        return;
    }
    std::vector<int> dist(n);
    std::vector<size_t> from(n, 0);
    std::vector<char> inTree(n, 0);
    inTree[0] = 1;
    for (size_t i = 1; i < n; ++i)
        dist[i] = treeManhattan(points[0], points[i]);
    for (size_t step = 1; step < n; ++step) {
        size_t best = n;
        for (size_t i = 1; i < n; ++i)
            if (!inTree[i] && (best == n || dist[i] < dist[best]))
                best = i;
        inTree[best] = 1;
        edges.emplace_back(points[from[best]], points[best]);
        for (size_t i = 1; i < n; ++i)
            if (!inTree[i]) {
                const int d = treeManhattan(points[best], points[i]);
                if (d < dist[i]) {
                    dist[i] = d;
                    from[i] = best;
                }
            }
    }
}

void grRoute::addTreeSegments(const TreeEdges& edges, grNet* net)
{
    // The first pin at each gcell, Steiner pins added as they are made.
    std::unordered_map<uint64_t, grPin*> firstPin;
    const bool hashed = net->m_pins.size() + edges.size() > kTreeLinearSearch;
    if (hashed) {
        firstPin.reserve(net->m_pins.size() + edges.size());
        for (grPin* p : net->m_pins)
            firstPin.emplace(treeKey({p->m_x, p->m_y}), p);
    }
    const auto pinAt = [net, hashed, &firstPin](const grPoint& g) {
        if (hashed) {
            const auto it = firstPin.find(treeKey(g));
            if (it != firstPin.end())
                return it->second;
        } else {
            for (grPin* p : net->m_pins)
                if (p->m_x == g.x && p->m_y == g.y)
                    return p;
        }
        grPin* s = new grPin;
        s->m_x = g.x;
        s->m_y = g.y;
        s->m_kind = 2;
        s->m_layer = 0;
        net->addPin(s);
        if (hashed)
            firstPin.emplace(treeKey(g), s);
        return s;
    };
    for (const auto& [a, b] : edges) {
        if (a == b)
            continue;
        grPin* pa = pinAt(a);
        grPin* pb = pinAt(b);
        net->addSegment(pa, pb);
    }
}

void grRoute::createSegments()
{
    grInfo("createSegments\n");
    if (!m_graph)
        return;
    const size_t n = m_graph->m_nets.size();
    const int threads = threadCount();
    const size_t total = std::min<size_t>(n, INT_MAX);
    const char* stage = "Steiner trees";

    std::vector<TreeEdges> trees(n);
    std::vector<char> fallback(n, 0);
    std::vector<char> done(n, 0);
    // Asked on the calling thread while one large tree is built, so that a
    // slow net cannot hold the progress callback back; false stops the tree.
    const auto poll = [this, stage, total] {
        if (m_cancelled)
            return false;
        if (!m_options.m_progress)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastTick < std::chrono::nanoseconds(99999999))
            return true;
        m_lastTick = now;
        return report(stage, 0, total);
    };
    const auto netTree = [&](size_t i, const std::vector<grPoint>& points, int t) {
        const grSteiner steiner = t >= 1 ? grSteiner(points, t, poll) : grSteiner(points, 1);
        if (steiner.abandoned())
            return;
        TreeEdges& edges = trees[i];
        for (const GeomTreeEdge& e : steiner.edges())
            if (!(e.a == e.b))
                edges.emplace_back(e.a, e.b);
        if (connectsAll(points, edges))
            return;
        spanningTree(points, edges);
        fallback[i] = 1;
    };

    if (m_cancelled)
        return;
    if (m_options.m_progress) {
        m_lastTick = std::chrono::steady_clock::now();
        if (!report(stage, 0, total))
            return;
    }

    // Nets of many points first, one at a time on the calling thread (their
    // candidate search on all threads), so that only it builds the trees
    // that take long and can keep asking the progress callback.
    for (size_t i = 0; i < n; ++i) {
        const std::vector<grPoint> points = distinctPoints(m_graph->m_nets[i]);
        if (points.size() < 128)
            continue;
        if (m_cancelled)
            return;
        if (m_options.m_progress) {
            m_lastTick = std::chrono::steady_clock::now();
            if (!report(stage, 0, total))
                return;
        }
        done[i] = 1;
        netTree(i, points, threads);
        if (m_cancelled)
            return;
    }

    std::atomic<size_t> next{0};
    const auto worker = [&](bool caller) {
        for (;;) {
            if (caller && m_cancelled) {
                next.store(n);
                return;
            }
            const size_t i = next.fetch_add(1);
            if (i >= n)
                return;
            // Every net the calling thread takes: with several workers it
            // sees only some of the numbers.
            if (caller && m_options.m_progress) {
                const auto now = std::chrono::steady_clock::now();
                if (i == 0 || now - m_lastTick > std::chrono::nanoseconds(99999999)) {
                    m_lastTick = now;
                    if (!report(stage, std::min(i, total), total)) {
                        next.store(n);
                        return;
                    }
                }
            }
            if (done[i])
                continue;
            const std::vector<grPoint> points = distinctPoints(m_graph->m_nets[i]);
            if (points.size() >= 3)
                netTree(i, points, 0);
        }
    };
    // A small net's tree takes microseconds: threads pay from some 1e5 nets
    // (measured on generated designs).
    const size_t k = std::min<size_t>(n / grOrderedRun::least(32768) + 1, size_t(threads));
    if (k >= 2) {
        // Every thread is joined before a failure is passed on: a thread
        // left joinable would end the process.
        std::vector<std::thread> pool;
        std::vector<std::exception_ptr> errors(k);
        std::exception_ptr startError;
        try {
            for (size_t t = 1; t < k; ++t)
                pool.emplace_back([&, t] {
                    try {
                        worker(false);
                    } catch (...) {
                        errors[t] = std::current_exception();
                        next.store(n);
                    }
                });
        } catch (...) {
            startError = std::current_exception();
            next.store(n);
        }
        if (!startError)
            try {
                worker(true);
            } catch (...) {
                errors[0] = std::current_exception();
                next.store(n);
            }
        for (std::thread& t : pool)
            t.join();
        if (startError)
            std::rethrow_exception(startError);
        std::exception_ptr first;
        for (const std::exception_ptr& e : errors) {
            if (!e)
                continue;
            if (!first) {
                first = e;
                continue;
            }
            // Only the first failure travels on; a later kivException is
            // the catcher's to delete.
            try {
                std::rethrow_exception(e);
            } catch (kivException* dropped) {
                delete dropped;
            } catch (...) {
            }
        }
        if (first)
            std::rethrow_exception(first);
    } else
        worker(true);

    if (m_cancelled)
        return;
    if (m_options.m_progress) {
        m_lastTick = std::chrono::steady_clock::now();
        if (!report(stage, total, total))
            return;
    }

    // Each net's segments, on threads in large designs: a net's pins and
    // segments are its own. What changes the graph (a local net's demand)
    // and the counts are done afterwards in net order.
    std::vector<char> local(n, 0);
    const auto addSegments = [&](size_t i) {
        grNet* net = m_graph->m_nets[i];
        const std::vector<grPoint> points = distinctPoints(net);
        if (points.size() >= 3) {
            addTreeSegments(trees[i], net);
        } else if (points.size() == 1) {
            local[i] = 1;
        } else if (points.size() == 2) {
            grPin* first = net->m_pins[0];
            for (grPin* p : net->m_pins)
                if (p->m_x != first->m_x || p->m_y != first->m_y) {
                    net->addSegment(first, p);
                    break;
                }
        }
    };
    const auto countNet = [&](size_t i) {
        grNet* net = m_graph->m_nets[i];
        if (fallback[i])
            ++m_spanningTreeNets;
        if (local[i]) {
            m_graph->addLocalUsage(m_graph->node(net->m_pins[0]->m_x, net->m_pins[0]->m_y));
            net->m_local = true;
        }
        m_segmentCount += int(net->m_segments.size());
    };
    if (k >= 2) {
        grPool pool{int(k)};
        for (size_t lo = 0; lo < n; lo += kSegmentBlock) {
            // A stop leaves the remaining nets without segments.
            if (m_options.m_progress &&
                std::chrono::steady_clock::now() - m_lastTick > std::chrono::nanoseconds(99999999)) {
                m_lastTick = std::chrono::steady_clock::now();
                if (!report(stage, total, total))
                    return;
            }
            const size_t hi = std::min(n, lo + kSegmentBlock);
            const size_t chunk = 64;
            pool.run((hi - lo + chunk - 1) / chunk, [&](size_t c) {
                for (size_t i = lo + c * chunk; i < std::min(hi, lo + (c + 1) * chunk); ++i)
                    addSegments(i);
            });
            for (size_t i = lo; i < hi; ++i)
                countNet(i);
        }
    } else
        for (size_t i = 0; i < n; ++i) {
            // The segments of a net of many points take a while: the
            // callback is still asked, and a stop leaves the remaining nets
            // without.
            if (m_options.m_progress &&
                std::chrono::steady_clock::now() - m_lastTick > std::chrono::nanoseconds(99999999)) {
                m_lastTick = std::chrono::steady_clock::now();
                if (!report(stage, total, total))
                    return;
            }
            addSegments(i);
            countNet(i);
        }
    m_netsRouted = int(std::min<size_t>(n, INT_MAX));
}
