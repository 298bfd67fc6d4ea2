// The path search of a route: an A* search over the lattice from the start
// nodes to the stop nodes under the route's cost model.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <limits>
#include <string>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rtSearchLog.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

using Entry = rtRouteSearch::Entry;
using Lists = rtRouteSearch::Lists;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr size_t kOpenKeep = 1048576;

// Counts the searches now open on this thread. The outermost one uses the shared lists below,
// while a nested one gets its own so that it cannot overwrite lists still in use.
thread_local int t_Depth = 0;
thread_local Lists t_Lists;
thread_local std::vector<uint8_t> t_UseX, t_UseY;
thread_local std::vector<rtRouteSearch::OpenList::Slot> t_OpenStore;

// Leaves the thread's search depth as it was on every exit.
struct DepthGuard {
    DepthGuard() { ++t_Depth; }
    ~DepthGuard() { --t_Depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Puts every touched entry of the workspace back to its untouched value.
struct Reset {
    rtRoute3D::Workspace& ws;
    ~Reset()
    {
        // Only listed nodes are restored, so the cost of cleaning follows the size of the search
        // and not of the grid. It also means that a node must be listed before its first write, or
        // its old value leaks into the next search on this workspace.
        for (size_t n : ws.m_touched) {
            ws.m_cost[n] = kInf;
            ws.m_predecessor[n] = -1;
            ws.m_state[n] = 0;
            ws.m_variant[n] = 0;
        }
        for (size_t n : ws.m_boxTouched) {
            // The optional arrays may be empty or of another size in a given search, hence the
            // bounds checks.
            if (n < ws.m_boxCost.size())
                ws.m_boxCost[n] = 0.0f;
            if (n < ws.m_boxPadCost.size())
                ws.m_boxPadCost[n] = 0.0f;
            if (n < ws.m_softMark.size())
                ws.m_softMark[n] = 0;
        }
        for (size_t n : ws.m_guideTouched)
            if (n < ws.m_guideClass.size())
                ws.m_guideClass[n] = 0;
        ws.m_touched.clear();
        ws.m_boxTouched.clear();
        ws.m_guideTouched.clear();
    }
};

// Hands the open list's storage back to the thread, emptied, unless it grew
// beyond what is worth keeping.
struct GiveOpen {
    rtRouteSearch::OpenList& open;
    ~GiveOpen()
    {
        std::vector<rtRouteSearch::OpenList::Slot>& store = open.storage();
        if (store.capacity() > kOpenKeep)
            return;
        store.clear();
        t_OpenStore = std::move(store);
    }
};

bool containsPoint(const cdb::Rect& r, int x, int y) { return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2; }

// Access points on exact lattice lines, on a lattice layer and usable.
void accessNodes(const rtGrid3D& g, const std::vector<rtPoint3>& points, std::vector<size_t>& out)
{
    for (const rtPoint3& a : points) {
        if (a.z < g.m_zlo || a.z > g.m_zhi)
            continue;
        const int i = g.nearestX(a.x), j = g.nearestY(a.y);
        if (i < 0 || j < 0 || g.m_xs[size_t(i)] != a.x || g.m_ys[size_t(j)] != a.y)
            continue;
        const size_t n = g.node(i, j, a.z);
        if (n < g.m_flags.size() && (g.m_flags[n] & rtGrid3D::Usable))
            out.push_back(n);
    }
}

} // namespace

// Runs the search with the table and wide blocks in force where the options ask for them. If that
// finds nothing and retryUnblocked is set, it searches once more without them. m_blockWanted keeps
// what was asked for, while m_blockInForce tells what the current pass applies.
bool rtRoute3D::route(rtRoutedPath& path)
{
    const rtGrid3D& g = *m_grid;
    m_blockInForce = 0;
    const size_t layers = g.nz();
    if (m_options.tableBlock && m_options.tableMode && g.m_tables) {
        m_tableBlocked.assign(layers, 0);
        for (int z = g.m_zlo; z <= g.m_zhi; ++z) {
            m_tableBlocked[size_t(z - g.m_zlo)] = tableBlockLayer(*m_tech, z) ? 1 : 0;
            if (m_tableBlocked[size_t(z - g.m_zlo)])
                m_blockInForce = 1;
        }
    }
    if (m_options.wideBlock && m_options.tableMode && g.m_tables) {
        m_wideBlocked = !g.m_wideFlags.empty();
        if (m_wideBlocked) {
            // The wide block needs the per-layer flags to exist at the right size, even when the
            // table block is off and they are all 0.
            if (m_tableBlocked.size() != layers)
                m_tableBlocked.assign(layers, 0);
            m_blockInForce = 1;
        }
    } else {
        m_wideBlocked = 0;
    }
    m_blockWanted = m_blockInForce;
    m_retrying = 0;
    bool found = search(path);
    if (found || !m_blockInForce)
        return found;
    if (!m_options.retryUnblocked)
        return false;
    // search sets m_expansions back to 0, so the first pass's count is kept here and added after
    // the second. If the passes expand 500 and 300 nodes, the total reads 800.
    const uint64_t first = m_expansions;
    m_blockInForce = 0;
    m_retrying = 1;
    found = search(path);
    m_expansions += first;
    return found;
}

// Gathers the start and stop nodes, settles the cases that need no search and hands the rest to
// rtRouteSearch. In the lists, v[0] holds the starts, v[1] the stops, v[2] the sorted access
// nodes, v[3] a sorted copy of the starts and v[4] the nodes next to stops, filled by run. A false
// return leaves the reason in m_failure.
bool rtRoute3D::search(rtRoutedPath& path)
{
    path.clear();
    m_expansions = 0;
    m_searchFlag = 0;
    const rtGrid3D& g = *m_grid;
    if (g.nx() == 0 || g.ny() == 0) {
        m_failure = "no tracks in the routing window";
        return false;
    }
    if (m_fromLayer < g.m_zlo || m_fromLayer > g.m_zhi || m_toLayer < g.m_zlo || m_toLayer > g.m_zhi) {
        m_failure = "a terminal's layer is outside the grid";
        return false;
    }
    DepthGuard depth;
    Lists local;
    Lists& lists = t_Depth == 1 ? t_Lists : local;
    // Only the first three lists need clearing here: v[3] is assigned below and run clears v[4].
    for (int i = 0; i < 3; ++i)
        lists.v[i].clear();
    std::vector<size_t>&starts = lists.v[0], &stops = lists.v[1], &access = lists.v[2];

    // Usable access points replace the terminal's shapes altogether; the shapes are consulted only
    // when no access point falls on a usable node. The stop side works the same way.
    accessNodes(g, m_options.fromAccess, starts);
    if (!starts.empty())
        access = starts;
    else
        terminalNodes(m_fromLayer, m_from, m_fromShapes, starts);
    accessNodes(g, m_options.toAccess, stops);
    if (!stops.empty())
        access.insert(access.end(), stops.begin(), stops.end());
    else
        terminalNodes(m_toLayer, m_to, m_toShapes, stops);
    std::sort(access.begin(), access.end());

    // Target rectangles add to the stops found so far, so the stop list may hold a node more than
    // once.
    for (int z = g.m_zlo; z <= g.m_zhi; ++z) {
        if (size_t(z - g.m_zlo) >= m_targetRects.size())
            break;
        for (const cdb::Rect& t : m_targetRects[size_t(z - g.m_zlo)]) {
            int i0, i1, j0, j1;
            g.rangeX(t.x1, t.x2, i0, i1);
            g.rangeY(t.y1, t.y2, j0, j1);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const size_t n = g.node(i, j, z);
                    if (g.m_flags[n] & rtGrid3D::Usable)
                        stops.push_back(n);
                }
        }
    }

    // Limits the ends to lattice lines that carry a track or pass through a terminal. Empty track
    // flags mean that every line is allowed. Centres and access points of the terminals open their
    // own lines, since a terminal off the tracks would otherwise lose its nodes.
    if (m_options.tracksOnly) {
        t_UseX.assign(g.nx(), 0);
        t_UseY.assign(g.ny(), 0);
        for (size_t i = 0; i < g.nx(); ++i)
            t_UseX[i] = g.m_xAnyTrack.empty() || (i < g.m_xAnyTrack.size() && g.m_xAnyTrack[i]);
        for (size_t j = 0; j < g.ny(); ++j)
            t_UseY[j] = g.m_yAnyTrack.empty() || (j < g.m_yAnyTrack.size() && g.m_yAnyTrack[j]);
        auto useAt = [&](int64_t x, int64_t y) {
            const int i = g.nearestX(int(x)), j = g.nearestY(int(y));
            // nearestX gives the closest line, which may be some way off; only an exact match
            // opens the line.
            if (i >= 0 && g.m_xs[size_t(i)] == x)
                t_UseX[size_t(i)] = 1;
            if (j >= 0 && g.m_ys[size_t(j)] == y)
                t_UseY[size_t(j)] = 1;
        };
        // A shape's centre line as the lattice lays it: on the manufacturing
        // grid inside the shape where the shape holds a grid line.
        auto centre = [&](int64_t lo, int64_t hi) {
            const int64_t c = lo + (hi - lo) / 2;
            int64_t at = c;
            return rtGridSnapIn(c, lo, hi, m_tech->m_grid, at) ? at : c;
        };
        for (const std::vector<cdb::Rect>* shapes : {&m_fromShapes, &m_toShapes})
            for (const cdb::Rect& s : *shapes)
                useAt(centre(s.x1, s.x2), centre(s.y1, s.y2));
        for (const std::vector<rtPoint3>* pts : {&m_options.fromAccess, &m_options.toAccess})
            for (const rtPoint3& a : *pts)
                useAt(a.x, a.y);
        for (const rtTarget& t : m_options.targets)
            if (t.flag)
                useAt(centre(t.box.x1, t.box.x2), centre(t.box.y1, t.box.y2));
        // A node stays only when both its x line and its y line are allowed, so one forbidden line
        // is enough to drop it.
        auto keepUsedLines = [&](std::vector<size_t>& nodes) {
            nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                       [&](size_t n) {
                                           int i, j, z;
                                           g.decode(n, i, j, z);
                                           return !t_UseX[size_t(i)] || !t_UseY[size_t(j)];
                                       }),
                        nodes.end());
        };
        keepUsedLines(starts);
        keepUsedLines(stops);
    }
    // Taken after the filtering above, so that the membership test below sees the final starts.
    // The starts themselves keep their order.
    lists.v[3] = starts;
    std::sort(lists.v[3].begin(), lists.v[3].end());

    // Tested before the starts, so when both lists are empty the message names the start.
    if (stops.empty()) {
        m_failure = starts.empty() ? "no track at the start" : "no track at the stop";
        return false;
    }
    // A node that is both start and stop needs no wire: the result is true with an empty path, and
    // m_failure carries the place as a note.
    for (size_t s : stops)
        if (std::binary_search(lists.v[3].begin(), lists.v[3].end(), s)) {
            int i, j, z;
            g.decode(s, i, j, z);
            m_failure = "start touches the net at " + std::to_string(g.m_xs[size_t(i)]) + ","
                + std::to_string(g.m_ys[size_t(j)]) + " L" + std::to_string(z);
            return true;
        }
    if (starts.empty()) {
        m_failure = "no track at the start";
        return false;
    }

    Workspace own;
    // A workspace handed in by the caller lives on from search to search, so its large arrays need
    // no new setup when the grid size is the same. Without one, a temporary workspace serves this
    // search alone.
    Workspace& ws = m_options.markHolder ? *m_options.markHolder : own;
    rtRouteSearch s(*this, ws, lists);
    s.ownDepth = t_Depth;
    s.tracksOnly = m_options.tracksOnly;
    s.useX = &t_UseX;
    s.useY = &t_UseY;
    return s.run(path);
}

rtRouteSearch::rtRouteSearch(rtRoute3D& route, rtRoute3D::Workspace& workspace, Lists& l)
    : r(route), g(*route.m_grid), ws(workspace), lists(l), zlo(g.m_zlo), zhi(g.m_zhi), nX(g.nx()), nY(g.ny())
{
    xDivisor.set(nX);
    yDivisor.set(nY);
}

// Fits the workspace to this grid's node count. The four main arrays are made at once, while the
// optional ones are only emptied on a mismatch and made later by the step that needs them. The
// touched lists go too when the size changes, because their node numbers belong to the old grid.
void rtRouteSearch::prepareWorkspace()
{
    const size_t count = size_t(g.nodeCount());
    // All four sizes: a mapping that failed part-way through an earlier
    // change of size leaves the arrays of different sizes.
    if (ws.m_cost.size() != count || ws.m_predecessor.size() != count || ws.m_state.size() != count
        || ws.m_variant.size() != count) {
        ws.m_cost.reset(count);
        ws.m_predecessor.reset(count);
        ws.m_state.reset(count);
        ws.m_variant.reset(count);
        ws.m_boxCost.clear();
        ws.m_boxPadCost.clear();
        ws.m_guideClass.clear();
        ws.m_touched.clear();
        ws.m_boxTouched.clear();
        ws.m_guideTouched.clear();
    }
    if (ws.m_softMark.size() != count)
        ws.m_softMark.clear();
    if (ws.m_boxPadCost.size() != count)
        ws.m_boxPadCost.clear();
    if (ws.m_boxCost.size() != count)
        ws.m_boxCost.clear();
    if (ws.m_guideClass.size() != count)
        ws.m_guideClass.clear();
}

// Collects two kinds of box. Kind 1 is a guide on its own layers, outside which a step costs more;
// kind 2 is a region widened by the margin on all lattice layers, outside which a node is refused.
// Boxes are stored as bits, 64 to a word, so that guideClass can test many of them at once.
void rtRouteSearch::buildGuides()
{
    const rtRoute3D::Options& o = r.m_options;
    softGuides = r.m_costs.outsideGuide > 0 && !o.guides.empty();
    hardRegions = o.guideMargin >= 0 && !o.guides.empty();
    if (!softGuides && !hardRegions)
        return;
    const size_t count = size_t(g.nodeCount());
    if (ws.m_guideClass.size() != count)
        ws.m_guideClass.reset(count);
    const int64_t lx0 = g.m_xs.front(), lx1 = g.m_xs.back(), ly0 = g.m_ys.front(), ly1 = g.m_ys.back();
    const int m = std::max(0, o.guideMargin);
    auto add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1, int z0, int z1, uint8_t kind) {
        if (x1 < lx0 || x0 > lx1 || y1 < ly0 || y0 > ly1 || z1 < zlo || z0 > zhi)
            return;
        // Widening by the margin is done in 64 bits and can pass the int range, so the result is
        // clamped before it is stored.
        auto clip = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        guides.push_back({clip(x0), clip(y0), clip(x1), clip(y1), z0, z1, kind});
    };
    for (const rtGuide& gd : o.guides) {
        if (softGuides)
            add(gd.box.x1, gd.box.y1, gd.box.x2, gd.box.y2, gd.zlo, gd.zhi, 1);
        if (hardRegions)
            add(int64_t(gd.box.x1) - m, int64_t(gd.box.y1) - m, int64_t(gd.box.x2) + m, int64_t(gd.box.y2) + m, zlo,
                zhi, 2);
    }
    if (hardRegions) {
        for (const cdb::Rect& b : o.guideRects)
            add(int64_t(b.x1) - m, int64_t(b.y1) - m, int64_t(b.x2) + m, int64_t(b.y2) + m, zlo, zhi, 2);
        // The two terminal points get regions of their own, so that a terminal away from the
        // guides is not shut out of its own route.
        for (const cdb::Point& p : {r.m_from, r.m_to})
            add(int64_t(p.x) - m, int64_t(p.y) - m, int64_t(p.x) + m, int64_t(p.y) + m, zlo, zhi, 2);
    }
    // Rounds up to whole words: 64 boxes need (64 + 63) / 64 = 1 word and 65 need 2.
    guideWords = (guides.size() + 63) / 64;
    const size_t nz = size_t(zhi - zlo + 1);
    // A line's words are made on its first use: a search that reaches few
    // lines holds few, however many lines and guides there are.
    guideColBits.clear();
    guideRowBits.clear();
    guideColSlot.assign(g.nx(), 0);
    guideRowSlot.assign(g.ny(), 0);
    guideLayerBits.assign(nz * guideWords, 0);
    guideKindBits[0].assign(guideWords, 0);
    guideKindBits[1].assign(guideWords, 0);
    for (size_t b = 0; b < guides.size(); ++b) {
        const uint64_t bit = uint64_t(1) << (b % 64);
        const size_t w = b / 64;
        for (int z = std::max(zlo, guides[b].zlo); z <= std::min(zhi, guides[b].zhi); ++z)
            guideLayerBits[size_t(z - zlo) * guideWords + w] |= bit;
        for (int k = 0; k < 2; ++k)
            if (guides[b].kind & (1 << k))
                guideKindBits[k][w] |= bit;
    }
}

// Returns the words telling which boxes cover lattice line k of one axis. A slot of 0 means the
// line is not made yet, so slots are stored one higher than their index. Making a line may move
// the vector, so a pointer from an earlier call on the same axis may no longer be valid.
const uint64_t* rtRouteSearch::guideLine(bool xAxis, int k)
{
    std::vector<uint64_t>& bits = xAxis ? guideColBits : guideRowBits;
    uint32_t& slot = (xAxis ? guideColSlot : guideRowSlot)[size_t(k)];
    if (slot)
        return bits.data() + size_t(slot - 1) * guideWords;
    const size_t at = bits.size();
    bits.resize(at + guideWords, 0);
    slot = uint32_t(at / guideWords + 1);
    uint64_t* line = bits.data() + at;
    const int v = xAxis ? g.m_xs[size_t(k)] : g.m_ys[size_t(k)];
    for (size_t b = 0; b < guides.size(); ++b) {
        const GuideBox& gb = guides[b];
        if (xAxis ? v >= gb.x0 && v <= gb.x1 : v >= gb.y0 && v <= gb.y1)
            line[b / 64] |= uint64_t(1) << (b % 64);
    }
    return line;
}

// Works out once per node which kinds of box cover it and keeps the answer in a byte. Bit 0x80
// marks the byte as worked out; without it a node in no box would look the same as one not yet
// asked about.
uint8_t rtRouteSearch::guideClass(size_t m)
{
    uint8_t& c = ws.m_guideClass[m];
    if (c & 0x80)
        return c;
    int i, j, z;
    decodeNode(m, i, j, z);
    uint8_t k = 0x80;
    if (guideWords) {
        // One pointer from each axis is held, and the two axes use separate vectors, so making the
        // row cannot move the column's words. A box covers the node when its bit is set for the
        // column, the row and the layer alike.
        const uint64_t *col = guideLine(true, i), *row = guideLine(false, j);
        const uint64_t* lay = guideLayerBits.data() + size_t(z - zlo) * guideWords;
        for (size_t w = 0; w < guideWords; ++w) {
            const uint64_t in = col[w] & row[w] & lay[w];
            if (in & guideKindBits[0][w])
                k |= 1;
            if (in & guideKindBits[1][w])
                k |= 2;
        }
    }
    c = k;
    ws.m_guideTouched.push_back(m);
    return c;
}

// Sorts the stops into square cells and keeps a bounding box for each, which gives a closer
// estimate than one box round them all. While there are more boxes than targetBoxLimit the cell
// size doubles, for up to 12 tries; after that the list is left empty and estimate uses stopBox.
// stopBox must be complete before this runs.
void rtRouteSearch::buildTargetBoxes()
{
    const std::vector<size_t>& stops = lists.v[1];
    const rtRoute3D::Costs& costs = r.m_costs;
    if (costs.targetBoxLimit <= 1 || stops.size() <= 1)
        return;
    const std::vector<rtLayer>& layers = r.m_tech->m_layers;
    int64_t step = int64_t(8) * (layers.size() > 1 ? layers[1].m_pitch : layers.empty() ? 0 : layers[0].m_pitch);
    step = std::max<int64_t>(step, 1);
    std::vector<std::pair<uint64_t, size_t>> keys; // key, box index
    for (int k = 0; k < 12; ++k) {
        targetBoxes.clear();
        keys.clear();
        for (size_t s : stops) {
            int i, j, z;
            g.decode(s, i, j, z);
            const int x = g.m_xs[size_t(i)], y = g.m_ys[size_t(j)];
            // The x cell goes in the upper half and the y cell in the lower. Offsets are measured
            // from the low corner of stopBox and so are not negative. With step 1600, stops at x
            // offsets 100 and 1700 fall in cells 0 and 1; at step 3200 both fall in cell 0.
            const uint64_t key = (uint64_t((int64_t(x) - stopBox.xlo) / step) << 32)
                ^ uint64_t((int64_t(y) - stopBox.ylo) / step);
            auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, size_t(0)));
            if (it != keys.end() && it->first == key) {
                HBox& b = targetBoxes[it->second];
                b.xlo = std::min(b.xlo, x);
                b.xhi = std::max(b.xhi, x);
                b.ylo = std::min(b.ylo, y);
                b.yhi = std::max(b.yhi, y);
                b.zlo = std::min(b.zlo, z);
                b.zhi = std::max(b.zhi, z);
            } else {
                keys.insert(it, {key, targetBoxes.size()});
                targetBoxes.push_back({x, x, y, y, z, z});
            }
        }
        if (targetBoxes.size() <= size_t(costs.targetBoxLimit))
            return;
        step *= 2;
    }
    targetBoxes.clear();
}

// Spreads the weight of each cost box over the nodes where metal would overlap it: m_boxCost for a
// wire, and m_boxPadCost for the larger via footprint when boxHistory is set. It needs a workspace
// already fitted by prepareWorkspace, and adds up the values where boxes overlap.
void rtRouteSearch::buildSoftCosts()
{
    const rtRoute3D::Options& o = r.m_options;
    const rtRoute3D::Costs& costs = r.m_costs;
    const size_t count = size_t(g.nodeCount());
    costBoxesOn = !o.costBoxes.empty() && costs.softPad > 0;
    if (costBoxesOn) {
        if (ws.m_boxCost.size() != count)
            ws.m_boxCost.reset(count);
        std::vector<cdb::Rect> footprint;
        if (o.boxHistory) {
            footprint.assign(size_t(zhi - zlo + 1), cdb::Rect());
            for (int z = zlo; z <= zhi; ++z) {
                // The footprint is the wire's square joined with the default pads of the cuts
                // below and above, where those cuts have a via. The lowest layer has no cut below
                // and the highest none above.
                const int h = std::abs(layer(z).m_width / 2);
                cdb::Rect fp(-h, -h, h, h);
                if (z > zlo && r.m_tech->m_cuts[size_t(z - 1)].via)
                    fp.unionWith(g.m_viaTop[size_t(z - 1)]);
                if (z < zhi && r.m_tech->m_cuts[size_t(z)].via)
                    fp.unionWith(g.m_viaBottom[size_t(z)]);
                footprint[size_t(z - zlo)] = fp;
            }
            if (ws.m_boxPadCost.size() != count)
                ws.m_boxPadCost.reset(count);
        }
        if (o.softPartWeight > 0 && ws.m_softMark.size() != count)
            ws.m_softMark.reset(count);
        const cdb::Rect& win = g.m_window;
        for (const rtRoute3D::CostBox& cb : o.costBoxes) {
            const cdb::Rect& b = cb.box;
            if (cb.layer < zlo || cb.layer > zhi || b.x2 <= win.x1 || b.x1 >= win.x2 || b.y2 <= win.y1
                || b.y1 >= win.y2)
                continue;
            const float value = float(cb.weight * costs.softPad * layer(cb.layer).m_pitch);
            const int64_t h = layer(cb.layer).m_width / 2;
            auto visit = [&](int64_t x0, int64_t x1, int64_t y0, int64_t y1, bool pad) {
                if (x0 > x1 || y0 > y1 || x0 > INT32_MAX || y0 > INT32_MAX || x1 < INT32_MIN || y1 < INT32_MIN)
                    return;
                int i0, i1, j0, j1;
                g.rangeX(int(std::max<int64_t>(x0, INT32_MIN)), int(std::min<int64_t>(x1, INT32_MAX)), i0, i1);
                g.rangeY(int(std::max<int64_t>(y0, INT32_MIN)), int(std::min<int64_t>(y1, INT32_MAX)), j0, j1);
                for (int j = j0; j <= j1; ++j)
                    for (int i = i0; i <= i1; ++i) {
                        const size_t n = g.node(i, j, cb.layer);
                        // A node is listed just before its first cost, and both arrays are checked
                        // so that a wire cost followed by a pad cost does not list it again.
                        const bool fresh = ws.m_boxCost[n] == 0.0f
                            && (ws.m_boxPadCost.empty() || ws.m_boxPadCost[n] == 0.0f);
                        if (pad)
                            ws.m_boxPadCost[n] += value;
                        else
                            ws.m_boxCost[n] += value;
                        if (fresh)
                            ws.m_boxTouched.push_back(n);
                        if (!pad && cb.fromObstacle && !ws.m_softMark.empty())
                            ws.m_softMark[n] = 1;
                    }
            };
            // Widening by the half width less one unit leaves out wires that only touch the box.
            // For a box from 100 to 200 and a half width of 50, nodes from 51 to 249 are charged:
            // at 50 the wire ends exactly at 100.
            visit(b.x1 - h + 1, b.x2 + h - 1, b.y1 - h + 1, b.y2 + h - 1, false);
            if (o.boxHistory) {
                const cdb::Rect& fp = footprint[size_t(cb.layer - zlo)];
                // The same rule for a footprint that need not be symmetric: the footprint's right
                // side decides how far left of the box a node is charged, and its left side how
                // far right.
                visit(int64_t(b.x1) - fp.x2 + 1, int64_t(b.x2) - fp.x1 - 1, int64_t(b.y1) - fp.y2 + 1,
                      int64_t(b.y2) - fp.y1 - 1, true);
            }
        }
    }
    // The field holds one count per node, so it is used only when its size equals this grid's node
    // count.
    softFieldOn = o.softField && o.softField->size() == count && o.softFieldWeight > 0 && costs.softPad > 0;
    if (softFieldOn) {
        fieldWeight.assign(size_t(zhi - zlo + 1), 0.0);
        for (int z = zlo; z <= zhi; ++z)
            fieldWeight[size_t(z - zlo)] = layer(z).m_pitch * o.softFieldWeight * costs.softPad;
    }
    softOn = costBoxesOn || softFieldOn;
    softAtStops = costBoxesOn && o.softPartWeight > 0;
}

double rtRouteSearch::softCost(size_t node) const
{
    double c = 0.0;
    if (costBoxesOn)
        c += ws.m_boxCost[node];
    if (softFieldOn) {
        const uint16_t count = (*r.m_options.softField)[node];
        if (count > 0)
            c += count * fieldWeight[size_t(layerOf(node) - zlo)];
    }
    // Held at zero or above, because a step with a negative cost could make a node cheaper after
    // the search has closed it.
    return std::max(0.0, c);
}

// The distance from the node to the nearest target box, with layers priced at viaUnit. For x = 10,
// a box from 30 to 50 in x, y inside the box and one layer between at viaUnit 400, it is 20 + 400
// = 420 before heuristicWeight. Inside a box it is 0.
double rtRouteSearch::estimate(int ix, int iy, int z) const
{
    const int64_t x = g.m_xs[size_t(ix)], y = g.m_ys[size_t(iy)];
    auto d = [&](const HBox& b) {
        const int64_t dx = x < b.xlo ? b.xlo - x : x > b.xhi ? x - b.xhi : 0;
        const int64_t dy = y < b.ylo ? b.ylo - y : y > b.yhi ? y - b.yhi : 0;
        const int dz = z < b.zlo ? b.zlo - z : z > b.zhi ? z - b.zhi : 0;
        return double(uint32_t(uint32_t(dx) + uint32_t(dy))) + dz * viaUnit;
    };
    double best;
    if (targetBoxes.empty()) {
        best = d(stopBox);
    } else {
        best = kInf;
        for (const HBox& b : targetBoxes)
            best = std::min(best, d(b));
    }
    return r.m_costs.heuristicWeight * best;
}

bool rtRouteSearch::inArea(size_t m) const
{
    int i, j, z;
    decodeNode(m, i, j, z);
    return inAreaAt(i, j, z);
}

bool rtRouteSearch::inAreaAt(int i, int j, int z) const
{
    return i >= areaX0 && i <= areaX1 && j >= areaY0 && j <= areaY1 && z >= r.m_options.lowestSearchLayer
        && z <= r.m_options.highestSearchLayer;
}

// Returns -1 when the node may be entered, else the index in m_stats of the first reason that
// applies. A blocked node is still open to the search when it is the net's own or a stop. The
// guide test comes last, so nodes refused earlier need no class.
int rtRouteSearch::refusal(size_t next, int i, int j, int z, uint8_t f)
{
    if (!(f & rtGrid3D::Usable))
        return 0;
    if ((f & rtGrid3D::Blocked) && !own(next) && !isStop(next))
        return 1;
    if (areaOn && !inAreaAt(i, j, z))
        return 2;
    if (hardRegions && !(guideClass(next) & 2))
        return 3;
    return -1;
}

void rtRouteSearch::pushNode(size_t next, double length, double extra, int variant)
{
    int i, j, z;
    decodeNode(next, i, j, z);
    pushNodeAt(next, i, j, z, length, extra, variant);
}

// Prices the step from the current node cur to next and records it if it is cheaper than what next
// has. cur must be set before the call. Closed nodes are not reopened.
void rtRouteSearch::pushNodeAt(size_t next, int i, int j, int z, double length, double extra, int variant)
{
    if (ws.m_state[next] == 2)
        return;
    const uint8_t flags = g.flagsAt(next, 0);
    const int why = refusal(next, i, j, z, flags);
    if (why >= 0) {
        r.m_stats[size_t(why)] += 1;
        return;
    }
    double cost = ws.m_cost[cur] + extra;
    // Outside the soft guides only the length grows, not the extra: with outsideGuide 0.5 a length
    // of 100 counts as 150.
    if (softGuides && !(guideClass(next) & 1))
        length *= 1.0 + r.m_costs.outsideGuide;
    cost += length;
    const bool nextOwn = own(next), nextStop = isStop(next);
    // Own nodes are free of soft cost, and stops are too unless softAtStops is set.
    if (softOn && (!nextStop || softAtStops) && !nextOwn)
        cost += stepScale * softCost(next);
    if ((flags & rtGrid3D::Costed) && !nextOwn && !nextStop)
        cost += layer(z).m_pitch * r.m_costs.overPin;
    // An equal cost is refused as well, so the first predecessor found is kept and the list gains
    // no needless entry.
    if (!(cost < ws.m_cost[next]))
        return;
    // Must come before the cost is written, since an infinite cost with state 0 is the sign that
    // the node is not listed yet. Stops were listed when run marked them.
    if (ws.m_cost[next] == kInf && ws.m_state[next] == 0)
        ws.m_touched.push_back(next);
    ws.m_cost[next] = cost;
    ws.m_predecessor[next] = int(cur);
    ws.m_variant[next] = int8_t(variant);
    // An older, dearer entry for the same node stays in the open list; run skips it when it comes
    // up after the node is closed.
    open->push({estimate(i, j, z) + cost, cost, next});
}

// Sets up the workspace, guides, stops, estimates and soft costs in the order they depend on each
// other, then expands nodes by lowest estimate until a stop comes up. The guard objects undo their
// parts on every exit. Reset is declared first and so runs last, after foundPath or noPath has
// read the marks.
bool rtRouteSearch::run(rtRoutedPath& path)
{
    const rtRoute3D::Options& o = r.m_options;
    const rtRoute3D::Costs& costs = r.m_costs;
    std::vector<size_t>&starts = lists.v[0], &stops = lists.v[1];
    startCount = starts.size();
    Reset reset{ws};
    prepareWorkspace();
    buildGuides();

    // Stop marks and their bounding box.
    bool first = true;
    for (size_t s : stops) {
        if (ws.m_cost[s] == kInf && ws.m_state[s] == 0)
            ws.m_touched.push_back(s);
        // State 0 is open ground, 1 a stop and 2 a closed node. A stop given twice is listed once,
        // because its state is no longer 0 the second time.
        ws.m_state[s] = 1;
        int i, j, z;
        decodeNode(s, i, j, z);
        const int x = g.m_xs[size_t(i)], y = g.m_ys[size_t(j)];
        if (first)
            stopBox = {x, x, y, y, z, z};
        stopBox.xlo = std::min(stopBox.xlo, x);
        stopBox.xhi = std::max(stopBox.xhi, x);
        stopBox.ylo = std::min(stopBox.ylo, y);
        stopBox.yhi = std::max(stopBox.yhi, y);
        stopBox.zlo = std::min(stopBox.zlo, z);
        stopBox.zhi = std::max(stopBox.zhi, z);
        first = false;
    }
    std::vector<size_t>& nearStops = lists.v[4];
    nearStops.clear();
    if (o.searchSwitch) {
        // Nodes of one layer are numbered together, so the node straight above or below lies nX *
        // nY away.
        const size_t plane = nX * nY;
        for (size_t s : stops) {
            const int z = layerOf(s);
            if (z - 1 >= zlo)
                nearStops.push_back(s - plane);
            if (z + 1 <= zhi)
                nearStops.push_back(s + plane);
        }
        std::sort(nearStops.begin(), nearStops.end());
        nearStops.erase(std::unique(nearStops.begin(), nearStops.end()), nearStops.end());
    }
    if (zhi > zlo) {
        int smallest = INT32_MAX;
        // A* can promise the cheapest path only if the estimate does not exceed the true remaining
        // cost, so each layer step is priced by the smallest pitch. With a single layer viaUnit is
        // not set here.
        for (int z = zlo; z < zhi; ++z)
            smallest = std::min(smallest, layer(z).m_pitch);
        viaUnit = costs.viaCost * smallest;
    }
    buildTargetBoxes();

    // Takes over the storage left by an earlier search on this thread; GiveOpen hands it back at
    // the end unless it has grown too large.
    OpenList openList(costs.tieLargerG, {}, std::move(t_OpenStore));
    GiveOpen giveOpen{openList};
    open = &openList;

    buildSoftCosts();
    struct GiveOwn {
        rtRouteSearch& s;
        ~GiveOwn() { s.giveOwn(); }
    } giveOwnBack{*this};
    buildOwnSets();

    for (int z = zlo; z <= zhi && o.eolKeepouts; ++z)
        if (layer(z).m_eolSpace > 0)
            anyEol = true;
    areaOn = o.useArea;
    if (areaOn) {
        g.rangeX(o.area.x1, o.area.x2, areaX0, areaX1);
        g.rangeY(o.area.y1, o.area.y2, areaY0, areaY1);
    }
    if (o.viaSpacing && !o.existingVias.empty()) {
        // One list per cut, which is one fewer than the layers. Each is sorted by x and then y, so
        // that a lookup can narrow the range by x.
        existingVias.assign(size_t(std::max(zhi - zlo, 0)), {});
        const cdb::Rect& win = g.m_window;
        for (const rtPoint3& v : o.existingVias)
            if (v.z >= zlo && v.z < zhi && containsPoint(win, v.x, v.y))
                existingVias[size_t(v.z - zlo)].push_back(cdb::Point(v.x, v.y));
        for (std::vector<cdb::Point>& list : existingVias)
            std::sort(list.begin(), list.end(),
                      [](const cdb::Point& a, const cdb::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    }

    log = rtSearchLog();
    if (log)
        layerCount.assign(size_t(zhi - zlo + 1), 0);

    // Seeds.
    bestSeed = kInf;
    for (size_t s : starts) {
        // A start begins at cost 0, or at its soft cost when stops are charged too and the node is
        // not the net's own. Its predecessor stays -1, which is where foundPath ends its walk.
        const double g0 = softAtStops && !own(s) ? softCost(s) : 0.0;
        if (ws.m_cost[s] == kInf && ws.m_state[s] == 0)
            ws.m_touched.push_back(s);
        ws.m_cost[s] = std::min(double(ws.m_cost[s]), g0);
        int i, j, z;
        decodeNode(s, i, j, z);
        const double f = estimate(i, j, z) + g0;
        bestSeed = std::min(bestSeed, f);
        open->push({f, g0, s});
    }

    const auto began = std::chrono::steady_clock::now();
    size_t found = SIZE_MAX;
    while (!open->empty()) {
        const size_t n = open->pop();
        if (ws.m_state[n] == 2)
            continue;
        // A stop counts as reached when it is taken from the list, not when it is pushed, since a
        // cheaper way to it may still turn up in between.
        if (ws.m_state[n] == 1) {
            found = n;
            break;
        }
        ws.m_state[n] = 2;
        // Allows exactly maxExpansions nodes: with a limit of 5, the test 4 < m_expansions first
        // holds after five. A limit of 0 wraps round to the largest value and so sets no bound.
        if (o.maxExpansions - 1 < r.m_expansions) {
            r.m_searchFlag = 1;
            break;
        }
        // Cancelling and the time limit are looked at once in 65536 expansions, starting with the
        // first, to keep clock reads out of the inner loop. A search stopped this way sets
        // m_searchFlag and ends in noPath.
        if ((r.m_expansions & 0xffff) == 0) {
            const bool cancelled = o.cancel && o.cancel->load(std::memory_order_relaxed);
            bool late = false;
            if (o.timeLimit > 0) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count();
                late = double(ns) / 1e9 > o.timeLimit;
            }
            if (cancelled || late) {
                r.m_searchFlag = 1;
                break;
            }
        }
        r.m_expansions += 1;
        cur = n;
        decodeNode(n, cx, cy, cz);
        cp = cdb::Point(g.m_xs[size_t(cx)], g.m_ys[size_t(cy)]);
        if (log)
            countForLog();
        expand();
    }
    if (log)
        writeLog(found);
    if (found != SIZE_MAX)
        return foundPath(found, path);
    noPath();
    return false;
}

// Follows the predecessors from the stop back to a start, gathers the statistics and has makePath
// turn the nodes into wires and vias. It must run while the workspace still holds the search's
// marks.
bool rtRouteSearch::foundPath(size_t stop, rtRoutedPath& path)
{
    std::vector<size_t> nodes;
    for (int64_t n = int64_t(stop); n >= 0; n = ws.m_predecessor[size_t(n)])
        nodes.push_back(size_t(n));
    r.m_stats[8] = double(nodes.size());
    r.m_stats[9] = 0;
    r.m_stats[10] = 0;
    r.m_stats[11] = ws.m_cost[stop];
    if (softOn)
        for (size_t n : nodes) {
            if (own(n))
                continue;
            const double c = softCost(n);
            if (c > 0) {
                r.m_stats[9] += 1;
                r.m_stats[10] += c;
            }
        }
    // Becomes true when the path crosses a node marked soft by an obstacle or, failing that, when
    // a via pad hits a soft shape. The pads are tested only if the cheaper node test found
    // nothing.
    bool soft = false;
    if (!ws.m_softMark.empty())
        for (size_t n : nodes)
            if (!own(n) && ws.m_softMark[n]) {
                soft = true;
                break;
            }
    if (!soft && !r.m_softBins.empty()) {
        for (size_t k = 0; k + 1 < nodes.size() && !soft; ++k) {
            // The list still runs from stop to start here, so the search entered a from b, and
            // pushNodeAt stored the via's variant at a.
            const size_t a = nodes[k], b = nodes[k + 1];
            const int za = layerOf(a), zb = layerOf(b);
            if (za == zb)
                continue;
            // The variant is stored at the node the via enters, the nearer start.
            const size_t entered = a;
            const int v = ws.m_variant[entered];
            const int lower = std::min(za, zb);
            const cdb::Point p = pointOf(a);
            const cdb::Rect& bottom = v > 0 && size_t(v) < g.m_viaBottoms[size_t(lower)].size()
                ? g.m_viaBottoms[size_t(lower)][size_t(v)]
                : g.m_viaBottom[size_t(lower)];
            const cdb::Rect& top = v > 0 && size_t(v) < g.m_viaTops[size_t(lower)].size()
                ? g.m_viaTops[size_t(lower)][size_t(v)]
                : g.m_viaTop[size_t(lower)];
            soft = r.softPadHit(lower, padAt(bottom, p)) || r.softPadHit(lower + 1, padAt(top, p));
        }
    }
    r.m_searchDone = soft;
    // Turned round before the variants are collected, because makePath reads nodes and variants by
    // the same index.
    std::reverse(nodes.begin(), nodes.end());
    std::vector<signed char> variants(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k)
        variants[k] = ws.m_variant[nodes[k]];
    r.makePath(nodes, variants, path);
    if (r.m_options.patchArea)
        r.patchMinArea(path);
    r.m_failure.clear();
    return true;
}

// Builds the failure text from the marks left in the workspace: how many stops there are and how
// many enterable nodes lie beside them. A count of 0 open nodes points to walled-in stops rather
// than to a search that ended early.
void rtRouteSearch::noPath()
{
    const std::vector<size_t>& stops = lists.v[1];
    std::vector<size_t> sortedStops = stops;
    std::sort(sortedStops.begin(), sortedStops.end());
    uint64_t targets = 0, openNext = 0;
    const size_t plane = g.nx() * g.ny();
    auto count = [&](size_t t) {
        ++targets;
        int i, j, z;
        g.decode(t, i, j, z);
        auto look = [&](size_t m) {
            if (ws.m_state[m] != 1 && openNode(m))
                ++openNext;
        };
        // Neighbours are 1 apart in x, nx apart in y and one plane apart in z. The edge checks are
        // needed because t + 1 in the last column would be the first node of the next row.
        if (size_t(i) + 1 < g.nx())
            look(t + 1);
        if (i > 0)
            look(t - 1);
        if (size_t(j) + 1 < g.ny())
            look(t + g.nx());
        if (j > 0)
            look(t - g.nx());
        if (z + 1 <= zhi)
            look(t + plane);
        if (z - 1 >= zlo)
            look(t - plane);
    };
    // Walks the touched nodes and not the stop list, so that a stop given twice is counted once.
    for (size_t t : ws.m_touched) {
        if (ws.m_state[t] == 1 || (ws.m_state[t] == 2 && std::binary_search(sortedStops.begin(), sortedStops.end(), t)))
            count(t);
    }
    r.m_failure = "no route found (" + std::to_string(r.m_expansions) + " nodes searched; "
        + std::to_string(startCount) + " start nodes, " + std::to_string(targets) + " target nodes with "
        + std::to_string(openNext) + " open nodes next to them)";
    // The environment is read once per process, so a later change to the variable has no effect.
    static const bool boxDebug = std::getenv("ZEVOZEDAR_DR_BOXDEBUG") != nullptr;
    if (boxDebug && r.m_expansions < 200 && !lists.v[0].empty())
        r.m_failure += "\n" + boxedIn();
}

void rtRouteSearch::countForLog()
{
    layerCount[size_t(cz - zlo)] += 1;
    const bool horizontal = layer(cz).m_horizontal;
    const size_t slot = size_t(cz - zlo);
    const std::vector<uint8_t>& onTrack = horizontal ? g.m_yOnTrack[slot] : g.m_xOnTrack[slot];
    const size_t across = size_t(horizontal ? cy : cx);
    if (across >= onTrack.size() || !onTrack[across])
        ++offTrackCount;
    // Start nodes have no predecessor and so add to the layer and track counts only, not to the
    // kinds of step.
    const int p = ws.m_predecessor[cur];
    if (p < 0)
        return;
    int pi, pj, pz;
    decodeNode(size_t(p), pi, pj, pz);
    if (pz != cz)
        ++viaCount;
    else if ((pi != cx) == horizontal)
        ++alongCount;
    else
        ++wrongCount;
}

void rtRouteSearch::writeLog(size_t reached)
{
    const std::vector<size_t>&starts = lists.v[0], &stops = lists.v[1];
    long long boxDistance = 0, nearest = std::numeric_limits<long long>::max();
    if (!starts.empty()) {
        const cdb::Point s0 = pointOf(starts.front());
        const int64_t x = s0.x, y = s0.y;
        const int64_t dx = x < stopBox.xlo ? stopBox.xlo - x : x > stopBox.xhi ? x - stopBox.xhi : 0;
        const int64_t dy = y < stopBox.ylo ? stopBox.ylo - y : y > stopBox.yhi ? y - stopBox.yhi : 0;
        boxDistance = dx + dy;
        for (size_t t : stops) {
            const cdb::Point q = pointOf(t);
            nearest = std::min<long long>(nearest, std::llabs(q.x - x) + std::llabs(q.y - y));
        }
    }
    const bool found = reached != SIZE_MAX;
    std::string perLayer;
    for (size_t k = 0; k < layerCount.size(); ++k) {
        if (k)
            perLayer += ',';
        perLayer += std::to_string(layerCount[k]);
    }
    // Held over both prints, so that the S and K lines of one search stay together when several
    // threads write to the log.
    std::lock_guard<std::mutex> lock(rtSearchLogMutex());
    std::fprintf(log, "S %zu %zu %zu %d %d %lld %lld %zu %d %d %.0f %.0f %d %d %d %zu\n", size_t(r.m_expansions),
                 starts.size(), stops.size(), stopBox.xhi - stopBox.xlo, stopBox.yhi - stopBox.ylo, boxDistance,
                 nearest, size_t(g.nodeCount()), found ? 1 : 0, r.m_blockInForce ? 1 : 0,
                 bestSeed == kInf ? -1.0 : bestSeed, found ? double(ws.m_cost[reached]) : -1.0,
                 r.m_options.softPartWeight > 0 ? 1 : 0, softGuides ? 1 : 0, costBoxesOn ? 1 : 0,
                 r.m_options.costBoxes.size());
    std::fprintf(log, "K %zu %zu %zu %zu %d %s\n", size_t(alongCount), size_t(wrongCount), size_t(viaCount),
                 size_t(offTrackCount), zlo, perLayer.c_str());
}

// Lists the starts and the obstacles within 600 units of the first one, on its layer and the next
// above if the lattice has it. All positions after the heading are relative to that start. The
// start list must not be empty, which noPath checks before the call.
std::string rtRouteSearch::boxedIn() const
{
    const std::vector<size_t>& starts = lists.v[0];
    const cdb::Point s0 = pointOf(starts.front());
    const int z0 = layerOf(starts.front());
    const int64_t X = s0.x, Y = s0.y;
    // Appended piece by piece: GCC 12 at -O2 and above takes "text" +
    // std::string for an overlapping copy (-Wrestrict).
    std::string text = "    boxed in at ";
    text += std::to_string(X) + "," + std::to_string(Y) + " z" + std::to_string(z0) + "; starts:";
    for (size_t n : starts) {
        const cdb::Point p = pointOf(n);
        text += ' ';
        text += std::to_string(p.x - X) + "," + std::to_string(p.y - Y) + "z" + std::to_string(layerOf(n));
    }
    text += "\n";
    std::vector<cdb::Rect> metal, keepouts;
    const cdb::Rect around(int(X - 600), int(Y - 600), int(X + 600), int(Y + 600));
    for (int l = z0; l <= std::min(z0 + 1, zhi); ++l) {
        metal.clear();
        keepouts.clear();
        g.obstaclesNear(l, around, metal, keepouts);
        auto line = [&](const cdb::Rect& b, const char* what) {
            text += "      z" + std::to_string(l) + what + std::to_string(b.x1 - X) + "," + std::to_string(b.y1 - Y)
                + " " + std::to_string(b.x2 - X) + "," + std::to_string(b.y2 - Y) + "\n";
        };
        for (const cdb::Rect& b : metal)
            line(b, " obstacle ");
        for (const cdb::Rect& b : keepouts)
            line(b, " keepout ");
    }
    return text;
}
