// MOS capacitor recognition: area and perimeter of the region, the gate and
// source/drain terminals with their shortfalls, the bulk rule, and the
// list-driven form's names and refusals.

#include "device_support.h"

#include "db_Path.h"
#include "db_PathStyle.h"
#include "extractMosCapDeviceReporter.h"

namespace {

// Checks MOS capacitor recognition on a 10 x 10 um region: gate, diffusion and sometimes bulk
// shapes are drawn, extractMosCap or extractMosCapDevice is run on the region, and pins,
// properties, warnings and markers are compared. The area and perimeter come from the region's
// outline but are set only when a gate terminal was connected. Shape counts are checked apart from
// nets, so a shape without a net can leave a pin open with no warning. The perimeter helper is
// also called directly with bare outlines.
class mosCapTest : public deviceFixture {
protected:
    // The 10 x 10 um region under a gate shape "g".
    drcEdgeFile* region() { return recognition({boxRing(0, 0, 10000, 10000)}); }
};

TEST_F(mosCapTest, areaAndPerimeterOfTheRegion)
{
    save({boxPart(-1000, -1000, 11000, 11000, "g")}, poly);
    // This diffusion only touches the region's right side at x = 10000; the searched box reaches
    // 10001 and so includes it.
    save({boxPart(10000, 0, 12000, 10000, "sd")}, diff);
    extractMosCap("ncap", region(), layerFile(poly), layerFile(diff), nullptr);
    const deviceData d = only();
    // 10000 x 10000 square nanometres are 1e8, or 1e-10 square metres, and the four sides add up
    // to 40000 nm, or 4e-05 m.
    EXPECT_EQ(d.prop("area"), "1e-10");
    EXPECT_EQ(d.prop("pj"), "4e-05");
    EXPECT_EQ(d.pin("G"), "g");
    EXPECT_EQ(d.pin("S"), "sd");
    EXPECT_EQ(d.name[0], 'C');
    EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();

    struct row {
        const char* what;
        std::vector<int> x, y;
        double area, perimeter;
    };
    // The area is signed, positive for a counter-clockwise outline and negative for a clockwise
    // one. The perimeter is added to what the variable already holds, here 5: the triangle has
    // sides 30, 40 and 50, which gives 5 + 120, and an area of 30 x 40 / 2 = 600.
    const row rows[] = {
        {"counter-clockwise", {0, 10000, 10000, 0}, {0, 0, 10000, 10000}, 1e8, 5 + 4e4},
        {"clockwise", {0, 0, 10000, 10000}, {0, 10000, 10000, 0}, -1e8, 5 + 4e4},
        {"triangle", {0, 30, 0}, {0, 0, 40}, 600, 5 + 120},
        {"empty: the perimeter is left", {}, {}, 0, 5},
    };
    for (const row& r : rows) {
        // The area starts at -1 to show that it is overwritten, even by the empty outline's 0.
        double area = -1, perimeter = 5;
        extractAreaDeviceBase::getAreaPerimeter(r.x.data(), r.y.data(), unsigned(r.x.size()), area, perimeter);
        EXPECT_DOUBLE_EQ(area, r.area) << r.what;
        EXPECT_DOUBLE_EQ(perimeter, r.perimeter) << r.what;
    }
}

TEST_F(mosCapTest, terminalShortfalls)
{
    struct row {
        const char* what;
        std::vector<namedPart> gates;
        std::vector<namedPart> diffs;
        const char* gate;     // null: no G and no area
        const char* source;   // null: no S
        const char* warning;  // null: none
        const char* reason;   // null: no marker
    };
    // Two gate shapes give a warning and a marker although they share a net, but the device still
    // gets its pin and area. Two diffusions are accepted in silence, as the source and drain of
    // one capacitor. The net-less gate counts as a shape, so nothing is reported, yet there is no
    // G and hence no area.
    const row rows[] = {
        {"two gate shapes", {boxPart(-1000, -1000, 11000, 11000, "g1"), boxPart(-2000, -2000, 12000, 12000, "g1")},
         {boxPart(10000, 0, 12000, 10000, "sd")}, "g1", "sd",
         "# WARNING: MOS capacitor ncap has 2 gate shapes, 1 expected at (-1 -1) (10001 10001)!\n",
         "MOScap device should have 1 gate terminal"},
        // Saved shapes always have nets: this gate is drawn without one below.
        {"a net-less gate is passed over", {},
         {boxPart(10000, 0, 12000, 10000, "sd")}, nullptr, "sd", nullptr, nullptr},
        {"no diffusion", {boxPart(-1000, -1000, 11000, 11000, "g")}, {boxPart(50000, 0, 52000, 1000, "far")}, "g",
         nullptr, "# WARNING: MOScap ncap has 0 S/D shapes, 1 expected at (-1 -1) (10001 10001)!\n",
         "MOScap device should have 1 S/D terminal"},
        {"source and drain: the first with a net", {boxPart(-1000, -1000, 11000, 11000, "g")},
         {boxPart(10000, 0, 12000, 10000, "sd"), boxPart(-2000, 0, 0, 10000, "sd")}, "g", "sd", nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        // An empty gate list stands for the net-less gate, which is drawn directly into the view.
        if (r.gates.empty())
            lib->dbOpenCellView("top", "extracted", 'a')->dbCreateRect(cdb::Rect(-1000, -1000, 11000, 11000), poly,
                                                                     true);
        else
            save(r.gates, poly);
        save(r.diffs, diff);
        extractMosCap("ncap", region(), layerFile(poly), layerFile(diff), nullptr);
        const deviceData d = only();
        EXPECT_EQ(d.pin("G"), r.gate ? r.gate : "<none>");
        EXPECT_EQ(d.props.count("area"), r.gate ? 1u : 0u);
        EXPECT_EQ(d.props.count("pj"), r.gate ? 1u : 0u);
        EXPECT_EQ(d.pin("S"), r.source ? r.source : "<none>");
        if (r.warning) {
            EXPECT_TRUE(logged(r.warning)) << allMessages();
        } else {
            // This fragment is part of both count warnings, so it rules out either one.
            EXPECT_FALSE(logged("1 expected")) << allMessages();
        }
        // The whole set is compared, so an extra marker fails as well.
        EXPECT_EQ(markerReasons(ex()),
                  r.reason ? std::multiset<std::string>{r.reason} : std::multiset<std::string>{});
    }
}

TEST_F(mosCapTest, bulkShapes)
{
    // A path on the bulk layer counts without being examined.
    save({boxPart(-1000, -1000, 11000, 11000, "g")}, poly);
    save({boxPart(10000, 0, 12000, 10000, "sd")}, diff);
    cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
    // With a width of 200 the path covers only y = 4900 to 5100, far less than the region, and
    // still supplies the bulk net.
    int xs[] = {-2000, 12000}, ys[] = {5000, 5000};
    cdb::path* path = view->dbCreatePath(xs, ys, 2, well, 200, db_PathStyle(0), 0, 0);
    ASSERT_NE(path, nullptr);
    path->setNet(view->dbCreateNet("sub"), false);
    extractMosCap("ncap", region(), layerFile(poly), layerFile(diff), layerFile(well));
    EXPECT_EQ(only().pin("B"), "sub");
    EXPECT_TRUE(logged("# WARNING: Object type PATH not yet handled in extractMosCap!\n")) << allMessages();
    EXPECT_TRUE(markersIn(ex()).empty());

    // The list-driven form: record 2's first name; a rectangle beside the
    // region does not count.
    for (bool covering : {true, false}) {
        SCOPED_TRACE(covering);
        restart();
        save({boxPart(-1000, -1000, 11000, 11000, "g")}, poly);
        save({boxPart(10000, 0, 12000, 10000, "sd")}, diff);
        // The second rectangle starts at y = 5000 and so covers only the upper half of the region.
        save({covering ? boxPart(-5000, -5000, 15000, 15000, "nw") : boxPart(-5000, 5000, 15000, 15000, "nw")}, well);
        char g[] = "GATE", s[] = "DIFF", b[] = "WELL";
        char* gn[] = {g};
        char* sn[] = {s};
        char* bn[] = {b};
        termLayers terms[] = {{layerFile(poly), gn, 1}, {layerFile(diff), sn, 1}, {layerFile(well), bn, 1}};
        // The name ncap was used above with the pins G, S and B; a name of its own lets the dummy
        // master take the record names GATE, DIFF and WELL.
        extractMosCapDevice("ncapw", region(), terms, 3, nullptr, 0, nullptr, 0);
        const deviceData d = only();
        EXPECT_EQ(d.pin("GATE"), "g");
        EXPECT_EQ(d.pin("DIFF"), "sd");
        EXPECT_EQ(d.pin("WELL"), covering ? "nw" : "<none>");
        // The warning must appear exactly when the well does not cover the region, so both
        // directions are checked in one line.
        EXPECT_EQ(logged("# WARNING: MosCap ncapw has 0 bulk terminal shapes, 1 expected at (-1 -1) (10001 10001)!\n"),
                  !covering)
            << allMessages();
        EXPECT_EQ(markerReasons(ex()).count("MosCap device does not have exactly 1 bulk terminal"), covering ? 0u : 1u);
    }
}

TEST_F(mosCapTest, theListDrivenFormWithoutGateOrDiffusionNames)
{
    save({boxPart(-1000, -1000, 11000, 11000, "g")}, poly);
    save({boxPart(10000, 0, 12000, 10000, "sd")}, diff);
    // Records without names are accepted for gate and diffusion, unlike for bulk, which
    // entryRefusals covers.
    termLayers terms[] = {{layerFile(poly), nullptr, 0}, {layerFile(diff), nullptr, 0}};
    measureParam params[] = {{"corners", "corners", nullptr, 0, false, nullptr}};
    extractMosCapDevice("ncap", region(), terms, 2, params, 1, nullptr, 0);
    const deviceData d = only();
    EXPECT_TRUE(d.pins.empty());
    // With no gate name no gate is connected, and the area goes with it; the requested corner
    // count is measured all the same.
    EXPECT_EQ(d.props.count("area"), 0u);
    EXPECT_EQ(d.prop("corners"), "4");
    EXPECT_TRUE(logged("# WARNING: Found 0 gate terminal shapes, only 0 terms specified.\n")) << allMessages();
    EXPECT_TRUE(logged("# WARNING: Found 0 S/D terminal shapes, only 0 terms specified.\n")) << allMessages();
}

TEST_F(mosCapTest, entryRefusals)
{
    drcEdgeFile* rec = region();
    drcEdgeFile* p = layerFile(poly);
    char a[] = "G";
    char* names[] = {a};
    // The records share one layer file and name, as only their number and the bulk name matter to
    // these refusals.
    termLayers four[] = {{p, names, 1}, {p, names, 1}, {p, names, 1}, {p, names, 1}};
    termLayers unnamedBulk[] = {{p, names, 1}, {p, names, 1}, {p, nullptr, 0}};
    struct row {
        termLayers* terms;
        int n;
        const char* message;
    };
    const row rows[] = {
        {four, 1, "# ERROR: MosCap device must have 2 or 3 terminal layers, 1 given!\n"},
        {four, 4, "# ERROR: MosCap device must have 2 or 3 terminal layers, 4 given!\n"},
        {unnamedBulk, 3, "# ERROR: extractMosCapDevice: terminal layer 3 (bulk) has no pin name\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractMosCapDevice("ncap", rec, r.terms, r.n, nullptr, 0, nullptr, 0);
        // An exact match, so no second message may follow the refusal.
        EXPECT_EQ(allMessages(), r.message);
    }
    log.clear();
    extractMosCap("ncap", rec, p, nullptr, nullptr);
    EXPECT_EQ(allMessages(), "# ERROR: extractMosCap: a layer it needs is missing (did an earlier operation fail?)\n");
    // The bulk layer may be null, but one that is given has to load.
    extractMosCap("ncap", rec, p, p, unloadable());
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractMosCap!");
    // The calls must fail before an extracted view is created.
    EXPECT_EQ(ex(), nullptr);
}

} // namespace
