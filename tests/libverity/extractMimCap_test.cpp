// MIM capacitor recognition: the plate edges along the region's box and the
// parameters from them and the layers' rules, the plate shortfalls, the pin
// names of both forms, and the entry's refusals.

#include "device_support.h"

#include <climits>

#include "db_Techfile.h"
#include "extractMimCapDeviceReporter.h"

namespace {

// Checks capacitor recognition on a 10 x 5 um region with one plate drawn against its bottom side
// and one against its top. The constructor gives both plate layers a width and spacing rule of 100
// units, or 0.1 um, and the expected w, sp and nr follow from these. A test saves the plates first
// and then calls run or the list-driven entry, and reads the device, log and markers back. The
// plate edge search and the refusals are also tested by direct calls.
class mimCapTest : public deviceFixture {
protected:
    mimCapTest()
    {
        for (short layer : {metal, poly}) {
            lib->tech()->setLayerWidth(layer, 100);
            lib->tech()->setLayerSpacing(layer, 100);
        }
    }
    // The 10 x 5 um region.
    drcEdgeFile* region() { return recognition({boxRing(0, 0, 10000, 5000)}); }
    // The metal layer is passed as PLUS and the poly layer as MINUS; the region is made anew for
    // each call.
    void run(const char* name = "cmim") { extractMimCap(name, region(), layerFile(metal), layerFile(poly)); }
};

TEST_F(mimCapTest, platesAlongTheRegion)
{
    struct row {
        const char* what;
        std::vector<namedPart> plus;
        std::vector<namedPart> minus;
        const char* pinMinus;
        const char* lr;       // null: no parameters
        const char* message;  // null: none
    };
    // The plates meet the region at y = 0 and y = 5000, so lr is the 5 um between them. Width and
    // spacing make a pitch of 200, and nr is one less than 10000 / 200 = 50. The shorter MINUS
    // plate leaves nr at 49, so it is the 10000 that counts; 8000 would give 39.
    const row rows[] = {
        {"plates below and above", {boxPart(0, -2000, 10000, 0, "top")}, {boxPart(0, 5000, 10000, 7000, "bot")}, "bot",
         "5", nullptr},
        {"a shorter MINUS plate", {boxPart(0, -2000, 10000, 0, "top")}, {boxPart(0, 5000, 8000, 7000, "bot")}, "bot",
         "5", "# ERROR: Mimcap term lengths differ! 10000 and 8000\n"},
        // Measured against the origin, a missing plate would still give values.
        {"no MINUS plate", {boxPart(0, -2000, 10000, 0, "top")}, {boxPart(50000, 0, 51000, 1000, "far")}, nullptr,
         nullptr, "# WARNING: MIMcap cmim has no MINUS terminal shape at (-1 -1) (10001 5001)!\n"},
        {"MINUS on the PLUS net is passed over", {boxPart(0, -2000, 10000, 0, "top")},
         {boxPart(0, 5000, 10000, 7000, "top")}, nullptr, nullptr,
         "# WARNING: MIMcap cmim has no MINUS terminal shape at (-1 -1) (10001 5001)!\n"},
        // The MINUS plate lies 5 um from the origin, where the missing PLUS
        // plate's zero edge would be.
        {"no PLUS plate", {boxPart(50000, 0, 51000, 1000, "far")}, {boxPart(0, 5000, 10000, 7000, "bot")}, "bot",
         nullptr, "# WARNING: MIMcap cmim has no PLUS terminal shape at (-1 -1) (10001 5001)!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        save(r.plus, metal);
        save(r.minus, poly);
        run();
        const deviceData d = only();
        EXPECT_EQ(d.name[0], 'C');
        // A first plate on any net but top is the far one, which the region's box does not reach.
        EXPECT_EQ(d.pin("PLUS"), r.plus[0].net == "top" ? "top" : "<none>");
        EXPECT_EQ(d.pin("MINUS"), r.pinMinus ? r.pinMinus : "<none>");
        if (r.lr) {
            EXPECT_EQ(d.prop("w"), "0.1");
            EXPECT_EQ(d.prop("sp"), "0.1");
            EXPECT_EQ(d.prop("lr"), r.lr);
            EXPECT_EQ(d.prop("nr"), "49");
        } else {
            for (const char* p : {"w", "sp", "lr", "nr"})
                EXPECT_EQ(d.props.count(p), 0u) << p;
        }
        if (r.message) {
            EXPECT_TRUE(logged(r.message)) << allMessages();
        } else {
            EXPECT_EQ(allMessages().find("# ERROR"), std::string::npos) << allMessages();
        }
        // Plates of different length only log an error; the marker comes with a missing plate, the
        // same rows that get no parameters.
        EXPECT_EQ(markerReasons(ex()).count("MIMcap device should have 2 terminals"), r.lr ? 0u : 1u);
    }
}

// Plate outlines with a vertex in the middle of the edge along the region
// (one of them repeated): each plate edge is the whole side.
TEST_F(mimCapTest, aPlateEdgeSplitByAVertex)
{
    // The vertex at x = 4000 cuts the side into 6000 and 4000. Taking the longer piece alone would
    // give nr = 6000 / 200 - 1 = 29, and it would also differ from the MINUS plate's longer piece
    // of 7000. The repeated vertex of that plate adds an edge of zero length, which must not end
    // the side early.
    ASSERT_NE(drawn({{0, -2000}, {10000, -2000}, {10000, 0}, {4000, 0}, {0, 0}}, metal, "top"), nullptr);
    ASSERT_NE(drawn({{0, 5000}, {3000, 5000}, {3000, 5000}, {10000, 5000}, {10000, 7000}, {0, 7000}}, poly, "bot"),
              nullptr);
    run();
    const deviceData d = only();
    EXPECT_EQ(d.pin("PLUS"), "top");
    EXPECT_EQ(d.pin("MINUS"), "bot");
    EXPECT_EQ(d.prop("lr"), "5");
    EXPECT_EQ(d.prop("nr"), "49");
    EXPECT_EQ(allMessages().find("# ERROR"), std::string::npos) << allMessages();
}

TEST_F(mimCapTest, rulesOfTheLayers)
{
    struct row {
        const char* what;
        int rule;
        const char* w;
        const char* nr;
        bool error;
    };
    // Without rules the pitch is 0, so nr is set to 0 with an error and not divided. With the
    // largest rules the pitch is 4294967294, which goes into 10000 no whole time, and 0 - 1 gives
    // -1.
    const row rows[] = {
        {"no rules", 0, "0", "0", true},
        // Width and spacing add up past an int.
        {"the largest rules", INT_MAX, "2147483.65", "-1", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        for (short layer : {metal, poly}) {
            // A restart does not bring the rules back to the constructor's 100, so each row sets
            // its own on both layers.
            lib->tech()->setLayerWidth(layer, r.rule);
            lib->tech()->setLayerSpacing(layer, r.rule);
        }
        save({boxPart(0, -2000, 10000, 0, "top")}, metal);
        save({boxPart(0, 5000, 10000, 7000, "bot")}, poly);
        run();
        const deviceData d = only();
        EXPECT_EQ(d.prop("nr"), r.nr);
        // 2147483647 units are 2147483.647 um, rounded to nine digits in the property.
        EXPECT_EQ(d.prop("w"), r.w);
        EXPECT_EQ(d.prop("sp"), r.w);
        // The plate distance is pure geometry and does not change with the rules.
        EXPECT_EQ(d.prop("lr"), "5");
        EXPECT_EQ(logged("# ERROR: MIMcap cmim: no width or space rules for its metal layers, nr set to 0\n"), r.error)
            << allMessages();
    }
}

TEST_F(mimCapTest, theListDrivenFormKeepsItsPinsWhileTheDummyMasterTakesTheRecords)
{
    save({boxPart(0, -2000, 10000, 0, "top")}, metal);
    save({boxPart(0, 5000, 10000, 7000, "bot")}, poly);
    char p[] = "P", n[] = "N";
    char* pn[] = {p};
    char* nn[] = {n};
    termLayers terms[] = {{layerFile(metal), pn, 1}, {layerFile(poly), nn, 1}};
    // A master with both sets of terminals shows which names the instance uses.
    makeMaster("cmimPM", {"PLUS", "MINUS", "P", "N"});
    extractMimCapDevice("cmimPM", region(), terms, 2, nullptr, 0, nullptr, 0);
    const deviceData d = only();
    // The records say P and N, yet the instance connects PLUS and MINUS; the count of 2 rules out
    // further connections to P or N.
    EXPECT_EQ(d.pins.size(), 2u);
    EXPECT_EQ(d.pin("PLUS"), "top");
    EXPECT_EQ(d.pin("MINUS"), "bot");
    EXPECT_EQ(d.prop("nr"), "49");

    // A dummy master made in the call takes the records' names.
    extractMimCapDevice("cmimPN", region(), terms, 2, nullptr, 0, nullptr, 0);
    // No cmimPN master was made beforehand, so the one found here comes from the call above.
    cdb::cellView* master = lib->dbFindCellViewByName("cmimPN", "layout");
    ASSERT_NE(master, nullptr);
    EXPECT_STREQ(master->dbGetStringProp("type"), "cap");
    EXPECT_NE(master->dbFindNetByName("P"), nullptr);
    EXPECT_NE(master->dbFindNetByName("N"), nullptr);
    EXPECT_EQ(master->dbFindNetByName("PLUS"), nullptr);
}

TEST_F(mimCapTest, plateEdgeOfAnOutline)
{
    const cdb::Rect box(0, 0, 10000, 5000);
    struct row {
        const char* what;
        std::vector<int> x, y;
        cdb::Edge edge;
    };
    // The expected edges run in the outline's own vertex order. In the second row the edge on x =
    // 10000 is the closing one, from the last vertex back to the first. An edge of all zeros
    // stands for none found, also for an outline without vertices.
    const row rows[] = {
        {"below, sharing the bottom", {0, 10000, 10000, 0}, {-2000, -2000, 0, 0}, cdb::Edge(10000, 0, 0, 0)},
        {"on part of the right side", {10000, 12000, 12000, 10000}, {1000, 1000, 2000, 2000},
         cdb::Edge(10000, 2000, 10000, 1000)},
        {"no edge on a side", {100, 200, 200}, {100, 100, 200}, cdb::Edge(0, 0, 0, 0)},
        {"no outline", {}, {}, cdb::Edge(0, 0, 0, 0)},
    };
    for (const row& r : rows)
        EXPECT_EQ(extractMimCapBase::getCoincidentEdge(r.x.data(), r.y.data(), int(r.x.size()), box), r.edge)
            << r.what;
}

TEST_F(mimCapTest, entryRefusals)
{
    drcEdgeFile* rec = region();
    drcEdgeFile* m = layerFile(metal);
    termLayers three[] = {{m, nullptr, 0}, {m, nullptr, 0}, {m, nullptr, 0}};
    log.clear();
    // The number of records is checked before their names, which are null here.
    extractMimCapDevice("cmim", rec, three, 3, nullptr, 0, nullptr, 0);
    EXPECT_EQ(allMessages(), "# ERROR: MimCap device must have 2 terminal layers, 3 given!\n");
    log.clear();
    extractMimCap("cmim", rec, m, nullptr);
    EXPECT_EQ(allMessages(), "# ERROR: extractMimCap: a layer it needs is missing (did an earlier operation fail?)\n");
    extractMimCap("cmim", rec, m, unloadable());
    // A layer that fails to load is reported as a Python error and not looked for in the log; both
    // forms use the same text.
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractMimCap!");
    // A count of 2 uses only the first two records, and their missing names do not stop the call
    // before the load fails.
    extractMimCapDevice("cmim", unloadable(), three, 2, nullptr, 0, nullptr, 0);
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractMimCap!");
    // None of these calls may have created the extracted view.
    EXPECT_EQ(ex(), nullptr);
}

} // namespace
