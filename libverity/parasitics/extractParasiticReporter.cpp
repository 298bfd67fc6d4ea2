#include "extractParasiticReporter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "extractPcap.h"
#include "geom_Net.h"

int extractParasiticReporter::m_count = 0;
int extractParasitic2Reporter::m_count = 0;

void trapezoidAreaPerimeter(const int* xs, const int* ys, unsigned n, double& area, double& perimeter)
{
    area = 0;
    if (n == 0)
        return;
    double twice = 0;
    for (unsigned i = 0, prev = n - 1; i < n; prev = i++) {
        twice += (double(ys[i]) - ys[prev]) * (double(xs[i]) + xs[prev]);
        perimeter += std::hypot(double(xs[i]) - xs[prev], double(ys[i]) - ys[prev]);
    }
    area = 0.5 * twice;
}

double trapezoidFarads(double area, double perimeter, int dbu, double areaCap, double edgeCap)
{
    const double d = dbu;
    return area / (d * d * 1e12) * areaCap + perimeter / (d * 1e6) * edgeCap;
}

namespace {

// The capacitor of one trapezoid, named prefix and the counter, which
// counts it when it is made.
void placeTrapezoidCap(cdb::cellView* view, const char* prefix, int& count, const int* xs, const int* ys, unsigned n,
                       double areaCap, double edgeCap, cdb::net* plus, cdb::net* minus)
{
    double area = 0, perimeter = 0;
    trapezoidAreaPerimeter(xs, ys, n, area, perimeter);
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", prefix, count);
    const double farads = trapezoidFarads(area, perimeter, view->m_dbuPerUU, areaCap, edgeCap);
    if (placePcap(view, name, plus, minus, farads, cdb::Point(xs[0], ys[0])))
        ++count;
}

} // namespace

void extractParasiticReporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool,
                                          geom_Net* net)
{
    // A net without a name has no net of the extracted view to connect to.
    if (n == 0 || !net || !net->name || (groundNet && std::strcmp(net->name, groundNet) == 0))
        return;
    if (!ensurePcapMaster(view->lib(), true))
        return;
    // The ground net is found before the instance is made, so that an
    // instance never stays with one pin only.
    cdb::net* ground = groundNet ? view->dbCreateNet(groundNet) : nullptr;
    if (!ground) {
        db::error("Can't find ground net %s in extracted view!\n", groundNet ? groundNet : "");
        return;
    }
    placeTrapezoidCap(view, "CP", m_count, xs, ys, n, areaCap, edgeCap, view->dbCreateNet(net->name), ground);
}

namespace {

// The net of the first shape of layer under the probe box around the first
// point that holds one of the points and has a net.
cdb::net* netUnder(cdb::cellView* view, short layer, const int* xs, const int* ys, unsigned n)
{
    dbObjList<cdb::dbObj> found;
    const cdb::Rect probe(xs[0] - 1, ys[0] - 1, xs[0] + 1, ys[0] + 1);
    view->dbGetOverlaps(found, probe, layer, false, false, false);
    for (auto* node = found.head(); node; node = node->m_next) {
        auto* s = static_cast<cdb::shape*>(node->m_obj);
        for (unsigned i = 0; i < n; ++i) {
            if (!s->ptInPoly(cdb::Point(xs[i], ys[i])))
                continue;
            if (cdb::net* net = s->getNet())
                return net;
            break;
        }
    }
    db::error("Can't find net in extracted view for layer %d!\n", layer);
    return nullptr;
}

} // namespace

void extractParasitic2Reporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool isHole,
                                           geom_Net*)
{
    if (isHole || n == 0)
        return;
    if (!ensurePcapMaster(view->lib(), true, true))
        return;
    cdb::net* first = netUnder(view, firstLayer, xs, ys, n);
    if (!first)
        return;
    cdb::net* second = netUnder(view, secondLayer, xs, ys, n);
    if (!second || first == second)
        return;
    placeTrapezoidCap(view, "CF", m_count, xs, ys, n, areaCap, edgeCap, first, second);
}
