#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "grGraph.h"
#include "grMessages.h"
#include "grOrderedRun.h"
#include "grPool.h"
#include "grRoute.h"

namespace {

// Designs with fewer segments route their patterns on one thread: a pattern
// takes a few microseconds, so below this the whole stage takes a few tenths
// of a second and the levels' set-up and hand-offs would eat what threads
// share.
constexpr size_t kMinThreadedPattern = 100000;
// Levels holding fewer segments than this on average are not worth their
// hand-offs; a thread takes at least a chunk of a level's segments at a time.
constexpr size_t kMinPatternPerLevel = 256;
constexpr size_t kPatternChunk = 16;

// A worker's path buffer, kept between segments.
thread_local std::vector<grNode*> t_patternPath;

} // namespace

int grRoute::edgeOverflow(const grEdge* edge) const
{
    long long over = (long long)edge->m_demand - edge->m_capacity;
    if (m_options.m_countDerated)
        for (unsigned l = 0; l < edge->m_numLayers; ++l)
            over -= edge->m_layerCap[edge->m_numLayers + l];
    return int(std::clamp<long long>(over, INT_MIN, INT_MAX));
}

void grRoute::measure(int& edges, int& total, int& peak) const
{
    measureOn(nullptr, edges, total, peak);
}

void grRoute::measureOn(grPool* pool, int& edges, int& total, int& peak) const
{
    edges = 0;
    total = 0;
    peak = 0;
    if (!m_graph)
        return;
    // Rows in chunks, each counted apart and summed after: integers, so the
    // sums do not depend on who counted which chunk.
    struct Count {
        long long edges = 0;
        long long sum = 0;
        int peak = 0;
    };
    const unsigned ny = m_graph->m_ny;
    const size_t chunks = pool ? std::min<size_t>(ny, 64) : std::min<size_t>(ny, 1);
    std::vector<Count> counts(chunks);
    const auto countRows = [&](size_t c) {
        Count& k = counts[c];
        const unsigned y0 = unsigned(uint64_t(c) * ny / chunks), y1 = unsigned(uint64_t(c + 1) * ny / chunks);
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = 0; x < m_graph->m_nx; ++x) {
                const grNode* node = m_graph->node(int(x), int(y));
                for (const grEdge* e : {node->m_east, node->m_north}) {
                    if (!e)
                        continue;
                    const int over = edgeOverflow(e);
                    if (over <= 0)
                        continue;
                    ++k.edges;
                    k.sum += over;
                    k.peak = std::max(k.peak, over);
                }
            }
    };
    if (pool)
        pool->run(chunks, countRows);
    else if (chunks == 1)
        countRows(0);
    long long sum = 0, count = 0;
    for (const Count& k : counts) {
        count += k.edges;
        sum += k.sum;
        peak = std::max(peak, k.peak);
    }
    edges = int(std::min<long long>(count, INT_MAX));
    total = int(std::min<long long>(sum, INT_MAX));
}

void grRoute::initialRoute()
{
    grInfo("initialRoute\n");
    if (!m_graph)
        return;
    struct Item {
        grNet* net;
        size_t segment;
        int length;
        size_t netIndex;
    };
    std::vector<Item> items;
    for (size_t ni = 0; ni < m_graph->m_nets.size(); ++ni)
        for (size_t s = 0; s < m_graph->m_nets[ni]->m_segments.size(); ++s) {
            grNet* net = m_graph->m_nets[ni];
            const grSegment& seg = net->m_segments[s];
            items.push_back(
                {net, s, std::abs(seg.m_to->m_x - seg.m_from->m_x) + std::abs(seg.m_to->m_y - seg.m_from->m_y), ni});
        }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.length < b.length; });
    const size_t total = std::min<size_t>(items.size(), INT_MAX);
    const char* stage = "Pattern routing";
    if (!items.empty()) {
        if (m_cancelled)
            return;
        if (m_options.m_progress) {
            m_lastTick = std::chrono::steady_clock::now();
            if (!report(stage, 0, total))
                return;
        }
    }
    const auto patternOf = [this](const Item& it, std::vector<grNode*>& out) {
        const grSegment& seg = it.net->m_segments[it.segment];
        // patternRoute leaves the output alone when no shape has a finite
        // cost: an empty start keeps the previous segment's path out.
        out.clear();
        m_graph->patternRoute(it.net, m_graph->node(seg.m_from->m_x, seg.m_from->m_y),
                              m_graph->node(seg.m_to->m_x, seg.m_to->m_y), 1.0, m_options.m_bendCost, out);
    };
    const int T = threadCount();
    // Segments in levels: a segment's pattern reads the edges inside its box
    // and its own net's edges, and its path (old and new) stays inside the
    // box it claims with its net; each segment's level is one above the
    // highest level of the earlier segments that claimed any of its gcells or
    // its net (the net's edge table is read and changed by its segments).
    // Segments of one level share neither, so they are priced and
    // set side by side on threads, each seeing the graph as the serial order
    // leaves it. False, with nothing changed, when the levels hold too few
    // segments each to pay for their hand-offs.
    const auto patternInLevels = [&]() {
        const unsigned nx = m_graph->m_nx;
        std::vector<uint32_t> levelOfCell(size_t(nx) * size_t(m_graph->m_ny), 0);
        std::vector<uint32_t> levelOfNet(m_graph->m_nets.size(), 0);
        std::vector<uint32_t> level(items.size());
        uint32_t levels = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            // Long segments make this pass cost seconds on large designs:
            // the callback is asked here too (nothing is routed yet).
            if (i % 4096 == 4095 && !poll(stage, 0, total))
                return true;
            const grSegment& seg = items[i].net->m_segments[items[i].segment];
            int x0 = std::min(seg.m_from->m_x, seg.m_to->m_x), x1 = std::max(seg.m_from->m_x, seg.m_to->m_x);
            int y0 = std::min(seg.m_from->m_y, seg.m_to->m_y), y1 = std::max(seg.m_from->m_y, seg.m_to->m_y);
            for (const grNode* n : seg.m_path) {
                x0 = std::min(x0, n->m_x);
                x1 = std::max(x1, n->m_x);
                y0 = std::min(y0, n->m_y);
                y1 = std::max(y1, n->m_y);
            }
            uint32_t& ofNet = levelOfNet[items[i].netIndex];
            uint32_t l = ofNet;
            for (int y = y0; y <= y1; ++y) {
                const uint32_t* row = levelOfCell.data() + size_t(y) * nx;
                for (int x = x0; x <= x1; ++x)
                    l = std::max(l, row[x]);
            }
            ++l;
            for (int y = y0; y <= y1; ++y) {
                uint32_t* row = levelOfCell.data() + size_t(y) * nx;
                std::fill(row + x0, row + x1 + 1, l);
            }
            ofNet = l;
            level[i] = l;
            levels = std::max(levels, l);
        }
        if (items.size() < size_t(levels) * grOrderedRun::least(kMinPatternPerLevel))
            return false;
        // The segments level by level, each level in the serial order.
        std::vector<size_t> start(size_t(levels) + 2, 0);
        for (uint32_t l : level)
            ++start[l + 1];
        for (size_t l = 1; l < start.size(); ++l)
            start[l] += start[l - 1];
        std::vector<uint32_t> byLevel(items.size());
        {
            std::vector<size_t> fill(start.begin(), start.end() - 1);
            for (size_t i = 0; i < items.size(); ++i)
                byLevel[fill[level[i]]++] = uint32_t(i);
        }
        grPool pool(T);
        for (uint32_t l = 1; l <= levels; ++l) {
            if (!poll(stage, start[l], total))
                return true;
            const size_t first = start[l], count = start[l + 1] - first;
            const size_t chunk = std::max<size_t>(kPatternChunk, count / (size_t(T) * 4));
            pool.run((count + chunk - 1) / chunk, [&](size_t c) {
                std::vector<grNode*>& path = t_patternPath;
                const size_t end = std::min(count, (c + 1) * chunk);
                for (size_t k = c * chunk; k < end; ++k) {
                    const Item& it = items[byLevel[first + k]];
                    patternOf(it, path);
                    it.net->setPath(it.net->m_segments[it.segment], path);
                }
            });
        }
        if (!m_cancelled && m_options.m_progress) {
            m_lastTick = std::chrono::steady_clock::now();
            report(stage, total, total);
        }
        return true;
    };
    if (T > 1 && items.size() >= grOrderedRun::least(kMinThreadedPattern) && items.size() < UINT32_MAX &&
        patternInLevels())
        return;
    std::vector<grNode*> path;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i >= 1 && m_cancelled)
            return;
        if (i % 64 == 0 && m_options.m_progress) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastTick > std::chrono::nanoseconds(99999999)) {
                m_lastTick = now;
                if (!report(stage, std::min(i, total), total))
                    return;
            }
        }
        patternOf(items[i], path);
        items[i].net->setPath(items[i].net->m_segments[items[i].segment], path);
    }
    if (!m_cancelled && m_options.m_progress) {
        m_lastTick = std::chrono::steady_clock::now();
        report(stage, total, total);
    }
}
