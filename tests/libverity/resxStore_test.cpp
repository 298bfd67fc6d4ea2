// Storing networks in the extracted view: subnet, "CG" and "RP" names, a
// second run replacing the first, resistor layers and rounding, instances
// and unrouted pins.

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "resx_support.h"

namespace {

// Writes extracted networks into the "extracted" view and compares the stored subnets, resistors,
// capacitors and instances with the extractor's own records. Both tests run the extraction twice
// on one setup, because a repeated run must neither pile up network parts nor copy an instance
// again. The view is looked up by name at each use, and the stored objects are reached from a net
// through its subnets, so extraction with writing has to come first.
class resStore : public resFixture {
protected:
    cdb::cellView* extracted() { return lib->dbFindCellViewByName("top", "extracted"); }
    // Keyed by name, so two subnets sharing a name collapse into one entry and the size no longer
    // matches the node count. A net that is missing or has no subnets gives an empty map; the view
    // itself must exist.
    std::map<std::string, cdb::subnet*> subnetsOf(const char* net)
    {
        std::map<std::string, cdb::subnet*> out;
        cdb::net* n = extracted()->dbFindNetByName(net);
        if (n && n->subnets())
            for (auto& [key, s] : *n->subnets())
                out[s->m_name] = s;
        return out;
    }
};

TEST_F(resStore, NamesValuesAndASecondRun)
{
    // An M1 bar of net A from a label "A" at its left end through a via
    // cluster of two cuts to an M2 bar ending in a device terminal.
    short text = lib->tech()->createLayer("M1", "label", false);
    cv->dbCreateLabel(cdb::Point(100, 500), "A", R0, 0.1, centreCentre, text);
    cv->update(false);
    drcEdgeFile* a = netFile({boxPart(0, 0, 10000, 1000, "A")}, m1);
    // The bars overlap from x = 9000 to 10000, and both cuts lie inside that stretch, so they join
    // the two layers.
    drcEdgeFile* b = netFile({boxPart(9000, 0, 20000, 1000, "A")}, m2);
    drcEdgeFile* via = netFile({boxPart(9200, 200, 9400, 400), boxPart(9600, 200, 9800, 400)}, v1);
    drcEdgeFile* term = netFile({boxPart(20000, 0, 21000, 1000)}, dev);
    // The nonzero 1e-4 gives the M1 bar a capacitance, which the CG checks below need; M2 gets
    // none.
    ASSERT_TRUE(resConductor(a, 0.1, "M1", "label", 1e-4, 0));
    ASSERT_TRUE(resConductor(b, 0.1, nullptr, nullptr, 0, 0));
    ASSERT_TRUE(resVia(via, a, b, 5.0));
    resDevice(b, term);

    for (int run = 0; run < 2; ++run) {
        ASSERT_GT(resExtract(nullptr, true, true, false), 0);
        ASSERT_NE(extracted(), nullptr);
        // Taken afresh in each pass, as are the subnets, because a run rebuilds the extractor's
        // networks and the stored objects.
        const resx::netNetwork& net = ex.nets[0];
        const std::map<std::string, cdb::subnet*> subnets = subnetsOf("A");
        // One subnet per node: the pin's node is named like the net, the
        // others by net and 1-based node index.
        ASSERT_EQ(subnets.size(), net.nodes.size()) << "run " << run;
        ASSERT_TRUE(subnets.count("A"));
        // The number counts the pin's node as well: with the pin at index 0, the next node is A:2
        // and no A:1 exists.
        for (size_t k = 0; k < net.nodes.size(); ++k) {
            bool pin = false;
            for (int32_t g : net.nodes[k].subnodes)
                pin = pin || ex.subnodes[size_t(g)].kind == resx::pinKind;
            if (!pin) {
                EXPECT_TRUE(subnets.count("A:" + std::to_string(k + 1))) << k;
            }
        }
        // Resistors RP1.. on both their subnets, vias on the cut layer,
        // values and sizes rounded; capacitors CG1.. without gaps.
        std::set<cdb::resistor*> resistors;
        std::set<std::string> capNames;
        float total = 0;
        for (auto& [name, s] : subnets) {
            if (s->m_resistors)
                resistors.insert(s->m_resistors->begin(), s->m_resistors->end());
            if (s->m_capacitors)
                for (cdb::capacitor* c : *s->m_capacitors) {
                    capNames.insert(c->m_name);
                    EXPECT_EQ(c->m_subnet1, s);
                    // No second subnet means the capacitor goes to ground. It hangs on one subnet
                    // only, so adding up the values counts it once.
                    EXPECT_EQ(c->m_subnet2, nullptr);
                    EXPECT_EQ(c->m_extra, -1);
                    total += c->m_value;
                }
        }
        // Resistors left on these subnets by the first run would make the count too large in the
        // second.
        ASSERT_EQ(resistors.size(), net.resistors.size());
        for (cdb::resistor* r : resistors) {
            // The name leads back to the record: RP3 is resistors[2].
            const int index = std::stoi(std::string(r->m_name).substr(2)) - 1;
            const resx::netRes& res = net.resistors[size_t(index)];
            // Rebuilding the name catches forms that stoi accepts, such as RP03 or trailing
            // characters.
            EXPECT_EQ(std::string(r->m_name), "RP" + std::to_string(index + 1));
            // Compared exactly, since the stored value is the double narrowed to float.
            EXPECT_EQ(r->m_value, float(res.ohms));
            EXPECT_EQ(r->m_length, int32_t(std::lround(res.length)));
            // A via's resistor goes on the cut layer. Otherwise the conductor index follows the
            // order of the resConductor calls, 0 for M1 and 1 for M2, and a resistor with neither
            // has layer -1.
            EXPECT_EQ(r->m_layer, res.via >= 0 ? v1 : res.conductor == 0 ? m1 : res.conductor == 1 ? m2 : -1);
            EXPECT_FALSE(r->m_visited);
            // The walk above would find a resistor listed on just one of its subnets, so both
            // lists are checked here.
            EXPECT_NE(std::find(r->m_subnet1->m_resistors->begin(), r->m_subnet1->m_resistors->end(), r),
                      r->m_subnet1->m_resistors->end());
            EXPECT_NE(std::find(r->m_subnet2->m_resistors->begin(), r->m_subnet2->m_resistors->end(), r),
                      r->m_subnet2->m_resistors->end());
        }
        ASSERT_FALSE(capNames.empty());
        for (size_t i = 1; i <= capNames.size(); ++i)
            EXPECT_TRUE(capNames.count("CG" + std::to_string(i)));
        // The tolerance is relative because the sum adds up values already rounded to float.
        EXPECT_NEAR(total, net.capacitance, 1e-6 * net.capacitance);
        EXPECT_EQ(extracted()->dbFindNetByName("A")->m_capacitance, float(net.capacitance));
    }
}

TEST_F(resStore, InstancesAndUnroutedPins)
{
    short m1pin = lib->tech()->createLayer("M1", "pin", false);
    cdb::cellView* leaf = makeLibCellView(lib, "leaf");
    cdb::pin* pa = leaf->dbCreatePin("A", leaf->dbCreateNet("A"), db_PinDirection(0));
    // Pin A's port will lie on the metal of net S, B's port lies where no metal is drawn, and C
    // gets no port at all, which gives the three cases checked below.
    leaf->dbCreatePort(pa, leaf->dbCreateRect(cdb::Rect(0, 0, 200, 200), m1pin, false));
    cdb::pin* pb = leaf->dbCreatePin("B", leaf->dbCreateNet("B"), db_PinDirection(0));
    leaf->dbCreatePort(pb, leaf->dbCreateRect(cdb::Rect(0, 5000, 200, 5200), m1pin, false));
    leaf->dbCreatePin("C", leaf->dbCreateNet("C"), db_PinDirection(0));
    leaf->update(false);
    // The shift by 1000 puts A's port at x 1000 to 1200, y 0 to 200, inside the bar of net S.
    cdb::inst* i1 = cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(1000, 0), orient_t(0), 1, "I1");
    i1->dbCreateInstPin(cv->dbCreateNet("S"), "A", false);
    i1->dbCreateInstPin(cv->dbCreateNet("T"), "B", false);
    i1->dbCreateInstPin(cv->dbCreateNet("U"), "C", false);
    cv->update(false);
    drcEdgeFile* a = netFile({boxPart(0, 0, 4000, 1000, "S")}, m1);
    // Gives net S a second contact at its left end besides the instance pin.
    drcEdgeFile* term = netFile({boxPart(-1000, 0, 0, 1000)}, dev);
    ASSERT_TRUE(resConductor(a, 0.1, nullptr, nullptr, 0, 0));
    resDevice(a, term);
    // The purpose matches the "pin" layer on which the leaf's ports were drawn.
    ASSERT_TRUE(resInstPins(a, "pin"));
    log.clear();
    ASSERT_GT(resExtract(nullptr, true, false, false), 0);
    EXPECT_NE(log.all().find("# INFO: resExtract: 1 instances written to the extracted view\n"), std::string::npos)
        << log.all();
    cdb::inst* copy = extracted()->dbFindInstByName("I1");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->origin(), cdb::Point(1000, 0));
    std::map<std::string, std::string> pins;
    for (cdb::instPin* ip : *copy->instPins())
        pins[ip->name()] = ip->getNet()->name();
    // A from the network, B unrouted, C copied from the layout.
    EXPECT_EQ(pins, (std::map<std::string, std::string>{{"A", "S"}, {"B", "T"}, {"C", "U"}}));
    // A node at an instance pin is named by instance and pin, not by net and index.
    EXPECT_TRUE(subnetsOf("S").count("I1:A"));
    const auto unrouted = subnetsOf("T");
    ASSERT_TRUE(unrouted.count("I1:B"));
    // The subnet sits at the centre of B's port, moved by the instance origin: 1000 + (0 + 200) /
    // 2 = 1100 and 0 + (5000 + 5200) / 2 = 5100.
    EXPECT_EQ(unrouted.at("I1:B")->m_x, 1100);
    EXPECT_EQ(unrouted.at("I1:B")->m_y, 5100);

    // A second run finds the instance there and changes nothing of it.
    log.clear();
    ASSERT_GT(resExtract(nullptr, true, false, false), 0);
    EXPECT_EQ(log.all().find("instances written"), std::string::npos);
    // The unrouted pin keeps its single subnet; a repeated run must not add one under another
    // name.
    EXPECT_EQ(subnetsOf("T").size(), 1u);
}

} // namespace
