#pragma once

#include <cstdint>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"

namespace cdb {
class dbObj;
}

// Small utilities of the detail router. None keeps state; all are safe from
// any thread.

// The default number of worker threads: TORVO_ROUTE_THREADS when it holds a
// positive number, else twice the physical cores, else the hardware threads;
// never below 1.
// The most worker threads a run takes; the default below stays within it.
constexpr int kRtMaxThreads = 1024;
int rtDefaultThreads();

// The process's CPU seconds (user plus system), its resident size and its
// peak resident size in GiB. A figure the system cannot give stays 0.
void rtUsage(double& cpuSeconds, double& residentGB, double& peakGB);

// CPU seconds used so far by the calling thread; 0 when unknown.
double rtThreadCpuSeconds();

// v held inside the coordinate range.
int rtClampCoord(int64_t v);
// The box of two corners given in 64 bits, ordered low/high and held inside
// the coordinate range.
cdb::Rect rtClampRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2);

// The multiple of grid (taken as 1 when below 1) at or below v, at or above v.
int64_t rtGridFloor(int64_t v, int grid);
int64_t rtGridCeil(int64_t v, int grid);
// The multiple of grid nearest v inside [lo, hi], the lower one of two as
// near; false when the span holds no multiple.
bool rtGridSnapIn(int64_t v, int64_t lo, int64_t hi, int grid, int64_t& out);

// r with both corners put through xf (truncated toward zero, kept inside the
// coordinate range), ordered low/high; r itself under the identity.
cdb::Rect rtPlaceRect(const cdb::Rect& r, const cdb::transform& xf);

// p put through xf, truncated toward zero and kept inside the coordinate
// range; p itself under the identity.
cdb::Point rtPlacePoint(const cdb::Point& p, const cdb::transform& xf);

// Clears out and appends the rectangles of one figure under xf: the box of a
// rectangle, polygon, route segment or multi-part path, one box per segment
// of a path; nothing for other objects.
void rtShapeRects(const cdb::dbObj* obj, const cdb::transform& xf, std::vector<cdb::Rect>& out);
