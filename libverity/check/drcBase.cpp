// The rule-check class interface: layer readers, the session of one check,
// and the checks that give boxes.

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_Ellipse.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Mpp.h"
#include "db_Path.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcBase.h"
#include "drcBaseReporters.h"
#include "drcBaseSession.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_PolygonReporter.h"

namespace {

// Adds one polygon. The running count doubles as the polygon's number, so the first ring on a
// fresh count is 0 and the count afterwards equals the rings added. The ring is not closed by
// repeating its first point.
void addRing(geom_EdgeLayer& target, unsigned& count, const int* xs, const int* ys, unsigned n)
{
    target.StartPoly(int(count));
    for (unsigned i = 0; i < n; ++i)
        target.AddPoint(xs[i], ys[i]);
    ++count;
}

// Splits the points into separate coordinate arrays, the form addRing takes.
void addPoints(geom_EdgeLayer& target, unsigned& count, const cdb::Point* pts, unsigned n)
{
    std::vector<int> xs(n), ys(n);
    for (unsigned i = 0; i < n; ++i) {
        xs[i] = pts[i].x;
        ys[i] = pts[i].y;
    }
    addRing(target, count, xs.data(), ys.data(), n);
}

// Corners run round the box from (x1, y1): a box from (0, 0) to (10, 20) gives (0, 0), (10, 0),
// (10, 20), (0, 20).
void addBox(geom_EdgeLayer& target, unsigned& count, const cdb::Rect& b)
{
    const int xs[4] = {b.x1, b.x2, b.x2, b.x1}, ys[4] = {b.y1, b.y1, b.y2, b.y2};
    addRing(target, count, xs, ys, 4);
}

// The name and purpose of a technology layer of the view's library.
bool layerIdentity(cdb::cellView* cv, short layer, const char*& name, const char*& purpose)
{
    cdb::techFile* tech = cv && cv->lib() ? cv->lib()->tech() : nullptr;
    // On this path name and purpose are not written, so callers may read them only after a true
    // return.
    if (!tech || layer < 0)
        return false;
    name = tech->getLayerName(layer, false);
    purpose = tech->getLayerPurpose(layer, false);
    return name && purpose;
}

// A value in user units as database units, rounded half up; false when it
// does not fit 32 bits.
bool toDbu(double value, int dbu, int& out)
{
    // With dbu 100, 0.125 becomes 12.5 and rounds to 13, while -0.125 rounds to -12: halves go up,
    // not away from zero.
    const double v = std::floor(value * dbu + 0.5);
    // Tested before the conversion, since converting an out-of-range double to int is undefined.
    // The negated form refuses NaN as well, for which both comparisons are false.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
        return false;
    out = int(v);
    return true;
}

// Every listed layer, read through the hierarchy in its own purpose, into
// one collection.
void collectLayers(cdb::cellView* cv, const std::vector<short>& layers, shapeCollector& collected)
{
    // A layer the technology does not know is passed over, and so is one that fails to load; the
    // others are still collected.
    for (short layer : layers) {
        const char *name, *purpose;
        if (!layerIdentity(cv, layer, name, purpose))
            continue;
        drcEdgeFile* file = geomGetShapes(name, purpose, true, false);
        // A fresh layer for each turn, so shapes of one input are not fed through again with the
        // next. The shapes reach the shared collection through FeedThru.
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        if (file && file->load(&loaded, true))
            g_workspace->FeedThru(&loaded, &collected, false);
    }
}

} // namespace

// Opens a session for the life of the object. It refuses to nest, because geomBegin would delete
// the engine and the edge files of the session already open.
drcBaseSession::drcBaseSession(cdb::cellView* cv, const char* member)
{
    if (g_workspace) {
        db::error("%s: a check session is already open; close it with geomEnd() first\n", member);
        return;
    }
    geomBegin(cv);
    // geomBegin returns early on a null cell view without making an engine, so the engine's
    // presence tells whether the opening worked.
    m_open = g_workspace != nullptr;
}

drcBaseSession::~drcBaseSession()
{
    // A refused object must leave the other session alone, hence the test. geomEnd deletes the
    // session's edge files, so a check has to put its findings in the caller's vectors before this
    // runs.
    if (m_open)
        geomEnd();
}

// Gathers a layer's shapes over several purposes. Each existing purpose is read on its own and the
// empty ones are dropped; a single remaining file is returned as it is, and several are merged
// into a new result. An unknown layer gives nullptr.
drcEdgeFile* layerShapes(cdb::cellView* cv, short layer, bool hier)
{
    const char *name = nullptr, *own = nullptr;
    if (!layerIdentity(cv, layer, name, own))
        return nullptr;
    cdb::techFile* tech = cv->lib()->tech();
    std::vector<std::string> purposes = {"drawing", "net", "pin", "boundary"};
    // The layer's own purpose is added only if it is not one of the four, since listing it twice
    // would read the same shapes twice.
    if (std::find(purposes.begin(), purposes.end(), own) == purposes.end())
        purposes.push_back(own);
    std::vector<drcEdgeFile*> kept;
    for (const std::string& purpose : purposes) {
        // A negative number means the technology has no layer of this name with that purpose.
        if (tech->getLayerNum(name, purpose.c_str(), false) < 0)
            continue;
        drcEdgeFile* file = geomGetShapes(name, purpose.c_str(), hier, false);
        if (file && file->numShapes() > 0)
            kept.push_back(file);
    }
    // With no shapes found anywhere, the caller still gets the file of the layer's own purpose
    // rather than nullptr, so an empty layer is told apart from an unknown one.
    if (kept.empty())
        return geomGetShapes(name, own, hier, false);
    if (kept.size() == 1)
        return kept.front();
    // Shapes drawn in different purposes can overlap, so they are collected first and merged in
    // one pass.
    shapeCollector collected;
    for (drcEdgeFile* file : kept) {
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        if (file->load(&loaded, false))
            g_workspace->FeedThru(&loaded, &collected, false);
    }
    drcEdgeFile* result = drcNewResult(efPolygons);
    geom_PolygonReporter merged(-1, true, 0, false);
    g_workspace->Merge(collected.layer(), &merged, true, nullptr);
    geom_EdgeLayer* base = merged.getBaseLayer();
    // The reporter was made with layer number -1; the merged layer is given the requested number
    // before the result takes it.
    base->layer = layer;
    result->store(base);
    return result;
}

// Turns the shapes of one layer in this view into polygons in target and returns how many were
// added. It does not descend into instances. Shapes that are skipped are not counted.
unsigned drcBase::addShapes(short layer, geom_EdgeLayer& target)
{
    unsigned count = 0;
    cdb::lpp* container = m_cv ? m_cv->getLpp(layer) : nullptr;
    if (!container)
        return 0;
    cdb::kdtree::iterator it(container->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        if (obj->isDead())
            continue;
        const int type = obj->objType();
        // Types 10 and 20 are the via instances and mpp objects, which addViaInstShapes and
        // addMPPShapes read from their own containers. Leaving here keeps these types from
        // reaching the error in the default case.
        if (type == 6 || type == 10 || type == 20)
            continue;
        if (type == 18) {
            auto* e = static_cast<cdb::ellipse*>(obj);
            // Dropped silently, before the size test below can warn about it.
            if (e->xRadius() == 0 || e->yRadius() == 0)
                continue;
        }
        const cdb::Rect box = obj->bBox();
        // Catches empty boxes and single points. A box flat in one direction passes, because
        // whether that is acceptable depends on the type.
        if (box.isEmpty() || (box.x1 == box.x2 && box.y1 == box.y2)) {
            db::warnNoPrompt("Skipping shape with zero area!\n");
            continue;
        }
        switch (type) {
        case 5:
        case 16:
        case 17:
            // A rectangle from (0, 0) to (0, 50) gets past the test above, as its y values differ,
            // and is refused here. The break leaves the switch, so the loop goes on with the next
            // shape.
            if (box.x1 == box.x2 || box.y1 == box.y2) {
                db::errorNoPrompt("Skipping zero width/height rectangle at (%d %d)!\n", box.x1, box.y1);
                break;
            }
            addBox(target, count, box);
            break;
        case 8: {
            unsigned n = obj->nPoints();
            // The outline comes back as an array this code must free, which the unique_ptr does
            // with delete[]; the same holds for the list from ptlist below.
            std::unique_ptr<cdb::Point[]> outline(static_cast<cdb::path*>(obj)->createPolygon(nullptr, n, false));
            if (outline && n > 0)
                addPoints(target, count, outline.get(), n);
            break;
        }
        case 9: {
            const unsigned n = obj->nPoints();
            std::unique_ptr<cdb::Point[]> pts(obj->ptlist());
            if (pts && n > 0)
                addPoints(target, count, pts.get(), n);
            break;
        }
        case 18: {
            auto* e = static_cast<cdb::ellipse*>(obj);
            unsigned n = e->nPoints();
            // An ellipse with no point count is drawn with 256 points, and that number is stored
            // on the ellipse itself, so this reading step changes the object.
            if (n == 0) {
                n = 256;
                e->setNumPoints(n);
            }
            std::vector<cdb::Point> pts(n);
            e->createPolygon(pts.data(), n);
            addPoints(target, count, pts.data(), n);
            break;
        }
        default:
            db::error("Object type %d not supported in verify yet!\n", type);
            break;
        }
    }
    return count;
}

// Adds the parts of mpp objects that lie on the given layer. These objects sit together in one
// container whatever layers their parts use, so all live ones are expanded and the parts filtered
// by layer.
unsigned drcBase::addMPPShapes(cdb::cellView* cv, short layer, geom_EdgeLayer& target)
{
    cdb::lpp* container = cv && layer >= 0 ? cv->getLpp(cdb::cellView::mppLayer) : nullptr;
    if (!container)
        return 0;
    const double mfg = cv->lib() && cv->lib()->tech() ? cv->lib()->tech()->m_mfgGrid : 0.0;
    // The manufacturing grid in database units, cut to a whole number: a grid of 0.005 at 1000
    // units gives 5. It is 0 when the view has no library or technology.
    const int resolution = int(cv->m_dbuPerUU * mfg);
    unsigned count = 0;
    cdb::kdtree::iterator it(container->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        if (obj->isDead() || obj->objType() != 20)
            continue;
        std::unique_ptr<cdb::mpp::partShapes> parts(static_cast<cdb::mpp*>(obj)->createPolygons(resolution, resolution));
        if (!parts)
            continue;
        for (const auto& [poly, partLayer] : *parts) {
            if (partLayer != layer || poly.isEmpty())
                continue;
            // Any point count: the points are gathered in a vector of the
            // polygon's own size.
            unsigned n = unsigned(poly.size());
            std::vector<int> xs(n), ys(n);
            for (unsigned i = 0; i < n; ++i) {
                xs[i] = poly[int(i)].x();
                ys[i] = poly[int(i)].y();
            }
            // poly is not empty at this point, so the test of n below is for a count that has
            // shrunk to zero here.
            cdb::compressPoints(xs.data(), ys.data(), n, true);
            if (n > 0)
                addRing(target, count, xs.data(), ys.data(), n);
        }
    }
    return count;
}

// Adds the boxes that via instances put on the given layer. A via definition lists rectangles by
// layer, and one instance can add several boxes if its via has several entries on that layer.
unsigned drcBase::addViaInstShapes(cdb::cellView* cv, short layer, geom_EdgeLayer& target)
{
    cdb::lpp* container = cv && layer >= 0 ? cv->getLpp(cdb::cellView::viaInstLayer) : nullptr;
    if (!container)
        return 0;
    unsigned count = 0;
    cdb::kdtree::iterator it(container->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        if (obj->isDead() || obj->objType() != 10)
            continue;
        auto* vi = static_cast<cdb::viaInst*>(obj);
        const cdb::via* v = vi->getVia();
        if (!v)
            continue;
        for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
            if (e->m_layer != layer)
                continue;
            const cdb::Point o = vi->origin();
            // The definition's rectangle is moved by the instance's origin alone: (-10, -10, 10,
            // 10) placed at (100, 200) becomes (90, 190, 110, 210).
            addBox(target, count, cdb::Rect(e->m_rect.x1 + o.x, e->m_rect.y1 + o.y, e->m_rect.x2 + o.x, e->m_rect.y2 + o.y));
        }
    }
    return count;
}

// Merges the listed layers into one set of polygons and reports a box for each area violation. The
// limit is passed to the engine as given, without the unit conversion that minEolSpacing does.
unsigned drcBase::minArea(const std::vector<short>& layers, int minArea, std::vector<cdb::Rect>& boxes)
{
    if (minArea <= 0 || layers.empty())
        return 0;
    QCoreApplication::processEvents();
    // Kept outside the guarded lambda so that the layers and reporters inside are destroyed before
    // the session closes and deletes the engine, also when the work throws.
    drcBaseSession session(m_cv, "minArea");
    if (!session.open())
        return 0;
    return drcGuardedIn("drcBase", __LINE__, 0u, [&]() -> unsigned {
        shapeCollector collected;
        collectLayers(m_cv, layers, collected);
        geom_PolygonReporter merged(-1, true, 0, false);
        // Areas must be measured on merged polygons: two shapes of 60 sharing an edge count as one
        // of 120, and would each fall below a limit of 100 on their own.
        g_workspace->Merge(collected.layer(), &merged, true, nullptr);
        std::unique_ptr<geom_EdgeLayer> base(merged.getBaseLayer());
        boxReporter found(&boxes);
        g_workspace->AreaCheck(base.get(), minArea, 0, &found);
        return unsigned(found.count());
    });
}

// Needs no separate area check: the merge writes straight to a reporter that holds the limit and
// fills boxes and areas.
unsigned drcBase::minHoleArea(const std::vector<short>& layers, long long minArea, std::vector<cdb::Rect>& boxes,
                              std::vector<long long>& areas)
{
    if (minArea <= 0 || layers.empty())
        return 0;
    QCoreApplication::processEvents();
    drcBaseSession session(m_cv, "minHoleArea");
    if (!session.open())
        return 0;
    return drcGuardedIn("drcBase", __LINE__, 0u, [&]() -> unsigned {
        shapeCollector collected;
        collectLayers(m_cv, layers, collected);
        holeReporter found(minArea, &boxes, &areas);
        g_workspace->Merge(collected.layer(), &found, true, nullptr);
        return unsigned(found.count());
    });
}

unsigned drcBase::minEolSpacing(short layer, double space, double width, double within, std::vector<cdb::Rect>& boxes)
{
    QCoreApplication::processEvents();
    // A null view gives 0, which turns finite lengths into 0; the session then fails to open and
    // the check returns 0.
    const int dbu = m_cv ? m_cv->m_dbuPerUU : 0;
    int s = 0, w = 0, d = 0;
    // Done before the session opens, so a refused value costs no session. At 1000 units, 0.12
    // becomes 120.
    if (!toDbu(space, dbu, s) || !toDbu(width, dbu, w) || !toDbu(within, dbu, d)) {
        db::msgNoPrompt("minEolSpacing: a value does not fit in database units (%g %g %g)\n", space, width, within);
        return 0;
    }
    drcBaseSession session(m_cv, "minEolSpacing");
    if (!session.open())
        return 0;
    return drcGuardedIn("drcBase", __LINE__, 0u, [&]() -> unsigned {
        // Unlike the two area checks, this reads one layer in its several purposes through the
        // hierarchy, as layerShapes gathers them.
        drcEdgeFile* file = layerShapes(m_cv, layer, true);
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        if (!file || !file->load(&loaded, false))
            return 0;
        edgePairBoxReporter found(&boxes);
        g_workspace->EolSpace(&loaded, s, w, d, &found, 0);
        return unsigned(found.count());
    });
}
