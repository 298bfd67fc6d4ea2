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

#include <list>
#include <vector>

#include "db_Names.h"
#include "db_Point.h"
#include "kiv_hashtableimpl.h"

class geom_EdgeLayer;
class geom_Net;
namespace cdb {
class cellView;
class techFile;
} // namespace cdb

struct node;

// One touching pair: the conductor part's node and the cut part's node.
struct edge {
    node* first;
    node* second;
};

struct node {
    std::list<edge> edges;
    geom_EdgeLayer* layer;
    unsigned part;
    bool visited = false;

    void addEdge(const edge& e) { edges.push_back(e); }
    // The end of e that is not this node.
    node* other(const edge& e) const { return e.first == this ? e.second : e.first; }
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

    // One touching pair: a conductor part (A) and a cut part (B).
    void addNodePair(geom_EdgeLayer* layerA, int partA, geom_EdgeLayer* layerB, int partB);
    // Names every component: those holding a named part first.
    void depth_first_search();
    // Iterative depth-first walk from start, nodes in pre-order.
    void search(node* start);
    void processNode(node* n);

    unsigned nodeCount() const { return m_nodes->Count(); }

private:
    using nodeTable = kivHashTable<unsigned long long, node*, kivHasherByBits<unsigned long long>, db_CompareInt64,
                                   kivObjectAlloc>;
    using nameTable = kivHashTable<char*, node*, kivHasherString<char*>, db_CompareString, kivObjectAlloc>;

    node* nodeFor(geom_EdgeLayer* layer, int part, geom_Net* net);
    // Every edge point of the part (outer ring, then its holes) into m_points.
    void collectPoints(geom_EdgeLayer* layer, int part);
    // A marker over m_points on layer 4082 with "Shorted net <a> (to net <b>)".
    void markShort(const char* a, const char* b);
    void setCurrent(geom_Net* net);
    // The walk from one node of a component not yet walked.
    void walkFrom(node* start);

    nodeTable* m_nodes;
    nameTable* m_names;
    std::vector<cdb::Point> m_points;
    geom_Net* m_currentNet = nullptr;
    cdb::techFile* m_tech;
    cdb::cellView* m_cellView;
    // Every net that was current while walking the present component: a
    // label met after them names them all.
    std::vector<geom_Net*> m_componentNets;
    // The name keys of m_names, copied: nets are renamed during the walk.
    std::vector<char*> m_nameKeys;
};
