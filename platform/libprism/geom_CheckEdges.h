#pragma once

// Inside the engine: the edge model of the rule checks.
//
// A checked layer is the merged input (canonical rings: interior on the
// left of every edge) with its boundary edges (sources) and the pieces that
// are checked: each source cut to what a restriction set covers in the same
// direction, kept by the direction bits and the length range.
//
// A pair (e, f) is judged by its sides: where f must lie against e (eSide)
// and e against f (fSide), +1 the left (inside), -1 the right (outside),
// both closed; and whether the two edges run opposite or the same way.
// Stretch of e: the lattice points of e on fSide of f that are closer than
// the value to f clipped to eSide of e (with `project`: whose foot on f
// falls within that clipped f), first to last; the same for f. The pair
// violates when both stretches are not empty. An edge whose clipped part is
// a single point (it reaches the other's side only at its end) does not
// pair: its neighbour at that corner does. Edges on one line pair only where
// they share length or meet end to end (distance 0). Every predicate is
// exact (128-bit, 256-bit where a clip point is rational).

#include "geom_EdgeLayer.h"
#include "geom_Parallel.h"
#include "geom_Range.h"
#include "geom_Shapes.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class geom_CheckReporter;
class geom_SegmentSet;
class geom_Net;

namespace prism_detail {

// The modifier bits the engine gives meaning to.
namespace bits {
constexpr long long samenet = 0x1, diffnet = 0x2, vertical = 0x4, horizontal = 0x8, diagonal = 0x10,
                    project = 0x20, parallel = 0x40, abut = 0x80, not_equal = 0x100, equals = 0x200,
                    greaterthan = 0x400, greaterorequal = 0x400000, lessorequal = 0x800000,
                    with_perp = 0x8000000, only_perp = 0x10000000, corner = 0x200000000LL,
                    cornerA = 0x400000000LL, cornerB = 0x800000000LL, cornerToCorner = 0x1000000000LL,
                    cornerToCorner45 = 0x2000000000LL, cornerToCornerNot45 = 0x4000000000LL,
                    cornerToEdge = 0x8000000000LL, cornerToEdgeA = 0x10000000000LL,
                    cornerToEdgeB = 0x20000000000LL, notCorner = 0x40000000000LL,
                    notParallel = 0x800000000000LL, appLimit = 0x1000000000000LL,
                    lengthLimit = 0x2000000000000LL, lengthLimitA = 0x4000000000000LL,
                    lengthLimitB = 0x8000000000000LL;
constexpr long long corners = 0x7fe00000000LL;
constexpr long long lengthLimits = lengthLimit | lengthLimitA | lengthLimitB;
} // namespace bits

bool inRange(const geom_Range& range, double value);

struct SourceEdge {
    geom_Point a, b;
    int poly;         // index into the checked layer's region
    unsigned prev;    // neighbours in the ring
    unsigned next;
};

struct Piece {
    int x1, y1, x2, y2;
    unsigned src;
};

struct CheckLayer {
    Region region;
    FillVector<SourceEdge> sources;
    std::vector<Piece> pieces;
    // Every source checked whole, kept without pieces (piece k is source k)
    // and without the region's polygons (their indices stay in the sources).
    bool wholeSources = false;
    const geom_Net* netOf(const Piece& p) const
    {
        return region.empty() ? nullptr : region[sources[p.src].poly].net;
    }
    int polyOf(const Piece& p) const { return sources[p.src].poly; }
    std::size_t pieceCount() const { return wholeSources ? sources.size() : pieces.size(); }
    Piece pieceAt(std::size_t k) const
    {
        if (!wholeSources)
            return pieces[k];
        const SourceEdge& s = sources[k];
        return {s.a.x, s.a.y, s.b.x, s.b.y, unsigned(k)};
    }
};

struct CheckLayerOptions {
    const geom_SegmentSet* restriction = nullptr;
    long long flags = 0;
    bool lengthLimited = false; // this layer's pieces must lie in the length range
    const geom_Range* lengthRange = nullptr;
    bool nets = false;          // attribute nets to the merged polygons
    bool directions = true;     // apply the direction bits
    // Without restriction, filters or nets: every source whole, no pieces
    // and no polygons kept (CheckLayer::wholeSources).
    bool wholeSources = false;
};

// Options from a check's modifier bits: nets are attributed when samenet or
// diffnet is asked for.
CheckLayerOptions layerOptions(const geom_SegmentSet* restriction, long long flags, bool lengthLimited,
                               const geom_Range& lengthRange, bool directions = true);
CheckLayer buildCheckLayer(const geom_EdgeLayer& layer, const CheckLayerOptions& options, int threads);
// The same, shared: without restriction, direction or length filter and
// without nets a check layer depends on the layer's content alone, so for a
// layer with a content tag the one built is kept and handed to the next
// check of that content. Building one drops those kept for other content,
// but for the content tagged `alongside` (the other layer of a two-layer
// check): at most two are kept, until they are dropped.
std::shared_ptr<const CheckLayer> checkLayerOf(const geom_EdgeLayer& layer, const CheckLayerOptions& options,
                                               int threads, unsigned long long alongside = 0);
void dropKeptCheckLayer();
// Whether a kept check layer is that of the content with this tag and
// region form.
bool keepsCheckLayerOf(unsigned long long tag, bool regionForm);
// The pieces as a segment set tagged with their sources, and back.
geom_SegmentSet piecesAsSet(const CheckLayer& layer);
void setPieces(CheckLayer& layer, const geom_SegmentSet& set);

using Edge4 = std::array<int, 4>;

struct PairSpec {
    int eSide = -1;
    int fSide = -1;
    bool sameWay = false;
    int value = 0;
    long long flags = 0;
    const geom_Range* appRange = nullptr; // with appLimit
};

PairSpec pairSpec(int eSide, int fSide, bool sameWay, int value, long long flags, const geom_Range& appRange);

struct Found {
    // No values: a check's pairs are gathered and sorted in vectors sized
    // for the threads to fill, whose pages the threads touch first.
    Found() {}
    int value;      // distance between the stretches, rounded down
    Edge4 e, f;     // the stretches, in the polygons' direction
    unsigned i, j;  // the pieces (of the first and second layer)
};

// Hands every pair to the reporter, in order, in pieces of no more than
// kDeliveredPiece pairs, or in kDeliveredPieces pieces when the pairs are
// more (their sizes within one of each other, whatever the thread count); the
// pairs are freed once copied for it, so that a check's pairs are not held
// twice, and each copied piece once handed over. The reporter merges each
// piece's keys into those of the pieces before, so a bounded number of pieces
// keeps a check's reporting linear in its pairs.
constexpr std::size_t kDeliveredPiece = std::size_t(1) << 18;
constexpr std::size_t kDeliveredPieces = 16;
void deliverPairs(std::vector<Found>&& found, geom_CheckReporter& reporter);

// The stretches of one pair, when it violates; nothing about scopes or nets.
bool judgePair(const Piece& e, const SourceEdge& es, const Piece& f, const SourceEdge& fs, const PairSpec& spec,
               Found& out);

// Which pairs of pieces are judged.
enum class Scope { samePolygon, otherPolygon, anyPolygon, twoLayers };

struct PairSearch {
    Scope scope = Scope::otherPolygon;
    bool adjacent = false;   // adjacent sources may pair (abut)
    bool nets = true;        // samenet / diffnet apply
    int reach = 0;           // candidate boxes grow by this much
};

// Every violating pair, each once, sorted; one-layer results put the
// smaller normalised stretch first.
std::vector<Found> findPairs(const CheckLayer& a, const CheckLayer* b, const PairSearch& search, const PairSpec& spec,
                             int threads);
std::vector<Found> findPairs(const CheckLayer& a, const CheckLayer* b, const PairSearch& search, const PairSpec& spec,
                             int threads, const std::function<bool(const Piece&, const Piece&)>& accept);

// One layer: pairs of the scope with both edges on `side` (-1 outside,
// 1 inside), running opposite ways; nets false ignores samenet/diffnet.
std::vector<Found> oneLayerPairs(const geom_EdgeLayer& a, const geom_SegmentSet* restriction, int value,
                                 long long flags, Scope scope, int side, bool nets, const geom_Range& lengthRange,
                                 const geom_Range& appRange, int threads);
// Two layers: e of a, f of b, f on eSide of e and e on fSide of f.
std::vector<Found> twoLayerPairs(const CheckLayer& a, const CheckLayer& b, int value, long long flags, int eSide,
                                 int fSide, bool sameWay, const geom_Range& appRange, int threads);

// An R-tree of a checked layer's pieces.
class PieceIndex {
public:
    explicit PieceIndex(const CheckLayer& layer);
    ~PieceIndex();
    PieceIndex(const PieceIndex&) = delete;
    PieceIndex& operator=(const PieceIndex&) = delete;
    // Pieces whose boxes meet the box (bounds clamped to int).
    void query(long long x1, long long y1, long long x2, long long y2, std::vector<unsigned>& out) const;
    // The largest coordinate magnitude of any piece.
    long long extent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Squared distance between two parallel lines' pieces as a fraction
// (num / den), for pieces that face each other: parallel, opposite ways,
// each on `side` of the other, projections overlapping with positive
// length. False when they do not face.
bool facing(const Piece& e, const Piece& f, int side, __int128& num, __int128& den);
bool lessFraction(__int128 an, __int128 ad, __int128 bn, __int128 bd);
// Whether the exact distance num/den (squared) equals v.
bool fractionIsSquare(__int128 num, __int128 den, long long v);
bool distanceBelow(const Edge4& p, const Edge4& q, long long v);

// Exact helpers shared by the table checks.
long long isqrtFloor(unsigned __int128 v);
// floor of the distance between two integer segments.
int segmentDistanceFloor(const Edge4& p, const Edge4& q);
Edge4 normalised(const Edge4& e);
double lengthOf(const Edge4& e);
// Length of the common part of both edges' projections on the first.
double parallelRun(const Edge4& p, const Edge4& q);
// Whether an edge of this direction passes the direction bits (none given:
// every edge passes).
bool keptByDirection(long long flags, long long dx, long long dy);
// Sorted (stretches, value, pieces) with repeats of a pair of stretches
// dropped; the same on any thread count.
void sortFound(std::vector<Found>& found, bool oneLayer, int threads = 1);

} // namespace prism_detail
