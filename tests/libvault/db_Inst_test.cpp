/*
 * Exercises placed instances and arrays: bus names, placement boxes, transforms, renaming,
 * copying, flattening, instance pins and a cell's lookup of its views. Most tests build small
 * hierarchies through the shared fixture, whose library, views and captured log they use, and
 * compare results with numbers worked out by hand or with the local matrix helper. Several
 * expectations depend on how many instances a view already holds, because generated names and
 * clash suffixes follow that count, so adding or reordering creations changes later results.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db_Array.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Segment.h"
#include "db_testhier.h"
#include "db_testutil.h"
#include "kiv_strings.h"

using cdb::cellView;
using cdb::inst;
using cdb::Point;
using cdb::Rect;

namespace {

class instTest : public hierFixture {};

// Computes the expected box apart from the library's own transform code. Two opposite corners are
// enough because the orientations are quarter turns and mirrors, but a turn can swap them, hence
// the min and max. For R90, magnification 1 and origin (100, 0), box (0, 0, 10, 20) maps to
// corners (100, 0) and (80, 10), giving (80, 0, 100, 10).
Rect mappedBox(const Rect& b, orient_t o, int mag, Point origin)
{
    const testOrient m = testOrientOf(o);
    auto map = [&](int x, int y) {
        return Point(origin.x + mag * (m.m0 * x + m.m2 * y), origin.y + mag * (m.m1 * x + m.m3 * y));
    };
    const Point a = map(b.x1, b.y1), c = map(b.x2, b.y2);
    return Rect(std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y));
}

std::vector<std::string> instNames(cellView* cv)
{
    std::vector<std::string> names;
    cdb::dbNameForEach(cv->instTable(), [&](inst* i) { names.emplace_back(i->name()); });
    // Sorting makes the comparison independent of the order in which the name table is walked.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(busNames, BitsAndBaseNames)
{
    // The bit count is the distance between the ends divided by the step, rounded down, plus one:
    // <7:0:2> covers 7, 5, 3 and 1, so 4 bits, and <0:6:4> covers 0 and 4, so 2.
    struct Case {
        const char* name;
        short bits;
        const char* base;
        short from, to, step;
    };
    // A single index such as A<3> loses its brackets but reports no range, just 0, 0, 1. Minus
    // signs are dropped, so <-2:-5> reads as 2 to 5. Without angle brackets a colon is part of the
    // plain name.
    const Case cases[] = {
        {"BUS<15:0>", 16, "BUS", 15, 0, 1}, {"BUS<0:15:4>", 4, "BUS", 0, 15, 4}, {"PLAIN", 1, "PLAIN", 0, 0, 1},
        {"A<3>", 1, "A", 0, 0, 1},          {"I3<0:7>", 8, "I3", 0, 7, 1},       {"D<7:0:2>", 4, "D", 7, 0, 2},
        {"d<0:6:4>", 2, "d", 0, 6, 4},      {"A<0:3>", 4, "A", 0, 3, 1},         {"B<-2:-5>", 4, "B", 2, 5, 1},
        {"x:y", 1, "x:y", 0, 0, 1},
    };
    for (const Case& c : cases) {
        inst i;
        i.instName(nullptr, c.name, false);
        EXPECT_EQ(i.nBits(), c.bits) << c.name;
        EXPECT_EQ(i.numBits(), c.bits) << c.name;
        short from = -1, to = -1, step = -1;
        // busbits hands back an array the caller must free with delete[], which the unique_ptr
        // does. The -1 values show that the three outputs are written even when the name has no
        // range.
        std::unique_ptr<char[]> base(cdb::busbits(c.name, from, to, step));
        EXPECT_STREQ(base.get(), c.base) << c.name;
        EXPECT_EQ(std::make_tuple(from, to, step), std::make_tuple(c.from, c.to, c.step)) << c.name;
    }
}

TEST(busNames, FieldsBeyondSixteenBitsNameNoRange)
{
    struct Case {
        const char* name;
        short from, to, step;
    };
    // One field out of range discards the whole range but keeps the base name. Cut to 16 bits,
    // 40000 would turn negative and the step 65538 would pass as 2. The long zero-padded field is
    // refused although its value is 5, while 32767 is still accepted.
    const Case cases[] = {
        {"D<0:40000>", 0, 0, 1},     {"D<32768:0>", 0, 0, 1},        {"D<0:7:65538>", 0, 0, 1},
        {"D<0:0000000000000005>", 0, 0, 1}, {"D<32767:0:32767>", 32767, 0, 32767}, {"D<0:-5>", 0, 5, 1},
    };
    for (const Case& c : cases) {
        short from = -1, to = -1, step = -1;
        std::unique_ptr<char[]> base(cdb::busbits(c.name, from, to, step));
        EXPECT_STREQ(base.get(), "D") << c.name;
        EXPECT_EQ(std::make_tuple(from, to, step), std::make_tuple(c.from, c.to, c.step)) << c.name;
    }
}

TEST_F(instTest, NewInstanceAndArrayDefaults)
{
    inst i;
    EXPECT_EQ(i.bBox(), Rect(0, 0, 0, 0));
    // The flags are compared as a whole word, so a change to any default bit fails here; arrays
    // start from a different word, checked below.
    EXPECT_EQ(i.m_flags, 0x110);
    EXPECT_STREQ(i.getPlacementStatusStr(), "UNPLACED");
    EXPECT_STREQ(i.getPlacementSourceStr(), "NETLIST");
    EXPECT_EQ(i.numRows(), 1);
    EXPECT_EQ(i.colYSpacing(), 0);
    EXPECT_EQ(i.objType(), 4);
    EXPECT_EQ(i.layer(), 4094);
    // A plain instance answers numRows() with 1 but throws when asked to change it; setting rows
    // and columns is for arrays.
    EXPECT_EQ(thrownText([&] { i.numRows(2); }).rfind("Hit unreachable code! ", 0), 0u);
    cdb::transform64 t64;
    EXPECT_EQ(thrownText([&] { i.transform(t64); }).rfind("Hit unreachable code! ", 0), 0u);
    EXPECT_EQ(thrownText([&] { i.instName(nullptr, nullptr, false); }).rfind("NULL Pointer: instance name", 0),
              0u);

    // A new array has 0 rows and 0 columns, so both must be set before its box means anything.
    cdb::array a;
    EXPECT_EQ(a.m_flags, 0x250);
    EXPECT_EQ(std::make_tuple(a.objType(), std::string(a.objName()), a.numRows(), a.numCols()),
              std::make_tuple(7, std::string("ARRAY"), 0, 0));
    struct StatusCase {
        int status, source;
        const char *statusName, *sourceName;
    };
    // Status 0 reads as UNKNOWN, which is not the UNPLACED a new instance starts with.
    for (const StatusCase& c : {StatusCase{2, 3, "PLACED", "DIST"}, StatusCase{3, 4, "FIXED", "USER"},
                                StatusCase{4, 5, "COVER", "TIMING"}, StatusCase{0, 2, "UNKNOWN", "NETLIST"}}) {
        a.setPlacementStatus(c.status);
        a.setPlacementSource(c.source);
        EXPECT_STREQ(a.getPlacementStatusStr(), c.statusName);
        EXPECT_STREQ(a.getPlacementSourceStr(), c.sourceName);
    }
}

// Every orientation and two magnifications against the test's own matrices.
TEST_F(instTest, PlacedBoxesAndTransforms)
{
    // Unequal sides make a swapped width and height visible after a quarter turn.
    const Rect box(0, 0, 10, 20);
    master("leaf", box);
    cellView* top = view("top");
    for (int mag : {1, 2}) {
        for (int o = 0; o < 8; ++o) {
            // With a null name the view generates I0, I1 and so on, in loop order; the lookup of
            // I1 further down relies on that.
            inst* i = top->dbCreateInst("hierlib", "leaf", "layout", Point(100, 0), orient_t(o), mag, nullptr);
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(i->bBox(), mappedBox(box, orient_t(o), mag, Point(100, 0))) << o << " mag " << mag;
            const testOrient m = testOrientOf(orient_t(o));
            // The point (3, 4) has unequal coordinates, so a wrong axis or sign shows. For R90 at
            // magnification 1 it lands on (100 - 4, 3) = (96, 3).
            const cdb::PointF p = i->placement().map(3, 4);
            EXPECT_EQ(Point(int(p.x), int(p.y)),
                      Point(100 + mag * (m.m0 * 3 + m.m2 * 4), mag * (m.m1 * 3 + m.m3 * 4)));
        }
    }
    // A magnification far beyond the coordinate range saturates the placed box at the limits
    // rather than wrapping it to the other side of the origin.
    inst* huge = view("hugeTop")->dbCreateInst("hierlib", "leaf", "layout", Point(100, 0), R0, 1e30, "huge");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->bBox(), Rect(100, 0, INT32_MAX, INT32_MAX));
    // I1 is the second instance created: magnification 1 and orientation value 1, which is R90.
    inst* r90 = top->dbFindInstByName("I1");
    EXPECT_EQ(r90->bBox(), Rect(80, 0, 100, 10));
    EXPECT_FALSE(r90->placement().identity);
    inst* plain = top->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "plain");
    EXPECT_TRUE(plain->placement().identity);

    // transform about the translation: R90 with (10, 0) turns (20, 0) R0
    // into (10, 10) R90.
    inst* moved = top->dbCreateInst("hierlib", "leaf", "layout", Point(20, 0), R0, 1, "moved");
    // The origin is taken relative to (10, 0), turned, and moved back: (20, 0) becomes (10, 0),
    // then (0, 10), then (10, 10). Turning about the view's origin first would have given (10,
    // 20).
    cdb::transform t(R90, 1.0, Point(10, 0));
    moved->transform(t);
    EXPECT_EQ(moved->origin(), Point(10, 10));
    EXPECT_EQ(moved->orient(), R90);
    EXPECT_EQ(moved->bBox(), Rect(-10, 10, 10, 20));

    struct ScaleCase {
        double factor;
        int grid;
        Point before, after;
    };
    // Half of 35 is 17.5. With grid 10 it snaps to 20; with grid 0 there is no snapping and the
    // fraction is cut towards zero, so -17.5 becomes -17.
    for (const ScaleCase& c : {ScaleCase{0.5, 10, Point(35, -35), Point(20, -20)},
                               ScaleCase{0.5, 0, Point(35, -35), Point(17, -17)}}) {
        inst s;
        s.m_origin = c.before;
        s.scale(c.factor, c.grid);
        EXPECT_EQ(s.origin(), c.after);
    }

    // Move shifts the box, recomputes it from the master and grows the view.
    plain->Move(top, Point(1000, 500), true);
    EXPECT_EQ(plain->bBox(), Rect(1000, 500, 1010, 520));
    EXPECT_EQ(top->bBox().x2, 1010);
    // Setting the origin refreshes the box from the master at once, with no separate updateBbox
    // call.
    plain->origin(Point(-50, 0));
    EXPECT_EQ(plain->bBox(), Rect(-50, 0, -40, 20));
    // For a plain instance the origin is what counts: -50 is a multiple of 25 but not of 20. The
    // box's right edge at -40 is off the 25 grid and does not matter.
    EXPECT_TRUE(plain->offGrid(20));
    EXPECT_FALSE(plain->offGrid(25));
    cdb::segment seg;
    // The point lies 7 below the bottom edge and within its width, so that edge is returned in
    // seg.
    EXPECT_EQ(plain->getNearestEdge(Point(-45, -7), seg, false, false), 7);
    EXPECT_EQ(std::make_pair(seg.m_p1, seg.m_p2), std::make_pair(Point(-50, 0), Point(-40, 0)));
    // The corner array belongs to the caller, and index 2 is the corner opposite the box's low
    // one.
    std::unique_ptr<Point[]> corners(plain->ptlist());
    EXPECT_EQ(corners[2], Point(-40, 20));
    EXPECT_EQ(plain->getBoundary(), Rect(-50, 0, -40, 20));
}

TEST_F(instTest, NamesRenamingAndUnboundMasters)
{
    master("leaf", Rect(0, 0, 10, 10));
    cellView* top = view("top");
    for (int k = 0; k < 3; ++k)
        top->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, nullptr);
    EXPECT_EQ(instNames(top), (std::vector<std::string>{"I0", "I1", "I2"}));
    inst* oldI1 = top->dbFindInstByName("I1");
    log.clear();
    // On creation the newcomer gives way: the existing I1 keeps its name and the new one takes a
    // suffix equal to the three instances already there. The view with two instances below gives
    // I1_2 in the same way.
    inst* newI1 = top->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I1");
    EXPECT_STREQ(newI1->name(), "I1_3");
    EXPECT_EQ(log.all(), "# WARNING: Inst name I1 already exists, renaming to I1_3\n");
    EXPECT_EQ(top->dbFindInstByName("I1"), oldI1);

    cellView* two = view("two");
    two->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, nullptr);
    two->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, nullptr);
    log.clear();
    EXPECT_STREQ(two->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I1")->name(), "I1_2");
    EXPECT_EQ(log.all(), "# WARNING: Inst name I1 already exists, renaming to I1_2\n");

    // Renaming A to B in {A, B, C}: the former B moves aside to B_2.
    cellView* cv = view("renames");
    inst* a = cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "A");
    inst* b = cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "B");
    cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "C");
    log.clear();
    // On renaming, the roles are reversed: the renamed instance gets the name it asked for and the
    // present holder moves aside. The table must be updated for both, which the lookups below
    // check.
    a->instName(cv, "B", false);
    EXPECT_EQ(log.all(), "# WARNING: Inst name B already exists, renaming to B_2\n");
    EXPECT_STREQ(b->name(), "B_2");
    EXPECT_EQ(cv->dbFindInstByName("B"), a);
    EXPECT_EQ(cv->dbFindInstByName("B_2"), b);
    EXPECT_EQ(cv->dbFindInstByName("A"), nullptr);
    EXPECT_EQ(instNames(cv), (std::vector<std::string>{"B", "B_2", "C"}));
    a->instName(cv, "BUS<0:3>", false);
    EXPECT_EQ(a->numBits(), 4);
    // Forcing skips the bit count, so it stays at 4 although X<0:1> would give 2.
    a->instName(cv, "X<0:1>", true);
    EXPECT_EQ(a->numBits(), 4) << "force sets the text only";
    EXPECT_EQ(cv->dbFindInstByName("X<0:1>"), a) << "the entry follows its key";

    // A missing master: unbound, box (0, 0, 0, 0), the view's box stale.
    cellView* holder = view("holder");
    EXPECT_FALSE(holder->m_flags & cellView::flagBoxStale);
    // A missing cell still yields an instance that remembers the name it wants, unlike a missing
    // library, which yields null.
    inst* loose = holder->dbCreateInst("hierlib", "absent", "layout", Point(5, 5), R90, 1, "L");
    EXPECT_FALSE(loose->isBound());
    EXPECT_STREQ(loose->cellName(), "absent");
    EXPECT_EQ(loose->bBox(), Rect(0, 0, 0, 0));
    EXPECT_TRUE(holder->m_flags & cellView::flagBoxStale);
    loose->updateBbox();
    // With no master to recompute from, Move can just shift the empty box, while getBoundary stays
    // at zero.
    loose->Move(holder, Point(1, 1), true);
    EXPECT_EQ(loose->bBox(), Rect(1, 1, 1, 1));
    EXPECT_EQ(loose->getBoundary(), Rect(0, 0, 0, 0));
    // Copy reports an unbound instance with null, but Flatten returns an empty list that the
    // caller still has to delete.
    EXPECT_EQ(loose->Copy(holder, Point(0, 0), 0), nullptr);
    cdb::transform identity;
    std::unique_ptr<dbObjList<cdb::dbObj>> none(loose->Flatten(holder, identity, true));
    EXPECT_EQ(none->count(), 0);

    // A library that is not open: reported, nothing entered (and nothing
    // leaks).
    log.clear();
    EXPECT_EQ(holder->dbCreateInst("nolib", "leaf", "layout", Point(0, 0), R0, 1, "N"), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: Destination library nolib not found!\n");
    EXPECT_EQ(holder->dbFindInstByName("N"), nullptr);
    // The cast selects the overload taking a library pointer rather than a library name.
    EXPECT_EQ(thrownText([&] { holder->dbCreateInst(static_cast<cdb::library*>(nullptr), "leaf", "layout",
                                                    Point(0, 0), R0, 1, "N"); })
                  .rfind("NULL Pointer: library pointer", 0),
              0u);
    EXPECT_EQ(thrownText([&] { holder->addInst(nullptr, "N"); }).rfind("NULL Pointer: inst pointer", 0), 0u);

    // addInst makes the instance layer when missing.
    cellView* bare = view("bare");
    auto* hand = new inst;
    hand->instName(bare, "H", false);
    // With a null name argument the instance is entered under the name it already has.
    bare->addInst(hand, nullptr);
    EXPECT_EQ(bare->dbFindInstByName("H"), hand);
    EXPECT_NE(bare->getLpp(cellView::instLayer), nullptr);
}

TEST_F(instTest, ArrayBoxesAndCreationForms)
{
    struct Case {
        unsigned short rows, cols;
        int colX, rowY, rowX, colY;
        Rect element, expected;
    };
    // The box covers all four corner elements, not just the first and the far one. In the last
    // case the column steps reach (-20, 14) and the row steps (10, -40), giving (-20, -40, 15,
    // 19); the far corner at (-10, -26) alone would miss both extremes.
    const Case cases[] = {
        {2, 3, 50, 100, 0, 0, Rect(0, 0, 10, 10), Rect(0, 0, 110, 110)},
        {2, 2, 20, 0, 10, 0, Rect(0, 0, 5, 5), Rect(0, 0, 35, 5)},
        {3, 1, 50, -100, 0, 0, Rect(0, 0, 10, 10), Rect(0, -200, 10, 10)},
        {0, 2, 20, 30, 0, 0, Rect(0, 0, 5, 5), Rect(0, -30, 25, 5)}, // rows - 1 is -1
        {2, 0, 20, 30, 0, 0, Rect(0, 0, 5, 5), Rect(-20, 0, 5, 35)},
        {3, 3, -10, -20, 5, 7, Rect(0, 0, 5, 5), Rect(-20, -40, 15, 19)},
    };
    for (const Case& c : cases) {
        // The counts are unsigned short but are promoted to int before the subtraction, so a count
        // of 0 places the far element one step backwards instead of 65535 steps ahead.
        cdb::array a;
        a.numRows(c.rows);
        a.numCols(c.cols);
        a.colXSpacing(c.colX);
        a.rowYSpacing(c.rowY);
        a.rowXSpacing(c.rowX);
        a.colYSpacing(c.colY);
        // The setter takes the box of one element; the getter returns that of the whole array.
        a.bBox(c.element);
        EXPECT_EQ(a.bBox(), c.expected) << c.rows << "x" << c.cols;
    }

    master("leaf", Rect(0, 0, 10, 10));
    cellView* top = view("top");
    // After the counts, this form takes the row step and then the column step: 100 is vertical and
    // 50 horizontal.
    inst* two = top->dbCreateArray("hierlib", "leaf", "layout", Point(0, 0), R0, 1, 2, 3, 100, 50, "A2");
    EXPECT_EQ(two->objType(), 7);
    EXPECT_EQ(two->bBox(), Rect(0, 0, 110, 110));
    EXPECT_EQ(std::make_tuple(two->rowXSpacing(), two->colYSpacing(), two->rowSpacing(), two->rowYSpacing(),
                              two->colSpacing(), two->colXSpacing()),
              std::make_tuple(0, 0, 100, 100, 50, 50));
    // The longer form starts with the column step instead: colX 7, rowY -100, rowX 3, colY 5.
    // Mixing up the two orders would still compile.
    inst* four = top->dbCreateArray(lib, "leaf", "layout", Point(0, 0), R0, 1, 3, 2, 7, -100, 3, 5, nullptr);
    EXPECT_EQ(std::make_tuple(four->colXSpacing(), four->rowYSpacing(), four->rowXSpacing(), four->colYSpacing()),
              std::make_tuple(7, -100, 3, 5));
    EXPECT_EQ(four->bBox(), Rect(0, -200, 23, 15));
    // The origin is on the grid, so it is the odd steps that make this array off grid.
    EXPECT_TRUE(four->offGrid(2));
    EXPECT_FALSE(two->offGrid(10));
    EXPECT_EQ(top->bBox(), Rect(0, -200, 110, 110));

    // Scaling scales the origin and the steps.
    four->scale(2.0, 0);
    EXPECT_EQ(std::make_tuple(four->colXSpacing(), four->rowYSpacing(), four->rowXSpacing(), four->colYSpacing()),
              std::make_tuple(14, -200, 6, 10));
}

TEST_F(instTest, CopiesKeepStepsAndTakeGeneratedNames)
{
    master("leaf", Rect(0, 0, 10, 10));
    cellView* top = view("top");
    inst* bus = top->dbCreateInst("hierlib", "leaf", "layout", Point(3, 4), MY, 1, "I5<0:3>");
    bus->dbAddProp("weight", 7);
    cellView* target = view("target");
    for (int k = 0; k < 7; ++k)
        target->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, nullptr);
    // The copy drops the base name I5 for a generated one but keeps the bit range. Seven instances
    // are already in target, hence I7.
    auto* copy = static_cast<inst*>(bus->Copy(target, Point(0, 0), 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name(), "I7<0:3>");
    EXPECT_EQ(copy->numBits(), 4);
    EXPECT_EQ(copy->origin(), Point(3, 4));
    EXPECT_EQ(copy->orient(), MY);
    EXPECT_EQ(copy->dbGetIntProp("weight"), 7);
    // The generated name is taken the second time: "_" and a number.
    target->dbFindInstByName("I7<0:3>")->instName(target, "I8<0:3>", false);
    auto* again = static_cast<inst*>(bus->Copy(target, Point(10, 0), 0));
    EXPECT_STREQ(again->name(), "I8<0:3>_8");
    EXPECT_EQ(again->origin(), Point(13, 4));
    // MY mirrors x, so the leaf's box becomes (-10, 0, 0, 10) before the origin (13, 4) is added.
    EXPECT_EQ(again->bBox(), Rect(3, 4, 13, 14));

    inst* arr = top->dbCreateArray("hierlib", "leaf", "layout", Point(0, 0), R0, 1, 3, 2, 20, -30, 4, 6, "D<7:0:2>");
    auto* arrCopy = static_cast<inst*>(arr->Copy(target, Point(5, 5), 0));
    ASSERT_NE(arrCopy, nullptr);
    EXPECT_EQ(arrCopy->objType(), 7);
    EXPECT_STREQ(arrCopy->name(), "I9<7:0:2>");
    EXPECT_EQ(std::make_tuple(arrCopy->numRows(), arrCopy->numCols(), arrCopy->colXSpacing(),
                              arrCopy->rowYSpacing(), arrCopy->rowXSpacing(), arrCopy->colYSpacing()),
              std::make_tuple(3, 2, 20, -30, 4, 6));
    EXPECT_EQ(arrCopy->origin(), Point(5, 5));
}

// Flattening one level copies instances placed as the figures around them;
// flattening through gives figures, and a master that places itself does
// not recurse forever.
TEST_F(instTest, FlattenOneLevelAndThrough)
{
    cellView* leaf = master("leaf", Rect(0, 0, 10, 20), 1);
    cellView* mid = view("mid");
    mid->dbCreateRect(Rect(0, 0, 5, 5), 2, false);
    mid->dbCreateArray("hierlib", "leaf", "layout", Point(100, 0), MX, 1, 2, 3, 30, 40, 0, 0, "arr");
    mid->update(false);
    cellView* top = view("top");
    inst* placed = top->dbCreateInst("hierlib", "mid", "layout", Point(1000, 0), R90, 2, "M");

    // A multiset ignores the order in which figures are found but still counts duplicates, and the
    // layer is part of the comparison.
    auto figureBoxes = [](cellView* cv) {
        std::multiset<std::tuple<int, int, int, int, short>> boxes;
        dbObjList<cdb::dbObj> all;
        cv->dbGetOverlaps(all, Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0, true, false, false);
        for (cdb::dbObj* o : all)
            boxes.emplace(o->bBox().x1, o->bBox().y1, o->bBox().x2, o->bBox().y2, o->layer());
        return boxes;
    };

    cdb::transform identity;
    cellView* through = view("through");
    std::unique_ptr<dbObjList<cdb::dbObj>> made(placed->Flatten(through, identity, true));
    // Seven figures: the rectangle in mid plus one for each of the 2 by 3 leaf elements.
    EXPECT_EQ(made->count(), 7);
    through->update(false);

    cellView* oneLevel = view("oneLevel");
    std::unique_ptr<dbObjList<cdb::dbObj>> level(placed->Flatten(oneLevel, identity, false));
    // One level down gives two objects, the rectangle and the array, which stays a single array
    // instead of becoming six instances.
    ASSERT_EQ(level->count(), 2);
    inst* copied = nullptr;
    for (cdb::dbObj* o : *level)
        if (o->objType() == 7)
            copied = static_cast<inst*>(o);
    ASSERT_NE(copied, nullptr);
    // The copy combines the outer placement with its own: R90 with MX for orientation, and 2 times
    // 1 for magnification.
    EXPECT_EQ(copied->orient(), orientProduct(cdb::transform(R90, 1, Point(0, 0)), MX));
    EXPECT_EQ(copied->mag(), 2.0f);
    oneLevel->update(false);
    // Flattening the copy through gives the same figures as flattening the
    // original hierarchy through.
    cellView* twice = view("twice");
    std::unique_ptr<dbObjList<cdb::dbObj>> rest(copied->Flatten(twice, identity, true));
    // The array was flattened just above, so the remaining rectangle is added by hand to complete
    // the set of seven.
    for (cdb::dbObj* o : *level)
        if (o->objType() != 7)
            twice->dbCreateRect(o->bBox(), o->layer(), false);
    twice->update(false);
    EXPECT_EQ(figureBoxes(twice), figureBoxes(through));

    // A cycle: leaf places mid, which places leaf.
    leaf->dbCreateInst("hierlib", "mid", "layout", Point(0, 0), R0, 1, "back");
    cellView* cyc = view("cycle");
    std::unique_ptr<dbObjList<cdb::dbObj>> bounded(placed->Flatten(cyc, identity, true));
    // Just a lower bound is checked, because the total depends on where the recursion stops; the
    // main point is that the call returns.
    EXPECT_GE(bounded->count(), 7);
}

TEST_F(instTest, PinsAndWireLength)
{
    cellView* leaf = master("leaf", Rect(0, 0, 100, 50));
    cdb::net* ln = leaf->dbCreateNet("a");
    cdb::pin* pa = leaf->dbCreatePin("A", ln, INPUT);
    leaf->dbCreatePort(pa, leaf->dbCreateRect(Rect(10, 20, 30, 40), 1, false));
    leaf->dbCreatePin("B", ln, OUTPUT);
    leaf->update(false);
    cellView* top = view("top");
    inst* i1 = top->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I1");
    inst* i2 = top->dbCreateInst("hierlib", "leaf", "layout", Point(200, 100), R0, 1, "I2");
    cdb::net* n = top->dbCreateNet("n");
    cdb::net* m = top->dbCreateNet("m");
    EXPECT_EQ(i1->dbDeleteInstPin(n, "A"), false) << "no pins yet";
    cdb::instPin* p1 = i1->dbCreateInstPin(n, "A", true);
    i2->dbCreateInstPin(n, "A", true);
    i1->dbCreateInstPin(m, "B", true);
    EXPECT_EQ(i1->dbFindInstPinByName("A"), p1);
    EXPECT_EQ(i1->dbFindInstPinByName("Z"), nullptr);
    // The instance's getHPWL adds to its outputs, so 1 and 2 become 201 and 102. Callers must
    // initialise them; the net's version overwrites them instead.
    double w = 1, h = 2;
    // Net n: port centres (20, 30) and (220, 130): 200 + 100; net m has one.
    EXPECT_EQ(i1->getHPWL(w, h), 300.0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(201.0, 102.0));
    EXPECT_TRUE(i1->dbDeleteInstPin(n, "A"));
    EXPECT_EQ(i1->dbFindInstPinByName("A"), nullptr);
    EXPECT_TRUE(n->instPins()->contains(p1)) << "the net keeps it";
    // Deleting through the instance took the pin off the instance's list alone. It has to leave
    // the net as well before it is freed, or the net would keep a dangling pointer.
    n->dbDeleteInstPin(p1);
    delete p1;
    EXPECT_EQ(thrownText([&] { i1->dbFindInstPinByName(nullptr); }).rfind("NULL Pointer: inst name", 0), 0u);
    EXPECT_EQ(thrownText([&] { i1->dbCreateInstPin(nullptr, "A", false); }).rfind("NULL Pointer: net pointer", 0),
              0u);
}

TEST_F(instTest, CellFindsItsViewsByName)
{
    cdb::cell c;
    c.m_name = kivStrdup("cellA");
    auto* layout = new cellView;
    auto* symbol = new cellView;
    auto* newer = new cellView;
    cdb::view* vl = lib->dbCreateView("layout", maskLayout);
    cdb::view* vs = lib->dbCreateView("symbol", maskLayout);
    // The cell is set before addCellView because that call compares cell names and throws on a
    // mismatch.
    for (cellView* cv : {layout, symbol, newer})
        cv->setCell(&c);
    layout->setView(vl);
    symbol->setView(vs);
    newer->setView(vl);
    c.addCellView(layout);
    c.addCellView(symbol);
    EXPECT_EQ(c.dbFindCellViewByView("layout"), layout);
    EXPECT_EQ(c.dbFindCellViewByView("symbol"), symbol);
    c.addCellView(newer);
    // Two cell views now share the view "layout", and the lookup returns the one added last.
    EXPECT_EQ(c.dbFindCellViewByView("layout"), newer);
    EXPECT_EQ(c.dbFindCellViewByView("schematic"), nullptr);

    cdb::cell other;
    other.m_name = kivStrdup("cellB");
    // The check runs before anything is stored, so the rejected cell view leaves the list empty.
    EXPECT_EQ(thrownText([&] { other.addCellView(layout); }).rfind("CellView's cellName is incorrectcellA", 0), 0u);
    EXPECT_EQ(other.cellViews()->count(), 0);
    EXPECT_EQ(thrownText([&] { c.dbFindCellViewByView(nullptr); }).rfind("NULL Pointer: view name", 0), 0u);
}
