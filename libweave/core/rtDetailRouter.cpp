/*
 * Picks the region and statistics a thread works on, its thread-local ones before the router's
 * own, and answers the time-limit and cancel questions of long loops.
 */
#include "rtDetailRouter.h"

#include <chrono>

#include "rtDetailThreadLocals.h"
#include "rtFixedShapes.h"

rtDetailRouter::rtDetailRouter(cdb::cellView* view, const rtTech& tech, rtRouteDB* db)
    : m_view(view), m_tech(&tech), m_routeDb(db)
{
    // Sets are searched far more than they grow: keep their chains short.
    m_changedNets.max_load_factor(1.0f);
    m_recheckNets.max_load_factor(1.0f);
    m_trNets.max_load_factor(1.0f);
    m_placeholders.max_load_factor(1.0f);
    m_netIndex.max_load_factor(1.0f);
}

rtDetailRouter::~rtDetailRouter() = default;

rtDetailRouter::Region* rtDetailRouter::rg() const
{
    return t_RegionSlot ? t_RegionSlot : m_region.get();
}

rtDetailStats& rtDetailRouter::st()
{
    return t_Stats ? *t_Stats : m_stats;
}

int rtDetailRouter::trJobNow() const
{
    return t_TrJob;
}

void rtDetailRouter::mergeStats(const rtDetailStats& w)
{
    rtMergeStats(m_stats, w);
}

bool rtDetailRouter::pastRepairEnd() const
{
    if (!(m_repairEnd > 0.0))
        return false;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // m_repairEnd has to be in seconds of this same steady clock; a wall-clock time would not
    // compare.
    return now > m_repairEnd;
}

bool rtDetailRouter::askProgress(bool now)
{
    // Other threads skip the tick and just read the flag, so here only the owner touches
    // m_lastAsk.
    if (m_tick && std::this_thread::get_id() == m_owner) {
        const std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
        if (now || t - m_lastAsk >= std::chrono::milliseconds(250)) {
            m_lastAsk = t;
            m_tick();
        }
    }
    // Read after the tick, so a cancel set during the callback is already reported by this call.
    return !cancelled.load();
}
