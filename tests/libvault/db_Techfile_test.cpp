/*
 * Tests the layer table of a technology directly, without loading any text. The table has 4096
 * slots: 0 to 4054 are for user layers, and 4055 to 4095 hold system layers that exist from the
 * start. The tests follow a layer from lookup by name or stream numbers through creation, ordering
 * and copying to deletion, which moves the layers above it down and renumbers whatever refers to
 * them. Each test starts from a new technology, and the captured log shows which calls report and
 * which stay silent.
 */
#include <gtest/gtest.h>

#include <QBrush>
#include <QPen>

#include <cstring>
#include <memory>
#include <string>

#include "db_Techfile.h"
#include "db_testlog.h"
#include "db_testutil.h"
#include "test_Name.h"

using cdb::techFile;

namespace {

// The log is declared before the technology, so it is there while the technology is built and
// still there while it is destroyed.
struct TechFileTest : ::testing::Test {
    messageLog log;
    std::unique_ptr<techFile> tech = std::make_unique<techFile>();

    std::string pair(short layer)
    {
        // The returned array belongs to the caller and is released with delete[]; the string
        // copies the text before that happens.
        std::unique_ptr<char[]> text(tech->getLayerPurposePair(layer));
        return text.get();
    }
};

} // namespace

// System layers are found by fixed slot number, so a change to this table would move them for
// every user of the numbers. For them the place in the order equals the slot number.
TEST_F(TechFileTest, SystemLayersHaveTheirFixedNamesAndPurposes)
{
    struct {
        short slot;
        const char* name;
        const char* purpose;
    } cases[] = {{4055, "y0", "drawing"},        {4064, "y9", "drawing"},
                 {4065, "hilite", "drawing"},    {4066, "coupling", "drawing"},
                 {4067, "group", "drawing"},     {4068, "annotate", "drawing"},
                 {4069, "annotate", "drawing1"}, {4077, "annotate", "drawing9"},
                 {4078, "mpp", "drawing"},       {4079, "boundary", "drawing"},
                 {4080, "region", "drawing"},    {4081, "row", "drawing"},
                 {4082, "marker", "drawing"},    {4083, "device", "drawing"},
                 {4084, "wire", "drawing"},      {4085, "pin", "drawing"},
                 {4086, "text", "drawing"},      {4087, "fliteline", "drawing"},
                 {4088, "select", "drawing"},    {4089, "mingrid", "drawing"},
                 {4090, "majgrid", "drawing"},   {4091, "axes", "drawing"},
                 {4092, "cursor", "drawing"},    {4093, "viaInst", "drawing"},
                 {4094, "instance", "drawing"},  {4095, "backgnd", "drawing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_STREQ(tech->getLayerName(c.slot, false), c.name);
        EXPECT_STREQ(tech->getLayerPurpose(c.slot, false), c.purpose);
        EXPECT_EQ(tech->getLayerNum(c.name, c.purpose, false), c.slot);
        EXPECT_EQ(tech->getLayerByOrder(c.slot), c.slot);
        EXPECT_EQ(tech->layerTable(c.slot).m_order, c.slot);
    }
    // The table above lists just the two ends of the y run; this covers all ten, from 4055 to
    // 4064.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(tech->getLayerNum(testName("y", k).c_str(), "drawing", false), 4055 + k);
    for (int s = 4055; s < 4096; ++s)
        EXPECT_TRUE(tech->layerTable(short(s)).m_defined) << s;
    EXPECT_EQ(pair(4055), "y0 drawing");
    // The annotate run starts at 4068 with plain drawing, so 4071 is drawing3.
    EXPECT_EQ(pair(4071), "annotate drawing3");
}

// An unused slot has a default name made of L and its number. Looking up L5 finds slot 5 although
// it is not defined, whereas reading the name back gives unknown unless the second argument is
// true.
TEST_F(TechFileTest, FreshUserSlotsAreUndefinedButFoundByDefaultName)
{
    EXPECT_EQ(tech->getLayerNum("L5", "drawing", false), 5);
    EXPECT_EQ(tech->getLayerNum("L4054", "drawing", false), 4054);
    EXPECT_STREQ(tech->getLayerName(5, false), "unknown");
    EXPECT_STREQ(tech->getLayerName(5, true), "L5");
    EXPECT_STREQ(tech->getLayerPurpose(5, true), "drawing");
    EXPECT_FALSE(tech->layerTable(5).m_defined);
    // An unused slot has no place in the order until one is asked for, as OrderTable shows.
    EXPECT_EQ(tech->getLayerByOrder(5), -1);
    EXPECT_EQ(tech->getLayerGdsLayer(5), 0);
    EXPECT_EQ(tech->getLayerDataType(5), 0);
    EXPECT_STREQ(tech->getLayerTypeAsStr(5), "NONE");
    tech->setLayerType(5, ROUTING);
    EXPECT_STREQ(tech->getLayerTypeAsStr(5), "ROUTING");
    EXPECT_TRUE(log.lines().empty());

    // The third argument asks for a warning when the lookup fails.
    EXPECT_EQ(tech->getLayerNum("metal1", "drawing", true), -1);
    EXPECT_EQ(log.all(), "# WARNING: Layer metal1 purpose drawing not defined in techfile.\n");
}

// Numbers between the entries, such as 241 and 250, give null, so a caller must check before using
// the name as a string.
TEST_F(TechFileTest, PurposeNumbersAreEntered)
{
    EXPECT_STREQ(tech->getPurposeName(200), "Unroute");
    EXPECT_STREQ(tech->getPurposeName(210), "Y3");
    EXPECT_STREQ(tech->getPurposeName(240), "substrate");
    EXPECT_EQ(tech->getPurposeName(241), nullptr);
    EXPECT_EQ(tech->getPurposeName(250), nullptr);
    EXPECT_STREQ(tech->getPurposeName(254), "background");
}

// New layers take the lowest free slot. Asking again for the same name and purpose returns the
// existing slot, and a name that matches a default one takes that very slot: L7 goes to 7 although
// 2 is free, and 2 stays the next free slot.
TEST_F(TechFileTest, CreateLayerTakesFreeSlotsInOrder)
{
    EXPECT_EQ(tech->createLayer("metal1", "drawing", true), 0);
    EXPECT_EQ(log.all(), "# INFO: Creating layer metal1 purpose drawing\n");
    EXPECT_EQ(tech->createLayer("metal1", "pin", false), 1);
    EXPECT_EQ(tech->createLayer("metal1", "drawing", false), 0);
    EXPECT_STREQ(tech->getLayerName(1, false), "metal1");
    EXPECT_STREQ(tech->getLayerPurpose(1, false), "pin");
    EXPECT_EQ(tech->getLayerByOrder(0), 0);
    EXPECT_EQ(tech->getLayerByOrder(1), 1);

    EXPECT_EQ(tech->createLayer("L7", "drawing", false), 7);
    EXPECT_TRUE(tech->layerTable(7).m_defined);
    EXPECT_STREQ(tech->getLayerName(7, false), "L7");
    EXPECT_EQ(tech->getNextFreeSlot(), 2);

    log.clear();
    // A null name or purpose is refused with -1, and the warning comes even though the last
    // argument asks for silence.
    EXPECT_EQ(tech->createLayer(nullptr, "drawing", false), -1);
    EXPECT_EQ(tech->createLayer("x", nullptr, false), -1);
    EXPECT_EQ(log.all(), "# WARNING: Invalid layer name (NULL) or purpose (drawing)!\n"
                         "# WARNING: Invalid layer name (x) or purpose (NULL)!\n");
}

// Setting the flags directly fills the 4055 user slots, 0 to 4054, without creating that many
// layers. Running out throws instead of returning -1, whichever way a slot is requested: by name,
// directly or through a stream lookup that may create.
TEST_F(TechFileTest, RunningOutOfSlotsReportsAndThrows)
{
    for (int i = 0; i <= techFile::lastUserLayer; ++i)
        tech->layerTable(short(i)).m_defined = true;
    std::string text = thrownText([&] { tech->createLayer("new", "drawing", false); });
    EXPECT_NE(text.find("No more layers are available in the techfile"), std::string::npos);
    EXPECT_NE(text.find("db_Techfile"), std::string::npos);
    EXPECT_EQ(log.all(), "# ERROR: Attempting to define more than 4055 layers\n");
    // The failed creation leaves nothing behind under the new name.
    EXPECT_EQ(tech->getLayerNum("new", "drawing", false), -1);
    EXPECT_NE(thrownText([&] { tech->getNextFreeSlot(); }), "nothing thrown");
    EXPECT_NE(thrownText([&] { tech->getLayerNum(short(9), short(9), true, false); }),
              "nothing thrown");
}

// The third argument allows creation and the fourth asks for messages. A created layer is named
// after its numbers, so 31 and 0 give layer 31 with purpose 0, and its pair list starts with that
// same pair.
TEST_F(TechFileTest, StreamLookupComparesPrimaryPairAndCreates)
{
    EXPECT_EQ(tech->getLayerNum(short(31), short(0), false, false), -1);
    EXPECT_EQ(tech->getLayerNum(short(31), short(0), true, false), 0);
    EXPECT_STREQ(tech->getLayerName(0, false), "31");
    EXPECT_STREQ(tech->getLayerPurpose(0, false), "0");
    EXPECT_EQ(tech->getLayerGdsLayer(0), 31);
    EXPECT_EQ(tech->getLayerDataType(0), 0);
    ASSERT_EQ(tech->getLayerGDSPair(0)->size(), 1u);
    EXPECT_EQ((*tech->getLayerGDSPair(0))[0], std::make_pair(int16_t(31), int16_t(0)));
    EXPECT_TRUE(tech->layerTable(0).m_visible);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(tech->getLayerNum(short(31), short(0), false, false), 0);

    // Extra pairs are never looked at; duplicates are not added.
    tech->addLayerGDSPair(0, 40, 1);
    tech->addLayerGDSPair(0, std::make_pair(short(40), short(1)));
    EXPECT_EQ(tech->getLayerGDSPair(0)->size(), 2u);
    EXPECT_EQ(tech->getLayerNum(short(40), short(1), false, false), -1);

    // Slot 1, the next free one, because 40 and 1 did not create anything.
    EXPECT_EQ(tech->getLayerNum(short(7), short(2), true, true), 1);
    EXPECT_EQ(log.all(), "# WARNING: Layer 7 datatype 2 not defined in techfile, creating...\n"
                         "# INFO: Creating layer 7 purpose 2\n");

    // System slots answer only for a non-zero stream layer.
    tech->setLayerGdsLayer(4082, 63);
    tech->setLayerDataType(4082, 5);
    // With creation allowed the answer is the system slot, not a new layer. With creation off the
    // same pair is not found.
    EXPECT_EQ(tech->getLayerNum(short(63), short(5), true, false), 4082);
    EXPECT_EQ(tech->getLayerNum(short(63), short(5), false, false), -1);
    tech->clearLayerGDSPairs(0);
    EXPECT_TRUE(tech->getLayerGDSPair(0)->empty());
}

// Reading the order has a side effect: a user slot without a place gets the one equal to its own
// number. That is why getLayerByOrder(5) answers 5 here but -1 on a fresh table.
TEST_F(TechFileTest, OrderTable)
{
    EXPECT_EQ(tech->getLayerOrder(5), 5);
    EXPECT_EQ(tech->getLayerByOrder(5), 5);
    EXPECT_EQ(tech->getLayerOrder(5), 5);
    EXPECT_EQ(tech->getLayerByOrder(4096), 0);
    EXPECT_EQ(tech->getLayerByOrder(4060), 4060);
    EXPECT_EQ(tech->getLayerOrder(-1), 0);
    EXPECT_EQ(tech->getLayerOrder(4096), 0);

    // Called for its side effect, to give layer 7 a place before the swap.
    tech->getLayerOrder(7);
    tech->changeLayerOrder(5, 7);
    EXPECT_EQ(tech->getLayerByOrder(5), 7);
    EXPECT_EQ(tech->getLayerByOrder(7), 5);
    EXPECT_EQ(tech->getLayerOrder(7), 5);
    // The m_order field is separate from the order table: layer 5 now stands at place 7, yet its
    // field still holds 0. The swap exchanges the fields as well, which the value 50 makes visible
    // on the second call.
    EXPECT_EQ(tech->layerTable(5).m_order, 0);
    tech->layerTable(5).m_order = 50;
    tech->changeLayerOrder(5, 7);
    EXPECT_EQ(tech->layerTable(7).m_order, 50);
    EXPECT_EQ(tech->getLayerByOrder(5), 5);
    // Swapping a layer with itself or with a number outside the table must change nothing.
    for (short b : {short(7), short(4096), short(-1)}) {
        tech->changeLayerOrder(7, b);
        EXPECT_EQ(tech->getLayerByOrder(7), 7);
        EXPECT_EQ(tech->layerTable(7).m_order, 50);
    }
}

// Readers answer a bad number with a neutral value such as 0, null or unknown, and setters ignore
// it. The exception is layerTable, which returns a reference and so has nothing neutral to give;
// it throws. The samples are the first values outside both ends and the limits of short.
TEST_F(TechFileTest, NoAccessorReachesOutsideTheTable)
{
    for (short bad : {short(-1), short(4096), short(-32768), short(32767)}) {
        SCOPED_TRACE(bad);
        EXPECT_STREQ(tech->getLayerName(bad, true), "unknown");
        EXPECT_STREQ(tech->getLayerPurpose(bad, true), "unknown");
        EXPECT_EQ(pair(bad), "unknown");
        tech->setLayerName(bad, "x");
        tech->setLayerPurpose(bad, "x");
        tech->setLayerGdsLayer(bad, 3);
        tech->setLayerDataType(bad, 3);
        EXPECT_EQ(tech->getLayerGdsLayer(bad), 0);
        EXPECT_EQ(tech->getLayerDataType(bad), 0);
        tech->addLayerGDSPair(bad, 1, 1);
        EXPECT_EQ(tech->getLayerGDSPair(bad), nullptr);
        tech->clearLayerGDSPairs(bad);
        tech->setMaskNum(bad, 2);
        EXPECT_EQ(tech->maskNum(bad), 0);
        tech->setLayerType(bad, CUT);
        EXPECT_EQ(tech->getLayerType(bad), NONE);
        EXPECT_STREQ(tech->getLayerTypeAsStr(bad), "NONE");
        tech->setCurrentLayer(bad);
        EXPECT_EQ(tech->getCurrentLayer(), 0);
        tech->setLayerTable(bad, tech->layerTable(0));
        EXPECT_NE(thrownText([&] { tech->layerTable(bad); }), "nothing thrown");
    }
    // 4095 is the last valid slot, so the upper check must not cut it off.
    tech->setMaskNum(4095, 2);
    EXPECT_EQ(tech->maskNum(4095), 2);
    tech->setCurrentLayer(4095);
    EXPECT_EQ(tech->getCurrentLayer(), 4095);
}

// Both numbers outside the table are refused, but only one of the two calls writes the error,
// hence a single line in the log.
TEST_F(TechFileTest, DeleteRefusesSystemAndNegativeLayers)
{
    EXPECT_FALSE(tech->deleteLayer(4060));
    EXPECT_EQ(log.all(), "# ERROR: Can't delete a system layer!\n");
    log.clear();
    EXPECT_FALSE(tech->deleteLayer(-1));
    EXPECT_FALSE(tech->deleteLayer(4096));
    EXPECT_EQ(log.all(), "# ERROR: Can't delete a system layer!\n");
    EXPECT_STREQ(tech->getLayerName(4060, false), "y5");
}

// A delete of an unused slot must not shift anything, or defined layers would be renumbered for no
// reason.
TEST_F(TechFileTest, DeleteOfAnUndefinedLayerChangesNothing)
{
    tech->createLayer("a", "drawing", false);
    EXPECT_FALSE(tech->deleteLayer(3));
    EXPECT_STREQ(tech->getLayerName(0, false), "a");
    EXPECT_STREQ(tech->getLayerName(3, true), "L3");
}

// Slots 0 to 5 are filled, then 3 is deleted, so m4 moves from 4 to 3 and m5 from 5 to 4. Rules
// and connections refer to layers by number, so they have to be renumbered in the same step or
// they would point to the wrong layer.
TEST_F(TechFileTest, DeleteShiftsTheLayersAboveAndRenumbersTheirUsers)
{
    // These names match the defaults of slots 0 to 2, so m3, m4 and m5 land on the slots their
    // names suggest.
    for (int i = 0; i < 3; ++i)
        tech->createLayer(("L" + std::to_string(i)).c_str(), "drawing", false);
    short m3 = tech->createLayer("m3", "drawing", false);
    short m4 = tech->createLayer("m4", "drawing", false);
    short m5 = tech->createLayer("m5", "drawing", false);
    ASSERT_EQ(m3, 3);
    ASSERT_EQ(m4, 4);
    ASSERT_EQ(m5, 5);
    tech->setLayerWidth(4, 40);
    tech->setLayerGdsLayer(4, 14);
    tech->addLayerGDSPair(4, 14, 0);
    tech->set2LayerSpacing(4, 5, 45, false);
    tech->set2LayerSpacing(5, 4, 45, true);
    tech->set2LayerSpacing(0, 3, 3, false);
    tech->set2LayerSpacing(0, 5, 5, false);
    tech->setLayerEnc(2, 4, 24, false);
    // The first connection uses the layer to be deleted and must go with it; the second has no via
    // layer and must survive with 5 changed to 4.
    cdb::connectLayer viaUp{3, 4, 5}, direct{0, -1, 5};
    tech->addConnLayer(viaUp);
    tech->addConnLayer(direct);
    QColor colour5 = tech->color(5);

    ASSERT_TRUE(tech->deleteLayer(m3));
    EXPECT_STREQ(tech->getLayerName(3, false), "m4");
    EXPECT_STREQ(tech->getLayerName(4, false), "m5");
    EXPECT_EQ(tech->layerTable(3).m_number, 3);
    EXPECT_EQ(tech->layerTable(4).m_number, 4);
    EXPECT_EQ(tech->color(4), colour5);
    // The slot left over at the top returns to its unused state, with default name, own number and
    // empty lists.
    EXPECT_FALSE(tech->layerTable(5).m_defined);
    EXPECT_STREQ(tech->getLayerName(5, true), "L5");
    EXPECT_STREQ(tech->getLayerPurpose(5, true), "drawing");
    EXPECT_EQ(tech->layerTable(5).m_number, 5);
    EXPECT_EQ(tech->getLayerNum("m4", "drawing", false), 3);

    // What belongs to a layer moves with it and refers to the new numbers.
    EXPECT_EQ(tech->getLayerWidth(3), 40);
    EXPECT_EQ(tech->getLayerGdsLayer(3), 14);
    EXPECT_EQ(tech->getLayerGDSPair(3)->size(), 1u);
    EXPECT_TRUE(tech->getLayerGDSPair(5)->empty());
    EXPECT_EQ(tech->get2LayerSpacing(3, 4), 45);
    EXPECT_EQ(tech->get2LayerSpacing(4, 3), 45);
    EXPECT_TRUE(tech->layerSpacingRules(5).empty());
    EXPECT_EQ(tech->getLayerEnc(2, 3), 24);
    auto rules0 = tech->layerSpacingRules(0);
    // Layer 0 had rules to 3 and to 5. The first goes with the deleted layer, and the second now
    // names 4 with its value unchanged.
    ASSERT_EQ(rules0.size(), 1u);
    EXPECT_EQ(rules0[0].layer, 4);
    EXPECT_EQ(rules0[0].value, 5);
    ASSERT_EQ(tech->getNumConnLayers(), 1);
    EXPECT_EQ(tech->getConnLayer(0)->layer2, 4);
    // Places in the order are not closed up: the deleted layer's place is empty, while places 4
    // and 5 keep their layers under the new numbers.
    EXPECT_EQ(tech->getLayerByOrder(3), -1);
    EXPECT_EQ(tech->getLayerByOrder(4), 3);
    EXPECT_EQ(tech->getLayerByOrder(5), 4);
    ASSERT_NE(tech->getPen(4), nullptr);
    EXPECT_EQ(tech->getPen(4)->color(), colour5);
    ASSERT_NE(tech->getPen(5), nullptr);
}

// With no unused slot above to end the shift, it has to stop at 4054. Going one further would pull
// the system layer y0 down into the user range.
TEST_F(TechFileTest, DeleteWithEverySlotAboveDefinedFreesTheLastUserSlot)
{
    for (int i = 0; i <= techFile::lastUserLayer; ++i)
        tech->layerTable(short(i)).m_defined = true;
    tech->setLayerName(4054, "top");
    ASSERT_TRUE(tech->deleteLayer(4052));
    EXPECT_STREQ(tech->getLayerName(4053, false), "top");
    EXPECT_EQ(tech->layerTable(4053).m_number, 4053);
    EXPECT_FALSE(tech->layerTable(4054).m_defined);
    EXPECT_STREQ(tech->getLayerName(4054, true), "L4054");
    EXPECT_STREQ(tech->getLayerName(4055, false), "y0");
    // Slot 4054 is unused by now, so there is nothing to move and 4053 itself becomes unused.
    ASSERT_TRUE(tech->deleteLayer(4053));
    EXPECT_FALSE(tech->layerTable(4053).m_defined);
}

// Assigning a record copies its plain values and gives it its own copy of the name, but leaves out
// the spacing rules, stream pairs and pen. Clearing works the other way round for the pen, which
// becomes null, while rules and pairs stay. Code that moves layers must handle these parts itself.
TEST_F(TechFileTest, RecordAssignmentAndClear)
{
    cdb::Layer& a = tech->layerTable(10);
    cdb::Layer& b = tech->layerTable(11);
    tech->setLayerName(10, "from");
    a.m_width = 7;
    a.m_tableWidths = {1, 2};
    a.m_dimFactor = 55;
    tech->set2LayerSpacing(10, 3, 9, false);
    tech->addLayerGDSPair(10, 1, 2);
    b = a;
    EXPECT_STREQ(b.m_name, "from");
    // Compares the addresses, not the text: two records sharing one string would both try to free
    // it.
    EXPECT_NE(b.m_name, a.m_name);
    EXPECT_EQ(b.m_width, 7);
    EXPECT_EQ(b.m_tableWidths.size(), 2u);
    EXPECT_EQ(b.m_dimFactor, 55);
    EXPECT_TRUE(b.m_spacingRules.empty());
    EXPECT_TRUE(b.m_gdsPairs.empty());
    EXPECT_NE(b.m_pen, a.m_pen);

    a.clear();
    EXPECT_EQ(a.m_name, nullptr);
    EXPECT_EQ(a.m_gdsLayer, -1);
    EXPECT_EQ(a.m_colour, QColor(128, 128, 255));
    EXPECT_EQ(a.m_colour.alpha(), 255);
    EXPECT_EQ(a.m_wrongWayWidth, -1);
    EXPECT_EQ(a.m_dimFactor, 30);
    EXPECT_EQ(a.m_pen, nullptr);
    EXPECT_EQ(a.m_stipple, nullptr);
    EXPECT_EQ(a.m_spacingRules.size(), 1u);
    EXPECT_EQ(a.m_gdsPairs.size(), 1u);
}

// The size follows the length of the names: 18 letters in place of the 2 in L3 add 16.
TEST_F(TechFileTest, SizeCountsNamesAndStyles)
{
    int before = tech->getSize();
    tech->setLayerName(3, "a-much-longer-name");
    EXPECT_EQ(tech->getSize() - before, int(std::strlen("a-much-longer-name") - std::strlen("L3")));
    before = tech->getSize();
    tech->addLine("mine", 1, Qt::SolidLine, false, {});
    EXPECT_EQ(tech->getSize() - before, 64 + 4);
    EXPECT_GT(before, 4096 * int(sizeof(cdb::Layer)));
}

// Readers hand back the strings they read from the technology; setting a
// layer's own string again must not read it after it is freed.
TEST_F(TechFileTest, SettingALayersOwnStringsAgainKeepsThem)
{
    // Each setter below is given a pointer into the very string it replaces, so it has to copy the
    // new text before it frees the old.
    short l = tech->createLayer("metal1", "drawing", false);
    tech->setLayerName(l, tech->getLayerName(l, true));
    tech->setLayerPurpose(l, tech->getLayerPurpose(l, true));
    EXPECT_EQ(pair(l), "metal1 drawing");
    tech->setStipple(l, "dots1");
    tech->setStipple(l, tech->layerTable(l).m_stippleName);
    EXPECT_STREQ(tech->layerTable(l).m_stippleName, "dots1");
    tech->setStippleName(l, tech->layerTable(l).m_stippleName);
    EXPECT_STREQ(tech->layerTable(l).m_stippleName, "dots1");
    tech->setLine(l, "dashed");
    tech->setLine(l, tech->layerTable(l).m_lineStyleName);
    tech->setLineName(l, tech->layerTable(l).m_lineStyleName);
    EXPECT_STREQ(tech->layerTable(l).m_lineStyleName, "dashed");
    // The style dashed is known without being added first, and setting the name again leaves the
    // line type as it was.
    EXPECT_EQ(tech->getLineType(l), int(Qt::DashLine));
}
