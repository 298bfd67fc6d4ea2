#include "geom_EdgeLayer.h"

#include "geom_Parallel.h"

#include <climits>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Maps the whole pages of [begin, begin + bytes) on up to `threads` threads,
// so that the thread that writes them next does not take their faults one
// by one (a fault costs more than writing the page). Without the call (or on
// failure) the pages are faulted as written. Below two chunks the threads
// would cost more than they save.
void prefault(const void* begin, std::size_t bytes, int threads)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    const std::uintptr_t from = (std::uintptr_t(begin) + page - 1) / page * page;
    const std::uintptr_t to = (std::uintptr_t(begin) + bytes) / page * page;
    if (threads < 2 || to <= from || to - from < 2 * kChunk)
        return;
    const std::size_t chunks = (to - from + kChunk - 1) / kChunk;
    prism_detail::parallelFor(chunks, threads, [&](std::size_t c) {
        const std::uintptr_t a = from + c * kChunk, b = std::min<std::uintptr_t>(to, a + kChunk);
        madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
    }, 1);
#else
    (void)begin;
    (void)bytes;
    (void)threads;
#endif
}

// Moves v to a new block of `capacity` elements, of which the first `need`
// are written next: those in large pages where large (the rest may never be
// written, and a large page is resident as a whole), and on threads mapped
// before the old elements are copied in, so neither the copy nor the writes
// that follow fault page by page on the calling thread.
template <class V>
void reserveMapped(V& v, std::size_t capacity, std::size_t need, int threads)
{
    using T = typename V::value_type;
    // Only a block that is surely a mapping of its own asks for large
    // pages, so the advice never outlives it on heap memory that small
    // blocks reuse.
    V grown;
    grown.reserve(capacity);
    if (capacity * sizeof(T) >= prism_detail::kSurelyMapped)
        prism_detail::adviseLargePages(grown.data(), need * sizeof(T));
    prefault(grown.data(), need * sizeof(T), threads);
    grown.insert(grown.end(), v.begin(), v.end());
    v.swap(grown);
}

// Room in v for `more` elements past its end, mapped ahead; growing takes
// at least twice the capacity, as the vector would. A large room is made
// surely a mapping of its own (largePageRoom), so that it takes large pages:
// a layer of a million shapes has arrays of 8 to 32 MB, whose small pages
// each took a fault on the thread that wrote them first. The room past what
// is written is never touched and costs no memory.
template <class V>
void roomFor(V& v, std::size_t more, int threads)
{
    using T = typename V::value_type;
    const std::size_t need = v.size() + more;
    if (need <= v.capacity()) {
        // The advice given when the room was taken covered what was needed
        // then; a room taken ahead (a layer read figure by figure, then
        // polygons of more points) is needed further now. Only for a large
        // page's worth or more, so that many small batches make no calls.
        if (v.capacity() * sizeof(T) >= prism_detail::kSurelyMapped && more * sizeof(T) >= prism_detail::kLargePage)
            prism_detail::adviseLargePages(v.data(), need * sizeof(T));
        prefault(v.data() + v.size(), more * sizeof(T), threads);
    } else
        reserveMapped(v, prism_detail::largePageRoom(std::max(need, 2 * v.capacity()), sizeof(T)), need, threads);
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
    regionForm = false;
    contentTag = 0;
    m_standIn = false;
    if (ringEnd > m_rings.capacity())
        m_firstPartOfId.reserve(std::max(ringEnd, 2 * m_rings.capacity()));
    const std::size_t points = end - x.size();
    roomFor(x, points, threads);
    roomFor(y, points, threads);
    roomFor(partition, points, threads);
    roomFor(m_rings, ringEnd - m_rings.size(), threads);
    roomFor(m_parts, partEnd - partBase, threads);
    // The new records are written whole on the threads; of the parts from
    // before the call, only the last can change (its last ring, when rings
    // here join it as holes).
    x.resize(end);
    y.resize(end);
    partition.resize(end);
    m_rings.resize(ringEnd);
    m_parts.resize(partEnd);
    numPolys += unsigned(ringEnd - tally[0].kept);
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
            m_rings[ring] = Ring{unsigned(first), unsigned(first + count - 1), parts[k], unsigned(part - 1), !starts};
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
    if (rings > m_rings.capacity())
        reserveMapped(m_rings, prism_detail::largePageRoom(rings, sizeof(Ring)), rings, 1);
    if (rings > m_parts.capacity())
        reserveMapped(m_parts, prism_detail::largePageRoom(rings, sizeof(Part)), rings, 1);
    m_firstPartOfId.reserve(rings);
}

void geom_EdgeLayer::expectMore(std::size_t rings, std::size_t points)
{
    roomFor(x, points, 1);
    roomFor(y, points, 1);
    roomFor(partition, points, 1);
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
    std::vector<int>().swap(x);
    std::vector<int>().swap(y);
    std::vector<int>().swap(partition);
    std::vector<Ring>().swap(m_rings);
    std::vector<Part>().swap(m_parts);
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
