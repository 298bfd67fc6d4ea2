#pragma once

// The fixed schedule of the search-and-repair passes and the pure pieces of
// its driver: each iteration's clip factor, offset, reroute rounds and cost
// weights, the base clip size from the gcell width, the clip size and offset
// of a pass in gcells, the pass count, the labels and the stuck-marker
// bookkeeping.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db_Rect.h"

// One iteration's parameters: factor and offset in sevenths of the base
// clip size (the offset never positive).
struct rtTrPassParams {
    int factor = 0;
    int offset = 0;
    int rounds = 0;
    int drcCost = 0;
    int markerCost = 0;
    bool ripAll = false;
    bool guided = false;
};

// (layer, xlo, ylo, xhi, yhi), compared lexicographically.
using rtTrMarkerKey = std::tuple<int, int, int, int, int>;

// The parameters of iteration (1 and up; below 1 counts as 1).
rtTrPassParams rtTrScheduleAt(int iteration);
// Same clip factor, rounds, costs and rip-up; offsets do not count.
bool rtTrSameKind(const rtTrPassParams& a, const rtTrPassParams& b);

// The gcell width: with at least three edges the step before the middle
// one, taken as 1 below 2; else 1.
int rtTrGcellWidth(const std::vector<int>& edges);
// Base clip size in gcells: 105 pitches rounded to whole gcells, below 2
// giving 1.
int rtTrBaseSize(int pitch, int gcellWidth);

// Clip size and offset of a pass in gcells. sizeOverride replaces the base
// (at least 1); offsetOverride replaces the scheduled offset, held in
// (-size, 0] so that the clips start inside the grid.
void rtTrPassGeometry(const rtTrPassParams& p, int base, std::optional<long> sizeOverride,
                      std::optional<long> offsetOverride, int& size, int& offset);

// The first iteration: 3, 1 from adopted routing; the override when given
// (below 2 giving 1).
int rtTrFirstIteration(bool adopt, std::optional<long> firstOverride);
// Number of passes: the override (below 2 giving 1), else 65 - first (at
// least 1) with the engine on, else 1.
int rtTrPassCount(int first, bool engineOn, std::optional<long> passesOverride);
// "after" for the last pass of the call, else "pass" and the pass number.
std::string rtTrPassLabel(int k, int passes);

// After a pass: keys put back and not written back count one more pass;
// written keys leave the map.
void rtTrUpdateStuck(std::map<rtTrMarkerKey, int>& stuck, const std::set<rtTrMarkerKey>& putBack,
                     const std::set<rtTrMarkerKey>& written);

// "x1,y1,x2,y2"; false unless all four numbers are read.
bool rtTrParseBox(const char* text, cdb::Rect& out);
// ";"-separated boxes, up to the first entry that is not four numbers.
std::vector<cdb::Rect> rtTrParseBoxes(const char* text);
