/*
 * Keeps each net's route as a tree of gcell nodes, with its detailed paths held as runs of 32-bit
 * steps in one array per net. Segments become gnodes linked child to parent, and indexNet lists
 * each link under the gcells it spans. Detailed paths enter through addDetail or setChain, are
 * encoded relative to a gcell centre and are decoded by chain, so the grid must stay the same
 * while chains are stored. Steps that are replaced or cleared remain as garbage until compact
 * repacks the array and moves the gnodes' ranges.
 */
#include "rtRouteDB.h"

#include <algorithm>
#include <climits>

#include "db_Net.h"
#include "kiv_strings.h"
#include "rtTech.h"

namespace {

int toInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// A layer as a gnode holds it: below 0 reads as 0, and a gnode field holds
// at most 255.
uint8_t spanLayer(int z)
{
    return uint8_t(std::clamp(z, 0, 255));
}

// A negative z stands for no pin or no layer and leaves the span alone; clamping it first would
// pull the span down to layer 0.
void widen(rtGnode& g, int z)
{
    if (z < 0)
        return;
    g.zlo = std::min(g.zlo, spanLayer(z));
    g.zhi = std::max(g.zhi, spanLayer(z));
}

// Compares the unclamped z, so -1 counts as outside; callers test for a pin first.
bool outside(const rtGnode& g, int z)
{
    return z < g.zlo || z > g.zhi;
}

// Appends the steps from a to b, x then y then layer, each only where the
// coordinate changes; false when a difference does not fit 30 bits.
bool appendSteps(const rtPoint3& a, const rtPoint3& b, std::vector<rtDnode>& steps)
{
    // Taken in 64 bits, since two ints of opposite sign can differ by more than an int holds.
    const int64_t diff[3] = {int64_t(b.x) - a.x, int64_t(b.y) - a.y, int64_t(b.z) - a.z};
    for (unsigned axis = 0; axis < 3; ++axis) {
        if (diff[axis] == 0)
            continue;
        // Steps of earlier axes may already be appended at this point, so on false the caller has
        // to drop the whole buffer.
        if (diff[axis] < rtDnode::minOffset || diff[axis] > rtDnode::maxOffset)
            return false;
        steps.push_back(rtDnode::make(axis, int32_t(diff[axis])));
    }
    return true;
}

} // namespace

// Keeps only the ends, turns and layer changes of the path, chained so that the last is the root.
// The path (0,0), (1,0), (2,0), (2,1) with layers 1, 1, 2 keeps points 0, 2 and 3: point 1 runs
// straight on one layer, and point 2 both turns and changes layer.
void rtRouteDB::addSegmentGnodes(rtNetRoute& net, const std::vector<grPoint>& path, const std::vector<int>& layers,
                                 int fromPin, int toPin)
{
    const size_t n = path.size();
    if (n == 0)
        return;
    std::vector<size_t> keys{0};
    for (size_t k = 1; k + 1 < n; ++k) {
        const bool turns = (path[k].y == path[k - 1].y) != (path[k].y == path[k + 1].y);
        const bool layerChange = k < layers.size() && layers[k] != layers[k - 1];
        if (turns || layerChange)
            keys.push_back(k);
    }
    if (n > 1)
        keys.push_back(n - 1);

    const int lastLayer = layers.empty() || layers.back() < 0 ? 0 : layers.back();
    std::vector<rtGnode> made(keys.size());
    for (size_t j = 0; j < keys.size(); ++j) {
        rtGnode& g = made[j];
        const grPoint& p = path[keys[j]];
        // The inner max keeps the clamp's bounds in order when the grid is empty.
        g.col = uint16_t(std::clamp(p.x, 0, std::max(m_cols - 1, 0)));
        g.row = uint16_t(std::clamp(p.y, 0, std::max(m_rows - 1, 0)));
        int z = keys[j] < layers.size() ? layers[keys[j]] : 0;
        // The last gnode has no link of its own, so it takes the pin's layer or else the last
        // known one. In a path of one point it is also the first: its flag then comes from
        // fromPin, and the widening below adds that pin's layer.
        if (j + 1 == keys.size())
            z = toPin >= 0 ? toPin : lastLayer;
        g.zlo = g.zhi = spanLayer(z);
        if (j == 0)
            g.flags = fromPin >= 0 ? rtGnode::pin : rtGnode::segmentEnd;
        else if (j + 1 == keys.size())
            g.flags = toPin >= 0 ? rtGnode::pin : rtGnode::segmentEnd;
    }

    // The link into the last gcell belongs to the gnode before it, so that one is widened for
    // toPin. A link on layer 2 with its pin on layer 0 becomes 0 to 2.
    if (!m_pinStacks || made.size() < 2) {
        widen(made[0], fromPin);
        if (made.size() >= 2)
            widen(made[made.size() - 2], toPin);
    } else {
        // Pin stacks: a pin layer outside the end link gets a link of its own
        // in the end gcell rather than widening the planar link.
        std::vector<rtGnode> rebuilt;
        rebuilt.reserve(made.size() + 2);
        if (fromPin >= 0 && outside(made[0], fromPin)) {
            // The copy shares the first gnode's gcell and becomes its child, as parents are
            // numbered only after all insertions.
            rtGnode stack = made[0];
            widen(stack, fromPin);
            rebuilt.push_back(stack);
        }
        rebuilt.insert(rebuilt.end(), made.begin(), made.end() - 1);
        const rtGnode& entering = made[made.size() - 2];
        if (toPin >= 0 && outside(entering, toPin)) {
            rtGnode stack = made.back();
            // The stack spans from the arriving link's layer to the pin: entering on layer 3 with
            // toPin 0 gives 0 to 3. It sits between entering and the root.
            stack.zlo = entering.zlo;
            stack.zhi = entering.zhi;
            widen(stack, toPin);
            rebuilt.push_back(stack);
        }
        rebuilt.push_back(made.back());
        made.swap(rebuilt);
    }

    const size_t base = net.gnodes.size();
    for (size_t j = 0; j < made.size(); ++j) {
        // Parents are positions in the whole net's list, so base is added: with 10 gnodes present,
        // three new ones get parents 11, 12 and -1.
        made[j].parent = j + 1 < made.size() ? int32_t(base + j + 1) : -1;
        net.gnodes.push_back(made[j]);
    }
}

// Only appends, so indexing the same net twice would list its links twice. m_links must already
// have one list per gcell, or nothing is indexed.
void rtRouteDB::indexNet(size_t net)
{
    if (m_cols < 1 || m_rows < 1 || m_links.size() != size_t(m_cols) * size_t(m_rows))
        return;
    const rtNetRoute& n = m_nets[net];
    for (size_t i = 0; i < n.gnodes.size(); ++i) {
        const rtGnode& g = n.gnodes[i];
        int c0 = g.col, c1 = g.col, r0 = g.row, r1 = g.row;
        if (g.parent >= 0 && size_t(g.parent) < n.gnodes.size()) {
            // The range covers both end gcells and those between; a gnode without a parent is
            // listed in its own gcell alone.
            const rtGnode& p = n.gnodes[size_t(g.parent)];
            c0 = std::min<int>(c0, p.col);
            c1 = std::max<int>(c1, p.col);
            r0 = std::min<int>(r0, p.row);
            r1 = std::max<int>(r1, p.row);
        }
        c1 = std::min(c1, m_cols - 1);
        r1 = std::min(r1, m_rows - 1);
        // Lists are stored column by column: with 10 rows, gcell (2, 3) is list 23.
        for (int c = c0; c <= c1; ++c)
            for (int r = r0; r <= r1; ++r)
                m_links[size_t(c) * size_t(m_rows) + size_t(r)].push_back({uint32_t(net), uint32_t(i)});
    }
}

int rtRouteDB::findNet(const char* name) const
{
    for (size_t i = 0; i < m_nets.size(); ++i)
        if (m_nets[i].net && kivStrcmp(m_nets[i].net->name(), name) == 0)
            return i <= size_t(INT_MAX) ? int(i) : -1;
    return -1;
}

cdb::Rect rtRouteDB::gcellBox(int col, int row) const
{
    const int64_t x1 = int64_t(m_originX) + int64_t(col) * m_gcellW;
    const int64_t y1 = int64_t(m_originY) + int64_t(row) * m_gcellH;
    int64_t x2 = x1 + m_gcellW;
    int64_t y2 = y1 + m_gcellH;
    // A grid whose last line falls short of the die's edge has its last
    // gcell run on to that edge.
    if (m_tech && !m_tech->m_die.isEmpty()) {
        // With origin 0, width 100, 10 columns and a die ending at 1040, column 9 is 900 to 1040.
        // The max keeps it from shrinking when the die ends earlier.
        if (col == m_cols - 1 && m_gcellW > 0)
            x2 = std::max<int64_t>(x2, m_tech->m_die.x2);
        if (row == m_rows - 1 && m_gcellH > 0)
            y2 = std::max<int64_t>(y2, m_tech->m_die.y2);
    }
    return cdb::Rect(toInt(std::min(x1, x2)), toInt(std::min(y1, y2)), toInt(std::max(x1, x2)),
                     toInt(std::max(y1, y2)));
}

// Uses the nominal gcell size even where gcellBox stretches the last gcell. Chains are encoded and
// decoded from this point, so both sides must get the same value.
cdb::Point rtRouteDB::gcellCentre(int col, int row) const
{
    return cdb::Point(toInt(int64_t(m_originX) + int64_t(col) * m_gcellW + m_gcellW / 2),
                      toInt(int64_t(m_originY) + int64_t(row) * m_gcellH + m_gcellH / 2));
}

rtGuide rtRouteDB::linkGuide(size_t net, size_t gnode, bool widen) const
{
    const rtNetRoute& n = m_nets[net];
    const rtGnode& g = n.gnodes[gnode];
    rtGuide out;
    out.box = gcellBox(g.col, g.row);
    if (g.parent >= 0 && size_t(g.parent) < n.gnodes.size()) {
        const rtGnode& p = n.gnodes[size_t(g.parent)];
        out.box.unionWith(gcellBox(p.col, p.row));
    }
    // Widening stops at layer 0 and at the top layer: in a technology of four layers, a link on 3
    // becomes 2 to 3.
    out.zlo = widen && g.zlo > 0 ? g.zlo - 1 : g.zlo;
    out.zhi = g.zhi + (widen ? 1 : 0);
    if (m_tech && !m_tech->m_layers.empty())
        out.zhi = std::min(out.zhi, int(m_tech->m_layers.size()) - 1);
    return out;
}

void rtRouteDB::guides(size_t net, std::vector<rtGuide>& out, bool widen) const
{
    out.clear();
    const rtNetRoute& n = m_nets[net];
    for (size_t i = 0; i < n.gnodes.size(); ++i)
        if (!(n.gnodes[i].flags & rtGnode::detail))
            out.push_back(linkGuide(net, i, widen));
}

bool rtRouteDB::setChain(size_t net, size_t gnode, const std::vector<rtPoint3>& points)
{
    rtNetRoute& n = m_nets[net];
    rtGnode& g = n.gnodes[gnode];
    // One buffer per thread keeps its capacity between calls and lets different nets be changed in
    // parallel.
    thread_local std::vector<rtDnode> steps;
    steps.clear();
    size_t lead = 0;
    if (!points.empty()) {
        const cdb::Point c = gcellCentre(g.col, g.row);
        if (!appendSteps(rtPoint3{c.x, c.y, g.zlo}, points[0], steps))
            return false;
        // At most three, one step per axis; chain uses the count to reach the first point without
        // reporting the moves before it.
        lead = steps.size();
        for (size_t k = 1; k < points.size(); ++k)
            if (!appendSteps(points[k - 1], points[k], steps))
                return false;
    }
    // Positions in the step array are 32-bit.
    if (steps.size() > g.count && n.steps.size() + steps.size() > UINT32_MAX)
        return false;
    // The net is first changed here, so the failures above leave the old chain intact.
    storeChain(n, g, steps, unsigned(lead));
    return true;
}

void rtRouteDB::storeChain(rtNetRoute& n, rtGnode& g, const std::vector<rtDnode>& steps, unsigned lead)
{
    // A longer chain moves to the end of the array and its old range becomes garbage; otherwise it
    // is overwritten in place. Going from 5 steps to 8 adds 5 to garbage, from 5 to 3 adds 2.
    if (steps.size() > g.count) {
        n.garbage += g.count;
        g.first = uint32_t(n.steps.size());
        n.steps.insert(n.steps.end(), steps.begin(), steps.end());
    } else {
        std::copy(steps.begin(), steps.end(), n.steps.begin() + g.first);
        n.garbage += g.count - uint32_t(steps.size());
    }
    // Must be set before compaction, which copies exactly count steps for each gnode.
    g.count = uint32_t(steps.size());
    g.lead = uint8_t(lead);
    compactIfSparse(n);
}

void rtRouteDB::compactIfSparse(rtNetRoute& n)
{
    // Packs once more than half is garbage: of 10 steps, 6 trigger it and 5 do not. The index
    // comes from the address, so n must be an element of m_nets.
    if (n.steps.size() / 2 < n.garbage)
        compact(size_t(&n - m_nets.data()));
}

void rtRouteDB::chain(size_t net, size_t gnode, std::vector<rtPoint3>& out) const
{
    out.clear();
    const rtNetRoute& n = m_nets[net];
    const rtGnode& g = n.gnodes[gnode];
    if (g.count == 0)
        return;
    const cdb::Point c = gcellCentre(g.col, g.row);
    // Every point was stored from ints, so the sums stay ints; they are added
    // as unsigned (wrapping defined) and without a branch on the axis.
    uint32_t x = uint32_t(c.x), y = uint32_t(c.y), z = g.zlo;
    auto step = [&x, &y, &z](rtDnode s) {
        const uint32_t axis = s.bits >> 30;
        const uint32_t offset = uint32_t(s.offset());
        x += axis == 0 ? offset : 0;
        y += axis == 1 ? offset : 0;
        z += axis >= 2 ? offset : 0;
    };
    const rtDnode* k = n.steps.data() + std::min<size_t>(g.first, n.steps.size());
    const rtDnode* end = n.steps.data() + std::min<size_t>(size_t(g.first) + g.count, n.steps.size());
    for (unsigned l = 0; l < g.lead && k < end; ++l)
        step(*k++);
    out.reserve(size_t(end - k) + 1);
    out.push_back(rtPoint3{int(x), int(y), int(z)});
    // Each step gives a point, so a move along several axes returns with its corners: (0,0,1) to
    // (5,0,2) also yields (5,0,1). Repeated points are not returned.
    for (; k < end; ++k) {
        step(*k);
        out.push_back(rtPoint3{int(x), int(y), int(z)});
    }
}

void rtRouteDB::clearChain(size_t net, size_t gnode)
{
    rtNetRoute& n = m_nets[net];
    rtGnode& g = n.gnodes[gnode];
    // The range is given up whole; with count at 0, a later chain is appended and these steps are
    // not counted twice.
    n.garbage += g.count;
    g.count = 0;
    g.lead = 0;
}

void rtRouteDB::compact(size_t net)
{
    rtNetRoute& n = m_nets[net];
    std::vector<rtDnode> packed;
    packed.reserve(n.steps.size() - std::min<size_t>(n.garbage, n.steps.size()));
    for (rtGnode& g : n.gnodes) {
        const uint32_t first = uint32_t(packed.size());
        // Reads through the old first, which is replaced only after the copy.
        packed.insert(packed.end(), n.steps.begin() + g.first, n.steps.begin() + g.first + g.count);
        g.first = first;
    }
    packed.shrink_to_fit();
    n.steps.swap(packed);
    n.garbage = 0;
}

bool rtRouteDB::addDetail(size_t net, const std::vector<rtPoint3>& points)
{
    // The size and grid tests also protect the divisions and clamp bounds below.
    if (points.empty() || m_gcellW <= 0 || m_gcellH <= 0 || m_cols < 1 || m_rows < 1)
        return false;
    int zlo = points[0].z, zhi = points[0].z;
    for (const rtPoint3& p : points) {
        zlo = std::min(zlo, p.z);
        zhi = std::max(zhi, p.z);
    }
    // The gnode's span holds 8-bit layers.
    if (zlo < 0 || zhi > 255)
        return false;
    rtNetRoute& n = m_nets[net];
    if (n.gnodes.size() >= size_t(INT32_MAX))
        return false;
    rtGnode g;
    // The gcell of the first point: origin 100, width 50 and x 230 give column 2. Points off the
    // grid go to the nearest edge gcell.
    g.col = uint16_t(std::clamp<int64_t>((int64_t(points[0].x) - m_originX) / m_gcellW, 0, m_cols - 1));
    g.row = uint16_t(std::clamp<int64_t>((int64_t(points[0].y) - m_originY) / m_gcellH, 0, m_rows - 1));
    // Set before setChain, which encodes the first point's layer relative to it.
    g.zlo = uint8_t(zlo);
    g.zhi = uint8_t(zhi);
    g.flags = rtGnode::detail;
    n.gnodes.push_back(g);
    if (!setChain(net, n.gnodes.size() - 1, points)) {
        n.gnodes.pop_back();
        return false;
    }
    n.hasDetail = true;
    return true;
}

void rtRouteDB::clearDetail(size_t net)
{
    rtNetRoute& n = m_nets[net];
    // Stops at the first global gnode from the back, so detail gnodes must stay behind all global
    // ones.
    while (!n.gnodes.empty() && (n.gnodes.back().flags & rtGnode::detail)) {
        n.garbage += n.gnodes.back().count;
        n.gnodes.pop_back();
    }
    // Runs after the removal, so the dropped chains are not copied.
    compactIfSparse(n);
    n.hasDetail = false;
}

size_t rtRouteDB::numDetail(size_t net) const
{
    size_t count = 0;
    for (const rtGnode& g : m_nets[net].gnodes)
        count += (g.flags & rtGnode::detail) ? 1 : 0;
    return count;
}

size_t rtRouteDB::numGnodes() const
{
    size_t count = 0;
    for (const rtNetRoute& n : m_nets)
        count += n.gnodes.size();
    return count;
}

size_t rtRouteDB::numDnodes() const
{
    size_t count = 0;
    // Garbage is subtracted, leaving the steps that gnodes still use.
    for (const rtNetRoute& n : m_nets)
        count += n.steps.size() - std::min<size_t>(n.garbage, n.steps.size());
    return count;
}

size_t rtRouteDB::bytes() const
{
    size_t total = m_nets.capacity() * sizeof(rtNetRoute);
    for (const rtNetRoute& n : m_nets)
        total += n.gnodes.capacity() * sizeof(rtGnode) + n.steps.capacity() * sizeof(rtDnode);
    total += m_links.size() * sizeof(std::vector<rtLinkRef>);
    for (const std::vector<rtLinkRef>& list : m_links)
        total += list.capacity() * sizeof(rtLinkRef);
    return total;
}
