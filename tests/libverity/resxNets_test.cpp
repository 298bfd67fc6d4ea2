// Device association and net assembly: device terminals named after the
// pins of the extracted devices, vias joining polygons, instance pins of one
// name joined, and the counts kept before reduction.

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "resx_support.h"

namespace {

class resNets : public resFixture {
protected:
    // The extracted view with a device "R1" whose box spans x0..x1 over
    // y 0..3000 and whose pins PLUS and MINUS are on the given nets.
    cdb::cellView* deviceView(int x0, int x1, const char* plusNet, const char* minusNet)
    {
        cdb::cellView* master = makeLibCellView(lib, "res");
        master->dbCreateRect(cdb::Rect(0, 0, x1 - x0, 3000), dev, false);
        for (const char* pin : {"PLUS", "MINUS"})
            master->dbCreatePin(pin, master->dbCreateNet(pin), db_PinDirection(0));
        master->update(false);
        cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
        cdb::inst* r1 = view->dbCreateInst(lib, "res", "layout", cdb::Point(x0, 0), orient_t(0), 1, "R1");
        r1->dbCreateInstPin(view->dbCreateNet(plusNet), "PLUS", false);
        r1->dbCreateInstPin(view->dbCreateNet(minusNet), "MINUS", false);
        view->update(false);
        return view;
    }
};

TEST_F(resNets, DeviceTerminalsTakeDistinctPinsAndNameTheirPolygons)
{
    // Two bars with a resistor body between them; the right bar has no net
    // of its own but the device's MINUS net B has a shape under the probe.
    cdb::cellView* view = deviceView(9990, 12010, "A", "B");
    cdb::shape* s = view->dbCreateRect(cdb::Rect(12000, 0, 12100, 1000), m1, false);
    s->setNet(view->dbFindNetByName("B"), false);
    drcEdgeFile* metal = netFile({boxPart(0, 0, 10000, 1000, "A"), boxPart(12000, 0, 20000, 1000)}, m1);
    drcEdgeFile* body = netFile({boxPart(10000, 0, 12000, 1000)}, dev);
    ASSERT_TRUE(resConductor(metal, 0.1, nullptr, nullptr, 0, 0));
    resDevice(metal, body);
    log.clear();
    ASSERT_EQ(resExtract(nullptr, false, false, false), 2);
    std::map<std::string, std::string> terms;
    for (const resx::subnode& sub : ex.subnodes)
        terms[ex.polygons[size_t(sub.polygon)].net] = sub.inst + ":" + sub.term;
    EXPECT_EQ(terms, (std::map<std::string, std::string>{{"A", "R1:PLUS"}, {"B", "R1:MINUS"}}));
    EXPECT_NE(log.all().find("resExtract: 2 device subnodes matched to instance pins, 0 not; 1 unnamed polygons "
                             "named\n"),
              std::string::npos)
        << log.all();
}

TEST_F(resNets, ProbeOneUnitInsideTheConductorAndOnePinEach)
{
    // Both bars on net A: the two terminals get the two pins, never one
    // twice. A device box that stops at the conductor's edge is not reached.
    deviceView(9999, 12001, "A", "A");
    drcEdgeFile* metal = netFile({boxPart(0, 0, 10000, 1000, "A"), boxPart(12000, 0, 20000, 1000, "A")}, m1);
    drcEdgeFile* body = netFile({boxPart(10000, 0, 12000, 1000)}, dev);
    ASSERT_TRUE(resConductor(metal, 0.1, nullptr, nullptr, 0, 0));
    resDevice(metal, body);
    ASSERT_EQ(resExtract(nullptr, false, false, false), 2);
    std::set<std::string> terms;
    for (const resx::subnode& sub : ex.subnodes)
        terms.insert(sub.term);
    EXPECT_EQ(terms, (std::set<std::string>{"PLUS", "MINUS"}));

    resReset();
    geomBegin(cv);
    lib->dbDeleteCellView("top", "extracted", false, true);
    lib->dbDeleteCellView("res", "layout", false, true);
    deviceView(10000, 12000, "A", "A");
    metal = netFile({boxPart(0, 0, 10000, 1000, "A"), boxPart(12000, 0, 20000, 1000, "A")}, m1);
    body = netFile({boxPart(10000, 0, 12000, 1000)}, dev);
    ASSERT_TRUE(resConductor(metal, 0.1, nullptr, nullptr, 0, 0));
    resDevice(metal, body);
    log.clear();
    ASSERT_EQ(resExtract(nullptr, false, false, false), 2);
    for (const resx::subnode& sub : ex.subnodes)
        EXPECT_TRUE(sub.inst.empty() && sub.term.empty());
    EXPECT_NE(log.all().find("resExtract: 0 device subnodes matched to instance pins, 2 not; 0 unnamed polygons "
                             "named\n"),
              std::string::npos)
        << log.all();
}

TEST_F(resNets, ViasJoinPolygonsOfOneNet)
{
    // M1 bar of net A with a zero-ohm via onto an M2 bar of A, and a via
    // onto an M2 bar of net C.
    drcEdgeFile* a = netFile({boxPart(0, 0, 10000, 1000, "A")}, m1);
    drcEdgeFile* b = netFile({boxPart(0, 0, 1000, 5000, "A"), boxPart(9000, 0, 10000, 5000, "C")}, m2);
    drcEdgeFile* via = netFile({boxPart(100, 100, 300, 300), boxPart(9100, 100, 9300, 300)}, v1);
    drcEdgeFile* term = netFile({boxPart(0, 5000, 1000, 6000)}, dev);
    ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, -1, -1));
    ASSERT_TRUE(resConductor(b, 0.1, nullptr, nullptr, 0, 0));
    ex.conductors[0].areaCap = 1e-4;  // pF/um^2
    ex.conductors[0].edgeCap = 2e-5;  // pF/um
    ASSERT_TRUE(resVia(via, a, b, 0.0));
    resDevice(b, term);
    log.clear();
    ASSERT_GT(resExtract(nullptr, false, false, false), 0);
    EXPECT_NE(log.all().find("# WARNING: resExtract: 1 vias between polygons that were not both extracted, "
                             "ignored\n"),
              std::string::npos)
        << log.all();
    const resx::netNetwork* net = nullptr;
    for (const resx::netNetwork& n : ex.nets)
        if (n.name == "A")
            net = &n;
    ASSERT_NE(net, nullptr);
    // The via's two subnodes share a node.
    int viaNodes = 0;
    for (const resx::netNode& node : net->nodes) {
        int vias = 0;
        for (int32_t g : node.subnodes)
            vias += ex.subnodes[size_t(g)].kind == resx::viaKind;
        if (vias == 2)
            ++viaNodes;
    }
    EXPECT_EQ(viaNodes, 1);
    EXPECT_EQ(net->nodesBefore, net->nodes.size());
    EXPECT_EQ(net->resistorsBefore, net->resistors.size());
    // M1's capacitance: 10 um^2 x 1e-4 pF + 22 um x 2e-5 pF.
    double total = 0;
    for (const resx::netNode& node : net->nodes)
        total += node.capacitance;
    EXPECT_NEAR(net->capacitance, total, 1e-30);
    EXPECT_NEAR(net->capacitance, (10 * 1e-4 + 22 * 2e-5) * 1e-12, 1e-18);
}

} // namespace
