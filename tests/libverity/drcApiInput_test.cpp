/*
 * Checks how shapes are read from a cell and its hierarchy into edge layers, raw or merged. Reads
 * are compared with an independent flattening, with the same read on another number of threads, or
 * with a read that takes one figure at a time. Part ids, dropped duplicates and messages must
 * agree as well as geometry, since ids are used up even by shapes that are dropped. Several tests
 * change the global thread count and must set it back, and a session has to be opened on the cell
 * to be read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>

#include "../libvault/db_testhier.h"
#include "db_Array.h"
#include "db_Ellipse.h"
#include "db_Inst.h"
#include "db_Line.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Rectangle.h"
#include "db_Via.h"
#include "drcLayerRead.h"
#include "geom_Boolean.h"
#include "geom_ShapeDedup.h"
#include "verity_support.h"

namespace {

class inputTest : public sessionFixture {
protected:
    // The layer has to exist before shapes can be drawn on it or the reads can find it by name.
    inputTest() { layer = lib->tech()->createLayer("M1", "drawing", false); }

    cdb::cellView* master(const char* name)
    {
        cdb::cellView* m = makeLibCellView(lib, name);
        return m;
    }
    drcEdgeFile* read(bool raw, bool hier = true)
    {
        return raw ? geomGetRawShapes("M1", "drawing", hier, false) : geomGetShapes("M1", "drawing", hier, false);
    }
    short layer = -1;
};

using box = std::array<int, 4>;

// The test's own flattening: every rectangle of a cell, placed through the
// hierarchy with integer orientation matrices.
struct flatCell {
    std::vector<box> rects;
    struct placement {
        // Points to a cell owned by the test, which must outlive the flattening.
        flatCell* master;
        int ox, oy, o, mag;
    };
    std::vector<placement> children;
};
void flatten(const flatCell& c, int m0, int m1, int m2, int m3, int tx, int ty, std::vector<box>& out)
{
    // (m0, m1) is the image of the x axis and (m2, m3) that of the y axis. With 0, 1, -1, 0 and no
    // offset, the point (2, 1) goes to (-1, 2).
    auto map = [&](int x, int y) { return std::pair<int, int>{m0 * x + m2 * y + tx, m1 * x + m3 * y + ty}; };
    for (const box& r : c.rects) {
        auto [ax, ay] = map(r[0], r[1]);
        auto [bx, by] = map(r[2], r[3]);
        // Turning or mirroring can swap the corners, so the lower and upper ones are sorted out
        // again.
        out.push_back({std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)});
    }
    for (const auto& p : c.children) {
        testOrient o = testOrientOf(orient_t(p.o));
        // The magnification is multiplied into the child's matrix only. Its origin is not scaled
        // by it, as the origin is given in the parent's coordinates and goes through the parent's
        // matrix alone.
        int c0 = o.m0 * p.mag, c1 = o.m1 * p.mag, c2 = o.m2 * p.mag, c3 = o.m3 * p.mag;
        // parent ∘ child
        flatten(*p.master, m0 * c0 + m2 * c1, m1 * c0 + m3 * c1, m0 * c2 + m2 * c3, m1 * c2 + m3 * c3,
                m0 * p.ox + m2 * p.oy + tx, m1 * p.ox + m3 * p.oy + ty, out);
    }
}

// Reduces each ring to its bounding box, which loses nothing for rectangles. The boxes are sorted
// so that reads can be compared whatever order they store shapes in; repeated boxes stay repeated.
std::vector<box> boxesOf(drcEdgeFile* file)
{
    std::vector<box> out;
    for (const ringData& r : ringsOf(file)) {
        box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (auto [x, y] : r.points)
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        out.push_back(b);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(inputTest, hierarchiesMatchABruteForceFlattening)
{
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(32);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int design = 0; design < 4; ++design) {
        SCOPED_TRACE(design);
        // The design before this one left the session on its own top cell, so it goes back to cv
        // while the new cells are built.
        geomBegin(cv);
        // All designs share one library, so the cell names need a prefix of their own.
        std::string prefix = "d" + std::to_string(design);
        flatCell leaf, mid, top;
        cdb::cellView* leafCv = master((prefix + "leaf").c_str());
        cdb::cellView* midCv = master((prefix + "mid").c_str());
        cdb::cellView* topCv = master((prefix + "top").c_str());
        // Each rectangle goes both to the database and to the model, so the two must be filled by
        // the same draw. Sides are at least 1, which keeps zero-area shapes out of this test.
        auto addRects = [&](cdb::cellView* v, flatCell& f, int n) {
            for (int i = 0; i < n; ++i) {
                int x = rnd(-300, 300), y = rnd(-300, 300);
                // Braced initialisers are evaluated from left to right, which fixes the order of
                // the two random draws.
                box b{x, y, x + rnd(1, 80), y + rnd(1, 80)};
                v->dbCreateRect(cdb::Rect(b[0], b[1], b[2], b[3]), layer, false);
                f.rects.push_back(b);
            }
        };
        addRects(leafCv, leaf, 3);
        addRects(midCv, mid, 2);
        addRects(topCv, top, 2);
        auto place = [&](cdb::cellView* parent, flatCell& pf, const char* masterName, flatCell& mf) {
            int o = rnd(0, 7), mag = rnd(1, 2), ox = rnd(-2000, 2000), oy = rnd(-2000, 2000);
            parent->dbCreateInst(lib, masterName, "layout", cdb::Point(ox, oy), orient_t(o), mag, nullptr);
            pf.children.push_back({&mf, ox, oy, o, mag});
        };
        auto placeArray = [&](cdb::cellView* parent, flatCell& pf, const char* masterName, flatCell& mf) {
            int o = rnd(0, 7), ox = rnd(-500, 500), oy = rnd(-500, 500);
            int rows = rnd(1, 3), cols = rnd(1, 3);
            // The main steps are negative and the cross steps small, so the elements run down and
            // to the left on a slightly skewed grid.
            int colX = -rnd(100, 900), rowY = -rnd(100, 900), rowX = rnd(-50, 50), colY = rnd(-50, 50);
            parent->dbCreateArray(lib, masterName, "layout", cdb::Point(ox, oy), orient_t(o), 1, rows, cols, colX,
                                  rowY, rowX, colY, nullptr);
            // The model writes an array out as single placements. The steps are added in the
            // parent's axes and are not turned by the orientation: with colX = -200 and rowX = 10,
            // row 1 and column 2 sit at ox + 10 - 400.
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    pf.children.push_back({&mf, ox + r * rowX + c * colX, oy + r * rowY + c * colY, o, 1});
        };
        // Each level places the one below once singly and once as an array, so transforms are
        // nested two deep. The top flattens to between 18 rectangles (both arrays 1 by 1) and 322
        // (both 3 by 3).
        place(midCv, mid, (prefix + "leaf").c_str(), leaf);
        placeArray(midCv, mid, (prefix + "leaf").c_str(), leaf);
        place(topCv, top, (prefix + "mid").c_str(), mid);
        placeArray(topCv, top, (prefix + "mid").c_str(), mid);
        for (cdb::cellView* v : {leafCv, midCv, topCv})
            v->update(false);
        std::vector<box> expected;
        flatten(top, 1, 0, 0, 1, 0, 0, expected);
        std::sort(expected.begin(), expected.end());

        geomBegin(topCv);
        // The raw read must return each drawn rectangle, overlapping or repeated ones too, so the
        // full sorted lists are compared.
        EXPECT_EQ(boxesOf(geomGetRawShapes("M1", "drawing", true, false)), expected);
        std::vector<judge::Polygon> drawn;
        for (const box& b : expected)
            drawn.push_back(boxPolygon(b[0], b[1], b[2], b[3]));
        // Merging changes the outlines, so only the covered area can be compared with the drawn
        // boxes.
        EXPECT_EQ(differenceArea(regionOf(geomGetShapes("M1", "drawing", true, false)), drawn), 0.0);
        // Without the hierarchy only the top's own rectangles.
        std::vector<box> own = top.rects;
        std::sort(own.begin(), own.end());
        EXPECT_EQ(boxesOf(geomGetRawShapes("M1", "drawing", false, false)), own);
    }
}

TEST_F(inputTest, workerThreadsGiveTheSameLayer)
{
    cdb::cellView* leaf = master("leaf");
    leaf->dbCreateRect(cdb::Rect(0, 0, 10, 10), layer, false);
    leaf->dbCreateRect(cdb::Rect(0, 0, 10, 10), layer, false); // duplicate inside each job
    auto* e = leaf->dbCreateEllipse(cdb::Point(50, 50), 20, 10, layer, 0);
    int lx[3] = {0, 30, 60}, ly[3] = {0, 0, 0};
    leaf->dbCreateLine(lx, ly, 3, layer); // one message per placement, queued on the workers
    leaf->update(false);
    cdb::cellView* top = master("top100");
    for (int i = 0; i < 100; ++i) // every fifth placement lands on another
        top->dbCreateInst(lib, "leaf", "layout", cdb::Point((i % 20) * 15, (i / 20) * 200), orient_t(i % 8), 1,
                          nullptr);
    top->dbCreateRect(cdb::Rect(0, 0, 10, 10), layer, false);
    top->update(false);

    int before = geom_Boolean::checkThreads();
    std::vector<std::vector<ringData>> results;
    std::vector<std::string> messages;
    for (int threads : {1, 8}) {
        geom_Boolean::setCheckThreads(threads);
        geomBegin(top);
        // The read stores a chord count of 256 back into the ellipse. Without this reset the
        // second pass would start from 256, and the check below would prove nothing for it.
        e->setNumPoints(0);
        log.clear();
        drcEdgeFile* f = geomGetShapes("M1", "drawing", true, false);
        messages.push_back(log.all());
        EXPECT_EQ(e->nPoints(), 256u);
        // One id for the box of the top cell and three for each of the 100 placements: two boxes
        // and the ellipse. The repeated box uses up an id although it is dropped, and the line
        // takes none.
        EXPECT_EQ(g_id, 1 + 100 * 3);
        results.push_back(ringsOf(f));
    }
    // The thread count is global and would otherwise carry over into later tests.
    geom_Boolean::setCheckThreads(before);
    // Two empty layers would also compare equal, so the result must hold something.
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(messages[0], messages[1]);
    // One line of text for each placement: messages from the workers may be neither lost nor
    // doubled.
    EXPECT_EQ(std::count(messages[0].begin(), messages[0].end(), '\n'), 100);
}

TEST_F(inputTest, duplicatesDroppedNamedShapesNever)
{
    cv->dbCreateRect(cdb::Rect(0, 0, 100, 100), layer, false);
    cv->dbCreateRect(cdb::Rect(0, 0, 100, 100), layer, false);
    // Drawn at x = 200 to 300, apart from the three boxes, so the merged layer has two shapes
    // while four were read.
    int pts[2][4] = {{200, 300, 300, 200}, {0, 0, 100, 100}};
    cv->dbCreatePolygon(pts[0], pts[1], 4, layer, true); // the same square drawn as a polygon
    auto* named = cv->dbCreateRect(cdb::Rect(0, 0, 100, 100), layer, false);
    named->setNet(cv->dbCreateNet("VDD"), false);
    cv->update(false);

    log.clear();
    drcEdgeFile* merged = geomGetShapes("M1", "drawing", false, true);
    EXPECT_NE(log.all().find("# INFO: Read 4 raw shapes (2 merged) from layer M1 drawing\n"), std::string::npos)
        << log.all();
    EXPECT_EQ(merged->numShapes(), 2);
    EXPECT_EQ(geomGetRawShapes("M1", "drawing", false, false)->numShapes(), 4);

    // The filter itself, as geomGetShapes installs it: the named copy stays.
    geom_EdgeLayer l(-1, 4096, nullptr);
    {
        // The filter applies to l while this object lives, so the braces limit it to the one read.
        geom_ShapeDedupScope filter(&l);
        addShapes(l, cv->getLpp(layer), cdb::transform());
    }
    // One of the two plain boxes is dropped; the other, the named one and the polygon remain.
    EXPECT_EQ(l.numPolys, 3u);
    int namedRings = 0;
    for (const auto& r : l.rings())
        namedRings += l.netOf(r.part) != nullptr;
    EXPECT_EQ(namedRings, 1);
}

// A large flat layer is read on the check threads when it holds only plain
// boxes and polygons, figure by figure otherwise (a named box among them):
// either way the layer read with duplicates dropped (part ids, points, the
// ids used up), the messages and the merged result are the same on 1 and 8
// threads, also through a placement's transform. Notched polygons carry a
// point that compression removes, and a polygon whose points lie on one
// slanted line is told about and takes no id.
TEST_F(inputTest, largeFlatLayersReadTheSameOnAnyThreadCount)
{
    struct readCase {
        const char* name;
        bool polygon, named, notched;
    };
    const readCase cases[] = {{"plain boxes", false, false, false},
                              {"and a polygon", true, false, false},
                              {"and a named box", false, true, false},
                              {"and notched polygons", true, false, true}};
    // An orientation and an offset together, so that a read that left out the transform would give
    // other points.
    const cdb::transform placed(orient_t(5), 1.0, cdb::Point(-70, 1300));
    const int before = geom_Boolean::checkThreads();
    for (const readCase& c : cases) {
        SCOPED_TRACE(c.name);
        cdb::cellView* top = master(c.name);
        // The generator starts afresh for each case, so all cases draw from the same sequence and
        // differ only in what is added or notched.
        std::mt19937 rng(11);
        std::vector<cdb::Rect> drawn;
        // The figures told apart: box or notch, and where.
        std::set<std::array<int, 5>> distinct;
        for (int i = 0; i < 6000; ++i) {
            // Every third box repeats one drawn before it.
            const int x = int(rng() % 20000), y = int(rng() % 20000);
            // The first repeat comes at i = 2, when two boxes are already there to choose from.
            drawn.push_back(i % 3 == 2 ? drawn[rng() % drawn.size()]
                                       : cdb::Rect(x, y, x + 5 + int(rng() % 300), y + 5 + int(rng() % 300)));
            const cdb::Rect& r = drawn.back();
            // A repeated box may be drawn once as a box and once as a notch. Those are different
            // figures, so the shape is part of the key.
            distinct.insert({r.x1, r.y1, r.x2, r.y2, c.notched && i % 2 == 1});
            if (c.notched && i % 2 == 1) {
                // An L shape: the box without its upper right quarter. The point (mx, y1) lies on
                // the straight bottom edge, which is why seven points are read as six. Sides of at
                // least 5 keep mx and my strictly inside the box.
                const int mx = (r.x1 + r.x2) / 2, my = (r.y1 + r.y2) / 2;
                int px[7] = {r.x1, mx, r.x2, r.x2, mx, mx, r.x1}, py[7] = {r.y1, r.y1, r.y1, my, my, r.y2, r.y2};
                top->dbCreatePolygon(px, py, 7, layer, false);
            } else {
                top->dbCreateRect(r, layer, false);
            }
        }
        if (c.polygon) {
            int px[4] = {0, 50, 50, 0}, py[4] = {0, 0, 50, 50};
            top->dbCreatePolygon(px, py, 4, layer, true);
        }
        if (c.notched) {
            // The points lie on one slanted line, so the box has a width and a height but the
            // polygon has no area.
            int px[3] = {0, 10, 20}, py[3] = {300, 310, 320};
            top->dbCreatePolygon(px, py, 3, layer, true);
        }
        if (c.named)
            top->dbCreateRect(cdb::Rect(0, 0, 10, 10), layer, false)->setNet(top->dbCreateNet("VDD"), false);
        top->update(false);

        // raw, ids and messages get four entries: 0 and 1 are read on one thread, plain and
        // placed, and 2 and 3 are the same on eight. merged gets one entry for each thread count.
        std::vector<std::vector<ringData>> raw, merged;
        std::vector<int> ids;
        std::vector<std::string> messages;
        for (int threads : {1, 8}) {
            geom_Boolean::setCheckThreads(threads);
            // Opening the session again restarts the ids, so both thread counts number their parts
            // from the same start, as the comparison of raw layers needs.
            geomBegin(top);
            for (const cdb::transform& t : {cdb::transform(), placed}) {
                geom_EdgeLayer l(-1, 4096, nullptr);
                const int firstId = g_id;
                log.clear();
                {
                    geom_ShapeDedupScope filter(&l);
                    addShapes(l, top->getLpp(layer), t);
                }
                messages.push_back(log.all());
                ids.push_back(g_id - firstId);
                raw.push_back(ringsOf(l));
            }
            merged.push_back(ringsOf(geomGetShapes("M1", "drawing", false, false)));
        }
        geom_Boolean::setCheckThreads(before);
        // All four reads use up an id for every figure with area, dropped duplicates included. The
        // polygon without area takes none, so notched is not in the sum.
        EXPECT_EQ(ids, std::vector<int>(4, 6000 + c.polygon + c.named));
        // Only distinct figures are left as rings. The named box is counted apart because it is
        // never dropped.
        EXPECT_EQ(raw[0].size(), distinct.size() + c.polygon + c.named);
        EXPECT_EQ(raw[0], raw[2]);
        EXPECT_EQ(raw[1], raw[3]);
        // Makes sure the placement really moved the figures; otherwise half of the comparisons
        // would repeat the other half.
        EXPECT_NE(raw[0], raw[1]);
        EXPECT_EQ(merged[0], merged[1]);
        EXPECT_EQ(messages[0], messages[2]);
        EXPECT_EQ(messages[1], messages[3]);
        EXPECT_EQ(messages[0].find("with zero area at (0 300)") != std::string::npos, c.notched) << messages[0];
        // The notches read as six points each, the redundant one gone.
        auto points = [&](std::size_t n) {
            return std::count_if(raw[0].begin(), raw[0].end(), [&](const ringData& r) { return r.points.size() == n; });
        };
        EXPECT_EQ(points(6) > 0, c.notched);
        EXPECT_EQ(points(7), 0);
    }
}

TEST_F(inputTest, everyMessage)
{
    int line[2][3] = {{0, 10, 20}, {0, 0, 0}};
    cv->dbCreateLine(line[0], line[1], 3, layer);
    int xs[2] = {5, 5}, ys[2] = {7, 7};
    // A path of a single vertex has no direction to widen along, so it is skipped with its
    // position.
    cdb::path* p = cv->dbCreatePath(xs, ys, 1, layer, 100, db_PathStyle(0), 0, 0);
    ASSERT_NE(p, nullptr);
    cdb::path* thin = cv->dbCreatePath(xs, ys, 2, layer, 0, db_PathStyle(0), 0, 0);
    (void)thin;
    cv->dbCreateRect(cdb::Rect(5, 6, 5, 6), layer, false);
    cv->dbCreateLabel(cdb::Point(1, 1), "lbl", orient_t(0), 1.0, db_TextAlign(0), layer);
    auto* via = new cdb::via("VZ");
    // The first via shape has no height and must be reported. The second, 20 by 20 around the
    // origin, lands at 990 to 1010 and is the only box the read returns from this cell.
    via->addViaLayer(layer, cdb::Rect(-10, 0, 10, 0));
    via->addViaLayer(layer, cdb::Rect(-10, -10, 10, 10));
    lib->addVia(via, true);
    cv->dbCreateViaInst("VZ", cdb::Point(1000, 1000), orient_t(0));
    // Shapes without area but with a box that is a line, or with a box and
    // no inside: each is skipped with the warning at its own place.
    cv->dbCreateRect(cdb::Rect(40, 100, 40, 200), layer, false);
    cv->dbCreateRect(cdb::Rect(100, 50, 200, 50), layer, false);
    int vx[3] = {300, 300, 300}, vy[3] = {0, 10, 20};
    cv->dbCreatePolygon(vx, vy, 3, layer, true);
    int dx[3] = {0, 10, 20}, dy[3] = {300, 310, 320};
    cv->dbCreatePolygon(dx, dy, 3, layer, true);
    cv->update(false);

    log.clear();
    drcEdgeFile* f = geomGetRawShapes("M1", "drawing", false, false);
    const std::string all = log.all();
    for (const char* text : {"# ERROR: Object LINE not supported in boolean ops yet!\n",
                             "# WARNING: Skipping path with 1 vertex at (5 7)!\n",
                             "# ERROR: Skip via shape with zero width/height\n",
                             "# WARNING: Skipping shape type RECTANGLE on layer M1 purpose drawing with zero area at "
                             "(5 6)!\n",
                             "with zero area at (40 100)!\n", "with zero area at (100 50)!\n",
                             "with zero area at (300 0)!\n", "with zero area at (0 300)!\n"})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    // No message may give the coordinate limit as the place of a shape.
    EXPECT_EQ(all.find("2147483647"), std::string::npos) << all;
    // A label is passed over without a message.
    EXPECT_EQ(all.find("lbl"), std::string::npos);
    EXPECT_EQ(boxesOf(f), (std::vector<box>{{990, 990, 1010, 1010}}));

    // Without a session: the Python error and nothing made.
    geomEnd();
    // A refused read must not register a file either.
    size_t files = g_edgeFiles.size();
    EXPECT_EQ(geomGetShapes("M1", "drawing", true, false), nullptr);
    EXPECT_EQ(takePyError(), "Missing geomBegin() or invalid cellView!");
    EXPECT_EQ(g_edgeFiles.size(), files);
    geomBegin(cv);
    // An undefined pair: the technology's warning and an empty layer numbered -1.
    log.clear();
    drcEdgeFile* none = geomGetShapes("M9", "drawing", false, false);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->layerNum(), -1);
    EXPECT_EQ(none->numShapes(), 0);
    EXPECT_NE(log.all().find("Layer M9 purpose drawing not defined in techfile."), std::string::npos);
}

TEST_F(inputTest, arrayElementsInRowOrderUnderR90)
{
    cdb::cellView* leaf = master("dot");
    leaf->dbCreateRect(cdb::Rect(0, 0, 2, 1), layer, false);
    leaf->update(false);
    // Three rows and two columns, 20 apart along x and 10 apart along y.
    cv->dbCreateArray(lib, "dot", "layout", cdb::Point(1000, 0), orient_t(1), 1, 3, 2, 20, 10, 0, 0, nullptr);
    cv->update(false);
    drcEdgeFile* f = geomGetRawShapes("M1", "drawing", true, false);
    std::vector<std::pair<int, int>> origins;
    // The rings are not sorted here, because the order in which elements are read is what is being
    // checked.
    for (const ringData& r : ringsOf(f)) {
        int x = INT32_MAX, y = INT32_MAX;
        for (auto [px, py] : r.points)
            x = std::min(x, px), y = std::min(y, py);
        origins.push_back({x + 1 - 1000, y}); // R90 turns (0,0)-(2,1) into (-1,0)-(0,2)
    }
    // Columns run fastest within a row. The turn applies to the shape in each element and not to
    // the steps, so columns still advance along x.
    EXPECT_EQ(origins, (std::vector<std::pair<int, int>>{{0, 0}, {20, 0}, {0, 10}, {20, 10}, {0, 20}, {20, 20}}));
}

TEST_F(inputTest, arrayStepsBeyondTheCoordinateRangeStayDefined)
{
    // Row offsets past 32 bits: the element origin is summed in 64 bits and
    // held at the coordinate limit, as the database does for the array's box.
    cdb::cellView* leaf = master("far");
    leaf->dbCreateRect(cdb::Rect(0, 0, 2, 1), layer, false);
    leaf->update(false);
    // Row 1 starts at 1500000000, which still fits; row 2 would start at 3000000000, beyond the
    // limit of 2147483647.
    cv->dbCreateArray(lib, "far", "layout", cdb::Point(0, 0), orient_t(0), 1, 3, 1, 0, 1500000000, 0, 0, nullptr);
    cv->update(false);
    drcEdgeFile* f = geomGetRawShapes("M1", "drawing", true, false);
    ASSERT_NE(f, nullptr);
    std::vector<int> lows;
    for (const ringData& r : ringsOf(f)) {
        int y = INT32_MAX;
        for (auto [px, py] : r.points)
            y = std::min(y, py);
        lows.push_back(y);
    }
    // The third element may be missing from the layer or lie at the limit, and the loop below
    // accepts both. The first two must be there, in row order.
    ASSERT_GE(lows.size(), 2u);
    EXPECT_EQ(lows[0], 0);
    EXPECT_EQ(lows[1], 1500000000);
    for (size_t i = 2; i < lows.size(); ++i)
        EXPECT_EQ(lows[i], INT32_MAX);
}

} // namespace

namespace {

TEST_F(inputTest, aHierarchyThatPlacesItselfIsRefused)
{
    cdb::cellView* a = makeLibCellView(lib, "ping");
    cdb::cellView* b = makeLibCellView(lib, "pong");
    a->dbCreateRect(cdb::Rect(0, 0, 10, 10), layer, false);
    a->dbCreateInst(lib, "pong", "layout", cdb::Point(5, 0), orient_t(0), 1, nullptr);
    b->dbCreateInst(lib, "ping", "layout", cdb::Point(0, 5), orient_t(0), 1, nullptr);
    a->update(false);
    b->update(false);
    // Where the two placements do not both exist there is no cycle to read, and the test has
    // nothing to check.
    if (!a->getLpp(4094) || !b->getLpp(4094))
        GTEST_SKIP() << "the database refuses the cycle itself";
    geomBegin(a);
    log.clear();
    // The read has to give up at a fixed depth and return null, since following the cycle would
    // never end.
    EXPECT_EQ(geomGetRawShapes("M1", "drawing", true, false), nullptr);
    EXPECT_NE(log.all().find("Instance hierarchy deeper than 1000 levels"), std::string::npos) << log.all();

    // The same refusal thrown on the worker threads reaches the host.
    cdb::cellView* top = makeLibCellView(lib, "many");
    // Many placements of the cyclic cell give the eight threads work to share, so the refusal
    // arises away from the calling thread.
    for (int i = 0; i < 64; ++i)
        top->dbCreateInst(lib, "ping", "layout", cdb::Point(100 * i, 0), orient_t(0), 1, nullptr);
    top->update(false);
    const int before = geom_Boolean::checkThreads();
    geom_Boolean::setCheckThreads(8);
    geomBegin(top);
    log.clear();
    // EXPECT lets the test go on after a failure, so the thread count is still restored at the
    // end.
    EXPECT_EQ(geomGetShapes("M1", "drawing", true, false), nullptr);
    EXPECT_NE(log.all().find("Instance hierarchy deeper than 1000 levels"), std::string::npos) << log.all();
    geom_Boolean::setCheckThreads(before);
}

// One thread reads a large lpp in one batch (duplicates asked shard by
// shard): the layer must hold what the read figure by figure gives - the
// path a worker of a hierarchical read takes - with the same part ids, the
// same duplicates dropped and the same ids used up, also through a
// placement's transform.
TEST_F(inputTest, oneThreadReadsALargeLayerAsFigureByFigure)
{
    cdb::cellView* top = master("batch");
    std::mt19937 rng(5);
    // Figure k is made from k alone, so every fourth figure repeats an
    // earlier one; every fifth k is a notched polygon drawn with a point
    // the read leaves out, the rest are boxes.
    std::set<int> boxes;
    for (int i = 0; i < 6000; ++i) {
        // A k drawn at random need not have had a turn of its own: 3 is never used at i = 3, where
        // the choice is among 0, 1 and 2. The number of distinct figures is therefore not fixed
        // beforehand.
        const int k = i % 4 == 3 ? int(rng() % unsigned(i)) : i;
        // Collects the k values in use, notched ones included; its size is the number of parts
        // expected after duplicates are dropped.
        boxes.insert(k);
        // 7919 shares no factor with 20000, so different k below 6000 give different x and two
        // figures are equal only if their k is. For k = 3 this gives x = 3757, y = 14187 and a box
        // 8 wide and 44 high.
        const int x = k * 7919 % 20000, y = k * 104729 % 20000;
        const cdb::Rect r(x, y, x + 5 + k % 300, y + 5 + k * 13 % 300);
        if (k % 5 == 0) {
            const int mx = (r.x1 + r.x2) / 2, my = (r.y1 + r.y2) / 2;
            int px[7] = {r.x1, mx, r.x2, r.x2, mx, mx, r.x1}, py[7] = {r.y1, r.y1, r.y1, my, my, r.y2, r.y2};
            top->dbCreatePolygon(px, py, 7, layer, false);
        } else {
            top->dbCreateRect(r, layer, false);
        }
    }
    top->update(false);
    const int before = geom_Boolean::checkThreads();
    geom_Boolean::setCheckThreads(1);
    geomBegin(top);
    for (const cdb::transform& t : {cdb::transform(), cdb::transform(orient_t(5), 1.0, cdb::Point(-70, 1300))}) {
        geom_EdgeLayer batch(-1, 4096, nullptr);
        // The batch read takes its ids from the global counter, so the start is kept for the shift
        // further down.
        const int firstId = g_id;
        {
            geom_ShapeDedupScope filter(&batch);
            addShapes(batch, top->getLpp(layer), t);
        }
        geom_EdgeLayer one(-1, 4096, nullptr);
        // This read gets a filter and a context of its own in place of the scope object, and its
        // ids count from 0 in the context.
        geom_ShapeDedup oneFilter(&one);
        drcFlatContext figureByFigure;
        figureByFigure.layer = &one;
        figureByFigure.dedup = &oneFilter;
        // While t_flat is set, addShapes works through this context and leaves g_id alone.
        t_flat = &figureByFigure;
        addShapes(one, top->getLpp(layer), t);
        // The context lives in this loop pass only, and the next batch read must not find it, so
        // the pointer is cleared at once.
        t_flat = nullptr;
        // The context's point buffer is released here by hand, after the read that used it.
        delete[] figureByFigure.points;
        std::vector<ringData> expected = ringsOf(one);
        // Moves the context's ids, which start at 0, to where the batch read started, so that both
        // layers can be compared part by part.
        for (ringData& r : expected)
            r.part += firstId;
        // Both reads use up one id for each of the 6000 figures, whether it is kept or dropped as
        // a duplicate.
        EXPECT_EQ(g_id - firstId, 6000);
        EXPECT_EQ(figureByFigure.id, 6000);
        EXPECT_EQ(expected.size(), boxes.size());
        EXPECT_EQ(ringsOf(batch), expected);
    }
    geom_Boolean::setCheckThreads(before);
}

} // namespace
