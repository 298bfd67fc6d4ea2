/*
 * Turns the nets of a cell view into graph nets and pins, then charges the short wiring inside
 * single gcells against the edges around them. buildData filters the nets, creates the pins and,
 * with m_localDemand set, leaves one box per net and gcell in m_localWires. applyLocalDemand reads
 * that list and takes tracks off edge capacities, so it has to run after buildData and once the
 * per-layer capacities are in place. The two share a layer code: a wire looks for its track from
 * layer code + 1 upwards.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "grGraph.h"
#include "grMessages.h"
#include "grRoute.h"
#include "grRouteDb.h"

namespace {

// A terminal as local demand sees it.
struct RecordedPin {
    grPoint gcell;
    cdb::Point location;
    int layerCode;
};

// Cuts towards zero, so -3.7 becomes -3. Values outside the int range are clamped first because
// casting them would be undefined; the comparisons are negated so that NaN, which fails both, ends
// up as INT32_MIN.
int truncCoord(double v)
{
    if (!(v > INT32_MIN))
        return INT32_MIN;
    if (!(v < INT32_MAX))
        return INT32_MAX;
    return int(v);
}

bool hasSupplyTerminal(cdb::net* n)
{
    if (n->pins())
        for (cdb::pin* p : *n->pins())
            if (grSupplyUse(p->use()))
                return true;
    if (n->instPins())
        for (cdb::instPin* ip : *n->instPins())
            if (ip->isSupplyPin())
                return true;
    return false;
}

} // namespace

void grRoute::buildData()
{
    grInfo("buildData\n");
    if (!m_cellView || !m_cellView->netTable() || !m_graph)
        return;
    m_localWires.clear();
    const std::vector<cdb::net*> nets = grNetsOf(m_cellView);
    for (size_t i = 0; i < nets.size(); ++i) {
        // A cancelled run keeps the nets, pins and local wires built so far.
        if (!poll("Nets", i, nets.size()))
            return;
        cdb::net* n = nets[i];
        const char* name = n->name() ? n->name() : "";
        if (grSupplyUse(n->use())) {
            grNote("Ignoring power/ground net %s\n", name);
            continue;
        }
        const bool special = n->isSpecial();
        if (special) {
            // A supply terminal drops a special net whatever m_routeSpecialNets says, so the
            // option only decides about special nets without one.
            if (hasSupplyTerminal(n)) {
                grNote("Ignoring power/ground net %s\n", name);
                continue;
            }
            if (!m_options.m_routeSpecialNets) {
                grNote("Ignoring special net %s\n", name);
                continue;
            }
        }
        if (!n->instPins())
            continue;
        // Counts before anything is created, so that a net with fewer than two terminals never
        // enters the graph. One instance pin plus a pin with two ports makes 3. Instance pins
        // without a master pin or ports still count here although they are skipped below, so the
        // total is a size hint and not the final pin count.
        size_t terminals = 0;
        for (cdb::instPin* ip : *n->instPins())
            if (!special || !(ip->m_flags & cdb::instPin::specialBit))
                ++terminals;
        if (n->pins())
            for (cdb::pin* p : *n->pins())
                terminals += size_t(p->getNumPorts());
        if (terminals < 2)
            continue;

        grNet* net = m_graph->createNet(n, terminals);
        std::vector<RecordedPin> recorded;
        for (cdb::instPin* ip : *n->instPins()) {
            if (special && (ip->m_flags & cdb::instPin::specialBit))
                continue;
            cdb::pin* mp = ip->masterPin();
            if (!mp)
                continue;
            if (!mp->ports() || mp->ports()->empty()) {
                db::warnNoPrompt("Pin %s has no ports, ignored\n", mp->name() ? mp->name() : "");
                continue;
            }
            // Placed as the instance places its master, magnification
            // included.
            const cdb::Point loc = ip->getPortLoc();
            const cdb::inst* in = ip->getInst();
            const cdb::PointF placed = in->placement().map(loc.x, loc.y);
            const int x = truncCoord(placed.x);
            const int y = truncCoord(placed.y);
            const grPoint g = gcellOf(x, y, mp->name());
            const short layer = mp->ports()->head()->m_obj->layer();
            // Going through uint16_t keeps a negative layer number within 16 bits: -1 becomes
            // 65535 instead of being sign-extended to a huge unsigned.
            grPin* pin = m_graph->createPin(unsigned(uint16_t(layer)), net, g.x, g.y);
            pin->m_kind = mp->direction() == INOUT ? 0 : 1;
            int code = layerIndex(layer);
            // One less lets local wiring start on the pin's own layer instead of the one above.
            // With layer index 2, the search begins at 3 for other masters and at 2 for these.
            if (grRouteMasterClassBegins(in, "BLOCK") || grRouteMasterClassBegins(in, "PAD"))
                code -= 1;
            recorded.push_back({g, cdb::Point(x, y), code});
        }
        if (n->pins())
            for (cdb::pin* p : *n->pins()) {
                if (!p->ports())
                    continue;
                for (cdb::shape* s : *p->ports()) {
                    const cdb::Rect b = s->bBox();
                    // The width is taken in 64 bits because x2 - x1 can exceed an int, for example
                    // from -2000000000 to 2000000000, whose midpoint 0 fits again.
                    const int x = int(b.x1 + (int64_t(b.x2) - b.x1) / 2);
                    const int y = int(b.y1 + (int64_t(b.y2) - b.y1) / 2);
                    const grPoint g = gcellOf(x, y, p->name());
                    const short layer = s->layer();
                    grPin* pin = m_graph->createPin(unsigned(uint16_t(layer)), net, g.x, g.y);
                    pin->m_kind = p->direction() == INOUT ? 0 : 1;
                    const int index = layerIndex(layer);
                    // Port shapes also start on their own layer. A shape off the layer table gets
                    // -2, below the -1 of layer 0, so it never wins the maximum against a known
                    // layer.
                    recorded.push_back({g, cdb::Point(x, y), index < 0 ? -2 : index - 1});
                }
            }

        if (!m_options.m_localDemand || recorded.empty())
            continue;
        struct Group {
            std::vector<cdb::Point> locations;
            int code = INT32_MIN;
        };
        std::map<std::pair<int, int>, Group> groups; // by column, then row
        for (const RecordedPin& r : recorded) {
            Group& grp = groups[{r.gcell.x, r.gcell.y}];
            grp.locations.push_back(r.location);
            grp.code = std::max(grp.code, r.layerCode);
        }
        for (auto& [key, grp] : groups) {
            // A net spread over several gcells must also reach the routed path, which the gcell
            // centre stands for, so even a lone pin there yields a box. With width 100 and offset
            // 0, column 3 has its centre at 350. A net within one gcell spans its pins only.
            if (groups.size() > 1)
                grp.locations.emplace_back(
                    int(int64_t(key.first) * m_gcellWidth + m_gcellWidth / 2 - m_offsetX),
                    int(int64_t(key.second) * m_gcellHeight + m_gcellHeight / 2 - m_offsetY));
            if (grp.locations.size() < 2)
                continue;
            // Starts inside out, so the first point sets all four sides.
            cdb::Rect box(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
            for (const cdb::Point& p : grp.locations)
                box = cdb::Rect(std::min(box.x1, p.x), std::min(box.y1, p.y), std::max(box.x2, p.x),
                                std::max(box.y2, p.y));
            m_localWires.push_back({grPoint{key.first, key.second}, box, std::max(grp.code, -1)});
        }
    }
}

void grRoute::applyLocalDemand()
{
    if (!m_graph)
        return;
    const unsigned L = m_numLayers;
    // Lowest horizontal and vertical layer from each start index.
    std::vector<int> lowestH(L + 1, -1), lowestV(L + 1, -1);
    for (unsigned s = 0; s <= L; ++s)
        for (unsigned l = s; l < L; ++l) {
            int& slot = m_layerTable[l].m_vertical ? lowestV[s] : lowestH[s];
            if (slot < 0)
                slot = int(l);
        }
    std::vector<long long> taken(L, 0);
    // Lowers the total and the layer's share together to keep them in step. Edges missing at the
    // grid border or without a track left on that layer are passed over, so no layer capacity
    // drops below 0.
    const auto take = [&](grEdge* edge, int l) {
        if (!edge || edge->m_layerCap[l] <= 0)
            return;
        edge->m_capacity -= 1;
        edge->m_layerCap[l] -= 1;
        ++taken[size_t(l)];
    };
    for (const LocalWire& w : m_localWires) {
        if (L == 0)
            break;
        // Stays within 0 to L because the stored code is at least -1. With L = 3, code 1 starts at
        // 2 and code 7 at 3, where no layer is found.
        const int s = std::min(int(L) - 1, w.m_layerCode) + 1;
        const int H = lowestH[size_t(s)];
        const int V = lowestV[size_t(s)];
        // node() does no range check, so gcells off the grid must be dropped first.
        if (w.m_gcell.x < 0 || w.m_gcell.y < 0 || unsigned(w.m_gcell.x) >= m_gcellsX ||
            unsigned(w.m_gcell.y) >= m_gcellsY)
            continue;
        grNode* node = m_graph->node(w.m_gcell.x, w.m_gcell.y);
        const int64_t cx = int64_t(w.m_gcell.x) * m_gcellWidth + m_gcellWidth / 2 - m_offsetX;
        const int64_t cy = int64_t(w.m_gcell.y) * m_gcellHeight + m_gcellHeight / 2 - m_offsetY;
        // Only sides the box reaches beyond the centre pay. With the centre at 350, a box from 320
        // to 350 takes a west track only, and one from 320 to 380 takes both. A box of no width
        // takes none.
        if (w.m_box.x1 < w.m_box.x2 && H >= 0) {
            if (cx < w.m_box.x2)
                take(node->m_east, H);
            if (w.m_box.x1 < cx)
                take(node->m_west, H);
        }
        if (w.m_box.y1 < w.m_box.y2 && V >= 0) {
            if (cy < w.m_box.y2)
                take(node->m_north, V);
            if (w.m_box.y1 < cy)
                take(node->m_south, V);
        }
    }
    std::string list;
    for (unsigned l = 0; l < L; ++l)
        if (taken[l] > 0)
            list += " " + m_layerInfo[l].m_name + " " + std::to_string(taken[l]);
    grNote("Global route: local wiring in %zu net gcells takes tracks off edges:%s\n", m_localWires.size(),
           list.c_str());
}
