// The polygon, area, density, edge and off-grid reporters of the checks.

#include "drcReporters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db_CellView.h"
#include "db_FigureBatch.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_PropShare.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "drcCheckGeometry.h"
#include "drcCheckReporter.h"
#include "drcTiming.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_Parallel.h"

drcPointBuffers::drcPointBuffers() : m_xs(new int[1024]), m_ys(new int[1024]) {}

void drcPointBuffers::checkBufSize(unsigned n)
{
    unsigned size = m_bufSize;
    // The loop runs on while size equals n, so the new capacity is strictly larger: 1024 gives
    // 2048 and 3000 gives 4096.
    while (size <= n) {
        // Doubling a larger value would wrap the unsigned size to 0, and the loop would never end.
        if (size > 0x7fffffffu)
            throw std::bad_alloc();
        size *= 2;
    }
    m_xs.reset(new int[size]);
    m_ys.reset(new int[size]);
    // Set last, so that if an allocation throws, the recorded size never exceeds what the buffers
    // hold.
    m_bufSize = size;
}

drcReporter::drcReporter(cdb::cellView* cv, short labelLayer, short markerLayer, const char* rule)
    : m_cv(cv), m_rule(rule), m_label(layerLabel(cv, labelLayer)), m_markerLayer(markerLayer)
{
}

void drcReporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool, geom_Net*)
{
    // Rings dropped here are not counted in m_reported.
    if (n < 3 || !m_cv || !(g_reportMarkers || m_rule))
        return;
    if (n > m_bufSize)
        checkBufSize(n);
    std::memcpy(m_xs.get(), xs, n * sizeof(int));
    std::memcpy(m_ys.get(), ys, n * sizeof(int));
    if (cdb::shape* marker = m_cv->dbCreatePolygon(m_xs.get(), m_ys.get(), n, m_markerLayer, false))
        marker->dbAddProp("drcWhy", whyText(m_label, m_rule).c_str(), true);
    // Counts the ring even if the database returned no marker.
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
    // compressPoints works in place, and the caller's arrays are const, so the ring is copied
    // first.
    std::memcpy(m_xs.get(), xs, n * sizeof(int));
    std::memcpy(m_ys.get(), ys, n * sizeof(int));
    if (n >= 3) {
        cdb::compressPoints(m_xs.get(), m_ys.get(), n, true);
        // A ring that compacts to fewer than three points encloses nothing a
        // marker could show.
        if (n >= 3)
            markAlone(m_xs.get(), m_ys.get(), n);
    }
    if (m_result) {
        // Rings too small for a marker still take a part id, which keeps the ids in step with the
        // number of rings reported.
        const int part = int(m_nextPart);
        m_result->StartPoly(part);
        for (unsigned i = 0; i < n; ++i)
            m_result->AddPoint(m_xs[i], m_ys[i]);
        // Only outer rings join the net, and the link is recorded on both the layer and the net.
        if (!isHole && net) {
            m_result->addPartToNet(part, net);
            net->addPart(part);
        }
    }
    ++m_nextPart;
}

void drcAreaReporter::markAlone(int* xs, int* ys, unsigned n)
{
    if (!m_cv)
        return;
    cdb::shape* marker = m_cv->dbCreatePolygon(xs, ys, n, m_markerLayer, false);
    // m_whyHolder stays null when no marker was made, so the next ring tries again to become the
    // holder.
    if (!marker)
        return;
    // Every marker of the check gives the same reason: one list for all.
    if (m_whyHolder) {
        cdb::dbSharePropList(marker, m_whyHolder);
    } else {
        marker->dbAddProp("drcWhy", whyText(m_label, m_rule).c_str(), true);
        m_whyHolder = marker;
    }
}

// Has to give the same ids, marker order and net parts as operator() called ring by ring, so a
// change to one belongs in the other. Compacting and building run in parallel; whatever depends on
// order stays on the calling thread.
void drcAreaReporter::rings(std::size_t n, const geom_RingOf* ring, const RingFill& fill, int threads)
{
    drcTiming::PhaseTimer timer(drcTiming::report);
    if (n == 0)
        return;
    // Each ring's points in one block, written and compacted on the threads.
    std::vector<std::size_t> at(n + 1, 0);
    // Running offsets: counts 4, 6 and 5 give 0, 4, 10 and 15. Each ring gets a slice of its own,
    // so the threads write without locks.
    for (std::size_t k = 0; k < n; ++k)
        at[k + 1] = at[k] + ring[k].count;
    prism_detail::FillVector<int> xs(at[n]), ys(at[n]);
    std::vector<unsigned> kept(n);
    constexpr std::size_t kRingsPerTask = 256;
    prism_detail::parallelFor(n, threads, [&](std::size_t k) {
        int* x = xs.data() + at[k];
        int* y = ys.data() + at[k];
        fill(k, x, y);
        unsigned count = ring[k].count;
        if (count >= 3)
            cdb::compressPoints(x, y, count, true);
        // The compacted ring still starts at at[k]; only its length shrinks, so later steps need
        // both at and kept.
        kept[k] = count;
    }, kRingsPerTask);
    if (m_cv) {
        // The room of each marker is taken here, in order, as the calls one
        // by one take it; the objects are written on the threads and filed
        // at once. The first marker of the check is made alone: it holds the
        // reason's list.
        cdb::figureBatch batch(m_cv, m_markerLayer);
        std::vector<std::size_t> taken;
        for (std::size_t k = 0; k < n; ++k) {
            if (kept[k] < 3)
                continue;
            if (!m_whyHolder) {
                markAlone(xs.data() + at[k], ys.data() + at[k], kept[k]);
                continue;
            }
            // Reserved once, for this ring and all after it. This is an upper bound, as some of
            // them may be too small to mark.
            if (taken.empty())
                batch.reserve(n - k);
            batch.take(xs.data() + at[k], ys.data() + at[k], kept[k]);
            // Slot j of the batch belongs to ring taken[j]. If ring 0 was marked alone and ring 2
            // is too small, four rings give taken = {1, 3}.
            taken.push_back(k);
        }
        if (!taken.empty()) {
            // Looked up once, before the threads start, and passed to every marker.
            const int props = cdb::dbSharedPropIndex(m_whyHolder);
            prism_detail::parallelFor(taken.size(), threads, [&](std::size_t j) {
                const std::size_t k = taken[j];
                batch.build(j, xs.data() + at[k], ys.data() + at[k], kept[k], props);
            }, kRingsPerTask);
            batch.file();
        }
    }
    if (m_result) {
        std::vector<int> parts(n);
        // With m_nextPart at 10, three rings get ids 10, 11 and 12, and the next call starts at
        // 13.
        for (std::size_t k = 0; k < n; ++k)
            parts[k] = int(m_nextPart + k);
        m_result->appendRings(n, parts.data(), kept.data(), threads, [&](std::size_t k, int* x, int* y) {
            std::copy_n(xs.data() + at[k], kept[k], x);
            std::copy_n(ys.data() + at[k], kept[k], y);
        });
        // Several rings may share a net, so the nets are updated here in ring order and not on the
        // threads.
        for (std::size_t k = 0; k < n; ++k)
            if (!ring[k].hole && ring[k].net) {
                m_result->addPartToNet(parts[k], ring[k].net);
                ring[k].net->addPart(parts[k]);
            }
    }
    m_nextPart += unsigned(n);
}

void drcDensityReporter::operator()(const int* xs, const int* ys, const int*, unsigned n, bool, geom_Net*)
{
    if (n == 0)
        return;
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned prev = i == 0 ? n - 1 : i - 1;
        // Trapezoid rule on each edge, with the last point joined to the first. The square (0,0),
        // (10,0), (10,10), (0,10) sums to 200, halved to 100; clockwise rings subtract. The
        // conversion to double comes before the sums, so they can't overflow an int.
        sum += (double(xs[i]) + xs[prev]) * (double(ys[i]) - ys[prev]);
    }
    m_area += sum / 2;
}

drcEdgeReporter::drcEdgeReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layer, const char* rule,
                                 long long flags)
    : m_cv(cv), m_rule(rule), m_layer(layer), m_result(result), m_flags(flags)
{
    cdb::techFile* tech = cv && cv->lib() ? cv->lib()->tech() : nullptr;
    // The name is looked up only for a non-negative layer of a cell view whose library has a
    // techfile.
    if (layer >= 0 && tech)
        if (const char* name = tech->getLayerName(layer, false))
            m_layerName = name;
}

void drcEdgeReporter::operator()(int part, int x1, int y1, int x2, int y2)
{
    if (!(g_reportMarkers || m_rule))
        return;
    if (m_result) {
        // The engine's part id is kept here, unlike in drcAreaReporter, which numbers the rings
        // itself.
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
    // Counted before the cell view test, so the count is right even when nothing is drawn.
    ++m_reported;
    if (!m_cv)
        return;
    using drcCheckGeometry::clampCoord;
    // Widened to 64 bits so that adding the marker size can't overflow before clampCoord brings
    // the value back into range.
    const long long x = x1, y = y1, s = m_markerSize;
    // One line draws the cross by passing through the centre again. For vertex (100,200) and size
    // 10 it runs (90,200), (110,200), (100,200), (100,210), (100,190).
    int xs[5] = {clampCoord(x - s), clampCoord(x + s), x1, x1, x1};
    int ys[5] = {y1, y1, y1, clampCoord(y + s), clampCoord(y - s)};
    cdb::line* l = m_cv->dbCreateLine(xs, ys, 5, 4082);
    if (l && m_rule)
        l->dbAddProp("drcWhy", m_rule, true);
}
