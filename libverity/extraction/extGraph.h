#pragma once

// The connectivity graph of one geomConnect call: a node per (layer, part)
// met in a touching (conductor, cut) pair, an edge per pair, and the
// depth-first walk that gives every connected component one net.
//
// The graph lives on the caller's stack for one call and owns its nodes and
// tables; layers and nets are the caller's. Nets are read and renamed in the
// layers' part-to-net tables. One thread at a time: the engine's reporter
// serialises additions (drcExtractReporter), and the walk runs on the
// calling thread. Insertion order decides the tables' walk, and with it which
// component is named first and the generated numbers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db_Names.h"
#include "db_Point.h"
#include "geom_IdIndex.h"
#include "geom_Parallel.h"
#include "kiv_hashtableimpl.h"

class geom_EdgeLayer;
class geom_Net;
namespace cdb {
class cellView;
class techFile;
} // namespace cdb

// Where a kivHashTable with default sizing visits its entries after
// `entries` entries were inserted one by one (none removed), from each
// entry's insertion index and hash alone. The walk takes its order from the
// table it was once kept in; comparing only the entries it asks about spares
// both the table's node per entry and listing the whole order.
class extTableOrder {
public:
    explicit extTableOrder(std::size_t entries);
    // The entry's bucket in the grown table: buckets are visited in index
    // order.
    unsigned bucket(unsigned hash) const { return hash % m_sizes.back(); }
    // Whether entry i (of hash hi) is visited before entry j (of hash hj),
    // i != j, both below `entries`.
    bool before(uint32_t i, unsigned hi, uint32_t j, unsigned hj) const;

private:
    // Whether i comes first where both share the grown table's bucket.
    bool beforeInBucket(uint32_t i, unsigned hi, uint32_t j, unsigned hj) const;
    // Per stage of growth: the first entry inserted at that size, and the
    // size.
    std::vector<std::size_t> m_begins;
    std::vector<unsigned> m_sizes;
};

class extGraph {
public:
    explicit extGraph(cdb::cellView* cv);
    ~extGraph();
    extGraph(const extGraph&) = delete;
    extGraph& operator=(const extGraph&) = delete;

    // Layer number (taken unsigned) in bits 0 to 15, part in bits 32 to 63.
    static unsigned long long hashFunc(short layer, int part);
    static short lyrFromHash(unsigned long long key);
    // "n" followed by decimal digits only ("n" alone included).
    static bool isDerivedName(const char* name);

    // Numbers the nodes of parts 0 .. parts - 1 of the layer number by part,
    // before any pair meets them: a walk over nearby parts then reads the
    // nodes, their marks and neighbours and the layer's part-to-net entries
    // in near memory order, and finding a part's node needs no index. The
    // first reservation of a number counts; other parts of the layer are
    // numbered as they are met.
    void reserveParts(short layer, int parts);
    // One touching pair: a conductor part (A) and a cut part (B).
    void addNodePair(geom_EdgeLayer* layerA, int partA, geom_EdgeLayer* layerB, int partB);
    // Names every component: those holding a named part first.
    void depth_first_search();

    // The parts met in a pair.
    unsigned nodeCount() const { return m_met; }

private:
    // A (layer number, part): reserved by part, or numbered when first met
    // in a pair; a reserved node not met yet has no layer. A node's pairs
    // are walked in the order added. met: how many nodes were met before
    // it, its place in the table of nodes the walk takes its order from.
    struct graphNode {
        geom_EdgeLayer* layer;
        unsigned part;
        uint32_t met;
    };
    using nameTable = kivHashTable<char*, uint32_t, kivHasherString<char*>, db_CompareString, kivObjectAlloc>;

    uint32_t nodeFor(geom_EdgeLayer* layer, int part, geom_Net* net);
    // Each node's neighbours, in the order its pairs were added.
    void buildAdjacency();
    // Iterative depth-first walk from start, nodes in pre-order.
    void search(uint32_t start);
    void processNode(uint32_t n);
    // Every edge point of the part (outer ring, then its holes) into m_points.
    void collectPoints(geom_EdgeLayer* layer, int part);
    // A marker over m_points on layer 4082 with "Shorted net <a> (to net <b>)".
    void markShort(const char* a, const char* b);
    void setCurrent(geom_Net* net);
    // The walk from one node of a component not yet walked.
    void walkFrom(uint32_t start);
    // The key the table of nodes hashed the node under, worked out again from
    // the node's layer number: layers must not be renumbered between the
    // graph's building and its walk (their reloads come before, the save's
    // renumbering after), or the walk order and generated names change.
    static unsigned nodeHash(const graphNode& node);
    // Each node's component (UINT32_MAX for a reserved node never met),
    // numbered in node order; whether each holds a named part goes to
    // m_componentNamed, and its node the table visits first to firstOf.
    prism_detail::FillVector<uint32_t> labelComponents(const extTableOrder& table, std::vector<uint32_t>& firstOf);

    // Large for a large layout: mapped apart in large pages.
    prism_detail::FillVector<graphNode> m_nodes;
    // The nodes met so far.
    uint32_t m_met = 0;
    // Whether each node was walked, apart from the nodes: the walk asks it
    // of every neighbour, and a byte a node stays in cache where the nodes
    // of a large layout do not.
    std::vector<uint8_t> m_visited;
    // Each layer number's nodes: the reserved parts from first on, the
    // others by part.
    struct layerNodes {
        short layer;
        uint32_t first = 0;
        uint32_t reserved = 0;
        geom_IdIndex byPart;
    };
    std::vector<layerNodes> m_byLayer;
    // The end of the reserved nodes.
    std::size_t m_reservedEnd = 0;
    layerNodes& layerSlots(short layer);
    // The pairs, as node numbers, in the order added (large pages when
    // large).
    prism_detail::FillVector<std::pair<uint32_t, uint32_t>> m_pairs;
    // Large and written once: mapped apart in large pages when they are.
    prism_detail::FillVector<uint32_t> m_adjStart;
    prism_detail::FillVector<uint32_t> m_adjacent;
    // The walk's stack, kept between searches.
    std::vector<std::pair<uint32_t, uint32_t>> m_stack;
    nameTable* m_names;
    std::vector<cdb::Point> m_points;
    geom_Net* m_currentNet = nullptr;
    cdb::techFile* m_tech;
    cdb::cellView* m_cellView;
    // Every net that was current while walking the present component: a
    // label met after them names them all.
    std::vector<geom_Net*> m_componentNets;
    // Per component during the walk: whether one of its parts has a named
    // net.
    std::vector<uint8_t> m_componentNamed;
    // The name keys of m_names, copied: nets are renamed during the walk.
    std::vector<char*> m_nameKeys;
};
