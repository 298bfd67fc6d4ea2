/*
 * Checks the rules a techFile holds in memory: single values per layer, spacing tables, rules
 * between two layers, stepping through the routing stack and connectivity entries. No technology
 * file is read; the tests fill slots by index, often without creating a layer first, and read them
 * back by index or by name. Bad indexes and unknown names get neutral answers instead of
 * exceptions, and log catches the warnings.
 */
#include <gtest/gtest.h>

#include <memory>

#include "db_Techfile.h"
#include "db_testlog.h"

using cdb::techFile;

namespace {

struct TechRulesTest : ::testing::Test {
    messageLog log;
    std::unique_ptr<techFile> tech = std::make_unique<techFile>();
};

} // namespace

TEST_F(TechRulesTest, SingleValuesDefaultSetAndOutOfRange)
{
    const short l = 3;
    // An unset slot answers -1 here, while a bad index or an unknown name gives 0, so the cases
    // can be told apart.
    EXPECT_EQ(tech->getLayerWrongWayWidth(l), -1);
    EXPECT_STREQ(tech->getLayerDirAsStr(l), "HORIZONTAL");
    EXPECT_EQ(tech->getLayerWidth(l), 0);
    EXPECT_EQ(tech->getLayerSpacingTableNumWidths(l), 0);

    // The whole numbers run from 1 to 12 without repeats, so a getter that reads a neighbouring
    // field shows up. 0.5, 0.25 and 0.125 are exact in binary, which allows EXPECT_EQ.
    tech->setLayerWidth(l, 1);
    tech->setLayerDiagWidth(l, 2);
    tech->setLayerWrongWayWidth(l, 3);
    tech->setLayerSpacing(l, 4);
    tech->setLayerDiagSpacing(l, 5);
    tech->setLayerArea(l, 6);
    tech->setLayerHoleArea(l, 7);
    tech->setLayerPitch(l, 8);
    tech->setLayerOffset(l, 9);
    tech->setLayerDir(l, VERTICAL);
    tech->setLayerResistance(l, 0.5);
    tech->setLayerAreaCap(l, 0.25);
    tech->setLayerEdgeCap(l, 0.125);
    tech->setLayerEolSpacing(l, 10, 11, 12);
    EXPECT_EQ(tech->getLayerWidth(l), 1);
    EXPECT_EQ(tech->getLayerDiagWidth(l), 2);
    EXPECT_EQ(tech->getLayerWrongWayWidth(l), 3);
    EXPECT_EQ(tech->getLayerSpacing(l), 4);
    EXPECT_EQ(tech->getLayerDiagSpacing(l), 5);
    EXPECT_EQ(tech->getLayerArea(l), 6);
    EXPECT_EQ(tech->getLayerHoleArea(l), 7);
    EXPECT_EQ(tech->getLayerPitch(l), 8);
    EXPECT_EQ(tech->getLayerOffset(l), 9);
    EXPECT_EQ(tech->getLayerDir(l), VERTICAL);
    EXPECT_STREQ(tech->getLayerDirAsStr(l), "VERTICAL");
    EXPECT_EQ(tech->getLayerResistance(l), 0.5);
    EXPECT_EQ(tech->getLayerAreaCap(l), 0.25);
    EXPECT_EQ(tech->getLayerEdgeCap(l), 0.125);
    EXPECT_EQ(tech->getLayerEolSpace(l), 10);
    EXPECT_EQ(tech->getLayerEolWidth(l), 11);
    EXPECT_EQ(tech->getLayerEolWithin(l), 12);
    tech->setLayerDir(l, NODIR);
    EXPECT_STREQ(tech->getLayerDirAsStr(l), "NONE");

    // By name: an undefined slot answers under its default name; an unknown
    // pair warns and gives 0, also for the wrong-way width.
    EXPECT_EQ(tech->getLayerWidth("L3", "drawing"), 1);
    EXPECT_EQ(tech->getLayerHoleArea("L3", "drawing"), 7);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(tech->getLayerWrongWayWidth("nope", "drawing"), 0);
    EXPECT_EQ(log.all(), "# WARNING: Layer nope purpose drawing not defined in techfile.\n");

    // Both lie outside the slots: setters have no effect on them, and getters answer 0, NONE, an
    // empty list or, for stepping up and down, -1.
    for (short bad : {short(-1), short(4096)}) {
        tech->setLayerWidth(bad, 5);
        tech->setLayerEolSpacing(bad, 1, 1, 1);
        EXPECT_EQ(tech->getLayerWidth(bad), 0);
        EXPECT_EQ(tech->getLayerWrongWayWidth(bad), 0);
        EXPECT_EQ(tech->getLayerResistance(bad), 0.0);
        EXPECT_EQ(tech->getLayerEolSpace(bad), 0);
        EXPECT_STREQ(tech->getLayerDirAsStr(bad), "NONE");
        EXPECT_EQ(tech->getLayerTableSpacing(bad, 1, 1), 0);
        EXPECT_TRUE(tech->layerSpacingRules(bad).empty());
        EXPECT_EQ(tech->getLayerUp(bad), -1);
        EXPECT_EQ(tech->getLayerDown(bad), -1);
    }
}

TEST_F(TechRulesTest, SpacingTableAcceptsOnlyConsistentTables)
{
    const short l = 2;
    tech->setLayerSpacing(l, 7);
    EXPECT_EQ(tech->getLayerTableSpacing(l, 500, 500), 7);
    // Lengths come first, then widths, then a row of spaces per width with a column per length.
    // Width 2 with length 1 is entry 2 * 2 + 1 = 5, which is 31.
    ASSERT_TRUE(tech->setLayerSpacingTable(l, {0, 100}, {0, 200, 400}, {10, 11, 20, 21, 30, 31}));
    // Refused are 5 spaces where 3 widths times 2 lengths need 6, falling lengths, and falling
    // widths. The first table stays in force, as the reads below show. Equal neighbours such as 0,
    // 0 are accepted.
    EXPECT_FALSE(tech->setLayerSpacingTable(l, {0, 100}, {0, 200, 400}, {1, 2, 3, 4, 5}));
    EXPECT_FALSE(tech->setLayerSpacingTable(l, {100, 0}, {0, 200, 400}, {1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(tech->setLayerSpacingTable(l, {0, 100}, {0, 400, 200}, {1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(tech->setLayerSpacingTable(5, {0, 0}, {5}, {1, 2}));

    EXPECT_EQ(tech->getLayerSpacingTableNumLengths(l), 2);
    EXPECT_EQ(tech->getLayerSpacingTableNumWidths(l), 3);
    EXPECT_EQ(tech->getLayerSpacingTableLength(l, 1), 100);
    EXPECT_EQ(tech->getLayerSpacingTableWidth(l, 2), 400);
    EXPECT_EQ(tech->getLayerSpacingTableWidth(l, 3), 0);
    EXPECT_EQ(tech->getLayerSpacingTableWidth(l, -1), 0);
    EXPECT_EQ(tech->getLayerSpacingTableSpace(l, 2, 1), 31);
    EXPECT_EQ(tech->getLayerSpacingTableSpace(l, 3, 0), 0);
    EXPECT_EQ(tech->getLayerSpacingTableSpace(l, 0, 2), 0);
    EXPECT_EQ(tech->getLayerSpacingTableSpace(l, -1, 0), 0);

    // A row or column applies when the size is strictly above its limit, and the last one that
    // applies is used; sizes of 0 or less take the first. For 400 x 101, 400 is above 200 but not
    // above 400, giving row 1, and 101 is above 100, giving column 1: space 21.
    struct {
        int width, length, space;
    } cases[] = {{150, 50, 10}, {200, 50, 10}, {0, 0, 10},     {-5, -5, 10},  {201, 50, 20},
                 {250, 50, 20}, {400, 100, 20}, {400, 101, 21}, {401, 100, 30}, {401, 101, 31}, {150, 101, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(tech->getLayerTableSpacing(l, c.width, c.length), c.space)
            << c.width << " x " << c.length;

    tech->clearLayerSpacingTable(l);
    EXPECT_EQ(tech->getLayerSpacingTableNumWidths(l), 0);
    // With the table gone, the plain spacing set at the start answers again.
    EXPECT_EQ(tech->getLayerTableSpacing(l, 150, 50), 7);
    EXPECT_TRUE(tech->setLayerSpacingTable(l, {}, {}, {}));
}

TEST_F(TechRulesTest, TwoLayerRulesLiveOnTheFirstLayer)
{
    tech->createLayer("m1", "drawing", false);
    tech->createLayer("v1", "drawing", false);
    // The rule sits on layer 3 and points at 5, so asking from 5 finds nothing. A second rule for
    // the same pair is appended: the list grows to 2, while the lookup returns the first match,
    // 40.
    tech->set2LayerSpacing(3, 5, 40, false);
    EXPECT_EQ(tech->get2LayerSpacing(3, 5), 40);
    EXPECT_EQ(tech->get2LayerSpacing(5, 3), 0);
    tech->set2LayerSpacing(3, 5, 50, false);
    EXPECT_EQ(tech->get2LayerSpacing(3, 5), 40);
    EXPECT_EQ(tech->layerSpacingRules(3).size(), 2u);

    // The layers created above took slots 0 and 1, so index 1 is v1 and index 0 is m1.
    tech->setLayerEnc(1, 0, 12, true);
    tech->setLayerExt(1, 0, 13, false);
    tech->setLayerOvlp(1, 0, 14, false);
    EXPECT_EQ(tech->getLayerEnc("v1", "drawing", "m1", "drawing"), 12);
    EXPECT_EQ(tech->getLayerExt("v1", "drawing", "m1", "drawing"), 13);
    EXPECT_EQ(tech->getLayerOvlp(1, 0), 14);
    EXPECT_EQ(tech->getLayerEnc(0, 1), 0);
    auto enc = tech->enclosureRules(1);
    ASSERT_EQ(enc.size(), 1u);
    EXPECT_EQ(enc[0].kind, 2);
    EXPECT_TRUE(enc[0].mirrored);
    EXPECT_EQ(enc[0].layer, 0);
    EXPECT_EQ(tech->extensionRules(1)[0].kind, 3);
    EXPECT_EQ(tech->overlapRules(1)[0].kind, 4);
    EXPECT_EQ(tech->layerSpacingRules(3)[0].kind, 1);
    // The returned list is a copy, so emptying it must leave the stored rule.
    enc.clear();
    EXPECT_EQ(tech->enclosureRules(1).size(), 1u);

    // A bad index on either side drops the rule, so layer 3 keeps its 2 entries.
    tech->set2LayerSpacing(3, 4096, 1, false);
    tech->set2LayerSpacing(-1, 3, 1, false);
    EXPECT_EQ(tech->layerSpacingRules(3).size(), 2u);
    EXPECT_EQ(tech->get2LayerSpacing("m1", "drawing", "nope", "x"), 0);

    tech->set2LayerSpacing(4080, 4081, 9, false);
    log.clear();
    tech->clearTwoLayerRules();
    EXPECT_EQ(log.all(), "# WARNING: Clearing two layer rules\n");
    EXPECT_EQ(tech->get2LayerSpacing(3, 5), 0);
    EXPECT_EQ(tech->getLayerEnc(1, 0), 0);
    EXPECT_EQ(tech->getLayerOvlp(1, 0), 0);
    // Clearing takes the spacing, enclosure and overlap rules checked above but leaves this
    // extension, and the spacing on slot 4080 stays too.
    EXPECT_EQ(tech->getLayerExt(1, 0), 13);
    EXPECT_EQ(tech->get2LayerSpacing(4080, 4081), 9);
}

TEST_F(TechRulesTest, LayerSteppingThroughCutLayers)
{
    lyrType stack[] = {ROUTING, CUT, ROUTING, CUT, ROUTING};
    for (short i = 0; i < 5; ++i)
        tech->setLayerType(short(10 + i), stack[i]);
    // Stepping crosses the next cut layer to the routing layer beyond it: from 10 over the cut at
    // 11 to 12. From a cut layer it goes to the routing layer beside it, and -1 means none was
    // found.
    EXPECT_EQ(tech->getLayerUp(10), 12);
    EXPECT_EQ(tech->getLayerUp(11), 12);
    EXPECT_EQ(tech->getLayerUp(12), 14);
    EXPECT_EQ(tech->getLayerUp(14), -1);
    EXPECT_EQ(tech->getLayerDown(14), 12);
    EXPECT_EQ(tech->getLayerDown(13), 12);
    EXPECT_EQ(tech->getLayerDown(12), 10);
    EXPECT_EQ(tech->getLayerDown(10), -1);
    // Slot 9 was given no type, and stepping up from it finds nothing although routing and cut
    // layers lie above.
    EXPECT_EQ(tech->getLayerUp(9), -1);

    // A routing layer directly above is passed over on the way to the cut.
    std::unique_ptr<techFile> other = std::make_unique<techFile>();
    lyrType skip[] = {ROUTING, ROUTING, CUT, ROUTING};
    for (short i = 0; i < 4; ++i)
        other->setLayerType(short(10 + i), skip[i]);
    EXPECT_EQ(other->getLayerUp(10), 13);
    EXPECT_EQ(other->getLayerDown(13), 11);

    // The ends of the user slots.
    other->setLayerType(0, ROUTING);
    EXPECT_EQ(other->getLayerDown(0), -1);
    // Nothing is found above 4054, while the cut at 4053 still reaches it.
    other->setLayerType(4054, ROUTING);
    EXPECT_EQ(other->getLayerUp(4054), -1);
    other->setLayerType(4053, CUT);
    EXPECT_EQ(other->getLayerUp(4053), 4054);
}

TEST_F(TechRulesTest, ConnectivityEntries)
{
    // A layer of -1 is not counted, so the total is 3 + 2 = 5. The repeated triple is not added:
    // the call returns the entry already held, so the addresses match and the count stays 2.
    cdb::connectLayer a{1, 2, 3}, b{4, -1, 5}, again{1, 2, 3};
    tech->addConnLayer(a);
    tech->addConnLayer(b);
    EXPECT_EQ(&tech->addConnLayer(again), tech->getConnLayer(0));
    EXPECT_EQ(tech->getNumConnLayers(), 2);
    EXPECT_EQ(tech->getTotalConnLayers(), 5);
    EXPECT_EQ(tech->getConnLayer(1)->layer1, 4);
    EXPECT_EQ(tech->getConnLayer(2), nullptr);
    EXPECT_EQ(tech->getConnLayer(-1), nullptr);
    tech->clearConnLayers();
    EXPECT_EQ(tech->getNumConnLayers(), 0);
}
