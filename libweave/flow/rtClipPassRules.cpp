// The count-only rules of the design rule clip passes: pass heads and offsets.

#include "rtClipPassRules.h"

#include <algorithm>
#include <cmath>

namespace {

// The last pass cut the markers by under 5% (20 m > 19 previous).
bool cprSlow(size_t markers, size_t previous)
{
    return 20 * (unsigned long long)markers > 19 * (unsigned long long)previous;
}

} // namespace

double rtGrownWeight(double weight, double factor)
{
    return std::min(weight * factor, kRtMaxGrownWeight);
}

double rtClipPassWeight(double base, int done)
{
    return std::min(std::pow(base, double(done)), kRtMaxGrownWeight);
}

rtClipPassStop rtClipPassHead(const rtDetailRouterOptions& o, rtClipPassState& s, int pass, int passes,
                              const rtClipPassCounts& c, bool cancelled, bool pastEnd, int& clipSize,
                              double& costScale)
{
    const int done = pass - s.firstPass;
    const bool clashRepair = o.checkShortsAndSpacing;
    const bool noRipup = o.flowFlagD;
    const bool chaseMinArea = o.fastFlagB;
    const bool failing = noRipup && c.failedNets > 0;

    // Past the planned passes only clash repair asks for more, and only
    // while something is left to gain.
    if (done >= passes) {
        const bool falling = o.clipPassFlags[0] && (s.first || !cprSlow(c.markers, s.prevMarkers));
        const bool areaFalling = chaseMinArea && c.minArea > 0 && c.minArea < s.prevMinArea;
        if (!(clashRepair && done < o.flowParamG && (c.clashes > 0 || failing || falling || areaFalling)))
            return rtClipPassStop::Planned;
    }
    if (cancelled)
        return rtClipPassStop::Cancelled;
    if (c.markers == 0 && !failing)
        return rtClipPassStop::Clean;
    if (pastEnd)
        return rtClipPassStop::TimeUp;
    if (o.flowParamJ > 0 && !s.first) {
        s.slowRun = cprSlow(c.markers, s.prevMarkers) ? s.slowRun + 1 : 0;
        // Many clashes keep the passes going, unless they only creep down
        // by under 5% a pass: a congested design losing a fraction of a
        // percent of its clashes a pass would run pass after pass for
        // hours to no gain, and what is left is reported. Clashes that do
        // not fall at all are the stuck rule's.
        const bool creeping = clashRepair && c.clashes < s.prevClashes
            && cprSlow(size_t(c.clashes), size_t(s.prevClashes));
        if (done >= 2 && s.slowRun >= o.flowParamJ && (c.clashes <= 10 || creeping))
            return rtClipPassStop::Slow;
    }
    if (clashRepair) {
        if (s.first)
            s.stuckRun = 0;
        else if (c.clashes < s.prevClashes || (chaseMinArea && c.minArea < s.prevMinArea))
            s.stuckRun = 0;
        else
            ++s.stuckRun;
        if (done >= passes && o.flowParamK > 0 && s.stuckRun >= o.flowParamK)
            return rtClipPassStop::Stuck;
        if (!o.clipPassFlagA && !s.first && (c.clashes >= s.prevClashes || (chaseMinArea && c.minArea > 0)))
            clipSize = std::max(clipSize, std::min(clipSize + o.flowParamH, o.flowParamI));
        if ((o.passSoftWeight > 0.0 || o.softCost > 0.0) && pass >= 2 && o.flowFlagI && c.clashes > 0)
            costScale = rtGrownWeight(costScale, o.historyFactor);
        s.prevMinArea = c.minArea;
        s.prevClashes = c.clashes;
    }
    return rtClipPassStop::Go;
}

int rtClipPassOffset(const rtDetailRouterOptions& o, int pass, int done, int clipSize)
{
    const int S = clipSize;
    const int Sd = std::max(S, 1);
    if (!o.clipPassFlagA)
        return pass % 2 != 0 ? 0 : -(S / 2);
    switch (o.clipParamB) {
    case 1:
        if (done == 0)
            return -(((2 * S + 3) / 7) % Sd);
        if (done == 1)
            return -(((5 * S + 3) / 7) % Sd);
        return -((done - 2) % Sd);
    case 2:
        return done == 0 ? -(S / 2) : -((done - 1) % Sd);
    default:
        return -(done % Sd);
    }
}
