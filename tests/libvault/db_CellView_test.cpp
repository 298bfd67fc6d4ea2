/*
 * Exercises the cell view: the layer containers it keeps in drawing order, its bounding box, the
 * updates that rebuild its search indexes, and what it frees. Tests mostly build a bare view
 * without a library and fill it through put, then read back boxes, counts, overlap hits or the
 * printed dump. The collected log lines and the testShape destruction counter are shared by the
 * tests, so the fixture resets both before each one. Ownership is checked by letting a view die in
 * an inner block and reading that counter afterwards.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Techfile.h"
#include "db_View.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_testshape.h"
#include "db_testutil.h"

using cdb::cellView;
using cdb::lpp;
using cdb::Rect;

namespace {

// Kept at file level because the log callback is a plain function pointer and cannot carry a
// fixture object with it.
std::vector<std::string> s_lines;
void collectLine(const char* line) { s_lines.emplace_back(line); }

// Installs a callback that collects the messages; restores the old ones.
class cellViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both callbacks are read before setLog runs; read afterwards, TearDown would put
        // collectLine back instead of the earlier one.
        m_log = db::m_log;
        m_logNoPrompt = db::m_logNoPrompt;
        db::setLog(collectLine);
        s_lines.clear();
        testShape::s_destroyed = 0;
    }
    void TearDown() override
    {
        db::m_log = m_log;
        db::m_logNoPrompt = m_logNoPrompt;
    }

    // The container for the layer is made on first use and reused after that. The view ends up
    // owning the figure, so a test may move it through the returned pointer but must take it out
    // of its container before deleting it.
    static testShape* put(cellView& cv, short layer, const Rect& box, int type = 5)
    {
        auto* s = new testShape(box, layer, type);
        cv.lppFor(layer)->insertObj(s, box);
        return s;
    }

private:
    db::logCallback m_log = nullptr;
    db::logCallback m_logNoPrompt = nullptr;
};

// Everything the view's containers hold that touches box, as a set.
std::set<cdb::dbObj*> hits(cellView& cv, const Rect& box)
{
    // A set folds repeated hits into one, so this shows which objects are found, not whether one
    // is reported twice; the worker test below keeps duplicates for that purpose.
    std::set<cdb::dbObj*> out;
    for (const auto& entry : cv.lpps()) {
        dbObjList<cdb::dbObj> list;
        entry.first->dbGetOverlaps(&list, box, 0);
        for (cdb::dbObj* obj : list)
            out.insert(obj);
    }
    return out;
}

std::string dumpOf(cellView& cv)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    cv.dbPrint(f);
    // The stream has to be closed before buf and len are read, since open_memstream only settles
    // them on a flush or close. The buffer then belongs to the caller, who frees it.
    std::fclose(f);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

} // namespace

TEST_F(cellViewTest, newViewHoldsTheConstructionDefaults)
{
    cellView cv;
    EXPECT_EQ(cv.getNumShapes(), 0);
    // A new box is empty rather than zero: its low corner is at INT_MAX and its high corner at
    // INT_MIN, so the first box merged in replaces it completely.
    EXPECT_TRUE(cv.bBox().isEmpty());
    EXPECT_EQ(cv.layer(), -1);
    EXPECT_EQ(cv.objType(), 1);
    EXPECT_STREQ(cv.objName(), "CELLVIEW");
    EXPECT_FALSE(cv.isSpecial());
    EXPECT_EQ(cv.m_flags, cellView::flagBoxStale | cellView::flagNearestSecond);
    EXPECT_EQ(cv.m_flags2, 1);
    EXPECT_EQ(cv.m_editCount, 0);
    EXPECT_EQ(cv.m_dbUnit, 1e-9);
    EXPECT_EQ(cv.m_dbuPerUU, 1000);
    EXPECT_EQ(cv.m_units, 0);
    EXPECT_EQ(cv.m_propIndex, INT_MIN);
    EXPECT_EQ(cv.m_groupIndex, INT_MIN);
    EXPECT_EQ(cv.lib(), nullptr);
    EXPECT_EQ(cv.libName(), nullptr);
    EXPECT_EQ(cv.netTable(), nullptr);
    EXPECT_EQ(cv.pinTable(), nullptr);
    EXPECT_EQ(cv.instTable(), nullptr);
    EXPECT_EQ(cv.pcellName(), nullptr);
    EXPECT_TRUE(cv.lpps().empty());
    // Looking a layer up makes nothing; a missing container comes back as null, unlike with
    // lppFor.
    EXPECT_EQ(cv.getLpp(5), nullptr);
}

TEST_F(cellViewTest, nullArgumentsThrowInTheSystemsWords)
{
    cellView cv;
    // rfind with start position 0 can match only at the very beginning, so these lines test a
    // prefix and leave the rest of the message open.
    EXPECT_EQ(thrownText([&] { cv.lib(nullptr); }).rfind("NULL Pointer: cellView library pointer\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { cv.addLpp(nullptr, 3); }).rfind("NULL Pointer: lpp\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { cv.deleteLpp(nullptr); }).rfind("NULL Pointer: lpp\n", 0), 0u);
}

TEST_F(cellViewTest, containersAreWalkedInDrawingOrderAndFoundByLayer)
{
    cellView cv;
    // Without a technology a layer's drawing order is its own number, so inserting 9, 2, 5, 4094
    // must read back as 2, 5, 9, 4094.
    for (short layer : {9, 2, 5, 4094})
        cv.dbCreateLpp(layer);
    std::vector<short> order;
    for (const auto& entry : cv.lpps())
        order.push_back(entry.second);
    EXPECT_EQ(order, (std::vector<short>{2, 5, 9, 4094}));
    lpp* five = cv.getLpp(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->m_layer, 5);
    EXPECT_STREQ(five->m_layerName, "unknown") << "a layer no technology defines";
    EXPECT_STREQ(five->m_purpose, "unknown");
    EXPECT_EQ(cv.lppFor(5), five) << "an existing container is reused";

    // Despite its name, deleteLpp only unmaps the container. The pointer stays valid and belongs
    // to the caller until addLpp hands it back to the view.
    EXPECT_TRUE(cv.deleteLpp(five));
    EXPECT_EQ(cv.getLpp(5), nullptr);
    EXPECT_TRUE(cv.addLpp(five, 5)) << "the caller may hand it back";
    EXPECT_EQ(cv.getLpp(5), five);
}

TEST_F(cellViewTest, aContainerWhoseDrawingOrderIsTakenIsRefusedButKeepsItsFigures)
{
    testShape::s_destroyed = 0;
    {
        cellView cv;
        // This container is registered for layer 7 but claims order 3, the order layer 3 would get
        // by itself, so making layer 3 next has to collide.
        auto* squatter = new lpp(&cv);
        squatter->m_layer = 7;
        squatter->m_order = 3;
        ASSERT_TRUE(cv.addLpp(squatter, 7));

        // The refusal is logged, yet a usable container is still returned. The view holds it in
        // its refused list instead of the map, so callers can go on inserting without a null
        // check.
        lpp* three = cv.dbCreateLpp(3);
        ASSERT_NE(three, nullptr);
        ASSERT_EQ(s_lines.size(), 1u);
        EXPECT_EQ(s_lines[0].rfind("# ERROR: Layer 3 shares drawing order 3 with layer 7", 0), 0u) << s_lines[0];
        EXPECT_EQ(cv.getLpp(3), nullptr) << "lookups for the refused layer find nothing";
        EXPECT_EQ(cv.getLpp(7), squatter);
        EXPECT_EQ(cv.lpps().size(), 1u);

        three->insertObj(new testShape(Rect(0, 0, 5, 5), 3), Rect(0, 0, 5, 5));
        EXPECT_EQ(cv.dbCreateLpp(3), three) << "the kept container serves its layer again";
        three->insertObj(new testShape(Rect(1, 1, 2, 2), 3), Rect(1, 1, 2, 2));
        EXPECT_EQ(cv.refusedLpps(), std::vector<lpp*>{three});

        // This one lives on the stack. Had the view kept it on refusal, as it keeps those it made
        // itself, it would later free memory that never came from new.
        lpp other(&cv);
        other.m_order = 3;
        EXPECT_FALSE(cv.addLpp(&other, 11)) << "an outside container stays its owner's";
        EXPECT_EQ(cv.refusedLpps().size(), 1u);
    }
    EXPECT_EQ(testShape::s_destroyed, 2) << "figures of a refused container die with the view";
}

// A caller that takes a refused container back owns it alone: the view must
// neither free it again nor drop the container that holds the order.
TEST_F(cellViewTest, takingBackARefusedContainerLeavesTheMapAlone)
{
    testShape::s_destroyed = 0;
    {
        cellView cv;
        auto* squatter = new lpp(&cv);
        squatter->m_layer = 7;
        squatter->m_order = 3;
        ASSERT_TRUE(cv.addLpp(squatter, 7));
        // Layer 7 already has a container, so the figure lands in the squatter and its destruction
        // tells when the squatter goes.
        put(cv, 7, Rect(0, 0, 1, 1));
        lpp* three = cv.dbCreateLpp(3);
        ASSERT_NE(three, squatter);

        // Both containers carry order 3, so a removal going by order alone would unmap the
        // squatter instead.
        EXPECT_TRUE(cv.deleteLpp(three));
        EXPECT_EQ(cv.getLpp(7), squatter) << "the container of the order stays mapped";
        EXPECT_TRUE(cv.refusedLpps().empty());
        // The container is empty, so deleting it leaves the destruction count at 0 and the final 1
        // can only come from the squatter's figure.
        delete three;
    }
    EXPECT_EQ(testShape::s_destroyed, 1) << "the squatter's figure dies with the view, once";
}

TEST_F(cellViewTest, shapeCountsLeaveOutInstancesViaInstancesAndMultiPartPaths)
{
    cellView cv;
    EXPECT_EQ(cv.getNumViaInsts(), 0);
    // Eight figures in all: the two via instances, the instance and the multi-part path are left
    // out, which leaves four. The group does count as a shape.
    const short layers[] = {1, 1, 2, cellView::groupLayer, cellView::mppLayer, cellView::viaInstLayer,
                            cellView::viaInstLayer, cellView::instLayer};
    for (short layer : layers)
        put(cv, layer, Rect(0, 0, 1, 1));
    EXPECT_EQ(cv.getNumShapes(), 4) << "two on 1, one on 2, one group";
    EXPECT_EQ(cv.getNumShapes(1), 2);
    EXPECT_EQ(cv.getNumShapes(3), 0);
    EXPECT_EQ(cv.getNumViaInsts(), 2);
}

TEST_F(cellViewTest, sizeHintsMakeWhatIsMissing)
{
    cellView cv;
    cv.netSizeHint(100);
    ASSERT_NE(cv.netTable(), nullptr);
    // The hint is not used as it stands: the table gets the size kivNextHashSize gives for it. A
    // hint of 0 still makes a table.
    EXPECT_EQ(cv.netTable()->Size(), kivNextHashSize(100));
    cv.pinSizeHint(0);
    ASSERT_NE(cv.pinTable(), nullptr);
    EXPECT_EQ(cv.pinTable()->Size(), kivNextHashSize(0));
    cv.instSizeHint(10);
    cv.viaInstSizeHint(10);
    cv.shapeSizeHint(12, 10);
    // The cast gives the braced list one element type; a bare 12 would be an int beside the short
    // constants and the loop would not compile.
    for (short layer : {cellView::instLayer, cellView::viaInstLayer, short(12)})
        EXPECT_NE(cv.getLpp(layer), nullptr) << layer;
}

TEST_F(cellViewTest, datesTakeSixBytesWithTheYearReduced)
{
    cellView cv;
    // The first byte is the year, kept as two digits: 123 becomes 23, while 24 below stays 24. The
    // other five bytes are copied as they are.
    const unsigned char created[6] = {123, 4, 5, 6, 7, 8};
    const unsigned char modified[6] = {24, 12, 31, 23, 59, 58};
    cv.createDate(created);
    cv.modDate(modified);
    // A null date is ignored, so the one set just before must survive.
    cv.modDate(nullptr);
    EXPECT_EQ(std::vector<int>(cv.createDate(), cv.createDate() + 6), (std::vector<int>{23, 4, 5, 6, 7, 8}));
    EXPECT_EQ(std::vector<int>(cv.modDate(), cv.modDate() + 6), (std::vector<int>{24, 12, 31, 23, 59, 58}));
}

TEST_F(cellViewTest, boxSettersOnlyGrowEachSideOnItsOwn)
{
    cellView cv;
    cv.bBox(Rect(10, 10, 20, 20));
    EXPECT_EQ(cv.bBox(), Rect(10, 10, 20, 20));
    // Each side is compared with its own counterpart: 30 is not below 10 and 5 is not above 20, so
    // nothing grows. Sorted corners would have widened the box to (5,5) (30,30).
    cv.bBox(Rect(30, 30, 5, 5)) /* swapped corners are not normalised */;
    EXPECT_EQ(cv.bBox(), Rect(10, 10, 20, 20));
    // The point lowers x1 to -5 and raises y2 to 25; y1 and x2 already enclose it.
    cv.bBox(cdb::Point(-5, 25));
    EXPECT_EQ(cv.bBox(), Rect(-5, 10, 20, 25));
    cv.bBox(cdb::Point(0, 0), cdb::Point(40, 0));
    EXPECT_EQ(cv.bBox(), Rect(-5, 0, 40, 25));
    cv.bBox(QRect(QPoint(-10, 100), QPoint(0, -100))); // x1 y1 top, x2 y2 bottom
    EXPECT_EQ(cv.bBox(), Rect(-10, -100, 40, 100));
    // Qt's right and bottom corners are inclusive, so 40 and 100 come out as 39 and 99, and the
    // low y becomes Qt's top.
    EXPECT_EQ(cv.qBox(), QRect(QPoint(-10, -100), QPoint(39, 99)));
    EXPECT_EQ(cv.left(), -10);
    EXPECT_EQ(cv.bottom(), -100);
    EXPECT_EQ(cv.right(), 40);
    EXPECT_EQ(cv.top(), 100);
    // Clearing gives a zero box at the origin, not the empty box a new view starts with.
    cv.clearBbox();
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 0, 0));
}

TEST_F(cellViewTest, theScreenBoxOfAnEmptyViewDoesNotOverflow)
{
    cellView cv;
    // The inclusive corner takes one off the high side, which on an empty box means INT_MIN - 1.
    // Signed overflow is undefined in C++, so the subtraction must wrap in a defined way to give
    // INT_MAX.
    const QRect q = cv.qBox();
    EXPECT_EQ(q.left(), INT_MAX);
    EXPECT_EQ(q.top(), INT_MAX);
    EXPECT_EQ(q.right(), INT_MAX) << "INT_MIN - 1 wraps";
    EXPECT_EQ(q.bottom(), INT_MAX);
}

TEST_F(cellViewTest, boxIsRecomputedFromTheLiveObjects)
{
    cellView cv;
    // Recomputing with no objects turns the initial empty box into a zero one and clears the stale
    // flag.
    cv.updateBbox();
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 0, 0)) << "an empty view";
    EXPECT_FALSE(cv.m_flags & cellView::flagBoxStale);

    put(cv, 1, Rect(0, 0, 10, 10));
    testShape* far = put(cv, 2, Rect(100, -50, 120, -40));
    put(cv, cellView::instLayer, Rect(-30, 5, -20, 6));
    // A box far too large is merged in first, to show that updateBbox starts afresh instead of
    // growing what is there.
    cv.bBox(Rect(-1000, -1000, 1000, 1000));
    cv.updateBbox();
    EXPECT_EQ(cv.bBox(), Rect(-30, -50, 120, 10));

    // Taking the figure out of its container leaves it alive, hence the separate delete. Its
    // container stays behind empty and must add nothing to the box.
    cv.getLpp(2)->deleteObj(far, true);
    delete far;
    cv.updateBbox();
    EXPECT_EQ(cv.bBox(), Rect(-30, 0, 10, 10)) << "a removed object no longer counts";
}

TEST_F(cellViewTest, boundaryIsTheBoundaryLayerWhenItHoldsAnything)
{
    cellView cv;
    put(cv, 1, Rect(0, 0, 500, 500));
    cv.updateBbox();
    EXPECT_EQ(cv.getBoundary(), Rect(0, 0, 500, 500)) << "no boundary container";
    cv.dbCreateLpp(cellView::boundaryLayer);
    EXPECT_EQ(cv.getBoundary(), Rect(0, 0, 500, 500)) << "an empty one";
    // No updateBbox follows, so the result is read from the boundary container itself and not from
    // the view's stored box.
    put(cv, cellView::boundaryLayer, Rect(10, 20, 30, 40));
    EXPECT_EQ(cv.getBoundary(), Rect(10, 20, 30, 40));
    put(cv, cellView::boundaryLayer, Rect(-10, 25, 15, 60));
    EXPECT_EQ(cv.getBoundary(), Rect(-10, 20, 30, 60)) << "two objects: the container's box";
}

TEST_F(cellViewTest, updateRebuildsIndexesRecomputesTheBoxAndStampsTheDate)
{
    cellView cv;
    const unsigned char old[6] = {1, 1, 1, 0, 0, 0};
    cv.modDate(old);
    testShape* a = put(cv, 1, Rect(0, 0, 10, 10));
    put(cv, 3, Rect(50, 50, 60, 60));
    // Passing false leaves the edit count and the edited flag alone, but the indexes, the box and
    // the date are refreshed all the same.
    cv.update(false);
    EXPECT_EQ(cv.m_editCount, 0);
    EXPECT_FALSE(cv.m_flags & cellView::flagEdited);
    EXPECT_TRUE(cv.m_flags & cellView::flagTreesBuilt);
    EXPECT_TRUE(cv.getLpp(1)->m_tree->upToDate());
    EXPECT_TRUE(cv.getLpp(3)->m_tree->upToDate());
    EXPECT_EQ(cv.bBox(), Rect(0, 0, 60, 60));
    const unsigned char* now = db_DateTime();
    ASSERT_NE(now, nullptr);
    // Just the first two bytes are compared, because the finer parts of the date can move on
    // between the update and this check.
    EXPECT_EQ(cv.modDate()[0], now[0]) << "the modification date is today even without edits";
    EXPECT_EQ(cv.modDate()[1], now[1]);

    a->m_box = Rect(-20, 0, 10, 10); // moved in place: found under its new box after the update
    cv.update(true);
    cv.update(true);
    EXPECT_EQ(cv.m_editCount, 2);
    EXPECT_TRUE(cv.m_flags & cellView::flagEdited);
    EXPECT_TRUE(cv.m_flags & cellView::flagTreesBuilt);
    EXPECT_EQ(cv.bBox(), Rect(-20, 0, 60, 60));
    // The query lies wholly to the left of x 0, where the figure's old box began, so it finds the
    // figure only if the index was rebuilt from the new box.
    EXPECT_EQ(hits(cv, Rect(-20, 0, -15, 1)), std::set<cdb::dbObj*>{a});

    // The counter is 16 bits wide, so 0xffff plus one is 0; a count of 0 is therefore no proof
    // that a view was never edited.
    cv.m_editCount = 0xffff;
    cv.update(true);
    EXPECT_EQ(cv.m_editCount, 0) << "the counter wraps";
}

// An update after an update takes the box of each container the check
// found unchanged from that check: a label still counts by its origin
// alone, and a figure moved in place since is still seen.
TEST_F(cellViewTest, repeatedUpdatesKeepLabelsByTheirOriginAndSeeFiguresMovedInPlace)
{
    cellView cv;
    testShape* a = put(cv, 1, Rect(0, 0, 10, 10));
    // The text is centred on (500,500) and spreads past it, so a view box ending exactly there
    // shows that the text's extent was left out.
    ASSERT_NE(cv.dbCreateLabel(cdb::Point(500, 500), "a long label text", R0, 80.0, centreCentre, 2), nullptr);
    ASSERT_FALSE(cv.getLpp(2)->m_bBox.isEmpty());
    for (int round = 0; round < 4; ++round) {
        // Rounds 0 and 1 run on unchanged figures. Before round 2 the top moves from 10 to 900
        // without the container being told, and round 3 repeats the update on the new state.
        if (round == 2)
            a->m_box = Rect(0, 0, 10, 900);
        cv.update(false);
        EXPECT_EQ(cv.bBox(), round < 2 ? Rect(0, 0, 500, 500) : Rect(0, 0, 500, 900)) << round;
    }
}

// The first update takes a container's box from the build that read its
// figures, as a walk of every figure would give it: a box given high
// corner first as it is, and a label's container still walked, by the
// label's origin alone.
TEST_F(cellViewTest, aFirstUpdateTakesTheBoxFromTheBuildAsAWalkWould)
{
    cellView cv;
    for (int i = 0; i < 300; ++i)
        put(cv, 1, Rect(i * 7, -i, i * 7 + 5, 3));
    // Its x1 of 4000 competes only for the low side and its x2 of 3990 only for the high side, so
    // the view ends at 3990; sorting the corners would give 4000.
    put(cv, 3, Rect(4000, 90, 3990, 80));
    ASSERT_NE(cv.dbCreateLabel(cdb::Point(-500, 600), "a long label text", R0, 80.0, centreCentre, 2), nullptr);
    cv.update(false);
    EXPECT_TRUE(cv.getLpp(1)->m_liveBoxKnown);
    EXPECT_TRUE(cv.getLpp(3)->m_liveBoxKnown);
    EXPECT_FALSE(cv.getLpp(2)->m_liveBoxKnown) << "a label's container";
    // The label's origin supplies -500 and 600, the last figure on layer 1 supplies -299, and the
    // swapped box supplies 3990.
    EXPECT_EQ(cv.bBox(), Rect(-500, -299, 3990, 600));
    cv.updateBbox();
    EXPECT_EQ(cv.bBox(), Rect(-500, -299, 3990, 600)) << "the walk";
}

TEST_F(cellViewTest, treeJobsTakeTheLargestContainersFirstAndKeepTiesInOrder)
{
    cellView a, b;
    auto fill = [&](cellView& cv, short layer, int n) {
        for (int i = 0; i < n; ++i)
            put(cv, layer, Rect(i, i, i + 1, i + 1));
    };
    // The sizes are 5 and 1 in the first view, 9 and 5 in the second. The two fives keep the order
    // in which the views were passed. Starting with the largest avoids one long build running
    // alone at the end.
    fill(a, 4, 5);
    fill(a, 2, 1);
    fill(b, 1, 9);
    fill(b, 8, 5);
    long total = 0;
    std::vector<lpp*> jobs = cellView::treeJobs({&a, &b}, total);
    EXPECT_EQ(total, 20);
    EXPECT_EQ(jobs, (std::vector<lpp*>{b.getLpp(1), a.getLpp(4), b.getLpp(8), a.getLpp(2)}));
}

TEST_F(cellViewTest, indexesAreBuiltOnWorkersOnlyAboveTheThresholdAndAnswerAsOneThread)
{
    // Two layouts made alike from one seed; one gets its indexes built by
    // the calling thread alone, container by container, the other through
    // optimiseTrees.
    auto fill = [&](cellView& cv, int total, int layers) {
        // The seed is fixed, so two views filled with the same arguments hold the same figures in
        // the same order and their answers can be compared.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> coord(0, 100000), size(1, 300);
        for (int i = 0; i < total; ++i) {
            const int x = coord(rng), y = coord(rng);
            put(cv, short(1 + i % layers), Rect(x, y, x + size(rng), y + size(rng)));
        }
    };

    cellView atLimit;
    fill(atLimit, int(cellView::parallelTreeThreshold), 2);
    // The return value is the number of workers used. The threshold itself is still inside the
    // single-thread range; it takes one object more to go parallel.
    EXPECT_EQ(atLimit.optimiseTrees(), 0u) << "10000 objects stay on the calling thread";

    cellView oneContainer;
    fill(oneContainer, int(cellView::parallelTreeThreshold) + 1, 1);
    EXPECT_EQ(oneContainer.optimiseTrees(), 0u) << "one container needs no workers";

    cellView serial, parallel;
    fill(serial, int(cellView::parallelTreeThreshold) + 1, 6);
    fill(parallel, int(cellView::parallelTreeThreshold) + 1, 6);
    for (const auto& entry : serial.lpps())
        entry.first->optimiseTree(true);
    const unsigned workers = parallel.optimiseTrees();
    // A machine with a single hardware thread has no worker to offer, so at least one is demanded
    // only elsewhere.
    if (QThread::idealThreadCount() > 1) {
        EXPECT_GE(workers, 1u);
    }
    // The calling thread builds too, so with six containers and eight threads at most min(6, 8) -
    // 1 = 5 workers are used.
    EXPECT_LE(workers, unsigned(std::min(6, QThread::idealThreadCount()) - 1));
    EXPECT_TRUE(parallel.m_flags & cellView::flagTreesBuilt);

    // Every hit as its layer and box, kept as a multiset: an object found
    // twice, or a duplicate box found once, shows as a difference.
    auto hitBoxes = [](cellView& cv, const Rect& box) {
        std::vector<std::tuple<short, int, int, int, int>> out;
        for (const auto& entry : cv.lpps()) {
            dbObjList<cdb::dbObj> list;
            entry.first->dbGetOverlaps(&list, box, 0);
            for (cdb::dbObj* obj : list) {
                const Rect b = obj->bBox();
                out.emplace_back(entry.second, b.x1, b.y1, b.x2, b.y2);
            }
        }
        // The order of hits may depend on how a tree was built, so both lists are sorted before
        // they are compared.
        std::sort(out.begin(), out.end());
        return out;
    };
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(0, 100000);
    size_t found = 0;
    for (int q = 0; q < 50; ++q) {
        const int x = coord(rng), y = coord(rng);
        const Rect box(x, y, x + 2000, y + 2000);
        const auto s = hitBoxes(serial, box);
        EXPECT_EQ(hitBoxes(parallel, box), s);
        found += s.size();
    }
    // Guards against two empty results agreeing. With 10001 figures averaging 150 a side, a
    // 2000-wide query meets about 4 or 5, so 50 queries should find over 200.
    EXPECT_GT(found, 50u) << "the queries meet objects";
}

// Index builds one after another: the second hands its jobs to the pool
// threads the first left waiting, through the pool's own wait, which
// ThreadSanitizer sees only through the hand-over marks. Every build's
// indexes answer as the calling thread's own.
TEST_F(cellViewTest, backToBackIndexBuildsHandOverToWaitingWorkers)
{
    auto fill = [&](cellView& cv, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> coord(0, 100000), size(1, 300);
        // The <= puts in one figure more than the threshold, which is what makes the build use
        // workers.
        for (int i = 0; i <= int(cellView::parallelTreeThreshold); ++i) {
            const int x = coord(rng), y = coord(rng);
            put(cv, short(1 + i % 6), Rect(x, y, x + size(rng), y + size(rng)));
        }
    };
    const Rect box(40000, 40000, 60000, 60000);
    // The views are new in each round while the pool's threads outlive them, so later rounds meet
    // threads that have already worked.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        cellView serial, parallel;
        fill(serial, seed);
        fill(parallel, seed);
        for (const auto& entry : serial.lpps())
            entry.first->optimiseTree(true);
        parallel.optimiseTrees();
        for (short layer = 1; layer <= 6; ++layer) {
            dbObjList<cdb::dbObj> one, pooled;
            serial.getLpp(layer)->dbGetOverlaps(&one, box, 0);
            parallel.getLpp(layer)->dbGetOverlaps(&pooled, box, 0);
            EXPECT_EQ(pooled.count(), one.count());
            // Equal counts would mean little if both were 0; the query covers 4% of the area,
            // about 67 of the 1667 or so figures on a layer.
            EXPECT_GT(one.count(), 0);
        }
    }
}

TEST_F(cellViewTest, clearFreesEverythingOnceAndLeavesTheViewReusable)
{
    testShape::s_destroyed = 0;
    {
        cellView cv;
        put(cv, 1, Rect(0, 0, 1, 1));
        put(cv, cellView::instLayer, Rect(0, 0, 1, 1));
        cdb::net* n = cv.dbCreateNet("a");
        cv.dbCreatePin("p", n, INPUT);
        cv.pcellName("gen");
        cv.update(true);
        // Saved before clear, which must leave both as they are.
        const Rect box = cv.bBox();
        const uint8_t flags = cv.m_flags;

        cv.clear();
        EXPECT_EQ(testShape::s_destroyed, 2);
        EXPECT_TRUE(cv.lpps().empty());
        EXPECT_EQ(cv.netTable(), nullptr);
        EXPECT_EQ(cv.pinTable(), nullptr);
        EXPECT_EQ(cv.instTable(), nullptr);
        EXPECT_EQ(cv.pcellName(), nullptr);
        EXPECT_EQ(cv.m_editCount, 0);
        // A cleared view is not quite a new one: construction sets this field to 1, clear sets it
        // to 0.
        EXPECT_EQ(cv.m_flags2, 0);
        EXPECT_EQ(cv.bBox(), box) << "box, flags and dates stay";
        EXPECT_EQ(cv.m_flags, flags);

        put(cv, 2, Rect(5, 5, 6, 6));
        // The name is free again because the old net table went with clear.
        EXPECT_NE(cv.dbCreateNet("a"), nullptr);
        EXPECT_EQ(cv.dbFindNetByName("a")->getCellView(), &cv);
    }
    // Two figures died in clear and one with the view; a higher count would mean something was
    // freed twice.
    EXPECT_EQ(testShape::s_destroyed, 3);
}

TEST_F(cellViewTest, dumpListsPinsNetsAndFiguresInDrawingOrder)
{
    cellView cv;
    cdb::net* n = cv.dbCreateNet("vdd");
    cv.dbCreatePin("P1", n, OUTPUT);
    // Layer 3 is filled before layer 1, so the dump has to follow drawing order and not the order
    // of insertion.
    testShape* s = put(cv, 3, Rect(1, 2, 3, 4));
    s->setNet(n, true);
    put(cv, 1, Rect(5, 6, 7, 8));
    put(cv, cellView::instLayer, Rect(9, 9, 10, 10));
    cv.update(false);
    // The bare view has neither cell nor view name, so both print as (null). The figure on the
    // instance layer appears twice, the second time at the very end without a blank line after it.
    const std::string expected = "\nCell Contents:\n--------------\n"
                                 "Cellview (null) (null) bBox = (1,2) (10,10)\n"
                                 "\tPIN name P1 \n\n"
                                 "\tNET name vdd \n\n"
                                 "box 5 6 7 8\n\n"
                                 "box 1 2 3 4\n net vdd\n"
                                 "box 9 9 10 10\n\n"
                                 "box 9 9 10 10\n";
    EXPECT_EQ(dumpOf(cv), expected);
}

TEST_F(cellViewTest, theLibraryNamesLayersAndASymbolViewTakesItsBoundaryBox)
{
    auto* lib = new cdb::library("cvNames");
    const short m1 = lib->tech()->createLayer("metal1", "drawing", false);
    auto makeView = [&](const char* viewName) {
        auto* cv = new cellView;
        // Containers made later take their layer name and purpose through this library; without
        // one both would read unknown.
        cv->lib(lib);
        cv->setCell(lib->dbCreateCell("inv"));
        cv->setView(lib->dbCreateView(viewName, maskLayout));
        cv->getCell()->addCellView(cv);
        return cv;
    };
    cellView* layout = makeView("layout");
    cellView* symbol = makeView("symbol");
    EXPECT_STREQ(layout->libName(), "cvNames");

    lpp* metal = layout->dbCreateLpp(m1);
    EXPECT_STREQ(metal->m_layerName, "metal1");
    EXPECT_STREQ(metal->m_purpose, "drawing");
    lpp* stray = layout->dbCreateLpp(100);
    // EXPECT_EQ compares the two pointers, not the text: the container has to share the
    // technology's own slot, or a later definition would not show.
    EXPECT_EQ(stray->m_layerName, lib->tech()->getLayerName(100, true))
        << "an undefined layer shows its slot, and follows it when it is defined";
    EXPECT_EQ(layout->getLpp("metal1", "drawing"), metal);
    s_lines.clear();
    EXPECT_EQ(layout->getLpp("nope", "drawing"), nullptr);
    EXPECT_EQ(s_lines, std::vector<std::string>{"# WARNING: Layer nope purpose drawing not defined in techfile.\n"});

    put(*symbol, m1, Rect(-100, -100, 100, 100));
    symbol->updateBbox();
    EXPECT_EQ(symbol->bBox(), Rect(-100, -100, 100, 100)) << "a symbol without a boundary counts everything";
    put(*symbol, cellView::boundaryLayer, Rect(0, 0, 10, 10));
    put(*symbol, cellView::boundaryLayer, Rect(5, -5, 20, 8));
    // Set by hand because the recompute before cleared it. The boundary path returns the box
    // without touching the flag, unlike a recompute over all objects.
    symbol->m_flags |= cellView::flagBoxStale;
    symbol->updateBbox();
    EXPECT_EQ(symbol->bBox(), Rect(0, -5, 20, 10)) << "the boundary alone";
    EXPECT_TRUE(symbol->m_flags & cellView::flagBoxStale) << "the flag is left as it was";

    layout->update(false);
    // The layout has containers but no figures, hence the zero box, and its header now carries the
    // cell and view names.
    EXPECT_EQ(dumpOf(*layout).rfind("\nCell Contents:\n--------------\nCellview inv layout bBox = (0,0) (0,0)\n", 0), 0u);
    EXPECT_TRUE(db::deleteLib(lib));
}
