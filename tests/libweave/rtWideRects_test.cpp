// Wide metal near a rectangle: the table's width rows, boxes that add
// nothing, merged narrow rectangles, and random regions against a brute
// force over every rectangle of the compressed grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "rtBoxTree.h"
#include "rtTech.h"
#include "rtWideRects.h"
#include "rt_gridtech.h"

using cdb::Rect;

namespace {

// Widths 0, 150, 400: a box up to 150 wide is wide above 150, up to 400 above 400.
rtLayer wideTableLayer(std::vector<int> widths = {0, 150, 400})
{
    rtLayer l;
    l.m_width = 100;
    l.m_spacing = 100;
    l.m_tableLengths = {0, 500};
    l.m_tableWidths = widths;
    l.m_tableSpacings.assign(widths.size() * 2, 100);
    return l;
}

bool covered(const std::vector<Rect>& rects, int64_t x, int64_t y)
{
    for (const Rect& r : rects)
        if (r.x1 <= x && x < r.x2 && r.y1 <= y && y < r.y2)
            return true;
    return false;
}

// Every maximal rectangle of the union of box and the rects clipped to the
// search window whose sides exceed t and that overlaps box, by trying every
// rectangle between the region's edges.
std::vector<Rect> bruteWide(const std::vector<Rect>& rects, const Rect& box, int64_t t, int64_t reach)
{
    const Rect win(int(box.x1 - reach), int(box.y1 - reach), int(box.x2 + reach), int(box.y2 + reach));
    std::vector<Rect> kept{box};
    for (const Rect& r : rects)
        if (r.x1 < win.x2 && win.x1 < r.x2 && r.y1 < win.y2 && win.y1 < r.y2)
            kept.push_back(Rect(std::max(r.x1, win.x1), std::max(r.y1, win.y1), std::min(r.x2, win.x2),
                                std::min(r.y2, win.y2)));
    std::vector<int> xs, ys;
    for (const Rect& r : kept) {
        xs.insert(xs.end(), {r.x1, r.x2});
        ys.insert(ys.end(), {r.y1, r.y2});
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto full = [&](size_t a, size_t b, size_t c, size_t d) {
        for (size_t i = a; i < b; ++i)
            for (size_t j = c; j < d; ++j)
                if (!covered(kept, xs[i], ys[j]))
                    return false;
        return true;
    };
    std::vector<Rect> out;
    for (size_t a = 0; a < xs.size(); ++a)
        for (size_t b = a + 1; b < xs.size(); ++b)
            for (size_t c = 0; c < ys.size(); ++c)
                for (size_t d = c + 1; d < ys.size(); ++d) {
                    if (xs[b] - xs[a] <= t || ys[d] - ys[c] <= t || !full(a, b, c, d))
                        continue;
                    if (!(xs[a] < box.x2 && box.x1 < xs[b] && ys[c] < box.y2 && box.y1 < ys[d]))
                        continue;
                    const bool grows = (a > 0 && full(a - 1, a, c, d)) || (b + 1 < xs.size() && full(b, b + 1, c, d))
                        || (c > 0 && full(a, b, c - 1, c)) || (d + 1 < ys.size() && full(a, b, d, d + 1));
                    if (!grows)
                        out.push_back(Rect(xs[a], ys[c], xs[b], ys[d]));
                }
    return out;
}

bool before(const Rect& a, const Rect& b)
{
    if (a.x1 != b.x1)
        return a.x1 < b.x1;
    if (a.x2 != b.x2)
        return a.x2 < b.x2;
    return a.y1 < b.y1;
}

} // namespace

TEST(rtWideRects, cases)
{
    const Rect wire(0, 0, 1000, 100);
    const struct {
        const char* name;
        std::vector<int> widths;
        std::vector<Rect> rects;
        Rect box;
        std::vector<Rect> want;
    } cases[] = {
        {"two narrow side by side", {0, 150, 400}, {wire, Rect(0, 100, 1000, 200)}, wire, {Rect(0, 0, 1000, 200)}},
        {"the other one as box", {0, 150, 400}, {wire, Rect(0, 100, 1000, 200)}, Rect(0, 100, 1000, 200),
         {Rect(0, 0, 1000, 200)}},
        {"one width row", {0}, {wire, Rect(0, 100, 1000, 200)}, wire, {}},
        {"box wider than the last width", {0, 150, 400}, {Rect(0, 0, 1000, 500), Rect(0, 500, 1000, 1000)},
         Rect(0, 0, 1000, 500), {}},
        {"box inside a wide rectangle", {0, 150, 400}, {Rect(0, 0, 1000, 1000)}, wire, {}},
        {"box touching nothing", {0, 150, 400}, {Rect(0, 500, 1000, 700)}, wire, {}},
        {"exactly T is not wide", {0, 150, 400}, {wire, Rect(0, 100, 1000, 150)}, wire, {}},
        {"T + 1 is wide", {0, 150, 400}, {wire, Rect(0, 100, 1000, 151)}, wire, {Rect(0, 0, 1000, 151)}},
        {"box inside two rectangles", {0, 150, 400}, {Rect(0, 0, 1000, 200), Rect(0, 0, 200, 1000)},
         Rect(100, 100, 200, 200), {}},
        // An L of two wide arms and a box filling part of its inner corner;
        // the arms are cut 501 (the table's last run length + 1) beyond the box.
        {"corner", {0, 150, 400}, {Rect(0, 0, 1000, 200), Rect(0, 0, 200, 1000)}, Rect(150, 150, 250, 250),
         {Rect(0, 0, 200, 751), Rect(0, 0, 250, 250), Rect(0, 0, 751, 200)}},
    };
    for (const auto& c : cases) {
        std::vector<Rect> out{Rect(1, 2, 3, 4)};
        rtWideRects(wideTableLayer(c.widths), c.rects, c.box, out);
        EXPECT_EQ(out, c.want) << c.name;
    }
}

// Random regions of narrow and wide rectangles: the result equals a brute
// force over every rectangle between the region's edges, in the stated order,
// and the same on eight threads at once.
TEST(rtWideRects, matchesBruteForce)
{
    const rtLayer l = wideTableLayer();
    std::mt19937 rng(9110);
    std::uniform_int_distribution<int> pos(0, 40), size(1, 30);
    struct Case {
        std::vector<Rect> rects;
        Rect box;
        std::vector<Rect> want;
    };
    std::vector<Case> cases;
    int nonEmpty = 0;
    for (int round = 0; round < 300; ++round) {
        Case c;
        const int n = 2 + round % 6;
        for (int k = 0; k < n; ++k) {
            const int x = pos(rng) * 25, y = pos(rng) * 25;
            c.rects.push_back(Rect(x, y, x + size(rng) * 25, y + size(rng) * 10));
        }
        c.box = c.rects[size_t(round) % c.rects.size()];
        const int64_t side = std::min(c.box.x2 - c.box.x1, c.box.y2 - c.box.y1);
        const int64_t t = side <= 150 ? 150 : side <= 400 ? 400 : -1;
        std::vector<Rect> out;
        rtWideRects(l, c.rects, c.box, out);
        if (t >= 0) {
            bool adds = false;
            for (const Rect& r : c.rects)
                adds = adds
                    || (r.x1 <= c.box.x2 && c.box.x1 <= r.x2 && r.y1 <= c.box.y2 && c.box.y1 <= r.y2
                        && !(r.x1 <= c.box.x1 && r.x2 >= c.box.x2 && r.y1 <= c.box.y1 && r.y2 >= c.box.y2));
            if (adds)
                c.want = bruteWide(c.rects, c.box, t, 501);
            std::sort(c.want.begin(), c.want.end(), before);
        }
        EXPECT_EQ(out, c.want) << "round " << round;
        EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), before));
        nonEmpty += !out.empty();
        cases.push_back(c);
    }
    EXPECT_GT(nonEmpty, 25);
    std::vector<std::thread> workers;
    std::vector<int> wrong(8, 0);
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            std::vector<Rect> out;
            for (size_t k = size_t(w); k < cases.size(); k += 8) {
                rtWideRects(l, cases[k].rects, cases[k].box, out);
                wrong[size_t(w)] += out != cases[k].want;
            }
        });
    for (std::thread& th : workers)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Random sets of a net's metal, hostile ones among them (corners given in
// reverse, boxes of no width, one box over everything, repeats, metal just
// inside and just outside the reach): asked through the index, around
// every rectangle and around boxes of no one's, the answer is the plain
// scan's; and rtWideParts on parts large enough for its index is the
// part-by-part loop it replaces.
TEST(rtWideRects, indexAnswersAsTheScan)
{
    const rtLayer l = wideTableLayer();
    std::mt19937 rng(4242);
    size_t found = 0;
    for (int round = 0; round < 40; ++round) {
        const int n = 20 + int(rng() % 200);
        const int span = 200 + int(rng() % 4000);
        std::vector<Rect> rects;
        for (int k = 0; k < n; ++k) {
            const int x = int(rng() % unsigned(span)) * 5, y = int(rng() % unsigned(span)) * 5;
            const int w = 20 + int(rng() % 60) * 5, h = 20 + int(rng() % 60) * 5;
            switch (rng() % 10) {
            case 0: rects.push_back(Rect(x + w, y + h, x, y)); break; // corners reversed
            case 1: rects.push_back(Rect(x, y, x, y + h)); break;     // no width
            case 2: rects.push_back(rects.empty() ? Rect(x, y, x + w, y + h) : rects[rng() % rects.size()]); break;
            default: rects.push_back(Rect(x, y, x + w, y + h));
            }
        }
        if (round % 5 == 0)
            rects.push_back(Rect(-100, -100, span * 5 + 400, span * 5 + 400));
        // Metal one unit inside and one unit outside the reach (501) of the
        // first box: only the first may count.
        const Rect& a = rects.front();
        rects.push_back(Rect(a.x2 + 500, a.y1, a.x2 + 900, a.y2));
        rects.push_back(Rect(a.x1 - 901, a.y1, a.x1 - 501, a.y2));
        std::vector<Rect> boxes = rects;
        for (int k = 0; k < 20; ++k) {
            const int x = int(rng() % unsigned(span)) * 5, y = int(rng() % unsigned(span)) * 5;
            boxes.push_back(Rect(x, y, x + 100, y + 100));
        }
        boxes.push_back(Rect(span * 5, span * 5, 0, 0)); // reversed over everything
        rtBoxTree near;
        rtWideRectsIndex(rects, near);
        std::vector<Rect> want, got;
        for (const Rect& box : boxes) {
            rtWideRects(l, rects, box, want);
            got.assign(1, Rect(1, 2, 3, 4));
            rtWideRects(l, rects, near, box, got);
            ASSERT_EQ(got, want) << "round " << round;
            found += want.size();
        }

        // The loop over parts as it was: each rectangle asked against its
        // whole part, each wide rectangle kept once per part in first-found
        // order.
        std::vector<int> ids;
        for (size_t k = 0; k < rects.size(); ++k)
            ids.push_back(k % 9 == 8 ? -1 : int(rng() % 3));
        std::vector<Rect> wantRects;
        std::vector<int> wantIds;
        for (int id = 0; id < 3; ++id) {
            std::vector<Rect> part;
            for (size_t k = 0; k < rects.size(); ++k)
                if (ids[k] == id)
                    part.push_back(rects[k]);
            if (part.size() < 2)
                continue;
            const size_t start = wantRects.size();
            for (const Rect& r : part) {
                rtWideRects(l, part, r, want);
                for (const Rect& w : want)
                    if (std::find(wantRects.begin() + ptrdiff_t(start), wantRects.end(), w) == wantRects.end()) {
                        wantRects.push_back(w);
                        wantIds.push_back(id);
                    }
            }
        }
        std::vector<Rect> gotRects;
        std::vector<int> gotIds;
        rtWideParts(l, rects, ids, gotRects, gotIds);
        ASSERT_EQ(gotRects, wantRects) << "round " << round;
        ASSERT_EQ(gotIds, wantIds) << "round " << round;
    }
    // The sets are dense enough that wide metal is found often.
    EXPECT_GT(found, 200u);
}

// A box inside wide metal, where only a rectangle given with its corners
// reversed meets the box without holding it: the scan then measures the
// wide metal, and so must the index, which files that rectangle by its
// corners put in order.
TEST(rtWideRects, indexKeepsReversedRectanglesThatDecide)
{
    const rtLayer l = wideTableLayer();
    const Rect box(100, 100, 150, 150);
    const std::vector<Rect> rects = {Rect(0, 0, 2000, 2000), box, Rect(140, 140, 110, 110)};
    std::vector<Rect> want, got;
    rtWideRects(l, rects, box, want);
    ASSERT_FALSE(want.empty());
    rtBoxTree near;
    rtWideRectsIndex(rects, near);
    rtWideRects(l, rects, near, box, got);
    EXPECT_EQ(got, want);
}
