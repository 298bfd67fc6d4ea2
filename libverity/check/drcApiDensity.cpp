// Density checks: the layer's coverage of the whole cell view, and of a
// window moved across it in steps. Violations become markers; the windowed
// check measures axis-parallel layers itself and hands others to the
// engine's tile grid.

#include <QCoreApplication>
#include <QThread>

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "db_CellView.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiSupport.h"
#include "drcReporters.h"
#include "drcTileDensity.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Tiles.h"

namespace {

constexpr short kDensityMarkerLayer = 4082;
// Above this many windows in one grid the check is refused: the table
// alone would take gigabytes.
constexpr long long kMaxWindows = 1LL << 27;

void missingLayer(const char* name)
{
    db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", name);
}

double totalDensity(const char* name, drcEdgeFile* layer, double percent, const char* rule, bool maximum)
{
    if (!layer) {
        missingLayer(name);
        return 0;
    }
    drcOperation op(name);
    if (edgeLayerRefused(layer, name) || !drcSessionOpen())
        return 0;
    QCoreApplication::processEvents();
    return DRC_GUARDED(0.0, [&]() -> double {
        if (!(percent > 0 && percent <= 100)) {
            db::msgNoPrompt(maximum ? "geomMaxDensity: Invalid max density %f\n" : "geomMinDensity: Invalid min density %f\n",
                            percent);
            return 0;
        }
        char generated[64];
        const char* text = rule;
        if (!text && g_reportMarkers) {
            std::snprintf(generated, sizeof generated, maximum ? "max density > %.3f" : "min density < %.3f", percent);
            text = generated;
        }
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        if (!layer->load(&loaded, false))
            return 0;
        const cdb::Rect box = g_cv->bBox();
        const double w = double(box.x2) - box.x1, h = double(box.y2) - box.y1;
        // An empty view has no area to divide by.
        if (!(w > 0 && h > 0)) {
            db::msgNoPrompt("%s: the cell view has no area to measure the density in\n", name);
            g_numshapes = 0;
            return 0;
        }
        // The rings as stored: an unmerged layer's overlaps count twice.
        drcDensityReporter sum;
        g_workspace->FeedThru(&loaded, &sum, true);
        const double density = sum.areaSum() / (w * h) * 100.0;
        if (maximum ? density > percent : percent > density)
            if (cdb::rectangle* marker = g_cv->dbCreateRect(box, kDensityMarkerLayer, false))
                marker->dbAddProp("drcWhy", text);
        g_numshapes = 0;
        return density;
    });
}

// The nearest multiple of 5 database units of a user length; false when it
// does not fit 32 bits.
bool toGrid5(double user, long long& out)
{
    const double k = std::trunc(user * g_dbu);
    if (!(std::fabs(k) < double(INT_MAX)))
        return false;
    out = 5 * std::llround(k / 5);
    return true;
}

class windowedCheck {
public:
    windowedCheck(drcEdgeFile* layer, double percent, long long modifiers, const char* rule)
        : m_layer(layer), m_percent(percent), m_modifiers(modifiers), m_rule(rule), m_box(g_cv->bBox())
    {
    }

    // One grid at origin shift (ox, oy); false when the check is to end.
    bool pass(long long W, long long H, long long ox, long long oy, bool base)
    {
        const long long x0 = m_box.x1 + (ox > 0 ? ox - W : 0), y0 = m_box.y1 + (oy > 0 ? oy - H : 0);
        const long long qc = ((long long)m_box.x2 - x0) / W, qr = ((long long)m_box.y2 - y0) / H;
        if (qc < 0 || qr < 0)
            return !base;
        const int cols = int(qc + 1), rows = int(qr + 1);
        g_Cols = cols;
        g_Rows = rows;
        drcTileDensityReporter reporter(m_percent, m_modifiers, m_rule);
        if (measured() && tileAreas(*m_loaded, int(x0), int(y0), int(W), int(H), cols, rows, m_areas)) {
            for (int c = (ox > 0 ? 1 : 0); c < cols; ++c)
                for (int r = (oy > 0 ? 1 : 0); r < rows; ++r)
                    reporter.tileArea(int(x0 + c * W), int(y0 + r * H), int(x0 + (c + 1) * W), int(y0 + (r + 1) * H),
                                      unsigned(c), unsigned(r), double(m_areas[size_t(r) * size_t(cols) + size_t(c)]) / 2);
        } else {
            m_measurable = false;
            geom_Tiles tiles{unsigned(cols), unsigned(rows), int(x0), int(y0), int(W), int(H)};
            tiles.setLargeInput(m_layer->numShapes() > 50000);
            tiles.setThreads(QThread::idealThreadCount());
            if (addTileShapes(m_layer, &tiles) == 0)
                return false;
            const int skip = ox > 0 && oy > 0 ? 1 : ox > 0 ? 2 : oy > 0 ? 3 : 0;
            tiles.TileBoolean(g_cv, 7, &reporter, true, true, true, skip, nullptr);
        }
        const unsigned made = reporter.createMarkers(g_cv);
        g_numshapes += int(made);
        g_numErrors += int(made);
        return true;
    }

private:
    // The layer loaded once for every pass that measures it itself.
    bool measured()
    {
        if (!m_measurable)
            return false;
        if (!m_loaded) {
            m_loaded = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
            if (!m_layer->load(m_loaded.get(), false))
                m_measurable = false;
        }
        return m_measurable;
    }

    drcEdgeFile* m_layer;
    double m_percent;
    long long m_modifiers;
    const char* m_rule;
    cdb::Rect m_box;
    std::unique_ptr<geom_EdgeLayer> m_loaded;
    bool m_measurable = true;
    std::vector<long long> m_areas;
};

} // namespace

double geomMaxDensity(drcEdgeFile* layer, double percent, const char* rule)
{
    return totalDensity("geomMaxDensity", layer, percent, rule, true);
}

double geomMinDensity(drcEdgeFile* layer, double percent, const char* rule)
{
    return totalDensity("geomMinDensity", layer, percent, rule, false);
}

drcEdgeFile* geomDensity(drcEdgeFile* layer, double windowWidth, double windowHeight, double stepX, double stepY,
                         double percent, long long modifiers, const char* rule)
{
    if (!layer) {
        missingLayer("geomDensity");
        return nullptr;
    }
    drcOperation op("geomDensity");
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return nullptr;
    if (!(percent > 0 && percent <= 100)) {
        db::msgNoPrompt("geomDensity: Invalid density bound %f\n", percent);
        return nullptr;
    }
    g_numshapes = 0;
    const cdb::Rect box = g_cv->bBox();
    long long W = 0, H = 0;
    if (!toGrid5(windowWidth, W) || !toGrid5(windowHeight, H)) {
        db::msgNoPrompt("geomDensity: window %g x %g is too large\n", windowWidth, windowHeight);
        return nullptr;
    }
    if (W < 5 || H < 5) {
        db::msgNoPrompt("geomDensity: window %g x %g is too small\n", windowWidth, windowHeight);
        return nullptr;
    }
    // An empty view's box is empty or runs backwards (where the grid size
    // would overflow): there is nothing to measure.
    if (box.x2 <= box.x1 || box.y2 <= box.y1) {
        db::msgNoPrompt("geomDensity: the cell view has no area to measure the density in\n");
        return nullptr;
    }
    // A grid starts at most one window before the box and ends at most one
    // window past it: those corners must be 32-bit coordinates, or window
    // boxes would wrap round.
    if ((long long)box.x1 - W < INT_MIN || (long long)box.x2 + W > INT_MAX || (long long)box.y1 - H < INT_MIN ||
        (long long)box.y2 + H > INT_MAX) {
        db::msgNoPrompt("geomDensity: window %g x %g is too large\n", windowWidth, windowHeight);
        return nullptr;
    }
    const long long windows = (((long long)box.x2 - box.x1) / W + 2) * (((long long)box.y2 - box.y1) / H + 2);
    if (windows > kMaxWindows) {
        db::msgNoPrompt("geomDensity: window %g x %g gives %lld windows; a larger window is needed\n", windowWidth,
                        windowHeight, windows);
        return nullptr;
    }
    windowedCheck check(layer, percent, modifiers, rule);
    long long sx = 0, sy = 0;
    const bool more = DRC_GUARDED(false, [&]() -> bool {
        if (!check.pass(W, H, 0, 0, true))
            return false;
        if (!toGrid5(stepX, sx) || sx < 5 || sx > W)
            sx = W;
        if (!toGrid5(stepY, sy) || sy < 5 || sy > H)
            sy = H;
        const long long positions = ((W + sx - 1) / sx) * ((H + sy - 1) / sy);
        if (positions > 1000)
            db::warnNoPrompt("geomDensity: %lld window positions per window; a larger step is faster\n", positions);
        return true;
    });
    if (!more)
        return nullptr;
    DRC_GUARDED(0, [&]() {
        for (long long ox = 0; ox < W; ox += sx)
            for (long long oy = 0; oy < H; oy += sy) {
                if (ox == 0 && oy == 0)
                    continue;
                g_id = 0;
                check.pass(W, H, ox, oy, false);
            }
        return 0;
    });
    return nullptr;
}
