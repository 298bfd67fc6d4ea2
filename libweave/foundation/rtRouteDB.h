#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "grPoint.h"
#include "rtPoint3.h"

namespace cdb {
class net;
}
class grRoute;
class rtTech;

// One node of a net's route tree: a gcell, the router layer span of the link
// to its parent (of its path, for a detail gnode) and the range of its steps.
struct rtGnode {
    // flags
    static constexpr uint8_t pin = 1;
    static constexpr uint8_t segmentEnd = 2;
    static constexpr uint8_t singleGcell = 4;
    static constexpr uint8_t detail = 8;

    uint16_t col = 0;
    uint16_t row = 0;
    uint8_t zlo = 0;
    uint8_t zhi = 0;
    uint8_t lead = 0;
    uint8_t flags = 0;
    int32_t parent = -1;
    uint32_t first = 0;
    uint32_t count = 0;
};

// One step of a detailed chain in 32 bits: the axis in bits 31-30 (0 x, 1 y,
// 2 and 3 layer) and a signed 30-bit offset, in database units along x and
// y and in layers along the layer axis.
struct rtDnode {
    static constexpr int64_t minOffset = -(int64_t(1) << 29);
    static constexpr int64_t maxOffset = (int64_t(1) << 29) - 1;

    uint32_t bits = 0;

    static rtDnode make(unsigned axis, int32_t offset)
    {
        return rtDnode{(uint32_t(axis) << 30) | (uint32_t(offset) & 0x3fffffffu)};
    }
    unsigned axis() const { return bits >> 30 >= 2 ? 2 : bits >> 30; }
    int32_t offset() const
    {
        // Sign-extends bit 29.
        uint32_t v = bits & 0x3fffffffu;
        return int32_t(v ^ 0x20000000u) - int32_t(0x20000000);
    }
};

// A gnode that uses a gcell: a link from it to its parent passes there.
struct rtLinkRef {
    uint32_t net = 0;
    uint32_t gnode = 0;
};

// A region a net's path may use: a box and an inclusive router layer span.
struct rtGuide {
    cdb::Rect box;
    int zlo = 0;
    int zhi = 0;
};

// The route of one net: its tree (global gnodes first, detail gnodes after
// them) and the packed steps of all its chains.
struct rtNetRoute {
    cdb::net* net = nullptr;
    std::vector<rtGnode> gnodes;
    std::vector<rtDnode> steps;
    uint32_t garbage = 0;
    bool hasDetail = false;
    // The tree was read from a guide file. The file's layers are the route's
    // contract, already holding whatever slack its maker gave them, so they
    // are not widened as the global route's own are.
    bool fromFile = false;
};

// The route database of one routing request: per net the global route as a
// tree of gcell nodes, with the detailed paths the detail router commits
// packed into 32-bit steps beside it, and per gcell the links that pass it.
// It is built from the global router or read from a guide file.
//
// A new database is empty (all members zero). build, loadGuides and indexNet
// must run alone. The per-net operations (addDetail, clearDetail, setChain,
// clearChain, compact) touch only that net, so different nets may change on
// different threads at once, one thread per net. Queries only read.
class rtRouteDB {
public:
    const rtTech* m_tech = nullptr;
    bool m_pinStacks = false;
    int m_cols = 0;
    int m_rows = 0;
    int m_originX = 0;
    int m_originY = 0;
    int m_gcellW = 0;
    int m_gcellH = 0;
    // Gcells of this grid across one gcell of the grid the route was made
    // on: 1 for a route built here; for guides read from a file, how many
    // gcells its rectangles usually span across (their narrower side), which
    // is more than one when the file was made on a coarser grid. Counts of
    // gcells that stand for lengths of the route (track assignment's runs)
    // are taken in the route's own gcells.
    int m_routeGcells = 1;
    std::vector<rtNetRoute> m_nets;
    std::vector<std::vector<rtLinkRef>> m_links;

    // Rebuilds the database from the global router's results; false (and
    // empty) without results, with an empty gcell grid, or with one the
    // gnodes cannot address (more than 65,536 gcells a side or more than 256
    // router layers; warned).
    bool build(grRoute& gr, const rtTech& tech);
    // Appends the gnodes of one global-route segment (router layers; -1 no
    // pin or no layer).
    void addSegmentGnodes(rtNetRoute& net, const std::vector<grPoint>& path, const std::vector<int>& layers,
                          int fromPin, int toPin);
    // Appends the net's links to the lists of the gcells they span.
    void indexNet(size_t net);
    // The first net of that name; -1 when none.
    int findNet(const char* name) const;

    cdb::Rect gcellBox(int col, int row) const;
    cdb::Point gcellCentre(int col, int row) const;
    // The box of the gnode's link and its layer span, one layer wider each
    // way when widen (within the technology's layers).
    rtGuide linkGuide(size_t net, size_t gnode, bool widen) const;
    // The link guides of every global gnode of the net, in gnode order.
    void guides(size_t net, std::vector<rtGuide>& out, bool widen) const;

    // Appends a detail gnode holding points; false (nothing changed) for no
    // points, no gcell size, a layer outside 0..255 or a step that does not
    // fit 30 bits.
    bool addDetail(size_t net, const std::vector<rtPoint3>& points);
    // Removes the net's detail gnodes.
    void clearDetail(size_t net);
    // Stores points as the gnode's chain, starting from its gcell centre on
    // its low layer; false (old chain kept) when a step does not fit 30 bits.
    bool setChain(size_t net, size_t gnode, const std::vector<rtPoint3>& points);
    void chain(size_t net, size_t gnode, std::vector<rtPoint3>& out) const;
    void clearChain(size_t net, size_t gnode);
    // Packs the net's live steps in gnode order.
    void compact(size_t net);

    size_t numDetail(size_t net) const;
    size_t numGnodes() const;
    size_t numDnodes() const;
    // Bytes held, for memory reports.
    size_t bytes() const;

    // Writes every named net's widened guides as a guide file; false (with an
    // error) when the file cannot be written whole. Nets whose names a guide
    // file cannot hold are left out with one warning.
    bool writeGuides(const char* path) const;
    // Replaces the trees of the nets a guide file names and rebuilds the link
    // index; summary gets the counts. False (database and summary unchanged,
    // an error said) when the file cannot be opened or read, holds a line
    // longer than s_maxGuideLine bytes, or needs more memory than there is;
    // false too when the database has no technology or gcell grid. A net
    // whose guides cover more than s_maxGuideNodes gcells (each layer
    // counted) keeps its tree, and one warning counts such nets. A file
    // longer than s_maxGuideBytes, or one whose lines are mostly malformed
    // or none of whose lines opens, closes or holds a guide, is refused;
    // malformed lines and guides on layers the technology lacks are counted
    // in warnings.
    static constexpr size_t s_maxGuideLine = size_t(1) << 20;
    static constexpr uint64_t s_maxGuideBytes = uint64_t(1) << 34;
    static constexpr size_t s_maxGuideNodes = size_t(1) << 20;
    bool loadGuides(const char* path, std::string& summary);

private:
    void storeChain(rtNetRoute& n, rtGnode& g, const std::vector<rtDnode>& steps, unsigned lead);
    void compactIfSparse(rtNetRoute& n);
};
