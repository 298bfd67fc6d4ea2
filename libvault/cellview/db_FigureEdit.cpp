/*
 * Finishes a figure's move or copy (layer index, view box, net membership) and rounds scaled
 * coordinates to the grid.
 */
#include "db_FigureEdit.h"

#include <cmath>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Point.h"
#include "db_Shape.h"

namespace cdb {

void afterMove(cellView* cv, shape* moved, bool reindex)
{
    if (!cv)
        return;
    lpp* container = cv->getLpp(moved->layer());
    if (container && reindex)
        container->optimiseTree(true);
    cv->bBox(moved->bBox());
}

void shareNet(shape* original, shape* copy)
{
    if (net* n = original->getNet()) {
        copy->setNet(n, true);
        n->addShape(copy, true);
    }
}

// The half is added away from zero and trunc cuts back: with grid 10, 15 gives 2.0 and so 20, -15
// gives -20.
int snapToGrid(int v, int grid)
{
    const double q = double(v) / grid + (v > 0 ? 0.5 : -0.5);
    return truncCoord(std::trunc(q) * grid);
}

int scaledCoord(int v, double factor, int grid)
{
    const int s = truncCoord(std::trunc(v * factor));
    return grid != 0 ? snapToGrid(s, grid) : s;
}

} // namespace cdb
