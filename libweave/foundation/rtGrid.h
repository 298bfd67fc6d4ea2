#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"

// The search space of the host's interactive point-to-point router: an
// implicit square lattice on one layer whose points are the multiples of an x
// and a y pitch inside a window (edges included), with a sparse hash set of
// blocked points. Only blocked points are stored, and only those inside the
// window, since no other point can ever be reached; the memory follows the
// obstacles, not the window's area. One thread at a time.

// One lattice point and the directions in which it may not be entered: bit 1
// moving +x, 2 moving -y, 4 moving -x, 8 moving +y. Search locations carry 0.
// Two records are equal when their points are.
struct rtObstacle {
    int32_t x = 0;
    int32_t y = 0;
    int32_t blocked = 0;

    bool operator==(const rtObstacle& o) const { return x == o.x && y == o.y; }
};

// x * 1812433253 + y in 64-bit signed arithmetic (it cannot overflow there).
struct rtPointHash {
    size_t operator()(const rtObstacle& p) const { return size_t(int64_t(p.x) * 1812433253 + int64_t(p.y)); }
};

class rtSquareGrid {
public:
    static constexpr int32_t s_blockPlusX = 1;
    static constexpr int32_t s_blockMinusY = 2;
    static constexpr int32_t s_blockMinusX = 4;
    static constexpr int32_t s_blockPlusY = 8;
    static constexpr int32_t s_blockAll = 0xffff;
    // The most records one grid stores. A window grown over a large
    // blockage at a fine pitch would otherwise take gigabytes; an obstacle
    // that would pass the bound throws instead, naming the count.
    static constexpr size_t s_maxObstacles = size_t(1) << 24;

    // Pitches below 1 are refused with a kivException (the lattice divides
    // by them). The window is used as given: the caller orders it.
    rtSquareGrid(const cdb::Rect& window, int pitchX, int pitchY);

    // The step directions +x, -y, -x, +y; only the signs are read.
    rtObstacle dirs[4];
    cdb::Rect window;
    int32_t pitchX = 1;
    int32_t pitchY = 1;
    std::unordered_set<rtObstacle, rtPointHash> obstacles;
    // Columns (x) and rows (y) off the lattice that a search walks along: the
    // ones through a start or a target off the lattice. Obstacles block their
    // points too (where they meet lattice lines and each other), so that a
    // route along them cannot pass through metal unseen.
    std::vector<int32_t> offColumns;
    std::vector<int32_t> offRows;

    // Adds the column and the row through p to offColumns and offRows where
    // p is off the lattice in that axis (once each). Call before adding
    // obstacles: those added earlier block no point of the new lines.
    void add_point_lines(const cdb::Point& p);

    // Blocks every lattice point of the closed rectangle (0xffff), and every
    // point of an off-lattice line inside it; a point that already has a
    // record keeps it.
    void add_rect(int x0, int y0, int x1, int y1);
    void add_rect(const cdb::Rect& r) { add_rect(r.x1, r.y1, r.x2, r.y2); }
    void add_pin(const cdb::Rect& r) { add_rect(r); }
    // Blocks the lattice points of the polygon's box, its corners rounded
    // down to the pitch, that lie inside the polygon or on its outline; and
    // likewise the points of the off-lattice lines that cross its box.
    void add_poly(const cdb::Point* points, unsigned count);
    // Blocks the lattice rows and columns a centre line runs along, each
    // segment half-open (its upper end is the next segment's). The fixed
    // coordinate of a segment is not snapped. A segment also blocks where
    // it crosses an off-lattice line (half-open likewise). Diagonal segments
    // block nothing.
    void add_line(const cdb::Point* points, unsigned count);

    void remove_obs(const rtObstacle& point) { obstacles.erase(point); }
    // Removes the records of the points x from x0 + pitchX / 2 rounded up
    // while below x1 + pitchX / 2 rounded down, and y likewise (truncating).
    void remove_obs(const cdb::Rect& r);

    // Up to four locations, one per direction of dirs in order: an x step
    // goes to the next lattice line in its direction (a lattice location
    // steps one pitch), a zero component keeps the coordinate. A candidate
    // outside the window, or whose record blocks the direction, is dropped;
    // when x + y is even the list is reversed.
    std::vector<rtObstacle> neighbors(const rtObstacle& location) const;

    // The record at (x, y), or null.
    const rtObstacle* record(int32_t x, int32_t y) const;

    // c rounded up (down) to a multiple of p: the double product rounded
    // half away from zero, in 64 bits so that no value overflows.
    static int64_t snapUp(double c, int p);
    static int64_t snapDown(double c, int p);

private:
    // Inserts (x, y) with every direction blocked unless it has a record.
    void block(int64_t x, int64_t y);
    // Throws when a range of count points cannot fit under s_maxObstacles
    // (block checks each insertion; this refuses a hopeless range at once).
    void reserveRoom(uint64_t count) const;
    [[noreturn]] void tooMany() const;
};

// The lattice with the step cost of the search: factors on a step that
// turns, on a step into a point whose record blocks it, and on the
// distance estimate.
class rtWeightedGrid : public rtSquareGrid {
public:
    using rtLocation = rtObstacle;

    rtWeightedGrid(const cdb::Rect& window, int pitchX, int pitchY, double bend, double obstacle, double heuristic)
        : rtSquareGrid(window, pitchX, pitchY), bend(bend), obstacle(obstacle), heuristic(heuristic)
    {
    }

    double bend = 1;
    double obstacle = 1;
    double heuristic = 1;

    // The cost of stepping from cur to next after arriving from prev (prev
    // equal to cur on the first step): turn factor x length x obstacle
    // factor. A step that is neither horizontal nor vertical throws.
    double cost(const rtLocation& prev, const rtLocation& cur, const rtLocation& next) const;
};
