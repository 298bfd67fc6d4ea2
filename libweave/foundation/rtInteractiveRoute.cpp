#include "rtInteractiveRoute.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "kiv_exception.h"
#include "kiv_strings.h"
#include "rtAStarSearch.h"
#include "rtHierObjs.h"
#include "rtUtils.h"

namespace {

constexpr int s_windowPitches = 4;
// Technology slots searched for other purposes of the routing layer: the
// user slots (the system layers above them are no routing metal).
constexpr short s_lastUserLayer = 4054;

int32_t clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The lattice lines (multiples of pitch) from lo to hi, both included.
int64_t latticeLines(int32_t lo, int32_t hi, int pitch)
{
    const int64_t first = rtSquareGrid::snapUp(lo, pitch), last = rtSquareGrid::snapDown(hi, pitch);
    return last < first ? 0 : (last - first) / pitch + 1;
}

// Refuses a cost factor that is negative, infinite or not a number: the
// search's priorities would stop ordering paths by length.
void checkCost(const char* option, double value)
{
    if (std::isfinite(value) && value >= 0)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "Interactive route: the %s cost %g is not a finite number of at least 0",
                  option, value);
    kivThrow(text, "rtInteractiveRoute", __LINE__);
}

// point, given in the coordinates the transform maps to, taken back into the
// coordinates it maps from (truncated). False for a transform that cannot
// be inverted (a magnification of 0), which leaves out unchanged.
bool unmapPoint(const cdb::transform& xf, const cdb::Point& point, cdb::Point& out)
{
    if (xf.identity) {
        out = point;
        return true;
    }
    const double det = xf.m0 * xf.m3 - xf.m1 * xf.m2;
    if (det == 0 || det != det)
        return false;
    const double u = double(point.x) - xf.tx, v = double(point.y) - xf.ty;
    out = cdb::Point(cdb::truncCoord((xf.m3 * u - xf.m2 * v) / det), cdb::truncCoord((xf.m0 * v - xf.m1 * u) / det));
    return true;
}

} // namespace

bool rtAddObstacle(rtSquareGrid& grid, const cdb::dbHierObj& hit, cdb::Point point)
{
    const cdb::dbObj* obj = hit.m_obj;
    if (!obj)
        return false;
    cdb::Point local;
    const bool mapped = unmapPoint(hit.m_transform, point, local);
    const int type = obj->objType();
    switch (type) {
    case 5: {
        const cdb::Rect box = obj->bBox();
        grid.add_rect(rtPlaceRect(box, hit.m_transform));
        return mapped && local.x >= box.x1 && local.x <= box.x2 && local.y >= box.y1 && local.y <= box.y2;
    }
    case 9: {
        const unsigned n = obj->nPoints();
        std::unique_ptr<cdb::Point[]> points(obj->ptlist());
        if (points && !hit.m_transform.identity)
            for (unsigned i = 0; i < n; ++i)
                points[i] = rtPlacePoint(points[i], hit.m_transform);
        if (points)
            grid.add_poly(points.get(), n);
        return mapped && static_cast<const cdb::shape*>(obj)->ptInPoly(local);
    }
    case 8:
    case 20: {
        // The metal, not only the centre line: a route must not cross a wide
        // wire between two lattice rows of its centre.
        std::vector<cdb::Rect> rects;
        rtShapeRects(obj, hit.m_transform, rects);
        for (const cdb::Rect& r : rects)
            grid.add_rect(r);
        return mapped && static_cast<const cdb::shape*>(obj)->ptInPoly(local);
    }
    default:
        return false;
    }
}

rtInteractiveRoute::rtInteractiveRoute(cdb::cellView* view, short layer, cdb::Point from, cdb::Point to,
                                       const char* net, bool netlessPins, int defaultPitchX, int defaultPitchY,
                                       Costs costs)
    : from(from), to(to)
{
    if (!view)
        kivThrowComposed("NULL Pointer: ", "cell view", "rtInteractiveRoute", __LINE__);
    checkCost("bend", costs.bend);
    checkCost("obstacle", costs.obstacle);
    checkCost("heuristic", costs.heuristic);
    cdb::techFile* tech = view->lib() ? view->lib()->tech() : nullptr;
    const int own = tech ? tech->getLayerPitch(layer) : 0;
    const int pitchX = own >= 1 ? own : defaultPitchX;
    const int pitchY = own >= 1 ? own : defaultPitchY;
    if (pitchX < 1 || pitchY < 1) {
        const std::string text = "Interactive route: layer " + std::to_string(layer)
                                 + " has no pitch and the default pitch " + std::to_string(pitchX) + " by "
                                 + std::to_string(pitchY) + " is below 1";
        kivThrow(text.c_str(), "rtInteractiveRoute", __LINE__);
    }

    const cdb::Rect near(clamp32(int64_t(std::min(from.x, to.x)) - int64_t(s_windowPitches) * pitchX),
                         clamp32(int64_t(std::min(from.y, to.y)) - int64_t(s_windowPitches) * pitchY),
                         clamp32(int64_t(std::max(from.x, to.x)) + int64_t(s_windowPitches) * pitchX),
                         clamp32(int64_t(std::max(from.y, to.y)) + int64_t(s_windowPitches) * pitchY));
    window = near;
    const int64_t nearColumns = latticeLines(near.x1, near.x2, pitchX), nearRows = latticeLines(near.y1, near.y2, pitchY);
    // In doubles: two axes of 2^32 lines each overflow 64 bits.
    if (double(nearColumns) * double(nearRows) > double(s_maxWindowPoints)) {
        const std::string text = "Interactive route: the window around the two ends holds "
                                 + std::to_string(nearColumns) + " by " + std::to_string(nearRows)
                                 + " lattice points, more than the " + std::to_string(s_maxWindowPoints)
                                 + " one search may cover; route it in shorter pieces";
        kivThrow(text.c_str(), "rtInteractiveRoute", __LINE__);
    }

    // Metal close to the points widens the window, so that a route may pass
    // around it: every purpose of the same layer counts.
    const char* name = tech ? tech->getLayerName(layer, false) : nullptr;
    if (tech) {
        const int64_t g = std::max(pitchX, pitchY);
        const char* undefined = tech->getLayerName(-1, false);
        rtHierObjs hits;
        for (short n = 0; n <= s_lastUserLayer; ++n) {
            const char* other = tech->getLayerName(n, false);
            if (other == undefined || kivStrcmp(other, name) != 0)
                continue;
            view->dbGetHierOverlaps(hits, near, n, false, 99, 0);
            for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
                if (!hit->m_obj)
                    continue;
                const cdb::Rect box = rtPlaceRect(hit->m_obj->bBox(), hit->m_transform);
                if (box.x1 > box.x2 || box.y1 > box.y2)
                    continue;
                const cdb::Rect wide(clamp32(box.x1 - g), clamp32(box.y1 - g), clamp32(box.x2 + g),
                                     clamp32(box.y2 + g));
                if (wide.x1 > near.x2 || wide.x2 < near.x1 || wide.y1 > near.y2 || wide.y2 < near.y1)
                    continue;
                window = cdb::Rect(std::min(window.x1, wide.x1), std::min(window.y1, wide.y1),
                                   std::max(window.x2, wide.x2), std::max(window.y2, wide.y2));
            }
            hits.release();
        }
    }

    // Metal widens the window by at most k pitches on every side, the
    // largest k that keeps it within the bound: a die-wide ring near the
    // ends must not make the window the die.
    int64_t k = 0;
    while ((nearColumns + 2 * (k + 1)) * (nearRows + 2 * (k + 1)) <= s_maxWindowPoints)
        ++k;
    window = cdb::Rect(std::max(window.x1, clamp32(near.x1 - k * pitchX)),
                       std::max(window.y1, clamp32(near.y1 - k * pitchY)),
                       std::min(window.x2, clamp32(near.x2 + k * pitchX)),
                       std::min(window.y2, clamp32(near.y2 + k * pitchY)));

    grid = std::make_unique<rtWeightedGrid>(window, pitchX, pitchY, costs.bend, costs.obstacle, costs.heuristic);
    grid->add_point_lines(from);
    grid->add_point_lines(to);
    addObstacles(view, layer, net, false, netlessPins);
    if (tech) {
        addObstacles(view, tech->getLayerNum(name, "boundary", true), net, false, netlessPins);
        addObstacles(view, tech->getLayerNum(name, "pin", true), net, true, netlessPins);
    }
}

void rtInteractiveRoute::addObstacles(cdb::cellView* view, short layer, const char* net, bool pinsOnly,
                                      bool netlessPins)
{
    if (layer < 0 || !view || !grid)
        return;
    rtHierObjs hits;
    view->dbGetHierOverlaps(hits, window, layer, false, 99, 0);
    for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
        if (!hit->m_obj)
            continue;
        if (pinsOnly) {
            const cdb::net* owner = hit->m_obj->getNet();
            if (owner ? kivStrcmp(owner->name(), net) == 0 : !netlessPins)
                continue;
        }
        if (rtAddObstacle(*grid, *hit, to))
            targetBlocked = true;
    }
}

std::vector<cdb::Point> rtInteractiveRoute::findPath(std::vector<std::pair<cdb::Point, double>>* costs) const
{
    using Location = rtWeightedGrid::rtLocation;
    const Location start{from.x, from.y, 0}, goal{to.x, to.y, 0};
    rtCameFrom<Location> came_from;
    rtCostSoFar<Location> cost_so_far;
    const bool found = rt_a_star_search(*grid, start, goal, came_from, cost_so_far,
                                         rtAStarExpansionBound(from, to, grid->pitchX, grid->pitchY));
    std::vector<cdb::Point> points;
    if (found)
        for (const Location& at : rt_reconstruct_path(start, goal, came_from))
            points.emplace_back(at.x, at.y);
    if (costs) {
        costs->clear();
        costs->reserve(cost_so_far.size());
        for (const auto& [at, cost] : cost_so_far)
            costs->emplace_back(cdb::Point(at.x, at.y), cost);
    }
    return points;
}
