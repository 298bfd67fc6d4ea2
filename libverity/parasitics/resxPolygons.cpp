// The first half of a run: the conductor layers become polygons, and the
// places where current enters or leaves them become subnodes: via cut
// clusters, device terminal edges and areas, pin labels, cell pins and
// instance pins. Instance pins on no conductor are listed as unrouted.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Label.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "db_Transform.h"
#include "drcApi.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "resxExtractor.h"
#include "resxPolygons.h"

namespace resx {

namespace {

// Turns loaded layers into the polygons and subnodes of an extractor. Each conductor layer is
// merged into rings, and its usable outer rings become polygons, with a table from ring index to
// polygon index. The later stages find the ring under a cut, device shape, label or pin, map it
// through that table and append a subnode, which is also listed in its polygon. The conductor
// stage must therefore run first, and the ring tables it fills serve the whole run. Failure to
// load a conductor, via or device layer ends the run with false, while cuts, labels and pins that
// meet no polygon are skipped, counted or listed.
constexpr int labelType = 6;
constexpr int polygonType = 9;

// Even-odd test of a point against a ring (edges straddling y, toggled
// when x lies left of the crossing).
template <class X, class Y>
bool ringHolds(const X& xs, const Y& ys, size_t n, double x, double y)
{
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double yp = ys[j], yc = ys[i];
        // The half-open comparison counts a vertex shared by two edges once and skips horizontal
        // edges, so yc - yp below cannot be zero. In a square from 0 to 100, the point (30, 40)
        // has only the right edge's crossing at 100 to its right, so it toggles once and is
        // inside.
        if ((y < yp) != (y < yc)) {
            const double xp = xs[j], xc = xs[i];
            if (x < xp + (xc - xp) * (y - yp) / (yc - yp))
                inside = !inside;
        }
    }
    return inside;
}

bool ringHolds(const measureLayer::ring& r, double x, double y)
{
    return ringHolds(r.x, r.y, r.x.size(), x, y);
}

int32_t halfOf(int64_t a, int64_t b)
{
    // The sum is formed in 64 bits, so two large coordinates of the same sign cannot overflow
    // before the halving.
    return int32_t((a + b) / 2);
}

// Division rounded toward minus infinity, for a positive s. C++ division truncates toward zero,
// which would put -5 and 5 in the same bin of size 20; here -5 gives -1 and 5 gives 0, so all grid
// bins have equal width.
long long floorDivide(long long v, long long s)
{
    long long q = v / s;
    if (v % s != 0 && (v < 0) != (s < 0))
        --q;
    return q;
}

// Union-find over cuts: the new cut's root goes under the other's root.
int32_t findRoot(std::vector<int32_t>& parent, int32_t x)
{
    while (parent[size_t(x)] != x) {
        // Path halving: each visited entry is pointed at its grandparent, which keeps later
        // searches short without a second pass. A root is an entry that is its own parent.
        parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        x = parent[size_t(x)];
    }
    return x;
}

// Gives an empty string when there is no techfile, the number is out of range, the layer is not
// defined or it has no name, so callers need only test for empty.
std::string layerNameOf(cdb::techFile* tech, short num)
{
    if (!tech || !cdb::techFile::inRange(num) || !tech->layerTable(num).m_defined)
        return std::string();
    const char* name = tech->getLayerName(num, false);
    return name ? name : "";
}

} // namespace

void netRings::operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole, geom_Net* net)
{
    // The name goes in only for rings of three or more points. This test has to agree with the one
    // by which the base class keeps a ring; otherwise ringNets would shift against rings and later
    // polygons would take the wrong net.
    if (n > 2)
        ringNets.emplace_back(net && net->name ? net->name : "");
    measureLayer::operator()(x, y, partitions, n, isHole, net);
}

bool loadRings(drcEdgeFile* file, netRings& rings)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    const bool ok = file->load(&layer, false);
    if (ok) {
        // Merging gives about as many rings as the layer holds: sized once,
        // the ring tables of a big layer are not moved and refaulted while
        // they grow.
        rings.rings.reserve(rings.rings.size() + layer.rings().size());
        rings.ringNets.reserve(rings.ringNets.size() + layer.rings().size());
        g_workspace->Merge(&layer, &rings, true, nullptr);
        // Comes after the merge has delivered its rings, since findOuter and the stages look rings
        // up through query.
        rings.finish();
    }
    return ok;
}

bool copyRing(const measureLayer::ring& ring, bool ccw, std::vector<int>& xs, std::vector<int>& ys)
{
    xs.clear();
    ys.clear();
    const size_t n = ring.x.size();
    for (size_t i = 0; i < n; ++i) {
        // Both neighbours come from the source ring and wrap at its ends, so the first and last
        // points are tested like the others.
        const size_t p = (i + n - 1) % n, q = (i + 1) % n;
        if (ring.x[i] == ring.x[p] && ring.y[i] == ring.y[p])
            continue;
        // Twice the area of the triangle of the previous, current and next point; zero means the
        // point is no corner. With (0,0), (50,0), (100,0) the product is 50*0 - 0*100 = 0, so
        // (50,0) is dropped. The factors are widened to 64 bits before they are subtracted and
        // multiplied.
        const int64_t cross = (int64_t(ring.x[i]) - ring.x[p]) * (int64_t(ring.y[q]) - ring.y[p]) -
                              (int64_t(ring.y[i]) - ring.y[p]) * (int64_t(ring.x[q]) - ring.x[p]);
        if (cross == 0)
            continue;
        xs.push_back(ring.x[i]);
        ys.push_back(ring.y[i]);
    }
    if (xs.size() < 3)
        return false;
    // Shoelace sum, twice the signed area and positive for a counter-clockwise ring: (0,0),
    // (10,0), (10,10), (0,10) gives 200. The direction matters to deviceStage, which tells
    // abutting edges from overlapping ones by it.
    double area2 = 0.0;
    const size_t m = xs.size();
    for (size_t i = 0; i < m; ++i) {
        const size_t p = (i + m - 1) % m;
        area2 += double(xs[p]) * ys[i] - double(xs[i]) * ys[p];
    }
    if ((area2 > 0.0) != ccw) {
        std::reverse(xs.begin(), xs.end());
        std::reverse(ys.begin(), ys.end());
    }
    return true;
}

int findOuter(const netRings& rings, double x, double y)
{
    // The query on the unit square around the point only narrows the candidates; the exact tests
    // below decide. Floor rather than a cast keeps the square around the point for negative
    // coordinates too.
    const int fx = int(std::floor(x)), fy = int(std::floor(y));
    std::vector<unsigned> found;
    rings.query(cdb::Rect(fx, fy, fx + 1, fy + 1), found);
    for (unsigned k : found) {
        const measureLayer::ring& r = rings.rings[k];
        if (r.isHole || !ringHolds(r, x, y))
            continue;
        // A point in a hole does not end the search, because an island lying in that hole is an
        // outer ring of its own and may still hold the point.
        bool inHole = false;
        for (unsigned h : r.holes)
            if (ringHolds(rings.rings[h], x, y)) {
                inHole = true;
                break;
            }
        if (!inHole)
            return int(k);
    }
    return -1;
}

// The working tables of one run's polygon stages.
struct polygonStages {
    extractor& ex;
    cdb::cellView* cv;
    cdb::techFile* tech;
    // One entry per conductor, in the order of ex.conductors, filled by conductorsToPolygons. The
    // unique_ptr keeps each ring store at a fixed address, so the stages can hold pointers and
    // references to it.
    std::vector<std::unique_ptr<netRings>> conductorRings;
    // Index into ex.polygons, or -1 for a hole ring and for a ring that copyRing rejected. Ring
    // and polygon numbers differ, so a ring index must go through polygonOn before it is used on
    // ex.polygons.
    std::vector<std::vector<int32_t>> polygonOf; // per conductor, per ring
    // Rings of layers that are not conductors, such as cut and device layers, so a layer named by
    // several specs is merged once.
    std::map<drcEdgeFile*, std::unique_ptr<netRings>> cache;
    // One flag per ring of a cut layer, set once some via has used the ring. It is keyed by layer
    // rather than by via, so vias sharing a cut layer add to the same flags.
    std::map<drcEdgeFile*, std::vector<char>> cutUse;

    // The rings of a layer, loaded once; null when it cannot be loaded.
    netRings* ringsOf(drcEdgeFile* layer)
    {
        // Conductor layers are answered from conductorRings, so the ring indices found there match
        // polygonOf. This relies on conductorsToPolygons having finished.
        const int c = ex.conductorOf(layer);
        if (c >= 0)
            return conductorRings[size_t(c)].get();
        auto it = cache.find(layer);
        if (it != cache.end())
            return it->second.get();
        auto rings = std::make_unique<netRings>();
        // A failed load is not cached; the next request for the layer tries again.
        if (!loadRings(layer, *rings))
            return nullptr;
        return cache.emplace(layer, std::move(rings)).first->second.get();
    }

    int32_t polygonOn(int conductor, int ring) const
    {
        // Accepts the -1 of conductorOf and of findOuter, so callers can pass both results on and
        // test just the answer. Otherwise the ring index must belong to that conductor's own ring
        // store.
        if (conductor < 0 || ring < 0)
            return -1;
        return polygonOf[size_t(conductor)][size_t(ring)];
    }

    // Adds to the subnode list and to the owning polygon's list together, so the two stay in step.
    // s.polygon must already be a valid index. The push may move ex.subnodes, so callers keep the
    // returned index rather than a reference.
    int32_t append(const subnode& s)
    {
        const int32_t index = int32_t(ex.subnodes.size());
        ex.subnodes.push_back(s);
        ex.polygons[size_t(s.polygon)].subnodes.push_back(index);
        return index;
    }

    bool conductorsToPolygons();
    bool viaStage();
    void leftOverCuts();
    bool deviceStage();
    void labelStage();
    void instPinStage();
    void locate(int conductor, const std::vector<cdb::Point>& outline, const subnode& templ, bool& located);
};

bool polygonStages::conductorsToPolygons()
{
    conductorRings.resize(ex.conductors.size());
    polygonOf.resize(ex.conductors.size());
    for (size_t c = 0; c < ex.conductors.size(); ++c) {
        conductorRings[c] = std::make_unique<netRings>();
        netRings& rings = *conductorRings[c];
        if (!loadRings(ex.conductors[c].layer, rings)) {
            db::error("resExtract: can't load conductor %s\n", ex.conductors[c].name.c_str());
            return false;
        }
        // Starts with no polygon for every ring; only rings that pass the tests below get an
        // index.
        polygonOf[c].assign(rings.rings.size(), -1);
        for (size_t k = 0; k < rings.rings.size(); ++k) {
            const measureLayer::ring& r = rings.rings[k];
            if (r.isHole)
                continue;
            polygon p;
            p.conductor = int32_t(c);
            p.net = k < rings.ringNets.size() ? rings.ringNets[k] : "";
            p.box = r.box;
            // Outer rings are stored counter-clockwise and holes clockwise, so the conductor lies
            // to the left of every stored edge. deviceStage depends on this. An outer ring that
            // shrinks below three corners yields no polygon, and such a hole is left out.
            if (!copyRing(r, true, p.xs, p.ys))
                continue;
            for (unsigned h : r.holes) {
                std::vector<int> hx, hy;
                if (copyRing(rings.rings[h], false, hx, hy)) {
                    p.holeXs.push_back(std::move(hx));
                    p.holeYs.push_back(std::move(hy));
                }
            }
            // Taken before the push, so it is the index the polygon is about to get.
            polygonOf[c][k] = int32_t(ex.polygons.size());
            ex.polygons.push_back(std::move(p));
        }
    }
    return true;
}

// Finds for each cut the ring of either layer under its centre, groups the cuts by that pair of
// rings, joins near cuts of a group into clusters, and appends one subnode per cluster on each
// side that is a conductor polygon. Returns false when one of the three layers cannot be loaded.
bool polygonStages::viaStage()
{
    for (size_t v = 0; v < ex.vias.size(); ++v) {
        const viaSpec& spec = ex.vias[v];
        netRings* cuts = ringsOf(spec.cut);
        netRings* ringsA = cuts ? ringsOf(spec.layerA) : nullptr;
        netRings* ringsB = ringsA ? ringsOf(spec.layerB) : nullptr;
        if (!cuts || !ringsA || !ringsB) {
            db::error("resExtract: can't load the layers of %s\n", spec.name.c_str());
            return false;
        }
        std::vector<char>& used = cutUse[spec.cut];
        // Resizing adds zeros only for new entries, so flags set by an earlier via on the same cut
        // layer survive. Hole rings are then marked used, since they are no cuts and would
        // otherwise be reported as left over.
        used.resize(cuts->rings.size(), 0);
        for (size_t k = 0; k < cuts->rings.size(); ++k)
            if (cuts->rings[k].isHole)
                used[k] = 1;

        // Keyed by the ring on layer A and the ring on layer B. Clustering runs inside one key, so
        // cuts that join different shapes are not merged, however near they lie.
        std::map<std::pair<int, int>, std::vector<unsigned>> pairs;
        for (size_t k = 0; k < cuts->rings.size(); ++k) {
            const measureLayer::ring& r = cuts->rings[k];
            if (r.isHole)
                continue;
            // The centre of the cut's box stands for the whole cut. It must lie in an outer ring
            // of both layers; a cut that fails for this via keeps its flag as it was and may still
            // be used by another via.
            const double cx = (double(r.box.x1) + r.box.x2) / 2.0, cy = (double(r.box.y1) + r.box.y2) / 2.0;
            const int a = findOuter(*ringsA, cx, cy);
            const int b = findOuter(*ringsB, cx, cy);
            if (a < 0 || b < 0)
                continue;
            used[k] = 1;
            pairs[{a, b}].push_back(unsigned(k));
        }

        const int conductorA = ex.conductorOf(spec.layerA);
        const int conductorB = ex.conductorOf(spec.layerB);
        for (const auto& [pair, list] : pairs) {
            // Largest cut width or height in the group, used both as the joining distance and to
            // size the bins. Starting at 1 keeps the divisor 2 * s above zero.
            long long s = 1;
            for (unsigned k : list) {
                const cdb::Rect& b = cuts->rings[k].box;
                s = std::max<long long>({s, (long long)b.x2 - b.x1, (long long)b.y2 - b.y1});
            }
            std::vector<int32_t> parent(list.size());
            std::unordered_map<long long, std::vector<int32_t>> grid;
            for (size_t i = 0; i < list.size(); ++i) {
                parent[i] = int32_t(i);
                const cdb::Rect& b = cuts->rings[list[i]].box;
                const long long cx = ((long long)b.x1 + b.x2) / 2, cy = ((long long)b.y1 + b.y2) / 2;
                // Bins are 2 * s wide. Two cuts with a gap of at most s have centres at most s +
                // s/2 + s/2 = 2 * s apart on each axis, so a partner is in the same or a
                // neighbouring bin and the 3 by 3 search suffices. Smaller bins would miss pairs.
                const long long gx = floorDivide(cx, 2 * s), gy = floorDivide(cy, 2 * s);
                for (long long dx = -1; dx <= 1; ++dx)
                    for (long long dy = -1; dy <= 1; ++dy) {
                        // The key packs the column into the high 32 bits and the row into the low
                        // 32. The uint32_t cast stops the sign bits of a negative row from
                        // overwriting the column. The insertion below must build its key the same
                        // way.
                        auto it = grid.find((long long)((unsigned long long)(gx + dx) << 32 | uint32_t(gy + dy)));
                        if (it == grid.end())
                            continue;
                        for (int32_t j : it->second) {
                            const cdb::Rect& o = cuts->rings[list[size_t(j)]].box;
                            // Gap between the boxes along x, negative when they overlap there. For
                            // cuts of size 10 at 0..10 and 18..28 it is max(18 - 10, 0 - 28) = 8,
                            // within s = 10, so they join; at 21..31 it would be 11 and they would
                            // not. Both axes must pass, so diagonal neighbours join too.
                            const long long gapX = std::max((long long)b.x1 - o.x2, (long long)o.x1 - b.x2);
                            const long long gapY = std::max((long long)b.y1 - o.y2, (long long)o.y1 - b.y2);
                            if (gapX <= s && gapY <= s) {
                                const int32_t ri = findRoot(parent, int32_t(i));
                                const int32_t rj = findRoot(parent, j);
                                if (ri != rj)
                                    parent[size_t(ri)] = rj;
                            }
                        }
                    }
                // Entered after the search, so a cut meets only those before it and each pair is
                // tested once.
                grid[(long long)((unsigned long long)gx << 32 | uint32_t(gy))].push_back(int32_t(i));
            }
            // One subnode per root, holding the union of the member boxes and the number of cuts.
            // Membership is transitive: a row of cuts each near the next forms one cluster, even
            // when its ends are far apart.
            std::map<int32_t, subnode> clusters;
            for (size_t i = 0; i < list.size(); ++i) {
                const cdb::Rect& b = cuts->rings[list[i]].box;
                auto [it, fresh] = clusters.try_emplace(findRoot(parent, int32_t(i)));
                subnode& sn = it->second;
                if (fresh) {
                    sn.kind = viaKind;
                    sn.via = int32_t(v);
                    sn.box = {b.x1, b.y1, b.x2, b.y2};
                } else {
                    sn.box = {std::min(sn.box.x0, b.x1), std::min(sn.box.y0, b.y1), std::max(sn.box.x1, b.x2),
                              std::max(sn.box.y1, b.y2)};
                }
                ++sn.cuts;
            }
            const int32_t polyA = polygonOn(conductorA, pair.first);
            const int32_t polyB = polygonOn(conductorB, pair.second);
            for (const auto& [root, cluster] : clusters) {
                int32_t first = -1;
                // A layer that is no conductor, or whose ring gave no polygon, has -1 here. The
                // cluster then gets a subnode on the other side only, with otherPolygon -1 and no
                // partner link.
                if (polyA >= 0) {
                    subnode sn = cluster;
                    sn.polygon = polyA;
                    sn.otherPolygon = polyB;
                    // Each side carries the net name of the ring at the far end of the via, not
                    // that of its own polygon.
                    sn.name = ringsB->ringNets[size_t(pair.second)];
                    first = append(sn);
                }
                if (polyB >= 0) {
                    subnode sn = cluster;
                    sn.polygon = polyB;
                    sn.otherPolygon = polyA;
                    sn.name = ringsA->ringNets[size_t(pair.first)];
                    const int32_t second = append(sn);
                    if (first >= 0) {
                        // Linked by index after both appends, because the second append may have
                        // moved the first subnode.
                        ex.subnodes[size_t(first)].partner = second;
                        ex.subnodes[size_t(second)].partner = first;
                    }
                }
            }
        }
    }
    return true;
}

// Must follow the whole via stage: a cut that one via passes over may be taken by a later via on
// the same cut layer. The message uses the name of the first via with that layer.
void polygonStages::leftOverCuts()
{
    for (const auto& [layer, flags] : cutUse) {
        const unsigned unused = unsigned(std::count(flags.begin(), flags.end(), 0));
        if (!unused)
            continue;
        std::string name;
        for (const viaSpec& v : ex.vias)
            if (v.cut == layer) {
                name = v.name;
                break;
            }
        db::warnNoPrompt("resExtract: %u %s cuts not on both layers of any resVia, ignored\n", unused, name.c_str());
    }
}

bool polygonStages::deviceStage()
{
    // Connects each device shape to the conductor polygons around it: a subnode for every stretch
    // of edge the two share, or a single area subnode when they share none and the shape's centre
    // lies on the polygon. Device layers are loaded before the conductor is checked, so a failed
    // load ends the run even for a device whose layer is no conductor.
    for (size_t d = 0; d < ex.devices.size(); ++d) {
        const int c = ex.conductorOf(ex.devices[d].conductor);
        netRings* dev = ringsOf(ex.devices[d].device);
        if (!dev) {
            db::error("resExtract: can't load a resDevice layer\n");
            return false;
        }
        if (c < 0)
            continue;
        netRings& cond = *conductorRings[size_t(c)];
        for (size_t k = 0; k < dev->rings.size(); ++k) {
            const measureLayer::ring& dr = dev->rings[k];
            if (dr.isHole)
                continue;
            std::vector<int> px, py;
            // The device ring is brought to the same counter-clockwise order as the polygons,
            // which the direction test on the edges needs.
            if (!copyRing(dr, true, px, py))
                continue;
            const ibox devBox{dr.box.x1, dr.box.y1, dr.box.x2, dr.box.y2};
            std::vector<unsigned> found;
            cond.query(dr.box, found);
            auto deviceSubnode = [&](int32_t kind, int32_t pi) {
                subnode sn;
                sn.kind = kind;
                sn.polygon = pi;
                sn.device = int32_t(d);
                sn.deviceShape = int32_t(k);
                sn.deviceBox = devBox;
                return sn;
            };
            for (unsigned ringIndex : found) {
                const int32_t pi = polygonOn(c, int(ringIndex));
                if (pi < 0)
                    continue;
                bool shared = false;
                // Compares every edge of one polygon ring with every edge of the device ring and
                // appends a subnode for each overlap of non-zero length. It is called for the
                // outer ring and for each hole, since a device may sit in a hole of the conductor.
                auto edgesOf = [&](const std::vector<int32_t>& xs, const std::vector<int32_t>& ys) {
                    const size_t n = xs.size();
                    for (size_t i = 0; i < n; ++i) {
                        const int64_t ax = xs[i], ay = ys[i];
                        const int64_t bx = xs[(i + 1) % n], by = ys[(i + 1) % n];
                        const int64_t abx = bx - ax, aby = by - ay;
                        const int64_t len2 = abx * abx + aby * aby;
                        if (len2 == 0)
                            continue;
                        const size_t m = px.size();
                        for (size_t j = 0; j < m; ++j) {
                            const int64_t p0x = px[j], p0y = py[j];
                            const int64_t q0x = px[(j + 1) % m], q0y = py[(j + 1) % m];
                            // Both ends of the device edge must lie exactly on the line through
                            // the conductor edge; the integer cross products allow no tolerance.
                            if (abx * (p0y - ay) - aby * (p0x - ax) != 0 || abx * (q0y - ay) - aby * (q0x - ax) != 0)
                                continue;
                            // Both areas lie to the left of their edges, so shapes that abut run
                            // along the common line in opposite directions. A product of zero or
                            // more means the same direction, with both areas on the same side,
                            // which is overlap and not a terminal edge.
                            if ((q0x - p0x) * abx + (q0y - p0y) * aby >= 0)
                                continue;
                            // Positions along the conductor edge, scaled by len2 to stay in
                            // integers: 0 is its start, len2 its end. For the edge (0,0) to
                            // (100,0) and a device edge from (80,0) to (20,0), tp is 8000 and tq
                            // 2000 out of 10000, so the shared stretch runs from x = 20 to x = 80.
                            const int64_t tp = (p0x - ax) * abx + (p0y - ay) * aby;
                            const int64_t tq = (q0x - ax) * abx + (q0y - ay) * aby;
                            const int64_t lo = std::max<int64_t>(std::min(tp, tq), 0);
                            const int64_t hi = std::min<int64_t>(std::max(tp, tq), len2);
                            // Edges that are apart, or that meet in one point, share no length and
                            // make no terminal.
                            if (lo >= hi)
                                continue;
                            subnode sn = deviceSubnode(deviceEdgeKind, pi);
                            sn.p0 = {int32_t(ax + lo * abx / len2), int32_t(ay + lo * aby / len2)};
                            sn.p1 = {int32_t(ax + hi * abx / len2), int32_t(ay + hi * aby / len2)};
                            sn.box = {std::min(sn.p0.x, sn.p1.x), std::min(sn.p0.y, sn.p1.y),
                                      std::max(sn.p0.x, sn.p1.x), std::max(sn.p0.y, sn.p1.y)};
                            append(sn);
                            shared = true;
                        }
                    }
                };
                const polygon& poly = ex.polygons[size_t(pi)];
                const std::vector<int32_t> xs = poly.xs, ys = poly.ys;
                const auto holeXs = poly.holeXs, holeYs = poly.holeYs;
                edgesOf(xs, ys);
                for (size_t h = 0; h < holeXs.size(); ++h)
                    edgesOf(holeXs[h], holeYs[h]);
                // The flag is per polygon: a device shape may share edges with one polygon and
                // still be tried for an area subnode on another.
                if (shared)
                    continue;
                const double cx = (double(dr.box.x1) + dr.box.x2) / 2.0, cy = (double(dr.box.y1) + dr.box.y2) / 2.0;
                // The centre must lie in the device shape itself, as the box centre of an L-shaped
                // device may not, and findOuter must return this very ring, so a centre in a hole
                // of the conductor does not count.
                if (ringHolds(px, py, px.size(), cx, cy) && findOuter(cond, cx, cy) == int(ringIndex)) {
                    subnode sn = deviceSubnode(deviceAreaKind, pi);
                    sn.box = devBox;
                    append(sn);
                }
            }
        }
    }
    return true;
}

void polygonStages::labelStage()
{
    for (size_t c = 0; c < ex.conductors.size(); ++c) {
        const conductorSpec& spec = ex.conductors[c];
        if (spec.textLayer.empty())
            continue;
        // Without a techfile the number is -1, which ends in the same warning as an unknown layer
        // or one with nothing on it in the cell view. Missing labels do not fail the run.
        const short num = tech ? tech->getLayerNum(spec.textLayer.c_str(), spec.textPurpose.c_str(), false) : -1;
        cdb::lpp* labels = num >= 0 ? cv->getLpp(num) : nullptr;
        if (!labels) {
            db::warnNoPrompt("resExtract: no text labels on %s %s\n", spec.textLayer.c_str(), spec.textPurpose.c_str());
            continue;
        }
        netRings& rings = *conductorRings[c];
        cdb::kdtree::iterator it(labels->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            if (obj->objType() != labelType)
                continue;
            auto* label = static_cast<cdb::label*>(obj);
            const cdb::Point o = label->origin();
            // Tries the middle of the unit square above and to the right of the origin first,
            // which keeps the test off the grid lines that ring edges may run on. The exact origin
            // is tried only when that finds no ring.
            int ring = findOuter(rings, o.x + 0.5, o.y + 0.5);
            if (ring < 0)
                ring = findOuter(rings, o.x, o.y);
            const int32_t pi = polygonOn(int(c), ring);
            if (pi < 0)
                continue;
            subnode sn;
            sn.kind = pinKind;
            sn.polygon = pi;
            // A label has no extent here, so its subnode is a box of zero size at the origin.
            sn.box = {o.x, o.y, o.x, o.y};
            sn.name = label->theLabel() ? label->theLabel() : "";
            append(sn);
        }
    }
}

// Outline of a pin figure: a polygon's points, else its box's corners, each
// placed by the transform unless that is the identity.
std::vector<cdb::Point> shapeOutline(cdb::dbObj* shape, const cdb::transform* t)
{
    std::vector<cdb::Point> pts;
    if (shape->objType() == polygonType && shape->nPoints() > 2 && shape->ptlist()) {
        const cdb::Point* p = shape->ptlist();
        pts.assign(p, p + shape->nPoints());
    } else {
        const cdb::Rect b = shape->bBox();
        pts = {{b.x1, b.y1}, {b.x2, b.y1}, {b.x2, b.y2}, {b.x1, b.y2}};
    }
    // Reads the identity flag instead of comparing the matrix, so the caller must have brought the
    // flag up to date.
    if (t && !t->identity)
        for (cdb::Point& p : pts) {
            const double x = p.x, y = p.y;
            // The corners are placed one by one, so a rotated box keeps its true outline: with m0
            // = 0, m1 = 1, m2 = -1, m3 = 0, the point (10, 0) goes to (0, 10). A mirrored outline
            // changes direction, which the even-odd test in locate does not mind.
            p = cdb::Point(int32_t(t->m0 * x + t->m2 * y + t->tx), int32_t(t->m1 * x + t->m3 * y + t->ty));
        }
    return pts;
}

// Appends a copy of templ for every polygon of the conductor on which a point common to the
// outline and the polygon is found, at most one per polygon and call. located is set on a hit and
// never cleared, so a caller can pass one flag through several shapes.
void polygonStages::locate(int conductor, const std::vector<cdb::Point>& outline, const subnode& templ,
                           bool& located)
{
    cdb::Rect box;
    std::vector<double> xs, ys;
    for (const cdb::Point& p : outline) {
        box.x1 = std::min(box.x1, p.x);
        box.y1 = std::min(box.y1, p.y);
        box.x2 = std::max(box.x2, p.x);
        box.y2 = std::max(box.y2, p.y);
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    netRings& rings = *conductorRings[size_t(conductor)];
    std::vector<unsigned> found;
    rings.query(box, found);
    for (unsigned ringIndex : found) {
        const int32_t pi = polygonOn(conductor, int(ringIndex));
        if (pi < 0)
            continue;
        const cdb::Rect& pb = ex.polygons[size_t(pi)].box;
        const double x0 = std::max(box.x1, pb.x1), y0 = std::max(box.y1, pb.y1);
        const double x1 = std::min(box.x2, pb.x2), y1 = std::min(box.y2, pb.y2);
        // Boxes that merely touch have no common area to sample.
        if (!(x1 > x0 && y1 > y0))
            continue;
        // Sample 0 is the centre of the common box; samples 1 to 64 are the cell centres of an 8
        // by 8 grid over it. For a box from 0 to 80, k = 10 gives column 1 and row 1, so the point
        // (15, 15). Overlapping boxes do not prove that the shapes overlap, so a point must pass
        // both outlines; if none does, the polygon gets no subnode.
        for (int k = 0; k <= 64; ++k) {
            double sx = (x0 + x1) / 2.0, sy = (y0 + y1) / 2.0;
            if (k > 0) {
                sx = x0 + ((k - 1) % 8 + 0.5) * (x1 - x0) / 8.0;
                sy = y0 + ((k - 1) / 8 + 0.5) * (y1 - y0) / 8.0;
            }
            if (findOuter(rings, sx, sy) != int(ringIndex) || !ringHolds(xs, ys, xs.size(), sx, sy))
                continue;
            subnode sn = templ;
            sn.polygon = pi;
            sn.box = {int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
            sn.p0 = {int32_t(std::lround(sx)), int32_t(std::lround(sy))};
            // A cell pin is reduced to the point that was hit, like a label, while an instance pin
            // keeps the common box of pin and polygon.
            if (sn.kind == pinKind)
                sn.box = {sn.p0.x, sn.p0.y, sn.p0.x, sn.p0.y};
            append(sn);
            located = true;
            break;
        }
    }
}

// Locates the cell's own pins and those of its instances for each spec, then settles which
// instance pins remain unrouted, and last names or checks polygons by the nets of the pins on
// them. The last two steps look at subnodes of all specs, so they must follow the loop.
void polygonStages::instPinStage()
{
    if (ex.instPins.empty())
        return;
    ex.unroutedPins.clear();
    int cellPins = 0, onConductors = 0, noNet = 0;
    std::vector<unroutedPin> unrouted;
    // The subnodes from here on come from this stage; the passes below start at this index and
    // skip the earlier ones.
    const size_t firstPinSubnode = ex.subnodes.size();
    for (const instPinSpec& spec : ex.instPins) {
        const int c = ex.conductorOf(spec.layer);
        const std::string name = layerNameOf(tech, spec.layer->layerNum());
        // The pin shapes are sought on the conductor's layer name combined with the spec's own
        // purpose, which can be a different layer number from that of the conductor.
        const short pinLayer =
            name.empty() || !tech ? short(-1) : tech->getLayerNum(name.c_str(), spec.purpose.c_str(), false);
        if (name.empty() || pinLayer < 0) {
            db::warnNoPrompt("resExtract: resInstPins: no layer %s %s in the techfile, so no pins on %s\n",
                             name.empty() ? "?" : name.c_str(), spec.purpose.c_str(),
                             name.empty() ? "it" : name.c_str());
            continue;
        }
        cdb::dbNameForEach(cv->pinTable(), [&](cdb::pin* pin) {
            if (!pin->name() || !pin->ports())
                return;
            subnode templ;
            templ.kind = pinKind;
            templ.name = pin->name();
            for (cdb::shape* shape : *pin->ports()) {
                if (shape->layer() != pinLayer)
                    continue;
                bool located = false;
                locate(c, shapeOutline(shape, nullptr), templ, located);
                if (located)
                    ++cellPins;
            }
        });
        cdb::dbNameForEach(cv->instTable(), [&](cdb::inst* inst) {
            // Arrayed instances are passed over, as are instances without a name or a master. The
            // return leaves only the lambda, so the walk goes on with the next instance.
            if (!inst->name() || inst->numRows() != 1 || inst->numCols() != 1 || !inst->master())
                return;
            cdb::cellView* master = inst->master();
            if (!master->pinTable())
                return;
            cdb::transform t = inst->placement();
            // Needed before shapeOutline, which skips the placement when the identity flag is set.
            t.updateIdentity();
            cdb::dbNameForEach(master->pinTable(), [&](cdb::pin* pin) {
                if (!pin->name() || !pin->ports())
                    return;
                subnode templ;
                templ.kind = instPinKind;
                templ.inst = inst->name();
                templ.term = pin->name();
                templ.name = templ.inst + ":" + templ.term;
                bool any = false, hadShape = false;
                cdb::Point centre;
                for (cdb::shape* shape : *pin->ports()) {
                    if (shape->layer() != pinLayer)
                        continue;
                    const std::vector<cdb::Point> outline = shapeOutline(shape, &t);
                    // The centre of the pin's first shape on this layer is kept as the position to
                    // list if the pin proves unrouted.
                    if (!hadShape) {
                        cdb::Rect b;
                        for (const cdb::Point& p : outline) {
                            b.x1 = std::min(b.x1, p.x);
                            b.y1 = std::min(b.y1, p.y);
                            b.x2 = std::max(b.x2, p.x);
                            b.y2 = std::max(b.y2, p.y);
                        }
                        centre = cdb::Point(halfOf(b.x1, b.x2), halfOf(b.y1, b.y2));
                    }
                    hadShape = true;
                    locate(c, outline, templ, any);
                }
                if (any) {
                    ++onConductors;
                    return;
                }
                // No shape on this pin layer says nothing about the pin; another spec may cover
                // the layer it is drawn on.
                if (!hadShape)
                    return;
                cdb::instPin* ip = inst->dbFindInstPinByName(pin->name());
                cdb::net* net = ip ? ip->getNet() : nullptr;
                // Only a candidate so far: the same pin may reach a conductor under another spec.
                // A pin without a named net is counted instead of listed.
                if (ip && net && net->name())
                    unrouted.push_back({templ.inst, templ.term, net->name(), centre.x, centre.y});
                else
                    ++noNet;
            });
        });
    }
    // Holds the names, as inst:term, of pins that got a subnode under some spec. Inserting each
    // candidate into the same set drops those pins and also repeats of a pin that failed under
    // several specs. The key must be built like templ.name above.
    std::set<std::string> seen;
    for (size_t g = firstPinSubnode; g < ex.subnodes.size(); ++g)
        if (ex.subnodes[g].kind == instPinKind)
            seen.insert(ex.subnodes[g].name);
    for (unroutedPin& u : unrouted)
        if (seen.insert(u.inst + ":" + u.term).second)
            ex.unroutedPins.push_back(std::move(u));

    int named = 0, mismatches = 0;
    for (size_t g = firstPinSubnode; g < ex.subnodes.size(); ++g) {
        const subnode& s = ex.subnodes[g];
        if (s.kind != instPinKind)
            continue;
        cdb::inst* inst = cv->dbFindInstByName(s.inst.c_str());
        cdb::instPin* ip = inst ? inst->dbFindInstPinByName(s.term.c_str()) : nullptr;
        cdb::net* net = ip ? ip->getNet() : nullptr;
        if (!net || !net->name())
            continue;
        polygon& poly = ex.polygons[size_t(s.polygon)];
        // The first instance pin with a net names an unnamed polygon, and later pins are compared
        // with that name. A name already present is not overwritten; a pin of another net is only
        // counted for the warning.
        if (poly.net.empty()) {
            poly.net = net->name();
            ++named;
        } else if (poly.net != net->name()) {
            ++mismatches;
        }
    }
    db::infoNoPrompt("resExtract: %d cell pins and %d instance pins on conductors; %d instance pins on no conductor "
                     "(left unconnected), %d with no net\n",
                     cellPins, onConductors, int(ex.unroutedPins.size()), noNet);
    if (named)
        db::infoNoPrompt("resExtract: %d unnamed polygons named from their instance pins\n", named);
    if (mismatches)
        db::warnNoPrompt("resExtract: %d instance pins on a polygon of another net than the layout gives\n",
                         mismatches);
}

bool extractor::makePolygons(cdb::cellView* cv, cdb::techFile* tech)
{
    // The ring stores and tables live for this call only; polygons, subnodes and unrouted pins
    // stay in the extractor. After a false return, whatever was appended before the failure is
    // still there.
    polygonStages stages{*this, cv, tech, {}, {}, {}, {}};
    if (!stages.conductorsToPolygons() || !stages.viaStage())
        return false;
    stages.leftOverCuts();
    if (!stages.deviceStage())
        return false;
    stages.labelStage();
    stages.instPinStage();
    return true;
}

} // namespace resx
