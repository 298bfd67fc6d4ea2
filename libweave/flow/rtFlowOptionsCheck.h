#pragma once

class grRoute;
class rtTech;
struct rtFlowOptions;
struct rtFlowResult;

// The checks a routing request makes before it changes anything: every
// number of its options, the detail router's and the global router's
// included, lies in its range, and the technology's rules fit in the
// coordinates. A refusal is reported through db::error as "Route: " and the
// problem, and the same line is kept in the result's refusal.

// True when every number of options is in range; existing: the caller's
// global route, with which no global route is run (and tracks per gcell
// are not needed).
bool rtFlowOptionsFit(const rtFlowOptions& options, const grRoute* existing, rtFlowResult& result);

// True when every rule of the technology model fits.
bool rtFlowTechFits(const rtTech& tech, rtFlowResult& result);
