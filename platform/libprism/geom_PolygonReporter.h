#pragma once

// The collector of region results: every ring it is fed goes into its base
// layer. With renumber, outer rings take the ids firstPart, firstPart + 1, ...
// and holes the id of their outer ring; without, rings keep the part id they
// carry. With ringsAsParts every ring becomes a part of its own (numbered as
// an outer ring). Nets fed with a ring are mapped to its part.
//
// getBaseLayer() hands the layer over: from then on the caller owns it and it
// outlives the collector. A layer never handed over dies with the collector.

#include "geom_Reporter.h"

class geom_EdgeLayer;

class geom_PolygonReporter : public geom_PartitionReporter {
public:
    geom_PolygonReporter(int layer = -1, bool renumber = true, int firstPart = 0, bool ringsAsParts = false);
    ~geom_PolygonReporter();
    geom_PolygonReporter(const geom_PolygonReporter&) = delete;
    geom_PolygonReporter& operator=(const geom_PolygonReporter&) = delete;

    // Final: rings() below adds rings without calling it, so a class that
    // wanted to see each ring could not.
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) final;
    void expect(std::size_t rings, std::size_t points) override;
    // Numbered rings go into the layer at once, their points written on the
    // threads; rings that keep their own ids one by one.
    void rings(std::size_t n, const geom_RingOf* ring, const RingFill& fill, int threads) override;

    geom_EdgeLayer* getBaseLayer();
    // Outer rings collected (every ring with ringsAsParts).
    unsigned numPolygonsCollected() const { return m_count; }

private:
    // The part id of the next ring (numbering on), as operator() takes it.
    int nextId(bool isHole, const int* partitions);

    geom_EdgeLayer* m_layer;
    bool m_owned = true;
    bool m_renumber;
    int m_firstPart;
    bool m_ringsAsParts;
    unsigned m_count = 0;
    int m_current = 0;
};

// The collector of the edge-reporting forms of the booleans: the same rings,
// gathered the same way, into an undirected edge layer.
class geom_EdgesReporter : public geom_PolygonReporter {
public:
    geom_EdgesReporter() : geom_PolygonReporter(-1, true, 0, false) {}
};
