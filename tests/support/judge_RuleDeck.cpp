#include "judge_RuleDeck.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <utility>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Transform.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "judge_Regions.h"

#include "../../examples/example_CellView.h"

namespace judge {

namespace {

const char* const kKindNames[deckKinds] = {"width",       "spacing",   "table",    "notch",   "area",  "eol",
                                           "cut_spacing", "enclosure", "off_grid", "outside", "short", "open"};

// A routing layer's rules, in database units.
struct metalLayer {
    std::string name;
    short num = -1;
    int width = 0, spacing = 0, minArea = 0, eolSpace = 0, eolWidth = 0, eolWithin = 0;
    std::vector<int> lengths, widths, spaces;
};
struct cutLayer {
    std::string name;
    short num = -1;
    int spacing = 0;
    // The deck layers (metal indexes) of the metal on either side.
    std::set<int> metals;
};

// One flattened figure: its deck layer (metals first, then cuts), outline
// and owner (-1: metal of no net).
struct figure {
    int layer = 0;
    std::vector<cdb::Point> points;
    int owner = -1;
};

struct deckTech {
    std::vector<metalLayer> metals;
    std::vector<cutLayer> cuts;
    // Layer number (any purpose) to deck layer.
    std::map<short, int> deckOf;
    int dbu = 1000;
    int grid = 0;

    explicit deckTech(cdb::cellView* view)
    {
        cdb::library* lib = view->lib();
        cdb::techFile* t = lib->tech();
        dbu = view->m_dbuPerUU > 0 ? view->m_dbuPerUU : lib->m_dbuPerUU;
        grid = int(std::llround(double(dbu) * t->m_mfgGrid));
        std::map<std::string, int> byName;
        for (int n = 0; n <= cdb::techFile::lastUserLayer; ++n) {
            const short num = short(n);
            const char* name = t->getLayerName(num, false);
            const char* purpose = t->getLayerPurpose(num, false);
            if (!name || !*name)
                continue;
            const lyrType type = t->getLayerType(num);
            if (type == ROUTING && purpose && std::string(purpose) == "net") {
                metalLayer m;
                m.name = name;
                m.num = num;
                m.width = t->getLayerWidth(num);
                m.spacing = t->getLayerSpacing(num);
                m.minArea = t->getLayerArea(num);
                m.eolSpace = t->getLayerEolSpace(num);
                m.eolWidth = t->getLayerEolWidth(num);
                m.eolWithin = t->getLayerEolWithin(num);
                const int lengths = t->getLayerSpacingTableNumLengths(num);
                const int widths = t->getLayerSpacingTableNumWidths(num);
                for (int i = 0; i < lengths; ++i)
                    m.lengths.push_back(t->getLayerSpacingTableLength(num, i));
                for (int w = 0; w < widths; ++w) {
                    m.widths.push_back(t->getLayerSpacingTableWidth(num, w));
                    for (int i = 0; i < lengths; ++i)
                        m.spaces.push_back(t->getLayerSpacingTableSpace(num, w, i));
                }
                metals.push_back(std::move(m));
            } else if (type == CUT && !byName.count(name)) {
                cutLayer c;
                c.name = name;
                c.num = num;
                c.spacing = t->getLayerSpacing(num);
                cuts.push_back(std::move(c));
                byName[name] = -1;
            }
        }
        for (size_t i = 0; i < metals.size(); ++i)
            byName[metals[i].name] = int(i);
        for (size_t j = 0; j < cuts.size(); ++j)
            byName[cuts[j].name] = int(metals.size() + j);
        for (int n = 0; n <= cdb::techFile::lastUserLayer; ++n) {
            const char* name = t->getLayerName(short(n), false);
            if (!name || !*name)
                continue;
            const auto it = byName.find(name);
            if (it != byName.end() && it->second >= 0)
                deckOf[short(n)] = it->second;
        }
        // The metal on either side of a cut, from the vias that hold it.
        for (int i = 0; i < cdb::library::viaTableSize; ++i) {
            const cdb::via* v = lib->getVia((unsigned short)i);
            if (!v)
                continue;
            int cut = -1;
            std::vector<int> sides;
            for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
                const int d = layerOf(e->m_layer);
                if (d >= int(metals.size()))
                    cut = d - int(metals.size());
                else if (d >= 0)
                    sides.push_back(d);
            }
            if (cut >= 0)
                cuts[size_t(cut)].metals.insert(sides.begin(), sides.end());
        }
    }

    int layerOf(short num) const
    {
        const auto it = deckOf.find(num);
        return it == deckOf.end() ? -1 : it->second;
    }
    int layers() const { return int(metals.size() + cuts.size()); }
    const std::string& nameOf(int d) const
    {
        return d < int(metals.size()) ? metals[size_t(d)].name : cuts[size_t(d) - metals.size()].name;
    }
};

cdb::Point mapped(const cdb::transform& t, int x, int y)
{
    const cdb::PointF p = t.map(double(x), double(y));
    return cdb::Point(int(std::llround(p.x)), int(std::llround(p.y)));
}

std::vector<cdb::Point> boxPoints(const cdb::Rect& b, const cdb::transform& t)
{
    const cdb::Point a = mapped(t, b.x1, b.y1), c = mapped(t, b.x2, b.y2);
    const int x1 = std::min(a.x, c.x), x2 = std::max(a.x, c.x), y1 = std::min(a.y, c.y), y2 = std::max(a.y, c.y);
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

// The outline of a figure placed by t; empty for kinds without area here.
std::vector<cdb::Point> outlineOf(cdb::dbObj* obj, const cdb::transform& t)
{
    std::vector<cdb::Point> out;
    const int type = obj->objType();
    if (type == 5 || type == 16 || type == 17)
        return boxPoints(obj->bBox(), t);
    if (type == 8) {
        auto* p = static_cast<cdb::path*>(obj);
        unsigned n = p->nPoints();
        if (p->width() <= 0 || n < 2)
            return out;
        std::unique_ptr<cdb::Point[]> pts(p->createPolygon(nullptr, n, false));
        for (unsigned i = 0; pts && i < n; ++i)
            out.push_back(mapped(t, pts[i].x, pts[i].y));
    } else if (type == 9) {
        const unsigned n = obj->nPoints();
        std::unique_ptr<cdb::Point[]> pts(obj->ptlist());
        for (unsigned i = 0; pts && i < n; ++i)
            out.push_back(mapped(t, pts[i].x, pts[i].y));
    }
    return out;
}

template <class F>
void eachFigure(cdb::cellView* cv, short layer, F f)
{
    cdb::lpp* l = cv->getLpp(layer);
    if (!l)
        return;
    cdb::kdtree::iterator it(l->m_tree);
    while (cdb::dbObj* obj = it.next())
        if (!obj->isDead())
            f(obj);
}

// Flattens the view one instance level deep, with owners: nets of the view,
// unconnected instance pins (each an owner of its own) and no net.
class flattener {
public:
    flattener(cdb::cellView* view, const deckTech& tech) : m_view(view), m_tech(tech)
    {
        cdb::dbNameForEach(view->netTable(), [&](cdb::net* n) {
            if (!n)
                return;
            ownerOf(n);
            if (n->instPins())
                for (cdb::instPin* ip : *n->instPins())
                    if (ip && ip->getInst() && ip->name())
                        m_terminal[{ip->getInst(), ip->name()}] = n;
            addPorts(n, m_portNet);
        });
    }

    std::vector<figure> figures;
    std::vector<std::string> ownerNames;
    // Per owner that is a net, whether it is one (unconnected pins are not).
    std::vector<unsigned char> isNet;

    void run()
    {
        const cdb::transform identity(R0, 1.0, cdb::Point(0, 0));
        for (const auto& [num, d] : m_tech.deckOf)
            eachFigure(m_view, num, [&](cdb::dbObj* obj) {
                cdb::net* n = obj->getNet();
                if (!n) {
                    const auto it = m_portNet.find(obj);
                    n = it == m_portNet.end() ? nullptr : it->second;
                }
                add(d, outlineOf(obj, identity), n ? ownerOf(n) : -1);
            });
        addVias(m_view, identity, [&](cdb::dbObj* obj) {
            cdb::net* n = obj->getNet();
            return n ? ownerOf(n) : -1;
        });
        std::vector<cdb::inst*> insts;
        cdb::dbNameForEach(m_view->instTable(), [&](cdb::inst* in) {
            if (in && in->objType() == 4 && in->master())
                insts.push_back(in);
        });
        std::sort(insts.begin(), insts.end(),
                  [](cdb::inst* a, cdb::inst* b) { return std::string(a->name()) < std::string(b->name()); });
        for (cdb::inst* in : insts)
            addInstance(in);
    }

private:
    int ownerOf(cdb::net* n)
    {
        const auto it = m_owner.find(n);
        if (it != m_owner.end())
            return it->second;
        const int id = int(ownerNames.size());
        ownerNames.push_back(n->name() ? n->name() : "");
        isNet.push_back(1);
        m_owner[n] = id;
        return id;
    }
    static void addPorts(cdb::net* n, std::map<const cdb::dbObj*, cdb::net*>& to)
    {
        if (!n->pins())
            return;
        for (cdb::pin* p : *n->pins())
            if (p && p->ports())
                for (cdb::shape* s : *p->ports())
                    to[reinterpret_cast<const cdb::dbObj*>(s)] = n;
    }
    void add(int layer, std::vector<cdb::Point> points, int owner)
    {
        if (points.size() >= 3)
            figures.push_back({layer, std::move(points), owner});
    }
    template <class Owner>
    void addVias(cdb::cellView* cv, const cdb::transform& t, Owner owner)
    {
        eachFigure(cv, cdb::viaInst::viaInstLayer, [&](cdb::dbObj* obj) {
            if (obj->objType() != 10)
                return;
            auto* vi = static_cast<cdb::viaInst*>(obj);
            const cdb::via* v = vi->getVia();
            if (!v)
                return;
            const cdb::transform place = t.compose(cdb::transform(vi->orient(), 1.0, vi->origin()));
            const int o = owner(obj);
            for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
                const int d = m_tech.layerOf(e->m_layer);
                if (d >= 0)
                    add(d, boxPoints(e->m_rect, place), o);
            }
        });
    }
    void addInstance(cdb::inst* in)
    {
        cdb::cellView* master = in->master();
        const cdb::transform t = in->placement();
        // The master's port shapes by terminal.
        std::map<const cdb::dbObj*, cdb::net*> ports;
        cdb::dbNameForEach(master->netTable(), [&](cdb::net* n) {
            if (n)
                addPorts(n, ports);
        });
        std::map<std::string, int> floating;
        auto ownerFor = [&](cdb::dbObj* obj) {
            cdb::net* mn = obj->getNet();
            const auto it = ports.find(obj);
            if (it != ports.end())
                mn = it->second;
            if (!mn)
                return -1;
            // The terminal is the master net's first pin, else its name.
            const char* term = mn->name();
            if (mn->pins())
                for (cdb::pin* p : *mn->pins())
                    if (p && p->name()) {
                        term = p->name();
                        break;
                    }
            const std::string key = term ? term : "";
            const auto top = m_terminal.find({in, key});
            if (top != m_terminal.end())
                return ownerOf(top->second);
            const auto f = floating.find(key);
            if (f != floating.end())
                return f->second;
            const int id = int(ownerNames.size());
            ownerNames.push_back(std::string(in->name() ? in->name() : "") + "/" + key);
            isNet.push_back(0);
            floating[key] = id;
            return id;
        };
        for (const auto& [num, d] : m_tech.deckOf)
            eachFigure(master, num, [&](cdb::dbObj* obj) { add(d, outlineOf(obj, t), ownerFor(obj)); });
        addVias(master, t, ownerFor);
    }

    cdb::cellView* m_view;
    const deckTech& m_tech;
    std::map<cdb::net*, int> m_owner;
    std::map<std::pair<cdb::inst*, std::string>, cdb::net*> m_terminal;
    std::map<const cdb::dbObj*, cdb::net*> m_portNet;
};

Box boxOf(const std::vector<cdb::Point>& pts)
{
    Box b{double(INT_MAX), double(INT_MAX), double(INT_MIN), double(INT_MIN)};
    for (const cdb::Point& p : pts) {
        b.x1 = std::min(b.x1, double(p.x));
        b.y1 = std::min(b.y1, double(p.y));
        b.x2 = std::max(b.x2, double(p.x));
        b.y2 = std::max(b.y2, double(p.y));
    }
    return b;
}

// The boxes of a result layer's polygons.
std::vector<Box> partBoxes(drcEdgeFile* file)
{
    std::vector<Box> out;
    if (!file)
        return out;
    geom_EdgeLayer layer(-1, 4096, nullptr);
    if (!file->load(&layer, true))
        return out;
    for (const auto& part : layer.parts()) {
        const auto& ring = layer.rings()[part.firstRing];
        Box b{double(INT_MAX), double(INT_MAX), double(INT_MIN), double(INT_MIN)};
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            b.x1 = std::min(b.x1, double(layer.x[i]));
            b.y1 = std::min(b.y1, double(layer.y[i]));
            b.x2 = std::max(b.x2, double(layer.x[i]));
            b.y2 = std::max(b.y2, double(layer.y[i]));
        }
        out.push_back(b);
    }
    return out;
}

// The vertices of a polygon layer off the grid, as boxes one unit wide.
std::vector<Box> offGridVertices(drcEdgeFile* file, int grid)
{
    std::vector<Box> out;
    geom_EdgeLayer layer(-1, 4096, nullptr);
    if (!file || grid <= 1 || !file->load(&layer, true))
        return out;
    for (const auto& ring : layer.rings())
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            const int x = layer.x[i], y = layer.y[i];
            if (x % grid != 0 || y % grid != 0)
                out.push_back(Box{double(x), double(y), double(x + 1), double(y + 1)});
        }
    return out;
}

// The rule checks of one deck layer with libverity, in the session.
class checker {
public:
    checker(DeckResult& r, const deckTech& t, bool hasDie) : m_r(r), m_t(t), m_hasDie(hasDie) {}

    void metal(const metalLayer& m)
    {
        drcEdgeFile* a = geomGetShapes(m.name.c_str(), "drawing", false, false);
        if (!a || a->numShapes() == 0)
            return;
        const double dbu = m_t.dbu;
        if (m.width > 0)
            note(DeckKind::width, m.name, geomWidth(a, m.width / dbu));
        if (m.spacing > 0)
            note(DeckKind::spacing, m.name, geomSpace(a, m.spacing / dbu));
        int notch = m.spacing;
        if (!m.lengths.empty() && !m.widths.empty()) {
            std::vector<double> first, second;
            std::vector<std::vector<double>> rows(m.widths.size());
            std::vector<double*> rowPointers;
            for (int l : m.lengths)
                first.push_back(l / dbu);
            for (size_t w = 0; w < m.widths.size(); ++w) {
                second.push_back(m.widths[w] / dbu);
                for (size_t l = 0; l < m.lengths.size(); ++l)
                    rows[w].push_back(m.spaces[w * m.lengths.size() + l] / dbu);
                rowPointers.push_back(rows[w].data());
            }
            spacingRules rules{first.data(), int(first.size()), second.data(), int(second.size()),
                               rowPointers.data()};
            note(DeckKind::table, m.name, geom2DSpace(a, &rules, 0));
            if (notch <= 0)
                notch = m.spaces.front();
        }
        if (notch > 0)
            note(DeckKind::notch, m.name, geomNotch(a, notch / dbu));
        if (m.minArea > 0)
            note(DeckKind::area, m.name, geomArea(a, m.minArea / (dbu * dbu), 0.0));
        if (m.eolSpace > 0 && m.eolWidth > 0)
            note(DeckKind::endOfLine, m.name,
                 geomEolSpace(a, m.eolSpace / dbu, m.eolWidth / dbu, m.eolWithin / dbu, 0));
        common(a, m.name);
    }

    void cut(const cutLayer& c, cdb::techFile* tech)
    {
        drcEdgeFile* a = geomGetShapes(c.name.c_str(), "drawing", false, false);
        if (!a || a->numShapes() == 0)
            return;
        const double dbu = m_t.dbu;
        if (c.spacing > 0)
            note(DeckKind::cutSpacing, c.name, geomSpace(a, c.spacing / dbu));
        for (int d : c.metals) {
            const metalLayer& m = m_t.metals[size_t(d)];
            drcEdgeFile* metal = geomGetShapes(m.name.c_str(), "drawing", false, false);
            // A cut not wholly inside the metal, then a rule's enclosure.
            drcEdgeFile* bare = metal ? geomAndNot(a, metal) : a;
            pieces(DeckKind::enclosure, c.name + "/" + m.name, bare);
            const int enc = std::max(tech->getLayerEnc(m.num, c.num), tech->getLayerEnc(c.num, m.num));
            if (metal && enc > 0)
                note(DeckKind::enclosure, c.name + "/" + m.name, geomEnclose(a, metal, enc / dbu));
        }
        common(a, c.name);
    }

private:
    void common(drcEdgeFile* a, const std::string& name)
    {
        if (m_t.grid > 1) {
            // The check counts only what it reports, which takes markers or
            // a rule text: the text it is (markers land on the scratch view).
            const int n = geomOffGrid(a, m_t.grid / double(m_t.dbu), 0.01, "off grid");
            m_r.counts[size_t(DeckKind::offGrid)] += n;
            if (n > 0)
                for (const Box& b : offGridVertices(a, m_t.grid))
                    m_r.markers.push_back({DeckKind::offGrid, name, b});
        }
        if (m_hasDie) {
            drcEdgeFile* die = geomGetShapes("DIE", "drawing", false, false);
            if (die)
                pieces(DeckKind::outside, name, geomAndNot(a, die));
        }
    }
    void note(DeckKind k, const std::string& layer, drcEdgeFile* result)
    {
        const int n = result ? g_numshapes : 0;
        m_r.counts[size_t(k)] += n;
        if (n > 0)
            for (const Box& b : partBoxes(result))
                m_r.markers.push_back({k, layer, b});
    }
    void pieces(DeckKind k, const std::string& layer, drcEdgeFile* result)
    {
        const std::vector<Box> boxes = partBoxes(result);
        m_r.counts[size_t(k)] += int(boxes.size());
        for (const Box& b : boxes)
            m_r.markers.push_back({k, layer, b});
    }

    DeckResult& m_r;
    const deckTech& m_t;
    bool m_hasDie;
};

int findRoot(std::vector<int>& parent, int a)
{
    while (parent[size_t(a)] != a)
        a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
    return a;
}

Ring ringOfPoints(const std::vector<cdb::Point>& pts)
{
    Ring r;
    for (const cdb::Point& p : pts)
        r.push_back({double(p.x), double(p.y)});
    return r;
}

Box meet(const Box& a, const Box& b)
{
    return Box{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

// Joins touching figures (same metal layer; a cut and the metal beside it),
// then counts owners that touch and nets in more than one group.
void recount(DeckResult& r, const deckTech& t, const flattener& f)
{
    const std::vector<figure>& figs = f.figures;
    std::vector<int> parent(figs.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<std::vector<int>> onLayer(size_t(t.layers()));
    for (size_t i = 0; i < figs.size(); ++i)
        onLayer[size_t(figs[i].layer)].push_back(int(i));
    std::vector<std::pair<int, int>> touching;
    auto join = [&](const std::vector<int>& group, bool crossOnly, size_t split) {
        // Boost's extraction fails on an empty set, and one figure joins nothing.
        if (group.size() < 2 || (crossOnly && (split == 0 || split == group.size())))
            return;
        std::vector<Ring> rings;
        rings.reserve(group.size());
        for (int i : group)
            rings.push_back(ringOfPoints(figs[size_t(i)].points));
        const std::vector<std::vector<int>> near = connectivity(rings);
        for (size_t a = 0; a < near.size(); ++a)
            for (int b : near[a]) {
                if (size_t(b) <= a || (crossOnly && (a < split) == (size_t(b) < split)))
                    continue;
                const int i = group[a], j = group[size_t(b)];
                touching.push_back({i, j});
                parent[size_t(findRoot(parent, i))] = findRoot(parent, j);
            }
    };
    for (size_t d = 0; d < t.metals.size(); ++d)
        join(onLayer[d], false, 0);
    for (size_t c = 0; c < t.cuts.size(); ++c)
        for (int m : t.cuts[c].metals) {
            std::vector<int> group = onLayer[t.metals.size() + c];
            const size_t split = group.size();
            group.insert(group.end(), onLayer[size_t(m)].begin(), onLayer[size_t(m)].end());
            join(group, true, split);
        }

    // Shorts: owner pairs that touch directly, once each.
    std::set<std::pair<int, int>> pairs;
    for (const auto& [i, j] : touching) {
        int a = figs[size_t(i)].owner, b = figs[size_t(j)].owner;
        if (a == b)
            continue;
        if (a > b)
            std::swap(a, b);
        if (!pairs.insert({a, b}).second)
            continue;
        const std::string name = (a < 0 ? std::string("(no net)") : f.ownerNames[size_t(a)]) + " " +
                                 f.ownerNames[size_t(b)];
        r.markers.push_back(
            {DeckKind::shorts, name, meet(boxOf(figs[size_t(i)].points), boxOf(figs[size_t(j)].points))});
    }
    r.counts[size_t(DeckKind::shorts)] = int(pairs.size());

    // Opens: a net's figures in more than one group; a marker per group
    // past the first (by figure order).
    std::vector<std::map<int, Box>> groups(f.ownerNames.size());
    for (size_t i = 0; i < figs.size(); ++i) {
        const int o = figs[i].owner;
        if (o < 0 || !f.isNet[size_t(o)])
            continue;
        const Box b = boxOf(figs[i].points);
        auto [it, fresh] = groups[size_t(o)].insert({findRoot(parent, int(i)), b});
        if (!fresh) {
            Box& g = it->second;
            g = Box{std::min(g.x1, b.x1), std::min(g.y1, b.y1), std::max(g.x2, b.x2), std::max(g.y2, b.y2)};
        }
    }
    for (size_t o = 0; o < groups.size(); ++o) {
        if (groups[o].size() < 2)
            continue;
        ++r.counts[size_t(DeckKind::open)];
        for (auto it = std::next(groups[o].begin()); it != groups[o].end(); ++it)
            r.markers.push_back({DeckKind::open, f.ownerNames[o], it->second});
    }
}

// Sets an environment variable for the lifetime of the object.
class scopedEnv {
public:
    scopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~scopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    scopedEnv(const scopedEnv&) = delete;
    scopedEnv& operator=(const scopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

const char* deckKindName(DeckKind kind)
{
    const int k = int(kind);
    return k >= 0 && k < deckKinds ? kKindNames[k] : "?";
}

int DeckResult::total() const
{
    return std::accumulate(counts.begin(), counts.end(), 0);
}

std::string DeckResult::summary() const
{
    std::string s;
    for (int k = 0; k < deckKinds; ++k)
        if (counts[size_t(k)] > 0)
            s += std::string(s.empty() ? "" : ", ") + kKindNames[k] + " " + std::to_string(counts[size_t(k)]);
    return s.empty() ? "clean" : s;
}

DeckResult checkRoutedView(cdb::cellView* view)
{
    DeckResult r;
    if (!view || !view->lib() || !view->lib()->tech())
        return r;
    const deckTech tech(view);
    flattener flat(view, tech);
    flat.run();
    recount(r, tech, flat);

    // The figures on a scratch view: one drawn layer per deck layer and the
    // die's outline.
    static int s_count = 0;
    const std::string name = "judgeRuleDeck" + std::to_string(++s_count);
    auto* lib = new cdb::library(name.c_str());
    lib->m_dbuPerUU = tech.dbu;
    struct libGuard {
        cdb::library* lib;
        ~libGuard() { db::deleteLib(lib); }
    } guard{lib};
    cdb::techFile* scratchTech = lib->tech();
    std::vector<short> drawn;
    for (int d = 0; d < tech.layers(); ++d)
        drawn.push_back(scratchTech->createLayer(tech.nameOf(d).c_str(), "drawing", false));
    const short dieLayer = scratchTech->createLayer("DIE", "drawing", false);
    cdb::cellView* scratch = example::newCellView(lib, "flat");
    scratch->m_dbuPerUU = tech.dbu;
    for (figure& f : flat.figures) {
        const short layer = drawn[size_t(f.layer)];
        if (f.points.size() == 4 && f.points[0].y == f.points[1].y && f.points[1].x == f.points[2].x &&
            f.points[2].y == f.points[3].y && f.points[3].x == f.points[0].x)
            scratch->dbCreateRect(cdb::Rect(std::min(f.points[0].x, f.points[2].x), std::min(f.points[0].y, f.points[2].y),
                                            std::max(f.points[0].x, f.points[2].x), std::max(f.points[0].y, f.points[2].y)),
                                  layer, false);
        else
            scratch->dbCreatePolygon(f.points.data(), unsigned(f.points.size()), layer, true);
    }
    const cdb::Rect die = view->getBoundary();
    const bool hasDie = die.x2 > die.x1 && die.y2 > die.y1;
    if (hasDie)
        scratch->dbCreateRect(die, dieLayer, false);
    scratch->update(false);

    QTemporaryDir spill;
    const scopedEnv work("TORVO_DRC_WORK_DIR", QFile::encodeName(spill.path()));
    geomBegin(scratch);
    geomReportMarkers(false);
    checker check(r, tech, hasDie);
    for (const metalLayer& m : tech.metals)
        check.metal(m);
    for (const cutLayer& cl : tech.cuts)
        check.cut(cl, view->lib()->tech());
    geomEnd();
    return r;
}

} // namespace judge
