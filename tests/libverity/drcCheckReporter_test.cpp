// The check reporters: markers, reason texts, the error limit, the facing
// projections, shielding and the figure and edge outputs.

#include "verity_support.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "db_Line.h"
#include "db_Lpp.h"
#include "db_ObjList.h"
#include "db_Properties.h"
#include "drcCheckReporter.h"
#include "drcModifiers.h"
#include "drcReporters.h"
#include "geom_Boolean.h"
#include "geom_Net.h"

namespace {

// A marker of the cell view as the tests compare it.
struct marker {
    std::string kind; // objName
    std::vector<std::pair<int, int>> points;
    std::string why;
    int width = -1; // lines only
    bool operator<(const marker& o) const { return std::tie(points, why) < std::tie(o.points, o.why); }
    bool operator==(const marker&) const = default;
};

// The markers sorted, or in the order a search of the view gives them.
std::vector<marker> markersOf(cdb::cellView* cv, short layer = 4082, bool inSearchOrder = false)
{
    cv->update(false);
    std::vector<marker> out;
    cdb::lpp* l = cv->getLpp(layer);
    if (!l)
        return out;
    dbObjList<cdb::dbObj> hits;
    l->dbGetOverlaps(&hits, cdb::Rect(-1000000, -1000000, 1000000, 1000000), 0);
    for (cdb::dbObj* o : hits) {
        marker m;
        m.kind = o->objName();
        if (m.kind == "RECTANGLE") {
            cdb::Rect b = o->bBox();
            m.points = {{b.x1, b.y1}, {b.x2, b.y2}};
        } else {
            cdb::Point* pts = o->ptlist();
            for (unsigned i = 0; i < o->nPoints(); ++i)
                m.points.push_back({pts[i].x, pts[i].y});
            delete[] pts;
        }
        if (m.kind == "LINE")
            m.width = static_cast<cdb::line*>(o)->width();
        if (cdb::pListItem* p = o->dbGetProp("drcWhy"))
            m.why = p->m_value.s ? p->m_value.s : "";
        out.push_back(m);
    }
    if (!inSearchOrder)
        std::sort(out.begin(), out.end());
    return out;
}

geom_EdgeLayer* layerOf(std::initializer_list<ringData> rings, geom_EdgeLayer& layer)
{
    for (const ringData& r : rings) {
        layer.StartPoly(r.part);
        for (auto [x, y] : r.points)
            layer.AddPoint(x, y);
    }
    return &layer;
}

class reporterTest : public sessionFixture {
protected:
    reporterTest() { m1 = lib->tech()->createLayer("metal1", "drawing", false); }
    short m1 = -1;
    geom_EdgeLayer result{-1, 4096, nullptr};
};

TEST_F(reporterTest, facingEdgesGiveOneRectangleWithTheReasonText)
{
    {
        drcCheckReporter r(cv, &result, m1, -1, "space < 0.100", 0);
        r(3, 0, 0, 10, 0, 0, 5, 10, 5);
        // The same pair again, the other way round and reversed: not again.
        r(3, 0, 5, 10, 5, 0, 0, 10, 0);
        r(3, 10, 0, 0, 0, 10, 5, 0, 5);
        EXPECT_EQ(r.reportedCount(), 1u);
    }
    std::vector<marker> m = markersOf(cv);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].kind, "RECTANGLE");
    EXPECT_EQ(m[0].points, (std::vector<std::pair<int, int>>{{0, 0}, {10, 5}}));
    EXPECT_EQ(m[0].why, "metal1 drawing : space < 0.100");
    ASSERT_EQ(ringsOf(result).size(), 1u);
    EXPECT_EQ(ringsOf(result)[0], (ringData{0, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}}));
}

TEST_F(reporterTest, thousandsOfPairsAreEachReportedOnce)
{
    // Past every growth of the table of pairs seen: each pair again later,
    // the other way round, is still known.
    drcCheckReporter r(nullptr, &result, m1, -1, "space", output_only);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3000; ++i) {
            const int x = (i % 60) * 20, y = (i / 60) * 20;
            if (round == 0)
                r(3, x, y, x + 10, y, x, y + 5, x + 10, y + 5);
            else
                r(3, x + 10, y + 5, x, y + 5, x + 10, y, x, y);
        }
    EXPECT_EQ(r.reportedCount(), 3000u);
}

// The markers of one check, lines among them, carry their reason through one
// property list; another check's markers have their own, and a reason
// changed on one marker stays with it.
TEST_F(reporterTest, markersOfACheckShareTheirReason)
{
    auto check = [&](const char* rule, int y) {
        drcCheckReporter r(cv, &result, m1, -1, rule, 0);
        for (int i = 0; i < 5; ++i)
            r(3, 20 * i, y, 20 * i + 10, y, 20 * i, y + 5, 20 * i + 10, y + 5);
        r(0, 0, y + 50, 10, y + 50, 10, y + 50, 20, y + 50);
    };
    check("space < 0.100", 0);
    check("width < 0.200", 1000);
    cv->update(false);
    dbObjList<cdb::dbObj> hits;
    cv->getLpp(4082)->dbGetOverlaps(&hits, cdb::Rect(-1000000, -1000000, 1000000, 1000000), 0);
    std::map<std::string, std::set<const cdb::pListItem*>> lists;
    std::vector<cdb::dbObj*> spaces;
    for (cdb::dbObj* o : hits) {
        const char* why = o->dbGetStringProp("drcWhy");
        ASSERT_NE(why, nullptr);
        lists[why].insert(o->dbGetPropList());
        if (o->bBox().y1 < 1000)
            spaces.push_back(o);
    }
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists["metal1 drawing : space < 0.100"].size(), 1u);
    EXPECT_EQ(lists["metal1 drawing : width < 0.200"].size(), 1u);
    ASSERT_EQ(spaces.size(), 6u);
    spaces[2]->dbReplaceProp("drcWhy", "waived");
    for (std::size_t k = 0; k < spaces.size(); ++k)
        EXPECT_STREQ(spaces[k]->dbGetStringProp("drcWhy"), k == 2 ? "waived" : "metal1 drawing : space < 0.100");
}

namespace {

// Facing, collinear, crossing and slanted pairs, every fourth a reversed
// repeat of an earlier one.
std::vector<geom_CheckPair> mixedPairs(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<geom_CheckPair> pairs;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            const geom_CheckPair& a = pairs[rng() % pairs.size()];
            pairs.push_back({a.value, a.x4, a.y4, a.x3, a.y3, a.x2, a.y2, a.x1, a.y1});
            continue;
        }
        const int x = int(rng() % 200000), y = int(rng() % 200000), w = 1 + int(rng() % 50);
        switch (i % 4) {
        case 0: // facing
            pairs.push_back({3, x, y, x + w, y, x + w, y + 7, x, y + 7});
            break;
        case 1: // collinear
            pairs.push_back({3, x, y, x + w, y, x + w + 5, y, x + 2 * w + 5, y});
            break;
        default: // crossing when drawn in order, or slanted
            pairs.push_back(rng() % 2 ? geom_CheckPair{3, x, y, x + w, y, x, y + 7, x + w, y + 7}
                                      : geom_CheckPair{3, x, y, x + w, y + w, x + w + 9, y + 2, x + 9, y - w});
        }
    }
    return pairs;
}

// What a reporter fed by `feed` leaves with its pairs given one by one (the
// reporter's base), at once on one check thread, and at once on eight: the
// markers in the order a search of the view gives them (which follows the
// order they were filed in).
struct fedResult {
    unsigned count;
    std::vector<marker> markers;
    std::vector<ringData> shapes;
};
template <class Feed>
std::vector<fedResult> oneByOneAndAtOnce(cdb::library* lib, short layer, const char* name, Feed feed)
{
    const int threadsBefore = geom_Boolean::checkThreads();
    std::vector<fedResult> results;
    for (int threads : {0, 1, 8}) {
        geom_Boolean::setCheckThreads(std::max(threads, 1));
        cdb::cellView* view = makeLibCellView(lib, (name + std::to_string(threads)).c_str());
        geom_EdgeLayer out(-1, 4096, nullptr);
        unsigned count = 0;
        {
            drcCheckReporter r(view, &out, layer, -1, "space", 0);
            feed(r, threads == 0);
            count = r.reportedCount();
        }
        results.push_back({count, markersOf(view, 4082, true), ringsOf(out)});
    }
    geom_Boolean::setCheckThreads(threadsBefore);
    return results;
}

void handOver(drcCheckReporter& r, const geom_CheckPair* p, std::size_t n, bool oneByOne)
{
    if (oneByOne)
        r.geom_CheckReporter::pairs(p, n);
    else
        r.pairs(p, n);
}

void expectAllAlike(const std::vector<fedResult>& results)
{
    EXPECT_EQ(results[0].markers.size(), results[0].count);
    for (int k : {1, 2}) {
        EXPECT_EQ(results[0].count, results[k].count);
        EXPECT_EQ(results[0].markers, results[k].markers);
        EXPECT_EQ(results[0].shapes, results[k].shapes);
    }
}

} // namespace

// A check's pairs handed over at once (past one block of outlines, and
// past three, as many as are in flight at once) give the markers, reason
// texts, result shapes (numbered in order) and count that the calls one by
// one give: facing, collinear (a line), crossing and slanted pairs, each
// repeated later the other way round, and a pair reported before the batch;
// a pair of the batch reported again afterwards is not counted again.
// With an error limit that stops the markers within the second block, the
// same first markers are made.
TEST_F(reporterTest, pairsHandedOverAtOnceGiveWhatOneByOneGives)
{
    const struct {
        int pairs;
        int limit;
        bool stops; // the limit is below the count
    } cases[] = {{70000, 0, false}, {70000, 70000, false}, {70000, 40000, true}, {200000, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pairs) + " pairs, limit " + std::to_string(c.limit));
        const std::vector<geom_CheckPair> pairs = mixedPairs(c.pairs, 3);
        const geom_CheckPair& before = pairs[100];
        const geom_CheckPair& again = pairs[4000];
        geomSetErrorLimit(c.limit, false);
        const auto results = oneByOneAndAtOnce(
            lib, m1, ("once" + std::to_string(c.pairs) + "_" + std::to_string(c.limit)).c_str(),
            [&](drcCheckReporter& r, bool oneByOne) {
                r(before.value, before.x1, before.y1, before.x2, before.y2, before.x3, before.y3, before.x4,
                  before.y4);
                handOver(r, pairs.data(), pairs.size(), oneByOne);
                r(again.value, again.x3, again.y3, again.x4, again.y4, again.x1, again.y1, again.x2, again.y2);
            });
        EXPECT_LT(results[0].count, unsigned(c.pairs) * 6 / 7);
        EXPECT_EQ(c.stops, c.limit > 0 && unsigned(c.limit) < results[0].count);
        if (c.stops) {
            EXPECT_EQ(results[0].markers.size(), unsigned(c.limit));
            for (int k : {1, 2})
                EXPECT_EQ(results[0].markers, results[k].markers);
        } else {
            expectAllAlike(results);
        }
    }
    geomSetErrorLimit(0, false);
}

// Several calls at once with single pairs between them, each repeating
// pairs of the calls before, give what the pairs one by one give.
TEST_F(reporterTest, batchesAndSinglePairsInterleavedGiveWhatOneByOneGives)
{
    const std::vector<geom_CheckPair> pairs = mixedPairs(16000, 5);
    // Pair ranges handed over at once (overlapping, growing and shrinking),
    // each followed by single pairs from anywhere.
    const std::pair<std::size_t, std::size_t> batches[] = {
        {0, 4200}, {3000, 9000}, {8500, 12700}, {100, 16000}, {2000, 6500}};
    const auto results = oneByOneAndAtOnce(lib, m1, "mixed", [&](drcCheckReporter& r, bool oneByOne) {
        std::size_t single = 7;
        for (const auto& [from, to] : batches) {
            handOver(r, pairs.data() + from, to - from, oneByOne);
            for (int k = 0; k < 3; ++k) {
                const geom_CheckPair& p = pairs[single % pairs.size()];
                r(p.value, p.x3, p.y3, p.x4, p.y4, p.x1, p.y1, p.x2, p.y2);
                single = single * 7919 + 13;
            }
        }
    });
    EXPECT_GT(results[0].count, 9000u);
    expectAllAlike(results);
}

// A check's pairs announced and then handed over in pieces, with repeats
// across the pieces, give what the pairs one by one give; with an error
// limit reached in a later piece, the same first markers are made. A third
// of the pairs have every coordinate folded into the first 10000 units and
// multiplied by a hundred, so that their edges are long and far apart (a
// repeat stays a repeat).
TEST_F(reporterTest, announcedPiecesGiveWhatOneByOneGives)
{
    std::vector<geom_CheckPair> pairs = mixedPairs(60000, 11);
    for (geom_CheckPair& p : pairs)
        if (std::min({p.x1, p.x2, p.x3, p.x4}) % 3 == 0)
            for (int* c : {&p.x1, &p.y1, &p.x2, &p.y2, &p.x3, &p.y3, &p.x4, &p.y4})
                *c = *c % 10000 * 100;
    // Pairs whose coordinates lie one unit either side of what a compact
    // key holds, at the front and again, reversed, at the back.
    std::vector<geom_CheckPair> edge;
    for (int d : {511, 512, 513, 1023, 1024, 1025, 2047, 2048})
        for (int s : {1, -1}) {
            edge.push_back({3, 500, 500, 500 + d, 500 + s * d, 500 + d, 510, 500 + 2 * d, 510 + s * d});
            edge.push_back({3, 500, 500, 520, 500, 500 + d, 500 + s * d, 520 + d, 500 + s * d});
        }
    pairs.insert(pairs.begin(), edge.begin(), edge.end());
    for (const geom_CheckPair& p : edge)
        pairs.push_back({p.value, p.x4, p.y4, p.x3, p.y3, p.x2, p.y2, p.x1, p.y1});
    const std::size_t bounds[] = {0, 9000, 30000, 30007, 52000, pairs.size()};
    for (int limit : {0, 35000}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        geomSetErrorLimit(limit, false);
        const auto results = oneByOneAndAtOnce(
            lib, m1, ("pieces" + std::to_string(limit)).c_str(), [&](drcCheckReporter& r, bool oneByOne) {
                if (!oneByOne)
                    r.expectPairs(pairs.size());
                for (std::size_t k = 0; k + 1 < std::size(bounds); ++k)
                    handOver(r, pairs.data() + bounds[k], bounds[k + 1] - bounds[k], oneByOne);
            });
        EXPECT_GT(results[0].count, 40000u);
        if (limit > 0) {
            EXPECT_EQ(results[0].markers.size(), unsigned(limit));
            for (int k : {1, 2}) {
                EXPECT_EQ(results[0].count, results[k].count);
                EXPECT_EQ(results[0].markers, results[k].markers);
                EXPECT_EQ(results[0].shapes, results[k].shapes);
            }
        } else {
            expectAllAlike(results);
        }
    }
    geomSetErrorLimit(0, false);
}

// Pairs whose coordinates lie apart by amounts at and around the limits of
// a compact key, packed densely, handed over in announced pieces and each
// repeated the other way round in a later piece: distinct pairs that a key
// reaching one step past a limit would confuse are each reported, and the
// repeats are not, as with the pairs one by one.
TEST_F(reporterTest, pairsAtTheLimitsOfACompactKeyAreToldApart)
{
    const int steps[] = {0, 1, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049};
    std::mt19937 rng(17);
    auto apart = [&] {
        const int d = steps[rng() % std::size(steps)];
        return rng() % 2 ? d : -d;
    };
    std::vector<geom_CheckPair> pairs;
    for (int base : {0, -600000})
        for (int i = 0; i < 12000; ++i) {
            const int x = base + int(rng() % 4), y = base + int(rng() % 4);
            const int x3 = x + apart(), y3 = y + apart();
            pairs.push_back({3, x, y, x + apart(), y + apart(), x3, y3, x3 + apart(), y3 + apart()});
        }
    const std::size_t first = pairs.size();
    for (std::size_t k = 0; k < first; k += 3) {
        const geom_CheckPair& p = pairs[k];
        pairs.push_back({p.value, p.x4, p.y4, p.x3, p.y3, p.x2, p.y2, p.x1, p.y1});
    }
    const std::size_t bounds[] = {0, first / 2, first, pairs.size()};
    const auto results = oneByOneAndAtOnce(lib, m1, "limits", [&](drcCheckReporter& r, bool oneByOne) {
        if (!oneByOne)
            r.expectPairs(pairs.size());
        for (std::size_t k = 0; k + 1 < std::size(bounds); ++k)
            handOver(r, pairs.data() + bounds[k], bounds[k + 1] - bounds[k], oneByOne);
    });
    EXPECT_GT(results[0].count, first * 9 / 10);
    expectAllAlike(results);
}

TEST_F(reporterTest, collinearEdgesGiveALineAndNoResultShape)
{
    {
        drcCheckReporter r(cv, &result, m1, -1, nullptr, 0);
        r(0, 0, 0, 10, 0, 10, 0, 20, 0);
        EXPECT_EQ(r.reportedCount(), 1u);
    }
    std::vector<marker> m = markersOf(cv);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].kind, "LINE");
    EXPECT_EQ(m[0].width, 4);
    EXPECT_EQ(m[0].points, (std::vector<std::pair<int, int>>{{0, 0}, {10, 0}}));
    EXPECT_EQ(m[0].why, "metal1 drawing");
    EXPECT_EQ(result.numPolys, 0u);
}

TEST_F(reporterTest, oppositeKeepsTheFacingStretches)
{
    {
        drcCheckReporter r(cv, &result, m1, -1, "r", opposite);
        r(0, 0, 0, 0, 10, 4, 20, 4, 5);
        // Vertical edges that do not face: the plain outline stays.
        r(0, 0, 30, 0, 40, 4, 50, 4, 60);
    }
    std::vector<marker> m = markersOf(cv);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].points, (std::vector<std::pair<int, int>>{{0, 5}, {4, 10}}));
    EXPECT_EQ(m[1].kind, "POLYGON");
}

TEST_F(reporterTest, errorLimitHoldsMarkersBackButNotResults)
{
    geomSetErrorLimit(2, true);
    {
        drcCheckReporter r(cv, &result, m1, -1, "w", 0);
        for (int i = 0; i < 5; ++i)
            r(0, 100 * i, 0, 100 * i + 10, 0, 100 * i + 10, 5, 100 * i, 5);
        EXPECT_EQ(r.reportedCount(), 5u);
        EXPECT_EQ(r.markedCount(), 2u);
        EXPECT_EQ(r.unmarkedCount(), 3u);
    }
    EXPECT_EQ(markersOf(cv).size(), 2u);
    EXPECT_EQ(result.numPolys, 5u);
    EXPECT_NE(log.all().find("metal1 drawing : w: error limit of 2 reached, 3 more not marked"), std::string::npos);
    EXPECT_TRUE(geomAbortPending());
}

TEST_F(reporterTest, outputOnlyMakesNoMarkers)
{
    drcCheckReporter r(cv, &result, m1, -1, "w", output_only);
    r(0, 0, 0, 10, 0, 10, 5, 0, 5);
    EXPECT_EQ(r.reportedCount(), 1u);
    EXPECT_TRUE(markersOf(cv).empty());
    EXPECT_EQ(result.numPolys, 1u);
}

TEST_F(reporterTest, labelsAndReasonTexts)
{
    const short m2 = lib->tech()->createLayer("metal2", "pin", false);
    const struct {
        short a, b;
        const char* rule;
        std::string why;
    } cases[] = {
        {m1, -1, "x", "metal1 drawing : x"},
        {m1, -1, nullptr, "metal1 drawing"},
        {m1, -1, "", "metal1 drawing"},
        {-1, -1, "x", "x"},
        {-1, -1, nullptr, ""},
        {m1, m2, "x", "metal1 drawing, metal2 pin : x"},
        {m2, m1, nullptr, "metal2 pin, metal1 drawing"},
        {m1, m1, nullptr, "metal1 drawing"},
        {-1, m2, nullptr, "metal2 pin"},
        {m1, 3000, nullptr, "metal1 drawing, derived layer"},
        {5000, -1, nullptr, "derived layer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        drcCheckReporter r(cv, nullptr, c.a, c.b, c.rule, 0);
        EXPECT_EQ(whyText(r.label(), c.rule), c.why);
    }
}

TEST_F(reporterTest, polygonReportersMarkOnlyWhenAsked)
{
    const int xs[] = {0, 10, 10, 0}, ys[] = {0, 0, 10, 10};
    const int hx[] = {2, 2, 8, 8}, hy[] = {2, 8, 8, 2};
    geomReportMarkers(false);
    drcReporter plain(cv, m1, 4082, nullptr);
    plain(xs, ys, nullptr, 4, false, nullptr);
    drcEdgeReporter edges(cv, &result, m1, nullptr, 0);
    edges(0, 0, 0, 10, 0);
    drcOffGridReporter grid(cv, 5, nullptr);
    grid(0, 3, 3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(plain.reportedCount() + edges.reportedCount() + grid.reportedCount(), 0u);
    EXPECT_TRUE(markersOf(cv).empty());

    // The area reporter marks regardless and files every ring, with its net.
    geom_Net net(7);
    drcAreaReporter area(cv, &result, m1, nullptr);
    area(xs, ys, nullptr, 4, false, &net);
    area(hx, hy, nullptr, 4, true, &net);
    EXPECT_EQ(area.nextPartId(), 2u);
    EXPECT_EQ(markersOf(cv).size(), 2u);
    EXPECT_EQ(result.netOf(0), &net);
    EXPECT_EQ(result.netOf(1), nullptr);
    EXPECT_EQ(std::vector<int>(net.parts.begin(), net.parts.end()), std::vector<int>{0});
    // A ring that compacts to fewer than three points shows nothing: no
    // marker, but the result still files its part.
    const int lx[] = {0, 10, 20}, ly[] = {50, 50, 50};
    area(lx, ly, nullptr, 3, false, nullptr);
    EXPECT_EQ(markersOf(cv).size(), 2u);
    EXPECT_EQ(area.nextPartId(), 3u);

    drcDensityReporter density;
    density(xs, ys, nullptr, 4, false, nullptr);
    density(hx, hy, nullptr, 4, true, nullptr);
    EXPECT_DOUBLE_EQ(density.areaSum(), 100.0 - 36.0);

    // With a rule text the others mark: a line per edge named by the rule,
    // a cross of half-size 5 at an off-grid vertex.
    drcEdgeReporter named(cv, &result, m1, "e", 0);
    named(4, 0, 20, 10, 20);
    drcOffGridReporter cross(cv, 5, "g");
    cross(0, 3, 3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(markersOf(cv, m1).size(), 1u);
    bool found = false;
    for (const marker& m : markersOf(cv))
        if (m.why == "g") {
            found = true;
            EXPECT_EQ(m.points, (std::vector<std::pair<int, int>>{{-2, 3}, {8, 3}, {3, 3}, {3, 8}, {3, -2}}));
        }
    EXPECT_TRUE(found);
    // The fixture's layer outlives this net: its reference goes first.
    result.nets.clear();
}

TEST_F(reporterTest, bufferCapacityDoublesPastTheCount)
{
    drcDensityReporter d;
    EXPECT_EQ(d.capacity(), 1024u);
    d.checkBufSize(1024);
    EXPECT_EQ(d.capacity(), 2048u);
    d.checkBufSize(5000);
    EXPECT_EQ(d.capacity(), 8192u);
}

TEST_F(reporterTest, selfIntersectingOutlines)
{
    drcCheckReporter r(cv, nullptr, m1, -1, nullptr, 0);
    int bx[] = {0, 10, 10, 0}, by[] = {0, 0, 10, 10};
    int tx[] = {0, 10, 0, 10}, ty[] = {0, 0, 10, 10};
    EXPECT_FALSE(r.selfIntersecting(bx, by, 4));
    EXPECT_TRUE(r.selfIntersecting(tx, ty, 4));
}

// Two boxes 5 apart over x 0..30: the top edge of the lower one, run as the
// polygon runs it, and the bottom edge of the upper one.
class shieldTest : public reporterTest {
protected:
    void pair(drcCheckReporter& r) { r(5, 30, 0, 0, 0, 0, 5, 30, 5); }
    std::vector<std::vector<std::pair<int, int>>> markedBoxes()
    {
        std::vector<std::vector<std::pair<int, int>>> out;
        for (const marker& m : markersOf(cv))
            out.push_back(m.points);
        return out;
    }
    using boxes = std::vector<std::vector<std::pair<int, int>>>;
};

TEST_F(shieldTest, aShieldOverTheMiddleThirdLeavesTheOuterThirds)
{
    geom_EdgeLayer a(-1, 4096, nullptr);
    layerOf({partBox(0, 0, -10, 30, 0), partBox(1, 0, 5, 30, 15), partBox(2, 10, 1, 20, 4)}, a);
    {
        drcCheckReporter r(cv, &result, m1, -1, nullptr, shielded);
        pair(r);
        EXPECT_EQ(r.reportedCount(), 0u);
        r.finish(&a, nullptr);
        EXPECT_EQ(r.reportedCount(), 2u);
        EXPECT_EQ(r.pendingCount(), 0u);
    }
    EXPECT_EQ(markedBoxes(), (boxes{{{0, 0}, {10, 5}}, {{20, 0}, {30, 5}}}));
}

TEST_F(shieldTest, theSessionShieldLayerIsUsedWhenSet)
{
    geom_EdgeLayer a(-1, 4096, nullptr);
    layerOf({partBox(0, 0, -10, 30, 0), partBox(1, 0, 5, 30, 15)}, a);
    drcEdgeFile* shield = storedLayer({partBox(0, -5, 1, 40, 4)});
    geomSetShieldLayer(shield);
    {
        drcCheckReporter r(cv, &result, m1, -1, nullptr, shielded);
        pair(r);
        r.finish(&a, nullptr);
        EXPECT_EQ(r.reportedCount(), 0u);
    }
    // Without it, the checked layer alone leaves the pair whole.
    geomSetShieldLayer(nullptr);
    drcCheckReporter r(cv, &result, m1, -1, nullptr, shielded);
    pair(r);
    r.finish(&a, nullptr);
    EXPECT_EQ(r.reportedCount(), 1u);
}

TEST_F(shieldTest, coincidentShieldsCountOnlyWithShieldCoin)
{
    const struct {
        long long flags;
        ringData shield;
        boxes marked;
    } cases[] = {
        // On the lower edge's line over x 10..20.
        {shieldedA, partBox(2, 10, -3, 20, 0), {{{0, 0}, {30, 5}}}},
        {shieldedA | shieldCoin, partBox(2, 10, -3, 20, 0), {{{0, 0}, {10, 5}}, {{20, 0}, {30, 5}}}},
        // Covering the whole edge: no screen.
        {shieldedA | shieldCoin, partBox(2, -5, -3, 40, 0), {{{0, 0}, {30, 5}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        geom_EdgeLayer a(-1, 4096, nullptr);
        layerOf({c.shield}, a);
        cdb::cellView* view = makeLibCellView(lib, ("v" + std::to_string(&c - cases)).c_str());
        drcCheckReporter r(view, &result, m1, -1, nullptr, c.flags);
        pair(r);
        r.finish(&a, nullptr);
        std::vector<std::vector<std::pair<int, int>>> got;
        for (const marker& m : markersOf(view))
            got.push_back(m.points);
        EXPECT_EQ(got, c.marked);
    }
}

TEST_F(shieldTest, crossingEdgesAreScreenedOnlyByACrossingShield)
{
    const struct {
        ringData shield;
        unsigned reported;
    } cases[] = {
        {{0, {{12, 0}, {12, 10}, {2, 10}}}, 0u}, // crosses the joining segment
        {{0, {{12, 2}, {12, 10}, {2, 10}}}, 1u}, // only touches it
    };
    for (const auto& c : cases) {
        geom_EdgeLayer s(-1, 4096, nullptr);
        layerOf({c.shield}, s);
        drcCheckReporter r(cv, &result, m1, -1, nullptr, shieldedA);
        r(0, 0, 0, 10, 0, 14, 4, 24, 14);
        r.finish(&s, nullptr);
        EXPECT_EQ(r.reportedCount(), c.reported);
    }
}

TEST_F(shieldTest, oppositeAClipsTheEdgeOfTheFirstLayer)
{
    // a's edge x 0..30 at y 0 faces b's edge x 10..20 at y 5.
    geom_EdgeLayer a(-1, 4096, nullptr), b(-1, 4096, nullptr);
    layerOf({partBox(0, 0, -10, 30, 0)}, a);
    layerOf({partBox(0, 10, 5, 20, 15)}, b);
    {
        drcCheckReporter r(cv, &result, m1, -1, nullptr, oppositeA);
        r(5, 30, 0, 0, 0, 10, 5, 20, 5);
        // Edges that do not face each other at all: dropped, not counted.
        r(5, 30, 0, 0, 0, 40, 5, 50, 5);
        r.finish(&a, &b);
        EXPECT_EQ(r.reportedCount(), 1u);
    }
    EXPECT_EQ(markedBoxes(), (boxes{{{10, 0}, {20, 5}}}));
}

TEST_F(shieldTest, figuresAreCopiedOnceWithTheirHoles)
{
    geom_EdgeLayer a(-1, 4096, nullptr), b(-1, 4096, nullptr);
    layerOf({partBox(0, 0, 0, 30, 30), {0, {{10, 10}, {10, 20}, {20, 20}, {20, 10}}}, partBox(1, 100, 100, 110, 110)}, a);
    layerOf({partBox(0, 0, 35, 30, 45), partBox(1, 200, 200, 210, 210)}, b);
    const struct {
        long long flags;
        std::size_t rings;
    } cases[] = {{fig, 3u}, {figA, 2u}, {figB, 1u}};
    for (const auto& c : cases) {
        geom_EdgeLayer out(-1, 4096, nullptr);
        drcCheckReporter r(cv, &out, m1, -1, nullptr, c.flags);
        // Two violations on the same pair of polygons.
        r(5, 30, 30, 0, 30, 0, 35, 30, 35);
        r(5, 20, 30, 5, 30, 5, 35, 20, 35);
        r.finish(&a, &b);
        std::vector<ringData> rings = ringsOf(out);
        ASSERT_EQ(rings.size(), c.rings) << c.flags;
        if (c.flags & figA) {
            EXPECT_EQ(rings[0].part, rings[1].part); // the hole stays a hole
            EXPECT_EQ(out.parts().size(), c.rings - 1);
        }
    }
}

TEST_F(shieldTest, edgeOutputFollowsThePolygonEdges)
{
    geom_EdgeLayer a(-1, 4096, nullptr);
    layerOf({partBox(0, 0, -10, 30, 0), partBox(1, 0, 5, 30, 15)}, a);
    const struct {
        long long flags;
        std::vector<ringData> edges;
    } cases[] = {
        // Pieces of the polygon edges, each in the polygon's direction.
        {edges, {{0, {{20, 0}, {10, 0}}}, {1, {{10, 5}, {20, 5}}}}},
        // The whole polygon edges.
        {wholeEdges, {{0, {{30, 0}, {0, 0}}}, {1, {{0, 5}, {30, 5}}}}},
    };
    for (const auto& c : cases) {
        geom_EdgeLayer out(-1, 4096, nullptr);
        drcCheckReporter r(cv, &out, m1, -1, nullptr, c.flags);
        // Given against the polygons' direction.
        r(5, 10, 0, 20, 0, 20, 5, 10, 5);
        r.finish(&a, nullptr);
        EXPECT_EQ(ringsOf(out), c.edges);
    }
}

TEST(edgesUnder, findsTheFirstLayerEdgeHoldingEachEdge)
{
    geom_EdgeLayer a(-1, 4096, nullptr);
    layerOf({partBox(0, 0, 0, 10, 10), partBox(1, 0, 0, 10, 10)}, a);
    const std::vector<std::array<int, 4>> edges = {{2, 0, 8, 0}, {10, 8, 10, 2}, {0, 0, 10, 10}, {5, 10, 11, 10}};
    EXPECT_EQ(drcCheckReporter::edgesUnder(&a, edges), (std::vector<long long>{0, 1, -1, -1}));
    EXPECT_EQ(drcCheckReporter::segmentsOn(&a, edges), (std::vector<bool>{true, true, false, false}));
}

} // namespace

namespace {

// Rings of every kind the area reporter meets: rectangles, rectangles with
// points along their edges, L shapes, holes, rings that compact to a line,
// and rings of two points and of one; the outer rings on two nets.
struct areaRing {
    std::vector<int> xs, ys;
    bool hole;
    int net; // 0: none
};
std::vector<areaRing> mixedAreaRings(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<areaRing> rings;
    for (int i = 0; i < count; ++i) {
        const int x = int(rng() % 100000), y = int(rng() % 100000), w = 2 + int(rng() % 40);
        const int net = int(rng() % 3);
        switch (i % 7) {
        case 0:
            rings.push_back({{x, x + w, x + w, x}, {y, y, y + w, y + w}, false, net});
            break;
        case 1: // points along two edges: a rectangle once compacted
            rings.push_back({{x, x + 1, x + w, x + w, x + w, x}, {y, y, y, y + 1, y + w, y + w}, false, net});
            break;
        case 2:
            rings.push_back({{x, x + 2 * w, x + 2 * w, x + w, x + w, x}, {y, y, y + w, y + w, y + 2 * w, y + 2 * w},
                             false, net});
            break;
        case 3:
            rings.push_back({{x + 1, x + 1, x + w - 1, x + w - 1}, {y + 1, y + w - 1, y + w - 1, y + 1}, true, net});
            break;
        case 4: // compacts to fewer than three points
            rings.push_back({{x, x + w, x + 2 * w}, {y, y, y}, false, net});
            break;
        case 5:
            rings.push_back({{x, x + w}, {y, y + w}, false, net});
            break;
        default:
            rings.push_back({{x}, {y}, false, net});
        }
    }
    return rings;
}

} // namespace

// Failing rings handed to the area reporter at once, in two calls after one
// ring given alone, leave the markers (kinds, points, reason, filing order),
// the result rings, their part numbers and nets and the nets' parts that the
// calls one by one leave, on one check thread and on eight.
TEST_F(reporterTest, areaRingsHandedOverAtOnceGiveWhatOneByOneGives)
{
    const std::vector<areaRing> rings = mixedAreaRings(3000, 5);
    const int threadsBefore = geom_Boolean::checkThreads();
    struct outcome {
        unsigned count;
        std::vector<marker> markers;
        std::vector<ringData> shapes;
        std::vector<int> netOfPart;
        std::vector<int> netParts[2];
    };
    std::vector<outcome> outcomes;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        geom_Boolean::setCheckThreads(std::max(threads, 1));
        cdb::cellView* view = makeLibCellView(lib, ("area" + std::to_string(threads)).c_str());
        // The nets outlive the layer that refers to them.
        geom_Net nets[2] = {geom_Net(1), geom_Net(2)};
        geom_EdgeLayer out(-1, 4096, nullptr);
        auto netOf = [&](int k) { return k == 0 ? nullptr : &nets[k - 1]; };
        drcAreaReporter r(view, &out, m1, "area");
        const int lx[] = {5, 9, 9, 5}, ly[] = {5, 5, 9, 9};
        r(lx, ly, nullptr, 4, false, netOf(1));
        const std::size_t half = rings.size() / 2;
        for (auto [from, to] : {std::pair{std::size_t(0), half}, std::pair{half, rings.size()}}) {
            std::vector<geom_RingOf> given;
            for (std::size_t k = from; k < to; ++k)
                given.push_back({unsigned(rings[k].xs.size()), 0, rings[k].hole, netOf(rings[k].net)});
            auto fill = [&](std::size_t k, int* xs, int* ys) {
                std::copy(rings[from + k].xs.begin(), rings[from + k].xs.end(), xs);
                std::copy(rings[from + k].ys.begin(), rings[from + k].ys.end(), ys);
            };
            if (threads == 0)
                r.geom_PartitionReporter::rings(given.size(), given.data(), fill, 1);
            else
                r.rings(given.size(), given.data(), fill, threads);
        }
        outcome o{r.nextPartId(), markersOf(view, 4082, true), ringsOf(out), {}, {}};
        for (unsigned k = 0; k < o.count; ++k)
            o.netOfPart.push_back(out.netOf(int(k)) ? out.netOf(int(k))->id : 0);
        for (int n : {0, 1})
            o.netParts[n].assign(nets[n].parts.begin(), nets[n].parts.end());
        outcomes.push_back(std::move(o));
    }
    geom_Boolean::setCheckThreads(threadsBefore);
    const outcome& one = outcomes[0];
    EXPECT_EQ(one.count, rings.size() + 1);
    EXPECT_FALSE(one.netParts[0].empty());
    for (const marker& m : one.markers)
        ASSERT_EQ(m.why, "metal1 drawing : area");
    for (int k : {1, 2}) {
        EXPECT_EQ(one.count, outcomes[k].count);
        EXPECT_EQ(one.markers, outcomes[k].markers);
        EXPECT_EQ(one.shapes, outcomes[k].shapes);
        EXPECT_EQ(one.netOfPart, outcomes[k].netOfPart);
        EXPECT_EQ(one.netParts[0], outcomes[k].netParts[0]);
        EXPECT_EQ(one.netParts[1], outcomes[k].netParts[1]);
    }
}
