/*
 * Exercises named, typed values attached to database objects. An object holds only an index,
 * m_propIndex, into a common table of lists; the list is registered when first needed, can be
 * shared between objects and is copied when one of them changes it. The tests start with single
 * objects, go on to copying, removing, sharing and two threads, and then take the underlying chain
 * of items by itself. The last one reads the stream form back field by field, in the exact order
 * in which it was written.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db_CellView.h"
#include "db_Obj.h"
#include "db_Rectangle.h"
#include "db_PropShare.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "kiv_strings.h"

namespace {

using cdb::dbObj;
using cdb::pListItem;

// Follows the chain from the given item, so the result shows order and duplicates. A null head,
// which is what an object without properties returns, gives an empty vector.
std::vector<std::string> names(const pListItem* p)
{
    std::vector<std::string> out;
    for (; p; p = p->m_next)
        out.emplace_back(p->m_name);
    return out;
}

TEST(properties, typedValuesThroughTheObject)
{
    dbObj o;
    EXPECT_EQ(o.dbGetStringProp("a"), nullptr);
    // 5 is the answer for a name that is not there. The types seen in these tests are 0 for a
    // string, 1 for bool, 2 for int and 3 for double, so 0 must not be read as "none".
    EXPECT_EQ(o.dbFindPropType("a"), 5);
    EXPECT_FALSE(o.dbFindProp("a"));
    EXPECT_EQ(o.dbGetPropList(), nullptr);

    EXPECT_TRUE(o.dbAddProp("s", "text"));
    EXPECT_TRUE(o.dbAddProp("i", 7));
    EXPECT_TRUE(o.dbAddProp("d", 2.5));
    EXPECT_TRUE(o.dbAddProp("b", true));
    EXPECT_TRUE(o.dbAddProp("l", "two", "one two three"));
    // The index is negative until the object has a list; adding the first property registered one.
    EXPECT_GE(o.m_propIndex, 0);

    EXPECT_STREQ(o.dbGetStringProp("s"), "text");
    EXPECT_EQ(o.dbGetIntProp("i"), 7);
    EXPECT_DOUBLE_EQ(o.dbGetFloatProp("d"), 2.5);
    EXPECT_TRUE(o.dbGetBoolProp("b"));
    EXPECT_STREQ(o.dbGetListProp("l"), "two");
    EXPECT_STREQ(o.dbGetPropChoices("l"), "one two three");
    // A getter of another type does not convert: it answers as if the name were missing, so 0 can
    // also mean "not an int".
    EXPECT_EQ(o.dbGetIntProp("s"), 0); // wrong type
    EXPECT_EQ(o.dbGetStringProp("S"), nullptr);
    // Names are matched with case by default; the second argument turns that off.
    EXPECT_STREQ(o.dbGetStringProp("S", false), "text");
    EXPECT_EQ(names(o.dbGetPropList()), (std::vector<std::string>{"s", "i", "d", "b", "l"}));
    EXPECT_EQ(o.dbFindPropType("d"), 3);
    EXPECT_EQ(o.dbGetProp("i")->m_type, 2);

    // A second value of the same name replaces it in place, flags kept.
    o.dbSetPropVisible("s", false);
    o.dbSetPropCallback("s", "cb()");
    // The value changes from string to int, but the item stays first in the list with its
    // visibility, editability and callback.
    EXPECT_TRUE(o.dbAddProp("s", 9));
    EXPECT_EQ(o.dbFindPropType("s"), 2);
    EXPECT_EQ(o.dbGetIntProp("s"), 9);
    EXPECT_FALSE(o.dbIsPropVisible("s"));
    EXPECT_TRUE(o.dbIsPropEditable("s"));
    EXPECT_STREQ(o.dbGetPropCallback("s"), "cb()");
    EXPECT_EQ(names(o.dbGetPropList()).size(), 5u);

    // Replacing may change the type too. Unlike adding, it refuses a name that is not there and
    // creates nothing.
    EXPECT_TRUE(o.dbReplaceProp("i", "now a string"));
    EXPECT_STREQ(o.dbGetStringProp("i"), "now a string");
    EXPECT_FALSE(o.dbReplaceProp("missing", 1));
    o.dbSetPropEditable("b", false);
    EXPECT_FALSE(o.dbIsPropEditable("b"));
    // A missing property counts as not editable, so false does not prove that the property exists.
    EXPECT_FALSE(o.dbIsPropEditable("missing"));
    EXPECT_TRUE(o.dbDeleteProp("d"));
    EXPECT_FALSE(o.dbDeleteProp("d"));
    EXPECT_EQ(names(o.dbGetPropList()), (std::vector<std::string>{"s", "i", "b", "l"}));
}

TEST(properties, sameNameDifferentTypes)
{
    cdb::properties p;
    p.addProp("x", "str", true);
    // addProp replaces by name, so build the mixed chain directly.
    pListItem* second = new pListItem;
    second->m_name = kivStrdup("x");
    second->m_type = pListItem::Int;
    second->m_value.i = 11;
    // Links the second item behind the first by hand, giving a string "x" followed by an int "x".
    p.head()->m_next = second;
    dbObj o;
    o.dbSetPropList(p.head());
    // The typed getters look for name and type together, so the int is found behind the string.
    // dbFindPropType goes by the name alone and reports the first item, the string.
    EXPECT_EQ(o.dbGetIntProp("x"), 11);
    EXPECT_STREQ(o.dbGetStringProp("x"), "str");
    EXPECT_EQ(o.dbFindPropType("x"), 0);
}

TEST(properties, replaceWithoutListLeavesAnEmptyRegisteredList)
{
    dbObj o;
    // The call fails, yet it leaves a registered list behind. A null from the object's
    // dbGetPropList therefore means "no items", not "no index".
    EXPECT_FALSE(o.dbReplaceProp("a", 1.0));
    ASSERT_GE(o.m_propIndex, 0);
    ASSERT_NE(db::dbGetPropList(o.m_propIndex), nullptr);
    EXPECT_EQ(o.dbGetPropList(), nullptr);
}

TEST(properties, setPropListCopiesAndRegistersAnew)
{
    dbObj a, b;
    a.dbAddProp("n", "v");
    a.dbAddProp("k", 3);
    a.dbSetPropVisible("k", false);
    b.dbSetPropList(a.dbGetPropList());
    int first = b.m_propIndex;
    b.dbSetPropList(a.dbGetPropList());
    // Every set registers another list, even for an object that has one, so the table grows by one
    // and the index moves on. Code that kept the old index would go on reading the old values.
    EXPECT_EQ(b.m_propIndex, first + 1);
    EXPECT_NE(db::dbGetPropList(first), nullptr); // the old list stays
    EXPECT_NE(b.dbGetPropList(), a.dbGetPropList());
    // For char pointers EXPECT_NE compares the addresses, not the text: the two objects must hold
    // separate strings, whose equality is checked next.
    EXPECT_NE(b.dbGetStringProp("n"), a.dbGetStringProp("n")); // deep copy
    EXPECT_STREQ(b.dbGetStringProp("n"), "v");
    EXPECT_FALSE(b.dbIsPropVisible("k"));
}

// Removing one object's list must leave every other object with its own.
TEST(properties, removingAListLeavesOtherObjectsTheirOwn)
{
    dbObj a, b, c;
    a.dbAddProp("who", "a");
    b.dbAddProp("who", "b");
    c.dbAddProp("who", "c");
    // Objects find their lists by index, so a removal must not renumber the others: a and c keep
    // reading through the indices they already have.
    db::dbRemovePropList(b.m_propIndex);
    EXPECT_STREQ(a.dbGetStringProp("who"), "a");
    EXPECT_EQ(b.dbGetStringProp("who"), nullptr);
    EXPECT_STREQ(c.dbGetStringProp("who"), "c");
    b.dbAddProp("who", "b again"); // gets a fresh list
    EXPECT_STREQ(b.dbGetStringProp("who"), "b again");
    EXPECT_STREQ(c.dbGetStringProp("who"), "c");
}

// Objects sharing a list read the one list; the first change through any of
// them (the list's first owner too) gives that object a copy of its own and
// leaves the others theirs.
TEST(properties, sharedListsAreCopiedOnTheFirstChange)
{
    // One way of changing a property: apply makes the change through an object, seen tells whether
    // an object shows it. seen is also asked of the objects that were not changed, where it has to
    // be false.
    struct Change {
        const char* what;
        std::function<void(dbObj&)> apply;
        std::function<bool(const dbObj&)> seen;
    };
    const std::vector<Change> changes = {
        {"add", [](dbObj& o) { o.dbAddProp("extra", 1); }, [](const dbObj& o) { return o.dbFindProp("extra"); }},
        {"add a value", [](dbObj& o) { o.dbAddProp("why", "other"); },
         [](const dbObj& o) { return std::string(o.dbGetStringProp("why")) == "other"; }},
        {"replace", [](dbObj& o) { o.dbReplaceProp("why", 5); },
         [](const dbObj& o) { return o.dbGetIntProp("why") == 5; }},
        {"delete", [](dbObj& o) { o.dbDeleteProp("why"); }, [](const dbObj& o) { return !o.dbFindProp("why"); }},
        {"visible", [](dbObj& o) { o.dbSetPropVisible("why", false); },
         [](const dbObj& o) { return !o.dbIsPropVisible("why"); }},
        {"editable", [](dbObj& o) { o.dbSetPropEditable("why", false); },
         [](const dbObj& o) { return !o.dbIsPropEditable("why"); }},
        {"callback", [](dbObj& o) { o.dbSetPropCallback("why", "cb()"); },
         [](const dbObj& o) { return o.dbGetPropCallback("why") != nullptr; }},
        {"choices", [](dbObj& o) { o.dbSetPropChoices("why", "a b"); },
         [](const dbObj& o) { return o.dbGetPropChoices("why") != nullptr; }},
    };
    // Eight changes through each of three objects, 24 rounds with fresh objects. Number 0 made the
    // list; 1 and 2 only joined it.
    for (const Change& c : changes)
        for (int changed = 0; changed < 3; ++changed) {
            SCOPED_TRACE(std::string(c.what) + " through object " + std::to_string(changed));
            dbObj objs[3];
            objs[0].dbAddProp("why", "space < 0.1");
            objs[0].dbAddProp("n", 2);
            cdb::dbSharePropList(&objs[1], &objs[0]);
            // Shares from object 1, itself a sharer, so the list is passed on and not only taken
            // from its first owner.
            cdb::dbSharePropList(&objs[2], &objs[1]);
            for (const dbObj& o : objs) {
                // Equal head pointers prove one common list; equal values alone would also hold
                // for copies.
                EXPECT_EQ(o.dbGetPropList(), objs[0].dbGetPropList());
                EXPECT_STREQ(o.dbGetStringProp("why"), "space < 0.1");
            }
            c.apply(objs[changed]);
            for (int k = 0; k < 3; ++k) {
                // Fails both when the change is lost and when it leaks into another object. The
                // untouched "n" shows that the private copy took over the remaining items.
                EXPECT_EQ(c.seen(objs[k]), k == changed) << k;
                EXPECT_EQ(objs[k].dbGetIntProp("n"), 2) << k;
            }
            for (int k = 0; k < 3; ++k)
                if (k != changed) {
                    EXPECT_STREQ(objs[k].dbGetStringProp("why"), "space < 0.1");
                    EXPECT_NE(objs[k].dbGetPropList(), objs[changed].dbGetPropList());
                }
        }
    // Sharing the list of an object without one leaves none.
    dbObj bare, taker;
    // The taker's own list is dropped: taking over from an object without properties means having
    // none, not keeping the old ones.
    taker.dbAddProp("old", 1);
    cdb::dbSharePropList(&taker, &bare);
    EXPECT_EQ(taker.dbGetPropList(), nullptr);
    // Two objects without properties share nothing, so the list made here must not turn up in
    // bare.
    taker.dbAddProp("new", 2);
    EXPECT_EQ(bare.dbGetPropList(), nullptr);
}

// Two requests on two threads give the figures of their own views properties
// at once, and read them back while the other thread grows the table.
TEST(properties, twoThreadsAddAndReadOnTheirOwnViews)
{
    constexpr int figures = 3000;
    auto work = [](cdb::cellView* cv, int seed, bool* ok) {
        std::vector<cdb::rectangle*> rects;
        for (int i = 0; i < figures; ++i) {
            rects.push_back(cv->dbCreateRect(cdb::Rect(i, 0, i + 5, 5), 1, false));
            // Each figure first gets a number of its own. Every third then gives it up for the
            // list of the first figure, so figure 6 reads seed and figure 7 reads seed + 7. For i
            // = 0 the figure shares with itself and must keep its list.
            rects.back()->dbAddProp("id", seed + i);
            if (i % 3 == 0)
                cdb::dbSharePropList(rects.back(), rects.front());
            else
                rects.back()->dbAddProp("tag", "own");
        }
        // Collected in a plain bool and checked on the main thread after the joins, with one
        // result per thread.
        bool good = true;
        for (int i = 0; i < figures; ++i) {
            const int want = i % 3 == 0 ? seed : seed + i;
            good = good && rects[size_t(i)]->dbGetIntProp("id") == want;
        }
        // A change through a sharer copies the list; the others keep theirs.
        rects[3]->dbAddProp("changed", true);
        // Figures 3 and 6 shared the first figure's list until the line above; 6 must show neither
        // the new property nor a changed id.
        good = good && !rects[6]->dbFindProp("changed") && rects[6]->dbGetIntProp("id") == seed;
        *ok = good;
    };
    cdb::cellView a, b;
    bool okA = false, okB = false;
    std::thread first(work, &a, 0, &okA);
    // The seeds are far enough apart that the ids 0 to 2999 and 1000000 to 1002999 never meet, so
    // a value read from the other thread's list is noticed.
    std::thread second(work, &b, 1000000, &okB);
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(properties, freeFunctionsOnChains)
{
    cdb::properties p;
    for (const char* n : {"a", "b", "c", "b"})
        p.addProp(n, n, true);
    // addProp joins equal names: build a chain with duplicates by copying.
    pListItem* chain = cdb::copyPropList(p.head());
    EXPECT_EQ(names(chain), (std::vector<std::string>{"a", "b", "c"}));

    // Returns true for the head although it stays linked, which keeps the caller's pointer to the
    // chain valid. True here means "found"; only items behind the head are unlinked.
    EXPECT_TRUE(cdb::deleteProp("a", chain)); // the head stays
    EXPECT_EQ(names(chain), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(cdb::deleteProp("c", chain));
    EXPECT_EQ(names(chain), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(cdb::deleteProp("zz", chain));
    cdb::deletePropList(chain);
    // A null chain copies to null, so an object without properties needs no special case.
    EXPECT_EQ(cdb::copyPropList(nullptr), nullptr);
}

// A long list answers by the first item of each name, keeps the order of
// creation, and follows deletions and replaced lists.
TEST(properties, longListsKeepOrderAndFirstOfEachName)
{
    cdb::properties p;
    for (int i = 0; i < 300; ++i)
        p.addProp(("p" + std::to_string(i)).c_str(), i, true);
    // Replaces in place: the list stays at 300 names and p7 at position 7.
    p.addProp("p7", 700, true);
    EXPECT_EQ(p.getIntProp("p7", true), 700);
    EXPECT_EQ(p.getIntProp("P7", false), 700);
    const std::vector<std::string> order = names(p.head());
    ASSERT_EQ(order.size(), 300u);
    EXPECT_EQ(order[7], "p7");
    EXPECT_EQ(order.back(), "p299");
    EXPECT_TRUE(p.deleteProp("p8"));
    EXPECT_FALSE(p.findProp("p8", true));
    // Once deleted, the name has lost its old place and comes back at the end.
    p.addProp("p8", "again", true);
    EXPECT_EQ(names(p.head()).back(), "p8");
    EXPECT_STREQ(p.getStringProp("p8", true), "again");

    // A chain with repeated names: the first of each type answers.
    pListItem* chain = nullptr;
    // Each item is put in front, so the chain runs backwards from y99 to y50 and then through the
    // x items from 49 down to 0. The first int "x" is therefore 49, and the only double is the
    // item made at i = 30.
    for (int i = 0; i < 100; ++i) {
        auto* item = new pListItem;
        // The temporary string lives until the end of this statement, long enough for kivStrdup to
        // copy its text.
        item->m_name = kivStrdup(i < 50 ? "x" : ("y" + std::to_string(i)).c_str());
        item->m_type = i == 30 ? pListItem::Double : pListItem::Int;
        item->m_value.i = i;
        if (i == 30)
            item->m_value.d = 30.5;
        item->m_next = chain;
        chain = item;
    }
    // The list takes a copy of the chain, so the test still owns the original and deletes it right
    // away; the answers below come from the copy.
    p.setPropList(chain);
    cdb::deletePropList(chain);
    for (int i = 0; i < 40; ++i)
        p.addProp(("z" + std::to_string(i)).c_str(), i, true);
    // Setting a chain replaces the old content, including whatever was kept for finding the old
    // names.
    EXPECT_FALSE(p.findProp("p1", true));
    EXPECT_EQ(p.getIntProp("x", true), 49);
    EXPECT_DOUBLE_EQ(p.getFloatProp("x", true), 30.5);
    EXPECT_EQ(p.getIntProp("z39", true), 39);
    // Among many items named x the first one, 49 before, takes the new value and keeps its place
    // behind the y items.
    p.addProp("x", 1, true);
    EXPECT_EQ(names(p.head()).front(), "y99");
    EXPECT_EQ(p.getIntProp("x", true), 1);
}

TEST(properties, takesOwnershipWithoutCopy)
{
    cdb::properties p;
    // With false the list takes over both strings instead of copying them. They have to come from
    // kivStrdup, and the test must not free them.
    p.addProp(kivStrdup("own"), kivStrdup("val"), false);
    p.addProp(kivStrdup("own"), kivStrdup("val2"), false); // existing item: copies, releases ours
    EXPECT_STREQ(p.getStringProp("own", true), "val2");
}

TEST(properties, recordInTheCellViewFile)
{
    dbObj o;
    QByteArray empty;
    {
        QDataStream out(&empty, QIODevice::WriteOnly);
        // An object without properties writes no bytes at all, not even an opening token.
        cdb::writePropRecord(out, o.dbGetPropList());
    }
    EXPECT_TRUE(empty.isEmpty());

    o.dbAddProp("a", "x");
    o.dbAddProp("b", true);
    o.dbAddProp("c", -2);
    o.dbAddProp("d", 0.5);
    // Only b is made read-only, so the flag read back below must differ for exactly one item.
    o.dbSetPropEditable("b", false);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        cdb::writePropRecord(out, o.dbGetPropList());
    }
    QDataStream in(bytes);
    // The readers share one stream and each call moves it on, so the calls below have to follow
    // the order of writing exactly. Tokens and int values take four bytes, flags and bools one.
    auto token = [&] {
        qint32 t;
        in >> t;
        return t;
    };
    auto text = [&] {
        // QDataStream allocates the text with new[] and leaves the pointer null for length zero,
        // hence the placeholder and the delete[].
        char* s = nullptr;
        in >> s;
        std::string r = s ? s : "<null>";
        delete[] s;
        return r;
    };
    auto byte = [&] {
        qint8 b;
        in >> b;
        // Converted to int because gtest would print a qint8 as a character.
        return int(b);
    };
    EXPECT_EQ(token(), 7);
    struct expected {
        const char* name;
        int type;
        int editable;
    };
    for (expected e : {expected{"a", 0, 1}, expected{"b", 1, 0}, expected{"c", 2, 1}, expected{"d", 3, 1}}) {
        // Each item repeats the same sequence: name, type, two flags, two texts and then the
        // value.
        EXPECT_EQ(token(), 8);
        EXPECT_EQ(text(), e.name);
        EXPECT_EQ(token(), 9);
        EXPECT_EQ(token(), e.type);
        EXPECT_EQ(token(), 71);
        EXPECT_EQ(byte(), 1);
        EXPECT_EQ(token(), 79);
        EXPECT_EQ(byte(), e.editable);
        EXPECT_EQ(token(), 80);
        EXPECT_EQ(text(), "<null>");
        EXPECT_EQ(token(), 81);
        EXPECT_EQ(text(), "<null>");
        EXPECT_EQ(token(), 10);
        // The value has no length of its own; its width follows from the type read above, so a
        // wrong type would put every later field out of step.
        switch (e.type) {
        case 0: EXPECT_EQ(text(), "x"); break;
        case 1: EXPECT_EQ(byte(), 1); break;
        case 2: EXPECT_EQ(token(), -2); break;
        default: {
            double d;
            in >> d;
            EXPECT_EQ(d, 0.5);
        }
        }
    }
    // Nothing may follow the last value: the record has neither a count nor a closing token.
    EXPECT_TRUE(in.atEnd());
}

} // namespace
