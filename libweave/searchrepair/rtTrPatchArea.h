#pragma once

// The geometry of the search-and-repair area patches: union area, the grown
// minimum-area candidates, the line-end bridges and the spacing and
// end-of-line tests of a candidate against other metal.

#include <cstdint>
#include <vector>

#include "db_Rect.h"

class rtLayer;
struct rtOwnEnd;

// The rules of the marker's layer that the candidates need; a width or grid
// below 1 counts as 1.
struct rtTrPatchRules {
    int width = 0;
    int grid = 1;
    int spacing = 0;
    int64_t minArea = 0;
    int eolSpace = 0;
    int eolWidth = 0;
    int eolWithin = 0;
};

// Area of the union of the rectangles.
int64_t trMetalArea(const std::vector<cdb::Rect>& rects);
// One minimum-area candidate from base: widened across to the layer width,
// then grown along (mode 0 up, 1 down, 2 both ways) in grid steps, up to
// four times, until rects and it together reach the minimum area.
cdb::Rect trGrowPatch(const rtTrPatchRules& rules, const std::vector<cdb::Rect>& rects, const cdb::Rect& base,
                      bool alongX, int mode, int64_t need);
// Every minimum-area candidate of a marker box, in the order they are tried.
void trPatchCandidates(const rtTrPatchRules& rules, const std::vector<cdb::Rect>& rects, const cdb::Rect& box,
                       bool horizontal, int64_t need, std::vector<cdb::Rect>& out);
// The bridge or fill of one own line end; false when the end gives none.
bool trEndCandidate(const rtTrPatchRules& rules, const rtOwnEnd& end, const std::vector<cdb::Rect>& rects,
                    cdb::Rect& out);
// Whether other metal o is too near candidate c (touching included while a
// spacing is required).
bool trSpacingBlocks(const rtLayer& layer, int spacing, const cdb::Rect& c, const cdb::Rect& o);
// Whether c makes or meets a line end against o, beyond the marker box.
bool trEndConflict(const rtTrPatchRules& rules, const cdb::Rect& marker, const cdb::Rect& c, const cdb::Rect& o);
