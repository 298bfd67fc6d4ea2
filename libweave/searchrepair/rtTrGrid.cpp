// The clip grid's records, node operations, per-thread array recycling and
// text dump.

#include "rtTrGrid.h"

#include <algorithm>

#include "db_Net.h"
#include "db_Via.h"
#include "rtTech.h"

namespace {

// Buffers kept between clips on one thread. A grid takes them over when it
// is made and hands back the larger of its own and the kept one.
thread_local bool t_TrSpareGone = false;

// Holds one thread's recycled grid buffers. The destructor raises t_TrSpareGone, a plain bool with
// nothing to destroy, so a grid that dies later in the thread's shutdown can still read it and
// leave these vectors alone.
struct TrGridSpare {
    std::vector<uint64_t> nodes;
    std::vector<uint8_t> backDir, srcMark, dstMark, guideMark;
    ~TrGridSpare() { t_TrSpareGone = true; }
};

// Gives this thread's kept buffers, or null once they have been destroyed. The flag is tested
// before the function-local object is named, because after its destructor has run the object must
// not be used again; callers then simply do without recycling.
TrGridSpare* trGridSpare()
{
    if (t_TrSpareGone)
        return nullptr;
    static thread_local TrGridSpare spare;
    return t_TrSpareGone ? nullptr : &spare;
}

// A kept buffer never exceeds this many bytes.
constexpr size_t s_trSpareCap = 0x10000000;

// Moves the kept memory into the grid's vector. clear() drops the old contents but keeps the
// capacity, which is the whole gain. The slot is left with no memory, so a second grid alive on
// the same thread finds nothing to take and allocates its own.
template <class T>
void takeSpareBuffer(std::vector<T>& mine, std::vector<T>& slot)
{
    mine.swap(slot);
    mine.clear();
    std::vector<T>().swap(slot);
}

// Compares capacities, not sizes, since only the allocation is worth keeping. When the grid's
// buffer is larger the two are swapped, and the smaller one is freed with the grid. A buffer over
// the cap stays in the grid and goes with it, so one huge clip does not pin its memory to the
// thread.
template <class T>
void giveSpareBuffer(std::vector<T>& mine, std::vector<T>& slot)
{
    const size_t bytes = mine.capacity() * sizeof(T);
    if (bytes <= s_trSpareCap && mine.capacity() > slot.capacity())
        mine.swap(slot);
}

} // namespace

// Extensions lengthen the piece along its run and halfWidth widens it across. A piece from (100,0)
// to (100,500) with halfWidth 35, beginExt 35 and endExt 0 gives (65,-35,135,500). A zero-length
// piece has x1 == x2 and is treated as vertical.
rtTrGrid::Rect rtTrGrid::Seg::box() const
{
    int xlo, ylo, xhi, yhi;
    if (x1 == x2) {
        xlo = x1 - halfWidth;
        xhi = x1 + halfWidth;
        ylo = y1 - beginExt;
        yhi = y2 + endExt;
    } else {
        xlo = x1 - beginExt;
        xhi = x2 + endExt;
        ylo = y1 - halfWidth;
        yhi = y1 + halfWidth;
    }
    // The min and max only put the corners in order. With the ends given high to low the
    // extensions would shorten the box instead of lengthening it, so pieces should run from the
    // lower to the higher coordinate.
    return Rect(std::min(xlo, xhi), std::min(ylo, yhi), std::max(xlo, xhi), std::max(ylo, yhi));
}

// Copies the layer and via rules into arrays indexed by grid z, which is the position in the
// technology's layer list. The grid keeps pointers to the technology and to its layer records, so
// these must stay in place as long as the grid lives.
rtTrGrid::rtTrGrid(const rtTech& t) : tech(&t)
{
    if (TrGridSpare* spare = trGridSpare()) {
        takeSpareBuffer(nodes, spare->nodes);
        takeSpareBuffer(backDir, spare->backDir);
        takeSpareBuffer(srcMark, spare->srcMark);
        takeSpareBuffer(dstMark, spare->dstMark);
        takeSpareBuffer(guideMark, spare->guideMark);
    }
    for (const rtLayer& l : t.m_layers) {
        LayerRules r;
        r.dir = l.m_horizontal ? 1 : 0;
        r.width = l.m_width;
        r.pitch = l.m_pitch;
        r.spacing = l.m_spacing;
        r.eolSpace = l.m_eolSpace;
        r.eolWidth = l.m_eolWidth;
        r.eolWithin = l.m_eolWithin;
        r.minArea = l.m_minArea;
        r.layer = &l;
        layerRules.push_back(r);
    }
    // One entry per pair of neighbouring layers: four layers give three pairs. The empty case is
    // split off because 0 - 1 would wrap to a huge size_t.
    const size_t pairs = t.m_layers.empty() ? 0 : t.m_layers.size() - 1;
    viaRules.resize(pairs);
    for (size_t p = 0; p < pairs; ++p) {
        ViaRules& vr = viaRules[p];
        const rtCut* cut = p < t.m_cuts.size() ? &t.m_cuts[p] : nullptr;
        if (!cut)
            continue;
        // The cut spacing is taken even when the pair has no via. Such a pair skips the shape scan
        // and the assignment of usable below.
        vr.cutSpacing = cut->spacing;
        if (!cut->via)
            continue;
        bool low = false, high = false;
        for (const cdb::via::layerEntry* e = cut->via->layers(); e; e = e->m_next) {
            const Rect& s = e->m_rect;
            if (e->m_layer == t.m_layers[p].m_num) {
                // Several shapes on one layer are merged into their bounding box. This, like the
                // same merge in viaShapes, needs a default Rect whose corners give way to the
                // first real shape.
                vr.bottom = rtTrGrid::Rect(std::min(vr.bottom.x1, s.x1), std::min(vr.bottom.y1, s.y1),
                                           std::max(vr.bottom.x2, s.x2), std::max(vr.bottom.y2, s.y2));
                low = true;
            } else if (e->m_layer == t.m_layers[p + 1].m_num) {
                vr.top = rtTrGrid::Rect(std::min(vr.top.x1, s.x1), std::min(vr.top.y1, s.y1),
                                        std::max(vr.top.x2, s.x2), std::max(vr.top.y2, s.y2));
                high = true;
            } else if (e->m_layer == cut->layer) {
                vr.cuts.push_back(s);
            }
        }
        // A pair counts as usable only with metal on both layers and at least one cut shape; a via
        // that lacks one of the three leaves it false.
        vr.usable = low && high && !vr.cuts.empty();
    }
    fixedAtMinSpacing = t.m_obsMinSpacing;
}

// Offers the five buffers back for the next grid on this thread. If the thread's spare is already
// gone they are just freed with the members.
rtTrGrid::~rtTrGrid()
{
    if (TrGridSpare* spare = trGridSpare()) {
        giveSpareBuffer(nodes, spare->nodes);
        giveSpareBuffer(backDir, spare->backDir);
        giveSpareBuffer(srcMark, spare->srcMark);
        giveSpareBuffer(dstMark, spare->dstMark);
        giveSpareBuffer(guideMark, spare->guideMark);
    }
}

// Frees the calling thread's kept buffers; other threads keep theirs. Swapping with an empty
// vector is needed because clear() would hold on to the capacity.
void rtTrGrid::dropSpare()
{
    if (t_TrSpareGone)
        return;
    if (TrGridSpare* spare = trGridSpare()) {
        std::vector<uint64_t>().swap(spare->nodes);
        std::vector<uint8_t>().swap(spare->backDir);
        std::vector<uint8_t>().swap(spare->srcMark);
        std::vector<uint8_t>().swap(spare->dstMark);
        std::vector<uint8_t>().swap(spare->guideMark);
    }
}

// An edge is stored once, at its lower node, so the three downward directions are turned into the
// upward one of the neighbour: W from (5,3,1) becomes E from (4,3,1). A step down from index 0
// gives -1, so callers test inGrid afterwards.
void rtTrGrid::correct(int& x, int& y, int& z, int& dir)
{
    switch (dir) {
    case W: --x; dir = E; break;
    case S: --y; dir = N; break;
    case D: --z; dir = U; break;
    default: break;
    }
}

// Makes the edge from a node in one direction and returns false when it is refused. Both ends have
// to lie in the grid and within the closed route box, so lines that exist only in the halo get no
// edges.
bool rtTrGrid::addEdge(int x, int y, int z, int dir)
{
    correct(x, y, z, dir);
    if (dir < 0 || dir > 2)
        return false;
    const int x2 = x + (dir == E), y2 = y + (dir == N), z2 = z + (dir == U);
    if (!inGrid(x, y, z) || !inGrid(x2, y2, z2))
        return false;
    const Rect& b = routeBox;
    auto inside = [&](int ix, int iy) {
        return xs[size_t(ix)] >= b.x1 && xs[size_t(ix)] <= b.x2 && ys[size_t(iy)] >= b.y1 && ys[size_t(iy)] <= b.y2;
    };
    if (!inside(x, y) || !inside(x2, y2))
        return false;
    const int ax = xs[size_t(x)], bx = xs[size_t(x2)], ay = ys[size_t(y)], by = ys[size_t(y2)];
    // With noEdgeRuns, planar edges lying along a side of the route box are refused, while edges
    // that merely reach a side stay. At x = b.x1 the N edge is dropped but the E edge leading
    // inwards is kept, unless it lies on the low or high y side itself.
    if (dir != U && noEdgeRuns) {
        if (ax == bx && (ax == b.x1 || ax == b.x2))
            return false;
        if (ay == by && (ay == b.y1 || ay == b.y2))
            return false;
    }
    // The half-open box gives up its high sides. An up edge has both ends at the same x and y, so
    // vias on those sides are refused too; an edge coming from inside and ending on the side
    // remains.
    if (halfOpen && ((ax == b.x2 && bx == b.x2) || (ay == b.y2 && by == b.y2)))
        return false;
    word(x, y, z) |= uint64_t(1) << dir;
    return true;
}

// Flags sit at base + dir in the lower node's word: base 0 is the edge itself, 3 its block and 12
// its grid cost. Only the lower node is checked, so unlike addEdge this can mark a direction in
// which no edge exists.
void rtTrGrid::setEdgeBit(int x, int y, int z, int dir, int base, bool set)
{
    correct(x, y, z, dir);
    if (dir < 0 || dir > 2 || !inGrid(x, y, z))
        return;
    const uint64_t bit = uint64_t(1) << (base + dir);
    uint64_t& w = word(x, y, z);
    w = set ? (w | bit) : (w & ~bit);
}

void rtTrGrid::setBlocked(int x, int y, int z, int dir) { setEdgeBit(x, y, z, dir, 3, true); }
void rtTrGrid::resetBlocked(int x, int y, int z, int dir) { setEdgeBit(x, y, z, dir, 3, false); }
void rtTrGrid::setGridCost(int x, int y, int z, int dir) { setEdgeBit(x, y, z, dir, 12, true); }

// Planar counts for the drc and fixed kinds live in separate fields, so taking back one kind
// leaves the other untouched. An add has to be undone with the sub of the same kind; nodes outside
// the grid and other op values are ignored.
void rtTrGrid::modPlanar(int x, int y, int z, int op)
{
    if (!inGrid(x, y, z))
        return;
    const size_t n = nodeNum(x, y, z);
    switch (op) {
    case drcSub: subToBits(n, drcPlanarShift, 1); break;
    case drcAdd: addToBits(n, drcPlanarShift, 1); break;
    case fixedSub: subToBits(n, fixedPlanarShift, 1); break;
    case fixedAdd: addToBits(n, fixedPlanarShift, 1); break;
    default: break;
    }
}

// The same counting as modPlanar, on the two via fields of the node.
void rtTrGrid::modVia(int x, int y, int z, int op)
{
    if (!inGrid(x, y, z))
        return;
    const size_t n = nodeNum(x, y, z);
    switch (op) {
    case drcSub: subToBits(n, drcViaShift, 1); break;
    case drcAdd: addToBits(n, drcViaShift, 1); break;
    case fixedSub: subToBits(n, fixedViaShift, 1); break;
    case fixedAdd: addToBits(n, fixedViaShift, 1); break;
    default: break;
    }
}

// Each count is an 8-bit field of the node's word and stops at 255, because a carry would spill
// into the field above it. For example 250 + 10 stays at 255, and subtracting 10 again then gives
// 245, not 250.
void rtTrGrid::addToBits(size_t node, int shift, unsigned amount)
{
    uint64_t& w = nodes[node];
    const unsigned v = std::min(bits(w, shift) + std::min(amount, 255u), 255u);
    w = (w & ~(uint64_t(0xFF) << shift)) | (uint64_t(v) << shift);
}

// Stops at zero, so 3 - 5 gives 0; a borrow would otherwise wrap the field to a high count.
void rtTrGrid::subToBits(size_t node, int shift, unsigned amount)
{
    uint64_t& w = nodes[node];
    const unsigned b = bits(w, shift);
    const unsigned v = amount >= b ? 0u : b - amount;
    w = (w & ~(uint64_t(0xFF) << shift)) | (uint64_t(v) << shift);
}

// Gives the inclusive range of grid lines within the closed rectangle. With xs 0, 100, 200, 300 a
// span of 50 to 200 gives 1 to 2. A span of 110 to 190 holds no line and gives 2 to 1, so a low
// index above the high one means empty. The lines must be ascending.
void rtTrGrid::idxBox(const Rect& r, int& xlo, int& ylo, int& xhi, int& yhi) const
{
    xlo = int(std::lower_bound(xs.begin(), xs.end(), r.x1) - xs.begin());
    xhi = int(std::upper_bound(xs.begin(), xs.end(), r.x2) - xs.begin()) - 1;
    ylo = int(std::lower_bound(ys.begin(), ys.end(), r.y1) - ys.begin());
    yhi = int(std::upper_bound(ys.begin(), ys.end(), r.y2) - ys.begin()) - 1;
}

// Finds the first entry of the net, or -1. After splitParts one net may own several entries, and
// the appended ones are not reached this way.
int rtTrGrid::netIndex(const cdb::net* net) const
{
    for (size_t i = 0; i < nets.size(); ++i)
        if (nets[i].net == net)
            return int(i);
    return -1;
}

int rtTrGrid::widthOf(int z) const
{
    if (z < 0 || z >= nz())
        return 1;
    return std::max(layerRules[size_t(z)].width, 1);
}

// Needs xs, ys and layerRules in their final form, as they fix the size and numbering of the
// nodes. Node words are zeroed, which drops earlier edges, flags and counts. Layer heights add up
// four pitches each: pitches 100 and 200 give zs 400 and 1200.
void rtTrGrid::initNodes()
{
    horizontal.assign(layerRules.size(), false);
    zs.assign(layerRules.size(), 0);
    int sum = 0;
    for (size_t z = 0; z < layerRules.size(); ++z) {
        horizontal[z] = layerRules[z].dir == 1;
        sum += 4 * layerRules[z].pitch;
        zs[z] = sum;
    }
    nodes.assign(size_t(uint64_t(xs.size()) * uint64_t(ys.size()) * uint64_t(layerRules.size())), 0);
}

int rtTrGrid::gridValue() const { return std::max(tech ? tech->m_grid : 1, 1); }

// Places the via's shapes at a point and merges them by layer. bottom and top are written only
// when the via has metal there, so callers pass in fresh rectangles, and cuts is appended to
// without being cleared. For the topmost layer there is no upper or cut layer to match.
void rtTrGrid::viaShapes(const cdb::via* via, int z, const cdb::Point& at, Rect& bottom, Rect& top,
                         std::vector<Rect>* cuts) const
{
    if (!via || z < 0 || z >= nz())
        return;
    const short lowNum = tech->m_layers[size_t(z)].m_num;
    const short highNum = z + 1 < nz() ? tech->m_layers[size_t(z) + 1].m_num : short(-1);
    const short cutNum = size_t(z) < tech->m_cuts.size() && z + 1 < nz() ? tech->m_cuts[size_t(z)].layer : short(-1);
    Rect lo, hi;
    for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next) {
        const Rect s(e->m_rect.x1 + at.x, e->m_rect.y1 + at.y, e->m_rect.x2 + at.x, e->m_rect.y2 + at.y);
        Rect* into = e->m_layer == lowNum ? &lo : (highNum >= 0 && e->m_layer == highNum) ? &hi : nullptr;
        if (into) {
            *into = Rect(std::min(into->x1, s.x1), std::min(into->y1, s.y1), std::max(into->x2, s.x2),
                         std::max(into->y2, s.y2));
        } else if (cuts && cutNum >= 0 && e->m_layer == cutNum) {
            cuts->push_back(s);
        }
    }
    if (!lo.isEmpty())
        bottom = lo;
    if (!hi.isEmpty())
        top = hi;
}

// Writes the grid as text, with layers numbered base + 2 * z, so z 3 with base 2 prints as 8. Node
// words are printed in hex and only when not zero.
void rtTrGrid::dump(FILE* f, int base) const
{
    auto name = [](const Net& n) { return n.net && n.net->name() ? n.net->name() : "?"; };
    std::fprintf(f, "routeBox %d %d %d %d\n", routeBox.x1, routeBox.y1, routeBox.x2, routeBox.y2);
    std::fprintf(f, "extBox %d %d %d %d\n", extBox.x1, extBox.y1, extBox.x2, extBox.y2);
    for (const Net& n : nets) {
        std::fprintf(f, "net %s ext %zu route %zu pins %zu\n", name(n),
                     n.extSegs.size() + n.extVias.size() + n.extPatches.size(),
                     n.segs.size() + n.vias.size() + n.patches.size(), n.aps.size());
        for (const rtPoint3& p : n.aps)
            std::fprintf(f, "ap %d %d %d 0\n", p.x, p.y, base + 2 * p.z);
    }
    auto figs = [&](const char* word, const std::vector<Seg>& segs, const std::vector<Via>& vias,
                    const std::vector<Patch>& patches) {
        for (const Seg& s : segs) {
            const Rect b = s.box();
            std::fprintf(f, "fig seg %s %d %d %d %d %d box %d %d %d %d\n", word, base + 2 * s.z, s.x1, s.y1, s.x2,
                         s.y2, b.x1, b.y1, b.x2, b.y2);
        }
        for (const Via& v : vias)
            std::fprintf(f, "fig via %s %d %d %d\n", word, base + 2 * v.z, v.x, v.y);
        for (const Patch& p : patches)
            std::fprintf(f, "fig patch %s %d %d %d %d %d\n", word, base + 2 * p.first, p.second.x1, p.second.y1,
                         p.second.x2, p.second.y2);
    };
    for (const Net& n : nets) {
        std::fprintf(f, "fignet %s\n", name(n));
        figs("ext", n.extSegs, n.extVias, n.extPatches);
        figs("route", n.segs, n.vias, n.patches);
    }
    std::fprintf(f, "dims %d %d %d\n", nx(), ny(), nz());
    std::fputs("x", f);
    for (int x : xs)
        std::fprintf(f, " %d", x);
    std::fputs("\ny", f);
    for (int y : ys)
        std::fprintf(f, " %d", y);
    std::fputs("\nz", f);
    for (int z = 0; z < nz(); ++z)
        std::fprintf(f, " %d:%d", base + 2 * z, size_t(z) < horizontal.size() && horizontal[size_t(z)] ? 1 : 0);
    std::fputs("\n", f);
    // The node array matches the line counts only once initNodes has run for the present lines.
    // Otherwise indexing by nodeNum would leave the array, so the dump ends here.
    if (nodes.size() != uint64_t(nx()) * uint64_t(ny()) * uint64_t(nz()))
        return;
    for (int z = 0; z < nz(); ++z)
        for (int y = 0; y < ny(); ++y)
            for (int x = 0; x < nx(); ++x)
                if (const uint64_t w = nodes[nodeNum(x, y, z)])
                    std::fprintf(f, "n %d %d %d %llx\n", x, y, z, static_cast<unsigned long long>(w));
}
