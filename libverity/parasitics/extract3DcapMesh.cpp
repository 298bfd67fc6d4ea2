// The geometry of the field-solver files: orthogonal outlines, trapezoid
// boxes, minimum widths and the substrate mesh.

#include <algorithm>
#include <cmath>
#include <memory>

#include "capTrapReporter.h"
#include "db_CellView.h"
#include "db_Path.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "extract3Dcap.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_PolygonReporter.h"

namespace {

constexpr int kMeshPathType = 8;
constexpr int kMeshPolygonType = 9;

// The points of a polygon (of any object with anyObject, for which a path
// also needs two points), or a path's outline polygon when it is wide.
std::vector<cdb::Point> rawOutline(const cdb::dbObj* object, bool anyObject)
{
    std::vector<cdb::Point> pts;
    const int type = object->objType();
    if (type == kMeshPathType) {
        auto* p = static_cast<const cdb::path*>(object);
        // A path narrower than 1 encloses no area, so the empty list is returned and callers treat
        // it as no outline.
        if (p->width() < 1 || (anyObject && p->nPoints() < 2))
            return pts;
        unsigned n = p->nPoints();
        // The returned array belongs to this function, and the unique_ptr frees it after the
        // points are copied.
        std::unique_ptr<cdb::Point[]> ring(p->createPolygon(nullptr, n, false));
        if (ring)
            pts.assign(ring.get(), ring.get() + n);
    } else if (type == kMeshPolygonType || anyObject) {
        std::unique_ptr<cdb::Point[]> own(object->ptlist());
        if (own)
            pts.assign(own.get(), own.get() + object->nPoints());
    }
    return pts;
}

// Compacts the points in place and cuts the vector to the count left over. An empty vector is not
// passed on, since its data pointer may be null.
void compress(std::vector<cdb::Point>& pts)
{
    unsigned n = unsigned(pts.size());
    if (n > 0)
        compressPoints(pts.data(), n, true);
    pts.resize(n);
}

// The trapezoids of the merged outline, as boxes in delivery order.
void trapezoidBoxes(const std::vector<cdb::Point>& outline, std::list<cdb::Rect>& out)
{
    if (outline.size() < 3)
        return;
    geom_EdgeLayer layer(-1, 4096, nullptr);
    layer.StartPoly(0);
    for (const cdb::Point& p : outline)
        layer.AddPoint(p.x, p.y);
    // Outside a session the geometry still has an engine of its own.
    std::unique_ptr<geom_Boolean> own;
    geom_Boolean* engine = g_workspace;
    if (!engine) {
        own = std::make_unique<geom_Boolean>(nullptr, nullptr);
        engine = own.get();
    }
    // The outline is merged before it is cut, and the cutting works on the merged layer.
    // getBaseLayer() has to follow Merge(), which fills the reporter; the layer it returns is
    // freed here.
    geom_PolygonReporter merged(-1, true, 0, false);
    engine->Merge(&layer, &merged, false);
    std::unique_ptr<geom_EdgeLayer> result(merged.getBaseLayer());
    capTrapReporter traps(out);
    engine->Traplize(result.get(), &traps, true);
}

} // namespace

// Turns each trapezoid into its bounding box, so slanted sides widen it: (0,0), (10,0), (8,5),
// (2,5) becomes 0..10 by 0..5. Holes and shapes with fewer than four points add nothing.
void capTrapReporter::operator()(const int* xs, const int* ys, const int*, unsigned count, bool isHole, geom_Net*)
{
    if (isHole || count < 4)
        return;
    cdb::Rect box(xs[0], ys[0], xs[0], ys[0]);
    for (unsigned i = 1; i < count; ++i) {
        box.x1 = std::min(box.x1, xs[i]);
        box.y1 = std::min(box.y1, ys[i]);
        box.x2 = std::max(box.x2, xs[i]);
        box.y2 = std::max(box.y2, ys[i]);
    }
    m_out.push_back(box);
}

// True when each edge, the closing one included, runs along x or y. The points in out are replaced
// in either case, so they are usable as an orthogonal outline just after true.
bool shapeOutline(const cdb::dbObj* object, std::vector<cdb::Point>& out)
{
    out = rawOutline(object, true);
    compress(out);
    const size_t n = out.size();
    if (n < 4)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const cdb::Point& p = out[i];
        const cdb::Point& q = out[(i + 1) % n];
        if (p.x != q.x && p.y != q.y)
            return false;
    }
    return true;
}

void extract3Dcap::breakIntoTraps(std::list<cdb::Rect>& out, const cdb::dbObj* object)
{
    // A straight two-point path is taken as its bounding box, without the engine.
    if (object->objType() == kMeshPathType && object->nPoints() == 2) {
        out.push_back(object->bBox());
        return;
    }
    std::vector<cdb::Point> outline = rawOutline(object, false);
    compress(outline);
    trapezoidBoxes(outline, out);
}

// The smallest trapezoid height in either direction, or 0 for an outline that is not orthogonal.
// The cutter measures along y, so a second pass runs on the turned outline: a 100 by 20 rectangle
// gives 20, then 100, and the result is 20.
int extract3Dcap::minWidth(const cdb::dbObj* object)
{
    std::vector<cdb::Point> outline;
    if (!shapeOutline(object, outline))
        return 0;
    int best = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // Heights of the turned outline are the widths across x.
            for (cdb::Point& p : outline)
                std::swap(p.x, p.y);
            // Swapping x and y mirrors the outline and so reverses its direction of travel;
            // reversing the points restores it.
            std::reverse(outline.begin(), outline.end());
        }
        std::list<cdb::Rect> boxes;
        trapezoidBoxes(outline, boxes);
        for (const cdb::Rect& b : boxes) {
            const int h = b.y2 - b.y1;
            // Flat boxes are skipped, because 0 stands for "nothing found yet".
            if (h > 0 && (best == 0 || h < best))
                best = h;
        }
    }
    return best;
}

// Splits the box until its longer side fits a limit that grows with the distance to the nearest
// conductor. With fine 1 and coarse 10, a 16 by 16 box 6 away may be 4 wide and is quartered; a
// quarter 14 away may be 8 wide and is kept. Both sizes must be above 0, or the splitting has no
// end.
void meshSubstrate(const SubsBox& box, const std::vector<SubsBox>& conductors, double fine, double coarse,
                   std::vector<SubsBox>& out, size_t limit)
{
    // Stops the recursion once out holds more than limit boxes, so a size above limit tells the
    // caller that the mesh is incomplete.
    if (out.size() > limit)
        return;
    // Without conductors this large start value remains, and coarse alone sets the size.
    double d = 1e30;
    for (const SubsBox& c : conductors) {
        const double gx = std::max({box.x1 - c.x2, c.x1 - box.x2, 0.0});
        const double gy = std::max({box.y1 - c.y2, c.y1 - box.y2, 0.0});
        d = std::min(d, std::sqrt(gx * gx + gy * gy));
        if (d == 0)
            break;
    }
    const double allowed = std::min(fine + d / 2, coarse);
    const double w = box.x2 - box.x1;
    const double h = box.y2 - box.y1;
    // The slight tolerance keeps a side that equals the limit from being split again over a
    // rounding error.
    if (std::max(w, h) <= allowed * 1.000000001) {
        out.push_back(box);
        return;
    }
    const double cx = (box.x1 + box.x2) / 2;
    const double cy = (box.y1 + box.y2) / 2;
    // Long boxes are halved across their longer side and others quartered, which keeps the pieces
    // near square: 30 by 20 becomes two of 15 by 20, then each of those four of 7.5 by 10.
    if (w >= 1.5 * h) {
        meshSubstrate({box.x1, box.y1, cx, box.y2}, conductors, fine, coarse, out, limit);
        meshSubstrate({cx, box.y1, box.x2, box.y2}, conductors, fine, coarse, out, limit);
    } else if (h >= 1.5 * w) {
        meshSubstrate({box.x1, box.y1, box.x2, cy}, conductors, fine, coarse, out, limit);
        meshSubstrate({box.x1, cy, box.x2, box.y2}, conductors, fine, coarse, out, limit);
    } else {
        meshSubstrate({box.x1, box.y1, cx, cy}, conductors, fine, coarse, out, limit);
        meshSubstrate({cx, box.y1, box.x2, cy}, conductors, fine, coarse, out, limit);
        meshSubstrate({box.x1, cy, cx, box.y2}, conductors, fine, coarse, out, limit);
        meshSubstrate({cx, cy, box.x2, box.y2}, conductors, fine, coarse, out, limit);
    }
}
