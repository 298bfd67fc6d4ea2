// Bipolar recognition: terminals found by their own vertices in the
// recognition polygon, area and perimeter with the emitter, the enclosing
// bulk figure, and the list-driven form's names and refusals.

#include "device_support.h"

#include <cmath>

#include "geom_EdgeLayer.h"

#include "extractBjtBase.h"
#include "extractBjtDeviceReporter.h"
#include "extractBjtReporter.h"

namespace {

// Draws small bipolar layouts and checks what recognition makes of them: pins, properties, log
// lines and markers. Emitter figures lie on poly, base on diff, collector on metal and bulk on
// well, while rec holds the recognition region. A test draws the layers, sets rec, runs extractBjt
// or extractBjtDevice and reads the single result back with only(). Tests with several layouts
// call restart() between them and then build both figures and rec again. The area routine and the
// point buffers are tested directly, without a run.
class bjtTest : public deviceFixture {
protected:
    // The recognition square (0,0)-(1000,1000) with an emitter inside it, a
    // base around the emitter and a collector reaching in at one corner.
    void squareLayout()
    {
        save({boxPart(400, 400, 600, 600, "e")}, poly);
        save({boxPart(200, 200, 800, 800, "b")}, diff);
        // Of this box's corners only (100,100) lies inside the square, so the collector connects
        // through a single vertex.
        save({boxPart(-500, -500, 100, 100, "c")}, metal);
        rec = recognition({boxRing(0, 0, 1000, 1000)});
    }
    void runBjt(const char* name, bool withBulk)
    {
        // A null bulk file means that no bulk terminal is wanted. That differs from passing well
        // with nothing drawn on it, which brings a warning.
        extractBjt(name, rec, layerFile(poly), layerFile(diff), layerFile(metal),
                   withBulk ? layerFile(well) : nullptr);
    }

    // Must be set before runBjt, and set again after restart().
    drcEdgeFile* rec = nullptr;
};

TEST_F(bjtTest, theSquareGivesPinsAreaAndPerimeter)
{
    squareLayout();
    // The counter is static and other tests advance it too, so the expected name is built from its
    // value before the run, not from a fixed number.
    const int first = extractBjtReporter::m_count;
    runBjt("npn", false);
    const deviceData d = only();
    EXPECT_EQ(d.name, "Q" + std::to_string(first));
    EXPECT_EQ(d.pin("E"), "e");
    EXPECT_EQ(d.pin("B"), "b");
    EXPECT_EQ(d.pin("C"), "c");
    EXPECT_EQ(d.pin("S"), "<none>");
    // 1000 x 1000 database units of 1 nm.
    EXPECT_EQ(d.prop("area"), "1e-12");
    // Four sides of 1000 nm make 4000 nm, or 4e-06 m.
    EXPECT_EQ(d.prop("pj"), "4e-06");
    EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();
    EXPECT_FALSE(logged("bulk")) << allMessages();
    // Without a bulk layer the dummy master has no "S".
    cdb::cellView* master = lib->dbFindCellViewByName("npn", "layout");
    // Stops the test here, because the next lines dereference master.
    ASSERT_NE(master, nullptr);
    EXPECT_STREQ(master->dbGetStringProp("type"), "bjt");
    for (const char* pin : {"E", "B", "C"})
        EXPECT_NE(master->dbFindNetByName(pin), nullptr) << pin;
    EXPECT_EQ(master->dbFindNetByName("S"), nullptr);
}

// Terminals reach the device by one of their own vertices: a bar crossing
// the polygon with none inside does not, however much it overlaps.
TEST_F(bjtTest, terminalsReachTheDeviceByTheirOwnVertices)
{
    // One layout with the nets expected on its two pins. An empty messages string also requires
    // that the run leaves no marker.
    struct row {
        const char* what;
        std::vector<namedPart> emitters;
        std::vector<namedPart> collectors;
        const char* emitterPin;
        const char* collectorPin;
        const char* messages; // expected in the log, or ""
    };
    // The bar's corners lie at x = -100 and x = 1100, all outside 0 to 1000, so it gives no pin.
    // It still counts as a terminal shape: alone it brings no shortage warning, and beside a real
    // emitter the warning says 2. The count is thus of figures meeting the search box, the region
    // grown by one unit to (-1,-1)-(1001,1001). The collector starting at x = 1001 shows the same,
    // being counted but left without a pin.
    const row rows[] = {
        {"a bar crossing", {boxPart(-100, 400, 1100, 600, "bar")}, {boxPart(-500, -500, 100, 100, "c")}, "<none>",
         "c", ""},
        {"the bar and one inside", {boxPart(-100, 400, 1100, 600, "bar"), boxPart(100, 100, 200, 200, "e")},
         {boxPart(-500, -500, 100, 100, "c")}, "e", "c",
         "# WARNING: BJT npn has 2 emitter terminal shapes, 1 expected at (-1 -1) (1001 1001)!\n"},
        {"no emitter, no collector", {}, {}, "<none>", "<none>",
         "# WARNING: BJT npn has 0 emitter terminal shapes, 1 expected at (-1 -1) (1001 1001)!\n"
         "# WARNING: BJT npn has 0 collector terminal shapes, 1 expected at (-1 -1) (1001 1001)!\n"},
        {"a collector touching the box only", {boxPart(100, 100, 200, 200, "e")},
         {boxPart(1001, 0, 1500, 500, "far")}, "e", "<none>", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Has to come before the drawing: each row needs an empty layout, and only() needs a
        // single device.
        restart();
        if (!r.emitters.empty())
            save(r.emitters, poly);
        save({boxPart(200, 200, 800, 800, "b")}, diff);
        if (!r.collectors.empty())
            save(r.collectors, metal);
        rec = recognition({boxRing(0, 0, 1000, 1000)});
        runBjt("npn", false);
        const deviceData d = only();
        EXPECT_EQ(d.pin("E"), r.emitterPin);
        EXPECT_EQ(d.pin("C"), r.collectorPin);
        EXPECT_EQ(d.pin("B"), "b");
        // Area and perimeter come only with the emitter pin.
        EXPECT_EQ(d.props.count("area"), std::string(r.emitterPin) == "<none>" ? 0u : 1u);
        EXPECT_EQ(d.props.count("pj"), d.props.count("area"));
        if (*r.messages)
            EXPECT_TRUE(logged(r.messages)) << allMessages();
        else
            EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();
    }
}

// Bulk figures are counted by another rule than emitters and collectors: one that merely meets the
// region is not counted at all.
TEST_F(bjtTest, theBulkFigureMustEncloseTheDevice)
{
    struct row {
        const char* what;
        std::vector<namedPart> bulk;
        const char* pin;
        int warned; // -1: no warning, else the count in it
    };
    // In the first row the touching box would make two shapes if it counted, but no warning is
    // expected. In the second the box covers a quarter of the square and the count is still 0. The
    // polygon has one corner cut off, from (-1000,3000) to (-2000,1500), well clear of the square,
    // so enclosure must also work for a figure that is not a rectangle.
    const row rows[] = {
        {"enclosing and touching", {boxPart(-2000, -2000, 3000, 3000, "sub"), boxPart(1001, 0, 1500, 500, "t")},
         "sub", -1},
        {"overlapping only", {boxPart(500, 500, 1500, 1500, "t")}, "<none>", 0},
        {"none", {}, "<none>", 0},
        {"polygon enclosing", {{{{{-2000, -2000}, {3000, -2000}, {3000, 3000}, {-1000, 3000}, {-2000, 1500}}}, "sub"}},
         "sub", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        squareLayout();
        // With nothing saved the well layer is still passed to the run, so the missing bulk has to
        // be reported.
        if (!r.bulk.empty())
            save(r.bulk, well);
        runBjt("npn", true);
        const deviceData d = only();
        EXPECT_EQ(d.pin("S"), r.pin);
        if (r.warned < 0) {
            EXPECT_FALSE(logged("bulk terminal shapes")) << allMessages();
        } else {
            EXPECT_TRUE(logged("# WARNING: BJT npn has " + std::to_string(r.warned)
                               + " bulk terminal shapes, 1 expected at (-1 -1) (1001 1001)!\n"))
                << allMessages();
            EXPECT_EQ(markerReasons(ex()).count("BJT device does not have exactly 1 bulk terminal"), 1u);
        }
    }
}

TEST_F(bjtTest, theListDrivenFormNamesPinsFromItsRecords)
{
    squareLayout();
    save({boxPart(-2000, -2000, 3000, 3000, "sub")}, well);
    // The name tables hold char pointers, which cannot point at string literals, hence the
    // writable arrays.
    char e[] = "EM", b[] = "BA", c[] = "CO", s[] = "SUB", spare[] = "X";
    // Two names for one emitter figure: the first is used and "X" must not turn up as a pin.
    char* eNames[] = {e, spare};
    char* bNames[] = {b};
    char* cNames[] = {c};
    char* sNames[] = {s};
    // The position in the list decides the role: emitter, base, collector and then the optional
    // bulk.
    termLayers terms[] = {{layerFile(poly), eNames, 2}, {layerFile(diff), bNames, 1},
                          {layerFile(metal), cNames, 1}, {layerFile(well), sNames, 1}};
    // The list-driven class numbers its devices from a counter of its own.
    const int first = extractBjtDeviceReporter::m_count;
    extractBjtDevice("qlist", rec, terms, 4, nullptr, 0, nullptr, 0);
    const deviceData d = only();
    EXPECT_EQ(d.name, "Q" + std::to_string(first));
    EXPECT_EQ(d.pin("EM"), "e");
    EXPECT_EQ(d.pin("BA"), "b");
    EXPECT_EQ(d.pin("CO"), "c");
    EXPECT_EQ(d.pin("SUB"), "sub");
    EXPECT_EQ(d.pin("X"), "<none>");
    EXPECT_EQ(d.prop("area"), "1e-12");

    // An emitter record without names: a warning instead of the pin and the
    // parameters.
    restart();
    squareLayout();
    // The name array is the same as before. It is the count of 0 that makes the record unnamed.
    // Base and collector keep their names, so the base pin must survive the emitter's failure.
    termLayers unnamed[] = {{layerFile(poly), eNames, 0}, {layerFile(diff), bNames, 1}, {layerFile(metal), cNames, 1}};
    extractBjtDevice("qlist", rec, unnamed, 3, nullptr, 0, nullptr, 0);
    const deviceData bare = only();
    EXPECT_TRUE(logged("# WARNING: Found 0 emitter terminal shapes, only 0 terms specified.\n")) << allMessages();
    EXPECT_EQ(bare.props.count("area"), 0u);
    EXPECT_EQ(bare.pin("BA"), "b");

    // No collector: the list-driven class's own words.
    restart();
    save({boxPart(400, 400, 600, 600, "e")}, poly);
    save({boxPart(200, 200, 800, 800, "b")}, diff);
    rec = recognition({boxRing(0, 0, 1000, 1000)});
    // The collector layer is listed and named but has no figure on it, so the run goes ahead and
    // warns instead of refusing the record.
    termLayers noCollector[] = {{layerFile(poly), eNames, 1}, {layerFile(diff), bNames, 1},
                                {layerFile(metal), cNames, 1}};
    extractBjtDevice("qlist", rec, noCollector, 3, nullptr, 0, nullptr, 0);
    EXPECT_EQ(only().pin("CO"), "<none>");
    EXPECT_TRUE(logged("# WARNING: BJT qlist has 0 collector terminal shapes, at least 1 expected at (-1 -1) (1001 1001)!\n"))
        << allMessages();
    EXPECT_EQ(markerReasons(ex()).count("BJT device should have at least 1 collector terminal"), 1u);
}

TEST_F(bjtTest, theListDrivenFormRefusesBadRecordsBeforeLoading)
{
    rec = recognition({boxRing(0, 0, 1000, 1000)});
    drcEdgeFile* p = layerFile(poly);
    char g[] = "E";
    char* names[] = {g};
    // Holds two records only. The row that claims three passes a null recognition layer, so that
    // refusal must come before any record is read, or the call would run past the array.
    termLayers two[] = {{p, names, 1}, {p, names, 1}};
    termLayers unnamedBulk[] = {{p, names, 1}, {p, names, 1}, {p, names, 1}, {p, nullptr, 0}};
    termLayers five[] = {{p, names, 1}, {p, names, 1}, {p, names, 1}, {p, names, 1}, {p, names, 1}};
    termLayers holed[] = {{p, names, 1}, {p, names, 1}, {nullptr, names, 1}};
    struct row {
        drcEdgeFile* rec;
        termLayers* terms;
        int n;
        const char* message;
    };
    // Layer numbers in the messages count from 1: the null entry at index 2 is reported as
    // terminal layer 3.
    const row rows[] = {
        {nullptr, two, 3, "# ERROR: extractBjtDevice: a layer it needs is missing (did an earlier operation fail?)\n"},
        {rec, two, 0, "# ERROR: BJT device must have 3 or 4 terminal layers, 0 given!\n"},
        {rec, two, 2, "# ERROR: BJT device must have 3 or 4 terminal layers, 2 given!\n"},
        {rec, five, 5, "# ERROR: BJT device must have 3 or 4 terminal layers, 5 given!\n"},
        {rec, holed, 3, "# ERROR: extractBjtDevice: terminal layer 3 is missing (did an earlier operation fail?)\n"},
        {rec, unnamedBulk, 4, "# ERROR: extractBjtDevice: terminal layer 4 (bulk) has no pin name\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractBjtDevice("npn", r.rec, r.terms, r.n, nullptr, 0, nullptr, 0);
        // Compares the whole log, so a refused call may print its one message and nothing else.
        EXPECT_EQ(allMessages(), r.message);
    }
    // None of the refusals may have created the extracted view.
    EXPECT_EQ(ex(), nullptr);
    log.clear();
    // The collector is the missing layer here. The null bulk after it is allowed.
    extractBjt("npn", rec, p, p, nullptr, nullptr);
    EXPECT_EQ(allMessages(), "# ERROR: extractBjt: a layer it needs is missing (did an earlier operation fail?)\n");
    // Both forms name the fixed entry when a load fails, the optional bulk
    // file included.
    extractBjt("npn", rec, p, p, p, unloadable());
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractBjt!");
    // The count of 4 uses the first four records of five, which are valid, so only the recognition
    // file can fail.
    extractBjtDevice("npn", unloadable(), five, 4, nullptr, 0, nullptr, 0);
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractBjt!");
    EXPECT_EQ(ex(), nullptr);
}

// Area is overwritten by each call and perimeter is added to, so the expected perimeters depend on
// the order of the calls.
TEST_F(bjtTest, areaIsSignedAndPerimeterAccumulates)
{
    const int x[] = {0, 30, 30, 0}, y[] = {0, 0, 40, 40};
    const int rx[] = {0, 0, 30, 30}, ry[] = {0, 40, 40, 0};
    const int tx[] = {0, 30, 0}, ty[] = {0, 0, 40};
    double area = 7, perimeter = 1;
    // A 30 by 40 rectangle: the starting area of 7 is replaced by 1200, and its perimeter of 140
    // is added to the starting 1.
    extractBjtBase::getAreaPerimeter(x, y, 4, area, perimeter);
    EXPECT_EQ(area, 1200);
    EXPECT_EQ(perimeter, 141);
    // The same corners in the opposite direction turn the area's sign, while the perimeter still
    // grows by 140.
    extractBjtBase::getAreaPerimeter(rx, ry, 4, area, perimeter);
    EXPECT_EQ(area, -1200);
    EXPECT_EQ(perimeter, 281);
    // Sides of 30, 50 and 40 add 120 to 281, which also covers a slanted edge and the closing
    // edge.
    extractBjtBase::getAreaPerimeter(tx, ty, 3, area, perimeter);
    EXPECT_EQ(area, 600);
    EXPECT_EQ(perimeter, 401);
    // With no points the area becomes 0 and the perimeter keeps its value.
    extractBjtBase::getAreaPerimeter(x, y, 0, area, perimeter);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(perimeter, 401);
}

// A hole of a recognition polygon is no device: only the outer ring counts.
TEST_F(bjtTest, aHoleGivesAnErrorAndNoDevice)
{
    // The emitter lies between the outer ring and the hole, so the outer ring makes a normal
    // device.
    save({boxPart(50, 50, 60, 60, "e")}, poly);
    rec = netFile({{{boxRing(0, 0, 300, 300), {{100, 100}, {100, 200}, {200, 200}, {200, 100}}}, ""}}, -1);
    const int first = extractBjtReporter::m_count;
    runBjt("npn", false);
    // One step for two rings: the hole must not use up a device number.
    EXPECT_EQ(extractBjtReporter::m_count, first + 1);
    EXPECT_TRUE(logged("# ERROR: BJT recognition regions should contain no holes! (1st  rec region coord = (100 100))\n"))
        << allMessages();
}

// The point buffers start at 16 entries and double only for a figure that
// would fill them.
TEST_F(bjtTest, buffersStartSmallAndGrowByDoubling)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    // One empty layer can stand for all the terminals, since nothing is recognised here and only
    // the buffers are exercised.
    extractBjtReporter recogniser(cv, &layer, &layer, &layer, &layer, nullptr, "npn");
    EXPECT_EQ(recogniser.bufSize(), 16u);
    // Puts n points on a circle of radius 1000, large enough that rounding to integers keeps up to
    // 40 of them distinct.
    const auto polygonOf = [&](unsigned n) {
        std::vector<int> x, y;
        for (unsigned i = 0; i < n; ++i) {
            x.push_back(int(std::lround(1000 * std::cos(6.283185307 * i / n))));
            y.push_back(int(std::lround(1000 * std::sin(6.283185307 * i / n))));
        }
        return cv->dbCreatePolygon(x.data(), y.data(), n, poly, false);
    };
    // One recogniser takes all three figures, so the size carries over: 15 points fit in 16, 16
    // points would fill it and double it to 32, and 40 points double that to 64.
    for (const auto& [points, size] : {std::pair<unsigned, unsigned>{15, 16}, {16, 32}, {40, 64}}) {
        const auto* figure = polygonOf(points);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(recogniser.fillBuf(figure), points);
        EXPECT_EQ(recogniser.bufSize(), size) << points;
    }
}

} // namespace
