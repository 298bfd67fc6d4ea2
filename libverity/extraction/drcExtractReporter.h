#pragma once

// The engine's callback of connectivity extraction: every touching pair
// (conductor part, cut part) goes into the graph, or, for a pooled search,
// into the task's own buffer, which the calling thread later adds to the
// graph in the order a serial build would: the graph's tables, and so the
// names and numbers they give, then do not depend on the thread count.

#include <QMutex>

#include <utility>
#include <vector>

#include "geom_Reporter.h"

class extGraph;
class geom_EdgeLayer;

class drcExtractReporter : public geom_SelectionReporter {
public:
    // With pairs null every pair goes straight into graph.
    drcExtractReporter(geom_EdgeLayer* conductor, geom_EdgeLayer* via, extGraph* graph,
                       std::vector<std::pair<unsigned, unsigned>>* pairs = nullptr)
        : m_conductor(conductor), m_via(via), m_graph(graph), m_pairs(pairs)
    {
    }

    // partA a part of the conductor, partB a part of the cut.
    void operator()(unsigned partA, unsigned partB) override;

    geom_EdgeLayer* m_conductor;
    geom_EdgeLayer* m_via;
    extGraph* m_graph;
    std::vector<std::pair<unsigned, unsigned>>* m_pairs;

    // Serialises every change of the graph and of the layers' net tables.
    static QMutex m_mutex;
};
