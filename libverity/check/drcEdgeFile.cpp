#include "drcEdgeFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_Names.h"
#include "db_Registry.h"
#include "drcTiming.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_IdIndex.h"
#include "geom_Net.h"
#include "geom_Parallel.h"
#include "kiv_exception.h"
#include "kiv_hash.h"
#include "kiv_hashtableimpl.h"
#include "kiv_stream.h"

namespace {

using netTable = kivHashTable<char*, geom_Net*, kivHasherString<char*>, db_CompareString, kivObjectAlloc>;

constexpr unsigned kNameLimit = 4095;
// A record's smallest size after its point count: part id and the name's 0 byte.
constexpr int64_t kRecordTail = 5;
// The smallest records of a ring (two points) and of a polygon with an area
// (three): count, part, the name's 0 byte and the points.
constexpr int64_t kSmallestRing = 4 + kRecordTail + 2 * 8;
constexpr int64_t kSmallestArea = 4 + kRecordTail + 3 * 8;

// Every content a file is given takes a tag no other content had.
std::atomic<unsigned long long> s_lastTag{0};

// The number of a generated net name: "n" and a decimal number written
// without leading zeros, below 1e9; -1 for any other name.
long generatedNumber(const char* name, unsigned length)
{
    if (length < 2 || length > 10 || name[0] != 'n' || (name[1] == '0' && length > 2))
        return -1;
    long number = 0;
    for (unsigned i = 1; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// Bytes move between the stream and the records through a window of this
// size: integers and points are coded in bulk there, never a byte at a time
// through the stream. A fuzzing build's inputs are a few kilobytes: there the
// window and the blocks below are small, so that inputs cross their ends.
#ifdef TORVO_FUZZ_SMALL_BLOCKS
constexpr std::size_t kWindow = 64;
#else
constexpr std::size_t kWindow = 1 << 18;
#endif

uint32_t fromBigEndian(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

void toBigEndian(unsigned char* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The point coded at p (x, then y).
void pointAt(const unsigned char* p, int& x, int& y)
{
    x = int(fromBigEndian(p));
    y = int(fromBigEndian(p + 4));
}

// The records of a spill file coded into a window that goes to the stream
// whenever it fills.
class SpillEncoder {
public:
    explicit SpillEncoder(kivStreamWriter& out) : m_out(out), m_buf(new unsigned char[kWindow]) {}
    void integer(uint32_t v)
    {
        room(4);
        toBigEndian(m_buf.get() + m_used, v);
        m_used += 4;
    }
    void bytes(const char* text, std::size_t n)
    {
        while (n > 0) {
            room(1);
            const std::size_t k = std::min(n, kWindow - m_used);
            std::memcpy(m_buf.get() + m_used, text, k);
            m_used += k, text += k, n -= k;
        }
    }
    void points(const int* xs, const int* ys, std::size_t n)
    {
        while (n > 0) {
            room(8);
            const std::size_t k = std::min(n, (kWindow - m_used) / 8);
            unsigned char* at = m_buf.get() + m_used;
            for (std::size_t i = 0; i < k; ++i, at += 8) {
                toBigEndian(at, uint32_t(xs[i]));
                toBigEndian(at + 4, uint32_t(ys[i]));
            }
            m_used += 8 * k, xs += k, ys += k, n -= k;
        }
    }
    void flush()
    {
        if (m_used)
            m_out.write(reinterpret_cast<const char*>(m_buf.get()), int(m_used));
        m_used = 0;
    }

private:
    void room(std::size_t n)
    {
        if (kWindow - m_used < n)
            flush();
    }
    kivStreamWriter& m_out;
    std::unique_ptr<unsigned char[]> m_buf;
    std::size_t m_used = 0;
};

// The records of a spill file decoded from a window refilled from the
// stream as it runs out: what the window holds is whatever the file gave,
// so every read says whether the bytes were there.
class SpillDecoder {
public:
    explicit SpillDecoder(kivStreamReader& in) : m_in(in), m_buf(new unsigned char[kWindow]) {}
    // False when the file ends before four bytes.
    bool integer(int32_t& value)
    {
        if (!have(4))
            return false;
        value = int32_t(fromBigEndian(m_buf.get() + m_pos));
        m_pos += 4;
        return true;
    }
    // Bytes up to a 0 byte, the first kNameLimit kept in text (NUL-terminated,
    // room for kNameLimit + 1); returns how many were kept. ok becomes false
    // when the file ends before the 0 byte; consumed counts every byte read,
    // the 0 byte included.
    unsigned name(char* text, bool& ok, int64_t& consumed)
    {
        unsigned kept = 0;
        ok = false;
        consumed = 0;
        while (have(1)) {
            const unsigned char* from = m_buf.get() + m_pos;
            const std::size_t avail = m_end - m_pos;
            const void* zero = std::memchr(from, 0, avail);
            const std::size_t run = zero ? std::size_t(static_cast<const unsigned char*>(zero) - from) : avail;
            const std::size_t take = std::min<std::size_t>(run, kNameLimit - kept);
            std::memcpy(text + kept, from, take);
            kept += unsigned(take);
            consumed += int64_t(run);
            m_pos += run;
            if (zero) {
                ++m_pos;
                ++consumed;
                ok = true;
                break;
            }
        }
        text[kept] = 0;
        return kept;
    }
    // A record without a name that the window holds whole, and that fits in
    // the `limit` bytes the file has left: its count and part id read, the
    // place of its points in the window (valid until the next read), the
    // record passed. False, with nothing read, for any other record: it is
    // then read field by field.
    bool plainRecord(int64_t limit, uint32_t& count, int32_t& part, const unsigned char*& points)
    {
        const std::size_t avail = m_end - m_pos;
        const unsigned char* at = m_buf.get() + m_pos;
        if (avail < 9 || at[8] != 0)
            return false;
        const uint32_t n = fromBigEndian(at);
        const int64_t bytes = 9 + int64_t(n) * 8;
        if (bytes > int64_t(avail) || bytes > limit)
            return false;
        count = n;
        part = int32_t(fromBigEndian(at + 4));
        points = at + 9;
        m_pos += std::size_t(bytes);
        return true;
    }
    // n bytes as they are; false when the file ends first.
    bool raw(unsigned char* out, std::size_t n)
    {
        while (n > 0) {
            if (!have(1))
                return false;
            const std::size_t k = std::min(n, m_end - m_pos);
            std::memcpy(out, m_buf.get() + m_pos, k);
            m_pos += k, out += k, n -= k;
        }
        return true;
    }

private:
    // At least n (at most the window) bytes in the window; false when the
    // file ends first.
    bool have(std::size_t n)
    {
        if (m_end - m_pos >= n)
            return true;
        std::memmove(m_buf.get(), m_buf.get() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
        while (m_end < n) {
            const int got = m_in.read(reinterpret_cast<char*>(m_buf.get()) + m_end, int(kWindow - m_end));
            if (got <= 0)
                return false;
            m_end += std::size_t(got);
        }
        return true;
    }
    kivStreamReader& m_in;
    std::unique_ptr<unsigned char[]> m_buf;
    std::size_t m_pos = 0, m_end = 0;
};

// Records read but not yet added to the layer: their counts and parts, and
// their points as the file codes them (8 bytes a point, big-endian). The
// header fields are read in file order on the loading thread; the points
// are decoded into the layer a block at a time on the check threads.
struct stagedRecords {
    std::vector<int> parts;
    std::vector<unsigned> counts;
    // Where each record's points start in `points`.
    std::vector<std::size_t> at;
    // Left unset as it grows: the file's bytes are read into it at once.
    prism_detail::FillVector<unsigned char> points;
    // Records that name a net: the record and its net, in file order.
    std::vector<std::pair<std::size_t, geom_Net*>> named;

    bool empty() const { return parts.empty(); }
    void clear()
    {
        parts.clear();
        counts.clear();
        at.clear();
        points.clear();
        named.clear();
    }
    // Twice the signed area of record k's ring, summed as the points run.
    double area(std::size_t k) const
    {
        const unsigned count = counts[k];
        const unsigned char* p = points.data() + at[k];
        double sum = 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned j = i + 1 == count ? 0 : i + 1;
            int xi, yi, xj, yj;
            pointAt(p + 8 * i, xi, yi);
            pointAt(p + 8 * j, xj, yj);
            sum += double(xi) * yj - double(xj) * yi;
        }
        return sum;
    }
};

// A block is added once it holds this many records or point bytes (a larger
// record is a block of its own): the staged bytes stay small beside the
// layer the file fills, and each block is still enough work for the threads.
#ifdef TORVO_FUZZ_SMALL_BLOCKS
constexpr std::size_t kBlockRecords = 4;
constexpr std::size_t kBlockBytes = 64;
#else
constexpr std::size_t kBlockRecords = std::size_t(1) << 16;
constexpr std::size_t kBlockBytes = std::size_t(4) << 20;
#endif

// The rings of the layer in storage order as records; their number.
unsigned writeRecords(SpillEncoder& out, const geom_EdgeLayer& layer)
{
    unsigned written = 0;
    for (const geom_EdgeLayer::Ring& r : layer.rings()) {
        out.integer(r.last - r.first + 1);
        out.integer(uint32_t(r.part));
        if (geom_Net* net = layer.netOf(r.part); net && net->name)
            out.bytes(net->name, std::strlen(net->name));
        out.bytes("", 1);
        out.points(layer.x.data() + r.first, layer.y.data() + r.first, r.last - r.first + 1);
        ++written;
    }
    return written;
}

} // namespace

struct drcEdgeFile::pieceStore {
    pieceStore(int fd, const char* name) : writer(fd, name) {}
    kivStreamWriter writer;
    // The edges and rings of the pieces written, and the rings their layers
    // counted.
    unsigned edges = 0;
    unsigned written = 0;
    unsigned expected = 0;
};

drcEdgeFile::drcEdgeFile(const char* baseName, efType kind) : m_kind(kind)
{
    if (!baseName)
        kivThrow("drcEdgeFile : no spill file name!", "drcEdgeFile", __LINE__);
    size_t n = std::strlen(baseName);
    m_fileName = new char[n + 5];
    std::memcpy(m_fileName, baseName, n);
    std::memcpy(m_fileName + n, ".dat", 5);
}

drcEdgeFile::~drcEdgeFile()
{
    m_pieces.reset();
    if (m_opened)
        QFile::remove(QFile::decodeName(m_fileName));
    delete[] m_fileName;
    delete m_cached;
}

int drcEdgeFile::createForWrite()
{
    // Spill names are predictable: whatever is found under the name (a
    // planted link, a stale file) is unlinked, never followed, and the file is
    // created afresh, private to the user. The stream writes to the file made
    // here, never to what a name opened again might lead to.
    ::unlink(m_fileName);
    int fd = ::open(m_fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        kivThrow((std::string("Unable to open file for write: ") + m_fileName).c_str(), "drcEdgeFile", __LINE__);
    m_opened = true;
    return fd;
}

bool drcEdgeFile::store(geom_EdgeLayer* layer)
{
    drcTiming::PhaseTimer timer(drcTiming::store);
    if (!layer)
        return false;
    m_regionForm = false;
    m_tag = ++s_lastTag;
    if (m_cached != layer)
        delete m_cached;
    m_cached = layer;

    kivStreamWriter writer(createForWrite(), m_fileName);
    SpillEncoder out(writer);
    out.integer(uint32_t(int(layer->layer)));
    out.integer(layer->numEdges);
    out.integer(layer->numPolys);
    const unsigned written = writeRecords(out, *layer);
    if (written != layer->numPolys)
        db::errorNoPrompt("Number of polygons written (%d) does not match expected (%d) for %s\n", int(written),
                          int(layer->numPolys), m_fileName);
    out.flush();
    // Written out here, so that a full disk is reported to the operation
    // rather than only printed by the stream's destructor.
    writer.emptyBuf(true);
    return true;
}

void drcEdgeFile::storePiece(geom_EdgeLayer* layer)
{
    if (!layer || layer->rings().empty())
        return;
    drcTiming::PhaseTimer timer(drcTiming::store);
    if (!m_pieces) {
        // What the file held is overwritten: its layer goes with it.
        delete m_cached;
        m_cached = nullptr;
        // The room first: the file is made only once its stream can hold it.
        m_pieces.reset(new pieceStore(createForWrite(), m_fileName));
        // The header's room; it is written once the counts are known.
        SpillEncoder header(m_pieces->writer);
        for (int i = 0; i < 3; ++i)
            header.integer(0);
        header.flush();
    }
    SpillEncoder out(m_pieces->writer);
    m_pieces->written += writeRecords(out, *layer);
    out.flush();
    m_pieces->edges += layer->numEdges;
    m_pieces->expected += layer->numPolys;
    layer->Zero();
}

bool drcEdgeFile::storeEnd(geom_EdgeLayer* layer)
{
    if (!m_pieces)
        return spill(layer);
    if (!layer) {
        discardPieces();
        return false;
    }
    drcTiming::PhaseTimer timer(drcTiming::store);
    m_regionForm = false;
    m_tag = ++s_lastTag;
    m_cached = layer;
    pieceStore& p = *m_pieces;
    SpillEncoder out(p.writer);
    p.written += writeRecords(out, *layer);
    p.edges += layer->numEdges;
    p.expected += layer->numPolys;
    if (p.written != p.expected)
        db::errorNoPrompt("Number of polygons written (%d) does not match expected (%d) for %s\n", int(p.written),
                          int(p.expected), m_fileName);
    out.flush();
    // Flushed and checked before the rewind: a rewind clears a failed
    // flush's error, and the header must not be written over a short file.
    p.writer.emptyBuf(true);
    p.writer.rewind();
    out.integer(uint32_t(int(layer->layer)));
    out.integer(p.edges);
    out.integer(p.expected);
    out.flush();
    p.writer.emptyBuf(true);
    m_pieces.reset();
    layer->releaseStorage();
    layer->nets.clear();
    return true;
}

void drcEdgeFile::discardPieces() noexcept
{
    if (!m_pieces)
        return;
    m_pieces.reset();
    ::unlink(m_fileName);
}

bool drcEdgeFile::spill(geom_EdgeLayer* layer)
{
    if (!store(layer))
        return false;
    layer->releaseStorage();
    layer->nets.clear();
    return true;
}

bool drcEdgeFile::load(geom_EdgeLayer* into, bool mayBeEmpty)
{
    drcTiming::PhaseTimer timer(drcTiming::load);
    if (!into)
        return false;
    const bool intoEmpty = into->numEdges == 0 && into->rings().empty();
    if (m_cached) {
        // The stored layer's content lives on in the file: its memory goes
        // back before the load takes more.
        m_cached->releaseStorage();
        m_cached->nets.clear();
    } else if (!mayBeEmpty) {
        kivThrow("drcEdgeFile : Edge Layer is empty!", "drcEdgeFile", __LINE__);
    }

    std::unique_ptr<kivStreamReader> reader;
    try {
        reader.reset(new kivStreamReader(m_fileName));
    } catch (kivException* e) {
        delete e;
        db::error("Unable to open edgefile %s for read!\n", m_fileName);
        return false;
    }
    m_opened = true;
    SpillDecoder in(*reader);
    int64_t remaining = reader->size();

    netTable* nets = new netTable;
    geom_IdIndex numbered;
    std::vector<geom_Net*> madeNets;
    int netsMade = 0;
    bool ok = true;
    auto finish = [&] { delete nets; };
    const int threads = geom_Boolean::checkThreads();
    stagedRecords staged;
    std::size_t netRoom = 0;
    bool netsReserved = false;
    // The staged records go into the layer as AddPolygon would add them one
    // by one; then their parts join the nets they name, in file order.
    auto addStaged = [&] {
        if (staged.empty())
            return;
        const unsigned char* bytes = staged.points.data();
        into->appendRings(staged.parts.size(), staged.parts.data(), staged.counts.data(), threads,
                          [&](std::size_t r, int* xs, int* ys) {
                              const unsigned char* p = bytes + staged.at[r];
                              for (unsigned i = 0, n = staged.counts[r]; i < n; ++i, p += 8)
                                  pointAt(p, xs[i], ys[i]);
                          });
        for (const auto& [k, net] : staged.named) {
            if (staged.area(k) > 0 || m_kind == efDirectedEdges) {
                if (!netsReserved) {
                    into->nets.reserve(netRoom);
                    netsReserved = true;
                }
                const int part = staged.parts[k];
                into->addPartToNet(part, net);
                net->addPart(part);
            }
        }
        staged.clear();
    };
    try {
        int32_t layerNum = 0, edges = 0, polygons = 0;
        if (!in.integer(layerNum) || !in.integer(edges) || !in.integer(polygons)) {
            db::warnNoPrompt("End of file encountered reading %s, %d of %d polygons read\n", m_fileName, 0, 0);
            finish();
            return false;
        }
        remaining -= 12;
        into->layer = short(layerNum);
        // The claimed edge count sizes the layer at once, but never beyond
        // what the bytes left can hold (8 a point); likewise the rings (a
        // ring has two points at least). The layer takes a large room in
        // large pages, and grows at least twofold.
        const int64_t left = std::max<int64_t>(remaining, 0);
        into->expectMore(size_t(std::min<int64_t>(uint32_t(polygons), left / kSmallestRing)),
                         size_t(std::min<int64_t>(uint32_t(edges), left / 8)));
        // The part-to-net table (a record with an area holds three points
        // at least) only once a record names a net: most layers name none.
        netRoom = into->nets.size() + size_t(std::min<int64_t>(uint32_t(polygons), left / kSmallestArea));
        // The staged points take their room once: grown by doubling they
        // could hold twice a block while the layer is at its fullest.
        staged.points.reserve(std::size_t(std::min<int64_t>(left, int64_t(kBlockBytes))));
        // The name being read; it is copied only when it names a new net.
        char name[kNameLimit + 1];
        const int total = polygons;
        // Both end the load: the records before stay.
        auto cutAt = [&](uint32_t record) {
            db::warnNoPrompt("End of file encountered reading %s, %d of %d polygons read\n", m_fileName, int(record),
                             total);
            ok = false;
        };
        auto negativePart = [&](int32_t part, uint32_t record) {
            if (part >= 0)
                return false;
            db::warnNoPrompt("Negative part id %d in polygon %d of %s\n", part, int(record), m_fileName);
            ok = false;
            return true;
        };
        // Staged for the next block; the block goes first when it is full.
        auto stage = [&](int part, unsigned count) {
            const std::size_t pointBytes = std::size_t(count) * 8;
            if (!staged.empty() &&
                (staged.parts.size() == kBlockRecords || staged.points.size() + pointBytes > kBlockBytes))
                addStaged();
            const std::size_t at = staged.points.size();
            // Bounded above by the bytes that remain.
            staged.points.resize(at + pointBytes);
            staged.parts.push_back(part);
            staged.counts.push_back(count);
            staged.at.push_back(at);
            return staged.points.data() + at;
        };
        // The count is unsigned on disk; each record takes at least 9 bytes, so
        // a large count only runs until the bytes end.
        for (uint32_t record = 0; ok && record < uint32_t(polygons); ++record) {
            int32_t n = 0, part = 0;
            bool named = false;
            // Most records name no net and lie in the window whole.
            uint32_t plainCount = 0;
            const unsigned char* plainPoints = nullptr;
            if (in.plainRecord(remaining, plainCount, part, plainPoints)) {
                remaining -= 9 + int64_t(plainCount) * 8;
                if (negativePart(part, record))
                    break;
                std::memcpy(stage(part, plainCount), plainPoints, std::size_t(plainCount) * 8);
                continue;
            }
            // A record holds its count, part id, name terminator and 8 bytes a
            // point: a count the remaining bytes cannot hold is a cut or
            // damaged file, never a reason to allocate.
            if (!in.integer(n) || int64_t(uint32_t(n)) * 8 + kRecordTail > remaining - 4) {
                cutAt(record);
                break;
            }
            unsigned count = uint32_t(n);
            remaining -= 4;
            if (!in.integer(part)) {
                cutAt(record);
                break;
            }
            if (negativePart(part, record))
                break;
            int64_t nameBytes = 0;
            const unsigned nameLength = in.name(name, named, nameBytes);
            // A long name's bytes past the kept ones were read as well.
            remaining -= 4 + nameBytes;
            const std::size_t pointBytes = std::size_t(count) * 8;
            if (!named || int64_t(pointBytes) > remaining) {
                cutAt(record);
                break;
            }
            if (!in.raw(stage(part, count), pointBytes)) {
                // Only a file that shrank underneath gets here.
                cutAt(record);
                staged.points.resize(staged.at.back());
                staged.parts.pop_back();
                staged.counts.pop_back();
                staged.at.pop_back();
                break;
            }
            remaining -= int64_t(pointBytes);
            if (nameLength > 0) {
                geom_Net* net = nullptr;
                // Most names are generated ones: those are found by their
                // number, without hashing or comparing strings.
                const long number = generatedNumber(name, nameLength);
                if (number >= 0) {
                    if (const unsigned* found = numbered.find(int(number))) {
                        net = madeNets[*found];
                    } else {
                        net = new geom_Net(netsMade++);
                        net->setName(name);
                        numbered.tryEmplace(int(number), unsigned(madeNets.size()));
                        madeNets.push_back(net);
                    }
                } else if (!nets->Lookup(name, net)) {
                    net = new geom_Net(netsMade++);
                    net->setName(name);
                    // The net's own copy is the key: the net outlives the table.
                    nets->Insert(net->name, net);
                }
                staged.named.emplace_back(staged.parts.size() - 1, net);
            }
        }
        // The records read before a damaged one stay, as they were added.
        addStaged();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    into->regionForm = ok && intoEmpty && loadsRegion();
    into->contentTag = ok && intoEmpty ? m_tag : 0;
    return ok;
}

bool drcEdgeFile::loadStandIn(geom_EdgeLayer* into)
{
    int32_t layerNum = 0;
    if (!into || m_tag == 0 || !readHeaderField(0, layerNum))
        return false;
    into->standIn(m_tag, loadsRegion());
    into->layer = short(layerNum);
    return true;
}

bool drcEdgeFile::readHeaderField(int index, int32_t& value)
{
    std::unique_ptr<kivStreamReader> reader;
    try {
        reader.reset(new kivStreamReader(m_fileName));
    } catch (kivException* e) {
        delete e;
        db::error("Unable to open edgefile %s for read!\n", m_fileName);
        return false;
    }
    m_opened = true;
    unsigned char bytes[12];
    const int wanted = 4 * (index + 1);
    const bool ok = index >= 0 && index < 3 && reader->read(reinterpret_cast<char*>(bytes), wanted) == wanted;
    if (ok)
        value = int32_t(fromBigEndian(bytes + 4 * index));
    else
        db::error("Edgefile %s ends inside its header!\n", m_fileName);
    return ok;
}

int drcEdgeFile::numShapes()
{
    int32_t v = 0;
    return readHeaderField(2, v) ? v : 0;
}

int drcEdgeFile::numEdges()
{
    int32_t v = 0;
    return readHeaderField(1, v) ? v : 0;
}

short drcEdgeFile::layerNum()
{
    // Layer 0 is a real layer: a file that cannot be read gives -1, which no
    // caller mistakes for one and searches.
    int32_t v = 0;
    return readHeaderField(0, v) ? short(v) : short(-1);
}

bool drcEdgeFile::setLayerNum(int n)
{
    // Only the first integer changes: the file is opened for update, never
    // truncated, so the stored records stay.
    QFile file(QFile::decodeName(m_fileName));
    if (!file.exists() || !file.open(QIODevice::ReadWrite)) {
        db::error("Unable to open edgefile %s for write!\n", m_fileName);
        return false;
    }
    m_opened = true;
    m_tag = ++s_lastTag;
    unsigned v = unsigned(n);
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    if (file.write(bytes, 4) != 4 || !file.flush()) {
        db::error("Unable to open edgefile %s for write!\n", m_fileName);
        return false;
    }
    return true;
}
