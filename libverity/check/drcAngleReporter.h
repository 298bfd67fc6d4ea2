#pragma once

// The reporters that select polygons by their shape: edges off the
// orthogonal or 45-degree directions, rectangles, non-rectangles
// (drcAngleReporter), or the vertex count of the outer ring
// (drcVertexReporter). Chosen polygons are written whole, holes under the
// outer ring's part id, into an output layer numbered -1 whose part ids
// count from 0; the nets the engine passes are linked to the new parts.
//
// The output layer is the reporter's until takeOutput() hands it over. One
// thread at a time.

#include <vector>

#include "drcShapeOutput.h"
#include "geom_Reporter.h"

class geom_EdgeLayer;

enum report_angle : int {
    reportNon90 = 0,
    reportNon45 = 1,
    reportRectangles = 3,
    reportPolygons = 4,
};

class drcAngleReporter : public geom_PartitionReporter, public drcShapeOutput {
public:
    struct loop {
        unsigned first;
        unsigned count;
    };

    explicit drcAngleReporter(report_angle mode) : m_mode(mode) {}

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    // Writes the pending polygon when it is chosen, then forgets it.
    void flush();

    static bool non90(const int* x, const int* y, unsigned n);
    static bool non45(const int* x, const int* y, unsigned n);
    // An outer ring of 4 points and 4 axis-parallel edges.
    static bool isRect(const int* x, const int* y, unsigned n);
    static bool isPoly(const int* x, const int* y, unsigned n);

private:
    std::vector<int> m_xs;
    std::vector<int> m_ys;
    std::vector<loop> m_rings;
    geom_Net* m_net = nullptr;
    bool m_selected = false;
    report_angle m_mode;
};

// Polygons whose outer ring's vertex count compares with a number by one
// comparison modifier (its exact value; a combination takes nothing).
class drcVertexReporter : public geom_PartitionReporter, public drcShapeOutput {
public:
    drcVertexReporter(int vertices, long long modifier) : m_vertices(vertices), m_modifier(modifier) {}

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    bool takes(unsigned n) const;

private:
    int m_vertices;
    long long m_modifier;
    bool m_taken = false;
};
