#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "geom_EdgeLayer.h"
#include "geom_ShapeDedup.h"

namespace {

// Rings of three or four points drawn from `shapes` shapes, the two rings of
// one corner (a triangle that begins as the box does, and the box). With
// `collide`, a corner's rings share a hash with each other and with the
// rings of other corners (hashes made to collide, spread over the filter's
// shards by their top bits), so that equal hashes with equal points, with
// different points and with one ring the other's beginning all occur,
// inside the batch and against rings the layer holds already. Without it,
// each ring has its own points' hash: many keys in every shard, as a large
// layer gives.
struct ringSet {
    std::vector<int> xs, ys;
    std::vector<std::size_t> at;
    std::vector<unsigned> counts;
    std::vector<uint64_t> hashes;
};

ringSet randomRings(std::size_t count, unsigned seed, int shapes, bool collide)
{
    constexpr int kHashes = 8;
    std::mt19937 rng(seed);
    ringSet out;
    for (std::size_t k = 0; k < count; ++k) {
        const int shape = int(rng() % unsigned(shapes)), corner = shape / 2;
        const unsigned n = shape % 2 ? 4 : 3;
        const int x = corner * 100, y = (corner % 7) * 50;
        const int xs[4] = {x, x + 10, x + 10, x}, ys[4] = {y, y, y + 20, y + 20};
        out.at.push_back(out.xs.size());
        out.counts.push_back(n);
        out.xs.insert(out.xs.end(), xs, xs + n);
        out.ys.insert(out.ys.end(), ys, ys + n);
        out.hashes.push_back(collide ? uint64_t(corner % kHashes) * 0x9e3779b97f4a7c15ull
                                     : geom_ShapeDedup::hash(xs, ys, n));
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
        const int* xs = &rings.xs[rings.at[k]];
        const int* ys = &rings.ys[rings.at[k]];
        const bool seen = filter.seen(rings.hashes[k], xs, ys, rings.counts[k]);
        if (dup)
            dup->push_back(seen);
        if (!seen)
            layer.AddPolygon(xs, ys, rings.counts[k], firstId + int(k));
    }
}

} // namespace

// A batch answers as seen() does ring by ring, on any thread count: against
// rings the layer held before (added through the filter) and earlier rings
// of the batch, with colliding hashes whose points or counts differ never
// taken for duplicates; afterwards the filter remembers the batch's rings
// where seen() would have, so that later single questions agree too. Once
// with a few colliding hashes, once with thousands of keys spread over every
// shard and room made for them first, as layer input does.
TEST(geom_ShapeDedup, aBatchAnswersAsRingByRing)
{
    struct batchCase {
        const char* name;
        int shapes;
        bool collide, expectFirst;
        std::size_t before, batch, after;
    };
    const batchCase cases[] = {
        {"colliding hashes", 40, true, false, 12, 5000, 300},
        {"many keys", 6000, false, true, 1500, 5000, 800},
    };
    for (const batchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ringSet before = randomRings(c.before, 1, c.shapes, c.collide),
                      batch = randomRings(c.batch, 2, c.shapes, c.collide),
                      after = randomRings(c.after, 3, c.shapes, c.collide);
        geom_EdgeLayer expected;
        geom_ShapeDedup one(&expected);
        std::vector<unsigned char> expectedDup, expectedAfter;
        addOneByOne(one, expected, before, 0);
        addOneByOne(one, expected, batch, 100000, &expectedDup);
        addOneByOne(one, expected, after, 200000, &expectedAfter);
        ASSERT_GT(std::count(expectedDup.begin(), expectedDup.end(), 1), 0);
        ASSERT_GT(std::count(expectedDup.begin(), expectedDup.end(), 0), 1);

        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            geom_EdgeLayer layer;
            geom_ShapeDedup filter(&layer);
            addOneByOne(filter, layer, before, 0);
            if (c.expectFirst)
                filter.expect(batch.hashes.size() + after.hashes.size(), threads);
            std::vector<unsigned char> dup(batch.hashes.size(), 7);
            filter.seenBatch(batch.hashes.data(), batch.xs.data(), batch.ys.data(), batch.at.data(),
                             batch.counts.data(), batch.hashes.size(), dup.data(), threads);
            EXPECT_EQ(dup, expectedDup);
            for (std::size_t k = 0; k < dup.size(); ++k)
                if (!dup[k])
                    layer.AddPolygon(&batch.xs[batch.at[k]], &batch.ys[batch.at[k]], batch.counts[k],
                                     100000 + int(k));
            std::vector<unsigned char> dupAfter;
            addOneByOne(filter, layer, after, 200000, &dupAfter);
            EXPECT_EQ(dupAfter, expectedAfter);
            EXPECT_EQ(contentOf(layer), contentOf(expected));
        }
    }
}
