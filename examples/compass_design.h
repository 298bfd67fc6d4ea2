#pragma once

// A generated design for the global router: a technology with four routing
// layers (M1 and M3 horizontal, M2 and M4 vertical, pitch 200 database
// units), rows of standard cells with pins on M1, one macro blocking M1 to
// M3 in a corner, nets from each cell's output to inputs of cells nearby, and
// a TRACK property per layer. Deterministic for a seed.

#include <algorithm>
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
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_View.h"
#include "example_CellView.h"

namespace compassExample {

constexpr int kPitch = 200;
constexpr int kCellWidth = 8 * kPitch;
constexpr int kRowHeight = 10 * kPitch;

// prefix followed by k.
inline std::string numbered(const char* prefix, long long k)
{
    std::string s(prefix);
    s += std::to_string(k);
    return s;
}

using example::newCellView;

// A routing layer with its pin and boundary purposes (numbers + 10, + 20).
inline void routingLayer(cdb::techFile* t, short number, const char* name, db_RouteDir dir)
{
    for (const auto& [n, purpose] : {std::pair<short, const char*>{short(number + 10), "pin"},
                                     std::pair<short, const char*>{short(number + 20), "boundary"}}) {
        t->setLayerName(n, name);
        t->setLayerPurpose(n, purpose);
        t->layerTable(n).m_defined = true;
    }
    t->setLayerName(number, name);
    t->setLayerPurpose(number, "net");
    t->layerTable(number).m_defined = true;
    t->setLayerType(number, ROUTING);
    t->setLayerDir(number, dir);
    t->setLayerPitch(number, kPitch);
    t->setLayerOffset(number, kPitch / 2);
    t->setLayerWidth(number, 80);
    t->setLayerSpacing(number, 80);
}

// Cut layers V1.. (numbers 41..) between the routing layers 1..top, each
// with a default via VIA1..: pads of 100 x 80 along the lower layer's
// direction (odd layers horizontal) and 80 x 100 on the upper one, a 40 x 40
// cut. A pad is never narrower than the layer's minimum width (80), so that
// a wire or pin ending on it leaves no narrower tab. The detail router needs
// them; the global router does not.
inline void cutsAndVias(cdb::library* lib, short top)
{
    cdb::techFile* t = lib->tech();
    for (short z = 1; z < top; ++z) {
        const short cut = short(40 + z);
        t->setLayerName(cut, numbered("V", z).c_str());
        t->setLayerPurpose(cut, "drawing");
        t->layerTable(cut).m_defined = true;
        t->setLayerType(cut, CUT);
        t->setLayerSpacing(cut, 80);
        auto* v = new cdb::via(numbered("VIA", z).c_str());
        const bool lowH = z % 2 == 1;
        v->addViaLayer(z, lowH ? cdb::Rect(-50, -40, 50, 40) : cdb::Rect(-40, -50, 40, 50));
        v->addViaLayer(cut, cdb::Rect(-20, -20, 20, 20));
        v->addViaLayer(short(z + 1), lowH ? cdb::Rect(-40, -50, 40, 50) : cdb::Rect(-50, -40, 50, 40));
        v->setViaDefault(true);
        lib->addVia(v, true);
    }
}

inline void port(cdb::cellView* cv, const char* name, db_PinDirection dir, short layer, const cdb::Rect& r)
{
    cdb::net* n = cv->dbCreateNet(name);
    cdb::pin* p = cv->dbCreatePin(name, n, dir);
    cv->dbCreatePort(p, reinterpret_cast<cdb::shape*>(cv->dbCreateRect(r, layer, false)));
}

// Builds the technology, the masters "NAND2" and "RAM" and the top cell view
// "top" in lib, and returns the top. About nets nets of 2 to 5 pins; sinks
// lie within window cells (in rows and columns) of their driver.
inline cdb::cellView* buildDesign(cdb::library* lib, int nets, unsigned seed, int window = 3)
{
    cdb::techFile* t = lib->tech();
    routingLayer(t, 1, "M1", HORIZONTAL);
    routingLayer(t, 2, "M2", VERTICAL);
    routingLayer(t, 3, "M3", HORIZONTAL);
    routingLayer(t, 4, "M4", VERTICAL);

    // A cell of three pins on M1: inputs A and B, output Y.
    cdb::cellView* nand = newCellView(lib, "NAND2");
    nand->dbCreateRect(cdb::Rect(0, 0, kCellWidth, kRowHeight), cdb::cellView::boundaryLayer, false);
    port(nand, "A", INPUT, 1, cdb::Rect(300, 900, 380, 1100));
    port(nand, "B", INPUT, 1, cdb::Rect(700, 900, 780, 1100));
    port(nand, "Y", OUTPUT, 1, cdb::Rect(1100, 500, 1180, 1500));
    nand->update(false);

    // Cells in rows, about 1.25 per net; the die is about square.
    const int cells = std::max(4, nets + nets / 4);
    int columns = 2;
    while (int64_t(columns) * columns * kCellWidth / kRowHeight < cells * 5 / 4)
        ++columns;
    int rows = (cells + columns - 1) / columns;
    // The macro takes a corner of about a fifth of the rows and columns
    // more, with its pins on M3 along its top edge.
    const int macroCols = std::max(2, columns / 5);
    const int macroRows = std::max(2, rows / 5);
    rows += macroRows;
    const int width = columns * kCellWidth;
    const int height = rows * kRowHeight;
    const int macroPins = 8;
    cdb::cellView* ram = newCellView(lib, "RAM");
    const cdb::Rect ramBox(0, 0, macroCols * kCellWidth, macroRows * kRowHeight);
    ram->dbCreateRect(ramBox, cdb::cellView::boundaryLayer, false);
    for (short l = 1; l <= 3; ++l)
        ram->dbCreateRect(cdb::Rect(ramBox.x1 + 400, ramBox.y1 + 400, ramBox.x2 - 400, ramBox.y2 - 400), l, false);
    for (int k = 0; k < macroPins; ++k) {
        const int x = (k + 1) * ramBox.x2 / (macroPins + 1);
        port(ram, numbered("D", k).c_str(), INOUT, 3, cdb::Rect(x, ramBox.y2 - 300, x + 80, ramBox.y2 - 100));
    }
    ram->dbAddProp("class", "BLOCK");
    ram->update(false);

    cdb::cellView* top = newCellView(lib, "top");
    top->dbCreateRect(cdb::Rect(0, 0, width, height), cdb::cellView::boundaryLayer, false);
    const auto tracks = [&](const char* layer, bool x) {
        std::string v(x ? "X " : "Y ");
        v += std::to_string(kPitch / 2);
        v += " DO ";
        v += std::to_string((x ? width : height) / kPitch);
        v += " STEP ";
        v += std::to_string(kPitch);
        v += " LAYER ";
        v += layer;
        std::string name("TRACK_");
        name += layer;
        top->dbAddProp(name.c_str(), v.c_str());
    };
    tracks("M1", false);
    tracks("M2", true);
    tracks("M3", false);
    tracks("M4", true);
    cdb::inst* macro = top->dbCreateInst(lib, "RAM", "layout", cdb::Point(0, 0), R0, 1.0, "ram0");

    // Cell sites outside the macro's corner, row by row.
    std::vector<cdb::inst*> grid(size_t(rows) * size_t(columns), nullptr);
    int placed = 0;
    for (int r = 0; r < rows && placed < cells; ++r)
        for (int c = 0; c < columns && placed < cells; ++c) {
            if (r < macroRows && c < macroCols)
                continue;
            const std::string name = numbered("u", placed++);
            grid[size_t(r) * size_t(columns) + size_t(c)] = top->dbCreateInst(
                lib, "NAND2", "layout", cdb::Point(c * kCellWidth, r * kRowHeight), R0, 1.0, name.c_str());
        }

    std::mt19937 rng(seed);
    std::vector<std::pair<cdb::inst*, int>> usedInputs; // (instance, input 0 A / 1 B)
    std::vector<unsigned char> inputUsed(grid.size() * 2, 0);
    int made = 0;
    for (int r = 0; r < rows && made < nets; ++r)
        for (int c = 0; c < columns && made < nets; ++c) {
            cdb::inst* driver = grid[size_t(r) * size_t(columns) + size_t(c)];
            if (!driver)
                continue;
            cdb::net* n = top->dbCreateNet(numbered("n", made++).c_str());
            n->dbCreateInstPin(driver, "Y");
            const int sinks = 1 + int(rng() % 4);
            for (int s = 0, tries = 0; s < sinks && tries < 40; ++tries) {
                const int rr = std::clamp(r + int(rng() % unsigned(2 * window + 1)) - window, 0, rows - 1);
                const int cc = std::clamp(c + int(rng() % unsigned(2 * window + 1)) - window, 0, columns - 1);
                const size_t at = size_t(rr) * size_t(columns) + size_t(cc);
                const int input = int(rng() % 2);
                if (!grid[at] || grid[at] == driver || inputUsed[at * 2 + size_t(input)])
                    continue;
                inputUsed[at * 2 + size_t(input)] = 1;
                n->dbCreateInstPin(grid[at], input ? "B" : "A");
                ++s;
            }
        }
    // The macro's pins each join a cell near the macro's top edge.
    for (int k = 0; k < macroPins; ++k) {
        const int c = std::min(columns - 1, k * macroCols / macroPins);
        cdb::inst* sink = grid[size_t(macroRows) * size_t(columns) + size_t(c)];
        const size_t at = size_t(macroRows) * size_t(columns) + size_t(c);
        if (!sink || inputUsed[at * 2 + 1])
            continue;
        inputUsed[at * 2 + 1] = 1;
        cdb::net* n = top->dbCreateNet(numbered("d", k).c_str());
        n->dbCreateInstPin(macro, numbered("D", k).c_str());
        n->dbCreateInstPin(sink, "B");
    }
    top->update(false);
    return top;
}

} // namespace compassExample
