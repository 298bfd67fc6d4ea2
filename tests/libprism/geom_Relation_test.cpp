#include "geom_Boolean.h"
#include "geom_PolygonReporter.h"
#include "geom_Relation.h"
#include "geom_SelectionPolygonReporter.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>
#include <thread>

using namespace prism_test;

namespace {

struct Pairs : geom_SelectionReporter {
    std::vector<std::pair<unsigned, unsigned>> got;
    void operator()(unsigned a, unsigned b) override { got.emplace_back(a, b); }
};

// Every relation bit of subject s against other o, from unit cells: area in
// cells, boundaries as unit edges (with the side of the interior) and
// lattice points.
unsigned rasterBits(const Poly& s, const Poly& o, int n)
{
    Raster rs = rasterOf({s}, n), ro = rasterOf({o}, n);
    auto in = [&](const Raster& r, int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && r.at(x, y); };
    bool overlap = false, sInO = true, oInS = true, sAny = false, oAny = false;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            bool a = rs.at(x, y), b = ro.at(x, y);
            overlap |= a && b;
            sAny |= a, oAny |= b;
            if (a && !b)
                sInO = false;
            if (b && !a)
                oInS = false;
        }
    sInO &= sAny && overlap;
    oInS &= oAny && overlap;
    // Unit edges: vertical edge at x between cells (x-1, y) and (x, y);
    // horizontal at y between (x, y-1) and (x, y). Side: which cell is in.
    bool same = false, opposite = false, meet = false;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            for (int dir = 0; dir < 2; ++dir) {
                int ax = dir ? x - 1 : x, ay = dir ? y : y - 1;
                if (dir ? y == n : x == n)
                    continue;
                bool s1 = in(rs, ax, ay), s2 = in(rs, x, y), o1 = in(ro, ax, ay), o2 = in(ro, x, y);
                if (s1 != s2 && o1 != o2) {
                    meet = true;
                    if (s2 == o2)
                        same = true;
                    else
                        opposite = true;
                }
            }
            // A lattice point on both boundaries.
            auto onBoundary = [&](const Raster& r) {
                bool c[4] = {in(r, x - 1, y - 1), in(r, x, y - 1), in(r, x - 1, y), in(r, x, y)};
                return !(c[0] == c[1] && c[1] == c[2] && c[2] == c[3]);
            };
            if (onBoundary(rs) && onBoundary(ro))
                meet = true;
        }
    unsigned bits = 0;
    if (overlap)
        bits |= 0x01;
    if (sInO)
        bits |= 0x02;
    if (!overlap && meet)
        bits |= 0x04;
    if (same)
        bits |= 0x08;
    if (opposite)
        bits |= 0x10;
    if (oInS)
        bits |= 0x60;
    if (!overlap && meet && !same && !opposite)
        bits |= 0x80;
    return bits;
}

unsigned engineBits(const geom_EdgeLayer& a, const geom_EdgeLayer& b, unsigned pa, unsigned pb)
{
    unsigned bits = 0;
    for (unsigned bit = 1; bit < 0x100; bit <<= 1) {
        Pairs p;
        geom_Boolean().SelectAndMark(&a, &b, &p, bit);
        for (const auto& pr : p.got)
            if (pr.first == pa && pr.second == pb)
                bits |= bit;
    }
    return bits;
}

} // namespace

// Every bit against a brute force over unit cells, on random small
// axis-parallel pairs (holes, L shapes, butting and touching ones included).
TEST(geom_Relation, AxisParallelBitsEqualRasterBruteForce)
{
    const int n = 16;
    std::map<unsigned, int> seen;
    for (int seed = 0; seed < 1500; ++seed) {
        std::mt19937 rng(seed);
        geom_EdgeLayer a, b;
        randomLayout(a, rng, Kind::manhattan, 1, n, 3);
        randomLayout(b, rng, Kind::manhattan, 1, n, 8);
        if (a.parts().empty() || b.parts().empty())
            continue;
        Poly s = partsOf(a)[0], o = partsOf(b)[0];
        unsigned want = rasterBits(s, o, n);
        ++seen[want];
        ASSERT_EQ(engineBits(a, b, 3, 8), want) << "seed " << seed;
    }
    // The cases cover every bit.
    unsigned all = 0;
    for (const auto& [bits, count] : seen)
        all |= bits;
    EXPECT_EQ(all, 0xffu);
}

// One box as its four corners either way round and from any corner, with
// repeated or closing points, or with a point along a side: its bits
// against boxes sharing a side or a corner, crossing, inside, equal, around
// and apart are the brute force's, seen from either part.
TEST(geom_Relation, BoxRingsInEveryFormRelateAlike)
{
    const Ring forms[] = {
        {{4, 4}, {10, 4}, {10, 9}, {4, 9}},
        {{4, 9}, {10, 9}, {10, 4}, {4, 4}},
        {{10, 9}, {4, 9}, {4, 4}, {10, 4}},
        {{4, 4}, {4, 4}, {10, 4}, {10, 9}, {10, 9}, {4, 9}},
        {{4, 4}, {10, 4}, {10, 9}, {4, 9}, {4, 4}},
        {{4, 4}, {7, 4}, {10, 4}, {10, 9}, {4, 9}},
    };
    const Ring others[] = {chamfered(10, 4, 14, 9, 0), chamfered(4, 9, 10, 12, 0), chamfered(10, 9, 13, 12, 0),
                           chamfered(6, 2, 8, 12, 0),  chamfered(5, 5, 9, 8, 0),   chamfered(4, 4, 10, 9, 0),
                           chamfered(2, 2, 12, 12, 0), chamfered(12, 12, 15, 15, 0)};
    for (std::size_t f = 0; f < std::size(forms); ++f)
        for (std::size_t o = 0; o < std::size(others); ++o) {
            SCOPED_TRACE("form " + std::to_string(f) + " other " + std::to_string(o));
            geom_EdgeLayer a, b;
            addPart(a, 3, forms[f], {});
            addPart(b, 8, others[o], {});
            const Poly s{forms[f], {}}, t{others[o], {}};
            EXPECT_EQ(engineBits(a, b, 3, 8), rasterBits(s, t, 16));
            EXPECT_EQ(engineBits(b, a, 8, 3), rasterBits(t, s, 16));
        }
}

// Where Boost.Geometry's DE-9IM decides a bit, the engine agrees, on 45-degree
// and any-angle pairs.
TEST(geom_Relation, BitsAgreeWithDe9im)
{
    for (Kind kind : {Kind::diagonal, Kind::any})
        for (int seed = 0; seed < 600; ++seed) {
            std::mt19937 rng(seed + 77);
            geom_EdgeLayer a, b;
            randomLayout(a, rng, kind, 1, 40, 1);
            randomLayout(b, rng, kind, 1, 40, 2);
            if (a.parts().empty() || b.parts().empty())
                continue;
            std::string m = judge::relation(regionOf(a), regionOf(b));
            unsigned bits = engineBits(a, b, 1, 2);
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " seed " + std::to_string(seed) + " " + m);
            bool ii = m[0] == '2', bb = m[4] != 'F';
            bool aInB = m[2] == 'F' && m[5] == 'F', bInA = m[6] == 'F' && m[7] == 'F';
            EXPECT_EQ((bits & 0x01) != 0, ii);
            EXPECT_EQ((bits & 0x02) != 0, ii && aInB);
            EXPECT_EQ((bits & 0x20) != 0, ii && bInA);
            EXPECT_EQ((bits & 0x04) != 0, !ii && bb);
            EXPECT_EQ((bits & 0x18) != 0, m[4] == '1');
            EXPECT_EQ((bits & 0x80) != 0, !ii && m[4] == '0');
        }
}

// Parts of many edges (a comb with holes in its spine) are searched and
// located by their own indexes: every bit, both ways round, against the
// brute force for small rectangles inside, outside, in holes, between
// teeth, butting and crossing the comb.
TEST(geom_Relation, LargePartsAgainstSmallOnes)
{
    const int n = 64;
    for (int seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        Ring comb{{1, 1}, {63, 1}, {63, 6}};
        for (int x = 61; x >= 3; x -= 2) {
            const int top = 7 + int(rng() % 50);
            comb.push_back({x, 6});
            comb.push_back({x, top});
            comb.push_back({x - 1, top});
            comb.push_back({x - 1, 6});
        }
        comb.push_back({1, 6});
        std::vector<Ring> holes;
        for (int x = 4; x + 4 < 60; x += 8 + int(rng() % 8))
            holes.push_back({{x, 2}, {x + 3, 2}, {x + 3, 4}, {x, 4}});
        geom_EdgeLayer a, b;
        addPart(b, 8, comb, holes);
        const int x = int(rng() % 62), y = int(rng() % 62);
        const int w = 1 + int(rng() % 3), h = 1 + int(rng() % (rng() % 2 ? 3 : 12));
        a.AddRect(x, y, std::min(n, x + w), std::min(n, y + h), 3);
        Poly s = partsOf(a)[0], o = partsOf(b)[0];
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(engineBits(a, b, 3, 8), rasterBits(s, o, n));
        EXPECT_EQ(engineBits(b, a, 8, 3), rasterBits(o, s, n));
    }
}

// 0x5f components are Boost.Polygon's connected groups.
TEST(geom_Relation, ContactComponentsEqualBoostPolygonConnectivity)
{
    for (int seed = 0; seed < 200; ++seed) {
        std::mt19937 rng(seed);
        geom_EdgeLayer layer;
        std::vector<judge::Ring> rings;
        for (int i = 0; i < 30; ++i) {
            int x = 2 * int(rng() % 40), y = 2 * int(rng() % 40), w = 2 + 2 * int(rng() % 6), h = 2 + 2 * int(rng() % 6);
            layer.AddRect(x, y, x + w, y + h, i);
            rings.push_back({{double(x), double(y)}, {double(x + w), double(y)}, {double(x + w), double(y + h)}, {double(x), double(y + h)}});
        }
        Pairs p;
        geom_Boolean().SelectAndMark(&layer, &layer, &p, 0x5f);
        std::vector<std::set<int>> mine(rings.size());
        for (const auto& [u, v] : p.got)
            if (u != v)
                mine[u].insert(int(v));
        auto theirs = judge::connectivity(rings);
        for (std::size_t i = 0; i < rings.size(); ++i)
            EXPECT_EQ(std::vector<int>(mine[i].begin(), mine[i].end()), theirs[i]) << "seed " << seed << " part " << i;
    }
}

// The selection collector: k distinct partners per part of its layer, the
// count and comparison table, whole parts copied with ids and nets; the
// layer1 form selects from the first layer.
// A part is its ring minus its holes, whatever the holes do: holes that
// reach the ring, lie outside it or overlap each other change relations and
// unions only as the area they leave.
TEST(geom_Relation, HolesOnTheBoundaryOutsideOrOverlapping)
{
    struct Case {
        const char* name;
        Ring outer;
        std::vector<Ring> holes;
        Ring other;
    };
    const std::vector<Case> cases = {
        {"hole cuts the part in two", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 0}, {6, 0}, {6, 10}, {4, 10}}},
         {{4, -5}, {6, -5}, {6, 0}, {4, 0}}},
        {"hole opens a notch", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 0}, {6, 0}, {6, 5}, {4, 5}}},
         {{4, -3}, {6, -3}, {6, 0}, {4, 0}}},
        {"notch filled", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 0}, {6, 0}, {6, 5}, {4, 5}}},
         {{4, 0}, {6, 0}, {6, 5}, {4, 5}}},
        {"hole outside the ring", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{20, 0}, {30, 0}, {30, 10}, {20, 10}}},
         {{20, 0}, {30, 0}, {30, 10}, {20, 10}}},
        {"holes over each other, island inside",
         {{0, 0}, {30, 0}, {30, 30}, {0, 30}},
         {{{3, 3}, {15, 3}, {15, 15}, {3, 15}}, {{9, 9}, {21, 9}, {21, 21}, {9, 21}}},
         {{10, 10}, {14, 10}, {14, 14}, {10, 14}}},
    };
    const int n = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer a, b;
        // Shifted onto the raster's cells.
        auto shift = [](Ring r) {
            for (auto& p : r)
                p.x += 5, p.y += 5;
            return r;
        };
        std::vector<Ring> holes;
        for (const auto& h : c.holes)
            holes.push_back(shift(h));
        addPart(a, 0, shift(c.outer), holes);
        addPart(b, 0, shift(c.other), {});
        Poly s = partsOf(a)[0], o = partsOf(b)[0];
        EXPECT_EQ(engineBits(a, b, 0, 0), rasterBits(s, o, n));
        // The union of interacting parts: both when they interact, their cells.
        Capture u;
        geom_Boolean().SelectAndUnion(&a, &b, &u);
        bool interacting = rasterBits(s, o, n) & 0x9b;
        EXPECT_TRUE(rasterOf(u.polys, n) == (interacting ? rasterOf({s, o}, n) : Raster(n)));
    }
    // A hole outside its ring takes nothing from another chosen part.
    geom_EdgeLayer a, b;
    addPart(a, 1, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{20, 0}, {30, 0}, {30, 10}, {20, 10}}});
    a.AddRect(20, 0, 30, 10, 3);
    b.AddRect(2, 2, 5, 5, 2);
    b.AddRect(25, 2, 26, 3, 4);
    Capture u;
    geom_Boolean().SelectAndUnion(&a, &b, &u);
    EXPECT_DOUBLE_EQ(judge::area(toJudge(u.polys)), 200);
}

TEST(geom_Relation, SelectionCountsAndCopies)
{
    geom_EdgeLayer a, b;
    // b's parts 0..3 touch 0, 1, 2 and 3 parts of a.
    b.AddRect(0, 0, 10, 10, 0);
    b.AddRect(20, 0, 30, 10, 1);
    b.StartPoly(1);
    for (auto [x, y] : {std::pair{22, 2}, {22, 4}, {24, 4}, {24, 2}})
        b.AddPoint(x, y);
    b.AddRect(40, 0, 50, 10, 2);
    b.AddRect(60, 0, 70, 10, 3);
    int id = 0;
    for (int x : {25, 45, 47, 65, 66, 67})
        a.AddRect(x, 5, x + 1, 20, id++);
    geom_Net* vdd = new geom_Net(0);
    vdd->setName("VDD");
    b.addPartToNet(1, vdd);
    struct Case {
        int count;
        long long mods;
        std::vector<int> chosen;
    };
    const std::vector<Case> cases = {
        {0, 0, {1, 2, 3}},            {2, 0, {1}},          {3, 0x200, {3}},    {2, 0x100, {0, 1, 3}},
        {1, 0x400, {2, 3}},          {2, 0x400000, {2, 3}}, {1, 0x800000, {0, 1}}, {3, 0x600, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " mods " + std::to_string(c.mods));
        geom_SelectionPolygonReporter sel(&b, c.mods);
        geom_Boolean().SelectAndMark(&a, &b, &sel, 0x9b);
        sel.processInteractions(c.count, c.mods);
        std::unique_ptr<geom_EdgeLayer> got(sel.getBaseLayer());
        std::vector<int> ids;
        for (const auto& part : got->parts())
            ids.push_back(part.id);
        EXPECT_EQ(ids, c.chosen);
        EXPECT_EQ(sel.numPolygonsCollected(), c.chosen.size());
        if (std::count(ids.begin(), ids.end(), 1)) {
            EXPECT_EQ(got->netOf(1), vdd);
            EXPECT_EQ(got->rings().size(), c.chosen.size() + 1); // the hole came along
        }
    }
    // layer1: selecting from a, partners counted from b.
    geom_SelectionPolygonReporter fromA(&a, 0x4000);
    geom_Boolean().SelectAndMark(&a, &b, &fromA, 0x9b);
    fromA.processInteractions(0, 0x4000);
    std::unique_ptr<geom_EdgeLayer> got(fromA.getBaseLayer());
    EXPECT_EQ(got->parts().size(), 6u);
    b.nets.clear();
    geom_Net::collect();
}

TEST(geom_Relation, SelectAndUnionMergesInteractingParts)
{
    geom_EdgeLayer a, b;
    a.AddRect(0, 0, 10, 10, 5);   // touches b's 1 at a corner: interacting through 0x80
    a.AddRect(30, 0, 40, 10, 2);  // alone
    b.AddRect(10, 10, 20, 20, 1);
    b.AddRect(50, 0, 60, 10, 0);  // alone
    Capture c;
    geom_Boolean().SelectAndUnion(&a, &b, &c);
    ASSERT_EQ(c.polys.size(), 2u); // the two squares meet in one point: two polygons
    EXPECT_EQ(c.polys[0].id, 5);
    EXPECT_EQ(c.polys[1].id, 1);
    EXPECT_DOUBLE_EQ(judge::area(toJudge(c.polys)), 200);
}

// Selected pairs come sorted by (part of a, part of b), each once, across
// the search's blocks of parts and however a's parts are numbered: rising
// with the parts, falling, shuffled; on 1 and 8 threads. Which pairs
// relate is the pairwise relation's own answer.
TEST(geom_Relation, SelectedPairsComeSortedOnceInAnyNumbering)
{
    using namespace prism_detail;
    std::mt19937 rng(11);
    struct Box {
        int x1, y1, x2, y2;
    };
    std::vector<Box> boxesA(1000), boxesB(600);
    for (auto* boxes : {&boxesA, &boxesB})
        for (Box& box : *boxes) {
            const int x = int(rng() % 400), y = int(rng() % 400);
            box = {x, y, x + 1 + int(rng() % 30), y + 1 + int(rng() % 30)};
        }
    geom_EdgeLayer b;
    for (std::size_t j = 0; j < boxesB.size(); ++j)
        b.AddRect(boxesB[j].x1, boxesB[j].y1, boxesB[j].x2, boxesB[j].y2, int(j));
    for (int numbering = 0; numbering < 3; ++numbering) {
        std::vector<int> ids(boxesA.size());
        std::iota(ids.begin(), ids.end(), 0);
        if (numbering == 1)
            std::reverse(ids.begin(), ids.end());
        if (numbering == 2)
            std::shuffle(ids.begin(), ids.end(), rng);
        geom_EdgeLayer a;
        for (std::size_t i = 0; i < boxesA.size(); ++i)
            a.AddRect(boxesA[i].x1, boxesA[i].y1, boxesA[i].x2, boxesA[i].y2, ids[i]);
        std::vector<std::pair<unsigned, unsigned>> want;
        for (const auto& pa : a.parts()) {
            const RelationPart s = relationPart(a, pa);
            for (const auto& pb : b.parts())
                if (relate(s, relationPart(b, pb)).bits() & 0x5f)
                    want.emplace_back(unsigned(pa.id), unsigned(pb.id));
        }
        std::sort(want.begin(), want.end());
        ASSERT_GT(want.size(), 1000u);
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            Pairs p;
            geom_Boolean().SelectAndMark(&a, &b, &p, 0x5f);
            EXPECT_EQ(p.got, want) << "numbering " << numbering << ", " << threads << " threads";
        }
        geom_Boolean::setCheckThreads(1);
    }
}

// Every pair of boxes with corners on a small lattice (apart, touching at a
// corner, sharing part or all of a side either way, crossing, nested with and
// without a common side, equal): the bits of two plain rectangles are the
// brute force's, and those of the same boxes with a point along a side,
// which walks their edges.
TEST(geom_Relation, EveryBoxPairOnALatticeRelatesAsItsEdges)
{
    using namespace prism_detail;
    const int n = 6;
    std::vector<geom_Rect> boxes;
    for (int x1 = 0; x1 < n; ++x1)
        for (int x2 = x1 + 1; x2 < n; ++x2)
            for (int y1 = 0; y1 < n; ++y1)
                for (int y2 = y1 + 1; y2 < n; ++y2)
                    boxes.push_back({x1, y1, x2, y2});
    geom_EdgeLayer plain, walked;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const geom_Rect& b = boxes[i];
        plain.AddRect(b.x1, b.y1, b.x2, b.y2, int(i));
        // Doubled, so that the point along the lower side is a lattice point.
        addPart(walked, int(i), {{2 * b.x1, 2 * b.y1}, {b.x1 + b.x2, 2 * b.y1}, {2 * b.x2, 2 * b.y1},
                                 {2 * b.x2, 2 * b.y2}, {2 * b.x1, 2 * b.y2}}, {});
    }
    std::vector<RelationPart> plainParts, walkedParts;
    std::vector<Poly> polys;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        plainParts.push_back(relationPart(plain, plain.parts()[i]));
        walkedParts.push_back(relationPart(walked, walked.parts()[i]));
        ASSERT_FALSE(plainParts.back().outline);
        ASSERT_TRUE(walkedParts.back().outline);
        const geom_Rect& b = boxes[i];
        polys.push_back({{{b.x1, b.y1}, {b.x2, b.y1}, {b.x2, b.y2}, {b.x1, b.y2}}, {}});
    }
    std::set<unsigned> seen;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = 0; j < boxes.size(); ++j) {
            const unsigned want = rasterBits(polys[i], polys[j], n);
            seen.insert(want);
            ASSERT_EQ(relate(plainParts[i], plainParts[j]).bits(), want) << "boxes " << i << " and " << j;
            ASSERT_EQ(relate(walkedParts[i], walkedParts[j]).bits(), want) << "boxes " << i << " and " << j;
        }
    // Apart, corner, side either way, overlap, inside and around: each case
    // came up.
    EXPECT_GE(seen.size(), 8u);
}

// One target laid out for several layers, searched from several threads at
// once, reports what a search against the layer itself does; a selection
// collector still knows the target's layer for its own.
TEST(geom_Relation, SharedTargetSelectsAsItsLayer)
{
    std::mt19937 rng(5);
    auto boxes = [&](geom_EdgeLayer& layer, int count, int size) {
        for (int i = 0; i < count; ++i) {
            const int x = int(rng() % 600), y = int(rng() % 600);
            layer.AddRect(x, y, x + 1 + int(rng() % size), y + 1 + int(rng() % size), i);
        }
    };
    geom_EdgeLayer cut, layers[3];
    boxes(cut, 3000, 12);
    boxes(layers[0], 2000, 40);
    boxes(layers[1], 500, 150);
    addPart(layers[2], 0, {{0, 0}, {600, 0}, {600, 20}, {20, 20}, {20, 600}, {0, 600}}, {});
    const auto target = geom_Boolean::SelectionTarget(&cut);
    Pairs want[3], got[3];
    for (int k = 0; k < 3; ++k)
        geom_Boolean().SelectAndMark(&layers[k], &cut, &want[k], 0x5f);
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k)
        threads.emplace_back([&, k] { geom_Boolean().SelectAndMark(&layers[k], *target, &got[k], 0x5f); });
    for (std::thread& t : threads)
        t.join();
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(want[k].got.empty());
        EXPECT_EQ(got[k].got, want[k].got) << "layer " << k;
    }
    // The parts a selection keeps, from the cut or from the layer.
    auto selected = [&](const geom_EdgeLayer* from, bool prepared) {
        geom_SelectionPolygonReporter selection(from);
        if (prepared)
            geom_Boolean().SelectAndMark(&layers[1], *target, &selection, 0x01);
        else
            geom_Boolean().SelectAndMark(&layers[1], &cut, &selection, 0x01);
        selection.processInteractions(0, 0);
        std::unique_ptr<geom_EdgeLayer> kept(selection.getBaseLayer());
        std::vector<int> ids;
        for (const auto& part : kept->parts())
            ids.push_back(part.id);
        return ids;
    };
    for (const geom_EdgeLayer* from : std::vector<const geom_EdgeLayer*>{&cut, &layers[1]})
        EXPECT_EQ(selected(from, true), selected(from, false));
    EXPECT_NE(selected(&cut, true), selected(&layers[1], true));
}

// Axis-parallel rings of every kind (simple, touching or crossing
// themselves, folding back, with repeated points; short ones and long combs
// whose teeth may touch or overlap): a part's region is the ring resolved by
// the set operations, whichever way the part is taken.
TEST(geom_Relation, AxisParallelRingsKeepTheirRegion)
{
    auto sameRegion = [](const prism_detail::Region& a, const prism_detail::Region& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].outer.size() != b[i].outer.size() || a[i].holes.size() != b[i].holes.size())
                return false;
            for (std::size_t k = 0; k < a[i].outer.size(); ++k)
                if (a[i].outer[k].x != b[i].outer[k].x || a[i].outer[k].y != b[i].outer[k].y)
                    return false;
        }
        return true;
    };
    // Simple and resolved rings, short and long.
    int simple[2] = {0, 0}, resolved[2] = {0, 0};
    for (int seed = 0; seed < 4000; ++seed) {
        std::mt19937 rng(seed);
        Ring ring;
        if (seed % 2 == 0) {
            // Steps alternate along x and y, back to the start: 4 to 16 points.
            const int turns = 2 + int(rng() % 7);
            std::vector<int> xs(turns), ys(turns);
            for (int i = 0; i < turns; ++i)
                xs[i] = int(rng() % 7), ys[i] = int(rng() % 7);
            for (int i = 0; i < turns; ++i) {
                ring.push_back({xs[i], ys[i]});
                ring.push_back({xs[(i + 1) % turns], ys[i]});
            }
        } else {
            // A bar with teeth up from it, taken right to left; now and
            // then a tooth touches or overlaps its neighbour.
            const int teeth = 4 + int(rng() % 30);
            std::vector<std::pair<int, int>> spans;
            for (int x = 1, i = 0; i < teeth; ++i) {
                const int w = 1 + int(rng() % 2);
                spans.emplace_back(x, x + w);
                x += w + (rng() % 40 == 0 ? -int(rng() % 2) : 1 + int(rng() % 3));
            }
            // Or one tooth reaches over to touch its right neighbour.
            const int reaching = seed % 4 == 3 ? int(rng() % unsigned(teeth - 1)) : -1;
            const int width = spans.back().second + 2;
            ring = {{0, 0}, {width, 0}, {width, 2}};
            for (int i = teeth; i-- > 0;) {
                const auto [x1, x2] = spans[std::size_t(i)];
                if (i == reaching && spans[std::size_t(i) + 1].first > x2) {
                    const int to = spans[std::size_t(i) + 1].first;
                    ring.insert(ring.end(), {{x2, 2}, {x2, 5}, {to, 5}, {to, 6}, {x1, 6}, {x1, 2}});
                } else {
                    ring.insert(ring.end(), {{x2, 2}, {x2, 6}, {x1, 6}, {x1, 2}});
                }
            }
            ring.push_back({0, 2});
        }
        geom_EdgeLayer layer;
        addPart(layer, 0, ring, {});
        const prism_detail::RelationPart part = prism_detail::relationPart(layer, layer.parts()[0]);
        prism_detail::Shapes resolve(true);
        resolve.addRing(ring.data(), ring.size(), false);
        const prism_detail::Region want = resolve.region();
        const prism_detail::Region got = part.outline ? part.outline->region : prism_detail::Region{};
        if (!part.outline)
            continue; // a plain rectangle
        ASSERT_TRUE(sameRegion(got, want)) << "seed " << seed;
        (prism_detail::ringIsSimple(ring.data(), ring.size()) ? simple : resolved)[seed % 2]++;
    }
    for (int kind = 0; kind < 2; ++kind) {
        EXPECT_GT(simple[kind], 100) << kind;
        EXPECT_GT(resolved[kind], 100) << kind;
    }
}
