/*
 * Treats a grid of placements as one object: two step vectors and two counts stand for all
 * elements. elementOffset turns a row and column into a displacement, which Flatten adds to the
 * placement to expand the master once per element. The box needs no such loop, since updateBbox
 * takes the box of element (0, 0) and bBox stretches it over the grid.
 */
#include "db_Array.h"

#include <algorithm>
#include <cmath>

#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_Names.h"

namespace cdb {

bool array::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    // Element positions are the origin plus whole multiples of the steps, so checking these six
    // values covers the whole grid.
    for (int v : {m_origin.x, m_origin.y, m_rowXSpacing, m_rowYSpacing, m_colXSpacing, m_colYSpacing})
        if (offGridCoord(v, grid))
            return true;
    return false;
}

Point array::elementOffset(int r, int c) const
{
    // The products are formed in 64 bits because an index times a large step can exceed int before
    // the clamp.
    return Point(clampCoord(int64_t(r) * m_rowXSpacing + int64_t(c) * m_colXSpacing),
                 clampCoord(int64_t(r) * m_rowYSpacing + int64_t(c) * m_colYSpacing));
}

// The element box shifted by the first, last and both corner displacements
// (0 rows or columns count as -1, as the formula gives).
void array::bBox(const Rect& e)
{
    const int64_t rows = int64_t(m_numRows) - 1, cols = int64_t(m_numCols) - 1;
    const int64_t rx = rows * m_rowXSpacing, ry = rows * m_rowYSpacing;
    const int64_t cx = cols * m_colXSpacing, cy = cols * m_colYSpacing;
    // Displacements are linear in row and column, so the four corners hold the extremes. Three
    // columns at colX -50 give cx = -100, and an element spanning 0 to 20 yields -100 to 20.
    const int64_t loX = std::min({int64_t(0), rx, cx, rx + cx}), hiX = std::max({int64_t(0), rx, cx, rx + cx});
    const int64_t loY = std::min({int64_t(0), ry, cy, ry + cy}), hiY = std::max({int64_t(0), ry, cy, ry + cy});
    m_bBox = Rect(clampCoord(e.x1 + loX), clampCoord(e.y1 + loY), clampCoord(e.x2 + hiX), clampCoord(e.y2 + hiY));
}

void array::updateBbox()
{
    if (master())
        bBox(placedMasterBox(Point(0, 0)));
}

void array::scale(double factor, int grid)
{
    inst::scale(factor, grid);
    m_rowXSpacing = scaledCoord(m_rowXSpacing, factor, grid);
    m_rowYSpacing = scaledCoord(m_rowYSpacing, factor, grid);
    m_colXSpacing = scaledCoord(m_colXSpacing, factor, grid);
    m_colYSpacing = scaledCoord(m_colYSpacing, factor, grid);
}

void array::dbPrint(FILE* f)
{
    std::fprintf(f, "\tARRAY %s (%s) orient %s mag %g numRows %d numCols %d bBox (%d %d),(%d %d)\n",
                 cellName() ? cellName() : "(null)", m_name ? m_name : "(null)", getOrient(orient()),
                 double(m_mag), int(m_numRows), int(m_numCols), m_bBox.x1, m_bBox.y1, m_bBox.x2, m_bBox.y2);
}

dbObjList<dbObj>* array::Flatten(cellView* target, cdb::transform& t, bool recurse)
{
    auto* out = new dbObjList<dbObj>;
    if (!master())
        return out;
    for (int r = 0; r < m_numRows; ++r) {
        for (int c = 0; c < m_numCols; ++c) {
            const Point off = elementOffset(r, c);
            cdb::transform element = placement();
            element.tx += off.x;
            element.ty += off.y;
            // The identity flag must be renewed after tx and ty change, because the next line uses
            // it to choose which transforms to combine.
            element.updateIdentity();
            flattenMaster(target, element.identity ? t : t.identity ? element : t.compose(element), recurse, out);
        }
    }
    return out;
}

// Turned steps follow the placement's matrix, truncated like coordinates.
inst* array::makeCopy(cellView* target, const Point& at, orient_t o, double magnification,
                      const cdb::transform* turn) const
{
    int rowX = m_rowXSpacing, rowY = m_rowYSpacing, colX = m_colXSpacing, colY = m_colYSpacing;
    if (turn) {
        auto step = [&](int x, int y, int& outX, int& outY) {
            // Steps are differences between positions, so only the matrix applies, without tx and
            // ty. A quarter turn with m1 = 1 and m2 = -1 takes (50, 0) to (0, 50).
            outX = truncCoord(turn->m0 * x + turn->m2 * y);
            outY = truncCoord(turn->m1 * x + turn->m3 * y);
        };
        step(m_rowXSpacing, m_rowYSpacing, rowX, rowY);
        step(m_colXSpacing, m_colYSpacing, colX, colY);
    }
    // The spacings go in as colX, rowY, rowX, colY; all four are int, so a swapped pair would
    // compile unnoticed.
    inst* copy = target->dbCreateArray(libName(), cellName(), m_viewName, at, o, magnification, m_numRows,
                                       m_numCols, colX, rowY, rowX, colY, copyName(target).c_str());
    if (copy)
        copyProperties(copy);
    return copy;
}

} // namespace cdb
