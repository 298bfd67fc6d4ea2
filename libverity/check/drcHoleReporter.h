#pragma once

// The reporters that select polygons by their holes. The engine feeds them
// the rings of one loaded layer, each outer ring before its holes; they
// record only where each ring lies in that layer's point array and how many
// holes each polygon has, and write the chosen rings afterwards, in
// processInteractions, into their output layer (part ids 1, 2, 3, ..., the
// input's layer number). A hole is written last point first, so that it
// becomes an ordinary polygon.
//
// The output layer is the reporter's until takeOutput() hands it over. One
// thread at a time.

#include <vector>

#include "drcShapeOutput.h"
#include "geom_Reporter.h"

class geom_EdgeLayer;

class drcHoleReporterBase : public geom_PartitionReporter, public drcShapeOutput {
public:
    struct loop {
        unsigned first;
        int count;
    };
    struct poly {
        unsigned loopIndex;
        int holes;
    };

    explicit drcHoleReporterBase(geom_EdgeLayer* input);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    // The hole-count test of the comparison modifiers.
    static bool matches(const poly& p, long long modifiers, int count);
    void reportOuter(const poly& p);
    void reportHoles(const poly& p);

    int outputCount() const { return m_outputCount; }
    const std::vector<poly>& polys() const { return m_polys; }
    const std::vector<loop>& loops() const { return m_loops; }

protected:
    geom_EdgeLayer* m_input;
    int m_outputCount = 0;
    int m_pointTotal = 0;
    std::vector<loop> m_loops;
    std::vector<poly> m_polys;
};

// Holes (holes true) or filled outer rings (holes false) of the polygons.
class drcHoleReporter : public drcHoleReporterBase {
public:
    drcHoleReporter(geom_EdgeLayer* input, bool holes) : drcHoleReporterBase(input), m_holes(holes) {}
    // With inner the holes of the one polygon whose holes cover least.
    void processInteractions(long long modifiers, int count);

private:
    bool m_holes;
};

// The holes of the polygons that pass the hole-count test.
class drcHoledReporter : public drcHoleReporterBase {
public:
    using drcHoleReporterBase::drcHoleReporterBase;
    void processInteractions(long long modifiers, int count);
};

// The filled outer rings of the polygons that pass the hole-count test.
class drcUnHoledReporter : public drcHoleReporterBase {
public:
    using drcHoleReporterBase::drcHoleReporterBase;
    void processInteractions(long long modifiers, int count);
};
