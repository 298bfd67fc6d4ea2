// The clip grid's A* maze search and the index operations it is built from.
//
// The open list has no decrease-key: a node may be pushed several times and
// stale entries are dropped when popped. Each entry carries its last two step
// directions, so a node's entry direction is written only when one of its
// children is expanded: one write per expanded node. Entries that tie in the
// list's order are taken as the heap's moves fall, so the routes depend on
// the list making exactly the moves of one binary heap.

#include <algorithm>
#include <cstdio>

#include "rtTrGrid.h"
#include "rtTrOpenList.h"

namespace {

// One step of the indexes in a direction.
inline void trStep(int& x, int& y, int& z, rtTrGrid::Dir d)
{
    switch (d) {
    case rtTrGrid::Down: --z; break;
    case rtTrGrid::South: --y; break;
    case rtTrGrid::West: --x; break;
    case rtTrGrid::East: ++x; break;
    case rtTrGrid::North: ++y; break;
    case rtTrGrid::Up: ++z; break;
    default: break;
    }
}

// Axis of a step: 0 x, 1 y, 2 z.
int trAxis(rtTrGrid::Dir d)
{
    switch (d) {
    case rtTrGrid::West:
    case rtTrGrid::East: return 0;
    case rtTrGrid::South:
    case rtTrGrid::North: return 1;
    default: return 2;
    }
}

bool trUpward(rtTrGrid::Dir d) { return d == rtTrGrid::East || d == rtTrGrid::North || d == rtTrGrid::Up; }

} // namespace

void rtTrGrid::nextGrid(int& x, int& y, int& z, Dir d) { trStep(x, y, z, d); }

void rtTrGrid::prevGrid(int& x, int& y, int& z, Dir d)
{
    // Opposite directions add up to 7, so 7 - d turns East, 4, into West, 3. None moves nothing.
    if (d >= Down && d <= Up)
        nextGrid(x, y, z, Dir(7 - d));
}

bool rtTrGrid::hasEdgeT(int x, int y, int z, Dir d) const
{
    if (d < Down || d > Up || !inGrid(x, y, z))
        return false;
    int mx = x, my = y, mz = z;
    nextGrid(mx, my, mz, d);
    if (!inGrid(mx, my, mz))
        return false;
    // An edge is stored once, at its lower end, with the bits for x, y and z side by side from
    // edgeE. A step West from x index 5 therefore reads the x edge bit of node 4.
    const uint64_t lower = trUpward(d) ? nodes[nodeNum(x, y, z)] : nodes[nodeNum(mx, my, mz)];
    return lower & (edgeE << trAxis(d));
}

int rtTrGrid::edgeLength(int x, int y, int z, Dir d) const
{
    if (d < Down || d > Up || !inGrid(x, y, z))
        return 0;
    int mx = x, my = y, mz = z;
    nextGrid(mx, my, mz, d);
    if (!inGrid(mx, my, mz))
        return 0;
    switch (trAxis(d)) {
    case 0: return std::abs(xs[size_t(mx)] - xs[size_t(x)]);
    case 1: return std::abs(ys[size_t(my)] - ys[size_t(y)]);
    default: return std::abs(zs[size_t(mz)] - zs[size_t(z)]);
    }
}

bool rtTrGrid::flagT(int x, int y, int z, Dir d, int kind) const
{
    if (d < Down || d > Up || !inGrid(x, y, z))
        return false;
    int mx = x, my = y, mz = z;
    nextGrid(mx, my, mz, d);
    if (!inGrid(mx, my, mz))
        return false;
    const int axis = trAxis(d);
    const uint64_t lower = trUpward(d) ? nodes[nodeNum(x, y, z)] : nodes[nodeNum(mx, my, mz)];
    // Grid cost and block belong to the edge and are read at its lower end. The counted costs of a
    // planar step are read at the node being entered, so they can differ by direction; those of a
    // via are read at the lower node either way.
    const uint64_t counted = axis == 2 ? lower : nodes[nodeNum(mx, my, mz)];
    switch (kind) {
    case 0: return lower & (costE << axis);
    case 1: return bits(counted, axis == 2 ? drcViaShift : drcPlanarShift) != 0;
    case 2: return bits(counted, axis == 2 ? historyViaShift : historyPlanarShift) != 0;
    case 3:
        if (axis != 2)
            return bits(counted, fixedPlanarShift) != 0;
        // The mark set by apHelper cancels the shape cost of the via step at a pin point.
        return bits(counted, fixedViaShift) != 0 && !(counted & apViaMark);
    case 4: return lower & (blockE << axis);
    case 5: return !useGuides || guideMark[nodeNum(mx, my, mz)] == 1;
    default: return false;
    }
}

int64_t rtTrGrid::nextPathCost(const Wave& w, Dir d) const
{
    // Apart from the block penalty and the turn, each surcharge scales with the length. A step of
    // 100 with the grid cost, outside the guides, costs 100 + 200 + 100 = 400. A block adds a
    // fixed amount, 64000 for a width of 100, and a turn adds 1, enough to prefer the straighter
    // of two otherwise equal paths.
    const int64_t t = edgeLength(w.x, w.y, w.z, d);
    int64_t c = w.pathCost + t;
    if (flagT(w.x, w.y, w.z, d, 0))
        c += 2 * t;
    if (flagT(w.x, w.y, w.z, d, 1))
        c += t * drcCostFactor;
    if (flagT(w.x, w.y, w.z, d, 2))
        c += t * markerCostFactor;
    if (flagT(w.x, w.y, w.z, d, 3))
        c += 8 * t;
    if (!flagT(w.x, w.y, w.z, d, 5))
        c += t;
    if (flagT(w.x, w.y, w.z, d, 4))
        c += 640 * int64_t(layerRules[size_t(w.z)].width);
    if ((w.lastDirs & 7) && d != (w.lastDirs & 7))
        c += 1;
    return c;
}

int64_t rtTrGrid::estCost(int x, int y, int z, const int* lo, const int* hi, Dir d) const
{
    const int64_t X = xs[size_t(x)], Y = ys[size_t(y)], Z = zs[size_t(z)];
    const int64_t dx = std::max<int64_t>({0, X - xs[size_t(hi[0])], xs[size_t(lo[0])] - X});
    const int64_t dy = std::max<int64_t>({0, Y - ys[size_t(hi[1])], ys[size_t(lo[1])] - Y});
    const int64_t dz = std::max<int64_t>({0, Z - zs[size_t(hi[2])], zs[size_t(lo[2])] - Z});
    // The bare distance to the target box, plus 1 for each axis still to cover that the last step
    // did not follow, since that takes a turn. 300 away in x and 200 in y after a step East gives
    // 500 + 1 = 501.
    int64_t e = dx + dy + dz;
    if (d != None) {
        e += dx > 0 && trAxis(d) != 0;
        e += dy > 0 && trAxis(d) != 1;
        e += dz > 0 && trAxis(d) != 2;
    }
    return e;
}

bool rtTrGrid::mazeIdx(const rtPoint3& p, Idx3& out) const
{
    if (p.z < 0 || p.z >= nz())
        return false;
    // The binary searches need xs and ys in ascending order. A point between grid lines is
    // refused, and out is written on success only.
    auto ix = std::lower_bound(xs.begin(), xs.end(), p.x);
    auto iy = std::lower_bound(ys.begin(), ys.end(), p.y);
    if (ix == xs.end() || *ix != p.x || iy == ys.end() || *iy != p.y)
        return false;
    out = {int(ix - xs.begin()), int(iy - ys.begin()), p.z};
    return true;
}

void rtTrGrid::clearSet(std::vector<uint8_t>& bytes, std::vector<uint64_t>& touched, size_t n)
{
    // Zeroes just the recorded entries, so the work follows the number of marks and not the grid's
    // size. This holds only if whoever writes a mark also records its index. After a size change
    // the whole array is made anew.
    if (bytes.size() == n) {
        for (uint64_t i : touched)
            if (i < n)
                bytes[size_t(i)] = 0;
    } else {
        bytes.assign(n, 0);
    }
    touched.clear();
}

bool rtTrGrid::search(std::vector<Idx3>& connected, const std::vector<Idx3>& targets, std::vector<Idx3>& path,
                      Idx3& boxLo, Idx3& boxHi, const cdb::Point& centre, int64_t& pops)
{
    int lo[3] = {nx() - 1, ny() - 1, nz() - 1}, hi[3] = {0, 0, 0};
    for (const Idx3& t : targets)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], t[size_t(k)]);
            hi[k] = std::max(hi[k], t[size_t(k)]);
        }
    // Has to come before lo is used as an index, since it is -1 on an empty axis.
    if (nx() == 0 || ny() == 0 || nz() == 0)
        return false;
    rtTrOpenList heap(*this, centre);
    auto distOf = [&](int x, int y) {
        return int(std::min<int64_t>(std::abs(int64_t(xs[size_t(x)]) - centre.x)
                                         + std::abs(int64_t(ys[size_t(y)]) - centre.y),
                                     INT32_MAX));
    };
    // A source that is itself a target needs no metal: the path is that one node, and connected
    // and the box stay unchanged.
    for (const Idx3& s : connected) {
        if (dstMark[nodeNum(s[0], s[1], s[2])]) {
            path.push_back(s);
            return true;
        }
        Wave w;
        w.x = s[0];
        w.y = s[1];
        w.z = s[2];
        w.cost = estCost(w.x, w.y, w.z, lo, hi, None);
        w.dist = distOf(w.x, w.y);
        heap.push(w);
    }
    // The target box's faces, for the estimate as estCost works it.
    const int64_t boxX0 = xs[size_t(lo[0])], boxX1 = xs[size_t(hi[0])];
    const int64_t boxY0 = ys[size_t(lo[1])], boxY1 = ys[size_t(hi[1])];
    const int64_t boxZ0 = zs[size_t(lo[2])], boxZ1 = zs[size_t(hi[2])];
    // Neighbours are reached by adding or subtracting these from n, which must agree with the
    // numbering of nodeNum.
    const uint64_t strideY = uint64_t(nx()), strideZ = uint64_t(nx()) * uint64_t(ny());
    const bool hardSkip = useGuides && hardGuides;
    // The order of pushing affects how ties fall in the heap, so changing it can change routes.
    static constexpr Dir order[] = {North, East, South, West, Up, Down};
    while (!heap.empty()) {
        const Wave w = heap.pop();
        const uint64_t n = nodeNum(w.x, w.y, w.z);
        if (backDir[n])
            continue;
        ++pops;
        if (popLog > 0) {
            std::fprintf(stderr, "ENGPOP %d,%d,z%d cost %lld path %lld dist %d\n", xs[size_t(w.x)], ys[size_t(w.y)],
                         w.z, static_cast<long long>(w.cost), static_cast<long long>(w.pathCost), w.dist);
            if (--popLog == 0)
                std::fputs("ENGPOP end\n", stderr);
        }
        const Dir last = Dir(w.lastDirs & 7);
        if (dstMark[n]) {
            // Back-trace: the entry's own two steps, then the settled marks.
            if (w.lastDirs == 0)
                return true;
            // Steps East, East, North from (0,0) give the path (2,1), (2,0), (0,0): target first,
            // then corners, source last. connected gets each node on the way except the source.
            Idx3 cur = {w.x, w.y, w.z};
            connected.push_back(cur);
            path.push_back(cur);
            Dir curDir = last;
            prevGrid(cur[0], cur[1], cur[2], last);
            if (!srcMark[nodeNum(cur[0], cur[1], cur[2])]) {
                // The parent gets its direction mark only when one of its children is expanded,
                // which need not have happened yet, so the entry's second step is used instead.
                const Dir s2 = Dir((w.lastDirs >> 3) & 7);
                if (s2 != None) {
                    connected.push_back(cur);
                    if (s2 != last)
                        path.push_back(cur);
                    prevGrid(cur[0], cur[1], cur[2], s2);
                    curDir = s2;
                }
            }
            for (;;) {
                const uint64_t c = nodeNum(cur[0], cur[1], cur[2]);
                if (srcMark[c])
                    break;
                const Dir b = Dir(backDir[c]);
                connected.push_back(cur);
                if (b == None)
                    break;
                if (b != curDir)
                    path.push_back(cur);
                curDir = b;
                prevGrid(cur[0], cur[1], cur[2], b);
            }
            path.push_back(cur);
            for (const Idx3& p : path)
                for (size_t k = 0; k < 3; ++k) {
                    boxLo[k] = std::min(boxLo[k], p[k]);
                    boxHi[k] = std::max(boxHi[k], p[k]);
                }
            return true;
        }
        // Children, with the step-cost rule worked from the two node words
        // (nextPathCost states the same rule for one step).
        const Dir s2 = Dir((w.lastDirs >> 3) & 7);
        uint64_t p = 0;
        if (s2 != None) {
            int px = w.x, py = w.y, pz = w.z;
            prevGrid(px, py, pz, last);
            p = nodeNum(px, py, pz);
            // The parent has been settled from another side. The back-trace would follow that mark
            // and not this entry's history, so the entry is dropped.
            if (backDir[p] && backDir[p] != s2)
                continue;
        }
        const uint64_t wn = nodes[n];
        const int64_t blockedCost = 640 * int64_t(layerRules[size_t(w.z)].width);
        for (Dir d : order) {
            if (last != None && d == 7 - last)
                continue;
            int mx = w.x, my = w.y, mz = w.z;
            trStep(mx, my, mz, d);
            if (!inGrid(mx, my, mz))
                continue;
            const int axis = trAxis(d);
            const bool up = trUpward(d);
            const uint64_t m = up ? n + (axis == 0 ? 1 : axis == 1 ? strideY : strideZ)
                                  : n - (axis == 0 ? 1 : axis == 1 ? strideY : strideZ);
            const uint64_t wm = nodes[m];
            const uint64_t lower = up ? wn : wm;
            if (!(lower & (edgeE << axis)))
                continue;
            // Nodes of the tree and settled nodes are not entered again. With hard guides an
            // unmarked node is shut off, while the margin's mark 2 lets it pass.
            if (srcMark[m] || backDir[m] || (hardSkip && guideMark[m] == 0))
                continue;
            const int64_t t = axis == 0 ? std::abs(xs[size_t(mx)] - xs[size_t(w.x)])
                : axis == 1             ? std::abs(ys[size_t(my)] - ys[size_t(w.y)])
                                        : std::abs(zs[size_t(mz)] - zs[size_t(w.z)]);
            // The same choice of node as in flagT; a change to the cost rule has to be made in
            // both places and in nextPathCost.
            const uint64_t counted = axis == 2 ? lower : wm;
            int64_t c = w.pathCost + t;
            if (lower & (costE << axis))
                c += 2 * t;
            if (axis == 2) {
                if (bits(counted, drcViaShift))
                    c += t * drcCostFactor;
                if (bits(counted, historyViaShift))
                    c += t * markerCostFactor;
                if (bits(counted, fixedViaShift) && !(counted & apViaMark))
                    c += 8 * t;
            } else {
                if (bits(counted, drcPlanarShift))
                    c += t * drcCostFactor;
                if (bits(counted, historyPlanarShift))
                    c += t * markerCostFactor;
                if (bits(counted, fixedPlanarShift))
                    c += 8 * t;
            }
            if (useGuides && guideMark[m] != 1)
                c += t;
            if (lower & (blockE << axis))
                c += blockedCost;
            if (last != None && d != last)
                c += 1;
            const int64_t X = xs[size_t(mx)], Y = ys[size_t(my)], Z = zs[size_t(mz)];
            const int64_t dx = std::max<int64_t>({0, X - boxX1, boxX0 - X});
            const int64_t dy = std::max<int64_t>({0, Y - boxY1, boxY0 - Y});
            const int64_t dz = std::max<int64_t>({0, Z - boxZ1, boxZ0 - Z});
            Wave child;
            child.x = mx;
            child.y = my;
            child.z = mz;
            child.pathCost = c;
            // The estimate is estCost written out for the step just taken. The sources are pushed
            // with estCost itself, so the two must stay equal.
            child.cost = c + dx + dy + dz + (dx > 0 && axis != 0) + (dy > 0 && axis != 1) + (dz > 0 && axis != 2);
            child.dist = distOf(mx, my);
            // The low three bits hold the newest step, the next three the one before. East then
            // North is 5 + 4 * 8 = 37; a further East gives 4 + 5 * 8 = 44, the oldest step being
            // cut off.
            child.lastDirs = uint8_t((d | (w.lastDirs << 3)) & 0x3F);
            // This mark settles the parent. It is written with the first child pushed, so an entry
            // with no usable neighbour leaves none, and the index is recorded for clearSet.
            if (s2 != None && !backDir[p]) {
                backDirSet.push_back(p);
                backDir[p] = s2;
            }
            heap.push(child);
        }
    }
    // The list ran empty. connected and the box are unchanged, which the caller's second try
    // relies on.
    return false;
}
