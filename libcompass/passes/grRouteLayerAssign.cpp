#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db_Registry.h"
#include "grGraph.h"
#include "grMessages.h"
#include "grPool.h"
#include "grRoute.h"
#include "grOrderedRun.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The dump file named by GR_LAYERDUMP, read once per process; null when unset.
const std::string* layerDumpName()
{
    static const std::string* s_name = [] {
        const char* v = std::getenv("GR_LAYERDUMP");
        return v ? new std::string(v) : nullptr;
    }();
    return s_name;
}

// Pad tracks of t at scale s, kept inside int (an option may be anything).
int32_t padTracks(double t, double s)
{
    const double v = std::round(t * s);
    if (!(v == v))
        return 0;
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

int saturatedAdd(int a, int32_t b)
{
    return int(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// Per-thread working arrays, grown as segments need and reused.
struct Scratch {
    std::vector<grEdge*> e;
    std::vector<unsigned char> horiz;
    std::vector<size_t> run;
    std::vector<size_t> runStart;
    std::vector<int> runFree;
    std::vector<double> cost;
    std::vector<int> from;
    std::vector<double> edgeCost;
    std::vector<double> landPrice;
    std::vector<double> throughSum;
    const grNode* priced = nullptr; // node landPrice and throughSum belong to
    std::set<std::pair<const grEdge*, int>> claimed;
};

thread_local Scratch t_scratch;

// One call of layer assignment: what every net's assignment reads.
class LayerAssigner {
public:
    LayerAssigner(grRoute& gr, bool dump) : m_gr(gr), m_graph(*gr.m_graph), m_o(gr.m_options), m_dump(dump)
    {
        m_nL = gr.m_layerTable ? int(std::min(gr.m_numLayers, m_graph.m_numLayers)) : 0;
        m_vertical.resize(size_t(m_nL));
        for (int l = 0; l < m_nL; ++l)
            m_vertical[size_t(l)] = gr.m_layerTable[l].m_vertical != 0;
        m_landing.assign(size_t(m_nL), 0);
        m_through.assign(size_t(m_nL), 0);
        const double s = m_o.m_viaPadScale;
        if (s > 0) {
            for (int l = 0; l < m_nL; ++l) {
                int t = 0;
                if (size_t(l) < gr.m_layerInfo.size()) {
                    auto it = m_o.m_viaPadTracks.find(gr.m_layerInfo[size_t(l)].m_name);
                    if (it != m_o.m_viaPadTracks.end())
                        t = it->second;
                }
                m_landing[size_t(l)] = padTracks(double(t), s);
                m_through[size_t(l)] = padTracks(double(t) + 1.0, s);
                if (m_landing[size_t(l)] > 0 || m_through[size_t(l)] > 0)
                    m_padsInUse = true;
            }
        }
        const int nx = int(m_graph.m_nx), ny = int(m_graph.m_ny);
        if (m_padsInUse && m_o.m_countViaPads && nx > 0 && ny > 0) {
            m_padBox.assign(size_t(nx) * size_t(ny), 0);
            const int64_t w = gr.m_gcellWidth > 0 ? gr.m_gcellWidth : 1;
            const int64_t h = gr.m_gcellHeight > 0 ? gr.m_gcellHeight : 1;
            const auto cell = [](int64_t v, int64_t size, int n) {
                return int(std::max<int64_t>(std::min<int64_t>(v / size, n - 1), 0));
            };
            for (const grRouteOptions::PadBox& b : m_o.m_padBoxes) {
                const int cx0 = cell(b.m_box.x1 + gr.m_offsetX, w, nx);
                const int cx1 = cell(b.m_box.x2 + gr.m_offsetX, w, nx);
                const int cy0 = cell(b.m_box.y1 + gr.m_offsetY, h, ny);
                const int cy1 = cell(b.m_box.y2 + gr.m_offsetY, h, ny);
                for (int x = cx0; x <= cx1; ++x)
                    for (int y = cy0; y <= cy1; ++y)
                        m_padBox[size_t(x) * size_t(ny) + size_t(y)] = 1;
            }
        }
        // A pin is reached through a via to the layer above it. That via's
        // pad is pin access, which the capacity already holds: as an
        // obstacle when the pads were counted in it, and in the tracks held
        // back on the layer above when that layer has a reserve. Pricing it
        // again made every climb off a full pin layer dearer than staying
        // on it, so wires stayed on the pin layer far over its capacity.
        m_accessCounted.assign(size_t(m_nL), 0);
        for (int l = 0; l + 1 < m_nL; ++l) {
            const size_t above = size_t(l) + 1;
            m_accessCounted[size_t(l)] =
                m_o.m_padsOnce || (above < gr.m_layerInfo.size() && gr.m_layerInfo[above].m_reserve > 0.0);
        }
        // Pin layers are looked up once here, so that the jobs do not read
        // the technology.
        for (const grNet* n : m_graph.m_nets)
            for (const grPin* p : n->m_pins)
                if (p->m_kind != 2 && !m_pinLayer.count(p->m_layer))
                    m_pinLayer[p->m_layer] = gr.layerIndex(int16_t(p->m_layer));
    }

    bool padsInUse() const { return m_padsInUse; }
    int layers() const { return m_nL; }

    // Assigns every segment of the net; returns its via count. keepGoing,
    // when given, is asked after every so much work of the net and false
    // stops it: the segment under way keeps its unset layers and books
    // nothing, the later ones are left as they were.
    uint32_t assignNet(grNet* net, const std::function<bool()>& keepGoing = {});

    std::map<const grEdge*, std::vector<int>> m_padsNotCounted;

private:
    bool counted(const grNode* n) const
    {
        if (m_padBox.empty())
            return !m_o.m_countViaPads;
        return m_padBox[size_t(n->m_x) * m_graph.m_ny + size_t(n->m_y)] == 1;
    }
    int endLayer(const grPin* p) const
    {
        if (!p || p->m_kind == 2 || int16_t(p->m_layer) < 0)
            return -1;
        auto it = m_pinLayer.find(p->m_layer);
        return it == m_pinLayer.end() ? -1 : it->second;
    }
    // The node's two edges along layer l's direction.
    std::pair<grEdge*, grEdge*> alongLayer(const grNode* n, int l) const
    {
        return m_vertical[size_t(l)] ? std::make_pair(n->m_south, n->m_north) : std::make_pair(n->m_west, n->m_east);
    }
    double padCost(const grNode* n, int l, int32_t g) const;
    void prices(Scratch& s, const grNode* n) const;
    double stackPrice(const Scratch& s, int lo, int hi) const
    {
        return s.landPrice[size_t(lo)] + s.landPrice[size_t(hi)] + s.throughSum[size_t(hi)] -
               s.throughSum[size_t(lo) + 1];
    }
    double pinStackPrice(Scratch& s, const grNode* n, int pin, int other) const;
    double edgeLayerCost(Scratch& s, const std::vector<grNode*>& path, size_t k, int l) const;
    int freeTracks(const std::vector<grNode*>& path, const Scratch& s, size_t k, int l) const;
    void bookPads(const grNode* n, int a, int b, int skip);
    // The layer whose pad a pin's via stack leaves out, -1 for none.
    int pinSkip(int pin) const
    {
        if (pin < 0)
            return -1;
        if (pin < m_nL && m_accessCounted[size_t(pin)])
            return pin + 1;
        return m_o.m_padsOnce ? pin + 1 : -1;
    }

    grRoute& m_gr;
    grGraph& m_graph;
    const grRouteOptions& m_o;
    bool m_dump;
    int m_nL = 0;
    std::vector<unsigned char> m_vertical;
    std::vector<int32_t> m_landing;
    std::vector<int32_t> m_through;
    bool m_padsInUse = false;
    std::vector<unsigned char> m_padBox;
    // Per pin layer: the pad of its access via on the layer above is
    // already in the capacity.
    std::vector<unsigned char> m_accessCounted;
    std::unordered_map<uint32_t, int> m_pinLayer;
};

double LayerAssigner::padCost(const grNode* n, int l, int32_t g) const
{
    if (g <= 0)
        return 0.0;
    const double r = m_o.m_congestionRatioWeight;
    double sum = 0.0;
    const auto [a, b] = alongLayer(n, l);
    for (const grEdge* e : {a, b}) {
        if (!e)
            continue;
        const int64_t s = e->m_layerCap[l];
        const int64_t d = e->m_layerDemand[l];
        sum += double(std::max<int64_t>(d + g - s, 0) - std::max<int64_t>(d - s, 0)) * m_o.m_overflowWeight;
        if (r > 0)
            sum += r * g / double(std::max<int64_t>(s, 1));
    }
    return sum;
}

void LayerAssigner::prices(Scratch& s, const grNode* n) const
{
    if (s.priced == n)
        return;
    s.landPrice.resize(size_t(m_nL));
    s.throughSum.resize(size_t(m_nL) + 1);
    s.throughSum[0] = 0.0;
    for (int l = 0; l < m_nL; ++l) {
        s.landPrice[size_t(l)] = padCost(n, l, m_landing[size_t(l)]);
        s.throughSum[size_t(l) + 1] = s.throughSum[size_t(l)] + padCost(n, l, m_through[size_t(l)]);
    }
    s.priced = n;
}

// The pads of a via stack between a pin's layer and another layer at the
// pin's node, less the layer just above the pin when pads are counted once.
double LayerAssigner::pinStackPrice(Scratch& s, const grNode* n, int pin, int other) const
{
    if (!m_padsInUse || pin < 0 || other == pin || !counted(n))
        return 0.0;
    prices(s, n);
    const int lo = std::min(pin, other), hi = std::max(pin, other);
    double p = stackPrice(s, lo, hi);
    const int skip = pinSkip(pin);
    if (skip >= 0) {
        if (skip == lo || skip == hi)
            p -= s.landPrice[size_t(skip)];
        else if (skip > lo && skip < hi)
            p -= s.throughSum[size_t(skip) + 1] - s.throughSum[size_t(skip)];
    }
    return p;
}

// Tracks of layer l free along the whole straight run holding step k.
int LayerAssigner::freeTracks(const std::vector<grNode*>& path, const Scratch& s, size_t k, int l) const
{
    if (size_t(l) >= m_gr.m_runTracks.size())
        return 0;
    const grRoute::RunTracks& rt = m_gr.m_runTracks[size_t(l)];
    const size_t start = s.runStart[k];
    const size_t end = start + s.run[k];
    const bool horiz = s.horiz[start] != 0;
    const grNode* first = path[start];
    const size_t row = size_t(horiz ? first->m_y : first->m_x);
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t q = start; q < end; ++q) {
        const int a = horiz ? path[q]->m_x : path[q]->m_y;
        const int b = horiz ? path[q + 1]->m_x : path[q + 1]->m_y;
        lo = std::min<int64_t>(lo, std::min(a, b));
        hi = std::max<int64_t>(hi, std::min(a, b));
    }
    if (row >= rt.m_trackRange.size() || lo < 0 || hi >= rt.m_boundaries)
        return 0;
    const auto [t0, t1] = rt.m_trackRange[row];
    int count = 0;
    for (size_t t = t0; t < t1 && t < rt.m_trackCount; ++t) {
        bool free = true;
        for (int64_t b = lo; b <= hi && free; ++b) {
            const size_t at = size_t(b) * rt.m_trackCount + t;
            free = at < rt.m_blocked.size() && rt.m_blocked[at] == 0;
        }
        count += free ? 1 : 0;
    }
    return count;
}

// The price of step k on layer l; below 0 when the layer runs the other way.
double LayerAssigner::edgeLayerCost(Scratch& s, const std::vector<grNode*>& path, size_t k, int l) const
{
    const bool horiz = s.horiz[k] != 0;
    if (horiz == (m_vertical[size_t(l)] != 0))
        return -1.0;
    const size_t run = s.run[k];
    int64_t a;
    if (m_o.m_layerTargetOn) {
        int64_t t = 0;
        int64_t d = std::max(m_o.m_runThreshold, 1);
        if (int64_t(run) >= d) {
            for (;;) {
                if (t + 2 >= m_nL)
                    break;
                d *= 2;
                t += 2;
                if (d > int64_t(run))
                    break;
            }
        }
        a = std::abs(int64_t(l) - t);
    } else {
        a = int64_t(run) >= int64_t(m_o.m_runThreshold) ? m_nL - 1 - l : l;
    }
    const double base = double(a) * m_o.m_layerDistanceWeight;
    grEdge* e = s.e[k];
    if (!e || s.claimed.count({e, l}))
        return base;
    int64_t supply = e->m_layerCap[l];
    const bool runs = !m_gr.m_runTracks.empty();
    if (runs) {
        int& cached = s.runFree[s.runStart[k] * size_t(m_nL) + size_t(l)];
        if (cached < 0)
            cached = freeTracks(path, s, k, l);
        supply = std::min<int64_t>(supply, cached);
    }
    const int64_t d = e->m_layerDemand[l];
    double cost = base;
    if (runs && supply == 0)
        cost += 1000000000.0;
    cost += double(std::max<int64_t>(d + 1 - supply, 0)) * m_o.m_overflowWeight;
    const double r = m_o.m_congestionRatioWeight;
    if (r > 0)
        cost += r * double(d + 1) / double(std::max<int64_t>(supply, 1));
    return cost;
}

void LayerAssigner::bookPads(const grNode* n, int a, int b, int skip)
{
    if (!m_padsInUse || a < 0 || b < 0 || a == b)
        return;
    const bool isCounted = counted(n);
    if (!isCounted && !m_dump)
        return;
    const int lo = std::min(a, b), hi = std::max(a, b);
    for (int m = lo; m <= hi; ++m) {
        if (m == skip)
            continue;
        const int32_t g = (m == lo || m == hi) ? m_landing[size_t(m)] : m_through[size_t(m)];
        if (g <= 0)
            continue;
        const auto [e1, e2] = alongLayer(n, m);
        for (grEdge* e : {e1, e2}) {
            if (!e)
                continue;
            // Pad tracks come from the options: the sums stop at the int range.
            if (isCounted) {
                e->m_layerDemand[m] = saturatedAdd(e->m_layerDemand[m], g);
            } else {
                std::vector<int>& v = m_padsNotCounted[e];
                v.resize(size_t(m_nL), 0);
                v[size_t(m)] = saturatedAdd(v[size_t(m)], g);
            }
        }
    }
}

// Steps of the dynamic programme (a step and a pair of layers each) between
// two questions to the caller inside one net: well under a millisecond, so
// that a net of a quarter of a million pins does not hold the progress
// callback back.
constexpr size_t kAssignAskWork = size_t(1) << 16;

uint32_t LayerAssigner::assignNet(grNet* net, const std::function<bool()>& keepGoing)
{
    Scratch& s = t_scratch;
    s.claimed.clear();
    const size_t nL = size_t(m_nL);
    uint32_t vias = 0;
    size_t work = 0;
    const auto stop = [&](size_t more) {
        work += more;
        if (!keepGoing || work < kAssignAskWork)
            return false;
        work = 0;
        return !keepGoing();
    };
    for (grSegment& seg : net->m_segments) {
        if (stop(1 + nL))
            break;
        const std::vector<grNode*>& path = seg.m_path;
        const size_t E = path.empty() ? 0 : path.size() - 1;
        seg.m_layers.assign(E, -1);
        if (E == 0 || nL == 0)
            continue;
        s.e.resize(E);
        s.horiz.resize(E);
        s.run.resize(E);
        s.runStart.resize(E);
        for (size_t k = 0; k < E; ++k) {
            s.e[k] = grGraph::joiningEdge(path[k], path[k + 1]);
            s.horiz[k] = path[k]->m_y == path[k + 1]->m_y;
        }
        for (size_t k = 0; k < E;) {
            size_t q = k;
            while (q < E && s.horiz[q] == s.horiz[k])
                ++q;
            for (size_t i = k; i < q; ++i) {
                s.run[i] = q - k;
                s.runStart[i] = k;
            }
            k = q;
        }
        if (!m_gr.m_runTracks.empty())
            s.runFree.assign(E * nL, -1);
        else
            s.runFree.clear();
        s.cost.assign(E * nL, kInf);
        s.from.assign(E * nL, -1);
        s.edgeCost.resize(nL);
        s.priced = nullptr;

        const int src = endLayer(seg.m_from);
        const int dst = endLayer(seg.m_to);
        const double via = m_o.m_viaCost;

        for (size_t l = 0; l < nL; ++l) {
            const double c = edgeLayerCost(s, path, 0, int(l));
            if (c < 0)
                continue;
            s.cost[l] = c + (src >= 0 ? double(std::abs(int(l) - src)) * via : 0.0) +
                        pinStackPrice(s, path[0], src, int(l));
        }
        bool stopped = false;
        for (size_t k = 1; k < E; ++k) {
            if (stop(nL * nL)) {
                stopped = true;
                break;
            }
            const grNode* n = path[k];
            const bool priced = m_padsInUse && counted(n);
            if (priced)
                prices(s, n);
            const double* prev = &s.cost[(k - 1) * nL];
            double* cur = &s.cost[k * nL];
            int* back = &s.from[k * nL];
            for (size_t l = 0; l < nL; ++l) {
                const double c = edgeLayerCost(s, path, k, int(l));
                if (c < 0)
                    continue;
                for (size_t j = 0; j < nL; ++j) {
                    if (!(prev[j] < kInf))
                        continue;
                    double cand = double(std::abs(int(l) - int(j))) * via + prev[j] + c;
                    if (priced && j != l)
                        cand += stackPrice(s, int(std::min(j, l)), int(std::max(j, l)));
                    if (cand < cur[l]) {
                        cur[l] = cand;
                        back[l] = int(j);
                    }
                }
            }
        }
        if (stopped) {
            s.priced = nullptr;
            break;
        }
        int best = -1;
        double bestTotal = kInf;
        const double* last = &s.cost[(E - 1) * nL];
        for (size_t l = 0; l < nL; ++l) {
            if (!(last[l] < kInf))
                continue;
            const double total = last[l] + (dst >= 0 ? double(std::abs(int(l) - dst)) * via : 0.0) +
                                 pinStackPrice(s, path[E], dst, int(l));
            if (best < 0 || total < bestTotal) {
                best = int(l);
                bestTotal = total;
            }
        }
        s.priced = nullptr;
        if (best < 0)
            continue;
        std::vector<int>& layer = seg.m_layers;
        layer[E - 1] = best;
        for (size_t k = E - 1; k > 0; --k)
            layer[k - 1] = s.from[k * nL + size_t(layer[k])];

        for (size_t k = 0; k < E; ++k) {
            if (s.e[k] && s.claimed.insert({s.e[k], layer[k]}).second)
                ++s.e[k]->m_layerDemand[layer[k]];
            const int prev = k == 0 ? src : layer[k - 1];
            if (prev >= 0) {
                bookPads(path[k], prev, layer[k], k == 0 ? pinSkip(src) : -1);
                vias += uint32_t(std::abs(prev - layer[k]));
            }
        }
        if (dst >= 0) {
            bookPads(path[E], layer[E - 1], dst, pinSkip(dst));
            vias += uint32_t(std::abs(layer[E - 1] - dst));
        }
    }
    s.claimed.clear();
    return vias;
}

// Passes with fewer nets, or fewer per step of their longest chain of nets
// that wait for one another, assign on one thread: a net takes about 5 us,
// about what its claims and hand-off cost, and threads only broke even from
// some 3e5 nets (measured on generated designs).
constexpr size_t kMinThreadedAssign = 100000;
constexpr size_t kMinAssignPerStep = 16;
// Nets whose path gcells are read at once for their claims, and the chunks
// the block is read in.
constexpr size_t kAssignClaimBlock = 16384;
constexpr size_t kAssignClaimChunks = 64;

} // namespace

void grRoute::assignLayers()
{
    grInfo("assignLayers\n");
    if (!m_graph)
        return;
    const std::string* dumpName = layerDumpName();
    const bool dump = dumpName != nullptr;
    LayerAssigner la(*this, dump);

    const std::vector<grNet*> nets = m_graph->m_nets;
    const size_t N = nets.size();
    std::vector<size_t> order(N);
    for (size_t i = 0; i < N; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return nets[a]->m_edgeUse.size() > nets[b]->m_edgeUse.size();
    });

    const char* stage = "Layer assignment";
    const size_t reportTotal = std::min<size_t>(N, INT_MAX);
    const int T = threadCount();
    uint32_t viaTotal = 0;
    // Each net claims the gcells of its paths (and their neighbours when via
    // pads count): on threads, every net sees the layers as the serial order
    // leaves them.
    bool threaded = false;
    const int nx = int(m_graph->m_nx), ny = int(m_graph->m_ny);
    grOrderedRun claims(0, 0);
    if (T > 1 && !dump && m_options.m_parallelAssign && N >= grOrderedRun::least(kMinThreadedAssign) &&
        N <= grOrderedRun::kMaxItems) {
        claims = grOrderedRun(unsigned(nx), unsigned(ny));
        claims.clear(N / grOrderedRun::least(kMinAssignPerStep));
        // The path gcells of a block of nets are read on threads (the reads
        // of scattered nodes are what the claims cost), then claimed here in
        // order.
        grPool reader(std::max(T, 1));
        std::vector<std::vector<grPoint>> cells(kAssignClaimChunks);
        std::vector<std::vector<size_t>> ends(kAssignClaimChunks);
        for (size_t b0 = 0; b0 < N && !claims.overLimit(); b0 += kAssignClaimBlock) {
            const size_t b1 = std::min(N, b0 + kAssignClaimBlock);
            const size_t per = (b1 - b0 + kAssignClaimChunks - 1) / kAssignClaimChunks;
            reader.run(kAssignClaimChunks, [&](size_t c) {
                cells[c].clear();
                ends[c].clear();
                const size_t lo = std::min(b1, b0 + c * per), hi = std::min(b1, lo + per);
                for (size_t i = lo; i < hi; ++i) {
                    for (const grSegment& seg : nets[order[i]]->m_segments)
                        for (const grNode* nd : seg.m_path)
                            cells[c].push_back({nd->m_x, nd->m_y});
                    ends[c].push_back(cells[c].size());
                }
            });
            for (size_t c = 0; c < kAssignClaimChunks; ++c) {
                size_t k = 0;
                for (const size_t end : ends[c]) {
                    claims.beginItem();
                    for (; k < end; ++k) {
                        const grPoint& g = cells[c][k];
                        claims.claimCell(g.x, g.y);
                        if (la.padsInUse()) {
                            claims.claimCell(g.x - 1, g.y);
                            claims.claimCell(g.x + 1, g.y);
                            claims.claimCell(g.x, g.y - 1);
                            claims.claimCell(g.x, g.y + 1);
                        }
                    }
                }
            }
        }
        threaded = claims.worthThreads(kMinThreadedAssign, kMinAssignPerStep);
    }
    if (!threaded) {
        for (size_t i = 0; i < N; ++i) {
            if (!tick(stage, i, N))
                return;
            viaTotal += la.assignNet(nets[order[i]], [&] { return poll(stage, i, N); });
            if (m_cancelled)
                return;
        }
    } else {
        grPool pool(std::max(T, 1));
        std::atomic<uint32_t> vias{0};
        const bool finished = claims.run(
            pool,
            [&](size_t i) { vias.fetch_add(la.assignNet(nets[order[i]]), std::memory_order_relaxed); },
            [&](size_t done) { return tick(stage, done, N); });
        if (!finished)
            return;
        viaTotal = vias.load();
        grNote("Layer assignment: %zu nets in %zu waves\n", N, claims.depth());
    }
    if (m_options.m_progress) {
        m_lastTick = std::chrono::steady_clock::now();
        report(stage, reportTotal, reportTotal);
    }
    m_viaCount = int(viaTotal);

    // Layers left over capacity.
    const int nL = la.layers();
    std::vector<long long> overEdges(size_t(nL), 0), overTracks(size_t(nL), 0);
    for (const grNode* nd : m_graph->m_nodes)
        for (const grEdge* e : {nd->m_east, nd->m_north}) {
            if (!e)
                continue;
            for (int k = 0; k < nL; ++k) {
                const long long over = (long long)e->m_layerDemand[k] - e->m_layerCap[k];
                if (over > 0) {
                    ++overEdges[size_t(k)];
                    overTracks[size_t(k)] += over;
                }
            }
        }
    if (grVerbose()) {
        std::string summary;
        for (int k = 0; k < nL; ++k)
            if (overEdges[size_t(k)] > 0) {
                const std::string name = size_t(k) < m_layerInfo.size() ? m_layerInfo[size_t(k)].m_name : "";
                summary += " " + name + " " + std::to_string(overEdges[size_t(k)]) + " edges (" +
                           std::to_string(overTracks[size_t(k)]) + " tracks)";
            }
        if (summary.empty())
            summary = " none";
        grNote("Global route: layers over capacity after layer assignment:%s\n", summary.c_str());
    }
    if (dump)
        writeLayerDump(*dumpName, la.m_padsNotCounted, nL);
}

void grRoute::writeLayerDump(const std::string& name, const std::map<const grEdge*, std::vector<int>>& notCounted,
                             int nL) const
{
    FILE* f = std::fopen(name.c_str(), "w");
    if (!f)
        return;
    std::fprintf(f, "# gcell %u %u offset %lld %lld layers", unsigned(m_gcellWidth), unsigned(m_gcellHeight),
                 (long long)m_offsetX, (long long)m_offsetY);
    for (int l = 0; l < nL; ++l)
        std::fprintf(f, " %s%c", size_t(l) < m_layerInfo.size() ? m_layerInfo[size_t(l)].m_name.c_str() : "",
                     m_layerTable[l].m_vertical ? 'V' : 'H');
    std::fprintf(f, "\n# x y dir layer supply demand padsNotCounted (edges with any)\n");
    for (unsigned y = 0; y < m_graph->m_ny; ++y)
        for (unsigned x = 0; x < m_graph->m_nx; ++x) {
            const grNode* nd = m_graph->node(int(x), int(y));
            for (const grEdge* e : {nd->m_east, nd->m_north}) {
                if (!e)
                    continue;
                const bool vertical = e == nd->m_north;
                auto it = notCounted.find(e);
                for (int k = 0; k < nL; ++k) {
                    if ((m_layerTable[k].m_vertical != 0) != vertical)
                        continue;
                    const int pads = it != notCounted.end() ? it->second[size_t(k)] : 0;
                    const int supply = e->m_layerCap[k];
                    const int demand = e->m_layerDemand[k];
                    if (supply == 0 && demand == 0 && pads == 0)
                        continue;
                    std::fprintf(f, "%u %u %c %u %d %d %d\n", x, y, vertical ? 'V' : 'H', unsigned(k), supply, demand,
                                 pads);
                }
            }
        }
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed)
        db::warnNoPrompt("Global route: the layer dump %s could not be written\n", name.c_str());
}
