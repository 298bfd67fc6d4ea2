// The edge-pair checks against the naive reference of their model, on
// random layouts of every kind and with every modifier the engine reads.

#include "geom_Boolean.h"
#include "geom_Net.h"
#include "geom_SegmentSet.h"
#include "prism_checkReference.h"
#include "prism_checkSupport.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace prism_test;

namespace {

// Seeded random layouts go through the engine's edge-pair checks, and the pairs it logs must equal
// those of a slow model, in the same order. A test builds the layers, draws a check, a value and
// modifiers, and sets any limits on the engine object before the call. It then hands the same
// inputs to runEngine and reference and compares the two lists. The large test has no model run:
// it moves the pairs of small clusters checked alone and expects their sum. The tests share the
// process-wide check-thread count, which a guard puts back. The last enumerator is the number of
// checks, used to bound the random draw.
enum class Check { space, space2, notch, margin, width, overlap, enclose, extension, count };

const char* nameOf(Check c)
{
    // The order must follow the enumerators, because the value is used as the index; `count` has
    // no entry and must not be passed.
    static const char* names[] = {"Space", "Space2", "Notch", "Margin", "Width", "Overlap", "Enclose", "Extension"};
    return names[int(c)];
}

// A random modifier set the engine reads: at most one corner bit, one
// perpendicular bit, one of parallel / notParallel.
long long randomFlags(std::mt19937& rng)
{
    static const long long corners[] = {0x200000000LL,  0x400000000LL,  0x800000000LL,   0x1000000000LL,
                                        0x2000000000LL, 0x4000000000LL, 0x8000000000LL,  0x10000000000LL,
                                        0x20000000000LL, 0x40000000000LL};
    long long f = 0;
    // True once in n draws on average. Each call uses up a number, so adding or moving a call
    // changes the layouts that follow for the same seed.
    auto chance = [&](int n) { return rng() % n == 0; };
    if (chance(4))
        f |= corners[rng() % 10];
    if (chance(5))
        f |= chance(2) ? 0x8000000 : 0x10000000;
    if (chance(6))
        f |= chance(2) ? 0x40 : 0x800000000000LL;
    if (chance(5))
        f |= 0x20;
    if (chance(6))
        f |= 0x80;
    if (chance(6))
        f |= chance(2) ? 0x1 : 0x2;
    // Single bits or one of two unions: 0xc is 0x4 with 0x8, and 0x14 is 0x4 with 0x10. 0x8 and
    // 0x10 are not drawn together.
    if (chance(6))
        f |= std::vector<long long>{0x4, 0x8, 0x10, 0xc, 0x14}[rng() % 5];
    // With this bit set the tests must also fill the engine's m_appLimit.
    if (chance(8))
        f |= 0x1000000000000LL;
    // One of the three bits under the mask 0xe000000000000, which makes the tests fill
    // m_lengthLimit; reference() reads from them which layer the limit applies to.
    if (chance(8))
        f |= std::vector<long long>{0x2000000000000LL, 0x4000000000000LL, 0x8000000000000LL}[rng() % 3];
    return f;
}

// The upper bound is built on the lower one, so it is never below it, though the two can be equal.
// For a span of 120, lower is 0 to 30 and upper lies up to 60 above it. Either bound, or both, may
// be switched off while the range still counts as set.
geom_Range randomRange(std::mt19937& rng, int span)
{
    geom_Range r;
    r.set = true;
    r.hasLower = rng() % 2;
    r.lowerInclusive = rng() % 2;
    r.hasUpper = rng() % 2;
    r.upperInclusive = rng() % 2;
    r.lower = double(rng() % (span / 4 + 1));
    r.upper = r.lower + double(rng() % (span / 2 + 1));
    return r;
}

// Some of the merged layer's directed edges, as a check restriction.
std::unique_ptr<geom_SegmentSet> randomRestriction(const geom_EdgeLayer& layer, std::mt19937& rng)
{
    geom_Boolean engine;
    geom_SegmentSet all;
    // The call fills `all` and also returns a layer that the caller owns; it is held here only so
    // that it gets freed.
    std::unique_ptr<geom_EdgeLayer> merged(engine.DirectedEdges(&layer, all));
    auto out = std::make_unique<geom_SegmentSet>();
    for (const auto& s : all.segments()) {
        if (rng() % 3 == 0)
            continue;
        // Now and then only the first half of an edge (on its lattice).
        int g = std::gcd(std::abs(s.x2 - s.x1), std::abs(s.y2 - s.y1));
        // g is the number of lattice steps along the edge, so cutting at a whole step keeps the
        // end on integers and on the line. From (0,0) to (6,4), g is 2 and k is 1, which ends the
        // piece at (3,2).
        int k = rng() % 4 == 0 ? g / 2 : g;
        // An edge of one step has no lattice point to stop at, so its half is empty and is
        // skipped. This also keeps a g of zero away from the divisions below.
        if (k == 0)
            continue;
        out->add(s.x1, s.y1, s.x1 + (s.x2 - s.x1) / g * k, s.y1 + (s.y2 - s.y1) / g * k, s.tag);
    }
    out->normalise();
    return out;
}

void nameSomeParts(geom_EdgeLayer& layer, std::mt19937& rng, std::vector<geom_Net*>& nets)
{
    for (const auto& part : layer.parts()) {
        // A pick of 3 leaves the part without a net, about one in four. `nets` needs at least
        // three entries.
        unsigned pick = rng() % 4;
        if (pick < 3)
            layer.addPartToNet(part.id, nets[pick]);
    }
}

// Cuts the model's edges by the polygons of another layer. The engine's own GetEdge does the
// cutting, so the model for Extension shares that step with the engine. The source index travels
// as the segment tag, which leads each kept piece back to its edge.
prism_ref::Layer cutLayer(const prism_ref::Layer& layer, const geom_EdgeLayer& polygons, geom_EdgeRelation relation)
{
    geom_Boolean engine;
    geom_SegmentSet set, kept;
    for (const auto& e : layer.edges)
        set.add(e.piece[0], e.piece[1], e.piece[2], e.piece[3], int(e.srcIndex));
    set.normalise();
    engine.GetEdge(set, nullptr, &polygons, relation, kept);
    prism_ref::Layer out;
    for (const auto& s : kept.segments()) {
        for (const auto& e : layer.edges)
            if (e.srcIndex == unsigned(s.tag)) {
                // Copying the edge keeps its other fields, and only the piece is replaced. An edge
                // cut into several pieces gives one entry for each. The search stops at the first
                // match, so source indices must be unique within the layer.
                prism_ref::Edge c = e;
                c.piece = {s.x1, s.y1, s.x2, s.y2};
                out.edges.push_back(c);
                break;
            }
    }
    return out;
}

// Turns each check into one call of the pair model: which sides of the edges face each other,
// whether they run the same way, which polygons may pair, and whether a second layer takes part.
// Restrictions and length limits are applied earlier, while the edges are gathered.
std::vector<prism_ref::Result> reference(Check check, const geom_EdgeLayer& a, const geom_EdgeLayer& b,
                                         const geom_SegmentSet* ra, const geom_SegmentSet* rb, int value,
                                         long long flags, const geom_Range& length, const geom_Range& app)
{
    using namespace prism_ref;
    Spec s;
    s.value = value;
    s.flags = flags;
    s.app = app;
    // A check on one layer applies the length limit for any of the three bits. A check on two
    // layers tells them apart: 0x4000000000000 limits only the first layer, 0x8000000000000 only
    // the second, and 0x2000000000000 both.
    bool anyLimit = flags & 0xe000000000000LL, both = flags & 0x2000000000000LL;
    bool limA = both || (flags & 0x4000000000000LL), limB = both || (flags & 0x8000000000000LL);
    // Clears the bits 0x1 and 0x2 for the pairing in Notch and Width, which look only within one
    // polygon. Gathering the edges still gets the full flags.
    long long noNets = flags & ~3LL;
    switch (check) {
    case Check::space:
        return pairs(edgesOf(a, ra, flags, anyLimit, length), nullptr, Scope::other, true, s);
    case Check::margin:
        return pairs(edgesOf(a, nullptr, flags, anyLimit, length), nullptr, Scope::any, true, s);
    case Check::notch:
        s.flags = noNets;
        return pairs(edgesOf(a, nullptr, flags, anyLimit, length), nullptr, Scope::same, false, s);
    case Check::width:
        s.eSide = s.fSide = 1;
        s.flags = noNets;
        return pairs(edgesOf(a, ra, flags, anyLimit, length), nullptr, Scope::same, false, s);
    case Check::space2: {
        Layer la = edgesOf(a, ra, flags, limA, length), lb = edgesOf(b, rb, flags, limB, length);
        return pairs(la, &lb, Scope::any, true, s);
    }
    case Check::overlap: {
        s.eSide = s.fSide = 1;
        Layer la = edgesOf(a, nullptr, flags, limA, length), lb = edgesOf(b, nullptr, flags, limB, length);
        return pairs(la, &lb, Scope::any, true, s);
    }
    case Check::enclose: {
        s.eSide = 1, s.fSide = -1, s.sameWay = true;
        Layer la = edgesOf(a, ra, flags, limA, length);
        Layer lb = edgesOf(b, rb, flags, limB, length);
        return pairs(la, &lb, Scope::any, true, s);
    }
    case Check::extension: {
        s.eSide = 1, s.fSide = -1, s.sameWay = true;
        // The cut comes after the restriction and length limit, and uses the whole opposite layer:
        // edges of `a` outside `b`, then edges of `b` inside `a`.
        Layer la = cutLayer(edgesOf(a, ra, flags, limA, length), b, geom_EdgeRelation::outside);
        Layer lb = cutLayer(edgesOf(b, rb, flags, limB, length), a, geom_EdgeRelation::inside);
        return pairs(la, &lb, Scope::any, true, s);
    }
    default:
        return {};
    }
}

// The engine's counterpart of reference(). Checks on one layer ignore `b`, and Notch, Margin and
// Overlap ignore both restrictions. Range limits are not arguments, so the caller must have set
// them on `engine` already.
void runEngine(Check check, geom_Boolean& engine, const geom_EdgeLayer& a, const geom_EdgeLayer& b,
               const geom_SegmentSet* ra, const geom_SegmentSet* rb, int value, long long flags, PairLog& log)
{
    switch (check) {
    case Check::space:
        engine.Space(&a, value, flags, ra, &log);
        break;
    case Check::space2:
        engine.Space2(&a, &b, value, flags, ra, rb, &log);
        break;
    case Check::notch:
        engine.Notch(&a, value, flags, &log);
        break;
    case Check::margin:
        engine.Margin(&a, value, flags, &log);
        break;
    case Check::width:
        engine.Width(&a, value, flags, ra, &log);
        break;
    case Check::overlap:
        engine.Overlap(&a, &b, value, flags, &log);
        break;
    case Check::enclose:
        engine.Enclose(&a, &b, value, flags, ra, rb, &log);
        break;
    case Check::extension:
        engine.Extension(&a, &b, value, flags, ra, rb, &log);
        break;
    default:
        break;
    }
}

// Every ring of `from` into `into`, moved by (dx, dy), with its part id.
void copyMoved(const geom_EdgeLayer& from, geom_EdgeLayer& into, int dx, int dy)
{
    for (const auto& r : from.rings()) {
        // Starting with the same part id as the ring before makes this ring a hole of that part,
        // so holes stay with their outlines as long as the rings are copied in stored order.
        into.StartPoly(r.part);
        for (unsigned i = r.first; i <= r.last; ++i)
            into.AddPoint(from.x[i] + dx, from.y[i] + dy);
    }
}

// The engine's pairs against the reference's, one by one.
void expectSamePairs(const PairLog& log, const std::vector<prism_ref::Result>& expected, Check check, int layout,
                     long long flags, int value)
{
    // The sizes are compared first, so that the loop cannot index past the end of the shorter
    // list. The assertions leave only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(log.pairs.size(), expected.size()) << nameOf(check) << " layout " << layout << " flags " << std::hex
                                                 << flags << std::dec << " value " << value;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto& got = log.pairs[k];
        ASSERT_EQ(got.e, expected[k].e) << nameOf(check) << " layout " << layout << " pair " << k;
        ASSERT_EQ(got.f, expected[k].f) << nameOf(check) << " layout " << layout << " pair " << k;
        ASSERT_EQ(got.value, expected[k].value) << nameOf(check) << " layout " << layout << " pair " << k;
    }
}

// The tests below vary the process-wide check-thread count; a failed
// assertion returns early, and later tests must still start from the count
// they found.
struct CheckThreadsRestored {
    // Read when the guard is made, so the guard must come before the test's first setCheckThreads.
    int before = geom_Boolean::checkThreads();
    ~CheckThreadsRestored() { geom_Boolean::setCheckThreads(before); }
};

} // namespace

TEST(geom_Checks, RandomLayoutsEqualTheNaiveReference)
{
    // A fixed seed repeats the same layouts on each run, so the layout number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(31);
    geom_Net* n0 = new geom_Net(0);
    geom_Net* n1 = new geom_Net(1);
    // The third net is given no name, so parts on a nameless net are covered beside named ones and
    // parts on no net.
    geom_Net* n2 = new geom_Net(2);
    n0->setName("A");
    n1->setName("B");
    std::vector<geom_Net*> nets{n0, n1, n2};
    CheckThreadsRestored restored;
    int layouts = 2000, nonEmpty = 0;
    for (int t = 0; t < layouts; ++t) {
        Kind kind = Kind(rng() % 3);
        int span = 120 + int(rng() % 200);
        int parts = 2 + int(rng() % 40);
        geom_EdgeLayer a, b;
        randomLayout(a, rng, kind, parts, span, 0);
        randomLayout(b, rng, Kind(rng() % 3), 1 + int(rng() % 30), span, 100);
        nameSomeParts(a, rng, nets);
        nameSomeParts(b, rng, nets);
        Check check = Check(rng() % int(Check::count));
        // Small against the layout: a span of 120 gives values from 1 to 24.
        int value = 1 + int(rng() % (span / 5));
        long long flags = randomFlags(rng);
        geom_Boolean engine;
        if (flags & 0xe000000000000LL)
            engine.m_lengthLimit = randomRange(rng, span);
        if (flags & 0x1000000000000LL)
            engine.m_appLimit = randomRange(rng, span);
        // A null restriction leaves the layer unrestricted, which is the case about three times in
        // four.
        std::unique_ptr<geom_SegmentSet> ra, rb;
        if (rng() % 4 == 0)
            ra = randomRestriction(a, rng);
        if (rng() % 4 == 0)
            rb = randomRestriction(b, rng);
        // These three checks take no restriction in the engine, so none is kept for the
        // comparison.
        if (check == Check::notch || check == Check::margin || check == Check::overlap)
            ra.reset(), rb.reset();
        // The pairs and their order must not depend on the thread count, so it is simply drawn
        // along with the rest.
        geom_Boolean::setCheckThreads(1 + int(rng() % 4));
        PairLog log;
        runEngine(check, engine, a, b, ra.get(), rb.get(), value, flags, log);
        auto expected = reference(check, a, b, ra.get(), rb.get(), value, flags, engine.m_lengthLimit,
                                  engine.m_appLimit);
        // Counts the layouts where there was something to find; two empty lists would agree
        // without testing much.
        nonEmpty += !expected.empty();
        ASSERT_NO_FATAL_FAILURE(expectSamePairs(log, expected, check, t, flags, value));
        // Drops the layers' references but leaves the nets alive for the next round. Collecting
        // here would free nets that `nets` still points to.
        a.nets.clear();
        b.nets.clear();
    }
    // More than 666 of the 2,000 layouts must give pairs.
    EXPECT_GT(nonEmpty, layouts / 3);
    geom_Net::collect();
}

// Small random layouts far apart and at gaps about the checked value, and a
// row of overlapping boxes (one polygon of many edges beside small ones):
// the pair search squeezes the empty stretches between clusters out of its
// grid and scans small polygons whole, which must neither lose nor add a
// pair.
TEST(geom_Checks, ClusteredLayoutsEqualTheNaiveReference)
{
    std::mt19937 rng(47);
    CheckThreadsRestored restored;
    int layouts = 300, nonEmpty = 0;
    for (int t = 0; t < layouts; ++t) {
        const int span = 80 + int(rng() % 120);
        const int value = 1 + int(rng() % (span / 5));
        // The first three gaps lie just below, at and just above the checked value, and the others
        // clearly beyond it. A value of 10 and a span of 100 give 9, 10, 11, 23, 81 and 4000.
        const int gaps[] = {value - 1, value, value + 1, 2 * value + 3, 7 * value + 11, 40 * span};
        geom_EdgeLayer a, b;
        int x = 0;
        for (int c = 0; c < 3; ++c) {
            geom_EdgeLayer ca, cb;
            randomLayout(ca, rng, Kind(rng() % 3), 2 + int(rng() % 12), span, 1000 * c);
            randomLayout(cb, rng, Kind(rng() % 3), 1 + int(rng() % 8), span, 1000 * c + 500);
            // A factor of 0 keeps the cluster on the base row, while 1 or 2 lifts it by that many
            // steps of span plus gap, so neighbours can also lie diagonally.
            const int y = int(rng() % 3) * (span + gaps[rng() % 6]);
            copyMoved(ca, a, x, y);
            copyMoved(cb, b, x, y);
            x += span + gaps[rng() % 6];
        }
        // The boxes reach at most 24 above rowY, so the row's top stays 16 plus the gap below
        // zero.
        const int rowY = -40 - gaps[rng() % 6];
        // Boxes are 12 wide and start 8 apart, so neighbours overlap by 4: the first covers 0 to
        // 12 and the second 8 to 20. Odd boxes sit 4 higher, which gives the merged outline a step
        // at each overlap instead of long straight sides.
        for (int k = 0; k < 24; ++k)
            addPart(a, 5000 + k, chamfered(8 * k, rowY + 4 * (k % 2), 8 * k + 12, rowY + 4 * (k % 2) + 20, 0), {});
        Check check = Check(rng() % int(Check::count));
        // Half of the layouts run without modifiers.
        long long flags = rng() % 2 ? randomFlags(rng) : 0;
        geom_Boolean engine;
        if (flags & 0xe000000000000LL)
            engine.m_lengthLimit = randomRange(rng, span);
        if (flags & 0x1000000000000LL)
            engine.m_appLimit = randomRange(rng, span);
        geom_Boolean::setCheckThreads(1 + int(rng() % 4));
        PairLog log;
        runEngine(check, engine, a, b, nullptr, nullptr, value, flags, log);
        auto expected = reference(check, a, b, nullptr, nullptr, value, flags, engine.m_lengthLimit, engine.m_appLimit);
        nonEmpty += !expected.empty();
        ASSERT_NO_FATAL_FAILURE(expectSamePairs(log, expected, check, t, flags, value));
    }
    EXPECT_GT(nonEmpty, layouts / 3);
}

// A layout large enough that the pair search reads its pieces, finds its
// polygons' runs and sorts its pairs in several stretches on the threads:
// 1,024 copies of 16 random clusters far apart give together exactly the
// pairs of each cluster checked alone, moved, on 1 and 8 threads alike.
TEST(geom_Checks, LargeLayoutsGiveEachClustersPairs)
{
    std::mt19937 rng(59);
    CheckThreadsRestored restored;
    // The pitch is far above the span plus the largest checked value, 40, so no pair can join two
    // clusters and the sum of the single results is exact. Each of the 16 clusters is used 64
    // times in the 32 by 32 grid.
    const int span = 160, pitch = 3000, side = 32, kinds = 16;
    const Check checks[] = {Check::space, Check::width, Check::notch};
    // Matched by index with `checks`: Space at 40, Width at 30, Notch at 40.
    const int values[] = {40, 30, 40};
    geom_Boolean::setCheckThreads(1);
    std::vector<geom_EdgeLayer> clusters(kinds);
    std::vector<PairLog> alone[3];
    for (int c = 0; c < kinds; ++c) {
        randomLayout(clusters[c], rng, Kind(c % 2), 30, span, 100 * c);
        for (int k = 0; k < 3; ++k) {
            geom_Boolean engine;
            alone[k].emplace_back();
            // The cluster is passed as both layers only to fill the arguments; the three checks
            // used here read just the first.
            runEngine(checks[k], engine, clusters[c], clusters[c], nullptr, nullptr, values[k], 0, alone[k].back());
        }
    }
    geom_EdgeLayer all;
    PairLog expected[3];
    for (int c = 0; c < side * side; ++c) {
        // Copies fill the grid row by row: copy 33 is in column 1 of row 1, moved by (3000, 3000),
        // and repeats cluster 1.
        const int dx = (c % side) * pitch, dy = (c / side) * pitch;
        copyMoved(clusters[c % kinds], all, dx, dy);
        for (int k = 0; k < 3; ++k)
            for (PairLog::Pair p : alone[k][c % kinds].pairs) {
                // Both ends of both edges move. The pair is a copy, so the cluster's own result
                // stays unmoved for its next use.
                for (auto* edge : {&p.e, &p.f})
                    *edge = {(*edge)[0] + dx, (*edge)[1] + dy, (*edge)[2] + dx, (*edge)[3] + dy};
                expected[k].pairs.push_back(p);
            }
    }
    // Tagged: its merged edges are built once and kept for every check.
    all.contentTag = 59;
    // `expected` lists pairs copy by copy, while the engine orders them over the whole layout, so
    // the two can only be compared after sorting.
    auto sortedLines = [](const PairLog& log) {
        std::vector<std::string> lines;
        std::istringstream in(log.text());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(nameOf(checks[k]));
        PairLog byThreads[2];
        for (int t = 0; t < 2; ++t) {
            geom_Boolean::setCheckThreads(t == 0 ? 1 : 8);
            geom_Boolean engine;
            runEngine(checks[k], engine, all, all, nullptr, nullptr, values[k], 0, byThreads[t]);
        }
        EXPECT_TRUE(sortedLines(byThreads[0]) == sortedLines(expected[k]));
        // Compared unsorted: eight threads must give the same order as one, not just the same
        // pairs.
        EXPECT_TRUE(byThreads[0].text() == byThreads[1].text());
    }
    // The kept layer outlives the engine objects, so it is released here and not carried into
    // later tests.
    geom_Boolean::dropKeptCheckLayer();
    // Enough pieces and pairs for more than one stretch of each.
    EXPECT_GT(all.x.size(), 2u * 65536u);
    // At least 32,769 pairs over 1,024 copies means more than 32 Space pairs per cluster on
    // average; smaller clusters or values could fall below that.
    EXPECT_GT(expected[0].pairs.size(), 2u * 16384u);
}
