#pragma once

// Generated designs for the detail router's tests and benchmark: the global
// router's example design (rows of cells with M1 pins, a macro with M3 pins
// blocking M1-M3, four layers with TRACK properties) with cut layers and
// vias, two more routing layers, instances turned through all eight
// orientations and magnified ones, top-level pins, a special signal net and a
// supply net, routed by the global router into a route database.

#include <memory>
#include <string>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "grRoute.h"
#include "rtRouteDB.h"
#include "rtTech.h"

#include "../../examples/compass_design.h"

struct rtDetailDesign {
    cdb::library* lib = nullptr;
    cdb::cellView* top = nullptr;
    rtTech tech;
    std::unique_ptr<grRoute> gr;
    rtRouteDB routeDb;
    // The instances turned (eight orientations) and magnified.
    std::vector<cdb::inst*> turned;
    std::vector<cdb::inst*> magnified;

    rtDetailDesign() = default;
    rtDetailDesign(const rtDetailDesign&) = delete;
    rtDetailDesign& operator=(const rtDetailDesign&) = delete;
    ~rtDetailDesign()
    {
        gr.reset();
        if (lib)
            db::deleteLib(lib);
    }
};

struct rtDetailDesignSpec {
    int nets = 40;
    unsigned seed = 1;
    // Sinks lie within this many cells (in rows and columns) of their
    // driver; a wide window makes a congested design.
    int window = 3;
    // Turn every k-th cell through the eight orientations (0: none).
    int turnEvery = 3;
    // Magnify every k-th cell by mag (0: none).
    int magEvery = 7;
    double mag = 2.0;
    bool topPins = true;
    bool specialNets = true;
    // Run the global router and build the route database.
    bool route = true;
    // A net "clk" of this many pins (0: none): input A of cells spread
    // evenly over the rows, taken from the net that had it.
    int clockPins = 0;
};

// Fills d; name must be unique in the process (it names the library).
inline void rtMakeDetailDesign(rtDetailDesign& d, const char* name, const rtDetailDesignSpec& spec)
{
    using namespace compassExample;
    d.lib = new cdb::library(name);
    cdb::techFile* t = d.lib->tech();
    d.top = buildDesign(d.lib, spec.nets, spec.seed, spec.window);
    cdb::cellView* top = d.top;
    routingLayer(t, 5, "M5", HORIZONTAL);
    routingLayer(t, 6, "M6", VERTICAL);
    const cdb::Rect die = top->bBox();
    for (int z = 5; z <= 6; ++z) {
        const bool x = z == 6;
        std::string v(x ? "X " : "Y ");
        v += std::to_string(kPitch / 2) + " DO " + std::to_string((x ? die.x2 : die.y2) / kPitch) + " STEP "
           + std::to_string(kPitch) + " LAYER M" + std::to_string(z);
        top->dbAddProp(("TRACK_M" + std::to_string(z)).c_str(), v.c_str());
    }
    cutsAndVias(d.lib, 6);

    // Turned and magnified cells keep the low corner of their site.
    std::vector<cdb::inst*> cells;
    cdb::dbNameForEach(top->instTable(), [&](cdb::inst* i) {
        if (i && i->master() && std::string(i->cellName()) == "NAND2")
            cells.push_back(i);
    });
    std::sort(cells.begin(), cells.end(), [](cdb::inst* a, cdb::inst* b) {
        return std::string(a->name()) < std::string(b->name());
    });
    static const orient_t orients[8] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    for (size_t k = 0; k < cells.size(); ++k) {
        cdb::inst* i = cells[k];
        const bool turn = spec.turnEvery > 0 && k % size_t(spec.turnEvery) == 0;
        const bool magnify = spec.magEvery > 0 && k % size_t(spec.magEvery) == 1;
        if (!turn && !magnify)
            continue;
        const cdb::Point site = i->origin();
        if (turn) {
            i->setOrient(orients[(k / size_t(spec.turnEvery)) % 8]);
            d.turned.push_back(i);
        }
        if (magnify) {
            i->mag(spec.mag);
            d.magnified.push_back(i);
        }
        i->updateBbox();
        const cdb::Rect b = i->bBox();
        i->origin(cdb::Point(site.x + (site.x - b.x1), site.y + (site.y - b.y1)));
        i->updateBbox();
    }

    cdb::net* special = nullptr;
    cdb::net* supply = nullptr;
    if (spec.specialNets) {
        special = top->dbCreateNet("spec0");
        special->setSpecial(true);
        supply = top->dbCreateNet("VDD");
        supply->setSpecial(true);
        supply->setUse(4);
        for (size_t k = 0; k + 1 < cells.size() && k < 6; k += 2) {
            (k < 4 ? special : supply)->dbCreateInstPin(cells[cells.size() - 1 - k], "A");
            (k < 4 ? special : supply)->dbCreateInstPin(cells[cells.size() - 2 - k], "A");
        }
    }
    if (spec.clockPins > 0) {
        std::vector<cdb::inst*> placed = cells;
        std::sort(placed.begin(), placed.end(), [](cdb::inst* a, cdb::inst* b) {
            const cdb::Point pa = a->origin(), pb = b->origin();
            return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
        });
        cdb::net* clock = top->dbCreateNet("clk");
        const size_t want = std::min(placed.size(), size_t(spec.clockPins));
        for (size_t k = 0; k < want; ++k) {
            cdb::inst* i = placed[k * placed.size() / want];
            cdb::instPin* taken = i->dbFindInstPinByName("A");
            if (!taken) {
                clock->dbCreateInstPin(i, "A");
                continue;
            }
            if (cdb::net* was = taken->getNet())
                was->dbDeleteInstPin(taken);
            taken->setNet(clock);
            clock->addInstPin(taken);
        }
    }
    if (spec.topPins) {
        // A top pin on M2 and one on M3 for a few nets, at odd places.
        int made = 0;
        cdb::dbNameForEach(top->netTable(), [&](cdb::net* n) {
            if (!n || n == special || n == supply || made >= 6 || n->name()[0] != 'n')
                return;
            const int x = die.x1 + 333 + 2 * kPitch * made, y = die.y2 - 455 - kPitch * made;
            const std::string pn = std::string("P_") + n->name();
            cdb::pin* p = top->dbCreatePin(pn.c_str(), n, INOUT);
            top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(
                                     top->dbCreateRect(cdb::Rect(x, y, x + 81, y + 203), short(made % 2 ? 3 : 2),
                                                       false)));
            ++made;
        });
    }
    top->update(false);
    d.tech.build(top, true);
    if (spec.route) {
        d.gr = std::make_unique<grRoute>(top);
        d.gr->m_tracksPerGcellX = d.gr->m_tracksPerGcellY = 10;
        d.gr->m_options.m_threads = 2;
        d.gr->m_options.m_layerFeedbackRounds = 1;
        d.gr->m_options.m_wholeNetRounds = 1;
        d.gr->route();
        d.routeDb.build(*d.gr, d.tech);
    }
}

// Nets coinA and coinB, each with a pin (an 80 x 80 port on layer) at each of
// its points; the two nets' first points are one point, a short no routing
// can avoid.
inline void rtAddCoincidingPinNets(rtDetailDesign& d, short layer, const std::vector<cdb::Point> (&at)[2])
{
    for (int k = 0; k < 2; ++k) {
        const std::string name = k ? "coinB" : "coinA";
        cdb::net* n = d.top->dbCreateNet(name.c_str());
        for (size_t p = 0; p < at[k].size(); ++p) {
            const std::string pin = "P_" + name + "_" + std::to_string(p);
            cdb::pin* pn = d.top->dbCreatePin(pin.c_str(), n, INOUT);
            const cdb::Rect box(at[k][p].x - 40, at[k][p].y - 40, at[k][p].x + 40, at[k][p].y + 40);
            d.top->dbCreatePort(pn, reinterpret_cast<cdb::shape*>(d.top->dbCreateRect(box, layer, false)));
        }
    }
}
