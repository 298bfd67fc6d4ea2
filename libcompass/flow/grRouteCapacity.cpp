/*
 * Works out how many wires may cross each gcell boundary by counting the routing tracks that no
 * obstacle blocks. For one router layer at a time, obstacles are gathered as rectangles in top
 * coordinates and marked in a table of boundaries by tracks; the tracks left free, after reserve,
 * scale, border and derate factors, become capacity on the graph's edges. The graph, the layer
 * tables and the gcell size must be set up first. The long loops poll the progress callback, and a
 * stop can leave some layers booked on the edges and others not.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Path.h"
#include "db_Shape.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "grGraph.h"
#include "grMessages.h"
#include "grRoute.h"
#include "grRouteDb.h"

namespace {

// Object types whose bounding box blocks routing.
constexpr int typeRectangle = 5;
constexpr int typePath = 8;
constexpr int typePolygon = 9;
constexpr int typeViaInst = 10;
constexpr int typeHSeg = 16;
constexpr int typeVSeg = 17;
constexpr int typeMpp = 20;

// One hierarchical overlap result, given back to the thread's free lists when
// it goes.
struct grHierObjs {
    // Owns its entries: the destructor deletes each one, also on an early return, and copying is
    // disabled because two holders would delete the same objects.
    dbObjList<cdb::dbHierObj> list;
    grHierObjs() = default;
    grHierObjs(const grHierObjs&) = delete;
    grHierObjs& operator=(const grHierObjs&) = delete;
    ~grHierObjs()
    {
        for (cdb::dbHierObj* h : list)
            delete h;
    }
};

// The comparisons are negated so that a NaN fails the first one and becomes INT32_MIN instead of
// reaching the cast, which is undefined for it. Example: -3.7 gives -3.
int toCoord(double v)
{
    // Truncated toward zero, kept inside int.
    if (!(v > INT32_MIN))
        return INT32_MIN;
    if (!(v < INT32_MAX))
        return INT32_MAX;
    return int(v);
}

// The rectangle mapped to the top by t: corners mapped, truncated, re-ordered.
cdb::Rect mapRect(const cdb::transform& t, const cdb::Rect& r)
{
    if (t.identity)
        return r;
    const cdb::PointF a = t.map(r.x1, r.y1);
    const cdb::PointF b = t.map(r.x2, r.y2);
    const int x1 = toCoord(a.x), y1 = toCoord(a.y), x2 = toCoord(b.x), y2 = toCoord(b.y);
    // A rotation or mirroring can swap the corners, and the range searches on the result need low
    // before high.
    return cdb::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

// A null text matches nothing, so a missing property simply gives false.
bool startsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The stage the capacity's progress reports name.
constexpr const char* kCapacityStage = "Capacity";

// The cast is lossless only while lo and hi themselves fit in an int.
int clampInt(int64_t v, int64_t lo, int64_t hi)
{
    return int(std::clamp(v, lo, hi));
}

} // namespace

// Compares only the start of the master's "class" property, so longer values with the same
// beginning match too. A null instance, a missing master or a missing property gives false.
bool grRouteMasterClassBegins(const cdb::inst* i, const char* prefix)
{
    cdb::cellView* m = i ? i->master() : nullptr;
    return m && startsWith(m->dbGetStringProp("class", true), prefix);
}

// Appends to R without clearing it, from four sources: shapes on the layer's technology, pin and
// boundary layers, via instances, large block macros, and the obstacles in the options. When the
// run is cancelled it returns with a partial list, so the caller must test m_cancelled before
// using R.
void grRoute::collectObstacles(unsigned l, int g, std::vector<cdb::Rect>& R)
{
    const LayerInfo& li = m_layerInfo[l];
    const short T = short(m_layerTable[l].m_techLayer);
    const cdb::Rect box = m_cellView->getBoundary();
    // Ports need telling apart only when they are grown or widened to a gcell; otherwise they
    // block like other rectangles.
    const bool portsCount = g > 0 || m_options.m_portBlocksGcell;
    const bool gridKnown = m_gcellWidth > 0 && m_gcellHeight > 0;

    // A negative entry means no such layer. If two entries are equal, their shapes are collected
    // twice, which changes the reported obstacle count but not the blockage, as marking a track
    // twice has no further effect.
    const short searched[3] = {T, li.m_pinLayer, li.m_boundaryLayer};
    for (short layer : searched) {
        if (layer < 0)
            continue;
        grHierObjs hits;
        m_cellView->dbGetHierOverlaps(hits.list, box, layer, false, 99, 0);
        for (cdb::dbHierObj* h : hits.list) {
            if (!poll(kCapacityStage, l, m_numLayers))
                return;
            cdb::dbObj* o = h->m_obj;
            const int type = o->objType();
            std::vector<cdb::Rect> rects;
            // These types block their whole bounding box, so a polygon also blocks the empty
            // corners inside its box.
            if (type == typeRectangle || type == typePolygon || type == typeHSeg || type == typeVSeg ||
                type == typeMpp)
                rects.push_back(o->bBox());
            else if (type == typePath && o->nPoints() >= 2) {
                // One rectangle per segment instead of the bounding box, so that the area inside a
                // bend stays open. A path with fewer than two points adds nothing.
                auto* p = static_cast<cdb::path*>(o);
                for (unsigned k = 0; k + 1 < o->nPoints(); ++k)
                    rects.emplace_back(p->rectXLo(k), p->rectYLo(k), p->rectXHi(k), p->rectYHi(k));
            }
            // The type is tested before the cast to shape. Ports found in other cell views of the
            // hierarchy are not grown.
            const bool port = portsCount && h->m_cellView == m_cellView && type == typeRectangle &&
                              static_cast<cdb::shape*>(o)->isPort();
            for (cdb::Rect r : rects) {
                // Mapped to the top before any growth, because the growth and the gcell grid are
                // in top coordinates.
                r = mapRect(h->m_transform, r);
                if (port) {
                    // Added in 64 bits and then clamped, as a box near the limits of int would
                    // overflow.
                    if (g > 0)
                        r = cdb::Rect(clampInt(int64_t(r.x1) - g, INT32_MIN, INT32_MAX),
                                      clampInt(int64_t(r.y1) - g, INT32_MIN, INT32_MAX),
                                      clampInt(int64_t(r.x2) + g, INT32_MIN, INT32_MAX),
                                      clampInt(int64_t(r.y2) + g, INT32_MIN, INT32_MAX));
                    // The box is replaced by the whole gcell that holds its centre. With gcells
                    // 100 wide and offset 0, a port from x 130 to 150 has its centre at 140, falls
                    // in column 1 and becomes 100 to 200.
                    if (m_options.m_portBlocksGcell && gridKnown) {
                        const int64_t cx = (int64_t(r.x1) + r.x2) / 2;
                        const int64_t cy = (int64_t(r.y1) + r.y2) / 2;
                        const int64_t dx = cx + m_offsetX;
                        const int64_t dy = cy + m_offsetY;
                        const int64_t gx = std::clamp<int64_t>(dx < 0 ? 0 : dx / m_gcellWidth, 0, m_gcellsX - 1);
                        const int64_t gy = std::clamp<int64_t>(dy < 0 ? 0 : dy / m_gcellHeight, 0, m_gcellsY - 1);
                        // The last column or row may run on past its nominal end; max keeps the
                        // nominal end when the stored far edge lies before it.
                        const int64_t ex = gx + 1 == m_gcellsX ? std::max((gx + 1) * m_gcellWidth, m_lastEndX)
                                                               : (gx + 1) * m_gcellWidth;
                        const int64_t ey = gy + 1 == m_gcellsY ? std::max((gy + 1) * m_gcellHeight, m_lastEndY)
                                                               : (gy + 1) * m_gcellHeight;
                        r = cdb::Rect(clampInt(gx * m_gcellWidth - m_offsetX, INT32_MIN, INT32_MAX),
                                      clampInt(gy * m_gcellHeight - m_offsetY, INT32_MIN, INT32_MAX),
                                      clampInt(ex - m_offsetX, INT32_MIN, INT32_MAX),
                                      clampInt(ey - m_offsetY, INT32_MIN, INT32_MAX));
                    }
                }
                R.push_back(r);
            }
        }
    }

    {
        grHierObjs hits;
        m_cellView->dbGetHierOverlaps(hits.list, box, cdb::cellView::viaInstLayer, false, 99, 0);
        for (cdb::dbHierObj* h : hits.list) {
            if (!poll(kCapacityStage, l, m_numLayers))
                return;
            // Checked before the cast to viaInst below.
            if (h->m_obj->objType() != typeViaInst)
                continue;
            auto* vi = static_cast<cdb::viaInst*>(h->m_obj);
            cdb::via* v = vi->getVia();
            if (!v)
                continue;
            // Placed as the via instance places it: turned by its
            // orientation, then moved to its origin.
            const cdb::transform place(vi->orient(), 1.0, vi->origin());
            // Each entry is first placed in the cell that holds the via instance, then mapped from
            // that cell to the top; the two steps cannot be exchanged. Only entries on this
            // layer's technology layer count.
            for (cdb::via::layerEntry* e = v->layers(); e; e = e->m_next)
                if (e->m_layer == T)
                    R.push_back(mapRect(h->m_transform, mapRect(place, e->m_rect)));
        }
    }

    // Block macros obstruct every router layer, since nothing here depends on l.
    if (m_options.m_blockMacros && m_cellView->instTable()) {
        struct visitor : cdb::dbNameTable<cdb::inst>::HashVisitor {
            std::vector<cdb::inst*> insts;
            bool VisitOneItem(const char* const&, cdb::inst*& value) override
            {
                insts.push_back(value);
                return true;
            }
        } v;
        m_cellView->instTable()->Visit(v);
        for (cdb::inst* i : v.insts) {
            if (!grRouteMasterClassBegins(i, "BLOCK"))
                continue;
            const cdb::Rect b = i->getBoundary();
            // The macro is shrunk by one gcell on each side, leaving its rim open for routes to
            // reach it. With gcells of 100 a block from 0 to 500 blocks 100 to 400; one of 200 or
            // less in either direction adds nothing, as no area would be left.
            if (int64_t(b.x2) - b.x1 > 2 * int64_t(m_gcellWidth) && int64_t(b.y2) - b.y1 > 2 * int64_t(m_gcellHeight))
                R.emplace_back(b.x1 + m_gcellWidth, b.y1 + m_gcellHeight, b.x2 - m_gcellWidth, b.y2 - m_gcellHeight);
        }
    }

    // The layer here is a router layer index, not a technology layer, and the box corners may come
    // in any order.
    for (const grRouteOptions::Obstacle& o : m_options.m_obstacles)
        if (o.m_layer >= 0 && unsigned(o.m_layer) == l)
            R.emplace_back(std::min(o.m_box.x1, o.m_box.x2), std::min(o.m_box.y1, o.m_box.y2),
                           std::max(o.m_box.x1, o.m_box.x2), std::max(o.m_box.y1, o.m_box.y2));
}

// Sums the layers' capacities into the edges; does nothing without a graph or cell view. Each
// layer is booked as soon as it is counted, so a cancel during a later layer leaves the earlier
// ones in place.
void grRoute::computeCapacity()
{
    grInfo("computeCapacity\n");
    if (!m_graph || !m_cellView)
        return;
    const unsigned L = m_numLayers;
    const size_t nx = m_gcellsX;
    const size_t ny = m_gcellsY;
    const size_t cells = nx * ny;

    // Derate grids, index x * ny + y.
    std::vector<double> dirGrid[2]; // [0] horizontal layers, [1] vertical
    // Per-layer grids stay empty until a derate names the layer; an empty grid means no derate
    // there.
    std::vector<std::vector<double>> layerFactor(L);
    std::vector<std::vector<int>> layerCount(L);
    const bool derating = !m_options.m_derates.empty() && m_gcellWidth != 0 && m_gcellHeight != 0;
    if (derating) {
        dirGrid[0].assign(cells, 1.0);
        dirGrid[1].assign(cells, 1.0);
        for (const grRouteOptions::Derate& d : m_options.m_derates) {
            // Maps a coordinate to a gcell index and clamps it, so an area reaching outside the
            // grid acts on the border gcells.
            const auto range = [](int64_t lo, int64_t off, int64_t size, size_t n) {
                return int64_t(std::clamp<int64_t>((lo + off) / size, 0, int64_t(n) - 1));
            };
            const int64_t x0 = range(d.m_area.x1, m_offsetX, m_gcellWidth, nx);
            const int64_t x1 = range(d.m_area.x2, m_offsetX, m_gcellWidth, nx);
            const int64_t y0 = range(d.m_area.y1, m_offsetY, m_gcellHeight, ny);
            const int64_t y1 = range(d.m_area.y2, m_offsetY, m_gcellHeight, ny);
            const bool routerLayer = d.m_layer >= 0 && unsigned(d.m_layer) < L;
            for (int64_t x = x0; x <= x1; ++x) {
                if (!poll(kCapacityStage, 0, L))
                    return;
                for (int64_t y = y0; y <= y1; ++y) {
                    const size_t at = size_t(x) * ny + size_t(y);
                    // In count mode each derate covering a gcell takes one track from its layer.
                    // Otherwise the smallest factor wins and factors do not multiply: 0.5 and 0.8
                    // give 0.5. A derate without a valid router layer goes to the grid of its
                    // direction, even in count mode.
                    if (m_options.m_derateByCount && routerLayer) {
                        std::vector<int>& grid = layerCount[size_t(d.m_layer)];
                        if (grid.empty())
                            grid.assign(cells, 0);
                        ++grid[at];
                    } else if (routerLayer) {
                        std::vector<double>& grid = layerFactor[size_t(d.m_layer)];
                        if (grid.empty())
                            grid.assign(cells, 1.0);
                        grid[at] = std::min(grid[at], d.m_factor);
                    } else {
                        std::vector<double>& grid = dirGrid[d.m_horizontal ? 0 : 1];
                        grid[at] = std::min(grid[at], d.m_factor);
                    }
                }
            }
        }
    }

    if (!m_options.m_keepRunTracks)
        m_runTracks.clear(); // tables of an earlier run would be stale
    std::vector<cdb::Rect> R;
    for (unsigned l = 0; l < L; ++l) {
        const LayerInfo& li = m_layerInfo[l];
        const bool vertical = m_layerTable[l].m_vertical != 0;
        const auto spacing = m_options.m_trackSpacing.find(li.m_name);
        // Distance a track's centre line needs from an obstacle: half the wire width plus the
        // spacing, which the options may override by layer name. With width 10 and spacing 8, h is
        // 13, and an obstacle from 100 to 200 blocks the tracks strictly between 87 and 213.
        const int64_t h = li.m_width / 2 + int64_t(spacing != m_options.m_trackSpacing.end() ? spacing->second : li.m_spacing);

        // Gcells along the layer, their size and offset; the same across.
        const size_t along = vertical ? ny : nx;
        const size_t across = vertical ? nx : ny;
        const int64_t sizeAlong = vertical ? m_gcellHeight : m_gcellWidth;
        const int64_t offAlong = vertical ? m_offsetY : m_offsetX;
        const int64_t sizeAcross = vertical ? m_gcellWidth : m_gcellHeight;
        const int64_t offAcross = vertical ? m_offsetX : m_offsetY;
        const int64_t lastEndAcross = vertical ? m_lastEndX : m_lastEndY;

        const std::vector<int>& tracks = li.m_tracks;
        const size_t trackCount = tracks.size();
        // Only boundaries between two gcells count, so a single gcell along the layer has none.
        const size_t boundaries = along > 0 ? along - 1 : 0;
        std::vector<int64_t> bound(boundaries);
        // Boundary k separates gcells k and k + 1. The offset is the negated origin, so
        // subtracting it gives layout coordinates.
        for (size_t k = 0; k < boundaries; ++k)
            bound[k] = int64_t(k + 1) * sizeAlong - offAlong;
        std::vector<unsigned char> blocked(boundaries * trackCount, 0);

        int g = 0;
        // The growth is a number of track pitches, taken from the first two tracks: tracks at 20
        // and 60 with a setting of 2 give 80. With fewer than two tracks there is no pitch and no
        // growth.
        if (tracks.size() >= 2 && m_options.m_portGrowTracks >= 1)
            g = int(std::clamp<int64_t>((int64_t(tracks[1]) - tracks[0]) * m_options.m_portGrowTracks, 0, INT32_MAX));
        R.clear();
        collectObstacles(l, g, R);
        // A partial obstacle list would make blocked tracks look free, so this layer must not
        // reach the edges.
        if (m_cancelled)
            return;

        // Extends the reach along the layer by half a gcell. With gcells of 100, h of 13 and an
        // obstacle from 140 to 160, the reach is 127 to 173 without it and touches no boundary;
        // with it, 77 to 223 blocks those at 100 and 200.
        const double e = m_options.m_blockHalfGcell ? double(sizeAlong) / 2.0 : 0.0;
        for (const cdb::Rect& r : R) {
            if (!poll(kCapacityStage, l, L))
                return;
            const int64_t acrossLo = vertical ? r.x1 : r.y1;
            const int64_t acrossHi = vertical ? r.x2 : r.y2;
            const double alongLo = double(vertical ? r.y1 : r.x1);
            const double alongHi = double(vertical ? r.y2 : r.x2);
            // Tracks t with acrossLo - h < t < acrossHi + h.
            const size_t t0 = size_t(std::upper_bound(tracks.begin(), tracks.end(), acrossLo - h,
                                                      [](int64_t v, int t) { return v < t; }) - tracks.begin());
            const size_t t1 = size_t(std::lower_bound(tracks.begin(), tracks.end(), acrossHi + h,
                                                      [](int t, int64_t v) { return t < v; }) - tracks.begin());
            // Boundaries b with alongLo - (h + e) < b < alongHi + h + e.
            const double bLo = alongLo - (double(h) + e);
            const double bHi = alongHi + double(h) + e;
            const size_t k0 = size_t(std::upper_bound(bound.begin(), bound.end(), bLo,
                                                      [](double v, int64_t b) { return v < double(b); }) - bound.begin());
            const size_t k1 = size_t(std::lower_bound(bound.begin(), bound.end(), bHi,
                                                      [](int64_t b, double v) { return double(b) < v; }) - bound.begin());
            for (size_t k = k0; k < k1; ++k)
                for (size_t t = t0; t < t1; ++t)
                    blocked[k * trackCount + t] = 1;
        }

        RunTracks* kept = nullptr;
        if (m_options.m_keepRunTracks) {
            if (m_runTracks.size() != L)
                m_runTracks.resize(L);
            kept = &m_runTracks[l];
            kept->m_boundaries = int(boundaries);
            kept->m_trackCount = trackCount;
            // Copied, not moved, because the counting below still reads the table.
            kept->m_blocked = blocked;
            kept->m_trackRange.assign(across, {0, 0});
        }

        double freeSum = 0.0;
        double capSum = 0.0;
        size_t pairs = 0;
        for (size_t a = 0; a < across; ++a) {
            if (!poll(kCapacityStage, l, L))
                return;
            const int64_t lo = int64_t(a) * sizeAcross - offAcross;
            const size_t first = size_t(std::lower_bound(tracks.begin(), tracks.end(), lo,
                                                         [](int t, int64_t v) { return t < v; }) - tracks.begin());
            // A last gcell that runs on past its nominal end to the die's
            // edge holds the tracks as far as that edge, as one whose nominal
            // end lies past the edge does.
            const int64_t edge = lastEndAcross - offAcross;
            // The search below leaves out a track at hi, so the 1 is added to keep a track lying
            // exactly on the edge. With gcells of 100 from 0, three across and a far edge at 340,
            // the last one covers 200 to 340 and hi is 341.
            const int64_t hi = a + 1 == across && edge > lo + sizeAcross ? edge + 1 : lo + sizeAcross;
            const size_t last = size_t(std::lower_bound(tracks.begin(), tracks.end(), hi,
                                                        [](int t, int64_t v) { return t < v; }) - tracks.begin());
            // Stored before the test below, so that the ranges are filled even when the layer has
            // no boundaries.
            if (kept)
                kept->m_trackRange[a] = {first, last};
            if (along < 2)
                continue;
            const double border = a == 0 || a + 1 == across ? m_options.m_borderFactor : 1.0;
            for (size_t k = 0; k < boundaries; ++k) {
                int free = 0;
                for (size_t t = first; t < last; ++t)
                    free += blocked[k * trackCount + t] ? 0 : 1;
                // For a vertical layer a is the column and k the row below the boundary; for a
                // horizontal layer the roles are exchanged.
                const size_t x = vertical ? a : k;
                const size_t y = vertical ? k : a;
                const size_t at = x * ny + y;
                double derate = 1.0;
                int cut = 0;
                if (derating) {
                    derate = dirGrid[vertical ? 1 : 0][at];
                    // The stricter of the direction's and the layer's own factor applies, not
                    // their product.
                    if (!layerFactor[l].empty())
                        derate = std::min(derate, layerFactor[l][at]);
                    if (!layerCount[l].empty())
                        cut = layerCount[l][at];
                }
                const double base = border * free * (1.0 - li.m_reserve) * m_options.m_capacityScale;
                // The derate acts before rounding and the count cut after it. With 10 free tracks,
                // border and scale 1, reserve 0.25, derate 0.5 and a cut of 1, base is 7.5, full
                // is 7 and capacity is 3 - 1 = 2.
                const int capacity = std::max(0, toCoord(std::floor(derate * base)) - cut);
                const int full = toCoord(std::floor(base));
                grNode* node = m_graph->node(int(x), int(y));
                // The node is the gcell on the low side of the boundary, so its north or east edge
                // is the one that crosses it.
                grEdge* edge = vertical ? node->m_north : node->m_east;
                if (edge) {
                    // Summed over the layers in 64 bits and kept inside an
                    // int: a wrapped sum would turn into overflow everywhere.
                    const auto saturated = [](int64_t v) {
                        return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
                    };
                    // Takes out the layer's previous share while adding the new one: a sum of 30
                    // holding 10 from this layer becomes 26 when the new capacity is 6. It must
                    // run before m_layerCap[l] is overwritten.
                    edge->m_capacity = saturated(int64_t(edge->m_capacity) + capacity - edge->m_layerCap[l]);
                    edge->m_layerCap[l] = capacity;
                    // The second half of m_layerCap, from index L on, holds what derates and cuts
                    // took from the layer, 7 - 2 = 5 in the example above.
                    edge->m_layerCap[L + l] = full - capacity;
                    edge->m_fullCapacity = saturated(int64_t(edge->m_fullCapacity) + full);
                }
                freeSum += free;
                capSum += capacity;
                ++pairs;
            }
        }
        // Without any boundary pairs is 0, and the averages are printed as 0.0 instead of dividing
        // by it.
        grNote("Layer %s %s: %d obstacles, %.1f free tracks per edge, capacity %.1f per edge\n", li.m_name.c_str(),
               vertical ? "V" : "H", int(R.size()), pairs ? freeSum / double(pairs) : 0.0,
               pairs ? capSum / double(pairs) : 0.0);
    }
}
