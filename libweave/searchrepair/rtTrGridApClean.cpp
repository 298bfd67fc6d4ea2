// Whether an access via sits cleanly at an access point: each of its pads
// against the fixed metal around it, by the width and run-length spacing
// table (with the widths of touching metal of the same pin merged in) and by
// the end-of-line zones in front of the pad's line ends.

#include <algorithm>

#include "rtTech.h"
#include "rtTrGrid.h"

namespace {

// Scratch of the checks, kept per thread with its capacity.
thread_local std::vector<cdb::Rect> t_ApOwn;
thread_local std::vector<cdb::Rect> t_ApKeepouts;

// The shorter side, taken in 64 bits because the difference of two int coordinates may not fit an
// int.
int64_t apSmaller(const cdb::Rect& r) { return std::min(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1); }

bool apSameXform(const cdb::transform& a, const cdb::transform& b)
{
    return a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2 && a.m3 == b.m3 && a.tx == b.tx && a.ty == b.ty;
}

// Strict comparisons: rectangles that only share an edge or a corner do not meet. A shape starting
// exactly where an end-of-line zone stops therefore passes.
bool apInteriorsMeet(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && a.x2 > b.x1 && a.y1 < b.y2 && a.y2 > b.y1;
}

// The width a shape adds to `to` where they overlap or touch: its overlap
// across the union's run, either way round; -1 when apart.
int64_t apMergedExtent(const cdb::Rect& s, const cdb::Rect& to)
{
    const int64_t ox = int64_t(std::min(s.x2, to.x2)) - std::max(s.x1, to.x1);
    const int64_t oy = int64_t(std::min(s.y2, to.y2)) - std::max(s.y1, to.y1);
    if (ox < 0 || oy < 0)
        return -1;
    const int64_t ux = int64_t(std::max(s.x2, to.x2)) - std::min(s.x1, to.x1);
    const int64_t uy = int64_t(std::max(s.y2, to.y2)) - std::min(s.y1, to.y1);
    // Two strips stacked into a wider one show the need for both directions. For (0,0,200,50) and
    // (0,50,200,100) the overlap is 200 by 0 and the union 200 by 100, so the result is
    // max(min(0,200), min(100,200)) = 100, twice the width of either strip.
    return std::max(std::min(oy, ux), std::min(uy, ox));
}

} // namespace

// A pin of an instance is the same only with the same obj, owner and placement, so two instances
// of one master stay apart. Without an obj the owner alone decides, and two shapes that lack both
// compare equal.
bool rtTrGrid::samePin(const Fixed& a, const Fixed& b)
{
    if (a.obj || b.obj)
        return a.obj == b.obj && a.owner == b.owner && apSameXform(a.xform, b.xform);
    return a.owner == b.owner;
}

// Judges the pads on both layers with the via placed at the point. Its cuts are not looked at, and
// a pad the via lacks counts as passed. Without a layer above there is no via to place, so the
// answer is false.
bool rtTrGrid::apViaClean(const cdb::via* via, const rtPoint3& at) const
{
    if (!via || at.z < 0 || at.z + 1 >= nz())
        return false;
    Rect bottom, top;
    viaShapes(via, at.z, cdb::Point(at.x, at.y), bottom, top, nullptr);
    const cdb::Point point(at.x, at.y);
    if (!bottom.isEmpty() && !padClean(at.z, bottom, point))
        return false;
    return top.isEmpty() || padClean(at.z + 1, top, point);
}

// Collects the metal of the pin under the point, widens the pad by what touches it, and builds the
// end-of-line zones. Foreign shapes are then tested for spacing and against the zones, and last
// the pin's own detached shapes against the zones alone.
bool rtTrGrid::padClean(int layer, const Rect& pad, const cdb::Point& point) const
{
    if (layer < 0 || layer >= nz())
        return false;
    const LayerRules& lr = layerRules[size_t(layer)];
    const int maxSpacing = lr.layer ? lr.layer->maxSpacing() : lr.spacing;
    // A shape further away than this on either axis cannot matter: it lies beyond the largest
    // spacing and beyond the zones, which reach eolSpace forwards and eolWithin sideways.
    const int64_t reach = std::max<int64_t>(maxSpacing, int64_t(lr.eolSpace) + lr.eolWithin);
    int64_t padWidth = apSmaller(pad);
    auto onLayer = [layer](const Fixed& f) { return f.cut == -1 && f.z == layer; };
    auto contains = [](const Rect& r, const cdb::Point& p) {
        return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
    };

    // The last match wins, so a shape in pins takes precedence over one in instPins. With no match
    // pin stays null and own stays empty.
    const Fixed* pin = nullptr;
    for (const std::vector<Fixed>* list : {&instPins, &pins})
        for (const Fixed& f : *list)
            if (onLayer(f) && contains(f.box, point))
                pin = &f;
    // Both lists are shared by the calls on one thread, so nothing called while they are in use
    // may enter padClean again.
    std::vector<Rect>& own = t_ApOwn;
    std::vector<Rect>& keepouts = t_ApKeepouts;
    own.clear();
    keepouts.clear();
    if (pin)
        for (const std::vector<Fixed>* list : {&instPins, &pins})
            for (const Fixed& f : *list)
                if (onLayer(f) && samePin(f, *pin))
                    own.push_back(f.box);
    // Each own shape is merged with the bare pad, not with the growing result. Shapes apart from
    // the pad give -1 and leave the width alone.
    for (const Rect& s : own)
        padWidth = std::max(padWidth, apMergedExtent(s, pad));

    if (lr.eolSpace > 0) {
        const int64_t space = lr.eolSpace, within = lr.eolWithin;
        auto zone = [](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
            auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); };
            return Rect(c(x1), c(y1), c(x2), c(y2));
        };
        // A pad narrower than eolWidth in x has line ends at its top and bottom. Pad (0,0,60,100)
        // with eolWidth 70, eolSpace 90 and eolWithin 25 gets the zones (-25,100,85,190) and
        // (-25,-90,85,0), and none at its sides, as its height of 100 is not below 70.
        if (int64_t(pad.x2) - pad.x1 < lr.eolWidth) {
            const int cx = int((int64_t(pad.x1) + pad.x2) / 2);
            auto holds = [cx](const Rect& s) { return s.x1 <= cx && cx <= s.x2; };
            // If the pin's metal covers the pad's centre line and runs on past this edge, the edge
            // is no line end and gets no zone. A gap of one unit still counts as joined.
            const bool up = std::any_of(own.begin(), own.end(), [&](const Rect& s) {
                return holds(s) && s.y2 > pad.y2 && int64_t(s.y1) <= int64_t(pad.y2) + 1;
            });
            const bool down = std::any_of(own.begin(), own.end(), [&](const Rect& s) {
                return holds(s) && s.y1 < pad.y1 && int64_t(s.y2) >= int64_t(pad.y1) - 1;
            });
            if (!up)
                keepouts.push_back(zone(pad.x1 - within, pad.y2, pad.x2 + within, pad.y2 + space));
            if (!down)
                keepouts.push_back(zone(pad.x1 - within, pad.y1 - space, pad.x2 + within, pad.y1));
        }
        if (int64_t(pad.y2) - pad.y1 < lr.eolWidth) {
            const int cy = int((int64_t(pad.y1) + pad.y2) / 2);
            auto holds = [cy](const Rect& s) { return s.y1 <= cy && cy <= s.y2; };
            const bool right = std::any_of(own.begin(), own.end(), [&](const Rect& s) {
                return holds(s) && int64_t(s.x1) <= int64_t(pad.x2) + 1 && s.x2 > pad.x2;
            });
            const bool left = std::any_of(own.begin(), own.end(), [&](const Rect& s) {
                return holds(s) && s.x1 < pad.x1 && int64_t(s.x2) >= int64_t(pad.x1) - 1;
            });
            if (!right)
                keepouts.push_back(zone(pad.x2, pad.y1 - within, pad.x2 + space, pad.y2 + within));
            if (!left)
                keepouts.push_back(zone(pad.x1 - space, pad.y1 - within, pad.x1, pad.y2 + within));
        }
    }

    const int64_t max2 = int64_t(maxSpacing) * maxSpacing;
    for (const std::vector<Fixed>* list : {&instPins, &pins, &fixedShapes, &specialShapes})
        for (const Fixed& s : *list) {
            if (!onLayer(s))
                continue;
            // The pin's own metal is exempt from spacing. When no pin was found, shapes covering
            // the point are passed over instead, since the pad lands on them and would always be
            // at distance zero.
            if (pin ? samePin(s, *pin) : contains(s.box, point))
                continue;
            const int64_t gapX = std::max<int64_t>(0, int64_t(std::max(s.box.x1, pad.x1)) - std::min(s.box.x2, pad.x2));
            const int64_t gapY = std::max<int64_t>(0, int64_t(std::max(s.box.y1, pad.y1)) - std::min(s.box.y2, pad.y2));
            if (gapX > reach || gapY > reach)
                continue;
            const int64_t dist2 = gapX * gapX + gapY * gapY;
            const int64_t ox = int64_t(std::min(s.box.x2, pad.x2)) - std::max(s.box.x1, pad.x1);
            const int64_t oy = int64_t(std::min(s.box.y2, pad.y2)) - std::max(s.box.y1, pad.y1);
            // The run is the shared length of two facing shapes, and zero or less for a diagonal
            // pair. With ox -40 and oy 100 the run is 100 and dist2 is 1600; a spacing of 50 then
            // rejects the pad, as 1600 < 2500.
            const int64_t run = ox > 0 ? (oy > 0 ? 0 : ox) : oy;
            auto tooClose = [&](int64_t width) {
                const int64_t sp = findSpacing(layer, int(std::min<int64_t>(width, INT32_MAX)),
                                               int(std::clamp<int64_t>(run, INT32_MIN, INT32_MAX)));
                return dist2 < sp * sp;
            };
            // The shape's own width is tried first because it needs no search. The second test
            // looks for touching partners that make the shape wider, a loop over three lists, and
            // is made only within the largest spacing.
            if (tooClose(std::max(apSmaller(s.box), padWidth)))
                return false;
            if (dist2 < max2) {
                int64_t q = apSmaller(s.box);
                for (const std::vector<Fixed>* partners : {&instPins, &pins, &specialShapes})
                    for (const Fixed& o : *partners) {
                        if (&o == &s || !onLayer(o))
                            continue;
                        // Rails widen each other whoever owns them; other shapes need an owner and
                        // the same pin. Without the owner test, ownerless shapes would compare
                        // equal in samePin and be merged.
                        if (!((s.rail && o.rail) || (s.owner && samePin(o, s))))
                            continue;
                        q = std::max(q, apMergedExtent(o.box, s.box));
                    }
                if (tooClose(std::max(q, padWidth)))
                    return false;
            }
            for (const Rect& k : keepouts)
                if (apInteriorsMeet(s.box, k))
                    return false;
        }
    // Own metal touching the pad is one shape with it. A detached piece of the same pin still must
    // not reach into a zone, although it was excused from spacing above.
    for (const Rect& s : own) {
        const bool apart = s.x2 < pad.x1 || pad.x2 < s.x1 || s.y2 < pad.y1 || pad.y2 < s.y1;
        if (!apart)
            continue;
        for (const Rect& k : keepouts)
            if (apInteriorsMeet(s, k))
                return false;
    }
    return true;
}
