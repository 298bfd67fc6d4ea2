// The pins of a net near a box: the plain scan, and an index of a large
// net's pin boxes per layer that answers the same in the same order.

#include "rtNetPinIndex.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

bool npiSolid(const cdb::Rect& r) { return r.x1 < r.x2 && r.y1 < r.y2; }

bool npiResolved(const cdb::instPin* ip)
{
    return ip && ip->isResolved() && ip->getInst() && ip->masterPin() && ip->masterPin()->ports();
}

// Calls f(z, placed box) for every non-empty pin box of the net, z its
// router layer (negative off the router's layers), in the order the scan
// reports them.
template <class F> void npiEachBox(const rtTech& tech, const cdb::net* net, F&& f)
{
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!npiResolved(ip))
                continue;
            const cdb::transform xf = rtInstPlacement(ip->getInst());
            for (const cdb::shape* s : *ip->masterPin()->ports()) {
                if (!s)
                    continue;
                const int z = tech.layerIndex(s->layer());
                const cdb::Rect placed = rtPlaceRect(s->bBox(), xf);
                if (npiSolid(placed))
                    f(z, placed);
            }
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins())
            if (p && p->ports())
                for (const cdb::shape* s : *p->ports())
                    if (s && npiSolid(s->bBox()))
                        f(tech.layerIndex(s->layer()), s->bBox());
}

size_t npiPinCount(const cdb::net* net)
{
    return size_t(net->instPins() ? net->instPins()->count() : 0) + size_t(net->pins() ? net->pins()->count() : 0);
}

} // namespace

cdb::transform rtInstPlacement(const cdb::inst* in)
{
    const cdb::transform placed = in->placement();
    return placed.identity ? cdb::transform() : cdb::transform().compose(placed);
}

void rtNetPinsScan(const rtTech& tech, const cdb::net* net, int layer, const cdb::Rect& box,
                   std::vector<cdb::Rect>& out)
{
    if (!net)
        return;
    npiEachBox(tech, net, [&](int z, const cdb::Rect& r) {
        if (z == layer && rtOverlapsOpen(r, box))
            out.push_back(r);
    });
}

// One layer's boxes in scan order, binned on a uniform grid over their
// bounding box. A box lies in every bin it touches; boxes over many bins
// (stripes) are kept apart in wide and tried on every query.
struct rtNetPinIndex::Layer {
    std::vector<cdb::Rect> boxes;
    cdb::Rect bound;
    int64_t x0 = 0, y0 = 0, binW = 1, binH = 1;
    int64_t cols = 1, rows = 1;
    std::vector<uint32_t> start; // per bin, into ids; one more at the end
    std::vector<uint32_t> ids;
    std::vector<uint32_t> wide;

    int64_t col(int64_t x) const { return std::clamp<int64_t>((x - x0) / binW, 0, cols - 1); }
    int64_t row(int64_t y) const { return std::clamp<int64_t>((y - y0) / binH, 0, rows - 1); }

    void build()
    {
        if (boxes.empty())
            return;
        int64_t lx = boxes[0].x1, ly = boxes[0].y1, hx = boxes[0].x2, hy = boxes[0].y2;
        for (const cdb::Rect& r : boxes) {
            lx = std::min<int64_t>(lx, r.x1);
            ly = std::min<int64_t>(ly, r.y1);
            hx = std::max<int64_t>(hx, r.x2);
            hy = std::max<int64_t>(hy, r.y2);
        }
        x0 = lx;
        y0 = ly;
        const int64_t w = std::max<int64_t>(1, hx - lx), h = std::max<int64_t>(1, hy - ly);
        // About one box per bin, the bins near square.
        const double n = double(boxes.size());
        cols = std::clamp<int64_t>(int64_t(std::sqrt(n * double(w) / double(h))), 1, 4096);
        rows = std::clamp<int64_t>(int64_t(n / double(cols)), 1, 4096);
        binW = std::max<int64_t>(1, w / cols + 1);
        binH = std::max<int64_t>(1, h / rows + 1);
        constexpr int64_t kWideBins = 64;
        std::vector<uint32_t> count(size_t(cols * rows) + 1, 0);
        auto span = [&](const cdb::Rect& r, auto&& f) {
            for (int64_t j = row(r.y1); j <= row(r.y2); ++j)
                for (int64_t i = col(r.x1); i <= col(r.x2); ++i)
                    f(size_t(j * cols + i));
        };
        auto isWide = [&](const cdb::Rect& r) {
            return (col(r.x2) - col(r.x1) + 1) * (row(r.y2) - row(r.y1) + 1) > kWideBins;
        };
        for (uint32_t k = 0; k < boxes.size(); ++k) {
            if (isWide(boxes[k]))
                wide.push_back(k);
            else
                span(boxes[k], [&](size_t b) { ++count[b + 1]; });
        }
        for (size_t b = 1; b < count.size(); ++b)
            count[b] += count[b - 1];
        start = count;
        ids.resize(count.back());
        for (uint32_t k = 0; k < boxes.size(); ++k)
            if (!isWide(boxes[k]))
                span(boxes[k], [&](size_t b) { ids[count[b]++] = k; });
    }

    void query(const cdb::Rect& box, std::vector<uint32_t>& hits) const
    {
        hits.clear();
        if (boxes.empty())
            return;
        for (uint32_t k : wide)
            if (rtOverlapsOpen(boxes[k], box))
                hits.push_back(k);
        // Corners may come in either order; a box that overlaps this one
        // meets the bins between its lowest and highest coordinates.
        const int64_t c1 = col(std::min(box.x1, box.x2)), c2 = col(std::max(box.x1, box.x2));
        const int64_t r1 = row(std::min(box.y1, box.y2)), r2 = row(std::max(box.y1, box.y2));
        for (int64_t j = r1; j <= r2; ++j)
            for (int64_t i = c1; i <= c2; ++i) {
                const size_t b = size_t(j * cols + i);
                for (uint32_t q = start[b]; q < start[b + 1]; ++q)
                    if (rtOverlapsOpen(boxes[ids[q]], box))
                        hits.push_back(ids[q]);
            }
        // Back to scan order; a box over several bins is found once per bin.
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    }
};

struct rtNetPinIndex::Net {
    const rtTech* tech = nullptr;
    // The first thread to ask files the net under build while the others
    // wait; ready is set once layers hold it. A build that fails (out of
    // memory) leaves ready clear, so the next query tries again.
    std::mutex build;
    std::atomic<bool> ready{false};
    // The net's pin count when filed: a net that gained or lost pins since
    // is scanned instead of trusting an index that no longer matches it.
    size_t pins = 0;
    std::vector<Layer> layers;
};

rtNetPinIndex::rtNetPinIndex() = default;
rtNetPinIndex::~rtNetPinIndex() = default;

void rtNetPinIndex::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nets.clear();
}

const rtNetPinIndex::Net* rtNetPinIndex::netOf(const rtTech& tech, const cdb::net* net) const
{
    Net* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<Net>& slot = m_nets[net];
        if (!slot) {
            slot = std::make_unique<Net>();
            slot->tech = &tech;
        }
        entry = slot.get();
    }
    if (entry->tech != &tech)
        return nullptr;
    if (!entry->ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(entry->build);
        if (!entry->ready.load(std::memory_order_relaxed)) {
            std::vector<Layer> layers(tech.m_layers.size());
            npiEachBox(tech, net, [&](int z, const cdb::Rect& r) {
                if (z >= 0 && size_t(z) < layers.size())
                    layers[size_t(z)].boxes.push_back(r);
            });
            for (Layer& l : layers)
                l.build();
            entry->layers = std::move(layers);
            entry->pins = npiPinCount(net);
            entry->ready.store(true, std::memory_order_release);
        }
    }
    return entry->pins == npiPinCount(net) ? entry : nullptr;
}

void rtNetPinIndex::netPins(const rtTech& tech, const cdb::net* net, int layer, const cdb::Rect& box,
                            std::vector<cdb::Rect>& out) const
{
    if (!net || layer < 0 || size_t(layer) >= tech.m_layers.size() || npiPinCount(net) < kMinPins) {
        rtNetPinsScan(tech, net, layer, box, out);
        return;
    }
    const Net* entry = netOf(tech, net);
    if (!entry) {
        rtNetPinsScan(tech, net, layer, box, out);
        return;
    }
    const Layer& l = entry->layers[size_t(layer)];
    thread_local std::vector<uint32_t> hits;
    l.query(box, hits);
    for (uint32_t k : hits)
        out.push_back(l.boxes[k]);
}
