/*
 * Checks the base object, the shape built on it and the intrusive-looking but non-owning pointer
 * list that holds such objects. The base tests fix what each operation does when a derived class
 * does not override it. The shape tests cover the packed flag word and the link between a figure
 * and its net. The list tests follow the cursor through appends and removals, then compare batch
 * with single appends and free nodes on another thread.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "db_Net.h"
#include "db_Obj.h"
#include "db_Segment.h"
#include "db_Shape.h"
#include "db_Vertex.h"

namespace {

using cdb::dbObj;
using cdb::Point;
using cdb::Rect;
using cdb::shape;

TEST(dbObj, defaultBodiesOfEveryOperation)
{
    dbObj o;
    const dbObj& c = o;
    // INT_MIN is the starting value of both indexes; the next test shows INT_MAX as the mark of a
    // destroyed object.
    EXPECT_EQ(o.m_propIndex, INT_MIN);
    EXPECT_EQ(o.m_groupIndex, INT_MIN);
    EXPECT_EQ(c.objType(), 0);
    EXPECT_STREQ(c.objName(), "dbObj");
    EXPECT_FALSE(c.offGrid(5));
    EXPECT_EQ(c.bBox(), Rect(0, 0, 0, 0));
    // QRect stores inclusive corners, so corners (0, 0) and (-1, -1) mean width and height 0,
    // which is Qt's null rectangle.
    EXPECT_EQ(c.qBox(), QRect(QPoint(0, 0), QPoint(-1, -1)));
    EXPECT_TRUE(c.qBox().isNull());
    // The OR is 0 only if each of the five values is 0, since one set bit would survive.
    EXPECT_EQ(c.left() | c.right() | c.bottom() | c.top() | o.coord(2), 0);
    // The base setters accept a value and drop it, so the box stays empty.
    o.bBox(Rect(1, 2, 3, 4));
    o.setLeft(9);
    o.setTop(9);
    EXPECT_EQ(c.bBox(), Rect(0, 0, 0, 0));
    cdb::segment seg;
    cdb::vertex vtx;
    Point a, b;
    EXPECT_FALSE(c.getSegAdjPts(seg, a, b));
    EXPECT_FALSE(c.getVertexAdjPts(vtx, a, b));
    // INT_MAX stands for no edge or vertex found, so in a search for the smallest distance such an
    // object cannot win against a closer one.
    EXPECT_EQ(c.getNearestEdge(a, seg, true, true), INT_MAX);
    EXPECT_EQ(c.getNearestVertex(a, vtx), INT_MAX);
    dbObjList<cdb::segment> segs;
    dbObjList<cdb::vertex> vtxs;
    c.getSegsInRect(Rect(0, 0, 9, 9), &segs);
    c.getVertsInRect(Rect(0, 0, 9, 9), &vtxs);
    EXPECT_TRUE(segs.empty() && vtxs.empty());
    cdb::transform t;
    EXPECT_EQ(o.Copy(nullptr, Point(1, 1), 3), nullptr);
    EXPECT_EQ(o.Flatten(nullptr, t, true), nullptr);
    EXPECT_EQ(c.getNet(), nullptr);
    EXPECT_EQ(o.getNetName(), nullptr);
    EXPECT_EQ(c.layer(), -1);
    o.setSpecial(true);
    EXPECT_FALSE(c.isSpecial());
    EXPECT_EQ(c.nPoints(), 0u);
    EXPECT_EQ(c.ptlist(), nullptr);

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    o.write(out);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(o.isDead());
}

TEST(dbObj, destructorLeavesTheDeadMarker)
{
    // The shape is built in a raw buffer so that its bytes can still be read once the destructor
    // has run. Deleting a heap object would give the memory away.
    alignas(shape) unsigned char storage[sizeof(shape)];
    shape* s = ::new (storage) shape;
    // A value other than the marker makes sure that the INT_MAX found later was written by the
    // destructor.
    s->m_propIndex = 7;
    const auto offset = [s](const int* field) {
        return size_t(reinterpret_cast<const unsigned char*>(field) - reinterpret_cast<const unsigned char*>(s));
    };
    // The offsets must be taken while the object is alive; afterwards the fields are read from the
    // buffer with memcpy, not through s.
    size_t propAt = offset(&s->m_propIndex), groupAt = offset(&s->m_groupIndex);
    s->~shape();
    int prop, group;
    std::memcpy(&prop, storage + propAt, sizeof prop);
    std::memcpy(&group, storage + groupAt, sizeof group);
    EXPECT_EQ(prop, INT_MAX);
    EXPECT_EQ(group, 0);
}

TEST(shape, freshShapeAndItsFlagWord)
{
    shape s;
    EXPECT_EQ(s.objType(), 0);
    EXPECT_STREQ(s.objName(), "dbObj");
    EXPECT_EQ(s.getNet(), nullptr);
    EXPECT_EQ(s.layer(), 0);
    EXPECT_FALSE(s.isSpecial());
    EXPECT_EQ(s.getShapeStr(), nullptr);
    EXPECT_STREQ(s.getTypeStr(), "ROUTED");
    EXPECT_STREQ(s.getOrientStr(), "R0");
    EXPECT_EQ(s.area(), 0.0);
    EXPECT_EQ(s.length() + s.perimeter(), 0);
    EXPECT_FALSE(s.ptInPoly(Point(0, 0)));
    EXPECT_FALSE(s.ptInPoly(QPoint(0, 0)));
    EXPECT_FALSE(s.manhattan());
    // The base comparisons are all false, so a plain shape is neither equal nor unequal even to
    // itself.
    EXPECT_FALSE(s == &s);
    EXPECT_FALSE(s != &s);
    EXPECT_FALSE(s < &s);
    EXPECT_EQ(s.shapeToPoly(nullptr), nullptr);

    s.setLayer(42);
    s.setOrient(MXR90);
    s.setShapeType(4);
    s.setSpecial(true);
    // The layer fills the low bits, special is bit 23, the shape type starts at bit 24 and the
    // orientation at bit 28. With MXR90 as 5 the word is 0x5480002A, where 2A is layer 42.
    EXPECT_EQ(s.flags(), 42u | (1u << 23) | (4u << 24) | (5u << 28));
    EXPECT_EQ(s.layer(), 42);
    EXPECT_STREQ(s.getOrientStr(), "MXR90");
    EXPECT_STREQ(s.getShapeStr(), "STRIPE");
    s.setSpecial(false);
    EXPECT_EQ(s.flags(), 42u | (4u << 24) | (5u << 28));

    s.setPort(true);
    EXPECT_TRUE(s.isPort());
    EXPECT_EQ(s.flags() & (1u << 22), 1u << 22);
    // Status 2 has no type name, so the string is null. The layer and orientation are read again
    // because they share the word and must not change.
    s.setRouteStatus(2);
    EXPECT_EQ(s.routeStatus(), 2);
    EXPECT_EQ(s.getTypeStr(), nullptr);
    EXPECT_EQ(s.layer(), 42);
    EXPECT_EQ(s.orient(), MXR90);

    // The layer is read back as a signed 16-bit number: 40000 does not fit and becomes 40000 -
    // 65536 = -25536. Writing 40000 through the raw flags gives a negative layer as well.
    s.setLayer(short(40000 - 65536));
    EXPECT_EQ(s.layer(), 40000 - 65536);
    s.setFlags(40000u);
    EXPECT_LT(s.layer(), 0);
}

TEST(shape, shapeTypeAndOrientationNames)
{
    const char* names[] = {nullptr,    "RING",     "PADRING",      "BLOCKRING",
                           "STRIPE",   "FOLLOWPIN", "IOWIRE",      "COREWIRE",
                           "BLOCKWIRE", "BLOCKAGEWIRE", "FILLWIRE", "DRCFILL"};
    shape s;
    // The field holds 0 to 15, but only 1 to 11 have names. Type 0 and 12 to 15 must give null and
    // not read past the name table.
    for (int t = 0; t < 16; ++t) {
        s.setShapeType(t);
        if (t < 12 && names[t])
            EXPECT_STREQ(s.getShapeStr(), names[t]) << t;
        else
            EXPECT_EQ(s.getShapeStr(), nullptr) << t;
    }
    const char* orients[] = {"R0", "R90", "R180", "R270", "MX", "MXR90", "MY", "MYR90"};
    for (unsigned o = 0; o < 16; ++o) {
        // The mask clears the top four bits and keeps the rest, which lets the test store 8 to 15,
        // values that are no orientation.
        s.setFlags((s.flags() & 0x0fffffffu) | (o << 28));
        if (o < 8)
            EXPECT_STREQ(s.getOrientStr(), orients[o]);
        else
            EXPECT_EQ(s.getOrientStr(), nullptr);
    }
}

TEST(shape, setNetMovesTheFigureBetweenNetLists)
{
    shape s;
    cdb::net a, b;
    a.name("a");
    b.name("b");
    // The second call is a repeat with the duplicate check on, so the net must still list the
    // figure once.
    s.setNet(&a, true);
    s.setNet(&a, true);
    EXPECT_EQ(s.getNet(), &a);
    EXPECT_STREQ(s.getNetName(), "a");
    EXPECT_EQ(a.shapes()->count(), 1) << "with the check a figure is listed once";
    s.setNet(&b, false);
    EXPECT_EQ(a.shapes()->count(), 0) << "the old net lets it go";
    EXPECT_TRUE(b.shapes()->contains(&s));
    // A null net clears the pointer and also takes the figure out of the list of its old net.
    s.setNet(nullptr, true);
    EXPECT_EQ(s.getNet(), nullptr);
    EXPECT_EQ(s.getNetName(), nullptr);
    EXPECT_EQ(b.shapes()->count(), 0);
    s.assignNet(&a);
    EXPECT_EQ(s.getNet(), &a);
    EXPECT_EQ(a.shapes()->count(), 0) << "assignNet stores the pointer only";
}

TEST(dbObjList, appendRemoveAndCursorRules)
{
    // The list stores pointers to these locals and does not own them; only its nodes are its own.
    int a = 1, b = 2, c = 3;
    dbObjList<int> l;
    EXPECT_EQ(l.first(), nullptr);
    l.append(&a);
    l.append(&b);
    l.append(&c);
    EXPECT_EQ(l.count(), 3);
    // Appending leaves the cursor on the head, so the walk starts at a and next moves to b.
    EXPECT_EQ(l.current(), &a);
    EXPECT_EQ(l.next(), &b);

    EXPECT_TRUE(l.remove(&b));
    EXPECT_EQ(l.current(), &c); // the node that followed
    EXPECT_EQ(l.count(), 2);
    EXPECT_FALSE(l.remove(&b));

    // With no node after c, the cursor goes back to the head and the tail moves to a.
    EXPECT_TRUE(l.remove(&c)); // the last, with the cursor on it
    EXPECT_EQ(l.current(), &a);
    EXPECT_EQ(l.tail()->m_obj, &a);

    l.append(&b);
    // first puts the cursor back on a, so removing b must correct the tail without touching the
    // cursor.
    l.first();
    EXPECT_TRUE(l.remove(&b)); // the last, cursor elsewhere
    EXPECT_EQ(l.current(), &a);
    EXPECT_TRUE(l.remove(&a));
    EXPECT_EQ(l.head(), nullptr);
    EXPECT_EQ(l.tail(), nullptr);
    EXPECT_EQ(l.cursor(), nullptr);
    EXPECT_EQ(l.count(), 0);

    // Each prepend moves the cursor to the new head, while the tail stays on the first element
    // added.
    l.prepend(&a);
    l.prepend(&b);
    EXPECT_EQ(l.current(), &b);
    EXPECT_EQ(l.tail()->m_obj, &a);
    std::vector<int*> walked;
    for (int* p : l)
        walked.push_back(p);
    EXPECT_EQ(walked, (std::vector<int*>{&b, &a}));
    EXPECT_TRUE(l.contains(&a));
    l.clear();
    EXPECT_TRUE(l.empty());
}

// A batch append must leave the list as the same appends one by one would,
// also when the batch outlasts the thread's free list and it is refilled.
TEST(dbObjList, batchAppendMatchesSingleAppends)
{
    std::vector<int> values(5000);
    std::vector<int*> ptrs;
    for (int& v : values)
        ptrs.push_back(&v);
    // One element is put in beforehand so that the batch has to join on to an existing tail.
    int head = -1;
    // With 0 the batch must change nothing, not even rewind the cursor. 5000 is the size meant to
    // outlast the free list.
    for (unsigned n : {0u, 1u, 3u, 5000u}) {
        dbObjList<int> one, batch;
        one.append(&head);
        batch.append(&head);
        one.next();
        batch.next(); // cursor past the end: an append rewinds it
        for (unsigned j = 0; j < n; ++j)
            one.append(ptrs[j]);
        batch.append(ptrs.data(), n);
        EXPECT_EQ(batch.count(), one.count()) << n;
        EXPECT_EQ(batch.current(), one.current()) << n;
        EXPECT_EQ(batch.tail()->m_obj, one.tail()->m_obj) << n;
        // Passing both ends makes std::equal fail on different lengths as well as on different
        // elements.
        EXPECT_TRUE(std::equal(batch.begin(), batch.end(), one.begin(), one.end())) << n;
        batch.clear();
        EXPECT_TRUE(batch.empty());
        EXPECT_EQ(batch.head(), nullptr);
        batch.append(ptrs.data(), 2); // the freed nodes serve again
        EXPECT_EQ(batch.count(), 2);
        EXPECT_EQ(batch.tail()->m_obj, ptrs[1]);
    }
    // A batch into an empty list has to set the head and the cursor too; with one element, head
    // and tail are the same node.
    dbObjList<int> empty;
    empty.append(ptrs.data(), 1);
    EXPECT_EQ(empty.first(), ptrs[0]);
    EXPECT_EQ(empty.head(), empty.tail());
}

TEST(dbObjList, nodesFreedOnAnotherThreadAreReused)
{
    auto* l = new dbObjList<int>;
    int x = 0;
    for (int i = 0; i < 100; ++i)
        l->append(&x);
    // The nodes are made on this thread and released on another. The join makes sure that thread
    // has ended before the next list asks for a node.
    std::thread([l] { delete l; }).join();
    dbObjList<int> again;
    again.append(&x);
    EXPECT_EQ(again.count(), 1);
}

} // namespace
