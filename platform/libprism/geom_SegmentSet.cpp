/*
 * Set operations on directed segments, worked out line by line. place reduces a segment to a
 * primitive direction, a line offset and two positions along that direction, so that overlap
 * becomes a comparison of intervals. linesOf groups and merges the other operand that way;
 * intersect, subtract and sharingLength walk this set against those groups, and normalise joins
 * and orders the result. Segments enter through add, which addSegments calls for ring edges, and
 * leave as parts of a layer or through a callback.
 */
#include "geom_SegmentSet.h"

#include "geom_EdgeLayer.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace {

// A segment on its line: the primitive direction, the line's offset and the
// positions of its ends along the direction.
struct Placed {
    long long px, py;
    __int128 offset;
    __int128 t1, t2;
    int tag;
    std::size_t index;
};

// The direction is divided by its gcd but keeps its sign: (1,2)->(7,6) gives direction (3,2),
// offset 3*2 - 2*1 = 4 and positions 7 and 33, while the reversed segment has direction (-3,-2)
// and so falls under another key. Either way t1 < t2. The segment must have length, since the gcd
// of (0,0) is 0 and is divided by.
Placed place(const geom_SegmentSet::Segment& s, std::size_t index)
{
    long long dx = (long long)s.x2 - s.x1, dy = (long long)s.y2 - s.y1;
    long long g = std::gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    Placed p;
    p.px = dx / g;
    p.py = dy / g;
    // A direction component can come close to 2^32 and a coordinate to 2^31, so the sum of two
    // such products may not fit in 64 bits.
    p.offset = __int128(p.px) * s.y1 - __int128(p.py) * s.x1;
    p.t1 = __int128(s.x1) * p.px + __int128(s.y1) * p.py;
    p.t2 = __int128(s.x2) * p.px + __int128(s.y2) * p.py;
    p.tag = s.tag;
    p.index = index;
    return p;
}

using LineKey = std::tuple<long long, long long, __int128>;

// A point of a line at position t: the line's points are p0 + k (px, py).
struct Point {
    int x, y;
};

struct Interval {
    __int128 t1, t2;
    Point a, b;
};

// Intervals of the other set per directed line, merged.
std::map<LineKey, std::vector<Interval>> linesOf(const geom_SegmentSet& set)
{
    std::map<LineKey, std::vector<Interval>> lines;
    const auto& segs = set.segments();
    for (std::size_t i = 0; i < segs.size(); ++i) {
        Placed p = place(segs[i], i);
        lines[{p.px, p.py, p.offset}].push_back({p.t1, p.t2, {segs[i].x1, segs[i].y1}, {segs[i].x2, segs[i].y2}});
    }
    // Sorting by start lets one pass do the merging. Touching intervals merge too, so what remains
    // is ascending with real gaps in between, which subtract relies on when it moves its cursor
    // and breaks out early.
    for (auto& [key, list] : lines) {
        std::sort(list.begin(), list.end(), [](const Interval& a, const Interval& b) { return a.t1 < b.t1; });
        std::vector<Interval> merged;
        for (const auto& iv : list) {
            if (!merged.empty() && iv.t1 <= merged.back().t2) {
                if (iv.t2 > merged.back().t2) {
                    merged.back().t2 = iv.t2;
                    merged.back().b = iv.b;
                }
            } else {
                merged.push_back(iv);
            }
        }
        list.swap(merged);
    }
    return lines;
}

} // namespace

void geom_SegmentSet::add(int x1, int y1, int x2, int y2, int tag)
{
    if (tag < 0)
        throw std::invalid_argument("geom_SegmentSet: negative tag");
    // A zero-length segment has no direction, and place would divide by zero on it. The tag is
    // checked first, so a negative one throws even here.
    if (x1 == x2 && y1 == y2)
        return;
    m_segments.push_back({x1, y1, x2, y2, tag});
}

void geom_SegmentSet::addSegments(const geom_EdgeLayer* layer)
{
    if (!layer)
        throw std::invalid_argument("geom_SegmentSet: null layer");
    for (const auto& ring : layer->rings()) {
        unsigned n = ring.last - ring.first + 1;
        // Three or more points close with an edge from the last back to the first. Two give one
        // edge, not the same edge both ways, and a single point gives a zero-length edge that add
        // drops.
        unsigned edges = n >= 3 ? n : 1;
        for (unsigned k = 0; k < edges; ++k) {
            unsigned i = ring.first + k, j = k + 1 == n ? ring.first : i + 1;
            add(layer->x[i], layer->y[i], layer->x[j], layer->y[j], ring.part);
        }
    }
}

void geom_SegmentSet::normalise()
{
    std::vector<Placed> placed;
    placed.reserve(m_segments.size());
    for (std::size_t i = 0; i < m_segments.size(); ++i)
        placed.push_back(place(m_segments[i], i));
    // With tag and line compared before position, segments that can join are adjacent and ascend
    // by start, so each one need only be held against the current run.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.tag, a.px, a.py, a.offset, a.t1, a.t2) < std::tie(b.tag, b.px, b.py, b.offset, b.t1, b.t2);
    });
    std::vector<Segment> out;
    out.reserve(placed.size());
    // run stays on the run's first segment, for its tag and line, while runEnd holds how far the
    // run reaches. Given (0,0)->(4,0), (1,0)->(2,0) and (4,0)->(6,0) of one tag, the second is
    // swallowed, the third touches at 4, and (0,0)->(6,0) comes out.
    const Placed* run = nullptr;
    __int128 runEnd = 0;
    for (const auto& p : placed) {
        const Segment& s = m_segments[p.index];
        bool joins = run && run->tag == p.tag && run->px == p.px && run->py == p.py && run->offset == p.offset &&
                     p.t1 <= runEnd;
        if (joins) {
            if (p.t2 > runEnd) {
                runEnd = p.t2;
                out.back().x2 = s.x2;
                out.back().y2 = s.y2;
            }
            continue;
        }
        out.push_back(s);
        run = &p;
        runEnd = p.t2;
    }
    m_segments.swap(out);
}

void geom_SegmentSet::forEach(const std::function<void(int, int, int, int, int)>& fn) const
{
    for (const auto& s : m_segments)
        fn(s.x1, s.y1, s.x2, s.y2, s.tag);
}

// t must be the position of a lattice point on the segment's line. Such points lie whole primitive
// steps apart, each worth px*px + py*py in t, so the division is exact: for (1,2)->(7,6), t = 33
// gives (33 - 7) / 13 = 2 steps and lands on (7,6).
static Point pointAt(const geom_SegmentSet::Segment& s, const Placed& p, __int128 t)
{
    // Steps of the primitive direction from the start.
    __int128 steps = (t - p.t1) / (__int128(p.px) * p.px + __int128(p.py) * p.py);
    return Point{int(s.x1 + steps * p.px), int(s.y1 + steps * p.py)};
}

geom_SegmentSet geom_SegmentSet::intersect(const geom_SegmentSet& other) const
{
    auto lines = linesOf(other);
    geom_SegmentSet out;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        Placed p = place(s, i);
        auto it = lines.find({p.px, p.py, p.offset});
        if (it == lines.end())
            continue;
        for (const auto& iv : it->second) {
            __int128 lo = std::max(p.t1, iv.t1), hi = std::min(p.t2, iv.t2);
            // Intervals that only touch give lo == hi, a point without length.
            if (lo >= hi)
                continue;
            Point a = pointAt(s, p, lo), b = pointAt(s, p, hi);
            out.add(a.x, a.y, b.x, b.y, s.tag);
        }
    }
    // Overlapping segments of one tag in this set can yield overlapping pieces, which are joined
    // here.
    out.normalise();
    return out;
}

geom_SegmentSet geom_SegmentSet::subtract(const geom_SegmentSet& other) const
{
    auto lines = linesOf(other);
    geom_SegmentSet out;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        Placed p = place(s, i);
        auto it = lines.find({p.px, p.py, p.offset});
        // cursor marks where the stretch not yet known to be covered begins. For (0,0)->(10,0)
        // less 2..4 and 6..12, the pieces 0..2 and 4..6 go out, cursor ends at 12 and there is no
        // tail. If other has nothing on this line, the tail is the whole segment.
        __int128 cursor = p.t1;
        if (it != lines.end()) {
            for (const auto& iv : it->second) {
                if (iv.t2 <= cursor)
                    continue;
                if (iv.t1 >= p.t2)
                    break;
                if (iv.t1 > cursor) {
                    Point a = pointAt(s, p, cursor), b = pointAt(s, p, iv.t1);
                    out.add(a.x, a.y, b.x, b.y, s.tag);
                }
                cursor = std::max(cursor, iv.t2);
            }
        }
        if (cursor < p.t2) {
            Point a = pointAt(s, p, cursor), b = pointAt(s, p, p.t2);
            out.add(a.x, a.y, b.x, b.y, s.tag);
        }
    }
    out.normalise();
    return out;
}

geom_SegmentSet geom_SegmentSet::sharingLength(const geom_SegmentSet& other) const
{
    auto lines = linesOf(other);
    geom_SegmentSet out;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        Placed p = place(s, i);
        auto it = lines.find({p.px, p.py, p.offset});
        if (it == lines.end())
            continue;
        for (const auto& iv : it->second)
            if (std::max(p.t1, iv.t1) < std::min(p.t2, iv.t2)) {
                // Taken once, however many intervals it overlaps; normalise may still join it to a
                // neighbour of the same tag.
                out.m_segments.push_back(s);
                break;
            }
    }
    out.normalise();
    return out;
}

void geom_SegmentSet::report(geom_EdgeLayer* out, const geom_EdgeLayer* reporting) const
{
    if (!out)
        throw std::invalid_argument("geom_SegmentSet: null layer");
    for (const auto& s : m_segments) {
        out->StartPoly(s.tag);
        out->AddPoint(s.x1, s.y1);
        out->AddPoint(s.x2, s.y2);
        if (reporting)
            if (geom_Net* net = reporting->netOf(s.tag))
                out->addPartToNet(s.tag, net);
    }
}

void geom_SegmentSet::reportRuns(geom_EdgeLayer* out, const geom_EdgeLayer* reporting) const
{
    if (!out)
        throw std::invalid_argument("geom_SegmentSet: null layer");
    // Starts by (tag, point), in set order.
    std::map<std::tuple<int, int, int>, std::vector<std::size_t>> startsAt;
    std::map<std::tuple<int, int, int>, int> endsAt;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        startsAt[{s.tag, s.x1, s.y1}].push_back(i);
        ++endsAt[{s.tag, s.x2, s.y2}];
    }
    std::vector<bool> used(m_segments.size());
    // How far each start list has been used up. Entries of used are never cleared, so the position
    // only moves forward and a point with many starts is not rescanned.
    std::map<std::tuple<int, int, int>, std::size_t> taken;
    auto nextFrom = [&](int tag, int x, int y) -> long long {
        auto it = startsAt.find({tag, x, y});
        if (it == startsAt.end())
            return -1;
        std::size_t& k = taken[{tag, x, y}];
        while (k < it->second.size() && used[it->second[k]])
            ++k;
        return k < it->second.size() ? (long long)it->second[k] : -1;
    };
    auto emit = [&](std::size_t first) {
        const Segment& s0 = m_segments[first];
        out->StartPoly(s0.tag);
        out->AddPoint(s0.x1, s0.y1);
        long long cur = (long long)first;
        while (cur >= 0) {
            // Marked before the next lookup, so a closed chain stops when it is back at its first
            // segment; a square gives five points.
            used[cur] = true;
            const Segment& s = m_segments[cur];
            out->AddPoint(s.x2, s.y2);
            cur = nextFrom(s.tag, s.x2, s.y2);
        }
        if (reporting)
            if (geom_Net* net = reporting->netOf(s0.tag))
                out->addPartToNet(s0.tag, net);
    };
    // Open chains first from their starts, then what is left (closed ones).
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        // Beginning in mid-chain would cut the chain in two. With B->C stored before A->B, B->C is
        // passed over because A->B ends at B, and A, B, C come out as one part.
        if (!used[i] && !endsAt.count({s.tag, s.x1, s.y1}))
            emit(i);
    }
    // Where a chain forks, the branch not taken is also picked up here: A->B, B->C, B->D give A,
    // B, C above and B, D now.
    for (std::size_t i = 0; i < m_segments.size(); ++i)
        if (!used[i])
            emit(i);
}

// fn gets pointers into the layer's own coordinate arrays, not copies; last is inclusive, hence
// the + 1 in the count.
void geom_SegmentSet::forEachRun(const geom_EdgeLayer* layer,
                                 const std::function<void(const int*, const int*, unsigned, int)>& fn)
{
    if (!layer)
        throw std::invalid_argument("geom_SegmentSet: null layer");
    for (const auto& ring : layer->rings())
        fn(&layer->x[ring.first], &layer->y[ring.first], ring.last - ring.first + 1, ring.part);
}
