#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"

namespace cdb {
class cellView;
class inst;
class instPin;
class net;
class pin;
} // namespace cdb
class rtTech;
struct rtTracks;

// One way into a pin: a lattice position on a router layer, the directions a
// wire stub can leave it in, whether a via up fits there and how good it is.
struct rtAccessPoint {
    // Relative to the instance origin while stored in a class, absolute when
    // handed out by rtPinAccess::points.
    int x = 0;
    int y = 0;
    int z = 0;
    // Bit 0 +x, bit 1 -x, bit 2 +y, bit 3 -y.
    uint8_t dirs = 0;
    uint8_t viaUp = 0;
    // The via variant of that via (index into the cut's vias); 0 without one.
    uint8_t variant = 0;
    // 0 both coordinates on tracks, 1 one off, 2 both off and one at a half
    // track, 3 both off and neither at a half track.
    uint8_t offTrack = 0;
    // Usable without breaking end-of-line spacing.
    uint8_t clean = 0;
    // Lower is better.
    float cost = 0.0f;
};

// How the detail router reaches every pin of every placed instance, and the
// spots each net reserves near its pins. Instances that see the same geometry
// relative to the routing tracks (same master, orientation, magnification and
// track phase on every layer the master's pins use) form a class and share one
// list of access points per master pin; the reservations (via pads of the
// chosen points, pin shapes when no via fits, escape stubs, the top cell's own
// pins) sit in a bin grid over the cell view.
//
// build runs on one thread and may build the masters' spatial indexes: no
// other thread may search those cell views meanwhile. After build the object
// is read-only: points, reservedIf, reserved, reservedNets and pads are const,
// allocate only in their output and take no lock, so any number of threads
// may call them at once. explain walks the master's layer indexes again and
// belongs to one thread at a time. The design must outlive the object
// unchanged.
class rtPinAccess {
public:
    // One class of instances: its first instance and, per master pin, the
    // access points relative to the instance origin, best first (an empty
    // list for a pin without any).
    struct Class {
        cdb::inst* rep = nullptr;
        std::map<cdb::pin*, std::vector<rtAccessPoint>> points;
    };
    // One reservation. extra: a minimum-area extension, found by the box
    // queries but not handed out by pads.
    struct Pad {
        int layer = 0;
        cdb::Rect box;
        const cdb::net* net = nullptr;
        bool extra = false;
    };
    struct OwnedPad {
        int layer = 0;
        cdb::Rect box;
        const cdb::net* net = nullptr;
    };

    cdb::cellView* m_view = nullptr;
    const rtTech* m_tech = nullptr;
    int m_maxPoints = 0;
    bool m_strict = false;
    bool m_variants = false;
    bool m_alignPads = false;
    // Set by the caller before build.
    bool m_areaPads = false;
    bool m_patterns = false;
    bool m_edgePins = false;
    bool m_onePerLayer = false;
    int m_moved = 0;
    std::vector<Class> m_classes;
    std::unordered_map<std::string, size_t> m_classOf;
    std::unordered_map<cdb::inst*, size_t> m_instClass;
    std::vector<Pad> m_pads;
    cdb::Rect m_box;
    int m_binSize = 0;
    int m_binsX = 0;
    int m_binsY = 0;
    // Row-major lists of pad indexes; a pad is listed in every bin it touches.
    std::vector<std::vector<uint32_t>> m_bins;
    int m_instances = 0;
    int m_numClasses = 0;
    int m_pins = 0;
    int m_points = 0;
    int m_noPoint = 0;
    int m_dirtyBest = 0;
    double m_seconds = 0.0;

    rtPinAccess() = default;
    ~rtPinAccess() = default;
    rtPinAccess(const rtPinAccess&) = delete;
    rtPinAccess& operator=(const rtPinAccess&) = delete;
    // Takes over the classes, maps, pads and bins (the source keeps empty
    // containers) and copies everything else.
    rtPinAccess& operator=(rtPinAccess&& other) noexcept;

    // Recomputes everything for the instances and pins of view.
    void build(cdb::cellView* view, const rtTech& tech, int maxPoints, bool strict, bool variants, bool alignPads);
    // The class key: master, orientation, magnification (when not 1), the
    // instance itself when its master placed leaves the coordinate range, and
    // the track phase of the instance origin on each listed layer.
    std::string classKey(cdb::inst* inst, const std::vector<int>& layers) const;
    // The access points of one master pin of one instance, absolute, best
    // first; with explain, one line per examined position is appended.
    void workOut(cdb::inst* inst, cdb::pin* pin, std::vector<rtAccessPoint>& out, std::string* explain) const;
    // Orders each pin's points of the class so that the chosen via pads of
    // neighbouring pins keep their spacing.
    void choosePatterns(Class& cls);

    // The points of an instance pin, absolute, best first; false (out empty)
    // when the instance was never classified, the pin is unresolved or has no
    // point.
    bool points(const cdb::instPin* ip, std::vector<rtAccessPoint>& out) const;
    // Appends (layer, box) of every pad overlapping r with positive area whose
    // net passes test, each pad once. An empty test throws
    // std::bad_function_call at the first such pad.
    void reservedIf(const cdb::Rect& r, const std::function<bool(const cdb::net*)>& test,
                    std::vector<std::pair<int, cdb::Rect>>& out) const;
    // The pads of every net but net (of every net when net is null).
    void reserved(const cdb::Rect& r, const cdb::net* net, std::vector<std::pair<int, cdb::Rect>>& out) const;
    // Every pad overlapping r, each once, with its owner.
    void reservedNets(const cdb::Rect& r, std::vector<OwnedPad>& out) const;
    // Every pad but the minimum-area extensions, in creation order.
    void pads(std::vector<OwnedPad>& out) const;
    // The statistics as a verbose note.
    void report() const;
    // The examined positions of one instance pin, one line each, in that
    // instance's coordinates; empty for an unresolved pin or before build.
    std::string explain(cdb::instPin* ip) const;

    // Candidate coordinates in [lo, hi] with their kinds (0 on a track, 2 at
    // a half track, 3 the centre), in walking order, the centre last.
    static void coords(const rtTracks& tracks, int lo, int hi, std::vector<std::pair<int, int>>& out);
    // The pad of a via of cut on router layer layer (cut or cut + 1),
    // relative to the via origin: the chosen via, or variant when it indexes
    // the cut's vias. False when there is none.
    static bool viaPad(const rtTech& tech, int cut, int layer, cdb::Rect& pad, int variant);
    // The instance's whole placement: origin, orientation (8 to 15 count as
    // R0) and magnification.
    static cdb::transform placementOf(const cdb::inst* inst);

private:
    struct Todo {
        cdb::inst* inst = nullptr;
        cdb::pin* pin = nullptr;
        cdb::net* net = nullptr;
        size_t cls = 0;
    };

    // Bin columns x0..x1 and rows y0..y1 of r, clamped to the grid.
    void binRange(const cdb::Rect& r, int& x0, int& y0, int& x1, int& y1) const;
    template <class Visit>
    void visitPads(const cdb::Rect& r, Visit&& visit) const;
    void reserve(const std::vector<Todo>& todos);
    void reserveTopPins();
    void reserveEscape(const Todo& todo, const rtAccessPoint& best);
    void buildBins();
    void trimExtras();
    void addAreaExtra(int layer, int x, int y, const cdb::net* net);
};
