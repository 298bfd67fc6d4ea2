#pragma once

// The geometry engine: region operations, relations, edges and (later) the
// rule checks over geom_EdgeLayer inputs.
//
// Inputs are never changed. Region results go to a geom_PartitionReporter
// (usually a geom_PolygonReporter) as canonical polygons: ordered by their
// first vertex, each outer ring counter-clockwise from its lowest-x-then-y
// vertex without repeated or collinear points, then its holes clockwise.
// Every result polygon carries the smallest id of the input parts that give
// it area (first input before second; the first only for differences) and
// that part's net, else the first named contributor's. Rings that cross
// themselves fill by non-zero winding. The `nets` flags say whether the
// reporter receives nets (else null).
//
// Threads: the check-thread count is class-wide. Workers fill buffers; every
// callback runs on the calling thread, one at a time, in the same order for
// any thread count. Engines are independent of each other.
//
// Failures are std::exception types: std::invalid_argument for null
// arguments, std::range_error for coordinates beyond +-2^30. Nothing is
// printed.

#include <memory>

#include "geom_EdgeLayer.h"
#include "geom_EdgeRelation.h"
#include "geom_Range.h"
#include "geom_Reporter.h"

class geom_EdgesReporter;
class geom_SegmentSet;
class geom_SelectionTarget;

class geom_Boolean {
public:
    geom_Boolean(void* heap = nullptr, void* edgeHeap = nullptr);
    ~geom_Boolean();
    geom_Boolean(const geom_Boolean&) = delete;
    geom_Boolean& operator=(const geom_Boolean&) = delete;

    static void setCheckThreads(int n);
    static int checkThreads();
    // Checks keep the edges they build from a layer with a content tag for
    // the next check of that content (a check of two layers with more pairs
    // than one delivered piece lets them go before its pairs go over); this
    // frees them.
    static void dropKeptCheckLayer();
    // Builds the edges a check without restriction or modifiers takes from
    // a (Space, Width, Notch, Margin, Space2, Overlap, Enclose with flags 0)
    // and keeps them as such a check does, beside those kept for the content
    // tagged `alongside` (the check's other layer); true when a's edges are
    // kept now (a has a content tag), so that a may become a stand-in for
    // the check (geom_EdgeLayer::standIn), and for that check only.
    static bool keepCheckLayer(const geom_EdgeLayer* a, unsigned long long alongside = 0);
    // Whether kept edges are those of the content with this tag and region
    // form.
    static bool keepsCheckLayerOf(unsigned long long tag, bool regionForm);

    // Applicable limit, then length limit; written whole by the caller.
    geom_Range m_appLimit;
    geom_Range m_lengthLimit;

    // Stored rings as they are: one call per ring, pointers into the layer.
    void FeedThru(const geom_EdgeLayer* layer, geom_PartitionReporter* reporter, bool nets);
    // One call per ring edge: n edges for n >= 3 points, one for 2.
    void FeedThru(const geom_EdgeLayer* layer, geom_EdgeReporter* reporter);

    // Union of every part, holes kept. `reserved` must be null.
    void Merge(const geom_EdgeLayer* layer, geom_PartitionReporter* reporter, bool nets, const void* reserved = nullptr);
    void MergeStrips(const geom_EdgeLayer* layer, geom_PartitionReporter* reporter, bool nets);
    void MergeAndReportEdges(const geom_EdgeLayer* layer, geom_EdgesReporter* reporter);

    void UnionStrips(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter);
    void UnionAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_EdgesReporter* reporter);
    void IntersectStrips(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter);
    void IntersectAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_EdgesReporter* reporter);
    void SubtractStrips(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter);
    // `merged` tells that the inputs are already merged; results do not depend on it.
    void Subtract(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter, bool nets,
                  bool merged);
    void SubtractAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_EdgesReporter* reporter,
                                bool merged);
    void Xor(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter, bool nets);
    void XorAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_EdgesReporter* reporter);
    // Where parts of one layer overlap each other.
    void Intersect(const geom_EdgeLayer* a, geom_PartitionReporter* reporter, bool nets, const void* reserved = nullptr);
    void Intersect(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter,
                   bool nets = true, const void* reserved = nullptr);

    // Grows (amount > 0) or shrinks the union of the parts: square corners
    // on axis-parallel edges, mitred elsewhere; with only the modifier
    // horizontal (0x8) in x only, with only vertical (0x4) in y only.
    void Sizing(const geom_EdgeLayer* a, int amount, geom_PartitionReporter* reporter, long long modifiers,
                bool merged, bool nets, const void* reserved = nullptr);

    // Trapezoids of the union, two sides parallel to the x axis when
    // horizontal (else to the y axis), 3 or 4 points each, in slab order,
    // with nets.
    void Traplize(const geom_EdgeLayer* a, geom_PartitionReporter* reporter, bool horizontal);

    // Reports (part of a, part of b) for every pair whose relation has a bit
    // of `relation`, each pair once, ascending. The subject part S is the
    // selection collector's layer's part when the reporter is one, else a's;
    // O is the other. Bits: 0x01 interiors share area; 0x02 S inside O;
    // 0x04 interiors apart, boundaries meet; 0x08 boundaries share a
    // segment with the interiors on one side; 0x10 the same with the
    // interiors on opposite sides; 0x20 and 0x40 O inside S; 0x80 interiors
    // apart, boundaries meeting only in points.
    void SelectAndMark(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_SelectionReporter* reporter,
                       unsigned relation);
    // b's parts laid out once for the SelectAndMark searches of several
    // layers against it (its coordinates are checked here). Read only:
    // searches on several threads may share it. It refers to b, which must
    // neither change nor go while the target is used.
    static std::shared_ptr<const geom_SelectionTarget> SelectionTarget(const geom_EdgeLayer* b);
    // SelectAndMark against the target's layer.
    void SelectAndMark(const geom_EdgeLayer* a, const geom_SelectionTarget& b, geom_SelectionReporter* reporter,
                       unsigned relation);
    // a's parts interacting (0x9b) with b, and b's with a, merged.
    void SelectAndUnion(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter);

    // The merged layer's directed edges (interior on the left, part ids
    // carried) go into edges; the merged layer is returned, owned by the
    // caller, to report segments against.
    geom_EdgeLayer* DirectedEdges(const geom_EdgeLayer* layer, geom_SegmentSet& edges);
    // Pieces of edges (split at polygons' boundary) in the given relation
    // to polygons.
    void GetEdge(const geom_SegmentSet& edges, const geom_EdgeLayer* directedEdges, const geom_EdgeLayer* polygons,
                 geom_EdgeRelation relation, geom_SegmentSet& result);
    // The segments of edges that share length with a segment of pieces.
    geom_SegmentSet wholeOf(const geom_SegmentSet& edges, const geom_SegmentSet& pieces);

    // Rule checks over merged inputs. Edge pairs go to the reporter sorted,
    // each once: (distance rounded down, first edge, second edge), each edge
    // the stretch of a polygon edge closer than the value to the other, in
    // the polygon's direction (interior on the left). Modifier bits: see
    // geom_CheckEdges.h; reporter bits are ignored. Restrictions (may be
    // null) keep only the edges they cover in the same direction.
    void Space(const geom_EdgeLayer* a, int space, long long flags, const geom_SegmentSet* restrictA,
               geom_CheckReporter* reporter);
    void Space2(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, long long flags,
                const geom_SegmentSet* restrictA, const geom_SegmentSet* restrictB, geom_CheckReporter* reporter);
    void SpaceWidth(const geom_EdgeLayer* a, int space, int width, int length, long long flags,
                    geom_CheckReporter* reporter);
    void SpaceWidth(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int width, int length,
                    long long flags, geom_CheckReporter* reporter);
    void SpaceWidth2(const geom_EdgeLayer* a, int space, int width, int length, long long flags,
                     geom_CheckReporter* reporter);
    void SpaceWidth2(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int width, int length,
                     long long flags, geom_CheckReporter* reporter);
    void SpaceLength(const geom_EdgeLayer* a, int space, int runlength, long long flags, geom_CheckReporter* reporter);
    void Notch(const geom_EdgeLayer* a, int notch, long long flags, geom_CheckReporter* reporter);
    void NotchWidth(const geom_EdgeLayer* a, int space, int width, int length, geom_CheckReporter* reporter);
    void Margin(const geom_EdgeLayer* a, int space, long long flags, geom_CheckReporter* reporter);
    void LineEndSpace(const geom_EdgeLayer* a, int space, int edges, int adjacent, long long flags,
                      geom_CheckReporter* reporter);
    void LineEndSpace(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, int edges, int adjacent,
                      long long flags, geom_CheckReporter* reporter);
    void EolSpace(const geom_EdgeLayer* a, int space, int width, int within, geom_CheckReporter* reporter,
                  long long flags);
    void Pitch(const geom_EdgeLayer* a, int pitch, long long flags, geom_CheckReporter* reporter);
    void Width(const geom_EdgeLayer* a, int width, long long flags, const geom_SegmentSet* restrictA,
               geom_CheckReporter* reporter);
    void AllowedWidth(const geom_EdgeLayer* a, const int* widths, int count, long long flags,
                      geom_CheckReporter* reporter);
    void AllowedSpace(const geom_EdgeLayer* a, const int* spacings, int count, long long flags,
                      geom_CheckReporter* reporter);
    // table[row][col]: row by the second axis, column by the first.
    void TwoDSpacing(const geom_EdgeLayer* a, const int* const* table, const int* firstAxis, int firstCount,
                     const int* secondAxis, int secondCount, long long flags, geom_CheckReporter* reporter);
    void Length(const geom_EdgeLayer* a, int length, long long flags, geom_CheckReporter* reporter);
    void EdgeLength(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int length, long long flags,
                    geom_CheckReporter* reporter);
    void AdjLength(const geom_EdgeLayer* a, int value, int edgeLength, long long flags, geom_CheckReporter* reporter);
    void Neighbours(const geom_EdgeLayer* a, int distance, int value, int count, long long flags,
                    geom_CheckReporter* reporter);
    void Overlap(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int value, long long flags,
                 geom_CheckReporter* reporter);
    void Enclose(const geom_EdgeLayer* outer, const geom_EdgeLayer* inner, int value, long long flags,
                 const geom_SegmentSet* restrictOuter, const geom_SegmentSet* restrictInner,
                 geom_CheckReporter* reporter);
    void Enclose2(const geom_EdgeLayer* outer, const geom_EdgeLayer* inner, int defaultValue, int alternative,
                  int perpendicular, int edges, geom_CheckReporter* reporter);
    // Entries of three ints (first, second, count); inner a, outer b.
    void AllowedEnc(const geom_EdgeLayer* a, const geom_EdgeLayer* b, const int* const* table, int count,
                    geom_CheckReporter* reporter);
    // Entries of two ints or more (width, height).
    void AllowedSize(const geom_EdgeLayer* a, const int* const* table, int count, geom_CheckReporter* reporter);
    void Extension(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int value, long long flags,
                   const geom_SegmentSet* restrictA, const geom_SegmentSet* restrictB, geom_CheckReporter* reporter);

    // Area checks on merged polygons (area: outer ring minus holes) or on
    // holes; failing rings go to the reporter with part and net.
    void AreaCheck(const geom_EdgeLayer* a, double minArea, double maxArea, geom_PartitionReporter* reporter);
    void AreaCheck(const geom_EdgeLayer* a, double value, long long flags, geom_PartitionReporter* reporter);
    void AreaCheck(const geom_EdgeLayer* a, int value, int flags, geom_PartitionReporter* reporter);
    void AreaInCheck(const geom_EdgeLayer* a, double minArea, double maxArea, geom_PartitionReporter* reporter);
    void AreaInCheck(const geom_EdgeLayer* a, double value, long long flags, geom_PartitionReporter* reporter);
    void HoleAreaCheck(const geom_EdgeLayer* a, double minArea, double maxArea, geom_PartitionReporter* reporter);
    void HoleAreaCheck(const geom_EdgeLayer* a, double value, long long flags, geom_PartitionReporter* reporter);
    void HoleAreaInCheck(const geom_EdgeLayer* a, double minArea, double maxArea, geom_PartitionReporter* reporter);
    void HoleAreaInCheck(const geom_EdgeLayer* a, double value, long long flags, geom_PartitionReporter* reporter);
    // (0, x, y, next x, next y, previous x, previous y, x, y) per stored
    // vertex off the grid, in storage order.
    void OffGrid(const geom_EdgeLayer* a, int grid, geom_CheckReporter* reporter, bool merged);

private:
    static void needs(const void* pointer, const char* what);
};
