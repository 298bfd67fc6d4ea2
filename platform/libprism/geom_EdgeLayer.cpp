#include "geom_EdgeLayer.h"

#include "geom_Parallel.h"

#include <climits>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace {

// Room in v for `more` elements past its end; growing takes at least twice
// the capacity, as the vector would. The layer's arrays leave the elements
// they are resized to unset (FillVector): the threads that write them fault
// their fresh pages themselves, each its own stretch, and a large array is a
// mapping of its own in large pages, so no thread writes or faults them
// first (zeroing every new point on the calling thread, and faulting its
// pages there, cost more than writing the points).
template <class V>
void roomFor(V& v, std::size_t more)
{
    const std::size_t need = v.size() + more;
    if (need > v.capacity())
        v.reserve(std::max(need, 2 * v.capacity()));
}

std::atomic<int> s_derived{4095};

} // namespace

geom_LayerCounter geom_EdgeLayer::derivedLayer;

short geom_LayerCounter::operator++()
{
    int current = s_derived.load();
    int next;
    do {
        next = current >= 32767 ? 4096 : current + 1;
    } while (!s_derived.compare_exchange_weak(current, next));
    return short(next);
}

short geom_LayerCounter::value() const
{
    return short(s_derived.load());
}

geom_EdgeLayer::geom_EdgeLayer(int layerNum, unsigned capacity, void*) : layer(short(layerNum))
{
    // The capacity is a hint; a wild one must not reserve gigabytes.
    std::size_t reserve = std::min<std::size_t>(capacity, 1u << 16);
    x.reserve(reserve);
    y.reserve(reserve);
    partition.reserve(reserve);
}

void geom_EdgeLayer::StartPoly(int part)
{
    if (part < 0)
        throw std::invalid_argument("geom_EdgeLayer: negative part id");
    regionForm = false;
    contentTag = 0;
    m_standIn = false;
    // A ring of one point never reached the arrays: starting the next ring
    // drops it.
    m_open = true;
    m_openPart = part;
    m_openCount = 0;
}

int geom_EdgeLayer::separatePartId(int wanted) const
{
    if (m_parts.empty() || m_parts.back().id != wanted)
        return wanted;
    int id = INT_MAX;
    while (m_firstPartOfId.contains(id))
        --id;
    return id;
}

void geom_EdgeLayer::appendPoint(int px, int py)
{
    if (x.size() == x.capacity())
        expectMore(0, 1);
    x.push_back(px);
    y.push_back(py);
    partition.push_back(m_openPart);
    numEdges = unsigned(x.size());
}

void geom_EdgeLayer::AddPoint(int px, int py)
{
    if (!m_open)
        throw std::logic_error("geom_EdgeLayer: AddPoint before StartPoly");
    // A point added to a loaded layer's last ring changes its content too.
    regionForm = false;
    contentTag = 0;
    if (m_openCount == 0) {
        m_pendingX = px;
        m_pendingY = py;
        m_openCount = 1;
        return;
    }
    if (m_openCount == 1) {
        unsigned first = unsigned(x.size());
        appendPoint(m_pendingX, m_pendingY);
        appendPoint(px, py);
        partition[first] = ~m_openPart;
        partition[first + 1] = int(first + 1);
        // The ring joins the last part when that part has the same id and
        // was the last thing added; otherwise it starts a part.
        bool hole = !m_parts.empty() && m_parts.back().id == m_openPart;
        if (!hole) {
            m_parts.push_back(Part{m_openPart, unsigned(m_rings.size()), unsigned(m_rings.size())});
            m_firstPartOfId.tryEmplace(m_openPart, unsigned(m_parts.size() - 1));
        } else {
            m_parts.back().lastRing = unsigned(m_rings.size());
        }
        m_rings.push_back(Ring{first, first + 1, m_openPart, unsigned(m_parts.size() - 1), hole});
        ++numPolys;
        m_openCount = 2;
        return;
    }
    Ring& ring = m_rings.back();
    appendPoint(px, py);
    ring.last = unsigned(x.size() - 1);
    partition[ring.first + 1] = int(ring.last);
    ++m_openCount;
}

void geom_EdgeLayer::AddRect(int x1, int y1, int x2, int y2, int part)
{
    StartPoly(part);
    AddPoint(x1, y1);
    AddPoint(x2, y1);
    AddPoint(x2, y2);
    AddPoint(x1, y2);
}

void geom_EdgeLayer::AddPolygon(const geom_Point* points, unsigned n, int part)
{
    if (!points && n)
        throw std::invalid_argument("geom_EdgeLayer::AddPolygon: null points");
    StartPoly(part);
    for (unsigned i = 0; i < n; ++i)
        AddPoint(points[i].x, points[i].y);
}

void geom_EdgeLayer::AddPolygon(const int* xs, const int* ys, unsigned n, int part)
{
    if ((!xs || !ys) && n)
        throw std::invalid_argument("geom_EdgeLayer::AddPolygon: null points");
    StartPoly(part);
    // The first two points open the ring as AddPoint does; the others join
    // it at once (a layer read from a file comes this way, ring by ring).
    for (unsigned i = 0; i < std::min(n, 2u); ++i)
        AddPoint(xs[i], ys[i]);
    if (n <= 2)
        return;
    if (x.size() + n - 2 > x.capacity())
        expectMore(0, n - 2);
    x.insert(x.end(), xs + 2, xs + n);
    y.insert(y.end(), ys + 2, ys + n);
    partition.insert(partition.end(), n - 2, m_openPart);
    numEdges = unsigned(x.size());
    Ring& ring = m_rings.back();
    ring.last = numEdges - 1;
    partition[ring.first + 1] = int(ring.last);
    m_openCount = n;
}

void geom_EdgeLayer::appendRings(std::size_t n, const int* parts, const unsigned* counts, int threads,
                                 const RingFill& fill)
{
    if (n == 0)
        return;
    if (!parts || !counts)
        throw std::invalid_argument("geom_EdgeLayer::appendRings: null rings");
    // A ring of fewer than 2 points never reaches the arrays, as with
    // AddPoint; a kept ring joins the last part as a hole when it has that
    // part's id. Whether a ring starts or ends its part is read from its kept
    // neighbours, so the rings are taken in chunks that each place their own
    // records once the chunks before them are counted: no list of every
    // ring's place is made, and no record is written twice.
    const bool anyPart = !m_parts.empty();
    const int lastId = anyPart ? m_parts.back().id : 0;
    auto keptBefore = [&](std::size_t k) {
        while (k > 0 && counts[k - 1] < 2)
            --k;
        return k; // 0: no kept ring before
    };
    auto startsPart = [&](std::size_t k, std::size_t before) {
        return before > 0 ? parts[before - 1] != parts[k] : !anyPart || lastId != parts[k];
    };
    constexpr std::size_t kChunk = 4096;
    const std::size_t chunks =
        threads <= 1 ? 1 : std::min<std::size_t>((n + kChunk - 1) / kChunk, 4 * std::size_t(threads));
    auto chunkBegin = [&](std::size_t c) { return n * c / chunks; };
    struct Tally {
        std::size_t points = 0, kept = 0, added = 0;
    };
    std::vector<Tally> tally(chunks + 1);
    prism_detail::parallelFor(chunks, threads, [&](std::size_t c) {
        Tally t;
        std::size_t before = keptBefore(chunkBegin(c));
        for (std::size_t k = chunkBegin(c); k < chunkBegin(c + 1); ++k) {
            if (parts[k] < 0)
                throw std::invalid_argument("geom_EdgeLayer: negative part id");
            if (counts[k] < 2)
                continue;
            t.added += startsPart(k, before);
            t.points += counts[k];
            ++t.kept;
            before = k + 1;
        }
        tally[c + 1] = t;
    }, 1);
    // Where each chunk's points, rings and parts start.
    tally[0] = Tally{x.size(), m_rings.size(), m_parts.size()};
    for (std::size_t c = 0; c < chunks; ++c) {
        tally[c + 1].points += tally[c].points;
        tally[c + 1].kept += tally[c].kept;
        tally[c + 1].added += tally[c].added;
    }
    const std::size_t end = tally[chunks].points, ringEnd = tally[chunks].kept, partEnd = tally[chunks].added;
    const std::size_t partBase = m_parts.size();
    // Edge indices are stored as ints in the partition.
    if (end > std::size_t(INT_MAX))
        throw std::length_error("geom_EdgeLayer::appendRings: too many points");
    if (ringEnd > m_rings.capacity())
        m_firstPartOfId.reserve(std::max(ringEnd, 2 * m_rings.capacity()));
    const std::size_t points = end - x.size();
    roomFor(x, points);
    roomFor(y, points);
    roomFor(partition, points);
    roomFor(m_rings, ringEnd - m_rings.size());
    roomFor(m_parts, partEnd - partBase);
    // The new records are written whole on the threads; of the parts from
    // before the call, only the last can change (its last ring, when rings
    // here join it as holes). The arrays leave what they grow by unset: should
    // the writing stop half way (a fill that throws, no memory for the
    // threads' work), the layer goes back to what it held, so no element is
    // left unwritten.
    const std::size_t pointsBefore = x.size(), ringsBefore = m_rings.size();
    const unsigned lastRingBefore = anyPart ? m_parts.back().lastRing : 0;
    x.resize(end);
    y.resize(end);
    partition.resize(end);
    m_rings.resize(ringEnd);
    m_parts.resize(partEnd);
    try {
        prism_detail::parallelFor(chunks, threads, [&](std::size_t c) {
            std::size_t first = tally[c].points, ring = tally[c].kept, part = tally[c].added;
            std::size_t before = keptBefore(chunkBegin(c));
            for (std::size_t k = chunkBegin(c); k < chunkBegin(c + 1); ++k) {
                const unsigned count = counts[k];
                if (count < 2)
                    continue;
                const bool starts = startsPart(k, before);
                part += starts;
                fill(k, &x[first], &y[first]);
                int* p = &partition[first];
                p[0] = ~parts[k];
                p[1] = int(first + count - 1);
                std::fill(p + 2, p + count, parts[k]);
                m_rings[ring] =
                    Ring{unsigned(first), unsigned(first + count - 1), parts[k], unsigned(part - 1), !starts};
                Part& record = m_parts[part - 1];
                if (starts) {
                    record.id = parts[k];
                    record.firstRing = unsigned(ring);
                }
                // The part's last ring: no kept ring follows with its id.
                std::size_t next = k + 1;
                while (next < n && counts[next] < 2)
                    ++next;
                if (next == n || parts[next] != parts[k])
                    record.lastRing = unsigned(ring);
                first += count;
                ++ring;
                before = k + 1;
            }
        }, 1);
    } catch (...) {
        x.resize(pointsBefore);
        y.resize(pointsBefore);
        partition.resize(pointsBefore);
        m_rings.resize(ringsBefore);
        m_parts.resize(partBase);
        if (anyPart)
            m_parts.back().lastRing = lastRingBefore;
        throw;
    }
    regionForm = false;
    contentTag = 0;
    m_standIn = false;
    numPolys += unsigned(ringEnd - ringsBefore);
    for (std::size_t k = partBase; k < m_parts.size(); ++k)
        m_firstPartOfId.tryEmplace(m_parts[k].id, unsigned(k));
    numEdges = unsigned(x.size());
    // The last ring stays open, so that AddPoint goes on with it as after
    // the calls one by one.
    m_open = true;
    m_openPart = parts[n - 1];
    m_openCount = counts[n - 1];
    if (m_openCount == 1) {
        int px = 0, py = 0;
        fill(n - 1, &px, &py);
        m_pendingX = px;
        m_pendingY = py;
    }
}

void geom_EdgeLayer::reserveRings(std::size_t rings)
{
    m_rings.reserve(rings);
    m_parts.reserve(rings);
    m_firstPartOfId.reserve(rings);
}

void geom_EdgeLayer::expectMore(std::size_t rings, std::size_t points)
{
    roomFor(x, points);
    roomFor(y, points);
    roomFor(partition, points);
    if (m_rings.size() + rings > m_rings.capacity())
        reserveRings(std::max(m_rings.size() + rings, 2 * m_rings.capacity()));
}

void geom_EdgeLayer::Zero()
{
    regionForm = false;
    contentTag = 0;
    m_standIn = false;
    x.clear();
    y.clear();
    partition.clear();
    numEdges = 0;
    numPolys = 0;
    m_rings.clear();
    m_parts.clear();
    m_firstPartOfId.clear();
    m_open = false;
    m_openCount = 0;
}

void geom_EdgeLayer::releaseStorage()
{
    Zero();
    decltype(x)().swap(x);
    decltype(y)().swap(y);
    decltype(partition)().swap(partition);
    decltype(m_rings)().swap(m_rings);
    decltype(m_parts)().swap(m_parts);
}

void geom_EdgeLayer::standIn(unsigned long long tag, bool form)
{
    releaseStorage();
    contentTag = tag;
    regionForm = form;
    m_standIn = true;
}

const geom_EdgeLayer::Part* geom_EdgeLayer::partById(int part) const
{
    const unsigned* k = m_firstPartOfId.find(part);
    return k ? &m_parts[*k] : nullptr;
}

bool geom_EdgeLayer::getEdges(int part, unsigned* first, unsigned* last) const
{
    const Part* p = partById(part);
    if (!p)
        return false;
    if (first)
        *first = m_rings[p->firstRing].first;
    if (last)
        *last = m_rings[p->lastRing].last;
    return true;
}

bool geom_EdgeLayer::getEdgesNoHoles(int part, unsigned* first, unsigned* last) const
{
    const Part* p = partById(part);
    if (!p)
        return false;
    if (first)
        *first = m_rings[p->firstRing].first;
    if (last)
        *last = m_rings[p->firstRing].last;
    return true;
}

unsigned geom_EdgeLayer::getLastPartitionEdge(unsigned first, bool ringOnly) const
{
    auto it = std::lower_bound(m_rings.begin(), m_rings.end(), first,
                               [](const Ring& r, unsigned e) { return r.first < e; });
    if (it == m_rings.end() || it->first != first)
        throw std::out_of_range("geom_EdgeLayer: no ring starts at that edge");
    if (ringOnly)
        return it->last;
    return m_rings[m_parts[it->group].lastRing].last;
}

int geom_EdgeLayer::partOf(unsigned first) const
{
    if (first >= partition.size())
        throw std::out_of_range("geom_EdgeLayer: edge out of range");
    return ~partition[first];
}
