/*
 * Runs the layer operations of a session (or, and, andnot, xor, size, not, merge and others) and
 * compares the resulting areas with references that the judge helpers compute from the same
 * shapes. Inputs come either from figures drawn in a cell view and read back by layer name, or
 * from rings stored straight into edge files. Edge layers are compared segment by segment instead.
 * The operations also report through shared state: g_numshapes, the g_edgeFiles list, the message
 * log and the pending Python error. The tests therefore read these right after the call they
 * belong to, and reset or recount them before the next.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../libvault/db_testhier.h"
#include "db_Inst.h"
#include "drcModifiers.h"
#include "verity_support.h"

namespace {

class booleanTest : public sessionFixture {
protected:
    // The layers must exist before a test draws on them, because the operations later find them by
    // the names "M1" and "M2".
    booleanTest()
    {
        m1 = lib->tech()->createLayer("M1", "drawing", false);
        m2 = lib->tech()->createLayer("M2", "drawing", false);
    }
    // Takes boxes as {x1, y1, x2, y2} and writes each one counter-clockwise from its lower left
    // corner. The running g_id gives each box its own part number, so two boxes in one call stay
    // two polygons. Without that, rings sharing a number would be read as belonging together, as a
    // hole belongs to its outline.
    drcEdgeFile* poly(std::vector<std::array<int, 4>> boxes)
    {
        std::vector<ringData> rings;
        for (auto b : boxes)
            rings.push_back({g_id++, {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}}});
        return storedLayer(rings, 7);
    }
    short m1 = -1, m2 = -1;
};

// A hierarchical view: a master with shapes on both layers placed four
// times in four orientations over the top's own shapes.
TEST_F(booleanTest, operationsMatchBoostGeometryOnAFlattenedHierarchy)
{
    // The coordinates drawn into this master are repeated by hand in the place() calls below.
    // Change both together, or the reference no longer describes the same figures.
    cdb::cellView* leaf = makeLibCellView(lib, "cellA");
    leaf->dbCreateRect(cdb::Rect(0, 0, 300, 100), m1, false);
    leaf->dbCreateRect(cdb::Rect(100, -50, 200, 250), m2, false);
    int xs[5] = {0, 400, 400, 200, 0}, ys[5] = {300, 300, 500, 400, 500};
    leaf->dbCreatePolygon(xs, ys, 5, m1, false);
    leaf->update(false);
    std::vector<judge::Polygon> flat1, flat2;
    const int origins[4][2] = {{0, 0}, {1000, 0}, {0, 1200}, {250, 250}};
    for (int i = 0; i < 4; ++i) {
        // The product gives 0, 2 and 4 for the first three placements; the added 1 turns the last
        // 6 into 7, so that one placement is both mirrored and rotated.
        orient_t o = orient_t(i * 2 + (i == 3)); // R0, R180, MX, MXR90
        cv->dbCreateInst(lib, "cellA", "layout", cdb::Point(origins[i][0], origins[i][1]), o, 1, nullptr);
        testOrient m = testOrientOf(o);
        // Applies orientation and then origin to a master point, doing by hand what the instance
        // does. For the second placement, R180 at (1000, 0), the point (300, 100) becomes (-300 +
        // 1000, -100 + 0) = (700, -100).
        auto place = [&](std::vector<std::pair<int, int>> pts) {
            judge::Ring r;
            for (auto [x, y] : pts)
                r.push_back({double(m.m0 * x + m.m2 * y + origins[i][0]), double(m.m1 * x + m.m3 * y + origins[i][1])});
            return judge::Polygon{r, {}};
        };
        flat1.push_back(place({{0, 0}, {300, 0}, {300, 100}, {0, 100}}));
        flat1.push_back(place({{0, 300}, {400, 300}, {400, 500}, {200, 400}, {0, 500}}));
        flat2.push_back(place({{100, -50}, {200, -50}, {200, 250}, {100, 250}}));
    }
    cv->dbCreateRect(cdb::Rect(-400, -400, -100, 2000), m2, false);
    flat2.push_back(boxPolygon(-400, -400, -100, 2000));
    cv->update(false);
    geomBegin(cv);

    drcEdgeFile* a = geomGetShapes("M1", "drawing", true, false);
    drcEdgeFile* b = geomGetShapes("M2", "drawing", true, false);
    ASSERT_TRUE(a && b);
    // Merged layers go into the operations as they are.
    EXPECT_TRUE(a->regionForm() && b->regionForm());
    const judge::MultiPolygon A = judge::unionOf(flat1), B = judge::unionOf(flat2);
    // The view's box is the outer limit for the "not" case and the starting box for "bkgnd", so it
    // is read after the update that follows the last figure.
    cdb::Rect vb = cv->bBox();
    const judge::MultiPolygon box = {boxPolygon(vb.x1, vb.y1, vb.x2, vb.y2)};
    judge::MultiPolygon grown;
    // Sizing is judged on the axis-parallel layer, where it is exact (slanted
    // results are promised only to the unit grid).
    for (const judge::Polygon& p : B)
        grown = judge::unite(grown, judge::mitredBuffer(p, 25.0));

    // The initializer runs all the operations before the loop looks at the first result. The
    // expected layer number follows the input: andnot, size, merge and trapezoids keep that of
    // their first layer, while the others give -1. Size takes b, hence m2, and its 0.025 user
    // units are the 25 database units of the reference buffer.
    struct Case {
        const char* name;
        drcEdgeFile* result;
        judge::MultiPolygon expected;
        short layerNum;
    } cases[] = {
        {"or", geomOr(a, b), judge::unite(A, B), -1},
        {"and", geomAnd(a, b), judge::intersection(A, B), -1},
        {"andnot", geomAndNot(a, b), judge::difference(A, B), m1},
        {"xor", geomXor(a, b), judge::symDifference(A, B), -1},
        {"size", geomSize(b, 0.025, 0), grown, m2},
        {"not", geomNot(a), judge::difference(box, A), -1},
        {"bkgnd", geomBkgnd(-0.5), {boxPolygon(vb.x1 + 500, vb.y1 + 500, vb.x2 - 500, vb.y2 - 500)}, -1},
        {"merge", geomMerge(a), A, m1},
        {"trapezoids", geomTrapezoid(a, true), A, m1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.result, nullptr);
        // The area in which result and reference differ must be exactly 0, so a sliver one unit
        // wide already fails the case.
        EXPECT_EQ(differenceArea(regionOf(c.result), c.expected), 0.0);
        EXPECT_EQ(c.result->layerNum(), c.layerNum);
        EXPECT_EQ(c.result->kind(), efPolygons);
    }
    EXPECT_EQ(takePyError(), "");
}

TEST_F(booleanTest, commonShapeOfAnOperation)
{
    drcEdgeFile* a = poly({{0, 0, 100, 100}});
    // The box sides are 0.1 user units long, below the limit of 1.0, so the four sides are
    // selected and e is a directed edge layer, the kind refused below.
    drcEdgeFile* e = geomGetLength(a, 1.0, 0);
    ASSERT_NE(e, nullptr);
    // 42 is a marker value: a call with a null input that wrote its count would replace it.
    g_numshapes = 42;
    size_t files = g_edgeFiles.size();
    // Null inputs: nothing, no error.
    EXPECT_EQ(geomOr(a, nullptr), nullptr);
    EXPECT_EQ(geomNot(nullptr), nullptr);
    EXPECT_EQ(g_numshapes, 42);
    EXPECT_EQ(takePyError(), "");
    // Refused kinds: the Python error and nothing made.
    struct Refusal {
        // The calls are stored and not run in the table, so that each error is read before the
        // next call can set another.
        std::function<drcEdgeFile*()> call;
        const char* text;
    } refusals[] = {
        {[&] { return geomOr(a, e); }, "geomOr: can't combine an edge layer with a polygon layer; use geomGetEdge"},
        {[&] { return geomNot(e); }, "geomNot: not defined for an edge layer"},
        {[&] { return geomAnd(e); }, "geomAnd: not defined for one edge layer"},
        {[&] { return geomSize(e, 1.0, 0); }, "geomSize: edge layers are not supported by this check"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.call(), nullptr);
        EXPECT_EQ(takePyError(), r.text);
    }
    EXPECT_EQ(g_edgeFiles.size(), files);
    // An amount that rounds to 0 gives the input itself.
    EXPECT_EQ(geomSize(a, 0.0004, 0), a);
    EXPECT_EQ(g_edgeFiles.size(), files);
    // Amounts and margins past 32 bits of database units are refused, not
    // wrapped into some other size.
    for (double amount : {1e12, -1e12}) {
        log.clear();
        EXPECT_EQ(geomSize(a, amount, 0), nullptr);
        EXPECT_NE(log.all().find("out of range"), std::string::npos) << log.all();
        log.clear();
        EXPECT_EQ(geomBkgnd(amount), nullptr);
        EXPECT_NE(log.all().find("out of range"), std::string::npos) << log.all();
    }
    files = g_edgeFiles.size();

    // A cut spill file: the load fails, the operation names itself, the
    // registered result stays empty.
    drcEdgeFile* cut = poly({{0, 0, 10, 10}, {20, 20, 30, 30}});
    // Cutting the file on disk leaves the drcEdgeFile object as it was, so the damage shows only
    // when an operation loads it.
    QFile::resize(QFile::decodeName(cut->fileName()), 30);
    // Counted after the helper has made its file, so the difference below is what geomOr alone
    // adds: its result is registered before the load fails, although the caller gets null.
    files = g_edgeFiles.size();
    EXPECT_EQ(geomOr(a, cut), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomOr!");
    EXPECT_EQ(g_edgeFiles.size(), files + 1);
    // A file that never reached the disk: reported, and no result.
    auto* never = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(never);
    log.clear();
    EXPECT_EQ(geomAnd(a, never), nullptr);
    EXPECT_NE(log.all().find("drcEdgeFile : Edge Layer is empty!"), std::string::npos);

    // Empty and the not of an empty layer: the cell view's box.
    cv->dbCreateRect(cdb::Rect(-5, -5, 50, 60), m1, false);
    cv->update(false);
    drcEdgeFile* empty = geomEmpty();
    EXPECT_EQ(geomGetCount(), 0);
    EXPECT_EQ(empty->numShapes(), 0);
    // The complement of nothing is the whole box of the view, one shape from (-5, -5) to (50, 60),
    // which is just the rectangle drawn above.
    drcEdgeFile* all = geomNot(empty);
    EXPECT_EQ(geomGetCount(), 1);
    EXPECT_EQ(differenceArea(regionOf(all), {boxPolygon(-5, -5, 50, 60)}), 0.0);
}

// The two boxes overlap between x = 50 and x = 100, so merging makes one shape of them. The raw
// file must still hold 2 shapes afterwards, and the second operation on it has to merge again.
TEST_F(booleanTest, unmergedFilesMergeOnLoadInMemoryOnly)
{
    cv->dbCreateRect(cdb::Rect(0, 0, 100, 100), m1, false);
    cv->dbCreateRect(cdb::Rect(50, 0, 150, 100), m1, false);
    cv->update(false);
    drcEdgeFile* raw = geomGetRawShapes("M1", "drawing", false, false);
    ASSERT_FALSE(raw->merged());
    drcEdgeFile* o = geomOr(raw, geomEmpty());
    EXPECT_EQ(o->numShapes(), 1);
    EXPECT_EQ(geomGetCount(), 1);
    EXPECT_EQ(raw->numShapes(), 2);
    EXPECT_FALSE(raw->merged());
    EXPECT_EQ(geomXor(raw, geomEmpty())->numShapes(), 1);
}

TEST_F(booleanTest, undirectedEdgeLayersTakeTheEdgeForms)
{
    cv->dbCreateRect(cdb::Rect(0, 0, 100, 100), m1, false);
    cv->update(false);
    drcEdgeFile* edgesOnly = geomGetEdges("M1", "drawing", false, false);
    EXPECT_EQ(edgesOnly->kind(), efUndirectedEdges);
    drcEdgeFile* p = poly({{50, 0, 200, 100}});
    // The edges of 0..100 joined with the polygon 50..200 enclose 0..200. The result takes the
    // kind of the edge input, not that of the polygon.
    drcEdgeFile* o = geomOr(edgesOnly, p);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind(), efUndirectedEdges);
    EXPECT_EQ(differenceArea(regionOf(o), {boxPolygon(0, 0, 200, 100)}), 0.0);
    EXPECT_EQ(geomAnd(edgesOnly)->kind(), efUndirectedEdges);
}

TEST_F(booleanTest, directedBooleans)
{
    drcEdgeFile* p = poly({{0, 0, 100, 100}});
    drcEdgeFile* all = geomGetLength(p, 1.0, 0);
    // The horizontal modifier keeps only the bottom and top sides, so flat is a subset of all.
    // That is why xor and andnot expect the same two sides below.
    drcEdgeFile* flat = geomGetLength(p, 1.0, horizontal);
    ASSERT_TRUE(all && flat);
    // Drops the part numbers and sorts the segments, because the order of the output is not part
    // of what is tested. The direction still counts: (0,0) to (100,0) differs from its reverse.
    auto segments = [](drcEdgeFile* f) {
        std::vector<std::vector<std::pair<int, int>>> s;
        for (const ringData& r : ringsOf(f))
            s.push_back(r.points);
        std::sort(s.begin(), s.end());
        return s;
    };
    using seg = std::vector<std::pair<int, int>>;
    const seg bottom{{0, 0}, {100, 0}}, right{{100, 0}, {100, 100}}, top{{100, 100}, {0, 100}},
        left{{0, 100}, {0, 0}};
    auto sorted = [](std::vector<seg> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        const char* name;
        drcEdgeFile* result;
        std::vector<seg> expected;
    } cases[] = {
        {"and", geomAnd(all, flat), sorted({bottom, top})},
        {"andnot", geomAndNot(all, flat), sorted({right, left})},
        {"xor", geomXor(all, flat), sorted({right, left})},
        {"or", geomOr(flat, all), sorted({bottom, right, top, left})},
        {"merge", geomMerge(all), sorted({bottom, right, top, left})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.result, nullptr);
        EXPECT_EQ(c.result->kind(), efDirectedEdges);
        EXPECT_EQ(c.result->source(), p);
        EXPECT_EQ(segments(c.result), c.expected);
    }
    // Different sources: the result has none.
    drcEdgeFile* q = poly({{0, 0, 100, 100}});
    drcEdgeFile* other = geomGetLength(q, 1.0, 0);
    EXPECT_EQ(geomOr(all, other)->source(), nullptr);
    // Called directly, the helper puts the name it is handed into the message, which is how the
    // public operations get their own prefix.
    EXPECT_EQ(directedBoolean(all, p, '|', "geomOr"), nullptr);
    EXPECT_EQ(takePyError(), "geomOr: can't combine an edge layer with a polygon layer; use geomGetEdge");
}

TEST_F(booleanTest, outsideASessionNothingRuns)
{
    drcEdgeFile* a = poly({{0, 0, 10, 10}});
    (void)a;
    geomEnd();
    // Made after the session has ended and not entered in g_edgeFiles, so this test owns the file
    // and deletes it itself.
    auto* kept = new drcEdgeFile(uniqueName(), efPolygons);
    EXPECT_EQ(geomBkgnd(0), nullptr);
    EXPECT_EQ(takePyError(), "Missing geomBegin() or invalid cellView!");
    EXPECT_EQ(geomOr(kept, kept), nullptr);
    EXPECT_EQ(takePyError(), "Missing geomBegin() or invalid cellView!");
    delete kept;
    // Opens a session again, so that the fixture is left with one open, as it was before geomEnd.
    geomBegin(cv);
}

} // namespace
