#include "extGraph.h"

#include <QString>

#include <algorithm>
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
template <class Key, class Value, class Table>
std::vector<Value> valuesInWalkOrder(Table& table)
{
    class collector : public Table::HashVisitor {
    public:
        bool VisitOneItem(const Key&, Value& value) override
        {
            values.push_back(value);
            return true;
        }
        std::vector<Value> values;
    } c;
    table.Visit(c);
    return std::move(c.values);
}

// Sorts the keys by their upper 32 bits, keeping the order of equal ones:
// least significant digit first, 11 bits a pass, as many passes as the
// largest key needs.
void sortByHighWord(std::vector<uint64_t>& keys)
{
    uint64_t most = 0;
    for (uint64_t key : keys)
        most = std::max(most, key >> 32);
    std::vector<uint64_t> other(keys.size());
    constexpr unsigned kBits = 11, kDigits = 1u << kBits;
    std::vector<std::size_t> start(kDigits + 1);
    for (unsigned shift = 32; shift < 64 && (most >> (shift - 32)) != 0; shift += kBits) {
        std::fill(start.begin(), start.end(), 0);
        for (uint64_t key : keys)
            ++start[((key >> shift) & (kDigits - 1)) + 1];
        for (unsigned d = 1; d <= kDigits; ++d)
            start[d] += start[d - 1];
        for (uint64_t key : keys)
            other[start[(key >> shift) & (kDigits - 1)]++] = key;
        keys.swap(other);
    }
}

} // namespace

extTableOrder::extTableOrder(std::size_t entries)
{
    // The table starts at the first size and, when an insertion finds as
    // many entries as its threshold, grows to the threshold before it
    // inserts.
    unsigned size = kivNextHashSize(0);
    m_begins.push_back(0);
    m_sizes.push_back(size);
    for (;;) {
        const unsigned threshold = kivNextHashSize(size + 1);
        if (threshold <= size || entries <= threshold)
            break;
        size = threshold;
        m_begins.push_back(threshold);
        m_sizes.push_back(size);
    }
}

bool extTableOrder::beforeInBucket(uint32_t i, unsigned hi, uint32_t j, unsigned hj) const
{
    // A growth walks each old chain in visit order and pushes its entries
    // on the new heads, and every new entry goes to the head of its chain.
    // So a bucket holds the entries inserted at its size newest first, then
    // the older ones in reverse of their visit order at the size before;
    // each step back to an earlier size turns the order round once more.
    bool turned = false;
    for (std::size_t k = m_begins.size() - 1;; --k) {
        const bool newI = i >= m_begins[k], newJ = j >= m_begins[k];
        if (newI && newJ)
            return (i > j) != turned;
        if (newI || newJ)
            return newI != turned;
        // Both older (so k > 0: every entry is new at the first size).
        turned = !turned;
        const unsigned bi = hi % m_sizes[k - 1], bj = hj % m_sizes[k - 1];
        if (bi != bj)
            return (bi < bj) != turned;
    }
}

bool extTableOrder::before(uint32_t i, unsigned hi, uint32_t j, unsigned hj) const
{
    const unsigned bi = bucket(hi), bj = bucket(hj);
    if (bi != bj)
        return bi < bj;
    return beforeInBucket(i, hi, j, hj);
}

extGraph::extGraph(cdb::cellView* cv)
    : m_names(new nameTable), m_tech(cv && cv->lib() ? cv->lib()->tech() : nullptr), m_cellView(cv)
{
}

extGraph::~extGraph()
{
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

extGraph::layerNodes& extGraph::layerSlots(short layer)
{
    for (layerNodes& l : m_byLayer)
        if (l.layer == layer)
            return l;
    m_byLayer.push_back(layerNodes{layer, 0, 0, {}});
    return m_byLayer.back();
}

void extGraph::reserveParts(short layer, int parts)
{
    layerNodes& slots = layerSlots(layer);
    const std::size_t first = std::max(m_nodes.size(), m_reservedEnd);
    if (slots.reserved > 0 || slots.byPart.size() > 0 || parts <= 0 || first + std::size_t(parts) >= UINT32_MAX)
        return;
    // The nodes are made once for every reservation, when the first pair
    // comes.
    slots.first = uint32_t(first);
    slots.reserved = uint32_t(parts);
    m_reservedEnd = first + std::size_t(parts);
}

uint32_t extGraph::nodeFor(geom_EdgeLayer* layer, int part, geom_Net* net)
{
    // Nodes are keyed by layer number and part, as the layer objects may
    // share a number.
    if (m_nodes.size() < m_reservedEnd)
        m_nodes.resize(m_reservedEnd, graphNode{nullptr, 0, 0});
    layerNodes& slots = layerSlots(layer->layer);
    uint32_t made = 0;
    if (part >= 0 && unsigned(part) < slots.reserved) {
        made = slots.first + unsigned(part);
        if (m_nodes[made].layer)
            return made;
        m_nodes[made] = graphNode{layer, unsigned(part), m_met};
    } else {
        if (const unsigned* found = slots.byPart.find(part))
            return *found;
        made = uint32_t(m_nodes.size());
        m_nodes.push_back(graphNode{layer, unsigned(part), m_met});
        slots.byPart.tryEmplace(part, made);
    }
    ++m_met;
    if (net) {
        uint32_t named = 0;
        if (!m_names->Lookup(net->name, named)) {
            char* name = kivStrdup(net->name);
            m_nameKeys.push_back(name);
            m_names->Insert(name, made);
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
    const uint32_t nodeA = nodeFor(layerA, partA, netA);
    const uint32_t nodeB = nodeFor(layerB, partB, netB);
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
    m_pairs.emplace_back(nodeA, nodeB);
}

void extGraph::buildAdjacency()
{
    // Each pair is listed at both its ends (twice at a node paired with
    // itself), in the order the pairs came: the lists are filled from their
    // ends with the pairs taken last first, so each node's end moves down
    // to its start and no second array of positions is needed.
    const std::size_t nodes = m_nodes.size();
    m_adjStart.assign(nodes + 1, 0);
    for (const auto& [a, b] : m_pairs) {
        ++m_adjStart[a];
        ++m_adjStart[b];
    }
    uint32_t end = 0;
    for (std::size_t i = 0; i < nodes; ++i) {
        end += m_adjStart[i];
        m_adjStart[i] = end;
    }
    m_adjStart[nodes] = end;
    m_adjacent.resize(m_pairs.size() * 2);
    for (std::size_t k = m_pairs.size(); k-- > 0;) {
        const auto [a, b] = m_pairs[k];
        m_adjacent[--m_adjStart[b]] = a;
        m_adjacent[--m_adjStart[a]] = b;
    }
    m_pairs.clear();
    m_pairs.shrink_to_fit();
    m_visited.assign(nodes, 0);
}

void extGraph::setCurrent(geom_Net* net)
{
    m_currentNet = net;
    for (geom_Net* seen : m_componentNets)
        if (seen == net)
            return;
    m_componentNets.push_back(net);
}

void extGraph::processNode(uint32_t n)
{
    if (m_visited[n])
        return;
    m_visited[n] = 1;
    const graphNode& visiting = m_nodes[n];
    geom_EdgeLayer* layer = visiting.layer;
    const int part = int(visiting.part);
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

void extGraph::search(uint32_t start)
{
    processNode(start);
    // Each entry: a node and the next of its neighbours to look at. A node
    // entered asks at once for those of its neighbours not yet walked: they
    // are read next, and lie anywhere among the nodes.
    auto enter = [&](uint32_t n) {
        for (uint32_t i = m_adjStart[n]; i < m_adjStart[n + 1]; ++i)
            if (!m_visited[m_adjacent[i]])
                __builtin_prefetch(&m_nodes[m_adjacent[i]]);
        m_stack.emplace_back(n, m_adjStart[n]);
    };
    m_stack.clear();
    enter(start);
    while (!m_stack.empty()) {
        auto& top = m_stack.back();
        if (top.second == m_adjStart[top.first + 1]) {
            m_stack.pop_back();
            continue;
        }
        const uint32_t next = m_adjacent[top.second++];
        if (!m_visited[next]) {
            processNode(next);
            enter(next);
        }
    }
}

void extGraph::walkFrom(uint32_t start)
{
    m_currentNet = nullptr;
    m_componentNets.clear();
    processNode(start);
    for (uint32_t i = m_adjStart[start]; i < m_adjStart[start + 1]; ++i) {
        const uint32_t next = m_adjacent[i];
        if (!m_visited[next])
            search(next);
    }
}

unsigned extGraph::nodeHash(const graphNode& node)
{
    return kivHasherByBits<unsigned long long>()(hashFunc(node.layer->layer, int(node.part)));
}

prism_detail::FillVector<uint32_t> extGraph::labelComponents(const extTableOrder& table, std::vector<uint32_t>& firstOf)
{
    // Breadth first in node order: neighbours lie near, so this pass reads
    // memory mostly in order, as the named check does the layers' tables.
    constexpr uint32_t kNone = UINT32_MAX;
    prism_detail::FillVector<uint32_t> component(m_nodes.size(), kNone);
    m_componentNamed.clear();
    firstOf.clear();
    std::vector<uint32_t> queue;
    for (uint32_t n = 0; n < uint32_t(m_nodes.size()); ++n) {
        if (component[n] != kNone || !m_nodes[n].layer)
            continue;
        const uint32_t c = uint32_t(m_componentNamed.size());
        bool named = false;
        component[n] = c;
        queue.assign(1, n);
        uint32_t first = n;
        unsigned firstHash = nodeHash(m_nodes[n]), firstBucket = table.bucket(firstHash);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const uint32_t at = queue[head];
            const graphNode& node = m_nodes[at];
            named = named || namedNet(node.layer, int(node.part));
            if (head > 0) {
                const unsigned hash = nodeHash(node), bucket = table.bucket(hash);
                if (bucket < firstBucket ||
                    (bucket == firstBucket && table.before(node.met, hash, m_nodes[first].met, firstHash))) {
                    first = at;
                    firstHash = hash;
                    firstBucket = bucket;
                }
            }
            for (uint32_t i = m_adjStart[at]; i < m_adjStart[at + 1]; ++i) {
                const uint32_t next = m_adjacent[i];
                if (component[next] == kNone) {
                    component[next] = c;
                    queue.push_back(next);
                }
            }
        }
        m_componentNamed.push_back(named);
        firstOf.push_back(first);
    }
    return component;
}

void extGraph::depth_first_search()
{
    buildAdjacency();
    // The components were once walked in the order of a hash table of the
    // nodes, which sends each start to a random place in memory. The names
    // depend only on which node a component is walked from and on the
    // number its fresh net takes, so those are worked out first; then the
    // components that hold a named part are walked in the old order (they
    // may share nets, rename them, mark shorts and print), and the others,
    // which touch nothing but their own parts, in node order.
    const extTableOrder table(m_met);
    std::vector<uint32_t> firstOf;
    const prism_detail::FillVector<uint32_t> component = labelComponents(table, firstOf);
    const uint32_t components = uint32_t(m_componentNamed.size());
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> startOf(components, kNone);
    std::vector<uint32_t> starts;
    starts.reserve(components);
    auto consider = [&](uint32_t n) {
        const uint32_t c = component[n];
        if (startOf[c] == kNone) {
            startOf[c] = n;
            starts.push_back(c);
        }
    };
    for (uint32_t n : valuesInWalkOrder<char*, uint32_t>(*m_names))
        consider(n);
    // The rest in the order of the table the nodes were once kept in: a
    // component starts at its node the table visits first, and the
    // components follow in the order of those nodes.
    std::vector<uint64_t> rest;
    for (uint32_t c = 0; c < components; ++c)
        if (startOf[c] == kNone)
            rest.push_back(uint64_t(table.bucket(nodeHash(m_nodes[firstOf[c]]))) << 32 | c);
    sortByHighWord(rest);
    auto visitedBefore = [&](uint64_t x, uint64_t y) {
        const graphNode& a = m_nodes[firstOf[uint32_t(x)]];
        const graphNode& b = m_nodes[firstOf[uint32_t(y)]];
        return table.before(a.met, nodeHash(a), b.met, nodeHash(b));
    };
    for (std::size_t i = 0, j = 0; i < rest.size(); i = j) {
        for (j = i + 1; j < rest.size() && rest[j] >> 32 == rest[i] >> 32;)
            ++j;
        if (j - i > 1)
            std::sort(rest.begin() + std::ptrdiff_t(i), rest.begin() + std::ptrdiff_t(j), visitedBefore);
        for (std::size_t k = i; k < j; ++k) {
            const uint32_t c = uint32_t(rest[k]);
            startOf[c] = firstOf[c];
            starts.push_back(c);
        }
    }
    rest.clear();
    rest.shrink_to_fit();

    // A walk takes a fresh number when its start has no named net, and only
    // then (its first node sets the current net for the rest).
    std::vector<int> numberOf(components, 0);
    int next = g_netId;
    for (uint32_t c : starts) {
        numberOf[c] = next;
        const graphNode& first = m_nodes[startOf[c]];
        if (!m_componentNamed[c] || !namedNet(first.layer, int(first.part)))
            ++next;
    }
    for (uint32_t c : starts)
        if (m_componentNamed[c]) {
            g_netId = numberOf[c];
            walkFrom(startOf[c]);
        }
    for (uint32_t n = 0; n < uint32_t(component.size()); ++n) {
        const uint32_t c = component[n];
        if (c == kNone || m_componentNamed[c] || m_visited[startOf[c]])
            continue;
        g_netId = numberOf[c];
        walkFrom(startOf[c]);
    }
    g_netId = next;
    m_currentNet = nullptr;
    m_componentNets.clear();
    m_componentNamed.clear();
}
