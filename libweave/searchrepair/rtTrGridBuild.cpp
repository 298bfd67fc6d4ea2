// Building a clip grid: route box and halo, the clip nets' routing cut at the
// box, splitting of given routing into connected parts, the grid lines,
// edges with their grid costs, and the access points.

#include <algorithm>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "db_Net.h"
#include "db_Via.h"
#include "rtRoute3D.h"
#include "rtTech.h"
#include "rtTrGrid.h"
#include "rtTrGridEnv.h"

namespace {

// Closed comparison, so rectangles sharing only an edge or a corner touch. splitParts relies on
// this to join wires that merely abut.
bool bdTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

bool bdSameXform(const cdb::transform& a, const cdb::transform& b)
{
    return a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2 && a.m3 == b.m3 && a.tx == b.tx && a.ty == b.ty;
}

// Union-find over item indexes.
struct BdSets {
    std::vector<size_t> up;
    explicit BdSets(size_t n) : up(n) { std::iota(up.begin(), up.end(), size_t(0)); }
    // Follows the links to the root and shortens the path on the way by pointing each visited item
    // at its grandparent.
    size_t find(size_t i)
    {
        while (up[i] != i)
            i = up[i] = up[up[i]];
        return i;
    }
    void join(size_t a, size_t b)
    {
        a = find(a);
        b = find(b);
        // The larger root is hung under the smaller, so a set's root is its lowest item index,
        // whatever the order of the joins.
        if (a != b)
            up[std::max(a, b)] = std::min(a, b);
    }
};

// Whether a net is named in the split log switch (a comma-separated list).
bool bdSplitLogged(const cdb::net* n)
{
    // Read once per process. Commas are put round the list and round the name so that only whole
    // names match: the list "ab,c" becomes ",ab,c," and does not contain ",a,".
    static const std::string list = [] {
        const char* v = std::getenv("ZEVOZEDAR_TRGRID_SPLITLOG");
        return v ? std::string(",") + v + "," : std::string();
    }();
    if (list.empty() || !n || !n->name())
        return false;
    return list.find(std::string(",") + n->name() + ",") != std::string::npos;
}

} // namespace

// The order of the steps matters. The nets must be complete and split before initCoords draws
// lines from them, the lines must stand before initNodes sizes the nodes, and the edges and access
// points are set on those nodes. Lists left from an earlier build are emptied first, so one grid
// can be built again.
void rtTrGrid::build(cdb::cellView* cv, const rtFixedShapes* fixed, const Rect& box, int halo,
                     const std::vector<rtPoint3>& points, bool dropRoute, const std::vector<ApInfo>* apInfo,
                     const Given* given)
{
    routeBox = box;
    // The halo is added in 64 bits and clamped, so a box close to the int limits gets a cut-off
    // halo instead of a wrapped one.
    auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    extBox = Rect(clamp(int64_t(box.x1) - halo), clamp(int64_t(box.y1) - halo), clamp(int64_t(box.x2) + halo),
                  clamp(int64_t(box.y2) + halo));
    nets.clear();
    fixedShapes.clear();
    instPins.clear();
    pins.clear();
    specialShapes.clear();
    stubs.clear();
    buildStats = {};
    historyPlanarSet.clear();
    historyViaSet.clear();
    if (cv)
        collect(cv, fixed);
    // Nets that have given parts but no entry yet are appended, so parts are not lost for lack of
    // routing in the clip. A net with an empty parts list is not added.
    if (given) {
        std::vector<const cdb::net*> added;
        for (const auto& [net, parts] : *given)
            if (!parts.empty() && netIndex(net) < 0)
                added.push_back(net);
        // By name, not by address: the order of the nets is the order they
        // are routed in, which must not change from run to run.
        std::sort(added.begin(), added.end(), [](const cdb::net* a, const cdb::net* b) {
            const char* na = a && a->name() ? a->name() : "";
            const char* nb = b && b->name() ? b->name() : "";
            const int c = std::strcmp(na, nb);
            // The address decides only between nets whose names are equal or both missing.
            return c != 0 ? c < 0 : std::less<const cdb::net*>()(a, b);
        });
        for (const cdb::net* n : added) {
            nets.emplace_back();
            nets.back().net = n;
        }
        static const bool split = rtTrEnvLong("ZEVOZEDAR_TRGRID_SPLIT", 1) != 0;
        if (split) {
            splitParts(*given);
        } else {
            for (Net& n : nets) {
                auto it = given->find(n.net);
                n.parts.resize(it == given->end() ? 0 : it->second.size());
                std::iota(n.parts.begin(), n.parts.end(), 0);
            }
        }
    }
    // Dropped only after the split, so the old routing still decides which parts belong together.
    // The pieces outside the box and the access points on its border are kept.
    if (dropRoute)
        for (Net& n : nets) {
            n.segs.clear();
            n.vias.clear();
            n.patches.clear();
        }
    CoordMap xmap, ymap;
    initCoords(points, xmap, ymap);
    xs.clear();
    ys.clear();
    // xs and ys must come out ascending, since idxBox bisects them, and in the same order as the
    // maps, since initEdges pairs each line with its keys by position.
    for (const auto& [c, keys] : xmap)
        xs.push_back(c);
    for (const auto& [c, keys] : ymap)
        ys.push_back(c);
    initNodes();
    const size_t n = nodes.size();
    clearSet(backDir, backDirSet, n);
    clearSet(srcMark, srcSet, n);
    clearSet(dstMark, dstSet, n);
    clearSet(guideMark, guideSet, n);
    initEdges(xmap, ymap);
    // The first cost pass runs with apVias empty and apViasPlaced false; initAccess then picks the
    // vias, and the second pass runs with them in place. initAccess must follow initEdges, because
    // it reads and sets flags on finished nodes.
    apVias.clear();
    apViasPlaced = false;
    initCosts(0);
    initAccess(points, apInfo);
    apViasPlaced = true;
    initCosts(1);
}

// Sorts a piece into parts inside and outside the box. New ends made by a cut get the extension
// ext, original ends keep their own. The piece has to run from its lower to its higher end.
void rtTrGrid::cutAtBox(const Rect& box, int ext, const Seg& seg, std::vector<Seg>& inside,
                        std::vector<Seg>& outside, bool halfOpen)
{
    // Worked on a vertical piece; a horizontal one has its axes exchanged.
    const bool vertical = seg.x1 == seg.x2;
    const int c = vertical ? seg.x1 : seg.y1;
    const int a1 = vertical ? seg.y1 : seg.x1, a2 = vertical ? seg.y2 : seg.x2;
    const int clo = vertical ? box.x1 : box.y1, chi = vertical ? box.x2 : box.y2;
    const int lo = vertical ? box.y1 : box.x1, hi = vertical ? box.y2 : box.x2;
    auto make = [&](int from, int to, int bext, int eext) {
        Seg s = seg;
        (vertical ? s.y1 : s.x1) = from;
        (vertical ? s.y2 : s.x2) = to;
        s.beginExt = bext;
        s.endExt = eext;
        return s;
    };
    if (c < clo) {
        outside.push_back(seg);
        return;
    }
    // A line beyond the high side is outside. With halfOpen the side itself counts as beyond,
    // except for a piece lying on it that stays within the box's span, which remains inside.
    if (halfOpen ? c >= chi : c > chi) {
        if (halfOpen && c == chi && a1 >= lo && a2 <= hi)
            inside.push_back(seg);
        else
            outside.push_back(seg);
        return;
    }
    bool any = false;
    // A piece from -200 to 1200 with own extensions 50, a box from 0 to 1000 and ext 35 gives
    // three parts: -200 to 0 with 50 and 35, 0 to 1000 with 35 twice, and 1000 to 1200 with 35 and
    // 50.
    if (a1 < std::min(lo, a2)) {
        const int to = std::min(lo, a2);
        outside.push_back(make(a1, to, seg.beginExt, a2 > lo ? ext : seg.endExt));
        any = true;
    }
    const int wlo = std::max(lo, a1), whi = std::min(hi, a2);
    if (wlo < whi) {
        inside.push_back(make(wlo, whi, a1 < lo ? ext : seg.beginExt, a2 > hi ? ext : seg.endExt));
        any = true;
    }
    if (a2 > std::max(hi, a1)) {
        outside.push_back(make(std::max(hi, a1), a2, a1 < hi ? ext : seg.beginExt, seg.endExt));
        any = true;
    }
    // A zero-length piece passes none of the three tests above, so it is sorted here by its
    // position and not lost.
    if (!any)
        (a1 >= lo && a2 <= hi ? inside : outside).push_back(seg);
}

// Cuts one piece at the route box and stores both sides. Where an outside part ends on the border
// an access point is added, which keeps the net tied to its routing beyond the box. Half the
// layer's width serves as the extension at the cuts.
void rtTrGrid::addSeg(Net& net, const Seg& seg)
{
    std::vector<Seg> inside, outside;
    const int ext = seg.z >= 0 && seg.z < nz() ? layerRules[size_t(seg.z)].width / 2 : 0;
    cutAtBox(routeBox, ext, seg, inside, outside, halfOpen);
    net.segs.insert(net.segs.end(), inside.begin(), inside.end());
    auto addPin = [&](int x, int y) {
        const rtPoint3 p{x, y, seg.z};
        // Two pieces reaching the same border point on one layer must give one access point, so
        // duplicates are skipped.
        if (std::find(net.aps.begin(), net.aps.end(), p) == net.aps.end())
            net.aps.push_back(p);
    };
    const Rect& b = routeBox;
    for (const Seg& s : outside) {
        net.extSegs.push_back(s);
        if (s.x1 != s.x2) {
            // A piece from x -200 to 300 and a box starting at 0 leave an outside part from -200
            // to 0, whose high end equals b.x1 and becomes the point. Pieces that merely end on
            // the border without being cut are caught as well.
            if (s.y1 >= b.y1 && s.y1 <= b.y2) {
                if (s.x1 == b.x2)
                    addPin(s.x1, s.y1);
                else if (s.x2 == b.x1)
                    addPin(s.x2, s.y1);
            }
        } else if (s.x1 >= b.x1 && s.x1 <= b.x2) {
            if (s.y1 == b.y2)
                addPin(s.x1, s.y1);
            else if (s.y2 == b.y1)
                addPin(s.x1, s.y2);
        }
    }
}

// Splits each net into groups of connected items, each with its own entry in nets. The first group
// takes the old place and the others go to the end. The count is fixed beforehand, so appended
// entries are not split again.
void rtTrGrid::splitParts(const Given& given)
{
    const size_t count = nets.size();
    for (size_t ni = 0; ni < count; ++ni) {
        auto git = given.find(nets[ni].net);
        const std::vector<std::vector<Patch>>* parts = git == given.end() ? nullptr : &git->second;
        const size_t k = parts ? parts->size() : 0;
        auto numberParts = [&](Net& n) {
            n.parts.resize(k);
            std::iota(n.parts.begin(), n.parts.end(), 0);
        };
        // Nets listed in wholeNets stay in one entry, with their given parts simply numbered from
        // 0.
        if (wholeNets && wholeNets->count(nets[ni].net)) {
            numberParts(nets[ni]);
            continue;
        }
        // Items: segs, vias, patches, access points, given parts; each a
        // list of shapes (layer, rectangle).
        const Net& net = nets[ni];
        // The position of an item is its identity from here on: the groups are handed back further
        // down by counting through the same lists in the same order. A change of the order must be
        // made in both places.
        std::vector<std::vector<Patch>> items;
        std::vector<bool> isGiven;
        for (const Seg& s : net.segs) {
            items.push_back({{s.z, s.box()}});
            isGiven.push_back(false);
        }
        for (const Via& v : net.vias) {
            Rect bottom, top;
            viaShapes(v.via, v.z, cdb::Point(v.x, v.y), bottom, top, nullptr);
            std::vector<Patch> shapes;
            if (!bottom.isEmpty())
                shapes.push_back({v.z, bottom});
            if (!top.isEmpty())
                shapes.push_back({v.z + 1, top});
            // Pushed even when the via has no shapes, because a missing item would shift the
            // positions of those after it.
            items.push_back(shapes);
            isGiven.push_back(false);
        }
        for (const Patch& p : net.patches) {
            items.push_back({p});
            isGiven.push_back(false);
        }
        // An access point stands in as a square of the layer's width, so it touches wires ending
        // there. Width 70 at (1000,500) gives (965,465,1035,535).
        for (const rtPoint3& p : net.aps) {
            const int hw = p.z >= 0 && p.z < nz() ? layerRules[size_t(p.z)].width / 2 : 0;
            items.push_back({{p.z, Rect(p.x - hw, p.y - hw, p.x + hw, p.y + hw)}});
            isGiven.push_back(false);
        }
        const size_t firstGiven = items.size();
        for (size_t g = 0; g < k; ++g) {
            items.push_back((*parts)[g]);
            isGiven.push_back(true);
        }
        BdSets sets(items.size());
        std::vector<bool> joined(items.size(), false);
        for (size_t a = 0; a < items.size(); ++a)
            for (size_t b = a + 1; b < items.size(); ++b) {
                // Given parts are not joined directly with each other. Two of them share a group
                // through routing or an access point that links them, or when neither is touched
                // by anything.
                if (isGiven[a] && isGiven[b])
                    continue;
                bool meet = false;
                for (const Patch& p : items[a]) {
                    for (const Patch& q : items[b])
                        if (p.first == q.first && bdTouch(p.second, q.second)) {
                            meet = true;
                            break;
                        }
                    if (meet)
                        break;
                }
                if (meet) {
                    sets.join(a, b);
                    joined[a] = joined[b] = true;
                }
            }
        if (bdSplitLogged(net.net)) {
            const size_t nSegs = net.segs.size(), nVias = net.vias.size(), nPatches = net.patches.size(),
                         nAps = net.aps.size();
            for (size_t i = 0; i < items.size(); ++i) {
                const char* kind = i < nSegs                        ? "seg"
                    : i < nSegs + nVias                              ? "via"
                    : i < nSegs + nVias + nPatches                   ? "patch"
                    : i < nSegs + nVias + nPatches + nAps            ? "boundary"
                                                                     : "pin";
                std::string shapes;
                char buf[96];
                for (const Patch& p : items[i]) {
                    std::snprintf(buf, sizeof buf, " z%d %d,%d %d,%d", p.first, p.second.x1, p.second.y1,
                                  p.second.x2, p.second.y2);
                    shapes.append(buf);
                }
                std::fprintf(stderr, "SPLIT %s box %d,%d: %s %zu root %zu:%s\n", net.net->name(), routeBox.x1,
                             routeBox.y1, kind, i, sets.find(i), shapes.c_str());
            }
            for (const Seg& s : net.extSegs)
                std::fprintf(stderr, "SPLIT %s box %d,%d: ext seg z%d %d,%d %d,%d\n", net.net->name(), routeBox.x1,
                             routeBox.y1, s.z, s.x1, s.y1, s.x2, s.y2);
        }
        // Groups are numbered from 0 in the order of their first item, so the result does not
        // depend on the order of the joins.
        std::vector<size_t> compOf(items.size(), 0);
        std::map<size_t, size_t> number;
        for (size_t i = 0; i < items.size(); ++i) {
            // A given part that nothing touches goes to group 0 instead of an entry of its own, so
            // it stays with the net's first group and can still be connected to it.
            if (isGiven[i] && !joined[i]) {
                compOf[i] = 0;
                // The map is empty here only if the net has no routing and no access points. Its
                // parts then cannot have been joined and all land in group 0; the placeholder key,
                // which no item index can equal, keeps that number taken.
                if (number.empty())
                    number[SIZE_MAX] = 0;
                continue;
            }
            auto [it, fresh] = number.emplace(sets.find(i), number.size());
            compOf[i] = it->second;
        }
        const size_t comps = std::max<size_t>(number.size(), 1);
        // A single group needs no split; the entry stays as it is and only gets its parts
        // numbered.
        if (comps == 1) {
            numberParts(nets[ni]);
            continue;
        }
        // From here the entry is emptied and only old may be read; the reference net must not be
        // used any more, and the push_back below may move the whole array.
        Net old = std::move(nets[ni]);
        std::vector<Net> out(comps);
        for (Net& n : out)
            n.net = old.net;
        size_t item = 0;
        for (const Seg& s : old.segs)
            out[compOf[item++]].segs.push_back(s);
        for (const Via& v : old.vias)
            out[compOf[item++]].vias.push_back(v);
        for (const Patch& p : old.patches)
            out[compOf[item++]].patches.push_back(p);
        for (const rtPoint3& p : old.aps)
            out[compOf[item++]].aps.push_back(p);
        for (size_t g = 0; g < k; ++g)
            out[compOf[firstGiven + g]].parts.push_back(int(g));
        // Vias and patches outside the box are not traced to a group and stay with the first
        // entry. Only the outer segments are assigned, by the access point at one of their ends.
        out[0].extVias = std::move(old.extVias);
        out[0].extPatches = std::move(old.extPatches);
        for (const Seg& s : old.extSegs) {
            size_t to = 0;
            for (size_t a = 0; a < old.aps.size(); ++a) {
                const rtPoint3& p = old.aps[a];
                if (p.z == s.z && ((p.x == s.x1 && p.y == s.y1) || (p.x == s.x2 && p.y == s.y2))) {
                    // The access points follow segments, vias and patches in the item order, so
                    // their offset is the sum of those three counts. Without a matching point the
                    // segment stays in group 0.
                    to = compOf[old.segs.size() + old.vias.size() + old.patches.size() + a];
                    break;
                }
            }
            out[to].extSegs.push_back(s);
        }
        nets[ni] = std::move(out[0]);
        for (size_t c = 1; c < comps; ++c)
            nets.push_back(std::move(out[c]));
    }
}

// A layer asks for a line across its own direction only: a y line if it is horizontal, an x line
// otherwise. emplace does not overwrite, so a line already marked as a track of this layer keeps
// that mark.
void rtTrGrid::addPrefCoord(int z, const rtPoint3& point, CoordMap& xmap, CoordMap& ymap) const
{
    if (z < 0 || z >= nz())
        return;
    if (layerRules[size_t(z)].dir == 1)
        ymap[point.y].emplace(z, false);
    else
        xmap[point.x].emplace(z, false);
}

// Gathers the grid lines. Each coordinate carries the layers that want it, and the bool tells
// whether it is one of that layer's tracks. initEdges later draws edges only where the key of the
// right layer is present.
void rtTrGrid::initCoords(const std::vector<rtPoint3>& points, CoordMap& xmap, CoordMap& ymap) const
{
    // The sides of the route box and halo are entered under layer -1, which matches no real layer.
    // They exist as lines but give no edges unless a layer asks for the same coordinate.
    for (int y : {routeBox.y1, routeBox.y2, extBox.y1, extBox.y2})
        ymap[y].emplace(-1, false);
    for (int x : {routeBox.x1, routeBox.x2, extBox.x1, extBox.x2})
        xmap[x].emplace(-1, false);
    const int layers = nz();
    // The neighbour whose lines cross the layer's wires: the layer above, or for the topmost the
    // one below. With three layers 0, 1 and 2 map to 1, 2 and 1.
    auto above = [layers](int z) { return layers <= 1 ? 0 : z + 1 < layers ? z + 1 : z - 1; };
    for (const Net& n : nets) {
        for (const std::vector<Seg>* list : {&n.extSegs, &n.segs})
            for (const Seg& s : *list) {
                if (s.z < 0 || s.z >= layers)
                    continue;
                const bool vertical = s.x1 == s.x2;
                const bool preferred = vertical != (layerRules[size_t(s.z)].dir == 1);
                // A vertical piece on a vertical layer 1 of three puts its x under 1 and its end
                // ys under 2. On a horizontal layer 0 it runs against the preferred direction, so
                // the keys swap: its x goes under 1 and its end ys under 0.
                const int fixedKey = preferred ? s.z : above(s.z), endKey = preferred ? above(s.z) : s.z;
                if (vertical) {
                    xmap[s.x1].emplace(fixedKey, false);
                    ymap[s.y1].emplace(endKey, false);
                    ymap[s.y2].emplace(endKey, false);
                } else {
                    ymap[s.y1].emplace(fixedKey, false);
                    xmap[s.x1].emplace(endKey, false);
                    xmap[s.x2].emplace(endKey, false);
                }
            }
        for (const std::vector<Via>* list : {&n.extVias, &n.vias})
            for (const Via& v : *list) {
                addPrefCoord(v.z, {v.x, v.y, v.z}, xmap, ymap);
                addPrefCoord(v.z + 1, {v.x, v.y, v.z + 1}, xmap, ymap);
            }
        for (const rtPoint3& p : n.aps)
            if (p.z >= 0 && p.z < layers) {
                addPrefCoord(p.z, p, xmap, ymap);
                addPrefCoord(above(p.z), p, xmap, ymap);
            }
    }
    for (const rtPoint3& p : points)
        if (p.z >= 0 && p.z < layers) {
            addPrefCoord(p.z, p, xmap, ymap);
            addPrefCoord(above(p.z), p, xmap, ymap);
        }
    for (int z = 0; z < layers; ++z) {
        const rtLayer* l = layerRules[size_t(z)].layer;
        if (!l)
            continue;
        const rtTracks& t = l->m_tracks[0];
        if (t.step <= 0 || t.count <= 0)
            continue;
        const bool hor = layerRules[size_t(z)].dir == 1;
        const int64_t lowBound = hor ? extBox.y1 : extBox.x1, highBound = hor ? extBox.y2 : extBox.x2;
        // Rounds up to the first track not below the low bound. With start 50, step 100 and bound
        // 220 this is (170 + 99) / 100 = 2, the track at 250. The high bound is exclusive, so a
        // track exactly on it is not added here.
        int64_t k = lowBound <= t.start ? 0 : (lowBound - t.start + t.step - 1) / t.step;
        for (; k < t.count; ++k) {
            const int64_t c = int64_t(t.start) + k * t.step;
            if (c >= highBound)
                break;
            (hor ? ymap : xmap)[int(c)][z] = true;
        }
    }
}

// Turns the layer keys of the lines into edges. A line keyed by the layer itself gives edges in
// its preferred direction, and one keyed by the neighbour gives edges across it. Edges off the
// tracks get the grid cost flag.
void rtTrGrid::initEdges(const CoordMap& xmap, const CoordMap& ymap)
{
    std::vector<const std::map<int, bool>*> xk, yk;
    for (const auto& [c, keys] : xmap)
        xk.push_back(&keys);
    for (const auto& [c, keys] : ymap)
        yk.push_back(&keys);
    auto has = [](const std::map<int, bool>* m, int k) { return m->count(k) != 0; };
    auto track = [](const std::map<int, bool>* m, int k) {
        auto it = m->find(k);
        return it != m->end() && it->second;
    };
    for (int i = 0; i < nz(); ++i) {
        // With a single layer this is -1, and the tests of g below then leave out the edges across
        // the preferred direction.
        const int g = i + 1 < nz() ? i + 1 : i - 1;
        const bool hor = layerRules[size_t(i)].dir == 1;
        for (int y = 0; y < ny(); ++y)
            for (int x = 0; x < nx(); ++x) {
                const auto* xm = xk[size_t(x)];
                const auto* ym = yk[size_t(y)];
                if (hor && has(ym, i)) {
                    addEdge(x, y, i, E);
                    if (!track(ym, i))
                        setGridCost(x, y, i, E);
                    // An up edge needs a line of this layer crossing a line of the next. With
                    // layer 0 horizontal, y 500 a track of layer 0 and x 300 wanted by layer 1 but
                    // no track, the E edge is free of grid cost and the up edge carries it.
                    if (has(xm, i + 1)) {
                        addEdge(x, y, i, U);
                        if (!(track(ym, i) && track(xm, i + 1)))
                            setGridCost(x, y, i, U);
                    }
                } else if (!hor && has(xm, i)) {
                    addEdge(x, y, i, N);
                    if (!track(xm, i))
                        setGridCost(x, y, i, N);
                    if (has(ym, i + 1)) {
                        addEdge(x, y, i, U);
                        if (!(track(ym, i + 1) && track(xm, i)))
                            setGridCost(x, y, i, U);
                    }
                }
                // Edges against the preferred direction carry the grid cost flag even when the
                // line is a track of the neighbouring layer.
                if (hor && g >= 0 && has(xm, g)) {
                    addEdge(x, y, i, N);
                    setGridCost(x, y, i, N);
                } else if (!hor && g >= 0 && has(ym, g)) {
                    addEdge(x, y, i, E);
                    setGridCost(x, y, i, E);
                }
            }
    }
}

// Works in two passes. The first looks for a clean via at each access point and notes the groups
// that have one; the second sets the blocks, which needs that answer for the whole group. points
// and apInfo are matched by index, and points beyond the end of apInfo carry no details.
void rtTrGrid::initAccess(const std::vector<rtPoint3>& points, const std::vector<ApInfo>* apInfo)
{
    const size_t withInfo = apInfo ? std::min(points.size(), apInfo->size()) : 0;
    std::vector<const cdb::via*> cleanVia(withInfo, nullptr);
    std::vector<bool> tried(withInfo, false);
    std::set<int> cleanGroups;
    auto pairVia = [&](int z) -> const cdb::via* {
        return size_t(z) < tech->m_cuts.size() ? tech->m_cuts[size_t(z)].via : nullptr;
    };
    Idx3 at;
    for (size_t i = 0; i < withInfo; ++i) {
        const ApInfo& e = (*apInfo)[i];
        const rtPoint3& p = points[i];
        if (e.viaUp != 1 || !mazeIdx(p, at) || p.z + 1 >= nz())
            continue;
        tried[i] = true;
        // The point's own via comes first, then the pair's other vias in technology order. The
        // first clean one is taken, so the order of that list is a preference.
        const cdb::via* own = e.via ? e.via : pairVia(p.z);
        if (apViaClean(own, p)) {
            cleanVia[i] = own;
        } else if (size_t(p.z) < tech->m_cuts.size()) {
            for (const cdb::via* v : tech->m_cuts[size_t(p.z)].vias)
                if (v != own && apViaClean(v, p)) {
                    cleanVia[i] = v;
                    break;
                }
        }
        if (e.group >= 0 && cleanVia[i])
            cleanGroups.insert(e.group);
    }
    // The point whose access is printed: "x,y", or none.
    static const std::pair<bool, std::pair<int, int>> debugPoint = [] {
        const char* v = std::getenv("ZEVOZEDAR_TRGRID_APDEBUG");
        int x = 0, y = 0;
        const bool on = v && std::sscanf(v, "%d,%d", &x, &y) == 2;
        return std::make_pair(on, std::make_pair(x, y));
    }();
    const bool apDebug = debugPoint.first;
    const std::pair<int, int>& debugAt = debugPoint.second;
    for (size_t i = 0; i < points.size(); ++i) {
        const rtPoint3& p = points[i];
        if (apDebug && i < withInfo && p.x == debugAt.first && p.y == debugAt.second) {
            const ApInfo& e = (*apInfo)[i];
            std::string text;
            if (p.z >= 0 && size_t(p.z) < tech->m_cuts.size() && p.z + 1 < nz())
                for (const cdb::via* v : tech->m_cuts[size_t(p.z)].vias) {
                    text.append(" ").append(v && v->getViaName() ? v->getViaName() : "?");
                    text.append(apViaClean(v, p) ? " clean" : " dirty");
                    if (v == (e.via ? e.via : pairVia(p.z)))
                        text.append("(given)");
                }
            std::fprintf(stderr, "APDEBUG %d,%d z%d dirs %d viaUp %d:%s\n", p.x, p.y, p.z, int(e.dirs), int(e.viaUp),
                         text.c_str());
        }
        if (!mazeIdx(p, at))
            continue;
        const int x = at[0], y = at[1], z = at[2];
        // A point without details on the lowest layer loses its four planar edges, so planar moves
        // cannot reach it; on higher layers nothing is changed.
        if (i >= withInfo) {
            if (z == 0)
                for (int d : {E, W, N, S})
                    setBlocked(x, y, z, d);
            continue;
        }
        const ApInfo& e = (*apInfo)[i];
        const int bitOf[4] = {E, W, N, S};
        // Bits 0 to 3 of dirs stand for E, W, N and S, so 5 opens E and N and blocks W and S. W
        // and S are stored at the neighbouring node, so when two adjacent points share an edge the
        // later one decides its state.
        for (int b = 0; b < 4; ++b)
            (e.dirs >> b) & 1 ? resetBlocked(x, y, z, bitOf[b]) : setBlocked(x, y, z, bitOf[b]);
        if (e.viaUp != 1 || z + 1 >= nz()) {
            setBlocked(x, y, z, U);
            continue;
        }
        resetBlocked(x, y, z, U);
        const cdb::via* own = e.via ? e.via : pairVia(z);
        const cdb::via* chosen = tried[i] && cleanVia[i] ? cleanVia[i] : own;
        // A point with no clean via is blocked upwards if it has no group or if another point of
        // its group has one. If the whole group has none, the edge stays open with the point's own
        // via, so the group does not lose its way up altogether.
        if (!(tried[i] && cleanVia[i]) && (e.group < 0 || cleanGroups.count(e.group)))
            setBlocked(x, y, z, U);
        // Only a via differing from the pair's usual one is recorded; a node without an entry
        // means the usual one.
        if (chosen && chosen != pairVia(z))
            apVias[nodeNum(x, y, z)] = chosen;
    }
}

// Collects the net's pin shapes as pointers into pins and instPins. They become invalid when those
// lists change, as at the start of build. A null net gives an empty list.
void rtTrGrid::ownPinShapes(const cdb::net* net, std::vector<const Fixed*>& out) const
{
    out.clear();
    if (!net)
        return;
    for (const Fixed& f : pins)
        if (f.owner == net)
            out.push_back(&f);
    std::vector<rtRoute3D::OwnPin> own;
    rtRoute3D::netPins(const_cast<cdb::net*>(net), own);
    if (own.empty())
        return;
    // An instance shape belongs to the net when master, net and placement all agree, since the
    // same master may be placed many times. The break keeps a shape from being listed twice when
    // several of the net's pins match it.
    for (const Fixed& f : instPins)
        for (const rtRoute3D::OwnPin& p : own)
            if (f.obj == p.master && f.owner == p.net && bdSameXform(f.xform, p.placement)) {
                out.push_back(&f);
                break;
            }
}
