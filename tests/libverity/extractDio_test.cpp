// Diode recognition: area and perimeter of the junction, anode and cathode
// found through either polygon's vertices, the bulk rule, and the entry's
// refusals.

#include "device_support.h"

#include "db_Path.h"
#include "db_PathStyle.h"
#include "extractDioDeviceReporter.h"

namespace {

// Recognises a junction diode through both entries, extractDio with one file per terminal and
// extractDioDevice with a list of terminal records. The terminal shapes are saved with their nets
// first, the call then matches them against the junction, and only() returns the single resulting
// device for checks of its pins and properties. Shortfalls show up as log warnings and as markers
// in the extracted view. Where a test runs several layouts, restart() must come before the next
// save, so that shapes and devices of the previous one do not mix in.
class dioTest : public deviceFixture {
protected:
    // The 4 x 4 um junction, counter-clockwise.
    drcEdgeFile* junction() { return recognition({boxRing(0, 0, 4000, 4000)}); }
};

TEST_F(dioTest, terminalsTouchingEitherWay)
{
    struct row {
        const char* what;
        std::vector<namedPart> anodes;
        std::vector<namedPart> cathodes;
        const char* anode;
        // Null where no C pin is expected.
        const char* cathode;
    };
    // The first anode covers the junction's corners while its own lie outside. The second is the
    // reverse, with its corners inside the junction, and the third has two corners on the edge x =
    // 4000. The last cathode starts at (4001, 4001), one unit diagonally off the corner (4000,
    // 4000), so it meets the search box without touching and gives no pin.
    const row rows[] = {
        {"anode covering, cathode around", {boxPart(-100, -100, 4100, 4100, "p")},
         {boxPart(-2000, -2000, 6000, 6000, "n")}, "p", "n"},
        {"a contact wholly inside the junction", {boxPart(1000, 1000, 3000, 3000, "p")},
         {boxPart(-2000, -2000, 6000, 6000, "n")}, "p", "n"},
        {"an anode along one edge only", {boxPart(4000, 1000, 6000, 3000, "p")},
         {boxPart(-2000, -2000, 6000, 6000, "n")}, "p", "n"},
        {"two cathodes: the first with a net", {boxPart(-100, -100, 4100, 4100, "p")},
         {boxPart(-2000, -2000, 6000, 6000, "n"), boxPart(-3000, -3000, 7000, 7000, "n")}, "p", "n"},
        {"a cathode beside the junction, corner to corner", {boxPart(-100, -100, 4100, 4100, "p")},
         {boxPart(4001, 4001, 6000, 6000, "n")}, "p", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        save(r.anodes, diff);
        save(r.cathodes, well);
        // The last argument is the bulk file, and null means a diode without a bulk terminal.
        extractDio("dnw", junction(), layerFile(diff), layerFile(well), nullptr);
        const deviceData d = only();
        EXPECT_EQ(d.name[0], 'D');
        EXPECT_EQ(d.pin("A"), r.anode);
        EXPECT_EQ(d.pin("C"), r.cathode ? r.cathode : "<none>");
        // 4e-6 m x 4e-6 m = 1.6e-11 square metres, and the perimeter below is 4 x 4e-6 = 1.6e-5 m.
        EXPECT_EQ(d.prop("area"), "1.6e-11");
        EXPECT_EQ(d.prop("pj"), "1.6e-05");
        // No count warning in any row: neither for two cathodes nor for the one that is found by
        // the search but does not touch.
        EXPECT_FALSE(logged("1 expected")) << allMessages();
    }
}

TEST_F(dioTest, shortfallsAndTheBulkRule)
{
    // No anode: no A, no area; the count warning and marker.
    save({boxPart(-2000, -2000, 6000, 6000, "n")}, well);
    // The path runs along y = 2000 and is 200 wide, so it crosses the junction without covering
    // any of its corners. It still gives the B pin, together with the warning about paths.
    int xs[] = {-2000, 6000}, ys[] = {2000, 2000};
    cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
    cdb::path* path = view->dbCreatePath(xs, ys, 2, iso, 200, db_PathStyle(0), 0, 0);
    ASSERT_NE(path, nullptr);
    path->setNet(view->dbCreateNet("sub"), false);
    extractDio("dnw", junction(), layerFile(diff), layerFile(well), layerFile(iso));
    const deviceData d = only();
    EXPECT_EQ(d.pins.count("A"), 0u);
    // The area goes with the anode: it is missing here, while the case below has an anode but no
    // cathode and does get its area.
    EXPECT_EQ(d.props.count("area"), 0u);
    EXPECT_EQ(d.pin("C"), "n");
    EXPECT_EQ(d.pin("B"), "sub");
    // The box in the message is the junction's bounding box grown by one unit on every side.
    EXPECT_TRUE(logged("# WARNING: Diode dnw has 0 anode shapes, 1 expected at (-1 -1) (4001 4001)!\n"))
        << allMessages();
    EXPECT_TRUE(logged("# WARNING: Object type PATH not yet handled in extractDio!\n")) << allMessages();
    EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{"DIO device should have 1 anode terminal"}));

    // The list-driven form: no cathode and a bulk rectangle that misses a corner.
    restart();
    save({boxPart(-100, -100, 4100, 4100, "p")}, diff);
    // The lower edge is y = 0, so the corners (0, 0) and (4000, 0) lie on the boundary and not
    // inside. That is not enough for a bulk terminal, so no SUB pin is expected.
    save({boxPart(-2000, 0, 6000, 6000, "nw")}, iso);
    char a[] = "PLUS", c[] = "MINUS", b[] = "SUB";
    char* an[] = {a};
    char* cn[] = {c};
    char* bn[] = {b};
    // The position in the list gives the role: anode, cathode, then bulk. The pins take the
    // records' names in place of A, C and B.
    termLayers terms[] = {{layerFile(diff), an, 1}, {layerFile(well), cn, 1}, {layerFile(iso), bn, 1}};
    extractDioDevice("dnwl", junction(), terms, 3, nullptr, 0, nullptr, 0);
    const deviceData l = only();
    EXPECT_EQ(l.pin("PLUS"), "p");
    EXPECT_EQ(l.pins.size(), 1u);
    EXPECT_EQ(l.prop("area"), "1.6e-11");
    EXPECT_TRUE(logged("# WARNING: Diode dnwl has 0 cathode shapes, 1 expected at (-1 -1) (4001 4001)!\n"))
        << allMessages();
    EXPECT_TRUE(logged("# WARNING: Diode dnwl has 0 bulk terminal shapes, 1 expected at (-1 -1) (4001 4001)!\n"))
        << allMessages();
    EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{"DIO device should have 1 cathode terminal",
                                                               "Diode device does not have exactly 1 bulk terminal"}));
}

TEST_F(dioTest, entryRefusals)
{
    drcEdgeFile* rec = junction();
    drcEdgeFile* p = layerFile(diff);
    char a[] = "A";
    char* names[] = {a};
    // The third record has a file but no name. With a count of 3 it is refused for that, while the
    // later call with a count of 2 never reaches it.
    termLayers three[] = {{p, names, 1}, {p, names, 1}, {p, nullptr, 0}};
    struct row {
        int n;
        const char* message;
    };
    const row rows[] = {
        {1, "# ERROR: DIO device must have 2 or 3 terminal layers, 1 given!\n"},
        {3, "# ERROR: extractDioDevice: terminal layer 3 (bulk) has no pin name\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractDioDevice("dnw", rec, three, r.n, nullptr, 0, nullptr, 0);
        EXPECT_EQ(allMessages(), r.message);
    }
    // A file that fails to load is reported as a Python error, not in the log as the refusals
    // above are.
    extractDio("dnw", rec, p, p, unloadable());
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractDio!");
    // The first two records pass the checks, so the call gets as far as loading the recognition
    // file. Its error text names extractDio for this entry too.
    extractDioDevice("dnw", unloadable(), three, 2, nullptr, 0, nullptr, 0);
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractDio!");
    EXPECT_EQ(ex(), nullptr);
}

} // namespace
