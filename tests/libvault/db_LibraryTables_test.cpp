/*
 * Exercises the definition tables a library keeps for vias, segment parameters, styles,
 * non-default rules and multi-part path rules, up to and past their size limits. The tests share a
 * fixture that supplies the library `lib` and the cell view `cv`, and drive the tables through
 * add, look-up and delete calls. Failures show in two ways: some refusals are logged and collected
 * by a messageLog, while null pointers and full tables throw and are matched by the start of the
 * thrown text. An object that a table turned down still belongs to the test, which deletes it.
 */
#include <gtest/gtest.h>

#include <string>

#include "db_Library.h"
#include "db_MppRule.h"
#include "db_NonDefRule.h"
#include "db_SegParam.h"
#include "db_Style.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_testlog.h"
#include "db_testutil.h"
#include "db_viafixture.h"
#include "test_Name.h"

namespace {

using cdb::Rect;
using cdb::via;

using libraryTables = viaFixture;

TEST_F(libraryTables, viaTableHoldsExactly8192Vias)
{
    // Indices are dense and start at 0, so each add must return i. Only a completely filled table
    // shows the limit, on add number 8193.
    for (int i = 0; i < cdb::library::viaTableSize; ++i)
        ASSERT_EQ(lib->addVia(new via(testName("v", i).c_str()), false), i);
    auto* extra = new via("extra");
    // rfind with position 0 can match at the start only, so this compares a prefix: 0 means the
    // thrown text begins with the message, and whatever follows it is ignored.
    EXPECT_EQ(thrownText([&] { lib->addVia(extra, false); }).rfind("Via table size overflow!", 0), 0u);
    EXPECT_EQ(lib->m_numVias, 8192);
    EXPECT_EQ(extra->lib(), nullptr);
    delete extra;
    EXPECT_STREQ(lib->getViaNameByIndex(8191), "v8191");
}

TEST_F(libraryTables, duplicateNamesAndForeignVias)
{
    via* first = stackVia("V1");
    EXPECT_EQ(lib->addVia(first, true), 0);
    EXPECT_EQ(first->lib(), lib);
    {
        messageLog log;
        via* again = stackVia("V1");
        // With true, a name already in the table is answered with the index of the existing via,
        // not with a failure value. A result of 0 or more therefore does not prove that the object
        // was taken, and the caller still has to delete it.
        EXPECT_EQ(lib->addVia(again, true), 0);
        EXPECT_EQ(log.all(), "# ERROR: Via V1 already exists, ignoring redefinition!\n");
        EXPECT_EQ(lib->m_numVias, 1);
        delete again;
    }
    // Passing false lets a second V1 in, at index 1. Look-ups by name return the earlier one, so
    // the later one is reached by its index.
    EXPECT_EQ(lib->addVia(stackVia("V1"), false), 1);
    EXPECT_EQ(lib->getViaIndexByName("V1"), 0);
    EXPECT_EQ(lib->getViaByName("V1"), first);

    // A via of another library is copied; the original stays where it is.
    auto* other = new cdb::library("otherViaLib");
    via* theirs = stackVia("T");
    theirs->setViaDefault(true);
    other->addVia(theirs, true);
    const int index = lib->addVia(theirs, true);
    via* ours = lib->getVia(index);
    EXPECT_NE(ours, theirs);
    EXPECT_EQ(ours->lib(), lib);
    EXPECT_EQ(theirs->lib(), other);
    EXPECT_TRUE(ours->getViaDefault());
    EXPECT_EQ(ours->getNumLayers(), 3);
    EXPECT_EQ(ours->bBox(), theirs->bBox());
    // `theirs` belongs to `other`, so it is compared with the copy before this call and not
    // touched afterwards.
    db::deleteLib(other);

    EXPECT_EQ(lib->getVia(99), nullptr);
    EXPECT_EQ(lib->getViaNameByIndex(99), nullptr);
    // The name-to-index look-up reports a miss as -1, because 0 is a valid via index.
    EXPECT_EQ(lib->getViaIndexByName("none"), -1);
    EXPECT_EQ(lib->getViaByName("none"), nullptr);
}

TEST_F(libraryTables, deletingAViaShiftsTheLaterOnes)
{
    for (const char* name : {"A", "B", "C"})
        lib->addVia(stackVia(name), true);
    EXPECT_FALSE(lib->dbDeleteVia("none"));
    // Removing index 0 moves B from 1 to 0 and C from 2 to 1. An index saved before a delete may
    // name another via afterwards, or none.
    EXPECT_TRUE(lib->dbDeleteVia("A"));
    EXPECT_STREQ(lib->getViaNameByIndex(0), "B");
    EXPECT_STREQ(lib->getViaNameByIndex(1), "C");
    EXPECT_EQ(lib->getVia(2), nullptr);
    EXPECT_EQ(lib->m_numVias, 2);
    lib->dbDeleteVias();
    EXPECT_EQ(lib->m_numVias, 0);
    EXPECT_EQ(lib->getVia(0), nullptr);
}

// Instances name their via by position: deleting an earlier via must not
// make them name the next one, and a placed via is not deleted.
TEST_F(libraryTables, deletingAViaKeepsEveryInstanceOnItsOwnVia)
{
    for (const char* name : {"A", "B", "C"})
        lib->addVia(stackVia(name), true);
    cdb::viaInst* onB = cv->dbCreateViaInst("B", cdb::Point(0, 0), R0);
    cdb::viaInst* onC = cv->dbCreateViaInst("C", cdb::Point(100, 0), R0);
    // viaInUse takes a table index, not a name: B is at 1 and A, which has no instance, at 0.
    EXPECT_TRUE(lib->viaInUse(1));
    EXPECT_FALSE(lib->viaInUse(0));

    // For viaName() to stay the same, the positions behind onB and onC have to drop with the
    // table, from 1 to 0 and from 2 to 1.
    EXPECT_TRUE(lib->dbDeleteVia("A"));
    EXPECT_STREQ(onB->viaName(), "B");
    EXPECT_STREQ(onC->viaName(), "C");

    messageLog log;
    EXPECT_FALSE(lib->dbDeleteVia("B"));
    EXPECT_EQ(log.all(), "# ERROR: Via B is placed in a cell view, not deleting it\n");
    EXPECT_STREQ(onB->viaName(), "B");

    // Taking the instance out of its container does not free it, hence the separate delete. With
    // no instance of B left, the call that was refused above now succeeds.
    cv->getLpp(cdb::viaInst::viaInstLayer)->deleteObj(onB, true);
    delete onB;
    EXPECT_TRUE(lib->dbDeleteVia("B"));
    EXPECT_STREQ(onC->viaName(), "C");

    // Clearing the whole table would leave C's instance naming whatever via
    // is added next.
    lib->dbDeleteVias();
    // The log has been collecting since before the first refusal, so the message about B is
    // expected again ahead of the new one.
    EXPECT_EQ(log.all(), "# ERROR: Via B is placed in a cell view, not deleting it\n"
                         "# ERROR: Via C is placed in a cell view, not deleting the vias\n");
    EXPECT_EQ(lib->m_numVias, 1);
    EXPECT_STREQ(onC->viaName(), "C");
}

TEST_F(libraryTables, closingALibraryLeavesOtherViewsInstancesWithoutADefinition)
{
    // The view's own library has no vias, so the instance refers to the
    // other open library, which is then closed.
    auto* other = new cdb::library("otherViaLib");
    other->addVia(stackVia("VX"), true);
    cdb::viaInst* vi = cv->dbCreateViaInst("VX", cdb::Point(100, 200), R0);
    ASSERT_EQ(vi->lib(), other);
    // The via reaches 50 units to each side of its origin, which at (100, 200) gives 50 to 150 by
    // 150 to 250.
    EXPECT_EQ(vi->bBox(), Rect(50, 150, 150, 250));

    db::deleteLib(other);
    EXPECT_EQ(vi->lib(), nullptr);
    EXPECT_EQ(vi->viaName(), nullptr);
    // Without a definition the box shrinks to one unit on each side of the origin (100, 200).
    EXPECT_EQ(vi->bBox(), Rect(99, 199, 101, 201));
    EXPECT_EQ(vi->getLowerLayer(), -1);
}

TEST_F(libraryTables, segmentParametersTakeIndices1To32766)
{
    EXPECT_EQ(thrownText([&] { lib->addSegParam(nullptr); }).rfind("NULL Pointer: seg\n", 0), 0u);
    auto make = [](short layer, int width, int style) {
        auto* p = new cdb::dbSegParam;
        p->m_layer = layer;
        p->m_width = width;
        p->m_style = int8_t(style);
        return p;
    };
    cdb::dbSegParam* fresh = make(3, 0, 0);
    EXPECT_EQ(cdb::dbSegParam().m_layer, -1);
    // Records are numbered from 1, which leaves 0 free as the "not found" answer of the index
    // look-ups below.
    EXPECT_EQ(lib->addSegParam(fresh), 1);
    EXPECT_EQ(fresh->m_lib, lib);
    EXPECT_EQ(lib->addSegParam(make(10, 40, 2)), 2);
    EXPECT_EQ(lib->addSegParam(make(10, 40, 0)), 3);
    // Equal records are not merged: 3 and 4 are identical and both stay. The look-ups return the
    // lowest match, so layer 10 and width 40 give 2, while asking for PATH_FLUSH skips record 2
    // with its style 2 and gives 3.
    EXPECT_EQ(lib->addSegParam(make(10, 40, 0)), 4);
    EXPECT_EQ(lib->getSegIndexByLayerAndWidth(10, 40), 2);
    EXPECT_EQ(lib->getSegIndexByLayerAndWidthAndStyle(10, 40, PATH_FLUSH), 3);
    EXPECT_EQ(lib->getSegIndexByLayerAndWidth(7, 40), 0);
    EXPECT_EQ(lib->getSegIndexByLayer(10), 2);
    // Layer 3 has no technology width: its zero-width record matches.
    EXPECT_EQ(lib->getSegIndexByLayer(3), 1);
    EXPECT_EQ(lib->getSegIndexByLayer(7), 0);
    EXPECT_EQ(lib->getSegParamByLayer(3), fresh);

    // Four records exist already, so the loop starts at 5 to keep i equal to the returned index.
    for (int i = 5; i <= 32766; ++i)
        ASSERT_EQ(lib->addSegParam(make(20, i, 0)), i);
    cdb::dbSegParam* extra = make(1, 1, 0);
    EXPECT_EQ(thrownText([&] { lib->addSegParam(extra); }).rfind("Seg table size overflow!", 0), 0u);
    EXPECT_EQ(extra->m_lib, nullptr);
    EXPECT_EQ(lib->m_numSegParams, 32766);
    delete extra;
}

TEST_F(libraryTables, stylesAreKeptByIndexAndNotOwned)
{
    const cdb::Point pts[3] = {cdb::Point(0, 0), cdb::Point(1, 2), cdb::Point(3, 4)};
    cdb::style s(pts, 0);
    EXPECT_EQ(s.count(), 0);
    EXPECT_NE(s.points(), nullptr);
    cdb::Point changing[3] = {pts[0], pts[1], pts[2]};
    // The style must copy the points, since the caller's array is changed right after and the
    // style still has to show (1, 2).
    s.ptlist(changing, 3);
    changing[1] = cdb::Point(9, 9);
    EXPECT_EQ(s.points()[1], cdb::Point(1, 2));

    // The caller chooses the slot here; 8191 is the last valid one.
    lib->addStyle(8191, &s);
    EXPECT_EQ(lib->getStyle(8191), &s);
    EXPECT_EQ(thrownText([&] { lib->addStyle(8192, &s); }).rfind("Invalid index: Style table size overflow!\n", 0),
              0u);
    EXPECT_EQ(thrownText([&] { lib->addStyle(0, nullptr); }).rfind("NULL Pointer: s\n", 0), 0u);
    // The library never destroys a style: overwriting leaves it alone.
    cdb::style other;
    lib->addStyle(8191, &other);
    EXPECT_EQ(s.count(), 3);
    // Both styles live on this function's stack and the fixture's library outlives them, so the
    // slot is cleared to leave no dangling pointer.
    lib->m_styles[8191] = nullptr;
}

TEST_F(libraryTables, nonDefaultRulesByNameAndIndex)
{
    // The cast selects the overload that takes a name; a bare nullptr would be ambiguous with the
    // one that takes a rule pointer.
    EXPECT_EQ(thrownText([&] { lib->createNonDefRule(static_cast<const char*>(nullptr)); })
                  .rfind("NULL Pointer: name\n", 0),
              0u);
    EXPECT_EQ(lib->createNonDefRule("wide"), 0);
    EXPECT_EQ(lib->createNonDefRule(new cdb::nonDefRule("double")), 1);
    {
        messageLog log;
        EXPECT_EQ(lib->createNonDefRule("wide"), 0);
        EXPECT_EQ(log.all(), "# ERROR: Duplicate non-default rule wide found, ignoring.\n");
    }
    EXPECT_EQ(lib->getNonDefRuleIndex("double"), 1);
    EXPECT_EQ(lib->getNonDefRuleIndex(lib->getNonDefRule("wide")), 0);
    EXPECT_EQ(lib->getNonDefRuleIndex("none"), -1);
    EXPECT_EQ(lib->getNonDefRule("none"), nullptr);

    messageLog log;
    EXPECT_FALSE(lib->addNonDefRuleLayer("none", 10, 1, 2, 3, 4));
    EXPECT_TRUE(lib->addNonDefRuleLayer("wide", 10, 1, 2, 3, 4));
    // The result says only that the rule was found: the repeated layer still returns true,
    // although its values are ignored and 1 to 4 stay stored. addLayer on the rule itself, below,
    // returns false for a duplicate.
    EXPECT_TRUE(lib->addNonDefRuleLayer("wide", 10, 5, 6, 7, 8));
    EXPECT_EQ(log.all(), "# ERROR: Layer 10 already exists for nondefault rule wide, ignoring!\n");
    cdb::nonDefLayer values;
    values.m_layer = 10;
    EXPECT_FALSE(lib->getNonDefRule("wide")->addLayer(values));
    cdb::nonDefLayer stored;
    ASSERT_TRUE(lib->getNonDefRule("wide")->getLayerMap()->Lookup(10, stored));
    EXPECT_EQ(stored.m_v1, 1);
    EXPECT_EQ(stored.m_v4, 4);
}

// An overflowing rule is refused whole: it neither takes an index nor stays
// behind in the name table.
TEST_F(libraryTables, theNonDefaultRuleListHolds32766Rules)
{
    // Names start at r2 and indices at 0, so r32765 lands on 32763. The two adds after the loop
    // take 32764 and 32765, which makes 32766 rules.
    for (int i = 2; i < 32766; ++i)
        ASSERT_EQ(lib->createNonDefRule(testName("r", i).c_str()), i - 2);
    EXPECT_EQ(lib->createNonDefRule("r32766"), 32764);
    EXPECT_EQ(lib->createNonDefRule("last"), 32765);
    EXPECT_EQ(thrownText([&] { lib->createNonDefRule("over"); }).rfind("NonDefault rule table size overflow!", 0),
              0u);
    EXPECT_EQ(lib->getNonDefRule("over"), nullptr);
    auto* rule = new cdb::nonDefRule("overToo");
    // thrownText yields "nothing thrown" when the call completes, so any other text means that
    // this overload refused the rule too.
    EXPECT_NE(thrownText([&] { lib->createNonDefRule(rule); }), "nothing thrown");
    EXPECT_EQ(lib->getNonDefRule("overToo"), nullptr);
    delete rule;
}

TEST_F(libraryTables, multiPartPathRulesKeepTheirWidestPart)
{
    auto part = [](short layer, int width) {
        cdb::mppLayer p;
        p.m_layer = layer;
        p.m_width = width;
        return p;
    };
    // No createMPPRule comes first: adding a part to an unknown name creates the rule.
    EXPECT_TRUE(lib->addMPPLayer("guard", part(1, 100)));
    EXPECT_TRUE(lib->addMPPLayer("guard", part(2, 300)));
    EXPECT_TRUE(lib->addMPPLayer("guard", part(3, 200)));
    cdb::mppRule* guard = lib->getMPPRule("guard");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->m_numLayers, 3u);
    EXPECT_EQ(guard->m_layers[2].m_layer, 3);
    // The widest part is the middle one, so neither the first nor the last width would pass.
    EXPECT_EQ(lib->mppMaxWidth("guard"), 300);
    EXPECT_EQ(lib->mppMaxWidth("none"), 0);
    // Many parts keep the order they were added in.
    for (short i = 0; i < 100; ++i)
        ASSERT_TRUE(lib->addMPPLayer("many", part(i, 1000 - i)));
    cdb::mppRule* many = lib->getMPPRule("many");
    ASSERT_EQ(many->m_numLayers, 100u);
    for (short i = 0; i < 100; ++i)
        EXPECT_EQ(many->m_layers[i].m_layer, i);
    EXPECT_EQ(lib->mppMaxWidth("many"), 1000);

    cdb::mppRule replacement;
    replacement.m_name = dbStrdup("guard");
    replacement.m_numLayers = 3;
    replacement.m_layers = new cdb::mppLayer[3]{part(4, 10), part(5, 20), part(6, 30)};
    // The rule is found by name and overwritten in place, so the `guard` pointer fetched earlier
    // shows the new parts. `replacement` keeps its own arrays.
    EXPECT_TRUE(lib->setMPPRule(&replacement));
    EXPECT_EQ(guard->m_layers[0].m_layer, 4);
    // Replacing parts leaves the recorded maximum alone: the new widths are 10, 20 and 30, yet 300
    // from the earlier adds remains.
    EXPECT_EQ(lib->mppMaxWidth("guard"), 300);
    // The part count has to equal that of the stored rule; 2 against 3 throws.
    replacement.m_numLayers = 2;
    EXPECT_EQ(thrownText([&] { lib->setMPPRule(&replacement); })
                  .rfind("Assertion failed: r->numLayers == rule->numLayers\n", 0),
              0u);
    replacement.m_numLayers = 3;
    delete[] replacement.m_name;
    replacement.m_name = dbStrdup("unknown");
    // Unlike addMPPLayer, setMPPRule does not create a rule for an unknown name.
    EXPECT_FALSE(lib->setMPPRule(&replacement));
    EXPECT_FALSE(lib->setMPPRule(nullptr));

    {
        messageLog log;
        EXPECT_TRUE(lib->createMPPRule("empty"));
        EXPECT_FALSE(lib->createMPPRule("empty"));
        EXPECT_EQ(log.all(), "# ERROR: MPP rule empty already exists!\n");
        EXPECT_EQ(lib->getMPPRule("empty")->m_numLayers, 0u);
        EXPECT_FALSE(lib->createMPPRule(static_cast<cdb::mppRule*>(nullptr)));
    }
    // A null name is accepted here, whereas createNonDefRule throws on one.
    EXPECT_TRUE(lib->createMPPRule(static_cast<const char*>(nullptr)));
    EXPECT_NE(lib->getMPPRule(""), nullptr);

    EXPECT_TRUE(lib->deleteMPPRule("guard"));
    EXPECT_FALSE(lib->deleteMPPRule("guard"));
    EXPECT_FALSE(lib->deleteMPPRule(nullptr));
    lib->dbDeleteMPPs();
    EXPECT_EQ(lib->getMPPRule("empty"), nullptr);
}

} // namespace
