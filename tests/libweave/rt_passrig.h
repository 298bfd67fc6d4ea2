// A generated design after its first pass, with the run's progress record,
// for the repair passes: the design's netted objects and the route
// database's chains to compare, and nets made to fail.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

#include "db_ObjList.h"
#include "rtRunProgress.h"
#include "rt_batchrig.h"

struct PassRig {
    BatchRig rig;
    rtRunProgress progress;

    PassRig(int nets, unsigned seed, int threads) : rig(nets, seed, threads, false), progress(*rig.r)
    {
        rig.run();
        r().m_firstPass = false;
        progress.start();
        r().summarise();
    }
    rtDetailRouter& r() { return *rig.r; }

    // Every netted object of the design: net, kind and box, sorted.
    std::vector<std::tuple<const cdb::net*, int, int, int, int, int>> design() const
    {
        dbObjList<cdb::dbObj> found;
        rig.d.top->dbGetOverlaps(found, rig.d.top->bBox(), 0, true, false, true);
        std::vector<std::tuple<const cdb::net*, int, int, int, int, int>> out;
        for (cdb::dbObj* o = found.first(); o; o = found.next()) {
            if (!o->getNet())
                continue;
            const cdb::Rect b = o->bBox();
            out.emplace_back(o->getNet(), o->objType(), b.x1, b.y1, b.x2, b.y2);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The lattice points of every gnode's chain of every net, in order.
    std::vector<std::vector<rtPoint3>> chains() const
    {
        const rtRouteDB& db = rig.d.routeDb;
        std::vector<std::vector<rtPoint3>> out;
        for (size_t n = 0; n < db.m_nets.size(); ++n)
            for (size_t g = 0; g < db.m_nets[n].gnodes.size(); ++g) {
                out.emplace_back();
                db.chain(n, g, out.back());
            }
        return out;
    }

    // Rips the net up and records it as failing every connection, with the
    // box of its terminals (grown by grow) as its failure box.
    void fail(size_t i, int grow = 0)
    {
        rtDetailRouter::NetState& ns = r().m_nets[i];
        r().ripup(ns);
        ns.failedPins = int(ns.terminals.size()) - 1;
        ns.failedTerminals = ns.terminals;
        cdb::Rect box(ns.terminals[0].point.x, ns.terminals[0].point.y, ns.terminals[0].point.x,
                      ns.terminals[0].point.y);
        for (const auto& t : ns.terminals)
            box = cdb::Rect(std::min(box.x1, t.point.x), std::min(box.y1, t.point.y), std::max(box.x2, t.point.x),
                            std::max(box.y2, t.point.y));
        ns.failBoxes = {cdb::Rect(box.x1 - grow, box.y1 - grow, box.x2 + grow, box.y2 + grow)};
        r().summarise();
    }

    // Takes every net's failures out of its record (the design keeps the
    // gaps), so that a test sees only the failures it makes.
    void clearFailures()
    {
        for (rtDetailRouter::NetState& ns : r().m_nets) {
            ns.failedPins = 0;
            ns.failBoxes.clear();
            ns.failedTerminals.clear();
        }
        r().summarise();
    }

    // Nets with two or more terminals and routing of their own, every step-th.
    std::vector<size_t> routedNets(size_t step) const
    {
        std::vector<size_t> out;
        size_t seen = 0;
        for (size_t i = 0; i < rig.r->m_nets.size(); ++i) {
            const auto& ns = rig.r->m_nets[i];
            if (ns.terminals.size() < 2 || ns.failedPins > 0 || ns.pieces.empty())
                continue;
            if (seen++ % step == 0)
                out.push_back(i);
        }
        return out;
    }
};
