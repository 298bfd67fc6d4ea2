#pragma once

#include <vector>

#include "db_Rect.h"

class rtBoxTree;
class rtLayer;

// Wide metal near one rectangle. The spacing table of a layer asks for more
// room next to wider metal, and several narrow rectangles of one net side by
// side can form metal wider than any of them. rtWideRects empties out, then
// fills it with every maximal axis-parallel rectangle of the union of box
// and the rects near it whose sides both exceed the upper width of box's own
// row of the spacing table, and that overlaps box with positive area; in
// order of left edge, right edge, then bottom edge. Nothing comes out for a
// layer whose table has fewer than two widths, for a box wider than the
// table's last width, or for a box that touches none of rects or lies inside
// one of them. Reentrant across threads; its scratch is per thread.
void rtWideRects(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const cdb::Rect& box,
                 std::vector<cdb::Rect>& out);

// The same answer, with near filed by rtWideRectsIndex over the same rects:
// only the rects near box are looked at, so that asking around each of a
// net's many rectangles costs about the metal near each rather than all of
// it every time.
void rtWideRects(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const rtBoxTree& near,
                 const cdb::Rect& box, std::vector<cdb::Rect>& out);

// Files rects in near for the call above, each by its corners put in order.
void rtWideRectsIndex(const std::vector<cdb::Rect>& rects, rtBoxTree& near);

// Wide metal of every connected part of a net: partIds numbers the part of
// each rectangle (negative: none). Empties both outputs, then appends, part
// by part in ascending number, every distinct wide rectangle that
// rtWideRects finds around one of the part's rectangles, with its part
// number at the same index of outIds. A part of one rectangle gives nothing.
// Reentrant across threads; its scratch is per thread and apart from
// rtWideRects' own.
void rtWideParts(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const std::vector<int>& partIds,
                 std::vector<cdb::Rect>& outRects, std::vector<int>& outIds);
