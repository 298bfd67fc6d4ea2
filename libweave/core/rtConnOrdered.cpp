// The first pass as connection jobs in one global order: a job starts only
// when no job that comes before it waits in its cells, and no net whose next
// job would come first may still lay metal there. Jobs see the metal of
// earlier, unwritten jobs through held shapes; the design is written after
// all workers have stopped, net by net in list order.
//
// When a job takes only the held shapes that overlap its box, an earlier job
// in a shared cell holds it back only when the two boxes overlap: a job lays
// metal only inside its own box (its search window and the metal around the
// path lie well within it), so two jobs with disjoint boxes neither see nor
// make anything of each other, and may run in either order with the result
// of the global order. A cell is wider than the margin of a job's box, so
// with whole cells most jobs waited for neighbours they could not touch.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "kiv_threadgroup.h"
#include "rtConnJobs.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFirstFailure.h"
#include "rtMessages.h"

namespace {

using OrdClock = std::chrono::steady_clock;

double ordSince(OrdClock::time_point t)
{
    return std::chrono::duration<double>(OrdClock::now() - t).count();
}

// The cells of a box, inclusive; empty when x1 < x0.
struct OrdRange {
    int x0 = 0;
    int x1 = -1;
    int y0 = 0;
    int y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
    bool inside(const OrdRange& o) const
    {
        return empty() || (!o.empty() && x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1);
    }
};

struct OrdEntry {
    uint64_t key = 0;
    uint32_t net = 0;
};

// Min-heap order: the smallest key on top, then the smallest net.
struct OrdAfter {
    bool operator()(const OrdEntry& a, const OrdEntry& b) const
    {
        return a.key != b.key ? a.key > b.key : a.net > b.net;
    }
};

// key: that of the job that laid the shape, seq: its place among that job's
// metal or cuts. Jobs with disjoint boxes commit into a shared cell in either
// order; a job takes the shapes in the order the global order gives them.
struct OrdHeldMetal {
    rtGridShapes::Metal metal;
    uint32_t net = 0;
    OrdRange range;
    uint64_t key = 0;
    uint32_t seq = 0;
};

struct OrdHeldCut {
    int layer = 0;
    cdb::Rect box;
    uint32_t net = 0;
    OrdRange range;
    uint64_t key = 0;
    uint32_t seq = 0;
};

// Where a gathered shape comes in the global order: its first cell in the
// order range, row by row, then the key of the job that laid it, then its
// place among that job's shapes.
struct OrdTag {
    uint64_t cell = 0;
    uint64_t key = 0;
    uint32_t seq = 0;
    bool operator<(const OrdTag& o) const
    {
        return cell != o.cell ? cell < o.cell : key != o.key ? key < o.key : seq < o.seq;
    }
};

// A cell's held shapes: those running jobs may read, and those that wait
// for the jobs covering the cell to end before they join the first lists.
struct OrdHeld {
    std::vector<OrdHeldMetal> metal;
    std::vector<OrdHeldCut> cuts;
    std::vector<OrdHeldMetal> waitMetal;
    std::vector<OrdHeldCut> waitCuts;
};

struct OrdCell {
    std::vector<OrdEntry> heap;
    // Running jobs whose range holds the cell.
    uint32_t cover = 0;
    std::unique_ptr<OrdHeld> held;
};

// 16 x 16 cells and their 4 x 4 coarse blocks, made when first touched.
struct OrdTile {
    OrdCell cells[256];
    std::vector<OrdEntry> coarse[16];
};

// What the scheduling reads of a net under the lock, packed apart from the
// rest of it: the heap tops and the parked jobs it looks at name nets all
// over the list, and each look at a whole net was a miss of the cache.
struct OrdState {
    uint32_t step = 1;
    uint8_t kind = 1;
    // 0 waiting, 1 running, 2 no job.
    uint8_t jobState = 2;
    uint8_t finished = 0;
};

struct OrdNet {
    OrdRange netRange;
    bool hasBox = false;
    cdb::Rect jobBox;
    OrdRange jobRange;
    // The cells of the job's box grown as for the largest pitch, whose
    // order the gathered shapes take.
    OrdRange orderRange;
    uint8_t wide = 0;
    std::unique_ptr<rtDetailRouter::NetRun> run;
    // The highest layer among the run's tree and targets read so far, and
    // how far each list was read. Both lists only grow until the root
    // moves, so each job reads only what was added since the last one: a
    // net of many pins would otherwise read them whole for every pin.
    int topLayer = -1;
    size_t topTree = 0, topTargets = 0;
    int topRoots = -1;
    size_t piecesBefore = 0;
    std::string log;
    std::vector<std::pair<uint32_t, uint64_t>> parked;
};

class OrdJobs {
public:
    OrdJobs(rtDetailRouter& r, const std::vector<size_t>& nets) : m_r(r), m_list(nets), m_z(r) {}

    bool run(std::vector<unsigned char>& done, const std::function<bool(size_t)>& keepGoing);

private:
    rtDetailRouter& m_r;
    const std::vector<size_t>& m_list;
    rtConnJobSizes m_z;
    uint64_t m_n = 0;
    std::vector<OrdNet> m_nets;
    std::vector<OrdState> m_state;

    // The grid.
    int64_t m_ox = 0, m_oy = 0, m_side = 1;
    int m_nx = 1, m_ny = 1, m_tx = 1;
    std::vector<std::unique_ptr<OrdTile>> m_tiles;

    std::mutex m_mu;
    std::condition_variable m_work;
    std::condition_variable m_coord;
    std::set<uint64_t> m_candidates;
    std::set<uint64_t> m_waiting;
    size_t m_finished = 0;
    int m_running = 0;
    int m_idle = 0;
    size_t m_started = 0;
    size_t m_wideRetries = 0;
    bool m_stop = false;
    rtFirstFailure m_failure;
    // Profile lines made under the lock, printed by the coordinator.
    std::vector<std::string> m_lines;

    // Figures of the report.
    size_t m_outsideNet = 0, m_outsideJob = 0, m_picks = 0, m_looked = 0, m_locks = 0, m_wakes = 0;
    size_t m_bigNets = 0, m_longNets = 0, m_gathered = 0;
    // Jobs apart in their boxes rather than their cells: only when a job
    // takes no held shape outside its box.
    bool m_apart = false;
    // Scratch of the heap walk, used under the lock.
    std::vector<size_t> m_walk;
    double m_jobSeconds = 0, m_idleSeconds = 0, m_pickSeconds = 0, m_gatherSeconds = 0, m_holdSeconds = 0;
    double m_lockWait = 0, m_lockHeld = 0, m_lastHalf = 0;
    // When the thread that holds the lock took it.
    OrdClock::time_point m_heldFrom;
    double m_buckets[9] = {};
    std::vector<double> m_perSecond;
    OrdClock::time_point m_start, m_lastTimeline;
    std::vector<rtDetailStats> m_stats;

    uint64_t key(uint32_t i) const { return (uint64_t(m_state[i].kind) * (uint64_t(1) << 24) + m_state[i].step) * m_n + i; }
    OrdRange rangeOf(const cdb::Rect& b) const;
    OrdCell& cell(int x, int y);
    std::vector<OrdEntry>& coarse(int bx, int by);
    // The first live entry of a cell's heap, stale ones dropped; null when none.
    const OrdEntry* liveCell(std::vector<OrdEntry>& heap);
    const OrdEntry* liveCoarse(std::vector<OrdEntry>& heap);
    void push(std::vector<OrdEntry>& heap, OrdEntry e);
    void queueJob(uint32_t i);
    void setJob(uint32_t i, bool wide);
    // The box of net i's current connection, and the box grown as for the
    // largest pitch.
    cdb::Rect jobBoxOf(uint32_t i, bool wide, cdb::Rect& widest);
    // The blocking net and place of candidate e, or false when it may start.
    bool blocked(uint32_t e, uint32_t& by, uint64_t& place);
    // The net of a live job in the cell's heap that comes before key ke and,
    // with boxes apart, whose box overlaps box; false when none.
    bool blockedInCell(std::vector<OrdEntry>& heap, uint64_t ke, const cdb::Rect& box, uint32_t& by);
    bool choose(uint32_t& job);
    void timeline();
    // A cancel of the run stops the pass: no job starts any more.
    void seeCancel()
    {
        if (m_r.cancelled.load() && !m_stop) {
            m_stop = true;
            m_work.notify_all();
        }
    }
    void worker(int index);
    void coordinator();
    void runJob(int index, uint32_t i, std::unique_lock<std::mutex>& lock, size_t& wakes);
    void took() { m_heldFrom = OrdClock::now(); }
    void leaving() { m_lockHeld += ordSince(m_heldFrom); }
    // Workers are woken once the lock is let go: woken under it, each would
    // only wait for it again.
    void wake(size_t& wakes)
    {
        for (; wakes > 0; --wakes)
            m_work.notify_one();
    }
    void hold(const rtGridShapes& shapes, uint32_t net, const OrdRange& jobRange, const cdb::Rect& jobBox,
              uint64_t jobKey);
    void report(double wall) const;
};

OrdRange OrdJobs::rangeOf(const cdb::Rect& b) const
{
    auto col = [&](int64_t v) { return int(std::clamp<int64_t>((v - m_ox) / m_side, 0, m_nx - 1)); };
    auto row = [&](int64_t v) { return int(std::clamp<int64_t>((v - m_oy) / m_side, 0, m_ny - 1)); };
    OrdRange r;
    r.x0 = col(std::min(b.x1, b.x2));
    r.x1 = col(std::max(b.x1, b.x2));
    r.y0 = row(std::min(b.y1, b.y2));
    r.y1 = row(std::max(b.y1, b.y2));
    return r;
}

OrdCell& OrdJobs::cell(int x, int y)
{
    std::unique_ptr<OrdTile>& t = m_tiles[size_t(x / 16) + size_t(m_tx) * size_t(y / 16)];
    if (!t)
        t = std::make_unique<OrdTile>();
    return t->cells[(x % 16) + 16 * (y % 16)];
}

std::vector<OrdEntry>& OrdJobs::coarse(int bx, int by)
{
    std::unique_ptr<OrdTile>& t = m_tiles[size_t(bx / 4) + size_t(m_tx) * size_t(by / 4)];
    if (!t)
        t = std::make_unique<OrdTile>();
    return t->coarse[(bx % 4) + 4 * (by % 4)];
}

void OrdJobs::push(std::vector<OrdEntry>& heap, OrdEntry e)
{
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), OrdAfter());
}

const OrdEntry* OrdJobs::liveCell(std::vector<OrdEntry>& heap)
{
    while (!heap.empty()) {
        const OrdEntry& top = heap.front();
        if (m_state[top.net].jobState != 2 && top.key == key(top.net))
            return &heap.front();
        std::pop_heap(heap.begin(), heap.end(), OrdAfter());
        heap.pop_back();
    }
    return nullptr;
}

const OrdEntry* OrdJobs::liveCoarse(std::vector<OrdEntry>& heap)
{
    while (!heap.empty()) {
        OrdEntry top = heap.front();
        if (m_state[top.net].finished) {
            std::pop_heap(heap.begin(), heap.end(), OrdAfter());
            heap.pop_back();
            continue;
        }
        const uint64_t want = key(top.net) + m_n;
        if (top.key == want)
            return &heap.front();
        std::pop_heap(heap.begin(), heap.end(), OrdAfter());
        heap.pop_back();
        push(heap, OrdEntry{want, top.net});
    }
    return nullptr;
}

cdb::Rect OrdJobs::jobBoxOf(uint32_t i, bool wide, cdb::Rect& widest)
{
    OrdNet& n = m_nets[i];
    rtDetailRouter::NetRun& run = *n.run;
    const cdb::Point s = m_r.treeStop(run.from.point, run);
    const cdb::Rect span = rtConnJobSpan(run.from.point, s);
    widest = rtConnJobGrow(span, wide ? m_z.Gw : m_z.Gn);
    if (wide || !m_apart || m_r.m_ripMode)
        return widest;
    // The narrow search stays within the layers from the lower end layer to
    // layersAbove over the higher one, and its window is its span grown by
    // halo pitches of the largest pitch among them; it reads the held shapes
    // within the layers' spacing and two pitches of the window, and lays
    // metal closer than that. Its destination is one of the tree's
    // terminals or targets, so the highest layer among them bounds its
    // layers. Most connections stay low, where the pitch is a fraction of
    // the top layers', and a box grown by the largest pitch covered several
    // times their area.
    const std::vector<rtLayer>& layers = m_r.m_tech->m_layers;
    const int count = int(layers.size());
    if (n.topRoots != run.rootChanges || run.tree.size() < n.topTree || run.targets.size() < n.topTargets) {
        n.topLayer = -1;
        n.topTree = n.topTargets = 0;
        n.topRoots = run.rootChanges;
    }
    for (; n.topTree < run.tree.size(); ++n.topTree)
        n.topLayer = std::max(n.topLayer, run.tree[n.topTree].layer);
    for (; n.topTargets < run.targets.size(); ++n.topTargets)
        n.topLayer = std::max(n.topLayer, run.targets[n.topTargets].layer);
    const int top = std::max(run.from.layer, n.topLayer);
    const int64_t above = std::max(m_r.m_options.layersAbove, 0);
    const int64_t zhi = std::min<int64_t>(std::max(top, 0) + above, count - 1);
    int64_t pitch = 0;
    for (int64_t z = 0; z <= zhi; ++z)
        pitch = std::max<int64_t>(pitch, layers[size_t(z)].m_pitch);
    const int64_t growth = int64_t(std::max(m_r.m_options.halo, 1) + 2) * pitch + m_z.E;
    return growth < m_z.Gn ? rtConnJobGrow(span, growth) : widest;
}

void OrdJobs::setJob(uint32_t i, bool wide)
{
    OrdNet& n = m_nets[i];
    cdb::Rect widest;
    n.jobBox = jobBoxOf(i, wide, widest);
    n.jobRange = rangeOf(n.jobBox);
    n.orderRange = rangeOf(widest);
    n.wide = wide;
}

void OrdJobs::queueJob(uint32_t i)
{
    OrdNet& n = m_nets[i];
    m_state[i].jobState = 0;
    if (!n.jobRange.inside(n.netRange))
        ++m_outsideNet;
    const uint64_t k = key(i);
    for (int y = n.jobRange.y0; y <= n.jobRange.y1; ++y)
        for (int x = n.jobRange.x0; x <= n.jobRange.x1; ++x)
            push(cell(x, y).heap, OrdEntry{k, i});
    m_waiting.insert(k);
    m_candidates.insert(k);
}

bool OrdJobs::blocked(uint32_t e, uint32_t& by, uint64_t& place)
{
    const OrdNet& n = m_nets[e];
    const uint64_t ke = key(e);
    const uint64_t cells = uint64_t(m_nx) * uint64_t(m_ny);
    for (int y = n.jobRange.y0; y <= n.jobRange.y1; ++y)
        for (int x = n.jobRange.x0; x <= n.jobRange.x1; ++x)
            if (blockedInCell(cell(x, y).heap, ke, n.jobBox, by)) {
                place = uint64_t(x) + uint64_t(m_nx) * uint64_t(y);
                return true;
            }
    if (n.jobRange.empty())
        return false;
    const int bxn = (m_nx + 3) / 4;
    for (int by4 = n.jobRange.y0 / 4; by4 <= n.jobRange.y1 / 4; ++by4)
        for (int bx4 = n.jobRange.x0 / 4; bx4 <= n.jobRange.x1 / 4; ++bx4) {
            const OrdEntry* top = liveCoarse(coarse(bx4, by4));
            if (top && top->key < ke) {
                by = top->net;
                place = cells + uint64_t(bx4) + uint64_t(bxn) * uint64_t(by4);
                return true;
            }
        }
    return false;
}

// Boxes that share an area; sides that only touch share none.
bool ordOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Puts the gathered shapes in the order of their tags. Usually they are in
// order already.
template <class T>
void ordInOrder(std::vector<T>& shapes, const std::vector<OrdTag>& tags)
{
    if (std::is_sorted(tags.begin(), tags.end()))
        return;
    std::vector<uint32_t> at(tags.size());
    for (size_t k = 0; k < at.size(); ++k)
        at[k] = uint32_t(k);
    std::sort(at.begin(), at.end(), [&](uint32_t a, uint32_t b) { return tags[a] < tags[b]; });
    std::vector<T> sorted;
    sorted.reserve(shapes.size());
    for (const uint32_t k : at)
        sorted.push_back(shapes[k]);
    shapes.swap(sorted);
}

bool OrdJobs::blockedInCell(std::vector<OrdEntry>& heap, uint64_t ke, const cdb::Rect& box, uint32_t& by)
{
    const OrdEntry* top = liveCell(heap);
    if (!top || top->key >= ke)
        return false;
    if (!m_apart || ordOverlap(m_nets[top->net].jobBox, box)) {
        by = top->net;
        return true;
    }
    // The entries before ke, in heap order: below an entry at or after ke
    // there are only such entries. Stale ones stay where they are; a heap
    // mostly stale is made again without them, so that each is walked past
    // a bounded number of times.
    for (;;) {
        size_t stale = 0;
        m_walk.clear();
        m_walk.push_back(0);
        while (!m_walk.empty()) {
            const size_t k = m_walk.back();
            m_walk.pop_back();
            const OrdEntry& en = heap[k];
            if (en.key >= ke)
                continue;
            const OrdState& st = m_state[en.net];
            if (st.jobState == 2 || en.key != key(en.net)) {
                ++stale;
            } else if (ordOverlap(m_nets[en.net].jobBox, box)) {
                by = en.net;
                return true;
            }
            for (size_t c = 2 * k + 1; c <= 2 * k + 2 && c < heap.size(); ++c)
                m_walk.push_back(c);
        }
        if (stale < 64 || 2 * stale < heap.size())
            return false;
        heap.erase(std::remove_if(heap.begin(), heap.end(),
                                  [&](const OrdEntry& en) {
                                      return m_state[en.net].jobState == 2 || en.key != key(en.net);
                                  }),
                   heap.end());
        std::make_heap(heap.begin(), heap.end(), OrdAfter());
        if (heap.empty())
            return false;
    }
}

bool OrdJobs::choose(uint32_t& job)
{
    const OrdClock::time_point t0 = OrdClock::now();
    ++m_picks;
    bool found = false;
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        const uint32_t e = uint32_t(*it % m_n);
        ++m_looked;
        uint32_t by = 0;
        uint64_t place = 0;
        if (blocked(e, by, place)) {
            it = m_candidates.erase(it);
            m_nets[by].parked.emplace_back(e, place);
            continue;
        }
        m_candidates.erase(it);
        job = e;
        found = true;
        break;
    }
    m_pickSeconds += ordSince(t0);
    return found;
}

void OrdJobs::timeline()
{
    const OrdClock::time_point now = OrdClock::now();
    const double a = std::chrono::duration<double>(m_lastTimeline - m_start).count();
    const double b = std::chrono::duration<double>(now - m_start).count();
    m_buckets[std::min(8, m_running * 8 / m_z.W)] += b - a;
    if (m_r.m_options.profile && b > a) {
        const size_t last = size_t(b);
        if (m_perSecond.size() <= last)
            m_perSecond.resize(last + 1, 0.0);
        for (size_t s = size_t(a); s <= last; ++s) {
            const double lo = std::max(a, double(s)), hi = std::min(b, double(s + 1));
            if (hi > lo)
                m_perSecond[s] += m_running * (hi - lo);
        }
    }
    m_lastTimeline = now;
}

void OrdJobs::hold(const rtGridShapes& shapes, uint32_t net, const OrdRange& jobRange, const cdb::Rect& jobBox,
                   uint64_t jobKey)
{
    // Shapes go where no running job covers the cell; elsewhere they wait
    // until the cell is free, so that running jobs read their cells unlocked.
    auto put = [&](const cdb::Rect& box, auto&& add) {
        const OrdRange r = rangeOf(box);
        const bool inBox = box.x1 >= jobBox.x1 && box.x2 <= jobBox.x2 && box.y1 >= jobBox.y1 && box.y2 <= jobBox.y2;
        if (!r.inside(jobRange) || (m_apart && !inBox))
            ++m_outsideJob;
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) {
                OrdCell& c = cell(x, y);
                if (!c.held)
                    c.held = std::make_unique<OrdHeld>();
                add(*c.held, c.cover > 0, r);
            }
    };
    for (size_t k = 0; k < shapes.metal.size(); ++k) {
        const rtGridShapes::Metal& m = shapes.metal[k];
        put(m.box, [&](OrdHeld& h, bool wait, const OrdRange& r) {
            (wait ? h.waitMetal : h.metal).push_back(OrdHeldMetal{m, net, r, jobKey, uint32_t(k)});
        });
    }
    for (size_t k = 0; k < shapes.cuts.size(); ++k) {
        const auto& c = shapes.cuts[k];
        put(c.second, [&](OrdHeld& h, bool wait, const OrdRange& r) {
            (wait ? h.waitCuts : h.cuts).push_back(OrdHeldCut{c.first, c.second, net, r, jobKey, uint32_t(k)});
        });
    }
}

void OrdJobs::runJob(int index, uint32_t i, std::unique_lock<std::mutex>& lock, size_t& wakes)
{
    OrdNet& n = m_nets[i];
    rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
    m_waiting.erase(key(i));
    OrdState& state = m_state[i];
    state.jobState = 1;
    timeline();
    ++m_running;
    // A job that throws (no memory) is no longer running, or the
    // coordinator would wait for it for ever.
    rtConnJobRunning counted{m_running, lock};
    ++m_started;
    const OrdRange range = n.jobRange;
    const cdb::Rect jobBox = n.jobBox;
    const bool wide = n.wide;
    const bool inBox = m_r.m_options.heldInBox;
    thread_local rtGridShapes t_ordGather;
    rtGridShapes& gather = t_ordGather;
    gather.metal.clear();
    gather.cuts.clear();
    gather.keepClear.clear();
    // Each gathered shape's place in the order the global order gives
    // (OrdTag).
    thread_local std::vector<OrdTag> t_metalTags, t_cutTags;
    std::vector<OrdTag>& metalTags = t_metalTags;
    std::vector<OrdTag>& cutTags = t_cutTags;
    metalTags.clear();
    cutTags.clear();
    // The order is that of the widest box's cells, as when every job took
    // that box: a shape's first cell in that range, row by row.
    const OrdRange order = n.orderRange;
    const uint64_t rangeWidth = uint64_t(std::max(order.x1 - order.x0 + 1, 0));
    auto cellPos = [&](const OrdRange& r) {
        return uint64_t(std::max(r.y0, order.y0) - order.y0) * rangeWidth + uint64_t(std::max(r.x0, order.x0) - order.x0);
    };
    auto positive = [&](const cdb::Rect& b) {
        return b.x1 < jobBox.x2 && jobBox.x1 < b.x2 && b.y1 < jobBox.y2 && jobBox.y1 < b.y2;
    };
    auto firstHere = [&](const OrdRange& r, int x, int y) {
        return std::max(r.x0, range.x0) == x && std::max(r.y0, range.y0) == y;
    };
    // Claim the cells; waiting shapes join a free cell now, and a cell that
    // another job still covers hands its waiting shapes over as copies.
    for (int y = range.y0; y <= range.y1; ++y)
        for (int x = range.x0; x <= range.x1; ++x) {
            OrdCell& c = cell(x, y);
            // Made now, under the lock: the unlocked reads below must not
            // race with a later commit making it.
            if (!c.held)
                c.held = std::make_unique<OrdHeld>();
            if (c.cover == 0) {
                OrdHeld& h = *c.held;
                h.metal.insert(h.metal.end(), h.waitMetal.begin(), h.waitMetal.end());
                h.cuts.insert(h.cuts.end(), h.waitCuts.begin(), h.waitCuts.end());
                h.waitMetal.clear();
                h.waitCuts.clear();
            } else {
                for (const OrdHeldMetal& m : c.held->waitMetal)
                    if (m.net != i && firstHere(m.range, x, y) && (!inBox || positive(m.metal.box))) {
                        gather.metal.push_back(m.metal);
                        metalTags.push_back(OrdTag{cellPos(m.range), m.key, m.seq});
                    }
                for (const OrdHeldCut& k : c.held->waitCuts)
                    if (k.net != i && firstHere(k.range, x, y) && (!inBox || positive(k.box))) {
                        gather.cuts.emplace_back(k.layer, k.box);
                        cutTags.push_back(OrdTag{cellPos(k.range), k.key, k.seq});
                    }
            }
            ++c.cover;
        }
    const size_t before = ns.pieces.size();
    n.piecesBefore = before;
    leaving();
    lock.unlock();
    wake(wakes);

    // Unlocked: only this job's cells are read, and nobody writes them.
    const OrdClock::time_point g0 = OrdClock::now();
    for (int y = range.y0; y <= range.y1; ++y)
        for (int x = range.x0; x <= range.x1; ++x) {
            const OrdCell& c = cell(x, y);
            if (!c.held)
                continue;
            for (const OrdHeldMetal& m : c.held->metal)
                if (m.net != i && firstHere(m.range, x, y) && (!inBox || positive(m.metal.box))) {
                    gather.metal.push_back(m.metal);
                    metalTags.push_back(OrdTag{cellPos(m.range), m.key, m.seq});
                }
            for (const OrdHeldCut& k : c.held->cuts)
                if (k.net != i && firstHere(k.range, x, y) && (!inBox || positive(k.box))) {
                    gather.cuts.emplace_back(k.layer, k.box);
                    cutTags.push_back(OrdTag{cellPos(k.range), k.key, k.seq});
                }
        }
    ordInOrder(gather.metal, metalTags);
    ordInOrder(gather.cuts, cutTags);
    const double gatherSeconds = ordSince(g0);

    const OrdClock::time_point j0 = OrdClock::now();
    rtDetailRouter::NetRun& run = *n.run;
    thread_local std::unique_ptr<rtRoute3D::Workspace> t_ordWorkspace;
    if (!t_ordWorkspace)
        t_ordWorkspace = std::make_unique<rtRoute3D::Workspace>();
    bool ok = false;
    bool failed = false;
    bool retry = false, more = false;
    rtGridShapes fresh;
    failed = !m_failure.guard([&] {
        const bool empty = gather.metal.empty() && gather.cuts.empty();
        ok = rtConnJobConnect(m_r, ns, run, empty ? nullptr : &gather, wide, &n.log, t_ordWorkspace.get());
        if (rtConnJobWorkspaceTooBig(*t_ordWorkspace))
            t_ordWorkspace = std::make_unique<rtRoute3D::Workspace>();
        if (ns.stopRun) {
            ns.stopRun = false;
            retry = true;
            return;
        }
        m_r.runApply(ns, run, ok);
        rtConnJobNewShapes(m_r, ns, before, fresh);
        n.piecesBefore = ns.pieces.size();
        more = m_r.runNext(ns, run);
        if (!more)
            rtConnJobFinishRun(m_r, ns, run);
    });
    const double jobSeconds = ordSince(j0);
    // Other workers read the boxes of running jobs under the lock: the next
    // box is stored at the commit.
    // Guarded as the job is: a throw here must still give the cells back.
    cdb::Rect nextBox, nextWidest;
    if (!failed && (retry || more))
        failed = !m_failure.guard([&] { nextBox = jobBoxOf(i, retry, nextWidest); });
    const bool next = !failed && (retry || more);

    const OrdClock::time_point w0 = OrdClock::now();
    lock.lock();
    took();
    m_lockWait += ordSince(w0);
    ++m_locks;
    m_jobSeconds += jobSeconds;
    m_gatherSeconds += gatherSeconds;
    m_gathered += gather.metal.size();
    if (m_r.m_options.profile && jobSeconds >= 0.2) {
        // Printed later by the coordinator: no other lock while this one is held.
        char line[512];
        std::snprintf(line, sizeof line,
                      "  [profile] ordered job %.2f s at %.1f s: net %s, %zu pins, step %u%s, %d running, %zu waiting\n",
                      jobSeconds, std::chrono::duration<double>(j0 - m_start).count(), ns.net ? ns.net->name() : "",
                      ns.terminals.size(), state.step, state.kind == 0 ? " (long)" : state.kind == 2 ? " (big)" : "", m_running,
                      m_waiting.size());
        m_lines.emplace_back(line);
    }
    for (int y = range.y0; y <= range.y1; ++y)
        for (int x = range.x0; x <= range.x1; ++x)
            --cell(x, y).cover;
    const OrdClock::time_point h0 = OrdClock::now();
    hold(fresh, i, range, jobBox, key(i));
    if (next) {
        n.jobBox = nextBox;
        n.jobRange = rangeOf(nextBox);
        n.orderRange = rangeOf(nextWidest);
        n.wide = retry;
    }
    m_holdSeconds += ordSince(h0);
    if (failed) {
        // The net stays unfinished; the pass stops as at a cancel.
        state.jobState = 2;
        m_stop = true;
    } else if (retry || more) {
        ++state.step;
        if (retry)
            ++m_wideRetries;
        queueJob(i);
    } else {
        state.jobState = 2;
        state.finished = 1;
        ++m_finished;
    }
    // Jobs parked on this net look again at the place that blocked them.
    std::vector<std::pair<uint32_t, uint64_t>> parked;
    parked.swap(n.parked);
    const uint64_t cells = uint64_t(m_nx) * uint64_t(m_ny);
    const int bxn = (m_nx + 3) / 4;
    for (const auto& [j, place] : parked) {
        if (m_state[j].jobState != 0)
            continue;
        uint32_t by = 0;
        bool still = false;
        if (place < cells) {
            still = blockedInCell(cell(int(place % uint64_t(m_nx)), int(place / uint64_t(m_nx))).heap, key(j),
                                  m_nets[j].jobBox, by);
        } else {
            const OrdEntry* top =
                liveCoarse(coarse(int((place - cells) % uint64_t(bxn)), int((place - cells) / uint64_t(bxn))));
            still = top && top->key < key(j);
            if (still)
                by = top->net;
        }
        if (still)
            m_nets[by].parked.emplace_back(j, place);
        else
            m_candidates.insert(key(j));
    }
    timeline();
    if (m_running * 2 >= m_z.W)
        m_lastHalf = ordSince(m_start);
    counted.armed = false;
    --m_running;
    if (m_finished == m_nets.size()) {
        m_work.notify_all();
        m_coord.notify_all();
    } else {
        wakes = m_candidates.empty() ? 0 : std::min<size_t>(m_candidates.size() - 1, size_t(m_idle));
        if ((m_stop || m_r.cancelled.load()) && m_running == 0)
            m_coord.notify_all();
        if (m_stop)
            m_work.notify_all();
    }
    (void)index;
}

void OrdJobs::worker(int index)
{
    t_Stats = &m_stats[size_t(index)];
    std::unique_lock<std::mutex> lock(m_mu);
    took();
    ++m_locks;
    size_t wakes = 0;
    for (;;) {
        seeCancel();
        if (m_finished == m_nets.size())
            break;
        if (m_stop) {
            if (m_running == 0)
                break;
            leaving();
            m_work.wait(lock);
            took();
            continue;
        }
        uint32_t job = 0;
        if (m_candidates.empty() || !choose(job)) {
            ++m_idle;
            wake(wakes);
            leaving();
            const OrdClock::time_point t0 = OrdClock::now();
            m_work.wait(lock);
            took();
            m_idleSeconds += ordSince(t0);
            --m_idle;
            ++m_wakes;
            continue;
        }
        runJob(index, job, lock, wakes);
    }
    m_work.notify_all();
    m_coord.notify_all();
    leaving();
    lock.unlock();
    t_Stats = nullptr;
}

void OrdJobs::coordinator()
{
    t_Stats = &m_stats[0];
    const bool owner = std::this_thread::get_id() == m_r.m_owner;
    OrdClock::time_point lastProgress = OrdClock::now();
    std::unique_lock<std::mutex> lock(m_mu);
    took();
    for (;;) {
        seeCancel();
        if (m_finished == m_nets.size())
            break;
        if (m_stop && m_running == 0)
            break;
        leaving();
        const bool timedOut = m_coord.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout;
        took();
        if (m_r.m_options.profile && ordSince(lastProgress) >= 60.0) {
            lastProgress = OrdClock::now();
            char line[512];
            std::snprintf(line, sizeof line,
                          "  [profile] ordered connection jobs: %zu of %zu nets finished, %zu connections, %zu "
                          "waiting, %d running; %.0f s so far\n",
                          m_finished, m_nets.size(), m_started, m_waiting.size(), m_running, ordSince(m_start));
            m_lines.emplace_back(line);
        }
        const bool hook = timedOut && owner && (m_r.m_flowHook || m_r.m_tick);
        if (!hook && m_lines.empty())
            continue;
        // Hooks and lines run without the lock.
        const size_t finished = m_finished;
        std::vector<std::string> lines;
        lines.swap(m_lines);
        leaving();
        lock.unlock();
        for (const std::string& l : lines)
            rtMsg("%s", l.c_str());
        const bool ok = !hook || m_failure.guard([&] {
            if (m_r.m_flowHook)
                m_r.m_flowHook(finished);
            else
                m_r.m_tick();
        });
        lock.lock();
        took();
        if (!ok && !m_stop) {
            m_stop = true;
            m_work.notify_all();
        }
    }
    m_work.notify_all();
    leaving();
    lock.unlock();
    t_Stats = nullptr;
}

void OrdJobs::report(double wall) const
{
    const bool profile = m_r.m_options.profile;
    for (const std::string& l : m_lines)
        rtMsg("%s", l.c_str());
    if (!profile && m_outsideNet == 0 && m_outsideJob == 0)
        return;
    rtMsg("  [profile] ordered connection jobs: %zu nets, %zu connections (%zu again with the retry's footprint) on %d "
          "threads, %.1f s; jobs %.1f s in all; workers idle %.1f s; %zu picks looking at %zu jobs, %.1f s; snapshots "
          "%.1f s (%.0f shapes a job); held %.1f s; the lock taken %zu times (%zu workers woken), held %.1f s, waited "
          "for %.1f s; %zu footprints outside their net's bound, %zu shapes outside their job's footprint; %zu big nets "
          "after the others, %zu long nets first\n",
          m_nets.size(), m_started, m_wideRetries, m_z.W, wall, m_jobSeconds, m_idleSeconds, m_picks, m_looked,
          m_pickSeconds, m_gatherSeconds, double(m_gathered) / double(std::max<size_t>(1, m_started)), m_holdSeconds,
          m_locks, m_wakes, m_lockHeld, m_lockWait, m_outsideNet, m_outsideJob, m_bigNets, m_longNets);
    if (!profile)
        return;
    std::string items;
    char buf[64];
    for (int k = 0; k <= 8; ++k) {
        std::snprintf(buf, sizeof buf, " %d/8: %.1f s;", k, m_buckets[k]);
        items += buf;
    }
    rtMsg("  [profile] ordered connection jobs, wall time by threads running:%s half or more busy last at %.1f s of "
          "%.1f s\n",
          items.c_str(), m_lastHalf, wall);
    std::string seconds;
    for (double v : m_perSecond) {
        std::snprintf(buf, sizeof buf, " %.1f", v);
        seconds += buf;
    }
    rtMsg("  [profile] ordered connection jobs running, each second:%s\n", seconds.c_str());
}

bool OrdJobs::run(std::vector<unsigned char>& done, const std::function<bool(size_t)>& keepGoing)
{
    m_n = m_list.size();
    if (m_n == 0)
        return true;
    const rtDetailRouter::Options& opt = m_r.m_options;

    // 1. The nets' boxes and the pass area.
    m_nets.resize(m_list.size());
    m_state.resize(m_list.size());
    std::vector<cdb::Rect> boxes(m_list.size());
    bool anyArea = false;
    cdb::Rect area;
    std::vector<cdb::Rect> rects;
    for (size_t i = 0; i < m_list.size(); ++i) {
        rects.clear();
        m_r.netFootprint(m_list[i], true, rects);
        m_r.netFootprint(m_list[i], false, rects);
        bool any = false;
        cdb::Rect u;
        for (const cdb::Rect& r : rects)
            rtConnJobUnite(any, u, r);
        if (!any)
            continue;
        m_nets[i].hasBox = true;
        boxes[i] = rtConnJobGrow(u, m_z.M);
        rtConnJobUnite(anyArea, area, boxes[i]);
    }
    if (!anyArea)
        return true;

    // 2. The grid, counted in 64 bits; its tiles are made when first used.
    m_side = std::max<int64_t>(1, m_z.Gn);
    int64_t nx = 0, ny = 0;
    rtConnJobCells(area, m_side, nx, ny);
    m_ox = area.x1;
    m_oy = area.y1;
    m_nx = int(nx);
    m_ny = int(ny);
    m_tx = (m_nx + 15) / 16;
    m_tiles.resize(size_t(m_tx) * size_t((m_ny + 15) / 16));
    for (size_t i = 0; i < m_list.size(); ++i) {
        OrdNet& n = m_nets[i];
        if (n.hasBox)
            n.netRange = rangeOf(boxes[i]);
        const rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
        const int64_t h = ns.halfPerimeter, t = int64_t(ns.terminals.size());
        if (opt.longNetGcells > 0 && h >= opt.longNetGcells * m_z.L && t <= std::max(2, opt.longNetPins)) {
            m_state[i].kind = 0;
            ++m_longNets;
        } else if (opt.bigNetGcells > 0 && h >= opt.bigNetGcells * m_z.L) {
            m_state[i].kind = 2;
            ++m_bigNets;
        }
    }

    m_apart = opt.heldInBox;

    // 3. First jobs.
    m_r.profileMark("ordered connection jobs, each net's first connection");
    for (size_t i = 0; i < m_list.size(); ++i) {
        OrdNet& n = m_nets[i];
        rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
        n.run = std::make_unique<rtDetailRouter::NetRun>();
        n.run->from.index = -1;
        n.run->from.piece = -1;
        if (!n.hasBox || !m_r.runStart(ns, *n.run) || !m_r.runNext(ns, *n.run)) {
            if (n.run->terminalCount >= 2)
                rtConnJobFinishRun(m_r, ns, *n.run);
            m_state[i].finished = 1;
            ++m_finished;
            continue;
        }
        n.piecesBefore = ns.pieces.size();
        setJob(uint32_t(i), false);
        queueJob(uint32_t(i));
        if (!n.netRange.empty())
            for (int by = n.netRange.y0 / 4; by <= n.netRange.y1 / 4; ++by)
                for (int bx = n.netRange.x0 / 4; bx <= n.netRange.x1 / 4; ++bx)
                    push(coarse(bx, by), OrdEntry{key(uint32_t(i)) + m_n, uint32_t(i)});
    }
    m_r.prepareViewSearch();

    // 4. Threads: W workers route, the calling thread coordinates.
    m_stats.assign(size_t(m_z.W) + 1, rtDetailStats());
    m_start = OrdClock::now();
    m_lastTimeline = m_start;
    {
        // Leaving by an exception stops the workers before they are joined.
        kivThreadGroup workers([this] {
            std::lock_guard<std::mutex> lock(m_mu);
            m_stop = true;
            m_work.notify_all();
            m_coord.notify_all();
        });
        workers.reserve(size_t(m_z.W));
        // Threads the system refuses leave the pass to those that started;
        // without any, nothing would route the jobs.
        for (int w = 1; w <= m_z.W; ++w)
            if (!workers.start([this, w] {
                    try {
                        worker(w);
                    } catch (...) {
                        // Much of a job allocates outside its guard: a failure
                        // there stops the pass as a failed job does, and
                        // reaches the caller after the threads are joined.
                        m_failure.note(std::current_exception());
                        std::lock_guard<std::mutex> lock(m_mu);
                        m_stop = true;
                        m_work.notify_all();
                        m_coord.notify_all();
                    }
                }))
                break;
        if (workers.size() == 0)
            workers.rethrowRefusal();
        coordinator();
        workers.join();
    }
    const double wall = ordSince(m_start);

    // 9. Statistics, then the nets written in list order.
    rtDetailStats& st = m_r.m_stats;
    st.batchRouteSeconds += wall;
    st.batchesRun = 1;
    st.netsPutBack = int(m_wideRetries);
    for (const rtDetailStats& s : m_stats)
        m_r.mergeStats(s);
    m_tiles.clear();
    const OrdClock::time_point c0 = OrdClock::now();
    bool going = true;
    rtFirstFailure writing;
    for (size_t i = 0; i < m_list.size(); ++i) {
        OrdNet& n = m_nets[i];
        rtDetailRouter::NetState& ns = m_r.m_nets[m_list[i]];
        if (!m_state[i].finished) {
            rtConnJobAbandon(ns);
            n.run.reset();
            continue;
        }
        if (!n.log.empty())
            rtNote("%s", n.log.c_str());
        n.run.reset();
        m_r.flushNet(ns);
        if (m_list[i] < done.size())
            done[m_list[i]] = 1;
        if (going && !writing.failed())
            writing.guard([&] { going = keepGoing ? keepGoing(m_list[i]) : true; });
    }
    st.batchCommitSeconds += ordSince(c0);
    report(wall);
    m_failure.rethrow();
    writing.rethrow();
    return !m_stop && !m_r.cancelled.load() && going;
}

} // namespace

bool rtDetailRouter::routeConnOrdered(const std::vector<size_t>& nets, std::vector<unsigned char>& done,
                                      const std::function<bool(size_t)>& keepGoing)
{
    OrdJobs jobs(*this, nets);
    return jobs.run(done, keepGoing);
}
