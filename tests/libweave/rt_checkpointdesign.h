/*
 * Builds a database library in memory and lays a detail router over it, with geometry computed
 * from the net and piece numbers alone, so equal arguments give equal coordinates. The constructor
 * works in dependency order: layers and vias in the library's tech, then the cell view, then the
 * router's tech built from that view, then the router on both. Net states go straight into the
 * router's list and index, which have to agree. The destructor takes router and library down in
 * reverse.
 */
#pragma once

// A small hand-made design for the checkpoint's fuzz target and benchmark:
// three routing layers M1..M3 with vias VA and VB, a die box, and a detail
// router over it whose net states are filled by hand (no set-up): `nets`
// nets of two or three terminals, each with `pieces` pieces of two wires, a
// via and their lattice points. The registry must exist already.

#include <memory>
#include <string>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "rtDetailRouter.h"
#include "rtTech.h"

struct rtCheckpointDesign {
    cdb::library* lib = nullptr;
    cdb::cellView* cv = nullptr;
    rtTech tech;
    std::unique_ptr<rtDetailRouter> router;

    // The destructor deletes lib through a raw pointer, so two objects must not share one.
    rtCheckpointDesign(const rtCheckpointDesign&) = delete;
    rtCheckpointDesign& operator=(const rtCheckpointDesign&) = delete;
    ~rtCheckpointDesign()
    {
        // Members are destroyed only after this body, so without the reset the router would
        // outlive the library holding its view.
        router.reset();
        db::deleteLib(lib);
    }

    rtCheckpointDesign(const char* name, size_t nets, int pieces)
    {
        lib = new cdb::library(name);
        cdb::techFile* t = lib->tech();
        auto routing = [&](const char* layer, db_RouteDir dir, int pitch, int width) {
            const short n = t->createLayer(layer, "net", false);
            t->setLayerType(n, ROUTING);
            t->setLayerDir(n, dir);
            t->setLayerPitch(n, pitch);
            t->setLayerWidth(n, width);
            t->setLayerSpacing(n, width);
            return n;
        };
        auto cut = [&](const char* layer) {
            const short n = t->createLayer(layer, "drawing", false);
            t->setLayerType(n, CUT);
            t->setLayerSpacing(n, 80);
            return n;
        };
        const short m1 = routing("M1", HORIZONTAL, 200, 60);
        const short v1 = cut("V1");
        const short m2 = routing("M2", VERTICAL, 220, 70);
        const short v2 = cut("V2");
        const short m3 = routing("M3", HORIZONTAL, 400, 100);
        // Layers and boxes alternate, bottom to top. Boxes are relative to the via's origin: VA's
        // cut reaches 20 each way, its M1 box 50 along x and 30 along y.
        auto via = [&](const char* via, short lo, cdb::Rect a, short c, cdb::Rect b, short hi, cdb::Rect d) {
            auto* v = new cdb::via(via);
            v->addViaLayer(lo, a);
            v->addViaLayer(c, b);
            v->addViaLayer(hi, d);
            v->setViaDefault(true);
            lib->addVia(v, true);
        };
        via("VA", m1, cdb::Rect(-50, -30, 50, 30), v1, cdb::Rect(-20, -20, 20, 20), m2, cdb::Rect(-30, -50, 30, 50));
        via("VB", m2, cdb::Rect(-30, -50, 30, 50), v2, cdb::Rect(-25, -25, 25, 25), m3, cdb::Rect(-60, -40, 60, 40));
        cdb::cell* c = lib->dbCreateCell("top");
        cv = new cdb::cellView;
        cv->lib(lib);
        cv->setCell(c);
        c->addCellView(cv);
        cv->dbCreateRect(cdb::Rect(0, 0, 2000000, 2000000), 4079, false);
        cv->update(false);
        tech.build(cv, true);
        router = std::make_unique<rtDetailRouter>(cv, tech, nullptr);
        router->m_nets.reserve(nets);
        for (size_t i = 0; i < nets; ++i) {
            rtDetailRouter::NetState ns;
            std::string name("n");
            name += std::to_string(i);
            ns.net = cv->dbCreateNet(name.c_str());
            ns.terminals.resize(2 + i % 2);
            // A thousand nets to a row: net 2501 starts at x = 501 * 2000 = 1002000, y = 2 * 400 =
            // 800.
            const int x = int(i % 1000) * 2000;
            const int y = int(i / 1000) * 400;
            for (int k = 0; k < pieces; ++k) {
                rtDetailRouter::Piece p;
                rtRoutedPath::Wire w;
                w.points = {cdb::Point(x, y + 200 * k), cdb::Point(x + 1000, y + 200 * k)};
                p.path.wires.push_back(w);
                // The first wire was pushed as a copy, so w can be reused for the second.
                w.layer = 1;
                w.points = {cdb::Point(x + 1000, y + 200 * k), cdb::Point(x + 1000, y + 200 * k + 400)};
                p.path.wires.push_back(w);
                p.path.vias.push_back(rtRoutedPath::Via{0, cdb::Point(x + 1000, y + 200 * k), 0});
                // 1000 along x plus 400 along y.
                p.path.wireLength = 1400;
                // The corner appears twice, on layers 0 and 1, where the via joins the wires.
                p.path.points3 = {rtPoint3{x, y + 200 * k, 0}, rtPoint3{x + 1000, y + 200 * k, 0},
                                  rtPoint3{x + 1000, y + 200 * k, 1}, rtPoint3{x + 1000, y + 200 * k + 400, 1}};
                p.links = rtPieceLink{0, 1, -1, -1};
                ns.pieces.push_back(std::move(p));
            }
            // Taken before the push, the size is the slot this net will get; ns.net must also be
            // read before the move.
            router->m_netIndex[ns.net] = router->m_nets.size();
            router->m_nets.push_back(std::move(ns));
        }
    }
};
