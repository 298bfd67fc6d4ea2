#pragma once

// A generated design in the manner of a 45 nm standard-cell library, made
// in code with no outside data, for the detail router's tests and its
// benchmark in contest terms: 2000 database units a micron on a 0.005 um
// manufacturing grid; ten routing layers of four pitches (M1 horizontal,
// then alternating); plain spacing on M1 alone, spacing tables by parallel
// run length on M2 to M10, end-of-line rules on M2 to M6, minimum areas on
// every layer; cut spacing and default vias whose pads enclose their cuts
// on two sides only. Cells INV, NAND2, NOR2 and DFF carry pins of two or
// three rectangles on M1, 13 grid steps wide and off the routing tracks, and
// metal of their own (blockages) beside them; the fillers FILL1, FILL2 and
// FILL4 close every row. Rows alternate R0 and MX so that the M1 rails of
// VDD and VSS are shared; the special nets VDD and VSS own the rails, M10
// stripes and the via stacks from the stripes down to the rails.
// Deterministic for a seed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "db_View.h"

#include "../../examples/example_CellView.h"

namespace rtStdCell {

constexpr int kDbu = 2000;
// Manufacturing grid: 0.005 um.
constexpr int kGrid = 10;
constexpr int kSite = 380;
constexpr int kRow = 2800;
// Half the height of an M1 rail.
constexpr int kRailHalf = 170;
// The margin between the die and the rows, in each direction.
constexpr int kMarginX = 10 * kSite;
constexpr int kMarginY = kRow;
// The distance between stripe pairs, and between a pair's two stripes.
constexpr int kStripeStep = 120000;
constexpr int kStripeGap = 6400;

// One routing layer of the technology, in database units.
struct metalRule {
    const char* name;
    int pitch, width, spacing;
    // Spacing table: two lengths (the first 0), two widths (the first 0),
    // the entry for the wide and long pair (the others are tableLow).
    int tableLength, tableWidth, tableLow, tableHigh;
    int eolSpace, eolWidth, eolWithin;
    int minArea;
};

// Widths and spacings: M1 0.065 um, M2-M3 0.07, M4-M6 0.14, M7-M8 0.4,
// M9-M10 0.8; areas 0.0175, 0.02, 0.05, 0.2 and 0.6 square um.
inline const std::vector<metalRule>& metals()
{
    static const std::vector<metalRule> m = {
        {"M1", 280, 130, 130, 0, 0, 0, 0, 0, 0, 0, 70000},
        {"M2", 280, 140, 0, 440, 200, 140, 200, 180, 180, 50, 80000},
        {"M3", 280, 140, 0, 440, 200, 140, 200, 180, 180, 50, 80000},
        {"M4", 560, 280, 0, 1000, 400, 280, 400, 360, 360, 100, 200000},
        {"M5", 560, 280, 0, 1000, 400, 280, 400, 360, 360, 100, 200000},
        {"M6", 560, 280, 0, 1000, 400, 280, 400, 360, 360, 100, 200000},
        {"M7", 1600, 800, 0, 3000, 1000, 800, 1000, 0, 0, 0, 800000},
        {"M8", 1600, 800, 0, 3000, 1000, 800, 1000, 0, 0, 0, 800000},
        {"M9", 3200, 1600, 0, 6000, 2000, 1600, 2000, 0, 0, 0, 2400000},
        {"M10", 3200, 1600, 0, 6000, 2000, 1600, 2000, 0, 0, 0, 2400000},
    };
    return m;
}

// Cut k (V1..V9) joins metal k-1 and k (0-based): its half size and spacing.
inline int cutHalf(int k) { return k < 3 ? 70 : k < 6 ? 140 : 400; }
inline int cutSpacing(int k) { return k < 3 ? 160 : k < 6 ? 320 : 880; }

// prefix followed by k (joined so that g++ 12 sees no overlapping copy).
inline std::string numbered(const char* prefix, long long k)
{
    std::string s(prefix);
    s += std::to_string(k);
    return s;
}

inline short metalNum(int k) { return short(k + 1); }
inline short cutNum(int k) { return short(41 + k); }

inline cdb::cellView* newView(cdb::library* lib, const char* name)
{
    cdb::cellView* cv = example::newCellView(lib, name);
    cv->m_dbuPerUU = lib->m_dbuPerUU;
    return cv;
}

inline void makeTech(cdb::library* lib)
{
    cdb::techFile* t = lib->tech();
    lib->m_dbuPerUU = kDbu;
    t->m_mfgGrid = 0.005;
    for (int k = 0; k < int(metals().size()); ++k) {
        const metalRule& m = metals()[size_t(k)];
        const short n = metalNum(k);
        for (const auto& [num, purpose] : {std::pair<short, const char*>{short(n + 10), "pin"},
                                           std::pair<short, const char*>{short(n + 20), "boundary"},
                                           std::pair<short, const char*>{n, "net"}}) {
            t->setLayerName(num, m.name);
            t->setLayerPurpose(num, purpose);
            t->layerTable(num).m_defined = true;
        }
        t->setLayerType(n, ROUTING);
        t->setLayerDir(n, k % 2 == 0 ? HORIZONTAL : VERTICAL);
        t->setLayerPitch(n, m.pitch);
        t->setLayerOffset(n, m.pitch / 2);
        t->setLayerWidth(n, m.width);
        t->setLayerSpacing(n, m.spacing);
        t->setLayerArea(n, m.minArea);
        if (m.tableLength > 0)
            t->setLayerSpacingTable(n, {0, m.tableLength}, {0, m.tableWidth},
                                    {m.tableLow, m.tableLow, m.tableLow, m.tableHigh});
        if (m.eolSpace > 0)
            t->setLayerEolSpacing(n, m.eolSpace, m.eolWidth, m.eolWithin);
    }
    for (int k = 0; k + 1 < int(metals().size()); ++k) {
        const short cut = cutNum(k);
        const std::string name = numbered("V", k + 1);
        t->setLayerName(cut, name.c_str());
        t->setLayerPurpose(cut, "drawing");
        t->layerTable(cut).m_defined = true;
        t->setLayerType(cut, CUT);
        t->setLayerSpacing(cut, cutSpacing(k));
        // The pads must cover the cut.
        t->setLayerEnc(metalNum(k), cut, 0, false);
        t->setLayerEnc(metalNum(k + 1), cut, 0, false);
        // The default via: each pad as wide as its wire across the wire's
        // direction, past the cut along it.
        const int c = cutHalf(k);
        auto pad = [&](int z) {
            const int across = std::max(c, metals()[size_t(z)].width / 2);
            const int along = c + std::max(70, metals()[size_t(z)].width / 8);
            return z % 2 == 0 ? cdb::Rect(-along, -across, along, across) : cdb::Rect(-across, -along, across, along);
        };
        auto* v = new cdb::via(numbered("VIA", k + 1).c_str());
        v->addViaLayer(metalNum(k), pad(k));
        v->addViaLayer(cut, cdb::Rect(-c, -c, c, c));
        v->addViaLayer(metalNum(k + 1), pad(k + 1));
        v->setViaDefault(true);
        lib->addVia(v, true);
        // The power stack's via: square pads of enough area on both sides
        // (on M1 as high as the rail allows).
        auto square = [&](int z) {
            if (z == 0)
                return cdb::Rect(-150, -85, 150, 85);
            const int h = z < 6 ? 240 : z < 8 ? 500 : 800;
            return cdb::Rect(-h, -h, h, h);
        };
        auto* p = new cdb::via(numbered("PVIA", k + 1).c_str());
        p->addViaLayer(metalNum(k), square(k));
        p->addViaLayer(cut, cdb::Rect(-c, -c, c, c));
        p->addViaLayer(metalNum(k + 1), square(k + 1));
        p->setViaDefault(false);
        lib->addVia(p, true);
    }
}

struct rect {
    int x1, y1, x2, y2;
};
// Fixed-size records: tables of them need no heap.
struct cellPin {
    const char* name;
    int count;
    rect rects[3];
};
struct cellDef {
    const char* name;
    int sites;
    int inputCount;
    cellPin inputs[2];
    cellPin output;
    int blockageCount;
    rect blockages[3];
};

// The logic cells; every pin rectangle is 130 units (13 grid steps) wide.
constexpr int kLogicCells = 4;
inline const cellDef* logicCells()
{
    static const cellDef c[kLogicCells] = {
        {"INV", 3, 1, {{"A", 2, {{150, 700, 280, 1900}, {150, 1250, 410, 1380}}}},
         {"Y", 3, {{810, 400, 940, 2400}, {680, 400, 940, 530}, {680, 2270, 940, 2400}}}, 0, {}},
        {"NAND2", 4, 2,
         {{"A", 2, {{150, 700, 280, 1900}, {150, 1250, 410, 1380}}}, {"B", 2, {{570, 700, 700, 1900}, {570, 900, 830, 1030}}}},
         {"Y", 3, {{1240, 400, 1370, 2400}, {1100, 400, 1370, 530}, {1100, 2270, 1370, 2400}}},
         1, {{440, 2100, 960, 2250}}},
        {"NOR2", 4, 2,
         {{"A", 2, {{150, 700, 280, 1900}, {150, 1250, 410, 1380}}}, {"B", 2, {{570, 700, 700, 1900}, {570, 1500, 830, 1630}}}},
         {"Y", 2, {{1240, 400, 1370, 2400}, {1100, 1500, 1370, 1630}}},
         1, {{440, 300, 960, 450}}},
        {"DFF", 10, 2,
         {{"D", 2, {{150, 700, 280, 1900}, {150, 1000, 410, 1130}}},
          {"CK", 3, {{700, 600, 830, 2000}, {700, 1700, 960, 1830}, {570, 600, 830, 730}}}},
         {"Q", 2, {{3290, 400, 3420, 2400}, {3150, 1200, 3420, 1330}}},
         3, {{1200, 500, 2800, 650}, {1200, 2100, 2800, 2250}, {1900, 800, 2030, 1900}}},
    };
    return c;
}

inline void port(cdb::cellView* cv, const char* name, db_PinDirection dir, const rect* rects, int count, int use)
{
    cdb::net* n = cv->dbCreateNet(name);
    n->setUse(use);
    cdb::pin* p = cv->dbCreatePin(name, n, dir);
    for (int k = 0; k < count; ++k) {
        const rect& r = rects[k];
        cdb::rectangle* s = cv->dbCreateRect(cdb::Rect(r.x1, r.y1, r.x2, r.y2), metalNum(0), false);
        s->setNet(n, false);
        cv->dbCreatePort(p, reinterpret_cast<cdb::shape*>(s));
    }
}

// A master: boundary, rails as the VSS and VDD pins, and the cell's own
// pins and blockages (a filler: none).
inline void makeCell(cdb::library* lib, const char* name, int sites, const cellDef* def)
{
    cdb::cellView* cv = newView(lib, name);
    const int w = sites * kSite;
    cv->dbCreateRect(cdb::Rect(0, 0, w, kRow), cdb::cellView::boundaryLayer, false);
    const rect vss{0, -kRailHalf, w, kRailHalf}, vdd{0, kRow - kRailHalf, w, kRow + kRailHalf};
    port(cv, "VSS", INOUT, &vss, 1, 3);
    port(cv, "VDD", INOUT, &vdd, 1, 4);
    if (def) {
        for (int k = 0; k < def->inputCount; ++k)
            port(cv, def->inputs[k].name, INPUT, def->inputs[k].rects, def->inputs[k].count, 0);
        port(cv, def->output.name, OUTPUT, def->output.rects, def->output.count, 0);
        for (int k = 0; k < def->blockageCount; ++k) {
            const rect& r = def->blockages[k];
            cv->dbCreateRect(cdb::Rect(r.x1, r.y1, r.x2, r.y2), metalNum(0), false);
        }
    }
    cv->dbAddProp("class", "CORE");
    cv->update(false);
}

struct design {
    cdb::library* lib = nullptr;
    cdb::cellView* top = nullptr;
    cdb::Rect die;
    int rows = 0;
    int nets = 0;

    design() = default;
    design(const design&) = delete;
    design& operator=(const design&) = delete;
    ~design()
    {
        if (lib)
            db::deleteLib(lib);
    }
};

struct placed {
    cdb::inst* in;
    const cellDef* def;
    int row, x;
};

// Builds the library and the top "top" with about `nets` signal nets of 2
// to 5 pins (sinks within `window` rows and a few cells of their driver);
// name must be unique in the process.
inline void build(design& d, const char* name, int nets, unsigned seed, int window = 2)
{
    d.lib = new cdb::library(name);
    makeTech(d.lib);
    for (int k = 0; k < kLogicCells; ++k)
        makeCell(d.lib, logicCells()[k].name, logicCells()[k].sites, &logicCells()[k]);
    for (int s : {1, 2, 4})
        makeCell(d.lib, numbered("FILL", s).c_str(), s, nullptr);

    std::mt19937 rng(seed);
    // Cells (one a net) fill about 70% of the rows' sites.
    const int cells = std::max(4, nets);
    const double avgSites = 4.6 / 0.7;
    const double area = cells * avgSites * kSite * double(kRow);
    int siteCols = std::max(24, int(std::sqrt(area) / kSite));
    const int rows = std::max(2, int(std::ceil(cells * avgSites / siteCols)));
    const int rowWidth = siteCols * kSite;
    d.rows = rows;
    d.die = cdb::Rect(0, 0, rowWidth + 2 * kMarginX, rows * kRow + 2 * kMarginY);
    // Stripe pairs on whole M10 tracks.
    d.top = newView(d.lib, "top");
    cdb::cellView* top = d.top;
    top->dbCreateRect(d.die, cdb::cellView::boundaryLayer, false);
    for (int k = 0; k < int(metals().size()); ++k) {
        const metalRule& m = metals()[size_t(k)];
        const bool x = k % 2 == 1;
        std::string v(x ? "X " : "Y ");
        v += std::to_string(m.pitch / 2) + " DO " + std::to_string((x ? d.die.x2 : d.die.y2) / m.pitch) + " STEP " +
             std::to_string(m.pitch) + " LAYER " + m.name;
        top->dbAddProp((std::string("TRACK_") + m.name).c_str(), v.c_str());
    }

    // Rows left to right: a logic cell, then a gap of 0 to 2 sites closed
    // with fillers; the rest of the row filled.
    std::vector<placed> logic;
    std::vector<cdb::inst*> all;
    int count = 0;
    auto place = [&](const char* cell, int row, int site) {
        const bool flip = row % 2 == 1;
        const cdb::Point at(kMarginX + site * kSite, kMarginY + (flip ? (row + 1) * kRow : row * kRow));
        const std::string n = numbered("i", count++);
        cdb::inst* in = top->dbCreateInst(d.lib, cell, "layout", at, flip ? MX : R0, 1.0, n.c_str());
        all.push_back(in);
        return in;
    };
    auto fill = [&](int row, int from, int to) {
        while (from < to) {
            const int s = to - from >= 4 ? 4 : to - from >= 2 ? 2 : 1;
            place(numbered("FILL", s).c_str(), row, from);
            from += s;
        }
    };
    const cellDef* defs = logicCells();
    for (int r = 0; r < rows; ++r) {
        int site = 0;
        while (int(logic.size()) < cells) {
            // Mostly gates, a flip-flop in ten.
            const unsigned pick = rng() % 20;
            const cellDef& c = defs[pick < 2 ? 3 : pick < 8 ? 0 : pick < 14 ? 1 : 2];
            const int gap = int(rng() % 3);
            if (site + gap + c.sites > siteCols)
                break;
            fill(r, site, site + gap);
            site += gap;
            logic.push_back({place(c.name, r, site), &c, r, site});
            site += c.sites;
        }
        fill(r, site, siteCols);
    }

    // Supply: every instance's rails, M1 rails along each row line, M10
    // stripe pairs and via stacks where a stripe crosses a rail of its net.
    cdb::net* vdd = top->dbCreateNet("VDD");
    cdb::net* vss = top->dbCreateNet("VSS");
    vdd->setSpecial(true);
    vss->setSpecial(true);
    vdd->setUse(4);
    vss->setUse(3);
    for (cdb::inst* in : all) {
        vdd->dbCreateInstPin(in, "VDD");
        vss->dbCreateInstPin(in, "VSS");
    }
    const int railX1 = kMarginX, railX2 = kMarginX + rowWidth;
    for (int k = 0; k <= rows; ++k) {
        const int y = kMarginY + k * kRow;
        cdb::rectangle* s = top->dbCreateRect(cdb::Rect(railX1, y - kRailHalf, railX2, y + kRailHalf), metalNum(0), false);
        s->setNet(k % 2 == 0 ? vss : vdd, false);
    }
    const int m10 = metals()[9].pitch, half = metals()[9].width / 2;
    // The first pair a quarter step in, or nearer on a narrow die.
    for (int x0 = kMarginX + std::min(kStripeStep / 4, rowWidth / 8); x0 + kStripeGap + half < railX2;
         x0 += kStripeStep) {
        for (int s = 0; s < 2; ++s) {
            // On an M10 track.
            const int x = (x0 + s * kStripeGap) / m10 * m10 + m10 / 2;
            cdb::net* n = s == 0 ? vdd : vss;
            cdb::rectangle* stripe = top->dbCreateRect(
                cdb::Rect(x - half, kMarginY - kRailHalf, x + half, kMarginY + rows * kRow + kRailHalf), metalNum(9),
                false);
            stripe->setNet(n, false);
            for (int k = s == 0 ? 1 : 0; k <= rows; k += 2) {
                const int y = kMarginY + k * kRow;
                for (int c = 1; c <= 9; ++c) {
                    cdb::viaInst* v = top->dbCreateViaInst(numbered("PVIA", c).c_str(), cdb::Point(x, y), R0);
                    if (v)
                        v->setNet(n, false);
                }
            }
        }
    }

    // Signal nets: each logic cell's output drives 1 to 4 free inputs of
    // cells within window rows and about twenty sites.
    std::vector<std::vector<size_t>> byRow(static_cast<size_t>(rows));
    for (size_t i = 0; i < logic.size(); ++i)
        byRow[size_t(logic[i].row)].push_back(i);
    std::vector<std::vector<unsigned char>> used(logic.size());
    for (size_t i = 0; i < logic.size(); ++i)
        used[i].assign(size_t(logic[i].def->inputCount), 0);
    int made = 0;
    for (size_t i = 0; i < logic.size() && made < nets; ++i) {
        const placed& drv = logic[i];
        std::vector<std::pair<size_t, size_t>> sinks;
        const int want = 1 + int(rng() % 4);
        for (int tries = 0; int(sinks.size()) < want && tries < 30; ++tries) {
            const int r = std::clamp(drv.row + int(rng() % unsigned(2 * window + 1)) - window, 0, rows - 1);
            const std::vector<size_t>& inRow = byRow[size_t(r)];
            if (inRow.empty())
                continue;
            // Cells of that row near the driver's place.
            const auto near = std::lower_bound(inRow.begin(), inRow.end(), drv.x, [&](size_t a, int x) {
                return logic[a].x < x;
            });
            const long at = std::clamp(long(near - inRow.begin()) + long(rng() % 7) - 3, 0L, long(inRow.size()) - 1);
            const size_t j = inRow[size_t(at)];
            if (j == i)
                continue;
            const size_t input = rng() % unsigned(logic[j].def->inputCount);
            if (used[j][input])
                continue;
            used[j][input] = 1;
            sinks.push_back({j, input});
        }
        if (sinks.empty())
            continue;
        cdb::net* n = top->dbCreateNet(numbered("n", made++).c_str());
        n->dbCreateInstPin(drv.in, drv.def->output.name);
        for (const auto& [j, input] : sinks)
            n->dbCreateInstPin(logic[j].in, logic[j].def->inputs[input].name);
    }
    d.nets = made;
    top->update(false);
}

} // namespace rtStdCell
