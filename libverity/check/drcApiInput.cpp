// Layer input: reading a drawn layer of the session's cell view, optionally
// through its instance hierarchy, into a new derived layer.

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db_Array.h"
#include "db_CellView.h"
#include "db_Ellipse.h"
#include "db_Inst.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Mpp.h"
#include "db_Path.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "drcApi.h"
#include "drcApiSupport.h"
#include "drcLayerRead.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_Parallel.h"
#include "geom_PolygonReporter.h"
#include "geom_ShapeDedup.h"
#include "kiv_exception.h"
#include "kiv_tsan.h"

thread_local drcFlatContext* t_flat = nullptr;

namespace {

constexpr short kMppLayer = 4078;
constexpr short kViaLayer = 4093;
constexpr short kInstLayer = 4094;
constexpr unsigned kWorkerPoints = 8192;
constexpr int kWorkerStack = 8 * 1024 * 1024;
constexpr int kThreadedPlacements = 64;
// Fewer figures than this in an lpp are read on the host's thread alone.
constexpr std::size_t kThreadedFigures = 4096;
// Deeper than any real design: a hierarchy that places itself is refused
// here rather than by running out of stack.
constexpr int kMaxHierLevel = 1000;

// The reading context of the calling thread, as references.
struct contextRefs {
    int& id;
    int& hierLevel;
    geom_ShapeDedup*& dedup;
    cdb::Point*& points;
    unsigned& capacity;
};
contextRefs context()
{
    if (drcFlatContext* c = t_flat)
        return {c->id, c->hierLevel, c->dedup, c->points, c->capacity};
    return {g_id, g_hierLevel, g_dedup, g_ptlist, g_ptsize};
}

// Grows the calling thread's point buffer to exactly n points when smaller.
cdb::Point* pointsFor(unsigned n)
{
    contextRefs c = context();
    if (c.capacity < n) {
        if (t_flat) {
            delete[] c.points;
            c.points = nullptr;
            c.points = new cdb::Point[n]();
            c.capacity = n;
        } else {
            allocPoints(n);
        }
    }
    return c.points;
}

int truncated(double v)
{
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int(v);
}

int clamped(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A box without width or height, a single point or empty, holds no area:
// the shape would vanish in the engine's merge without a word.
bool zeroArea(const cdb::Rect& b)
{
    return b.isEmpty() || b.x1 == b.x2 || b.y1 == b.y2;
}

// Where a shape without area is: its box's low corner, else (an empty box)
// its first point, else the origin.
cdb::Point zeroAreaPlace(cdb::dbObj* obj, const cdb::Rect& box)
{
    if (!box.isEmpty())
        return cdb::Point(box.x1, box.y1);
    if (obj->nPoints() == 0)
        return cdb::Point(0, 0);
    // ptlist() is a copy the caller frees.
    std::unique_ptr<cdb::Point[]> pts(obj->ptlist());
    return pts ? pts[0] : cdb::Point(0, 0);
}

// Scratch coordinates of the shape being converted, per thread.
thread_local std::vector<int> t_xs, t_ys;

// Steps 4 and 5 of shape conversion: the duplicate test and the adding.
void addRing(geom_EdgeLayer& layer, const int* xs, const int* ys, unsigned n, const char* netName, bool rect)
{
    contextRefs c = context();
    if (!netName && c.dedup) {
        uint64_t h = geom_ShapeDedup::hash(xs, ys, n);
        if (t_flat) {
            t_flat->hashes.resize(size_t(c.id) + 1);
            t_flat->hashes[size_t(c.id)] = h;
        }
        if (c.dedup->seen(h, xs, ys, n)) {
            ++c.id;
            return;
        }
    }
    int id = c.id;
    if (netName) {
        auto* net = new geom_Net(id);
        net->setName(netName);
        layer.addPartToNet(id, net);
        net->addPart(id);
    }
    if (rect)
        layer.AddRect(xs[0], ys[0], xs[2], ys[2], id);
    else
        layer.AddPolygon(xs, ys, n, id);
    ++c.id;
}

void addBox(geom_EdgeLayer& layer, const cdb::Rect& box, const cdb::transform& t, const char* netName)
{
    cdb::Point a = drcMap(t, box.x1, box.y1);
    cdb::Point b = drcMap(t, box.x2, box.y2);
    int x1 = std::min(a.x, b.x), x2 = std::max(a.x, b.x);
    int y1 = std::min(a.y, b.y), y2 = std::max(a.y, b.y);
    const int xs[4] = {x1, x2, x2, x1};
    const int ys[4] = {y1, y1, y2, y2};
    addRing(layer, xs, ys, 4, netName, true);
}

// Maps n points, compresses them and adds what remains; false when nothing
// with area remains (fewer than three points), which with `needArea` is
// then not added at all.
bool addPoints(geom_EdgeLayer& layer, const cdb::Point* pts, unsigned n, const cdb::transform& t,
               const char* netName, bool needArea = false)
{
    t_xs.resize(n);
    t_ys.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        cdb::Point p = drcMap(t, pts[i].x, pts[i].y);
        t_xs[i] = p.x;
        t_ys[i] = p.y;
    }
    cdb::compressPoints(t_xs.data(), t_ys.data(), n, true);
    if (n == 0 || (needArea && n < 3))
        return n >= 3;
    addRing(layer, t_xs.data(), t_ys.data(), n, netName, false);
    return n >= 3;
}

void zeroAreaMessage(cdb::dbObj* obj, cdb::lpp* lpp, const cdb::Point& at)
{
    flMsg(false, "Skipping shape type %s on layer %s purpose %s with zero area at (%d %d)!\n", obj->objName(),
          lpp->m_layerName ? lpp->m_layerName : "", lpp->m_purpose ? lpp->m_purpose : "", at.x, at.y);
}

// Reads one live figure of lpp through transform t into layer.
void readFigure(geom_EdgeLayer& layer, cdb::lpp* lpp, cdb::dbObj* obj, const cdb::transform& t)
{
    int type = obj->objType();
    cdb::Rect box = obj->bBox();
    if (type != 6 && zeroArea(box)) {
        zeroAreaMessage(obj, lpp, zeroAreaPlace(obj, box));
        return;
    }
    const char* netName = context().hierLevel == 0 ? obj->getNetName() : nullptr;
    switch (type) {
    case 5:
    case 16:
    case 17:
        addBox(layer, box, t, netName);
        break;
    case 8: {
        auto* p = static_cast<cdb::path*>(obj);
        if (p->width() <= 0)
            break;
        unsigned n = p->nPoints();
        if (n < 2) {
            // ptlist() is a copy the caller frees.
            std::unique_ptr<cdb::Point[]> pts(p->ptlist());
            flMsg(false, "Skipping path with %d %s at (%d %d)!\n", int(n), n == 1 ? "vertex" : "vertices",
                  n && pts ? pts[0].x : 0, n && pts ? pts[0].y : 0);
            break;
        }
        std::unique_ptr<cdb::Point[]> outline(p->createPolygon(nullptr, n, false));
        if (outline)
            addPoints(layer, outline.get(), n, t, netName);
        break;
    }
    case 9: {
        unsigned n = obj->nPoints();
        std::unique_ptr<cdb::Point[]> owned(obj->ptlist());
        const cdb::Point* src = owned.get();
        if (n < 3) {
            flMsg(false, "Skipping polygon with %d %s at (%d %d)!\n", int(n), n == 1 ? "vertex" : "vertices",
                  n && src ? src[0].x : 0, n && src ? src[0].y : 0);
            break;
        }
        cdb::Point* pts = pointsFor(n);
        std::memcpy(pts, src, n * sizeof(cdb::Point));
        // Points on one slanted line: a box with area, none inside.
        if (!addPoints(layer, pts, n, t, netName, true))
            zeroAreaMessage(obj, lpp, src[0]);
        break;
    }
    case 18: {
        auto* e = static_cast<cdb::ellipse*>(obj);
        unsigned n = e->nPoints();
        if (n == 0) {
            n = 256;
            // Database writes stay on the host's thread.
            if (t_flat)
                t_flat->chordless.push_back(e);
            else
                e->setNumPoints(n);
        }
        cdb::Point* pts = pointsFor(n);
        e->createPolygon(pts, n);
        addPoints(layer, pts, n, t, netName);
        break;
    }
    case 6:
    case 10:
    case 20:
        break;
    default:
        flMsg(true, "Object %s not supported in boolean ops yet!\n", obj->objName());
        break;
    }
}

// A figure the threaded read takes: a box or a polygon of three points or
// more, with area and (at the top level) without a net, which readFigure
// would add without a word unless compression leaves fewer than three
// points.
bool readsPlain(cdb::dbObj* obj, bool named)
{
    const int type = obj->objType();
    if (type != 5 && type != 16 && type != 17 && type != 9)
        return false;
    if (zeroArea(obj->bBox()) || (named && obj->getNetName()))
        return false;
    return type != 9 || obj->nPoints() >= 3;
}

// Reads figures (all live, in tree order) that are all plain as readFigure
// would, one after another: a block at a time, the figures are mapped,
// compressed and hashed, the duplicate filter asked and the rings numbered
// and stored on the threads; the messages stay on this thread. False, with
// nothing read, when a figure is not plain. (A block keeps its staged points
// small beside the layer they go into.)
bool readFiguresThreaded(geom_EdgeLayer& layer, cdb::lpp* lpp, const std::vector<cdb::dbObj*>& figures,
                         const cdb::transform& t, int threads)
{
    constexpr std::size_t kBlock = std::size_t(1) << 16, kBlockPoints = std::size_t(1) << 22;
    const std::size_t n = figures.size();
    const bool named = context().hierLevel == 0;
    // The most points each figure gives (compression only removes some).
    prism_detail::FillVector<unsigned> most(n);
    std::atomic<bool> plain{true};
    // The figures lie all over the heap, in no order the tree keeps: each
    // one's first look waits for memory unless it was asked for ahead.
    constexpr std::size_t kAhead = 16;
    auto lookAhead = [&](std::size_t k) {
        if (k + kAhead < n)
            __builtin_prefetch(figures[k + kAhead]);
    };
    prism_detail::parallelFor(n, threads, [&](std::size_t k) {
        if (!plain.load(std::memory_order_relaxed))
            return;
        lookAhead(k);
        cdb::dbObj* obj = figures[k];
        if (!readsPlain(obj, named)) {
            plain.store(false, std::memory_order_relaxed);
            return;
        }
        most[k] = obj->objType() == 9 ? obj->nPoints() : 4;
    }, 1024);
    if (!plain.load())
        return false;
    // The most points of all the figures. The caller's room holds four a
    // figure; polygons with more take room for all of them with the first
    // block, so that the layer is not copied to a larger block halfway
    // through (a million octagons copied four million points). The room is
    // taken with the first block, not before it, so that the heap hands out
    // its blocks in the same order as when the caller's room suffices. Never
    // beyond what a layer can index: past that, appendRings refuses the
    // layer in its own words.
    std::size_t mostPoints = 0;
    for (std::size_t k = 0; k < n; ++k)
        mostPoints += most[k];
    mostPoints = std::min<std::size_t>(mostPoints, INT_MAX);
    contextRefs c = context();
    prism_detail::FillVector<std::size_t> at;
    prism_detail::FillVector<unsigned> counts;
    prism_detail::FillVector<uint64_t> hashes;
    prism_detail::FillVector<int> xs, ys;
    std::vector<unsigned char> dup;
    std::vector<int> parts;
    std::vector<unsigned> from, kept;
    for (std::size_t b0 = 0, m = 0; b0 < n; b0 += m) {
        // A block ends at kBlock figures or kBlockPoints points (a figure
        // at least), so large polygons do not stage a second layer.
        m = 0;
        for (std::size_t points = 0; b0 + m < n && m < kBlock; ++m) {
            points += most[b0 + m];
            if (m > 0 && points > kBlockPoints)
                break;
        }
        at.resize(m + 1);
        at[0] = 0;
        for (std::size_t k = 0; k < m; ++k)
            at[k + 1] = at[k] + most[b0 + k];
        xs.resize(at[m]);
        ys.resize(at[m]);
        counts.resize(m);
        hashes.resize(m);
        prism_detail::parallelFor(m, threads, [&](std::size_t k) {
            lookAhead(b0 + k);
            cdb::dbObj* obj = figures[b0 + k];
            int* kx = &xs[at[k]];
            int* ky = &ys[at[k]];
            unsigned count = 4;
            if (obj->objType() == 9) {
                // ptlist() is a copy the caller frees.
                const std::unique_ptr<cdb::Point[]> pts(obj->ptlist());
                count = most[b0 + k];
                for (unsigned i = 0; i < count; ++i) {
                    const cdb::Point p = drcMap(t, pts[i].x, pts[i].y);
                    kx[i] = p.x;
                    ky[i] = p.y;
                }
                cdb::compressPoints(kx, ky, count, true);
                if (count < 3)
                    count = 0;
            } else {
                const cdb::Rect box = obj->bBox();
                const cdb::Point a = drcMap(t, box.x1, box.y1), b = drcMap(t, box.x2, box.y2);
                const int x1 = std::min(a.x, b.x), x2 = std::max(a.x, b.x);
                const int y1 = std::min(a.y, b.y), y2 = std::max(a.y, b.y);
                kx[0] = x1, kx[1] = x2, kx[2] = x2, kx[3] = x1;
                ky[0] = y1, ky[1] = y1, ky[2] = y2, ky[3] = y2;
            }
            counts[k] = count;
            hashes[k] = geom_ShapeDedup::hash(kx, ky, count);
        }, 256);
        // A polygon left without area is told about, in figure order, and
        // takes no id; the rings left close up.
        std::size_t rings = 0;
        for (std::size_t k = 0; k < m; ++k) {
            if (counts[k] == 0) {
                cdb::dbObj* obj = figures[b0 + k];
                const std::unique_ptr<cdb::Point[]> pts(obj->ptlist());
                zeroAreaMessage(obj, lpp, pts[0]);
                continue;
            }
            if (rings != k) {
                at[rings] = at[k];
                counts[rings] = counts[k];
                hashes[rings] = hashes[k];
            }
            ++rings;
        }
        dup.assign(rings, 0);
        if (c.dedup)
            c.dedup->seenBatch(hashes.data(), xs.data(), ys.data(), at.data(), counts.data(), rings, dup.data(),
                               threads);
        // The rings left, added at once as one by one.
        parts.clear();
        from.clear();
        kept.clear();
        for (std::size_t r = 0; r < rings; ++r)
            if (!dup[r]) {
                parts.push_back(c.id + int(r));
                from.push_back(unsigned(r));
                kept.push_back(counts[r]);
            }
        if (b0 == 0)
            layer.expectMore(n, mostPoints);
        layer.appendRings(parts.size(), parts.data(), kept.data(), threads, [&](std::size_t r, int* rx, int* ry) {
            const std::size_t k = at[from[r]];
            std::copy_n(&xs[k], counts[from[r]], rx);
            std::copy_n(&ys[k], counts[from[r]], ry);
        });
        c.id += int(rings);
    }
    return true;
}

// Reads the figures of one lpp through transform t into layer. On the
// host's thread with check threads, a large lpp of plain figures is read on
// them; anything else figure by figure.
void readLpp(geom_EdgeLayer& layer, cdb::lpp* lpp, const cdb::transform& t)
{
    const int threads = geom_Boolean::checkThreads();
    // One thread takes the batch too when the lpp is large: asked one figure
    // at a time, the duplicate filter jumps across one map of the whole
    // layer, which outgrows the cache; a batch is asked shard by shard.
    const std::size_t count = std::size_t(std::max(0, lpp->m_count));
    if (!t_flat && (threads >= 2 || count >= kThreadedFigures)) {
        // Room at once on any thread count: grown block by block, the layer
        // is copied at every doubling, and each old block unmapped costs
        // every thread's processor a flush.
        layer.expectMore(count, 4 * count);
        std::vector<cdb::dbObj*> figures;
        figures.reserve(count);
        if (context().dedup)
            context().dedup->expect(count, threads);
        cdb::kdtree::iterator it(lpp->m_tree);
        while (cdb::dbObj* obj = it.next())
            if (!obj->isDead())
                figures.push_back(obj);
        if (figures.size() >= kThreadedFigures && readFiguresThreaded(layer, lpp, figures, t, threads))
            return;
        for (cdb::dbObj* obj : figures)
            readFigure(layer, lpp, obj, t);
        return;
    }
    // Room for the figures (as boxes) at once: a large layer grown figure by
    // figure is copied and paged in again at every doubling. (The duplicate
    // filter grows as it goes: sized for the whole layer at once, every
    // look-up misses the cache from the first.)
    const std::size_t figures = std::size_t(std::max(0, lpp->m_count));
    layer.expectMore(figures, 4 * figures);
    cdb::kdtree::iterator it(lpp->m_tree);
    while (cdb::dbObj* obj = it.next())
        if (!obj->isDead())
            readFigure(layer, lpp, obj, t);
}

} // namespace

void flMsg(bool isError, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (drcFlatContext* c = t_flat) {
        c->messages.emplace_back(isError, text);
        return;
    }
    if (isError)
        db::error("%s", text);
    else
        db::warnNoPrompt("%s", text);
}

cdb::Point drcMap(const cdb::transform& t, int x, int y)
{
    if (t.identity)
        return cdb::Point(x, y);
    return cdb::Point(truncated(t.m0 * x + t.m2 * y + t.tx), truncated(t.m1 * x + t.m3 * y + t.ty));
}

void addShapes(geom_EdgeLayer& layer, cdb::lpp* lpp, cdb::transform t)
{
    if (lpp)
        readLpp(layer, lpp, t);
}

void addMPPShapes(cdb::cellView* cv, geom_EdgeLayer& layer, short layerNum, cdb::transform t)
{
    cdb::lpp* lpp = cv ? cv->getLpp(kMppLayer) : nullptr;
    if (layerNum < 0 || !lpp)
        return;
    double mfg = cv->lib() && cv->lib()->tech() ? cv->lib()->tech()->m_mfgGrid : 0.0;
    int grid = int(std::llround(cv->m_dbuPerUU * mfg));
    cdb::kdtree::iterator it(lpp->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        if (obj->isDead() || obj->objType() != 20)
            continue;
        const char* netName = context().hierLevel == 0 ? obj->getNetName() : nullptr;
        std::unique_ptr<cdb::mpp::partShapes> parts(static_cast<cdb::mpp*>(obj)->createPolygons(grid, grid));
        if (!parts)
            continue;
        for (const auto& [poly, partLayer] : *parts) {
            if (partLayer != layerNum || poly.isEmpty())
                continue;
            unsigned n = unsigned(poly.size());
            cdb::Point* pts = pointsFor(n);
            for (unsigned i = 0; i < n; ++i)
                pts[i] = cdb::Point(poly[int(i)].x(), poly[int(i)].y());
            addPoints(layer, pts, n, t, netName);
        }
    }
}

void addViaInstShapes(cdb::cellView* cv, geom_EdgeLayer& layer, short layerNum, cdb::transform t)
{
    cdb::lpp* lpp = cv ? cv->getLpp(kViaLayer) : nullptr;
    if (layerNum < 0 || !lpp)
        return;
    cdb::kdtree::iterator it(lpp->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        if (obj->isDead() || obj->objType() != 10)
            continue;
        auto* vi = static_cast<cdb::viaInst*>(obj);
        const char* netName = context().hierLevel == 0 ? obj->getNetName() : nullptr;
        const cdb::via* v = vi->getVia();
        if (!v)
            continue;
        for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
            if (e->m_layer != layerNum)
                continue;
            cdb::Rect r = e->m_rect;
            cdb::Rect moved(r.x1 + vi->origin().x, r.y1 + vi->origin().y, r.x2 + vi->origin().x,
                            r.y2 + vi->origin().y);
            cdb::Point a = drcMap(t, moved.x1, moved.y1);
            cdb::Point b = drcMap(t, moved.x2, moved.y2);
            if (a.x == b.x || a.y == b.y) {
                flMsg(true, "Skip via shape with zero width/height\n");
                continue;
            }
            addBox(layer, moved, t, netName);
        }
    }
}

namespace {

// The placements of a cell view's instances and arrays, in index order,
// arrays element by element, row by row. Kept as the objects and a running
// count of their elements, never expanded: a large array costs no memory.
class placementList {
public:
    placementList(cdb::cellView* cv, const cdb::transform& parent) : m_parent(parent)
    {
        cdb::lpp* insts = cv->getLpp(kInstLayer);
        if (!insts)
            return;
        cdb::kdtree::iterator it(insts->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            int type = obj->objType();
            if (obj->isDead() || (type != 4 && type != 7))
                continue;
            auto* in = static_cast<cdb::inst*>(obj);
            uint64_t n = type == 4 ? 1 : uint64_t(in->numRows()) * in->numCols();
            if (n == 0)
                continue;
            m_insts.push_back(in);
            m_ends.push_back(size() + n);
        }
    }
    uint64_t size() const { return m_ends.empty() ? 0 : m_ends.back(); }

    // Placement k: its instance and its transform to the top.
    std::pair<cdb::inst*, cdb::transform> at(uint64_t k) const
    {
        size_t i = size_t(std::upper_bound(m_ends.begin(), m_ends.end(), k) - m_ends.begin());
        cdb::inst* in = m_insts[i];
        if (in->objType() == 4)
            return {in, m_parent.compose(in->placement())};
        uint64_t e = k - (i ? m_ends[i - 1] : 0);
        auto* a = static_cast<cdb::array*>(in);
        const int64_t r = int64_t(e / a->numCols()), c = int64_t(e % a->numCols());
        // Summed in 64 bits and held at the coordinate limits, as the
        // database does for the array's box: large steps cannot wrap.
        cdb::Point origin(clamped(a->origin().x + r * a->rowXSpacing() + c * a->colXSpacing()),
                          clamped(a->origin().y + r * a->rowYSpacing() + c * a->colYSpacing()));
        return {in, m_parent.compose(cdb::transform(a->orient(), double(a->mag()), origin))};
    }

private:
    cdb::transform m_parent;
    std::vector<cdb::inst*> m_insts;
    std::vector<uint64_t> m_ends;
};

// Reads a master placed by t (the placement's own transform).
void readMaster(geom_EdgeLayer& layer, short layerNum, cdb::inst* in, cdb::transform& t)
{
    cdb::cellView* master = in->isBound() ? in->master() : nullptr;
    if (!master)
        return;
    contextRefs c = context();
    if (c.hierLevel >= kMaxHierLevel)
        kivThrow("Instance hierarchy deeper than 1000 levels: does a cell place itself?", "drcApi", __LINE__);
    ++c.hierLevel;
    if (layerNum >= 0)
        addShapes(layer, master->getLpp(layerNum), t);
    if (master->getLpp(kMppLayer))
        addMPPShapes(master, layer, layerNum, t);
    if (master->getLpp(kViaLayer))
        addViaInstShapes(master, layer, layerNum, t);
    placementList children(master, t);
    for (uint64_t k = 0; k < children.size(); ++k) {
        auto [child, childT] = children.at(k);
        readMaster(layer, layerNum, child, childT);
    }
    --context().hierLevel;
}

enum class readMode { shapes, raw, edges };

// One job of readThreaded: placements [from, to) into the job's own layer.
// Qt's pool hands the task to a pool thread and reports its end to the wait
// through Qt's own lock, which ThreadSanitizer cannot see (Qt is not built
// with it): the hand-over is marked on the task, a release before the start
// and an acquire before run() reads it, and the end on the job's context,
// a release as the job ends and an acquire after the wait.
class flatJobTask : public QRunnable {
public:
    flatJobTask(drcFlatContext* job, uint64_t from, uint64_t to, short layerNum, const placementList& placements)
        : m_job(job), m_from(from), m_to(to), m_layerNum(layerNum), m_placements(placements)
    {
    }
    void run() override
    {
        KIV_HANDOFF_ACQUIRE(this);
        drcFlatContext* job = m_job;
        t_flat = job;
        // Nothing may leave a pool thread, a failed allocation of the
        // buffer or the filter included: the host rethrows the job's error.
        try {
            job->points = new cdb::Point[kWorkerPoints]();
            job->capacity = kWorkerPoints;
            geom_ShapeDedup filter(job->layer);
            job->dedup = &filter;
            for (uint64_t k = m_from; k < m_to; ++k) {
                auto [in, t] = m_placements.at(k);
                processInst(*job->layer, m_layerNum, in, t);
            }
        } catch (...) {
            job->error = std::current_exception();
        }
        job->dedup = nullptr;
        delete[] job->points;
        job->points = nullptr;
        t_flat = nullptr;
        KIV_HANDOFF_RELEASE(job);
    }

private:
    drcFlatContext* m_job;
    uint64_t m_from, m_to;
    short m_layerNum;
    const placementList& m_placements;
};

// Reads the placements on worker threads, each job into its own layer, and
// copies the jobs' rings into layer in job order on the host's thread.
void readThreaded(geom_EdgeLayer& layer, short layerNum,
                  const placementList& placements, int threads)
{
    // Workers only read the database: every index is built first.
    g_cv->dbPrepareSearch();
    const uint64_t P = placements.size();
    const size_t J = size_t(std::min<uint64_t>(uint64_t(4) * uint64_t(threads), P));
    std::vector<drcFlatContext> jobs(J);
    std::vector<std::unique_ptr<geom_EdgeLayer>> layers(J);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    pool.setStackSize(kWorkerStack);
    for (size_t i = 0; i < J; ++i) {
        layers[i] = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
        layers[i]->layer = layerNum;
        drcFlatContext* job = &jobs[i];
        job->layer = layers[i].get();
        uint64_t from = i * P / J, to = (i + 1) * P / J;
        auto task = std::make_unique<flatJobTask>(job, from, to, layerNum, placements);
        KIV_HANDOFF_RELEASE(task.get());
        pool.start(task.get());
        task.release();
    }
    pool.waitForDone();
    for (drcFlatContext& job : jobs)
        KIV_HANDOFF_ACQUIRE(&job);

    // Only the first job's exception reaches the caller; the others are
    // freed here (the system's own exceptions travel as pointers).
    bool first = true;
    for (drcFlatContext& job : jobs) {
        if (!job.error)
            continue;
        if (first) {
            first = false;
            continue;
        }
        try {
            std::rethrow_exception(job.error);
        } catch (kivException* e) {
            delete e;
        } catch (...) {
        }
        job.error = nullptr;
    }

    for (drcFlatContext& job : jobs) {
        for (const auto& [isError, text] : job.messages) {
            if (isError)
                db::error("%s", text.c_str());
            else
                db::warnNoPrompt("%s", text.c_str());
        }
        for (cdb::ellipse* e : job.chordless)
            e->setNumPoints(256);
        if (job.error)
            std::rethrow_exception(job.error);
        const geom_EdgeLayer& from = *job.layer;
        bool skip = false;
        int previous = -1;
        for (const geom_EdgeLayer::Ring& r : from.rings()) {
            unsigned n = r.last - r.first + 1;
            if (r.part != previous) {
                const int* xs = &from.x[r.first];
                const int* ys = &from.y[r.first];
                // Points are copied unchanged, so the job's hash holds here too.
                skip = g_dedup && (size_t(r.part) < job.hashes.size()
                                       ? g_dedup->seen(job.hashes[size_t(r.part)], xs, ys, n)
                                       : g_dedup->seen(xs, ys, n));
                previous = r.part;
            }
            if (skip)
                continue;
            layer.StartPoly(r.part + g_id);
            for (unsigned i = r.first; i <= r.last; ++i)
                layer.AddPoint(from.x[i], from.y[i]);
        }
        g_id += job.id;
    }
}

drcEdgeFile* readLayer(readMode mode, const char* opName, const char* layerName, const char* purpose, bool hier,
                       bool verbose)
{
    drcOperation op(opName);
    if (!g_cv || !g_workspace) {
        drcPyError("Missing geomBegin() or invalid cellView!");
        return nullptr;
    }
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        g_hierLevel = 0;
        const int startId = g_id;
        QCoreApplication::processEvents();
        cdb::techFile* tech = g_cv->lib() ? g_cv->lib()->tech() : nullptr;
        short layerNum = tech && layerName && purpose ? tech->getLayerNum(layerName, purpose, true) : short(-1);
        cdb::lpp* lpp = layerNum >= 0 ? g_cv->getLpp(layerNum) : nullptr;

        auto raw = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
        raw->layer = layerNum;
        {
            std::unique_ptr<geom_ShapeDedupScope> filter;
            if (mode == readMode::shapes)
                filter = std::make_unique<geom_ShapeDedupScope>(raw.get());
            cdb::transform identity;
            addShapes(*raw, lpp, identity);
            if (g_cv->getLpp(kMppLayer))
                addMPPShapes(g_cv, *raw, layerNum, identity);
            if (g_cv->getLpp(kViaLayer))
                addViaInstShapes(g_cv, *raw, layerNum, identity);
            if (hier) {
                placementList placements(g_cv, identity);
                int threads = geom_Boolean::checkThreads();
                if (mode == readMode::shapes && threads >= 2 && placements.size() >= uint64_t(kThreadedPlacements))
                    readThreaded(*raw, layerNum, placements, threads);
                else
                    for (uint64_t k = 0; k < placements.size(); ++k) {
                        auto [in, t] = placements.at(k);
                        processInst(*raw, layerNum, in, t);
                    }
            }
        }

        if (mode == readMode::raw) {
            auto* result = new drcEdgeFile(uniqueName(), efPolygons);
            g_edgeFiles.push_back(result);
            result->setMerged(false);
            geom_EdgeLayer* stored = raw.release();
            const int shapes = int(stored->numPolys);
            // Read layers wait in their files for the operations that load them.
            result->spill(stored);
            if (verbose && shapes > 0)
                db::info("Read %d shapes from layer %s %s\n", shapes, layerName, purpose);
            return result;
        }
        geom_PolygonReporter collector(-1, true, 0, false);
        if (mode == readMode::shapes) {
            drcTiming::PhaseTimer timer(drcTiming::merge);
            g_workspace->MergeStrips(raw.get(), &collector, true);
        } else {
            g_workspace->Merge(raw.get(), &collector, true, nullptr);
        }
        // The file is named before the collector hands its layer over: a
        // name that cannot be made then leaves the layer with the collector.
        auto* result = new drcEdgeFile(uniqueName(), mode == readMode::shapes ? efPolygons : efUndirectedEdges);
        g_edgeFiles.push_back(result);
        geom_EdgeLayer* base = collector.getBaseLayer();
        base->layer = layerNum;
        const int merged = int(base->numPolys);
        result->spill(base);
        result->setRegionForm(mode == readMode::shapes);
        if (mode == readMode::shapes && verbose && merged > 0)
            db::info("Read %d raw shapes (%d merged) from layer %s %s\n", g_id - startId, merged, layerName,
                     purpose);
        return result;
    });
}

} // namespace

void processInst(geom_EdgeLayer& layer, short layerNum, cdb::inst* inst, cdb::transform& t)
{
    readMaster(layer, layerNum, inst, t);
}

drcEdgeFile* geomGetShapes(const char* layer, const char* purpose, bool hier, bool verbose)
{
    return readLayer(readMode::shapes, "geomGetShapes", layer, purpose, hier, verbose);
}

drcEdgeFile* geomGetRawShapes(const char* layer, const char* purpose, bool hier, bool verbose)
{
    return readLayer(readMode::raw, "geomGetRawShapes", layer, purpose, hier, verbose);
}

drcEdgeFile* geomGetEdges(const char* layer, const char* purpose, bool hier, bool verbose)
{
    return readLayer(readMode::edges, "geomGetEdges", layer, purpose, hier, verbose);
}
