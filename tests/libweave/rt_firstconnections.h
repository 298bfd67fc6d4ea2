#pragma once

#include <vector>

#include "rtDetailRouter.h"

// Routes every net of a set-up router as its first pass would, without
// writing anything: each terminal after the first is connected to the tree
// grown from the first, and joins it when the connection succeeds. With
// forgetFailures each net's failure records are cleared once it is done, so
// that later work starts from no failure.
inline void rtConnectFromFirstTerminals(rtDetailRouter& r, bool forgetFailures = false)
{
    for (rtDetailRouter::NetState& ns : r.m_nets) {
        if (ns.terminals.empty())
            continue;
        std::vector<rtDetailRouter::Terminal> tree{ns.terminals[0]};
        std::vector<rtTarget> targets;
        for (size_t i = 1; i < ns.terminals.size(); ++i)
            if (r.connect(ns, ns.terminals[i], targets, tree))
                tree.push_back(ns.terminals[i]);
        if (forgetFailures) {
            ns.failBoxes.clear();
            ns.failedTerminals.clear();
        }
    }
}
