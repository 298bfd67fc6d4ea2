// The rip-up and reroute pass's choices: the routed nets in a failing net's
// way (its victims) and the failure-history order of net lists.

#include <algorithm>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "rtDetailRouter.h"

void rtDetailRouter::findVictims(const NetState& failing, std::vector<size_t>& out) const
{
    out.clear();
    const Options& o = m_options;
    if (!m_view || o.victimMax <= 0)
        return;
    const size_t most = size_t(o.victimMax);
    dbObjList<cdb::dbObj> found;
    for (const cdb::Rect& box : failing.failBoxes) {
        found.clear();
        m_view->dbGetOverlaps(found, box, 0, true, false, true);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            const cdb::net* n = obj->getNet();
            if (!n || n == failing.net)
                continue;
            auto it = m_netIndex.find(n);
            if (it == m_netIndex.end() || it->second >= m_nets.size())
                continue;
            const NetState& other = m_nets[it->second];
            // Only nets with routing of their own in the design, and not
            // ripped up for others too often already.
            if (other.ripUps >= o.victimMin
                || std::none_of(other.pieces.begin(), other.pieces.end(),
                                [](const Piece& p) { return !p.objects.empty(); }))
                continue;
            if (std::find(out.begin(), out.end(), it->second) == out.end())
                out.push_back(it->second);
            if (out.size() >= most)
                return;
        }
    }
}

void rtDetailRouter::byHistory(std::vector<size_t>& nets) const
{
    if (!m_options.orderByHistory)
        return;
    std::stable_sort(nets.begin(), nets.end(),
                     [&](size_t a, size_t b) { return m_nets[a].failedRuns > m_nets[b].failedRuns; });
}
