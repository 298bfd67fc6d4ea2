// Minimum-area patches of a new path: every stretch of the path on one layer
// is checked against the layer's minimum area, and a stretch that falls
// short is lengthened at whichever end is cheaper by the grid's cost flags.

#include <algorithm>
#include <climits>
#include <cmath>

#include "rtTech.h"
#include "rtTrGrid.h"

// Half the area of a via's pad, 3000 for a pad of 100 by 60; a cut layer that does not exist or
// has no usable via gives 0.
int64_t rtTrGrid::halfViaEncArea(int viaLayer, bool bottom) const
{
    if (viaLayer < 0 || size_t(viaLayer) >= viaRules.size() || !viaRules[size_t(viaLayer)].usable)
        return 0;
    const Rect& pad = bottom ? viaRules[size_t(viaLayer)].bottom : viaRules[size_t(viaLayer)].top;
    return (int64_t(pad.x2) - pad.x1) * (int64_t(pad.y2) - pad.y1) / 2;
}

// Prices the grid edges a patch of length len would cover from node n. A patch that would leave
// routeBox costs INT64_MAX, so the other end wins if it fits.
int64_t rtTrGrid::patchCost(const Idx3& n, bool horizontalLayer, bool negative, int len) const
{
    const int64_t X = xs[size_t(n[0])], Y = ys[size_t(n[1])];
    const int64_t far = (horizontalLayer ? X : Y) + (negative ? -int64_t(len) : int64_t(len));
    const int64_t fx = horizontalLayer ? far : X, fy = horizontalLayer ? Y : far;
    if (fx < routeBox.x1 || fx > routeBox.x2 || fy < routeBox.y1 || fy > routeBox.y2)
        return INT64_MAX;
    const int64_t a = std::min(horizontalLayer ? X : Y, far), b = std::max(horizontalLayer ? X : Y, far);
    int xlo, ylo, xhi, yhi;
    idxBox(horizontalLayer ? Rect(int(a), int(Y), int(b), int(Y)) : Rect(int(X), int(a), int(X), int(b)), xlo, ylo,
           xhi, yhi);
    const int lo = horizontalLayer ? xlo : ylo, hi = horizontalLayer ? xhi : yhi;
    const Dir d = horizontalLayer ? East : North;
    int64_t cost = 0;
    // Each i stands for the edge from i - 1 to i, so a range of 3 to 5 also prices the edge from 2
    // to 3 that leads into it. Starting at 1 or above keeps the index from going negative.
    for (int i = std::max(lo, 1); i <= hi; ++i) {
        const int x = horizontalLayer ? i - 1 : n[0], y = horizontalLayer ? n[1] : i - 1;
        const int64_t l = edgeLength(x, y, n[2], d);
        if (flagT(x, y, n[2], d, 1))
            cost += l * drcCostFactor;
        if (flagT(x, y, n[2], d, 3))
            cost += 8 * l;
        if (flagT(x, y, n[2], d, 2))
            cost += l * markerCostFactor;
    }
    return cost;
}

void rtTrGrid::addPatchMetal(const Idx3& s, const Idx3& t, int64_t need, bool outS, bool outT,
                             std::vector<Patch>& patches) const
{
    const int z = s[2];
    const bool hor = horizontal.size() > size_t(z) ? bool(horizontal[size_t(z)]) : layerRules[size_t(z)].dir == 1;
    const double g = gridValue();
    // Needed area over wire width, rounded up to the grid: 8200 at width 100 and grid 5 gives 82,
    // then 85.
    const int64_t len64 = int64_t(g * std::ceil(double(need) / double(widthOf(z)) / g));
    const int len = int(std::clamp<int64_t>(len64, 0, INT32_MAX / 2));
    // Strictly cheaper, so on a tie, also when neither end fits in routeBox, the patch goes to s.
    const bool atT = patchCost(t, hor, outT, len) < patchCost(s, hor, outS, len);
    const Idx3& n = atT ? t : s;
    const bool negative = atT ? outT : outS;
    const int half = layerRules[size_t(z)].width / 2;
    const int64_t X = xs[size_t(n[0])], Y = ys[size_t(n[1])];
    auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    Rect r;
    if (hor)
        r = negative ? Rect(c(X - len), c(Y - half), c(X), c(Y + half)) : Rect(c(X), c(Y - half), c(X + len), c(Y + half));
    else
        r = negative ? Rect(c(X - half), c(Y - len), c(X + half), c(Y)) : Rect(c(X - half), c(Y), c(X + half), c(Y + len));
    patches.push_back({z, r});
}

void rtTrGrid::patchMinArea(const std::vector<Idx3>& corners, const std::map<Idx3, int64_t>& areaAt,
                            std::vector<Patch>& patches) const
{
    if (corners.empty())
        return;
    std::vector<Idx3> pts;
    for (size_t k = 0; k + 1 < corners.size(); ++k) {
        const Idx3& a = corners[k];
        const Idx3& b = corners[k + 1];
        if (a[2] == b[2]) {
            pts.push_back(a);
            continue;
        }
        // A corner that changes layer becomes one point per layer passed, so a stack from layer 1
        // to 4 leaves points on 2 and 3, and those single-point runs are checked too.
        const int step = b[2] > a[2] ? 1 : -1;
        for (int z = a[2]; z != b[2]; z += step)
            pts.push_back({a[0], a[1], z});
    }
    pts.push_back(corners.back());

    auto coordAlong = [&](const Idx3& p) {
        const bool hor = layerRules[size_t(p[2])].dir == 1;
        return hor ? xs[size_t(p[0])] : ys[size_t(p[1])];
    };
    // One patch for the run pts[from..to].
    auto patchRun = [&](size_t from, size_t to, int64_t need) {
        bool outS = true, outT = false;
        if (from != to) {
            const int s = coordAlong(pts[from]), s1 = coordAlong(pts[from + 1]);
            const int t = coordAlong(pts[to]), t1 = coordAlong(pts[to - 1]);
            // The patch points away from the run: a start at 100 with the next point at 300 grows
            // below 100. If the first step goes across the layer's direction, the other end
            // decides.
            outS = s < s1 || (s == s1 && s < t);
            outT = t < t1 || (t == t1 && t < s);
        }
        addPatchMetal(pts[from], pts[to], need, outS, outT, patches);
    };
    auto areaOf = [&](const Idx3& p, int64_t& out) {
        auto it = areaAt.find(p);
        if (it == areaAt.end())
            return false;
        out = it->second;
        return true;
    };

    int B = pts[0][2];
    int64_t I = layerRules[size_t(B)].minArea;
    int64_t C = I, D = 0;
    // Without a recorded area at the path's start, C keeps the full minimum and the first run
    // never asks for a patch.
    areaOf(pts[0], C);
    size_t start = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        const Idx3& P = pts[i];
        const int G = P[2];
        if (G != B) {
            const int64_t K = G < B ? halfViaEncArea(B - 1, false) : halfViaEncArea(B, true);
            // C holds the run's area so far, D the half pad at its start, K the half pad at its
            // exit. Only the smaller pad is credited in the need: minimum 10000, C 7000, D 3000
            // and K 2000 fall short at 9000, and the patch must supply 10000 - 4000 - 2000 = 4000.
            if (C + K < I)
                patchRun(start, i - 1, I - (C - D) - std::min(K, D));
            // Must come before B changes, since the new run starts with the same via's pad on the
            // other layer.
            D = C = G < B ? halfViaEncArea(B - 1, true) : halfViaEncArea(B, false);
            B = G;
            I = layerRules[size_t(B)].minArea;
            start = i;
            continue;
        }
        if (C < I) {
            const Idx3& Q = pts[i - 1];
            const int64_t step = std::abs(int64_t(xs[size_t(P[0])]) - xs[size_t(Q[0])])
                + std::abs(int64_t(ys[size_t(P[1])]) - ys[size_t(Q[1])]);
            C += step * layerRules[size_t(B)].width;
        }
    }
    int64_t endArea = 0;
    if (areaOf(pts.back(), endArea))
        C += endArea;
    if (C < I)
        patchRun(start, pts.size() - 1, I - (C - D));
}
