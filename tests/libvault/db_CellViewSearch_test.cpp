/*
 * Checks a cell view's overlap searches, flat and through the hierarchy, against a slow search
 * written independently in the test. designMaker builds a random hierarchy, flattenAll lists its
 * figures with their placed boxes, and bruteForceHits picks those the search ought to report.
 * searched runs the real search and turns its results into the same hit tuples, so the two sets
 * can be compared directly. Further tests use small hand-made views for result order, levels,
 * cycles, refused containers, threads and very deep hierarchies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db_Array.h"
#include "db_Techfile.h"
#include "db_TreeStats.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_testhier.h"
#include "test_Name.h"

using cdb::cellView;
using cdb::dbHierObj;
using cdb::dbObj;
using cdb::inst;
using cdb::Point;
using cdb::Rect;

namespace {

// One hit as the test compares it: the object, its holder and its box in
// the searched view's coordinates.
using hit = std::tuple<const dbObj*, const cellView*, int, int, int, int>;

// The test's own placement: integer orientation matrix, magnification and
// a translation, composed in doubles; a box is placed by truncating its
// mapped corners toward zero.
struct placement {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0; // x' = a·x + c·y + tx, y' = b·x + d·y + ty

    static placement of(orient_t o, double mag, double ox, double oy)
    {
        const testOrient m = testOrientOf(o);
        return {m.m0 * mag, m.m1 * mag, m.m2 * mag, m.m3 * mag, ox, oy};
    }
    placement then(const placement& child) const // this ∘ child
    {
        // The child is applied first: its translation is mapped through this matrix and then
        // shifted by tx and ty. Swapping the two operands gives wrong places as soon as one of
        // them is rotated.
        return {a * child.a + c * child.b, b * child.a + d * child.b, a * child.c + c * child.d,
                b * child.c + d * child.d, a * child.tx + c * child.ty + tx, b * child.tx + d * child.ty + ty};
    }
    Rect box(const Rect& r) const
    {
        // Two opposite corners suffice because the orientations keep boxes parallel to the axes;
        // min and max put the corners in order again after a turn or mirror. Truncation goes
        // toward zero, so -2.5 becomes -2. Mapped values must fit an int.
        const int x1 = int(std::trunc(a * r.x1 + c * r.y1 + tx)), y1 = int(std::trunc(b * r.x1 + d * r.y1 + ty));
        const int x2 = int(std::trunc(a * r.x2 + c * r.y2 + tx)), y2 = int(std::trunc(b * r.x2 + d * r.y2 + ty));
        return Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    }
};

Rect placedByHit(const dbHierObj* h)
{
    // Uses the transform the search reported but the test's own rounding, so a correct hit gives
    // exactly the box flattenAll computed.
    const cdb::transform& t = h->m_transform;
    return placement{t.m0, t.m1, t.m2, t.m3, t.tx, t.ty}.box(h->m_obj->bBox());
}

bool rectsTouch(const Rect& a, const Rect& b)
{
    // The bounds are closed: boxes that share only an edge or a corner touch.
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

bool viaHasLayer(dbObj* o, short layer)
{
    // The cast is valid only for objects of type 10, which bruteForceHits tests before calling. An
    // instance without a via has no layers and gives false.
    const cdb::via* v = static_cast<cdb::viaInst*>(o)->getVia();
    for (const cdb::via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next)
        if (e->m_layer == layer)
            return true;
    return false;
}

// Every figure and via instance of the hierarchy with its holder, its box
// placed by the test's own placements and its depth.
struct flatItem {
    dbObj* obj;
    cellView* holder;
    Rect placed;
    int depth;
    // True if the object's own box extends in at least one direction. Lines count, points do not,
    // as the search never reports a point.
    bool sized;
};

void flattenAll(cellView* cv, const placement& p, int depth, std::vector<flatItem>& out)
{
    // Goes down depth first and records figures and via instances, but not the instances and
    // arrays it passes through. It has no guard against a master that places itself, so it may be
    // used only on hierarchies without cycles.
    for (dbObj* o : liveObjects(cv)) {
        if (o->objType() == 4 || o->objType() == 7) {
            auto* i = static_cast<inst*>(o);
            if (!i->master())
                continue;
            // An array with zero rows or columns runs no iteration and so contributes nothing.
            for (int r = 0; r < i->numRows(); ++r)
                for (int c = 0; c < i->numCols(); ++c) {
                    // Element steps are added in the holder's coordinates, before the outer
                    // placement applies; the array's own orientation turns the master, not the
                    // steps.
                    const double ox = double(i->origin().x) + r * i->rowXSpacing() + c * i->colXSpacing();
                    const double oy = double(i->origin().y) + r * i->rowYSpacing() + c * i->colYSpacing();
                    flattenAll(i->master(), p.then(placement::of(i->orient(), i->mag(), ox, oy)), depth + 1, out);
                }
            continue;
        }
        const Rect own = o->bBox();
        out.push_back({o, cv, p.box(own), depth, own.x2 > own.x1 || own.y2 > own.y1});
    }
}

// What the hierarchical search should find among the flattened items:
// figures of the layer from startLevel down, via instances having the layer
// at every depth, nothing below maxLevel - 1 (the top is always searched).
std::set<hit> bruteForceHits(const std::vector<flatItem>& items, const Rect& window, short layer, int maxLevel,
                         int startLevel)
{
    std::set<hit> out;
    for (const flatItem& f : items) {
        // The top has depth 0 and is never cut, so maxLevel 0 and 1 both mean the top alone, while
        // 2 admits depths 0 and 1.
        if (f.depth > 0 && f.depth >= maxLevel)
            continue;
        // Via instances are judged by the layers of their via and ignore startLevel; other figures
        // need both the layer and the depth.
        const bool wanted =
            f.obj->objType() == 10 ? viaHasLayer(f.obj, layer) : (f.depth >= startLevel && f.obj->layer() == layer);
        if (wanted && f.sized && rectsTouch(f.placed, window))
            out.emplace(f.obj, f.holder, f.placed.x1, f.placed.y1, f.placed.x2, f.placed.y2);
    }
    return out;
}

std::vector<flatItem> flattened(cellView* top)
{
    std::vector<flatItem> items;
    flattenAll(top, placement{}, 0, items);
    return items;
}

std::set<hit> searched(cellView* top, const Rect& window, short layer, int maxLevel, int startLevel,
                       unsigned* listCount = nullptr)
{
    dbObjList<dbHierObj> list;
    const int n = top->dbGetHierOverlaps(list, window, layer, false, maxLevel, startLevel);
    // The count is handed out separately because the set folds equal hits, and a result reported
    // twice would otherwise go unnoticed.
    if (listCount)
        *listCount = unsigned(n);
    std::set<hit> hits;
    for (dbHierObj* h : list) {
        const Rect b = placedByHit(h);
        hits.emplace(h->m_obj, h->m_cellView, b.x1, b.y1, b.x2, b.y2);
        // The hits belong to the caller. Each is read before it is deleted, and clear() then drops
        // the entries that point at deleted objects.
        delete h;
    }
    list.clear();
    return hits;
}

// A random hierarchy: leaves of rectangles, lines and via instances; each
// level above places the level below by instances and arrays in all eight
// orientations, with negative steps and empty arrays.
class designMaker {
public:
    // The seed is part of the name prefix, so several makers can fill one library without their
    // cell names clashing.
    designMaker(cdb::library* lib, unsigned seed, double oddMag)
        : m_lib(lib), m_rng(seed), m_oddMag(oddMag), m_prefix(testName("s", seed) + "c")
    {
    }

    cellView* build(int levels, int leaves, int figuresPerLeaf, int placementsPerCell)
    {
        std::vector<cellView*> below;
        for (int k = 0; k < leaves; ++k)
            below.push_back(cell(figuresPerLeaf, {}, 0));
        for (int level = 1; level < levels; ++level) {
            std::vector<cellView*> here;
            // Cells place only cells of the level just below, so no cycle can arise. For build(3,
            // 4, 30, 6) that means 4 leaves of 30 figures, 3 middle cells and 1 top, the latter
            // with 30 / 4 = 7 figures and 6 placements each.
            const int cells = level + 1 < levels ? 3 : 1;
            for (int k = 0; k < cells; ++k)
                here.push_back(cell(figuresPerLeaf / 4, below, placementsPerCell));
            below = here;
        }
        return below[0];
    }

private:
    // A seed repeats a design only within one build: the distribution's results may differ between
    // standard libraries, and picks inside one argument list may run in any order. Tests should
    // not rely on exact figures of a design.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    cellView* cell(int figures, const std::vector<cellView*>& below, int placements)
    {
        const std::string name = m_prefix + std::to_string(m_count++);
        cellView* cv = makeLibCellView(m_lib, name.c_str());
        // Layer 10 is also a layer of via V1, so a search on it meets plain rectangles and via
        // instances together.
        static const short layers[] = {1, 2, 10};
        for (int k = 0; k < figures; ++k) {
            const int x = pick(0, 900), y = pick(0, 900);
            const short layer = layers[pick(0, 2)];
            switch (pick(0, 5)) {
            // The width is always zero; the height is 0 or 40, giving a point, which must not be
            // found, or a vertical line, which must.
            case 0: cv->dbCreateRect(Rect(x, y, x, y + pick(0, 1) * 40), layer, false); break; // thin or point
            case 1: cv->dbCreateViaInst("V1", Point(x, y), orient_t(pick(0, 7))); break;
            default: cv->dbCreateRect(Rect(x, y, x + pick(1, 80), y + pick(1, 80)), layer, false); break;
            }
        }
        for (int k = 0; k < placements && !below.empty(); ++k) {
            cellView* m = below[size_t(pick(0, int(below.size()) - 1))];
            const orient_t o = orient_t(pick(0, 7));
            // With an odd magnification of 1 no number is drawn here; otherwise about one
            // placement in three is magnified.
            const double mag = (m_oddMag != 1 && pick(0, 2) == 0) ? m_oddMag : 1.0;
            const Point at(pick(-3000, 3000), pick(-3000, 3000));
            if (pick(0, 2) == 0) {
                cv->dbCreateInst(m_lib, m->cellName(), "layout", at, o, mag, nullptr);
            } else {
                // One array in seven gets no rows, which the search must treat as empty.
                const unsigned short rows = (unsigned short)(pick(0, 6) == 0 ? 0 : pick(1, 4));
                const unsigned short cols = (unsigned short)pick(1, 4);
                cv->dbCreateArray(m_lib, m->cellName(), "layout", at, o, mag, rows, cols, pick(-1200, 1200),
                                  pick(-1200, 1200), pick(-300, 300), pick(-300, 300), nullptr);
            }
        }
        // Runs once the cell is complete and before the level above places it.
        cv->update(false);
        return cv;
    }

    cdb::library* m_lib;
    std::mt19937 m_rng;
    double m_oddMag;
    std::string m_prefix;
    int m_count = 0;
};

class searchTest : public hierFixture {
protected:
    searchTest()
    {
        // V1 must be in the library before a test creates via instances by that name. It has
        // layers 10 and 11 only, so a search on another layer must not report it.
        auto* v = new cdb::via("V1");
        v->addViaLayer(10, Rect(-5, -5, 5, 5));
        v->addViaLayer(11, Rect(-2, -2, 2, 2));
        lib->addVia(v, true);
    }

    Rect randomWindow(std::mt19937& rng, int span, int size)
    {
        // The window grows from its lower left corner, and an extent of 0 is possible, so thin and
        // point windows occur too.
        std::uniform_int_distribution<int> at(-span, span), extent(0, size);
        const int x = at(rng), y = at(rng);
        return Rect(x, y, x + extent(rng), y + extent(rng));
    }
};

} // namespace

TEST_F(searchTest, FlatSearchOrderAndSystemLayers)
{
    // Layer 5 is drawn before layer 2.
    lib->tech()->getLayerOrder(2);
    lib->tech()->getLayerOrder(5);
    lib->tech()->changeLayerOrder(2, 5);
    master("leaf", Rect(0, 0, 10, 10));
    cellView* cv = view("top");
    cdb::rectangle* low = cv->dbCreateRect(Rect(0, 0, 10, 10), 5, false);
    cdb::rectangle* high = cv->dbCreateRect(Rect(10, 10, 20, 20), 2, false); // touches at a corner
    cv->dbCreateRect(Rect(3, 3, 3, 3), 2, false);                          // a point: never found
    cdb::viaInst* vi = cv->dbCreateViaInst("V1", Point(5, 5), R0);
    inst* i = cv->dbCreateInst("hierlib", "leaf", "layout", Point(0, 0), R0, 1, "I");
    cv->update(false);

    struct Case {
        short layer;
        bool all, withInsts, withVias;
        std::vector<dbObj*> expected;
    };
    // Results come in drawing order, layer 5 before layer 2, then instances, then via instances.
    // The layers 4094 and 4093 select instances and via instances even with both flags off, and
    // with all set the given layer does not limit the figures.
    const std::vector<Case> cases = {
        {2, false, false, false, {high}},
        {0, true, false, false, {low, high}},
        {0, true, true, true, {low, high, i, vi}},
        {4094, false, false, false, {i}},
        {4093, false, false, false, {vi}},
        {4094, true, false, false, {low, high, i}},
        {7, true, false, false, {low, high}},
        {2, false, false, true, {high, vi}},
    };
    for (const Case& c : cases) {
        dbObjList<dbObj> list;
        const int n = cv->dbGetOverlaps(list, Rect(0, 0, 10, 10), c.layer, c.all, c.withInsts, c.withVias);
        // Kept as a vector, not a set, because the order of the results is part of the check.
        std::vector<dbObj*> got(list.begin(), list.end());
        EXPECT_EQ(n, int(c.expected.size())) << c.layer;
        EXPECT_EQ(got, c.expected) << c.layer << " all " << c.all;
    }
    // The window meets the layer 2 rectangle only at its corner (20, 20), which is enough for a
    // hit.
    std::unique_ptr<dbObjList<dbObj>> made(cv->dbGetOverlaps(Rect(20, 20, 30, 30), 2, false, false, false));
    EXPECT_EQ(made->count(), 1);
}

// The examples: array element order and transforms, levels, list growth.
TEST_F(searchTest, HierarchyLevelsArraysAndCounts)
{
    master("leaf", Rect(0, 0, 10, 20));
    cellView* mid = view("mid");
    mid->dbCreateRect(Rect(0, 0, 5, 5), 1, false);
    mid->dbCreateViaInst("V1", Point(50, 50), R0);
    // Three rows 200 apart in y and two columns 100 apart in x, six elements in total.
    mid->dbCreateArray("hierlib", "leaf", "layout", Point(0, 0), R0, 1, 3, 2, 100, 200, 0, 0, "arr");
    mid->update(false);
    cellView* top = view("top");
    top->dbCreateRect(Rect(-5, -5, 5, 5), 1, false);
    top->dbCreateViaInst("V1", Point(-1000, 0), R0);
    top->dbCreateInst("hierlib", "mid", "layout", Point(100, 0), R90, 1, "M");
    top->update(false);
    const Rect all(-5000, -5000, 5000, 5000);

    dbObjList<dbHierObj> list;
    mid->dbGetHierOverlaps(list, all, 1, false, 99, 0);
    std::vector<std::pair<double, double>> order;
    for (dbHierObj* h : list)
        if (h->m_cellView != mid)
            order.emplace_back(h->m_transform.tx, h->m_transform.ty);
    // Columns run fastest: both elements of a row come before the next row.
    EXPECT_EQ(order, (std::vector<std::pair<double, double>>{{0, 0}, {100, 0}, {0, 200}, {100, 200}, {0, 400},
                                                             {100, 400}}));
    for (dbHierObj* h : list)
        delete h;
    list.clear();

    // R90 at (100, 0): master point (10, 20) lands on (80, 10).
    top->dbGetHierOverlaps(list, Rect(85, 6, 90, 8), 1, false, 99, 0);
    // The first leaf element lands on (80, 0) to (100, 10), which the window meets. The rectangle
    // of mid lands on (95, 0) to (100, 5) and is missed, since the window starts at y = 6.
    ASSERT_EQ(list.count(), 1);
    const cdb::PointF p = list.head()->m_obj->m_transform.map(10, 20);
    EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(80.0, 10.0));
    for (dbHierObj* h : list)
        delete h;
    list.clear();

    struct LevelCase {
        int maxLevel, startLevel;
        unsigned expected; // top rect, top via, mid rect, mid via, 6 leaves
    };
    // On layer 1 the design has one rectangle in top, one in mid and six leaf elements. So 99/0
    // gives 1 + 1 + 6 = 8, 2/0 stops after mid with 2, 99/1 leaves out top with 7, and 2/1 leaves
    // mid alone with 1.
    for (const LevelCase& c : {LevelCase{99, 0, 8}, LevelCase{1, 0, 1}, LevelCase{0, 0, 1}, LevelCase{2, 0, 2},
                               LevelCase{99, 1, 7}, LevelCase{99, 2, 6}, LevelCase{2, 1, 1}}) {
        const std::set<hit> got = searched(top, all, 1, c.maxLevel, c.startLevel);
        EXPECT_EQ(got.size(), c.expected) << c.maxLevel << "/" << c.startLevel;
        EXPECT_EQ(top->dbFindHierOverlaps(all, 1, false, c.maxLevel, c.startLevel), c.expected);
    }
    // Windows far outside every array find nothing.
    for (const Rect& far : {Rect(2000000000, 2000000000, 2100000000, 2100000000),
                            Rect(-2100000000, -5, -2000000000, 5), Rect(-5, 2000000000, 5, 2100000000)})
        EXPECT_TRUE(searched(top, far, 1, 99, 0).empty());

    // Via instances count on their layers at every depth, figures not.
    EXPECT_EQ(searched(top, all, 10, 99, 0).size(), 2u);
    // Starting at level 5, deeper than the design goes, still reports both via instances.
    EXPECT_EQ(searched(top, all, 10, 99, 5).size(), 2u);
    EXPECT_EQ(searched(top, all, 12, 99, 0).size(), 0u);

    // A list that holds entries already: the count includes them.
    for (int k = 0; k < 5; ++k)
        list.append(new dbHierObj);
    // Five entries plus one new hit. Only top's rectangle reaches the window: the leaf rows land
    // at x 80 to 100, -120 to -100 and -320 to -300, clear of -5 to 0.
    EXPECT_EQ(top->dbGetHierOverlaps(list, Rect(-5, -5, 0, 0), 1, false, 99, 0), 6);
    for (dbHierObj* h : list)
        delete h;
    list.clear();
    std::unique_ptr<dbObjList<dbHierObj>> made(top->dbGetHierOverlaps(all, 1, false, 99, 0));
    EXPECT_EQ(made->count(), 8);
    for (dbHierObj* h : *made)
        delete h;
    made->clear();
}

// Random hierarchies against the brute force, in all orientations, with
// levels, via filtering, counts, flattening and a list that holds entries.
TEST_F(searchTest, RandomHierarchiesMatchTheBruteForce)
{
    size_t found = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        designMaker maker(lib, seed, 1.0);
        // Odd seeds give three levels with six placements per cell, even seeds four levels with
        // three, so depth and breadth both vary.
        cellView* top = maker.build(seed % 2 ? 3 : 4, 4, 30, seed % 2 ? 6 : 3);
        const std::vector<flatItem> items = flattened(top);
        std::mt19937 rng(seed * 77);
        for (int w = 0; w < 40; ++w) {
            const Rect window = randomWindow(rng, 8000, w % 4 == 0 ? 6000 : 600);
            const short layer = w % 3 == 0 ? 10 : 1;
            const int maxLevel = w % 5 == 0 ? 2 : 99;
            const int startLevel = w % 7 == 0 ? 1 : 0;
            const std::set<hit> expected = bruteForceHits(items, window, layer, maxLevel, startLevel);
            unsigned n = 0;
            const std::set<hit> got = searched(top, window, layer, maxLevel, startLevel, &n);
            EXPECT_EQ(got, expected) << "seed " << seed << " window " << w;
            found += expected.size();
            // The search's raw count is compared with the size of a set, so this also needs every
            // expected hit to differ in object, holder or box.
            EXPECT_EQ(n, expected.size());
            EXPECT_EQ(top->dbFindHierOverlaps(window, layer, false, maxLevel, startLevel), n);
        }
        // Flattening through gives the brute force's placed boxes.
        const Rect everything(INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2);
        // Flattening makes new objects, so only boxes can be compared; a multiset keeps several
        // shapes with the same box apart.
        std::multiset<std::tuple<int, int, int, int>> brute, flat;
        for (const hit& h : bruteForceHits(items, everything, 1, 99, 0))
            brute.emplace(std::get<2>(h), std::get<3>(h), std::get<4>(h), std::get<5>(h));
        cellView* flatView = view(("flat" + std::to_string(seed)).c_str());
        cdb::transform identity;
        for (dbObj* o : liveObjects(top)) {
            if (o->objType() == 4 || o->objType() == 7) {
                // Only the returned list is freed here; the flattened shapes stay in flatView,
                // where they are read below.
                std::unique_ptr<dbObjList<dbObj>> part(o->Flatten(flatView, identity, true));
            } else if (o->layer() == 1) {
                // Flatten is called on instances and arrays, so the top's own figures are copied
                // by hand to complete the picture.
                flatView->dbCreateRect(o->bBox(), 1, false);
            }
        }
        flatView->update(false);
        for (dbObj* o : liveObjects(flatView)) {
            const Rect b = o->bBox();
            // Points are skipped because bruteForceHits leaves them out as well.
            if (o->layer() == 1 && (b.x2 > b.x1 || b.y2 > b.y1))
                flat.emplace(b.x1, b.y1, b.x2, b.y2);
        }
        EXPECT_EQ(flat, brute) << "seed " << seed;
    }
    // Guards against windows that hit next to nothing, where two empty sets would agree without
    // proving much.
    EXPECT_GT(found, 1000u);
}

// Under magnification 2 or 0.5 the search may add hits on the window's
// border but misses none.
TEST_F(searchTest, MagnifiedPlacementsMissNothing)
{
    for (double mag : {2.0, 0.5}) {
        size_t found = 0;
        designMaker maker(lib, mag > 1 ? 11 : 12, mag);
        // Four levels mean up to three nested placements, so magnifications multiply to as much as
        // 8 or as little as 1/8.
        cellView* top = maker.build(4, 4, 30, 3);
        const std::vector<flatItem> items = flattened(top);
        std::mt19937 rng(5);
        for (int w = 0; w < 60; ++w) {
            const Rect window = randomWindow(rng, 8000, w % 4 == 0 ? 5000 : 400);
            const std::set<hit> expected = bruteForceHits(items, window, 1, 99, 0);
            const std::set<hit> got = searched(top, window, 1, 99, 0);
            found += expected.size();
            // Checks one direction only: each expected hit must be present, while extra ones are
            // judged by the next loop.
            for (const hit& h : expected)
                EXPECT_TRUE(got.count(h)) << "mag " << mag << " window " << w;
            for (const hit& h : got) {
                const Rect b(std::get<2>(h), std::get<3>(h), std::get<4>(h), std::get<5>(h));
                // An extra hit is accepted only if its box comes within 8 units of the window.
                EXPECT_TRUE(rectsTouch(b, Rect(window.x1 - 8, window.y1 - 8, window.x2 + 8, window.y2 + 8)));
            }
        }
        EXPECT_GT(found, 100u) << "mag " << mag;
    }

    // A magnification past what an int holds (as a hostile file may give):
    // an arrayed element is found like a single instance.
    master("huge", Rect(0, 0, 10, 10));
    cellView* top = view("hugeTop");
    top->dbCreateInst("hierlib", "huge", "layout", Point(0, 0), R0, 1e30, "I");
    top->dbCreateArray("hierlib", "huge", "layout", Point(0, 0), R0, 1e30, 1, 1, 0, 0, "A");
    top->update(false);
    // Only the count is checked. Building hits would convert coordinates near 1e31 to int, which
    // has no defined result.
    EXPECT_EQ(top->dbFindHierOverlaps(Rect(0, 0, 100, 100), 1, false, 99, 0), 2u);
}

// Figures a refused container holds, via-only masters and a master that
// places itself.
TEST_F(searchTest, RefusedContainersViaOnlyMastersAndCycles)
{
    cellView* viaOnly = view("viaOnly");
    viaOnly->dbCreateViaInst("V1", Point(0, 0), R0);
    viaOnly->update(false);
    cellView* squeezed = view("squeezed");
    // The squatter takes order 1 before layer 1 has a container. The null getLpp(1) below confirms
    // that the container for kept was then refused, although the rectangle itself was made.
    auto* squatter = new cdb::lpp(squeezed);
    squatter->m_layer = 7;
    squatter->m_order = 1;
    ASSERT_TRUE(squeezed->addLpp(squatter, 7));
    cdb::rectangle* kept = squeezed->dbCreateRect(Rect(0, 0, 10, 10), 1, false);
    ASSERT_EQ(squeezed->getLpp(1), nullptr);
    squeezed->update(false);
    // The view's box must include figures in refused containers, or a search from above could pass
    // the view by.
    EXPECT_EQ(squeezed->bBox(), Rect(0, 0, 10, 10));
    cellView* top = view("top");
    // This shorter form takes the row step before the column step: one row, three columns 100
    // apart. The three expected hits share object and holder, so they count separately only
    // because their boxes differ.
    top->dbCreateArray("hierlib", "viaOnly", "layout", Point(0, 0), R0, 1, 1, 3, 0, 100, "V");
    top->dbCreateInst("hierlib", "squeezed", "layout", Point(1000, 0), R0, 1, "S");
    top->update(false);
    const Rect all(-5000, -5000, 5000, 5000);
    // The master has no ordinary figures, so this fails if the search skips masters that hold
    // nothing but via instances.
    EXPECT_EQ(searched(top, all, 10, 99, 0).size(), 3u);
    const std::set<hit> figures = searched(top, all, 1, 99, 0);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(std::get<0>(*figures.begin()), kept);
    dbObjList<dbObj> flat;
    EXPECT_EQ(squeezed->dbGetOverlaps(flat, all, 1, false, false, false), 1);

    // A cycle, arrayed: neither the search nor the flattening enters a
    // master already on the way down (here the searched view itself).
    cellView* loop = master("loop", Rect(0, 0, 10, 10));
    loop->dbCreateArray("hierlib", "loop", "layout", Point(0, 0), R0, 1, 3, 3, 5, 5, "self");
    loop->update(false);
    // Only the view's own rectangle is found; none of the nine elements is entered, as loop is
    // already being searched.
    EXPECT_EQ(searched(loop, all, 1, 99, 0).size(), 1u);
    EXPECT_EQ(loop->dbFindHierOverlaps(all, 1, false, 99, 0), 1u);
    cellView* outer = view("outer");
    outer->dbCreateArray("hierlib", "loop", "layout", Point(0, 0), R0, 1, 2, 1, 100, 0, "L");
    outer->update(false);
    EXPECT_EQ(searched(outer, all, 1, 99, 0).size(), 2u) << "the loop's placement of itself is not entered";
    cellView* flatLoop = view("flatLoop");
    cdb::transform identity;
    std::unique_ptr<dbObjList<dbObj>> made(loop->dbFindInstByName("self")->Flatten(flatLoop, identity, true));
    // Here the walk starts at the array, so each of the 3 x 3 elements enters loop once and gives
    // one rectangle; the array met inside is not followed again.
    EXPECT_EQ(made->count(), 9);
}

// One design of about 1e5 flattened shapes.
TEST_F(searchTest, LargeDesignMatchesTheBruteForce)
{
    designMaker maker(lib, 99, 1.0);
    cellView* top = maker.build(3, 6, 250, 6);
    const std::vector<flatItem> items = flattened(top);
    // Makes sure the random design really is large, as the comparison below would also pass on a
    // small one.
    EXPECT_GT(items.size(), 100000u);
    std::mt19937 rng(3);
    for (int w = 0; w < 6; ++w) {
        const Rect window = randomWindow(rng, 20000, w == 0 ? 40000 : 3000);
        const short layer = w % 2 ? 10 : 1;
        EXPECT_EQ(searched(top, window, layer, 99, 0), bruteForceHits(items, window, layer, 99, 0)) << w;
    }
}

// Prepared once per master; then one thread and eight give the same hits.
TEST_F(searchTest, PreparedSearchesAgreeAcrossThreads)
{
    designMaker maker(lib, 7, 1.0);
    cellView* top = maker.build(3, 4, 60, 12);
    std::set<const cellView*> views;
    std::function<void(cellView*)> collect = [&](cellView* cv) {
        // Masters are shared by many placements; stopping at a view already seen visits each just
        // once.
        if (!views.insert(cv).second)
            return;
        cdb::dbNameForEach(cv->instTable(), [&](inst* i) {
            if (i->master())
                collect(i->master());
        });
    };
    collect(top);
    size_t containers = 0;
    for (const cellView* cv : views)
        containers += cv->lpps().size() + cv->refusedLpps().size();
    cdb::treeStats stats;
    cdb::treeStatsEnable(true);
    cdb::treeStatsGet(stats, true);
    top->dbPrepareSearch();
    cdb::treeStatsGet(stats, true);
    cdb::treeStatsEnable(false);
    // One prepare per container, refused ones included. Preparing a shared master again for each
    // of its placements would push the count higher.
    EXPECT_EQ(stats[cdb::treeStats::Prepares], containers);

    std::mt19937 rng(9);
    std::vector<Rect> windows;
    for (int w = 0; w < 64; ++w)
        windows.push_back(randomWindow(rng, 6000, 2000));
    // Both vectors get their full size before any thread starts, so they never reallocate while
    // threads write to them.
    std::vector<std::set<hit>> single(windows.size()), multi(windows.size());
    for (size_t w = 0; w < windows.size(); ++w)
        single[w] = searched(top, windows[w], 1, 99, 0);
    std::vector<std::thread> threads;
    // Thread t takes windows t, t + 8, t + 16 and so on, eight of the 64 each. No two threads
    // write the same element, so no lock is needed; t is captured by value because the loop goes
    // on changing it.
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t w = t; w < windows.size(); w += 8)
                multi[w] = searched(top, windows[w], 1, 99, 0);
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(single, multi);
}

// A hierarchy far deeper than any call stack allows: preparing the searches
// walks it whole; flattening through stops 1,000 levels down with an error
// instead of running out of stack.
TEST_F(searchTest, DeepChainsNeedNoDeepStack)
{
    const int depth = 100000;
    master("c0", Rect(0, 0, 10, 10));
    // Each view places the one before it, shifted by 1 in x, so c0 lies 100,000 placements below
    // the top.
    for (int d = 1; d <= depth; ++d) {
        cellView* cv = view(testName("c", d).c_str());
        cv->dbCreateInst("hierlib", testName("c", d - 1).c_str(), "layout", Point(1, 0), R0, 1, "I");
    }
    cellView* top = lib->dbFindCellViewByName(testName("c", depth).c_str(), "layout");
    ASSERT_NE(top, nullptr);
    top->dbPrepareSearch();
    // Nothing is found because maxLevel 99 ends the search at depth 98, and the only rectangle
    // sits at the very bottom.
    EXPECT_EQ(top->dbFindHierOverlaps(Rect(-1000000, -10, 1000000, 10), 1, false, 99, 0), 0u);
    cellView* flat = view("flatChain");
    cdb::transform identity;
    std::unique_ptr<dbObjList<dbObj>> made(top->dbFindInstByName("I")->Flatten(flat, identity, true));
    EXPECT_EQ(made->count(), 0);
    const std::string said = log.all();
    EXPECT_NE(said.find("Hierarchy deeper than 1000 levels"), std::string::npos) << said;
    // Searches again from just past the first match; finding nothing shows that the error was
    // logged a single time.
    EXPECT_EQ(said.find("Hierarchy deeper", said.find("Hierarchy deeper") + 1), std::string::npos) << "said once";
    // 1,000 levels still flatten whole.
    cellView* shallow = lib->dbFindCellViewByName("c1000", "layout");
    made.reset(shallow->dbFindInstByName("I")->Flatten(flat, identity, true));
    ASSERT_EQ(made->count(), 1);
    // The 1,000 placements each add 1 to x, which moves the rectangle from 0..10 to 1000..1010.
    EXPECT_EQ(made->head()->m_obj->bBox(), Rect(1000, 0, 1010, 10));
}
