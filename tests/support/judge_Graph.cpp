/*
 * Builds a directed Boost graph from the arcs, runs Dijkstra from the source and returns the
 * target's distance.
 */
#include "judge_Graph.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <limits>

namespace judge {

double shortestPath(int nodes, const std::vector<Arc>& arcs, int source, int target)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    Graph g(nodes);
    for (const Arc& a : arcs)
        boost::add_edge(a.from, a.to, a.weight, g);
    std::vector<double> distance(size_t(nodes), std::numeric_limits<double>::infinity());
    boost::dijkstra_shortest_paths(g, boost::vertex(source, g), boost::distance_map(distance.data()));
    const double d = distance[size_t(target)];
    // Boost's default start value for distances is the largest double, not infinity, so unreached
    // nodes hold that value; the comparison covers both.
    return d >= std::numeric_limits<double>::max() ? -1.0 : d;
}

} // namespace judge
