/*
 * Gathers the shapes and vias that lie inside the instances of a top cell, places them in top
 * coordinates and files them in a uniform grid of bins. The constructor does this in a fixed
 * order: it sizes the grid, then for each layer collects shapes, cuts corridors through blockages
 * to their pins, drops what was cut away and buckets the rest; vias follow last. Shapes refer to
 * their rectangles by offset and count into shared arrays, so shapes may move while those arrays
 * must keep their order. Bucketing stores shape positions, which is why it comes after the
 * dropping.
 */
#include "rtFixedShapes.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "kiv_exception.h"
#include "rtHierObjs.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

constexpr int64_t s_maxBins = 250000;
constexpr int s_viaInstType = 10;

// One placement of one master: the master, then the six coefficients.
using placementKey = std::tuple<const cdb::cellView*, double, double, double, double, double, double>;

// Coefficients are compared exactly, with no tolerance. That serves here because a blockage and
// the pins of one instance carry the same placement, while two instances of a master differ in at
// least one number.
placementKey keyOf(const rtFixedShapes::Shape& s)
{
    return {s.master, s.xform.m0, s.xform.m1, s.xform.m2, s.xform.m3, s.xform.tx, s.xform.ty};
}

// Where a found shape's rectangles lie: in the layer's flat list as found,
// or, for a blockage with corridors, in the list of carved pieces.
struct found {
    // An offset and not a pointer, since the list it refers to still grows and may reallocate.
    uint32_t first = 0;
    uint32_t count = 0;
    bool carved = false;
};

} // namespace

rtFixedShapes::rtFixedShapes(cdb::cellView* top, const rtTech& tech)
{
    const auto started = std::chrono::steady_clock::now();
    m_box = top ? top->bBox() : cdb::Rect(0, 0, 0, 0);

    int64_t pitch = 0;
    for (const rtLayer& l : tech.m_layers)
        if (l.m_pitch >= 1 && (pitch == 0 || l.m_pitch < pitch))
            pitch = l.m_pitch;
    // A bin is eight of the smallest pitches: with pitches 200 and 300 it is 1600. Layers with a
    // pitch below 1 do not count, and if no layer has one the bin is one unit.
    int64_t bin = pitch * 8 < 2 ? 1 : pitch * 8;
    // Sizes in 64 bits: a box near 2^32 wide with one-unit bins would wrap
    // the product. An empty box is one bin.
    const int64_t width = m_box.isEmpty() ? 0 : std::max<int64_t>(0, int64_t(m_box.x2) - m_box.x1);
    const int64_t height = m_box.isEmpty() ? 0 : std::max<int64_t>(0, int64_t(m_box.y2) - m_box.y1);
    int64_t binsX = (width + 1) / bin + 1, binsY = (height + 1) / bin + 1;
    // Doubling the bin bounds the memory of the offsets. A box of 1,000,000 by 1,000,000 with bins
    // of 1600 needs 626 x 626 = 391876 bins, which is over the limit; at 3200 it needs 313 x 313 =
    // 97969.
    while (binsX * binsY > s_maxBins) {
        bin *= 2;
        binsX = (width + 1) / bin + 1;
        binsY = (height + 1) / bin + 1;
    }
    m_binSize = int32_t(std::min<int64_t>(bin, INT32_MAX));
    m_binsX = int32_t(binsX);
    m_binsY = int32_t(binsY);
    m_layers.resize(tech.m_layers.size());
    // Without a top cell the index has no shapes, but m_layers already holds one entry per layer
    // of the technology.
    if (!top) {
        m_seconds = 0;
        return;
    }

    std::unordered_map<const cdb::net*, bool> supplyOf;
    auto supply = [&supplyOf](cdb::net* net) {
        if (!net)
            return false;
        // The answer is filed as false before the pins are looked at, so a net with no pin list or
        // no matching pin stays false, and the pins of a net are walked only once however many
        // shapes it has.
        auto [it, added] = supplyOf.try_emplace(net, false);
        // Walked by iterator: the pin list's cursor belongs to other readers.
        if (added && net->pins())
            for (const cdb::pin* p : *net->pins())
                if (p && (p->use() == 3 || p->use() == 4)) {
                    it->second = true;
                    break;
                }
        return it->second;
    };

    // The found records of a layer are the index's own shapes, with their
    // rectangles in one flat list beside them: a design of many instances
    // touches its memory once instead of through a second copy of every
    // shape and a small vector per object.
    rtHierObjs hits;
    std::vector<cdb::Rect> rects, collected, carved;
    std::vector<found> pending;
    std::vector<cdb::Rect> flat;
    for (size_t i = 0; i < tech.m_layers.size(); ++i) {
        const rtLayer& layer = tech.m_layers[i];
        std::vector<Shape>& shapes = m_layers[i].shapes;
        pending.clear();
        flat.clear();
        carved.clear();
        for (short number : {layer.m_num, layer.m_pinNum, layer.m_boundaryNum}) {
            if (number < 0)
                continue;
            top->dbGetHierOverlaps(hits, m_box, number, false, 99, 0);
            shapes.reserve(shapes.size() + size_t(std::max(hits.count(), 0)));
            for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
                // Objects drawn directly in the top cell are skipped; only what comes from an
                // instance counts as fixed.
                if (hit->m_cellView == top || !hit->m_obj)
                    continue;
                rtShapeRects(hit->m_obj, hit->m_transform, rects);
                if (rects.empty())
                    continue;
                Shape& s = shapes.emplace_back();
                s.box = rtPlaceRect(hit->m_obj->bBox(), hit->m_transform);
                s.master = hit->m_cellView;
                s.xform = hit->m_transform;
                s.net = hit->m_obj->getNet();
                s.supply = supply(s.net);
                // A shape on the boundary number that does carry a net is no blockage: it is kept
                // whole and can even serve below as a pin that blockages are opened for.
                s.blockage = number == layer.m_boundaryNum && !s.net;
                // Pushed once for every shape, so that pending[k] and shapes[k] describe the same
                // one. An early exit between the two pushes would shift every later rectangle
                // range.
                pending.push_back(found{uint32_t(flat.size()), uint32_t(rects.size()), false});
                flat.insert(flat.end(), rects.begin(), rects.end());
            }
            hits.release();
        }

        std::map<placementKey, std::vector<size_t>> pinsOf;
        for (size_t k = 0; k < shapes.size(); ++k)
            if (shapes[k].net && !shapes[k].blockage)
                pinsOf[keyOf(shapes[k])].push_back(k);
        // Blockages get corridors to the pins of their own placement; their
        // pieces go to carved, the uncut rectangles to m_uncut. Pins are
        // never cut, so their boxes and rectangles stay as found.
        for (size_t k = 0; k < shapes.size(); ++k) {
            Shape& s = shapes[k];
            if (!s.blockage)
                continue;
            auto pins = pinsOf.find(keyOf(s));
            if (pins == pinsOf.end())
                continue;
            collected.clear();
            for (size_t p : pins->second) {
                const cdb::Rect& pb = shapes[p].box;
                // A strict test, so a pin that merely touches the blockage's edge asks for no
                // corridor. It compares whole boxes; carveCorridors() then looks at the single
                // rectangles.
                if (pb.x1 < s.box.x2 && pb.y1 < s.box.y2 && pb.x2 > s.box.x1 && pb.y2 > s.box.y1)
                    collected.insert(collected.end(), flat.begin() + pending[p].first,
                                     flat.begin() + pending[p].first + pending[p].count);
            }
            if (collected.empty())
                continue;
            found& f = pending[k];
            rects.assign(flat.begin() + f.first, flat.begin() + f.first + f.count);
            // The uncut copy must be taken before the carving, which changes rects in place.
            s.firstUncut = uint32_t(m_uncut.size());
            s.numUncut = uint32_t(rects.size());
            m_uncut.insert(m_uncut.end(), rects.begin(), rects.end());
            m_corridors += carveCorridors(rects, collected, 0);
            // The range now points into carved. Its count may be 0 when the corridors consumed the
            // whole blockage, and the loop below then drops the shape.
            f = found{uint32_t(carved.size()), uint32_t(rects.size()), true};
            carved.insert(carved.end(), rects.begin(), rects.end());
        }
        // Parts in found order; a shape whose rectangles were all cut away
        // is dropped.
        m_parts.reserve(m_parts.size() + flat.size() + carved.size());
        // Compacts in place: kept never passes k, so a shape is only overwritten after it was
        // read. pending is not compacted along, so its indices no longer match shapes after this
        // loop.
        size_t kept = 0;
        for (size_t k = 0; k < shapes.size(); ++k) {
            const found& f = pending[k];
            if (f.count == 0)
                continue;
            const cdb::Rect* r = (f.carved ? carved.data() : flat.data()) + f.first;
            shapes[k].firstPart = uint32_t(m_parts.size());
            shapes[k].numParts = f.count;
            for (uint32_t n = 0; n < f.count; ++n)
                m_parts.push_back(Part{r[n], int32_t(i), -1});
            if (kept != k)
                shapes[kept] = shapes[k];
            ++kept;
        }
        shapes.resize(kept);
        bucket(m_layers[i]);
    }

    top->dbGetHierOverlaps(hits, m_box, cdb::viaInst::viaInstLayer, false, 99, 0);
    for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
        if (hit->m_cellView == top || !hit->m_obj || hit->m_obj->objType() != s_viaInstType)
            continue;
        const auto* vi = static_cast<const cdb::viaInst*>(hit->m_obj);
        const cdb::via* v = vi->getVia();
        if (!v)
            continue;
        Shape s;
        s.box = rtPlaceRect(vi->bBox(), hit->m_transform);
        s.master = hit->m_cellView;
        s.xform = hit->m_transform;
        s.net = vi->getNet();
        s.firstPart = uint32_t(m_parts.size());
        // The via's rectangles turned by its orientation and moved to its
        // origin, as its own box is, then placed in the top cell.
        const cdb::transform own(vi->orient(), 1.0, vi->origin());
        for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
            const cdb::Rect r = rtPlaceRect(rtPlaceRect(e->m_rect, own), hit->m_transform);
            // An entry is tried as a routing layer first, then as a cut, and the part gets -1 in
            // the field that does not apply. An entry that is neither adds no part, so a via can
            // end with numParts 0 and is still passed to add().
            const int z = tech.layerIndex(e->m_layer);
            if (z >= 0) {
                m_parts.push_back(Part{r, z, -1});
                continue;
            }
            for (size_t c = 0; c < tech.m_cuts.size(); ++c)
                if (tech.m_cuts[c].layer == e->m_layer) {
                    m_parts.push_back(Part{r, -1, int32_t(c)});
                    break;
                }
        }
        s.numParts = uint32_t(m_parts.size() - s.firstPart);
        add(m_vias, s);
    }
    hits.release();
    bucket(m_vias);
    m_seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                           .count())
              / 1e9;
}

// Coordinates outside the box fall into the border bins. With low 100 and bins of 1600, c = 5000
// gives 4900 / 1600 = 3, or 2 if there are only three bins.
int rtFixedShapes::binOf(int64_t c, int64_t low, int bins) const
{
    if (c < low)
        return 0;
    return int(std::clamp<int64_t>((c - low) / m_binSize, 0, std::max(bins - 1, 0)));
}

// Both ends are inclusive, so loops over the result must run with <=.
void rtFixedShapes::range(const cdb::Rect& r, int& x0, int& y0, int& x1, int& y1) const
{
    x0 = binOf(r.x1, m_box.x1, m_binsX);
    y0 = binOf(r.y1, m_box.y1, m_binsY);
    x1 = binOf(r.x2, m_box.x1, m_binsX);
    y1 = binOf(r.y2, m_box.y1, m_binsY);
}

size_t rtFixedShapes::numShapes() const
{
    size_t count = m_vias.shapes.size();
    for (const Index& index : m_layers)
        count += index.shapes.size();
    return count;
}

// A counting sort in two passes: count the entries per bin, turn the counts into offsets, then
// fill. Bin b owns the items from starts[b] up to starts[b + 1], so counts of 2, 0 and 3 become 0,
// 2, 2, 5. A shape is entered in each bin its box reaches, so a reader can meet it several times.
// An index without shapes returns early and gets no offsets.
void rtFixedShapes::bucket(Index& index) const
{
    if (index.shapes.empty())
        return;
    const size_t bins = size_t(m_binsX) * size_t(m_binsY);
    index.starts.assign(bins + 1, 0);
    auto eachBin = [this](const Shape& s, auto&& f) {
        int x0, y0, x1, y1;
        range(s.box, x0, y0, x1, y1);
        for (int iy = y0; iy <= y1; ++iy)
            for (int ix = x0; ix <= x1; ++ix)
                f(size_t(iy) * size_t(m_binsX) + size_t(ix));
    };
    for (const Shape& s : index.shapes)
        eachBin(s, [&index](size_t b) { ++index.starts[b]; });
    // The offsets are 32-bit: more bin entries than that cannot be indexed.
    uint64_t total = 0;
    for (uint32_t& entry : index.starts) {
        const uint32_t count = entry;
        // Checked before the narrowing below. The extra last entry has count 0, so its turn tests
        // the grand total.
        if (total > UINT32_MAX)
            kivThrow("Fixed shapes: more bin entries than a 32-bit offset holds", __FILE__, __LINE__);
        entry = uint32_t(total);
        total += count;
    }
    index.items.assign(total, 0);
    index.boxes.assign(total, cdb::Rect(0, 0, 0, 0));
    // The next free slot of each bin. Shapes are entered in ascending order, so the items of a bin
    // ascend too; boxes runs parallel to items and must be written before the cursor moves on.
    std::vector<uint32_t> cursor(index.starts.begin(), index.starts.end() - 1);
    for (size_t k = 0; k < index.shapes.size(); ++k)
        eachBin(index.shapes[k], [&](size_t b) {
            index.boxes[cursor[b]] = index.shapes[k].box;
            index.items[cursor[b]++] = uint32_t(k);
        });
}

// Opens a way from each terminal to the nearest edge of the obstacle it overlaps most, and returns
// how many terminals got one. Obstacles change in place, so a later terminal sees the pieces left
// by earlier ones. For obstacle (0,0)-(100,100), terminal (40,70)-(50,80) and margin 0, the top is
// nearest at 20, the corridor is (40,70)-(50,100), and what remains is (0,0)-(100,70),
// (0,70)-(40,100) and (50,70)-(100,100).
int rtFixedShapes::carveCorridors(std::vector<cdb::Rect>& obstacles, const std::vector<cdb::Rect>& terminals,
                                  int margin)
{
    int count = 0;
    std::vector<cdb::Rect> out;
    for (const cdb::Rect& t : terminals) {
        const cdb::Rect* best = nullptr;
        int64_t bestArea = 0;
        for (const cdb::Rect& b : obstacles) {
            const int64_t w = int64_t(std::min(t.x2, b.x2)) - std::max(t.x1, b.x1);
            const int64_t h = int64_t(std::min(t.y2, b.y2)) - std::max(t.y1, b.y1);
            // Touching edges are no overlap, and on equal areas the earlier obstacle wins.
            if (w > 0 && h > 0 && (!best || w * h > bestArea)) {
                best = &b;
                bestArea = w * h;
            }
        }
        if (!best)
            continue;
        const cdb::Rect b = *best;
        const int64_t left = int64_t(t.x1) - b.x1, right = int64_t(b.x2) - t.x2;
        const int64_t bottom = int64_t(t.y1) - b.y1, top = int64_t(b.y2) - t.y2;
        const int64_t least = std::min({left, right, bottom, top});
        int64_t cx0, cy0, cx1, cy1;
        // Ties go to top, then bottom, then left, then right. The margin widens the corridor only
        // across its direction, not along it.
        if (top == least || bottom == least) {
            cx0 = int64_t(t.x1) - margin;
            cx1 = int64_t(t.x2) + margin;
            cy0 = top == least ? t.y1 : b.y1;
            cy1 = top == least ? b.y2 : t.y2;
        } else {
            cy0 = int64_t(t.y1) - margin;
            cy1 = int64_t(t.y2) + margin;
            cx0 = left == least ? b.x1 : t.x1;
            cx1 = left == least ? t.x2 : b.x2;
        }
        auto clampInt = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
        const cdb::Rect c(clampInt(std::min(cx0, cx1)), clampInt(std::min(cy0, cy1)), clampInt(std::max(cx0, cx1)),
                          clampInt(std::max(cy0, cy1)));
        out.clear();
        // The corridor is cut out of every obstacle it meets, not just the chosen one; otherwise
        // an overlapping neighbour would still close it.
        for (const cdb::Rect& r : obstacles) {
            if (!(r.x1 < c.x2 && c.x1 < r.x2 && r.y1 < c.y2 && c.y1 < r.y2)) {
                out.push_back(r);
                continue;
            }
            // The strips below and above keep the full width, while the side pieces take only the
            // band between lo and hi, so the pieces of one rectangle never overlap.
            if (r.y1 < c.y1)
                out.push_back(cdb::Rect(r.x1, r.y1, r.x2, c.y1));
            if (c.y2 < r.y2)
                out.push_back(cdb::Rect(r.x1, c.y2, r.x2, r.y2));
            const int lo = std::max(r.y1, c.y1), hi = std::min(r.y2, c.y2);
            if (r.x1 < c.x1)
                out.push_back(cdb::Rect(r.x1, lo, c.x1, hi));
            if (c.x2 < r.x2)
                out.push_back(cdb::Rect(c.x2, lo, r.x2, hi));
        }
        obstacles.swap(out);
        ++count;
    }
    return count;
}
