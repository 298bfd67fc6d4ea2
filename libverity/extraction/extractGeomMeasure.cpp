// Device measurement: the parameters of a device's list evaluated on its
// recognition polygon, and the source/drain properties of MOS devices. Values
// are stored in SI units: database units / (dbuPerUU x 1e6) give metres.

#include "extractGeom.h"

#include "db_CellView.h"
#include "db_Shape.h"
#include "extractGeomRing.h"
#include "extractedDevice.h"
#include "measureLayer.h"
#include "measureParam.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond this growth a query box spans the whole coordinate plane anyway.
constexpr double kMaxGrowth = 4294967296.0;

void store(extractedDevice& device, const measureParam& p, int v)
{
    if (p.asInstProp)
        device.instProp(p.name.c_str(), v);
    else
        device.param(p.name.c_str(), v);
}

void store(extractedDevice& device, const measureParam& p, double v)
{
    if (p.asInstProp)
        device.instProp(p.name.c_str(), v);
    else
        device.param(p.name.c_str(), v);
}

// A lies inside the hole: its first vertex is in or on the hole and no edge
// of A meets an edge of the hole.
bool insideHole(const int* x, const int* y, unsigned n, const measureLayer::ring& hole)
{
    const unsigned hn = unsigned(hole.x.size());
    if (!extractGeom::pointInPoly(hole.x.data(), hole.y.data(), hn, x[0], y[0]))
        return false;
    return !extractGeom::edgesCross(x, y, n, hole.x.data(), hole.y.data(), hn);
}

// The layer-relative measures summed over the outer rings that A touches
// (and does not lie in a hole of): "count", "area", "perimeter", "inside",
// "coincident".
void measureTouching(extractedDevice& device, const measureParam& p, const measureLayer& layer,
                     const std::vector<unsigned>& outer, const std::vector<unsigned>& holes, const int* x,
                     const int* y, unsigned n, double m)
{
    const std::string& kind = p.kind;
    int count = 0;
    double sum = 0;
    std::vector<const measureLayer::ring*> own;
    for (unsigned o : outer) {
        const measureLayer::ring& r = layer.rings[o];
        const unsigned rn = unsigned(r.x.size());
        if (!extractGeom::polysTouch(x, y, n, r.x.data(), r.y.data(), rn))
            continue;
        // Only the holes of this ring that the search listed.
        own.clear();
        for (unsigned h : holes)
            if (layer.rings[h].outer == int(o))
                own.push_back(&layer.rings[h]);
        bool inHole = false;
        for (const measureLayer::ring* h : own)
            if ((inHole = insideHole(x, y, n, *h)))
                break;
        if (inHole)
            continue;
        ++count;
        if (kind == "area") {
            sum += r.area / (m * m);
        } else if (kind == "perimeter") {
            sum += r.perimeter / m;
        } else if (kind == "inside") {
            double a = extractGeom::intersectionArea(x, y, n, r.x.data(), r.y.data(), rn);
            for (const measureLayer::ring* h : own)
                a -= extractGeom::intersectionArea(x, y, n, h->x.data(), h->y.data(), unsigned(h->x.size()));
            sum += std::max(a, 0.0) / (m * m);
        } else if (kind == "coincident") {
            double len = extractGeom::coincidentLength(x, y, n, r.x.data(), r.y.data(), rn);
            for (const measureLayer::ring* h : own)
                len += extractGeom::coincidentLength(x, y, n, h->x.data(), h->y.data(), unsigned(h->x.size()));
            sum += len / m;
        }
    }
    if (kind == "count")
        store(device, p, count);
    else if (kind == "area" || kind == "perimeter" || kind == "inside" || kind == "coincident")
        store(device, p, sum);
}

} // namespace

void extractGeom::measureDevice(extractedDevice& device, cdb::cellView* view, const std::vector<measureParam>& params,
                                const int* x, const int* y, unsigned n, const cdb::Rect& box)
{
    if (params.empty() || n <= 2 || !view)
        return;
    const double dbu = view->m_dbuPerUU;
    const double m = dbu * 1e6;
    std::vector<unsigned> outer, holes;
    for (const measureParam& p : params) {
        const std::string& kind = p.kind;
        if (kind == "bends" || kind == "corners" || kind == "concave") {
            int v;
            if (kind == "concave") {
                v = int(numConcave(x, y, n));
            } else {
                const int corners = int(compressedRing(x, y, n).size());
                v = kind == "corners" ? corners : (corners / 2 >= 3 ? corners / 2 - 2 : 0);
            }
            store(device, p, v);
            continue;
        }
        if (!p.layer || !p.loadedLayer) {
            if (kind == "area")
                store(device, p, polyArea(x, y, n) / (m * m));
            else if (kind == "perimeter")
                store(device, p, polyPerimeter(x, y, n) / m);
            continue;
        }
        const measureLayer& layer = *p.loadedLayer;
        cdb::Rect rect = box;
        double distance = 0;
        if (kind == "distance") {
            // Without a range above 0 there is nothing to cap: a negative
            // range would come back as a negative distance, and NaN would
            // grow the query box by an undefined amount.
            if (!(p.range > 0))
                continue;
            distance = std::round(dbu * p.range);
            // The growth is held to the plane's width: a range of any size
            // searches everything instead of wrapping the box around.
            rect = extractRing::grown(box, (long long)std::clamp(distance, 0.0, kMaxGrowth));
        }
        layer.query(rect, outer);
        layer.queryHoles(rect, holes);
        if (kind == "butting" || kind == "edgeinside" || kind == "edgeoutside") {
            double both, outsideOnly, insideOnly, neither;
            edgeSides(x, y, n, layer, outer, holes, both, outsideOnly, insideOnly, neither);
            const double v = kind == "butting" ? outsideOnly : (kind == "edgeinside" ? both : neither);
            store(device, p, v / m);
        } else if (kind == "distance") {
            for (const std::vector<unsigned>* list : {&outer, &holes})
                for (unsigned i : *list) {
                    const measureLayer::ring& r = layer.rings[i];
                    distance = std::min(distance, edgeDistance(x, y, n, r.x.data(), r.y.data(), unsigned(r.x.size())));
                }
            store(device, p, distance / m);
        } else {
            measureTouching(device, p, layer, outer, holes, x, y, n, m);
        }
    }
}

void extractGeom::setSDProps(extractedDevice& device, cdb::cellView* view, const cdb::shape* diffusion,
                             const char* areaName, const char* perimeterName, const char* squaresName, const int* gx,
                             const int* gy, unsigned gn, const measureLayer* gateLayer, unsigned gateCount,
                             double width)
{
    if (!diffusion || !view)
        return;
    const double m = double(view->m_dbuPerUU) * 1e6;
    double area = 0, perimeter = 0;
    if (!sdShare(diffusion, gx, gy, gn, gateLayer, area, perimeter)) {
        area = diffusion->area() / std::max(gateCount, 1u);
        perimeter = std::max(double(diffusion->perimeter()) - width, 0.0);
    }
    device.instProp(areaName, area / (m * m));
    device.instProp(perimeterName, perimeter / m);
    if (width > 0)
        device.instProp(squaresName, area / width / width);
}
