// Writing one worked search-and-repair clip into the design: the rerouted
// nets' old routing inside the clip goes, its pieces outside come back as
// two-point paths with their own extensions, cut vias leave their edge stubs
// as rectangles, and the new wires, vias and patches are made.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtTrClip.h"

namespace {

// Whether name is one of the comma-separated words of list.
bool cmNamed(const char* list, const char* name)
{
    if (!list || !name)
        return false;
    const size_t n = std::strlen(name);
    // A hit counts only with the list's start or a comma before it and a comma or the list's end
    // after it. Otherwise the search resumes one character on: "net1" in "net10,net1" fails at 0,
    // where '0' follows, and matches at 6.
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
        if ((p == list || p[-1] == ',') && (p[n] == ',' || p[n] == '\0'))
            return true;
    return false;
}

// One piece of a cut object that lies outside the clip. Net and width are copied here because the
// object itself is deleted before the piece is made again as a path.
struct CmKept {
    cdb::net* net = nullptr;
    rtTrGrid::Seg seg;
    int width = 0;
};

// The width of a cut object's wire: a path's own, a routed segment's box
// across its run.
int cmObjectWidth(const cdb::dbObj* obj)
{
    const cdb::Rect b = obj->bBox();
    // A type 16 segment's width is its box height and a type 17 segment's its box width; a type
    // that is not listed gives 0.
    switch (obj->objType()) {
    case 8:
        return static_cast<const cdb::path*>(obj)->width();
    case 16:
        return b.y2 - b.y1;
    case 17:
        return b.x2 - b.x1;
    default:
        return 0;
    }
}

// Edge metal of a removed via, copied while the via still exists and turned into a rectangle after
// the deletion.
struct CmStub {
    cdb::net* net = nullptr;
    int layer = 0;
    cdb::Rect box;
};

} // namespace

// Works in a fixed order: collect the objects to cut and their outside pieces, delete the objects,
// make the stubs and pieces, then hand each new route to trCommitRoute. Objects made here or there
// are added to m_trMade.
void rtDetailRouter::trClipCommit(TrClip& clip)
{
    // Leaving here keeps the design's present routing; with no routes there would be no net whose
    // old wires could go.
    if (clip.putBack || clip.skipped || clip.routes.empty())
        return;
    const rtTech& tech = *m_tech;
    static const char* const showNet = std::getenv("ZEVOZEDAR_TRPASS_NET");
    const bool halfOpen = trHalfOpen();
    const cdb::Rect& box = clip.box;

    // Only nets with a route in this clip lose routing; objects of other nets inside the box are
    // passed over below.
    std::unordered_set<const cdb::net*> routeNets;
    for (const TrClip::NetRoute& r : clip.routes)
        routeNets.insert(r.net);

    std::vector<cdb::dbObj*> removal;
    std::unordered_set<const cdb::dbObj*> handled;
    std::vector<CmKept> kept;
    std::vector<rtTrGrid::Seg> outside;
    for (short num : trLayerList(tech)) {
        dbObjList<cdb::dbObj> found;
        m_view->dbGetOverlaps(found, box, num, false, false, false);
        for (cdb::dbObj* obj : found) {
            // The insert comes last, so only objects that passed the other tests are recorded. An
            // object found on several layers, such as a via, is thereby cut once; a second visit
            // would put it into removal twice and double its kept pieces.
            if (!obj || !routeNets.count(obj->getNet()) || !trRoutingObject(obj, nullptr)
                || !handled.insert(obj).second)
                continue;
            // An object for which cutObject returns false stays in the design whole.
            if (!cutObject(m_view, obj, tech, box, outside, nullptr, halfOpen))
                continue;
            removal.push_back(obj);
            const int width = cmObjectWidth(obj);
            for (const rtTrGrid::Seg& s : outside)
                kept.push_back({obj->getNet(), s, width});
        }
        found.clear();
    }

    // The printout runs before the deletion because it reads the metal, type and net of objects
    // that are about to go.
    const bool show = showNet != nullptr;
    auto shown = [&](const cdb::net* n) { return show && n && cmNamed(showNet, n->name()); };
    if (show) {
        std::vector<std::pair<int, cdb::Rect>> metal;
        for (const cdb::dbObj* obj : removal)
            if (shown(obj->getNet())) {
                objMetal(obj, tech, metal);
                for (const auto& [z, r] : metal)
                    std::printf("Net %s clip %d,%d: deleted type %d z%d %d,%d %d,%d\n", obj->getNet()->name(), box.x1,
                                box.y1, obj->objType(), z, r.x1, r.y1, r.x2, r.y2);
            }
        for (const CmKept& k : kept)
            if (shown(k.net))
                std::printf("Net %s clip %d,%d: kept z%d %d,%d %d,%d ext %d %d\n", k.net->name(), box.x1, box.y1,
                            k.seg.z, k.seg.x1, k.seg.y1, k.seg.x2, k.seg.y2, k.seg.beginExt, k.seg.endExt);
        for (const TrClip::NetRoute& r : clip.routes) {
            if (!shown(r.net))
                continue;
            for (const rtTrGrid::Seg& s : r.segs)
                std::printf("Net %s clip %d,%d: new z%d %d,%d %d,%d ext %d %d\n", r.net->name(), box.x1, box.y1, s.z,
                            s.x1, s.y1, s.x2, s.y2, s.beginExt, s.endExt);
            for (const rtTrGrid::Via& v : r.vias)
                std::printf("Net %s clip %d,%d: new via cut%d %d,%d\n", r.net->name(), box.x1, box.y1, v.z, v.x, v.y);
            for (const auto& [z, p] : r.patches)
                std::printf("Net %s clip %d,%d: new patch z%d %d,%d %d,%d\n", r.net->name(), box.x1, box.y1, z, p.x1,
                            p.y1, p.x2, p.y2);
        }
    }

    if (!removal.empty()) {
        std::vector<CmStub> stubs;
        // A stub is written only if its via is really being removed, matched by net and exact
        // origin. This has to happen before the deletion, as the origin is read from the via.
        for (const cdb::dbObj* obj : removal) {
            if (obj->objType() != 10)
                continue;
            const cdb::Point at = static_cast<const cdb::viaInst*>(obj)->origin();
            for (const rtTrGrid::EdgeStub& st : clip.stubs)
                if (st.net == obj->getNet() && st.x == at.x && st.y == at.y)
                    stubs.push_back({obj->getNet(), st.z, st.box});
        }
        // The sum is an upper limit: entries with a layer index out of range, or whose creation
        // returns null, add nothing.
        trRoomFor(m_trMade, stubs.size() + kept.size());
        for (cdb::dbObj* obj : removal)
            m_view->dbDeleteObj(obj, true, true);
        for (const CmStub& st : stubs) {
            if (st.layer < 0 || size_t(st.layer) >= tech.m_layers.size())
                continue;
            if (shown(st.net))
                std::printf("Net %s clip %d,%d: edge stub z%d %d,%d %d,%d\n", st.net->name(), box.x1, box.y1, st.layer,
                            st.box.x1, st.box.y1, st.box.x2, st.box.y2);
            if (cdb::rectangle* r = m_view->dbCreateRect(st.box, tech.m_layers[size_t(st.layer)].m_num, true)) {
                r->setNet(st.net, false);
                m_trMade.push_back(r);
            }
        }
        // Each piece becomes its own two-point path, with beginExt applying at the first point and
        // endExt at the second, so the cut end and the far end can differ.
        for (const CmKept& k : kept) {
            const rtTrGrid::Seg& s = k.seg;
            if (s.z < 0 || size_t(s.z) >= tech.m_layers.size())
                continue;
            int xs[2] = {s.x1, s.x2}, ys[2] = {s.y1, s.y2};
            // The object's own width: twice the half width would lose a unit
            // of an odd width at every cut.
            if (cdb::path* p = m_view->dbCreatePath(xs, ys, 2, tech.m_layers[size_t(s.z)].m_num, k.width,
                                                    PATH_VARIABLE, s.beginExt, s.endExt)) {
                p->setNet(k.net, false);
                m_trMade.push_back(p);
            }
        }
    }

    // The new routing comes last, when the old wires inside the box are gone and the outside
    // pieces are back.
    for (const TrClip::NetRoute& r : clip.routes)
        trCommitRoute(m_view, tech, r.segs, r.vias, r.patches, r.net, &m_trMade);
}

// Translates segments and vias into one rtRoutedPath for a single rtCommitPath call, then adds the
// patches directly as rectangles. objects may be null when the caller does not need the list of
// what was made.
void trCommitRoute(cdb::cellView* cv, const rtTech& tech, const std::vector<rtTrGrid::Seg>& segs,
                   const std::vector<rtTrGrid::Via>& vias, const std::vector<rtTrGrid::Patch>& patches,
                   cdb::net* net, std::vector<cdb::dbObj*>* objects)
{
    if (objects)
        trRoomFor(*objects, segs.size() + vias.size() + patches.size());
    rtRoutedPath path;
    for (const rtTrGrid::Seg& s : segs) {
        rtRoutedPath::Wire w;
        w.layer = s.z;
        w.points = {cdb::Point(s.x1, s.y1), cdb::Point(s.x2, s.y2)};
        // Only whether an extension is zero is passed on here, as a flush end, not its length.
        w.flushFirst = s.beginExt == 0;
        w.flushLast = s.endExt == 0;
        path.wires.push_back(std::move(w));
    }
    for (const rtTrGrid::Via& v : vias) {
        rtRoutedPath::Via pv;
        pv.layer = v.z;
        pv.at = cdb::Point(v.x, v.y);
        pv.variant = 0;
        // The variant is the position of the via's master in its cut layer's list, so the third
        // entry gives 2. An index out of range or a master not in the list leaves it at 0.
        if (v.z >= 0 && size_t(v.z) < tech.m_cuts.size()) {
            const std::vector<cdb::via*>& list = tech.m_cuts[size_t(v.z)].vias;
            const auto it = std::find(list.begin(), list.end(), v.via);
            if (it != list.end())
                pv.variant = int(it - list.begin());
        }
        path.vias.push_back(pv);
    }
    rtCommitPath(cv, tech, path, net, objects);
    // Patch layers are indexes into m_layers and are checked before use; the database call takes
    // the layer's m_num instead.
    for (const auto& [z, p] : patches) {
        if (z < 0 || size_t(z) >= tech.m_layers.size())
            continue;
        if (cdb::rectangle* rect = cv->dbCreateRect(p, tech.m_layers[size_t(z)].m_num, true)) {
            rect->setNet(net, false);
            if (objects)
                objects->push_back(rect);
        }
    }
}
