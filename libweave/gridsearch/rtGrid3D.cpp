// The lattice itself: construction, copy, via tables, coordinate lookups and
// the marking primitive every other part goes through.

#include "rtGrid3D.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "db_Via.h"
#include "kiv_exception.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The pattern that lists x positions, and the one that lists y positions.
const rtTracks& xPattern(const rtLayer& l) { return l.m_tracks[l.m_horizontal ? 1 : 0]; }
const rtTracks& yPattern(const rtLayer& l) { return l.m_tracks[l.m_horizontal ? 0 : 1]; }

bool onPattern(const rtTracks& t, int64_t v)
{
    if (t.step <= 0 || t.count <= 0)
        return false;
    int64_t start = t.start;
    int64_t last = start + int64_t(t.count - 1) * t.step;
    return v >= start && v <= last && (v - start) % t.step == 0;
}

// The pattern's positions inside [lo, hi], in increasing order.
void appendTracks(const rtTracks& t, int64_t lo, int64_t hi, std::vector<int>& out)
{
    if (t.step <= 0 || t.count <= 0)
        return;
    int64_t k = lo <= t.start ? 0 : (lo - t.start + t.step - 1) / t.step;
    for (; k < t.count; ++k) {
        int64_t v = t.start + k * t.step;
        if (v > hi)
            break;
        out.push_back(int(v));
    }
}

void sortUnique(std::vector<int>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// ORs bits into columns i0..i1 of rows j0..j1 of a plane nX wide and nY
// high, the range first cut to the plane.
inline void orBlock(uint8_t* plane, int64_t nX, int64_t nY, int64_t i0, int64_t i1, int64_t j0, int64_t j1,
                    uint8_t bits)
{
    i0 = std::max<int64_t>(i0, 0);
    j0 = std::max<int64_t>(j0, 0);
    i1 = std::min(i1, nX - 1);
    j1 = std::min(j1, nY - 1);
    if (!bits || i0 > i1 || j0 > j1)
        return;
    for (int64_t j = j0; j <= j1; ++j) {
        uint8_t* p = plane + j * nX;
        for (int64_t i = i0; i <= i1; ++i)
            p[i] |= bits;
    }
}

// Layer's plane of array when marks go straight into it, as markRange puts
// them: no owner open to record a grid array's marks for, and no node slots
// whose bases follow them. Null otherwise, for a layer outside the grid and
// for an array not made yet.
uint8_t* plainPlane(rtGrid3D& g, std::vector<uint8_t>& array, int layer)
{
    if (layer < g.m_zlo || layer > g.m_zhi || g.nz() == 0 || g.m_flags.empty() || array.size() < g.m_flags.size())
        return nullptr;
    const bool gridArray =
        &array == &g.m_flags || &array == &g.m_eolFlags || &array == &g.m_tableFlags || &array == &g.m_wideFlags;
    if (gridArray && (g.m_owner >= 0 || !g.m_slotOf.empty()))
        return nullptr;
    return array.data() + size_t(layer - g.m_zlo) * g.nx() * g.ny();
}

// The union of the via's rectangles on one layer, each normalised; the empty
// box when it has none.
cdb::Rect padOf(const cdb::via* v, short layer)
{
    cdb::Rect pad;
    for (const cdb::via::layerEntry* e = v->m_layers; e; e = e->m_next) {
        if (e->m_layer != layer || e->m_rect.isEmpty())
            continue;
        const cdb::Rect& r = e->m_rect;
        pad.unionWith(cdb::Rect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2),
                                std::max(r.y1, r.y2)));
    }
    return pad;
}

} // namespace

rtGrid3D::rtGrid3D(const rtTech& tech, const cdb::Rect& window, int zlo, int zhi, std::vector<cdb::Rect> terminals,
                   int halo, bool pitchHalo, const std::vector<int>* terminalLayers)
    : m_tech(&tech), m_window(window), m_zlo(zlo), m_zhi(zhi)
{
    setEmptyState();
    takeSpare();
    buildLattice(terminals, halo, pitchHalo, terminalLayers);
    buildVias();
}

rtGrid3D::rtGrid3D(const rtTech& tech, const cdb::Rect& window, int zlo, int zhi, FrameOnly)
    : m_tech(&tech), m_window(window), m_zlo(zlo), m_zhi(zhi)
{
    setEmptyState();
}

rtGrid3D::rtGrid3D(const rtGrid3D& other)
{
    setEmptyState();
    takeSpare();
    *this = other;
}

rtGrid3D& rtGrid3D::operator=(const rtGrid3D& o)
{
    if (this == &o)
        return *this;
    m_tech = o.m_tech;
    m_tables = o.m_tables;
    m_useArea = o.m_useArea;
    m_area = o.m_area;
    m_window = o.m_window;
    m_zlo = o.m_zlo;
    m_zhi = o.m_zhi;
    m_xs = o.m_xs;
    m_ys = o.m_ys;
    m_xBins = o.m_xBins;
    m_yBins = o.m_yBins;
    m_xDivisor = o.m_xDivisor;
    m_yDivisor = o.m_yDivisor;
    m_flags = o.m_flags;
    m_xOnTrack = o.m_xOnTrack;
    m_yOnTrack = o.m_yOnTrack;
    m_xAnyTrack = o.m_xAnyTrack;
    m_yAnyTrack = o.m_yAnyTrack;
    m_viaBottom = o.m_viaBottom;
    m_viaTop = o.m_viaTop;
    m_viaBottoms = o.m_viaBottoms;
    m_viaTops = o.m_viaTops;
    m_cutObstacles = o.m_cutObstacles;
    m_viaCut = o.m_viaCut;
    m_cutSpacing = o.m_cutSpacing;
    m_metalObstacles = o.m_metalObstacles;
    m_metalMinWidth = o.m_metalMinWidth;
    m_tableObstacles = o.m_tableObstacles;
    m_eolKeepouts = o.m_eolKeepouts;
    m_metalBuckets = o.m_metalBuckets;
    m_eolBuckets = o.m_eolBuckets;
    m_eolFlags = o.m_eolFlags;
    m_tableFlags = o.m_tableFlags;
    m_wideFlags = o.m_wideFlags;
    m_owner = o.m_owner;
    m_ownerFirst = o.m_ownerFirst;
    m_ownerMask = o.m_ownerMask;
    m_ownerTouched = o.m_ownerTouched;
    m_marks = o.m_marks;
    m_marks.max_load_factor(o.m_marks.max_load_factor());
    m_slotOf = o.m_slotOf;
    m_slots = o.m_slots;
    m_metalOwner = o.m_metalOwner;
    m_eolOwner = o.m_eolOwner;
    m_tableOwner = o.m_tableOwner;
    m_cutOwner = o.m_cutOwner;
    m_skipLo = o.m_skipLo;
    m_skipHi = o.m_skipHi;
    m_skipOn = o.m_skipOn;
    m_softOwners = o.m_softOwners;
    m_skipSet = o.m_skipSet;
    m_items = o.m_items;
    m_items.max_load_factor(o.m_items.max_load_factor());
    m_removed = o.m_removed;
    m_skipOf = o.m_skipOf;
    m_skipCounts = o.m_skipCounts;
    m_skipFlags = o.m_skipFlags;
    m_metalTail = o.m_metalTail;
    m_eolTail = o.m_eolTail;
    m_skipNodes = o.m_skipNodes;
    m_widestSpacing = o.m_widestSpacing;
    m_markReach = o.m_markReach;
    return *this;
}

rtGrid3D::~rtGrid3D() { giveSpare(); }

void rtGrid3D::setEmptyState()
{
    // A layer range beyond the technology is cut to it.
    int layers = m_tech ? int(m_tech->m_layers.size()) : 0;
    m_zlo = std::max(m_zlo, 0);
    m_zhi = std::min(m_zhi, layers - 1);
    m_owner = -1;
    m_skipLo = 0;
    m_skipHi = -1;
    m_marks.max_load_factor(1.0f);
    m_items.max_load_factor(1.0f);
}

const rtLayer& rtGrid3D::layerAt(int layer) const { return m_tech->m_layers[size_t(layer)]; }

size_t rtGrid3D::cutCount() const
{
    size_t layers = m_tech->m_layers.size();
    return layers > 1 ? layers - 1 : 0;
}

void rtGrid3D::buildLattice(const std::vector<cdb::Rect>& terminals, int halo, bool pitchHalo,
                            const std::vector<int>* terminalLayers)
{
    const std::vector<rtLayer>& layers = m_tech->m_layers;
    for (const rtLayer& l : layers) {
        appendTracks(xPattern(l), m_window.x1, m_window.x2, m_xs);
        appendTracks(yPattern(l), m_window.y1, m_window.y2, m_ys);
    }
    // A terminal's centre lines, moved onto the manufacturing grid inside
    // it: a shape an odd number of grid steps wide has its centre off it.
    // A terminal at the die's edge has them moved in, as far as it allows,
    // until a via's pads and a wire's end on them stay inside the die.
    const int grid = m_tech->m_grid;
    const cdb::Rect& die = m_tech->m_die;
    int reachX = 0, reachY = 0;
    if (!die.isEmpty())
        dieReach(reachX, reachY);
    auto inside = [&](int64_t c, int64_t lo, int64_t hi, int64_t dieLo, int64_t dieHi, int reach) {
        if (die.isEmpty() || (c >= dieLo + reach && c <= dieHi - reach))
            return c;
        int64_t moved = c;
        const int64_t from = std::max<int64_t>(lo, dieLo + reach), to = std::min<int64_t>(hi, dieHi - reach);
        return from <= to && rtGridSnapIn(std::clamp(c, from, to), from, to, grid, moved) ? moved : c;
    };
    for (const cdb::Rect& t : terminals) {
        int64_t cx = t.x1 + (int64_t(t.x2) - t.x1) / 2;
        int64_t cy = t.y1 + (int64_t(t.y2) - t.y1) / 2;
        if (!rtGridSnapIn(cx, t.x1, t.x2, grid, cx))
            cx = t.x1 + (int64_t(t.x2) - t.x1) / 2;
        if (!rtGridSnapIn(cy, t.y1, t.y2, grid, cy))
            cy = t.y1 + (int64_t(t.y2) - t.y1) / 2;
        cx = inside(cx, t.x1, t.x2, die.x1, die.x2, reachX);
        cy = inside(cy, t.y1, t.y2, die.y1, die.y2, reachY);
        if (cx >= m_window.x1 && cx <= m_window.x2)
            m_xs.push_back(int(cx));
        if (cy >= m_window.y1 && cy <= m_window.y2)
            m_ys.push_back(int(cy));
    }
    sortUnique(m_xs);
    sortUnique(m_ys);
    m_xBins.build(m_xs);
    m_yBins.build(m_ys);
    m_xDivisor.set(m_xs.size());
    m_yDivisor.set(m_ys.size());

    size_t nX = nx(), nY = ny(), nZ = nz();
    m_xAnyTrack.assign(nX, 0);
    m_yAnyTrack.assign(nY, 0);
    for (const rtLayer& l : layers) {
        for (size_t i = 0; i < nX; ++i)
            if (!m_xAnyTrack[i] && onPattern(xPattern(l), m_xs[i]))
                m_xAnyTrack[i] = 1;
        for (size_t j = 0; j < nY; ++j)
            if (!m_yAnyTrack[j] && onPattern(yPattern(l), m_ys[j]))
                m_yAnyTrack[j] = 1;
    }

    // Marks and lists hold node numbers in 32 bits.
    uint64_t nodes = nodeCount();
    if (nodes >= (uint64_t(1) << 32)) {
        char text[96];
        std::snprintf(text, sizeof text, "Routing lattice too large: %llu nodes", (unsigned long long)nodes);
        kivThrow(text, "rtGrid3D", __LINE__);
    }

    m_xOnTrack.assign(nZ, {});
    m_yOnTrack.assign(nZ, {});
    m_flags.assign(size_t(nodes), 0);
    for (size_t s = 0; s < nZ; ++s) {
        const rtLayer& l = layerAt(m_zlo + int(s));
        std::vector<uint8_t>& xs = m_xOnTrack[s];
        std::vector<uint8_t>& ys = m_yOnTrack[s];
        xs.assign(nX, 0);
        ys.assign(nY, 0);
        for (size_t i = 0; i < nX; ++i)
            xs[i] = onPattern(xPattern(l), m_xs[i]);
        for (size_t j = 0; j < nY; ++j)
            ys[j] = onPattern(yPattern(l), m_ys[j]);
        // A node is usable where its line across the preferred direction is
        // on track: whole rows of a horizontal layer, and on a vertical one
        // every row alike, so the first row is made and copied.
        uint8_t* plane = m_flags.data() + s * nX * nY;
        if (nX == 0 || nY == 0)
            continue;
        if (l.m_horizontal) {
            for (size_t j = 0; j < nY; ++j)
                if (ys[j])
                    std::memset(plane + j * nX, Usable, nX);
            continue;
        }
        for (size_t i = 0; i < nX; ++i)
            plane[i] = xs[i] ? Usable : 0;
        for (size_t j = 1; j < nY; ++j)
            std::memcpy(plane + j * nX, plane, nX);
    }

    // Terminal areas are usable on or off track.
    for (size_t k = 0; k < terminals.size(); ++k) {
        int c = terminalLayers && k < terminalLayers->size() ? (*terminalLayers)[k] : -1;
        const cdb::Rect& t = terminals[k];
        for (int z = m_zlo; z <= m_zhi; ++z) {
            if (c >= 0 && (z < c - 1 || z > c + 1))
                continue;
            int64_t m = halo;
            if (pitchHalo)
                m = std::min<int64_t>(halo, std::max(layerAt(z).m_pitch, 1));
            blockRange(z, clampInt(t.x1 - m), clampInt(t.x2 + m), clampInt(t.y1 - m), clampInt(t.y2 + m), Usable,
                       &m_flags);
        }
    }
}

void rtGrid3D::dieReach(int& x, int& y) const
{
    x = y = 0;
    for (int z = m_zlo; z <= m_zhi && z >= 0 && size_t(z) < m_tech->m_layers.size(); ++z) {
        const rtLayer& l = layerAt(z);
        x = std::max(x, (l.m_width + 1) / 2);
        y = std::max(y, (l.m_width + 1) / 2);
        if (z == m_zhi || size_t(z) >= m_tech->m_cuts.size())
            continue;
        const rtCut& cut = m_tech->m_cuts[size_t(z)];
        const std::vector<cdb::via*> choices = cut.vias.empty() ? std::vector<cdb::via*>{cut.via} : cut.vias;
        for (const cdb::via* v : choices) {
            if (!v)
                continue;
            for (const short number : {l.m_num, layerAt(z + 1).m_num}) {
                const cdb::Rect pad = padOf(v, number);
                if (pad.isEmpty())
                    continue;
                x = std::max({x, -pad.x1, pad.x2});
                y = std::max({y, -pad.y1, pad.y2});
            }
        }
    }
}

void rtGrid3D::buildVias()
{
    size_t cuts = cutCount();
    m_viaBottom.assign(cuts, cdb::Rect());
    m_viaTop.assign(cuts, cdb::Rect());
    m_viaCut.assign(cuts, cdb::Rect());
    m_viaBottoms.assign(cuts, {});
    m_viaTops.assign(cuts, {});
    m_cutObstacles.assign(cuts, {});
    m_cutSpacing.assign(cuts, 0);
    for (size_t c = 0; c < cuts && c < m_tech->m_cuts.size(); ++c) {
        const rtCut& cut = m_tech->m_cuts[c];
        m_cutSpacing[c] = cut.spacing;
        if (!cut.via)
            continue;
        std::vector<cdb::via*> choices = cut.vias.empty() ? std::vector<cdb::via*>{cut.via} : cut.vias;
        short low = layerAt(int(c)).m_num;
        short high = layerAt(int(c) + 1).m_num;
        for (size_t j = 0; j < choices.size(); ++j) {
            const cdb::via* v = choices[j];
            m_viaBottoms[c].push_back(v ? padOf(v, low) : cdb::Rect());
            m_viaTops[c].push_back(v ? padOf(v, high) : cdb::Rect());
            if (j == 0 && v)
                m_viaCut[c] = padOf(v, cut.layer);
        }
        m_viaBottom[c] = m_viaBottoms[c][0];
        m_viaTop[c] = m_viaTops[c][0];
    }
}

void rtGrid3D::Bins::build(const std::vector<int>& coords)
{
    first.clear();
    if (coords.empty())
        return;
    origin = coords.front();
    int64_t range = int64_t(coords.back()) - origin;
    int64_t n = int64_t(coords.size());
    shift = 0;
    while ((range >> shift) >= 2 * n)
        ++shift;
    size_t buckets = size_t(range >> shift) + 1;
    first.resize(buckets);
    size_t i = 0;
    for (size_t b = 0; b < buckets; ++b) {
        int64_t start = int64_t(origin) + (int64_t(b) << shift);
        while (coords[i] < start)
            ++i;
        first[b] = int(i);
    }
}

namespace {

// The index of the coordinate nearest to v (the upper one on a tie); -1
// for an empty axis.
int nearestIn(const std::vector<int>& coords, int lower, int64_t v)
{
    if (coords.empty())
        return -1;
    if (v <= coords.front())
        return 0;
    if (v > coords.back())
        return int(coords.size()) - 1;
    int64_t below = v - coords[size_t(lower) - 1];
    int64_t above = int64_t(coords[size_t(lower)]) - v;
    return below >= above ? lower : lower - 1;
}

} // namespace

int rtGrid3D::nearestX(int v) const { return nearestIn(m_xs, lowerIndex(m_xs, m_xBins, v), v); }

int rtGrid3D::nearestY(int v) const { return nearestIn(m_ys, lowerIndex(m_ys, m_yBins, v), v); }

void rtGrid3D::rangeX(int lo, int hi, int& first, int& last) const
{
    first = lowerIndex(m_xs, m_xBins, lo);
    last = lowerIndex(m_xs, m_xBins, int64_t(hi) + 1) - 1;
}

void rtGrid3D::rangeY(int lo, int hi, int& first, int& last) const
{
    first = lowerIndex(m_ys, m_yBins, lo);
    last = lowerIndex(m_ys, m_yBins, int64_t(hi) + 1) - 1;
}

int rtGrid3D::nextWrongWay(int i, int z, int step) const
{
    if (!inRange(z) || step == 0)
        return -1;
    size_t s = size_t(slotOf(z));
    // A frame-only grid has no lattice lines to walk.
    if (s >= m_xOnTrack.size() || s >= m_yOnTrack.size())
        return -1;
    const std::vector<uint8_t>& onTrack = layerAt(z).m_horizontal ? m_yOnTrack[s] : m_xOnTrack[s];
    for (int64_t j = int64_t(i) + step; j >= 0 && j < int64_t(onTrack.size()); j += step)
        if (onTrack[size_t(j)])
            return int(j);
    return -1;
}

int rtGrid3D::kindOf(const std::vector<uint8_t>& array) const
{
    if (&array == &m_flags)
        return 0;
    if (&array == &m_eolFlags)
        return 1;
    if (&array == &m_tableFlags)
        return 2;
    if (&array == &m_wideFlags)
        return 3;
    return -1;
}

void rtGrid3D::ensureArray(std::vector<uint8_t>& array)
{
    if (array.size() != m_flags.size())
        array.assign(m_flags.size(), 0);
}

void rtGrid3D::markRange(std::vector<uint8_t>& flags, int layer, int i0, int i1, int j0, int j1, uint8_t bits)
{
    if (!inRange(layer) || !bits)
        return;
    i0 = std::max(i0, 0);
    j0 = std::max(j0, 0);
    i1 = std::min<int64_t>(i1, int64_t(nx()) - 1);
    j1 = std::min<int64_t>(j1, int64_t(ny()) - 1);
    if (i0 > i1 || j0 > j1)
        return;
    int kind = kindOf(flags);
    size_t nX = nx();
    size_t plane = size_t(slotOf(layer)) * nX * ny();
    if (m_owner >= 0 && kind >= 0) {
        // Recorded for the open owner; the arrays change when it ends. A
        // caller's own array is not the grid's to record: it is marked now.
        if (m_ownerMask.size() != m_flags.size())
            m_ownerMask.assign(m_flags.size(), 0);
        uint32_t shifted = uint32_t(bits) << (8 * kind);
        for (int j = j0; j <= j1; ++j) {
            size_t row = plane + size_t(j) * nX;
            for (int i = i0; i <= i1; ++i) {
                uint32_t& mask = m_ownerMask[row + size_t(i)];
                if (!mask)
                    m_ownerTouched.push_back(uint32_t(row + size_t(i)));
                mask |= shifted;
            }
        }
        return;
    }
    if (flags.size() < m_flags.size())
        return;
    bool haveSlots = kind >= 0 && !m_slotOf.empty();
    for (int j = j0; j <= j1; ++j) {
        size_t row = plane + size_t(j) * nX;
        uint8_t* p = flags.data() + row;
        for (int i = i0; i <= i1; ++i)
            p[i] |= bits;
        if (!haveSlots)
            continue;
        // A bit set with no owner open belongs to the node's base, so that
        // removing an owner's marks later keeps it.
        for (int i = i0; i <= i1; ++i) {
            size_t n = row + size_t(i);
            if (uint32_t s = m_slotOf[n]) {
                m_slots[s - 1].base[kind] |= uint8_t(bits & ~Skip);
                if (n < m_skipOf.size() && m_skipOf[n])
                    m_skipFlags[m_skipOf[n] - 1][size_t(kind)] |= uint8_t(bits & ~Skip);
            }
        }
    }
}

void rtGrid3D::blockRange(int z, int xlo, int xhi, int ylo, int yhi, uint8_t bits, std::vector<uint8_t>* array)
{
    if (!inRange(z))
        return;
    int i0, i1, j0, j1;
    rangeX(xlo, xhi, i0, i1);
    rangeY(ylo, yhi, j0, j1);
    markRange(array ? *array : m_flags, z, i0, i1, j0, j1, bits);
}

void rtGrid3D::markBox(std::vector<uint8_t>& array, int layer, const Box& b, uint8_t bits)
{
    if (missesLattice(b))
        return;
    int i0 = lowerIndex(m_xs, m_xBins, b.x1);
    int i1 = lowerIndex(m_xs, m_xBins, b.x2 + 1) - 1;
    int j0 = lowerIndex(m_ys, m_yBins, b.y1);
    int j1 = lowerIndex(m_ys, m_yBins, b.y2 + 1) - 1;
    if (uint8_t* plane = plainPlane(*this, array, layer)) {
        orBlock(plane, int64_t(nx()), int64_t(ny()), i0, i1, j0, j1, bits);
        return;
    }
    markRange(array, layer, i0, i1, j0, j1, bits);
}

void rtGrid3D::markEdges(std::vector<uint8_t>& array, int layer, const Box& b)
{
    if (missesLattice(b))
        return;
    const int xIn = lowerIndex(m_xs, m_xBins, b.x1 + 1);
    const int xOut = lowerIndex(m_xs, m_xBins, b.x2);
    const int yIn = lowerIndex(m_ys, m_yBins, b.y1 + 1);
    const int yOut = lowerIndex(m_ys, m_yBins, b.y2);
    markEdgesAt(array, layer, xIn, xOut, yIn, yOut);
}

// Rows and columns strictly inside the box run from the first line above
// its low side (xIn, yIn) to the last one below its high side (xOut - 1,
// yOut - 1); an edge of a row passes through the open interior when either
// of its ends is inside.
void rtGrid3D::markEdgesAt(std::vector<uint8_t>& array, int layer, int xIn, int xOut, int yIn, int yOut)
{
    markRange(array, layer, std::max(xIn - 1, 0), std::min<int>(xOut - 1, int(nx()) - 2), yIn, yOut - 1, EdgeX);
    markRange(array, layer, xIn, xOut - 1, std::max(yIn - 1, 0), std::min<int>(yOut - 1, int(ny()) - 2), EdgeY);
}

void rtGrid3D::markInside(std::vector<uint8_t>& array, int layer, const Box& b, uint8_t bits)
{
    // The four lines are those of markBox on the box shrunk by one and of
    // markEdges on the box itself, looked up once for both.
    if (missesLattice(b))
        return;
    const int xIn = lowerIndex(m_xs, m_xBins, b.x1 + 1);
    const int xOut = lowerIndex(m_xs, m_xBins, b.x2);
    const int yIn = lowerIndex(m_ys, m_yBins, b.y1 + 1);
    const int yOut = lowerIndex(m_ys, m_yBins, b.y2);
    if (uint8_t* plane = plainPlane(*this, array, layer)) {
        // The three ranges of markRange and markEdgesAt, ORed in directly.
        // The y edges take the columns of the inside and its rows but the
        // top one, and one row below: the rows the two share are written
        // once with both.
        const int64_t nX = int64_t(nx()), nY = int64_t(ny());
        const int64_t yEdgeTop = std::min<int64_t>(yOut - 1, nY - 2);
        orBlock(plane, nX, nY, xIn, xOut - 1, yIn, yEdgeTop, uint8_t(bits | EdgeY));
        orBlock(plane, nX, nY, xIn, xOut - 1, std::max<int64_t>(yIn, nY - 1), yOut - 1, bits);
        orBlock(plane, nX, nY, xIn, xOut - 1, yIn - 1, std::min<int64_t>(yIn - 1, yEdgeTop), EdgeY);
        orBlock(plane, nX, nY, xIn - 1, std::min<int64_t>(xOut - 1, nX - 2), yIn, yOut - 1, EdgeX);
        return;
    }
    markRange(array, layer, xIn, xOut - 1, yIn, yOut - 1, bits);
    markEdgesAt(array, layer, xIn, xOut, yIn, yOut);
}

bool rtGrid3D::markMetalPlain(int layer, const cdb::Rect& r, int64_t reach, int64_t spacing, const cdb::Rect* lower,
                              const cdb::Rect* upper, bool padsAlike)
{
    // Straight into the array only with no owner open to record for and no
    // node slots whose bases follow the array (as plainPlane).
    if (layer < m_zlo || layer > m_zhi || m_flags.empty() || m_owner >= 0 || !m_slotOf.empty())
        return false;
    const int64_t nX = int64_t(nx()), nY = int64_t(ny());
    uint8_t* plane = m_flags.data() + size_t(layer - m_zlo) * size_t(nX) * size_t(nY);
    // The halo's lines as markInside finds them: rows yIn..yOut - 1 hold its
    // inside, the row below takes y edges only; x edges run from column
    // xIn - 1 to the last but one, the inside from xIn to the last column,
    // so the inside's columns but the last carry both.
    const Box halo = Box::of(r).grown(reach, reach);
    int64_t xIn = 0, yIn = 0, xOut = 0, yOut = 0;
    const bool haloIn = !missesLattice(halo);
    if (haloIn) {
        xIn = lowerIndex(m_xs, m_xBins, halo.x1 + 1);
        xOut = lowerIndex(m_xs, m_xBins, halo.x2);
        yIn = lowerIndex(m_ys, m_yBins, halo.y1 + 1);
        yOut = lowerIndex(m_ys, m_yBins, halo.y2);
        const int64_t edgeCol = xIn >= 1 && xIn <= xOut && xIn <= nX - 1 ? xIn - 1 : -1;
        const int64_t bothHi = std::min(xOut - 1, nX - 2);
        const bool lastCol = xOut - 1 >= nX - 1 && xIn <= nX - 1;
        if (yIn >= 1 && yIn <= yOut && yIn <= nY - 1) {
            uint8_t* p = plane + (yIn - 1) * nX;
            for (int64_t i = xIn, hi = std::min(xOut - 1, nX - 1); i <= hi; ++i)
                p[i] |= EdgeY;
        }
        // The top row of the lattice has no y edges; the rows below it are
        // alike, and a wire across them is mostly one or two columns wide.
        const int64_t alikeEnd = std::min(yOut, nY - 1);
        const int64_t width = bothHi - xIn + 1;
        const uint8_t v = uint8_t(Blocked | EdgeX | EdgeY);
        uint8_t* p = plane + yIn * nX;
        if (edgeCol < 0 && !lastCol && width == 1) {
            for (int64_t j = yIn; j < alikeEnd; ++j, p += nX)
                p[xIn] |= v;
        } else if (edgeCol < 0 && !lastCol && width == 2) {
            for (int64_t j = yIn; j < alikeEnd; ++j, p += nX) {
                p[xIn] |= v;
                p[xIn + 1] |= v;
            }
        } else if (edgeCol >= 0 && !lastCol && width == 1) {
            for (int64_t j = yIn; j < alikeEnd; ++j, p += nX) {
                p[edgeCol] |= EdgeX;
                p[xIn] |= v;
            }
        } else {
            for (int64_t j = yIn; j < alikeEnd; ++j, p += nX) {
                if (edgeCol >= 0)
                    p[edgeCol] |= EdgeX;
                for (int64_t i = xIn; i <= bothHi; ++i)
                    p[i] |= v;
                if (lastCol)
                    p[nX - 1] |= uint8_t(v & ~EdgeX);
            }
        }
        for (int64_t j = std::max(yIn, alikeEnd); j < yOut; ++j) {
            p = plane + j * nX;
            if (edgeCol >= 0)
                p[edgeCol] |= EdgeX;
            for (int64_t i = xIn; i <= bothHi; ++i)
                p[i] |= uint8_t(Blocked | EdgeX);
            if (lastCol)
                p[nX - 1] |= Blocked;
        }
    }
    // The pads' zones at the spacing, as markBox marks them; their lines lie
    // near the halo's, so they are walked to from there: the low ones from
    // the halo's low lines, the high ones from its high lines. A halo that
    // missed the lattice found no lines to walk from: the zone's first lines
    // are then looked up, as a walk from the lattice's first line could
    // cross all of it.
    auto near = [](const std::vector<int>& coords, int64_t from, int64_t v) {
        size_t i = size_t(std::clamp<int64_t>(from, 0, int64_t(coords.size())));
        while (i > 0 && coords[i - 1] >= v)
            --i;
        while (i < coords.size() && coords[i] < v)
            ++i;
        return int64_t(i);
    };
    auto zone = [&](const cdb::Rect& pad, uint8_t bits) {
        if (pad.x1 > pad.x2)
            return;
        const Box b{int64_t(r.x1) - pad.x2 - spacing + 1, int64_t(r.y1) - pad.y2 - spacing + 1,
                    int64_t(r.x2) - pad.x1 + spacing - 1, int64_t(r.y2) - pad.y1 + spacing - 1};
        if (missesLattice(b))
            return;
        const int64_t i0 = haloIn ? near(m_xs, xIn, b.x1) : lowerIndex(m_xs, m_xBins, b.x1);
        const int64_t j0 = haloIn ? near(m_ys, yIn, b.y1) : lowerIndex(m_ys, m_yBins, b.y1);
        const int64_t i1 = near(m_xs, haloIn ? xOut : i0, b.x2 + 1) - 1;
        const int64_t j1 = near(m_ys, haloIn ? yOut : j0, b.y2 + 1) - 1;
        orBlock(plane, nX, nY, i0, i1, j0, j1, bits);
    };
    if (padsAlike) {
        zone(*lower, ViaUp | ViaDown);
    } else {
        if (lower)
            zone(*lower, ViaUp);
        if (upper)
            zone(*upper, ViaDown);
    }
    return true;
}

void rtGrid3D::blockEdges(int layer, const cdb::Rect& r, std::vector<uint8_t>* flags)
{
    markEdges(flags ? *flags : m_flags, layer, Box::of(r));
}

void rtGrid3D::markOwn(int layer, const cdb::Rect& r, std::vector<uint8_t>& marks, uint8_t value) const
{
    if (marks.size() != m_flags.size())
        marks.assign(m_flags.size(), 0);
    if (!inRange(layer))
        return;
    int i0, i1, j0, j1;
    rangeX(r.x1, r.x2, i0, i1);
    rangeY(r.y1, r.y2, j0, j1);
    size_t nX = nx();
    size_t plane = size_t(slotOf(layer)) * nX * ny();
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i)
            marks[plane + size_t(j) * nX + size_t(i)] = value;
}
