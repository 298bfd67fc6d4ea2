/*
 * Copies the edge list into a Boost graph and returns one component number per node.
 */
#include "judge_Components.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/connected_components.hpp>

namespace judge {

std::vector<int> components(int nodes, const std::vector<std::pair<int, int>>& edges)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
    Graph g(nodes);
    for (const auto& [a, b] : edges)
        boost::add_edge(a, b, g);
    std::vector<int> component(size_t(nodes), 0);
    // With no nodes there is nothing to label, and the empty vector is returned.
    if (nodes > 0)
        boost::connected_components(g, component.data());
    return component;
}

} // namespace judge
