// The search grid of one connection of a clip region's net: the region's
// shared grid with the net's own owners skipped, or a private copy of the
// region's base grid holding the other nets' shapes, cached per thread and
// reused while its inputs stay the same.

#include <chrono>
#include <memory>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"

namespace {

// Owner ids set aside for each region net: net i owns i * 65536 up to i * 65536 + 65535, so net 3
// starts at 196608. Ids are ints, which leaves room for net indexes up to 32767.
constexpr int s_gridNetIds = 65536;
// Per region net: its flagged base metal, its other base metal with its cuts,
// and its keep-clear list on clip jobs.
constexpr int s_gridRestPart = 65535;
constexpr int s_gridKeepPart = 65534;

double gridNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Marks the metal that keeps blocking when t_GridSoftFixed turns a net's other base metal into
// cost.
bool gridFlagged(const rtGridShapes::Metal& m)
{
    return m.flag || m.minWidth;
}

void gridAppend(rtGridShapes& to, const rtGridShapes& from)
{
    to.metal.insert(to.metal.end(), from.metal.begin(), from.metal.end());
    to.cuts.insert(to.cuts.end(), from.cuts.begin(), from.cuts.end());
    to.keepClear.insert(to.keepClear.end(), from.keepClear.begin(), from.keepClear.end());
}

// Order counts: the same shapes in another order compare as different, which costs a rebuild of
// the grid but never gives a wrong match.
bool gridSameMetal(const std::vector<rtGridShapes::Metal>& a, const std::vector<rtGridShapes::Metal>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].layer != b[k].layer || a[k].box != b[k].box || a[k].flag != b[k].flag
            || a[k].minWidth != b[k].minWidth)
            return false;
    return true;
}

// Appends without clearing, so that fillOwn can gather base and counted metal in two calls.
void gridOwnMetal(const rtGridShapes& s, std::vector<std::pair<int, cdb::Rect>>& out)
{
    for (const rtGridShapes::Metal& m : s.metal)
        out.emplace_back(m.layer, m.box);
}

} // namespace

// Returns a private grid that the caller then owns, or null. On null, R.searchGrid tells the cases
// apart: set means search the region's shared grid, null means there is nothing to search on;
// without a region there is no R to ask. ownRects is refilled, while costBoxes is only appended
// to. A negative ri means no own net, so every net counts as another.
std::unique_ptr<rtGrid3D> rtDetailRouter::regionGrid(int ri, std::vector<std::pair<int, cdb::Rect>>& ownRects,
                                                     std::vector<rtRoute3D::CostBox>& costBoxes,
                                                     const cdb::Rect* window)
{
    const double start = gridNow();
    ownRects.clear();
    if (!rg())
        return nullptr;
    Region& R = *rg();
    // Per-thread scratch, emptied first so that shapes of the previous connection do not block
    // this one.
    t_GridOthers.metal.clear();
    t_GridOthers.cuts.clear();
    t_GridOthers.keepClear.clear();
    const double boxWeight = m_options.costs.softPad;
    // The soft weight as a multiple of softPad: 30 over 10 gives 3. A softPad of 0 gives 0, and
    // the other nets' counted shapes then block and are not priced.
    const double w = boxWeight > 0 ? R.softWeight / boxWeight : 0.0;
    const bool soft = R.soft;
    const bool gs = t_GridSoft;
    const size_t netCount = R.nets.size();
    // The shape lists may be shorter than the net list; a net beyond their end reads as having no
    // shapes. Being static, it outlives the references handed out.
    static const rtGridShapes s_none;
    auto baseOf = [&](size_t i) -> const rtGridShapes& { return i < R.baseShapes.size() ? R.baseShapes[i] : s_none; };
    auto countedOf = [&](size_t i) -> const rtGridShapes& {
        return i < R.countedShapes.size() ? R.countedShapes[i] : s_none;
    };

    // Use counts.
    bool counting = false;
    if (m_options.useCounts && soft && w > 0 && R.baseGrid) {
        counting = true;
        if (!R.countsBuilt) {
            // Built once per region from every net's counted shapes, the searching net's included,
            // which is why that net's share is taken off again further down.
            R.useCounts.assign(size_t(R.baseGrid->nodeCount()), 0);
            R.countsBuilt = true;
            for (size_t i = 0; i < netCount; ++i)
                regionCount(countedOf(i), +1);
        }
    }
    R.sharedWeight = counting ? w : 0.0;
    const bool softOrGs = soft || gs;

    // Shared grid.
    R.searchGrid = nullptr;
    // The shared grid holds base metal as blocking owners, so it cannot serve t_GridSoftFixed,
    // which prices part of that metal. It is also passed over when only t_GridSoft asks for soft
    // treatment and the region itself is not soft.
    const bool shared = m_options.sharedGrid && R.baseGrid && ri >= 0
        && (R.states.empty() || m_options.privateShared) && soft == softOrGs && !t_GridSoftFixed;
    if (shared) {
        if (!R.sharedGrid) {
            R.sharedGrid = std::make_unique<rtGrid3D>(*R.baseGrid);
            rtGrid3D& g = *R.sharedGrid;
            g.m_softOwners = t_ClipJob;
            R.ownerOn = false;
            R.ownedShapes.assign(netCount, rtGridShapes());
            R.ownerIds.assign(netCount, {});
            R.ownerGen.assign(netCount, 1);
            const bool segOwners = t_ClipJob && m_options.heldOwners;
            const rtRoute3D::Options& so = R.searchOptions;
            // Removing the id first makes an install a replacement. The shapes must be added
            // between beginOwner and endOwner to belong to that id.
            auto install = [&](int id, const rtGridShapes& shapes) {
                g.removeOwner(id);
                g.beginOwner(id);
                rtRoute3D::addShapesOnly(g, shapes, m_options.costs, so);
                g.endOwner(so.eolKeepouts, so.mergedWide);
            };
            for (size_t i = 0; i < netCount; ++i) {
                const int base = int(i) * s_gridNetIds;
                if (!t_ClipJob) {
                    g.removeOwner(base);
                    if (i < R.baseShapes.size()) {
                        g.beginOwner(base);
                        rtRoute3D::addShapesOnly(g, R.baseShapes[i], m_options.costs, so);
                        g.endOwner(so.eolKeepouts, so.mergedWide);
                    }
                    continue;
                }
                const rtGridShapes& b = baseOf(i);
                // A takes flagged metal, B the other metal and the cuts. Keep-clear shapes go to S
                // when segOwners is set, else to A.
                rtGridShapes A, B, S;
                for (const rtGridShapes::Metal& m : b.metal)
                    (gridFlagged(m) ? A : B).metal.push_back(m);
                B.cuts = b.cuts;
                (segOwners ? S : A).keepClear = b.keepClear;
                install(base, A);
                install(base + s_gridRestPart, B);
                const int limit = m_options.heldCuts ? m_options.clipParamO : m_options.clipParamC;
                // With segOwners set, a net that fails one of these tests has its keep-clear
                // shapes in neither A nor S, so they stay out of the shared grid.
                if (segOwners && m_clipPass[0] >= 0 && (t_TrJob || m_clipPass[0] < limit) && !S.keepClear.empty()
                    && (i >= R.netFlags.size() || !R.netFlags[i]))
                    install(base + s_gridKeepPart, S);
            }
            g.compactOwners(true);
        }
        // Counted shapes block as owners only while they are not priced. The owners are switched
        // only when this changes, since that touches every net.
        const bool flag = !soft || w <= 0;
        if (flag != R.ownerOn) {
            R.ownerOn = flag;
            for (size_t i = 0; i < netCount; ++i)
                regionRoutedOwners(i, flag ? &countedOf(i) : nullptr);
            R.sharedGrid->compactOwners(true);
        }
        // Set on every call, because the nets take turns on one grid and each must pass through
        // its own base shapes.
        R.sharedGrid->setSkip(ri * s_gridNetIds, ri * s_gridNetIds + s_gridRestPart);
    }

    // Other nets.
    for (size_t i = 0; i < netCount; ++i) {
        if (int(i) == ri)
            continue;
        const rtGridShapes& b = baseOf(i);
        const rtGridShapes& c = countedOf(i);
        // Unflagged base metal becomes cost, while flagged metal, cuts and keep-clear shapes still
        // block.
        if (t_GridSoftFixed && w > 0) {
            rtGridShapes rest;
            for (const rtGridShapes::Metal& m : b.metal)
                (gridFlagged(m) ? t_GridOthers : rest).metal.push_back(m);
            t_GridOthers.cuts.insert(t_GridOthers.cuts.end(), b.cuts.begin(), b.cuts.end());
            t_GridOthers.keepClear.insert(t_GridOthers.keepClear.end(), b.keepClear.begin(), b.keepClear.end());
            regionSoftBoxes(rest, w, costBoxes);
            if (softOrGs) {
                if (!counting)
                    regionSoftBoxes(c, w, costBoxes);
            } else if (!shared) {
                gridAppend(t_GridOthers, c);
            }
        } else if (shared) {
            // The base shapes are already in the shared grid. While counting, the use counts stand
            // for the counted shapes, and boxes would charge them twice.
            if (softOrGs && w > 0 && !counting)
                regionSoftBoxes(c, w, costBoxes);
        } else {
            gridAppend(t_GridOthers, b);
            // On a private grid base shapes block, and counted shapes are either priced or
            // blocking, not both.
            if (w > 0 && softOrGs) {
                if (!counting)
                    regionSoftBoxes(c, w, costBoxes);
            } else {
                gridAppend(t_GridOthers, c);
            }
        }
    }

    // Own net: its counted shapes cost nothing against their own counts.
    if (counting && ri >= 0 && size_t(ri) < R.countedShapes.size())
        regionSoftBoxes(R.countedShapes[size_t(ri)], -w, costBoxes);

    if (softOrGs)
        costBoxes.insert(costBoxes.end(), R.softBoxes.begin(), R.softBoxes.end());
    costBoxes.insert(costBoxes.end(), R.fixedBoxes.begin(), R.fixedBoxes.end());

    auto fillOwn = [&]() {
        ownRects.clear();
        if (ri < 0)
            return;
        gridOwnMetal(baseOf(size_t(ri)), ownRects);
        gridOwnMetal(countedOf(size_t(ri)), ownRects);
    };

    // Without its base grid a region has nothing to search on.
    if (shared || !R.baseGrid) {
        fillOwn();
        R.searchGrid = shared ? R.sharedGrid.get() : nullptr;
        st().gridSeconds += gridNow() - start;
        return nullptr;
    }

    GridCache& cache = t_GridCache;
    std::unique_ptr<rtGrid3D> grid;
    // The pointer test makes sure the grid in the cache is the one the key describes. The cheap
    // tests come before the shape lists.
    const bool hit = cache.grid && cache.grid.get() == cache.keyGrid && cache.baseVersion == R.baseVersion
        && cache.hasWindow == (window != nullptr) && (!window || cache.window == *window)
        && gridSameMetal(cache.metal, t_GridOthers.metal) && cache.cuts == t_GridOthers.cuts
        && cache.keepClear == t_GridOthers.keepClear;
    if (hit) {
        // The grid leaves the cache but its key stays, so another hit needs that same grid put
        // back.
        grid = std::move(cache.grid);
        st().clipCounters.gridCacheHits += 1;
    } else {
        // With the same technology the old grid is overwritten in place. Otherwise it is freed
        // before the new one is made, so that the two do not exist together.
        if (cache.grid && cache.grid->m_tech == R.baseGrid->m_tech) {
            grid = std::move(cache.grid);
            *grid = *R.baseGrid;
        } else {
            cache.grid.reset();
            grid = std::make_unique<rtGrid3D>(*R.baseGrid);
        }
        if (window) {
            // The window is set before addShapes, so it is already in force when the shapes go in.
            grid->m_useArea = true;
            grid->m_area = *window;
        }
        rtRoute3D::addShapes(*grid, t_GridOthers, m_options.costs, R.searchOptions, true);
        cache.keyGrid = grid.get();
        cache.baseVersion = R.baseVersion;
        cache.hasWindow = window != nullptr;
        cache.window = window ? *window : cdb::Rect();
        // Copies, because the next call on this thread empties t_GridOthers.
        cache.metal = t_GridOthers.metal;
        cache.cuts = t_GridOthers.cuts;
        cache.keepClear = t_GridOthers.keepClear;
    }
    fillOwn();
    st().gridSeconds += gridNow() - start;
    return grid;
}
