#include <gtest/gtest.h>

#include <string>

#include "db_Line.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_View.h"
#include "saveReporter.h"
#include "verity_support.h"

namespace {

// The live figures of a layer of a view.
std::vector<cdb::shape*> figuresOn(cdb::cellView* view, short layer)
{
    std::vector<cdb::shape*> out;
    if (cdb::lpp* container = view->getLpp(layer)) {
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next())
            out.push_back(static_cast<cdb::shape*>(obj));
    }
    return out;
}

class saveTest : public sessionFixture {
protected:
    saveTest()
    {
        m1 = lib->tech()->createLayer("M1", "drawing", false);
        m2 = lib->tech()->createLayer("M2", "drawing", false);
        setExtViewName("extracted");
    }
    ~saveTest() override { setExtViewName("extracted"); }
    // A square with two square holes, and a plain square beside it.
    drcEdgeFile* holed()
    {
        return storedLayer({{0, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}},
                            {0, {{10, 10}, {10, 20}, {20, 20}, {20, 10}}},
                            {0, {{50, 50}, {50, 70}, {70, 70}, {70, 50}}},
                            {1, {{200, 0}, {300, 0}, {300, 50}, {200, 50}}}},
                           m1);
    }
    short m1 = -1, m2 = -1;
};

// Two holes and an outer ring count 3 rings, and end as one polygon whose
// area leaves the holes out; every polygon gets its own fresh net, skipping
// a name the view already uses; the rule text is attached whole.
TEST_F(saveTest, holedPolygonFreshNetsAndWholeText)
{
    cdb::net* taken = cv->dbCreateNet("n0");
    cdb::shape* owned = cv->dbCreateRect(cdb::Rect(-50, -50, -40, -40), m2, false);
    owned->setNet(taken, false);
    const std::string text(3000, 'r');
    saveDerived(holed(), text.c_str(), m2);
    EXPECT_EQ(geomGetCount(), 4);
    std::vector<cdb::shape*> made = figuresOn(cv, m2);
    ASSERT_EQ(made.size(), 3u);
    double total = 0;
    std::set<std::string> nets;
    for (cdb::shape* s : made) {
        if (s == owned)
            continue;
        EXPECT_NE(dynamic_cast<cdb::polygon*>(s), nullptr);
        total += s->area();
        ASSERT_NE(s->getNet(), nullptr);
        EXPECT_NE(s->getNet(), taken) << "a fresh net must not join an existing one";
        nets.insert(s->getNetName());
        EXPECT_EQ(std::string(s->dbGetStringProp("drcWhy")), text);
    }
    EXPECT_DOUBLE_EQ(total, 100.0 * 100 - 100 - 400 + 100 * 50);
    EXPECT_EQ(nets.size(), 2u);
    EXPECT_EQ(taken->shapes()->count(), 1);
}

// In an abstract target, polygons without an engine net stay without one;
// a polygon with an engine net joins the view's net of that name.
TEST_F(saveTest, abstractAndEngineNets)
{
    setExtViewName("abstract");
    saveDerived(holed(), nullptr, m2);
    for (cdb::shape* s : figuresOn(cv, m2))
        EXPECT_EQ(s->getNet(), nullptr);
    setExtViewName("extracted");

    auto* withNet = new geom_EdgeLayer(m1, 4096, nullptr);
    withNet->AddRect(0, 0, 10, 10, 0);
    auto* net = new geom_Net(1);
    net->setName("VDD");
    withNet->addPartToNet(0, net);
    auto* file = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(file);
    file->store(withNet);
    cdb::net* vdd = cv->dbCreateNet("VDD");
    saveDerived(file, nullptr, m1);
    std::vector<cdb::shape*> made = figuresOn(cv, m1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->getNet(), vdd);
}

TEST_F(saveTest, otherViewsSegmentsAndRefusals)
{
    // Into the view the extracted-view name gives, adding to the session total.
    setExtViewName("myext");
    const int before = geomGetTotalCount();
    saveDerived(holed(), "M1", "drawing", "ext_view");
    cdb::cellView* ext = lib->dbFindCellViewByName("top", "myext");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(figuresOn(ext, m1).size(), 2u);
    EXPECT_EQ(geomGetTotalCount(), before + 4);
    EXPECT_TRUE(figuresOn(cv, m1).empty());

    // Three separate runs make three lines.
    auto* runs = new geom_EdgeLayer(-1, 4096, nullptr);
    const int pts[3][4] = {{0, 0, 10, 0}, {20, 0, 30, 10}, {50, 50, 50, 80}};
    for (int i = 0; i < 3; ++i) {
        runs->StartPoly(i);
        runs->AddPoint(pts[i][0], pts[i][1]);
        runs->AddPoint(pts[i][2], pts[i][3]);
    }
    EXPECT_EQ(saveSegments(cv, runs, m2, "seg"), 3);
    EXPECT_EQ(figuresOn(cv, m2).size(), 3u);
    delete runs;

    log.clear();
    saveDerived(holed(), nullptr, short(-1));
    EXPECT_NE(log.all().find("Layer -1 does not exist in the techfile!"), std::string::npos) << log.all();
    saveDerived(holed(), "nosuch", "drawing", "ext_view");
    EXPECT_NE(log.all().find("Layer nosuch purpose drawing does not exist in the techfile!"), std::string::npos);
    saveDerived(holed(), "M1", "drawing", "../escape");
    EXPECT_NE(log.all().find("saveDerived: can't open top/../escape to write to"), std::string::npos) << log.all();
    saveDerived(nullptr, nullptr, m1);
    drcEdgeFile* cut = holed();
    QFile::resize(QFile::decodeName(cut->fileName()), 30);
    saveDerived(cut, nullptr, m1);
    EXPECT_EQ(takePyError(), "Load edgefile failed in saveDerived!");
    EXPECT_TRUE(figuresOn(cv, m1).empty());
}

// Undirected edges become two-point lines named by the text, or by the
// layer's name while markers are on; with neither nothing is made. A
// directed edge layer becomes one line per run.
TEST_F(saveTest, edgeLayersBecomeLines)
{
    drcEdgeFile* edges =
        storedLayer({{0, {{0, 0}, {10, 0}}}, {1, {{0, 5}, {0, 25}}}}, -1, efUndirectedEdges);
    geomReportMarkers(false);
    saveDerived(edges, nullptr, m1);
    EXPECT_TRUE(figuresOn(cv, m1).empty());
    EXPECT_EQ(geomGetCount(), 0);
    saveDerived(edges, "why", m1);
    const int made = geomGetCount();
    EXPECT_GE(made, 2);
    EXPECT_EQ(int(figuresOn(cv, m1).size()), made);
    for (cdb::shape* s : figuresOn(cv, m1)) {
        EXPECT_NE(dynamic_cast<cdb::line*>(s), nullptr);
        EXPECT_STREQ(s->dbGetStringProp("drcWhy"), "why");
    }
    geomReportMarkers(true);
    saveDerived(edges, nullptr, m2);
    ASSERT_FALSE(figuresOn(cv, m2).empty());
    for (cdb::shape* s : figuresOn(cv, m2))
        EXPECT_STREQ(s->dbGetStringProp("drcWhy"), "M2");

    drcEdgeFile* runs = storedLayer({{0, {{0, 100}, {10, 100}}}, {1, {{50, 100}, {60, 110}}}}, -1, efDirectedEdges);
    const short m3 = lib->tech()->createLayer("M3", "drawing", false);
    saveDerived(runs, nullptr, m3);
    EXPECT_EQ(geomGetCount(), 2);
    EXPECT_EQ(figuresOn(cv, m3).size(), 2u);
}

// Erasing takes each figure off its net first, and marks the view edited
// even when the layer was empty.
TEST_F(saveTest, eraseLeavesNoDanglingNetMembers)
{
    cdb::net* n = cv->dbCreateNet("A");
    cdb::shape* a = cv->dbCreateRect(cdb::Rect(0, 0, 10, 10), m1, false);
    cdb::shape* b = cv->dbCreateRect(cdb::Rect(20, 0, 30, 10), m2, false);
    a->setNet(n, false);
    b->setNet(n, false);
    cv->update(false);
    cv->setEdited(false);
    geomErase("M1", "drawing");
    EXPECT_TRUE(figuresOn(cv, m1).empty());
    EXPECT_EQ(n->shapes()->count(), 1);
    EXPECT_TRUE(cv->m_flags & cdb::cellView::flagEdited);
    cv->setEdited(false);
    geomErase("M1", "drawing");
    EXPECT_TRUE(cv->m_flags & cdb::cellView::flagEdited);
    log.clear();
    geomErase("nosuch", "drawing");
    EXPECT_NE(log.all().find("Layer nosuch purpose drawing does not exist in the techfile!"), std::string::npos);
}

TEST(saveReporterTest, compareHoleOrdersBySmallestXThenY)
{
    const int ax[3] = {5, 9, 7}, ay[3] = {4, 1, 8}, bx[3] = {5, 6, 7}, by[3] = {2, 3, 9};
    polyHole a(3, ax, ay, nullptr), b(3, bx, by, nullptr), none(0, ax, ay, nullptr);
    EXPECT_TRUE(compareHole(&a, &b));
    EXPECT_FALSE(compareHole(&b, &a));
    EXPECT_TRUE(compareHole(&b, &none));
}

} // namespace
