/*
 * Flattens a router's state into strings and integer tuples that compare with ==, holding no
 * pointer values, so two separately built routers can be matched; net and piece order counts,
 * while object and marker order is sorted away.
 */
#pragma once

// Comparable records of a router's results: every net's pieces, failed pins
// and design objects, and its marker store, for tests that run the same work
// twice (say on 1 and 8 threads) and want the same outcome.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"

// Entry i describes m_nets[i], so the first mismatch gives the index of the differing net.
inline std::vector<std::string> rtRouterDigest(const rtDetailRouter& r)
{
    std::vector<std::string> out;
    for (const rtDetailRouter::NetState& ns : r.m_nets) {
        std::string s = ns.net ? ns.net->name() : "-";
        s.append(" f").append(std::to_string(ns.failedPins)).append(" v").append(std::to_string(ns.viaCount)).append(
            " w").append(std::to_string(ns.wireLength));
        for (const rtDetailRouter::Piece& p : ns.pieces) {
            s += " |";
            for (const rtPoint3& q : p.path.points3)
                s.append(" ").append(std::to_string(q.x)).append(",").append(std::to_string(q.y)).append(",").append(
                    std::to_string(q.z));
            // Type and bounding box stand in for the object's address, which can differ between
            // equal runs.
            std::vector<std::tuple<int, int, int, int, int>> objs;
            for (cdb::dbObj* o : p.objects) {
                const cdb::Rect b = o->bBox();
                objs.emplace_back(o->objType(), b.x1, b.y1, b.x2, b.y2);
            }
            // Duplicates survive the sort, so an object made twice still shows.
            std::sort(objs.begin(), objs.end());
            for (const auto& [t, x1, y1, x2, y2] : objs)
                s.append(" o").append(std::to_string(t)).append(":").append(std::to_string(x1)).append(",").append(
                    std::to_string(y1)).append(",").append(std::to_string(x2)).append(",").append(std::to_string(y2));
            if (p.commitPending)
                s += " pending";
        }
        // Records only that deletes are waiting, not which or how many.
        if (!ns.deferredDeletes.empty())
            s += " deferred";
        out.push_back(s);
    }
    return out;
}

using rtMarkerKeyList = std::vector<std::tuple<int, int, int, int, int, int>>;

inline rtMarkerKeyList rtRouterMarkerKeys(const rtDetailRouter& r)
{
    rtMarkerKeyList k;
    for (const rtMarker& m : r.m_markers)
        k.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
    // Orders by type, then layer, then box; markers equal in all six values are interchangeable.
    std::sort(k.begin(), k.end());
    return k;
}
