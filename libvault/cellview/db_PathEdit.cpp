// Editing of a path's centre line: points added and removed, vertices
// inserted, segments deleted (splitting the path), reshaping with a drawn
// polyline and chopping with a box.
#include <vector>

#include "db_CellView.h"
#include "db_CentreLine.h"
#include "db_FigureEdit.h"
#include "db_Path.h"
#include "db_Segment.h"
#include "db_Vertex.h"

namespace cdb {

bool path::addPoint(Point* p)
{
    centreLine::addPoint(m_points, m_nPoints, *p, "db_Path", "m_nPoints > 0");
    return true;
}

Point path::deletePoint(unsigned k)
{
    return centreLine::deletePoint(m_points, m_nPoints, k, "db_Path", "(int32_t) nPoint < m_nPoints");
}

vertex* path::addVertex(Point& p)
{
    return centreLine::addVertex(m_points, m_nPoints, p, this);
}

path* path::deleteSeg(cellView* cv, segment* s)
{
    const int k = centreLine::cutEndSegment(m_points, m_nPoints, s);
    // A middle segment: the split-off part is made first, so that a
    // refusal loses nothing.
    if (k < 0 || !cv)
        return nullptr;
    path* rest = cv->dbCreatePath(m_points + k + 1, unsigned(m_nPoints - k - 1), layer(), m_width, style(),
                                  m_beginExt, m_endExt);
    if (rest)
        centreLine::truncate(m_points, m_nPoints, k + 1);
    return rest;
}

bool path::compressPoints()
{
    return centreLine::compress(m_points, m_nPoints);
}

void path::reshape(int* xs, int* ys, int n)
{
    centreLine::reshape(m_points, m_nPoints, xs, ys, n, false);
}

dbObjList<dbObj>* path::chop(cellView* cv, Rect& r)
{
    auto* list = new dbObjList<dbObj>;
    for (const std::vector<Point>& piece : centreLine::chopPieces(m_points, m_nPoints, r)) {
        std::vector<int> xs, ys;
        centreLine::split(piece.data(), int32_t(piece.size()), xs, ys);
        path* p = cv->dbCreatePath(xs.data(), ys.data(), unsigned(xs.size()), layer(), m_width, style(), m_beginExt,
                                   m_endExt);
        if (!p)
            continue;
        shareNet(this, p);
        list->append(p);
    }
    return list;
}

int path::edges_intersect(Point a1, Point a2, Point b1, Point b2, Point& out1, Point& out2)
{
    return centreLine::edgesIntersect(a1, a2, b1, b2, out1, out2);
}

bool path::inSegment(Point p, Point a, Point b)
{
    return centreLine::inSegment(p, a, b);
}

} // namespace cdb
