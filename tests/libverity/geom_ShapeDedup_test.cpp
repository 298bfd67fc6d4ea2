#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "geom_EdgeLayer.h"
#include "geom_ShapeDedup.h"

namespace {

// Rings of four points drawn from a few shapes, each shape given one of
// fewer hashes than shapes (hashes made to collide, spread over the filter's
// shards by their top bits), so that equal hashes with equal and with
// different points both occur, inside the batch and against rings the layer
// holds already.
struct ringSet {
    std::vector<int> xs, ys;
    std::vector<uint64_t> hashes;
};

ringSet randomRings(std::size_t count, unsigned seed)
{
    constexpr int kShapes = 40, kHashes = 15;
    std::mt19937 rng(seed);
    ringSet out;
    for (std::size_t k = 0; k < count; ++k) {
        const int shape = int(rng() % kShapes);
        const int x = shape * 100, y = (shape % 7) * 50;
        for (int v : {x, x + 10, x + 10, x})
            out.xs.push_back(v);
        for (int v : {y, y, y + 20, y + 20})
            out.ys.push_back(v);
        out.hashes.push_back(uint64_t(shape % kHashes) * 0x9e3779b97f4a7c15ull);
    }
    return out;
}

// The layer's points and partition entries as one list to compare.
std::vector<int> contentOf(const geom_EdgeLayer& l)
{
    std::vector<int> out(l.x.begin(), l.x.end());
    out.insert(out.end(), l.y.begin(), l.y.end());
    out.insert(out.end(), l.partition.begin(), l.partition.end());
    return out;
}

// Asks seen() for each ring in order and adds those it has not seen.
void addOneByOne(geom_ShapeDedup& filter, geom_EdgeLayer& layer, const ringSet& rings, int firstId,
                 std::vector<unsigned char>* dup = nullptr)
{
    for (std::size_t k = 0; k < rings.hashes.size(); ++k) {
        const bool seen = filter.seen(rings.hashes[k], &rings.xs[4 * k], &rings.ys[4 * k], 4);
        if (dup)
            dup->push_back(seen);
        if (!seen)
            layer.AddPolygon(&rings.xs[4 * k], &rings.ys[4 * k], 4, firstId + int(k));
    }
}

} // namespace

// A batch answers as seen() does ring by ring, on any thread count: against
// rings the layer held before (added through the filter) and earlier rings
// of the batch, with colliding hashes whose points differ never taken for
// duplicates; afterwards the filter remembers the batch's rings where seen()
// would have, so that later single questions agree too.
TEST(geom_ShapeDedup, aBatchAnswersAsRingByRing)
{
    const ringSet before = randomRings(12, 1), batch = randomRings(5000, 2), after = randomRings(300, 3);
    geom_EdgeLayer expected;
    geom_ShapeDedup one(&expected);
    std::vector<unsigned char> expectedDup, expectedAfter;
    addOneByOne(one, expected, before, 0);
    addOneByOne(one, expected, batch, 100, &expectedDup);
    addOneByOne(one, expected, after, 10000, &expectedAfter);
    ASSERT_GT(std::count(expectedDup.begin(), expectedDup.end(), 1), 0);
    ASSERT_GT(std::count(expectedDup.begin(), expectedDup.end(), 0), 1);

    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        geom_EdgeLayer layer;
        geom_ShapeDedup filter(&layer);
        addOneByOne(filter, layer, before, 0);
        std::vector<unsigned char> dup(batch.hashes.size(), 7);
        filter.seenBatch(batch.hashes.data(), batch.xs.data(), batch.ys.data(), 4, batch.hashes.size(), dup.data(),
                         threads);
        EXPECT_EQ(dup, expectedDup);
        for (std::size_t k = 0; k < dup.size(); ++k)
            if (!dup[k])
                layer.AddPolygon(&batch.xs[4 * k], &batch.ys[4 * k], 4, 100 + int(k));
        std::vector<unsigned char> dupAfter;
        addOneByOne(filter, layer, after, 10000, &dupAfter);
        EXPECT_EQ(dupAfter, expectedAfter);
        EXPECT_EQ(contentOf(layer), contentOf(expected));
    }
}
