#pragma once

#include <cstdint>
#include <string>

#include "rtDetailRouterOptions.h"
#include "rtUtils.h"

class rtTech;

// The ranges of the detail router's numbers, checked before a run does any
// work. Each number has a range from its meaning: costs and weights finite
// and not below zero, margins counted in pitches or gcells bounded so that
// they stay far inside the coordinates, passes and rounds bounded by what a
// run can use, thread counts by what a machine offers. A value with a special
// meaning (-1 = automatic or none, 0 = off or the default) lies in its range.

// The largest distance of a technology rule the router reads, in database
// units: margins of up to a few hundred pitches stay inside 2^30.
constexpr int kRtMaxTechDistance = 1 << 20;

// "option NAME is VALUE, outside the range LO to HI" when value lies outside
// lo..hi, else empty.
std::string rtWholeOutOfRange(const char* name, int64_t value, int64_t lo, int64_t hi);
// The same for a real number, and "option NAME is not a finite number" for
// one that is not finite.
std::string rtRealOutOfRange(const char* name, double value, double lo, double hi);

// The first number of options outside its range, as the text "option NAME
// is VALUE, outside the range LO to HI" or "option NAME is not a finite
// number", the name as the host writes it after prefix (such as
// "detailOptions."); empty when every number is in range.
std::string rtDetailOptionsProblem(const rtDetailRouterOptions& options, const char* prefix = "");

// The first rule of the technology model outside what coordinates can hold,
// as "layer NAME: RULE is VALUE, outside the range LO to HI" (a cut's
// spacing names its via layer); empty when every rule fits.
std::string rtTechProblem(const rtTech& tech);
