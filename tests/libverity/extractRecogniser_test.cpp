// The recognisers' common frame: point buffers, outline texts, the touch
// test, master lookup across libraries, dummy masters, instance counters,
// holes and terminal records without a layer number.

#include "device_support.h"

#include <climits>

#include "db_Library.h"
#include "extractMOSDeviceReporter.h"
#include "extractMOSReporter.h"
#include "extractRecogniser.h"

namespace {

// The frame alone, without a family's ring callback.
class frameOnly : public extractRecogniser {
public:
    frameOnly(cdb::cellView* view, const char* name, unsigned size) : extractRecogniser(view, name, size) {}
    void operator()(const int*, const int*, const int*, unsigned, bool, geom_Net*) override {}
};

class recogniserTest : public deviceFixture {
protected:
    // A polygon of n vertices (a staircase-free convex fan) on layer 5.
    cdb::shape* polygonOf(unsigned n)
    {
        std::vector<cdb::Point> pts;
        for (unsigned i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            pts.emplace_back(int(std::lround(100000 * std::cos(a))), int(std::lround(100000 * std::sin(a))));
        }
        return cv->dbCreatePolygon(pts.data(), n, 5, true);
    }
};

TEST_F(recogniserTest, buffersDoubleUntilTheyHoldOneMoreVertex)
{
    struct row {
        unsigned start, vertices, after;
    };
    for (const row& r : {row{1024, 1023, 1024}, row{1024, 1024, 2048}, row{16, 40, 64}, row{16, 4, 16},
                         row{16, 16, 32}}) {
        SCOPED_TRACE(std::to_string(r.start) + " " + std::to_string(r.vertices));
        frameOnly frame(cv, "x", r.start);
        cdb::shape* s = polygonOf(r.vertices);
        ASSERT_EQ(s->nPoints(), r.vertices);
        EXPECT_EQ(frame.fillBuf(s), r.vertices);
        EXPECT_EQ(frame.bufSize(), r.after);
        // The copy is the figure's.
        std::unique_ptr<cdb::Point[]> pts(s->ptlist());
        EXPECT_EQ(frame.bufX()[r.vertices - 1], pts[r.vertices - 1].x);
        EXPECT_EQ(frame.bufY()[r.vertices - 1], pts[r.vertices - 1].y);
    }
}

TEST_F(recogniserTest, outlineTextsAndBoxes)
{
    const int rx[] = {10, 30, 30, 10}, ry[] = {20, 20, 50, 50};
    EXPECT_EQ(extractRecogniser::outlineText(rx, ry, 4, 10, 20), "[[0,0],[20,0],[20,30],[0,30]]");
    const int tx[] = {0, 10, 0}, ty[] = {0, 0, 10};
    const int mx[] = {5, 15, 5}, my[] = {7, 7, 17};
    EXPECT_EQ(extractRecogniser::outlineText(tx, ty, 3, 0, 0), "[[0,0],[10,0],[0,10]]");
    const auto moved = extractRecogniser::boxesOf(mx, my, 3);
    EXPECT_EQ(moved.bounds, cdb::Rect(5, 7, 15, 17));
    EXPECT_EQ(moved.search, cdb::Rect(4, 6, 16, 18));
    EXPECT_EQ(extractRecogniser::outlineText(mx, my, 3, moved.bounds.x1, moved.bounds.y1), "[[0,0],[10,0],[0,10]]");
    EXPECT_EQ(extractRecogniser::outlineText(nullptr, nullptr, 0, 0, 0), "]");

    // A ring on the edge of the coordinate range: the search box stops there
    // rather than wrapping to the far side.
    const int ex[] = {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, ey[] = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    const auto edge = extractRecogniser::boxesOf(ex, ey, 4);
    EXPECT_EQ(edge.bounds, cdb::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    EXPECT_EQ(edge.search, cdb::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    EXPECT_EQ(extractRecogniser::outlineText(ex, ey, 4, INT_MIN, INT_MIN),
              "[[0,0],[4294967295,0],[4294967295,4294967295],[0,4294967295]]");
}

TEST_F(recogniserTest, aFigureTouchesWhenItHoldsAVertexOfTheRing)
{
    const int rx[] = {0, 100, 100, 0}, ry[] = {0, 0, 100, 100};
    struct row {
        const char* what;
        std::vector<int> x, y;
        bool touches;
    };
    const row rows[] = {
        {"abutting along an edge", {100, 200, 200, 100}, {0, 0, 100, 100}, true},
        {"holding a corner", {50, 150, 150, 50}, {50, 50, 150, 150}, true},
        {"crossing without a vertex of the ring", {40, 60, 60, 40}, {-50, -50, 150, 150}, false},
        {"apart", {101, 200, 200, 101}, {0, 0, 100, 100}, false},
        {"empty", {}, {}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(extractRecogniser::polyOverlap(rx, ry, 4, r.x.data(), r.y.data(), unsigned(r.x.size())), r.touches)
            << r.what;
    EXPECT_FALSE(extractRecogniser::polyOverlap(rx, ry, 0, rx, ry, 4));
}

// The registry puts new libraries at its head: the last library of its list
// holding the layout view is the one opened first.
TEST_F(recogniserTest, aMasterFoundInSeveralLibrariesComesFromTheLastOfTheList)
{
    auto* older = new cdb::library("olderlib");
    older->dbOpenCellView("shared", "layout", 'w');
    auto* newer = new cdb::library("newerlib");
    newer->dbOpenCellView("shared", "layout", 'w');
    ASSERT_EQ(db::m_libs->first(), newer);
    frameOnly frame(cv, "shared", 16);
    EXPECT_EQ(frame.masterLibrary(), older);
    // The view's own library wins when it has the cell.
    lib->dbOpenCellView("shared", "schematic", 'w');
    EXPECT_EQ(frame.masterLibrary(), lib);
    frameOnly none(cv, "nowhere", 16);
    EXPECT_EQ(none.masterLibrary(), nullptr);
}

TEST_F(recogniserTest, oneDummyMasterOneWarningAndCountersGoOnAcrossCalls)
{
    save({boxPart(0, -100, 100, 500, "g")}, poly);
    save({boxPart(-200, 0, 0, 400, "a"), boxPart(100, 0, 300, 400, "b")}, diff);
    save({boxPart(-1000, -1000, 1000, 1000, "sub")}, well);
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 400)});
    drcEdgeFile* polyFile = netFile({boxPart(0, -100, 100, 500, "g")}, poly);
    drcEdgeFile* diffFile = netFile({boxPart(-200, 0, 0, 400, "a")}, diff);
    drcEdgeFile* wellFile = netFile({boxPart(-1000, -1000, 1000, 1000, "sub")}, well);
    const int first = extractMOSReporter::m_count;
    extractMOS("dummyfet", rec, polyFile, diffFile, wellFile, nullptr);
    extractMOS("dummyfet", rec, polyFile, diffFile, wellFile, nullptr);
    EXPECT_EQ(countLogged("Can't find master for cell dummyfet, will create dummy cell!\n"), 1u) << allMessages();
    EXPECT_EQ(extractMOSReporter::m_count, first + 2);
    const auto found = devices();
    EXPECT_EQ(found.count("M" + std::to_string(first)), 1u);
    EXPECT_EQ(found.count("M" + std::to_string(first + 1)), 1u);

    cdb::cellView* master = lib->dbFindCellViewByName("dummyfet", "layout");
    ASSERT_NE(master, nullptr);
    EXPECT_STREQ(master->dbGetStringProp("type"), "mos");
    EXPECT_FALSE(master->m_flags & cdb::cellView::flagBoxStale);
    for (const char* pin : {"G", "S", "D", "B"})
        EXPECT_NE(master->dbFindNetByName(pin), nullptr) << pin;
    EXPECT_EQ(master->dbFindNetByName("ISO"), nullptr);
    // The outline, shifted to the origin, is a rectangle on layer 4055.
    dbObjList<cdb::dbObj> outline;
    ASSERT_EQ(master->dbGetOverlaps(outline, cdb::Rect(-10, -10, 1000, 1000), 4055, false, false, false), 1);
    EXPECT_EQ(outline.first()->objType(), 5);
    EXPECT_EQ(outline.first()->bBox(), cdb::Rect(0, 0, 100, 400));
}

TEST_F(recogniserTest, aHoleGivesAnErrorAndNoDevice)
{
    save({boxPart(-100, -100, 500, 500, "g")}, poly);
    drcEdgeFile* rec = netFile({{{boxRing(0, 0, 300, 300), {{100, 100}, {100, 200}, {200, 200}, {200, 100}}}, ""}}, -1);
    drcEdgeFile* polyFile = netFile({boxPart(0, 0, 1, 1, "g")}, poly);
    drcEdgeFile* diffFile = netFile({boxPart(0, 0, 1, 1, "d")}, diff);
    const int first = extractMOSReporter::m_count;
    extractMOS("holed", rec, polyFile, diffFile, nullptr, nullptr);
    EXPECT_EQ(extractMOSReporter::m_count, first + 1);
    EXPECT_TRUE(logged("MOS recognition regions should contain no holes! (1st  rec region coord = (100 100))\n"))
        << allMessages();
}

// A terminal record whose layer has no number stops the call through the
// entry's handler, naming the assertion and the recogniser.
TEST_F(recogniserTest, aTerminalLayerWithoutANumberIsAFailedAssertion)
{
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 400)});
    drcEdgeFile* derived = netFile({boxPart(0, -100, 100, 500, "g")}, -1);
    drcEdgeFile* diffFile = netFile({boxPart(-200, 0, 0, 400, "a")}, diff);
    char g[] = "G", s[] = "S", d[] = "D";
    char* gateNames[] = {g};
    char* sdNames[] = {s, d};
    termLayers terms[] = {{derived, gateNames, 1}, {diffFile, sdNames, 2}};
    const int first = extractMOSDeviceReporter::m_count;
    extractMOSDevice("nch", rec, terms, 2, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(logged("# ERROR: gateLayer != -1\n [file extractMOSDeviceReporter line ")) << allMessages();
    EXPECT_EQ(extractMOSDeviceReporter::m_count, first);
    EXPECT_TRUE(devices().empty());

    // A spill file that went missing has no number either (0 would be a
    // layer of its own).
    drcEdgeFile* gone = netFile({boxPart(0, -100, 100, 500, "g")}, poly);
    QFile::remove(QFile::decodeName(gone->fileName()));
    EXPECT_EQ(gone->layerNum(), -1);
    terms[0].layer = gone;
    log.clear();
    extractMOSDevice("nch", rec, terms, 2, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(logged("# ERROR: gateLayer != -1\n")) << allMessages();
}

} // namespace

namespace {

// Rings as a spill file may hold them, handed on unmerged: every family
// writes one device for each, or refuses it in words, and never reads past
// the ring or divides by a zero width.
TEST_F(recogniserTest, degenerateRingsInEveryFamily)
{
    using ring = std::vector<std::pair<int, int>>;
    const std::pair<const char*, ring> rings[] = {
        {"two vertices", {{0, 0}, {100, 0}}},
        {"zero area", {{0, 0}, {100, 0}, {200, 0}, {100, 0}}},
        {"repeated vertices", {{0, 0}, {0, 0}, {100, 0}, {100, 100}, {100, 100}, {0, 100}}},
        {"bow tie", {{0, 0}, {100, 100}, {100, 0}, {0, 100}}},
        {"clockwise", {{0, 0}, {0, 100}, {100, 100}, {100, 0}}},
    };
    for (const auto& [what, shape] : rings) {
        SCOPED_TRACE(what);
        restart();
        save({boxPart(-50, -50, 150, 150, "a")}, poly);
        save({boxPart(-60, -60, 160, 160, "b")}, diff);
        save({boxPart(-70, -70, 170, 170, "c")}, metal);
        save({boxPart(-80, -80, 180, 180, "s")}, well);
        drcEdgeFile* rec = recognition({shape});
        drcEdgeFile *p = layerFile(poly), *d = layerFile(diff), *m = layerFile(metal), *w = layerFile(well);
        extractRes("r", rec, p, w);
        extractMosCap("c", rec, p, d, w);
        extractMimCap("m", rec, p, d);
        extractDio("d", rec, p, d, w);
        extractTFT("t", rec, p, d);
        extractBjt("q", rec, p, d, m, w);
        EXPECT_EQ(devices().size(), 6u) << allMessages();
        for (const auto& [name, device] : devices())
            for (const auto& [prop, text] : device.props)
                EXPECT_EQ(text.find_first_of("in"), std::string::npos) << name << " " << prop << " " << text;
    }
}

} // namespace
