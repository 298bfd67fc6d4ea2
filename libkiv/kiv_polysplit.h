#pragma once

#include <QLine>
#include <QLineF>
#include <QPoint>
#include <QPolygon>

#include <deque>
#include <vector>

// Cuts a simple integer polygon by a straight line into the polygons on either
// side of it. The polygon becomes a cyclic list of edges, one per vertex; the
// points where edges cross the line become vertices, the on-line vertices are
// sorted along the line and bridges (pairs of opposite edges along the line)
// join each source to its destination, so that every cycle is one piece.
// Break cuts at the median or k-th coordinate, Divide cuts repeatedly.
// An object may be reused (every split starts afresh); one thread at a time.
class PolySplitter {
public:
    enum class LineSide : int { On = 0, Left = 1, Right = 2 };

    struct PolyEdge {
        QPoint Pos;
        LineSide Side = LineSide::On;
        PolyEdge* NextEdge = nullptr;
        PolyEdge* PrevEdge = nullptr;
        float LineDist = 0.0f;
        bool IsSource = false;
        bool IsTarget = false;
        bool Seen = false;
    };

    std::vector<QPolygon> Split(const QPolygon& poly, const QLine& line);

    // Cuts along an axis-parallel line through the median coordinate (k = 0)
    // or through the largest coordinate below the (k+1)-th smallest (k > 0),
    // across the longer side of the bounding box. When no such coordinate
    // exists the polygon comes back whole.
    std::vector<QPolygon> Break(const QPolygon& poly, int k);

    // Breaks repeatedly until the piece in hand has at most k vertices.
    // Every piece of the polygon is in the result.
    std::vector<QPolygon> Divide(const QPolygon& poly, int k);

    // The steps of Split, in order.
    void SplitEdges(const QPolygon& poly, const QLineF& line);
    void SortEdges(const QLineF& line);
    void SplitPolygon();
    void CreateBridge(PolyEdge* src, PolyEdge* dst);
    void VerifyCycles() const;
    std::vector<QPolygon> CollectPolys();

    std::deque<PolyEdge> SplitPoly; // owned, in creation order; addresses stay put
    std::vector<PolyEdge*> OnLineEdges;

private:
    PolyEdge* addEdge(const QPoint& pos, LineSide side);
};
