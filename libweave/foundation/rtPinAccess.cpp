/*
 * Works out where a router may land on instance pins, once per class of like instances instead of
 * once per instance. The build groups instances by a key made of master, flags, magnification and
 * track phase, works out each pin's points on the first instance met of the class, and keeps them
 * relative to that instance's origin. With patterns switched on, each class then reorders its
 * points so that the via pads of neighbouring pins keep their spacing. Only after that are the
 * collected instance pins and the top pins reserved and the bins built, because those steps come
 * after the order of the points is settled.
 */
#include "rtPinAccess.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "db_Via.h"
#include "grRoute.h"
#include "grRouteDb.h"
#include "kiv_strings.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Callers divide by the step, so tracks with a zero or negative step or no lines must be turned
// away first.
bool usable(const rtTracks& t) { return t.step > 0 && t.count > 0; }

// The pins of a cell view in its table's order.
std::vector<cdb::pin*> pinsOf(const cdb::cellView* cv)
{
    std::vector<cdb::pin*> pins;
    if (cv)
        cdb::dbNameForEach(cv->pinTable(), [&pins](cdb::pin* p) { pins.push_back(p); });
    return pins;
}

// The router layers of every port shape of every pin of the master, each with
// the layer above it, sorted and without repeats.
std::vector<int> masterLayers(const cdb::cellView* master, const rtTech& tech)
{
    // The set gives sorted layers without repeats, so one master yields the same sequence each
    // time and the keys built from it compare equal. The layer above each shape counts too, since
    // a point may carry a via up to it and its tracks then matter.
    std::set<int> layers;
    const int count = int(tech.m_layers.size());
    for (const cdb::pin* p : pinsOf(master))
        if (p && p->ports())
            for (const cdb::shape* s : *p->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z < 0)
                    continue;
                layers.insert(z);
                if (z + 1 < count)
                    layers.insert(z + 1);
            }
    return std::vector<int>(layers.begin(), layers.end());
}

// Whether the master's box, placed by the instance, stays inside the
// coordinate range (true for an unbound instance or an empty master).
bool placedInRange(const cdb::inst* inst)
{
    const cdb::cellView* master = inst->master();
    if (!master)
        return true;
    const cdb::Rect b = master->bBox();
    if (b.x1 > b.x2 || b.y1 > b.y2)
        return true;
    const cdb::transform placement = rtPinAccess::placementOf(inst);
    // Mapping the four corners is enough: a turned, mirrored or scaled box has its extremes at its
    // corners.
    for (int x : {b.x1, b.x2})
        for (int y : {b.y1, b.y2}) {
            const cdb::PointF p = placement.map(double(x), double(y));
            // The test is written as a negated "inside", so a coordinate that is not a number also
            // counts as out of range.
            if (!(p.x >= double(INT_MIN) && p.x <= double(INT_MAX) && p.y >= double(INT_MIN)
                  && p.y <= double(INT_MAX)))
                return false;
        }
    return true;
}

} // namespace

cdb::transform rtPinAccess::placementOf(const cdb::inst* inst)
{
    const unsigned o = unsigned(inst->orient());
    // An orientation value above 7 falls back to R0 instead of being cast to a value outside the
    // enumeration's eight.
    return cdb::transform(o <= 7 ? orient_t(o) : R0, double(inst->mag()), inst->origin());
}

// Fills out with candidate coordinates in [lo, hi], each with a rank: 0 on a track, 2 halfway to
// the next track, 3 for the centre of the range. With start 0, step 10, count 5 and the range 12
// to 34 the result is 15 (2), 20 (0), 25 (2), 30 (0), 23 (3). For lo <= hi the list is never
// empty, because the centre is added when nothing else hit it.
void rtPinAccess::coords(const rtTracks& tracks, int lo, int hi, std::vector<std::pair<int, int>>& out)
{
    out.clear();
    // The difference is taken in 64 bits, as hi - lo can exceed an int when the two lie far apart
    // on either side of zero.
    const int centre = int(lo + (int64_t(hi) - lo) / 2);
    const int64_t start = tracks.start, step = tracks.step, count = tracks.count;
    if (step < 1 || count < 1 || hi < start - step || lo > start + count * step) {
        out.emplace_back(centre, 3);
        return;
    }
    // The division rounds up to the first track at or above lo, then steps back one, because the
    // halfway point after the previous track may already lie in the range. For lo 12 and step 10
    // that is track 2 less one, so the loop starts at 10 and finds 15.
    int64_t i = lo < start ? 0 : std::max<int64_t>((int64_t(lo) - start + step - 1) / step - 1, 0);
    if (i >= count) {
        out.emplace_back(centre, 3);
        return;
    }
    for (; i < count; ++i) {
        const int64_t t = start + i * step;
        if (t > hi)
            break;
        if (t >= lo)
            out.emplace_back(int(t), 0);
        const int64_t h = t + step / 2;
        if (lo <= h && h <= hi)
            out.emplace_back(int(h), 2);
    }
    for (const auto& c : out)
        if (c.first == centre)
            return;
    out.emplace_back(centre, 3);
}

// Gives the union of the via's rectangles on one layer, relative to the via's own origin; callers
// add the position. A variant outside the cut's list means the default via. On false, pad is left
// untouched.
bool rtPinAccess::viaPad(const rtTech& tech, int cut, int layer, cdb::Rect& pad, int variant)
{
    if (cut < 0 || size_t(cut) + 1 >= tech.m_layers.size() || size_t(cut) >= tech.m_cuts.size())
        return false;
    const rtCut& c = tech.m_cuts[size_t(cut)];
    if (!c.via || layer < 0 || size_t(layer) >= tech.m_layers.size())
        return false;
    const cdb::via* v = variant >= 0 && size_t(variant) < c.vias.size() ? c.vias[size_t(variant)] : c.via;
    if (!v)
        return false;
    const short number = tech.m_layers[size_t(layer)].m_num;
    bool found = false;
    for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
        const cdb::Rect& r = e->m_rect;
        if (e->m_layer != number || r.x1 > r.x2 || r.y1 > r.y2)
            continue;
        if (!found)
            pad = r;
        else
            pad.unionWith(r);
        found = true;
    }
    return found;
}

// Instances with equal keys share one set of points. The key contains addresses, so it has meaning
// only within the running process.
std::string rtPinAccess::classKey(cdb::inst* inst, const std::vector<int>& layers) const
{
    char text[96];
    const cdb::cellView* master = inst ? inst->master() : nullptr;
    std::snprintf(text, sizeof text, "%p/%d", static_cast<const void*>(master), inst ? int(inst->m_flags & 0xf) : 0);
    std::string key = text;
    if (!inst)
        return key;
    // Shapes scale about the origin: instances at another magnification see
    // other geometry.
    if (inst->mag() != 1.0f) {
        std::snprintf(text, sizeof text, "*%.9g", double(inst->mag()));
        key += text;
    }
    // Shapes placed past the coordinate range are held at its limit, which
    // is other geometry relative to the origin: such an instance is a class
    // of its own.
    if (!placedInRange(inst)) {
        std::snprintf(text, sizeof text, "@%p", static_cast<const void*>(inst));
        key += text;
    }
    if (!m_tech)
        return key;
    for (int k : layers) {
        if (k < 0 || size_t(k) >= m_tech->m_layers.size())
            continue;
        const rtLayer& l = m_tech->m_layers[size_t(k)];
        const rtTracks& t = l.m_tracks[0];
        if (!usable(t))
            continue;
        const int64_t c = l.m_horizontal ? inst->origin().y : inst->origin().x;
        // The second addition and modulo bring a negative remainder into 0 to step - 1. With start
        // 5 and step 20, origins -7 and 13 both give phase 8, so the two instances see the tracks
        // alike.
        const long long phase = ((c - t.start) % t.step + t.step) % t.step;
        std::snprintf(text, sizeof text, "/%d:%lld", k, phase);
        key += text;
    }
    return key;
}

void rtPinAccess::build(cdb::cellView* view, const rtTech& tech, int maxPoints, bool strict, bool variants,
                        bool alignPads)
{
    const auto started = std::chrono::steady_clock::now();
    m_view = view;
    m_tech = &tech;
    m_maxPoints = std::max(maxPoints, 1);
    m_strict = strict;
    m_variants = variants;
    m_alignPads = alignPads;
    // Everything from an earlier build goes first, since the classes hold instance and pin
    // pointers and m_classOf and m_instClass hold indices into m_classes.
    m_classes.clear();
    m_classOf.clear();
    m_instClass.clear();
    m_pads.clear();
    m_bins.clear();
    m_box = cdb::Rect();
    m_binSize = m_binsX = m_binsY = 0;
    m_moved = 0;
    m_instances = m_numClasses = m_pins = m_points = m_noPoint = m_dirtyBest = 0;
    m_seconds = 0.0;

    // Caches the layer list per master, so that its pins are walked once however many instances it
    // has.
    std::unordered_map<const cdb::cellView*, std::vector<int>> layersOf;
    std::vector<Todo> todos;
    for (cdb::net* net : grNetsOf(view)) {
        // Pins on supply nets are left out, so an instance reached through no other net gets no
        // class and is not counted.
        if (!net || !net->instPins() || net->instPins()->empty() || grRoute::isSupplyNet(net))
            continue;
        for (cdb::instPin* ip : *net->instPins()) {
            cdb::pin* pin = ip ? ip->masterPin() : nullptr;
            cdb::inst* inst = ip ? ip->getInst() : nullptr;
            if (!pin || !inst || !inst->master() || !pin->ports() || pin->ports()->empty())
                continue;
            // Every instance met enters m_instClass, which thus counts them.
            size_t cls;
            auto known = m_instClass.find(inst);
            if (known != m_instClass.end()) {
                cls = known->second;
            } else {
                auto [layers, added] = layersOf.try_emplace(inst->master());
                if (added)
                    layers->second = masterLayers(inst->master(), tech);
                // The size before insertion is the index the new class will take. Indices are
                // stored rather than pointers because m_classes may move its elements as it grows;
                // the reference c below is taken after that growth.
                auto [entry, fresh] = m_classOf.try_emplace(classKey(inst, layers->second), m_classes.size());
                if (fresh) {
                    m_classes.emplace_back();
                    m_classes.back().rep = inst;
                }
                cls = entry->second;
                m_instClass.emplace(inst, cls);
            }
            Class& c = m_classes[cls];
            // The pin belongs to the master, so one entry serves every instance of the class. An
            // empty result is stored as well, which keeps a pin without points from being worked
            // out again.
            if (!c.points.count(pin)) {
                std::vector<rtAccessPoint> pts;
                workOut(c.rep, pin, pts, nullptr);
                const cdb::Point o = c.rep->origin();
                // A point further from the origin than a coordinate reaches (a
                // pin magnified past the range) cannot be kept relative to it.
                std::erase_if(pts, [&](rtAccessPoint& p) {
                    const int64_t x = int64_t(p.x) - o.x, y = int64_t(p.y) - o.y;
                    if (x != rtClampCoord(x) || y != rtClampCoord(y))
                        return true;
                    p.x = int(x);
                    p.y = int(y);
                    return false;
                });
                c.points.emplace(pin, std::move(pts));
            }
            todos.push_back(Todo{inst, pin, net, cls});
        }
    }
    // A class's pins arrive through different nets, so the choice has to wait until the loop over
    // all nets has ended; earlier it would weigh only some of the neighbours.
    if (m_patterns)
        for (Class& c : m_classes)
            choosePatterns(c);

    reserve(todos);
    reserveTopPins();
    if (m_patterns)
        rtNote("Pin access: access patterns moved %d pins' points\n", m_moved);
    m_instances = int(m_instClass.size());
    m_numClasses = int(m_classes.size());
    buildBins();
    m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A greedy sweep: pins are ordered along the wires of the layer above, and each takes its earliest
// point whose via pad clears the pads already placed. Pads are compared relative to the class
// origin, so one choice holds for the whole class. Pins without a point that has an up via take no
// part.
void rtPinAccess::choosePatterns(Class& cls)
{
    if (!m_tech)
        return;
    const rtTech& tech = *m_tech;
    const int layers = int(tech.m_layers.size());
    // The via pad a point puts on the layer above, grown to the minimum area
    // along that layer.
    auto topPad = [&](const rtAccessPoint& p, cdb::Rect& pad) {
        if (!p.viaUp || p.z + 1 >= layers || !viaPad(tech, p.z, p.z + 1, pad, p.variant))
            return false;
        const int64_t x = p.x, y = p.y;
        pad = rtClampRect(pad.x1 + x, pad.y1 + y, pad.x2 + x, pad.y2 + y);
        const rtLayer& up = tech.m_layers[size_t(p.z + 1)];
        const int64_t area = (int64_t(pad.x2) - pad.x1) * (int64_t(pad.y2) - pad.y1);
        if (area < up.m_minArea && up.m_width > 0) {
            const int64_t across = up.m_width / 2;
            // Half the length of a bar of the layer's width: a minimum area of 1010 and a width of
            // 10 give 51, a bar 102 by 10. The union keeps the via's own pad covered.
            const int64_t along = (up.m_minArea / up.m_width + 1) / 2;
            pad.unionWith(up.m_horizontal ? rtClampRect(x - along, y - across, x + along, y + across)
                                          : rtClampRect(x - across, y - along, x + across, y + along));
        }
        return true;
    };

    struct PinPts {
        // Points into cls.points, so the rotation at the end changes the class's own list.
        std::vector<rtAccessPoint>* points;
        int key;
        const cdb::pin* pin;
    };
    std::vector<PinPts> pins;
    for (auto& [pin, points] : cls.points)
        for (const rtAccessPoint& p : points) {
            cdb::Rect pad;
            if (topPad(p, pad)) {
                // The first point with an up pad alone sets the pin's place in the sweep: x for a
                // horizontal upper layer, y for a vertical one.
                pins.push_back(PinPts{&points, tech.m_layers[size_t(p.z + 1)].m_horizontal ? p.x : p.y, pin});
                break;
            }
        }
    // Equal keys go by pin name, not by address, so that runs repeat.
    std::stable_sort(pins.begin(), pins.end(), [](const PinPts& a, const PinPts& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return kivStrcmp(a.pin->name(), b.pin->name()) < 0;
    });

    std::vector<std::pair<int, cdb::Rect>> placed;
    for (const PinPts& pp : pins) {
        std::vector<rtAccessPoint>& points = *pp.points;
        size_t first = points.size(), chosen = points.size();
        cdb::Rect firstPad, chosenPad;
        for (size_t i = 0; i < points.size(); ++i) {
            cdb::Rect pad;
            if (!topPad(points[i], pad))
                continue;
            if (first == points.size()) {
                first = i;
                firstPad = pad;
            }
            const int layer = points[i].z + 1;
            const int space = tech.m_layers[size_t(layer)].m_spacing;
            bool free = true;
            // Pads conflict when they are closer than the spacing in both x and y. With a box
            // ending at 100 and spacing 20, a pad starting at 120 is free and one at 119 is not.
            // The sums are 64-bit, so boxes near the coordinate limit do not overflow.
            for (const auto& [l, box] : placed)
                if (l == layer && pad.x1 < int64_t(box.x2) + space && int64_t(box.x1) - space < pad.x2
                    && pad.y1 < int64_t(box.y2) + space && int64_t(box.y1) - space < pad.y2) {
                    free = false;
                    break;
                }
            if (free) {
                chosen = i;
                chosenPad = pad;
                break;
            }
        }
        if (first == points.size())
            continue;
        // When no point is clear the pin keeps its first one, and that pad is still recorded so
        // that later pins try to avoid it.
        if (chosen == points.size()) {
            chosen = first;
            chosenPad = firstPad;
        }
        placed.emplace_back(points[chosen].z + 1, chosenPad);
        if (chosen != first) {
            // Brings the chosen point to the place of the first candidate and shifts those between
            // by one, keeping their order: with first 1 and chosen 3, a b c d becomes a d b c.
            // Points ahead of it, which have no up pad, stay where they are.
            std::rotate(points.begin() + std::ptrdiff_t(first), points.begin() + std::ptrdiff_t(chosen),
                        points.begin() + std::ptrdiff_t(chosen) + 1);
            ++m_moved;
        }
    }
}
