// Resistance extraction's declarations: conductors, vias, device and
// instance-pin layers, the technology look-up behind negative values, and
// what the session's end does to them.

#include "resApi.h"
#include "resxExtractor.h"
#include "verity_support.h"

namespace {

// Declares layers through the res calls, then reads the stored specs back from the extractor and
// compares the whole log text, so an extra or missing message fails a test. The extractor is one
// object shared by the process, so the fixture resets it both before and after each test. The
// constructor fills a small technology in which M1 has every value, M2 has values under other
// purposes and V1 has a resistance per cut.
class resSpecs : public sessionFixture {
protected:
    resSpecs()
    {
        resReset();
        cdb::techFile* tech = lib->tech();
        m1 = tech->createLayer("M1", "drawing", false);
        tech->setLayerResistance(m1, 0.1);
        tech->setLayerAreaCap(m1, 3e-5);
        tech->setLayerEdgeCap(m1, 4e-5);
        // M2 drawing has no values of its own; its "net" and "pin" purposes do.
        m2 = tech->createLayer("M2", "drawing", false);
        short m2net = tech->createLayer("M2", "net", false);
        tech->setLayerResistance(m2net, 0.07);
        short m2pin = tech->createLayer("M2", "pin", false);
        // This 0.5 must lose to the 0.07 of "net", while the area capacitance below exists under
        // "pin" alone, so the two values of M2 come from different purposes.
        tech->setLayerResistance(m2pin, 0.5);
        tech->setLayerAreaCap(m2pin, 2e-5);
        v1 = tech->createLayer("V1", "drawing", false);
        tech->setLayerResistance(v1, 4.0);
    }
    ~resSpecs() override { resReset(); }

    // The declarations tested here depend on the layer number, not on the square. The file belongs
    // to the session and is destroyed by the next geomBegin.
    drcEdgeFile* layerOn(short num) { return storedLayer({{0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}, num); }

    resx::extractor& ex = resx::extractor::get();
    short m1 = -1, m2 = -1, v1 = -1;
};

TEST_F(resSpecs, ConductorValuesComeFromTheGivenOrTheTechnology)
{
    drcEdgeFile* a = layerOn(m1);
    drcEdgeFile* b = layerOn(m2);
    // Negative values ask the technology, so 0.1 and 3e-5 come from M1, while the given 0.5
    // overrides its 4e-5. The null text purpose becomes "drawing".
    ASSERT_TRUE(resConductor(a, -1, "M1", nullptr, -1, 0.5));
    // Any negative number asks for the look-up, not just -1.
    ASSERT_TRUE(resConductor(b, -2, "M2", "label", -1, -1));
    ASSERT_EQ(ex.conductors.size(), 2u);
    const resx::conductorSpec& c0 = ex.conductors[0];
    EXPECT_EQ(c0.name, "M1");
    EXPECT_DOUBLE_EQ(c0.sheetRes, 0.1);
    EXPECT_DOUBLE_EQ(c0.areaCap, 3e-5);
    EXPECT_DOUBLE_EQ(c0.edgeCap, 0.5);
    EXPECT_EQ(c0.textLayer, "M1");
    EXPECT_EQ(c0.textPurpose, "drawing");
    // Drawing has nothing: "net" is asked before "pin", for each value alone.
    const resx::conductorSpec& c1 = ex.conductors[1];
    EXPECT_EQ(c1.name, "M2");
    EXPECT_DOUBLE_EQ(c1.sheetRes, 0.07);
    EXPECT_DOUBLE_EQ(c1.areaCap, 2e-5);
    EXPECT_DOUBLE_EQ(c1.edgeCap, 0.0);
    EXPECT_EQ(c1.textPurpose, "label");
    // M2 has no edge capacitance under any purpose; it becomes 0 without a warning, unlike a
    // missing sheet resistance.
    EXPECT_EQ(log.all(), "");
}

TEST_F(resSpecs, ExplicitZeroIsKeptAndWarned)
{
    // Zero is not negative, so M1's own 0.1 is not used. The warning depends on the resulting
    // value and appears even though the zero was given.
    ASSERT_TRUE(resConductor(layerOn(m1), 0, nullptr, nullptr, 0, 0));
    EXPECT_DOUBLE_EQ(ex.conductors[0].sheetRes, 0.0);
    EXPECT_DOUBLE_EQ(ex.conductors[0].areaCap, 0.0);
    EXPECT_TRUE(ex.conductors[0].textLayer.empty() && ex.conductors[0].textPurpose.empty());
    EXPECT_EQ(log.all(), "# WARNING: resConductor: no sheet resistance for M1; give one, or set it in the tech file\n");
}

TEST_F(resSpecs, LayersWithoutTechnologyNames)
{
    // A slot without a name answers with its own stored value, never with
    // its number; numbers past the table give nothing.
    lib->tech()->setLayerResistance(300, 5.0);
    ASSERT_TRUE(resConductor(layerOn(300), -1, nullptr, nullptr, -1, -1));
    ASSERT_TRUE(resConductor(layerOn(5000), -1, nullptr, nullptr, -1, -1));
    ASSERT_TRUE(resConductor(layerOn(5001), 2.0, nullptr, nullptr, -1, -1));
    // The made-up name carries the conductor's index, not its layer number.
    EXPECT_EQ(ex.conductors[0].name, "conductor0");
    EXPECT_DOUBLE_EQ(ex.conductors[0].sheetRes, 5.0);
    EXPECT_EQ(ex.conductors[1].name, "conductor1");
    EXPECT_DOUBLE_EQ(ex.conductors[1].sheetRes, 0.0);
    EXPECT_EQ(ex.conductors[2].name, "conductor2");
    EXPECT_DOUBLE_EQ(ex.conductors[2].sheetRes, 2.0);
    // Just the second conductor ends at zero: the first found 5.0 in its slot and the third was
    // given 2.0.
    EXPECT_EQ(log.all(), "# WARNING: resConductor: no sheet resistance for conductor1; give one, or set it in the tech file\n");
}

TEST_F(resSpecs, RefusedDeclarationsChangeNothing)
{
    drcEdgeFile* a = layerOn(m1);
    drcEdgeFile* b = layerOn(m2);
    drcEdgeFile* cut = layerOn(v1);
    // The one accepted conductor; the rows below rely on a being declared while b and cut are not.
    ASSERT_TRUE(resConductor(a, 1.5, nullptr, nullptr, -1, -1));
    struct row {
        std::function<bool()> call;
        const char* message;
    } rows[] = {
        {[&] { return resConductor(a, 3.0, nullptr, nullptr, -1, -1); },
         "# WARNING: resConductor: layer given twice, ignored\n"},
        {[&] { return resConductor(nullptr, 3.0, nullptr, nullptr, -1, -1); },
         "# ERROR: resConductor: the layer is missing (did an earlier operation fail?)\n"},
        {[&] { return resVia(cut, nullptr, a, 1.0); },
         "# ERROR: resVia: a layer it needs is missing (did an earlier operation fail?)\n"},
        {[&] { return resVia(cut, b, cut, 1.0); }, "# ERROR: resVia: neither layer the cuts join is a resConductor\n"},
        {[&] { return ex.addDevice(b, cut); }, "# ERROR: resDevice: the first layer is not a resConductor\n"},
        {[&] { return ex.addDevice(a, nullptr); },
         "# ERROR: resDevice: a layer it needs is missing (did an earlier operation fail?)\n"},
        {[&] { return resInstPins(nullptr, "pin"); },
         "# ERROR: resInstPins: the layer is missing (did an earlier operation fail?)\n"},
    };
    for (const row& r : rows) {
        // Clearing before each call lets the comparison see that row's message alone.
        log.clear();
        EXPECT_FALSE(r.call()) << r.message;
        EXPECT_EQ(log.all(), r.message);
    }
    ASSERT_EQ(ex.conductors.size(), 1u);
    // Still 1.5, so the repeated declaration with 3.0 neither replaced the first nor added a
    // second.
    EXPECT_DOUBLE_EQ(ex.conductors[0].sheetRes, 1.5);
    EXPECT_TRUE(ex.vias.empty() && ex.devices.empty() && ex.instPins.empty());
}

TEST_F(resSpecs, ViasDevicesAndInstancePins)
{
    drcEdgeFile* a = layerOn(m1);
    drcEdgeFile* b = layerOn(m2);
    drcEdgeFile* cut = layerOn(v1);
    drcEdgeFile* unnamedCut = layerOn(301);
    // Instance pins may name a layer that becomes a conductor only later.
    EXPECT_TRUE(resInstPins(b, nullptr));
    ASSERT_TRUE(resConductor(a, 1.0, nullptr, nullptr, -1, -1));
    // Only the second layer a conductor: accepted.
    EXPECT_TRUE(resVia(cut, b, a, -1));
    // The explicit 0 is kept and warned about, as for conductors. The layer has no name, so the
    // via is named by its index, 1.
    EXPECT_TRUE(resVia(unnamedCut, a, b, 0));
    resDevice(a, b);
    // Unlike a repeated conductor, a repeated device pair is kept, giving two entries.
    resDevice(a, b);
    ASSERT_EQ(ex.vias.size(), 2u);
    EXPECT_EQ(ex.vias[0].name, "V1");
    EXPECT_DOUBLE_EQ(ex.vias[0].ohmsPerCut, 4.0);
    // The layers keep the order given, although here a is the conductor.
    EXPECT_EQ(ex.vias[0].layerA, b);
    EXPECT_EQ(ex.vias[1].name, "via1");
    EXPECT_DOUBLE_EQ(ex.vias[1].ohmsPerCut, 0.0);
    EXPECT_EQ(ex.devices.size(), 2u);
    ASSERT_EQ(ex.instPins.size(), 1u);
    EXPECT_EQ(ex.instPins[0].purpose, "pin");
    EXPECT_EQ(log.all(), "# WARNING: resVia: no resistance per cut for via1; give one, or set it in the tech file\n");
}

TEST_F(resSpecs, ResetAndFieldSettings)
{
    ASSERT_TRUE(resConductor(layerOn(m1), 1.0, nullptr, nullptr, -1, -1));
    resFieldSolve(17, 3.5);
    EXPECT_EQ(ex.fieldCells, 17);
    EXPECT_DOUBLE_EQ(ex.fieldResolution, 3.5);
    // A value other than the 1000 restored at the end, to show that resReset leaves dbu alone.
    ex.dbu = 2000.0;
    ex.extracted = true;
    // A hand-made result stands in for a run; its last field is the capacitance that
    // resNetCapacitance reports.
    ex.nets.push_back(resx::netNetwork{"a", {}, {}, 0, 0, 1e-15});
    resReset();
    EXPECT_TRUE(ex.conductors.empty() && ex.nets.empty());
    EXPECT_FALSE(ex.extracted);
    EXPECT_EQ(ex.fieldCells, 200000);
    EXPECT_DOUBLE_EQ(ex.fieldResolution, 8.0);
    EXPECT_DOUBLE_EQ(ex.dbu, 2000.0);
    // The reset cleared the extracted flag, so the query answers -1 and warns.
    EXPECT_DOUBLE_EQ(resNetCapacitance("a"), -1.0);
    EXPECT_EQ(log.all(), "# WARNING: resNetCapacitance: there is no extracted network: run resExtract first\n");
    // Put back by hand because resReset does not do it, and the shared extractor would carry 2000
    // into later tests.
    ex.dbu = 1000.0;
}

TEST_F(resSpecs, SpecsGoWithTheSessionsLayersAndResultsStay)
{
    ASSERT_TRUE(resConductor(layerOn(m1), 1.0, nullptr, nullptr, -1, -1));
    resInstPins(layerOn(m2), "pin");
    ex.extracted = true;
    ex.nets.push_back(resx::netNetwork{"a", {}, {}, 0, 0, 2e-15});
    // A new session destroys the old one's files.
    geomBegin(cv);
    // The specs hold pointers to the destroyed files, so keeping them would leave them dangling.
    // The net results are looked up by name and remain usable.
    EXPECT_TRUE(ex.conductors.empty() && ex.instPins.empty());
    EXPECT_DOUBLE_EQ(resNetCapacitance("a"), 2e-15);
    log.clear();
    EXPECT_EQ(resExtract(nullptr, false, false, false), -1);
    EXPECT_EQ(log.all(), "# ERROR: resExtract: no resConductor layers\n");
}

// Uses no fixture, since that would bring a session; the test therefore keeps its own log and does
// its own resets.
TEST(resSpecsNoSession, NothingIsLookedUp)
{
    messageLog log;
    resReset();
    // No session: geomEnd leaves the cell view pointer but not the engine.
    ASSERT_EQ(g_workspace, nullptr);
    drcEdgeFile a("resSpecsNoSessionA", efPolygons), cut("resSpecsNoSessionV", efPolygons);
    EXPECT_TRUE(resConductor(&a, -1, nullptr, nullptr, -1, -1));
    EXPECT_TRUE(resVia(&cut, &a, &cut, -1));
    resx::extractor& ex = resx::extractor::get();
    EXPECT_EQ(ex.conductors[0].name, "conductor0");
    // With no technology to ask, the -1 arguments end as 0 and are not stored as negative values.
    EXPECT_DOUBLE_EQ(ex.conductors[0].sheetRes + ex.conductors[0].areaCap + ex.conductors[0].edgeCap, 0.0);
    EXPECT_EQ(ex.vias[0].name, "via0");
    EXPECT_EQ(log.all(), "# WARNING: resConductor: no sheet resistance for conductor0; give one, or set it in the tech file\n"
                         "# WARNING: resVia: no resistance per cut for via0; give one, or set it in the tech file\n");
    // The layers are locals, so the shared extractor must drop its pointers to them before they go
    // out of scope.
    resReset();
}

} // namespace
