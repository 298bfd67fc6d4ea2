/*
 * Assigns tracks greedily: runs are visited by falling length, and each writes its net into the
 * slots' owners, so later runs see what is taken. A run first tries the first slot's tracks as
 * coordinates for all its crossings; failing that, rtNearestFreeTrack settles each crossing
 * separately. No claim is given back, so the visiting order decides who gets a contested track.
 * The coordinate lookup is a binary search and needs ascending tracks.
 */
#include "rtPlaceCrossings.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {

// Index of coordinate t in the slot's tracks, -1 when absent.
int placeTrackIndex(const rtEdgeSlot& s, int t)
{
    auto it = std::lower_bound(s.tracks.begin(), s.tracks.end(), t);
    if (it == s.tracks.end() || *it != t)
        return -1;
    return int(it - s.tracks.begin());
}

// A track the same net already owns counts as usable, so two runs of one net may share it.
bool placeUsable(const rtEdgeSlot& s, int i, int net)
{
    return s.owners[size_t(i)] == -1 || s.owners[size_t(i)] == net;
}

} // namespace

int rtNearestFreeTrack(const rtEdgeSlot& slot, int wanted, int net)
{
    int best = -1;
    int64_t bestDist = 0;
    for (size_t i = 0; i < slot.tracks.size(); ++i) {
        if (!placeUsable(slot, int(i), net))
            continue;
        const int64_t d = std::llabs(int64_t(slot.tracks[i]) - wanted);
        // Tracks ascend: a later track wins only when strictly nearer.
        if (best < 0 || d < bestDist) {
            best = int(i);
            bestDist = d;
        }
    }
    return best;
}

int rtPlaceCrossings(std::vector<rtEdgeSlot>& slots, const std::vector<rtCrossRun>& runs,
                     std::vector<std::vector<int>>& placed)
{
    placed.assign(runs.size(), {});
    std::vector<size_t> order(runs.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable, so runs of equal length keep their input order and the result is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return runs[a].length > runs[b].length; });
    int oneTrack = 0;
    for (size_t r : order) {
        const rtCrossRun& run = runs[r];
        std::vector<int>& got = placed[r];
        got.assign(run.slots.size(), -1);
        if (run.slots.empty())
            continue;
        const rtEdgeSlot& first = slots[size_t(run.slots[0])];
        int bestTrack = 0;
        bool found = false;
        int64_t bestDist = 0;
        for (size_t i = 0; i < first.tracks.size(); ++i) {
            const int t = first.tracks[i];
            bool ok = true;
            // Slots are compared by coordinate because indices differ: 300 may be track 2 in one
            // slot and track 0 in the next. A slot lacking the coordinate rules it out just like
            // an occupied track.
            for (int s : run.slots) {
                const int k = placeTrackIndex(slots[size_t(s)], t);
                if (k < 0 || !placeUsable(slots[size_t(s)], k, run.net)) {
                    ok = false;
                    break;
                }
            }
            if (!ok)
                continue;
            const int64_t d = std::llabs(int64_t(t) - run.wanted);
            if (!found || d < bestDist) {
                found = true;
                bestTrack = t;
                bestDist = d;
            }
        }
        if (found) {
            for (size_t k = 0; k < run.slots.size(); ++k)
                got[k] = placeTrackIndex(slots[size_t(run.slots[k])], bestTrack);
            if (run.slots.size() >= 2)
                ++oneTrack;
        } else {
            // Distances are measured from the run's wanted coordinate, so neighbouring crossings
            // may land on different tracks.
            for (size_t k = 0; k < run.slots.size(); ++k)
                got[k] = rtNearestFreeTrack(slots[size_t(run.slots[k])], run.wanted, run.net);
        }
        for (size_t k = 0; k < run.slots.size(); ++k)
            if (got[k] >= 0)
                slots[size_t(run.slots[k])].owners[size_t(got[k])] = run.net;
    }
    return oneTrack;
}
