/*
 * Checks how a label's text box follows from its origin, text length, height, alignment and
 * orientation, and how the label behaves inside a cell view. Labels for pure geometry are built
 * free-standing by makeLabel. Those that need a layer container, a copy or a record come from
 * dbCreateLabel, so the view's own box and shape counts can be checked too. Boxes include both
 * corners, so a side of n units ends at start + n - 1. Expected errors are compared by the
 * beginning of the thrown text.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <climits>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_Label.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::label;
using cdb::Point;
using cdb::Rect;

// The label belongs to the returned pointer and is entered in no container; cv is handed to the
// constructor alone, so that the label can measure with that view's units.
std::unique_ptr<label> makeLabel(const char* text, db_TextAlign a, orient_t o, Point origin, cdb::cellView* cv = nullptr,
                                 double height = 1.0)
{
    auto l = std::make_unique<label>(cv);
    l->theLabel(text);
    l->align(a);
    l->orientation(o);
    l->origin(origin);
    l->height(height);
    return l;
}

// A side of n units placed about 0: F [0, n-1], B [-n, -1],
// C [-(n/2), n - n/2 - 1], S [n/2, n + n/2 - 1].
std::pair<int, int> spanOf(char kind, int n)
{
    // Both ends are included, so each case covers exactly n units. For n = 33, C gives [-16, 16]
    // and S gives [16, 48]; for n = 15, C gives [-7, 7] and S [7, 21]. A letter other than F, B or
    // C is taken as S.
    switch (kind) {
    case 'F': return {0, n - 1};
    case 'B': return {-n, -1};
    case 'C': return {-(n / 2), n - n / 2 - 1};
    default: return {n / 2, n + n / 2 - 1};
    }
}

TEST(label, theBoxOfTheDocumentedExamples)
{
    // Three characters of height 1 at 1000 units per user unit: 2400 x 1100.
    auto l = makeLabel("abc", bottomLeft, R0, Point(100, 200));
    // 100 + 2400 - 1 = 2499 and 200 + 1100 - 1 = 1299. width() is the plain difference of the
    // corners, hence 2399 and not 2400.
    EXPECT_EQ(l->bBox(), Rect(100, 200, 2499, 1299));
    EXPECT_EQ(l->textBox(), l->bBox());
    EXPECT_EQ(l->width(), 2399.0);
    l->align(centreCentre);
    // Half of 2400 x 1100 is taken off the origin: 100 - 1200 = -1100 and 200 - 550 = -350.
    EXPECT_EQ(l->bBox(), Rect(-1100, -350, 1299, 749));
    EXPECT_EQ(l->qBox(), QRect(QPoint(-1100, -350), QPoint(1299, 749)));
    EXPECT_EQ(l->left(), -1100);
    EXPECT_EQ(l->top(), 749);
    EXPECT_EQ(l->coord(1), -350);

    // An empty text is one unit wide; no text measures the same.
    auto empty = makeLabel("", bottomLeft, R0, Point(7, 8));
    // One unit wide means that both x corners coincide at 7; the height stays 1100, so the top is
    // 8 + 1099 = 1107.
    EXPECT_EQ(empty->bBox(), Rect(7, 8, 7, 1107));
    EXPECT_EQ(label().bBox(), Rect(0, 0, 0, 1099));
}

// Every alignment in every orientation, from the rules F, B, C and S with a
// box of odd sides (33 x 15 at 10 units per user unit), so that halves are
// rounded as the rules say.
TEST(label, placementTableForEveryAlignmentAndOrientation)
{
    // Height 1.375 at 10 units gives 13.75 units. Scaled from 2400 x 1100 per 1000, that is 33
    // wide and 15.125 high, which becomes 15.
    cdb::cellView cv;
    cv.m_dbuPerUU = 10;
    const int w = 33, h = 15;
    const Point origin(1000, -500);
    // Rows are the alignment values 0 to 8, columns the orientation values 0 to 7. The first
    // letter places the box in x, the second in y.
    const char* table[9][8] = {
        {"FB", "FF", "BF", "BB", "FF", "FB", "BB", "FB"}, {"FC", "SF", "BC", "CB", "FC", "CB", "BC", "CF"},
        {"FF", "BF", "BB", "BB", "FB", "FB", "BF", "FF"}, {"CB", "BC", "CF", "FC", "CF", "BC", "CB", "FC"},
        {"CC", "CC", "CC", "CC", "CC", "CC", "CC", "CC"}, {"CF", "FC", "CB", "BC", "CB", "FC", "CF", "BC"},
        {"BB", "FB", "FF", "BF", "BF", "FF", "FB", "BB"}, {"BC", "CB", "FC", "CF", "BC", "CF", "FC", "CB"},
        {"BF", "FB", "FB", "BF", "BB", "FF", "FF", "BB"},
    };
    for (int a = 0; a < 9; ++a) {
        for (int o = 0; o < 8; ++o) {
            // A quarter turn swaps the sides, so the x span then has the length of h and the y
            // span that of w.
            const bool turned = o == R90 || o == R270 || o == MXR90 || o == MYR90;
            const auto [x1, x2] = spanOf(table[a][o][0], turned ? h : w);
            const auto [y1, y2] = spanOf(table[a][o][1], turned ? w : h);
            auto l = makeLabel("abc", db_TextAlign(a), orient_t(o), origin, &cv, 1.375);
            EXPECT_EQ(l->bBox(), Rect(origin.x + x1, origin.y + y1, origin.x + x2, origin.y + y2))
                << "alignment " << a << " orientation " << o;
            // adjustBbox gets the unturned box at 0 and leaves the origin out, so the result is
            // compared with the bare spans. This QRect constructor takes a width and a height, not
            // a second corner.
            QRect placed(0, 0, w, h);
            l->adjustBbox(placed);
            EXPECT_EQ(placed, QRect(QPoint(x1, y1), QPoint(x2, y2))) << "alignment " << a << " orientation " << o;
        }
    }
}

TEST(label, alignmentLimitsAndText)
{
    auto l = makeLabel("abc", bottomLeft, R90, Point(100, 200));
    // 9 is the highest value accepted, though it has no placement: the box stays at the origin and
    // is not even turned by R90.
    l->align(db_TextAlign(9));
    EXPECT_EQ(l->align(), 9);
    EXPECT_EQ(l->bBox(), Rect(100, 200, 2499, 1299)); // unplaced
    // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
    // rest of the text open. A refused value must leave the old alignment in place.
    EXPECT_EQ(thrownText([&] { l->align(db_TextAlign(10)); }).rfind("Index out of range: label textAlign\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { l->align(db_TextAlign(-1)); }).rfind("Index out of range: label textAlign\n", 0), 0u);
    EXPECT_EQ(l->align(), 9);
    EXPECT_EQ(thrownText([&] { l->theLabel(nullptr); }).rfind("NULL Pointer: label text\n", 0), 0u);
    EXPECT_STREQ(l->theLabel(), "abc");
    // The argument points into the label's own storage, so a setter that released the old text
    // before copying would read freed memory.
    l->theLabel(l->theLabel()); // its own text
    EXPECT_STREQ(l->theLabel(), "abc");

    // Indexed by the orientation value. The last four entries use only 0 and -90.
    const int degrees[8] = {0, -90, -180, -270, 0, -90, 0, -90};
    for (int o = 0; o < 8; ++o) {
        l->orientation(orient_t(o));
        EXPECT_EQ(l->getTextOrient(), degrees[o]) << o;
    }
    EXPECT_EQ(thrownText([&] { l->bBox(Rect(0, 0, 1, 1)); }).rfind("Hit unreachable code! ", 0), 0u);
    cdb::cellView cv;
    EXPECT_EQ(thrownText([&] { l->shapeToPoly(&cv); }).rfind("Hit unreachable code! ", 0), 0u);
}

// A label measures with the units of its own view: which view is current
// does not matter, and a label entered into another view measures there.
TEST(label, measuresWithItsOwnViewsUnits)
{
    cdb::cellView fine, coarse;
    coarse.m_dbuPerUU = 100;
    label* l = fine.dbCreateLabel(Point(0, 0), "abc", R0, 1.0, bottomLeft, 1);
    // The current view is process-wide and coarse is a local, so the old value has to be put back
    // before the test ends.
    cdb::cellView* saved = db::m_CellView;
    db::m_CellView = &coarse;
    EXPECT_EQ(l->bBox(), Rect(0, 0, 2399, 1099));
    db::m_CellView = saved;

    // deleteObj takes the label out of its container but leaves the object alive, since it is
    // entered into coarse next. At 100 units the box shrinks to 240 x 110.
    cdb::lpp* from = fine.getLpp(1);
    ASSERT_TRUE(from->deleteObj(l, true));
    coarse.addShape(l);
    EXPECT_EQ(l->bBox(), Rect(0, 0, 239, 109));
}

TEST(label, creationGrowsTheViewByTheOriginOnly)
{
    cdb::cellView cv;
    cv.dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    label* l = cv.dbCreateLabel(Point(5000, -7000), "a long text", MY, 2.0, topRight, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->objType(), 6);
    EXPECT_STREQ(l->objName(), "LABEL");
    EXPECT_EQ(l->layer(), 2);
    EXPECT_EQ(l->orientation(), MY);
    EXPECT_EQ(l->height(), 2.0f);
    EXPECT_EQ(l->align(), topRight);
    // The rectangle reaches (10, 10) and the origin adds 5000 and -7000. The text's own extent
    // must not show, neither now nor after update() has worked the box out again.
    EXPECT_EQ(cv.bBox(), Rect(0, -7000, 5000, 10));
    // The container holds the label by its text box.
    EXPECT_EQ(cv.getLpp(2)->m_bBox, l->bBox());
    cv.update(false);
    EXPECT_EQ(cv.bBox(), Rect(0, -7000, 5000, 10));

    messageLog log;
    EXPECT_EQ(cv.dbCreateLabel(Point(0, 0), "x", R0, 1.0, bottomLeft, -3), nullptr);
    EXPECT_EQ(log.all(), "# ERROR: Invalid layer -3 in dbCreateLabel\n");
    EXPECT_EQ(thrownText([&] { cv.dbCreateLabel(Point(0, 0), nullptr, R0, 1.0, bottomLeft, 2); })
                  .rfind("NULL Pointer: label text\n", 0),
              0u);
    // Neither refused call left a label behind on layer 2.
    EXPECT_EQ(cv.getNumShapes(2), 1);
}

TEST(label, hitTestsAndNearestEdge)
{
    auto l = makeLabel("abc", bottomLeft, R0, Point(0, 0)); // (0, 0) - (2399, 1099)
    EXPECT_TRUE(l->ptInPoly(Point(2399, 1099)));
    EXPECT_TRUE(l->ptInPoly(QPoint(0, 0)));
    EXPECT_FALSE(l->ptInPoly(Point(2400, 0)));
    l->origin(3, 0);
    // 3 is no multiple of 7, while 70 and 140 are. A grid of 0 answers false instead of dividing
    // by it.
    EXPECT_TRUE(l->offGrid(7));
    l->origin(70, 140);
    EXPECT_FALSE(l->offGrid(7));
    EXPECT_FALSE(l->offGrid(0));
    l->origin(INT_MIN, INT_MIN); // remainder 0 over -1, not a trap
    EXPECT_FALSE(l->offGrid(-1));
    l->origin(0, 0);

    cdb::segment s;
    // Equally near the bottom and the left side: the bottom wins.
    EXPECT_EQ(l->getNearestEdge(Point(10, 10), s, false, false), 10);
    EXPECT_EQ(s.m_p1, Point(0, 0));
    EXPECT_EQ(s.m_p2, Point(2399, 0));
    // The point lies right of the box, 3000 - 2399 = 601 away from its right side.
    EXPECT_EQ(l->getNearestEdge(Point(3000, 500), s, false, false), 601);
    EXPECT_EQ(s.m_p1, Point(2399, 0));
    cdb::vertex v;
    // A label offers no vertices: even a point right on a corner gives INT_MAX.
    EXPECT_EQ(l->getNearestVertex(Point(0, 0), v), INT_MAX);

    // ptlist() hands over a new array that the caller must free with delete[].
    std::unique_ptr<Point[]> corners(l->ptlist());
    ASSERT_EQ(l->nPoints(), 4u);
    EXPECT_EQ(corners[0], Point(0, 0));
    EXPECT_EQ(corners[1], Point(2399, 0));
    EXPECT_EQ(corners[2], Point(2399, 1099));
    EXPECT_EQ(corners[3], Point(0, 1099));
    EXPECT_TRUE(l->manhattan());
    EXPECT_EQ(l->length(), 0);
}

TEST(label, scaleTransformMoveCopyAndFlatten)
{
    cdb::cellView cv;
    label* l = cv.dbCreateLabel(Point(25, -25), "pin", R90, 0.5, centreLeft, 3);
    // Half of 25 is 12.5, which the grid of 10 brings to 10, and likewise -12.5 to -10. The height
    // is not scaled.
    l->scale(0.5, 10);
    EXPECT_EQ(l->origin(), Point(10, -10));
    EXPECT_EQ(l->height(), 0.5f);

    // Turned about the transform's translation; orientation and alignment stay.
    cdb::transform turn(R90, 1.0, Point(100, 0));
    // Relative to (100, 0) the origin is (-90, -10); a quarter turn makes it (10, -90), and adding
    // the translation back gives (110, -90).
    l->transform(turn);
    EXPECT_EQ(l->origin(), Point(110, -90));
    EXPECT_EQ(l->orientation(), R90);
    cdb::transform64 ignored(turn);
    l->transform(ignored);
    EXPECT_EQ(l->origin(), Point(110, -90));

    l->labelType(1);
    l->labelFlags(0xff);
    // Layer -1 keeps the source's layer, a valid one replaces it, and -2 gives null. Of the flags
    // 0xff the copy shows the low three bits.
    auto* copy = static_cast<label*>(l->Copy(&cv, Point(5, 5), -1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->origin(), Point(115, -85));
    EXPECT_STREQ(copy->theLabel(), "pin");
    EXPECT_EQ(copy->layer(), 3);
    EXPECT_EQ(copy->labelType(), 1);
    EXPECT_EQ(copy->labelFlags(), 0x7);
    EXPECT_EQ(copy->orientation(), R90);
    EXPECT_EQ(copy->align(), centreLeft);
    EXPECT_EQ(static_cast<label*>(l->Copy(&cv, Point(0, 0), 4))->layer(), 4);
    {
        messageLog log;
        EXPECT_EQ(l->Copy(&cv, Point(0, 0), -2), nullptr);
    }

    cdb::transform place(MX, 1.0, Point(1000, 0));
    // Unlike transform(), flattening mirrors about 0 and then shifts: (110, -90) becomes (110, 90)
    // and then (1110, 90). The label type is not carried over.
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(l->Flatten(&cv, place, false));
    ASSERT_EQ(flat->count(), 1);
    auto* f = static_cast<label*>(*flat->begin());
    EXPECT_EQ(f->origin(), Point(1110, 90));
    EXPECT_EQ(f->orientation(), R90);
    EXPECT_EQ(f->labelType(), 0);

    l->Move(&cv, Point(0, 1000), true);
    EXPECT_EQ(l->origin(), Point(110, 910));
    EXPECT_EQ(cv.bBox().y2, l->bBox().y2);
}

TEST(label, recordAndPrint)
{
    cdb::cellView cv;
    label* l = cv.dbCreateLabel(Point(3, -4), "vdd", R180, 1.5, topCentre, 5);
    l->labelType(2);
    // The bytes are compared whole, so order and width of the values count: the height goes out as
    // a double, the integers as 32 bits.
    QByteArray expected;
    {
        QDataStream s(&expected, QIODevice::WriteOnly);
        s << qint32(20) << qint32(0) << qint32(3) << qint32(-4) << qint32(21) << "vdd" << qint32(22) << qint32(2)
          << qint32(23) << qint32(3) << qint32(24) << 1.5 << qint32(70) << qint32(2) << qint32(65);
    }
    EXPECT_EQ(written(*l), expected);
    EXPECT_EQ(printed(*l), "\tTEXT vdd orient R180 mag 1.5 layer 5 origin (3 -4)");
}

} // namespace
