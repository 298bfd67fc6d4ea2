// Bookkeeping of the current clip region: which of its nets a net is, the
// per-node use counts of the nets' new routing, the routed shapes each net
// owns on the shared grid, and the soft cost boxes made from shapes.

#include <algorithm>
#include <cstdint>

#include "db_CellView.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

// Owner ids of region net i: i x 65536 and up; the routed owners take the
// generations 1 .. s_regionLastGen.
constexpr int s_regionNetIds = 65536;
// Generations stop short of 65536, so an id never runs into the next net's block: net 0 uses 1 to
// 65533 and net 1 starts at 65537.
constexpr int s_regionLastGen = 65533;
constexpr uint16_t s_regionCountMax = 65535;

// Every field takes part: a metal that differs only in flag or minWidth counts as changed and
// makes regionRoutedOwners rebuild the net's owners.
bool regionSameMetal(const rtGridShapes::Metal& a, const rtGridShapes::Metal& b)
{
    return a.layer == b.layer && a.box == b.box && a.flag == b.flag && a.minWidth == b.minWidth;
}

template <class T, class Eq>
bool regionIsPrefix(const std::vector<T>& head, const std::vector<T>& whole, Eq eq)
{
    // A longer head is no prefix, and this test also keeps whole[k] in range below. An empty head
    // is a prefix of anything.
    if (head.size() > whole.size())
        return false;
    for (size_t k = 0; k < head.size(); ++k)
        if (!eq(head[k], whole[k]))
            return false;
    return true;
}

// Whether every list of head is a prefix of the same list of whole.
bool regionShapesPrefix(const rtGridShapes& head, const rtGridShapes& whole)
{
    auto samePair = [](const std::pair<int, cdb::Rect>& a, const std::pair<int, cdb::Rect>& b) { return a == b; };
    return regionIsPrefix(head.metal, whole.metal, regionSameMetal)
        && regionIsPrefix(head.cuts, whole.cuts, samePair) && regionIsPrefix(head.keepClear, whole.keepClear, samePair);
}

// The entries of whole beyond the lengths of head's lists.
rtGridShapes regionShapesTail(const rtGridShapes& head, const rtGridShapes& whole)
{
    // Needs each list of head to be no longer than its partner in whole, which regionShapesPrefix
    // has to confirm first; otherwise the start iterators would pass the end.
    rtGridShapes tail;
    tail.metal.assign(whole.metal.begin() + std::ptrdiff_t(head.metal.size()), whole.metal.end());
    tail.cuts.assign(whole.cuts.begin() + std::ptrdiff_t(head.cuts.size()), whole.cuts.end());
    tail.keepClear.assign(whole.keepClear.begin() + std::ptrdiff_t(head.keepClear.size()), whole.keepClear.end());
    return tail;
}

bool regionShapesEmpty(const rtGridShapes& s)
{
    return s.metal.empty() && s.cuts.empty() && s.keepClear.empty();
}

// Box edges are grown in 64 bits and brought back here, so growth near the ends of the int range
// saturates instead of wrapping.
int regionClampInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// A private or listed state list shorter than the net list ends the region
// early rather than reading past it.
size_t rtDetailRouter::regionNetCount(const Region& r)
{
    if (r.privateStates)
        return std::min(r.nets.size(), r.privateStates->size());
    if (!r.states.empty())
        return std::min(r.nets.size(), r.states.size());
    return r.nets.size();
}

// Private states come before listed ones, and those before m_nets. The caller must have a current
// region and an i below regionNetCount, as neither is checked here.
const rtDetailRouter::NetState& rtDetailRouter::regionNet(size_t i) const
{
    const Region& r = *rg();
    if (r.privateStates)
        return (*r.privateStates)[i];
    if (!r.states.empty())
        return *r.states[i];
    return m_nets[r.nets[i]];
}

// Listed states are read only: with them and no private states, the write goes to the m_nets
// entry, which need not be the object regionNet returns for the same i.
rtDetailRouter::NetState& rtDetailRouter::regionNetW(size_t i)
{
    Region& r = *rg();
    if (r.privateStates)
        return (*r.privateStates)[i];
    return m_nets[r.nets[i]];
}

// Gives -1 unless both points lie in the region's box, edges included. The net is matched by
// address, so a copy of a region net's state is not found.
int rtDetailRouter::regionIndex(const NetState& ns, const cdb::Point& a, const cdb::Point& b) const
{
    const Region* r = rg();
    if (!r)
        return -1;
    auto inside = [&](const cdb::Point& p) {
        return p.x >= r->box.x1 && p.x <= r->box.x2 && p.y >= r->box.y1 && p.y <= r->box.y2;
    };
    if (!inside(a) || !inside(b))
        return -1;
    if (!r->states.empty() && !m_options.regionSnapshots)
        return -1;
    const size_t count = regionNetCount(*r);
    for (size_t i = 0; i < count; ++i)
        if (&regionNet(i) == &ns)
            return int(i);
    return -1;
}

// Replaces what net ns adds to the use counts: its previous shapes, kept in countedShapes, are
// counted out, then gathered afresh and counted in. Without a region, or for a net outside it,
// nothing changes.
void rtDetailRouter::regionUpdate(const NetState& ns)
{
    Region* r = rg();
    if (!r)
        return;
    const size_t count = regionNetCount(*r);
    size_t i = 0;
    while (i < count && &regionNet(i) != &ns)
        ++i;
    if (i == count)
        return;
    if (r->countedShapes.size() < r->nets.size())
        r->countedShapes.resize(r->nets.size());
    rtGridShapes& counted = r->countedShapes[i];
    // The old shapes must be counted out before they are cleared, since countedShapes is the only
    // record here of what was added for this net.
    regionCount(counted, -1);
    counted = rtGridShapes();

    cdb::Rect box;
    if (!r->states.empty() && m_view) {
        box = m_view->bBox();
    } else {
        // Shapes just outside the region can still reach its nodes, so the box grows by the
        // largest reach of any layer: a pitch of 200 and a largest spacing of 300 give 700.
        int64_t grow = 0;
        for (const rtLayer& l : m_tech->m_layers)
            grow = std::max(grow, 2 * int64_t(l.m_pitch) + l.maxSpacing());
        box = cdb::Rect(regionClampInt(r->box.x1 - grow), regionClampInt(r->box.y1 - grow),
                        regionClampInt(r->box.x2 + grow), regionClampInt(r->box.y2 + grow));
    }
    // Pieces before firstPiece were there before the region's own routing and stay out of the
    // counts.
    const size_t first = i < r->firstPiece.size() ? r->firstPiece[i] : 0;
    // In a clip job or with listed states the shapes come from the pieces' paths; otherwise they
    // are read from the database objects the pieces own.
    if (t_ClipJob || !r->states.empty()) {
        pathShapes(ns, first, box, counted, false);
    } else {
        std::vector<cdb::dbObj*> objects;
        for (size_t k = first; k < ns.pieces.size(); ++k)
            objects.insert(objects.end(), ns.pieces[k].objects.begin(), ns.pieces[k].objects.end());
        rtRoute3D::objectShapes(*m_tech, objects, box, counted);
    }
    regionCount(counted, +1);
    if (r->sharedGrid && r->ownerOn)
        regionRoutedOwners(i, &counted);
}

// Adds (sign 1) or takes away one use at each node the shapes' soft boxes reach. A node under
// several boxes counts once for each, so removal must see the same shapes and the same eolKeepouts
// option as the addition did.
void rtDetailRouter::regionCount(const rtGridShapes& shapes, int sign)
{
    Region* r = rg();
    if (!r || !r->countsBuilt || !r->baseGrid)
        return;
    const rtGrid3D& g = *r->baseGrid;
    // Counts are indexed in 64 bits: a region lattice may pass 2^31 nodes.
    if (uint64_t(r->useCounts.size()) < g.nodeCount())
        return;
    std::vector<rtRoute3D::CostBox> boxes;
    regionSoftBoxes(shapes, 1.0, boxes);
    const uint64_t nx = g.nx(), ny = g.ny();
    for (const rtRoute3D::CostBox& b : boxes) {
        if (b.layer < g.m_zlo || b.layer > g.m_zhi || g.nz() == 0 || !rtOverlapsOpen(b.box, g.m_window))
            continue;
        // A node counts when a wire of the layer's width centred on it would overlap the box, not
        // merely touch it. For a box from 100 to 200 and a half width of 50, that is 51 to 249.
        const int64_t half = size_t(b.layer) < m_tech->m_layers.size() ? m_tech->m_layers[size_t(b.layer)].m_width / 2
                                                                         : 0;
        int i0, i1, j0, j1;
        g.rangeX(regionClampInt(b.box.x1 - half + 1), regionClampInt(b.box.x2 + half - 1), i0, i1);
        g.rangeY(regionClampInt(b.box.y1 - half + 1), regionClampInt(b.box.y2 + half - 1), j0, j1);
        const uint64_t plane = uint64_t(b.layer - g.m_zlo);
        for (int64_t y = j0; y <= j1; ++y) {
            // Nodes run along x, then y, then layer: with nx 10 and ny 5, node x 4, y 3 on plane 2
            // is 10 * (3 + 5 * 2) + 4 = 134.
            const uint64_t row = nx * (uint64_t(y) + ny * plane);
            for (int64_t x = i0; x <= i1; ++x) {
                uint16_t& c = r->useCounts[row + uint64_t(x)];
                // Counts stop at both ends: wrapping would turn a full node into an unused one, or
                // an unused one into a full one.
                if (sign >= 1) {
                    if (c < s_regionCountMax)
                        ++c;
                } else if (c > 0) {
                    --c;
                }
            }
        }
    }
}

// Appends to out without clearing it. Each metal gives its box grown by the layer's spacing, so 0
// to 100 with spacing 60 becomes -60 to 160, plus up to four line-end zones. A metal on an unknown
// layer keeps its own size.
void rtDetailRouter::regionSoftBoxes(const rtGridShapes& shapes, double weight,
                                     std::vector<rtRoute3D::CostBox>& out) const
{
    for (const rtGridShapes::Metal& m : shapes.metal) {
        const bool valid = m.layer >= 0 && size_t(m.layer) < m_tech->m_layers.size();
        const int64_t s = valid ? m_tech->m_layers[size_t(m.layer)].m_spacing : 0;
        out.push_back(rtRoute3D::CostBox{m.layer,
                                         cdb::Rect(regionClampInt(m.box.x1 - s), regionClampInt(m.box.y1 - s),
                                                   regionClampInt(m.box.x2 + s), regionClampInt(m.box.y2 + s)),
                                         weight, false});
        if (!valid || !m_options.eolKeepouts)
            continue;
        cdb::Rect zone;
        for (int dir = 0; dir < 4; ++dir)
            if (rtGrid3D::eolZone(m_tech->m_layers[size_t(m.layer)], m.box, dir, zone))
                out.push_back(rtRoute3D::CostBox{m.layer, zone, weight, false});
    }
}

// Replaces all that owner id holds on the shared grid; null shapes only remove it. The shapes have
// to be added between beginOwner and endOwner to be booked under this id.
void rtDetailRouter::regionOwner(int id, const rtGridShapes* shapes)
{
    Region* r = rg();
    if (!r || !r->sharedGrid)
        return;
    rtGrid3D& g = *r->sharedGrid;
    g.removeOwner(id);
    if (!shapes)
        return;
    g.beginOwner(id);
    rtRoute3D::addShapesOnly(g, *shapes, m_options.costs, r->searchOptions);
    g.endOwner(r->searchOptions.eolKeepouts, r->searchOptions.mergedWide);
}

// Brings net i's owners on the shared grid in line with shapes; null removes them all. When
// routing was only appended, just the new entries go in under a fresh id: three old metals
// followed by two new ones add an owner of two.
void rtDetailRouter::regionRoutedOwners(size_t i, const rtGridShapes* shapes)
{
    Region* r = rg();
    // Owner ids are ints: past 32767 nets a net would have no ids of its own.
    if (!r || !r->sharedGrid || i >= r->nets.size() || i >= size_t(INT32_MAX / s_regionNetIds))
        return;
    if (r->ownedShapes.size() < r->nets.size())
        r->ownedShapes.resize(r->nets.size());
    if (r->ownerIds.size() < r->nets.size())
        r->ownerIds.resize(r->nets.size());
    if (r->ownerGen.size() < r->nets.size())
        r->ownerGen.resize(r->nets.size(), 1);
    rtGridShapes& owned = r->ownedShapes[i];
    std::vector<int>& ids = r->ownerIds[i];
    // Empties owned too, so shapes must not point at the net's ownedShapes entry, as it is copied
    // after this has run.
    auto removeAll = [&]() {
        for (int id : ids)
            r->sharedGrid->removeOwner(id);
        ids.clear();
        owned = rtGridShapes();
    };

    rtGridShapes add;
    // On a net's first call owned is empty, hence a prefix, and the tail is the whole of shapes.
    if (shapes && regionShapesPrefix(owned, *shapes)) {
        add = regionShapesTail(owned, *shapes);
    } else {
        removeAll();
        if (shapes)
            add = *shapes;
    }
    // Unchanged shapes end here and use up no generation.
    if (!shapes || regionShapesEmpty(add))
        return;
    int g = r->ownerGen[i];
    // Once the generations run out, numbering restarts at 1. The old owners must go first or their
    // ids would be reused while still live, and then the full shapes are needed, not just the
    // tail.
    if (g > s_regionLastGen || g < 1) {
        removeAll();
        g = 1;
        add = *shapes;
    }
    // Net 3 in generation 2 gets 3 * 65536 + 2 = 196610.
    const int id = g + int(i) * s_regionNetIds;
    r->ownerGen[i] = g + 1;
    regionOwner(id, &add);
    ids.push_back(id);
    owned = *shapes;
}
