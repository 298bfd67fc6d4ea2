// TFT recognition: source and drain in the order their shared edges are
// met, "w" and "l" from the shared length and the channel's area, the
// shortfalls, the list-driven form's names and refusals, and the
// coincident-edge measure under them.

#include "device_support.h"

#include <climits>
#include <set>

#include "extractTFTBase.h"
#include "extractTFTDeviceReporter.h"
#include "extractTFTReporter.h"

namespace {

// The channel (0,0)-(10,4) under the gate, and source/drain figures around it.
const namedPart s_left = boxPart(-10, 0, 0, 4, "left");
const namedPart s_right = boxPart(10, 0, 20, 4, "right");
const namedPart s_top = boxPart(0, 4, 10, 8, "top");
// Holds the channel vertex (0,0) without sharing an edge.
const namedPart s_corner = boxPart(-5, -5, 1, 1, "corner");
// Abuts the channel's left and right edges, not its bottom.
const namedPart s_u = {{{{-10, -10}, {20, -10}, {20, 4}, {10, 4}, {10, -2}, {0, -2}, {0, 4}, {-10, 4}}}, "u"};

class tftTest : public deviceFixture {
protected:
    void channel(const std::vector<namedPart>& sourceDrain)
    {
        save({boxPart(0, -2, 10, 6, "g")}, poly);
        if (!sourceDrain.empty())
            save(sourceDrain, diff);
        rec = recognition({boxRing(0, 0, 10, 4)});
    }

    drcEdgeFile* rec = nullptr;
};

TEST_F(tftTest, sourceDrainCountsDecidePinsAndSize)
{
    struct row {
        const char* what;
        std::vector<namedPart> sd;
        std::set<std::string> sdNets; // the nets of S and D together; empty: any two
        int sdPins;                   // S and D pins given
        const char* w;
        const char* l;
        const char* error; // "" for none
        const char* reason;
    };
    const row rows[] = {
        {"two neighbours", {s_left, s_right}, {"left", "right"}, 2, "4e-09", "1e-08", "", ""},
        {"a figure on a corner only", {s_corner}, {}, 0, "<none>", "<none>",
         "# ERROR: TFT tft has 0 source or drain terminal shapes at (-1 -1) (11 5)!\n",
         "TFT device with 0 S/D terminals"},
        {"one neighbour", {s_left}, {"left"}, 2, "<none>", "<none>",
         "# ERROR: TFT tft has only 1 source or drain terminal shape at (-1 -1) (11 5)!\n",
         "TFT device with only 1 S/D terminal"},
        // 18 shared over three terminals: w 6, l 40 / 6.
        {"three neighbours", {s_left, s_right, s_top}, {}, 2, "6e-09", "6.66666667e-09",
         "# ERROR: TFT tft has 3 source or drain terminal shapes at (-1 -1) (11 5)!\n",
         "TFT device with > 2 S/D terminals"},
        {"none", {}, {}, 0, "<none>", "<none>",
         "# ERROR: TFT tft has 0 source or drain terminal shapes at (-1 -1) (11 5)!\n",
         "TFT device with 0 S/D terminals"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        channel(r.sd);
        extractTFT("tft", rec, layerFile(poly), layerFile(diff));
        const deviceData d = only();
        EXPECT_EQ(d.pin("G"), "g");
        EXPECT_EQ(d.prop("w"), r.w);
        EXPECT_EQ(d.prop("l"), r.l);
        // With three, the third figure met gets no pin.
        EXPECT_EQ(int(d.pins.count("S") + d.pins.count("D")), r.sdPins);
        if (!r.sdNets.empty()) {
            EXPECT_EQ((std::set<std::string>{d.pin("S"), d.pin("D")}), r.sdNets);
        } else if (r.sdPins == 2) {
            EXPECT_NE(d.pin("S"), d.pin("D"));
        }
        if (*r.error) {
            EXPECT_TRUE(logged(r.error)) << allMessages();
            EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{r.reason}));
        } else {
            EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();
        }
    }
}

// A U-shaped figure abutting two opposite channel edges brings two
// terminals at once: it is the drain and there is no source.
// A vertex in the middle of a straight edge (on the channel or on a
// source/drain figure) does not make two edges: each neighbour still counts
// once, so the two neighbours are source and drain.
TEST_F(tftTest, collinearVerticesDoNotSplitASharedEdge)
{
    using ring = std::vector<std::pair<int, int>>;
    struct row {
        const char* what;
        ring channel;
        ring left;
    };
    const ring plainLeft = boxRing(-10, 0, 0, 4);
    const row rows[] = {
        {"on the source figure", boxRing(0, 0, 10, 4), {{-10, 0}, {0, 0}, {0, 2}, {0, 4}, {-10, 4}}},
        {"repeated on the source figure", boxRing(0, 0, 10, 4), {{-10, 0}, {0, 0}, {0, 2}, {0, 2}, {0, 4}, {-10, 4}}},
        {"on the channel", {{0, 0}, {10, 0}, {10, 4}, {0, 4}, {0, 2}}, plainLeft},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        save({boxPart(0, -2, 10, 6, "g")}, poly);
        save({boxPart(10, 0, 20, 4, "right")}, diff);
        ASSERT_NE(drawn(r.left, diff, "left"), nullptr);
        extractTFT("tft", recognition({r.channel}), layerFile(poly), layerFile(diff));
        const deviceData d = only();
        // Source is whichever the search meets first.
        EXPECT_EQ((std::set<std::string>{d.pin("S"), d.pin("D")}), (std::set<std::string>{"left", "right"}));
        EXPECT_EQ(d.prop("w"), "4e-09");
        EXPECT_EQ(d.prop("l"), "1e-08");
        EXPECT_FALSE(logged("ERROR")) << allMessages();
    }
}

TEST_F(tftTest, aUShapedFigureIsTheDrainAlone)
{
    channel({s_u});
    extractTFT("tft", rec, layerFile(poly), layerFile(diff));
    const deviceData d = only();
    EXPECT_EQ(d.pin("D"), "u");
    EXPECT_EQ(d.pin("S"), "<none>");
    EXPECT_EQ(d.prop("w"), "4e-09");
    EXPECT_EQ(d.prop("l"), "1e-08");
    EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();
}

TEST_F(tftTest, countersContinueAndAreTheirOwn)
{
    channel({s_left, s_right});
    const int fixed = extractTFTReporter::m_count, listed = extractTFTDeviceReporter::m_count;
    extractTFT("tft", rec, layerFile(poly), layerFile(diff));
    extractTFT("tft", rec, layerFile(poly), layerFile(diff));
    char g[] = "GATE", a[] = "A", b[] = "B";
    char* gNames[] = {g};
    char* sdNames[] = {a, b};
    termLayers terms[] = {{layerFile(poly), gNames, 1}, {layerFile(diff), sdNames, 2}};
    extractTFTDevice("tftl", rec, terms, 2, nullptr, 0, nullptr, 0);
    EXPECT_EQ(extractTFTReporter::m_count, fixed + 2);
    EXPECT_EQ(extractTFTDeviceReporter::m_count, listed + 1);
    const auto found = devices();
    ASSERT_EQ(found.count("M" + std::to_string(listed)), 1u) << allMessages();
    const deviceData& d = found.at("M" + std::to_string(listed));
    if (d.master == "tftl") {
        EXPECT_EQ(d.pin("GATE"), "g");
        EXPECT_EQ((std::set<std::string>{d.pin("A"), d.pin("B")}), (std::set<std::string>{"left", "right"}));
        EXPECT_EQ(d.prop("w"), "4e-09");
    }
}

TEST_F(tftTest, theListDrivenFormHandsOutItsNames)
{
    char g[] = "GATE", a[] = "A";
    char* gNames[] = {g};
    char* sdNames[] = {a};
    // One source/drain name for two figures: the second is refused and the
    // device has no size.
    channel({s_left, s_right});
    termLayers terms[] = {{layerFile(poly), gNames, 1}, {layerFile(diff), sdNames, 1}};
    extractTFTDevice("tftl", rec, terms, 2, nullptr, 0, nullptr, 0);
    deviceData d = only();
    EXPECT_EQ(d.pin("GATE"), "g");
    EXPECT_NE(d.pin("A"), "<none>");
    EXPECT_TRUE(logged("# WARNING: Found 1 S/D terminal shapes, only 1 terms specified.\n")) << allMessages();
    EXPECT_EQ(d.prop("w"), "4e-09");

    // No source/drain figure: the list-driven class says nothing of it.
    restart();
    channel({});
    termLayers again[] = {{layerFile(poly), gNames, 1}, {layerFile(diff), sdNames, 1}};
    extractTFTDevice("tftl", rec, again, 2, nullptr, 0, nullptr, 0);
    d = only();
    EXPECT_FALSE(logged("source or drain")) << allMessages();
    EXPECT_TRUE(markersIn(ex()).empty());
    EXPECT_EQ(d.props.count("w"), 0u);
}

TEST_F(tftTest, theEntriesRefuseBadArguments)
{
    rec = recognition({boxRing(0, 0, 10, 4)});
    drcEdgeFile* p = layerFile(poly);
    char g[] = "G";
    char* names[] = {g};
    termLayers three[] = {{p, names, 1}, {p, names, 1}, {p, names, 1}};
    termLayers holed[] = {{p, names, 1}, {nullptr, names, 1}};
    struct row {
        drcEdgeFile* rec;
        termLayers* terms;
        int n;
        const char* message;
    };
    const row rows[] = {
        {nullptr, three, 2, "# ERROR: extractTFTDevice: a layer it needs is missing (did an earlier operation fail?)\n"},
        {rec, three, 0, "# ERROR: TFT device must have 2 terminal layers, 0 given!\n"},
        {rec, three, 1, "# ERROR: TFT device must have 2 terminal layers, 1 given!\n"},
        {rec, three, 3, "# ERROR: TFT device must have 2 terminal layers, 3 given!\n"},
        {rec, holed, 2, "# ERROR: extractTFTDevice: terminal layer 2 is missing (did an earlier operation fail?)\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractTFTDevice("tft", r.rec, r.terms, r.n, nullptr, 0, nullptr, 0);
        EXPECT_EQ(allMessages(), r.message);
    }
    EXPECT_EQ(ex(), nullptr);
    log.clear();
    extractTFT("tft", rec, p, nullptr);
    EXPECT_EQ(allMessages(), "# ERROR: extractTFT: a layer it needs is missing (did an earlier operation fail?)\n");
    // Both forms name the fixed entry when a load fails.
    extractTFT("tft", rec, p, unloadable());
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractTFT!");
    extractTFTDevice("tft", unloadable(), three, 2, nullptr, 0, nullptr, 0);
    EXPECT_EQ(takePyError(), "Load edgefile failed in extractTFT!");
    EXPECT_EQ(ex(), nullptr);
}

TEST_F(tftTest, coincidentEdgesAndArea)
{
    struct row {
        const char* what;
        std::vector<int> ax, ay, bx, by;
        int pairs;
        int length;
    };
    // A is the square (0,0)-(10,10); B varies.
    const std::vector<int> sx = {0, 10, 10, 0}, sy = {0, 0, 10, 10};
    const row rows[] = {
        {"abutting on one side", sx, sy, {10, 20, 20, 10}, {0, 0, 10, 10}, 1, 10},
        {"longer neighbour", sx, sy, {10, 20, 20, 10}, {-5, -5, 15, 15}, 1, 10},
        {"shorter neighbour", sx, sy, {10, 20, 20, 10}, {2, 2, 6, 6}, 1, 4},
        {"overlapping from below", sx, sy, {10, 20, 20, 10}, {-5, -5, 4, 4}, 1, 4},
        {"overlapping from above", sx, sy, {10, 20, 20, 10}, {6, 6, 15, 15}, 1, 4},
        {"touching at a corner", sx, sy, {10, 20, 20, 10}, {10, 10, 20, 20}, 0, 0},
        {"apart", sx, sy, {11, 20, 20, 11}, {0, 0, 10, 10}, 0, 0},
        // Diamonds sharing the slanted edge (10,0)-(20,10): length 14.14 -> 14.
        {"slanted, shared", {0, 10, 20, 10}, {10, 0, 10, 20}, {10, 30, 20}, {0, -10, 10}, 1, 14},
        // Parallel slanted edges one unit apart are not on one line.
        {"slanted, parallel", {0, 10, 20, 10}, {10, 0, 10, 20}, {11, 31, 21}, {0, -10, 10}, 0, 0},
        // Half of B's slanted edge on A's: from (15,5) to (20,10).
        {"slanted, overlapping", {0, 10, 20, 10}, {10, 0, 10, 20}, {15, 25, 25}, {5, 15, 5}, 1, 7},
        // Far-apart coordinates: the on-one-line test's cross products need
        // more than 64 bits. Shared from (5e8,5e8) to (1e9,1e9).
        {"slanted, wide coordinates", {-2000000000, 1000000000, -2000000000}, {-2000000000, 1000000000, 1000000000},
         {500000000, 2000000000, 2000000000}, {500000000, 2000000000, 500000000}, 1, 707106781},
        // A shared edge across the whole coordinate range is longer than an
        // int: the length stops at the largest one.
        {"shared edge longer than an int", {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, {0, 0, 10, 10},
         {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, {-10, -10, 0, 0}, 1, INT_MAX},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int length = 0;
        EXPECT_EQ(extractTFTBase::getCoincidentEdges(r.ax.data(), r.ay.data(), unsigned(r.ax.size()), r.bx.data(),
                                                     r.by.data(), unsigned(r.bx.size()), length),
                  r.pairs);
        EXPECT_EQ(length, r.length);
    }
    EXPECT_EQ(extractTFTBase::area(sx.data(), sy.data(), 4), 100);
    const std::vector<int> cwx = {0, 0, 10, 10}, cwy = {0, 10, 10, 0};
    EXPECT_EQ(extractTFTBase::area(cwx.data(), cwy.data(), 4), -100);
    EXPECT_EQ(extractTFTBase::area(nullptr, nullptr, 0), 0);
}

TEST_F(tftTest, aHoleGivesAnErrorAndNoDevice)
{
    save({boxPart(-10, -10, 310, 310, "g")}, poly);
    rec = netFile({{{boxRing(0, 0, 300, 300), {{100, 100}, {100, 200}, {200, 200}, {200, 100}}}, ""}}, -1);
    const int first = extractTFTReporter::m_count;
    extractTFT("tft", rec, layerFile(poly), layerFile(diff));
    EXPECT_EQ(extractTFTReporter::m_count, first + 1);
    EXPECT_TRUE(logged("# ERROR: TFT recognition regions should contain no holes! (1st  rec region coord = (100 100))\n"))
        << allMessages();
}

} // namespace
