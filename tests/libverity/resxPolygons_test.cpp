// The polygon and subnode stages of a run: via cut clusters against a brute
// force clustering, via partners, device edge pieces and areas, labels on a
// polygon's boundary, cell and instance pins with unrouted ones.

#include <random>
#include <set>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "resx_support.h"

namespace {

class resPolygons : public resFixture {
protected:
    // Runs without writing; the number of subnodes.
    int extract(const char* net = nullptr) { return resExtract(net, false, false, false); }
    std::vector<const resx::subnode*> ofKind(int kind)
    {
        std::vector<const resx::subnode*> out;
        for (const resx::subnode& s : ex.subnodes)
            if (s.kind == kind)
                out.push_back(&s);
        return out;
    }
};

TEST_F(resPolygons, CutClustersAgreeWithBruteForce)
{
    std::mt19937 rng(104);
    for (int trial = 0; trial < 6; ++trial) {
        resReset();
        geomBegin(cv);
        // Cuts of 100 on a 20 x 20 lattice of 150 pitch, a third of them
        // present: neighbours 50 apart join, gaps of 200 or more do not.
        std::vector<cdb::Rect> cuts;
        std::vector<namedPart> parts;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j)
                if (rng() % 3 == 0) {
                    const int x = 1000 + i * 150 + int(rng() % 2) * 20, y = 1000 + j * 150;
                    cuts.emplace_back(x, y, x + 100, y + 100);
                    parts.push_back(boxPart(x, y, x + 100, y + 100));
                }
        // One cut on M1 only.
        parts.push_back(boxPart(-900, 100, -800, 200));
        drcEdgeFile* a = netFile({boxPart(-1000, 0, 5000, 5000, "N")}, m1);
        drcEdgeFile* b = netFile({boxPart(0, 0, 6000, 6000, "N")}, m2);
        drcEdgeFile* via = netFile(parts, v1);
        ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, 0, 0));
        ASSERT_TRUE(resConductor(b, 0.1, nullptr, nullptr, 0, 0));
        ASSERT_TRUE(resVia(via, a, b, 2.0));
        log.clear();
        ASSERT_GE(extract(), 0);

        // Brute force: single linkage with both gaps at most the largest cut side.
        std::vector<int> parent(cuts.size());
        for (size_t i = 0; i < cuts.size(); ++i)
            parent[i] = int(i);
        std::function<int(int)> root = [&](int x) { return parent[size_t(x)] == x ? x : root(parent[size_t(x)]); };
        for (size_t i = 0; i < cuts.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                const cdb::Rect &p = cuts[i], &q = cuts[j];
                if (std::max(p.x1 - q.x2, q.x1 - p.x2) <= 100 && std::max(p.y1 - q.y2, q.y1 - p.y2) <= 100)
                    parent[size_t(root(int(i)))] = root(int(j));
            }
        std::map<int, std::pair<int, cdb::Rect>> clusters;
        for (size_t i = 0; i < cuts.size(); ++i) {
            auto& [count, box] = clusters[root(int(i))];
            ++count;
            box = cdb::Rect(std::min(box.x1, cuts[i].x1), std::min(box.y1, cuts[i].y1),
                            std::max(box.x2, cuts[i].x2), std::max(box.y2, cuts[i].y2));
        }
        std::multiset<std::tuple<int, int, int, int, int>> expected, got;
        for (auto& [r, c] : clusters)
            expected.insert({c.first, c.second.x1, c.second.y1, c.second.x2, c.second.y2});
        const auto vias = ofKind(resx::viaKind);
        ASSERT_EQ(vias.size(), 2 * clusters.size());
        for (size_t k = 0; k < ex.subnodes.size(); ++k) {
            const resx::subnode& s = ex.subnodes[k];
            ASSERT_GE(s.partner, 0);
            EXPECT_EQ(ex.subnodes[size_t(s.partner)].partner, int(k));
            EXPECT_EQ(s.otherPolygon, ex.subnodes[size_t(s.partner)].polygon);
            EXPECT_EQ(s.name, "N");
            if (ex.polygons[size_t(s.polygon)].conductor == 0)
                got.insert({s.cuts, s.box.x0, s.box.y0, s.box.x1, s.box.y1});
        }
        EXPECT_EQ(got, expected) << "trial " << trial;
        EXPECT_NE(log.all().find("# WARNING: resExtract: 1 V1 cuts not on both layers of any resVia, ignored\n"),
                  std::string::npos)
            << log.all();
    }
}

TEST_F(resPolygons, ViaOntoANonConductorHasNoPartner)
{
    drcEdgeFile* a = netFile({boxPart(0, 0, 2000, 1000, "N")}, m1);
    drcEdgeFile* other = netFile({boxPart(0, 0, 2000, 1000)}, m2);
    drcEdgeFile* via = netFile({boxPart(100, 100, 200, 200), boxPart(1500, 100, 1600, 200)}, v1);
    ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, 0, 0));
    ASSERT_TRUE(resVia(via, a, other, 2.0));
    ASSERT_EQ(extract(), 2);
    for (const resx::subnode& s : ex.subnodes) {
        EXPECT_EQ(s.partner, -1);
        EXPECT_EQ(s.otherPolygon, -1);
        EXPECT_EQ(s.cuts, 1);
    }
}

TEST_F(resPolygons, DeviceEdgePiecesAndAreas)
{
    // A device abutting the bar's right end along part of it, one inside the
    // bar touching no edge, and one abutting the inner edge of a hole.
    drcEdgeFile* a = netFile({{{boxRing(0, 0, 10000, 2000), boxRing(4000, 500, 5000, 1500)}, "N"}}, m1);
    drcEdgeFile* term = netFile({boxPart(10000, 500, 11000, 3000), boxPart(7000, 500, 8000, 1500),
                                 boxPart(4200, 700, 5000, 1300)},
                                dev);
    ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, 0, 0));
    resDevice(a, term);
    ASSERT_EQ(extract(), 3);
    const auto edges = ofKind(resx::deviceEdgeKind);
    const auto areas = ofKind(resx::deviceAreaKind);
    ASSERT_EQ(edges.size(), 2u);
    ASSERT_EQ(areas.size(), 1u);
    const resx::subnode* end = edges[0]->p0.x == 10000 ? edges[0] : edges[1];
    const resx::subnode* hole = edges[0]->p0.x == 10000 ? edges[1] : edges[0];
    // The bar's right edge runs upwards: the shared piece is 500..2000.
    EXPECT_EQ(end->p0, (resx::ipoint{10000, 500}));
    EXPECT_EQ(end->p1, (resx::ipoint{10000, 2000}));
    EXPECT_EQ(end->box, (resx::ibox{10000, 500, 10000, 2000}));
    EXPECT_EQ(end->deviceBox, (resx::ibox{10000, 500, 11000, 3000}));
    // The hole's right edge, clockwise, runs downwards.
    EXPECT_EQ(hole->p0, (resx::ipoint{5000, 1300}));
    EXPECT_EQ(hole->p1, (resx::ipoint{5000, 700}));
    EXPECT_EQ(areas[0]->box, (resx::ibox{7000, 500, 8000, 1500}));
    EXPECT_EQ(areas[0]->deviceBox, areas[0]->box);
}

TEST_F(resPolygons, LabelsOnTheLowerLeftBoundaryAreFound)
{
    // A right triangle: half a unit up and right of the labels on its legs
    // near the far corners lies beyond the slanted side, so only the exact
    // look-up finds them.
    short text = lib->tech()->createLayer("M1", "label", false);
    struct {
        int x, y;
        const char* name;
    } labels[] = {{0, 0, "corner"}, {0, 9999, "left"}, {9999, 0, "lower"}, {6000, 6000, "outside"}};
    for (const auto& l : labels)
        cv->dbCreateLabel(cdb::Point(l.x, l.y), l.name, R0, 0.1, centreCentre, text);
    cv->update(false);
    drcEdgeFile* a = netFile({polyPart({{0, 0}, {10000, 0}, {0, 10000}}, "N")}, m1);
    drcEdgeFile* b = netFile({boxPart(0, 0, 10000, 1000, "N")}, m2);
    ASSERT_TRUE(resConductor(a, 0.1, "M1", "label", 0, 0));
    ASSERT_TRUE(resConductor(b, 0.1, "M2", "label", 0, 0));
    log.clear();
    ASSERT_EQ(extract(), 3);
    std::set<std::string> names;
    for (const auto* s : ofKind(resx::pinKind)) {
        names.insert(s->name);
        EXPECT_EQ(s->box.x0, s->box.x1);
    }
    EXPECT_EQ(names, (std::set<std::string>{"corner", "left", "lower"}));
    EXPECT_NE(log.all().find("# WARNING: resExtract: no text labels on M2 label\n"), std::string::npos) << log.all();
}

TEST_F(resPolygons, CellAndInstancePinsAndUnroutedOnes)
{
    short m1pin = lib->tech()->createLayer("M1", "pin", false);
    // A master with pin A over 0..3000 (two shapes: both far apart) and pin
    // B over a spot no conductor covers.
    cdb::cellView* leaf = makeLibCellView(lib, "leaf");
    cdb::pin* pa = leaf->dbCreatePin("A", leaf->dbCreateNet("A"), db_PinDirection(0));
    leaf->dbCreatePort(pa, leaf->dbCreateRect(cdb::Rect(0, 0, 3000, 100), m1pin, false));
    cdb::pin* pb = leaf->dbCreatePin("B", leaf->dbCreateNet("B"), db_PinDirection(0));
    leaf->dbCreatePort(pb, leaf->dbCreateRect(cdb::Rect(0, 5000, 100, 5100), m1pin, false));
    leaf->dbCreatePort(pb, leaf->dbCreateRect(cdb::Rect(200, 5000, 300, 5100), m1pin, false));
    leaf->update(false);
    cdb::inst* i1 = cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(1000, 0), orient_t(0), 1, "I1");
    ASSERT_NE(i1, nullptr);
    i1->dbCreateInstPin(cv->dbCreateNet("S"), "A", false);
    i1->dbCreateInstPin(cv->dbCreateNet("T"), "B", false);
    // A cell pin P on the top's first polygon.
    cdb::pin* top = cv->dbCreatePin("P", cv->dbCreateNet("S"), db_PinDirection(0));
    cv->dbCreatePort(top, cv->dbCreateRect(cdb::Rect(0, 0, 500, 100), m1pin, false));
    cv->update(false);

    // Two unnamed polygons under pin A (x 1000..4000 after placement).
    drcEdgeFile* a = netFile({boxPart(0, 0, 2000, 1000), boxPart(3000, 0, 5000, 1000, "X")}, m1);
    ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, 0, 0));
    ASSERT_TRUE(resInstPins(a, nullptr));
    ASSERT_TRUE(resInstPins(a, "pin"));
    log.clear();
    ASSERT_GE(extract(), 0);
    const auto pins = ofKind(resx::instPinKind);
    // Each spec finds pin A on both polygons.
    ASSERT_EQ(pins.size(), 4u);
    EXPECT_EQ(pins[0]->name, "I1:A");
    EXPECT_EQ(pins[0]->box, (resx::ibox{1000, 0, 2000, 100}));
    EXPECT_EQ(pins[1]->box, (resx::ibox{3000, 0, 4000, 100}));
    ASSERT_EQ(ofKind(resx::pinKind).size(), 2u);
    EXPECT_EQ(ofKind(resx::pinKind)[0]->name, "P");
    // Pin B lies on no conductor: listed once for both shapes and both specs.
    ASSERT_EQ(ex.unroutedPins.size(), 1u);
    EXPECT_EQ(ex.unroutedPins[0].inst, "I1");
    EXPECT_EQ(ex.unroutedPins[0].term, "B");
    EXPECT_EQ(ex.unroutedPins[0].net, "T");
    // At the centre of the first shape in the pin's list, placed.
    const cdb::Rect first = (*pb->ports()->begin())->bBox();
    EXPECT_EQ(ex.unroutedPins[0].x, 1000 + (first.x1 + first.x2) / 2);
    EXPECT_EQ(ex.unroutedPins[0].y, 5050);
    // The unnamed polygon takes the pin's net; the one of net X counts as a
    // mismatch.
    EXPECT_EQ(ex.polygons[0].net, "S");
    EXPECT_EQ(ex.polygons[1].net, "X");
    EXPECT_NE(log.all().find("resExtract: 2 cell pins and 2 instance pins on conductors; 1 instance pins on no "
                             "conductor (left unconnected), 0 with no net\n"),
              std::string::npos)
        << log.all();
    EXPECT_NE(log.all().find("resExtract: 1 unnamed polygons named from their instance pins\n"), std::string::npos);
    EXPECT_NE(log.all().find("resExtract: 2 instance pins on a polygon of another net than the layout gives\n"),
              std::string::npos);
}

} // namespace
