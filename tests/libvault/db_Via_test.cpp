/*
 * Checks how a via gathers its layers, box and name on its own, and how it finds its cut layer and
 * opposite layer inside a library. The first tests use vias on the stack without a library. The
 * fixture tests add theirs to the library before asking, because those answers depend on the mask
 * numbers its technology holds.
 */
#include <gtest/gtest.h>

#include "db_Via.h"
#include "db_testlog.h"
#include "db_viafixture.h"

namespace {

using cdb::Rect;
using cdb::via;

TEST(via, boxGrowsFromTheOriginAndLayersAreCountedInOrder)
{
    via empty("E");
    EXPECT_EQ(empty.bBox(), Rect(0, 0, 0, 0));
    EXPECT_EQ(empty.getNumLayers(), 0);
    // The range starts inverted, as for a running minimum and maximum, so the first ordinary layer
    // replaces both ends.
    EXPECT_EQ(empty.getFirstLayer(), 4055);
    EXPECT_EQ(empty.getLastLayer(), -1);
    EXPECT_EQ(empty.getCutLayer(), -1);

    via v("V");
    v.addViaLayer(5, Rect(-50, -50, 50, 50));
    v.addViaLayer(6, Rect(10, 10, 100, 30));
    EXPECT_EQ(v.bBox(), Rect(-50, -50, 100, 50));
    EXPECT_EQ(v.getNumLayers(), 2);
    EXPECT_EQ(v.getFirstLayer(), 5);
    EXPECT_EQ(v.getLastLayer(), 6);
    EXPECT_EQ(v.layers()->m_next->m_rect, Rect(10, 10, 100, 30));

    // A rectangle away from the origin still leaves the origin in the box.
    via off("O");
    off.addViaLayer(3, Rect(10, 10, 20, 20));
    EXPECT_EQ(off.bBox(), Rect(0, 0, 20, 20));
    // Setting a box merges it into the old one: x1 = min(0, -5) = -5 and y2 = max(20, 40) = 40,
    // while y1 = 0 and x2 = 20 stay.
    off.bBox(Rect(-5, 15, 1, 40));
    EXPECT_EQ(off.bBox(), Rect(-5, 0, 20, 40));

    // System layers do not lower the first layer below its start.
    via sys("S");
    sys.addViaLayer(4060, Rect(0, 0, 1, 1));
    EXPECT_EQ(sys.getFirstLayer(), 4055);
    EXPECT_EQ(sys.getLastLayer(), 4060);
}

TEST(via, renamingAndCopyingKeepEverythingButTheLibrary)
{
    via v("V1");
    v.setViaName("V2");
    EXPECT_STREQ(v.getViaName(), "V2");
    v.setViaDefault(true);
    v.m_attrValue = 2.5;
    v.addViaLayer(1, Rect(-1, -1, 1, 1));
    // A repeated layer number adds a second entry instead of replacing the first, hence the count
    // of 2 below.
    v.addViaLayer(1, Rect(-2, -2, 2, 2));
    via copy;
    v.copyInto(copy);
    EXPECT_STREQ(copy.getViaName(), "V2");
    EXPECT_TRUE(copy.getViaDefault());
    EXPECT_EQ(copy.m_attrValue, 2.5);
    EXPECT_EQ(copy.getNumLayers(), 2);
    EXPECT_EQ(copy.bBox(), Rect(-2, -2, 2, 2));
    EXPECT_EQ(copy.lib(), nullptr);

    cdb::genVia g("G");
    g.setName("H");
    EXPECT_STREQ(g.name(), "H");
}

using viaLayers = viaFixture;

TEST_F(viaLayers, cutAndOtherLayerFollowTheTechnology)
{
    via* v = stackVia("V12");
    lib->addVia(v, true);
    EXPECT_EQ(v->getCutLayer(), 11);
    messageLog log;
    EXPECT_EQ(v->getOtherViaLayer(10), 12);
    EXPECT_EQ(v->getOtherViaLayer(12), 10);
    EXPECT_TRUE(log.all().empty());
    // The cut layer is neither end of the stack, so the lookup logs an error and hands back the
    // layer it was given.
    EXPECT_EQ(v->getOtherViaLayer(11), 11);
    EXPECT_EQ(log.all(),
              "# ERROR: Can't find other layer for via V12 : lyr=unknown mask=0, top=unknown bottom=unknown\n");
}

TEST_F(viaLayers, onlyRoutingLayersOfTheSameMaskCount)
{
    via* v = stackVia("V12");
    lib->addVia(v, true);
    // Layers 10 and 12 now differ in mask number, so 12 no longer counts as the other side of 10.
    lib->tech()->setMaskNum(12, 1);
    messageLog log;
    // Only layer 10 carries mask 0: it is bottom and top at once.
    EXPECT_EQ(v->getOtherViaLayer(10), 10);
    EXPECT_TRUE(log.all().empty());

    auto* single = new via("S");
    single->addViaLayer(10, Rect(-5, -5, 5, 5));
    lib->addVia(single, true);
    EXPECT_EQ(single->getOtherViaLayer(10), 10);
    EXPECT_EQ(single->getOtherViaLayer(7), 7);
    EXPECT_TRUE(log.all().empty());

    auto* empty = new via("E");
    lib->addVia(empty, true);
    // Without layers the lookup's two ends are 4055 and -4055, and each answers with the other.
    EXPECT_EQ(empty->getOtherViaLayer(4055), -4055);
    EXPECT_EQ(empty->getOtherViaLayer(-4055), 4055);
}

} // namespace
