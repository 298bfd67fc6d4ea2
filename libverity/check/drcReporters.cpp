// The polygon, area, density, edge and off-grid reporters of the checks.

#include "drcReporters.h"

#include <cstring>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "drcCheckGeometry.h"
#include "drcCheckReporter.h"
#include "drcTiming.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

drcPointBuffers::drcPointBuffers() : m_xs(new int[1024]), m_ys(new int[1024]) {}

void drcPointBuffers::checkBufSize(unsigned n)
{
    unsigned size = m_bufSize;
    while (size <= n) {
        if (size > 0x7fffffffu)
            throw std::bad_alloc();
        size *= 2;
    }
    m_xs.reset(new int[size]);
    m_ys.reset(new int[size]);
    m_bufSize = size;
}

drcReporter::drcReporter(cdb::cellView* cv, short labelLayer, short markerLayer, const char* rule)
    : m_cv(cv), m_rule(rule), m_label(layerLabel(cv, labelLayer)), m_markerLayer(markerLayer)
{
}

void drcReporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool, geom_Net*)
{
    if (n < 3 || !m_cv || !(g_reportMarkers || m_rule))
        return;
    if (n > m_bufSize)
        checkBufSize(n);
    std::memcpy(m_xs.get(), xs, n * sizeof(int));
    std::memcpy(m_ys.get(), ys, n * sizeof(int));
    if (cdb::shape* marker = m_cv->dbCreatePolygon(m_xs.get(), m_ys.get(), n, m_markerLayer, false))
        marker->dbAddProp("drcWhy", whyText(m_label, m_rule).c_str(), true);
    ++m_reported;
}

drcAreaReporter::drcAreaReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layer, const char* rule)
    : m_cv(cv), m_rule(rule), m_label(layerLabel(cv, layer)), m_result(result)
{
}

void drcAreaReporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool isHole, geom_Net* net)
{
    drcTiming::PhaseTimer timer(drcTiming::report);
    if (n > m_bufSize)
        checkBufSize(n);
    std::memcpy(m_xs.get(), xs, n * sizeof(int));
    std::memcpy(m_ys.get(), ys, n * sizeof(int));
    if (n >= 3) {
        cdb::compressPoints(m_xs.get(), m_ys.get(), n, true);
        // A ring that compacts to fewer than three points encloses nothing a
        // marker could show.
        if (n >= 3 && m_cv)
            if (cdb::shape* marker = m_cv->dbCreatePolygon(m_xs.get(), m_ys.get(), n, m_markerLayer, false))
                marker->dbAddProp("drcWhy", whyText(m_label, m_rule).c_str(), true);
    }
    if (m_result) {
        const int part = int(m_nextPart);
        m_result->StartPoly(part);
        for (unsigned i = 0; i < n; ++i)
            m_result->AddPoint(m_xs[i], m_ys[i]);
        if (!isHole && net) {
            m_result->addPartToNet(part, net);
            net->addPart(part);
        }
    }
    ++m_nextPart;
}

void drcDensityReporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool, geom_Net*)
{
    if (n == 0)
        return;
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned prev = i == 0 ? n - 1 : i - 1;
        sum += (double(xs[i]) + xs[prev]) * (double(ys[i]) - ys[prev]);
    }
    m_area += sum / 2;
}

drcEdgeReporter::drcEdgeReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layer, const char* rule,
                                 long long flags)
    : m_cv(cv), m_rule(rule), m_layer(layer), m_result(result), m_flags(flags)
{
    cdb::techFile* tech = cv && cv->lib() ? cv->lib()->tech() : nullptr;
    if (layer >= 0 && tech)
        if (const char* name = tech->getLayerName(layer, false))
            m_layerName = name;
}

void drcEdgeReporter::operator()(int part, int x1, int y1, int x2, int y2)
{
    if (!(g_reportMarkers || m_rule))
        return;
    if (m_result) {
        m_result->StartPoly(part);
        m_result->AddPoint(x1, y1);
        m_result->AddPoint(x2, y2);
    }
    if (m_cv) {
        int xs[2] = {x1, x2}, ys[2] = {y1, y2};
        if (cdb::line* l = m_cv->dbCreateLine(xs, ys, 2, m_layer))
            l->dbAddProp("drcWhy", m_rule ? m_rule : m_layerName.c_str(), true);
    }
    ++m_reported;
}

drcOffGridReporter::drcOffGridReporter(cdb::cellView* cv, int markerSize, const char* rule)
    : m_cv(cv), m_rule(rule), m_markerSize(markerSize)
{
}

void drcOffGridReporter::operator()(int, int x1, int y1, int, int, int, int, int, int)
{
    drcTiming::PhaseTimer timer(drcTiming::report);
    if (!(g_reportMarkers || m_rule))
        return;
    ++m_reported;
    if (!m_cv)
        return;
    using drcCheckGeometry::clampCoord;
    const long long x = x1, y = y1, s = m_markerSize;
    int xs[5] = {clampCoord(x - s), clampCoord(x + s), x1, x1, x1};
    int ys[5] = {y1, y1, y1, clampCoord(y + s), clampCoord(y - s)};
    cdb::line* l = m_cv->dbCreateLine(xs, ys, 5, 4082);
    if (l && m_rule)
        l->dbAddProp("drcWhy", m_rule, true);
}
