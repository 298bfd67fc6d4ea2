#pragma once

// One layer of a check session, kept in a spill file on disk plus the engine
// layer that was stored last (the cached layer). Operations load their inputs
// from the files into engine layers and store their results into new files;
// the session lists every file and destroys it with its spill file
// (drcSession.h). One thread at a time; no lock.
//
// Spill file: big-endian 32-bit integers, no magic. Header: layer number
// (sign-extended 16-bit), edge count, polygon count N. N records: point count
// n, part id, net name bytes and a 0 byte, n points (x, y). A ring of
// positive signed area is an outer boundary, any other a hole (or, in an edge
// layer, an edge chain).
//
// The file is outside input when it is loaded: every count is bounded by the
// bytes that remain, and a short or damaged record fails the load.

#include <cstdint>
#include <memory>

class geom_EdgeLayer;

// The kind of a layer: edges of merged polygons, polygons, or directed edges
// that keep the polygon layer they came from.
enum efType : int32_t {
    efUndirectedEdges = 0,
    efPolygons = 1,
    efDirectedEdges = 2,
};

class drcEdgeFile {
public:
    // The spill file is baseName + ".dat"; nothing is written yet. A null
    // base name throws (uniqueName gives null for a path it cannot hold).
    drcEdgeFile(const char* baseName, efType kind);
    // Removes the spill file when it was ever opened; deletes the cached layer.
    ~drcEdgeFile();
    drcEdgeFile(const drcEdgeFile&) = delete;
    drcEdgeFile& operator=(const drcEdgeFile&) = delete;

    // Writes layer to the spill file; the file owns layer from then on.
    // False for null. A file that cannot be created throws the stream's
    // kivException.
    bool store(geom_EdgeLayer* layer);
    // The same, and gives the layer's memory back at once, as a load would:
    // for a result that lives on in its file until an operation loads it.
    bool spill(geom_EdgeLayer* layer);
    // A store made in pieces, for a result too large to hold whole beside
    // what its operation makes with it: each storePiece writes the rings the
    // layer holds and empties it (its room stays for the next piece);
    // storeEnd writes the rest and the header, and the file then owns the
    // layer as after spill(). The file written is the one a store of the
    // whole layer writes. Until storeEnd the file holds no stored layer; an
    // operation that stops before it calls discardPieces, which removes what
    // was written. storeEnd without a piece is spill().
    void storePiece(geom_EdgeLayer* layer);
    bool storeEnd(geom_EdgeLayer* layer);
    void discardPieces() noexcept;
    // Reads the spill file into `into`, emptying the cached layer first.
    // Without a cached layer and mayBeEmpty false it throws "drcEdgeFile :
    // Edge Layer is empty!". False (after a message) when the file cannot be
    // opened or is damaged.
    bool load(geom_EdgeLayer* into, bool mayBeEmpty);
    // Makes `into` a stand-in for the stored content without reading its
    // records (geom_EdgeLayer::standIn): the layer number from the header
    // and the content tag and region form a load would give. False when
    // nothing was stored yet or the header cannot be read (reported once).
    // The file is opened once, for the header: ask contentTag() and
    // loadsRegion() first whether a stand-in serves at all.
    bool loadStandIn(geom_EdgeLayer* into);
    // The tag and region form a load or stand-in gives its layer now (tag 0:
    // nothing stored).
    unsigned long long contentTag() const { return m_tag; }
    bool loadsRegion() const { return m_regionForm && m_kind == efPolygons; }

    // Header fields read from the spill file; 0 (-1 for the layer number)
    // after an error message when it cannot be opened or is shorter than the
    // field.
    int numShapes();
    int numEdges();
    short layerNum();
    // Rewrites the stored layer number; the records stay. False (after a
    // message) when the file cannot be opened or written.
    bool setLayerNum(int n);

    const char* fileName() const { return m_fileName; }
    geom_EdgeLayer* cachedLayer() const { return m_cached; }
    efType kind() const { return m_kind; }
    void setKind(efType kind) { m_kind = kind; }
    drcEdgeFile* source() const { return m_source; }
    void setSource(drcEdgeFile* source) { m_source = source; }
    bool merged() const { return m_merged; }
    void setMerged(bool merged) { m_merged = merged; }
    // Whether the stored layer is a merged region as the engine delivers it
    // (each part one polygon, canonical, none sharing area): loads then mark
    // their layer so, and the engine skips merging it again. Every store
    // clears it; whoever stores such a layer sets it afterwards.
    bool regionForm() const { return m_regionForm; }
    void setRegionForm(bool on) { m_regionForm = on; }

private:
    struct pieceStore;
    // A new spill file, created afresh and private to the user.
    int createForWrite();
    // Reads the header field at index (0 layer, 1 edges, 2 polygons).
    bool readHeaderField(int index, int32_t& value);

    char* m_fileName = nullptr;
    geom_EdgeLayer* m_cached = nullptr;
    efType m_kind;
    drcEdgeFile* m_source = nullptr;
    bool m_merged = true;
    bool m_regionForm = false;
    // The tag of the content stored last (loads hand it on to the layer).
    unsigned long long m_tag = 0;
    // Set when a stream was opened on the spill file at least once.
    bool m_opened = false;
    // The stream of a store made in pieces, while it is being made.
    std::unique_ptr<pieceStore> m_pieces;
};
