// MOS recognition: channel width and length of straight and bent gates,
// source and drain by the device type, extents and areas, bulk coverage and
// the isolation distance, the list-driven form's names and refusals, and
// the edge geometry under them.

#include "device_support.h"

#include "extractMOSBase.h"
#include "extractMOSDeviceReporter.h"
#include "extractMOSReporter.h"

namespace {

// Checks transistor recognition on small drawn layouts: a test saves gate, diffusion and well
// shapes, sets the recognition region in rec, runs extractMOS or extractMOSDevice, and reads the
// resulting device, the log and the markers back. The region must be set before runMOS, which
// takes it from the fixture. Coordinates are in nanometres and properties in metres, so 400 reads
// as 4e-07. The box in the messages is the region's box grown by one unit, (-1 -1) (101 401) for
// the usual region. Some tests need no layout and call the static geometry and name functions
// directly.
class mosTest : public deviceFixture {
protected:
    // One straight transistor: the gate region (0,0)-(100,400) under a
    // vertical gate strip, source/drain (-200,0)-(0,400) and (100,0)-(300,400).
    void straightLayout(const std::string& left, const std::string& right)
    {
        // The strip runs 100 past the region at both ends, so only the region's vertical sides, x
        // = 0 and x = 100, lie on gate edges.
        save({boxPart(0, -100, 100, 500, "g")}, poly);
        save({boxPart(-200, 0, 0, 400, left), boxPart(100, 0, 300, 400, right)}, diff);
        rec = recognition({boxRing(0, 0, 100, 400)});
    }
    // The nets of the source/drain figures around that region, in the
    // view's search order (which decides the first terminal).
    std::vector<std::string> sdOrder()
    {
        std::vector<std::string> names;
        dbObjList<cdb::dbObj> found;
        // The box is the region grown by one unit, so that it overlaps the diffusions, which only
        // touch the region at x = 0 and x = 100.
        ex()->dbGetOverlaps(found, cdb::Rect(-1, -1, 101, 401), diff, false, false, false);
        for (cdb::dbObj* f : found)
            if (f->getNet())
                names.push_back(f->getNet()->name());
        return names;
    }
    // straightLayout with `first` on the figure the search gives first.
    void orderedLayout(const std::string& first, const std::string& second)
    {
        straightLayout(first, second);
        // The search order is not known beforehand, so it is read back from a first drawing. If
        // the other figure comes first, the view is dropped and drawn again with the nets swapped;
        // without the drop, both sets of diffusions would lie on top of each other.
        if (sdOrder().front() != first) {
            lib->dbDeleteCellView("top", "extracted", false, true);
            straightLayout(second, first);
        }
        // A failed ASSERT leaves only this helper, and the calling test still goes on.
        ASSERT_EQ(sdOrder(), (std::vector<std::string>{first, second}));
    }
    // A bulk or isolation layer that is not asked for is passed as null, which extractMOS accepts,
    // unlike a null diffusion layer.
    void runMOS(const char* name, bool withBulk = false, bool withIso = false)
    {
        extractMOS(name, rec, layerFile(poly), layerFile(diff), withBulk ? layerFile(well) : nullptr,
                   withIso ? layerFile(iso) : nullptr);
    }

    // The region runMOS works on; null until a test or straightLayout sets it, and set anew when
    // the layout is drawn again.
    drcEdgeFile* rec = nullptr;
};

TEST_F(mosTest, aStraightGateGivesWidthLengthAndSourceDrainGeometry)
{
    orderedLayout("OUT", "IN");
    runMOS("nch");
    const deviceData d = only();
    // Two shared sides of 400 add up to 800, and half of that is the width; the sides lie 100
    // apart, which is the length.
    EXPECT_EQ(d.prop("w"), "4e-07");
    EXPECT_EQ(d.prop("l"), "1e-07");
    EXPECT_EQ(d.pin("G"), "g");
    EXPECT_EQ(d.pin("S"), "OUT");
    EXPECT_EQ(d.pin("D"), "IN");
    // Both diffusions reach 200 away from the gate, one from 0 to -200 and the other from 100 to
    // 300.
    EXPECT_EQ(d.prop("sa"), "2e-07");
    EXPECT_EQ(d.prop("sb"), "2e-07");
    // 200 x 400 each, the whole perimeter but the gate side, 0.5 squares.
    EXPECT_EQ(d.prop("as"), "8e-14");
    // 200 + 400 + 200 = 800, and for nrs 200 / 400 = 0.5.
    EXPECT_EQ(d.prop("ps"), "8e-07");
    EXPECT_EQ(d.prop("nrs"), "0.5");
    EXPECT_EQ(d.prop("ad"), "8e-14");
    EXPECT_EQ(d.prop("nrd"), "0.5");
    // No bulk or isolation layer was passed, so there is nothing to measure this distance to.
    EXPECT_EQ(d.props.count("sc"), 0u);
    EXPECT_TRUE(markersIn(ex()).empty());
}

TEST_F(mosTest, theDeviceTypeDecidesTheSource)
{
    // The nets first and second are in search order; source is the net expected on S, and the
    // other one must be on D.
    struct row {
        const char* device;
        const char* first;
        const char* second;
        const char* source;
    };
    // A p type prefers a supply net as its source and an n type a ground net, with the leading
    // letter in either case. Where both nets qualify or neither does, the first one found stays
    // the source: vcc_1 before avdd, and OUT before vdd for nch. The uch row has a ground net in
    // second place and still keeps OUT, so the ground rule does not reach it.
    const row rows[] = {
        {"pch", "OUT", "vdd", "vdd"}, {"nch", "OUT", "vdd", "OUT"}, {"Nch", "OUT", "gnd", "gnd"},
        {"Pch", "vcc_1", "avdd", "vcc_1"}, {"nfet", "VSS", "GND", "VSS"}, {"uch", "OUT", "gnd", "OUT"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.device);
        // Each row starts from an empty view, so that the device read back is its own. The session
        // is ended before its view is deleted.
        geomEnd();
        if (ex())
            lib->dbDeleteCellView("top", "extracted", false, true);
        geomBegin(cv);
        orderedLayout(r.first, r.second);
        runMOS(r.device);
        const deviceData d = only();
        EXPECT_EQ(d.pin("S"), r.source);
        // The std::string makes this a comparison of characters and not of two pointers.
        EXPECT_EQ(d.pin("D"), r.source == std::string(r.first) ? r.second : r.first);
    }
}

// An L-shaped gate region under an L-shaped gate strip: four shared edges
// of total length T = 300 + 300 + 400 + 400, channel length L = 100.
TEST_F(mosTest, aBentGateTakesOffHalfAChannelLengthPerBend)
{
    // The strip runs 100 past both open ends, so the region's short sides at y = 0 and x = 400
    // share no gate edge and add nothing to T.
    save({{{{{0, -100}, {100, -100}, {100, 300}, {500, 300}, {500, 400}, {0, 400}}}, "g"}}, poly);
    rec = recognition({{{0, 0}, {100, 0}, {100, 300}, {400, 300}, {400, 400}, {0, 400}}});
    save({boxPart(-200, -200, 0, 600, "a"), boxPart(100, 0, 400, 300, "b")}, diff);
    runMOS("nch");
    const deviceData d = only();
    // (T - L / 2) / 2 = (1400 - 50) / 2.
    EXPECT_EQ(d.prop("w"), "6.75e-07");
    EXPECT_EQ(d.prop("l"), "1e-07");

    int w = 0, l = 0;
    const int rx[] = {0, 100, 100, 400, 400, 0}, ry[] = {0, 0, 300, 300, 400, 400};
    const int gx[] = {0, 100, 100, 500, 500, 0}, gy[] = {-100, -100, 300, 300, 400, 400};
    extractMOSBase::getCoincidentEdges(rx, ry, 6, gx, gy, 6, w, l);
    // The direct call gives the width before halving, 1400 - 100 / 2 = 1350, which is twice the
    // device's 675.
    EXPECT_EQ(w, 1350);
    EXPECT_EQ(l, 100);
}

// Two gate figures over one region: the last one's values stand, not a sum.
TEST_F(mosTest, eachGateFigureIsMeasuredOnItsOwn)
{
    save({boxPart(0, -100, 100, 500, "g"), boxPart(0, -100, 100, 500, "g")}, poly);
    save({boxPart(-200, 0, 0, 400, "a"), boxPart(100, 0, 300, 400, "b")}, diff);
    rec = recognition({boxRing(0, 0, 100, 400)});
    runMOS("nch");
    // Adding up both figures would give 8e-07.
    EXPECT_EQ(only().prop("w"), "4e-07");
}

TEST_F(mosTest, unmeasuredLengthsAreLeftOutWithAWarning)
{
    // The gate figure covers the region without sharing its edges.
    save({boxPart(-50, -100, 150, 500, "g")}, poly);
    save({boxPart(-200, 0, 0, 400, "a"), boxPart(100, 0, 300, 400, "b")}, diff);
    rec = recognition({boxRing(0, 0, 100, 400)});
    runMOS("nch");
    const deviceData d = only();
    // Without a shared edge the width sum stays 0 and is still written, while a length with no
    // value is left out.
    EXPECT_EQ(d.props.count("l"), 0u);
    EXPECT_EQ(d.prop("w"), "0");
    // The warning carries the instance's name and not the master name nch, so the text is built
    // from the device read back.
    EXPECT_TRUE(logged("# WARNING: MOS " + d.name + ": l could not be measured and is not set\n"))
        << allMessages();
}

TEST_F(mosTest, terminalShortfalls)
{
    // Only one source/drain figure; the net-less one before it is passed over.
    save({boxPart(0, -100, 100, 500, "g")}, poly);
    save({boxPart(-200, 0, 0, 400, "A")}, diff);
    // Drawn straight into the extracted view, opened to append to what save has put there, because
    // this figure must have no net.
    lib->dbOpenCellView("top", "extracted", 'a')->dbCreateRect(cdb::Rect(100, 0, 300, 400), diff, true);
    rec = recognition({boxRing(0, 0, 100, 400)});
    runMOS("nch");
    const deviceData d = only();
    EXPECT_EQ(d.pin("S"), "A");
    // The one netted diffusion serves as both source and drain, and then neither its area nor an
    // extent on the second side is set.
    EXPECT_EQ(d.pin("D"), "A");
    EXPECT_EQ(d.props.count("as"), 0u);
    EXPECT_EQ(d.props.count("sb"), 0u);
    EXPECT_TRUE(logged("# ERROR: MOS nch has only 1 source or drain terminal shape at (-1 -1) (101 401)!\n"))
        << allMessages();
    EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{"MOS device with only 1 S/D terminal"}));
}

TEST_F(mosTest, aRegionWithoutGateFigures)
{
    save({boxPart(-200, 0, 0, 400, "a"), boxPart(100, 0, 300, 400, "b")}, diff);
    // The gate layer has a figure, but far outside the box that is searched.
    save({boxPart(5000, 5000, 5100, 5100, "far")}, poly);
    rec = recognition({boxRing(0, 0, 100, 400)});
    runMOS("nch");
    const deviceData d = only();
    EXPECT_EQ(d.pins.count("G"), 0u);
    EXPECT_EQ(d.props.count("w"), 0u);
    EXPECT_EQ(d.props.count("l"), 0u);
    // The squares are a ratio to the channel width, which is missing here; the area needs only the
    // diffusion figure.
    EXPECT_EQ(d.props.count("nrs"), 0u);
    EXPECT_EQ(d.props.count("as"), 1u);
    EXPECT_TRUE(logged("# WARNING: MOS nch has 0 gate shapes at (-1 -1) (101 401)!\n")) << allMessages();
    EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{"MOS device should have at least 1 gate terminal"}));
}

TEST_F(mosTest, bulkCoverageAndTheIsolationDistance)
{
    struct row {
        const char* what;
        std::vector<namedPart> wells;
        std::vector<namedPart> isos;
        const char* bulkPin;      // null: none
        const char* sc;           // null: not set
        const char* warning;      // null: none
    };
    // The distance is the smallest gap between the region and the well's sides: in the first row
    // 1000 to the left and below, 900 to the right and 1000 - 400 = 600 above, so 6e-07. The
    // isolation box lies 300 outside on all four sides, which gives 3e-07. The second row's well
    // ends flush with the region at y = 0, so the lower corners of the searched box, at y = -1,
    // fall outside and the well does not count.
    const row rows[] = {
        {"one covering well", {boxPart(-1000, -1000, 1000, 1000, "sub")}, {}, "sub", "6e-07", nullptr},
        {"one well leaving a corner out",
         {boxPart(-1000, 0, 1000, 1000, "sub")},
         {},
         nullptr,
         nullptr,
         "# WARNING: MOS nch has 0 bulk terminal shapes, 1 expected at (-1 -1) (101 401)!\n"},
        {"two covering wells", {boxPart(-1000, -1000, 1000, 1000, "w1"), boxPart(-2000, -2000, 2000, 2000, "w2")},
         {}, "w?", nullptr, "# WARNING: MOS nch has 2 bulk terminal shapes, 1 expected at (-1 -1) (101 401)!\n"},
        {"isolation replaces the distance",
         {boxPart(-1000, -1000, 1000, 1000, "sub")},
         {boxPart(-300, -300, 400, 700, "deep")},
         "sub",
         "3e-07",
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        geomEnd();
        if (ex())
            lib->dbDeleteCellView("top", "extracted", false, true);
        geomBegin(cv);
        // Cleared so that a warning from an earlier row cannot satisfy the check of this one.
        log.clear();
        straightLayout("a", "b");
        save(r.wells, well);
        if (!r.isos.empty())
            save(r.isos, iso);
        // The dummy master of the first call has no "ISO" terminal.
        extractMOS(r.isos.empty() ? "nch" : "nchiso", rec, layerFile(poly), layerFile(diff), netFile(r.wells, well),
                   r.isos.empty() ? nullptr : netFile(r.isos, iso));
        const deviceData d = only();
        if (!r.bulkPin) {
            EXPECT_EQ(d.pins.count("B"), 0u);
        } else if (std::string(r.bulkPin) == "w?") {
            // Either well may supply the net; the test leaves the choice open.
            EXPECT_TRUE(d.pin("B") == "w1" || d.pin("B") == "w2");
        } else {
            EXPECT_EQ(d.pin("B"), r.bulkPin);
        }
        // A null sc means the property must be absent, except in the row with two wells, where it
        // is not checked.
        if (r.sc) {
            EXPECT_EQ(d.prop("sc"), r.sc);
        } else if (std::string(r.what) != "two covering wells") {
            EXPECT_EQ(d.props.count("sc"), 0u);
        }
        if (r.warning) {
            EXPECT_TRUE(logged(r.warning)) << allMessages();
            EXPECT_EQ(markerReasons(ex()),
                      (std::multiset<std::string>{"MOS device does not have exactly 1 bulk terminal"}));
        } else {
            EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();
        }
        if (!r.isos.empty()) {
            EXPECT_EQ(d.pin("ISO"), "deep");
        }
    }
}

TEST_F(mosTest, theListDrivenFormNamesPinsFromItsRecords)
{
    // With these nets extractMOS would make vdd the source of a pch, so the order shows that this
    // form does not apply that rule.
    orderedLayout("OUT", "vdd");
    // A second gate figure exactly over the first, with a single gate name for both; the width
    // below must still be that of one figure.
    save({boxPart(0, -100, 100, 500, "g2")}, poly);
    save({boxPart(-1000, -1000, 1000, 1000, "nw")}, well);
    char g[] = "GATE", s[] = "SRC", d[] = "DRN", b[] = "BULK";
    char* gateNames[] = {g};
    char* sdNames[] = {s, d};
    char* bulkNames[] = {b};
    termLayers terms[] = {{layerFile(poly), gateNames, 1}, {layerFile(diff), sdNames, 2},
                          {netFile({boxPart(-1000, -1000, 1000, 1000, "nw")}, well), bulkNames, 1}};
    // One requested measurement, the number of corners of the region, which is 4 for a box.
    measureParam params[] = {{"corners", "corners", nullptr, 0, false, nullptr}};
    extractMOSDevice("pch", rec, terms, 3, params, 1, nullptr, 0);
    const deviceData dev = only();
    // No type rule: the first figure takes the first name.
    EXPECT_EQ(dev.pin("SRC"), "OUT");
    EXPECT_EQ(dev.pin("DRN"), "vdd");
    EXPECT_EQ(dev.pin("BULK"), "nw");
    EXPECT_EQ(dev.pins.count("GATE"), 1u);
    EXPECT_EQ(dev.prop("corners"), "4");
    EXPECT_EQ(dev.prop("w"), "4e-07");
    EXPECT_EQ(dev.prop("as"), "8e-14");
    EXPECT_TRUE(logged("# WARNING: Found 1 gate terminal shapes, only 1 terms specified.\n")) << allMessages();
}

TEST_F(mosTest, theListDrivenFormWithTooFewSourceDrainNames)
{
    straightLayout("OUT", "IN");
    char g[] = "G", s[] = "S";
    char* gateNames[] = {g};
    // One name for two diffusion figures.
    char* sdNames[] = {s};
    termLayers terms[] = {{layerFile(poly), gateNames, 1}, {layerFile(diff), sdNames, 1}};
    extractMOSDevice("nch", rec, terms, 2, nullptr, 0, nullptr, 0);
    const deviceData d = only();
    EXPECT_EQ(d.pins.count("S"), 0u);
    // The area is left out here along with the pin, whereas sa and sb come from the figures and do
    // not depend on the names.
    EXPECT_EQ(d.props.count("as"), 0u);
    EXPECT_EQ(d.prop("sa"), "2e-07");
    EXPECT_EQ(d.prop("sb"), "2e-07");
    EXPECT_TRUE(logged("# WARNING: Found 2 S/D terminal shapes, only 1 terms specified.\n")) << allMessages();
    // Both figures were found, so the message about too few shapes must stay away; only names are
    // short.
    EXPECT_FALSE(logged("only 1 source or drain"));
}

TEST_F(mosTest, theListDrivenFormRefusesBadRecordsBeforeLoading)
{
    rec = recognition({boxRing(0, 0, 100, 400)});
    // One layer file and one name serve for all the records, since the calls below are refused
    // over the number, presence or names of the records.
    drcEdgeFile* p = layerFile(poly);
    char g[] = "G";
    char* names[] = {g};
    termLayers two[] = {{p, names, 1}, {p, names, 1}};
    termLayers unnamedBulk[] = {{p, names, 1}, {p, names, 1}, {p, nullptr, 0}};
    termLayers four[] = {{p, names, 1}, {p, names, 1}, {p, names, 1}, {p, names, 1}};
    termLayers holed[] = {{p, names, 1}, {nullptr, names, 1}};
    struct row {
        drcEdgeFile* rec;
        termLayers* terms;
        int n;
        const char* message;
    };
    // The messages count layers from 1, so the hole at index 1 is layer 2. A null array with a
    // count of 2 is reported as layer 1 missing.
    const row rows[] = {
        {nullptr, two, 2, "# ERROR: extractMOSDevice: a layer it needs is missing (did an earlier operation fail?)\n"},
        {rec, two, 0, "# ERROR: MOS device must have 2 or 3 terminal layers, 0 given!\n"},
        {rec, two, 1, "# ERROR: MOS device must have 2 or 3 terminal layers, 1 given!\n"},
        {rec, four, 4, "# ERROR: MOS device must have 2 or 3 terminal layers, 4 given!\n"},
        {rec, holed, 2,
         "# ERROR: extractMOSDevice: terminal layer 2 is missing (did an earlier operation fail?)\n"},
        {rec, nullptr, 2,
         "# ERROR: extractMOSDevice: terminal layer 1 is missing (did an earlier operation fail?)\n"},
        {rec, unnamedBulk, 3, "# ERROR: extractMOSDevice: terminal layer 3 (bulk) has no pin name\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractMOSDevice("nch", r.rec, r.terms, r.n, nullptr, 0, nullptr, 0);
        // Compared as a whole, so a refusal may log its one line and nothing more.
        EXPECT_EQ(allMessages(), r.message);
    }
    // No refusal may leave an extracted view behind.
    EXPECT_EQ(ex(), nullptr);
    extractMOS("nch", rec, nullptr, p, nullptr, nullptr);
    EXPECT_TRUE(logged("# ERROR: extractMOS: a layer it needs is missing (did an earlier operation fail?)\n"));
}

TEST_F(mosTest, edgeSeparationOfFacingEdges)
{
    struct row {
        const char* what;
        // Two edges, each as x1, y1, x2, y2 in its drawing direction.
        int e[8];
        int expected;
    };
    const int none = extractRecogniser::kUnmeasured;
    // Direction matters: in a counter-clockwise outline the interior is on the left, so the edge
    // down x = 0 and the edge up x = 100 face each other at 100. Reversing both puts them back to
    // back, with no separation. In the offset row the ranges 0 to 400 and 200 to 600 share 200 to
    // 400, which is enough.
    const row rows[] = {
        {"opposite sides of a counter-clockwise box", {0, 400, 0, 0, 100, 0, 100, 400}, 100},
        {"the same edge", {0, 0, 100, 0, 0, 0, 100, 0}, 0},
        {"back to back", {0, 0, 0, 400, 100, 400, 100, 0}, none},
        {"no shared range", {0, 0, 0, 100, 50, 300, 100, 300}, none},
        {"offset but overlapping", {0, 400, 0, 0, 100, 200, 100, 600}, 100},
        {"facing across a diagonal", {0, 0, 100, 0, 100, 100, 0, 100}, 100},
    };
    for (const row& r : rows)
        EXPECT_EQ(extractMOSBase::edgeSeparation(r.e[0], r.e[1], r.e[2], r.e[3], r.e[4], r.e[5], r.e[6], r.e[7]),
                  r.expected)
            << r.what;
}

TEST_F(mosTest, extentsAwayFromTheGateAndDistances)
{
    const int rx[] = {0, 100, 100, 0}, ry[] = {0, 0, 400, 400};
    const int sx[] = {-250, 0, 0, -250}, sy[] = {0, 0, 400, 400};
    const int far[] = {-250, -200, -200, -250};
    // The shape touches the region at x = 0 and reaches 250 away from it.
    EXPECT_EQ(extractMOSBase::getSA(rx, ry, 4, sx, sy, 4), 250);
    // This outline ends at x = -200 and shares no side with the region, so it has no extent, but
    // its distance is 0 - (-200) = 200.
    EXPECT_EQ(extractMOSBase::getSA(rx, ry, 4, far, sy, 4), extractRecogniser::kUnmeasured);
    EXPECT_EQ(extractMOSBase::getSC(rx, ry, 4, far, sy, 4), 200);
    // A vertex count of 0 stands for an empty outline, whatever the arrays hold.
    EXPECT_EQ(extractMOSBase::getSC(rx, ry, 4, far, sy, 0), extractRecogniser::kUnmeasured);
}

// The supply and ground tests of a terminal's net name agree with their
// patterns (the words anywhere, in any case), also for a name that is not
// all ASCII, which the patterns decide.
TEST(mosNamesTest, supplyAndGroundNamesAgreeWithTheirPatterns)
{
    struct row {
        const char* name;
        bool supply;
        bool ground;
    };
    // A line break inside the word spoils the match, one before it does not. The bytes c3 a9 are
    // one accented letter in UTF-8, and ff is not valid UTF-8 at all. In a new row, a hex digit
    // directly after such an escape would be read as part of it.
    const row rows[] = {
        {"", false, false},        {"n12", false, false},      {"VDD", true, false},     {"avdd_1", true, false},
        {"xVcC", true, false},     {"vd", false, false},       {"V DD", false, false},   {"VSS", false, true},
        {"gnd!", false, true},     {"aGnDb", false, true},     {"vssvdd", true, true},   {"V\nSS", false, false},
        {"out\nvss", false, true}, {"\xc3\xa9vdd", true, false}, {"v\xc3\xa9ss", false, false},
        {"vdd\xff", true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString text = QString::fromUtf8(r.name);
        // Function and pattern are held to the same expected value, so changing one without the
        // other fails here.
        EXPECT_EQ(extractMOSBase::isSupplyName(r.name), r.supply);
        EXPECT_EQ(extractMOSBase::isGroundName(r.name), r.ground);
        EXPECT_EQ(extractMOSBase::supplyNames().match(text).hasMatch(), r.supply);
        EXPECT_EQ(extractMOSBase::groundNames().match(text).hasMatch(), r.ground);
    }
    EXPECT_FALSE(extractMOSBase::isSupplyName(nullptr));
    EXPECT_FALSE(extractMOSBase::isGroundName(nullptr));
}

} // namespace
