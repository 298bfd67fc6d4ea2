// The checkpoint file: the detail router's routing state after its first
// pass, so that a later run on the same design can start from it. A private
// binary format, little-endian whatever the machine: magic "PCTR", version,
// the net records in the router's net order, the marker store, its two flags
// and the magic again. It stores router layer and cut indexes, so it only
// means something for the design and technology it was written with.
//
// Reading is all-or-nothing: the whole file is decoded and checked (names,
// pin counts, counts and string lengths against the bytes left, layer and cut
// indexes against the technology, coordinates, the trailer) before the
// router's routing is touched, so a refused file leaves the router and the
// design as they were.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Net.h"
#include "kiv_savefile.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtPlaceholderMetal.h"
#include "rtTech.h"

namespace {

constexpr uint32_t cpMagic = 0x52544350u;
constexpr uint32_t cpVersion = 1;
constexpr uint64_t cpCountLimit = 0x10000000u;
constexpr uint32_t cpStringLimit = 0x100000u;
constexpr uint64_t cpMarkerNetLimit = 64;
// Rip-ups, failed runs and repair tries of one net: far above any run, far
// below where counting on would wrap.
constexpr int32_t cpEventLimit = 1 << 20;

// The fewest bytes each counted item takes, so that a count is refused when
// the file cannot hold that many items.
constexpr size_t cpBoxBytes = 16;
constexpr size_t cpPointBytes = 8;
constexpr size_t cpLatticeBytes = 12;
constexpr size_t cpTerminalBytes = 5 * 4 + 8;
constexpr size_t cpWireBytes = 4 + 2 + 8;
constexpr size_t cpViaBytes = 16;
constexpr size_t cpPieceBytes = 8 + 8 + 8 + 3 * 4 + 8 + 4 * 4 + 5 + 8;
constexpr size_t cpMarkerBytes = 4 + 4 + 2 * cpBoxBytes + 1 + 8;
constexpr size_t cpNameBytes = 4;
// Every coordinate (wires, vias, lattice and access points, boxes) stays well
// inside int32, so that widths, extensions and halos added to them later
// cannot overflow.
constexpr int32_t cpCoordLimit = 1 << 30;

bool cpCoordOk(int32_t x, int32_t y)
{
    return x >= -cpCoordLimit && x <= cpCoordLimit && y >= -cpCoordLimit && y <= cpCoordLimit;
}

bool cpRectOk(const cdb::Rect& r)
{
    return cpCoordOk(r.x1, r.y1) && cpCoordOk(r.x2, r.y2);
}

// Appends the file's values to a byte string, low byte first.
class CpWriter {
public:
    std::string bytes;

    // A value goes in as one append of its bytes, not byte by byte.
    void u32(uint32_t v)
    {
        char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xffu);
        bytes.append(b, 4);
    }
    void u64(uint64_t v)
    {
        char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = char((v >> (8 * i)) & 0xffu);
        bytes.append(b, 8);
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void i64(int64_t v) { u64(uint64_t(v)); }
    void flag(bool v) { bytes.push_back(v ? 1 : 0); }
    void str(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes += s;
    }
    void rect(const cdb::Rect& r)
    {
        i32(r.x1);
        i32(r.y1);
        i32(r.x2);
        i32(r.y2);
    }
    void p3(const rtPoint3& p)
    {
        i32(p.x);
        i32(p.y);
        i32(p.z);
    }
};

// Reads the file's values from an open descriptor through its own buffer,
// with a sticky ok flag: once a read falls short or a limit is broken every
// later read yields zero. left() is what the file still holds, from its size
// when opened, so that every count and length is bounded before anything is
// sized by it.
class CpReader {
public:
    CpReader(int fd, uint64_t fileSize)
        : m_fd(fd), m_left(fileSize), m_tallyLeft(std::min<uint64_t>(fileSize, INT32_MAX)), m_buffer(1u << 20)
    {
    }

    bool ok = true;
    // A read of the descriptor failed (not an end of file).
    bool ioError = false;

    uint64_t left() const { return m_left; }

    uint32_t u32()
    {
        unsigned char b[4] = {};
        take(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint64_t u64()
    {
        unsigned char b[8] = {};
        take(b, 8);
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b[i];
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    int64_t i64() { return int64_t(u64()); }
    bool flag()
    {
        unsigned char b = 0;
        take(&b, 1);
        return b != 0;
    }
    // A count of items of at least itemBytes each: above max, or more than
    // the rest of the file can hold, it breaks the file and yields 0. With
    // itemBytes 0 the items are not in the file and only max bounds it.
    size_t size(uint64_t max, size_t itemBytes)
    {
        const uint64_t n = u64();
        if (!ok || n > max || (itemBytes > 0 && n > m_left / itemBytes)) {
            ok = false;
            return 0;
        }
        return size_t(n);
    }
    // A count of things the file holds elsewhere or not at all (vias, track
    // pieces, patches): below 0, or above what is left of a budget of one
    // per byte of the file, it breaks the file and yields 0. The budget is
    // shared by every such count of the file, so that their sums over the
    // nets stay inside an int.
    int32_t tally()
    {
        const int32_t n = i32();
        if (!ok || n < 0 || uint64_t(n) > m_tallyLeft) {
            ok = false;
            return 0;
        }
        m_tallyLeft -= uint64_t(n);
        return n;
    }
    // A count between 0 and max; else it breaks the file and yields 0.
    int32_t bounded(int32_t max)
    {
        const int32_t n = i32();
        if (!ok || n < 0 || n > max) {
            ok = false;
            return 0;
        }
        return n;
    }
    // A wire length: not below 0, and with every other of the file below
    // 2^60 in all, so that the run's sums stay inside 64 bits.
    int64_t length()
    {
        const int64_t n = i64();
        if (!ok || n < 0 || uint64_t(n) > m_lengthLeft) {
            ok = false;
            return 0;
        }
        m_lengthLeft -= uint64_t(n);
        return n;
    }
    // A string; what the file still holds of a length beyond it is kept (for
    // the messages) before the file counts as broken.
    std::string str()
    {
        const uint32_t n = u32();
        if (!ok || n > cpStringLimit) {
            ok = false;
            return {};
        }
        std::string s(size_t(std::min<uint64_t>(n, m_left)), '\0');
        take(s.data(), s.size());
        if (s.size() < n)
            ok = false;
        return s;
    }
    cdb::Rect rect()
    {
        const int32_t x1 = i32(), y1 = i32(), x2 = i32(), y2 = i32();
        return cdb::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    }
    rtPoint3 p3()
    {
        rtPoint3 p;
        p.x = i32();
        p.y = i32();
        p.z = i32();
        return p;
    }

private:
    void take(void* out, size_t n)
    {
        if (!ok)
            return;
        auto* dst = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (m_pos == m_end && !fill()) {
                ok = false;
                return;
            }
            const size_t k = std::min(n, m_end - m_pos);
            std::memcpy(dst, m_buffer.data() + m_pos, k);
            m_pos += k;
            dst += k;
            n -= k;
            m_left = m_left > k ? m_left - k : 0;
        }
    }
    bool fill()
    {
        for (;;) {
            const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (got > 0) {
                m_pos = 0;
                m_end = size_t(got);
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ioError = true;
            return false;
        }
    }

    int m_fd;
    uint64_t m_left;
    uint64_t m_tallyLeft;
    std::vector<unsigned char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    uint64_t m_lengthLeft = uint64_t(1) << 60;
};

// One net record as read, before it is applied.
struct CpNetRecord {
    int failedPins = 0;
    int ripUps = 0;
    int failedRuns = 0;
    int repairTries = 0;
    int viaCount = 0;
    int64_t wireLength = 0;
    int taPieceCount = 0;
    bool taFinished = false;
    std::vector<cdb::Rect> failBoxes;
    std::vector<rtDetailRouter::Terminal> failedTerminals;
    std::vector<rtDetailRouter::Piece> pieces;
    std::vector<uint8_t> placeholder;
    uint64_t savedObjects = 0;
};

// The whole file as read.
struct CpImage {
    std::vector<CpNetRecord> nets;
    std::vector<rtMarker> markers;
    bool markersChecked = false;
    bool markersFromClips = false;
};

// Closes the descriptor on every path.
struct CpFd {
    int fd = -1;
    ~CpFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string cpNetName(const rtDetailRouter::NetState& ns)
{
    return ns.net && ns.net->name() ? std::string(ns.net->name()) : std::string();
}

// Reads and checks a net's pieces; false when the file is broken or names a
// layer or cut the technology lacks.
bool cpReadPieces(CpReader& in, const rtTech& tech, CpNetRecord& rec)
{
    const size_t layers = tech.m_layers.size();
    const size_t cuts = tech.m_cuts.size();
    auto layerOk = [&](int z) { return z >= 0 && size_t(z) < layers; };
    rec.pieces.resize(in.size(cpCountLimit, cpPieceBytes));
    rec.placeholder.assign(rec.pieces.size(), 0);
    for (size_t k = 0; k < rec.pieces.size() && in.ok; ++k) {
        rtDetailRouter::Piece& piece = rec.pieces[k];
        rtRoutedPath& path = piece.path;
        path.wires.resize(in.size(cpCountLimit, cpWireBytes));
        for (rtRoutedPath::Wire& w : path.wires) {
            w.layer = in.i32();
            w.flushFirst = in.flag() ? 1 : 0;
            w.flushLast = in.flag() ? 1 : 0;
            w.points.resize(in.size(cpCountLimit, cpPointBytes));
            bool inside = true;
            for (cdb::Point& p : w.points) {
                p.x = in.i32();
                p.y = in.i32();
                inside = inside && cpCoordOk(p.x, p.y);
            }
            if (!in.ok || !layerOk(w.layer) || !inside)
                return false;
        }
        path.vias.resize(in.size(cpCountLimit, cpViaBytes));
        for (rtRoutedPath::Via& v : path.vias) {
            v.layer = in.i32();
            v.at.x = in.i32();
            v.at.y = in.i32();
            // Any choice is valid: one out of range is the cut's chosen via.
            v.variant = in.i32();
            if (!in.ok || v.layer < 0 || size_t(v.layer) >= cuts || !cpCoordOk(v.at.x, v.at.y))
                return false;
        }
        path.wireLength = in.length();
        path.patched = in.tally();
        path.unpatched = in.tally();
        path.fillCount = in.tally();
        path.points3.resize(in.size(cpCountLimit, cpLatticeBytes));
        for (rtPoint3& p : path.points3) {
            p = in.p3();
            if (!layerOk(p.z) || !cpCoordOk(p.x, p.y))
                return false;
        }
        piece.links.fromPin = in.i32();
        piece.links.toPin = in.i32();
        piece.links.toPiece = in.i32();
        piece.links.fromPiece = in.i32();
        piece.trackAssigned = in.flag();
        piece.taStub = in.flag();
        piece.taPendingNet = in.flag();
        piece.commitPending = in.flag();
        rec.placeholder[k] = in.flag() ? 1 : 0;
        rec.savedObjects += in.size(cpCountLimit, 0);
    }
    return in.ok;
}

// Reads and checks one net record after its name and pin count.
bool cpReadNet(CpReader& in, const rtTech& tech, size_t pins, CpNetRecord& rec)
{
    const size_t layers = tech.m_layers.size();
    rec.failedPins = in.bounded(int32_t(std::min<size_t>(pins, INT32_MAX)));
    rec.ripUps = in.bounded(cpEventLimit);
    rec.failedRuns = in.bounded(cpEventLimit);
    rec.repairTries = in.bounded(cpEventLimit);
    rec.viaCount = in.tally();
    rec.wireLength = in.length();
    rec.taPieceCount = in.tally();
    rec.taFinished = in.flag();
    rec.failBoxes.resize(in.size(cpCountLimit, cpBoxBytes));
    for (cdb::Rect& r : rec.failBoxes) {
        r = in.rect();
        if (!cpRectOk(r))
            return false;
    }
    rec.failedTerminals.resize(in.size(cpCountLimit, cpTerminalBytes));
    for (rtDetailRouter::Terminal& t : rec.failedTerminals) {
        t.point.x = in.i32();
        t.point.y = in.i32();
        t.layer = in.i32();
        t.index = in.i32();
        t.piece = in.i32();
        t.access.resize(in.size(cpCountLimit, cpLatticeBytes));
        for (rtPoint3& p : t.access) {
            p = in.p3();
            if (p.z < 0 || size_t(p.z) >= layers || !cpCoordOk(p.x, p.y))
                return false;
        }
        if (!in.ok || t.layer < 0 || size_t(t.layer) >= layers || !cpCoordOk(t.point.x, t.point.y))
            return false;
    }
    return in.ok && cpReadPieces(in, tech, rec);
}

// Reads the whole file into image; reports the first fault and returns false.
bool cpReadFile(const rtDetailRouter& router, const std::string& path, CpImage& image)
{
    const char* name = path.c_str();
    CpFd file;
    // Non-blocking, so that a pipe nobody writes does not hang the open; only
    // a regular file is read.
    file.fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st = {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        rtMsg("Checkpoint %s: can't open it\n", name);
        return false;
    }
    CpReader in(file.fd, uint64_t(st.st_size));
    const uint32_t magic = in.u32();
    const uint32_t version = in.u32();
    if (!in.ok || magic != cpMagic || version != cpVersion) {
        rtMsg(in.ioError ? "Checkpoint %s: can't open it\n" : "Checkpoint %s: not a checkpoint, or another version\n",
              name);
        return false;
    }
    // Compared with this design's net count before anything is sized by it.
    const size_t count = in.size(cpCountLimit, 0);
    if (count != router.m_nets.size() || !in.ok) {
        rtMsg(in.ioError ? "Checkpoint %s: can't open it\n" : "Checkpoint %s: another design (its net count differs)\n",
              name);
        return false;
    }
    const rtTech& tech = *router.m_tech;
    image.nets.resize(count);
    for (size_t i = 0; i < count && in.ok; ++i) {
        const rtDetailRouter::NetState& ns = router.m_nets[i];
        const std::string saved = in.str();
        const uint64_t pins = in.ok ? in.u64() : 0;
        const std::string here = cpNetName(ns);
        if (!in.ok || saved != here || pins != ns.terminals.size()) {
            if (in.ioError)
                break;
            rtMsg("Checkpoint %s: another design (net %zu is %s with %zu pins, here %s with %zu)\n", name, i,
                  saved.c_str(), size_t(in.ok ? pins : 0), here.c_str(), ns.terminals.size());
            return false;
        }
        if (!cpReadNet(in, tech, ns.terminals.size(), image.nets[i]))
            in.ok = false;
    }
    if (in.ok) {
        image.markers.resize(in.size(cpCountLimit, cpMarkerBytes));
        for (rtMarker& m : image.markers) {
            m.type = in.i32();
            m.layer = in.i32();
            m.box = in.rect();
            m.end = in.rect();
            m.sameNet = in.flag();
            m.nets.resize(in.size(cpMarkerNetLimit, cpNameBytes));
            for (cdb::net*& n : m.nets) {
                const std::string s = in.str();
                n = s.empty() || !router.m_view ? nullptr : router.m_view->dbFindNetByName(s.c_str());
            }
            if (!in.ok || m.type < 0 || m.type > 4 || m.layer < 0 || size_t(m.layer) >= tech.m_layers.size() ||
                !cpRectOk(m.box) || !cpRectOk(m.end)) {
                in.ok = false;
                break;
            }
        }
        image.markersChecked = in.flag();
        image.markersFromClips = in.flag();
        if (in.u32() != cpMagic)
            in.ok = false;
    }
    if (!in.ok) {
        rtMsg(in.ioError ? "Checkpoint %s: can't open it\n" : "Checkpoint %s: cut short or garbled\n", name);
        return false;
    }
    return true;
}

// The bytes saveCheckpoint writes, so that the file's string is sized once:
// grown by doubling, a file of 50 MB spent most of its writing time copying
// itself and faulting in fresh pages.
size_t cpSavedBytes(const rtDetailRouter& router)
{
    size_t n = 4 + 4 + 8 + 8 + 2 + 4;
    for (const rtDetailRouter::NetState& ns : router.m_nets) {
        n += 4 + (ns.net && ns.net->name() ? std::strlen(ns.net->name()) : 0) + 8 + 5 * 4 + 8 + 4 + 1;
        n += 8 + ns.failBoxes.size() * cpBoxBytes + 8;
        for (const rtDetailRouter::Terminal& t : ns.failedTerminals)
            n += cpTerminalBytes + t.access.size() * cpLatticeBytes;
        n += 8;
        for (const rtDetailRouter::Piece& piece : ns.pieces) {
            const rtRoutedPath& p = piece.path;
            n += cpPieceBytes + p.vias.size() * cpViaBytes + p.points3.size() * cpLatticeBytes;
            for (const rtRoutedPath::Wire& w : p.wires)
                n += cpWireBytes + w.points.size() * cpPointBytes;
        }
    }
    for (const rtMarker& m : router.m_markers) {
        n += cpMarkerBytes;
        for (const cdb::net* net : m.nets)
            n += 4 + (net && net->name() ? std::strlen(net->name()) : 0);
    }
    return n;
}

} // namespace

bool rtDetailRouter::saveCheckpoint(const std::string& path) const
{
    CpWriter out;
    out.bytes.reserve(cpSavedBytes(*this));
    out.u32(cpMagic);
    out.u32(cpVersion);
    out.u64(m_nets.size());
    for (const NetState& ns : m_nets) {
        out.str(cpNetName(ns));
        out.u64(ns.terminals.size());
        out.i32(ns.failedPins);
        out.i32(ns.ripUps);
        out.i32(ns.failedRuns);
        out.i32(ns.repairTries);
        out.i32(ns.viaCount);
        out.i64(ns.wireLength);
        out.i32(ns.taPieceCount);
        out.flag(ns.taFinished);
        out.u64(ns.failBoxes.size());
        for (const cdb::Rect& r : ns.failBoxes)
            out.rect(r);
        out.u64(ns.failedTerminals.size());
        for (const Terminal& t : ns.failedTerminals) {
            out.i32(t.point.x);
            out.i32(t.point.y);
            out.i32(t.layer);
            out.i32(t.index);
            out.i32(t.piece);
            out.u64(t.access.size());
            for (const rtPoint3& p : t.access)
                out.p3(p);
        }
        out.u64(ns.pieces.size());
        for (const Piece& piece : ns.pieces) {
            const rtRoutedPath& p = piece.path;
            out.u64(p.wires.size());
            for (const rtRoutedPath::Wire& w : p.wires) {
                out.i32(w.layer);
                out.flag(w.flushFirst);
                out.flag(w.flushLast);
                out.u64(w.points.size());
                for (const cdb::Point& q : w.points) {
                    out.i32(q.x);
                    out.i32(q.y);
                }
            }
            out.u64(p.vias.size());
            for (const rtRoutedPath::Via& v : p.vias) {
                out.i32(v.layer);
                out.i32(v.at.x);
                out.i32(v.at.y);
                out.i32(v.variant);
            }
            out.i64(p.wireLength);
            out.i32(p.patched);
            out.i32(p.unpatched);
            out.i32(p.fillCount);
            out.u64(p.points3.size());
            for (const rtPoint3& q : p.points3)
                out.p3(q);
            out.i32(piece.links.fromPin);
            out.i32(piece.links.toPin);
            out.i32(piece.links.toPiece);
            out.i32(piece.links.fromPiece);
            out.flag(piece.trackAssigned);
            out.flag(piece.taStub);
            out.flag(piece.taPendingNet);
            out.flag(piece.commitPending);
            out.flag(!piece.objects.empty() && !m_placeholders.empty() && m_placeholders.count(piece.objects[0]));
            out.u64(piece.objects.size());
        }
    }
    out.u64(m_markers.size());
    for (const rtMarker& m : m_markers) {
        out.i32(m.type);
        out.i32(m.layer);
        out.rect(m.box);
        out.rect(m.end);
        out.flag(m.sameNet);
        out.u64(m.nets.size());
        for (const cdb::net* n : m.nets)
            out.str(n && n->name() ? n->name() : "");
    }
    out.flag(m_passState.storeCurrent);
    out.flag(m_passState.markersFromClips);
    out.u32(cpMagic);
    return kivSaveFile(path.c_str(), out.bytes) == 0;
}

bool rtDetailRouter::loadCheckpoint(const std::string& path, std::vector<unsigned char>& loaded)
{
    CpImage image;
    if (!cpReadFile(*this, path, image))
        return false;

    // The file is whole: the routing the router holds gives way to it. The
    // spatial index is built first, so that a deletion finds its slot down
    // the tree instead of shifting the queue of objects filed since the last
    // build; and a net's objects go newest first, as the net lists them. Either
    // way round, deleting 600k objects or a large net's routing was quadratic.
    if (m_view)
        m_view->dbPrepareSearch();
    std::unordered_set<cdb::dbObj*> gone;
    for (auto nit = m_nets.rbegin(); nit != m_nets.rend(); ++nit) {
        NetState& ns = *nit;
        for (auto pit = ns.pieces.rbegin(); pit != ns.pieces.rend(); ++pit)
            for (auto oit = pit->objects.rbegin(); oit != pit->objects.rend(); ++oit) {
                cdb::dbObj* obj = *oit;
                m_placeholders.erase(obj);
                if (obj && m_view && gone.insert(obj).second)
                    m_view->dbDeleteObj(obj, true, true);
            }
        ns.pieces.clear();
        if (m_routeDb && ns.dbIndex >= 0)
            m_routeDb->clearDetail(size_t(ns.dbIndex));
    }
    if (!m_placeholders.empty()) {
        // Net-less metal that no piece lists would never be taken back by
        // anything: it goes with the rest. Found in the view by its mark, so
        // that no pointer of the set is trusted.
        m_placeholders.clear();
        const int gone = rtDeletePlaceholders(m_view);
        rtMsg("Checkpoint %s: %d unjoined segment objects in no piece deleted\n", path.c_str(), gone);
    }

    if (loaded.size() < m_nets.size())
        loaded.resize(m_nets.size(), 0);
    size_t made = 0;
    size_t saved = 0;
    for (size_t i = 0; i < m_nets.size(); ++i) {
        NetState& ns = m_nets[i];
        CpNetRecord& rec = image.nets[i];
        ns.failedPins = rec.failedPins;
        ns.ripUps = rec.ripUps;
        ns.failedRuns = rec.failedRuns;
        ns.repairTries = rec.repairTries;
        ns.viaCount = rec.viaCount;
        ns.wireLength = rec.wireLength;
        ns.taPieceCount = rec.taPieceCount;
        ns.taFinished = rec.taFinished;
        ns.failBoxes = std::move(rec.failBoxes);
        ns.failedTerminals = std::move(rec.failedTerminals);
        ns.pieces = std::move(rec.pieces);
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            Piece& piece = ns.pieces[k];
            const bool placeholder = rec.placeholder[k] != 0;
            piece.objects.clear();
            made += size_t(rtCommitPath(m_view, *m_tech, piece.path, placeholder ? nullptr : ns.net, &piece.objects,
                                        placeholder));
            if (placeholder)
                m_placeholders.insert(piece.objects.begin(), piece.objects.end());
            if (m_routeDb && ns.dbIndex >= 0 && !piece.path.points3.empty())
                m_routeDb->addDetail(size_t(ns.dbIndex), piece.path.points3);
        }
        saved += size_t(rec.savedObjects);
        loaded[i] = 1;
    }

    m_markers = std::move(image.markers);
    indexMarkers();
    m_passState.storeCurrent = image.markersChecked;
    m_passState.markersFromClips = image.markersFromClips;
    if (made != saved)
        rtMsg("Checkpoint %s: %zu wires and vias made, the saved run had %zu\n", path.c_str(), made, saved);
    return true;
}
