#pragma once

// A router over a bare graph with several router layers named after
// technology layers 1, 2, ... ("M1", "M2", ...), so that pins on those
// technology layers end on router layers. Capacities are set per layer.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gr_design.h"
#include "grGraph.h"
#include "grRoute.h"
#include "test_Name.h"

class grLayered : public grDesign {
protected:
    // dirs: one letter per router layer, 'H' or 'V'; every edge of a layer's
    // direction gets cap tracks on it.
    grRoute& make(int nx, int ny, const std::string& dirs, int cap)
    {
        const unsigned nL = unsigned(dirs.size());
        for (unsigned l = 0; l < nL; ++l)
            layer(short(l + 1), testName("M", l + 1).c_str(), dirs[l] == 'V' ? VERTICAL : HORIZONTAL, 100);
        tech()->setLayerName(20, "poly");
        if (!view)
            view = top(cdb::Rect(0, 0, nx * 100, ny * 100));
        gr = std::make_unique<grRoute>(view);
        gr->m_numLayers = nL;
        gr->m_layerTable = new grLayer[nL];
        gr->m_layerInfo.resize(nL);
        for (unsigned l = 0; l < nL; ++l) {
            gr->m_layerTable[l].m_techLayer = int(l + 1);
            gr->m_layerTable[l].m_vertical = dirs[l] == 'V';
            gr->m_layerInfo[l].m_name = testName("M", l + 1);
        }
        gr->m_gcellWidth = gr->m_gcellHeight = 100;
        gr->m_gcellsX = unsigned(nx);
        gr->m_gcellsY = unsigned(ny);
        gr->m_graph = new grGraph(unsigned(nx), unsigned(ny), nL);
        for (unsigned l = 0; l < nL; ++l) {
            if (dirs[l] == 'V')
                gr->m_graph->setVerticalCapacity(l, cap);
            else
                gr->m_graph->setHorizontalCapacity(l, cap);
        }
        return *gr;
    }
    // A net with pins at the gcells on the given technology layers.
    grNet* net(const std::vector<grPoint>& pins, const std::vector<unsigned>& layers, cdb::net* dbNet = nullptr)
    {
        grNet* n = gr->m_graph->createNet(dbNet, pins.size());
        for (size_t i = 0; i < pins.size(); ++i)
            gr->m_graph->createPin(i < layers.size() ? layers[i] : 1u, n, pins[i].x, pins[i].y);
        return n;
    }
    std::vector<grNode*> nodes(const std::vector<grPoint>& pts) const
    {
        std::vector<grNode*> out;
        for (const grPoint& p : pts)
            out.push_back(gr->m_graph->node(p.x, p.y));
        return out;
    }
    // Random nets of 2 to maxPins pins within spread of a centre, on random
    // technology layers 1 .. nL.
    void randomNets(unsigned seed, int count, int maxPins, int spread)
    {
        std::mt19937 rng(seed);
        const int nx = int(gr->m_graph->m_nx), ny = int(gr->m_graph->m_ny);
        for (int i = 0; i < count; ++i) {
            const int pins = 2 + int(rng() % unsigned(maxPins - 1));
            const int cx = int(rng() % unsigned(nx)), cy = int(rng() % unsigned(ny));
            std::vector<grPoint> pts;
            std::vector<unsigned> layers;
            for (int k = 0; k < pins; ++k) {
                pts.push_back({std::clamp(cx + int(rng() % unsigned(2 * spread + 1)) - spread, 0, nx - 1),
                               std::clamp(cy + int(rng() % unsigned(2 * spread + 1)) - spread, 0, ny - 1)});
                layers.push_back(1 + rng() % gr->m_numLayers);
            }
            net(pts, layers);
        }
    }

    cdb::cellView* view = nullptr;
    std::unique_ptr<grRoute> gr;
};
