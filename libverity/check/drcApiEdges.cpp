// Edge layers: edges of polygons chosen by their relation to a polygon layer
// or by their length, stored as directed edge layers.

#include <QCoreApplication>

#include <cmath>
#include <functional>
#include <string>

#include "drcApi.h"
#include "drcApiSupport.h"
#include "drcEdgeInput.h"
#include "drcModifiers.h"
#include "geom_Boolean.h"
#include "geom_EdgeRelation.h"

namespace {

// Length of a run: exact for axis-parallel segments.
double runLength(const int* xs, const int* ys, unsigned n)
{
    double length = 0;
    for (unsigned i = 1; i < n; ++i) {
        // The first operand is widened to double, so points near opposite ends of the int range do
        // not overflow in the subtraction.
        double dx = double(xs[i]) - xs[i - 1], dy = double(ys[i]) - ys[i - 1];
        // With dx or dy zero the absolute sum is the length itself, untouched by a square root:
        // (0,0) to (0,300) gives exactly 300. The equality tests in geomGetLength rely on this.
        length += dx != 0 && dy != 0 ? std::sqrt(dx * dx + dy * dy) : std::fabs(dx + dy);
    }
    return length;
}

} // namespace

drcEdgeFile* geomGetEdge(drcEdgeFile* E, drcEdgeFile* B, long long flags)
{
    drcOperation op("geomGetEdge");
    if (!E || !B)
        return nullptr;
    QCoreApplication::processEvents();
    static const std::pair<long long, geom_EdgeRelation> s_relations[] = {
        {inside, geom_EdgeRelation::inside},   {outside, geom_EdgeRelation::outside},
        {coincident, geom_EdgeRelation::coincident}, {butting, geom_EdgeRelation::butting},
        {over, geom_EdgeRelation::over},       {not_over, geom_EdgeRelation::not_over},
    };
    int given = 0;
    geom_EdgeRelation relation = geom_EdgeRelation::inside;
    // The loop runs on after a match: given counts the flags, so none and several are both refused
    // below, and relation means something only when given ends at 1.
    for (const auto& [flag, code] : s_relations)
        if (flags & flag) {
            ++given;
            relation = code;
        }
    if (given != 1) {
        drcPyError("geomGetEdge: give exactly one of inside, outside, coincident, butting, over, not_over");
        return nullptr;
    }
    if (B->kind() != efPolygons) {
        drcPyError("geomGetEdge: the second layer must be a polygon layer");
        return nullptr;
    }
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        edgeInput e;
        if (!e.load(E, "geomGetEdge", true))
            return nullptr;
        geom_EdgeLayer polygons(-1, 4096, nullptr);
        if (!B->load(&polygons, false)) {
            drcPyError("Load edgefile failed in geomGetEdge!");
            return nullptr;
        }
        geom_SegmentSet pieces;
        g_workspace->GetEdge(e.segments, e.directedEdges, &polygons, relation, pieces);
        // The angle filter runs last, so with whole_edge it judges the full edges the pieces came
        // from, otherwise the pieces themselves.
        if (flags & whole_edge)
            return e.store(filterAngle(g_workspace->wholeOf(e.segments, pieces), flags), true);
        return e.store(filterAngle(pieces, flags), false);
    });
}

// Keeps or drops each run as a whole. keep receives the run's total length in database units, so
// callers scale their limits by g_dbu first.
drcEdgeFile* selectLength(drcEdgeFile* E, long long flags, const char* opName,
                          const std::function<bool(double)>& keep)
{
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        edgeInput e;
        if (!e.load(E, opName, false))
            return nullptr;
        auto* out = new geom_EdgeLayer(-1, 4096, nullptr);
        out->layer = e.layerNum;
        const bool directions = flags & (vertical | horizontal | diagonal);
        auto take = [&](const int* xs, const int* ys, unsigned n, int part) {
            // One segment turned down by drcDirectionKept drops the whole run, before its length
            // is measured.
            if (directions)
                for (unsigned i = 1; i < n; ++i)
                    if (!drcDirectionKept(xs[i - 1], ys[i - 1], xs[i], ys[i], flags))
                        return;
            // A run of one point counts as length 0, so it passes a test such as v < 5 but not v >
            // 0.
            if (!keep(n < 2 ? 0.0 : runLength(xs, ys, n)))
                return;
            out->StartPoly(part);
            for (unsigned i = 0; i < n; ++i)
                out->AddPoint(xs[i], ys[i]);
            if (geom_Net* net = e.reporting ? e.reporting->netOf(part) : nullptr)
                out->addPartToNet(part, net);
        };
        // out is a plain pointer until e.store gets it, so an exception during the walk has to
        // free it here.
        try {
            if (E->kind() == efDirectedEdges)
                geom_SegmentSet::forEachRun(&e.loaded, take);
            else
                e.forEachRun(take);
        } catch (...) {
            delete out;
            throw;
        }
        return e.store(out);
    });
}

drcEdgeFile* geomGetLength(drcEdgeFile* E, double length, long long flags)
{
    drcOperation op("geomGetLength");
    if (!E)
        return nullptr;
    QCoreApplication::processEvents();
    // The negated form also refuses NaN, for which the comparison is false.
    if (!(length >= 0)) {
        drcPyError("geomGetLength: length must be >= 0");
        return nullptr;
    }
    // Rounding puts the limit on a whole database unit: with g_dbu at 100, 0.29 multiplies to just
    // under 29 and becomes 29, so equals can match.
    const double L = double(std::llround(length * g_dbu));
    std::function<bool(double)> keep;
    // The first flag found in this order decides, so equals with greaterthan acts as equals; with
    // none of them set the test is less than.
    if (flags & equals)
        keep = [L](double v) { return v == L; };
    else if (flags & not_equal)
        keep = [L](double v) { return v != L; };
    else if (flags & greaterthan)
        keep = [L](double v) { return v > L; };
    else if (flags & greaterorequal)
        keep = [L](double v) { return v >= L; };
    else if (flags & lessorequal)
        keep = [L](double v) { return v <= L; };
    else
        keep = [L](double v) { return v < L; };
    return selectLength(E, flags, "geomGetLength", keep);
}

drcEdgeFile* geomGetLengthRange(drcEdgeFile* E, double min, double max, long long flags)
{
    drcOperation op("geomGetLengthRange");
    if (!E)
        return nullptr;
    QCoreApplication::processEvents();
    if (!(min >= 0) || !(min <= max)) {
        drcPyError("geomGetLengthRange: need 0 <= min <= max");
        return nullptr;
    }
    const double lo = double(std::llround(min * g_dbu)), hi = double(std::llround(max * g_dbu));
    const bool geq = flags & greaterorequal, leq = flags & lessorequal;
    return selectLength(E, flags, "geomGetLengthRange", [=](double v) {
        // Both ends are open unless their flag is set. With min equal to max, say 200 units, a run
        // of 200 passes only when both flags are given.
        return (geq ? v >= lo : v > lo) && (leq ? v <= hi : v < hi);
    });
}
