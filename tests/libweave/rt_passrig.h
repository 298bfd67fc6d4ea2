// A generated design after its first pass, with the run's progress record,
// for the repair passes: the design's netted objects and the route
// database's chains to compare, and nets made to fail.
#pragma once

#include <algorithm>
#include <vector>

#include "rtRunProgress.h"
#include "rt_batchrig.h"
#include "rt_designobjects.h"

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

    // Every netted object of the design, and the route database's chains.
    std::vector<rtNettedObject> design() const { return rtNettedObjects(rig.d.top, rig.d.top->bBox()); }
    std::vector<std::vector<rtPoint3>> chains() const { return rtRouteChains(rig.d.routeDb); }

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

    // Gives net b a copy of net a's longest routed piece, in the design too:
    // a short between the two that the checker reports.
    void clash(size_t a, size_t b)
    {
        const rtDetailRouter::NetState& from = r().m_nets[a];
        size_t best = 0;
        for (size_t k = 1; k < from.pieces.size(); ++k)
            if (from.pieces[k].path.wireLength > from.pieces[best].path.wireLength)
                best = k;
        rtDetailRouter::Piece piece;
        piece.path = from.pieces[best].path;
        rtDetailRouter::NetState& to = r().m_nets[b];
        r().commitPiece(to, piece);
        to.pieces.push_back(std::move(piece));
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
