/*
 * Turns rectangles, polygons and centre lines into blocked points of a sparse lattice, then tells
 * a search which steps it may take and what they cost. The add methods clip their figure to the
 * window and store its points through block, which keeps an earlier record and holds the size
 * bound. They read the off-lattice lines as they run, so add_point_lines has to come first.
 * neighbors and cost look up the record of the point being entered, and remove_obs opens points
 * again.
 */
#include "rtGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "db_Utils.h"
#include "kiv_exception.h"
#include "rtRectPredicates.h"

namespace {

// Floor and ceiling of a / b for b > 0, in integers (negative a included).
int64_t floorDiv(int64_t a, int64_t b)
{
    // Division truncates toward zero, so only an inexact negative quotient needs lowering: -7 / 4
    // gives -1, corrected to -2.
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t ceilDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

// Half away from zero, as dbRound, in 64 bits.
int64_t round64(double v)
{
    return int64_t(v >= 0 ? v + 0.5 : v - 0.5);
}

// The next lattice line from c in the direction of sign (c itself for 0).
int64_t stepTo(int32_t c, int32_t sign, int32_t pitch)
{
    // A point between lines moves less than a pitch: at pitch 4, 10 goes up to 12 or down to 8,
    // while 8 goes to 12 or 4.
    if (sign > 0)
        return (floorDiv(c, pitch) + 1) * pitch;
    if (sign < 0)
        return (ceilDiv(c, pitch) - 1) * pitch;
    return c;
}

} // namespace

rtSquareGrid::rtSquareGrid(const cdb::Rect& window, int pitchX, int pitchY)
    : window(window), pitchX(pitchX), pitchY(pitchY)
{
    if (pitchX < 1 || pitchY < 1) {
        const std::string text = "Square grid: pitch " + std::to_string(pitchX) + " by " + std::to_string(pitchY)
                                 + " is below 1";
        kivThrow(text.c_str(), "rtGrid", __LINE__);
    }
    // neighbors pairs these entries by index with its table of direction bits, so both must keep
    // the same order.
    dirs[0] = {pitchX, 0, 0};
    dirs[1] = {0, -pitchY, 0};
    dirs[2] = {-pitchX, 0, 0};
    dirs[3] = {0, pitchY, 0};
    obstacles.max_load_factor(1.0f);
}

int64_t rtSquareGrid::snapUp(double c, int p)
{
    return round64(std::ceil(c / p) * p);
}

int64_t rtSquareGrid::snapDown(double c, int p)
{
    return round64(std::floor(c / p) * p);
}

const rtObstacle* rtSquareGrid::record(int32_t x, int32_t y) const
{
    // Hash and equality read only the coordinates, so a probe with blocked 0 finds the point's
    // record whatever its bits are.
    auto it = obstacles.find(rtObstacle{x, y, 0});
    return it == obstacles.end() ? nullptr : &*it;
}

void rtSquareGrid::tooMany() const
{
    const std::string text = "Square grid: more than " + std::to_string(s_maxObstacles)
                             + " blocked points in the routing window";
    kivThrow(text.c_str(), "rtGrid", __LINE__);
}

void rtSquareGrid::reserveRoom(uint64_t count) const
{
    if (count > s_maxObstacles)
        tooMany();
}

void rtSquareGrid::block(int64_t x, int64_t y)
{
    // Callers pass window points only, so both fit 32 bits.
    if (obstacles.size() >= s_maxObstacles && !record(int32_t(x), int32_t(y)))
        tooMany();
    // insert leaves an existing record alone, so a point that blocks only some directions keeps
    // them. That is also why a full set still accepts a point it already holds.
    obstacles.insert(rtObstacle{int32_t(x), int32_t(y), s_blockAll});
}

void rtSquareGrid::add_point_lines(const cdb::Point& p)
{
    if (p.x % pitchX != 0 && std::find(offColumns.begin(), offColumns.end(), p.x) == offColumns.end())
        offColumns.push_back(p.x);
    if (p.y % pitchY != 0 && std::find(offRows.begin(), offRows.end(), p.y) == offRows.end())
        offRows.push_back(p.y);
}

void rtSquareGrid::add_rect(int x0, int y0, int x1, int y1)
{
    // Lower bounds snap up and upper bounds down, so only points within both rectangle and window
    // remain: at pitch 5, 3..12 in a window 0..20 gives 5..10. A span between two lines, such as
    // 6..9, gives 10..5, and the loops over it do not run.
    const int64_t xlo = std::max(snapUp(x0, pitchX), snapUp(window.x1, pitchX));
    const int64_t xhi = std::min(snapDown(x1, pitchX), snapDown(window.x2, pitchX));
    const int64_t ylo = std::max(snapUp(y0, pitchY), snapUp(window.y1, pitchY));
    const int64_t yhi = std::min(snapDown(y1, pitchY), snapDown(window.y2, pitchY));
    if (xlo <= xhi && ylo <= yhi) {
        const uint64_t nx = uint64_t((xhi - xlo) / pitchX + 1), ny = uint64_t((yhi - ylo) / pitchY + 1);
        reserveRoom(nx > s_maxObstacles || ny > s_maxObstacles ? nx : nx * ny);
        for (int64_t x = xlo; x <= xhi; x += pitchX)
            for (int64_t y = ylo; y <= yhi; y += pitchY)
                block(x, y);
    }
    // The off-lattice lines inside: their crossings with the lattice lines
    // and with each other.
    const cdb::Rect area(std::max(x0, window.x1), std::max(y0, window.y1), std::min(x1, window.x2),
                         std::min(y1, window.y2));
    for (int32_t cx : offColumns) {
        if (cx < area.x1 || cx > area.x2)
            continue;
        for (int64_t y = ylo; y <= yhi; y += pitchY)
            block(cx, y);
        for (int32_t cy : offRows)
            if (cy >= area.y1 && cy <= area.y2)
                block(cx, cy);
    }
    // Crossings of two off-lattice lines were blocked in the column loop, so only those with
    // lattice columns are left here.
    for (int32_t cy : offRows)
        if (cy >= area.y1 && cy <= area.y2)
            for (int64_t x = xlo; x <= xhi; x += pitchX)
                block(x, cy);
}

void rtSquareGrid::add_poly(const cdb::Point* points, unsigned count)
{
    if (!points || count == 0)
        return;
    int32_t bx1 = points[0].x, by1 = points[0].y, bx2 = bx1, by2 = by1;
    for (unsigned i = 1; i < count; ++i) {
        bx1 = std::min(bx1, points[i].x);
        by1 = std::min(by1, points[i].y);
        bx2 = std::max(bx2, points[i].x);
        by2 = std::max(by2, points[i].y);
    }
    // All four corners go down to the pitch; the outline test decides.
    const int64_t xlo = std::max(snapDown(bx1, pitchX), snapUp(window.x1, pitchX));
    const int64_t xhi = std::min(snapDown(bx2, pitchX), snapDown(window.x2, pitchX));
    const int64_t ylo = std::max(snapDown(by1, pitchY), snapUp(window.y1, pitchY));
    const int64_t yhi = std::min(snapDown(by2, pitchY), snapDown(window.y2, pitchY));
    const auto inside = [&](int64_t x, int64_t y) {
        return cdb::ptInPoly(points, count, cdb::Point(int32_t(x), int32_t(y))) != 0;
    };
    // Row by row: along a row the outline test only changes where an edge
    // meets the row, so the lattice points next to those places are tested
    // one by one and each run between them by its first point. A thin
    // polygon across a large window costs its rows, not its box's area.
    std::vector<double> cuts;
    const auto row = [&](int64_t y) {
        if (xlo > xhi)
            return;
        cuts.clear();
        // prev starts at the last vertex, so the edge that closes the polygon is handled too.
        for (unsigned i = 0, prev = count - 1; i < count; prev = i++) {
            const cdb::Point& a = points[prev];
            const cdb::Point& b = points[i];
            if (a.y == y)
                cuts.push_back(a.x);
            // Both tests differ only when the ends lie strictly on opposite sides of the row, so
            // the divisor is never 0. Ends on the row, horizontal edges included, were added as
            // vertices above. An edge from (0, 0) to (20, 10) cuts row 4 at x = 8.
            if ((a.y < y) != (b.y < y) && (a.y > y) != (b.y > y))
                cuts.push_back(a.x + (double(y) - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y));
        }
        if (cuts.empty())
            return;
        std::sort(cuts.begin(), cuts.end());
        // Lattice points within one pitch of a cut are tested singly.
        int64_t next = xlo;
        // With pitch 5, a range 0..40 and cuts at 8 and 31, point 0 is a run of its own, 5, 10 and
        // 15 are tested singly, 20 decides for 20 and 25, and 30, 35 and 40 are tested singly. The
        // extra pass after the last cut takes the run up to xhi.
        for (size_t k = 0; k <= cuts.size(); ++k) {
            const int64_t runEnd = k < cuts.size() ? std::min(snapDown(cuts[k], pitchX) - pitchX, xhi) : xhi;
            if (next <= runEnd && inside(next, y))
                for (int64_t x = next; x <= runEnd; x += pitchX)
                    block(x, y);
            // Cuts close together, or left of the window, put runEnd behind next; the maximum
            // keeps the walk from going back over finished points.
            next = std::max(next, runEnd + pitchX);
            if (k == cuts.size())
                break;
            const int64_t nearEnd = std::min(snapUp(cuts[k], pitchX) + pitchX, xhi);
            for (; next <= nearEnd; next += pitchX)
                if (inside(next, y))
                    block(next, y);
        }
    };
    for (int64_t y = ylo; y <= yhi; y += pitchY)
        row(y);
    const cdb::Rect area(std::max(bx1, window.x1), std::max(by1, window.y1), std::min(bx2, window.x2),
                         std::min(by2, window.y2));
    for (int32_t cy : offRows)
        if (cy >= area.y1 && cy <= area.y2)
            row(cy);
    // An off-lattice column has no cuts computed along it, so each of its points takes the outline
    // test.
    for (int32_t cx : offColumns) {
        if (cx < area.x1 || cx > area.x2)
            continue;
        for (int64_t y = ylo; y <= yhi; y += pitchY)
            if (inside(cx, y))
                block(cx, y);
        for (int32_t cy : offRows)
            if (cy >= area.y1 && cy <= area.y2 && inside(cx, cy))
                block(cx, cy);
    }
}

void rtSquareGrid::add_line(const cdb::Point* points, unsigned count)
{
    if (!points || count < 2)
        return;
    for (unsigned i = 0; i + 1 < count; ++i) {
        const cdb::Point& a = points[i];
        const cdb::Point& b = points[i + 1];
        if (a.x == b.x) {
            if (a.x < window.x1 || a.x > window.x2)
                continue;
            // The start snaps down and the excluded end snaps up: at pitch 5 a segment from 3 to
            // 12 blocks 0, 5 and 10, and one from 5 to 15 blocks 5 and 10 but not 15.
            const int64_t end = snapUp(std::max(a.y, b.y), pitchY);
            for (int64_t y = std::max(snapDown(std::min(a.y, b.y), pitchY), snapUp(window.y1, pitchY));
                 y < end && y <= window.y2; y += pitchY)
                block(a.x, y);
            // Off-lattice rows are compared with the segment's real ends, not the snapped ones,
            // since they lie between lattice lines.
            for (int32_t cy : offRows)
                if (cy >= std::min(a.y, b.y) && cy < std::max(a.y, b.y) && cy >= window.y1 && cy <= window.y2)
                    block(a.x, cy);
        } else if (a.y == b.y) {
            if (a.y < window.y1 || a.y > window.y2)
                continue;
            const int64_t end = snapUp(std::max(a.x, b.x), pitchX);
            for (int64_t x = std::max(snapDown(std::min(a.x, b.x), pitchX), snapUp(window.x1, pitchX));
                 x < end && x <= window.x2; x += pitchX)
                block(x, a.y);
            for (int32_t cx : offColumns)
                if (cx >= std::min(a.x, b.x) && cx < std::max(a.x, b.x) && cx >= window.x1 && cx <= window.x2)
                    block(cx, a.y);
        }
    }
}

void rtSquareGrid::remove_obs(const cdb::Rect& r)
{
    const int hx = pitchX / 2, hy = pitchY / 2;
    // These bounds truncate where the others round.
    const int64_t xlo = int64_t(std::ceil((double(r.x1) + hx) / pitchX) * pitchX);
    // At pitch 10 a rectangle spanning 12 to 38 gives xlo 20 and xend 40, which removes 20 and 30.
    const int64_t xend = int64_t(std::floor((double(r.x2) + hx) / pitchX) * pitchX);
    const int64_t ylo = int64_t(std::ceil((double(r.y1) + hy) / pitchY) * pitchY);
    const int64_t yend = int64_t(std::floor((double(r.y2) + hy) / pitchY) * pitchY);
    if (xlo >= xend || ylo >= yend)
        return;
    // Must select the same points as the erase loop below; the remainder tests spare records on
    // off-lattice lines.
    const auto covered = [&](const rtObstacle& o) {
        return o.x >= xlo && o.x < xend && o.y >= ylo && o.y < yend && (o.x - xlo) % pitchX == 0
               && (o.y - ylo) % pitchY == 0;
    };
    // Whichever is smaller: the range's points or the stored records.
    const double points = double((xend - xlo + pitchX - 1) / pitchX) * double((yend - ylo + pitchY - 1) / pitchY);
    if (points > double(obstacles.size())) {
        std::erase_if(obstacles, covered);
        return;
    }
    // Coordinates beyond 32 bits are skipped, as narrowing them would change them into other
    // points; erasing a point without a record does nothing.
    for (int64_t x = xlo; x < xend; x += pitchX)
        for (int64_t y = ylo; y < yend; y += pitchY)
            if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX)
                obstacles.erase(rtObstacle{int32_t(x), int32_t(y), 0});
}

std::vector<rtObstacle> rtSquareGrid::neighbors(const rtObstacle& location) const
{
    static constexpr int32_t bits[4] = {s_blockPlusX, s_blockMinusY, s_blockMinusX, s_blockPlusY};
    std::vector<rtObstacle> out;
    out.reserve(4);
    for (int k = 0; k < 4; ++k) {
        // The step is computed in 64 bits and tested against the window before it is narrowed, so
        // a step past the 32-bit range cannot wrap back inside.
        const int64_t x = stepTo(location.x, dirs[k].x, pitchX);
        const int64_t y = stepTo(location.y, dirs[k].y, pitchY);
        if (!rtHolds(window, x, y))
            continue;
        // The record belongs to the point being entered and its bits name the direction of travel,
        // so a point may be closed from one side and open from another.
        const rtObstacle* rec = record(int32_t(x), int32_t(y));
        if (rec && (rec->blocked & bits[k]))
            continue;
        out.push_back(rtObstacle{int32_t(x), int32_t(y), 0});
    }
    // From (10, 10) the order becomes +y, -x, -y, +x, less any dropped candidates; the 64-bit sum
    // cannot overflow.
    if (((int64_t(location.x) + location.y) & 1) == 0)
        std::reverse(out.begin(), out.end());
    return out;
}

double rtWeightedGrid::cost(const rtLocation& prev, const rtLocation& cur, const rtLocation& next) const
{
    const int64_t dx = int64_t(next.x) - cur.x, dy = int64_t(next.y) - cur.y;
    const double length = double(std::llabs(dx) + std::llabs(dy));
    const rtObstacle* rec = record(next.x, next.y);
    // Without an arrival direction there is no turn to charge, and only a fully blocked point
    // takes the obstacle factor.
    if (prev == cur)
        return length * (rec && rec->blocked == s_blockAll ? obstacle : 1.0);
    if (dx != 0 && dy != 0)
        kivThrow("Hit unreachable code! ", "rtGrid", 276);
    // A step that goes nowhere gets 0, which matches no blocked bit, and its length makes the cost
    // 0.
    const int32_t d = dx > 0 ? s_blockPlusX : dx < 0 ? s_blockMinusX : dy > 0 ? s_blockPlusY : dy < 0 ? s_blockMinusY : 0;
    const bool inHorizontal = prev.y == cur.y && prev.x != cur.x, inVertical = prev.x == cur.x && prev.y != cur.y;
    const bool outHorizontal = dy == 0 && dx != 0, outVertical = dx == 0 && dy != 0;
    const double turn = (inHorizontal && outVertical) || (inVertical && outHorizontal) ? bend : 1.0;
    // neighbors already drops points blocked in the direction of travel, so the steps it offers
    // get 1.0 here.
    const double blockedFactor = rec && (rec->blocked & d) ? obstacle : 1.0;
    // With bend 2 and obstacle 10, a turning step of length 5 into a blocked point costs 2 * 5 *
    // 10 = 100.
    return turn * length * blockedFactor;
}
