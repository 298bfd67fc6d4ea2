// Violating edge pairs of a check become markers and result shapes.

#include "drcCheckReporter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "db_CellView.h"
#include "db_Edge.h"
#include "db_FigureBatch.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_PropShare.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "drcCheckGeometry.h"
#include "drcModifiers.h"
#include "drcTiming.h"
#include "geom_Boolean.h"
#include "geom_CompactInOrder.h"
#include "geom_EdgeLayer.h"
#include "geom_Parallel.h"

using namespace drcCheckGeometry;

std::string layerLabel(cdb::cellView* cv, short layer)
{
    if (layer < 0)
        return "";
    cdb::techFile* tech = cv && cv->lib() ? cv->lib()->tech() : nullptr;
    const char* name = tech ? tech->getLayerName(layer, false) : nullptr;
    if (!name || !*name || std::strcmp(name, "unknown") == 0)
        return "derived layer";
    const char* purpose = tech->getLayerPurpose(layer, false);
    return std::string(name) + " " + (purpose ? purpose : "");
}

std::string whyText(const std::string& label, const char* rule)
{
    if (label.empty())
        return rule ? rule : "";
    if (rule && *rule)
        return label + " : " + rule;
    return label;
}

drcCheckReporter::drcCheckReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layerA, short layerB,
                                   const char* rule, long long flags)
    : m_cv(cv), m_rule(rule), m_result(result), m_flags(flags)
{
    m_label = layerLabel(cv, layerA);
    m_secondLabel = layerLabel(cv, layerB);
    if (m_label.empty())
        m_label = m_secondLabel;
    else if (!m_secondLabel.empty() && m_secondLabel != m_label)
        m_label += ", " + m_secondLabel;
    m_why = whyText(m_label, m_rule);
}

drcCheckReporter::~drcCheckReporter()
{
    if (m_unmarked == 0)
        return;
    db::msgNoPrompt("%s: error limit of %u reached, %u more not marked\n", m_why.c_str(),
                    unsigned(g_errorLimit), m_unmarked);
    if (g_errorLimitAbort)
        g_abortPending = true;
}

namespace {

// Fewer pairs than this are reported one by one.
constexpr std::size_t kBatchPairs = 4096;

using pairKey = std::array<int, 8>;

// A pair as the reporter tells pairs apart: both edges normalised, the lower
// first.
pairKey keyOf(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    drcCheckReporter::Edge p = normalised({x1, y1, x2, y2}), q = normalised({x3, y3, x4, y4});
    if (q < p)
        std::swap(p, q);
    return {p[0], p[1], p[2], p[3], q[0], q[1], q[2], q[3]};
}

// The plain outline P1, P2, Q1, Q2 of a pair, turned into P1, P2, Q2, Q1
// when it would cross itself.
void pairOutline(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int* xs, int* ys)
{
    const long long P1x = x1, P1y = y1, P2x = x2, P2y = y2;
    long long Q1x = x3, Q1y = y3, Q2x = x4, Q2y = y4;
    const bool crossing = (separated(P1x, P1y, P2x, P2y, Q1x, Q1y, Q2x, Q2y) &&
                           separated(Q1x, Q1y, Q2x, Q2y, P1x, P1y, P2x, P2y)) ||
                          (separated(P2x, P2y, Q1x, Q1y, P1x, P1y, Q2x, Q2y) &&
                           separated(P1x, P1y, Q2x, Q2y, P2x, P2y, Q1x, Q1y));
    if (crossing) {
        std::swap(Q1x, Q2x);
        std::swap(Q1y, Q2y);
    }
    xs[0] = x1, ys[0] = y1, xs[1] = x2, ys[1] = y2;
    xs[2] = int(Q1x), ys[2] = int(Q1y), xs[3] = int(Q2x), ys[3] = int(Q2y);
}

// A key packs into 16 bytes when its six later coordinates lie near the
// ones before them: each becomes its difference from a coordinate that
// comes before it in the key, biased to be positive, in a bit field of its
// own, the first most significant. Both edges are normalised and the lower
// comes first, so three of the differences are never negative. Wherever
// two packed keys first differ, the coordinates before are equal, so they
// sort as their whole keys do.
struct keyField {
    int of, from;      // the coordinate and the one it is taken from
    int bits, bias;
};
constexpr keyField kKeyFields[6] = {{2, 0, 11, 0},    {3, 1, 11, 1024}, {4, 0, 11, 0},
                                    {5, 1, 11, 1024}, {6, 4, 10, 0},    {7, 5, 10, 512}};

bool packKey(const pairKey& k, drcCheckReporter::packedKey& out)
{
    std::uint64_t rest = 0;
    for (const keyField& f : kKeyFields) {
        const long long v = (long long)k[f.of] - k[f.from] + f.bias;
        if (v < 0 || v >= (1LL << f.bits))
            return false;
        rest = (rest << f.bits) | std::uint64_t(v);
    }
    out = {k[0], k[1], rest};
    return true;
}

bool packedLess(const drcCheckReporter::packedKey& a, const drcCheckReporter::packedKey& b)
{
    if (a.x1 != b.x1)
        return a.x1 < b.x1;
    if (a.y1 != b.y1)
        return a.y1 < b.y1;
    return a.rest < b.rest;
}

// Appends the sorted values given at the end of the sorted array and merges
// them in, through a buffer the size of the new values: the values there
// before are not copied whole. Room taken ahead is used; else the array
// grows twofold.
template <class T, class Each, class Less>
void mergeInto(prism_detail::FillVector<T>& into, std::size_t more, Each each, Less less)
{
    if (more == 0)
        return;
    const std::size_t before = into.size();
    if (before + more > into.capacity())
        into.reserve(std::max(before + more, 2 * into.capacity()));
    each([&](const T& v) { into.push_back(v); });
    std::inplace_merge(into.begin(), into.begin() + std::ptrdiff_t(before), into.end(), less);
}

} // namespace

void drcCheckReporter::addBatch(prism_detail::FillVector<pairKey>&& keys)
{
    packedKey packed;
    std::size_t packing = 0;
    for (const pairKey& k : keys)
        packing += packKey(k, packed);
    // The room of both arrays is taken before either changes.
    if (m_packedKeys.size() + packing > m_packedKeys.capacity())
        m_packedKeys.reserve(std::max(m_packedKeys.size() + packing, 2 * m_packedKeys.capacity()));
    const std::size_t whole = keys.size() - packing;
    if (m_wholeKeys.size() + whole > m_wholeKeys.capacity())
        m_wholeKeys.reserve(std::max(m_wholeKeys.size() + whole, 2 * m_wholeKeys.capacity()));
    mergeInto(m_packedKeys, packing, [&](auto add) {
        for (const pairKey& k : keys)
            if (packKey(k, packed))
                add(packed);
    }, packedLess);
    mergeInto(m_wholeKeys, whole, [&](auto add) {
        for (const pairKey& k : keys)
            if (!packKey(k, packed))
                add(k);
    }, std::less<>());
    prism_detail::FillVector<pairKey>().swap(keys);
}

bool drcCheckReporter::inBatches(const pairKey& key) const
{
    packedKey packed;
    if (packKey(key, packed))
        return std::binary_search(m_packedKeys.begin(), m_packedKeys.end(), packed, packedLess);
    return std::binary_search(m_wholeKeys.begin(), m_wholeKeys.end(), key);
}

void drcCheckReporter::operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    const pairKey key = keyOf(x1, y1, x2, y2, x3, y3, x4, y4);
    if (inBatches(key) || !m_reportedPairs.insert(key).second)
        return;
    using namespace drcModifierMask;
    if (!(m_flags & (shields | shieldCoin | oppositeA | oppositeB))) {
        report(x1, y1, x2, y2, x3, y3, x4, y4, 0);
        return;
    }
    m_pending.push_back({value, {x1, y1, x2, y2, x3, y3, x4, y4}});
}

bool drcCheckReporter::markAllowed()
{
    if (g_errorLimit <= 0 || m_marked < unsigned(g_errorLimit)) {
        ++m_marked;
        return true;
    }
    ++m_unmarked;
    return false;
}

void drcCheckReporter::addEdgeOutput(const Edge& p, const Edge& q)
{
    if (!(m_flags & drcModifierMask::edgeOutput))
        return;
    m_edgeOutput.push_back(p);
    m_edgeOutput.push_back(q);
}

void drcCheckReporter::mark(int* xs, int* ys, unsigned n)
{
    if (!m_cv || (m_flags & output_only) || !markAllowed())
        return;
    cdb::dbObj* made = nullptr;
    if (n < 3) {
        cdb::line* marker = m_cv->dbCreateLine(xs, ys, 2, m_markerLayer);
        if (marker)
            marker->width(4);
        made = marker;
    } else {
        made = m_cv->dbCreatePolygon(xs, ys, n, m_markerLayer, false);
    }
    if (!made)
        return;
    // Every marker of the check gives the same reason: one property list for
    // all of them (a million markers would otherwise hold a million copies).
    if (m_whyHolder) {
        cdb::dbSharePropList(made, m_whyHolder);
    } else {
        made->dbAddProp("drcWhy", m_why.c_str(), true);
        m_whyHolder = made;
    }
}

void drcCheckReporter::report(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int side)
{
    drcTiming::PhaseTimer timer(drcTiming::report);
    const Edge P{x1, y1, x2, y2}, Q{x3, y3, x4, y4};
    using namespace drcModifierMask;
    const bool edgeOut = m_flags & edgeOutput;
    const bool figOut = m_flags & figures;

    // Facing projection onto the reference edge of a two-layer check.
    bool projected = false;
    long long quad[8];
    Edge projO{}, projR{};
    if ((m_flags & (oppositeA | oppositeB)) && (side == 1 || side == 2)) {
        const bool refIsQ = (m_flags & oppositeA) ? side == 1 : side == 2;
        const Edge& R = refIsQ ? Q : P;
        const Edge& O = refIsQ ? P : Q;
        const double dx = double(R[2]) - R[0], dy = double(R[3]) - R[1];
        const double dd = dx * dx + dy * dy;
        if (dd == 0)
            return;
        const double g = ((double(O[0]) - R[0]) * dx + (double(O[1]) - R[1]) * dy) / dd;
        const double h = ((double(O[2]) - R[0]) * dx + (double(O[3]) - R[1]) * dy) / dd;
        double lo = 0, hi = 1;
        if (g != h) {
            const double t0 = (0 - g) / (h - g), t1 = (1 - g) / (h - g);
            lo = std::max(std::min(t0, t1), 0.0);
            hi = std::min(std::max(t0, t1), 1.0);
            if (lo >= hi)
                return;
        } else if (g < 0 || g > 1) {
            return;
        }
        auto oAt = [&](double t, long long& px, long long& py) {
            px = std::llround(O[0] + t * (double(O[2]) - O[0]));
            py = std::llround(O[1] + t * (double(O[3]) - O[1]));
        };
        auto rAt = [&](double s, long long& px, long long& py) {
            px = std::llround(R[0] + s * dx);
            py = std::llround(R[1] + s * dy);
        };
        oAt(lo, quad[0], quad[1]);
        oAt(hi, quad[2], quad[3]);
        rAt(g + hi * (h - g), quad[4], quad[5]);
        rAt(g + lo * (h - g), quad[6], quad[7]);
        projected = true;
        projO = {clampCoord(quad[0]), clampCoord(quad[1]), clampCoord(quad[2]), clampCoord(quad[3])};
        projR = {clampCoord(quad[4]), clampCoord(quad[5]), clampCoord(quad[6]), clampCoord(quad[7])};
    }

    if (figOut) {
        m_figureEdges.push_back(normalised(P));
        m_figureEdges.push_back(normalised(Q));
    }

    int xs[4], ys[4];
    if (projected) {
        for (int i = 0; i < 4; ++i) {
            xs[i] = clampCoord(quad[2 * i]);
            ys[i] = clampCoord(quad[2 * i + 1]);
        }
        if (edgeOut) {
            m_edgeOutput.push_back(projO);
            m_edgeOutput.push_back(projR);
        }
    } else {
        pairOutline(x1, y1, x2, y2, x3, y3, x4, y4, xs, ys);
        if (m_flags & (opposite | oppositeA | oppositeB)) {
            int o[8];
            if (projects(x1, y1, x2, y2, xs[2], ys[2], xs[3], ys[3], o[0], o[1], o[2], o[3], o[4], o[5], o[6],
                         o[7])) {
                for (int i = 0; i < 4; ++i)
                    xs[i] = o[2 * i], ys[i] = o[2 * i + 1];
                addEdgeOutput(m_lastStretchP, m_lastStretchQ);
            } else {
                addEdgeOutput(P, Q);
            }
        } else {
            addEdgeOutput(P, Q);
        }
    }

    unsigned n = 4;
    cdb::compressPoints(xs, ys, n, true);
    emit(xs, ys, n, x1, y1, x2, y2);
}

void drcCheckReporter::emit(int* xs, int* ys, unsigned n, int x1, int y1, int x2, int y2)
{
    using namespace drcModifierMask;
    if (n < 3) {
        int lx[2] = {x1, x2}, ly[2] = {y1, y2};
        mark(lx, ly, 2);
    } else {
        if (!(m_flags & (figures | edgeOutput)) && m_result) {
            m_result->StartPoly(int(m_reported));
            for (unsigned i = 0; i < n; ++i)
                m_result->AddPoint(xs[i], ys[i]);
        }
        mark(xs, ys, n);
    }
    ++m_reported;
}

namespace {

// Modifiers that defer pairs, project them or output their edges or
// figures take them one by one.
bool takesPairsOneByOne(long long flags)
{
    using namespace drcModifierMask;
    return flags & (shields | shieldCoin | oppositeA | oppositeB | opposite | edgeOutput | figures);
}

} // namespace

void drcCheckReporter::expectPairs(std::size_t n)
{
    m_expectedPairs = n;
    m_announcedRoomTaken = false;
    // Room not written to costs no memory: the keys of every call to come
    // merge into this array without moving it.
    if (n >= kBatchPairs && !takesPairsOneByOne(m_flags) && m_packedKeys.size() + n > m_packedKeys.capacity())
        m_packedKeys.reserve(m_packedKeys.size() + n);
}

void drcCheckReporter::pairs(const geom_CheckPair* p, std::size_t n)
{
    // The pairs announced and still to come after these, this call's
    // included while it runs.
    const std::size_t announced = std::max(n, m_expectedPairs);
    m_expectedPairs -= std::min(n, m_expectedPairs);
    // The index's room for announced pairs is taken by the first of their
    // calls; the later ones fit in it.
    const bool roomTaken = m_announcedRoomTaken;
    m_announcedRoomTaken = m_expectedPairs > 0;
    const int threads = geom_Boolean::checkThreads();
    // One thread takes a batch too: its keys in one sorted array weigh less
    // than a tree of them.
    if (n < kBatchPairs || n > UINT_MAX || takesPairsOneByOne(m_flags)) {
        geom_CheckReporter::pairs(p, n);
        return;
    }
    drcTiming::PhaseTimer timer(drcTiming::report);
    // Each pair's key with its place, sorted (the places make the order
    // total): the first pair of each key is reported unless an earlier call
    // reported the key.
    prism_detail::FillVector<std::pair<pairKey, unsigned>> order(n);
    prism_detail::parallelFor(n, threads, [&](std::size_t k) {
        const geom_CheckPair& c = p[k];
        order[k] = {keyOf(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4), unsigned(k)};
    }, kBatchPairs);
    prism_detail::parallelSort(order, threads, std::less<>());
    auto firstOfKey = [&](std::size_t i) { return i == 0 || order[i].first != order[i - 1].first; };
    std::vector<unsigned char> fresh(n, 0);
    prism_detail::parallelFor(n, threads, [&](std::size_t i) {
        if (firstOfKey(i) && !inBatches(order[i].first) && !m_reportedPairs.count(order[i].first))
            fresh[order[i].second] = 1;
    }, kBatchPairs);
    prism_detail::FillVector<pairKey> keys;
    const std::size_t distinct = prism_detail::compactInOrder(
        n, threads, [&](std::size_t i) { return firstOfKey(i) && fresh[order[i].second]; },
        [&](std::size_t total) { keys.resize(total); }, [&](std::size_t j, std::size_t i) { keys[j] = order[i].first; },
        kBatchPairs);
    prism_detail::FillVector<std::pair<pairKey, unsigned>>().swap(order);
    addBatch(std::move(keys));

    // The marker layer's index takes the markers of this batch, and of the
    // calls announced after it, in one allocation: grown by doubling it would
    // hold up to twice their room, and both its old and new arrays while it
    // moves, at the check's fullest. Room for the announced pairs not yet
    // seen (repeats among them) is not written, and costs no memory.
    if (m_cv && !(m_flags & output_only)) {
        std::size_t expected = distinct, room = std::max(distinct, announced);
        if (g_errorLimit > 0) {
            const unsigned limit = unsigned(g_errorLimit);
            const std::size_t allowed = m_marked >= limit ? 0 : limit - m_marked;
            expected = std::min(expected, allowed);
            room = std::min(room, allowed);
        }
        if (expected > 0) {
            // Markers still waiting from earlier checks grow the room by half
            // at least, so that many checks before the index is built do
            // not copy the waiting markers once each.
            cdb::kdtree* index = m_cv->lppFor(m_markerLayer)->m_tree;
            const std::size_t pending = index->pendingCount();
            index->sizeHint(pending + std::max(room, roomTaken ? 0 : pending / 2), pending + expected);
        }
    }

    // With threads, the result shapes of the whole check go into the result
    // layer at once, numbered as emit numbers them, on a thread of their own
    // while this thread makes the markers: the two share nothing, and the
    // layer then maps its room ahead on the threads. Each outline is worked
    // out where it is needed, a block at a time for the markers, so that no
    // outline of the whole check is held while its markers, the largest part
    // of its memory, are made.
    struct outline {
        int xs[4], ys[4];
        unsigned n;
    };
    auto outlineOf = [&](std::size_t k, outline& o) {
        const geom_CheckPair& c = p[k];
        pairOutline(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, o.xs, o.ys);
        o.n = 4;
        cdb::compressPoints(o.xs, o.ys, o.n, true);
        // Fewer than three points left: the marker is a line along the first
        // edge, and there is no result shape.
        if (o.n < 3) {
            o.xs[0] = c.x1, o.ys[0] = c.y1, o.xs[1] = c.x2, o.ys[1] = c.y2;
            o.n = 2;
        }
    };
    // One thread appends the result shapes a block at a time from the
    // outlines the markers use, as the calls one by one would.
    const bool ringsAside = m_result && threads >= 2;
    // The result's rings and points take their room ahead (four points an
    // outline at most): grown block by block they would be copied and their
    // fresh pages faulted one by one, twice over. The layer grows its room
    // at least twofold and in large pages when large, so a reporter given
    // many batches does not move the earlier rings at every batch.
    if (m_result && distinct > 0) {
        const std::size_t room = std::max(distinct, announced);
        m_result->expectMore(room, 4 * room);
    }
    prism_detail::FillVector<int> parts;
    prism_detail::FillVector<unsigned> from, counts;
    auto collect = [&](std::size_t first, std::size_t count, unsigned& id, auto pointsOf) {
        parts.clear();
        from.clear();
        counts.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (!fresh[first + i])
                continue;
            const unsigned np = pointsOf(i);
            if (np >= 3) {
                parts.push_back(int(id));
                from.push_back(unsigned(first + i));
                counts.push_back(np);
            }
            ++id;
        }
    };
    auto appendRings = [&](int ringThreads, auto fill) {
        if (!parts.empty())
            m_result->appendRings(parts.size(), parts.data(), counts.data(), ringThreads, fill);
    };
    std::exception_ptr ringsFailed;
    std::thread rings;
    if (ringsAside) {
        // The ring lists of the whole check, written on the threads: the
        // points of each fresh pair's outline and the fresh pairs and rings
        // of each stretch of pairs counted, then each stretch's lists
        // written from its first ring and its first part number.
        std::vector<unsigned char> points(n);
        constexpr std::size_t kStretches = 64;
        const std::size_t stretches = std::max<std::size_t>(1, std::min(kStretches, n / kBatchPairs));
        auto bound = [&](std::size_t s) { return n * s / stretches; };
        std::vector<std::size_t> freshAt(stretches + 1, 0), ringAt(stretches + 1, 0);
        prism_detail::parallelFor(stretches, threads, [&](std::size_t s) {
            for (std::size_t k = bound(s); k < bound(s + 1); ++k) {
                if (!fresh[k])
                    continue;
                outline o;
                outlineOf(k, o);
                points[k] = static_cast<unsigned char>(o.n);
                ++freshAt[s + 1];
                ringAt[s + 1] += o.n >= 3;
            }
        }, 1);
        for (std::size_t s = 0; s < stretches; ++s) {
            freshAt[s + 1] += freshAt[s];
            ringAt[s + 1] += ringAt[s];
        }
        parts.resize(ringAt[stretches]);
        from.resize(ringAt[stretches]);
        counts.resize(ringAt[stretches]);
        prism_detail::parallelFor(stretches, threads, [&](std::size_t s) {
            unsigned id = m_reported + unsigned(freshAt[s]);
            std::size_t j = ringAt[s];
            for (std::size_t k = bound(s); k < bound(s + 1); ++k) {
                if (!fresh[k])
                    continue;
                if (points[k] >= 3) {
                    parts[j] = int(id);
                    from[j] = unsigned(k);
                    counts[j] = points[k];
                    ++j;
                }
                ++id;
            }
        }, 1);
        auto addRings = [&] {
            try {
                appendRings(threads - 1, [&](std::size_t r, int* xs, int* ys) {
                    outline o;
                    outlineOf(from[r], o);
                    std::copy_n(o.xs, o.n, xs);
                    std::copy_n(o.ys, o.n, ys);
                });
            } catch (...) {
                ringsFailed = std::current_exception();
            }
            // The whole check's ring lists go while the markers are made.
            prism_detail::FillVector<int>().swap(parts);
            prism_detail::FillVector<unsigned>().swap(from);
            prism_detail::FillVector<unsigned>().swap(counts);
        };
        if (!parts.empty()) {
            try {
                rings = std::thread(addRings);
            } catch (const std::system_error&) {
                addRings(); // no thread to be had: add them here first
            }
        }
    }
    struct joiner {
        std::thread& t;
        ~joiner()
        {
            if (t.joinable())
                t.join();
        }
    } joinRings{rings};

    // The markers in order, a block at a time: the room of each taken here,
    // as the calls one by one take it from this thread's allocator; the
    // objects written on the threads; then all filed at once. The first
    // marker of the check is made alone: it holds the reason's list.
    const bool markers = m_cv && !(m_flags & output_only);
    constexpr std::size_t kOutlineBlock = std::size_t(1) << 16;
    // One block's markers: which outlines are fresh and allowed, their room
    // taken in order on this thread (the first marker of the check made
    // alone); the indices of the block's outlines taken.
    auto takeBlock = [&](std::size_t first, std::size_t count, const outline* outlines, cdb::figureBatch& batch,
                         std::vector<unsigned>& taken) {
        taken.clear();
        taken.reserve(count);
        batch.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!fresh[first + i])
                continue;
            const outline& o = outlines[i];
            if (!m_whyHolder) {
                int xs[4], ys[4];
                std::copy_n(o.xs, o.n, xs);
                std::copy_n(o.ys, o.n, ys);
                mark(xs, ys, o.n);
            } else if (markAllowed()) {
                batch.take(o.xs, o.ys, o.n);
                taken.push_back(unsigned(i));
            }
        }
    };
    auto buildOne = [](cdb::figureBatch& batch, std::size_t j, const outline& o, int props) {
        batch.build(j, o.xs, o.ys, o.n, props);
        if (o.n == 2)
            static_cast<cdb::line*>(batch.figure(j))->width(4);
    };
    if (markers && threads >= 2) {
        // With threads the room of the next block is taken here while the
        // other threads write the objects of this block and the outlines of
        // the one after the next: the taking, which only this thread may
        // do, then waits for no one. Three blocks of outlines and two
        // batches are in flight; every block is filed in order, as above.
        const std::size_t blocks = (n + kOutlineBlock - 1) / kOutlineBlock;
        auto firstOf = [&](std::size_t b) { return b * kOutlineBlock; };
        auto countOf = [&](std::size_t b) { return std::min(kOutlineBlock, n - firstOf(b)); };
        prism_detail::FillVector<outline> outlines[3];
        for (std::size_t b = 0; b < std::min<std::size_t>(blocks, 3); ++b)
            outlines[b].resize(countOf(b));
        cdb::figureBatch batches[2] = {{m_cv, m_markerLayer}, {m_cv, m_markerLayer}};
        std::vector<unsigned> taken[2];
        int props[2] = {INT_MIN, INT_MIN};
        auto outlineInto = [&](std::size_t b, std::size_t i) {
            if (fresh[firstOf(b) + i])
                outlineOf(firstOf(b) + i, outlines[b % 3][i]);
        };
        // The first two blocks' outlines, and the first block's room.
        const std::size_t lead = countOf(0) + (blocks > 1 ? countOf(1) : 0);
        prism_detail::parallelFor(lead, threads, [&](std::size_t k) {
            if (k < countOf(0))
                outlineInto(0, k);
            else
                outlineInto(1, k - countOf(0));
        }, kBatchPairs);
        auto takeOf = [&](std::size_t b) {
            takeBlock(firstOf(b), countOf(b), outlines[b % 3].data(), batches[b % 2], taken[b % 2]);
            if (!taken[b % 2].empty())
                props[b % 2] = cdb::dbSharedPropIndex(m_whyHolder);
        };
        takeOf(0);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::vector<unsigned>& built = taken[b % 2];
            const std::size_t ahead = b + 2 < blocks ? countOf(b + 2) : 0;
            // Block b + 2's outlines go where block b - 1's were: those were
            // filed already, and every buffer holds a whole block.
            auto work = [&, b](int workers) {
                prism_detail::parallelFor(built.size() + ahead, workers, [&](std::size_t k) {
                    if (k < built.size())
                        buildOne(batches[b % 2], k, outlines[b % 3][built[k]], props[b % 2]);
                    else
                        outlineInto(b + 2, k - built.size());
                }, kBatchPairs);
            };
            std::exception_ptr workFailed;
            std::thread worker;
            if (b + 1 < blocks && built.size() + ahead > 0) {
                try {
                    worker = std::thread([&] {
                        try {
                            work(threads - 1);
                        } catch (...) {
                            workFailed = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {
                    work(threads); // no thread to be had: the work first, then the room
                }
            } else {
                work(threads);
            }
            if (b + 1 < blocks) {
                try {
                    takeOf(b + 1);
                } catch (...) {
                    if (worker.joinable())
                        worker.join();
                    throw;
                }
            }
            if (worker.joinable())
                worker.join();
            if (workFailed)
                std::rethrow_exception(workFailed);
            batches[b % 2].file();
        }
    } else if (markers || (m_result && !ringsAside)) {
        prism_detail::FillVector<outline> outlines(std::min(n, kOutlineBlock));
        std::vector<unsigned> taken;
        cdb::figureBatch batch(m_cv, m_markerLayer);
        unsigned id = m_reported;
        for (std::size_t first = 0; first < n; first += kOutlineBlock) {
            const std::size_t count = std::min(kOutlineBlock, n - first);
            prism_detail::parallelFor(count, threads, [&](std::size_t i) {
                if (fresh[first + i])
                    outlineOf(first + i, outlines[i]);
            }, kBatchPairs);
            if (m_result && !ringsAside) {
                collect(first, count, id, [&](std::size_t i) { return outlines[i].n; });
                appendRings(1, [&](std::size_t r, int* xs, int* ys) {
                    const outline& o = outlines[from[r] - first];
                    std::copy_n(o.xs, o.n, xs);
                    std::copy_n(o.ys, o.n, ys);
                });
            }
            if (!markers)
                continue;
            takeBlock(first, count, outlines.data(), batch, taken);
            if (taken.empty())
                continue;
            const int props = cdb::dbSharedPropIndex(m_whyHolder);
            prism_detail::parallelFor(taken.size(), threads, [&](std::size_t j) {
                buildOne(batch, j, outlines[taken[j]], props);
            }, kBatchPairs);
            batch.file();
        }
    }
    if (rings.joinable())
        rings.join();
    if (ringsFailed)
        std::rethrow_exception(ringsFailed);
    m_reported += unsigned(distinct);
}

bool drcCheckReporter::projects(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int& ox1, int& oy1,
                                int& ox2, int& oy2, int& ox3, int& oy3, int& ox4, int& oy4)
{
    if (x1 == x2 && x3 == x4) {
        const int pLo = std::min(y1, y2), pHi = std::max(y1, y2), qLo = std::min(y3, y4), qHi = std::max(y3, y4);
        if (pHi < qLo || qHi < pLo)
            return false;
        const int ya = std::max(pLo, qLo), yb = std::min(pHi, qHi);
        ox1 = x1, oy1 = ya, ox2 = x3, oy2 = ya, ox3 = x3, oy3 = yb, ox4 = x1, oy4 = yb;
        m_lastStretchP = {x1, ya, x1, yb};
        m_lastStretchQ = {x3, ya, x3, yb};
        return true;
    }
    if (y1 == y2 && y3 == y4) {
        const int pLo = std::min(x1, x2), pHi = std::max(x1, x2), qLo = std::min(x3, x4), qHi = std::max(x3, x4);
        if (pHi < qLo || qHi < pLo)
            return false;
        const int xa = std::max(pLo, qLo), xb = std::min(pHi, qHi);
        ox1 = xa, oy1 = y1, ox2 = xa, oy2 = y3, ox3 = xb, oy3 = y3, ox4 = xb, oy4 = y1;
        m_lastStretchP = {xa, y1, xb, y1};
        m_lastStretchQ = {xa, y3, xb, y3};
        return true;
    }
    const cdb::Edge p(x1, y1, x2, y2), q(x3, y3, x4, y4);
    const bool pShorter = p.length() <= q.length();
    const cdb::Edge& S = pShorter ? p : q;
    const cdb::Edge& L = pShorter ? q : p;
    const cdb::Point N1 = L.nearestPoint(S.p1), N2 = L.nearestPoint(S.p2);
    cdb::Point S1 = S.p1, S2 = S.p2;
    if (separated(N1.x, N1.y, N2.x, N2.y, S2.x, S2.y, S1.x, S1.y) &&
        separated(S2.x, S2.y, S1.x, S1.y, N1.x, N1.y, N2.x, N2.y))
        std::swap(S1, S2);
    ox1 = N1.x, oy1 = N1.y, ox2 = N2.x, oy2 = N2.y, ox3 = S2.x, oy3 = S2.y, ox4 = S1.x, oy4 = S1.y;
    const Edge onL{N1.x, N1.y, N2.x, N2.y}, whole{S.p1.x, S.p1.y, S.p2.x, S.p2.y};
    m_lastStretchP = pShorter ? whole : onL;
    m_lastStretchQ = pShorter ? onL : whole;
    return true;
}

bool drcCheckReporter::selfIntersecting(int* xs, int* ys, unsigned n)
{
    if (!xs || !ys || n < 4)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned i2 = (i + 1) % n;
        for (unsigned j = i + 1; j < n; ++j) {
            const unsigned j2 = (j + 1) % n;
            if (j == i2 || j2 == i)
                continue;
            if (segmentsMeet(xs[i], ys[i], xs[i2], ys[i2], xs[j], ys[j], xs[j2], ys[j2]))
                return true;
        }
    }
    return false;
}
