#pragma once

// A layer of the engine: rings of points grouped into parts.
//
// A ring is built with StartPoly(part) and AddPoint per vertex (or AddRect /
// AddPolygon). Points are stored one per edge start, rings one after another.
// A part is a run of consecutive rings with one id: the first ring is its
// outer boundary, the others its holes; an id met again after other parts
// starts a new part. A ring of fewer than 2 points is dropped when the next
// ring starts. Part ids are not negative.
//
// partition[i] encodes the ring of edge i: at a ring's first edge f it holds
// ~part, at f + 1 the ring's last edge l, elsewhere the part id.
//
// The look-up index is kept current on every add, so const reads may come
// from many threads at once while nobody adds. Nets: nets maps parts to
// geom_Net objects through counted references; Zero() keeps it, so that ids
// carried into new rings still find their nets.

#include "geom_IdIndex.h"
#include "geom_NetTable.h"
#include "geom_Parallel.h"
#include "geom_Point.h"

#include <cstddef>
#include <functional>
#include <vector>

class geom_Net;

// The counter of derived layer numbers: the first ++ gives 4096, and after
// 32767 it starts again at 4096.
class geom_LayerCounter {
public:
    short operator++();
    short value() const;
};

class geom_EdgeLayer {
public:
    geom_EdgeLayer(int layerNum = -1, unsigned capacity = 4096, void* heap = nullptr);
    geom_EdgeLayer(const geom_EdgeLayer&) = delete;
    geom_EdgeLayer& operator=(const geom_EdgeLayer&) = delete;

    short layer;
    unsigned numEdges = 0;
    unsigned numPolys = 0;
    // Resized without a value, an element is unset: whoever resizes writes
    // every element it adds.
    prism_detail::FillVector<int> x;
    prism_detail::FillVector<int> y;
    prism_detail::FillVector<int> partition;
    geom_NetTable nets;
    // Set by whoever filled the layer from a merged region as the engine
    // delivers it (each part one polygon, its outer ring then its holes, in
    // canonical form, no two sharing area): the engine then takes the parts
    // as they are instead of merging them again. Any ring started or the
    // layer emptied clears it.
    bool regionForm = false;
    // Set by whoever filled the layer from a stored copy that keeps this
    // content under this tag (a fresh tag for every new content; 0 none):
    // what the engine derives from the content alone may then be kept for
    // the next call with the same tag. Cleared with regionForm.
    unsigned long long contentTag = 0;

    static geom_LayerCounter derivedLayer;

    void StartPoly(int part);
    void AddPoint(int px, int py);
    // Room for that many rings (and as many parts) without growing.
    void reserveRings(std::size_t rings);
    // Room for that many more rings and points, grown as the vectors grow
    // themselves (at least doubling), so that many small batches stay linear.
    void expectMore(std::size_t rings, std::size_t points);
    void AddRect(int x1, int y1, int x2, int y2, int part);
    void AddRect(const geom_Rect& box, int part) { AddRect(box.x1, box.y1, box.x2, box.y2, part); }
    void AddPolygon(const geom_Point* points, unsigned n, int part);
    void AddPolygon(const int* xs, const int* ys, unsigned n, int part);
    // Writes the counts[ring] points of a ring at xs and ys; must write them
    // all and not throw. Called from several threads at once.
    using RingFill = std::function<void(std::size_t ring, int* xs, int* ys)>;
    // Adds n rings as StartPoly(parts[k]) and counts[k] AddPoint calls would,
    // ring after ring (the last ring stays open as then), with room taken
    // once and the points written by fill on up to `threads` threads, each
    // ring into its own range. Throws, adding nothing, when a part id is
    // negative or the points would pass the layer's int indices.
    void appendRings(std::size_t n, const int* parts, const unsigned* counts, int threads, const RingFill& fill);
    // Empties the rings; the layer number and the net table stay.
    void Zero();
    // The same, and gives the rings' storage back.
    void releaseStorage();
    // Empties the layer and gives its storage back, but keeps the content
    // tag and region form given: the layer then stands in for content that
    // the engine keeps what it derived from under that tag (the edges of a
    // check), so that a check finds them without the rings. Nothing may be
    // derived from the layer itself while standsIn() holds (starting a ring
    // or emptying the layer ends it).
    void standIn(unsigned long long tag, bool regionForm);
    bool standsIn() const { return m_standIn; }

    void addPartToNet(int part, geom_Net* net) { nets.set(part, net); }
    geom_Net* netOf(int part) const { return nets.get(part); }

    // First and last edge of the part (all its rings); false when absent.
    bool getEdges(int part, unsigned* first, unsigned* last) const;
    // First and last edge of the part's outer ring.
    bool getEdgesNoHoles(int part, unsigned* first, unsigned* last) const;
    // Last edge of the ring that starts at edge first; with ringOnly false,
    // of the last ring of the part that ring belongs to.
    unsigned getLastPartitionEdge(unsigned first, bool ringOnly = true) const;
    // Part id of the ring starting at edge first.
    int partOf(unsigned first) const;

    // Rings in storage order; group is the ring's part (0, 1, ... in
    // storage order), hole whether it is not the part's first ring.
    struct Ring {
        unsigned first;
        unsigned last;
        int part;
        unsigned group;
        bool hole;
    };
    const prism_detail::FillVector<Ring>& rings() const { return m_rings; }
    // Parts in storage order: their rings are rings()[firstRing .. lastRing].
    struct Part {
        int id;
        unsigned firstRing;
        unsigned lastRing;
    };
    const prism_detail::FillVector<Part>& parts() const { return m_parts; }
    // The id for a new part that must stay a part of its own: a ring with
    // the last part's id would join that part as a hole, so then the highest
    // id no part of this layer carries is given instead of wanted.
    int separatePartId(int wanted) const;

private:
    void appendPoint(int px, int py);
    const Part* partById(int part) const;

    prism_detail::FillVector<Ring> m_rings;
    prism_detail::FillVector<Part> m_parts;
    geom_IdIndex m_firstPartOfId;
    bool m_open = false;
    bool m_standIn = false;
    int m_openPart = 0;
    unsigned m_openCount = 0;
    int m_pendingX = 0;
    int m_pendingY = 0;
};
