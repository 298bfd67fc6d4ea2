#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db_CellView.h"
#include "db_FigureBatch.h"
#include "db_KdTree.h"
#include "db_Line.h"
#include "db_Lpp.h"

namespace {

using cdb::cellView;
using cdb::Rect;

struct figure {
    std::vector<int> xs, ys;
};

// Outlines as a check's markers have them: boxes begun along x or along y,
// boxes squeezed to a segment, slanted quadrilaterals, triangles, pentagons
// and two-point lines.
std::vector<figure> mixedFigures(std::mt19937& rng, int n)
{
    std::uniform_int_distribution<int> pos(-50000, 50000), size(0, 400), kind(0, 6);
    std::vector<figure> out;
    for (int i = 0; i < n; ++i) {
        const int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
        switch (kind(rng)) {
        case 0: out.push_back({{x, x + w, x + w, x}, {y, y, y + h, y + h}}); break;
        case 1: out.push_back({{x + w, x + w, x, x}, {y + h, y, y, y + h}}); break;
        case 2: out.push_back({{x, x, x + w, x + w}, {y, y, y, y}}); break;
        case 3: out.push_back({{x, x + w, x + w + 7, x + 3}, {y, y + 1, y + h, y + h + 2}}); break;
        case 4: out.push_back({{x, x + w, x}, {y, y, y + h + 1}}); break;
        case 5: out.push_back({{x, x + w, x + w, x + 3, x}, {y, y, y + h, y + h + 5, y + 2}}); break;
        default: out.push_back({{x, x + w}, {y, y + h}}); break;
        }
    }
    return out;
}

// What a search shows of an object.
std::string describe(const cdb::dbObj* o)
{
    const Rect b = o->bBox();
    std::string s = std::string(o->objName()) + " " + std::to_string(static_cast<const cdb::shape*>(o)->layer()) +
                    " [" + std::to_string(b.x1) + " " + std::to_string(b.y1) + " " + std::to_string(b.x2) + " " +
                    std::to_string(b.y2) + "] props " + std::to_string(o->m_propIndex);
    if (cdb::Point* pts = o->ptlist()) {
        for (unsigned i = 0; i < o->nPoints(); ++i)
            s += " " + std::to_string(pts[i].x) + "," + std::to_string(pts[i].y);
        delete[] pts;
    }
    if (std::string(o->objName()) == "LINE")
        s += " width " + std::to_string(static_cast<const cdb::line*>(o)->width());
    return s;
}

// The layer's index walked in order, and the hits of windows large and
// small in the order the search gives them.
std::vector<std::string> viewOf(cellView& cv, short layer)
{
    std::vector<std::string> out;
    cdb::lpp* l = cv.getLpp(layer);
    out.push_back("count " + std::to_string(l->m_count) + " extent " + std::to_string(l->m_maxExtent) + " box " +
                  std::to_string(l->m_bBox.x1) + " " + std::to_string(l->m_bBox.y1) + " " +
                  std::to_string(l->m_bBox.x2) + " " + std::to_string(l->m_bBox.y2) + " view " +
                  std::to_string(cv.bBox().x1) + " " + std::to_string(cv.bBox().y2));
    cdb::kdtree::iterator it(l->m_tree);
    while (cdb::dbObj* o = it.next())
        out.push_back(describe(o));
    for (const Rect& q : {Rect(-60000, -60000, 60000, 60000), Rect(0, 0, 3000, 3000), Rect(-100, -40000, 100, 40000)}) {
        out.push_back("window");
        dbObjList<cdb::dbObj> hits;
        l->dbGetOverlaps(&hits, q, 0);
        for (cdb::dbObj* o : hits)
            out.push_back(describe(o));
    }
    return out;
}

} // namespace

// Figures made in bulk (room taken in order, objects written on four
// threads, filed at once) leave the view as the calls one by one do: the
// same objects in the index's order, the same hits in the same order, the
// same layer and view boxes, count and largest extent. Into a fresh index,
// after a build, and in level mode, where the index files them as it goes.
TEST(figureBatch, bulkFiguresLeaveTheViewAsTheCallsOneByOne)
{
    constexpr short layer = 4082;
    for (const char* scenario : {"fresh", "built", "levels"}) {
        SCOPED_TRACE(scenario);
        std::mt19937 rng(7);
        const std::vector<figure> before = mixedFigures(rng, 700), batch = mixedFigures(rng, 5000);
        cellView one, bulk;
        for (cellView* cv : {&one, &bulk}) {
            if (std::string(scenario) == "fresh")
                continue;
            for (figure f : before)
                cv->dbCreatePolygon(f.xs.data(), f.ys.data(), unsigned(f.xs.size()), layer, false);
            cv->update(false);
            cv->getLpp(layer)->m_tree->setLevelMode(std::string(scenario) == "levels");
        }
        for (figure f : batch) {
            cdb::dbObj* made = nullptr;
            if (f.xs.size() == 2) {
                cdb::line* l = one.dbCreateLine(f.xs.data(), f.ys.data(), 2, layer);
                l->width(4);
                made = l;
            } else {
                made = one.dbCreatePolygon(f.xs.data(), f.ys.data(), unsigned(f.xs.size()), layer, false);
            }
            made->m_propIndex = 3;
        }

        cdb::figureBatch b(&bulk, layer);
        for (const figure& f : batch)
            EXPECT_EQ(b.take(f.xs.data(), f.ys.data(), unsigned(f.xs.size())), size_t(&f - batch.data()));
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (size_t i = t; i < batch.size(); i += 4) {
                    b.build(i, batch[i].xs.data(), batch[i].ys.data(), unsigned(batch[i].xs.size()), 3);
                    if (batch[i].xs.size() == 2)
                        static_cast<cdb::line*>(b.figure(i))->width(4);
                }
            });
        for (std::thread& t : threads)
            t.join();
        b.file();
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(bulk.getLpp(layer)->m_tree->levels().size(), one.getLpp(layer)->m_tree->levels().size());
        EXPECT_EQ(bulk.getLpp(layer)->m_tree->pendingCount(), one.getLpp(layer)->m_tree->pendingCount());
        EXPECT_EQ(viewOf(bulk, layer), viewOf(one, layer));
    }
}

// A batch dropped before it is filed gives back its room and objects, built
// or not, and leaves the view untouched.
TEST(figureBatch, unfiledFiguresAreGivenBack)
{
    cellView cv;
    int xs[] = {0, 10, 10, 0}, ys[] = {0, 0, 5, 5}, sx[] = {0, 10, 13}, sy[] = {0, 1, 9};
    {
        cdb::figureBatch b(&cv, 9);
        b.take(xs, ys, 4);
        b.take(sx, sy, 3);
        b.take(xs, ys, 2);
        b.build(1, sx, sy, 3);
    }
    EXPECT_EQ(cv.getLpp(9), nullptr);

    // The next batches on this thread take the dropped ones' lists: emptied,
    // so that only their own figures are filed.
    for (int round = 0; round < 3; ++round) {
        cdb::figureBatch next(&cv, 9);
        EXPECT_EQ(next.size(), 0u);
        next.reserve(2);
        EXPECT_EQ(next.take(xs, ys, 4), 0u);
        next.build(0, xs, ys, 4);
        next.file();
        ASSERT_NE(cv.getLpp(9), nullptr);
        EXPECT_EQ(cv.getLpp(9)->m_count, round + 1);
        EXPECT_EQ(cv.getLpp(9)->m_bBox, Rect(0, 0, 10, 5));
        EXPECT_EQ(cv.bBox(), Rect(0, 0, 10, 5));
    }
}
