#include "grRoute.h"

#include <algorithm>
#include <climits>

#include "grGraph.h"
#include "kiv_system.h"

grRoute::grRoute(cdb::cellView* view) : m_cellView(view) {}

grRoute::~grRoute()
{
    delete m_graph;
    delete[] m_layerTable;
}

bool grRoute::tick(const char* stage, size_t done, size_t total)
{
    if (m_cancelled)
        return false;
    if (!m_options.m_progress)
        return true;
    // Every call looks at the clock (far cheaper than the step between two
    // calls): a pass whose counts move in steps that skip the multiples of
    // 64, or one slow step, must not keep the callback waiting.
    const auto now = std::chrono::steady_clock::now();
    if (done > 0 && done < total && now - m_lastTick < std::chrono::nanoseconds(100000000))
        return true;
    m_lastTick = now;
    return report(stage, done, total);
}

bool grRoute::poll(const char* stage, size_t done, size_t total)
{
    if (m_cancelled)
        return false;
    if (!m_options.m_progress)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastTick < std::chrono::nanoseconds(100000000))
        return true;
    m_lastTick = now;
    return report(stage, done, total);
}

bool grRoute::report(const char* stage, size_t done, size_t total)
{
    if (!m_options.m_progress)
        return true;
    const size_t t = std::min<size_t>(total, INT_MAX);
    const size_t d = std::min(done, t);
    if (!m_options.m_progress(stage, int(d), int(t))) {
        m_cancelled = true;
        return false;
    }
    return true;
}

void grRoute::setLayerReserve(unsigned layer, double reserve)
{
    if (m_layerReserveSet.size() < size_t(layer) + 1)
        m_layerReserveSet.resize(size_t(layer) + 1, -1.0);
    // A NaN would reach the capacity's float-to-int conversion.
    m_layerReserveSet[layer] = reserve == reserve ? std::clamp(reserve, 0.0, 1.0) : 0.0;
}

int grRoute::threadCount() const
{
    const int t = m_options.m_threads < 1 ? kivGetNumProcessors() : m_options.m_threads;
    return std::clamp(t, 1, kMaxThreads);
}

std::string passName(const grRouteOptions& options)
{
    if (options.m_pass <= 0)
        return "Global route";
    return "Global route pass " + std::to_string(options.m_pass);
}
