#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "rtGrid.h"

namespace cdb {
class cellView;
struct dbHierObj;
} // namespace cdb

// The host's interactive wire: one layer, a start and a target point and the
// wire's net. The constructor builds a square lattice around the two points,
// blocks the metal of that layer found through the whole hierarchy (the
// layer itself, its "boundary" purpose, and the pins of other nets on its
// "pin" purpose), and findPath searches a rectilinear path whose steps may
// pay for bends. Exported for the host; nothing in the system calls it, and
// it creates no figure. Runs on the caller's thread; the constructor
// searches the cell view, which may build spatial indexes.
class rtInteractiveRoute {
public:
    // The factors of the step cost; the host supplies them.
    struct Costs {
        double bend = 1;
        double obstacle = 1;
        double heuristic = 1;
    };

    // The most lattice points a routing window may hold (2048 x 2048): the
    // search's maps take about 150 bytes a point it reaches, so a window of
    // this size costs at most about 600 MB.
    static constexpr int64_t s_maxWindowPoints = int64_t(1) << 22;

    // The pitches are the layer's technology pitch when it has one, else the
    // defaults; a pitch below 1 throws a kivException, and so do a null
    // view, a cost that is not a finite number of at least 0, and ends so
    // far apart that the window around them (four pitches beyond each)
    // holds more than s_maxWindowPoints lattice points. Metal near the ends
    // widens the window only as far as that bound allows.
    // A start or target off the lattice adds its column and row as lines
    // that the search walks and the obstacles block (rtSquareGrid).
    rtInteractiveRoute(cdb::cellView* view, short layer, cdb::Point from, cdb::Point to, const char* net,
                       bool netlessPins, int defaultPitchX, int defaultPitchY, Costs costs);
    rtInteractiveRoute(const rtInteractiveRoute&) = delete;
    rtInteractiveRoute& operator=(const rtInteractiveRoute&) = delete;

    // Adds the shapes of one layer inside window as obstacles; nothing for a
    // negative layer. With pinsOnly the wire's own net's shapes stay free,
    // and so do shapes without a net unless netlessPins.
    void addObstacles(cdb::cellView* view, short layer, const char* net, bool pinsOnly, bool netlessPins);

    // The path from `from` to `to`, both included; a single point when they
    // are equal. Empty when no path was found (the target is walled in, or
    // the search reached its expansion bound). When costs is given it is
    // refilled with every location the search reached and its best cost.
    std::vector<cdb::Point> findPath(std::vector<std::pair<cdb::Point, double>>* costs) const;

    std::unique_ptr<rtWeightedGrid> grid;
    cdb::Point from;
    cdb::Point to;
    cdb::Rect window = cdb::Rect(0, 0, 0, 0);
    // Set when the target lies inside one of the obstacle shapes added.
    bool targetBlocked = false;
};

// Adds one search hit as obstacle and tells whether point (top coordinates)
// lies inside it: a rectangle blocks its box, a polygon its outline, a path
// or multi-part path the rectangles of its metal; other objects add nothing
// and answer false.
bool rtAddObstacle(rtSquareGrid& grid, const cdb::dbHierObj& hit, cdb::Point point);
