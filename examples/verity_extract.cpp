// Extracts the MOS transistors of a generated layout and prints what the
// recogniser found.
//
//   verity_extract [devices]
//
// `devices` transistors (default 20) stand in rows of ten. Each has a
// diffusion box cut by a vertical poly gate (w 0.4 um, l 0.1 um); a contact
// joins its source to a metal1 strip up to the row's "gnd" rail and its
// drain to a strip down to the row's "d" wire. The gates hang from a poly bus
// under each row, the buses from a poly spine on the left with one contact
// to the "g" pad; metal1 spines join the rails and wires of all rows. The
// layers are connected, saved into the extracted view and the gate regions
// (poly AND diffusion) recognised as "nch" devices, instances of the
// library's "nch" cell (its pins G, S and D).
// Spill files go to TORVO_DRC_WORK_DIR (default: the current folder).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "drcApiDevices.h"
#include "drcApiExtract.h"
#include "example_CellView.h"
#include "example_Main.h"

namespace {

// Database units (1 nm).
constexpr int kPerRow = 10, kPitch = 800, kRowPitch = 2500, kW = 400, kL = 100, kSide = 200;
constexpr int kRowEnd = kPerRow * kPitch;

void buildRow(cdb::cellView* top, int y, int count, short poly, short diff, short cont, short metal1)
{
    // gnd rail above, reaching the spine on the left; d wire below, reaching
    // the spine on the right; poly bus below the diffusion.
    top->dbCreateRect(cdb::Rect(-900, y + 700, kRowEnd, y + 900), metal1, false);
    top->dbCreateRect(cdb::Rect(0, y - 700, kRowEnd + 400, y - 600), metal1, false);
    top->dbCreateRect(cdb::Rect(-500, y - 300, kRowEnd, y - 200), poly, false);
    for (int i = 0; i < count; ++i) {
        const int x = i * kPitch, g = x + kSide, d = g + kL;
        top->dbCreateRect(cdb::Rect(x, y, d + kSide, y + kW), diff, false);
        top->dbCreateRect(cdb::Rect(g, y - 300, d, y + kW + 100), poly, false);
        top->dbCreateRect(cdb::Rect(x + 50, y + 150, x + 150, y + 250), cont, false);
        top->dbCreateRect(cdb::Rect(x + 25, y + 125, x + 175, y + 900), metal1, false);
        top->dbCreateRect(cdb::Rect(d + 50, y + 150, d + 150, y + 250), cont, false);
        top->dbCreateRect(cdb::Rect(d + 25, y - 700, d + 175, y + 275), metal1, false);
    }
}

int run(cdb::library* lib, int count)
{
    const short poly = lib->tech()->createLayer("poly", "drawing", false);
    const short diff = lib->tech()->createLayer("diff", "drawing", false);
    const short cont = lib->tech()->createLayer("contact", "drawing", false);
    const short metal1 = lib->tech()->createLayer("metal1", "drawing", false);
    // The library's own device master: the recogniser places it (without
    // one it would make a placeholder cell, with a warning).
    cdb::cellView* nch = example::newCellView(lib, "nch");
    nch->dbCreatePin("G", nch->dbCreateNet("G"), INPUT);
    for (const char* terminal : {"S", "D"})
        nch->dbCreatePin(terminal, nch->dbCreateNet(terminal), INOUT);
    nch->update(false);
    cdb::cellView* top = example::newCellView(lib, "top");
    const int rows = (count + kPerRow - 1) / kPerRow;
    for (int r = 0; r < rows; ++r)
        buildRow(top, r * kRowPitch, std::min(kPerRow, count - r * kPerRow), poly, diff, cont, metal1);
    const int yTop = (rows - 1) * kRowPitch;
    // Spines: gnd on the far left, d on the right, the gates' poly between.
    top->dbCreateRect(cdb::Rect(-900, 700, -800, yTop + 900), metal1, false);
    top->dbCreateRect(cdb::Rect(kRowEnd + 300, -700, kRowEnd + 400, yTop - 600), metal1, false);
    top->dbCreateRect(cdb::Rect(-500, -400, -400, yTop - 200), poly, false);
    top->dbCreateRect(cdb::Rect(-480, -380, -420, -320), cont, false);
    top->dbCreateRect(cdb::Rect(-550, -450, -350, -250), metal1, false);
    top->update(false);

    geomBegin(top);
    drcEdgeFile* gate = geomGetShapes("poly", "drawing", false, false);
    drcEdgeFile* active = geomGetShapes("diff", "drawing", false, false);
    drcEdgeFile* contact = geomGetShapes("contact", "drawing", false, false);
    drcEdgeFile* metal = geomGetShapes("metal1", "drawing", false, false);
    if (!gate || !active || !contact || !metal) {
        geomEnd();
        std::fprintf(stderr, "verity_extract: the layers could not be read\n");
        return 1;
    }
    drcEdgeFile* channel = geomAnd(gate, active);
    drcEdgeFile* sourceDrain = geomAndNot(active, gate);
    // Names first: connecting keeps the names parts already carry.
    bool named = geomSetText(metal, -0.85, 0.8, "gnd", true);
    named = geomSetText(metal, (kRowEnd + 350) * 1e-3, -0.65, "d", true) && named;
    named = geomSetText(metal, -0.45, -0.35, "g", true) && named;
    drcEdgeFile* group[] = {contact, metal, sourceDrain, gate};
    connectLayers joined{group, 4};
    geomConnect(&joined, 1);
    saveLayers records[] = {{metal, "metal1", "drawing"},
                            {gate, "poly", "drawing"},
                            {sourceDrain, "diff", "drawing"},
                            {contact, "contact", "drawing"}};
    saveInterconnect(records, 4);
    extractMOS("nch", channel, gate, sourceDrain, nullptr, nullptr);
    geomEnd();

    // The instances the recogniser wrote, their sizes and the nets they use.
    cdb::cellView* ex = lib->dbFindCellViewByName("top", "extracted");
    cdb::lpp* container = ex ? ex->getLpp(short(4094)) : nullptr;
    std::map<std::pair<double, double>, int> sizes; // (w, l) in um -> devices
    std::set<std::string> nets;
    int found = 0, wired = 0;
    if (container) {
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            auto* inst = static_cast<cdb::inst*>(obj);
            double w = -1, l = -1;
            for (const cdb::pListItem* p = inst->dbGetPropList(); p; p = p->m_next)
                if (p->m_type == cdb::pListItem::Double && p->m_name) {
                    // Rounded to the database unit: meters to um.
                    const double um = std::round(p->m_value.d * 1e9) / 1e3;
                    if (std::string(p->m_name) == "w")
                        w = um;
                    else if (std::string(p->m_name) == "l")
                        l = um;
                }
            std::map<std::string, std::string> pins;
            if (dbObjList<cdb::instPin>* list = inst->instPins())
                for (cdb::instPin* p : *list)
                    if (p->name() && p->getNet() && p->getNet()->name())
                        pins[p->name()] = p->getNet()->name();
            for (const auto& [pin, net] : pins)
                nets.insert(net);
            wired += pins["G"] == "g" && pins["S"] == "gnd" && pins["D"] == "d";
            ++sizes[{w, l}];
            ++found;
        }
    }
    std::printf("Device extraction of top (%d rows of up to %d transistors): %d drawn, %d found, %d wired "
                "G g, S gnd, D d\n",
                rows, kPerRow, count, found, wired);
    for (const auto& [size, n] : sizes)
        std::printf("  nch w %g um l %g um: %d devices\n", size.first, size.second, n);
    const bool ok = named && found == count && wired == count && sizes.size() == 1 &&
                    sizes.begin()->first == std::make_pair(kW * 1e-3, kL * 1e-3);
    if (sizes.size() == 1)
        std::printf("Device extraction: %d MOS devices, w %g um, l %g um, %zu nets\n", found,
                    sizes.begin()->first.first, sizes.begin()->first.second, nets.size());
    else
        std::printf("Device extraction: %d MOS devices, %zu sizes, %zu nets\n", found, sizes.size(), nets.size());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20;
    if (count < 1 || count > 100000) {
        std::fprintf(stderr, "usage: verity_extract [devices 1..100000]\n");
        return 2;
    }
    return example::runInLibrary(argc, argv, "verity_extract",
                                 [&](cdb::library* lib) { return run(lib, count); });
}
