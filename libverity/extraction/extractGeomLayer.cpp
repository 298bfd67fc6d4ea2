// The polygon helpers that look at a figure of the cell view or at the rings
// of a measurement layer.

#include "extractGeom.h"

#include "db_Shape.h"
#include "db_Utils.h"
#include "extractGeomRing.h"
#include "measureLayer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// Splits boundary length by layer coverage, finds the nearest ring of a layer, and divides a
// diffusion between the gates that abut it. Coordinates stay in database units throughout; the
// measuring code that calls in here converts the results to metres. Edge classification works on
// ring lists the caller has already queried, while the nearest-ring and diffusion-share functions
// search the layer's grids themselves. Figure outlines are fetched afresh on each call, and an
// outline with fewer than three points counts as no polygon.
inline unsigned layerPrevOf(unsigned i, unsigned n) { return i == 0 ? n - 1 : i - 1; }

// Inside some listed outer ring by parity and inside none of the listed holes
// attached to that ring.
bool coveredAt(const measureLayer& layer, const std::vector<unsigned>& outerRings,
               const std::vector<unsigned>& holeRings, double px, double py)
{
    for (unsigned o : outerRings) {
        const measureLayer::ring& r = layer.rings[o];
        if (!extractRing::parityInside(r.x, r.y, unsigned(r.x.size()), px, py))
            continue;
        bool inHole = false;
        for (unsigned h : holeRings) {
            const measureLayer::ring& hole = layer.rings[h];
            // A hole only cancels the ring it is attached to, so a separate outer ring lying
            // inside that hole can still cover the point.
            if (hole.outer == int(o) && extractRing::parityInside(hole.x, hole.y, unsigned(hole.x.size()), px, py)) {
                inHole = true;
                break;
            }
        }
        if (!inHole)
            return true;
    }
    return false;
}

// The shape's outline as two arrays; false when it has fewer than 3 points.
bool outlineOf(const cdb::shape* shape, std::vector<int>& x, std::vector<int>& y)
{
    // The array is owned here and freed on return, so the coordinates are copied out into x and y.
    const std::unique_ptr<cdb::Point[]> pts(shape->ptlist());
    const unsigned n = shape->nPoints();
    if (!pts || n < 3)
        return false;
    x.resize(n);
    y.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        x[i] = pts[i].x;
        y[i] = pts[i].y;
    }
    return true;
}

} // namespace

void extractGeom::edgeSides(const int* x, const int* y, unsigned n, const measureLayer& layer,
                            const std::vector<unsigned>& outerRings, const std::vector<unsigned>& holeRings,
                            double& both, double& outsideOnly, double& insideOnly, double& neither)
{
    both = outsideOnly = insideOnly = neither = 0;
    if (n < 3)
        return;
    std::vector<double> ax(x, x + n), ay(y, y + n);
    // The normal used below points outwards only on a counter-clockwise ring, so a clockwise one
    // is reversed first; without this, outside and inside would swap.
    if (extractRing::shoelace(x, y, n) < 0) {
        std::reverse(ax.begin(), ax.end());
        std::reverse(ay.begin(), ay.end());
    }
    std::vector<unsigned> candidates(outerRings);
    candidates.insert(candidates.end(), holeRings.begin(), holeRings.end());
    std::vector<double> params;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned ip = layerPrevOf(i, n);
        const double sx = ax[ip], sy = ay[ip];
        const double ex = ax[i] - sx, ey = ay[i] - sy;
        const double L = std::hypot(ex, ey);
        // Repeated vertices give a zero-length edge, which has no normal and would divide by zero
        // below.
        if (!(L > 0))
            continue;
        // The parameters 0 and 1 keep the whole edge covered even when no ring cuts it. Coverage
        // can change only at a cut, so one sample per piece decides it: a 100-unit edge cut at 0.3
        // gives pieces of 30 and 70.
        params.assign({0.0, 1.0});
        for (unsigned c : candidates) {
            const measureLayer::ring& r = layer.rings[c];
            extractRing::edgeCuts(sx, sy, ex, ey, r.x, r.y, unsigned(r.x.size()), 1e-9, params);
        }
        std::sort(params.begin(), params.end());
        // Unit normal to the right of the edge: outwards for a
        // counter-clockwise ring.
        const double nx = ey / L, ny = -ex / L;
        for (size_t k = 1; k < params.size(); ++k) {
            const double len = (params[k] - params[k - 1]) * L;
            // Neighbouring rings can cut at the same place, leaving pieces of practically no
            // length.
            if (len < 1e-9)
                continue;
            const double tm = (params[k] + params[k - 1]) * 0.5;
            const double mx = sx + tm * ex, my = sy + tm * ey;
            // Samples a quarter unit off the midpoint because parity does not decide points on a
            // boundary. For the edge (0,0) to (100,0) the normal is (0,-1), so the outside sample
            // has y = -0.25.
            const bool out = coveredAt(layer, outerRings, holeRings, mx + 0.25 * nx, my + 0.25 * ny);
            const bool in = coveredAt(layer, outerRings, holeRings, mx - 0.25 * nx, my - 0.25 * ny);
            if (out && in)
                both += len;
            else if (out)
                outsideOnly += len;
            else if (in)
                insideOnly += len;
            else
                neither += len;
        }
    }
}

// A null shape, a missing point list or fewer than three points contains nothing.
bool extractGeom::shapeContains(const cdb::shape* shape, const cdb::Point& p)
{
    if (!shape)
        return false;
    // The figure hands out a copy of its points.
    const std::unique_ptr<cdb::Point[]> pts(shape->ptlist());
    const unsigned n = shape->nPoints();
    if (!pts || n < 3)
        return false;
    return cdb::contains(pts.get(), n, p, true) != 0;
}

double extractGeom::nearestEdge(const int* x, const int* y, unsigned n, const cdb::Rect& box,
                                const measureLayer& layer)
{
    if (n < 3 || layer.rings.empty())
        return DBL_MAX;
    long long g = std::max<long long>({(long long)box.x2 - box.x1, (long long)box.y2 - box.y1, 1});
    std::vector<unsigned> outer, holes;
    for (;;) {
        const long long r = std::min<long long>(g, 1000000000);
        // Grown in 64 bits and held inside the coordinate range: a box near
        // the edge of the plane must not wrap to the other side.
        const cdb::Rect search = extractRing::grown(box, r);
        layer.search(layer.outerGrid, search, outer);
        layer.search(layer.holeGrid, search, holes);
        outer.insert(outer.end(), holes.begin(), holes.end());
        double best = DBL_MAX;
        for (unsigned i : outer) {
            const measureLayer::ring& ring = layer.rings[i];
            best = std::min(best, edgeDistance(x, y, n, ring.x.data(), ring.y.data(), unsigned(ring.x.size())));
        }
        const bool all = search.x1 <= layer.box.x1 && search.y1 <= layer.box.y1 && search.x2 >= layer.box.x2 &&
                         search.y2 >= layer.box.y2;
        // A ring beyond the grown box is farther than g from A, provided box encloses A, so a best
        // within g is final. With g = 20, a ring offset diagonally by 18 and 18 is about 25.5
        // away, and another round must look for a closer one.
        if (best <= double(g) || all || g > 999999999)
            return best;
        g *= 4;
    }
}

bool extractGeom::sdShare(const cdb::shape* diffusion, const int* gx, const int* gy, unsigned gn,
                          const measureLayer* gateLayer, double& area, double& perimeter)
{
    if (gn < 3 || !diffusion || !gateLayer)
        return false;
    std::vector<int> sx, sy;
    if (!outlineOf(diffusion, sx, sy))
        return false;
    const unsigned sn = unsigned(sx.size());
    const double d = coincidentLength(gx, gy, gn, sx.data(), sy.data(), sn);
    if (d <= 0)
        return false;
    std::vector<unsigned> gates;
    // Grown by one unit so that a gate which merely abuts the diffusion's box still overlaps the
    // search box.
    gateLayer->search(gateLayer->outerGrid, extractRing::grown(diffusion->bBox(), 1), gates);
    double e = 0;
    for (unsigned i : gates) {
        const measureLayer::ring& r = gateLayer->rings[i];
        e += coincidentLength(r.x.data(), r.y.data(), unsigned(r.x.size()), sx.data(), sy.data(), sn);
    }
    // The larger value keeps the share at or below 1 even if G itself is not among the listed
    // rings; d is above 0 here, so the division is defined.
    const double M = std::max(d, e);
    const double share = d / M;
    area = polyArea(sx.data(), sy.data(), sn) * share;
    // Gate edges are taken off the perimeter before sharing. For a 10 by 30 diffusion with two
    // gates abutting 10 each, M = 20 and the share is 0.5, giving area 150 and perimeter 0.5 x (80
    // - 20) = 30.
    perimeter = share * std::max(polyPerimeter(sx.data(), sy.data(), sn) - M, 0.0);
    return true;
}
