/*
 * Prepares a route before any search runs: it settles the layer range and window, gathers the
 * metal at both ends, and creates or borrows the lattice with its per-node own marks. Three
 * constructors share the helpers: one builds a lattice for a single connection, one builds a
 * lattice or a shape collection without a net, and one routes on a lattice that belongs to the
 * caller. Order matters throughout: pins are listed before terminals are searched, terminals are
 * known before a lattice is laid over them, and marks are sized from the finished lattice. The
 * static functions at the end run the netless constructor and keep only its product.
 */
#include <algorithm>
#include <climits>
#include <functional>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "kiv_strings.h"
#include "rtGrid3D.h"
#include "rtGridShapes.h"
#include "rtHierObjs.h"
#include "rtRoute3D.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Saturates instead of wrapping, so a window grown near the edge of the coordinate range stays a
// valid rectangle: INT_MAX - 10 grown by 50 gives INT_MAX, not a negative number.
int setupClampCoord(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

cdb::Rect setupGrownBy(const cdb::Rect& r, int64_t by)
{
    return cdb::Rect(setupClampCoord(r.x1 - by), setupClampCoord(r.y1 - by), setupClampCoord(int64_t(r.x2) + by),
                     setupClampCoord(int64_t(r.y2) + by));
}

// Strict on all sides, so boxes that only share an edge do not overlap. A zero-size box still
// overlaps when it lies strictly inside the other: the point 5,5 meets 0,0-10,10, but the point
// 0,5 does not.
bool setupOverlaps(const cdb::Rect& a, const cdb::Rect& b) { return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2; }

// Edges count as inside, unlike in setupOverlaps, so a point on the border of a shape still
// connects to it.
bool setupHolds(const cdb::Rect& r, const cdb::Point& p) { return r.x1 <= p.x && p.x <= r.x2 && r.y1 <= p.y && p.y <= r.y2; }

// Top-level wires: paths, via instances and route segments.
bool setupIsWire(int type) { return type == 8 || type == 10 || type == 16 || type == 17; }

// The largest pitch of the layers lo..hi (0 when there are none).
int largestPitch(const rtTech& tech, int lo, int hi)
{
    int pitch = 0;
    for (int z = std::max(lo, 0); z <= hi && size_t(z) < tech.m_layers.size(); ++z)
        pitch = std::max(pitch, tech.m_layers[size_t(z)].m_pitch);
    return pitch;
}

bool sameTransform(const cdb::transform& p, const cdb::transform& q)
{
    return p.m0 == q.m0 && p.m1 == q.m1 && p.m2 == q.m2 && p.m3 == q.m3 && p.tx == q.tx && p.ty == q.ty;
}

// The pin of net whose figures include obj; null when none.
const cdb::pin* pinHolding(const cdb::net* net, const cdb::dbObj* obj)
{
    // Figures are compared by address, so obj must be the very object stored in the pin, not an
    // equal copy.
    if (!net || !net->pins())
        return nullptr;
    for (const cdb::pin* p : *net->pins())
        if (p && p->ports())
            for (const cdb::shape* s : *p->ports())
                if (static_cast<const cdb::dbObj*>(s) == obj)
                    return p;
    return nullptr;
}

} // namespace

// A null net becomes the empty string, which the rest of the setup reads as "no net". std::less is
// used because the plain < on unrelated pointers has no guaranteed order; a binary search has to
// use the same comparison.
void rtRoute3D::copyRequest(const char* net, const Costs& costs, const Options& options)
{
    m_net = net ? net : "";
    m_costs = costs;
    m_options = options;
    // Asked for every design shape the obstacles meet: sorted once for a
    // binary search instead of a walk over the net's objects per shape.
    std::sort(m_options.ownObjects.begin(), m_options.ownObjects.end(), std::less<const cdb::dbObj*>());
}

rtRoute3D::rtRoute3D(cdb::cellView* view, const rtTech& tech, const char* net, const cdb::Point& from, int fromLayer,
                     const cdb::Point& to, int toLayer, const Costs& costs, const Options& options)
    : m_view(view), m_tech(&tech), m_from(from), m_to(to), m_fromLayer(fromLayer), m_toLayer(toLayer)
{
    copyRequest(net, costs, options);
    const int n = int(tech.m_layers.size());

    // Layer range: the end layers, widened down to lowestLayer and up by
    // layersAbove or to highestLayer, never below the higher end layer.
    int zlo = std::min(fromLayer, toLayer);
    // With ends on layers 2 and 4 of 6, lowestLayer 1 and layersAbove 1, the range is 1 to 5. A
    // highestLayer of 3 would give 4 as the top instead, since an end layer may not be cut off. A
    // negative lowestLayer or highestLayer means the limit is not set.
    if (options.lowestLayer >= 0 && options.lowestLayer < zlo)
        zlo = options.lowestLayer;
    const int highEnd = std::max(fromLayer, toLayer);
    int zhi;
    if (options.highestLayer < 0)
        zhi = int(std::min<int64_t>(int64_t(highEnd) + std::max(options.layersAbove, 0), n - 1));
    else
        zhi = std::max(std::min(options.highestLayer, n - 1), highEnd);
    zlo = std::max(zlo, 0);
    zhi = std::min(zhi, n - 1);

    const int pitch = largestPitch(tech, zlo, zhi);
    cdb::Rect window;
    // A given window is stretched until it holds both end points. Without one, the box around the
    // ends grows by halo pitches, at least one, so that two ends in a straight line still get a
    // window with width.
    if (options.useWindow) {
        window = options.window;
        window.x1 = std::min({window.x1, from.x, to.x});
        window.y1 = std::min({window.y1, from.y, to.y});
        window.x2 = std::max({window.x2, from.x, to.x});
        window.y2 = std::max({window.y2, from.y, to.y});
    } else {
        const cdb::Rect ends(std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x),
                             std::max(from.y, to.y));
        window = setupGrownBy(ends, int64_t(pitch) * std::max(options.halo, 1));
    }

    findOwnPins();

    // The lattice's terminals: the end shapes (or, with wirePoints, what
    // the terminal search gives the lattice), the access points and the
    // targets that are terminals too, each with its layer.
    std::vector<cdb::Rect> fromLattice, toLattice, terminals;
    std::vector<int> layers;
    if (options.findTerminals) {
        findTerminalShapes(fromLayer, from, m_fromShapes, options.wirePoints ? &fromLattice : nullptr);
        findTerminalShapes(toLayer, to, m_toShapes, options.wirePoints ? &toLattice : nullptr);
        const std::vector<cdb::Rect>& a = options.wirePoints ? fromLattice : m_fromShapes;
        const std::vector<cdb::Rect>& b = options.wirePoints ? toLattice : m_toShapes;
        // terminals and layers run in parallel: entry i of one belongs to entry i of the other.
        // Each push to one list needs its partner, or the lattice would be given terminals with
        // the wrong layers.
        terminals.insert(terminals.end(), a.begin(), a.end());
        layers.insert(layers.end(), a.size(), fromLayer);
        terminals.insert(terminals.end(), b.begin(), b.end());
        layers.insert(layers.end(), b.size(), toLayer);
    }
    for (const std::vector<rtPoint3>* access : {&options.fromAccess, &options.toAccess})
        for (const rtPoint3& a : *access) {
            terminals.push_back(cdb::Rect(a.x, a.y, a.x, a.y));
            layers.push_back(a.z);
        }
    for (const rtTarget& t : options.targets)
        if (t.flag) {
            terminals.push_back(t.box);
            layers.push_back(t.layer);
        }

    // Slot 0 stands for layer zlo: for a range of 2 to 5 there are four slots and layer 4 uses
    // slot 2. An empty range gives no slots rather than a huge unsigned size.
    m_targetRects.assign(size_t(std::max(zhi - zlo + 1, 0)), {});
    for (const rtTarget& t : options.targets)
        if (t.layer >= zlo && t.layer <= zhi && setupOverlaps(t.box, window))
            m_targetRects[size_t(t.layer - zlo)].push_back(t.box);

    m_window = window;
    m_terminalRects = terminals;
    m_ownedGrid = std::make_unique<rtGrid3D>(tech, window, zlo, zhi, terminals, pitch, m_costs.layerHalo,
                                             m_costs.terminalLayers ? &layers : nullptr);
    m_ownedGrid->m_tables = options.tableMode;
    m_grid = m_ownedGrid.get();

    // The buffer is reused to save an allocation, and its old contents are overwritten with zeros.
    // This has to follow the lattice, whose node count sets the size.
    takeOwnSpare(m_ownMarks);
    m_ownMarks.assign(size_t(m_grid->nodeCount()), 0);

    // Copies m_targetRects and adds the end shapes, so both must be complete by now.
    fillLayerRects(zlo, zhi);
    makeGuideBoxes(zlo, zhi);
    collectObstacles();

    for (const auto& [z, r] : m_options.ownAreas)
        if (z >= zlo && z <= zhi) {
            m_grid->markOwn(z, r, m_ownMarks, 1);
            m_marked.emplace_back(z, r);
        }
}

// Serves buildGrid and collectShapes. There is no net and no pair of ends, so the target and layer
// lists stay empty and no guide boxes are made. With a collector the lattice is only a frame,
// built without terminals or pitch.
rtRoute3D::rtRoute3D(cdb::cellView* view, const rtTech& tech, const cdb::Rect& window, int zlo, int zhi,
                     const std::vector<cdb::Rect>& terminals, const Costs& costs, const Options& options,
                     rtGridShapes* collect)
    : m_view(view), m_tech(&tech), m_fromLayer(zlo), m_toLayer(zlo), m_collect(collect)
{
    copyRequest(nullptr, costs, options);
    m_window = window;
    m_terminalRects = terminals;
    if (collect) {
        m_ownedGrid = std::make_unique<rtGrid3D>(tech, window, zlo, zhi, rtGrid3D::FrameOnly{});
    } else {
        const std::vector<int>& list = options.terminalLayerList;
        // The layer list is used only when it has one entry per terminal; with any other length
        // the lattice is built as if no layers were given.
        const bool useList = m_costs.terminalLayers && list.size() == terminals.size();
        m_ownedGrid = std::make_unique<rtGrid3D>(tech, window, zlo, zhi, terminals, largestPitch(tech, zlo, zhi),
                                                 m_costs.layerHalo, useList ? &list : nullptr);
    }
    m_ownedGrid->m_tables = options.tableMode;
    m_grid = m_ownedGrid.get();
    m_targetRects.assign(m_grid->nz(), {});
    m_layerRects.assign(m_grid->nz(), {});

    takeOwnSpare(m_ownMarks);
    m_ownMarks.assign(size_t(m_grid->nodeCount()), 0);
    findOwnPins();
    collectObstacles();
}

// Routes on a lattice owned by the caller, which must outlive this object because the destructor
// may still use it. m_ownedGrid stays null, and layer range and window come from the lattice, not
// from the options.
rtRoute3D::rtRoute3D(cdb::cellView* view, const rtTech& tech, const rtGrid3D& grid, const char* net,
                     const cdb::Point& from, int fromLayer, const cdb::Point& to, int toLayer, const Costs& costs,
                     const Options& options)
    : m_view(view), m_tech(&tech), m_from(from), m_to(to), m_fromLayer(fromLayer), m_toLayer(toLayer)
{
    copyRequest(net, costs, options);
    // The route never writes a borrowed lattice: obstacles go only into an
    // owned one, and the own marks live in the route's buffer.
    m_grid = const_cast<rtGrid3D*>(&grid);
    m_window = grid.m_window;
    findOwnPins();
    if (options.findTerminals) {
        findTerminalShapes(fromLayer, from, m_fromShapes, nullptr);
        findTerminalShapes(toLayer, to, m_toShapes, nullptr);
        m_terminalRects = m_fromShapes;
        m_terminalRects.insert(m_terminalRects.end(), m_toShapes.begin(), m_toShapes.end());
    }
    for (const std::vector<rtPoint3>* access : {&options.fromAccess, &options.toAccess})
        for (const rtPoint3& a : *access)
            m_terminalRects.push_back(cdb::Rect(a.x, a.y, a.x, a.y));
    for (const rtTarget& t : options.targets)
        if (t.flag)
            m_terminalRects.push_back(t.box);

    const int zlo = grid.m_zlo, zhi = grid.m_zhi;
    m_targetRects.assign(grid.nz(), {});
    // When an area is set, a target must overlap it as well as the lattice window to be kept.
    for (const rtTarget& t : options.targets)
        if (t.layer >= zlo && t.layer <= zhi && setupOverlaps(t.box, grid.m_window)
            && (!options.useArea || setupOverlaps(t.box, options.area)))
            m_targetRects[size_t(t.layer - zlo)].push_back(t.box);
    fillLayerRects(zlo, zhi);

    const size_t nodes = size_t(grid.nodeCount());
    if (options.markHolder) {
        // The swap hands the marks over without copying and leaves the holder with this route's
        // former buffer until the destructor swaps back. The holder must therefore live at least
        // as long as the route.
        m_ownMarks.swap(options.markHolder->m_own);
        m_borrowedMarks = true;
        // A holder's buffer of the right size is clean: every route takes
        // out exactly the marks it made.
        if (m_ownMarks.size() != nodes)
            m_ownMarks.assign(nodes, 0);
    } else {
        // The thread's spare holds whatever its last user left in it.
        takeOwnSpare(m_ownMarks);
        m_ownMarks.assign(nodes, 0);
    }
    for (const auto& [z, r] : m_options.ownAreas) {
        m_grid->markOwn(z, r, m_ownMarks, 1);
        // Remembers each marked area, so the destructor can reset just those nodes instead of the
        // whole buffer.
        m_marked.emplace_back(z, r);
    }
}

rtRoute3D::~rtRoute3D()
{
    // Marks are taken out before the buffer goes back, which keeps the holder's promise of a
    // zeroed buffer for the next route. A buffer returned as the spare needs no such cleanup,
    // since its takers zero it themselves.
    if (m_borrowedMarks && m_options.markHolder) {
        for (const auto& [z, r] : m_marked)
            m_grid->markOwn(z, r, m_ownMarks, 0);
        m_ownMarks.swap(m_options.markHolder->m_own);
        return;
    }
    giveOwnSpare(m_ownMarks);
}

void rtRoute3D::fillLayerRects(int zlo, int zhi)
{
    m_layerRects = m_targetRects;
    if (m_fromLayer >= zlo && m_fromLayer <= zhi)
        for (const cdb::Rect& r : m_fromShapes)
            m_layerRects[size_t(m_fromLayer - zlo)].push_back(r);
    if (m_toLayer >= zlo && m_toLayer <= zhi)
        for (const cdb::Rect& r : m_toShapes)
            m_layerRects[size_t(m_toLayer - zlo)].push_back(r);
}

// Leaves the list empty when the margin is negative or m_options.guides is empty, even if
// guideRects has entries. The range must lie within the technology's layers, because they are
// indexed directly.
void rtRoute3D::makeGuideBoxes(int zlo, int zhi)
{
    m_guideBoxes.clear();
    if (m_options.guideMargin < 0 || m_options.guides.empty())
        return;
    // The reach is the largest sum of spacing and two pitches on one layer, not the sum of
    // separate maxima. Spacing 60 with pitch 200 gives 460, spacing 300 with pitch 50 gives 400,
    // so the reach is 460; a guideMargin of 100 makes the margin 560.
    int64_t reach = 0;
    for (int z = zlo; z <= zhi; ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        reach = std::max(reach, int64_t(l.maxSpacing()) + 2 * int64_t(l.m_pitch));
    }
    const int64_t margin = int64_t(m_options.guideMargin) + reach;
    auto join = [&](const cdb::Rect& r) {
        const cdb::Rect g = setupGrownBy(r, margin);
        if (setupOverlaps(g, m_window))
            m_guideBoxes.push_back(g);
    };
    for (const rtGuide& g : m_options.guides)
        join(g.box);
    for (const cdb::Rect& r : m_options.guideRects)
        join(r);
    // The squares around the end points always meet the window: guides of
    // which none comes near it leave the window as the one guide box.
    if (m_guideBoxes.empty()) {
        m_guideBoxes.push_back(m_window);
        return;
    }
    join(cdb::Rect(m_from.x, m_from.y, m_from.x, m_from.y));
    join(cdb::Rect(m_to.x, m_to.y, m_to.x, m_to.y));
}

// m_own points either at the caller's list or at m_ownPins, so a supplied list must outlive the
// route. It is used as it comes: only the lists gathered here are sorted. Without a net name m_own
// refers to an empty list.
void rtRoute3D::findOwnPins()
{
    m_ownPins.clear();
    m_leftPins.clear();
    m_leftNets.clear();
    m_own = &m_ownPins;
    if (m_options.ownPins && !m_net.empty())
        m_own = m_options.ownPins;
    else if (!m_net.empty() && m_view)
        netPins(m_view->dbFindNetByName(m_net.c_str()), m_ownPins);
    sortPins(m_ownPins);
    for (cdb::net* n : m_options.leftNets) {
        // The routed net is never treated as a left net, even when the caller lists it; the
        // comparison is by name.
        if (!n || (!m_net.empty() && kivStrcmp(n->name(), m_net.c_str()) == 0))
            continue;
        m_leftNets.push_back(n);
        netPins(n, m_leftPins);
    }
    sortPins(m_leftPins);
    std::sort(m_leftNets.begin(), m_leftNets.end(), std::less<const cdb::net*>());
    // unique removes only neighbouring duplicates, so it depends on the sort just before it.
    m_leftNets.erase(std::unique(m_leftNets.begin(), m_leftNets.end()), m_leftNets.end());
}

// Works in two passes: the first takes the metal directly under p, the second adds the remaining
// rectangles of the same pins or nets nearby. shapes receives real rectangles; lattice, when
// given, receives the single point in place of wires and own areas.
void rtRoute3D::findTerminalShapes(int z, const cdb::Point& p, std::vector<cdb::Rect>& shapes,
                                   std::vector<cdb::Rect>* lattice)
{
    shapes.clear();
    if (!m_view || z < 0 || size_t(z) >= m_tech->m_layers.size())
        return;
    const rtLayer& layer = m_tech->m_layers[size_t(z)];
    const cdb::Rect point(p.x, p.y, p.x, p.y);
    bool pointGiven = false;
    auto givePoint = [&] {
        if (lattice && !pointGiven) {
            lattice->push_back(point);
            pointGiven = true;
        }
    };

    // What a terminal object is found again by: the whole pin under the
    // point becomes terminal metal, not only the rectangle holding it.
    struct terminalObject {
        const cdb::cellView* view;
        cdb::transform placement;
        const cdb::net* net;
        const cdb::pin* pin;
    };
    std::vector<terminalObject> objects;
    std::vector<cdb::Rect> rects;
    rtHierObjs hits;
    for (short number : {layer.m_num, layer.m_pinNum}) {
        if (number < 0)
            continue;
        // The query box is grown by one unit so that it has an area; setupHolds then drops
        // neighbours that do not contain p.
        m_view->dbGetHierOverlaps(hits, setupGrownBy(point, 1), number, false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
            const cdb::dbObj* obj = hit->m_obj;
            if (!obj)
                continue;
            const bool top = hit->m_cellView == m_view;
            // With no net name, metal of any net under the point is accepted. The ignore test
            // applies only to objects of the top view.
            if ((!m_net.empty() && !isOwnNet(hit)) || (top && isIgnored(obj)))
                continue;
            const bool wire = top && setupIsWire(obj->objType());
            rtShapeRects(obj, hit->m_transform, rects);
            bool contributed = false;
            for (const cdb::Rect& r : rects) {
                if (!setupHolds(r, p))
                    continue;
                shapes.push_back(r);
                contributed = true;
                if (wire)
                    givePoint();
                else if (lattice)
                    lattice->push_back(r);
            }
            const cdb::net* net = obj->getNet();
            // Wires do not seed the second pass, so a terminal on a wire does not spread along it.
            // Pins are looked up only at the top level; for a shape inside a placed cell the pin
            // stays null and the net alone decides.
            if (contributed && net && !wire)
                objects.push_back({hit->m_cellView, hit->m_transform, net, top ? pinHolding(net, obj) : nullptr});
        }
        hits.release();
    }
    for (const auto& [areaLayer, r] : m_options.ownAreas)
        if (areaLayer == z && setupHolds(r, p)) {
            shapes.push_back(r);
            givePoint();
        }
    if (objects.empty())
        return;

    // The second search reaches four of the largest pitches of all layers, for example 800 each
    // way for a pitch of 200. This bounds the search on large nets; a shape that meets the box is
    // taken whole.
    const int64_t half = 4 * int64_t(largestPitch(*m_tech, 0, int(m_tech->m_layers.size()) - 1));
    for (short number : {layer.m_num, layer.m_pinNum}) {
        if (number < 0)
            continue;
        m_view->dbGetHierOverlaps(hits, setupGrownBy(point, half), number, false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
            const cdb::dbObj* obj = hit->m_obj;
            if (!obj)
                continue;
            const bool top = hit->m_cellView == m_view;
            if ((top && (setupIsWire(obj->objType()) || isIgnored(obj))))
                continue;
            const cdb::net* net = obj->getNet();
            if (!net)
                continue;
            // View and placement must match as well as the net, otherwise another instance of the
            // same cell would count as this terminal.
            const bool matches = std::any_of(objects.begin(), objects.end(), [&](const terminalObject& t) {
                return t.view == hit->m_cellView && t.net == net && sameTransform(t.placement, hit->m_transform)
                    && (!t.pin || pinHolding(net, obj) == t.pin);
            });
            if (!matches)
                continue;
            rtShapeRects(obj, hit->m_transform, rects);
            for (const cdb::Rect& r : rects)
                if (std::find(shapes.begin(), shapes.end(), r) == shapes.end()) {
                    shapes.push_back(r);
                    if (lattice)
                        lattice->push_back(r);
                }
        }
        hits.release();
    }
}

std::unique_ptr<rtGrid3D> rtRoute3D::buildGrid(cdb::cellView* view, const rtTech& tech, const cdb::Rect& window,
                                               int zlo, int zhi, const std::vector<cdb::Rect>& terminals,
                                               const Costs& costs, const Options& options)
{
    rtRoute3D route(view, tech, window, zlo, zhi, terminals, costs, options, nullptr);
    route.m_ownedGrid->indexObstacles();
    // Ownership leaves with the return, so the plain pointer is cleared first and the route's
    // destructor has no lattice to refer to. The explicit move is needed because a member is not
    // moved automatically on return.
    route.m_grid = nullptr;
    return std::move(route.m_ownedGrid);
}

void rtRoute3D::collectShapes(cdb::cellView* view, const rtTech& tech, const cdb::Rect& window, int zlo, int zhi,
                              const std::vector<cdb::net*>& nets, const Costs& costs, const Options& options,
                              rtGridShapes& out)
{
    // Swapping with a temporary also releases the old memory, which clear() would keep.
    std::vector<rtGridShapes::Metal>().swap(out.metal);
    std::vector<std::pair<int, cdb::Rect>>().swap(out.cuts);
    std::vector<std::pair<int, cdb::Rect>>().swap(out.keepClear);
    Options copy = options;
    copy.leftNets = nets;
    // The constructor does all the work, with out as its collector; the route itself is discarded
    // at the end of the function. The options were copied so that replacing leftNets does not
    // change the caller's.
    rtRoute3D route(view, tech, window, zlo, zhi, {}, costs, copy, &out);
}
