// Host-built layers: layers the host makes from its own point lists and
// chosen database shapes, each a new merged polygon layer of the session.

#include <climits>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_Ellipse.h"
#include "db_ObjList.h"
#include "db_Path.h"
#include "db_PointList.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "drcApiSupport.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"

namespace {

// Takes over layer from the moment of the call: if the file cannot be created, layer is deleted
// here, so callers must not free it themselves.
drcEdgeFile* storeNew(geom_EdgeLayer* layer)
{
    drcEdgeFile* file = nullptr;
    try {
        file = new drcEdgeFile(uniqueName(), efPolygons);
    } catch (...) {
        delete layer;
        throw;
    }
    g_edgeFiles.push_back(file);
    file->store(layer);
    return file;
}

// A null or empty point list still starts a polygon and uses up one id.
void addPointList(geom_EdgeLayer& layer, const cdb::pointList* points)
{
    layer.StartPoly(g_id++);
    for (unsigned i = 0; points && i < points->count(); ++i) {
        cdb::Point p = points->vertex(i);
        layer.AddPoint(p.x, p.y);
    }
}

bool loadLayer(drcEdgeFile* file, geom_EdgeLayer& layer, const char* opName)
{
    if (file->load(&layer, false))
        return true;
    drcPyError(std::string("Load edgefile failed in ") + opName + "!");
    return false;
}

// Merges layer into a new file numbered n.
drcEdgeFile* mergeInto(geom_EdgeLayer& layer, short n)
{
    geom_PolygonReporter collector(-1, true, 0, false);
    g_workspace->Merge(&layer, &collector, true, nullptr);
    geom_EdgeLayer* base = collector.getBaseLayer();
    // The collector was built with layer number -1, so the wanted number is set here, before the
    // layer is stored.
    base->layer = n;
    return storeNew(base);
}

bool zeroArea(cdb::dbObj* obj)
{
    cdb::Rect b = obj->bBox();
    // Both extents must be zero, so only an empty box or a single point counts. A box 0 wide and
    // 50 high passes here, and addHostShape turns it away if it is a rectangle. Type 6 is exempt.
    return obj->objType() != 6 && (b.isEmpty() || (b.x1 == b.x2 && b.y1 == b.y2));
}

bool extreme(int v)
{
    return v == INT_MAX || v == INT_MIN;
}

// Gives part id a net of its own, numbered with the same id; a shape without a net name gets no
// net at all.
void addNet(geom_EdgeLayer& layer, int id, const char* name)
{
    if (!name)
        return;
    auto* net = new geom_Net(id);
    net->setName(name);
    layer.addPartToNet(id, net);
    net->addPart(id);
}

// Adds one shape as the host gives it: no transform, no duplicate filter,
// messages at once.
void addHostShape(geom_EdgeLayer& layer, cdb::shape* shape)
{
    // Net names are read at hierarchy level 0 only.
    const char* netName = g_hierLevel == 0 ? shape->getNetName() : nullptr;
    switch (shape->objType()) {
    case 5:
    case 16:
    case 17: {
        cdb::Rect b = shape->bBox();
        if (b.x1 == b.x2 || b.y1 == b.y2) {
            db::errorNoPrompt("Skipping zero width/height rectangle at (%d %d)!\n", b.x1, b.y1);
            return;
        }
        // In each case of this switch the id is drawn after the last check, so a skipped shape
        // uses up no number.
        int id = g_id++;
        addNet(layer, id, netName);
        layer.AddRect(b.x1, b.y1, b.x2, b.y2, id);
        return;
    }
    case 8: {
        auto* p = static_cast<cdb::path*>(shape);
        if (p->width() < 1)
            return;
        unsigned n = p->nPoints();
        std::unique_ptr<cdb::Point[]> pts(p->ptlist());
        if (n < 2) {
            db::warnNoPrompt("Skipping path with %d %s at (%d %d)!\n", int(n), n == 1 ? "vertex" : "vertices",
                             n && pts ? pts[0].x : 0, n && pts ? pts[0].y : 0);
            return;
        }
        // One coordinate at either end of the int range drops the whole path, before createPolygon
        // works on it.
        for (unsigned i = 0; i < n; ++i)
            if (extreme(pts[i].x) || extreme(pts[i].y)) {
                db::warnNoPrompt("Skipping path with %d vertices with bad vertex (%d %d)\n", int(n), pts[i].x,
                                 pts[i].y);
                return;
            }
        // m goes in as the number of path points and is afterwards the number of outline points,
        // which AddPolygon needs.
        unsigned m = n;
        std::unique_ptr<cdb::Point[]> outline(p->createPolygon(nullptr, m, false));
        if (!outline)
            return;
        int id = g_id++;
        addNet(layer, id, netName);
        // The cast relies on cdb::Point and geom_Point having the same memory layout.
        layer.AddPolygon(reinterpret_cast<const geom_Point*>(outline.get()), m, id);
        return;
    }
    case 9: {
        unsigned n = shape->nPoints();
        std::unique_ptr<cdb::Point[]> pts(shape->ptlist());
        if (n < 3) {
            db::warnNoPrompt("Skipping polygon with %d %s at (%d %d)!\n", int(n), n == 1 ? "vertex" : "vertices",
                             n && pts ? pts[0].x : 0, n && pts ? pts[0].y : 0);
            return;
        }
        for (unsigned i = 0; i < n; ++i)
            if (extreme(pts[i].x) || extreme(pts[i].y)) {
                db::warnNoPrompt("Skipping polygon with %d vertices with bad vertex (%d %d)\n", int(n), pts[i].x,
                                 pts[i].y);
                return;
            }
        // The shared buffer must hold n points before the copy. It is scratch space that the next
        // polygon or ellipse overwrites.
        if (g_ptsize < n)
            allocPoints(n);
        for (unsigned i = 0; i < n; ++i)
            g_ptlist[i] = pts[i];
        // Compression works in place and lowers n to the points that remain, so only the new n may
        // be passed on.
        cdb::compressPoints(g_ptlist, n, true);
        int id = g_id++;
        addNet(layer, id, netName);
        layer.AddPolygon(reinterpret_cast<const geom_Point*>(g_ptlist), n, id);
        return;
    }
    case 18: {
        auto* e = static_cast<cdb::ellipse*>(shape);
        unsigned n = e->nPoints();
        // An ellipse with no point count gets 256, and the number is written back to the database
        // object, so later reads use the same outline.
        if (n == 0) {
            n = 256;
            e->setNumPoints(n);
        }
        if (g_ptsize < n)
            allocPoints(n);
        // createPolygon writes n points into g_ptlist, which is why the buffer is grown first.
        e->createPolygon(g_ptlist, n);
        cdb::compressPoints(g_ptlist, n, true);
        int id = g_id++;
        addNet(layer, id, netName);
        layer.AddPolygon(reinterpret_cast<const geom_Point*>(g_ptlist), n, id);
        return;
    }
    default:
        return;
    }
}

} // namespace

drcEdgeFile* geomStartPoly(cdb::pointList* points)
{
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        // The unique_ptr frees the layer if adding the points throws; after release, storeNew is
        // responsible for it. The polygon is stored as given, without a merge.
        auto layer = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
        addPointList(*layer, points);
        return storeNew(layer.release());
    });
}

// The file passed in serves only as input: its polygons are loaded into a local layer, the new one
// is added, and the merged result becomes another file.
drcEdgeFile* geomAddPoly(drcEdgeFile* file, cdb::pointList* points)
{
    if (!file || !drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        geom_EdgeLayer layer(-1, 4096, nullptr);
        if (!loadLayer(file, layer, "geomAddPoly"))
            return nullptr;
        addPointList(layer, points);
        return mergeInto(layer, -1);
    });
}

drcEdgeFile* geomAddShape(drcEdgeFile* file, cdb::shape* shape)
{
    if (!file || !shape || !drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        geom_EdgeLayer layer(-1, 4096, nullptr);
        if (!loadLayer(file, layer, "geomAddShape"))
            return nullptr;
        // The result takes the shape's layer number, whatever number the loaded layer had.
        layer.layer = shape->layer();
        if (zeroArea(shape)) {
            db::warnNoPrompt("Skipping shape type %s with zero area!\n", shape->objName());
            // Here the caller gets back the very file it passed in, not a new one, so the two
            // pointers may be equal.
            return file;
        }
        addHostShape(layer, shape);
        return mergeInto(layer, layer.layer);
    });
}

drcEdgeFile* geomAddShapes(drcEdgeFile* file, dbObjList<cdb::shape>* shapes)
{
    if (!file || !drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        geom_EdgeLayer layer(-1, 4096, nullptr);
        if (!loadLayer(file, layer, "geomAddShapes"))
            return nullptr;
        // The first shape in the list sets the layer number, even if it is dead or skipped below.
        // Without shapes the number stays as it was after loading.
        if (shapes)
            if (cdb::shape* first = shapes->first())
                layer.layer = first->layer();
        // The list keeps its own position, so first() starts the walk again after the look above,
        // and nothing inside the loop may step through the same list.
        for (cdb::shape* s = shapes ? shapes->first() : nullptr; s; s = shapes->next()) {
            if (s->isDead())
                continue;
            if (zeroArea(s)) {
                db::warnNoPrompt("Skipping shape type %s with zero area!\n", s->objName());
                continue;
            }
            addHostShape(layer, s);
        }
        // One merge serves all the shapes. It also runs when none was added, so a null or empty
        // list still yields a new file.
        return mergeInto(layer, layer.layer);
    });
}
