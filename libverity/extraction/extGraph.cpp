#include "extGraph.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "kiv_strings.h"

namespace {

constexpr short kGraphMarkerLayer = 4082;

// The part's net when it has a name: an unnamed net names nothing.
geom_Net* namedNet(const geom_EdgeLayer* layer, int part)
{
    geom_Net* net = layer->netOf(part);
    return net && net->name ? net : nullptr;
}

// Collects a table's values in its walk order (buckets in index order, each
// chain from its head): the walk itself must not change the table.
template <class Key, class Table>
std::vector<node*> valuesInWalkOrder(Table& table)
{
    class collector : public Table::HashVisitor {
    public:
        bool VisitOneItem(const Key&, node*& value) override
        {
            values.push_back(value);
            return true;
        }
        std::vector<node*> values;
    } c;
    table.Visit(c);
    return std::move(c.values);
}

} // namespace

extGraph::extGraph(cdb::cellView* cv)
    : m_nodes(new nodeTable), m_names(new nameTable),
      m_tech(cv && cv->lib() ? cv->lib()->tech() : nullptr), m_cellView(cv)
{
}

extGraph::~extGraph()
{
    for (node* n : valuesInWalkOrder<unsigned long long>(*m_nodes))
        delete n;
    delete m_nodes;
    delete m_names;
    for (char* key : m_nameKeys)
        delete[] key;
}

unsigned long long extGraph::hashFunc(short layer, int part)
{
    return (unsigned long long)(unsigned short)layer | ((unsigned long long)(unsigned)part << 32);
}

short extGraph::lyrFromHash(unsigned long long key)
{
    return short(key & 0xffff);
}

bool extGraph::isDerivedName(const char* name)
{
    if (!name || name[0] != 'n')
        return false;
    for (const char* c = name + 1; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

node* extGraph::nodeFor(geom_EdgeLayer* layer, int part, geom_Net* net)
{
    const unsigned long long key = hashFunc(layer->layer, part);
    node* found = nullptr;
    if (m_nodes->Lookup(key, found))
        return found;
    auto* made = new node;
    made->layer = layer;
    made->part = unsigned(part);
    m_nodes->Insert(key, made);
    if (net) {
        node* named = nullptr;
        if (!m_names->Lookup(net->name, named)) {
            char* key = kivStrdup(net->name);
            m_nameKeys.push_back(key);
            m_names->Insert(key, made);
        }
    }
    return made;
}

void extGraph::collectPoints(geom_EdgeLayer* layer, int part)
{
    m_points.clear();
    unsigned first = 0, last = 0;
    if (!layer->getEdges(part, &first, &last))
        return;
    for (unsigned i = first; i <= last; ++i)
        m_points.emplace_back(layer->x[i], layer->y[i]);
}

void extGraph::markShort(const char* a, const char* b)
{
    if (!m_cellView || m_points.empty())
        return;
    cdb::shape* marker =
        m_cellView->dbCreatePolygon(m_points.data(), unsigned(m_points.size()), kGraphMarkerLayer, false);
    if (!marker)
        return;
    const QByteArray why =
        QString("Shorted net %1 (to net %2)").arg(QString::fromLatin1(a), QString::fromLatin1(b)).toLatin1();
    marker->dbAddProp("drcWhy", why.constData());
}

void extGraph::addNodePair(geom_EdgeLayer* layerA, int partA, geom_EdgeLayer* layerB, int partB)
{
    geom_Net* netA = namedNet(layerA, partA);
    geom_Net* netB = namedNet(layerB, partB);
    node* nodeA = nodeFor(layerA, partA, netA);
    node* nodeB = nodeFor(layerB, partB, netB);
    if (netA && !netB) {
        layerB->addPartToNet(partB, netA);
    } else if (netB && !netA) {
        layerA->addPartToNet(partA, netB);
    } else if (netA && netB && std::strcmp(netA->name, netB->name) != 0) {
        // Both names are kept: only the walk may resolve them.
        collectPoints(layerA, partA);
        markShort(netA->name, netB->name);
        collectPoints(layerB, partB);
        markShort(netB->name, netA->name);
    }
    const edge e{nodeA, nodeB};
    nodeA->addEdge(e);
    nodeB->addEdge(e);
}

void extGraph::setCurrent(geom_Net* net)
{
    m_currentNet = net;
    for (geom_Net* seen : m_componentNets)
        if (seen == net)
            return;
    m_componentNets.push_back(net);
}

void extGraph::processNode(node* n)
{
    if (n->visited)
        return;
    n->visited = true;
    geom_EdgeLayer* layer = n->layer;
    const int part = int(n->part);
    geom_Net* own = namedNet(layer, part);

    if (!own) {
        if (!m_currentNet) {
            auto* made = new geom_Net(g_netId);
            char name[32];
            std::snprintf(name, sizeof name, "n%d", g_netId);
            made->setName(name);
            ++g_netId;
            setCurrent(made);
        }
        layer->addPartToNet(part, m_currentNet);
    } else if (!m_currentNet || std::strcmp(own->name, m_currentNet->name) == 0) {
        setCurrent(own);
    } else {
        const bool currentDerived = isDerivedName(m_currentNet->name);
        const bool ownDerived = isDerivedName(own->name);
        if (currentDerived && !ownDerived) {
            // A label met after generated names: every generated net of the
            // component so far takes the label, so that one name covers it.
            const std::string label = own->name;
            for (geom_Net* seen : m_componentNets)
                if (isDerivedName(seen->name))
                    seen->setName(label.c_str());
            setCurrent(own);
        } else if (!currentDerived && ownDerived) {
            // The label wins over a generated name whatever the nets' sizes,
            // so one component never ends under two names.
            own->setName(m_currentNet->name);
            layer->addPartToNet(part, m_currentNet);
            setCurrent(own);
        } else if (currentDerived && ownDerived) {
            own->setName(m_currentNet->name);
            layer->addPartToNet(part, m_currentNet);
            setCurrent(own);
        } else {
            // Two label names meet: a short. Both names stay.
            const char* layerName = m_tech ? m_tech->getLayerName(layer->layer, false) : "unknown";
            db::errorNoPrompt("Short between net %s layer %s and net %s\n", own->name, layerName,
                              m_currentNet->name);
            db::errorNoPrompt("For geometry at (");
            collectPoints(layer, part);
            for (const cdb::Point& p : m_points)
                db::msgNoPrompt(" (%d %d)", p.x, p.y);
            db::msgNoPrompt(" )\n");
            const std::string current = m_currentNet->name;
            markShort(own->name, current.c_str());
            setCurrent(own);
        }
    }
    m_currentNet->addPart(part);
}

void extGraph::search(node* start)
{
    processNode(start);
    std::vector<std::pair<node*, std::list<edge>::iterator>> stack;
    stack.emplace_back(start, start->edges.begin());
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second == top.first->edges.end()) {
            stack.pop_back();
            continue;
        }
        node* next = top.first->other(*top.second);
        ++top.second;
        if (!next->visited) {
            processNode(next);
            stack.emplace_back(next, next->edges.begin());
        }
    }
}

void extGraph::walkFrom(node* start)
{
    m_currentNet = nullptr;
    m_componentNets.clear();
    processNode(start);
    for (const edge& e : start->edges) {
        node* next = start->other(e);
        if (!next->visited)
            search(next);
    }
}

void extGraph::depth_first_search()
{
    for (node* n : valuesInWalkOrder<char*>(*m_names))
        walkFrom(n);
    for (node* n : valuesInWalkOrder<unsigned long long>(*m_nodes))
        if (!n->visited)
            walkFrom(n);
    m_currentNet = nullptr;
    m_componentNets.clear();
}
