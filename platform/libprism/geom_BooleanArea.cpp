// Area checks on merged polygons and their holes, and the off-grid vertex
// check on stored rings.

#include "geom_Boolean.h"

#include "geom_Attribution.h"
#include "geom_Deliver.h"
#include "geom_Parallel.h"
#include "geom_RegionStore.h"
#include "geom_Shapes.h"

#include <algorithm>
#include <cfloat>
#include <stdexcept>
#include <vector>

using namespace prism_detail;

namespace {

// Each value is a single bit, but the two helpers below read it differently: failsByValue compares
// the whole word, failsByFirstBit tests bit by bit. For 0x600 the first falls to "<" and the
// second picks "==".
constexpr long long kNotEqual = 0x100, kEquals = 0x200, kGreater = 0x400, kGreaterEq = 0x400000,
                    kLessEq = 0x800000;

// Doubled areas are summed in 128 bits and the area compared as a long
// double: a doubled area below 2^63 fits its 64-bit mantissa, so a huge ring
// minus a huge hole keeps every unit (two doubles would each round by ~2^7).
__int128 doubledAreaOf(const RegionStore& region, std::size_t ring)
{
    const int* x = region.xs() + region.ringFirst(ring);
    const int* y = region.ys() + region.ringFirst(ring);
    const std::size_t n = region.ringSize(ring);
    __int128 a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = i + 1 == n ? 0 : i + 1;
        // Shoelace sum: a 10 by 10 square from the origin gives 0 + 100 + 100 + 0 = 200, twice its
        // area.
        a += __int128(x[i]) * y[j] - __int128(x[j]) * y[i];
    }
    // Holes run clockwise and sum to a negative value; dropping the sign lets the caller subtract
    // them from the outer ring whatever the direction.
    return a < 0 ? -a : a;
}

long double areaOf(__int128 doubled)
{
    // Halving after the conversion keeps the half unit: a doubled area of 5 becomes 2.5, where
    // integer division would give 2.
    return (long double)doubled / 2;
}

// Sends failing polygons' outer rings (holes: failing holes) to the reporter,
// in the order of the merged polygons; the areas are judged on the threads.
template <class Fails>
void areaCheck(const geom_EdgeLayer& layer, bool holes, geom_PartitionReporter& reporter, int threads, Fails fails)
{
    const RegionStore region = mergedStore(layer, true, threads);
    // One char per ring rather than vector<bool>, whose packed bits would make threads writing
    // neighbouring rings race. Each polygon writes only the slots of its own rings.
    std::vector<char> failing(region.ringCount(), 0);
    parallelFor(region.size(), threads, [&](std::size_t k) {
        const RegionStore::PolygonRef poly = region.polygon(k);
        // In hole mode each hole is judged by its own area, and a polygon without holes leaves its
        // slots at 0.
        if (holes) {
            for (std::size_t r = poly.firstRing + 1; r < poly.endRing; ++r)
                failing[r] = fails(areaOf(doubledAreaOf(region, r)));
            return;
        }
        // Subtracting while still doubled keeps the arithmetic exact: an outer ring of 200 with a
        // hole of 32 leaves 168, an area of 84.
        __int128 area = doubledAreaOf(region, poly.firstRing);
        for (std::size_t r = poly.firstRing + 1; r < poly.endRing; ++r)
            area -= doubledAreaOf(region, r);
        // Only the outer ring's slot is set, so a failing polygon is reported without its holes.
        failing[poly.firstRing] = fails(areaOf(area));
    }, 1024);
    std::vector<geom_RingOf> rings;
    std::vector<std::size_t> firsts;
    // rings and firsts are parallel arrays: entry k of one belongs to entry k of the other, so
    // they must be filled and cleared together.
    auto handOver = [&] {
        reporter.rings(rings.size(), rings.data(), [&](std::size_t k, int* xs, int* ys) {
            std::copy_n(region.xs() + firsts[k], rings[k].count, xs);
            std::copy_n(region.ys() + firsts[k], rings[k].count, ys);
        }, threads);
        rings.clear();
        firsts.clear();
    };
    // Collecting runs serially after the parallel judging, which keeps the report order
    // independent of the thread count.
    for (std::size_t k = 0; k < region.size(); ++k) {
        const RegionStore::PolygonRef poly = region.polygon(k);
        for (std::size_t r = poly.firstRing; r < poly.endRing; ++r) {
            if (!failing[r])
                continue;
            rings.push_back(geom_RingOf{unsigned(region.ringSize(r)), poly.id, r != poly.firstRing, poly.net});
            firsts.push_back(region.ringFirst(r));
        }
        // Tested only between polygons, so the failing holes of one polygon stay in one block,
        // which may therefore exceed kDeliveryBlock.
        if (rings.size() >= kDeliveryBlock)
            handOver();
    }
    // When nothing fails, the reporter's rings is not called at all.
    if (!rings.empty())
        handOver();
}

// The exact flags value picks the comparison; anything else is "<".
bool failsByValue(long double area, double value, long long flags)
{
    // Any additional bit in flags defeats the match: 0x200 means "==", but 0x201 means "<".
    switch (flags) {
    case kEquals:
        return area == value;
    case kNotEqual:
        return area != value;
    case kGreater:
        return area > value;
    case kGreaterEq:
        return area >= value;
    case kLessEq:
        return area <= value;
    default:
        return area < value;
    }
}

// The first comparison bit present, in the order lessorequal, not_equal,
// equals, greaterthan, greaterorequal; none is "<".
bool failsByFirstBit(long double area, double value, long long flags)
{
    // The order of these tests decides when several bits are set; unrelated bits are ignored.
    if (flags & kLessEq)
        return area <= value;
    if (flags & kNotEqual)
        return area != value;
    if (flags & kEquals)
        return area == value;
    if (flags & kGreater)
        return area > value;
    if (flags & kGreaterEq)
        return area >= value;
    return area < value;
}

} // namespace

void geom_Boolean::AreaCheck(const geom_EdgeLayer* a, double minArea, double maxArea, geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    // Both limits are allowed values: with 100 and 200, an area of 99.5 fails while exactly 100 or
    // 200 passes.
    areaCheck(*a, false, *reporter, checkThreads(), [&](long double A) { return A < minArea || A > maxArea; });
}

void geom_Boolean::AreaCheck(const geom_EdgeLayer* a, double value, long long flags, geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    areaCheck(*a, false, *reporter, checkThreads(), [&](long double A) { return failsByValue(A, value, flags); });
}

void geom_Boolean::AreaCheck(const geom_EdgeLayer* a, int value, int flags, geom_PartitionReporter* reporter)
{
    // A negative flags value stays negative when widened, matches no case and so selects "<".
    AreaCheck(a, double(value), (long long)flags, reporter);
}

void geom_Boolean::AreaInCheck(const geom_EdgeLayer* a, double minArea, double maxArea,
                               geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    // Both ends are excluded, so an area equal to a limit is reported neither here nor by the
    // AreaCheck with limits.
    areaCheck(*a, false, *reporter, checkThreads(), [&](long double A) { return minArea < A && A < maxArea; });
}

void geom_Boolean::AreaInCheck(const geom_EdgeLayer* a, double value, long long flags,
                               geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    // Unlike AreaCheck, this accepts a comparison bit combined with other modifier bits.
    areaCheck(*a, false, *reporter, checkThreads(), [&](long double A) { return failsByFirstBit(A, value, flags); });
}

void geom_Boolean::HoleAreaCheck(const geom_EdgeLayer* a, double minArea, double maxArea,
                                 geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    // The limits apply to each hole alone; the area of the surrounding polygon plays no part.
    areaCheck(*a, true, *reporter, checkThreads(), [&](long double A) { return A < minArea || A > maxArea; });
}

void geom_Boolean::HoleAreaCheck(const geom_EdgeLayer* a, double value, long long flags,
                                 geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    areaCheck(*a, true, *reporter, checkThreads(), [&](long double A) { return failsByValue(A, value, flags); });
}

void geom_Boolean::HoleAreaInCheck(const geom_EdgeLayer* a, double minArea, double maxArea,
                                   geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    areaCheck(*a, true, *reporter, checkThreads(), [&](long double A) { return minArea < A && A < maxArea; });
}

void geom_Boolean::HoleAreaInCheck(const geom_EdgeLayer* a, double value, long long flags,
                                   geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    areaCheck(*a, true, *reporter, checkThreads(), [&](long double A) { return failsByFirstBit(A, value, flags); });
}

// The unnamed merged flag has no effect: stored rings are read unmerged, so a vertex held by two
// rings is reported for both.
void geom_Boolean::OffGrid(const geom_EdgeLayer* a, int grid, geom_CheckReporter* reporter, bool)
{
    needs(a, "layer"), needs(reporter, "reporter");
    // A zero grid would divide by zero in the remainder below.
    if (grid <= 0)
        throw std::invalid_argument("geometry engine: OffGrid needs a grid of at least 1");
    // Stored rings as they are: a vertex is checked where the layer holds it.
    auto off = [grid](int v) { return (long long)v % grid != 0; };
    for (const auto& ring : a->rings()) {
        // ring.last is inclusive. One coordinate off the grid is enough to report the vertex, and
        // the remainder's sign is irrelevant: with grid 5, -7 leaves -2 and is off, -10 leaves 0.
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            if (!off(a->x[i]) && !off(a->y[i]))
                continue;
            // Neighbours wrap within the ring: for indices 4 to 7, vertex 7 has next 4 and vertex
            // 4 has previous 7. Testing for the first vertex also keeps the unsigned i - 1 from
            // wrapping at 0.
            unsigned next = i == ring.last ? ring.first : i + 1, prev = i == ring.first ? ring.last : i - 1;
            (*reporter)(0, a->x[i], a->y[i], a->x[next], a->y[next], a->x[prev], a->y[prev], a->x[i], a->y[i]);
        }
    }
}
