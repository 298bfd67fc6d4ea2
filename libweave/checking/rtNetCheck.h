#pragma once

#include <cstdint>
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "db_Rect.h"
#include "db_CellView.h"
#include "db_Transform.h"
#include "rtCheckSnapshot.h"
#include "rtMarker.h"
#include "rtHierObjs.h"
#include "rtNetGeometry.h"
#include "rtTech.h"

class rtBoxTree;

namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb
class rtLayer;
class rtNetPinIndex;
class rtTech;

// The nearby objects of one routing layer sorted by low x, for finding
// those that overlap a box: xlo[i] is the low x of object order[i];
// maxWidth the widest object's width among them. A few objects far wider
// than the rest (a stripe across the area) would make every query walk from
// the start; they sit in wide instead, which every query scans.
struct rtNearIndex {
    std::vector<int> xlo;
    std::vector<uint32_t> order;
    int maxWidth = 0;
    std::vector<uint32_t> wide;

    void build(const std::vector<rtCheckObj>& objects);
};

// The settings and inputs of one rule check, shared read-only by the
// threads that check its nets. Exactly one of view and the nearby lists of
// a snapshot is the source of other metal when area is given; without an
// area the design is searched. checkedNets none: every net is under check.
struct rtCheckContext {
    cdb::cellView* view = nullptr;
    const rtTech* tech = nullptr;
    bool minArea = false;
    bool endOfLine = false;
    bool spacingTable = false;
    bool specialNets = false;
    bool wideMetal = false;
    bool shortsAndSpacing = false;
    int ownEnds = 0;
    const std::vector<cdb::net*>* checkedNets = nullptr;
    const cdb::Rect* area = nullptr;
    const std::vector<std::vector<rtCheckObj>>* near = nullptr;
    std::vector<rtNearIndex> index;
    // Per cut, the objects with cuts near the area and their index.
    const std::vector<std::vector<rtCheckObj>>* nearCuts = nullptr;
    std::vector<rtNearIndex> cutIndex;
    // Where other nets' pins are looked up; none: by a scan of the net.
    const rtNetPinIndex* pins = nullptr;

    // Fills the set behind isChecked from checkedNets.
    void indexChecked();
    bool isChecked(const cdb::net* n) const { return !checkedNets || m_checked.count(n) != 0; }

private:
    std::unordered_set<const cdb::net*> m_checked;
};

// The check of one net, on one thread: minimum area, end of line, spacing
// table, shorts and spacing, with own ends the notches of its own metal,
// layer by layer, then with shorts and spacing
// the spacing of its cuts, markers appended to out. The
// per-layer fields are set while a layer is checked; they are public so
// that the pair test can be driven alone.
class rtNetCheck {
public:
    explicit rtNetCheck(const rtCheckContext& cx) : m_cx(cx) {}

    void checkNet(cdb::net* net, const rtCheckNetMetal* metal, std::vector<rtMarker>& out);

    // The nearby objects of a layer; none without an area or past the lists.
    const std::vector<rtCheckObj>& nearObjects(size_t layer) const;

    // Indexes of the layer's nearby objects whose box overlaps q, ascending.
    void nearQuery(size_t layer, const cdb::Rect& q, std::vector<unsigned>& out) const;

    // Whether metal other than the net's own overlaps zone on the layer,
    // and the net a marker names for it.
    bool foreignMetalIn(const cdb::Rect& zone, bool ignoreTop, const cdb::Rect* skip, cdb::net** found);

    // The rectangles of metal other than the net's own on the layer that
    // overlap zone; replaces out.
    void foreignRectsIn(const cdb::Rect& zone, std::vector<cdb::Rect>& out);

    // The tests between one shape a of the net and one rectangle b of other
    // metal: shorts and spacing when otherWidth < 0, then the spacing table.
    void checkPair(const cdb::Rect& a, const cdb::Rect& b, cdb::net* other, int otherWidth, bool pinTest, bool useMin);

    // Two cuts of cut c closer than the cut's spacing: a spacing marker on
    // router layer c (the metal below the cut), between the net and other
    // (none: the net's own cuts or metal of no net). Cuts that overlap or
    // abut are one cut.
    void checkCutPair(const cdb::Rect& a, const cdb::Rect& b, cdb::net* other, int spacing);

    // Sets the per-layer fields for layer z of net.
    void beginLayer(cdb::net* net, size_t z, const std::vector<cdb::Rect>* pins, const std::vector<rtCheckOwn>* own,
                    std::vector<rtMarker>* out);

private:
    bool ownMetal(bool top, const cdb::net* net, const cdb::cellView* holder, const cdb::transform& placement) const;
    void minAreaCheck(const std::vector<cdb::Rect>& all, size_t firstRouted);
    void lineEndChecks(const std::vector<cdb::Rect>& all, size_t firstRouted);
    void checkOtherEnds(const cdb::Rect& r, const std::vector<cdb::Rect>& rects,
                        const std::vector<cdb::Rect>& groupRects, bool top, cdb::net* other);
    void otherEndsFromDesign(const cdb::Rect& r, const cdb::Rect& q);
    void spacingChecks(const std::vector<cdb::Rect>& all, size_t firstRouted);
    void ownNotchChecks(const std::vector<cdb::Rect>& all, size_t firstRouted);
    // allTree and gapTree, when given, hold all and gaps.
    bool notchStays(const cdb::Rect& gap, const std::vector<cdb::Rect>& all, const std::vector<cdb::Rect>& gaps,
                    const rtBoxTree* allTree, const rtBoxTree* gapTree);
    void cutChecks(const rtCheckNetMetal& metal);
    void otherCuts(size_t cut, const cdb::Rect& q, std::vector<const rtCheckObj*>& out);
    void checkSpacingAround(const cdb::Rect& shape, bool wide);
    int otherGroup(bool top, cdb::net* n);
    void addMarker(int type, const cdb::Rect& box, const cdb::Rect& end, bool sameNet, cdb::net* other, bool sorted);

    const rtCheckContext& m_cx;

public:
    cdb::net* m_net = nullptr;
    size_t m_layer = 0;
    const rtLayer* m_rule = nullptr;
    const std::vector<cdb::Rect>* m_pins = nullptr;
    const std::vector<rtCheckOwn>* m_own = nullptr;
    std::vector<rtMarker>* m_out = nullptr;
    bool m_tableOn = false;
    int64_t m_reach = 0;
};

// Calls f(object, holder, placement, k) for every object the hierarchical
// search finds in q on the layer's number (k 0), its pin purpose (1), its
// boundary purpose (2) and, withVias, among the via instances (3). A layer
// number met before is not searched again.
template <class F>
void checkDesignHits(cdb::cellView* view, const rtLayer& layer, const cdb::Rect& q, bool withVias, F&& f)
{
    if (!view)
        return;
    rtHierObjs hits;
    const short numbers[4] = {layer.m_num, layer.m_pinNum, layer.m_boundaryNum, 4093};
    for (int k = 0; k < (withVias ? 4 : 3); ++k) {
        if (numbers[k] < 0 || std::find(numbers, numbers + k, numbers[k]) != numbers + k)
            continue;
        view->dbGetHierOverlaps(hits, q, numbers[k], false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next())
            if (hit->m_obj)
                f(hit->m_obj, hit->m_cellView, hit->m_transform, k);
        hits.release();
    }
}
// Indexes of the objects of the list that ix indexes whose box overlaps q,
// ascending.
void rtNearIndexQuery(const rtNearIndex& ix, const std::vector<rtCheckObj>& objs, const cdb::Rect& q,
                      std::vector<unsigned>& out);
// Appends the objects of view with cuts of cut cut in window (their rects
// the cuts, placed), found on the cut's layer and among the via instances.
void checkFindCuts(cdb::cellView* view, const rtTech& tech, size_t cut, const cdb::Rect& window,
                   std::vector<rtCheckObj>& out);
// The calling thread's scratch list of an object's rectangles.
std::vector<cdb::Rect>& checkScratchRects();
// r grown by g on every side, held inside the coordinate range.
cdb::Rect rtCheckGrown(const cdb::Rect& r, int64_t g);
