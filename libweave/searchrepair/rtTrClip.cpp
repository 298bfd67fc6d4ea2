/*
 * Decides which objects count as routing, what metal they have on the routing layers and how a
 * clip box cuts them. objMetal and cutObject both branch on the object's type code and translate
 * its drawing layer to a routing layer index, a negative index meaning there is none. Vias and
 * rectangles are tested by a single point, while paths and routed segments become grid segments
 * that rtTrGrid::cutAtBox splits. The border rule reaches cutObject as an argument; trHalfOpen
 * supplies the process-wide choice.
 */
#include "rtTrClip.h"

#include <algorithm>

#include "db_CellView.h"
#include "db_Path.h"
#include "db_Shape.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtTech.h"
#include "rtTrGridEnv.h"
#include "rtUtils.h"

namespace {

// These must equal the codes objType() returns, because the casts below rely on them.
constexpr int s_tcRectType = 5;
constexpr int s_tcPathType = 8;
constexpr int s_tcViaInstType = 10;
constexpr int s_tcHSegType = 16;
constexpr int s_tcVSegType = 17;

// With boxes 0..100 and 100..200, a point at x = 100 is in both when closed, but only in the
// second when half open.
bool tcInBox(const cdb::Point& p, const cdb::Rect& b, bool halfOpen)
{
    if (halfOpen)
        return p.x >= b.x1 && p.x < b.x2 && p.y >= b.y1 && p.y < b.y2;
    return p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2;
}

// The extensions are compared as well, so a piece whose centre line is unchanged can still count
// as cut.
bool tcSameSeg(const rtTrGrid::Seg& a, const rtTrGrid::Seg& b)
{
    return a.z == b.z && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.halfWidth == b.halfWidth
           && a.beginExt == b.beginExt && a.endExt == b.endExt;
}

} // namespace

bool trHalfOpen()
{
    static const bool on = rtTrEnvLong("ZEVOZEDAR_TRPASS_HALFOPEN", 0) != 0;
    return on;
}

std::vector<short> trLayerList(const rtTech& tech)
{
    std::vector<short> out{cdb::viaInst::viaInstLayer};
    for (const rtLayer& l : tech.m_layers)
        out.push_back(l.m_num);
    return out;
}

bool trRoutingObject(const cdb::dbObj* obj, const cdb::net* net)
{
    // An object without a net is refused even when net is null and any net would do.
    if (!obj || !obj->getNet() || (net && obj->getNet() != net))
        return false;
    const int type = obj->objType();
    if (type == s_tcRectType)
        return !static_cast<const cdb::shape*>(obj)->isPort();
    return type == s_tcPathType || type == s_tcViaInstType || type == s_tcHSegType || type == s_tcVSegType;
}

void trRoomFor(std::vector<cdb::dbObj*>& list, size_t more)
{
    // A full list of 8 asked for 1 more reserves 16, not 9.
    if (list.capacity() - list.size() < more)
        list.reserve(std::max(list.size() + more, 2 * list.capacity()));
}

void objMetal(const cdb::dbObj* obj, const rtTech& tech, std::vector<std::pair<int, cdb::Rect>>& out)
{
    out.clear();
    if (!obj)
        return;
    if (obj->objType() == s_tcViaInstType) {
        const auto* vi = static_cast<const cdb::viaInst*>(obj);
        const cdb::via* via = vi->getVia();
        if (!via)
            return;
        // The pads turn with the instance, as its own box does.
        const cdb::transform place(vi->orient(), 1.0, vi->origin());
        for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next) {
            // Via layers without a routing index are left out.
            const int z = tech.layerIndex(e->m_layer);
            if (z >= 0)
                out.emplace_back(z, rtPlaceRect(e->m_rect, place));
        }
        return;
    }
    const int z = tech.layerIndex(obj->layer());
    if (z < 0)
        return;
    std::vector<cdb::Rect> rects;
    rtShapeRects(obj, cdb::transform(), rects);
    for (const cdb::Rect& r : rects)
        out.emplace_back(z, r);
}

bool cutObject(cdb::cellView* cv, const cdb::dbObj* obj, const rtTech& tech, const cdb::Rect& box,
               std::vector<rtTrGrid::Seg>& outside, std::vector<rtTrGrid::Seg>* inside, bool halfOpen)
{
    outside.clear();
    if (inside)
        inside->clear();
    if (!obj)
        return false;
    const int type = obj->objType();
    // Both lists stay empty here even when the answer is true, so the return value has to be read,
    // not the lists.
    if (type == s_tcViaInstType)
        return tcInBox(static_cast<const cdb::viaInst*>(obj)->origin(), box, halfOpen);
    const int z = tech.layerIndex(obj->layer());
    if (z < 0)
        return false;
    if (type == s_tcRectType)
        return tcInBox(rtTrGrid::patchOrigin(cv, tech, obj), box, halfOpen);
    std::vector<rtTrGrid::Seg> segs;
    if (type == s_tcPathType) {
        const auto* p = static_cast<const cdb::path*>(obj);
        for (unsigned i = 0; i + 1 < obj->nPoints(); ++i) {
            rtTrGrid::Seg s;
            // The cutting starts only after every segment has been converted, so a failure here
            // leaves both lists empty.
            if (!rtTrGrid::pathSeg(p, i, z, s))
                return false;
            segs.push_back(s);
        }
    } else if (type == s_tcHSegType || type == s_tcVSegType) {
        segs.push_back(rtTrGrid::routedSeg(obj->bBox(), type == s_tcHSegType, z));
    } else {
        return false;
    }
    const int ext = tech.m_layers[size_t(z)].m_width / 2;
    bool reaches = false;
    std::vector<rtTrGrid::Seg> in, out;
    for (const rtTrGrid::Seg& s : segs) {
        in.clear();
        out.clear();
        rtTrGrid::cutAtBox(box, ext, s, in, out, halfOpen);
        // A segment clear of the box comes back as one identical piece. Anything else, even a mere
        // change of extension, means the object reaches the box.
        if (!in.empty() || out.size() != 1 || !tcSameSeg(out[0], s))
            reaches = true;
        // Untouched segments are kept too, so outside holds everything of the object that remains
        // beyond the box.
        outside.insert(outside.end(), out.begin(), out.end());
        if (inside)
            inside->insert(inside->end(), in.begin(), in.end());
    }
    return reaches;
}
