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

// Reads all three arrays at every index below n, so that an array shorter than the reported count
// shows up under a memory checker. The casts keep the mixing in unsigned arithmetic.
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

// Unsigned arithmetic wraps, so any pair of ids can be mixed in.
struct CountingPairs : geom_SelectionReporter {
    unsigned long sum = 0;
    void operator()(unsigned a, unsigned b) override { sum += a * 31 + b; }
};

struct CountingChecks : geom_CheckReporter {
    unsigned long sum = 0;
    void operator()(int v, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override
    {
        sum += unsigned(v) ^ unsigned(x1) ^ unsigned(y1) ^ unsigned(x2) ^ unsigned(y2) ^ unsigned(x3) ^ unsigned(y3) ^
               unsigned(x4) ^ unsigned(y4);
    }
};

struct CountingTiles : geom_TilePolygonReporter {
    double sum = 0;
    void tileArea(int, int, int, int, unsigned, unsigned, double area) override { sum += area; }
};

// Each operation gets its own call, so a refusal ends that operation and the next still runs. Only
// std::exception counts as a refusal; anything else thrown escapes and ends the fuzz run as a
// finding.
void attempt(const std::function<void()>& op)
{
    try {
        op();
    } catch (const std::exception&) {
        // A refusal in the engine's own words.
    }
}

// Every rule check, with values and modifier bits taken from the header.
void runChecks(geom_Boolean& engine, const geom_EdgeLayer& a, const geom_EdgeLayer& b, const prism_fuzz::Header& h)
{
    CountingChecks pairs;
    CountingRings rings;
    // With the ranges decode leaves in the header, v is -384 to 381, w is -20 to 235, k is 0 to 2
    // and l is -3 to 12, so zero and negative distances are tried as well.
    int v = h.amount * 3, w = int(h.relation) - 20, k = int(h.cols % 3), l = int(h.rows) - 4;
    static const long long flagSets[] = {0,           0x20,          0x80,           0x200000000LL, 0x1000000000LL,
                                         0x8000000000LL, 0x40000000000LL, 0x8000000,   0x10000000,    0x40,
                                         0x800000000000LL, 0x1, 0x2, 0xc, 0x10, 0x1000000000000LL, 0x2000000000000LL};
    // Joins two of the 17 entries. Relation 18 picks entry 1 (0x20) and cols 3 picks entry 3,
    // giving 0x200000020. As cols is 1 to 16, its pick is never the zero entry.
    long long flags = flagSets[h.relation % (sizeof flagSets / sizeof flagSets[0])] |
                      flagSets[h.cols % (sizeof flagSets / sizeof flagSets[0])];
    geom_Range range;
    range.set = true;
    // Odd rows set a lower bound of 1 to 15 and odd cols an upper bound of 4 to 60. Either may be
    // missing, and the lower may exceed the upper, as with rows 15 and cols 1.
    range.hasLower = h.rows & 1;
    range.lower = double(h.rows);
    range.hasUpper = h.cols & 1;
    range.upper = double(h.cols) * 4;
    engine.m_appLimit = engine.m_lengthLimit = range;
    // Declared outside the attempt so that the checks below can still take it when DirectedEdges
    // refuses. The layer which that call returns is deleted here; the set is what the checks use.
    geom_SegmentSet restriction;
    attempt([&] {
        geom_EdgeLayer* directed = engine.DirectedEdges(&b, restriction);
        delete directed;
    });
    // The entries are neither sorted nor kept positive. As k is at most 2, it stays within these
    // arrays where it is passed as their length.
    int table0[] = {v, w, k}, table1[] = {w, v, 2}, axis[] = {l, v};
    const int* table[] = {table0, table1};
    attempt([&] { engine.Space(&a, v, flags, h.rows & 2 ? &restriction : nullptr, &pairs); });
    attempt([&] { engine.Space2(&a, &b, v, flags, nullptr, &restriction, &pairs); });
    attempt([&] { engine.Width(&b, v, flags, &restriction, &pairs); });
    attempt([&] { engine.Notch(&a, v, flags, &pairs); });
    attempt([&] { engine.Margin(&b, v, flags, &pairs); });
    attempt([&] { engine.Overlap(&a, &b, v, flags, &pairs); });
    attempt([&] { engine.Enclose(&a, &b, v, flags, nullptr, &restriction, &pairs); });
    attempt([&] { engine.Extension(&a, &b, v, flags, &restriction, nullptr, &pairs); });
    attempt([&] { engine.SpaceWidth(&a, v, w, l, flags, &pairs); });
    attempt([&] { engine.SpaceWidth(&a, &b, v, w, l, flags, &pairs); });
    attempt([&] { engine.SpaceWidth2(&a, v, w, l, flags, &pairs); });
    attempt([&] { engine.SpaceWidth2(&b, &a, v, w, l, flags, &pairs); });
    attempt([&] { engine.SpaceLength(&a, v, l, flags, &pairs); });
    attempt([&] { engine.NotchWidth(&b, v, w, l, &pairs); });
    attempt([&] { engine.LineEndSpace(&a, v, k, l, flags, &pairs); });
    attempt([&] { engine.LineEndSpace(&a, &b, v, k, l, flags, &pairs); });
    attempt([&] { engine.EolSpace(&a, v, w, l, &pairs, flags); });
    attempt([&] { engine.Pitch(&b, v, flags, &pairs); });
    // With k at 0 this passes -1 beside the table.
    attempt([&] { engine.AllowedWidth(&a, table0, k - 1, flags, &pairs); });
    attempt([&] { engine.AllowedSpace(&b, table1, k, flags, &pairs); });
    attempt([&] { engine.TwoDSpacing(&a, table, axis, 2, axis, k, flags, &pairs); });
    attempt([&] { engine.Length(&a, v, flags, &pairs); });
    // Adds one bit from 0x10000 to 0x400000, chosen by rows; rows 9 adds 0x40000.
    attempt([&] { engine.EdgeLength(&a, &b, v, flags | (0x10000LL << (h.rows % 7)), &pairs); });
    attempt([&] { engine.AdjLength(&b, v, w, flags, &pairs); });
    attempt([&] { engine.Neighbours(&a, w, v, k, flags, &pairs); });
    attempt([&] { engine.Enclose2(&b, &a, v, w, l, k, &pairs); });
    attempt([&] { engine.AllowedEnc(&a, &b, table, k, &pairs); });
    attempt([&] { engine.AllowedSize(&b, table, k, &pairs); });
    // The three AreaCheck calls differ in argument types, and overload resolution goes by these,
    // so the casts matter.
    attempt([&] { engine.AreaCheck(&a, double(v), double(w), &rings); });
    attempt([&] { engine.AreaCheck(&b, double(v), flags | h.relation, &rings); });
    attempt([&] { engine.AreaCheck(&a, v, int(h.relation), &rings); });
    attempt([&] { engine.AreaInCheck(&b, double(w), double(v) * 100, &rings); });
    attempt([&] { engine.AreaInCheck(&a, double(v), (long long)h.relation << 16, &rings); });
    attempt([&] { engine.HoleAreaCheck(&a, double(v), double(w) * 10, &rings); });
    attempt([&] { engine.HoleAreaCheck(&b, double(v), 0x200LL, &rings); });
    attempt([&] { engine.HoleAreaInCheck(&a, double(w), double(v), &rings); });
    attempt([&] { engine.HoleAreaInCheck(&b, double(v), 0x800000LL, &rings); });
    // The value w is 0 for relation 20 and negative below that.
    attempt([&] { engine.OffGrid(&a, w, &pairs, false); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    geom_EdgeLayer a(1, 4096, nullptr), b(2, 4096, nullptr);
    prism_fuzz::Header h;
    // If decode throws, h keeps its defaults while the layers keep the rings added before the
    // refusal, and the operations run on those.
    attempt([&] { h = prism_fuzz::decode(data, size, a, b); });
    // Gives the operations a part that carries a net. Without parts in the first layer the net
    // stays unattached.
    geom_Net* net = new geom_Net(0);
    net->setName("N");
    if (!a.parts().empty())
        a.addPartToNet(a.parts()[0].id, net);

    // The parity of the input size chooses one or two threads, so the corpus exercises both
    // settings.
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
        // The collected layer is handed over to the caller, who deletes it.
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
    // The two calls pass opposite flags, so each input runs both settings, one per layer.
    attempt([&] { engine.Traplize(&a, &rings, (h.relation & 1) != 0); });
    attempt([&] { engine.Traplize(&b, &rings, (h.relation & 1) == 0); });
    CountingPairs pairs;
    attempt([&] { engine.SelectAndMark(&a, &b, &pairs, h.relation); });
    attempt([&] {
        geom_SelectionPolygonReporter selection(&b, 0);
        engine.SelectAndMark(&a, &b, &selection, 0x9b);
        // The mask gives 0 to 3 for negative amounts too; -1 gives 3.
        selection.processInteractions(h.amount & 3, 0x200);
    });
    attempt([&] { engine.SelectAndUnion(&a, &b, &rings); });
    attempt([&] {
        geom_SegmentSet set, result;
        geom_EdgeLayer* directed = engine.DirectedEdges(&a, set);
        geom_EdgeLayer out;
        try {
            // The remainder keeps the relation code within 0 to 5 before the cast to the
            // enumeration.
            engine.GetEdge(set, directed, &b, geom_EdgeRelation(h.relation % 6), result);
            geom_SegmentSet whole = engine.wholeOf(set, result);
            whole.reportRuns(&out, directed);
            set.subtract(result).report(&out, directed);
            geom_SegmentSet raw;
            raw.addSegments(&b);
            // The set is built from raw segments of the second layer and normalised before it is
            // intersected.
            raw.normalise();
            raw.intersect(set).reportRuns(&out, directed);
        } catch (...) {
            // The layer is a plain pointer, so it is deleted here and the exception passed on to
            // attempt; the normal path deletes it after its last use.
            delete directed;
            throw;
        }
        delete directed;
    });
    attempt([&] {
        // At most 16 by 16 tiles with sizes from 16 to 79, so no input can ask for a huge grid or
        // a zero size.
        geom_Tiles tiles(h.cols, h.rows, -64, -64, 16 + (h.relation & 63), 16 + (h.amount & 63));
        for (const auto& r : a.rings())
            tiles.AddPolygon(&a.x[r.first], &a.y[r.first], r.last - r.first + 1, r.part, r.hole);
        // Ring ends are inclusive, hence the + 1 in the point count above: first 4 and last 7 make
        // four points.
        CountingTiles areas;
        tiles.TileBoolean(nullptr, 7, &areas, true, true, true, h.relation & 3, nullptr);
    });
    // Runs last because it sets limits on the engine that would otherwise be in force for the
    // operations above.
    runChecks(engine, a, b, h);
    // The layer lets go of its nets before collect() runs; the net made above has no delete of its
    // own here.
    a.nets.clear();
    geom_Net::collect();
    return 0;
}
