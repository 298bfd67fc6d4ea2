/*
 * Checks a path of points that carries several parts, each with its own width, extensions and
 * offset. The first tests build bare paths and pin down how parts are stored, sorted, boxed,
 * biased, scaled, hit and edited. The later ones use a fixture with a view and a library, where a
 * path takes its parts from a named rule and a copy looks that rule up again in the library of the
 * view it lands in. Points and widths are compared as plain vectors, so a failure prints the whole
 * lists.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_figtest.h"
#include "db_mppfixture.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::mpp;
using cdb::mppLayer;
using cdb::Point;
using cdb::Rect;
using Pts = std::vector<Point>;

// Length and space are passed as 0, which makes the part solid. A part with both set is a row of
// cuts, and the box tests below show that it adds nothing to the outline.
mppLayer solidLayer(int width, int offset = 0, int beginExt = 0, int endExt = 0, short layer = 10)
{
    return mppFixture::part(layer, width, 0, 0, beginExt, endExt, offset);
}

// Copies the points out, so the result stays valid when a later edit changes the path's own array.
Pts mppPoints(const mpp& m)
{
    return Pts(m.points(), m.points() + m.nPoints());
}

std::vector<int> widths(const mpp& m)
{
    std::vector<int> out;
    for (unsigned i = 0; i < m.numLayers(); ++i)
        out.push_back(m.getLayer(i).m_width);
    return out;
}

TEST(mpp, newPathAndItsParts)
{
    mpp m;
    EXPECT_EQ(m.nPoints(), 0u);
    EXPECT_EQ(m.numLayers(), 0u);
    EXPECT_EQ(m.layer(), 4078);
    EXPECT_EQ(m.objType(), 20);
    EXPECT_STREQ(m.objName(), "MPP");
    EXPECT_TRUE(m.bBox().isEmpty());
    EXPECT_EQ(m.maxWidth(), 0);

    // The maximum starts from 0, so widths of -5 and -2 leave it there, and only the 30 raises it.
    m.addLayer(solidLayer(-5));
    m.addLayer(solidLayer(-2));
    EXPECT_EQ(m.maxWidth(), 0) << "never below 0";
    m.addLayer(solidLayer(30, 0, 7, 2));
    EXPECT_EQ(m.maxWidth(), 30);
    EXPECT_EQ(m.maxBegExt(), 7);
    EXPECT_EQ(m.maxEndExt(), 2);
    m.setNumLayers(2);
    EXPECT_EQ(m.numLayers(), 3u) << "only grows";
    // Growing from 3 to 5 keeps the first three parts and fills the new places with default ones,
    // of width 0 and layer -1.
    m.setNumLayers(5);
    EXPECT_EQ(widths(m), (std::vector<int>{-5, -2, 30, 0, 0}));
    EXPECT_EQ(m.getLayer(4).m_layer, -1);
    EXPECT_EQ(m.getLayer(99).m_layer, -1) << "no such part: a default one";

    mppLayer two[] = {solidLayer(1), solidLayer(2)};
    m.setLayers(two, 2);
    EXPECT_EQ(widths(m), (std::vector<int>{1, 2}));
    mppLayer* kept = m.getLayers();
    mppLayer other[] = {solidLayer(8), solidLayer(9)};
    m.setLayers(other, 2);
    EXPECT_EQ(m.getLayers(), kept) << "the same count reuses the array";
    m.addLayer(solidLayer(3));
    // The source lies inside the array that is being replaced. The parts are 8, 9, 3 here and the
    // call keeps the last two, so the old array must not be freed or overwritten before they have
    // been read.
    m.setLayers(m.getLayers() + 1, 2);
    EXPECT_EQ(widths(m), (std::vector<int>{9, 3})) << "taken from its own parts";
    m.setLayers(nullptr, 0);
    EXPECT_EQ(m.numLayers(), 0u);

    mpp fresh;
    fresh.setNumLayers(2);
    EXPECT_EQ(widths(fresh), (std::vector<int>{0, 0}));
}

// Both bounds of sort_objs are inclusive, so two records are sorted with 0 and 1. A pair in the
// wrong order and a pair already in order must both end with the wider part first.
TEST(mpp, sortingPartsWidestFirst)
{
    mppLayer a[] = {solidLayer(5), solidLayer(10)};
    mpp::sort_objs(0, 1, a);
    EXPECT_EQ(a[0].m_width, 10);
    mppLayer b[] = {solidLayer(10), solidLayer(5)};
    mpp::sort_objs(0, 1, b);
    EXPECT_EQ(b[0].m_width, 10);
    EXPECT_TRUE(cdb::compareFunc(b[0], b[1]));
    EXPECT_FALSE(cdb::compareFunc(b[1], b[0]));
    // A range of one record: nothing to read outside it.
    mppLayer one[] = {solidLayer(3)};
    EXPECT_EQ(mpp::partition(0, 0, one), 0u);
    EXPECT_EQ(one[0].m_width, 3);

    std::mt19937 rng(7);
    // Widths come from 0 to 11 while a round has up to 31 parts, so equal widths are frequent. At
    // least two parts are made, which keeps size - 1 a valid last index. Only the widths are
    // compared, so the order among equal ones is left open.
    for (int round = 0; round < 20; ++round) {
        std::vector<mppLayer> parts(2 + rng() % 30);
        for (size_t i = 0; i < parts.size(); ++i)
            parts[i] = solidLayer(int(rng() % 12), 0, int(i));
        std::vector<int> expected;
        for (const mppLayer& p : parts)
            expected.push_back(p.m_width);
        std::sort(expected.rbegin(), expected.rend());
        mpp::sort_objs(0, unsigned(parts.size() - 1), parts.data());
        std::vector<int> got;
        for (const mppLayer& p : parts)
            got.push_back(p.m_width);
        EXPECT_EQ(got, expected) << "round " << round;
    }
}

// The offset moves a part to the left of the direction of travel. Going up with width 10 and
// offset 2, x runs from -2 - 5 = -7 to -2 + 5 = 3. The begin extension 3 puts the bottom at -3 and
// the end extension 4 puts the top at 104. The next three cases turn the same part through the
// other directions.
TEST(mpp, boxIsTheUnionOfTheSolidParts)
{
    // With three points the box is a generous one: the points' box grows on all sides by 5 + 2 + 4
    // = 11, which is half the width, the offset and the larger extension. A width of 1 halves to
    // 0, so the narrow diagonal has just the box of its points, while a flat path would have no
    // height and gets 1 on either side.
    const struct {
        const char* what;
        Pts pts;
        std::vector<mppLayer> parts;
        Rect box;
    } cases[] = {
        {"up", {{0, 0}, {0, 100}}, {solidLayer(10, 2, 3, 4)}, Rect(-7, -3, 3, 104)},
        {"down", {{0, 100}, {0, 0}}, {solidLayer(10, 2, 3, 4)}, Rect(-3, -4, 7, 103)},
        {"right", {{0, 0}, {100, 0}}, {solidLayer(10, 2, 3, 4)}, Rect(-3, -3, 104, 7)},
        {"left", {{100, 0}, {0, 0}}, {solidLayer(10, 2, 3, 4)}, Rect(-4, -7, 103, 3)},
        {"three points", {{0, 0}, {0, 100}, {100, 100}}, {solidLayer(10, 2, 3, 4)}, Rect(-11, -11, 111, 111)},
        {"cuts add nothing", {{0, 0}, {0, 100}}, {mppFixture::part(11, 50, 4, 4), solidLayer(10)}, Rect(-5, 0, 5, 100)},
        {"only cuts", {{0, 0}, {0, 100}}, {mppFixture::part(11, 50, 4, 4)}, Rect()},
        {"two parts", {{0, 0}, {100, 0}}, {solidLayer(10), solidLayer(20, 0, 5, 5)}, Rect(-5, -10, 105, 10)},
        {"narrow diagonal", {{0, 0}, {10, 10}, {20, 10}}, {solidLayer(1)}, Rect(0, 0, 20, 10)},
        {"narrow flat", {{0, 0}, {10, 0}, {20, 0}}, {solidLayer(0)}, Rect(0, -1, 20, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = multiPath(c.pts, c.parts);
        EXPECT_EQ(m->bBox(), c.box);
        EXPECT_EQ(m->rectXLo(7), m->left());
        EXPECT_EQ(m->rectYHi(0), m->top());
    }
    EXPECT_TRUE(multiPath({}, {solidLayer(10)})->bBox().isEmpty());
    // Searching with rfind from position 0 is a test for a prefix, so the text after the message
    // does not have to match.
    EXPECT_EQ(thrownText([&] { mpp().bBox(Rect()); }).rfind("Hit unreachable code! ", 0), 0u);
}

TEST(mpp, biasScaleAndMeasures)
{
    auto m = multiPath({{0, 0}, {0, 100}}, {solidLayer(100, 0, 3, 4, 10), solidLayer(100, 0, 3, 4, 12)});
    // Layer -1 addresses both parts here. A bias of 10 acts on each side, so the width goes from
    // 100 to 120, while each extension grows once, from 3 to 13 and from 4 to 14.
    m->bias(10, 0, 0, -1);
    EXPECT_EQ(m->getLayer(0).m_width, 120);
    EXPECT_EQ(m->getLayer(0).m_beginExt, 13);
    EXPECT_EQ(m->getLayer(1).m_endExt, 14);
    // Naming layer 12 leaves the part on layer 10 alone. The other one loses 2 * 60 and ends at
    // width 0.
    m->bias(-60, 0, 0, 12);
    EXPECT_EQ(widths(*m), (std::vector<int>{120, 0}));
    EXPECT_EQ(mppPoints(*m), (Pts{{0, 0}, {0, 100}})) << "bias leaves the points";

    auto s = multiPath({{25, -25}, {25, 75}}, {mppFixture::part(11, 9, 7, 5, 3, 1, -3)});
    // The grid of 10 applies to the points only: 12.5 snaps to 10 and 37.5 to 40. The part's
    // measures are halved and cut toward zero, so 9 gives 4 and -3 gives -1.
    s->scale(0.5, 10);
    EXPECT_EQ(mppPoints(*s), (Pts{{10, -10}, {10, 40}}));
    const mppLayer l = s->getLayer(0);
    EXPECT_EQ(std::vector<int>({l.m_width, l.m_length, l.m_space, l.m_beginExt, l.m_endExt, l.m_offset}),
              (std::vector<int>{4, 3, 2, 1, 0, -1}));

    EXPECT_EQ(m->length(), 100);
    EXPECT_EQ(m->area(), 0.0);
    EXPECT_EQ(m->perimeter(), 0);
    EXPECT_TRUE(m->manhattan());
}

TEST(mpp, hitTestsAndNearestEdgeUseEveryPart)
{
    auto m = multiPath({{0, 0}, {100, 0}}, {solidLayer(10), solidLayer(40, 0, 0, 0, 12)});
    EXPECT_TRUE(m->ptInPoly(Point(50, 15))) << "inside the wide part only";
    EXPECT_TRUE(m->ptInPoly(QPoint(50, 20))) << "on its outline";
    EXPECT_FALSE(m->ptInPoly(Point(50, 21)));
    EXPECT_FALSE(multiPath({{0, 0}}, {solidLayer(10)})->ptInPoly(Point(0, 0)));

    cdb::segment s;
    // The last flag asks for the outlines and the one before it for the centre line. The wide
    // part's upper edge lies at y = 20, 10 below the point, while the centre line is 30 away. With
    // neither flag nothing is measured and INT_MAX comes back.
    EXPECT_EQ(m->getNearestEdge(Point(50, 30), s, false, true), 10);
    EXPECT_EQ(s.m_p1, Point(100, 20));
    EXPECT_EQ(s.m_p2, Point(0, 20));
    EXPECT_EQ(m->getNearestEdge(Point(50, 30), s, true, false), 30);
    EXPECT_EQ(m->getNearestEdge(Point(50, 30), s, false, false), INT_MAX);

    // The count goes in as the number of path points and comes back as the size of the ring, here
    // 2 and then 4. The caller owns the returned array. One point makes no outline: the result is
    // null and the count stays as it was.
    unsigned n = 2;
    std::unique_ptr<Point[]> ring(m->createPolygon(solidLayer(10, 2, 3, 4), nullptr, n, false));
    EXPECT_EQ(Pts(ring.get(), ring.get() + n), (Pts{{-3, -3}, {104, -3}, {104, 7}, {-3, 7}}));
    n = 1;
    EXPECT_EQ(m->createPolygon(solidLayer(10), nullptr, n, false), nullptr);
    EXPECT_EQ(n, 1u);
}

TEST(mpp, editsMoveThePointsOnly)
{
    auto m = multiPath({{0, 0}, {100, 0}}, {solidLayer(10)});
    Point next(100, 50);
    m->addPoint(&next);
    cdb::segment s(Point(100, 0), Point(100, 50));
    // The stretched segment is vertical, so it moves by the 20 across it and the 7 along it is
    // dropped. Both of its ends move, which lengthens the first segment to x = 120.
    m->Stretch(Point(20, 7), &s, false, false);
    EXPECT_EQ(mppPoints(*m), (Pts{{0, 0}, {120, 0}, {120, 50}}));
    int xs[] = {120, 200}, ys[] = {50, 50};
    // The first new point equals the path's last one and is not stored twice, so just (200, 50) is
    // added.
    m->reshape(xs, ys, 2);
    EXPECT_EQ(mppPoints(*m), (Pts{{0, 0}, {120, 0}, {120, 50}, {200, 50}}));
    EXPECT_EQ(m->deletePoint(3), Point(200, 50));
    // The new vertex is put on the centre line, at (60, 0) and not at the given (60, 5). It lies
    // on a straight run, which is why compressPoints removes it again.
    Point at(60, 5);
    std::unique_ptr<cdb::vertex> v(m->addVertex(at));
    EXPECT_EQ(v->m_point, Point(60, 0));
    m->compressPoints();
    EXPECT_EQ(mppPoints(*m), (Pts{{0, 0}, {120, 0}, {120, 50}}));
    EXPECT_EQ(widths(*m), std::vector<int>{10});
    EXPECT_EQ(thrownText([&] { m->deletePoint(3); })
                  .rfind("Assertion failed: nPoint < static_cast<uint32_t> (m_nPoints)\n", 0),
              0u);
    mpp empty;
    EXPECT_EQ(thrownText([&] { empty.addPoint(&next); }).rfind("Assertion failed: m_nPoints > 0\n", 0), 0u);
    cdb::transform r90(R90, 1.0, Point(0, 0));
    m->transform(r90);
    EXPECT_EQ(mppPoints(*m), (Pts{{0, 0}, {0, 120}, {-50, 120}}));
}

TEST(mpp, recordNamesTheRuleNotTheParts)
{
    messageLog log;
    auto m = multiPath({{0, 0}, {0, 100}}, {solidLayer(10)});
    QByteArray expected;
    QDataStream s(&expected, QIODevice::WriteOnly);
    // The zero before the 13 is the length QDataStream writes for a null string. The points follow
    // their 16-bit count as x and y pairs, and no width or layer of the part appears in the
    // record.
    s << qint32(66) << qint32(67) << qint32(0) << qint32(13) << qint16(2) << qint32(0) << qint32(0) << qint32(0)
      << qint32(100) << qint32(65);
    EXPECT_EQ(written(*m), expected) << "no rule: an empty name";
    EXPECT_EQ(printed(*m), "\tMPP nPoints 2 bBox (-5 0),(5 100)");

    // Paths that cannot be stored write no bytes at all. The log is compared as a whole at the
    // end, so the order of these three calls matters.
    EXPECT_TRUE(written(*multiPath({{0, 0}}, {})).isEmpty());
    mpp none;
    EXPECT_TRUE(written(none).isEmpty());
    EXPECT_TRUE(written(*multiPath({{0, 0}, {INT_MIN, 5}}, {})).isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "# WARNING: Skipping MPP with 1 vertex\n",
                               "# WARNING: Skipping MPP with 0 vertices\n",
                               "# ERROR: Cannot store MPP with 2 vertices: bad vertex (-2147483648 5)\n"}));
}

// ---- bound to the library's rules ----

using mppInView = mppFixture;

TEST_F(mppInView, creationTakesThePartsOfTheLibrarysRule)
{
    int xs[] = {0, 100}, ys[] = {0, 0};
    Point pts[] = {{0, 0}, {0, 50}};
    mpp* byName = cv->dbCreateMPP("wire", xs, ys, 2);
    EXPECT_STREQ(byName->ruleName(), "wire");
    EXPECT_EQ(widths(*byName), (std::vector<int>{10, 20, 4}));
    EXPECT_EQ(byName->bBox(), Rect(-5, -10, 105, 10));
    EXPECT_EQ(cv->bBox(), Rect(-5, -10, 105, 10));
    EXPECT_EQ(byName->getMppRule(lib), lib->getMPPRule("wire"));

    mpp* byRule = cv->dbCreateMPP(lib->getMPPRule("wire"), pts, 2);
    EXPECT_STREQ(byRule->ruleName(), "wire");
    EXPECT_EQ(byRule->numLayers(), 3u);

    // A rule name the library does not hold still gives a path, but one with no rule name and no
    // parts, just like a path made from points alone.
    mpp* unknown = cv->dbCreateMPP("nosuch", pts, 2);
    EXPECT_EQ(unknown->ruleName(), nullptr);
    EXPECT_EQ(unknown->numLayers(), 0u);
    mpp* bare = cv->dbCreateMPP(xs, ys, 2);
    EXPECT_EQ(bare->numLayers(), 0u);
    EXPECT_EQ(bare->getMppRule(lib), nullptr);

    // The search point (50, 0) also lies on the bare path's centre line, but without parts that
    // path has an empty box and is not found. The path made from the rule object runs up along x =
    // 0 and stays clear of it.
    cv->update(false);
    dbObjList<cdb::dbObj> hits;
    cv->getLpp(4078)->dbGetOverlaps(&hits, Rect(50, 0, 50, 0), 0);
    EXPECT_EQ(hits.count(), 1) << "only the path with solid parts there";
    EXPECT_EQ(hits.first(), byName);

    QByteArray expected;
    QDataStream s(&expected, QIODevice::WriteOnly);
    // Streaming a C string writes its length with the closing zero byte, 5 for "wire", and then
    // those bytes.
    s << qint32(66) << qint32(67) << "wire" << qint32(13) << qint16(2) << qint32(0) << qint32(0) << qint32(100)
      << qint32(0) << qint32(65);
    EXPECT_EQ(written(*byName), expected);
}

TEST_F(mppInView, copiesFollowTheRuleOfTheirViewsLibrary)
{
    cdb::net* n = cv->dbCreateNet("a");
    int xs[] = {0, 100}, ys[] = {0, 0};
    mpp* m = cv->dbCreateMPP("wire", xs, ys, 2);
    m->setNet(n, true);
    // Biasing turns the widths 10, 20, 4 into 20, 30, 14. That makes it visible below whether a
    // copy kept the parts or took them afresh from the rule.
    m->bias(5, 0, 0, -1);

    auto* copy = static_cast<mpp*>(m->Copy(cv, Point(0, 100), 7));
    EXPECT_EQ(mppPoints(*copy), (Pts{{0, 100}, {100, 100}}));
    EXPECT_EQ(widths(*copy), (std::vector<int>{10, 20, 4})) << "the rule's parts replace the biased ones";
    EXPECT_EQ(copy->getNet(), n);

    // A view whose library lacks the rule keeps the copied parts.
    auto* other = new cdb::library("mppOtherLib");
    {
        // The inner block destroys this view before the library it points to is deleted.
        cdb::cellView elsewhere;
        elsewhere.lib(other);
        auto* foreign = static_cast<mpp*>(m->Copy(&elsewhere, Point(0, 0), 0));
        EXPECT_EQ(widths(*foreign), (std::vector<int>{20, 30, 14}));
        EXPECT_EQ(foreign->ruleName(), nullptr);
    }
    db::deleteLib(other);

    cdb::transform t(R90, 1.0, Point(0, 0));
    // The caller owns the returned list. The flattened path keeps the rule but not the net,
    // whereas a copy and a chopped piece keep both.
    std::unique_ptr<dbObjList<cdb::dbObj>> flat(m->Flatten(cv, t, false));
    ASSERT_EQ(flat->count(), 1);
    auto* f = static_cast<mpp*>(flat->first());
    EXPECT_EQ(mppPoints(*f), (Pts{{0, 0}, {0, 100}}));
    EXPECT_STREQ(f->ruleName(), "wire");
    EXPECT_EQ(f->getNet(), nullptr);

    // The box spans the full width of the path between x = 40 and x = 60, so two pieces remain and
    // the left one ends at the box's edge.
    Rect box(40, -20, 60, 20);
    std::unique_ptr<dbObjList<cdb::dbObj>> pieces(m->chop(cv, box));
    ASSERT_EQ(pieces->count(), 2);
    auto* left = static_cast<mpp*>(pieces->first());
    EXPECT_EQ(mppPoints(*left), (Pts{{0, 0}, {40, 0}}));
    EXPECT_STREQ(left->ruleName(), "wire");
    EXPECT_EQ(left->getNet(), n);

    cv->update(false);
    m->Move(cv, Point(0, -500), true);
    dbObjList<cdb::dbObj> hits;
    cv->getLpp(4078)->dbGetOverlaps(&hits, Rect(50, -500, 50, -500), 0);
    EXPECT_EQ(hits.count(), 1);
    // The original still has its biased parts: the widest is 30, so its lower edge lies at -500 -
    // 15.
    EXPECT_EQ(cv->bBox().y1, -515);
    EXPECT_EQ(thrownText([&] { m->shapeToPoly(cv); }).rfind("Hit unreachable code! ", 0), 0u);
}

} // namespace
