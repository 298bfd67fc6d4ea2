// Obstacles and keepouts on the lattice: every obstacle is kept as a
// rectangle for the exact queries and marked as halo bits on the nodes and
// edges where a wire or via pad of the layer would come too close.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "rtGrid3D.h"
#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

// An inverted x range stands for no pad.
bool markNone(const cdb::Rect& r) { return r.x1 > r.x2; }

int markClampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Shapes that merely touch do not overlap: for x ranges 0 to 10 and 10 to 20 the test 10 < 10
// fails. The sides are widened to 64 bits so that a Rect can be compared with a Box.
template <class A, class B>
bool markOverlapsOpen(const A& a, const B& b)
{
    return int64_t(a.x1) < int64_t(b.x2) && int64_t(b.x1) < int64_t(a.x2) && int64_t(a.y1) < int64_t(b.y2)
           && int64_t(b.y1) < int64_t(a.y2);
}

} // namespace

// Records the current owner for the element just appended, where count is the list's size after
// the append. Without an owner nothing is written, so a tag row may be shorter than its list.
void rtGrid3D::tagLast(std::vector<std::vector<int>>& tags, size_t list, size_t lists, size_t count)
{
    if (m_owner < 0 || count == 0)
        return;
    if (tags.size() < lists)
        tags.resize(lists);
    std::vector<int>& row = tags[list];
    // Fills the gap left by untagged elements with -1. With 2 tags and a count of 5, two fillers
    // come first and the owner lands at index 4, matching the list.
    row.resize(count - 1, -1);
    row.push_back(m_owner);
    // The kind is told from the address of the array, so callers must pass the member itself and
    // not a copy. Kind 1, the end-of-line keepouts, is what addEolKeepouts later removes from the
    // items.
    uint8_t kind = &tags == &m_metalOwner ? 0 : &tags == &m_eolOwner ? 1 : &tags == &m_cutOwner ? 2 : 3;
    m_items[m_owner].push_back(ItemRef{kind, uint16_t(list), uint32_t(count - 1)});
}

void rtGrid3D::addMetalObstacle(int layer, const cdb::Rect& r, bool minWidth)
{
    addMetal(layer, r, 0, true, true, minWidth);
}

// Adds a shape that counts for the width table alone: it does not enter the metal list and leaves
// no plain spacing marks.
void rtGrid3D::addTableObstacle(int layer, const cdb::Rect& r, int width)
{
    if (m_tables)
        addMetal(layer, r, width, false, true, false);
}

// Lists the obstacle and then marks up to three flag arrays: plain spacing, table spacing, and
// table spacing due to the obstacle's own width. The metal flag selects the first; the other two
// need a spacing table on the layer.
void rtGrid3D::addMetal(int layer, const cdb::Rect& r, int width, bool metal, bool markWide, bool minWidth)
{
    if (!inRange(layer) || m_xs.empty() || m_ys.empty())
        return;
    const rtLayer& l = layerAt(layer);
    bool tableOn = m_tables && !l.m_tableWidths.empty();
    if (!metal && !tableOn)
        return;
    size_t slot = size_t(slotOf(layer));
    size_t n = nz();
    int64_t dx = int64_t(r.x2) - r.x1;
    int64_t dy = int64_t(r.y2) - r.y1;

    // Shapes without metal are kept with their lookup width, because the rectangle alone would not
    // tell it.
    if (!metal && width > 0) {
        if (m_tableObstacles.size() < n)
            m_tableObstacles.resize(n);
        m_tableObstacles[slot].emplace_back(r, width);
        tagLast(m_tableOwner, slot, n, m_tableObstacles[slot].size());
    }
    int m = l.m_spacing;
    int64_t hw = l.m_width / 2;
    // A via going up from this layer has its bottom pad here, and one coming from the layer below
    // has its top pad here. Hence ViaUp goes with lower and ViaDown with upper.
    const cdb::Rect* lower = size_t(layer) < m_viaBottom.size() ? &m_viaBottom[size_t(layer)] : nullptr;
    const cdb::Rect* upper = layer > 0 && size_t(layer - 1) < m_viaTop.size() ? &m_viaTop[size_t(layer - 1)] : nullptr;
    // The pads of the vias up and down are mostly alike: their zones are
    // then the same boxes, marked once with both bits.
    const bool padsAlike = lower && upper && *lower == *upper;
    // Near the window most obstacles mark only outside the lattice: when
    // every box of theirs misses it and no array is still to be made for
    // them, they are only listed.
    const bool arraysMade = !tableOn
        || (m_tableFlags.size() == m_flags.size()
            && (m_wideFlags.size() == m_flags.size() || !markWide || minWidth));
    const int64_t farthest = arraysMade ? markReach(layer) : 0;
    const bool listOnly = arraysMade && missesLattice(Box::of(r).grown(farthest, farthest));
    // Whether the metal marks of the pads' zones are made already.
    bool padsMarked = false;
    if (metal) {
        if (m_metalObstacles.size() < n)
            m_metalObstacles.resize(n);
        // The flag lists are made at the first minimum-width obstacle, with zeros for the metal
        // already listed on each layer. This has to precede the push below, so that the new
        // obstacle gets its own flag.
        if (minWidth && m_metalMinWidth.empty()) {
            m_metalMinWidth.resize(n);
            for (size_t s = 0; s < n; ++s)
                m_metalMinWidth[s].assign(m_metalObstacles[s].size(), 0);
        }
        std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        list.push_back(r);
        if (!m_metalMinWidth.empty()) {
            std::vector<uint8_t>& flags = m_metalMinWidth[slot];
            flags.resize(list.size() - 1, 0);
            flags.push_back(minWidth);
        }
        tagLast(m_metalOwner, slot, n, list.size());
        // A wire centred on a node comes closer than the spacing in both axes.
        int64_t reach = m + hw;
        if (!listOnly) {
            // The combined marking may cover the pad zones as well. Its result decides whether
            // padHalo still has to set the plain bits; when it is false, the wire zone is marked
            // here.
            padsMarked = markMetalPlain(layer, r, reach, m, lower, upper, padsAlike);
            if (!padsMarked)
                markInside(m_flags, layer, Box::of(r).grown(reach, reach), Blocked);
        }
    }
    if (listOnly)
        return;

    int minSide = markClampInt(std::min(dx, dy));
    // The obstacle counts as wide when its own width, at the greatest possible length, asks for
    // more than the plain spacing. Minimum-width metal is left out.
    bool wide = markWide && !minWidth && tableOn && l.spacingFor(std::max(minSide, width), INT_MAX) > m;
    // padHalo marks this array without making it, so it has to exist before the calls below, even
    // if the wire zone needs no table spacing.
    if (wide)
        ensureArray(m_wideFlags);
    // A 300 by 1000 obstacle on a layer with wire width 100 is looked up at width 300. With
    // minWidth set and no width passed in, its own sides are ignored and the lookup uses 100.
    int tableWidth = minWidth ? std::max(width, l.m_width) : std::max({minSide, l.m_width, width});
    // The gap in x is looked up with the obstacle's y extent, the length along which a wire can
    // run beside it; the gap in y uses the x extent. The two spacings can therefore differ for one
    // obstacle.
    int sx = tableOn ? l.spacingFor(tableWidth, markClampInt(dy)) : m;
    int sy = tableOn ? l.spacingFor(tableWidth, markClampInt(dx)) : m;
    if (tableOn && (sx > m || sy > m)) {
        ensureArray(m_tableFlags);
        int64_t hx = hw + sx, hy = hw + sy;
        markInside(m_tableFlags, layer, Box::of(r).grown(hx, hy), Blocked);
        if (wide)
            markInside(m_wideFlags, layer, Box::of(r).grown(hx, hy), Blocked);
    }

    // Without a table, and with the plain pad bits already set, the pads have nothing left to
    // mark.
    const bool padMetal = metal && !padsMarked;
    if (!padMetal && !tableOn)
        return;
    if (padsAlike) {
        padHalo(layer, *lower, ViaUp | ViaDown, r, dx, dy, width, padMetal, tableOn, wide, minWidth);
        return;
    }
    if (lower)
        padHalo(layer, *lower, ViaUp, r, dx, dy, width, padMetal, tableOn, wide, minWidth);
    if (upper)
        padHalo(layer, *upper, ViaDown, r, dx, dy, width, padMetal, tableOn, wide, minWidth);
}

// Where a via pad P centred on a node would come too close to obstacle r.
void rtGrid3D::padHalo(int layer, const cdb::Rect& pad, uint8_t bit, const cdb::Rect& r, int64_t dx, int64_t dy,
                       int width, bool metal, bool tableOn, bool wide, bool minWidth)
{
    if (markNone(pad))
        return;
    const rtLayer& l = layerAt(layer);
    int m = l.m_spacing;
    // The box holds the centres at which the gap is below the spacing, bounds included. With r.x1
    // = 100, pad.x2 = 10 and spacing 20 the lowest x is 71: the pad then ends at 81, leaving 19,
    // while a centre at 70 leaves exactly 20.
    auto zone = [&](int64_t sx, int64_t sy) {
        return Box{int64_t(r.x1) - pad.x2 - sx + 1, int64_t(r.y1) - pad.y2 - sy + 1, int64_t(r.x2) - pad.x1 + sx - 1,
                   int64_t(r.y2) - pad.y1 + sy - 1};
    };
    if (metal)
        markBox(m_flags, layer, zone(m, m), bit);
    if (!tableOn)
        return;
    // With the table array made, a zone at the layer's largest spacing
    // beyond the lattice marks nothing whatever the table says.
    if (m_tableFlags.size() == m_flags.size()) {
        const int64_t widest = widestSpacing(layer);
        if (missesLattice(zone(widest, widest)))
            return;
    }
    int64_t pw = int64_t(pad.x2) - pad.x1;
    int64_t ph = int64_t(pad.y2) - pad.y1;
    int padWidth = markClampInt(std::min(pw, ph));
    // The wider of the two shapes decides the width, and their common run cannot exceed the
    // shorter side. For a 40 by 60 pad and a 300 by 50 obstacle the width is 50, with length 50
    // for the gap in x and 40 for the gap in y.
    int w = minWidth ? std::max(width, padWidth) : std::max({markClampInt(std::min(dx, dy)), padWidth, width});
    int sx = l.spacingFor(w, markClampInt(std::min(ph, dy)));
    int sy = l.spacingFor(w, markClampInt(std::min(pw, dx)));
    if (sx <= m && sy <= m)
        return;
    ensureArray(m_tableFlags);
    markBox(m_tableFlags, layer, zone(sx, sy), bit);
    if (wide)
        markBox(m_wideFlags, layer, zone(sx, sy), bit);
}

// A cut level joins layer cut to the one above, so the top layer has none. The halo is therefore
// set as ViaUp on the lower layer. Without a via cut on that level the obstacle is neither marked
// nor listed.
void rtGrid3D::addCutObstacle(int cut, const cdb::Rect& r)
{
    if (cut < m_zlo || cut >= m_zhi || size_t(cut) >= m_viaCut.size())
        return;
    const cdb::Rect& pad = m_viaCut[size_t(cut)];
    if (markNone(pad))
        return;
    int64_t c = m_cutSpacing[size_t(cut)];
    markBox(m_flags, cut,
            Box{int64_t(r.x1) - pad.x2 - c + 1, int64_t(r.y1) - pad.y2 - c + 1, int64_t(r.x2) - pad.x1 + c - 1,
                int64_t(r.y2) - pad.y1 + c - 1},
            ViaUp);
    std::vector<cdb::Rect>& list = m_cutObstacles[size_t(cut)];
    list.push_back(r);
    tagLast(m_cutOwner, size_t(cut), cutCount(), list.size());
}

// Builds the zone in front of one end of the wire; dir 0 to 3 stand for right, left, up and down.
// It returns false, leaving zone untouched, when the layer has no such rule or the end is at least
// as wide as the rule's width.
bool rtGrid3D::eolZone(const rtLayer& layer, const cdb::Rect& wire, int dir, cdb::Rect& zone)
{
    int64_t s = layer.m_eolSpace;
    if (s <= 0)
        return false;
    int64_t end = dir == 0 || dir == 1 ? int64_t(wire.y2) - wire.y1 : int64_t(wire.x2) - wire.x1;
    if (end >= layer.m_eolWidth)
        return false;
    int64_t c = layer.m_eolWithin;
    switch (dir) {
    // For a wire from (0, 0) to (200, 40) with space 50 and within 10, the right end gives the
    // zone (200, -10) to (250, 50).
    case 0:
        zone = cdb::Rect(wire.x2, markClampInt(wire.y1 - c), markClampInt(wire.x2 + s), markClampInt(wire.y2 + c));
        break;
    case 1:
        zone = cdb::Rect(markClampInt(wire.x1 - s), markClampInt(wire.y1 - c), wire.x1, markClampInt(wire.y2 + c));
        break;
    case 2:
        zone = cdb::Rect(markClampInt(wire.x1 - c), wire.y2, markClampInt(wire.x2 + c), markClampInt(wire.y2 + s));
        break;
    default:
        zone = cdb::Rect(markClampInt(wire.x1 - c), markClampInt(wire.y1 - s), markClampInt(wire.x2 + c), wire.y1);
        break;
    }
    return true;
}

// Turns a missing pad and an empty one alike into null, so that the marking code has just the
// pointer to test.
void rtGrid3D::keepoutPads(int layer, const cdb::Rect*& lower, const cdb::Rect*& upper) const
{
    lower = size_t(layer) < m_viaBottom.size() && !markNone(m_viaBottom[size_t(layer)]) ? &m_viaBottom[size_t(layer)]
                                                                                     : nullptr;
    upper = layer > 0 && size_t(layer - 1) < m_viaTop.size() && !markNone(m_viaTop[size_t(layer - 1)])
                ? &m_viaTop[size_t(layer - 1)]
                : nullptr;
}

void rtGrid3D::fillReaches()
{
    m_widestSpacing.assign(nz(), 0);
    m_markReach.assign(nz(), 0);
    for (int z = m_zlo; z <= m_zhi; ++z) {
        const rtLayer& l = layerAt(z);
        // The plain spacing can exceed the table's largest entry, so the greater of the two is
        // taken. A pad reach of 60 with a widest spacing of 200 gives a mark reach of 260.
        const int64_t widest = std::max(l.maxSpacing(), l.m_spacing);
        m_widestSpacing[size_t(slotOf(z))] = widest;
        m_markReach[size_t(slotOf(z))] = padReach(z) + widest;
    }
}

// How far a wire or any via pad of the layer reaches from its centre.
int64_t rtGrid3D::padReach(int layer) const
{
    int64_t reach = layerAt(layer).m_width / 2;
    // Pads are given relative to the via's centre, so the largest absolute coordinate is the
    // reach: a pad from (-30, -20) to (40, 20) reaches 40. An empty pad is passed over, as its
    // coordinates mean nothing.
    auto widen = [&](const cdb::Rect& p) {
        if (markNone(p))
            return;
        for (int64_t v : {int64_t(p.x1), int64_t(p.y1), int64_t(p.x2), int64_t(p.y2)})
            reach = std::max(reach, v < 0 ? -v : v);
    };
    if (size_t(layer) < m_viaBottom.size()) {
        widen(m_viaBottom[size_t(layer)]);
        for (size_t j = 1; j < m_viaBottoms[size_t(layer)].size(); ++j)
            widen(m_viaBottoms[size_t(layer)][j]);
    }
    if (layer > 0 && size_t(layer - 1) < m_viaTop.size()) {
        widen(m_viaTop[size_t(layer - 1)]);
        for (size_t j = 1; j < m_viaTops[size_t(layer - 1)].size(); ++j)
            widen(m_viaTops[size_t(layer - 1)][j]);
    }
    return reach;
}

// Whether end dir of metal obstacle `index` needs its keepout: not when the
// end runs on into other metal, nor when metal flush with it makes the end
// as wide as the rule's width. find(box, visitor) offers the candidates.
template <class Find>
bool rtGrid3D::keepoutWanted(int layer, size_t index, int dir, Find&& find) const
{
    const std::vector<cdb::Rect>& list = m_metalObstacles[size_t(slotOf(layer))];
    const cdb::Rect m = list[index];
    int64_t xm = (int64_t(m.x1) + m.x2) / 2;
    int64_t ym = (int64_t(m.y1) + m.y2) / 2;
    // The probe point lies one unit beyond the middle of the end. Other metal there, its border
    // included, means that the wire goes on.
    int64_t px = dir == 0 ? int64_t(m.x2) + 1 : dir == 1 ? int64_t(m.x1) - 1 : xm;
    int64_t py = dir == 2 ? int64_t(m.y2) + 1 : dir == 0 || dir == 1 ? ym : int64_t(m.y1) - 1;
    bool continues = false;
    find(Box{px, py, px, py}, [&](size_t k) {
        const cdb::Rect& o = list[k];
        if (k != index && o.x1 <= px && px <= o.x2 && o.y1 <= py && py <= o.y2) {
            continues = true;
            return false;
        }
        return true;
    });
    if (continues)
        return false;

    bool alongY = dir == 0 || dir == 1;
    int64_t line = dir == 0 ? m.x2 : dir == 1 ? m.x1 : dir == 2 ? m.y2 : m.y1;
    int64_t lo = alongY ? m.y1 : m.x1;
    int64_t hi = alongY ? m.y2 : m.x2;
    int64_t width = layerAt(layer).m_eolWidth;
    // Grows the end to the full flush edge. With a rule width of 60, an end from 0 to 40 beside
    // metal flush from 40 to 70 becomes 70 wide and needs no keepout. The searched segment is
    // fixed during one pass, so another pass follows after growth, to find metal touching the new
    // part.
    while (hi - lo < width) {
        bool widened = false;
        Box segment = alongY ? Box{line, lo, line, hi} : Box{lo, line, hi, line};
        find(segment, [&](size_t k) {
            const cdb::Rect& o = list[k];
            int64_t edge = dir == 0 ? o.x2 : dir == 1 ? o.x1 : dir == 2 ? o.y2 : o.y1;
            int64_t olo = alongY ? o.y1 : o.x1;
            int64_t ohi = alongY ? o.y2 : o.x2;
            // Touching ranges are enough to join. The obstacle itself also passes this test, but
            // it cannot widen its own range and so needs no exclusion.
            if (edge != line || olo > hi || ohi < lo)
                return true;
            if (olo < lo) {
                lo = olo;
                widened = true;
            }
            if (ohi > hi) {
                hi = ohi;
                widened = true;
            }
            return true;
        });
        if (!widened)
            break;
    }
    return hi - lo < width;
}

// The keepouts of the four ends of metal obstacle i whose zones reach into box.
template <class Find>
void rtGrid3D::lineEndKeepouts(int layer, size_t i, const Box& box, const cdb::Rect* lower, const cdb::Rect* upper,
                               Find&& find)
{
    const rtLayer& l = layerAt(layer);
    for (int d = 0; d < 4; ++d) {
        cdb::Rect zone;
        // The zone is tested against the box before keepoutWanted, which has to search for
        // neighbouring metal.
        if (!eolZone(l, m_metalObstacles[size_t(slotOf(layer))][i], d, zone) || !markOverlapsOpen(zone, box))
            continue;
        if (keepoutWanted(layer, i, d, find))
            appendKeepout(layer, zone, l.m_width / 2, lower, upper);
    }
}

// The keepout is tagged with the current owner and then marked. The layer's slot in m_eolKeepouts
// must exist already; addEolKeepouts and addKeepoutsFor both size the array first.
void rtGrid3D::appendKeepout(int layer, const cdb::Rect& zone, int halfWidth, const cdb::Rect* lower,
                             const cdb::Rect* upper)
{
    size_t slot = size_t(slotOf(layer));
    std::vector<cdb::Rect>& list = m_eolKeepouts[slot];
    list.push_back(zone);
    tagLast(m_eolOwner, slot, nz(), list.size());
    ensureArray(m_eolFlags);
    markKeepout(layer, zone, halfWidth, lower, upper);
}

void rtGrid3D::markKeepout(int layer, const cdb::Rect& zone, int halfWidth, const cdb::Rect* lowerPad,
                           const cdb::Rect* upperPad)
{
    if (!inRange(layer))
        return;
    ensureArray(m_eolFlags);
    // A wire reaches half its width from its centre line, so the zone grown by that amount holds
    // the centres to block. No spacing is added, as the zone already contains it.
    Box grown = Box::of(zone).grown(halfWidth, halfWidth);
    markInside(m_eolFlags, layer, grown, Blocked);
    // A pad centred there would overlap the zone's interior.
    auto padZone = [&](const cdb::Rect& p) {
        // For a zone from x 200 to 250 and a pad from -20 to 20, centres 181 to 269 are marked. At
        // 180 the pad would merely touch the zone, which is allowed.
        return Box{int64_t(zone.x1) - p.x2 + 1, int64_t(zone.y1) - p.y2 + 1, int64_t(zone.x2) - p.x1 - 1,
                   int64_t(zone.y2) - p.y1 - 1};
    };
    if (lowerPad)
        markBox(m_eolFlags, layer, padZone(*lowerPad), ViaUp);
    if (upperPad)
        markBox(m_eolFlags, layer, padZone(*upperPad), ViaDown);
}

// Derives the keepouts of the whole lattice anew from the metal lists. The keepout lists, their
// indexes and their tags are emptied together, because tags and item references name keepouts by
// position in those lists.
void rtGrid3D::addEolKeepouts()
{
    if (m_metalObstacles.empty() || m_xs.empty() || m_ys.empty())
        return;
    size_t n = nz();
    m_eolKeepouts.assign(n, {});
    m_eolBuckets.assign(n, Buckets());
    // The old keepouts' tags and tail index described the lists just emptied.
    m_eolOwner.clear();
    m_eolTail.clear();
    for (auto& [id, refs] : m_items)
        refs.erase(std::remove_if(refs.begin(), refs.end(), [](const ItemRef& r) { return r.kind == 1; }), refs.end());
    static const std::vector<Buckets> s_noTails;
    for (int z = m_zlo; z <= m_zhi; ++z) {
        const rtLayer& l = layerAt(z);
        if (l.m_eolSpace <= 0)
            continue;
        size_t slot = size_t(slotOf(z));
        // The main index has to cover the whole list before the search below, which is given no
        // tails and would otherwise miss appended metal.
        buildIndex(z);
        const cdb::Rect* lower;
        const cdb::Rect* upper;
        keepoutPads(z, lower, upper);
        int64_t reach = padReach(z) + 1;
        // Zones farther away than a wire or pad can reach from its centre cannot affect a node
        // here, so the box is grown by just that reach and one more unit.
        Box box = Box::of(m_useArea ? m_area : m_window).grown(reach, reach);
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        // Removed metal is no metal; nothing else is passed over here.
        auto find = [&](const Box& b, auto&& visit) {
            // Returning true passes over the candidate and goes on. The tag -2 marks removed
            // metal, which must neither continue a wire nor widen an end.
            walk(m_metalBuckets, s_noTails, list, slot, b,
                 [&](size_t k) { return tagAt(m_metalOwner, slot, k) == -2 || visit(k); }, false);
        };
        for (size_t i = 0; i < list.size(); ++i)
            if (tagAt(m_metalOwner, slot, i) != -2)
                lineEndKeepouts(z, i, box, lower, upper, find);
        m_eolBuckets[slot].build(m_eolKeepouts[slot], m_window, 2 * l.m_pitch, nullptr);
    }
}

// Adds keepouts for the metal of one owner and leaves the existing ones in place, so the arrays
// are resized but not cleared. The search uses main and tail indexes as they stand.
void rtGrid3D::addKeepoutsFor(int owner)
{
    if (m_metalObstacles.empty() || m_xs.empty() || m_ys.empty())
        return;
    size_t n = nz();
    if (m_eolKeepouts.size() < n)
        m_eolKeepouts.resize(n);
    if (m_eolBuckets.size() < n)
        m_eolBuckets.resize(n);
    int group = 0;
    bool groupSkip = wholeGroupSkip(group);
    for (int z = m_zlo; z <= m_zhi; ++z) {
        const rtLayer& l = layerAt(z);
        size_t slot = size_t(slotOf(z));
        if (l.m_eolSpace <= 0 || slot >= m_metalObstacles.size())
            continue;
        const cdb::Rect* lower;
        const cdb::Rect* upper;
        keepoutPads(z, lower, upper);
        int64_t reach = padReach(z) + 1;
        Box box = Box::of(m_window).grown(reach, reach);
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        auto find = [&](const Box& b, auto&& visit) {
            walk(m_metalBuckets, m_metalTail, list, slot, b, [&](size_t k) {
                int t = tagAt(m_metalOwner, slot, k);
                // When a whole group is being skipped, its metal is passed over like removed
                // metal, so it cannot suppress a keepout of this owner.
                return t == -2 || (groupSkip && groupOf(t) == group) || visit(k);
            });
        };
        // The scan can start at the recorded first index for the layer. The tag is still compared,
        // since other owners' metal may lie in between.
        size_t first = slot < m_ownerFirst.size() ? size_t(m_ownerFirst[slot]) : 0;
        for (size_t i = first; i < list.size(); ++i)
            if (tagAt(m_metalOwner, slot, i) == owner)
                lineEndKeepouts(z, i, box, lower, upper, find);
    }
}

// Two overlapping shapes can form metal wider than either one. For (0, 0) to (100, 60) and (0, 50)
// to (100, 120), V is 100 by 120 and so has width 100, though the shapes have widths 60 and 70.
// The pair must overlap, or the rectangles would cover space without metal.
void rtGrid3D::mergedWidePair(int layer, const cdb::Rect& a, const cdb::Rect& b, int threshold, const Box* limit)
{
    // V: the overlap's x range over the union's y range; H the other way.
    cdb::Rect v(std::max(a.x1, b.x1), std::min(a.y1, b.y1), std::min(a.x2, b.x2), std::max(a.y2, b.y2));
    cdb::Rect h(std::min(a.x1, b.x1), std::max(a.y1, b.y1), std::max(a.x2, b.x2), std::min(a.y2, b.y2));
    for (const cdb::Rect& r : {v, h}) {
        int width = markClampInt(std::min(int64_t(r.y2) - r.y1, int64_t(r.x2) - r.x1));
        // A rectangle inside one of the two shapes adds nothing, as that shape's own marks cover
        // it. The rest enter as table shapes, neither listed as metal nor marked as wide.
        if (width > threshold && !rtContains(a, r) && !rtContains(b, r) && (!limit || markOverlapsOpen(r, *limit)))
            addMetal(layer, r, width, false, false, false);
    }
}

void rtGrid3D::addMergedWide()
{
    if (!m_tables || m_metalObstacles.empty())
        return;
    for (int z = m_zlo; z <= m_zhi; ++z) {
        const rtLayer& l = layerAt(z);
        size_t slot = size_t(slotOf(z));
        if (l.m_tableWidths.size() < 2 || slot >= m_metalObstacles.size())
            continue;
        int threshold = l.m_tableWidths[1];
        Box limit{};
        if (m_useArea) {
            // Merged shapes farther from the area than the largest spacing and two pitches are
            // dropped. The limit is used only when an area is set.
            int64_t g = int64_t(l.maxSpacing()) + 2 * int64_t(l.m_pitch);
            limit = Box::of(m_area).grown(g, g);
        }
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        // By x1, ties in list order: one key of x1 over the index sorts as
        // a stable sort by x1 would, without the merge buffer.
        std::vector<uint64_t> keys;
        for (size_t i = 0; i < list.size(); ++i) {
            bool narrow = !m_metalMinWidth.empty() && i < m_metalMinWidth[slot].size() && m_metalMinWidth[slot][i];
            // Flipping the sign bit makes negative coordinates sort first as unsigned values: -1
            // becomes 0x7fffffff and 0 becomes 0x80000000. The low half carries the list index,
            // which at() reads back.
            if (!narrow && tagAt(m_metalOwner, slot, i) != -2)
                keys.push_back((uint64_t(uint32_t(list[i].x1) ^ 0x80000000u) << 32) | uint64_t(i));
        }
        if (keys.size() < 2)
            continue;
        std::sort(keys.begin(), keys.end());
        auto at = [&](size_t k) -> const cdb::Rect& { return list[size_t(keys[k] & 0xffffffffu)]; };
        for (size_t ai = 0; ai < keys.size(); ++ai) {
            const cdb::Rect a = at(ai);
            // Sorted by x1, the partners of a end at the first shape starting at or beyond a.x2.
            // Starting after ai visits each pair once.
            for (size_t bi = ai + 1; bi < keys.size() && at(bi).x1 < a.x2; ++bi) {
                const cdb::Rect b = at(bi);
                if (markOverlapsOpen(a, b))
                    mergedWidePair(z, a, b, threshold, m_useArea ? &limit : nullptr);
            }
        }
    }
}

// Does the same for pairs with at least one shape of the owner, finding partners through the
// indexes instead of sorting the whole layer.
void rtGrid3D::addMergedWideFor(int owner)
{
    if (!m_tables || m_metalObstacles.empty())
        return;
    int group = 0;
    bool groupSkip = wholeGroupSkip(group);
    std::vector<size_t> partners;
    for (int z = m_zlo; z <= m_zhi; ++z) {
        const rtLayer& l = layerAt(z);
        size_t slot = size_t(slotOf(z));
        if (l.m_tableWidths.size() < 2 || slot >= m_metalObstacles.size())
            continue;
        int threshold = l.m_tableWidths[1];
        const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
        auto narrow = [&](size_t i) {
            return !m_metalMinWidth.empty() && i < m_metalMinWidth[slot].size() && m_metalMinWidth[slot][i];
        };
        size_t first = slot < m_ownerFirst.size() ? size_t(m_ownerFirst[slot]) : 0;
        for (size_t a = first; a < list.size(); ++a) {
            if (tagAt(m_metalOwner, slot, a) != owner || narrow(a))
                continue;
            const cdb::Rect ra = list[a];
            partners.clear();
            walk(m_metalBuckets, m_metalTail, list, slot, Box::of(ra), [&](size_t k) {
                int t = tagAt(m_metalOwner, slot, k);
                // Of two shapes of the same owner, the lower index handles the pair: 5 and 9 are
                // joined when a is 5, and 5 is passed over when a is 9.
                bool donePair = t == owner && k < a;
                if (k != a && !narrow(k) && t != -2 && !(groupSkip && groupOf(t) == group) && !donePair
                    && markOverlapsOpen(ra, list[k]))
                    partners.push_back(k);
                return true;
            });
            // A shape spanning several cells can be offered repeatedly. Removing duplicates keeps
            // a merged shape from being listed twice, and sorting makes the order independent of
            // the cells.
            std::sort(partners.begin(), partners.end());
            partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
            for (size_t k : partners)
                mergedWidePair(z, ra, list[k], threshold, nullptr);
        }
    }
}
