#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "rtGrid.h"

// The A* search of the interactive router over a square lattice (rtGrid.h)
// and the walk that turns its predecessor map into a path. Templates over
// the grid and location types; the grid gives neighbors, cost, the pitches
// and its records. Local state only: safe from any thread on its own maps.

// Predecessors and best costs of the locations a search reached; x and y
// are the key (the records' blocked masks are not compared).
template <class Location>
using rtCameFrom = std::unordered_map<Location, Location, rtPointHash>;
template <class Location>
using rtCostSoFar = std::unordered_map<Location, double, rtPointHash>;

// A search expands at most this many locations, then gives up: without a
// bound an unreachable target in a large window would fill memory (each
// expansion adds at most four map entries and four queue entries).
inline constexpr size_t rtAStarMaxExpansions = size_t(1) << 20;

// The bound for a search between two points: twice the lattice points of
// their box (plus a pitch around it), at least rtAStarMaxExpansions and at
// most eight times that (about 1.6 GB). With factors 1 all monotone paths
// tie and equal priorities pop column by column, so a clear diagonal route
// expands its whole box before it arrives: a fixed bound would report no
// path for it.
inline size_t rtAStarExpansionBound(const cdb::Point& start, const cdb::Point& goal, int pitchX, int pitchY)
{
    const double nx = std::fabs(double(goal.x) - start.x) / std::max(pitchX, 1) + 2;
    const double ny = std::fabs(double(goal.y) - start.y) / std::max(pitchY, 1) + 2;
    const double want = 2 * std::floor(nx) * std::floor(ny);
    return size_t(std::clamp(want, double(rtAStarMaxExpansions), double(8 * rtAStarMaxExpansions)));
}

// Searches from start to goal. The queue yields the smallest priority and,
// on equal priority, the smaller x, then y. A location reached again more
// cheaply is queued again; its older entries are stale and are dropped when
// popped, without counting as expansions (they would relax nothing: the
// fresher entry, popped first, already did). Within a pitch of
// the goal in both axes the goal is joined directly (sharing x or y) or
// through one corner, which keeps a vertical approach vertical when the
// corner is free. Returns true when the goal was joined, false when the
// queue ran dry or maxExpansions locations were expanded.
template <class Grid>
bool rt_a_star_search(const Grid& grid, typename Grid::rtLocation start, typename Grid::rtLocation goal,
                      rtCameFrom<typename Grid::rtLocation>& came_from,
                      rtCostSoFar<typename Grid::rtLocation>& cost_so_far,
                      size_t maxExpansions = rtAStarMaxExpansions)
{
    using Location = typename Grid::rtLocation;
    using Entry = std::tuple<double, int32_t, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> frontier;

    frontier.emplace(0.0, start.x, start.y);
    came_from[start] = start;
    cost_so_far[start] = 0;
    size_t expanded = 0;
    const auto estimate = [&goal](const Location& at) {
        return double(std::llabs(int64_t(at.x) - goal.x) + std::llabs(int64_t(at.y) - goal.y));
    };
    while (!frontier.empty()) {
        const Location current{std::get<1>(frontier.top()), std::get<2>(frontier.top()), 0};
        const double priority = std::get<0>(frontier.top());
        frontier.pop();
        // The same sum as when the fresh entry was pushed, so bit for bit
        // equal for it; the start's own entry carries 0.
        if (expanded > 0 && priority > cost_so_far[current] + grid.heuristic * estimate(current))
            continue;
        if (current == goal)
            return true;
        const int64_t dx = int64_t(goal.x) - current.x, dy = int64_t(goal.y) - current.y;
        if (std::llabs(dx) < grid.pitchX && std::llabs(dy) < grid.pitchY) {
            if (dx == 0 || dy == 0) {
                came_from[goal] = current;
                return true;
            }
            const auto refused = [&grid](const Location& at, int32_t bit) {
                const rtObstacle* rec = grid.record(at.x, at.y);
                return rec && (rec->blocked & bit);
            };
            const Location a{goal.x, current.y, 0};
            const Location b{current.x, goal.y, 0};
            const bool aRefused = refused(a, dx > 0 ? Grid::s_blockPlusX : Grid::s_blockMinusX);
            const bool bRefused = refused(b, dy > 0 ? Grid::s_blockPlusY : Grid::s_blockMinusY);
            const Location& from = came_from[current];
            const bool enteredVertically = from.x == current.x && from.y != current.y;
            Location corner;
            if (enteredVertically)
                corner = (bRefused && !aRefused) ? a : b;
            else
                corner = (aRefused && !bRefused) ? b : a;
            came_from[corner] = current;
            came_from[goal] = corner;
            return true;
        }
        if (expanded++ == maxExpansions)
            return false;
        const double base = cost_so_far[current];
        const Location from = came_from[current];
        for (const Location& next : grid.neighbors(current)) {
            const double newCost = base + grid.cost(from, current, next);
            auto known = cost_so_far.find(next);
            if (known != cost_so_far.end() && !(newCost < known->second))
                continue;
            cost_so_far[next] = newCost;
            frontier.emplace(newCost + grid.heuristic * estimate(next), next.x, next.y);
            came_from[next] = current;
        }
    }
    return false;
}

// The locations from start to goal along came_from. Empty when the goal was
// never reached, and when the predecessors run in a cycle (a corner join can
// overwrite an entry): neither is a path from start.
template <class Location>
std::vector<Location> rt_reconstruct_path(const Location& start, const Location& goal,
                                          const rtCameFrom<Location>& came_from)
{
    std::vector<Location> path{goal};
    Location current = goal;
    while (!(current == start)) {
        auto it = came_from.find(current);
        if (it == came_from.end() || path.size() > came_from.size())
            return {};
        current = it->second;
        path.push_back(current);
    }
    std::reverse(path.begin(), path.end());
    return path;
}
