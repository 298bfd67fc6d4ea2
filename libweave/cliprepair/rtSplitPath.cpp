// Cutting a routed point path at a box and rebuilding a routed path from one
// of the parts that stay outside.

#include "rtSplitPath.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// The bounds are 64-bit so that widening a box edge by one cannot overflow an int. Both
// comparisons are strict: for a box from x 10 to 20, x = 10 is outside, but with grow x0 becomes 9
// and the same point is inside.
struct SplitBounds {
    int64_t x0, y0, x1, y1;
    bool inside(const rtPoint3& p) const { return x0 < p.x && p.x < x1 && y0 < p.y && p.y < y1; }
};

// Resets part even when it is dropped, so its points and cut flags cannot leak into the next one.
void splitEmit(rtPathPart& part, std::vector<rtPathPart>& out)
{
    if (part.points.size() >= 2)
        out.push_back(std::move(part));
    part = rtPathPart();
}

} // namespace

void rtSplitPath(const std::vector<rtPoint3>& path, const cdb::Rect& box, std::vector<rtPathPart>& out, bool grow)
{
    out.clear();
    if (path.empty())
        return;
    const int g = grow ? 1 : 0;
    const SplitBounds t{int64_t(box.x1) - g, int64_t(box.y1) - g, int64_t(box.x2) + g, int64_t(box.y2) + g};
    // While open, cur holds at least one point and its last one is the path point just reached, so
    // back() is valid below. While not open, that path point is inside.
    bool open = false;
    rtPathPart cur;
    if (!t.inside(path[0])) {
        open = true;
        cur.points.push_back(path[0]);
    }
    for (size_t k = 1; k < path.size(); ++k) {
        const rtPoint3& a = path[k - 1];
        const rtPoint3& b = path[k];
        bool crosses = false;
        rtPoint3 entry = a, exit = b;
        if (a.z == b.z && a.y == b.y && a.x != b.x) {
            // Clips to the box itself even with grow, and lo < hi asks for a stretch of positive
            // length. Going from x = 30 to x = 0 over a box from 10 to 20 gives lo 10 and hi 20,
            // so entry is 20 and exit 10.
            const int lo = std::max(std::min(a.x, b.x), box.x1), hi = std::min(std::max(a.x, b.x), box.x2);
            crosses = t.y0 < a.y && a.y < t.y1 && lo < hi;
            entry = {a.x < b.x ? lo : hi, a.y, a.z};
            exit = {a.x < b.x ? hi : lo, a.y, a.z};
        } else if (a.z == b.z && a.x == b.x && a.y != b.y) {
            const int lo = std::max(std::min(a.y, b.y), box.y1), hi = std::min(std::max(a.y, b.y), box.y2);
            crosses = t.x0 < a.x && a.x < t.x1 && lo < hi;
            entry = {a.x, a.y < b.y ? lo : hi, a.z};
            exit = {a.x, a.y < b.y ? hi : lo, a.z};
        } else if (a.z == b.z && a.x != b.x && a.y != b.y) {
            // A diagonal is not clipped: entry and exit stay a and b, so with one end inside the
            // whole segment is left out.
            crosses = t.inside(a) || t.inside(b);
        } else {
            // A layer change or a repeated point has no stretch to clip, so its starting point
            // decides.
            crosses = t.inside(a);
        }
        if (crosses) {
            if (open) {
                // A path point already on the box's edge equals entry and must not be stored
                // twice.
                if (entry != cur.points.back())
                    cur.points.push_back(entry);
                cur.endsAtCut = true;
                splitEmit(cur, out);
                open = false;
            }
            if (!t.inside(b)) {
                open = true;
                cur = rtPathPart();
                cur.startsAtCut = true;
                // The exit point takes b's layer. If b lies on the edge, the part has one point so
                // far and is dropped unless the path continues outside.
                cur.points.push_back({exit.x, exit.y, b.z});
                if (cur.points.back() != b)
                    cur.points.push_back(b);
            }
        } else if (open) {
            if (b != cur.points.back())
                cur.points.push_back(b);
        } else if (!t.inside(b)) {
            // Leaving along the box's edge (only with grow).
            open = true;
            cur = rtPathPart();
            cur.startsAtCut = true;
            // With grow, a step from the edge at x = 10 out to x = 0 overlaps the box in no
            // length, so the part starts at a's position.
            const rtPoint3 onB{a.x, a.y, b.z};
            cur.points.push_back(t.inside(a) && onB != b ? onB : b);
            if (cur.points.back() != b)
                cur.points.push_back(b);
        }
    }
    if (open)
        splitEmit(cur, out);
}

// src and out must be different objects, because out's wires and vias are cleared before those of
// src are read.
void pathFromPart(const rtRoutedPath& src, const rtPathPart& part, rtRoutedPath& out)
{
    out.wires.clear();
    out.vias.clear();
    out.wireLength = 0;
    out.patched = 0;
    out.unpatched = 0;
    out.fillCount = 0;
    out.points3 = part.points;
    const std::vector<rtPoint3>& p = part.points;
    for (size_t i = 0; i < p.size();) {
        size_t j = i;
        while (j < p.size() && p[j].z == p[i].z)
            ++j;
        rtRoutedPath::Wire w;
        w.layer = p[i].z;
        w.points.emplace_back(p[i].x, p[i].y);
        for (size_t k = i + 1; k < j; ++k) {
            const cdb::Point q(p[k].x, p[k].y);
            if (q == w.points.back())
                continue;
            // Adds the x and y distances: (0,0), (10,0), (10,5) gives 15.
            out.wireLength += std::llabs(int64_t(q.x) - w.points.back().x) + std::llabs(int64_t(q.y) - w.points.back().y);
            w.points.push_back(q);
        }
        // A run with one position is a layer that vias only pass through, so it gets no wire.
        if (w.points.size() >= 2)
            out.wires.push_back(std::move(w));
        if (j < p.size()) {
            const cdb::Point at(p[j].x, p[j].y);
            // One via per layer step, named by the lower layer: going from 2 to 5 or from 5 to 2
            // both give 2, 3 and 4.
            for (int l = std::min(p[i].z, p[j].z); l < std::max(p[i].z, p[j].z); ++l) {
                rtRoutedPath::Via v;
                v.layer = l;
                v.at = at;
                v.variant = 0;
                for (const rtRoutedPath::Via& s : src.vias)
                    if (s.layer == l && s.at == at)
                        v.variant = s.variant;
                out.vias.push_back(v);
            }
        }
        i = j;
    }
    // Flush flags pass on only where the part still has src's own end point, since an end made by
    // a cut is a new one.
    if (!src.wires.empty() && !out.wires.empty() && !src.points3.empty() && !p.empty()) {
        if (!part.startsAtCut && p.front() == src.points3.front())
            out.wires.front().flushFirst = src.wires.front().flushFirst;
        if (!part.endsAtCut && p.back() == src.points3.back())
            out.wires.back().flushLast = src.wires.back().flushLast;
    }
}
