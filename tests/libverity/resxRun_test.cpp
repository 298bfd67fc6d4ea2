// The extraction run: its checks, the progress hook (also when stopped or
// when something throws), its report lines, the net filter and writing.

#include "kiv_exception.h"
#include "resx_support.h"

namespace {

// Runs full extractions over two small M1 bars and checks what a caller can observe: the return
// value, the exact log text, the calls made to the progress hook, and the shapes drawn. Each test
// registers its layers through twoNets, clears the log, runs resExtract, then compares the log and
// the extractor's lists. This hook notes what it is told and can break a run on demand: stopAt or
// throwAt set to n lets n steps pass and acts on the next, while -1 turns it off.
struct recordingHook : resx::progressHook {
    void start(const char* label) override { calls.push_back(std::string("start ") + label); }
    bool step(double fraction) override
    {
        // Recorded before the checks, so the step that stops or throws is counted too: with
        // throwAt 1 the second call finds size 2 and throws.
        fractions.push_back(fraction);
        if (throwAt >= 0 && int(fractions.size()) > throwAt)
            kivThrow("hook gave up", nullptr, 0);
        return stopAt >= 0 && int(fractions.size()) > stopAt;
    }
    void finish() override { calls.push_back("finish"); }
    std::vector<std::string> calls;
    std::vector<double> fractions;
    int stopAt = -1;
    int throwAt = -1;
};

class resRun : public resFixture {
protected:
    // Two bars of nets A and B on M1 with device terminals at their ends.
    void twoNets()
    {
        // Coordinates are in thousandths of the micron used by the reports: A is 10 by 1, so 10
        // squares, and B is 4 by 1, so 4 squares. The terminals below only touch the bar ends.
        metal = netFile({boxPart(0, 0, 10000, 1000, "A"), boxPart(0, 5000, 4000, 6000, "B")}, m1);
        drcEdgeFile* term = netFile({boxPart(-1000, 0, 0, 1000), boxPart(10000, 0, 11000, 1000),
                                     boxPart(-1000, 5000, 0, 6000), boxPart(4000, 5000, 5000, 6000)},
                                    dev);
        // A failed ASSERT here leaves only this helper, so resDevice is skipped and the calling
        // test still goes on.
        ASSERT_TRUE(resConductor(metal, 0.5, nullptr, nullptr, 0, 0));
        resDevice(metal, term);
    }
    drcEdgeFile* metal = nullptr;
};

TEST_F(resRun, ReportsAndTheHook)
{
    twoNets();
    recordingHook hook;
    resx::progressHook::set(&hook);
    // Drops whatever the setup logged, since the comparisons below are against the whole log.
    log.clear();
    // After the net name come the flags for writing the view, reducing the network and verbose
    // output.
    EXPECT_EQ(resExtract(nullptr, false, true, true), 4);
    EXPECT_EQ(hook.calls, (std::vector<std::string>{"start Stop resistance extraction", "finish"}));
    // One step per polygon, then one per net.
    EXPECT_EQ(hook.fractions, (std::vector<double>{0, 1 / 3.0, 2 / 3.0, 2 / 3.0}));
    // verbose without a net prints no details.
    EXPECT_EQ(log.all(),
              "# INFO: resExtract: M1 (0.5 ohm/sq): 2 polygons, 2 elements, 2 resistors, 0 via, 4 device edge, 0 "
              "device area, 0 pin, 0 instance pin subnodes\n"
              "# INFO: resExtract: 2 nets, 4 nodes and 2 resistors, reduced to 4 nodes and 2 resistors\n");
    // Points are given in microns. At 0.5 ohm per square, A's 10 squares give 5 ohm and B's 4
    // squares give 2 ohm.
    EXPECT_NEAR(resPointResistance("A", 0, 0.5, 10, 0.5), 5.0, 1e-9);
    EXPECT_NEAR(resPointResistance("B", 0, 5.5, 4, 5.5), 2.0, 1e-9);
    // Nothing written.
    EXPECT_EQ(lib->dbFindCellViewByName("top", "extracted"), nullptr);
}

TEST_F(resRun, OneNetOnlyAndItsDetails)
{
    twoNets();
    log.clear();
    // The result is 4 although the report counts 2 nodes for B, so it must not be read as the node
    // count of the chosen net.
    EXPECT_EQ(resExtract("B", false, false, true), 4);
    // A's polygon keeps its place in the list even when another net is chosen; only its elements
    // are left out.
    EXPECT_TRUE(ex.polygons[0].elements.empty()) << "net A is not fractured";
    EXPECT_EQ(log.all(),
              "# INFO: resExtract: M1 (0.5 ohm/sq): 1 polygons, 1 elements, 1 resistors, 0 via, 2 device edge, 0 "
              "device area, 0 pin, 0 instance pin subnodes\n"
              "# INFO: resExtract: 1 nets, 2 nodes and 1 resistors (not reduced): 2 nodes and 1 resistors\n"
              "# INFO: resExtract: net B, M1 polygon at (0, 5): 1 resistors\n"
              "# INFO: resExtract:   (0, 5.5) - (4, 5.5): 2 ohm, 4 squares, L 4 W 1\n"
              "# INFO: resExtract: net B network: 2 nodes, 1 resistors, 0 F to ground\n"
              "# INFO: resExtract:   B:1 (0, 5.5) - B:2 (4, 5.5): 2 ohm M1\n");
    log.clear();
    // A net left out of the last run gives -1 and a warning naming the net that was extracted, so
    // it can't be mistaken for a resistance.
    EXPECT_DOUBLE_EQ(resPointResistance("A", 0, 0, 1, 1), -1.0);
    EXPECT_EQ(log.all(), "# WARNING: resPointResistance: net A was not extracted: the last resExtract was of net B "
                         "only\n");
}

TEST_F(resRun, StopsAndThrowsEndTheRunWithFinish)
{
    twoNets();
    recordingHook hook;
    // Stops at the very first step, while the polygons are being worked on.
    hook.stopAt = 0;
    resx::progressHook::set(&hook);
    log.clear();
    EXPECT_EQ(resExtract(nullptr, false, false, false), -1);
    EXPECT_EQ(hook.calls.back(), "finish");
    EXPECT_EQ(log.all(), "# WARNING: resExtract: stopped\n");
    // A stopped run leaves no partial results behind, and queries then answer -1 as they do for a
    // net without data.
    EXPECT_TRUE(ex.polygons.empty() && ex.subnodes.empty() && ex.nets.empty());
    EXPECT_DOUBLE_EQ(resNetCapacitance("A"), -1.0);

    // Runs again without registering the layers anew, so the conductor and device setup has to
    // survive the stopped run. The first step passes and the second throws; resExtract must catch
    // that, log it, and still call finish.
    recordingHook thrower;
    thrower.throwAt = 1;
    resx::progressHook::set(&thrower);
    log.clear();
    EXPECT_EQ(resExtract(nullptr, false, false, false), -1);
    EXPECT_EQ(thrower.calls, (std::vector<std::string>{"start Stop resistance extraction", "finish"}));
    EXPECT_EQ(log.all(), "# ERROR: hook gave up [file <unknown> line 0]\n");
    EXPECT_FALSE(ex.extracted);
}

TEST_F(resRun, RefusedRuns)
{
    drcEdgeFile* m2layer = netFile({boxPart(0, 0, 10, 10)}, m2);
    twoNets();
    // The mismatch is reported by resExtract and not here, since it depends on which layers were
    // given to resConductor by the time of the run.
    resInstPins(m2layer, "pin");
    log.clear();
    EXPECT_EQ(resExtract(nullptr, false, false, false), -1);
    EXPECT_EQ(log.all(), "# ERROR: resExtract: resInstPins was given layer M2, which is not a resConductor: add "
                         "resConductor(M2, ...) for it, or remove the resInstPins\n");
    EXPECT_TRUE(ex.polygons.empty());

    geomEnd();
    resReset();
    log.clear();
    EXPECT_EQ(resExtract(nullptr, false, false, false), -1);
    EXPECT_EQ(log.all(), "# ERROR: resExtract: call geomBegin first\n");
    // Reopens the session closed above, so this test ends with one open like the others.
    geomBegin(cv);
}

TEST_F(resRun, WritingDrawsTheNetworks)
{
    twoNets();
    ASSERT_EQ(resExtract("A", true, false, false), 4);
    cdb::cellView* view = lib->dbFindCellViewByName("top", "extracted");
    ASSERT_NE(view, nullptr);
    cdb::techFile* tech = lib->tech();
    // Counts the objects in the layer's tree. A layer without a container in the view counts as 0,
    // so a missing drawing shows up as a wrong count and not as a null access.
    auto count = [&](const char* layer) {
        cdb::lpp* l = view->getLpp(tech->getLayerNum(layer, "drawing", false));
        int n = 0;
        if (l) {
            cdb::kdtree::iterator it(l->m_tree);
            while (it.next())
                ++n;
        }
        return n;
    };
    // Net A only: one element, one resistor line and its label, two device
    // edges with their labels.
    EXPECT_EQ(count("resElement"), 1);
    EXPECT_EQ(count("resResistor"), 2);
    EXPECT_EQ(count("resNode"), 4);
    EXPECT_NE(view->dbFindNetByName("A"), nullptr);
    EXPECT_EQ(view->dbFindNetByName("B"), nullptr);
}

} // namespace
