// The markers of a drcBase cell view: listing them, and deleting those that
// concern no top-level shape of the given layers or only one net.

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "drcBase.h"

namespace {

// Both markers() and the deletion pass work on this layer; a view without it yields no markers and
// nothing to filter.
constexpr short kBaseMarkerLayer = 4082;
// Upper bound, inclusive, of the layer numbers looked up in the technology; requested layers and
// via entries outside 0 to 4054 are ignored.
constexpr short kBaseLastTechLayer = 4054;

// What a hit belongs to electrically: two pointers and the offset of the
// placement it was reached through.
using netKey = std::tuple<const void*, const void*, long long, long long>;

// A hierarchical search's hits, freed with the list.
class hitList : public dbObjList<cdb::dbHierObj> {
public:
    // The list owns its hits, so the database objects they point at stay untouched. filterMarkers
    // declares a new list for each layer searched, which frees one layer's hits before the next
    // search.
    ~hitList()
    {
        for (cdb::dbHierObj* h = first(); h; h = next())
            delete h;
    }
};

// Whether the technology defines layer l: its own name and purpose lead
// back to it.
bool defined(cdb::techFile* tech, short l)
{
    // The round trip drops a number whose name and purpose resolve to a different number, so of
    // several numbers sharing both, at most one passes. A missing name or purpose fails before the
    // reverse lookup.
    const char* name = tech->getLayerName(l, false);
    const char* purpose = tech->getLayerPurpose(l, false);
    return name && purpose && tech->getLayerNum(name, purpose, false) == l;
}

bool sameMatrix(const cdb::transform& t, orient_t o)
{
    // Compares the four rotation and mirror coefficients exactly; the offset is left to the
    // caller, which checks it against the instance origin.
    const cdb::orientMatrix m = cdb::orientCoefficients(o);
    return t.m0 == m.m0 && t.m1 == m.m1 && t.m2 == m.m2 && t.m3 == m.m3;
}

// The net an instance pin of inst connects the master's net to in the view.
cdb::net* outerNet(cdb::inst* placed, cdb::net* inner)
{
    if (!placed || !placed->instPins())
        return nullptr;
    // Walks the instance pins in list order and takes the first whose master pin is on the inner
    // net and which itself has a net. Null tells the caller to fall back to a key local to the
    // placement.
    for (auto* n = placed->instPins()->head(); n; n = n->m_next) {
        cdb::instPin* ip = n->m_obj;
        cdb::pin* master = ip ? ip->masterPin() : nullptr;
        if (master && master->getNet() == inner && ip->getNet())
            return ip->getNet();
    }
    return nullptr;
}

} // namespace

std::vector<cdb::dbObj*> drcBase::markers()
{
    std::vector<cdb::dbObj*> out;
    cdb::lpp* container = m_cv ? m_cv->getLpp(kBaseMarkerLayer) : nullptr;
    if (!container)
        return out;
    cdb::kdtree::iterator it(container->m_tree);
    // Deleted objects can still be met in the tree, so dead ones are skipped here rather than by
    // the callers.
    while (cdb::dbObj* obj = it.next())
        if (!obj->isDead())
            out.push_back(obj);
    return out;
}

unsigned drcBase::filterMarkers(const std::vector<short>& layers, const std::vector<const cdb::dbObj*>& keep,
                                bool topOnly, bool sameNet, unsigned& offTop, unsigned& sameNetCount)
{
    // Reset before the early returns, so the caller reads zeros even when nothing was examined.
    offTop = 0;
    sameNetCount = 0;
    if (!m_cv || !m_cv->getLpp(kBaseMarkerLayer))
        return 0;
    cdb::techFile* tech = m_cv->lib() ? m_cv->lib()->tech() : nullptr;
    // Layers are widened by name: asking for one number searches every defined number with the
    // same name, whatever its purpose. That takes two passes, one to gather the names and one to
    // gather the numbers.
    std::set<std::string> names;
    if (tech)
        for (short l : layers)
            if (l >= 0 && l <= kBaseLastTechLayer && defined(tech, l))
                names.insert(tech->getLayerName(l, false));
    std::vector<short> searchLayers;
    if (tech)
        for (short l = 0; l <= kBaseLastTechLayer; ++l)
            if (defined(tech, l) && names.count(tech->getLayerName(l, false)))
                searchLayers.push_back(l);
    // Via instances sit on a layer of their own and would be missed by the name search; viaCounts
    // then discards those whose definition draws on none of the names.
    searchLayers.push_back(cdb::cellView::viaInstLayer);

    // Sorted copy, because binary_search needs order and the caller's list may have none. Kept
    // markers enter neither the counters nor the return value.
    std::vector<const cdb::dbObj*> kept(keep);
    std::sort(kept.begin(), kept.end());
    std::vector<cdb::dbObj*> examined;
    for (cdb::dbObj* m : markers())
        if (!std::binary_search(kept.begin(), kept.end(), m))
            examined.push_back(m);
    if (examined.empty())
        return 0;

    // A via counts when its definition draws on one of the names.
    auto viaCounts = [&](cdb::dbObj* obj) {
        // The type test has to come before the cast, since the search returns plain database
        // objects.
        const cdb::via* v = obj->objType() == 10 ? static_cast<cdb::viaInst*>(obj)->getVia() : nullptr;
        if (!v || !tech)
            return false;
        for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next)
            if (e->m_layer >= 0 && e->m_layer <= kBaseLastTechLayer && defined(tech, e->m_layer) &&
                names.count(tech->getLayerName(e->m_layer, false)))
                return true;
        return false;
    };

    // Deletion waits until every marker has been judged, so the searches run on an unchanged view.
    std::vector<cdb::dbObj*> doomed;
    unsigned stayed = 0;
    for (cdb::dbObj* marker : examined) {
        const cdb::Rect b = marker->bBox();
        // Grown by one unit, held at the coordinate limits.
        auto grow = [](int v, int by) { return int(std::clamp<long long>((long long)v + by, INT_MIN, INT_MAX)); };
        // A marker from (0,0) to (10,10) is searched as (-1,-1) to (11,11), which also reaches
        // shapes that just abut it. The sum is made in long long because INT_MAX + 1 would
        // overflow an int.
        const cdb::Rect box(grow(b.x1, -1), grow(b.y1, -1), grow(b.x2, 1), grow(b.y2, 1));
        bool top = false;
        std::set<netKey> keys;
        std::vector<cdb::inst*> placed;
        bool placedSearched = false;
        for (short layer : searchLayers) {
            hitList hits;
            m_cv->dbGetHierOverlaps(hits, box, layer, false, 99, 0);
            for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
                cdb::dbObj* obj = hit->m_obj;
                if (!obj || (layer == cdb::cellView::viaInstLayer && !viaCounts(obj)))
                    continue;
                const bool atTop = hit->m_cellView == m_cv;
                top = top || atTop;
                if (!sameNet)
                    continue;
                cdb::net* n = obj->getNet();
                if (atTop) {
                    // A shape without a net stands for itself, so two such shapes give two keys
                    // and the marker does not count as single-net.
                    keys.insert({n ? static_cast<const void*>(n) : obj, nullptr, 0, 0});
                    continue;
                }
                // The transform holds its offset as floating point; whole numbers are needed to
                // compare with instance origins and to serve as exact keys.
                const long long ox = (long long)std::trunc(hit->m_transform.tx);
                const long long oy = (long long)std::trunc(hit->m_transform.ty);
                if (!n) {
                    // The offset keeps the same master shape apart when it is reached through two
                    // placements.
                    keys.insert({obj, hit->m_cellView, ox, oy});
                    continue;
                }
                // The instances under the marker are fetched at most once per marker, and not
                // before a hit below the top level has a net to translate.
                if (!placedSearched) {
                    dbObjList<cdb::dbObj> found;
                    m_cv->dbGetOverlaps(found, box, cdb::cellView::instLayer, false, true, false);
                    for (cdb::dbObj* o = found.first(); o; o = found.next())
                        placed.push_back(static_cast<cdb::inst*>(o));
                    placedSearched = true;
                }
                cdb::net* outer = nullptr;
                for (cdb::inst* i : placed)
                    if (i->master() == hit->m_cellView && sameMatrix(hit->m_transform, i->orient()) &&
                        i->origin().x == ox && i->origin().y == oy) {
                        outer = outerNet(i, n);
                        break;
                    }
                // The translated net gets the same key form as a top-level shape. A wire on net N
                // and a cell shape whose pin connects to N both give {N, null, 0, 0}, which is one
                // key.
                if (outer)
                    keys.insert({outer, nullptr, 0, 0});
                else
                    keys.insert({n, hit->m_cellView, ox, oy});
            }
        }
        // The top-level test comes first, so a marker is counted under one heading. Exactly one
        // key is required: a marker with no hits has zero keys and is not taken as single-net.
        if (top || !topOnly) {
            if (sameNet && keys.size() == 1) {
                doomed.push_back(marker);
                ++sameNetCount;
            } else {
                ++stayed;
            }
        } else {
            doomed.push_back(marker);
            ++offTop;
        }
    }
    for (cdb::dbObj* marker : doomed)
        m_cv->dbDeleteObj(marker, true, true);
    return stayed;
}
