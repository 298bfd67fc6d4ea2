// Resistor recognition: width, length and squares of straight, bent and
// random snake bodies against their known centre lines, the terminal and
// bulk shortfalls, and the list-driven form's names and refusals.

#include "device_support.h"

#include <climits>
#include <random>

#include "db_Path.h"
#include "db_PathStyle.h"
#include "extractResDeviceReporter.h"
#include "test_Name.h"

namespace {

using ring = std::vector<std::pair<int, int>>;

// Adds nothing to deviceFixture; a type of its own gives these tests their own suite name.
class resTest : public deviceFixture {};

// The length is half the outline's perimeter less the width, so no centre line has to be traced.
// For the L the edges sum to 30000, half is 15000, and less the width of 1000 that leaves 14000
// units of 1e-9, or 14 squares.
TEST_F(resTest, bodiesMeasuredAlongTheirCentreLine)
{
    struct row {
        const char* what;
        ring body;
        std::vector<namedPart> ends;
        const char* w;
        const char* l;
        const char* nsquares;
        const char* nbends;
    };
    // The bend count follows the number of vertices, not the angles: 4 give 0 and 6 give 1, so the
    // two collinear vertices of the third bar count as a bend. In the slanted bar the edges are
    // cut to whole units, 1414 and 9899, before dividing, which is why nsquares is 7.00070721 and
    // not 7.
    const row rows[] = {
        {"10 x 2 bar", boxRing(0, 0, 10000, 2000),
         {boxPart(-1000, -500, 0, 2500, "a"), boxPart(10000, -500, 11000, 2500, "b")}, "2e-06", "1e-05", "5", "0"},
        {"L, arms 10 and 5",
         {{0, 0}, {10000, 0}, {10000, 1000}, {1000, 1000}, {1000, 5000}, {0, 5000}},
         {boxPart(10000, -500, 11000, 1500, "a"), boxPart(-500, 5000, 1500, 6000, "b")}, "1e-06", "1.4e-05", "14",
         "1"},
        {"bar with two collinear vertices",
         {{0, 0}, {4000, 0}, {10000, 0}, {10000, 2000}, {6000, 2000}, {0, 2000}},
         {boxPart(-1000, -500, 0, 2500, "a"), boxPart(10000, -500, 11000, 2500, "b")}, "2e-06", "1e-05", "5", "1"},
        {"slanted bar",
         {{0, 0}, {1000, -1000}, {8000, 6000}, {7000, 7000}},
         {{{{{0, -2000}, {1000, -1000}, {-1000, 1000}, {-2000, 0}}}, "a"},
          {{{{8000, 6000}, {9000, 7000}, {7000, 9000}, {6000, 8000}}}, "b"}},
         "1.414e-06", "9.899e-06", "7.00070721", "0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        save(r.ends, metal);
        // The fixed form takes a null bulk file to mean that no bulk terminal is wanted, so no
        // warning may come of it.
        extractRes("rpoly", recognition({r.body}), layerFile(metal), nullptr);
        const deviceData d = only();
        EXPECT_EQ(d.prop("w"), r.w);
        EXPECT_EQ(d.prop("l"), r.l);
        EXPECT_EQ(d.prop("nsquares"), r.nsquares);
        EXPECT_EQ(d.prop("nbends"), r.nbends);
        EXPECT_EQ(d.pins.size(), 2u);
        // Which end becomes A depends on the order in which the search meets the shapes, so the
        // pins are checked as a pair: one net each, and not the same one.
        EXPECT_TRUE(d.pin("A") == "a" || d.pin("A") == "b");
        EXPECT_TRUE(d.pin("B") == "a" || d.pin("B") == "b");
        EXPECT_NE(d.pin("A"), d.pin("B"));
        EXPECT_FALSE(logged("WARNING: Resistor")) << allMessages();
        EXPECT_TRUE(markersIn(ex()).empty());
    }
}

// Spill files may hold any coordinate: a body on the edge of the range is
// searched and measured like any other.
TEST_F(resTest, aBodyOnTheEdgeOfTheCoordinateRange)
{
    // The search box is the body grown by one unit on each side, as the boxes in the shortfall
    // warnings show. With the body's right edge at INT_MAX that side would overflow, and wrapping
    // would lose both terminals.
    const int top = INT_MAX, bottom = INT_MIN;
    ASSERT_NE(drawn(boxRing(top - 3000, bottom, top, bottom + 1000), metal, "a"), nullptr);
    ASSERT_NE(drawn(boxRing(top - 3000, bottom + 11000, top, bottom + 12000), metal, "b"), nullptr);
    extractRes("redge", recognition({boxRing(top - 2000, bottom + 1000, top, bottom + 11000)}), layerFile(metal),
               nullptr);
    const deviceData d = only();
    EXPECT_EQ(d.prop("w"), "2e-06");
    EXPECT_EQ(d.prop("l"), "1e-05");
    EXPECT_EQ(d.prop("nsquares"), "5");
    EXPECT_EQ(d.pins.size(), 2u);
    EXPECT_FALSE(logged("WARNING: Resistor")) << allMessages();
}

// A terminal outline with a vertex in the middle of the edge the body
// abuts: the body's end edge still lies on it.
TEST_F(resTest, aTerminalEdgeSplitByAVertex)
{
    // The vertex at (0,1000) cuts the terminal's edge into -500 to 1000 and 1000 to 2500. The
    // body's end edge runs from 0 to 2000 and fits in neither piece, so the pieces have to be
    // taken as one edge.
    ASSERT_NE(drawn({{-1000, -500}, {0, -500}, {0, 1000}, {0, 2500}, {-1000, 2500}}, metal, "a"), nullptr);
    // The other terminal repeats its middle vertex, which adds an edge of zero length between the
    // two pieces; that must not break the joining either.
    ASSERT_NE(drawn({{10000, -500}, {11000, -500}, {11000, 2500}, {10000, 2500}, {10000, 1000}, {10000, 1000}},
                    metal, "b"),
              nullptr);
    extractRes("rsplit", recognition({boxRing(0, 0, 10000, 2000)}), layerFile(metal), nullptr);
    const deviceData d = only();
    EXPECT_EQ(d.prop("w"), "2e-06");
    EXPECT_EQ(d.prop("l"), "1e-05");
    EXPECT_EQ(d.prop("nsquares"), "5");
    EXPECT_EQ(d.pins.size(), 2u);
}

// One end serrated on its far side (23 vertices), the other a box: when the
// serrated one is end B, the buffers grow while end A's outline is in them,
// and A must still be there to measure the width.
TEST_F(resTest, growingBuffersKeepEndA)
{
    // The two straight vertices on the body's side come first and the 21 teeth follow on the far
    // side, so the edge the body abuts stays whole and the width remains 2000.
    ring serratedLeft = {{0, -500}, {0, 2500}};
    ring serratedRight = {{10000, 2500}, {10000, -500}};
    // The teeth step 150 units at a time, from 2500 down to -500 on the left and from -500 up to
    // 2500 on the right, so both outlines close without crossing themselves.
    for (int k = 0; k <= 20; ++k) {
        serratedLeft.emplace_back(k % 2 ? -900 : -1000, 2500 - 150 * k);
        serratedRight.emplace_back(k % 2 ? 10900 : 11000, -500 + 150 * k);
    }
    const ring boxLeft = boxRing(-1000, -500, 0, 2500), boxRight = boxRing(10000, -500, 11000, 2500);
    // The test can't choose which terminal the search meets first, so the serrated outline is
    // tried on both sides; in one of the two runs it is end B.
    for (const auto& [left, right] : {std::pair(serratedLeft, boxRight), std::pair(boxLeft, serratedRight)}) {
        SCOPED_TRACE(left.size());
        restart();
        ASSERT_NE(drawn(left, metal, "a"), nullptr);
        ASSERT_NE(drawn(right, metal, "b"), nullptr);
        extractRes("rgrow", recognition({boxRing(0, 0, 10000, 2000)}), layerFile(metal), nullptr);
        const deviceData d = only();
        EXPECT_EQ(d.prop("w"), "2e-06");
        EXPECT_EQ(d.prop("nsquares"), "5");
        EXPECT_EQ(d.pins.size(), 2u);
    }
}

// Manhattan snakes of uniform width W, drawn from a known centre line with
// x rising along every horizontal run, so that no part comes near another;
// a terminal twice as wide as the body abuts each end.
TEST_F(resTest, randomSnakesCountOneSquarePerWidthOfCentreLine)
{
    // The fixed seed brings a failing snake back on the next run.
    std::mt19937 rng(36);
    const int W = 400;
    struct snake {
        long long centre = 0;
        int bends = 0;
        cdb::Point origin;
    };
    // Keyed by the lower left corner of the body's bounding box, which is where the device's
    // origin is expected. Devices can then be matched by place, whatever names they were given.
    std::map<std::pair<int, int>, snake> expected;
    std::vector<ring> bodies;
    std::vector<namedPart> ends;
    // Snakes start 100000 apart in y. One has at most four rises of at most 3499, so it strays
    // less than 14000 from its start and can't reach a neighbour or its terminals.
    for (int s = 0; s < 12; ++s) {
        // Centre line: right, up or down, right, ..., ending with a run right.
        std::vector<std::pair<int, int>> c{{0, s * 100000}};
        const int runs = 1 + int(rng() % 5);
        for (int k = 0; k < runs; ++k) {
            // At least W + 100 long: where a run lies between two turns to the same side, its
            // inner edge is W shorter than the centre line, and 100 units of it must remain.
            const int run = W + 100 + int(rng() % 3000);
            c.push_back({c.back().first + run, c.back().second});
            if (k + 1 < runs) {
                const int rise = (W + 100 + int(rng() % 3000)) * (rng() % 2 ? 1 : -1);
                c.push_back({c.back().first, c.back().second + rise});
            }
        }
        // Offsets: left normal of each run times W/2, summed at the bends.
        auto normal = [&](size_t k) {
            const int dx = c[k + 1].first - c[k].first, dy = c[k + 1].second - c[k].second;
            // Runs are parallel to an axis, so one of dx and dy is zero. A run to the right gives
            // (0,200), a run up (-200,0) and a run down (200,0).
            return std::pair<int, int>{dx ? 0 : (dy > 0 ? -W / 2 : W / 2), dx ? (dx > 0 ? W / 2 : -W / 2) : 0};
        };
        ring left, right;
        snake expect;
        for (size_t v = 0; v < c.size(); ++v) {
            std::pair<int, int> off{0, 0};
            // A point inside the line belongs to two runs and gets both normals, which puts the
            // corners where the offset sides meet. Turning from right to up at (1000,0) sums to
            // (-200,200): the left corner is (800,200) and the right one (1200,-200). The first
            // and last points have one normal, so the ends are cut square.
            if (v > 0) {
                off.first += normal(v - 1).first;
                off.second += normal(v - 1).second;
            }
            if (v + 1 < c.size()) {
                off.first += normal(v).first;
                off.second += normal(v).second;
            }
            if (v > 0 && v + 1 < c.size())
                ++expect.bends;
            // At a bend one side gains as much as the other loses, so both sides together are
            // twice the centre line. Half the perimeter is then the centre line plus W, and taking
            // off the width gives exactly this sum.
            if (v > 0)
                expect.centre += std::llabs(c[v].first - c[v - 1].first) + std::llabs(c[v].second - c[v - 1].second);
            left.push_back({c[v].first + off.first, c[v].second + off.second});
            right.push_back({c[v].first - off.first, c[v].second - off.second});
        }
        // Out along the right side and back along the left, which makes the ring
        // counter-clockwise.
        ring body(right.begin(), right.end());
        body.insert(body.end(), left.rbegin(), left.rend());
        int minX = INT_MAX, minY = INT_MAX;
        for (auto [x, y] : body) {
            minX = std::min(minX, x);
            minY = std::min(minY, y);
        }
        // Two snakes with the same corner would share an entry, and the comparison of sizes below
        // would then fail.
        expected[{minX, minY}] = expect;
        bodies.push_back(body);
        const auto [x0, y0] = c.front();
        const auto [x1, y1] = c.back();
        ends.push_back(boxPart(x0 - 1000, y0 - W, x0, y0 + W, testName("a", s)));
        ends.push_back(boxPart(x1, y1 - W, x1 + 1000, y1 + W, testName("b", s)));
    }
    save(ends, metal);
    extractRes("rsnake", recognition(bodies), layerFile(metal), nullptr);
    const auto found = devices();
    ASSERT_EQ(found.size(), expected.size()) << allMessages();
    for (const auto& [name, d] : found) {
        SCOPED_TRACE(name);
        const auto it = expected.find({d.origin.x, d.origin.y});
        ASSERT_NE(it, expected.end());
        // The quotient is a multiple of 0.0025 and below 100, so the property's text holds it in
        // full and the comparison can be strict. The length is scaled by 1e-9, which may round, so
        // it gets a tolerance.
        EXPECT_DOUBLE_EQ(std::stod(d.prop("nsquares")), double(it->second.centre) / W);
        EXPECT_NEAR(std::stod(d.prop("l")), double(it->second.centre) * 1e-9, 1e-15);
        EXPECT_EQ(d.prop("w"), "4e-07");
        EXPECT_EQ(d.prop("nbends"), std::to_string(it->second.bends));
        EXPECT_EQ(d.pins.size(), 2u);
    }
    EXPECT_TRUE(markersIn(ex()).empty());
}

// Shapes are counted twice: those met by the search box, then those that hold a vertex of the
// body. Falling short in the first count gives a warning with the whole box and a marker; falling
// short in the second gives a warning with one corner.
TEST_F(resTest, terminalShortfalls)
{
    const ring body = boxRing(0, 0, 10000, 2000);
    struct row {
        const char* what;
        std::vector<namedPart> ends;
        std::vector<std::string> warnings;
        bool marker;
        // Null when no end is found; the checks on width and squares below depend on it too.
        const char* pinA;
    };
    // In the last row the second box starts at x 10001, on the edge of the search box but one unit
    // off the body. It passes the first count and fails the second, hence one warning and no
    // marker.
    const row rows[] = {
        {"no terminal",
         {boxPart(50000, 0, 51000, 1000, "far")},
         {"# WARNING: Resistor rpoly has 0 terminal shapes, 2 or more expected at (-1 -1) (10001 2001)!\n",
          "# WARNING: Resistor rpoly has 0 terminal shapes, 2 expected at (-1 -1)!\n"},
         true,
         nullptr},
        {"one terminal",
         {boxPart(-1000, -500, 0, 2500, "a")},
         {"# WARNING: Resistor rpoly has 1 terminal shapes, 2 or more expected at (-1 -1) (10001 2001)!\n",
          "# WARNING: Resistor rpoly has 1 terminal shapes, 2 expected at (-1 -1)!\n"},
         true,
         "a"},
        {"two shapes, one holding a body vertex",
         {boxPart(-1000, -500, 0, 2500, "a"), boxPart(10001, 0, 11000, 2000, "b")},
         {"# WARNING: Resistor rpoly has 1 terminal shapes, 2 expected at (-1 -1)!\n"},
         false,
         "a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        save(r.ends, metal);
        extractRes("rpoly", recognition({body}), layerFile(metal), nullptr);
        const deviceData d = only();
        for (const std::string& w : r.warnings) {
            EXPECT_TRUE(logged(w)) << allMessages();
        }
        EXPECT_EQ(markerReasons(ex()).count("RES device should have 2 or 3 terminals"), r.marker ? 1u : 0u);
        EXPECT_EQ(d.pin("A"), r.pinA ? r.pinA : "<none>");
        EXPECT_EQ(d.pins.count("B"), 0u);
        EXPECT_EQ(d.prop("nbends"), "0");
        // One end is enough to measure: it gives the width of 2000, and the length comes from the
        // body's own outline, 12000 - 2000 = 10000.
        if (r.pinA) {
            EXPECT_EQ(d.prop("w"), "2e-06");
            EXPECT_EQ(d.prop("nsquares"), "5");
        } else {
            // Without an end there is no width: nothing but nbends is set.
            EXPECT_EQ(d.props.count("w"), 0u);
            EXPECT_EQ(d.props.count("l"), 0u);
            EXPECT_EQ(d.props.count("nsquares"), 0u);
            EXPECT_TRUE(logged("# WARNING: Resistor " + d.name
                               + ": no body edge lies on a terminal, w, l and nsquares are not set\n"))
                << allMessages();
        }
    }
}

// A rectangle has to cover the whole body to be its bulk, while a path is accepted by its type
// alone, with a warning.
TEST_F(resTest, bulkShapes)
{
    struct row {
        const char* what;
        bool path;
        namedPart well;
        const char* bulk;
        const char* warning;
    };
    // The last rectangle begins at y 1000 and so covers just the upper half of the body, which is
    // not enough to count.
    const row rows[] = {
        {"covering rectangle", false, boxPart(-2000, -2000, 12000, 4000, "sub"), "sub", nullptr},
        {"a path counts unexamined", true, {}, "sub",
         "# WARNING: Object type PATH not yet handled in extractRes!\n"},
        {"rectangle beside the body", false, boxPart(-2000, 1000, 12000, 4000, "sub"), nullptr,
         "# WARNING: Resistor rbulk has 0 bulk terminal shapes, 1 expected at (-1 -1)!\n"},
    };
    // A dummy master of the fixed form has no bulk terminal.
    makeMaster("rbulk", {"A", "B", "BULK"});
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        save({boxPart(-1000, -500, 0, 2500, "a"), boxPart(10000, -500, 11000, 2500, "b")}, metal);
        // Made before anything is drawn on the well layer; the shapes added below must still be
        // found.
        drcEdgeFile* bulkFile = layerFile(well);
        if (r.path) {
            cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
            // At a width of 200 the path covers y 900 to 1100, far less than the body's 0 to 2000,
            // so a test of its geometry would reject it.
            int xs[] = {-2000, 12000}, ys[] = {1000, 1000};
            cdb::path* path = view->dbCreatePath(xs, ys, 2, well, 200, db_PathStyle(0), 0, 0);
            ASSERT_NE(path, nullptr);
            // The BULK pin takes its net from the shape, so the path needs one to be told apart
            // from a missing bulk.
            path->setNet(view->dbCreateNet("sub"), false);
        } else {
            save({r.well}, well);
        }
        extractRes("rbulk", recognition({boxRing(0, 0, 10000, 2000)}), layerFile(metal), bulkFile);
        const deviceData d = only();
        EXPECT_EQ(d.pin("BULK"), r.bulk ? r.bulk : "<none>");
        if (r.warning) {
            EXPECT_TRUE(logged(r.warning)) << allMessages();
        }
        const bool counted = r.bulk != nullptr;
        EXPECT_EQ(markerReasons(ex()).count("RES device should have 0 or 1 bulk terminals"), counted ? 0u : 1u);
    }
}

// The first record supplies the names of the two ends and the second that of the bulk, in place of
// the fixed form's A, B and BULK.
TEST_F(resTest, theListDrivenFormNamesEndsFromItsRecords)
{
    save({boxPart(-1000, -500, 0, 2500, "a"), boxPart(10000, -500, 11000, 2500, "b")}, metal);
    save({boxPart(-2000, -2000, 12000, 4000, "sub")}, well);
    const ring body = boxRing(0, 0, 10000, 2000);
    // Arrays, because the records hold plain char pointers, to which a string literal doesn't
    // convert.
    char p[] = "PLUS", m[] = "MINUS", s[] = "SUB";
    char* endNames[] = {p, m};
    char* bulkNames[] = {s};
    termLayers terms[] = {{layerFile(metal), endNames, 2}, {layerFile(well), bulkNames, 1}};
    measureParam params[] = {{"corners", "corners", nullptr, 0, false, nullptr}};
    extractResDevice("rlist", recognition({body}), terms, 2, params, 1, nullptr, 0);
    deviceData d = only();
    EXPECT_EQ(d.pins.size(), 3u);
    EXPECT_NE(d.pin("PLUS"), d.pin("MINUS"));
    EXPECT_EQ(d.pin("SUB"), "sub");
    EXPECT_EQ(d.prop("nsquares"), "5");
    EXPECT_EQ(d.prop("corners"), "4");

    // One name only: end A, then the next shape with a net stops the scan.
    restart();
    save({boxPart(-1000, -500, 0, 2500, "a"), boxPart(10000, -500, 11000, 2500, "b")}, metal);
    // The count of 1 hides the second entry of endNames, so MINUS is never handed out.
    termLayers one[] = {{layerFile(metal), endNames, 1}};
    extractResDevice("rlist", recognition({body}), one, 1, nullptr, 0, nullptr, 0);
    d = only();
    EXPECT_EQ(d.pins.size(), 1u);
    EXPECT_EQ(d.pins.count("PLUS"), 1u);
    EXPECT_TRUE(logged("# WARNING: Found 1 terminal shapes, only 1 terms specified.\n")) << allMessages();
    // The scan ended for want of names, not of shapes, so the warning about too few terminals must
    // stay away.
    EXPECT_FALSE(logged("2 expected"));
}

// A refused call logs one message and leaves no extracted view.
TEST_F(resTest, entryRefusals)
{
    drcEdgeFile* rec = recognition({boxRing(0, 0, 10000, 2000)});
    drcEdgeFile* m = layerFile(metal);
    char a[] = "A";
    char* names[] = {a};
    termLayers two[] = {{m, names, 1}, {m, names, 1}};
    termLayers three[] = {{m, names, 1}, {m, names, 1}, {m, names, 1}};
    termLayers unnamedBulk[] = {{m, names, 1}, {m, nullptr, 0}};
    termLayers holed[] = {{m, names, 1}, {m, names, 1}, {nullptr, names, 1}};
    struct row {
        drcEdgeFile* rec;
        termLayers* terms;
        int n;
        const char* message;
    };
    // The order of the checks shows here: three records with a gap are refused for the missing
    // layer, while three complete ones are refused for their number. Layers are numbered from 1 in
    // the messages.
    const row rows[] = {
        {nullptr, two, 2, "# ERROR: extractResDevice: a layer it needs is missing (did an earlier operation fail?)\n"},
        {rec, two, 0, "# ERROR: RES device must have 1 or 2 terminal layers, 0 given!\n"},
        {rec, three, 3, "# ERROR: RES device must have 1 or 2 terminal layers, 3 given!\n"},
        {rec, holed, 3, "# ERROR: extractResDevice: terminal layer 3 is missing (did an earlier operation fail?)\n"},
        {rec, unnamedBulk, 2, "# ERROR: extractResDevice: terminal layer 2 (bulk) has no pin name\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractResDevice("rpoly", r.rec, r.terms, r.n, nullptr, 0, nullptr, 0);
        // Comparing the whole log also proves that a refusal ends the call: a second complaint
        // would fail the test.
        EXPECT_EQ(allMessages(), r.message);
    }
    EXPECT_EQ(ex(), nullptr);

    log.clear();
    // The terminal file is required, unlike the bulk file, which may be null.
    extractRes("rpoly", rec, nullptr, nullptr);
    EXPECT_EQ(allMessages(), "# ERROR: extractRes: a layer it needs is missing (did an earlier operation fail?)\n");
    // Both forms name the fixed entry when a load fails, the optional bulk
    // file included.
    extractRes("rpoly", rec, m, unloadable());
    // A failed load is raised as a Python error and not logged, so it is fetched after each call
    // before the next one is made.
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractRes!");
    extractResDevice("rpoly", unloadable(), two, 1, nullptr, 0, nullptr, 0);
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractRes!");
    EXPECT_EQ(ex(), nullptr);
}

// Calls the measure directly, without shapes or a view. The body's end edge must lie wholly within
// an edge of the terminal: 0 to 20 fits in -10 to 30 but not in 5 to 15.
TEST_F(resTest, widthAndLengthOfOneEnd)
{
    struct row {
        const char* what;
        ring body;
        ring end;
        int width;
        int length;
    };
    // Edges are cut to whole units one by one: the slanted body's sides are 14.14 and 98.99, taken
    // as 14 and 98, so the length is 112 - 14 = 98. In the last row half the perimeter less the
    // width is 4294967295, beyond an int.
    const row rows[] = {
        {"no end", boxRing(0, 0, 100, 20), {}, extractRecogniser::kUnmeasured, 120 - extractRecogniser::kUnmeasured},
        {"end wider than the body", boxRing(0, 0, 100, 20), boxRing(100, -10, 120, 30), 20, 100},
        {"end narrower than the body", boxRing(0, 0, 100, 20), boxRing(100, 5, 120, 15), extractRecogniser::kUnmeasured,
         120 - extractRecogniser::kUnmeasured},
        {"slanted, on the line", {{0, 0}, {10, -10}, {80, 60}, {70, 70}}, {{10, -10}, {20, 0}, {0, 20}, {-10, 10}},
         14, 98},
        // Equal slopes and ranges within, but one unit off the line.
        {"slanted, one unit off the line", {{0, 0}, {10, -10}, {80, 60}, {70, 70}},
         {{11, -10}, {21, 0}, {1, 20}, {-10, 11}}, extractRecogniser::kUnmeasured, 0},
        // Across the whole coordinate range the length exceeds an int: it
        // stops at the largest one instead of wrapping negative.
        {"longer than an int", boxRing(INT_MIN, 0, INT_MAX, 20), boxRing(INT_MAX - 10, -10, INT_MAX, 30), 20,
         INT_MAX},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<int> x, y, tx, ty;
        for (auto [px, py] : r.body) {
            x.push_back(px);
            y.push_back(py);
        }
        for (auto [px, py] : r.end) {
            tx.push_back(px);
            ty.push_back(py);
        }
        int width = 0, length = 0;
        // Without an end the count is 0 and data() may be null, so the terminal's arrays must not
        // be read.
        extractResBase::getCoincidentEdges(x.data(), y.data(), unsigned(x.size()), tx.data(), ty.data(),
                                           unsigned(tx.size()), width, length);
        EXPECT_EQ(width, r.width);
        // A length means nothing without a width, so the lengths given in the unmeasured rows are
        // not compared.
        if (r.width != extractRecogniser::kUnmeasured) {
            EXPECT_EQ(length, r.length);
        }
    }
}

} // namespace
