#pragma once

// Steps that the figures' Move, Copy and shapeToPoly share.

namespace cdb {

class cellView;
class shape;

// After a figure moved: with reindex its layer's index is rebuilt; the
// view's box grows by the figure's new box.
void afterMove(cellView* cv, shape* moved, bool reindex);
// The copy joins the original's net, if it has one.
void shareNet(shape* original, shape* copy);
// The figure leaves its net and its layer's index; it is not destroyed.
void takeOutOfView(cellView* cv, shape* s);

} // namespace cdb
