// Clash reroute rounds: the nets that still take part in shorts and spacing
// clashes after the clip passes are ripped up and routed again whole, round
// by round; in all but the last round the nets that got worse go back.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtRunProgress.h"

namespace {

// Repeats a cycle of collecting the nets named by type 3 and type 4 markers, ripping them up,
// routing them again and checking the result, until no such marker is left, the run is cancelled
// or round flowParamA is done. Rounds before that one copy the net states first and put back the
// nets whose failedPins rose. The final round can run in late mode instead, where a net is ripped
// up, routed and judged before the next one is touched. Stats and markers must be renewed after
// the nets change, because the next round's test and net list read them.
double clashSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

void rtDetailRouter::clashRounds(rtRunProgress& progress, std::chrono::steady_clock::time_point start, int& pass,
                                 int& clipSize)
{
    const Options& o = m_options;
    // A reference, so the messages below print the figures as they stand after summarise and
    // runChecks, not those from the start.
    const rtDetailStats& s = m_stats;
    (void)pass;
    (void)clipSize;
    const bool queueMode = o.jobQueue && o.stepJobs && o.threads >= 1;
    for (int round = 0;; ++round) {
        // Tested before round 0 too, so nothing is ripped up when there are no clashes. With
        // flowParamA at 2, rounds 0 and 1 can put nets back and round 2 is the last; at 0 only
        // round 0 runs.
        if (!o.checkShortsAndSpacing || o.flowParamG < 0 || s.markersByKind[3] + s.markersByKind[4] <= 0
            || progress.isCancelled())
            break;

        // The clash nets, each once in marker order; nets of too many pins
        // stay as they are in late repair.
        std::vector<size_t> nets;
        std::vector<size_t> tooBig;
        std::unordered_set<size_t> seen;
        std::vector<size_t> ofMarker;
        for (const rtMarker& m : m_markers) {
            if (m.type != 3 && m.type != 4)
                continue;
            // A marker lists its nets by address: taken by index instead, so
            // that the order, and with it the routing, is the same from run
            // to run.
            ofMarker.clear();
            for (const cdb::net* n : m.nets) {
                // Nets the router has no index for are passed over.
                const auto it = m_netIndex.find(n);
                if (it != m_netIndex.end())
                    ofMarker.push_back(it->second);
            }
            std::sort(ofMarker.begin(), ofMarker.end());
            for (size_t i : ofMarker) {
                if (!seen.insert(i).second)
                    continue;
                // A net with exactly clashPinLimit terminals is still routed again; a limit of 0
                // or less turns the test off.
                if (o.clipFlags[3] && o.clashPinLimit > 0 && m_nets[i].terminals.size() > size_t(o.clashPinLimit))
                    tooBig.push_back(i);
                else
                    nets.push_back(i);
            }
        }
        if (!tooBig.empty())
            rtNote("  %zu nets in clashes of more than %d pins left as they are\n", tooBig.size(), o.clashPinLimit);

        std::vector<std::pair<size_t, NetState>> saved;
        if (round < o.flowParamA)
            for (size_t i : nets)
                saved.emplace_back(i, m_nets[i]);

        const bool batches = (o.flowFlagJ || o.flowParamA > 0) && queueMode;
        // With flowParamA above 0 and the queue in use, batches holds in every round and late mode
        // is not reached.
        const bool late = !batches && o.clipFlags[3] && round >= o.flowParamA;
        auto ripNet = [&](NetState& ns) {
            if (batches)
                ripupKeepSegments(ns, o.clipFlags[2]);
            else if (o.clipFlags[2])
                ripupKeepSegments(ns, true);
            else
                ripup(ns);
        };
        auto routeLimited = [&](NetState& ns, int before) {
            // The limit holds for one route call and goes back to -1 on both ways out, so one
            // net's count cannot cut short the search of the next.
            m_failLimit = o.flowModeA > 0 ? before : -1;
            try {
                route(ns);
            } catch (...) {
                m_failLimit = -1;
                throw;
            }
            m_failLimit = -1;
        };

        int putBack = 0, offGuides = 0;
        // Outside late mode this loop only rips up. The nets are routed after it, when the old
        // metal of the whole group is out of the way.
        for (size_t k = 0; k < nets.size(); ++k) {
            NetState& ns = m_nets[nets[k]];
            if (late) {
                if (o.status) {
                    char text[80];
                    std::snprintf(text, sizeof text, "Shorts and spacing clashes: routing net %zu of %zu again", k + 1,
                                  nets.size());
                    o.status(text);
                }
                if (m_tick)
                    m_tick();
                if (progress.isCancelled()) {
                    // Net k has not been ripped up yet, so cutting the list here keeps patching
                    // and the reported count to the nets already handled.
                    nets.resize(k);
                    break;
                }
            }
            std::vector<std::pair<size_t, NetState>> copy;
            if (late)
                copy.emplace_back(nets[k], ns);
            ripNet(ns);
            if (!late)
                continue;
            // Read from the copy, because ns has been ripped up by now. An equal result is kept: 3
            // failed pins before and 3 after stays, 4 goes back.
            const int before = copy[0].second.failedPins;
            const auto t0 = std::chrono::steady_clock::now();
            const int64_t nodes0 = m_stats.searchNodes;
            routeLimited(ns, before);
            const bool worse = ns.failedPins > before;
            if (o.profile)
                rtMsg("  [profile] late repair: net %s, %d pins, %.2f s, %lld nodes, failed %d -> %d%s\n",
                      ns.net ? ns.net->name() : "", int(ns.terminals.size()), clashSince(t0),
                      (long long)(m_stats.searchNodes - nodes0), before, ns.failedPins, worse ? ", put back" : "");
            if (!worse)
                continue;
            restore(copy);
            if (o.flowFlagB && !progress.isCancelled()) {
                // The second try starts from the restored routing, as the first did. If it fails
                // more pins too, the copy goes back once more.
                ripNet(ns);
                m_ripMode = true;
                try {
                    routeLimited(ns, before);
                } catch (...) {
                    m_ripMode = false;
                    throw;
                }
                m_ripMode = false;
                if (ns.failedPins > before) {
                    restore(copy);
                    ++putBack;
                } else {
                    ++offGuides;
                }
            } else {
                ++putBack;
            }
        }

        if (!late && !batches) {
            for (size_t i : nets)
                route(m_nets[i]);
        } else if (batches) {
            // One flag per router net: 1 leaves it alone, 0 hands it to the batches.
            std::vector<unsigned char> leave(m_nets.size(), 1);
            for (size_t i : nets)
                leave[i] = 0;
            m_keepTa = true;
            try {
                routeBatches(leave, progress.passNetDone(o.passParam + o.flowParamE + 1, nets.size()));
            } catch (...) {
                m_keepTa = false;
                throw;
            }
            m_keepTa = false;
        }

        if (o.patchMinArea)
            for (size_t i : nets)
                patchNet(m_nets[i], true, nullptr, nullptr, nullptr, 0);
        summarise();
        runChecks(false);
        rtMsg("Shorts and spacing clashes left: %zu nets routed again whole; %d of %d nets routed, %d failed (%d "
              "connections)%s; %.1f s\n",
              nets.size(), s.netsRouted, s.nets, s.netsFailed, s.connectionsFailed, markerSummary().c_str(),
              clashSince(start));
        if (late && putBack > 0)
            rtNote("  %d nets that failed more put back as they were\n", putBack);
        if (late && offGuides > 0)
            rtNote("  %d nets routed again off their guides, on any layer\n", offGuides);

        if (round < o.flowParamA) {
            std::vector<std::pair<size_t, NetState>> worse;
            for (std::pair<size_t, NetState>& sv : saved)
                if (m_nets[sv.first].failedPins > sv.second.failedPins)
                    worse.push_back(std::move(sv));
            if (!worse.empty()) {
                // Putting nets back changes the design after it was checked, so the summary and
                // the checks are made again before the next round reads the markers.
                restore(worse);
                summarise();
                runChecks(false);
                rtNote("  %zu nets that failed put back as they were; %d failed (%d connections)%s\n", worse.size(),
                       s.netsFailed, s.connectionsFailed, markerSummary().c_str());
            }
        }
        if (round >= o.flowParamA)
            break;
    }
}
