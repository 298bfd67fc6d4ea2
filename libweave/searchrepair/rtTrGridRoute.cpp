// Routing one net of a clip grid as a tree: from the pin farthest from the
// pins' centroid, the nearest unconnected pin is joined by one search at a
// time. Around the searches the net's own costs (its kept routing, its own
// pin shapes, the grid costs near its off-track access points) are lifted
// from the grid and put back afterwards.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "db_Net.h"
#include "rtRouteDB.h"
#include "rtTech.h"
#include "rtTrGrid.h"
#include "rtTrPatchArea.h"
#include "rtTrGridEnv.h"

namespace {

const char* rnName(const cdb::net* n) { return n && n->name() ? n->name() : "?"; }

// Whether a net is named in the search log switch.
bool rnLogged(const cdb::net* n)
{
    // Read once, at the first call. The commas around the list and around the name make it match
    // whole names: with the list n1,n12 the net n1 is looked up as ,n1, and does not hit n12.
    // Blanks count as part of a name.
    static const std::string list = [] {
        const char* v = std::getenv("ZEVOZEDAR_TRGRID_SEARCHLOG");
        return v ? std::string(",") + v + "," : std::string();
    }();
    if (list.empty() || !n || !n->name())
        return false;
    return list.find(std::string(",") + n->name() + ",") != std::string::npos;
}

// The pin-area switch: 1 on, 0 off, -1 unset (or not a number), when the
// grid's own flag decides.
bool rnPinAreaOn(bool gridFlag)
{
    static const int state = [] {
        const char* v = std::getenv("ZEVOZEDAR_TRGRID_PINAREA");
        if (!v)
            return -1;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        // Text with no digits, or with anything left after the number, counts as unset: 0 gives 0,
        // 2 gives 1, and 1x gives -1.
        return end == v || *end != '\0' ? -1 : n != 0 ? 1 : 0;
    }();
    return state < 0 ? gridFlag : state == 1;
}

} // namespace

// Walks from a node in direction d and clears or sets bit 12 on the edges ahead, down and up of
// each node whose distance from the start is at most maxLen. With nodes 40 apart and maxLen 100,
// those at 0, 40 and 80 are changed and the walk stops on arriving at 120.
void rtTrGrid::apGridHelper(int x, int y, int z, Dir d, int maxLen, bool set)
{
    if (maxLen < 0)
        return;
    int edge = d == East ? E : d == West ? W : d == North ? N : d == South ? S : d == Up ? U : D;
    int64_t sum = 0;
    for (;;) {
        if (!inGrid(x, y, z))
            return;
        setEdgeBit(x, y, z, edge, 12, set);
        setEdgeBit(x, y, z, D, 12, set);
        setEdgeBit(x, y, z, U, 12, set);
        const int len = edgeLength(x, y, z, d);
        nextGrid(x, y, z, d);
        if (!inGrid(x, y, z))
            return;
        sum += len;
        // A zero length ends the walk too; a direction that moves nowhere would otherwise keep it
        // on one node for ever.
        if (len == 0 || sum > maxLen)
            return;
    }
}

// Called in pairs around the searches, with restore false to lift and then true to put back. Both
// calls must get the same pinList, since the nodes are found again from it and not remembered.
void rtTrGrid::apHelper(const std::vector<std::vector<rtPoint3>>& pinList, bool restore)
{
    Idx3 at;
    for (const std::vector<rtPoint3>& pin : pinList)
        for (const rtPoint3& p : pin) {
            if (p.z + 1 >= nz() || !mazeIdx(p, at))
                continue;
            uint64_t& w = word(at[0], at[1], at[2]);
            // The mark makes the search leave out the fixed-shape cost of the via step up from
            // this node. A node whose up edge is absent or blocked gets no mark.
            if ((w & edgeU) && !(w & blockU))
                w = restore ? (w & ~apViaMark) : (w | apViaMark);
        }
    for (const std::vector<rtPoint3>& pin : pinList) {
        bool onTrack = false;
        for (const rtPoint3& p : pin) {
            if (p.z < 0 || p.z + 1 >= nz())
                continue;
            const LayerRules& above = layerRules[size_t(p.z) + 1];
            const rtTracks& t = above.layer ? above.layer->m_tracks[0] : rtTracks{};
            if (t.step <= 0)
                continue;
            // Tracks of a layer with dir 1 are counted by y, others by x. With start 100, step 200
            // and count 5, a coordinate of 500 has k = 2 and is on a track, while 1100 has k = 5
            // and lies past the last one.
            const int64_t c = above.dir == 1 ? p.y : p.x;
            const int64_t k = (c - t.start) / t.step;
            if (c >= t.start && (c - t.start) % t.step == 0 && k < t.count)
                onTrack = true;
        }
        if (onTrack)
            continue;
        for (const rtPoint3& p : pin) {
            if (p.z < 0 || p.z + 1 >= nz() || !mazeIdx({p.x, p.y, p.z + 1}, at))
                continue;
            const LayerRules& above = layerRules[size_t(p.z) + 1];
            const int maxLen = 10 * above.width;
            const bool hor = above.dir == 1;
            // The walks run both ways along the upper layer's direction, each up to ten wire
            // widths. restore goes in as set, so the first call clears the bits and the second
            // sets them on the same nodes.
            apGridHelper(at[0], at[1], at[2], hor ? West : North, maxLen, restore);
            apGridHelper(at[0], at[1], at[2], hor ? East : South, maxLen, restore);
        }
    }
}

// Connects the pins and the net's access points, leaving the result in out and in the net. False
// means a bad index or a pin that was not reached; in the second case the pieces found before the
// failure are still stored and costed.
bool rtTrGrid::routeNet(size_t netIdx, const std::vector<std::vector<rtPoint3>>& pinList,
                        const std::vector<rtGuide>& guides, Route& out)
{
    out = Route();
    if (netIdx >= nets.size())
        return false;
    Net& net = nets[netIdx];
    // 2. Pins as grid nodes.
    std::vector<std::vector<Idx3>> pinNodes;
    std::set<Idx3> pinNodeSet;
    Idx3 at;
    // Points that miss the grid lines are dropped. A pin left with no point drops out of the
    // routing altogether and does not count as unconnected.
    for (const std::vector<rtPoint3>& pin : pinList) {
        std::vector<Idx3> nodesOf;
        for (const rtPoint3& p : pin)
            if (mazeIdx(p, at))
                nodesOf.push_back(at);
        if (!nodesOf.empty())
            pinNodes.push_back(std::move(nodesOf));
    }
    // Each access point becomes a one-node pin of its own. They follow the real pins, so
    // firstApPin tells the two kinds apart for the area sums below.
    const size_t firstApPin = pinNodes.size();
    for (const rtPoint3& p : net.aps)
        if (mazeIdx(p, at))
            pinNodes.push_back({at});
    for (const auto& nodesOf : pinNodes)
        pinNodeSet.insert(nodesOf.begin(), nodesOf.end());
    // Nothing to join counts as routed. This return comes before any cost is lifted, so there is
    // nothing to put back.
    if (pinNodes.size() < 2) {
        out.routed = true;
        return true;
    }
    // 3. Metal already present at pin nodes.
    std::map<Idx3, int64_t> areaAt;
    std::vector<const Fixed*> own;
    ownPinShapes(net.net, own);
    if (rnPinAreaOn(pinArea)) {
        std::vector<Rect> rects;
        for (const Idx3& n : pinNodeSet) {
            const int64_t minArea = layerRules[size_t(n[2])].minArea;
            if (minArea <= 0)
                continue;
            const int X = xs[size_t(n[0])], Y = ys[size_t(n[1])];
            const Fixed* first = nullptr;
            for (const Fixed* f : own)
                if (f->cut == -1 && f->z == n[2] && X >= f->box.x1 && X <= f->box.x2 && Y >= f->box.y1
                    && Y <= f->box.y2) {
                    first = f;
                    break;
                }
            if (!first)
                continue;
            rects.clear();
            // Gathers the shapes that belong with the one found: same layer, owner and object and,
            // where there is an object, the same pin by samePin. Their area is capped at the
            // layer's minimum, so 8000 against a minimum of 5000 is entered as 5000.
            for (const Fixed* f : own)
                if (f->cut == -1 && f->z == n[2] && f->owner == first->owner && f->obj == first->obj
                    && (!first->obj || samePin(*f, *first)))
                    rects.push_back(f->box);
            const int64_t area = std::min(trMetalArea(rects), minArea);
            int64_t& e = areaAt[n];
            e = std::max(e, area);
        }
    }
    for (size_t i = firstApPin; i < pinNodes.size(); ++i) {
        const Idx3& n = pinNodes[i][0];
        const int X = xs[size_t(n[0])], Y = ys[size_t(n[1])];
        int64_t sum = 0;
        auto outside = [&](int x, int y) {
            return x < routeBox.x1 || x > routeBox.x2 || y < routeBox.y1 || y > routeBox.y2;
        };
        // Kept wires that end at the access point and have their other end outside the route box
        // already bring metal to it. Each counts width times length: a half width of 50 over 300
        // gives 30000.
        for (const Seg& s : net.extSegs) {
            if (s.z != n[2])
                continue;
            const bool atStart = s.x1 == X && s.y1 == Y, atEnd = s.x2 == X && s.y2 == Y;
            if ((atStart && outside(s.x2, s.y2)) || (atEnd && outside(s.x1, s.y1)))
                sum += 2 * int64_t(s.halfWidth) * (std::abs(int64_t(s.x2) - s.x1) + std::abs(int64_t(s.y2) - s.y1));
        }
        int64_t& e = areaAt[n];
        e = std::max(e, sum);
    }
    // 4. The net's own pin shapes stop repelling it.
    for (const Fixed* f : own) {
        // Otherwise the net would pay for coming near its own pins. The fixedAdd calls near the
        // end undo this from the same list, so own must not change in between.
        modMinSpacingCostPlanar(f->box, f->z, fixedSub, false);
        modEolSpacingCost(f->box, f->z, fixedSub);
    }
    // 5. Guides.
    const size_t count = nodes.size();
    // Without guides old marks may stay in guideMark, because flagT and search look at them only
    // when useGuides is set.
    useGuides = !guides.empty();
    if (useGuides) {
        clearSet(guideMark, guideSet, count);
        auto mark = [&](const Rect& r, int zlo, int zhi, uint8_t value, bool onlyEmpty) {
            int xlo, ylo, xhi, yhi;
            idxBox(r, xlo, ylo, xhi, yhi);
            for (int z = std::max(zlo, 0); z <= std::min(zhi, nz() - 1); ++z)
                for (int y = ylo; y <= yhi; ++y)
                    for (int x = xlo; x <= xhi; ++x) {
                        const uint64_t n = nodeNum(x, y, z);
                        if (onlyEmpty && guideMark[n])
                            continue;
                        if (!guideMark[n]) {
                            guideSet.push_back(n);
                            ++out.guideNodes;
                        }
                        guideMark[n] = value;
                    }
        };
        // The margin is marked 2 first, one layer further up and down as well, and the guides then
        // overwrite with 1. In a hard-guide search a node marked 2 may be entered but pays the
        // cost of being outside; one marked 0 is skipped.
        if (hardGuides && guideMargin > 0)
            for (const rtGuide& g : guides)
                mark(Rect(g.box.x1 - guideMargin, g.box.y1 - guideMargin, g.box.x2 + guideMargin,
                          g.box.y2 + guideMargin),
                     g.zlo - 1, g.zhi + 1, 2, true);
        for (const rtGuide& g : guides)
            mark(g.box, g.zlo, g.zhi, 1, false);
    }
    // 6-7. Open the access points; lift the kept routing.
    apHelper(pinList, false);
    // Between here and the matching drcAdd calls at the end there must be no return, or the kept
    // routing would stay missing from the grid's costs.
    for (const Seg& s : net.extSegs)
        modPathCost(s, drcSub);
    for (const Via& v : net.extVias)
        modPathCost(v, drcSub);
    for (const Patch& p : net.extPatches)
        modPatchCost(p.first, p.second, drcSub);
    // 8-9. Marks and targets.
    clearSet(srcMark, srcSet, count);
    clearSet(dstMark, dstSet, count);
    clearSet(backDir, backDirSet, count);
    std::set<size_t> unconnected;
    std::map<Idx3, std::set<size_t>> targetPins;
    for (size_t i = 0; i < pinNodes.size(); ++i) {
        unconnected.insert(i);
        for (const Idx3& n : pinNodes[i]) {
            // Several pins can share a node, so each node keeps the set of unconnected pins that
            // own it.
            targetPins[n].insert(i);
            const uint64_t k = nodeNum(n[0], n[1], n[2]);
            if (!dstMark[k]) {
                dstMark[k] = 1;
                dstSet.push_back(k);
            }
        }
    }
    // Takes a pin out of the open work. A node shared with another unconnected pin stays a target;
    // the entry and the mark go when the last owner leaves.
    auto leavePin = [&](size_t pin) {
        unconnected.erase(pin);
        for (const Idx3& n : pinNodes[pin]) {
            auto it = targetPins.find(n);
            if (it == targetPins.end())
                continue;
            it->second.erase(pin);
            if (it->second.empty()) {
                targetPins.erase(it);
                dstMark[nodeNum(n[0], n[1], n[2])] = 0;
            }
        }
    };
    // 10. The root: the pin node farthest from the pins' centroid.
    int64_t cx = 0, cy = 0, cz = 0, px = 0, py = 0;
    // Each pin counts once, by its first node, however many nodes it has.
    for (const auto& nodesOf : pinNodes) {
        cx += xs[size_t(nodesOf[0][0])];
        cy += ys[size_t(nodesOf[0][1])];
        cz += zs[size_t(nodesOf[0][2])];
    }
    const int64_t pc = int64_t(pinNodes.size());
    cx /= pc;
    cy /= pc;
    cz /= pc;
    px = cx;
    py = cy;
    const cdb::Point centre{static_cast<int>(px), static_cast<int>(py)};
    size_t root = 0;
    int64_t far = -1;
    for (size_t i = 0; i < pinNodes.size(); ++i)
        for (const Idx3& n : pinNodes[i]) {
            const int64_t d = std::abs(xs[size_t(n[0])] - cx) + std::abs(ys[size_t(n[1])] - cy)
                + std::abs(zs[size_t(n[2])] - cz);
            // Ties go to the later pin: with two pins at x 0 and 1000 on one row and layer the
            // centroid is 500, both are 500 away, and the second becomes the root.
            if (d >= far) {
                far = d;
                root = i;
            }
        }
    std::vector<Idx3> connected;
    // The box holds grid indexes and is widened by search with each path it traces. It stands for
    // the tree when the next pin is chosen.
    Idx3 boxLo = pinNodes[root][0], boxHi = pinNodes[root][0];
    for (const Idx3& n : pinNodes[root]) {
        connected.push_back(n);
        for (size_t k = 0; k < 3; ++k) {
            boxLo[k] = std::min(boxLo[k], n[k]);
            boxHi[k] = std::max(boxHi[k], n[k]);
        }
        const uint64_t key = nodeNum(n[0], n[1], n[2]);
        if (!srcMark[key]) {
            srcMark[key] = 1;
            srcSet.push_back(key);
        }
    }
    leavePin(root);

    const bool logged = rnLogged(net.net);
    auto nodeText = [&](const Idx3& n) {
        return std::to_string(xs[size_t(n[0])]) + "," + std::to_string(ys[size_t(n[1])]) + ",z"
            + std::to_string(n[2]);
    };
    std::vector<Seg> segs;
    std::vector<Via> vias;
    std::vector<Patch> patches;
    bool firstSearch = true;
    // 11. One search per pin.
    while (!unconnected.empty()) {
        clearSet(backDir, backDirSet, count);
        if (targetPins.empty())
            break;
        const Idx3* best = nullptr;
        int64_t bestDist = INT64_MAX;
        // Distance is measured in coordinates to the box around the tree: with the box from x 0 to
        // 400, a node at 700 on a covered row and layer is 300 away. The test is strict, so the
        // lowest index wins a tie.
        for (const auto& [n, owners] : targetPins) {
            auto outDist = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; };
            const int64_t d = outDist(xs[size_t(n[0])], xs[size_t(boxLo[0])], xs[size_t(boxHi[0])])
                + outDist(ys[size_t(n[1])], ys[size_t(boxLo[1])], ys[size_t(boxHi[1])])
                + outDist(zs[size_t(n[2])], zs[size_t(boxLo[2])], zs[size_t(boxHi[2])]);
            if (d < bestDist) {
                bestDist = d;
                best = &n;
                if (d == 0)
                    break;
            }
        }
        // The lowest-numbered owner of the node supplies the targets. They shape the estimate
        // only: the search stops at whichever marked node it takes first, and that may belong to
        // another pin.
        const size_t targetPin = *targetPins.at(*best).begin();
        const std::vector<Idx3>& targets = pinNodes[targetPin];
        ++out.searches;
        if (logged) {
            std::string srcText;
            for (size_t i = 0; i < connected.size() && i < 6; ++i) {
                // Appended in two steps: g++ 12 warns falsely on " " + string.
                srcText += ' ';
                srcText += nodeText(connected[i]);
            }
            std::fprintf(stderr, "SEARCH %s: %zu sources%s%s; target pin %zu:\n", rnName(net.net), connected.size(),
                         srcText.c_str(), connected.size() > 6 ? " ..." : "", targetPin);
            for (const Idx3& n : targets) {
                std::string edges;
                for (Dir d : {East, West, North, South, Up, Down})
                    edges += std::string(" ") + "?DSWENU"[d]
                        + (!hasEdgeT(n[0], n[1], n[2], d) ? "-" : flagT(n[0], n[1], n[2], d, 4) ? "b" : "+");
                const uint64_t k = nodeNum(n[0], n[1], n[2]);
                std::fprintf(stderr, "SEARCH   point %s dst %d src %d edges%s bits %llx\n", nodeText(n).c_str(),
                             int(dstMark[k]), int(srcMark[k]), edges.c_str(),
                             static_cast<unsigned long long>(nodes[k]));
            }
            popLog = firstSearch ? 200 : 0;
        }
        std::vector<Idx3> path;
        int64_t pops = 0;
        bool found = search(connected, targets, path, boxLo, boxHi, centre, pops);
        // A failure within hard guides is tried once more with the guides only as a cost. The
        // settled marks have to go first; connected and the box are used again, as a failed search
        // leaves them alone.
        if (!found && useGuides && hardGuides) {
            clearSet(backDir, backDirSet, count);
            path.clear();
            hardGuides = false;
            found = search(connected, targets, path, boxLo, boxHi, centre, pops);
            hardGuides = true;
            ++out.searches;
        }
        popLog = 0;
        out.searchNodes += pops;
        if (logged) {
            std::string corners;
            for (const Idx3& n : path) {
                corners += ' ';
                corners += nodeText(n);
            }
            std::fprintf(stderr, "SEARCH   %s, %lld nodes, path%s\n", found ? "found" : "failed",
                         static_cast<long long>(pops), corners.c_str());
        }
        // The pins still open stay in unconnected, which makes the result false. Leaving the loop
        // and not the method lets the lifted costs be put back.
        if (!found)
            break;
        // Blocked steps, and the step-cost terms for the log.
        bool blocked = false, blockedFirstLeg = false;
        int64_t terms[6] = {0, 0, 0, 0, 0, 0}, blockedSteps = 0, steps = 0;
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            // The path runs from the reached target back to the tree and holds only its ends and
            // corners, so each leg is walked node by node, and leg 0 is the one at the pin.
            Idx3 a = path[k];
            const Idx3& b = path[k + 1];
            while (a != b) {
                Dir d = None;
                if (b[0] != a[0])
                    d = b[0] > a[0] ? East : West;
                else if (b[1] != a[1])
                    d = b[1] > a[1] ? North : South;
                else
                    d = b[2] > a[2] ? Up : Down;
                const int64_t t = edgeLength(a[0], a[1], a[2], d);
                if (flagT(a[0], a[1], a[2], d, 4)) {
                    blocked = true;
                    ++blockedSteps;
                    if (k == 0)
                        blockedFirstLeg = true;
                }
                if (logged) {
                    terms[0] += t;
                    terms[1] += flagT(a[0], a[1], a[2], d, 0) ? 2 * t : 0;
                    terms[2] += flagT(a[0], a[1], a[2], d, 1) ? t * drcCostFactor : 0;
                    terms[3] += flagT(a[0], a[1], a[2], d, 2) ? t * markerCostFactor : 0;
                    terms[4] += flagT(a[0], a[1], a[2], d, 3) ? 8 * t : 0;
                    terms[5] += flagT(a[0], a[1], a[2], d, 5) ? 0 : t;
                }
                ++steps;
                nextGrid(a[0], a[1], a[2], d);
            }
        }
        if (logged)
            std::fprintf(stderr,
                         "SEARCH   path cost: length %lld, grid %lld, drc %lld, marker %lld, shape %lld, guide %lld, "
                         "blocked steps %lld, %lld steps\n",
                         static_cast<long long>(terms[0]), static_cast<long long>(terms[1]),
                         static_cast<long long>(terms[2]), static_cast<long long>(terms[3]),
                         static_cast<long long>(terms[4]), static_cast<long long>(terms[5]),
                         static_cast<long long>(blockedSteps), static_cast<long long>(steps));
        if (blocked) {
            ++out.blockedPaths;
            out.blockedAtPin += blockedFirstLeg;
            out.blockedNodes += pops;
        }
        const Idx3 reached = path.front();
        if (auto it = targetPins.find(reached); it != targetPins.end()) {
            // Copied because leavePin erases from this set and may remove the map entry while the
            // loop runs. All pins owning the reached node are finished at once, without searches
            // of their own.
            const std::set<size_t> owners = it->second;
            for (size_t pin : owners)
                leavePin(pin);
        }
        // The first search could start from any node of the root pin. From now on only nodes on
        // the found path are sources, so later branches leave from the routed tree and not from an
        // unused root node.
        if (firstSearch) {
            for (const Idx3& n : connected)
                srcMark[nodeNum(n[0], n[1], n[2])] = 0;
            connected.clear();
            if (path.size() == 1) {
                connected.push_back(path[0]);
                const uint64_t k = nodeNum(path[0][0], path[0][1], path[0][2]);
                srcMark[k] = 1;
                srcSet.push_back(k);
            }
        }
        std::vector<Idx3> onPath;
        for (size_t k = 0; k < path.size(); ++k) {
            Idx3 a = path[k];
            onPath.push_back(a);
            if (k + 1 == path.size())
                break;
            const Idx3& b = path[k + 1];
            while (a != b) {
                for (size_t i = 0; i < 3; ++i)
                    if (a[i] != b[i]) {
                        a[i] += b[i] > a[i] ? 1 : -1;
                        break;
                    }
                onPath.push_back(a);
            }
        }
        for (const Idx3& n : onPath) {
            const uint64_t k = nodeNum(n[0], n[1], n[2]);
            if (!srcMark[k]) {
                srcMark[k] = 1;
                srcSet.push_back(k);
            }
        }
        // Corners enter twice, as the end of one leg and the start of the next. The sorted order
        // also fixes the order in which the next search pushes its sources.
        std::sort(onPath.begin(), onPath.end());
        onPath.erase(std::unique(onPath.begin(), onPath.end()), onPath.end());
        // After the first search the reached node is in connected already, put there by the
        // back-trace or as a source, so it is not added again.
        for (const Idx3& n : onPath)
            if (firstSearch || n != reached)
                connected.push_back(n);
        firstSearch = false;
        // Pieces of the path.
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            const Idx3& a = path[k];
            const Idx3& b = path[k + 1];
            if (a[2] == b[2] && (a[0] != b[0] || a[1] != b[1])) {
                const Idx3& lo = std::min(a, b);
                const Idx3& hi = std::max(a, b);
                Seg s;
                s.z = a[2];
                s.x1 = xs[size_t(lo[0])];
                s.y1 = ys[size_t(lo[1])];
                s.x2 = xs[size_t(hi[0])];
                s.y2 = ys[size_t(hi[1])];
                s.halfWidth = layerRules[size_t(s.z)].width / 2;
                // A wire end on a pin node stops at the node; any other end runs on by half the
                // width, 50 for a width of 100.
                s.beginExt = pinNodeSet.count(lo) ? 0 : s.halfWidth;
                s.endExt = pinNodeSet.count(hi) ? 0 : s.halfWidth;
                segs.push_back(s);
            } else if (a[2] != b[2] && a[0] == b[0] && a[1] == b[1]) {
                // A leg from z 1 to z 4 gives vias at 1, 2 and 3, each numbered by its lower
                // layer. An entry in apVias for that node goes before the layer's default, and
                // past the end of m_cuts the via is null.
                for (int z = std::min(a[2], b[2]); z < std::max(a[2], b[2]); ++z) {
                    Via v;
                    v.z = z;
                    v.x = xs[size_t(a[0])];
                    v.y = ys[size_t(a[1])];
                    auto it = apVias.find(nodeNum(a[0], a[1], z));
                    v.via = it != apVias.end()                 ? it->second
                        : size_t(z) < tech->m_cuts.size() ? tech->m_cuts[size_t(z)].via
                                                          : nullptr;
                    vias.push_back(v);
                }
            }
        }
        patchMinArea(path, areaAt, patches);
    }
    // 12. The new routing and its costs; the lifted costs put back.
    for (const Seg& s : segs)
        modPathCost(s, drcAdd);
    // The new pieces are costed only after all searches, so one branch does not push away another
    // branch of the same net.
    for (const Via& v : vias)
        modPathCost(v, drcAdd);
    for (const Patch& p : patches)
        modPatchCost(p.first, p.second, drcAdd);
    // The copies come before the moves into out, which would leave the local lists empty. What the
    // net held before is replaced without its costs being taken out here.
    net.segs = segs;
    net.vias = vias;
    net.patches = patches;
    out.segs = std::move(segs);
    out.vias = std::move(vias);
    out.patches = std::move(patches);
    // Undoes the lifting with the arguments used before; this runs after a failed search as well.
    for (const Fixed* f : own) {
        modMinSpacingCostPlanar(f->box, f->z, fixedAdd, false);
        modEolSpacingCost(f->box, f->z, fixedAdd);
    }
    useGuides = false;
    apHelper(pinList, true);
    for (const Seg& s : net.extSegs)
        modPathCost(s, drcAdd);
    for (const Via& v : net.extVias)
        modPathCost(v, drcAdd);
    for (const Patch& p : net.extPatches)
        modPatchCost(p.first, p.second, drcAdd);
    out.routed = unconnected.empty();
    return out.routed;
}
