#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "db_Rect.h"
#include "rtRoutedPath.h"

class rtLayer;

// The pieces the four per-net fills share: the stack of fill wires laid over
// a rectangle, the coverage test and the rationed debug prints.

// Set on a thread to make the fills only look: they change nothing, print
// nothing and return 1 at the first candidate they would fill or leave.
extern thread_local bool t_FillFind;

// One wire of a stack: its centre line (two points) and the box it draws.
struct rtFillWire {
    cdb::Point from;
    cdb::Point to;
    cdb::Rect box;
};

// The fill width of a layer whose wire width is width: never below 2.
inline int rtFillWidth(int width)
{
    return width < 3 ? 2 : width;
}

// Lays wires bu wide over f, running along x (alongX) or along y, spread
// evenly across it so that together they cover f, with every point on the
// manufacturing grid (grid, in database units); replaces out.
void rtFillStack(const cdb::Rect& f, bool alongX, int bu, std::vector<rtFillWire>& out, int grid = 1);

// The wire stack of a bridging fill over f: first along alongX (mode 0),
// else across it (mode 1), keeping the first mode whose every wire box the
// cover list covers; else along alongX regardless (mode 2). Replaces out
// and returns the mode.
int rtFillModes(const cdb::Rect& f, bool alongX, int bu, const std::vector<cdb::Rect>& cover,
                std::vector<rtFillWire>& out, int grid = 1);

// Appends the stack's wires to path on router layer layer.
void rtFillAppend(rtRoutedPath& path, int layer, const std::vector<rtFillWire>& wires);

// The sorted distinct x and y edges of rects; replaces xs and ys.
void rtFillEdges(const std::vector<cdb::Rect>& rects, std::vector<int>& xs, std::vector<int>& ys);

// The positions and boxes of a net's metal records on one layer that have
// area (any record with a layer and a box).
template <class Metal>
void rtFillLayerBoxes(const std::vector<Metal>& boxes, int layer, std::vector<size_t>& on,
                      std::vector<cdb::Rect>& rects)
{
    on.clear();
    rects.clear();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const cdb::Rect& b = boxes[i].box;
        if (boxes[i].layer == layer && b.x1 < b.x2 && b.y1 < b.y2) {
            on.push_back(i);
            rects.push_back(b);
        }
    }
}

// The block that box makes with the metal of items: box grown edge by edge,
// first across x (xFirst) or first across y, then the other way, then again,
// while the strip up to the next edge of items is covered by items. Where a
// fill merges into the net's metal, this is the wide metal it makes.
cdb::Rect rtFillBlock(const cdb::Rect& box, const std::vector<cdb::Rect>& items, bool xFirst);

// Whether other metal (around, each within the largest spacing of the wide
// block p) faces p across less than the spacing the table asks for p's
// width and their parallel run. The run is that of the other metal on one
// side of p taken together, its projections onto p's side merged where they
// meet, so that a neighbour drawn in several boxes counts with its whole
// length; a short neighbour beside a long block needs only the spacing of
// its own run. Where a normal wire would need as much, the clearance of the
// fill itself already answers. Metal over p clashes.
bool rtFillWideClash(const rtLayer& l, const cdb::Rect& p, const std::vector<cdb::Rect>& around);

// Whether the rectangles cover box entirely (a box without area counts as
// covered). Only the rectangles overlapping box take part.
bool rtFillCovered(const cdb::Rect& box, const std::vector<cdb::Rect>& rects);

// Whether adding box to a net's metal rects on layer l opens a gap of the
// net's own metal narrower than the spacing that applies there (the pair's
// spacing-table value for their run, never below the plain spacing): a box
// of rects facing a new edge of box across less than that, with the space
// between not filled by rects or box, or a box of rects apart from box
// corner to corner nearer than that spacing (rtFillCornerGap). Gaps that
// rects already had do not count.
bool rtFillMakesNotch(const rtLayer& l, const cdb::Rect& box, const std::vector<cdb::Rect>& rects);

// Whether a and b lie apart corner to corner nearer than spacing (measured
// straight between their nearest corners, as a rule deck measures a notch)
// with the space between them open: both of those corners are corners of
// the metal cover draws (no box of cover takes in a point just beside them
// on the outside) and cover leaves the box between the corners uncovered.
bool rtFillCornerGap(const cdb::Rect& a, const cdb::Rect& b, int spacing, const std::vector<cdb::Rect>& cover);

// Whether box meets one of rects corner to corner through a join narrower
// than width: their spans overlap (or touch) on both axes without either
// span holding the other, so the joined outline has two inner corners at the
// ends of the diagonal of their common part, and those lie closer than width
// (measured straight, as a rule deck measures corner to corner). The corners
// are those of all the metal, box and rects together: where another box
// covers one, the join is a neck only if an inner corner at the join still
// faces another across the metal nearer than width (rtFillDiagonalNeck).
bool rtFillMakesNeck(const cdb::Rect& box, const std::vector<cdb::Rect>& rects, int width);

// Whether the metal rects draw has two inner (concave) corners that open
// away from each other across metal nearer than width (measured straight,
// as a rule deck measures a width), one of them within around (edges
// included). Three boxes can make such a neck where no two of them do: a
// wire ending inside a pin's corner and a via pad above the wire's end,
// its lower side on the wire's upper one, leave a pin corner below and
// the pad's corner above, diagonally across the wire.
bool rtFillDiagonalNeck(const std::vector<cdb::Rect>& rects, const cdb::Rect& around, int width);

// Whether one more line of the debug switch var may be printed: the switch
// is set, not in find mode, and fewer than its value lines were let through
// by counter so far (the counter counts every attempt).
bool rtFillDebugAllows(const char* var, std::atomic<int>& counter);
