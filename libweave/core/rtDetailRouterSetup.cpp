// Set-up of the detail router: pin access, each routable net's terminals and
// guides, the order of the nets.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "grRoute.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Whether a terminal with that point and layer is listed. Nets of a few
// pins scan their list; a big net (a clock, a reset) keeps a hash set of the
// listed keys so that its terminals cost linear time, not quadratic.
class listedTerminals {
public:
    explicit listedTerminals(const std::vector<rtDetailRouter::Terminal>& out) : m_out(out) {}

    bool contains(const cdb::Point& p, int layer)
    {
        if (m_out.size() <= kScanLimit) {
            for (const rtDetailRouter::Terminal& t : m_out)
                if (t.point == p && t.layer == layer)
                    return true;
            return false;
        }
        for (; m_indexed < m_out.size(); ++m_indexed)
            m_keys.insert(key(m_out[m_indexed].point, m_out[m_indexed].layer));
        return m_keys.count(key(p, layer)) != 0;
    }

private:
    struct Key {
        int x, y, layer;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && layer == o.layer; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            uint64_t h = (uint64_t(uint32_t(k.x)) << 32) ^ uint32_t(k.y);
            h ^= uint64_t(uint32_t(k.layer)) * 0x9e3779b97f4a7c15ull;
            h ^= h >> 29;
            return size_t(h * 0xbf58476d1ce4e5b9ull);
        }
    };
    static Key key(const cdb::Point& p, int layer) { return Key{p.x, p.y, layer}; }
    static constexpr size_t kScanLimit = 16;

    const std::vector<rtDetailRouter::Terminal>& m_out;
    size_t m_indexed = 0;
    std::unordered_set<Key, KeyHash> m_keys;
};

cdb::shape* firstPort(const cdb::pin* pin)
{
    if (!pin || !pin->ports() || pin->ports()->empty())
        return nullptr;
    return *pin->ports()->begin();
}

// p moved onto the manufacturing grid, as every point the router makes must
// lie on it, without leaving box (a pin's shape) or, for a p outside it, the
// span from the box to p; an axis whose span holds no grid line keeps p.
cdb::Point onGridIn(const cdb::Point& p, const cdb::Rect& box, int grid)
{
    int64_t x = p.x, y = p.y;
    if (!rtGridSnapIn(p.x, std::min(box.x1, p.x), std::max(box.x2, p.x), grid, x))
        x = p.x;
    if (!rtGridSnapIn(p.y, std::min(box.y1, p.y), std::max(box.y2, p.y), grid, y))
        y = p.y;
    return cdb::Point(int(x), int(y));
}

// Inside one of the guides' boxes, on any layer.
bool inGuides(const std::vector<rtGuide>& guides, int x, int y)
{
    for (const rtGuide& g : guides)
        if (g.box.x1 <= x && x <= g.box.x2 && g.box.y1 <= y && y <= g.box.y2)
            return true;
    return false;
}

// A terminal whose point lies outside the net's guides moves to its first
// access point (best first, over all the pin's shapes) inside them, so that
// the route leaves the pin where its guides lead; one that no other terminal
// holds already.
void preferInGuides(std::vector<rtDetailRouter::Terminal>& terminals, const std::vector<rtGuide>& guides)
{
    if (guides.empty())
        return;
    const auto taken = [&terminals](const rtPoint3& a) {
        return std::any_of(terminals.begin(), terminals.end(), [&a](const rtDetailRouter::Terminal& t) {
            return t.point.x == a.x && t.point.y == a.y && t.layer == a.z;
        });
    };
    for (rtDetailRouter::Terminal& t : terminals) {
        if (t.access.empty() || inGuides(guides, t.point.x, t.point.y))
            continue;
        for (const rtPoint3& a : t.access)
            if (a.z >= 0 && inGuides(guides, a.x, a.y) && !taken(a)) {
                t.point = cdb::Point(a.x, a.y);
                t.layer = a.z;
                break;
            }
    }
}

} // namespace

bool rtDetailRouter::findTerminals(cdb::net* net, std::vector<Terminal>& out) const
{
    out.clear();
    if (!net)
        return false;
    listedTerminals listed(out);
    std::vector<rtAccessPoint> points;
    if (net->instPins())
        for (cdb::instPin* ip : *net->instPins()) {
            if (!ip || (net->isSpecial() && (ip->m_flags & cdb::instPin::specialBit)))
                continue;
            cdb::pin* master = ip->masterPin();
            cdb::shape* port = firstPort(master);
            cdb::inst* inst = ip->getInst();
            if (!master || !port || !inst)
                continue;
            if (m_options.usePinAccess && m_pinAccess.points(ip, points) && !points.empty()) {
                const rtAccessPoint& first = points.front();
                const cdb::Point at(first.x, first.y);
                if (first.z >= 0 && !listed.contains(at, first.z)) {
                    Terminal t;
                    t.point = at;
                    t.layer = first.z;
                    out.push_back(std::move(t));
                }
                if (!out.empty() && out.back().access.empty() && out.back().point == at) {
                    // A dirty best point means no clean one exists: offer all.
                    for (const rtAccessPoint& a : points)
                        if (a.clean || !first.clean)
                            out.back().access.push_back(rtPoint3{a.x, a.y, a.z});
                }
                continue;
            }
            // Placed by the whole placement, magnification included, as pin
            // access places the pins.
            const cdb::transform placement = rtPinAccess::placementOf(inst);
            const cdb::Point at = onGridIn(rtPlacePoint(ip->getPortLoc(), placement),
                                           rtPlaceRect(port->bBox(), placement), m_tech->m_grid);
            const int layer = m_tech->layerIndex(port->layer());
            if (layer >= 0 && !listed.contains(at, layer)) {
                Terminal t;
                t.point = at;
                t.layer = layer;
                out.push_back(std::move(t));
            }
        }
    if (net->pins())
        for (cdb::pin* pin : *net->pins()) {
            cdb::shape* port = firstPort(pin);
            if (!port)
                continue;
            const cdb::Rect b = port->bBox();
            const cdb::Point at = onGridIn(
                cdb::Point(int(b.x1 + (int64_t(b.x2) - b.x1) / 2), int(b.y1 + (int64_t(b.y2) - b.y1) / 2)), b,
                m_tech->m_grid);
            const int layer = m_tech->layerIndex(port->layer());
            if (layer >= 0 && !listed.contains(at, layer)) {
                Terminal t;
                t.point = at;
                t.layer = layer;
                out.push_back(std::move(t));
            }
        }
    return out.size() >= 2;
}

// ZEVOZEDAR_ACCESSDUMP: "instance,terminal"; without a comma the terminal
// name is empty.
void rtDetailRouter::accessDump(const char* spec) const
{
    std::string instName(spec), termName;
    const size_t comma = instName.find(',');
    if (comma != std::string::npos) {
        termName = instName.substr(comma + 1);
        instName.resize(comma);
    }
    std::vector<rtAccessPoint> points;
    cdb::dbNameForEach(m_view->netTable(), [&](cdb::net* net) {
        if (!net || !net->instPins())
            return;
        for (cdb::instPin* ip : *net->instPins()) {
            cdb::inst* inst = ip ? ip->getInst() : nullptr;
            if (!inst || !inst->name() || instName != inst->name() || termName != (ip->name() ? ip->name() : ""))
                continue;
            rtNote("ACCESSDUMP %s/%s net %s, instance at %d,%d orient %d\n", instName.c_str(), termName.c_str(),
                   net->name() ? net->name() : "", inst->origin().x, inst->origin().y, int(inst->orient()));
            const cdb::transform xf = rtPinAccess::placementOf(inst);
            if (cdb::pin* master = ip->masterPin(); master && master->ports())
                for (cdb::shape* s : *master->ports()) {
                    const cdb::Rect r = rtPlaceRect(s->bBox(), xf);
                    rtNote("ACCESSDUMP   shape z%d %d,%d %d,%d\n", m_tech->layerIndex(s->layer()), r.x1, r.y1, r.x2,
                           r.y2);
                }
            if (m_pinAccess.points(ip, points))
                for (const rtAccessPoint& a : points)
                    rtNote("ACCESSDUMP   point z%d %d,%d dirs %x viaUp %d clean %d cost %.2f\n", a.z, a.x, a.y,
                           unsigned(a.dirs), int(a.viaUp), int(a.clean), double(a.cost));
        }
    });
}

void rtDetailRouter::setup()
{
    if (m_setupDone)
        return;
    m_setupDone = true;
    // Nothing to route without a design and its technology.
    if (!m_view || !m_tech)
        return;
    if (m_lastMark == 0)
        m_lastMark = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    m_nets.clear();
    m_netIndex.clear();

    if (m_options.usePinAccess && !m_pinAccessBuilt) {
        m_pinAccess.m_areaPads = m_options.accessFlags[0];
        m_pinAccess.m_patterns = m_options.accessFlags[1];
        m_pinAccess.m_edgePins = m_options.accessFlags[2];
        m_pinAccess.m_onePerLayer = m_options.accessFlags[3];
        m_pinAccess.build(m_view, *m_tech, m_options.accessParam, m_options.spacingTables, m_options.accessFlagB,
                          m_options.accessFlagC);
        m_pinAccessBuilt = true;
        m_pinAccess.report();
    }
    if (const char* spec = std::getenv("ZEVOZEDAR_ACCESSDUMP"))
        accessDump(spec);
    profileMark("setup, pin access");

    // Walked from the last net so that a name given twice keeps its first index.
    std::unordered_map<std::string, int> dbIndexOf;
    if (m_routeDb)
        for (size_t i = m_routeDb->m_nets.size(); i-- > 0;) {
            const cdb::net* n = m_routeDb->m_nets[i].net;
            if (n && n->name())
                dbIndexOf[n->name()] = int(i);
        }

    if (m_view->netTable())
        m_nets.reserve(size_t(m_view->netTable()->Count()));
    cdb::dbNameForEach(m_view->netTable(), [&](cdb::net* net) {
        if (!net)
            return;
        if (net->isSpecial() && (!m_options.routeSpecialNets || grRoute::isSupplyNet(net)))
            return;
        NetState ns;
        ns.net = net;
        ns.dbIndex = -1;
        if (!findTerminals(net, ns.terminals))
            return;
        if (net->name())
            if (auto it = dbIndexOf.find(net->name()); it != dbIndexOf.end() && it->second >= 0) {
                ns.dbIndex = it->second;
                // A guide file's layers are kept as given: widened, the
                // search took a wire on the layer above the file's as inside
                // its guides, and such wires made up a third of the wire
                // lying outside a file's guides.
                m_routeDb->guides(size_t(ns.dbIndex), ns.guides, !m_routeDb->m_nets[size_t(ns.dbIndex)].fromFile);
                m_routeDb->guides(size_t(ns.dbIndex), ns.exactGuides, false);
            }
        preferInGuides(ns.terminals, ns.exactGuides);
        int64_t xlo = INT64_MAX, xhi = INT64_MIN, ylo = INT64_MAX, yhi = INT64_MIN;
        for (size_t i = 0; i < ns.terminals.size(); ++i) {
            Terminal& t = ns.terminals[i];
            t.index = int(i);
            xlo = std::min<int64_t>(xlo, t.point.x);
            xhi = std::max<int64_t>(xhi, t.point.x);
            ylo = std::min<int64_t>(ylo, t.point.y);
            yhi = std::max<int64_t>(yhi, t.point.y);
        }
        ns.halfPerimeter = (xhi - xlo) + (yhi - ylo);
        m_nets.push_back(std::move(ns));
    });
    profileMark("setup, each net's terminals and guides");

    // The keys are sorted apart and each state moved about once: a state is
    // hundreds of bytes, and sorting the states themselves moves each of
    // them log n times through memory far larger than the caches.
    struct sortKey {
        int64_t halfPerimeter;
        size_t terminals;
        size_t index;
    };
    std::vector<sortKey> keys(m_nets.size());
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = sortKey{m_nets[i].halfPerimeter, m_nets[i].terminals.size(), i};
    std::sort(keys.begin(), keys.end(), [](const sortKey& a, const sortKey& b) {
        if (a.halfPerimeter != b.halfPerimeter)
            return a.halfPerimeter < b.halfPerimeter;
        if (a.terminals != b.terminals)
            return a.terminals < b.terminals;
        return a.index < b.index;
    });
    // Put in place cycle by cycle: no second array of states to fault in.
    std::vector<uint8_t> placed(m_nets.size(), 0);
    for (size_t i = 0; i < m_nets.size(); ++i) {
        if (placed[i] || keys[i].index == i)
            continue;
        NetState held = std::move(m_nets[i]);
        size_t to = i;
        for (;;) {
            placed[to] = 1;
            const size_t from = keys[to].index;
            if (from == i) {
                m_nets[to] = std::move(held);
                break;
            }
            m_nets[to] = std::move(m_nets[from]);
            to = from;
        }
    }
    m_netIndex.reserve(m_nets.size());
    for (size_t i = 0; i < m_nets.size(); ++i)
        m_netIndex[m_nets[i].net] = i;
}
