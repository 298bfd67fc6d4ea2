// Device association (device terminal subnodes named after the instance pins
// of the recognised devices) and net assembly (the polygon networks joined
// into one network per net through vias and shared instance pins).

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "extractGeom.h"
#include "resxExtractor.h"
#include "resxForest.h"

namespace resx {

namespace {

// The bounding box is kept beside the instance so that the grid and the containment tests need not
// ask for it again.
struct candidate {
    cdb::inst* inst;
    cdb::Rect box;
};

// Packs cx into the upper 32 bits and cy into the lower. The cast of cy to uint32_t stops a
// negative value from spreading its sign bits over cx: (1, -1) becomes 0x1FFFFFFFF.
long long resxCellKey(long long cx, long long cy)
{
    return (long long)((unsigned long long)cx << 32 | uint32_t(cy));
}

// Plain division rounds towards zero, which would put coordinates on both sides of the origin into
// cell 0. Here -1 / 10 gives quotient 0 with a remainder and differing signs, so the result is -1.
long long resxFloorDiv(long long v, long long s)
{
    long long q = v / s;
    if ((v % s != 0) && ((v < 0) != (s < 0)))
        --q;
    return q;
}

// All four borders count as inside, so a point on the line between two abutting boxes lies in
// both.
bool boxHolds(const cdb::Rect& b, long long x, long long y)
{
    return x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2;
}

} // namespace

// Besides the instance and terminal of each matched subnode, this can set the net name of an
// unnamed polygon. buildNets groups polygons by that name, so it must run afterwards to see it.
void extractor::associateDevices(cdb::cellView* extracted, cdb::techFile* tech)
{
    if (!extracted)
        return;
    bool anyDevice = false;
    for (const subnode& s : subnodes)
        if (s.kind == deviceEdgeKind || s.kind == deviceAreaKind) {
            anyDevice = true;
            break;
        }
    if (!anyDevice)
        return;

    std::vector<candidate> candidates;
    cdb::dbNameForEach(extracted->instTable(), [&](cdb::inst* i) {
        // An instance without pins could never supply a match, so it is left out from the start.
        if (i->instPins() && i->instPins()->count() > 0)
            candidates.push_back({i, i->bBox()});
    });
    if (candidates.empty())
        return;

    std::vector<long long> sizes;
    sizes.reserve(candidates.size());
    for (const candidate& c : candidates)
        sizes.push_back(std::max<long long>(
            {(long long)c.box.x2 - c.box.x1, (long long)c.box.y2 - c.box.y1, 1LL}));
    // The median of the longer box sides becomes the grid pitch, so a few huge instances do not
    // make the cells coarse. Sides of 2, 4 and 100 give a pitch of 4. nth_element finds it without
    // a full sort.
    std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
    const long long step = std::max<long long>(sizes[sizes.size() / 2], 1);

    std::unordered_map<long long, std::vector<size_t>> grid;
    std::vector<size_t> large;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const cdb::Rect& b = candidates[k].box;
        const long long cx0 = resxFloorDiv(b.x1, step), cx1 = resxFloorDiv(b.x2, step);
        const long long cy0 = resxFloorDiv(b.y1, step), cy1 = resxFloorDiv(b.y2, step);
        // A box over more than 64 cells would flood the grid, so it goes to a list that is tested
        // for every subnode. A box of 8 by 8 cells is still entered; one of 9 by 8 is not.
        if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 64) {
            large.push_back(k);
            continue;
        }
        for (long long cx = cx0; cx <= cx1; ++cx)
            for (long long cy = cy0; cy <= cy1; ++cy)
                grid[resxCellKey(cx, cy)].push_back(k);
    }

    // A pin name is given out once per instance, so two subnodes of one device cannot both claim
    // the same pin.
    std::map<cdb::inst*, std::set<std::string>> usedPins;
    int matched = 0, unmatched = 0, named = 0;
    for (subnode& s : subnodes) {
        if (s.kind != deviceEdgeKind && s.kind != deviceAreaKind)
            continue;
        const long long bx = ((long long)s.deviceBox.x0 + s.deviceBox.x1) / 2;
        const long long by = ((long long)s.deviceBox.y0 + s.deviceBox.y1) / 2;
        long long px = bx, py = by;
        // An edge is probed one unit to the left of its midpoint, seen from p0 to p1, because the
        // midpoint itself lies on a border. From (0,0) to (10,0) the probe is (5,1). Area subnodes
        // and edges of no length use the device box centre.
        if (s.kind == deviceEdgeKind) {
            const double dx = double(s.p1.x) - s.p0.x, dy = double(s.p1.y) - s.p0.y;
            const double len = std::hypot(dx, dy);
            if (len > 0.0) {
                px = std::llround((double(s.p0.x) + s.p1.x) / 2.0 - dy / len);
                py = std::llround((double(s.p0.y) + s.p1.y) / 2.0 + dx / len);
            }
        }
        std::vector<size_t> found;
        auto consider = [&](size_t k) {
            if (boxHolds(candidates[k].box, px, py) && std::find(found.begin(), found.end(), k) == found.end())
                found.push_back(k);
        };
        // Candidates are entered in every cell they touch, so the one cell of the device centre
        // lists all gridded boxes that cover it. The probe point then decides which of them really
        // hold the subnode.
        auto cell = grid.find(resxCellKey(resxFloorDiv(bx, step), resxFloorDiv(by, step)));
        if (cell != grid.end())
            for (size_t k : cell->second)
                consider(k);
        for (size_t k : large)
            consider(k);
        // The smallest box is tried first, so a device inside a larger instance's box is preferred
        // to the larger one.
        std::stable_sort(found.begin(), found.end(), [&](size_t a, size_t b) {
            const cdb::Rect& ra = candidates[a].box;
            const cdb::Rect& rb = candidates[b].box;
            return double(ra.x2 - ra.x1) * double(ra.y2 - ra.y1) < double(rb.x2 - rb.x1) * double(rb.y2 - rb.y1);
        });

        polygon& poly = polygons[size_t(s.polygon)];
        const std::string& conductorName = conductors[size_t(poly.conductor)].name;
        bool done = false;
        for (size_t k : found) {
            cdb::inst* inst = candidates[k].inst;
            std::set<std::string>& used = usedPins[inst];
            for (cdb::instPin* ip : *inst->instPins()) {
                cdb::net* pinNet = ip->getNet();
                const char* pinName = ip->name();
                if (!pinNet || !pinName || used.count(pinName))
                    continue;
                bool match = false;
                // A named polygon matches by net name alone. An unnamed one needs geometry: the
                // pin's net must have a shape on the conductor's layer that contains the probe
                // point.
                if (!poly.net.empty()) {
                    match = pinNet->name() && poly.net == pinNet->name();
                } else if (pinNet->shapes()) {
                    for (cdb::dbObj* obj : *pinNet->shapes()) {
                        const char* layerName = tech ? tech->getLayerName(obj->layer(), false) : nullptr;
                        if (layerName && conductorName == layerName &&
                            extractGeom::shapeContains(static_cast<cdb::shape*>(obj),
                                                       cdb::Point(int32_t(px), int32_t(py)))) {
                            match = true;
                            break;
                        }
                    }
                }
                if (!match)
                    continue;
                s.inst = inst->name() ? inst->name() : "";
                s.term = pinName;
                used.insert(pinName);
                // The first match names the polygon, so later subnodes on it are compared by net
                // name. The order of the subnodes therefore affects the result.
                if (poly.net.empty() && pinNet->name()) {
                    poly.net = pinNet->name();
                    ++named;
                }
                done = true;
                break;
            }
            if (done)
                break;
        }
        if (done)
            ++matched;
        else
            ++unmatched;
    }
    db::infoNoPrompt("resExtract: %d device subnodes matched to instance pins, %d not; %d unnamed polygons named\n",
                     matched, unmatched, named);
}

// Works in three stages: polygon networks are copied into their nets, vias and shared pins add
// resistors or joins, and joined nodes are then collapsed. Node numbers stay fixed until the last
// stage, so the stages cannot be interleaved.
void extractor::buildNets(cdb::techFile*, const char* netName)
{
    nets.clear();
    const std::string filter = netName ? netName : "";
    // A -1 in netOf or base marks a polygon that takes no part in this build.
    std::vector<int32_t> netOf(polygons.size(), -1), base(polygons.size(), -1);
    std::vector<int32_t> localOf(subnodes.size(), -1);
    // Inverts the polygons' subnode lists, since nodeOfSubnode is indexed by position in the list
    // and not by global subnode number.
    for (const polygon& p : polygons)
        for (size_t i = 0; i < p.subnodes.size(); ++i)
            localOf[size_t(p.subnodes[i])] = int32_t(i);

    std::map<std::string, int32_t> byName;
    const double micron = dbu;
    for (size_t pi = 0; pi < polygons.size(); ++pi) {
        const polygon& p = polygons[pi];
        if ((!filter.empty() && p.net != filter) || p.fractureStatus != 0 || p.nodes.empty())
            continue;
        // Polygons with equal net names share one network. Without a filter, all unnamed polygons
        // go into a single network with an empty name.
        auto [it, fresh] = byName.emplace(p.net, int32_t(nets.size()));
        if (fresh) {
            nets.emplace_back();
            nets.back().name = p.net;
        }
        netNetwork& net = nets[size_t(it->second)];
        netOf[pi] = it->second;
        // The polygon's nodes follow those already in the net, so local numbers are shifted by
        // base. If the net holds 7 nodes, local node 2 becomes 9.
        base[pi] = int32_t(net.nodes.size());
        const conductorSpec& c = conductors[size_t(p.conductor)];
        for (const rnode& r : p.nodes) {
            netNode node;
            node.x = r.x;
            node.y = r.y;
            node.conductor = p.conductor;
            node.subnodes = r.subnodes;
            for (int32_t g : r.subnodes) {
                const subnode& s = subnodes[size_t(g)];
                // Only a node whose subnodes are all vias with a partner stays unmarked; a pin, a
                // device terminal or an unpartnered via sets keep.
                if (s.kind != viaKind || s.partner < 0)
                    node.keep = true;
            }
            // Area and perimeter are in database units, with dbu units to the micron. At 1000, an
            // area of 2,000,000 is 2 square microns and a perimeter of 6000 is 6 microns;
            // capacitances of 30 and 40 then give (60 + 240) * 1e-12.
            node.capacitance =
                (r.area / (micron * micron) * c.areaCap + r.perimeter / micron * c.edgeCap) * 1e-12;
            net.nodes.push_back(std::move(node));
        }
        for (const rres& r : p.resistors) {
            netRes res;
            res.a = r.a + base[pi];
            res.b = r.b + base[pi];
            res.ohms = r.ohms;
            res.x = (p.nodes[size_t(r.a)].x + p.nodes[size_t(r.b)].x) / 2.0;
            res.y = (p.nodes[size_t(r.a)].y + p.nodes[size_t(r.b)].y) / 2.0;
            res.length = r.length;
            res.width = r.width;
            res.conductor = p.conductor;
            net.resistors.push_back(res);
        }
    }

    // A forest has a fixed size, so these are made only after every net has received all its
    // nodes.
    std::vector<forest> forests;
    forests.reserve(nets.size());
    for (const netNetwork& net : nets)
        forests.emplace_back(net.nodes.size());

    // Turns a global subnode number into a node of its net, or -1 if it has none. The callers
    // check netOf first, because base holds no usable offset for a skipped polygon.
    auto nodeOf = [&](int32_t global) {
        const subnode& s = subnodes[size_t(global)];
        const polygon& p = polygons[size_t(s.polygon)];
        const int32_t local = localOf[size_t(global)];
        if (local < 0 || size_t(local) >= p.nodeOfSubnode.size() || p.nodeOfSubnode[size_t(local)] < 0)
            return -1;
        return base[size_t(s.polygon)] + p.nodeOfSubnode[size_t(local)];
    };

    int ignored = 0;
    for (size_t g = 0; g < subnodes.size(); ++g) {
        const subnode& s = subnodes[g];
        // Both ends of a via refer to each other, so the pair is handled from the lower number
        // only; otherwise each via would be added twice.
        if (s.kind != viaKind || s.partner < 0 || size_t(s.partner) < g || s.polygon < 0)
            continue;
        const subnode& other = subnodes[size_t(s.partner)];
        if (other.polygon < 0)
            continue;
        const int32_t netP = netOf[size_t(s.polygon)], netQ = netOf[size_t(other.polygon)];
        // A via with both ends outside the build is passed over silently; one with a single end
        // inside is counted for the warning.
        if (netP < 0 && netQ < 0)
            continue;
        const int32_t a = netP >= 0 ? nodeOf(int32_t(g)) : -1;
        const int32_t b = netQ >= 0 ? nodeOf(s.partner) : -1;
        if (netP < 0 || netQ < 0 || netP != netQ || a < 0 || b < 0) {
            ++ignored;
            continue;
        }
        netNetwork& net = nets[size_t(netP)];
        // Cuts conduct in parallel: 4 cuts of 2 ohms each make 0.5 ohms.
        const double ohms = s.cuts > 0 ? vias[size_t(s.via)].ohmsPerCut / s.cuts : 0.0;
        if (s.cuts > 0 && ohms > 0.0) {
            netRes res;
            res.a = a;
            res.b = b;
            res.ohms = ohms;
            res.x = (double(s.box.x0) + s.box.x1) / 2.0;
            res.y = (double(s.box.y0) + s.box.y1) / 2.0;
            res.via = s.via;
            res.cuts = s.cuts;
            net.resistors.push_back(res);
        } else {
            // A via without resistance merges its two nodes, which avoids a resistor of zero ohms.
            forests[size_t(netP)].join(b, a);
        }
    }
    if (ignored)
        db::warnNoPrompt("resExtract: %d vias between polygons that were not both extracted, ignored\n", ignored);

    // Instance pin subnodes of the same name in one net become one node even across polygons. The
    // net is part of the key, so equal names on different nets stay apart.
    std::map<std::pair<int32_t, std::string>, int32_t> pinNode;
    for (size_t g = 0; g < subnodes.size(); ++g) {
        const subnode& s = subnodes[g];
        if (s.kind != instPinKind || s.polygon < 0 || netOf[size_t(s.polygon)] < 0)
            continue;
        const int32_t node = nodeOf(int32_t(g));
        if (node < 0)
            continue;
        const int32_t net = netOf[size_t(s.polygon)];
        auto [it, fresh] = pinNode.emplace(std::pair{net, s.name}, node);
        if (!fresh)
            forests[size_t(net)].join(node, it->second);
    }

    for (size_t k = 0; k < nets.size(); ++k) {
        netNetwork& net = nets[k];
        forest& f = forests[k];
        std::vector<int32_t> newOf(net.nodes.size(), -1);
        std::vector<netNode> nodes;
        for (size_t i = 0; i < net.nodes.size(); ++i) {
            const int32_t root = f.find(int32_t(i));
            if (newOf[size_t(root)] < 0) {
                newOf[size_t(root)] = int32_t(nodes.size());
                // The copy keeps the root's position, conductor and capacitance. Subnodes and keep
                // are cleared because the loop adds them for every member, the root included.
                netNode copy = net.nodes[size_t(root)];
                copy.subnodes.clear();
                copy.keep = false;
                nodes.push_back(std::move(copy));
            }
            netNode& target = nodes[size_t(newOf[size_t(root)])];
            const netNode& member = net.nodes[i];
            target.subnodes.insert(target.subnodes.end(), member.subnodes.begin(), member.subnodes.end());
            target.keep = target.keep || member.keep;
            // The root's own capacitance came with the copy, so adding it again would count it
            // twice.
            if (int32_t(i) != root)
                target.capacitance += member.capacitance;
        }
        std::vector<netRes> resistors;
        for (netRes r : net.resistors) {
            r.a = newOf[size_t(f.find(r.a))];
            r.b = newOf[size_t(f.find(r.b))];
            // A resistor whose ends were merged carries no current between distinct nodes and is
            // dropped.
            if (r.a != r.b)
                resistors.push_back(r);
        }
        net.nodes = std::move(nodes);
        net.resistors = std::move(resistors);
        // These counts are taken after the joins, so merged nodes are not included in them.
        net.nodesBefore = net.nodes.size();
        net.resistorsBefore = net.resistors.size();
        net.capacitance = 0.0;
        for (const netNode& n : net.nodes)
            net.capacitance += n.capacitance;
    }
}

} // namespace resx
