/*
 * Derives a repair pass's parameters from its iteration number and scales them to the design's
 * gcells. rtTrScheduleAt picks the row, and rtTrPassGeometry turns its sevenths into a clip size
 * and offset, using the base that rtTrBaseSize makes from the gcell width. Overrides take
 * precedence over the schedule. The functions keep no state of their own: the stuck counts live in
 * the caller's map.
 */
#include "rtTrSchedule.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Run r starts at s_runStart[r] and reads index r of the next three tables, so the four must stay
// aligned. Each s_ripAt value is the iteration just before a run starts, such as 17 before 18.
constexpr int s_runStart[8] = {3, 10, 18, 26, 34, 42, 50, 58};
constexpr int s_runRounds[8] = {8, 8, 8, 8, 8, 16, 32, 64};
constexpr int s_runShape[8] = {8, 16, 32, 64, 128, 128, 256, 512};
constexpr int s_runMarker[8] = {32, 32, 32, 64, 128, 128, 256, 512};
constexpr int s_ripAt[6] = {17, 25, 33, 41, 49, 57};
constexpr rtTrPassParams s_ripRows[6] = {
    {7, -3, 8, 8, 32, true, false}, {5, -2, 8, 8, 32, true, false}, {3, -1, 8, 8, 32, true, false},
    {3, -2, 8, 8, 32, true, false}, {3, 0, 8, 8, 32, true, false},  {3, -1, 8, 8, 32, true, false},
};

int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Reads one whole number at p, then skips the separator sep.
bool scNumber(const char*& p, int& out, char sep)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || v < INT_MIN || v > INT_MAX)
        return false;
    out = int(v);
    p = end;
    if (sep && *p == sep)
        ++p;
    else if (sep)
        return false;
    return true;
}

} // namespace

rtTrPassParams rtTrScheduleAt(int iteration)
{
    const int it = std::max(iteration, 1);
    if (it <= 2)
        return {7, it == 1 ? -2 : -5, 3, 8, 8, true, true};
    // The rip-up iterations must be matched before the run search, which would otherwise put 25
    // into the run from 18.
    for (int r = 0; r < 6; ++r)
        if (it == s_ripAt[r])
            return s_ripRows[r];
    int run = 0;
    while (run + 1 < 8 && it >= s_runStart[run + 1])
        ++run;
    rtTrPassParams p;
    p.factor = 7;
    // Iteration 12 is in the run from 10 and gets offset -2; from a run's seventh iteration on,
    // the offset stays at -6.
    p.offset = -std::min(it - s_runStart[run], 6);
    p.rounds = s_runRounds[run];
    p.drcCost = s_runShape[run];
    p.markerCost = s_runMarker[run];
    return p;
}

bool rtTrSameKind(const rtTrPassParams& a, const rtTrPassParams& b)
{
    return a.factor == b.factor && a.rounds == b.rounds && a.drcCost == b.drcCost && a.markerCost == b.markerCost
           && a.ripAll == b.ripAll;
}

int rtTrGcellWidth(const std::vector<int>& edges)
{
    if (edges.size() < 3)
        return 1;
    const size_t m = edges.size() / 2;
    const int64_t w = int64_t(edges[m]) - edges[m - 1];
    return w < 2 ? 1 : clampInt(w);
}

int rtTrBaseSize(int pitch, int gcellWidth)
{
    // Computed in double so that the product cannot overflow an int; pitch 200 and width 3000 give
    // 7.
    const double v = std::trunc(105.0 * double(pitch) / double(std::max(gcellWidth, 1)) + 0.5);
    if (!(v >= 2.0))
        return 1;
    return v > double(INT_MAX) ? INT_MAX : int(v);
}

void rtTrPassGeometry(const rtTrPassParams& p, int base, std::optional<long> sizeOverride,
                      std::optional<long> offsetOverride, int& size, int& offset)
{
    int64_t b = base;
    if (sizeOverride)
        b = std::clamp<long>(*sizeOverride, 1, INT_MAX);
    b = std::max<int64_t>(b, 1);
    // Adding 3 before dividing by 7 rounds to the nearest: factor 3 and base 10 give 33 / 7 = 4.
    const int64_t s = p.factor == 7 ? b : (int64_t(p.factor) * b + 3) / 7;
    size = int(std::clamp<int64_t>(s, 1, INT_MAX));
    if (offsetOverride) {
        offset = int(std::clamp<int64_t>(*offsetOverride, 1 - int64_t(size), 0));
        return;
    }
    // The scheduled offset scales the base, not the reduced size. Division truncates toward zero,
    // so negative products subtract 3 to round alike: -30 gives -33 / 7 = -4.
    const int64_t prod = int64_t(p.offset) * b;
    offset = clampInt(prod >= 0 ? (prod + 3) / 7 : (prod - 3) / 7);
}

int rtTrFirstIteration(bool adopt, std::optional<long> firstOverride)
{
    // The cap of INT_MAX / 2, also used in rtTrPassCount, keeps the sum of both overrides within
    // an int.
    if (firstOverride)
        return *firstOverride < 2 ? 1 : int(std::min<long>(*firstOverride, INT_MAX / 2));
    return adopt ? 1 : 3;
}

int rtTrPassCount(int first, bool engineOn, std::optional<long> passesOverride)
{
    if (passesOverride)
        return *passesOverride < 2 ? 1 : int(std::min<long>(*passesOverride, INT_MAX / 2));
    return engineOn ? std::max(65 - first, 1) : 1;
}

std::string rtTrPassLabel(int k, int passes)
{
    if (k + 1 >= passes)
        return "after";
    std::string label("pass");
    label += std::to_string(k + 1);
    return label;
}

void rtTrUpdateStuck(std::map<rtTrMarkerKey, int>& stuck, const std::set<rtTrMarkerKey>& putBack,
                     const std::set<rtTrMarkerKey>& written)
{
    // A key in neither set keeps its count.
    for (const rtTrMarkerKey& key : putBack)
        if (!written.count(key))
            ++stuck[key];
    for (const rtTrMarkerKey& key : written)
        stuck.erase(key);
}

bool rtTrParseBox(const char* text, cdb::Rect& out)
{
    if (!text)
        return false;
    const char* p = text;
    int v[4];
    // The numbers go to v first, so a failed parse leaves out unchanged.
    for (int i = 0; i < 4; ++i)
        if (!scNumber(p, v[i], i < 3 ? ',' : '\0'))
            return false;
    out = cdb::Rect(v[0], v[1], v[2], v[3]);
    return true;
}

std::vector<cdb::Rect> rtTrParseBoxes(const char* text)
{
    std::vector<cdb::Rect> out;
    if (!text)
        return out;
    std::string all(text);
    size_t from = 0;
    // A trailing ";" leaves an empty entry, which fails to parse and ends the loop with the
    // earlier boxes kept.
    while (from <= all.size()) {
        const size_t to = std::min(all.find(';', from), all.size());
        cdb::Rect r;
        if (!rtTrParseBox(all.substr(from, to - from).c_str(), r))
            break;
        out.push_back(r);
        from = to + 1;
    }
    return out;
}
