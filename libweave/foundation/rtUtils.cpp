/*
 * Stateless helpers for the router: a default thread count, time and memory readings, the
 * rectangles of a database object, and grid and coordinate arithmetic. Shapes pass from
 * rtShapeRects through rtPlaceRect, which maps two corners, limits them to the int range and puts
 * them back in order. The grid functions all build on rtGridFloor and work in 64 bits, leaving it
 * to the caller to narrow the result.
 */
#include "rtUtils.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "db_Obj.h"
#include "db_Path.h"
#include "kiv_platform.h"

namespace {

constexpr double s_gib = 1024.0 * 1024.0 * 1024.0;

// Truncates toward zero, kept inside the coordinate range.
int toCoord(double v)
{
    // Written as a negated comparison so that a NaN also ends here and never reaches the int
    // conversion, which would be undefined.
    if (!(v > double(INT_MIN)))
        return INT_MIN;
    if (!(v < double(INT_MAX)))
        return INT_MAX;
    return int(v);
}

cdb::Rect normalised(int x1, int y1, int x2, int y2)
{
    return cdb::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

} // namespace

int rtDefaultThreads()
{
    // A positive setting overrides the core count, up to kRtMaxThreads. Zero, a negative number or
    // text without a leading number falls through to the default.
    if (const char* v = std::getenv("TORVO_ROUTE_THREADS")) {
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise be
        // taken for this call's.
        errno = 0;
        long n = std::strtol(v, nullptr, 10);
        if (n > 0)
            return errno == ERANGE || n > kRtMaxThreads ? kRtMaxThreads : int(n);
    }
    int count = 0;
    int cores = kivPlatformPhysicalCoreCount();
    if (cores > 0)
        count = cores > INT_MAX / 2 ? INT_MAX : 2 * cores;
    else
        count = int(std::min<unsigned>(std::thread::hardware_concurrency(), INT_MAX));
    // hardware_concurrency may return 0 when the count is unknown, which becomes one thread here.
    return count < 2 ? 1 : std::min(count, kRtMaxThreads);
}

void rtUsage(double& cpuSeconds, double& residentGB, double& peakGB)
{
    // Zeroed first, so a failed getrusage reports no processor time.
    cpuSeconds = residentGB = peakGB = 0;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        // User plus system time of the whole process, all threads together.
        cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6
                     + double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
        // Linux reports the peak in KiB.
        peakGB = double(usage.ru_maxrss) * 1024.0 / s_gib;
    }
    residentGB = double(kivPlatformResidentBytes()) / s_gib;
    // The two readings come from different sources, so the peak is raised to at least the current
    // size.
    peakGB = std::max(peakGB, residentGB);
}

double rtThreadCpuSeconds()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Replaces the contents of out, which stays empty for a null object or a type not listed.
void rtShapeRects(const cdb::dbObj* obj, const cdb::transform& xf, std::vector<cdb::Rect>& out)
{
    out.clear();
    if (!obj)
        return;
    switch (obj->objType()) {
    case 5:
    case 9:
    case 16:
    case 17:
    case 20:
        out.push_back(obj->bBox());
        break;
    case 8: {
        unsigned n = obj->nPoints();
        if (n < 2) {
            out.push_back(obj->bBox());
            break;
        }
        const auto* p = static_cast<const cdb::path*>(obj);
        // A path of n points gives n - 1 rectangles, one per segment; with fewer than two points
        // its bounding box stands in.
        for (unsigned i = 0; i + 1 < n; ++i) {
            const cdb::Rect s = p->segmentRect(i);
            out.push_back(normalised(s.x1, s.y1, s.x2, s.y2));
        }
        break;
    }
    default:
        return;
    }
    if (xf.identity)
        return;
    for (cdb::Rect& r : out)
        r = rtPlaceRect(r, xf);
}

int rtClampCoord(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

int64_t rtGridFloor(int64_t v, int grid)
{
    const int64_t g = std::max(grid, 1);
    const int64_t q = v / g;
    // Integer division truncates toward zero, so a negative value with a remainder needs one step
    // more: -7 on a grid of 5 gives -10, while 7 gives 5.
    return (v % g < 0 ? q - 1 : q) * g;
}

int64_t rtGridCeil(int64_t v, int grid)
{
    const int64_t g = std::max(grid, 1);
    // Mirrors the floor: 7 on a grid of 5 gives 10, and -7 gives -5.
    return -rtGridFloor(-v, int(g));
}

bool rtGridSnapIn(int64_t v, int64_t lo, int64_t hi, int grid, int64_t& out)
{
    // The outermost grid points inside lo..hi. For 6..9 on a grid of 5 they are 10 and 5, so none
    // exists and out is left untouched.
    const int64_t first = rtGridCeil(lo, grid), last = rtGridFloor(hi, grid);
    if (first > last)
        return false;
    const int64_t below = rtGridFloor(v, grid), above = rtGridCeil(v, grid);
    // A tie goes to the lower point. For v 12 in 3..9 on a grid of 5, the nearest is 10, and
    // clamping to 5..5 gives 5; both limits are grid points, so the result stays on the grid.
    const int64_t near = v - below <= above - v ? below : above;
    out = std::clamp(near, first, last);
    return true;
}

cdb::Rect rtClampRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return cdb::Rect(rtClampCoord(std::min(x1, x2)), rtClampCoord(std::min(y1, y2)), rtClampCoord(std::max(x1, x2)),
                     rtClampCoord(std::max(y1, y2)));
}

cdb::Rect rtPlaceRect(const cdb::Rect& r, const cdb::transform& xf)
{
    if (xf.identity)
        return r;
    // Two opposite corners describe the result only if the transform keeps sides parallel to the
    // axes. A turn or mirror can swap their order, hence the normalising.
    const cdb::PointF a = xf.map(double(r.x1), double(r.y1));
    const cdb::PointF b = xf.map(double(r.x2), double(r.y2));
    return normalised(toCoord(a.x), toCoord(a.y), toCoord(b.x), toCoord(b.y));
}

cdb::Point rtPlacePoint(const cdb::Point& p, const cdb::transform& xf)
{
    if (xf.identity)
        return p;
    // Truncates as rtPlaceRect does, so a point on a rectangle's corner still meets it after both
    // are placed.
    const cdb::PointF a = xf.map(double(p.x), double(p.y));
    return cdb::Point(toCoord(a.x), toCoord(a.y));
}
