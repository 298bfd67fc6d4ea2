// What our writer writes, our reader reads back the same.

#include "oaRead.h"
#include "oaWrite.h"

#include "oaWriteScene.h"
#include "oaWriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace oaTest;

namespace {

// A reader that keeps each cell's elements and placements, and can list a
// cell flat in the scene's lines.
class oaRecorder : public oaRead {
public:
    // One element in its own cell's coordinates. flatten turns it into a line in the same layout
    // that Expected and RandomCell build, so the two sides can be compared as strings.
    struct Item {
        char kind; // 'P' polygon or rectangle, 'W' path, 'T' text
        std::string layer;
        std::vector<Pt> pts;
        int64_t width = 0, bgn = 0, end = 0;
        std::string text, props;

        Item(char k, std::string l, std::vector<Pt> p = {}) : kind(k), layer(std::move(l)), pts(std::move(p)) {}
    };
    struct Place {
        std::string cell;
        Placement t;
    };
    struct Cell {
        std::vector<Item> items;
        std::vector<Place> places;
    };

    // Keyed by cell name; the entry for the empty name takes whatever arrives before the first
    // cell. Map entries keep their address when others are added, which m_current and the
    // references in flatten rely on.
    std::map<std::string, Cell> m_cells;
    std::vector<std::string> m_layers;

    // Every element of cell as it came, one line each, unsorted.
    std::vector<std::string> lines(const std::string& cell)
    {
        std::vector<std::string> out;
        flatten(cell, [](Pt p) { return p; }, 1, out);
        return out;
    }

    // The cell that nothing places.
    std::string topCell() const
    {
        // Checks each name against the placements in all cells and returns the first in name order
        // that none uses, or an empty string if every cell is placed. The empty name is skipped
        // because it is only a holder for early elements.
        for (const auto& [name, c] : m_cells) {
            if (name.empty())
                continue;
            bool placed = false;
            for (const auto& [other, oc] : m_cells)
                for (const auto& p : oc.places)
                    placed = placed || p.cell == name;
            if (!placed)
                return name;
        }
        return {};
    }

    // f takes a point from this cell's coordinates to those of the cell first asked for, and mag
    // is the product of the magnifications on the way. A cell's own items are listed before those
    // of its placements. Placements must not form a cycle, since nothing else ends the recursion.
    void flatten(const std::string& cell, const std::function<Pt(Pt)>& f, int64_t mag, std::vector<std::string>& out)
    {
        const Cell& c = m_cells[cell];
        for (const Item& i : c.items) {
            std::vector<Pt> pts;
            for (const Pt& p : i.pts)
                pts.push_back(f(p));
            std::string line = std::string(1, i.kind) + " " + i.layer;
            // Width and extensions are lengths, so they take the magnification but not the rest of
            // the placement.
            if (i.kind == 'W')
                line += " " + std::to_string(i.width * mag) + " " + std::to_string(i.bgn * mag) + " " +
                        std::to_string(i.end * mag);
            if (i.kind == 'T')
                line += " " + i.text;
            out.push_back(line + pointText(pts) + i.props);
        }
        // A point of the placed cell goes through its own placement first and then through f. With
        // one quarter turn, mag 2 and origin (20000, 0), the point (10, 0) turns to (0, 10) and
        // lands on (20000, 20).
        for (const Place& p : c.places)
            flatten(p.cell, [f, t = p.t](Pt q) { return f(t.apply(q)); }, mag * p.t.mag, out);
    }

private:
    static std::string layerOf(unsigned layer, unsigned datatype)
    {
        return std::to_string(layer) + "/" + std::to_string(datatype);
    }
    void add(Item i) { m_current->items.push_back(std::move(i)); }
    void place(const char* cell, int64_t x, int64_t y, bool mirror, double angle, double mag)
    {
        // Placement holds whole quarter turns and whole magnifications, so both values are
        // rounded: 90 gives 1 and 450 gives 5 % 4 = 1. The angle must not be negative, since apply
        // makes no turns for a negative count.
        Placement t{mirror, int(std::lround(angle / 90)) % 4, int64_t(std::lround(mag)), {x, y}};
        m_current->places.push_back({cell, t});
    }

    void oaLayerName(const char* name, unsigned lmin, unsigned lmax, unsigned dmin, unsigned dmax) override
    {
        EXPECT_EQ(lmin, lmax);
        EXPECT_EQ(dmin, dmax);
        m_layers.push_back("L " + layerOf(lmin, dmin) + " " + name);
    }
    void oaBeginCell(const char* name) override { m_current = &m_cells[name]; }
    void oaRectangle(unsigned layer, unsigned datatype, int x, int y, unsigned w, unsigned h) override
    {
        // Widened before adding, because int plus unsigned is computed as unsigned: x = -5 with w
        // = 3 must give -2, not 4294967294.
        const int64_t x1 = int64_t(x) + w, y1 = int64_t(y) + h;
        add({'P', layerOf(layer, datatype), {{x, y}, {x1, y}, {x1, y1}, {x, y1}}});
    }
    void oaPolygon(unsigned layer, unsigned datatype, unsigned n, int* x, int* y) override
    {
        Item i{'P', layerOf(layer, datatype)};
        for (unsigned k = 0; k < n; ++k)
            i.pts.push_back({x[k], y[k]});
        add(i);
    }
    void oaPath(unsigned layer, unsigned datatype, unsigned halfwidth, int startExt, int endExt, unsigned n, int* x,
                int* y) override
    {
        Item i{'W', layerOf(layer, datatype)};
        for (unsigned k = 0; k < n; ++k)
            i.pts.push_back({x[k], y[k]});
        // The callback gives half the width, while the expected lines state the whole.
        i.width = 2 * int64_t(halfwidth);
        i.bgn = startExt;
        i.end = endExt;
        add(i);
    }
    void oaText(const char* text, unsigned textlayer, unsigned texttype, int x, int y) override
    {
        Item i{'T', layerOf(textlayer, texttype), {{x, y}}};
        i.text = text;
        add(i);
    }
    void oaProperty(const char* name, oaModalPropList* values, bool) override
    {
        // The property goes to the element added most recently, which after a repetition is its
        // last copy. On an empty cell ASSERT_FALSE returns from the callback before back() is
        // reached.
        ASSERT_FALSE(m_current->items.empty()) << "a property needs an element before it";
        std::string& props = m_current->items.back().props;
        for (auto* v = values->head; v; v = v->next) {
            props += " {" + std::string(name) + "=";
            switch (v->type) {
            case oaModalPropList::typeString: props += v->s; break;
            case oaModalPropList::typeUnsigned: props += std::to_string(v->u); break;
            case oaModalPropList::typeSigned: props += std::to_string(v->i); break;
            default: props += std::to_string(v->d); break;
            }
            props += "}";
        }
    }
    void oaPlaceCell(const char* cell, int x, int y, bool mirror, double angle, double mag) override
    {
        place(cell, x, y, mirror, angle, mag);
    }
    void oaPlaceArray(const char* cell, int x, int y, unsigned columns, unsigned rows, unsigned xSpace,
                      unsigned ySpace, bool mirror, double angle, double mag) override
    {
        oaPlaceArray(cell, x, y, columns, rows, xSpace, ySpace, 0, 0, mirror, angle, mag);
    }
    void oaPlaceArray(const char* cell, int x, int y, unsigned columns, unsigned rows, unsigned colStepX,
                      unsigned rowStepY, unsigned rowStepX, unsigned colStepY, bool mirror, double angle,
                      double mag) override
    {
        // Steps come in as unsigned but may stand for negative ones: the cast to int turns
        // 4294967291 back into -5, and the int64_t factor keeps the products from overflowing.
        for (unsigned i = 0; i < columns; ++i)
            for (unsigned j = 0; j < rows; ++j)
                place(cell, x + int64_t(i) * int(colStepX) + int64_t(j) * int(rowStepX),
                      y + int64_t(i) * int(colStepY) + int64_t(j) * int(rowStepY), mirror, angle, mag);
    }
    void oaError(const char* message) override { ADD_FAILURE() << message; }

    // Must stay declared after m_cells: members are initialized in declaration order, and this one
    // already inserts into the map.
    Cell* m_current = &m_cells[""];
};

void readBack(const std::string& file, oaRecorder& r)
{
    r.oaOpenFile(file.c_str());
    const std::string error = thrownBy([&] { r.oaRun(); });
    r.oaCloseFile();
    EXPECT_EQ(error, "no throw") << file;
}

// flatten lists items before placements while the expected lines follow the order of writing, so
// both sides are sorted. Repeated lines are kept, so the number of copies still counts.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Random elements for one cell: every shape kind, each point-list type the
// writer can choose, and repetitions whose members the test lists itself.
struct RandomCell {
    std::vector<std::string> expected;

    void write(oaWrite& w, unsigned seed, int count)
    {
        // The seed and count alone decide the elements. Values are cut down with % rather than by
        // a library distribution, whose output may differ between implementations.
        std::mt19937 rng(seed);
        // Gives -range to range inclusive: for 50, a remainder of 0 to 100 less 50.
        auto coord = [&](int range) { return int(rng() % (2u * range + 1)) - range; };
        for (int k = 0; k < count; ++k) {
            const unsigned layer = rng() % 8, datatype = rng() % 3;
            const std::string ld = std::to_string(layer) + "/" + std::to_string(datatype);
            const int x0 = coord(100000000), y0 = coord(100000000);
            std::vector<Pt> pts{{x0, y0}};
            // 0 is a rectangle, 1 a polygon, 2 and 3 a path; a polygon draw with only two points
            // also becomes a path.
            const unsigned kind = rng() % 4;
            std::vector<Pt> offsets{{0, 0}};
            if (kind == 0) {
                const unsigned wd = 1 + rng() % 1000, ht = 1 + rng() % 1000;
                w.oaWriteRectangleRecord(0x7f, layer, datatype, x0, y0, wd, ht);
                const unsigned nx = 2 + rng() % 3, ny = 2 + rng() % 3, sx = rng() % 5000, sy = rng() % 5000;
                w.oaWriteRepetition1(nx, ny, sx, sy);
                // The loops produce (0, 0) themselves at i = j = 0, so the starting entry would
                // count twice.
                offsets.clear();
                for (unsigned i = 0; i < nx; ++i)
                    for (unsigned j = 0; j < ny; ++j)
                        offsets.push_back({int64_t(i) * sx, int64_t(j) * sy});
                for (const Pt& o : offsets)
                    expected.push_back("P " + ld +
                                       pointText({{x0 + o.x, y0 + o.y},
                                                  {x0 + o.x + wd, y0 + o.y},
                                                  {x0 + o.x + wd, y0 + o.y + ht},
                                                  {x0 + o.x, y0 + o.y + ht}}));
                continue;
            }
            // A walk of axis steps (one style alternates them), diagonal steps or
            // free steps, closed as a polygon or left open as a path.
            const unsigned style = rng() % 4, n = 2 + rng() % 12;
            for (unsigned i = 1; i < n; ++i) {
                // Between 1 and 10001, so axis and diagonal steps are never empty.
                const int d = 1 + coord(5000) + 5000;
                const int e = (rng() % 2) ? d : -d;
                Pt p = pts.back();
                switch (style) {
                case 0: (i % 2) ? p.x += e : p.y += e; break;
                case 1: (rng() % 2) ? p.x += e : p.y += e; break;
                case 2: p.x += e, p.y += (rng() % 2) ? d : -d; break;
                default: p.x += coord(5000), p.y += coord(5000); break;
                }
                pts.push_back(p);
            }
            Outline o(pts);
            if (kind == 1 && n >= 3) {
                // With n even the last step runs along x, so moving the last point to the first x
                // leaves only axis edges: (0,0) (5,0) (5,3) (3,3) ends in (0,3) instead. The
                // arrays and pts must change together, as one is written and the other expected.
                if (style == 0 && n % 2 == 0)
                    o.x.back() = o.x.front(), pts.back().x = pts.front().x; // close along an axis
                w.oaWritePolygonRecord(0x3b, layer, datatype, o.n(), o.x.data(), o.y.data());
                expected.push_back("P " + ld + pointText(pts));
            } else {
                const unsigned hw = rng() % 100;
                // About a third of the paths get a start extension equal to the half-width, which
                // independent random values would seldom hit.
                const int s = int(rng() % 3) == 0 ? int(hw) : coord(50), t = coord(50);
                w.oaWritePathRecord(0xff, layer, datatype, hw, s, t, o.n(), o.x.data(), o.y.data());
                // Entries are steps from the previous copy, not positions, and the first is zero
                // for the original. Steps of 0, 5 and -2 put the copies at 0, 5 and 3, which is
                // the sum the loop below keeps in at.
                int dx[] = {0, coord(9000), coord(9000)}, dy[] = {0, coord(9000), coord(9000)};
                w.oaWriteRepetition10(3, dx, dy);
                Pt at{0, 0};
                for (int i = 0; i < 3; ++i) {
                    at = {at.x + dx[i], at.y + dy[i]};
                    expected.push_back("W " + ld + " " + std::to_string(2 * hw) + " " + std::to_string(s) + " " +
                                       std::to_string(t) + pointText(shifted(pts, at)));
                }
            }
        }
    }
};

} // namespace

TEST(oaRoundTrip, SceneReadsBackFlat)
{
    for (bool blocks : {false, true}) {
        const std::string file = tempPath(blocks ? "blocks.oas" : "plain.oas");
        Expected e;
        {
            oaWrite w;
            w.m_tableOffsetsInEnd = blocks;
            w.oaOpenFile(file.c_str());
            writeScene(w, blocks, e);
            w.oaCloseFile();
        }
        oaRecorder r;
        readBack(file, r);
        ASSERT_EQ(r.topCell(), "top") << "blocks " << blocks;
        std::vector<std::string> got = r.lines("top");
        got.insert(got.end(), r.m_layers.begin(), r.m_layers.end());
        // Points are compared as written, without canonical, so the start vertex and direction
        // must survive too.
        EXPECT_EQ(sorted(got), sorted(e.lines)) << "blocks " << blocks;
    }
}

TEST(oaRoundTrip, RandomElementsExactly)
{
    // Enough bytes to cross the compressed blocks' staging several times.
    for (bool blocks : {false, true}) {
        const std::string file = tempPath(blocks ? "blocks.oas" : "plain.oas");
        RandomCell cell;
        {
            oaWrite w;
            w.oaOpenFile(file.c_str());
            w.oaWriteHeader();
            w.oaWriteStartRecord(0.001);
            w.oaWriteCellRefRecord("random", 0);
            w.oaWriteCellRecord(0);
            if (blocks)
                w.oaStartCBlock();
            // Both passes use the same seed, so a failure in only one of them points to the
            // blocks.
            cell.write(w, 11, 8000);
            if (blocks)
                w.oaEndCBlock();
            w.oaWriteEndRecord();
            w.oaCloseFile();
        }
        oaRecorder r;
        readBack(file, r);
        const auto got = sorted(r.lines("random"));
        const auto want = sorted(cell.expected);
        // The loop indexes want by the size of got, so the sizes must match first; going line by
        // line then reports the first difference instead of two huge lists.
        ASSERT_EQ(got.size(), want.size()) << "blocks " << blocks;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "blocks " << blocks << ", line " << i;
    }
}
