// The design check pass's rule kinds, store cell side and debug dumps of
// the marker store.

#include "rtCheckPass.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Obj.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtHierObjs.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"
#include "rtViewIndexes.h"

namespace {

// A space goes before each name, not between them, so the result follows the word nets in the
// notes directly; null nets are left out.
std::string passNetNames(const rtMarker& m)
{
    std::string s;
    for (const cdb::net* n : m.nets)
        if (n)
            s += std::string(" ") + n->name();
    return s;
}

// Whether one of every step-th edge lies within lo..hi.
bool passEdgeWithin(const std::vector<int>& edges, int step, int64_t lo, int64_t hi)
{
    // With step 4 and ten edges, those at 0, 4 and 8 are tested and the last one is not. The step
    // must be positive, as zero would never advance; the caller tests clipSize first.
    for (size_t i = 0; i < edges.size(); i += size_t(step))
        if (edges[i] >= lo && edges[i] <= hi)
            return true;
    return false;
}

// The objects of a hierarchical search (depth 99) of box on the numbers,
// each number searched once.
template <class Fn>
void passHierObjects(cdb::cellView* view, const cdb::Rect& box, const std::vector<short>& numbers, Fn fn)
{
    rtHierObjs hits;
    std::vector<short> done;
    for (short number : numbers) {
        // A layer whose two numbers are equal would otherwise hand its objects to fn twice.
        // Negative numbers are not searched at all.
        if (number < 0 || std::find(done.begin(), done.end(), number) != done.end())
            continue;
        done.push_back(number);
        // One result holder serves all the searches, so it is emptied before the next one fills
        // it.
        hits.release();
        view->dbGetHierOverlaps(hits, box, number, false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next())
            if (hit->m_obj)
                fn(*hit);
    }
}

} // namespace

void rtCheckKinds(const rtTech& tech, const rtDetailRouterOptions& o, bool& minArea, bool& endOfLine,
                  bool& spacingTable)
{
    // Cleared first because the loop only ever turns the flags on; a technology without layers
    // leaves all three false.
    minArea = endOfLine = spacingTable = false;
    for (const rtLayer& l : tech.m_layers) {
        minArea = minArea || l.m_minArea > 0;
        endOfLine = endOfLine || l.m_eolSpace > 0;
        spacingTable = spacingTable || !l.m_tableWidths.empty();
    }
    // The options are applied after the loop, so a table on some layer counts only when both are
    // on.
    spacingTable = spacingTable && o.spacingTables && o.checkTables;
}

void rtBuildViewIndexes(cdb::cellView* view, int threads)
{
    rtViewIndexesBuild(view, threads);
}

void rtCheckShowShorts(const rtDetailRouter& r, int most)
{
    const rtTech& tech = *r.m_tech;
    const std::vector<rtMarker>& store = r.m_markers;
    const int layers = int(tech.m_layers.size());
    const int clipSize = r.m_options.clipSize;
    // The first round counts over the whole store, one layer at a time; the second, further down,
    // lists single markers and is the one held to limits.
    for (int z = 0; z < layers; ++z) {
        const rtLayer& l = tech.m_layers[size_t(z)];
        int areas = 0, shorts = 0, spacing = 0, atEdges = 0;
        for (const rtMarker& m : store) {
            if (m.layer != z)
                continue;
            if (m.type == 0) {
                // Only the first three of a layer are printed, but all of them are counted.
                if (areas < 3)
                    rtNote("AREAMARK z%d %d,%d %d,%d (%d x %d) nets%s\n", z, m.box.x1, m.box.y1, m.box.x2, m.box.y2,
                           m.box.x2 - m.box.x1, m.box.y2 - m.box.y1, passNetNames(m).c_str());
                ++areas;
            } else if (m.type == 3 || m.type == 4) {
                ++(m.type == 3 ? shorts : spacing);
                // Two pitches, in 64 bits so that widening a box near the end of the int range
                // does not overflow. With pitch 200, a box from 1000 to 1100 is tested as 600 to
                // 1500, and a clip edge at 1400 counts.
                const int64_t g = 2 * int64_t(l.m_pitch);
                if (clipSize > 0
                    && (passEdgeWithin(r.m_gcellEdges[0], clipSize, m.box.x1 - g, m.box.x2 + g)
                        || passEdgeWithin(r.m_gcellEdges[1], clipSize, m.box.y1 - g, m.box.y2 + g)))
                    ++atEdges;
            }
        }
        if (areas > 0)
            rtNote("AREASTAT %s (%s): %d minimum area\n", l.m_name.c_str(), l.m_horizontal ? "H" : "V", areas);
        if (shorts + spacing > 0)
            rtNote("SHORTSTAT %s: %d shorts, %d spacing, %d at clip edges\n", l.m_name.c_str(), shorts, spacing,
                   atEdges);
    }
    // most = 10 gives 10 markers a layer and 100 in all; most = 1 is raised to 3 a layer and 40 in
    // all.
    const int perLayer = std::max(3, most);
    const int inAll = std::max(40, 10 * perLayer);
    int listed = 0;
    for (int z = 0; z < layers && listed < inAll; ++z) {
        const rtLayer& l = tech.m_layers[size_t(z)];
        int here = 0;
        for (const rtMarker& m : store) {
            if (m.layer != z || (m.type != 3 && m.type != 4))
                continue;
            // Tested after the filter, so markers of other layers or types do not use up the
            // limit.
            if (here >= perLayer || listed >= inAll)
                break;
            ++here, ++listed;
            rtNote("SHORTMARK %s z%d %d,%d %d,%d nets%s\n", m.type == 3 ? "short" : "spacing", z, m.box.x1,
                   m.box.y1, m.box.x2, m.box.y2, passNetNames(m).c_str());
            if (!r.m_view)
                continue;
            passHierObjects(r.m_view, m.box, {l.m_num, l.m_pinNum, short(4093)}, [&](const cdb::dbHierObj& h) {
                const cdb::net* n = h.m_obj->getNet();
                // The object's box is in its own cell's coordinates; the hit's transform places it
                // so that it can be compared with the marker's box.
                const cdb::Rect b = rtPlaceRect(h.m_obj->bBox(), h.m_transform);
                rtNote("    obj layer %d type %d net %s %s bbox %d,%d %d,%d\n", int(h.m_obj->layer()),
                       h.m_obj->objType(), n ? n->name() : "-", h.m_cellView == r.m_view ? "top" : "cell", b.x1,
                       b.y1, b.x2, b.y2);
            });
        }
    }
}

void rtCheckAreaDump(const rtDetailRouter& r, int z)
{
    const rtTech& tech = *r.m_tech;
    if (z < 0 || size_t(z) >= tech.m_layers.size())
        return;
    const rtLayer& l = tech.m_layers[size_t(z)];
    // The length a wire of the layer's width needs to reach the minimum area, rounded down: area
    // 60000 at width 100 gives 600. Without a width the pitch serves instead, which also avoids
    // dividing by zero.
    const int64_t along = l.m_width > 0 ? l.m_minArea / l.m_width : l.m_pitch;
    const int64_t across = l.m_pitch;
    std::vector<short> numbers = {l.m_num, l.m_pinNum, short(4093)};
    // The layer below is searched too, when there is one. Repeated numbers do no harm, as
    // passHierObjects drops them.
    if (z > 0) {
        numbers.push_back(tech.m_layers[size_t(z) - 1].m_num);
        numbers.push_back(tech.m_layers[size_t(z) - 1].m_pinNum);
    }
    for (const rtMarker& m : r.m_markers) {
        if (m.type != 0 || m.layer != z)
            continue;
        rtNote("AREADUMP z%d %d,%d %d,%d nets%s\n", z, m.box.x1, m.box.y1, m.box.x2, m.box.y2,
               passNetNames(m).c_str());
        if (!r.m_view)
            continue;
        // The long margin goes along the layer's direction, x on a horizontal layer and y on a
        // vertical one, since that is where metal could lengthen the shape.
        const int64_t gx = l.m_horizontal ? along : across, gy = l.m_horizontal ? across : along;
        const cdb::Rect box = rtClampRect(m.box.x1 - gx, m.box.y1 - gy, m.box.x2 + gx, m.box.y2 + gy);
        passHierObjects(r.m_view, box, numbers, [&](const cdb::dbHierObj& h) {
            const cdb::dbObj* obj = h.m_obj;
            const cdb::net* n = obj->getNet();
            const cdb::Rect b = rtPlaceRect(obj->bBox(), h.m_transform);
            std::string via;
            // This test guards the cast below: only objects of type 10 are read as via instances.
            // One without a via or via name still prints the word via, with nothing after it.
            if (obj->objType() == 10) {
                const cdb::via* v = static_cast<const cdb::viaInst*>(obj)->getVia();
                via = std::string(" via ") + (v && v->getViaName() ? v->getViaName() : "");
            }
            rtNote("  OBJ %d %s %s %d,%d %d,%d%s\n", int(obj->layer()), n ? n->name() : "-",
                   h.m_cellView == r.m_view ? "top" : "cell", b.x1, b.y1, b.x2, b.y2, via.c_str());
        });
    }
}
