/*
 * Builds a two-layer graph whose state comes from the caller's generator, so an equal generator
 * state gives an equal graph. Edges are filled first, then one net gets four random walks as its
 * paths.
 */
#pragma once

#include <random>
#include <vector>

#include "grGraph.h"

// A graph with random capacities, demands and histories, and one net whose
// segments cross random edges (its own edges for the searches).
struct randomGraph {
    grGraph g;
    grNet* net;

    randomGraph(unsigned nx, unsigned ny, std::mt19937& rng, bool dyadic = false) : g(nx, ny, 2)
    {
        // With dyadic set, the weight is 0 and histories are multiples of 0.25 up to 1.75, which
        // doubles hold and add exactly.
        g.m_costWeight = dyadic ? 0.0 : (rng() % 2 ? 0.3 : 0.0);
        for (grNode* n : g.m_nodes) {
            // Taking only east and north reaches each edge once; both can be null at the border.
            for (grEdge* e : {n->m_east, n->m_north}) {
                if (!e)
                    continue;
                e->m_capacity = int(rng() % 5);
                e->m_demand = int(rng() % 7);
                e->m_history = dyadic ? 0.25 * double(rng() % 8) : double(rng() % 1000) / 400.0;
            }
        }
        g.setNumNets(1);
        net = g.createNet(nullptr, 4);
        for (int s = 0; s < 4; ++s) {
            grPin* p = g.createPin(0, net, int(rng() % nx), int(rng() % ny));
            grSegment* seg = net->addSegment(p, p);
            std::vector<grNode*> path = {g.node(p->m_x, p->m_y)};
            const int steps = int(rng() % 12);
            for (int k = 0; k < steps; ++k) {
                grNode* c = path.back();
                grEdge* options[4] = {c->m_east, c->m_west, c->m_north, c->m_south};
                // A step off the graph is dropped, so a path can have fewer than steps + 1 nodes.
                if (grEdge* e = options[rng() % 4])
                    path.push_back(e->m_lo == c ? e->m_hi : e->m_lo);
            }
            net->setPath(*seg, path);
        }
    }
};
