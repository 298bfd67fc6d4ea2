#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "db_CellView.h"
#include "db_Group.h"
#include "db_Lpp.h"
#include "db_Registry.h"
#include "db_Rectangle.h"
#include "db_Segment.h"
#include "db_Vertex.h"

namespace {

using cdb::group;
using cdb::Point;
using cdb::Rect;
using cdb::rectangle;

rectangle* rect(int l, int b, int r, int t)
{
    auto* out = new rectangle;
    out->bBox(Rect(l, b, r, t));
    out->setLayer(1);
    return out;
}

// A rectangle that counts the reads of its box.
struct counted : rectangle {
    long* reads = nullptr;
    using rectangle::bBox;
    Rect bBox() const override
    {
        ++*reads;
        return rectangle::bBox();
    }
};

TEST(group, membershipBoxAndOrigin)
{
    group g;
    EXPECT_EQ(g.objType(), 23);
    EXPECT_STREQ(g.objName(), "FIGGROUP");
    EXPECT_EQ(g.layer(), 4067);
    EXPECT_TRUE(g.bBox().isEmpty());
    EXPECT_EQ(g.origin(), Point(0, 0));
    EXPECT_EQ(g.orient(), R0);

    std::unique_ptr<rectangle> a(rect(0, 0, 10, 10)), b(rect(20, -5, 30, 5));
    const size_t before = db::m_GroupTable.size();
    g.addObject(a.get());
    g.addObject(b.get());
    g.addObject(a.get()); // already a member: no second entry
    EXPECT_EQ(db::m_GroupTable.size(), before + 2);
    EXPECT_EQ(g.size(), 2u);
    EXPECT_TRUE(g.member(b.get()));
    EXPECT_EQ(a->group(), &g);
    EXPECT_EQ(g.bBox(), Rect(0, -5, 30, 10));
    EXPECT_EQ(g.origin(), Point(0, -5));

    g.deleteObj(b.get());
    EXPECT_EQ(b->group(), nullptr);
    EXPECT_EQ(g.bBox(), Rect(0, 0, 10, 10));
    EXPECT_EQ(g.origin(), Point(0, 0));
    g.deleteObj(b.get()); // not a member: nothing
    EXPECT_EQ(g.size(), 1u);
    g.deleteObj(a.get());
    EXPECT_TRUE(g.bBox().isEmpty());
    EXPECT_EQ(g.origin(), Point(INT_MAX, INT_MAX));

    g.addObject(a.get());
    g.setOrient(R180);
    g.clear();
    EXPECT_EQ(a->group(), nullptr);
    EXPECT_EQ(g.size(), 0u);
    EXPECT_EQ(g.origin(), Point(0, 0));
    EXPECT_EQ(g.orient(), R0);
    EXPECT_TRUE(g.bBox().isEmpty());
}

TEST(group, picksLikeARectangleOfItsBox)
{
    group g;
    g.bBox(Rect(0, 0, 10, 5));
    cdb::segment seg;
    EXPECT_EQ(g.getNearestEdge(Point(0, 0), seg, false, false), 0);
    EXPECT_EQ(seg.m_p2, Point(10, 0));
    cdb::vertex v;
    EXPECT_EQ(g.getNearestVertex(Point(6, 4), v), 4);
    EXPECT_EQ(v.m_point, Point(10, 5));
    EXPECT_EQ(v.m_owner, &g);
    dbObjList<cdb::segment> segs;
    g.getSegsInRect(Rect(-1, -1, 11, 6), &segs);
    EXPECT_EQ(segs.count(), 4);
    EXPECT_EQ(segs.first()->m_owner, &g);
    for (cdb::segment* s : segs)
        delete s;
    Point p1, p2;
    EXPECT_TRUE(g.getSegAdjPts(cdb::segment(0, 5, 10, 5), p1, p2));
    EXPECT_EQ(p1, Point(0, 0));
    EXPECT_TRUE(g.ptInPoly(Point(10, 5)));
    EXPECT_FALSE(g.ptInPoly(QPoint(11, 5)));
    std::unique_ptr<Point[]> pts(g.ptlist());
    EXPECT_EQ(pts[1], Point(10, 0));
    EXPECT_EQ(pts[3], Point(0, 5));
    g.bBox(Rect(9, 9, 1, 1)); // stored as given
    EXPECT_EQ(g.left(), 9);
}

TEST(group, transformTurnsMembersAndTakesTheOrientation)
{
    std::unique_ptr<rectangle> a(rect(10, 0, 20, 5)), b(rect(0, 0, 5, 5));
    group g;
    g.addObject(a.get());
    g.addObject(b.get());
    g.setOrient(MX);
    cdb::transform t(R90, 1.0, Point(5, 5));
    g.transform(t);
    EXPECT_EQ(a->bBox(), Rect(5, 10, 10, 20));
    EXPECT_EQ(b->bBox(), Rect(5, 0, 10, 5));
    EXPECT_EQ(g.orient(), R90); // replaced, not combined with MX
    // Box (0,0,20,5) turns to (10,0)-(5,20), normalised.
    EXPECT_EQ(g.bBox(), Rect(5, 0, 10, 20));
    EXPECT_EQ(g.origin(), Point(10, 0));

    cdb::transform64 t64(cdb::transform(R180, 1.0, Point(0, 0)));
    g.transform(t64);
    EXPECT_EQ(g.orient(), R180);
    EXPECT_EQ(a->bBox(), Rect(-10, -20, -5, -10));
}

TEST(group, noDeadPointersWhenEitherSideIsDestroyed)
{
    auto* g = new group;
    std::unique_ptr<rectangle> kept(rect(0, 0, 10, 10));
    rectangle* dying = rect(50, 50, 60, 60);
    g->addObject(kept.get());
    g->addObject(dying);
    delete dying; // a destroyed member leaves the group
    EXPECT_EQ(g->size(), 1u);
    EXPECT_EQ(g->bBox(), Rect(0, 0, 10, 10));
    delete g; // a destroyed group leaves its members without a group
    EXPECT_EQ(kept->group(), nullptr);

    // Joining another group leaves the first one, so it keeps no pointer to
    // a member that later dies.
    group first, second;
    rectangle* mover = rect(0, 0, 5, 5);
    first.addObject(kept.get());
    first.addObject(mover);
    second.addObject(mover);
    EXPECT_FALSE(first.member(mover));
    EXPECT_EQ(first.bBox(), Rect(0, 0, 10, 10));
    EXPECT_EQ(mover->group(), &second);
    delete mover;
    EXPECT_EQ(second.size(), 0u);
    cdb::transform half(R180, 1.0, Point(0, 0));
    first.transform(half);
    EXPECT_EQ(kept->bBox(), Rect(-10, -10, 0, 0));
}

// A group past the length at which it keeps a set of its members behaves
// like a short one: order of addition, one entry per member, and every way
// out of the group (removal, death, another group, clear) forgotten.
TEST(group, manyMembersKeepTheirOrderAndLeaveEveryWay)
{
    constexpr int n = 100;
    std::vector<std::unique_ptr<rectangle>> rs;
    for (int k = 0; k < n; ++k)
        rs.emplace_back(rect(10 * k, 0, 10 * k + 5, 5));
    group g, other;
    for (auto& r : rs)
        g.addObject(r.get());
    const size_t entries = db::m_GroupTable.size();
    for (auto& r : rs)
        g.addObject(r.get());
    EXPECT_EQ(db::m_GroupTable.size(), entries);
    EXPECT_EQ(g.size(), unsigned(n));

    g.deleteObj(rs[0].get());
    g.deleteObj(rs[50].get());
    other.addObject(rs[60].get());
    rectangle* dying = rs[70].release();
    delete dying;
    EXPECT_EQ(g.size(), unsigned(n - 4));
    for (int k : {0, 50, 60})
        EXPECT_FALSE(g.member(rs[size_t(k)].get())) << k;
    EXPECT_FALSE(g.member(dying));
    EXPECT_TRUE(g.member(rs[99].get()));
    EXPECT_EQ(g.bBox(), Rect(10, 0, 995, 5));

    g.addObject(rs[50].get()); // back at the end, once
    g.addObject(rs[50].get());
    EXPECT_EQ(g.members().back(), rs[50].get());
    EXPECT_EQ(g.members()[48], rs[49].get());
    EXPECT_EQ(g.members()[49], rs[51].get());
    EXPECT_EQ(g.size(), unsigned(n - 3));

    g.clear();
    EXPECT_FALSE(g.member(rs[99].get()));
    g.addObject(rs[99].get());
    EXPECT_TRUE(g.member(rs[99].get()));
    EXPECT_EQ(g.size(), 1u);
}

// After a member leaves, whatever is done next sees the box and origin made
// from the members that stay, as if they had been made at once; an origin
// set since, or a box set since, is kept. Short and long groups alike.
TEST(group, boxAndOriginAfterDeparturesFollowTheRemainingMembers)
{
    // n members in a row, the first and the last gone: the others span
    // x from 10 to far = 10 n - 15.
    struct step {
        const char* what;
        void (*act)(group&, rectangle* extra);
        Rect (*box)(int far);
        Point origin;
    };
    const step steps[] = {
        {"read", [](group&, rectangle*) {}, [](int far) { return Rect(10, 0, far, 5); }, Point(10, 0)},
        {"origin set", [](group& g, rectangle*) { g.setOrigin(Point(7, 7)); },
         [](int far) { return Rect(10, 0, far, 5); }, Point(7, 7)},
        {"added", [](group& g, rectangle* extra) { g.addObject(extra); },
         [](int far) { return Rect(10, -50, far, 5); }, Point(10, -50)},
        {"added after origin set",
         [](group& g, rectangle* extra) {
             g.setOrigin(Point(7, 7));
             g.addObject(extra);
         },
         [](int far) { return Rect(10, -50, far, 5); }, Point(10, -50)},
        {"box set", [](group& g, rectangle*) { g.bBox(Rect(1, 2, 3, 4)); }, [](int) { return Rect(1, 2, 3, 4); },
         Point(10, 0)},
        {"moved", [](group& g, rectangle*) { g.Move(nullptr, Point(100, 0), false); },
         [](int far) { return Rect(110, 0, far + 100, 5); }, Point(110, 0)},
    };
    for (int n : {5, 100}) {
        for (const step& st : steps) {
            std::vector<std::unique_ptr<rectangle>> rs;
            for (int k = 0; k < n; ++k)
                rs.emplace_back(rect(10 * k, 0, 10 * k + 5, 5));
            std::unique_ptr<rectangle> extra(rect(20, -50, 25, -45));
            group g;
            for (auto& r : rs)
                g.addObject(r.get());
            g.deleteObj(rs.front().get());
            rs.back().reset(); // dies: leaves its group
            st.act(g, extra.get());
            EXPECT_EQ(g.bBox(), st.box(10 * n - 15)) << n << " " << st.what;
            EXPECT_EQ(g.origin(), st.origin) << n << " " << st.what;
            EXPECT_FALSE(g.member(rs.front().get())) << n << " " << st.what;
            EXPECT_EQ(g.size(), unsigned(n - 2 + (g.member(extra.get()) ? 1 : 0))) << n << " " << st.what;
        }
    }
}

// A long group emptied one member at a time, past half its length and then
// wholly, keeps the order of those that stay and ends like an empty group.
TEST(group, longGroupEmptiedPastHalfKeepsOrderThenEnds)
{
    constexpr int n = 100;
    std::vector<std::unique_ptr<rectangle>> rs;
    for (int k = 0; k < n; ++k)
        rs.emplace_back(rect(10 * k, 0, 10 * k + 5, 5));
    group g;
    for (auto& r : rs)
        g.addObject(r.get());
    std::vector<cdb::dbObj*> staying;
    for (int k = 0; k < n; ++k) {
        if (k % 3 == 0)
            staying.push_back(rs[size_t(k)].get());
        else
            g.deleteObj(rs[size_t(k)].get());
    }
    EXPECT_EQ(g.size(), unsigned(staying.size()));
    EXPECT_EQ(g.members(), staying);
    EXPECT_EQ(g.bBox(), Rect(0, 0, 995, 5));
    g.addObject(rs[1].get());
    staying.push_back(rs[1].get());
    EXPECT_EQ(g.members(), staying);
    for (cdb::dbObj* obj : staying)
        g.deleteObj(obj);
    EXPECT_EQ(g.size(), 0u);
    EXPECT_TRUE(g.members().empty());
    EXPECT_TRUE(g.bBox().isEmpty());
    EXPECT_EQ(g.origin(), Point(INT_MAX, INT_MAX));
    g.addObject(rs[5].get());
    EXPECT_EQ(g.bBox(), Rect(50, 0, 55, 5));
    EXPECT_EQ(g.origin(), Point(50, 0));
}

// A group that is a member of another: when both lost a member, reading the
// outer box makes the inner one again on the way (and does not wait for
// itself), short groups and long ones alike.
TEST(group, aGroupWithinAGroupMakesBothBoxesAgain)
{
    for (int extra : {0, 40}) {
        SCOPED_TRACE(extra);
        group outer, inner;
        std::vector<std::unique_ptr<rectangle>> rs;
        for (int k = 0; k < 3 + extra; ++k)
            rs.emplace_back(rect(k, k, k + 1, k + 1));
        std::unique_ptr<rectangle> far(rect(100, 100, 110, 110)), below(rect(-50, -50, -40, -40));
        for (auto& r : rs)
            inner.addObject(r.get());
        inner.addObject(far.get());
        outer.addObject(&inner);
        outer.addObject(below.get());
        inner.deleteObj(far.get());
        outer.deleteObj(below.get());
        const Rect made(0, 0, 3 + extra, 3 + extra);
        EXPECT_EQ(outer.bBox(), made);
        EXPECT_EQ(outer.origin(), Point(0, 0));
        EXPECT_EQ(inner.bBox(), made);
        rs.clear();
        outer.clear();
    }
}

TEST(group, removingAnEntryKeepsEveryOtherObjectsGroup)
{
    group g1, g2;
    std::unique_ptr<rectangle> a(rect(0, 0, 1, 1)), b(rect(2, 2, 3, 3));
    g1.addObject(a.get());
    g2.addObject(b.get());
    db::dbRemoveGroup(a->m_groupIndex);
    EXPECT_EQ(a->group(), nullptr);
    EXPECT_EQ(b->group(), &g2); // later entries did not shift onto b
}

// ---- in a cell view ----

TEST(groupInView, moveCarriesTheMembersAndUpdatesTheView)
{
    cdb::cellView cv;
    cdb::group* g = cv.dbCreateGroup("g", Point(0, 0), R0);
    rectangle* a = cv.dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    rectangle* b = cv.dbCreateRect(Rect(20, 0, 30, 10), 1, false);
    g->addObject(a);
    g->addObject(b);
    const uint16_t edits = cv.m_editCount;
    g->Move(&cv, Point(10, 0), false);
    EXPECT_EQ(a->bBox(), Rect(10, 0, 20, 10));
    EXPECT_EQ(b->bBox(), Rect(30, 0, 40, 10));
    EXPECT_EQ(g->bBox(), Rect(10, 0, 40, 10));
    EXPECT_EQ(g->origin(), Point(10, 0));
    EXPECT_EQ(cv.m_editCount, edits + 1);
    EXPECT_EQ(cv.bBox(), Rect(10, 0, 40, 10)); // recomputed by the update
    dbObjList<cdb::dbObj> picked; // the rebuilt index knows the group's new box
    cv.getLpp(cdb::cellView::groupLayer)->dbGetOverlaps(&picked, Rect(35, 5, 35, 5), 0);
    EXPECT_EQ(picked.first(), g);
}

// A search between the group's creation and its members builds the index
// while the group's box is still empty; members added afterwards give it a
// box, and a pick there finds it without a re-key.
TEST(groupInView, groupFilledAfterItsIndexWasBuiltIsPickedByItsBox)
{
    cdb::cellView cv;
    cdb::group* g = cv.dbCreateGroup("g", Point(0, 0), R0);
    cdb::group* other = cv.dbCreateGroup("h", Point(0, 0), R0);
    other->addObject(cv.dbCreateRect(Rect(500, 500, 510, 510), 1, false));
    cdb::lpp* groups = cv.getLpp(cdb::cellView::groupLayer);
    dbObjList<cdb::dbObj> none;
    EXPECT_EQ(groups->dbGetOverlaps(&none, Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0), 1u);
    g->addObject(cv.dbCreateRect(Rect(0, 0, 10, 10), 1, false));
    g->addObject(cv.dbCreateRect(Rect(20, 0, 30, 10), 1, false));
    for (const Rect& q : {Rect(25, 5, 25, 5), Rect(12, -100, 18, 100), Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)}) {
        dbObjList<cdb::dbObj> picked;
        groups->dbGetOverlaps(&picked, q, 0);
        EXPECT_EQ(std::count(picked.begin(), picked.end(), g), 1) << q.x1;
    }
}

// Freeing a view frees the members of its groups without each dying member
// searching its group and recomputing the group's box from all the others.
TEST(groupInView, freeingTheViewReadsNoMemberBoxes)
{
    constexpr int n = 300;
    long reads = 0;
    {
        cdb::cellView cv;
        cdb::group* g = cv.dbCreateGroup("g", Point(0, 0), R0);
        cdb::lpp* figures = cv.dbCreateLpp(1);
        for (int k = 0; k < n; ++k) {
            auto* r = new counted;
            r->reads = &reads;
            r->bBox(Rect(10 * k, 0, 10 * k + 5, 5));
            r->setLayer(1);
            figures->insertObj(r, Rect(10 * k, 0, 10 * k + 5, 5));
            g->addObject(r);
        }
        EXPECT_EQ(g->bBox(), Rect(0, 0, 10 * n - 5, 5));
        reads = 0;
    }
    EXPECT_LT(reads, n);
}

// Members deleted one by one through the view, and a group deleted with all
// its members, do not make the group recompute its box at each departure:
// the box is read again once, when it is asked for.
TEST(groupInView, deletingMembersReadsTheirBoxesOnce)
{
    constexpr int n = 300;
    for (bool wholeGroup : {false, true}) {
        long reads = 0;
        cdb::cellView cv;
        cdb::group* g = cv.dbCreateGroup("g", Point(0, 0), R0);
        cdb::lpp* figures = cv.dbCreateLpp(1);
        std::vector<rectangle*> members;
        for (int k = 0; k < n; ++k) {
            auto* r = new counted;
            r->reads = &reads;
            r->bBox(Rect(10 * k, 0, 10 * k + 5, 5));
            r->setLayer(1);
            figures->insertObj(r, Rect(10 * k, 0, 10 * k + 5, 5));
            g->addObject(r);
            members.push_back(r);
        }
        cv.update(false);
        reads = 0;
        if (wholeGroup) {
            EXPECT_TRUE(cv.dbDeleteObj(g, true, true));
            EXPECT_EQ(figures->m_count, 0);
        } else {
            for (int k = 0; k + 2 < n; ++k)
                EXPECT_TRUE(cv.dbDeleteObj(members[size_t(k)], true, true));
            EXPECT_EQ(g->size(), 2u);
            EXPECT_EQ(g->bBox(), Rect(10 * (n - 2), 0, 10 * n - 5, 5));
            EXPECT_EQ(g->origin(), Point(10 * (n - 2), 0));
        }
        // Each deletion reads its own object's box a few times (the index,
        // the view); recomputing the group at each would read n * n / 2.
        EXPECT_LT(reads, 10 * n) << wholeGroup;
    }
}

TEST(groupInView, copyIsNamedAfterTheGroupCountAndCopiesEveryMember)
{
    cdb::cellView source;
    group original;
    original.setOrient(R270);
    rectangle* a = source.dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    rectangle* b = source.dbCreateRect(Rect(20, 0, 30, 10), 2, false);
    original.addObject(a);
    original.addObject(b);

    cdb::cellView target; // no group container yet: "Group0"
    auto* copy = static_cast<group*>(original.Copy(&target, Point(0, 100), 99));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name(), "Group0");
    EXPECT_EQ(copy->orient(), R270);
    ASSERT_EQ(copy->size(), 2u);
    EXPECT_EQ(copy->members()[0]->bBox(), Rect(0, 100, 10, 110));
    EXPECT_EQ(copy->members()[1]->layer(), 2);
    EXPECT_EQ(copy->members()[1]->group(), copy);
    EXPECT_EQ(copy->bBox(), Rect(0, 100, 30, 110));
    EXPECT_EQ(copy->origin(), Point(0, 100));
    EXPECT_EQ(a->group(), &original); // the originals stay where they were
    EXPECT_EQ(a->bBox(), Rect(0, 0, 10, 10));
    EXPECT_EQ(target.dbFindGroupByName("Group0"), copy);

    auto* again = static_cast<group*>(original.Copy(&target, Point(0, 0), -1));
    EXPECT_STREQ(again->name(), "Group1");
}

// Requests on several threads group the figures of their own views at once:
// every membership change adds a table entry while the other threads look
// theirs up and their dying members read the table. Each figure still
// reaches its own group, one that left reaches none, and a group that dies
// first leaves its members without one.
TEST(group, threadsGroupTheirOwnFiguresAtOnce)
{
    constexpr int threads = 4, figures = 2000;
    auto work = [](bool* ok) {
        std::vector<std::unique_ptr<rectangle>> rs;
        for (int k = 0; k < figures; ++k)
            rs.emplace_back(rect(10 * k, 0, 10 * k + 5, 5));
        auto early = std::make_unique<group>();
        group kept;
        bool good = true;
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < figures; ++k) {
                group& to = k % 2 ? kept : *early;
                to.addObject(rs[size_t(k)].get());
                good = good && rs[size_t(k)]->group() == &to;
                if (k % 5 == 0) {
                    to.deleteObj(rs[size_t(k)].get());
                    good = good && rs[size_t(k)]->group() == nullptr;
                }
            }
        early.reset();
        for (int k = 0; k < figures; ++k) {
            group* want = k % 2 && k % 5 ? &kept : nullptr;
            good = good && rs[size_t(k)]->group() == want;
        }
        // Members die before their group: each leaves it.
        for (int k = 1; k < figures; k += 2)
            rs[size_t(k)].reset();
        good = good && kept.size() == 0;
        *ok = good;
    };
    std::vector<std::thread> running;
    bool ok[threads] = {};
    for (bool& o : ok)
        running.emplace_back(work, &o);
    for (std::thread& t : running)
        t.join();
    for (bool o : ok)
        EXPECT_TRUE(o);
}

} // namespace
