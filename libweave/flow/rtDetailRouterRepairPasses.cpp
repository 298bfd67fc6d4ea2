// The repair passes that follow the first pass and its rip-up passes: soft
// repair of the nets in shorts and spacing clashes, region passes over a
// moving clip grid, pin-clearing passes that make room at failed pins, and
// design rule passes over the groups of nets that share markers. Each one
// decides from the options whether it runs. Owner thread.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_Net.h"
#include "rtClipPassRules.h"
#include "rtDebugNamed.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtRunProgress.h"

namespace {

using SavedNets = std::vector<std::pair<size_t, rtDetailRouter::NetState>>;

// Saves the net's state unless the list holds it already.
void repairSave(const rtDetailRouter& r, SavedNets& saved, size_t i)
{
    // The first copy has to win. A net can be met again after it was ripped up, and a second copy
    // would replace the state that restore must bring back.
    for (const auto& entry : saved)
        if (entry.first == i)
            return;
    saved.emplace_back(i, r.m_nets[i]);
}

// The number of failing nets and their failed connections, of the saved
// copies or (live) of the nets as they are now.
std::pair<int, int> repairFailures(const rtDetailRouter& r, const SavedNets& saved, bool live)
{
    // Saved nets with 2, 0 and 1 failed connections give {2, 3}: two failing nets, three
    // connections.
    std::pair<int, int> out{0, 0};
    for (const auto& [i, copy] : saved) {
        const int failed = live ? r.m_nets[i].failedPins : copy.failedPins;
        if (failed > 0) {
            ++out.first;
            out.second += failed;
        }
    }
    return out;
}

const char* repairName(const rtDetailRouter::NetState& ns)
{
    // A state without a net gets an empty string, since callers append the result to a
    // std::string.
    return ns.net ? ns.net->name() : "";
}

} // namespace

// Refreshes the counts in m_stats in either case. Only with check does it also run the checks
// again and return their summary, so without it m_markers stays as it was.
std::string rtDetailRouter::passTally(bool check)
{
    summarise();
    if (!check)
        return std::string();
    runChecks(false);
    return markerSummary();
}

// Each pass checks the design, picks the routed nets named by short or spacing markers, rips them
// up and sends just those through routeBatches. The markers of the check also feed the history
// before the rip-up. The loop ends early once no net qualifies.
void rtDetailRouter::runSoftPasses(rtRunProgress& progress)
{
    const Options& o = m_options;
    const bool queueMode = o.jobQueue && o.stepJobs && o.threads >= 1;
    // The passes need a price to work with: passSoftWeight, or softCost together with flowFlagJ.
    // They also need the short and spacing checks and at least one thread. flowFlagI turns them
    // off unless queueMode and flowFlagJ are both on.
    if (!(o.passSoftWeight > 0 || (o.softCost > 0 && o.flowFlagJ)) || !o.checkShortsAndSpacing || o.threads < 1
        || (o.flowFlagI && !(queueMode && o.flowFlagJ)))
        return;
    // flowCostB comes first when flowFlagJ is on, then passSoftWeight, then softCost.
    double cost = o.passSoftWeight > 0 ? o.passSoftWeight : o.softCost;
    if (o.flowFlagJ && o.flowCostB > 0)
        cost = o.flowCostB;
    for (int j = 1; j <= o.flowParamE && !m_stats.runCancelled && !progress.isCancelled(); ++j) {
        runChecks(false);
        // This becomes the done list of routeBatches, so 1 leaves a net alone and 0 has it routed
        // again.
        std::vector<unsigned char> keep(m_nets.size(), 1);
        int count = 0;
        for (const rtMarker& m : m_markers) {
            if (m.type != 3 && m.type != 4)
                continue;
            for (const cdb::net* net : m.nets) {
                const auto it = m_netIndex.find(net);
                // A net already picked has a zero in keep and is passed over, which keeps count
                // right when several markers name it.
                if (it == m_netIndex.end() || it->second >= m_nets.size() || !keep[it->second])
                    continue;
                const NetState& ns = m_nets[it->second];
                const bool routed = std::any_of(ns.pieces.begin(), ns.pieces.end(),
                                                [](const Piece& p) { return !p.objects.empty(); });
                // A clashPinLimit of 0 or less means no limit. Otherwise nets with more terminals
                // than that keep their routing despite the clash.
                if (routed && (o.clashPinLimit <= 0 || ns.terminals.size() <= size_t(o.clashPinLimit))) {
                    keep[it->second] = 0;
                    ++count;
                }
            }
        }
        if (count == 0)
            break;
        updateHistory();
        // The price grows from the previous pass's value, and it grows before the first pass too,
        // so the starting cost itself is not what that pass uses.
        cost = rtGrownWeight(cost, o.historyFactor);
        for (size_t i = 0; i < m_nets.size(); ++i) {
            if (keep[i])
                continue;
            // With flowFlagJ the track segments survive the rip-up, and m_keepTa is set below for
            // the same case. The two have to stay in step.
            if (o.flowFlagJ)
                ripupKeepSegments(m_nets[i], false);
            else
                ripup(m_nets[i]);
        }
        // The last pass runs with weight 0: with flowParamE at 3, passes 1 and 2 use the growing
        // cost and pass 3 is the blocking one.
        const bool blocking = j == o.flowParamE;
        m_softWeight = blocking ? 0.0 : cost;
        m_useHistory = true;
        m_keepTa = o.flowFlagJ;
        // The modes end with the pass however it ends.
        struct ModesEnd {
            rtDetailRouter& r;
            ~ModesEnd()
            {
                r.m_keepTa = false;
                r.m_useHistory = false;
                r.m_softWeight = 0.0;
            }
        };
        {
            // The inner block ends the modes before passTally runs its checks, so those see the
            // ordinary settings.
            ModesEnd end{*this};
            routeBatches(keep, progress.passNetDone(o.passParam + j, size_t(count)));
        }
        // Taken into a variable first, because the call refreshes the counts that the message
        // prints and the order in which arguments are evaluated is not fixed.
        const std::string summary = passTally(true);
        char costText[384] = "blocking";
        if (!blocking)
            std::snprintf(costText, sizeof costText, "%.0f pitches a node", std::trunc(cost));
        rtMsg("Soft repair pass %d (%s): %d nets in shorts or spacing clashes routed again; %d of %d nets routed, %d "
              "failed (%d connections)%s; %.1f s\n",
              j, costText, count, m_stats.netsRouted, m_stats.nets, m_stats.netsFailed,
              m_stats.connectionsFailed, summary.c_str(), progress.seconds());
    }
}

// The failed pins are sorted into clips of a grid that grows and shifts from pass to pass, and
// each clip is handed to regionReroute with the nets that still fail there.
void rtDetailRouter::runRegionPasses(rtRunProgress& progress)
{
    const Options& o = m_options;
    if (o.ripupParamD <= 0)
        return;
    gcellEdges();
    // No clip grid without gcells (an empty design box).
    if (m_gcellEdges[0].size() < 2 || m_gcellEdges[1].size() < 2)
        return;
    // The size is at least 1, which the remainder by size below depends on, and sizeMax is never
    // below the starting size.
    const int base = std::max(o.flowParamM, 1);
    const int sizeMax = std::max(base, o.flowParamO);
    int size = base, offset = 0;
    for (int r = 1; r <= o.ripupParamD && !m_stats.runCancelled && !progress.isCancelled() && !pastRepairEnd(); ++r) {
        // The first pass uses the base size and offset 0. If the size stays 5, the offsets run 0,
        // -2, -4, -1, -3, so a pin close to a clip border in one pass lies further inside in
        // another.
        if (r > 1) {
            size = int(std::min<int64_t>(int64_t(size) + std::max(o.flowParamN, 0), sizeMax));
            // The grid moves 2 gcells a pass; the offset stays in (-size, 0].
            offset = -((2 - offset) % size);
        }
        // The map is ordered by column and then row, which fixes the order in which the clips are
        // treated.
        std::map<std::pair<int, int>, std::vector<size_t>> clips;
        for (size_t i = 0; i < m_nets.size(); ++i) {
            const NetState& ns = m_nets[i];
            if (ns.failedPins == 0)
                continue;
            for (const Terminal& t : ns.failedTerminals) {
                int column = 0, row = 0;
                clipOf(t.point, size, offset, column, row);
                std::vector<size_t>& nets = clips[{column, row}];
                // A net is listed once in a clip even with several failed pins there, but it
                // appears in each clip that holds one of them.
                if (std::find(nets.begin(), nets.end(), i) == nets.end())
                    nets.push_back(i);
            }
        }
        if (clips.empty())
            break;
        rtDetailStats& stats = st();
        stats.clipCounters.regionPass = r;
        // The numbers continue after those of the pin-clearing and design rule passes. With
        // passParam 10, ripupPasses 3 and flowParamQ 2, those take 11 to 13 and 14 to 15, and
        // region pass 1 reports as 16.
        const int pass = r + o.passParam + o.ripupPasses + o.flowParamQ;
        int kept = 0, putBack = 0, skipped = 0;
        size_t k = 0;
        for (const auto& [key, nets] : clips) {
            // A refusal only leaves the loop over the clips; the pass still tallies and reports
            // what it has done.
            if (!progress.report(pass, k++, clips.size()))
                break;
            std::vector<size_t> failing;
            // The lists were made before the pass began, and a net may have been routed since in
            // an earlier clip, so its failures are looked at again.
            for (size_t i : nets)
                if (m_nets[i].failedPins > 0)
                    failing.push_back(i);
            if (failing.empty())
                continue;
            byHistory(failing);
            const int result = regionReroute(clipBox(key.first, key.second, size, offset), failing, false);
            if (result == Kept) {
                ++kept;
            } else if (result == PutBack) {
                ++putBack;
            } else {
                ++skipped;
                ++stats.clipCounters.regionClipsSkipped;
            }
        }
        const std::string summary = passTally(o.flowFlagK);
        rtMsg("Region pass %d (%dx%d gcells, offset %d): %d clips kept, %d put back, %d skipped; %d of %d nets "
              "routed, %d failed (%d connections)%s; %.1f s\n",
              r, size, size, offset, kept, putBack, skipped, m_stats.netsRouted, m_stats.nets, m_stats.netsFailed,
              m_stats.connectionsFailed, summary.c_str(), progress.seconds());
    }
}

// Each failing net is tried together with its victims as one group: save the states, rip all of
// them up, route the failing net first and the victims after it, then compare the failures. The
// group keeps its new routing only if that is strictly better; otherwise restore brings the old
// one back.
void rtDetailRouter::runPinClearPasses(rtRunProgress& progress)
{
    const Options& o = m_options;
    if (o.flowFlagD || o.ripupPasses <= 0)
        return;
    for (int p = 1; p <= o.ripupPasses && !m_stats.runCancelled && !progress.isCancelled() && !pastRepairEnd(); ++p) {
        std::vector<size_t> list;
        for (size_t i = 0; i < m_nets.size(); ++i)
            if (m_nets[i].failedPins > 0)
                list.push_back(i);
        if (list.empty())
            break;
        byHistory(list);
        // Both limits widen with the pass. With ripupParamA 2 and ripupParamB 4, pass 1 looks 2
        // pitches out for at most 4 victims, and pass 3 looks 4 pitches out for at most 12.
        const int reach = int(std::clamp<int64_t>(int64_t(p) + o.ripupParamA - 1, INT32_MIN, INT32_MAX));
        const int most = int(std::clamp<int64_t>(int64_t(p) * o.ripupParamB, INT32_MIN, INT32_MAX));
        const int pass = o.passParam + p;
        int improved = 0, rippedUp = 0, putBack = 0, untried = 0;
        std::vector<size_t> victims, others;
        for (size_t k = 0; k < list.size(); ++k) {
            if (!progress.report(pass, k, list.size()))
                break;
            const size_t n = list[k];
            // The list dates from the start of the pass, and the net may have been routed since as
            // part of another group.
            if (m_nets[n].failedPins <= 0)
                continue;
            findPinVictims(m_nets[n], reach, most, victims);
            if (victims.empty()) {
                // Counted apart from the groups put back, because the stopping rule at the end of
                // the pass must not fire while such a net could still find victims further out.
                ++untried;
                continue;
            }
            byHistory(victims);
            const char* name = repairName(m_nets[n]);
            const bool debug = rtDebugNamed(o.debugNets, name);
            if (debug) {
                std::string text;
                for (size_t v : victims)
                    text += std::string(" ") + repairName(m_nets[v]);
                rtNote("  DEBUG net %s: pin-clearing pass %d victims:%s\n", name, p, text.c_str());
            }

            SavedNets saved;
            // The failing net and its victims are saved before anything is ripped up, since the
            // copies serve both as the score to beat and as the way back.
            repairSave(*this, saved, n);
            for (size_t v : victims)
                repairSave(*this, saved, v);
            // The whole group goes before any of it is routed, so the failing net finds the room
            // its victims held.
            ripup(m_nets[n]);
            for (size_t v : victims)
                ripup(m_nets[v]);
            {
                // The failing net may pass over other pins more cheaply.
                const double overPin = m_options.costs.overPin;
                m_options.costs.overPin = std::max(o.ripupSeconds, overPin);
                // The cost is put back at the end of this block, before the victims are routed, so
                // the changed value applies to the failing net alone.
                struct CostEnd {
                    double& cost;
                    double value;
                    ~CostEnd() { cost = value; }
                } end{m_options.costs.overPin, overPin};
                route(m_nets[n]);
            }
            for (size_t v : victims) {
                // The answer is ignored on purpose of the order here: the victims are already
                // ripped up, and the group must be finished before it can be compared or restored.
                // A refusal takes effect at the top of the loop.
                progress.report(pass, k, list.size());
                route(m_nets[v]);
            }

            // Victims the reroute left failing get a rip-up of their own.
            if (m_nets[n].failedPins == 0) {
                // Each round collects the failures afresh from saved, which grows as further nets
                // are ripped up, so a net harmed in one round gets its turn in the next.
                for (int round = 1; round <= o.ripupParamC; ++round) {
                    std::vector<size_t> failing;
                    // The failing nets are gathered first because repairSave appends to saved
                    // below, which would invalidate a loop running over it.
                    for (const auto& entry : saved)
                        if (entry.first != n && m_nets[entry.first].failedPins > 0)
                            failing.push_back(entry.first);
                    if (failing.empty())
                        break;
                    for (size_t v : failing) {
                        // An earlier repair in this round may have routed this net in the
                        // meantime.
                        if (m_nets[v].failedPins <= 0)
                            continue;
                        findVictims(m_nets[v], others);
                        // The net this group was formed for is now routed, and it is taken out so
                        // that the repair does not rip it up again.
                        others.erase(std::remove(others.begin(), others.end(), n), others.end());
                        // Nets already in the group keep their first copy, and newcomers are saved
                        // before they are ripped up, so restore can undo the whole chain.
                        repairSave(*this, saved, v);
                        for (size_t w : others)
                            repairSave(*this, saved, w);
                        ripup(m_nets[v]);
                        for (size_t w : others)
                            ripup(m_nets[w]);
                        progress.report(pass, k, list.size());
                        route(m_nets[v]);
                        for (size_t w : others) {
                            progress.report(pass, k, list.size());
                            route(m_nets[w]);
                        }
                        if (debug) {
                            std::string text;
                            for (size_t w : others)
                                text += std::string(" ") + repairName(m_nets[w])
                                      + (m_nets[w].failedPins > 0 ? "(failed)" : "");
                            rtNote("  DEBUG net %s: repair %d of %s %s, victims:%s\n", name, round,
                                   repairName(m_nets[v]), m_nets[v].failedPins > 0 ? "failed" : "routed",
                                   text.c_str());
                        }
                    }
                }
            }

            // Both scores cover the same nets, including those added by the repair rounds, so
            // damage done to a late victim counts too.
            const std::pair<int, int> before = repairFailures(*this, saved, false);
            const std::pair<int, int> after = repairFailures(*this, saved, true);
            // Fewer failing nets wins outright, and the connections decide only on a tie: {2, 3}
            // to {1, 5} is kept, {2, 3} to {2, 2} is kept, and an unchanged score is put back.
            if (after.first < before.first || (after.first == before.first && after.second < before.second)) {
                ++improved;
                // One is taken off for the failing net itself, which is also in saved.
                rippedUp += int(saved.size()) - 1;
                for (const auto& entry : saved) {
                    if (entry.first == n)
                        continue;
                    // Rip-ups are counted only when the new routing stays; a group that is put
                    // back leaves these counters alone.
                    ++m_nets[entry.first].ripUps;
                    ++m_stats.ripUps;
                }
            } else {
                restore(saved);
                ++putBack;
            }
        }
        const std::string summary = passTally(o.flowFlagK);
        rtMsg("Pin-clearing pass %d: %d of %d nets routed, %d failed (%d connections); %d of %d failed nets improved "
              "(%d nets ripped up), %d put back%s; %.1f s\n",
              p, m_stats.netsRouted, m_stats.nets, m_stats.netsFailed, m_stats.connectionsFailed, improved,
              int(list.size()), rippedUp, putBack, summary.c_str(), progress.seconds());
        // A pass that put every group back left the design as it found it;
        // the next one only reaches a little further for the same nets, and
        // where the pins are blocked for good (a congested design, pins
        // under others' metal) it reroutes the same groups for nothing,
        // each time longer: the failures left are reported instead. A net
        // with no metal near its pins was not tried: the next reaches
        // further for it. Past the repair time the passes end anyway.
        if (improved == 0 && putBack > 0 && untried == 0 && p < o.ripupPasses && !m_stats.runCancelled
            && !progress.isCancelled() && !pastRepairEnd()) {
            rtMsg("Pin-clearing passes stopped: pass %d improved none of %d failed nets (%d connections left)\n", p,
                  int(list.size()), m_stats.connectionsFailed);
            break;
        }
    }
}

// For each net with markers, the nets sharing those markers form a group that is ripped up, routed
// again with the history in use, and scored before and after. As in the pin-clearing passes, only
// a strictly better score is kept.
void rtDetailRouter::runDesignRulePasses(rtRunProgress& progress)
{
    const Options& o = m_options;
    if (o.flowParamQ <= 0)
        return;
    // The loop condition and the net's marker ids need a current check before the first pass.
    // Later passes rely on the one that passTally makes at the end of the pass before.
    if (!m_stats.runCancelled && !progress.isCancelled())
        runChecks(false);
    for (int d = 1; d <= o.flowParamQ && !m_stats.runCancelled && !progress.isCancelled() && !pastRepairEnd()
                    && !m_markers.empty();
         ++d) {
        // Called once a pass, while m_markers still holds the violations that this pass sets out
        // to repair.
        updateHistory();
        std::vector<size_t> candidates;
        for (size_t i = 0; i < m_nets.size(); ++i) {
            NetState& ns = m_nets[i];
            // A net whose repairs have failed to help repairTryLimit times is no longer a
            // candidate, though it can still be pulled into another net's group.
            if (!ns.markerIds.empty() && ns.repairTries < o.repairTryLimit) {
                ++ns.failedRuns;
                candidates.push_back(i);
            }
        }
        if (candidates.empty())
            break;
        byHistory(candidates);
        m_stats.drPasses = d;
        m_useHistory = true;
        struct ModeEnd {
            bool& mode;
            // Clears the mode if the pass is left early. On the normal way the mode is already
            // cleared further down, ahead of the closing checks.
            ~ModeEnd() { mode = false; }
        } modeEnd{m_useHistory};
        const int pass = d + o.passParam + o.ripupPasses;
        int improved = 0, putBack = 0;
        for (size_t k = 0; k < candidates.size(); ++k) {
            if (!progress.report(pass, k, candidates.size()))
                break;
            const size_t c = candidates[k];
            // The candidate stands first, so it is also the first of its group to be routed.
            std::vector<size_t> group(1, c);
            for (size_t id : m_nets[c].markerIds) {
                if (id >= m_markers.size())
                    continue;
                for (const cdb::net* net : m_markers[id].nets) {
                    const auto it = m_netIndex.find(net);
                    if (it == m_netIndex.end() || it->second >= m_nets.size()
                        || std::find(group.begin(), group.end(), it->second) != group.end())
                        continue;
                    // The size is tested before the net is added, so flowParamR counts the nets
                    // besides the candidate: 3 allows a group of 4, and 0 leaves the candidate
                    // alone.
                    if (int64_t(group.size()) <= o.flowParamR)
                        group.push_back(it->second);
                }
            }
            int f0 = 0, m0 = 0;
            groupScore(group, f0, m0);
            // With nothing counted in m0 there is nothing to improve, so the group keeps its
            // routing.
            if (m0 == 0)
                continue;
            SavedNets saved;
            // The group has no duplicates, so the states can be saved without the search that
            // repairSave makes.
            for (size_t i : group)
                saved.emplace_back(i, m_nets[i]);
            for (size_t i : group)
                ripup(m_nets[i]);
            for (size_t i : group) {
                // As in the pin-clearing passes, a refusal is not acted on until the group is
                // complete.
                progress.report(pass, k, candidates.size());
                route(m_nets[i]);
            }
            // The patches go in before the second score, so that it judges the routing together
            // with them.
            if (o.patchMinArea)
                for (size_t i : group)
                    patchNet(m_nets[i], true, nullptr, nullptr, nullptr, 0);
            int f1 = 0, m1 = 0;
            groupScore(group, f1, m1);
            // f decides first and m only on a tie: f 0 to 0 with m 4 to 3 is kept, while f 0 to 1
            // with m 4 to 0 is put back.
            if (f1 < f0 || (f1 == f0 && m1 < m0)) {
                ++improved;
                for (size_t i : group) {
                    if (i == c)
                        continue;
                    ++m_nets[i].ripUps;
                    ++m_stats.ripUps;
                }
            } else {
                restore(saved);
                ++putBack;
                // A try counts against the net only when m did not drop. If m fell but f rose, the
                // group is put back and the net keeps its remaining tries.
                if (m1 >= m0)
                    ++m_nets[c].repairTries;
            }
        }
        m_useHistory = false;
        // This check replaces the markers the pass worked from, and the loop condition then ends
        // the passes once none are left.
        const std::string summary = passTally(true);
        rtMsg("Design rule pass %d: %d of %d nets with violations improved, %d put back; %d of %d nets routed, %d "
              "failed (%d connections)%s; %.1f s\n",
              d, improved, int(candidates.size()), putBack, m_stats.netsRouted, m_stats.nets, m_stats.netsFailed,
              m_stats.connectionsFailed, summary.c_str(), progress.seconds());
    }
}
