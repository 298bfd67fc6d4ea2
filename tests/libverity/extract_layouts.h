#pragma once

// Random layouts of metal1, via1 and metal2 boxes for the extraction tests,
// with their connected components as Boost.Polygon finds them.

#include "extract_support.h"

#include <array>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "geom_Boolean.h"
#include "geom_PolygonReporter.h"

struct unionFind {
    explicit unionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::size_t find(std::size_t i) { return parent[i] == i ? i : parent[i] = find(parent[i]); }
    void join(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
    std::vector<std::size_t> parent;
};

struct rect {
    int x1, y1, x2, y2;
};

// Boxes on a 10-unit grid that either overlap or stay apart: edges lie at
// 1 and 5 modulo 10, so no two boxes only touch.
inline std::vector<rect> randomBoxes(std::mt19937& rng, int count, int maxSpan)
{
    std::uniform_int_distribution<int> cell(0, 24), span(0, maxSpan);
    std::vector<rect> boxes;
    for (int i = 0; i < count; ++i) {
        int a = cell(rng), b = cell(rng);
        boxes.push_back({10 * a + 1, 10 * b + 1, 10 * (a + span(rng)) + 5, 10 * (b + span(rng)) + 5});
    }
    return boxes;
}

// The merged boxes as a layer (parts 0, 1, ...).
inline geom_EdgeLayer* mergedLayer(const std::vector<rect>& boxes, short layerNum)
{
    geom_EdgeLayer raw(layerNum, 4096, nullptr);
    for (int i = 0; i < int(boxes.size()); ++i)
        raw.AddRect(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2, i);
    geom_PolygonReporter merged(layerNum, true, 0, false);
    geom_Boolean engine;
    engine.Merge(&raw, &merged, false);
    geom_EdgeLayer* out = merged.getBaseLayer();
    out->layer = layerNum;
    return out;
}

// The part of the layer that covers the point, or -1.
inline int partAt(const geom_EdgeLayer& layer, double x, double y)
{
    judge::MultiPolygon parts = regionOf(layer);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (judge::coveredBy({x, y}, parts[i]))
            return layer.parts()[i].id;
    return -1;
}

inline judge::Ring ringOf(const rect& r)
{
    return {{double(r.x1), double(r.y1)}, {double(r.x2), double(r.y1)}, {double(r.x2), double(r.y2)},
            {double(r.x1), double(r.y2)}};
}

// A random layout of metal1, via1 and metal2 boxes, its components by
// Boost.Polygon (metal1 with via1, metal2 with via1, never metal1 with
// metal2 directly), and labels on one part of some components.
struct randomLayout {
    explicit randomLayout(unsigned seed)
    {
        std::mt19937 rng(seed);
        layers[0] = randomBoxes(rng, 40, 6);
        layers[1] = randomBoxes(rng, 30, 0);
        layers[2] = randomBoxes(rng, 40, 6);
        std::size_t n = 0;
        for (auto& l : layers)
            n += l.size();
        unionFind groups(n);
        offset = {0, layers[0].size(), layers[0].size() + layers[1].size()};
        for (int metal : {0, 2}) {
            std::vector<judge::Ring> rings;
            std::vector<std::size_t> index;
            for (int l : {metal, 1})
                for (std::size_t i = 0; i < layers[l].size(); ++i) {
                    rings.push_back(ringOf(layers[l][i]));
                    index.push_back(offset[l] + i);
                }
            auto touching = judge::connectivity(rings);
            for (std::size_t i = 0; i < touching.size(); ++i)
                for (int j : touching[i])
                    groups.join(index[i], index[std::size_t(j)]);
        }
        component.resize(n);
        std::map<std::size_t, std::set<int>> layersOf;
        for (std::size_t i = 0; i < n; ++i) {
            component[i] = groups.find(i);
            layersOf[component[i]].insert(i < offset[1] ? 0 : i < offset[2] ? 1 : 2);
        }
        // A component holds nets when a via joins it to metal.
        for (auto& [c, ls] : layersOf)
            connected[c] = ls.size() > 1;
        std::uniform_int_distribution<int> coin(0, 1);
        for (auto& [c, isConnected] : connected)
            if (isConnected && coin(rng))
                labelled[c] = "L" + std::to_string(c);
    }
    std::vector<rect> layers[3];
    std::array<std::size_t, 3> offset;
    std::vector<std::size_t> component;
    std::map<std::size_t, bool> connected;
    std::map<std::size_t, std::string> labelled;
};

