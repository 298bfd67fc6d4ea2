// The cell view's creators of labels, ellipses, circles and arcs.
#include <memory>

#include "db_Arc.h"
#include "db_CellView.h"
#include "db_Ellipse.h"
#include "db_Label.h"
#include "db_Registry.h"

namespace cdb {

// The label is held by a unique_ptr until its container has taken it, so a throw on the way, as
// for a null text, frees it.
label* cellView::dbCreateLabel(const Point& origin, const char* text, orient_t orient, double height,
                               db_TextAlign align, short layer)
{
    // Checked first because lppFor makes a missing container for whatever layer it is given; layer
    // 0 passes.
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateLabel\n", layer);
        return nullptr;
    }
    auto l = std::make_unique<label>(this);
    l->origin(origin);
    l->setLayer(layer);
    l->height(height);
    l->orientation(orient);
    l->theLabel(text);
    l->align(align);
    // However large its text, a label counts in the view's box by its origin.
    bBox(origin);
    // The box is asked for only now, once text, height, orientation and alignment are all set.
    lppFor(layer)->insertObj(l.get(), l->bBox());
    return l.release();
}

ellipse* cellView::dbCreateEllipse(const Point& centre, int xRadius, int yRadius, short layer, unsigned chords)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateEllipse\n", layer);
        return nullptr;
    }
    auto* e = new ellipse;
    e->setXRadius(xRadius);
    e->setYRadius(yRadius);
    e->setOrigin(centre);
    e->setLayer(layer);
    e->setNumPoints(chords);
    // The view's box only ever grows here, so it must be given the finished figure, after radii,
    // centre and chord count.
    bBox(e->bBox());
    lppFor(layer)->insertObj(e, e->bBox());
    return e;
}

ellipse* cellView::dbCreateCircle(const Point& centre, int radius, short layer, unsigned chords)
{
    // Tested here as well as in dbCreateEllipse so that the message names the function the caller
    // used.
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateCircle\n", layer);
        return nullptr;
    }
    return dbCreateEllipse(centre, radius, radius, layer, chords);
}

arc* cellView::dbCreateArc(const Point& centre, int xRadius, int yRadius, double start, double sweep, short layer)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateArc\n", layer);
        return nullptr;
    }
    auto* a = new arc;
    a->setXRadius(xRadius);
    a->setYRadius(yRadius);
    a->setAngles(start, sweep);
    a->setOrigin(centre);
    a->setLayer(layer);
    // Read after the last setter and kept, so view and container take the same box.
    const Rect box = a->bBox();
    bBox(box);
    lppFor(layer)->insertObj(a, box);
    return a;
}

} // namespace cdb
