// libFuzzer entry for the geometry engine: any bytes become two layers (any
// int32 coordinates, self-crossing rings, zero-length edges, negative part
// ids), and every operation runs on them. An operation may refuse its input
// with a std::exception; nothing may crash, hang or allocate without bound.

#include "geom_Boolean.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"
#include "geom_SegmentSet.h"
#include "geom_SelectionPolygonReporter.h"
#include "geom_Tiles.h"
#include "prism_input.h"

#include <cstdint>
#include <exception>
#include <functional>

namespace {

struct CountingRings : geom_PartitionReporter {
    unsigned long sum = 0;
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool, geom_Net*) override
    {
        for (unsigned i = 0; i < n; ++i)
            sum += unsigned(x[i]) ^ unsigned(y[i]) ^ unsigned(partitions[i]);
    }
};

struct CountingEdges : geom_EdgeReporter {
    unsigned long sum = 0;
    void operator()(int part, int x1, int y1, int x2, int y2) override { sum += part ^ x1 ^ y1 ^ x2 ^ y2; }
};

struct CountingPairs : geom_SelectionReporter {
    unsigned long sum = 0;
    void operator()(unsigned a, unsigned b) override { sum += a * 31 + b; }
};

struct CountingTiles : geom_TilePolygonReporter {
    double sum = 0;
    void tileArea(int, int, int, int, unsigned, unsigned, double area) override { sum += area; }
};

void attempt(const std::function<void()>& op)
{
    try {
        op();
    } catch (const std::exception&) {
        // A refusal in the engine's own words.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    geom_EdgeLayer a(1, 4096, nullptr), b(2, 4096, nullptr);
    prism_fuzz::Header h;
    attempt([&] { h = prism_fuzz::decode(data, size, a, b); });
    geom_Net* net = new geom_Net(0);
    net->setName("N");
    if (!a.parts().empty())
        a.addPartToNet(a.parts()[0].id, net);

    geom_Boolean::setCheckThreads(1 + int(size % 2));
    geom_Boolean engine(nullptr, nullptr);
    CountingRings rings;
    CountingEdges edges;
    attempt([&] { engine.FeedThru(&a, &rings, true); });
    attempt([&] { engine.FeedThru(&b, &edges); });
    attempt([&] { engine.Merge(&a, &rings, true, nullptr); });
    attempt([&] {
        geom_PolygonReporter collector(-1, false, 0, false);
        engine.MergeStrips(&b, &collector, true);
        delete collector.getBaseLayer();
    });
    attempt([&] { engine.UnionStrips(&a, &b, &rings); });
    attempt([&] { engine.IntersectStrips(&a, &b, &rings); });
    attempt([&] { engine.Subtract(&a, &b, &rings, true, false); });
    attempt([&] { engine.Xor(&a, &b, &rings, true); });
    attempt([&] {
        geom_EdgesReporter collector;
        engine.XorAndReportEdges(&a, &b, &collector);
    });
    attempt([&] { engine.Intersect(&a, &rings, true, nullptr); });
    attempt([&] { engine.Intersect(&a, &b, &rings, true, nullptr); });
    attempt([&] { engine.Sizing(&a, h.amount, &rings, h.relation & 0xc, false, true, nullptr); });
    attempt([&] { engine.Traplize(&a, &rings, (h.relation & 1) != 0); });
    attempt([&] { engine.Traplize(&b, &rings, (h.relation & 1) == 0); });
    CountingPairs pairs;
    attempt([&] { engine.SelectAndMark(&a, &b, &pairs, h.relation); });
    attempt([&] {
        geom_SelectionPolygonReporter selection(&b, 0);
        engine.SelectAndMark(&a, &b, &selection, 0x9b);
        selection.processInteractions(h.amount & 3, 0x200);
    });
    attempt([&] { engine.SelectAndUnion(&a, &b, &rings); });
    attempt([&] {
        geom_SegmentSet set, result;
        geom_EdgeLayer* directed = engine.DirectedEdges(&a, set);
        geom_EdgeLayer out;
        try {
            engine.GetEdge(set, directed, &b, geom_EdgeRelation(h.relation % 6), result);
            geom_SegmentSet whole = engine.wholeOf(set, result);
            whole.reportRuns(&out, directed);
            set.subtract(result).report(&out, directed);
            geom_SegmentSet raw;
            raw.addSegments(&b);
            raw.normalise();
            raw.intersect(set).reportRuns(&out, directed);
        } catch (...) {
            delete directed;
            throw;
        }
        delete directed;
    });
    attempt([&] {
        geom_Tiles tiles(h.cols, h.rows, -64, -64, 16 + (h.relation & 63), 16 + (h.amount & 63));
        for (const auto& r : a.rings())
            tiles.AddPolygon(&a.x[r.first], &a.y[r.first], r.last - r.first + 1, r.part, r.hole);
        CountingTiles areas;
        tiles.TileBoolean(nullptr, 7, &areas, true, true, true, h.relation & 3, nullptr);
    });
    a.nets.clear();
    geom_Net::collect();
    return 0;
}
