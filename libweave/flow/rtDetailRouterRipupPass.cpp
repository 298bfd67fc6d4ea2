// The rip-up and reroute pass: the routed nets in a failing net's way (its
// victims), the failure-history order of net lists, the pass over the
// failing nets one group at a time, and its groups in parallel batches.

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGridShapes.h"
#include "rtMessages.h"
#include "rtRunProgress.h"

namespace {

// Rip-up passes in a row that leave no fewer failed connections than the
// fewest seen end the passes of one call.
constexpr int kRipupFlatPasses = 2;

} // namespace

void rtDetailRouter::findVictims(const NetState& failing, std::vector<size_t>& out) const
{
    out.clear();
    const Options& o = m_options;
    if (!m_view || o.victimMax <= 0)
        return;
    const size_t most = size_t(o.victimMax);
    dbObjList<cdb::dbObj> found;
    for (const cdb::Rect& box : failing.failBoxes) {
        found.clear();
        m_view->dbGetOverlaps(found, box, 0, true, false, true);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            const cdb::net* n = obj->getNet();
            if (!n || n == failing.net)
                continue;
            auto it = m_netIndex.find(n);
            if (it == m_netIndex.end() || it->second >= m_nets.size())
                continue;
            const NetState& other = m_nets[it->second];
            // Only nets with routing of their own in the design, and not
            // ripped up for others too often already.
            if (other.ripUps >= o.victimMin
                || std::none_of(other.pieces.begin(), other.pieces.end(),
                                [](const Piece& p) { return !p.objects.empty(); }))
                continue;
            if (std::find(out.begin(), out.end(), it->second) == out.end())
                out.push_back(it->second);
            if (out.size() >= most)
                return;
        }
    }
}

void rtDetailRouter::byHistory(std::vector<size_t>& nets) const
{
    if (!m_options.orderByHistory)
        return;
    std::stable_sort(nets.begin(), nets.end(),
                     [&](size_t a, size_t b) { return m_nets[a].failedRuns > m_nets[b].failedRuns; });
}

void rtDetailRouter::ripupPass(rtRunProgress& progress, int first, bool late, std::vector<size_t>* kept)
{
    const Options& o = m_options;
    const bool lateRepair = late && o.clipFlags[3];
    const bool keepSegments = late && o.clipFlags[2];
    const bool batches = o.threads > 0 && o.flowFlagH;
    const int64_t last = int64_t(first) + o.passParam;
    // The fewest failed connections seen in this call, its start included,
    // and the passes in a row that left no fewer.
    int64_t fewest = 0;
    for (const NetState& ns : m_nets)
        fewest += ns.failedPins;
    int flat = 0;
    for (int64_t pass64 = first; pass64 < last; ++pass64) {
        const int pass = int(pass64);
        if (m_stats.runCancelled || (!late && pastRepairEnd()))
            return;
        std::vector<size_t> list;
        for (size_t i = 0; i < m_nets.size(); ++i)
            if (m_nets[i].failedPins > 0)
                list.push_back(i);
        if (list.empty())
            return;
        m_stats.passes = pass;
        byHistory(list);

        // Groups the batches committed were kept (they have no put-back
        // judge); those left for one at a time are judged below.
        int groupsKept = 0, groupsPutBack = 0;
        if (batches) {
            const size_t total = list.size();
            list = ripupBatches(list, [&](size_t j) { return progress.report(pass, j, total); });
            m_stats.clipCounters.jobsRedone += int(list.size());
            groupsKept += int(total - list.size());
        }

        std::vector<size_t> victims;
        for (size_t j = 0; j < list.size(); ++j) {
            if (m_stats.runCancelled || (!late && pastRepairEnd()) || !progress.report(pass, j, list.size()))
                break;
            const size_t n = list[j];
            if (m_nets[n].failedPins == 0)
                continue;
            findVictims(m_nets[n], victims);
            byHistory(victims);

            std::vector<std::pair<size_t, NetState>> saved;
            int before = 0;
            if (lateRepair) {
                saved.emplace_back(n, m_nets[n]);
                for (size_t v : victims)
                    saved.emplace_back(v, m_nets[v]);
                for (const auto& entry : saved)
                    before += entry.second.failedPins;
            }

            if (keepSegments)
                ripupKeepSegments(m_nets[n], true);
            else
                ripup(m_nets[n]);
            for (size_t v : victims) {
                if (keepSegments)
                    ripupKeepSegments(m_nets[v], true);
                else
                    ripup(m_nets[v]);
                ++m_nets[v].ripUps;
                ++m_stats.ripUps;
            }

            route(m_nets[n]);
            // Victims are routed again even after a cancel: nothing stays
            // ripped up at the end of a group.
            for (size_t v : victims) {
                progress.report(pass, j, list.size());
                route(m_nets[v]);
            }

            if (lateRepair) {
                int after = 0;
                for (const auto& entry : saved)
                    after += m_nets[entry.first].failedPins;
                if (after >= before) {
                    restore(saved);
                    ++m_stats.clipCounters.lateGroupsPutBack;
                    ++groupsPutBack;
                    continue;
                }
                ++groupsKept;
            }
            if (kept) {
                kept->push_back(n);
                kept->insert(kept->end(), victims.begin(), victims.end());
            }
        }

        const std::string summary = passTally(o.flowFlagK);
        rtMsg("Rip-up and reroute pass %d: %d of %d nets routed, %d failed (%d connections); %d nets ripped up so "
              "far%s; %.1f s\n",
              pass, m_stats.netsRouted, m_stats.nets, m_stats.netsFailed, m_stats.connectionsFailed, m_stats.ripUps,
              summary.c_str(), progress.seconds());
        if (lateRepair)
            rtNote("  late rip-up: %d groups put back so far (they failed no fewer pins)\n",
                   m_stats.clipCounters.lateGroupsPutBack);
        if (batches)
            rtNote("  in batches: %d jobs done again one at a time (a wider search) so far\n",
                   m_stats.clipCounters.jobsRedone);
        // Where no rip-up frees the failing pins (a congested design, pins
        // on others' pins) more passes reroute the same groups for nothing,
        // each as long as the last: the failures left are reported.
        if (m_stats.connectionsFailed < fewest) {
            fewest = m_stats.connectionsFailed;
            flat = 0;
        } else if (lateRepair && groupsKept == 0 && groupsPutBack > 0 && pass64 + 1 < last && !m_stats.runCancelled) {
            // A late pass that put every group back left the routing as it
            // was: the next would try the same nets with fewer victims left.
            rtMsg("Rip-up and reroute passes stopped: pass %d put all %d groups back (%lld failed connections left)\n",
                  pass, groupsPutBack, (long long)m_stats.connectionsFailed);
            break;
        } else if (++flat >= kRipupFlatPasses && pass64 + 1 < last) {
            rtMsg("Rip-up and reroute passes stopped: %d in a row left no fewer than %lld failed connections\n",
                  flat, (long long)fewest);
            break;
        }
    }
}

std::vector<size_t> rtDetailRouter::ripupBatches(const std::vector<size_t>& failing,
                                                 const std::function<bool(size_t)>& progress)
{
    std::vector<size_t> wider;
    if (!m_view)
        return wider;
    const Options& o = m_options;
    int maxPitch = 0, reach = 0;
    reachOf(maxPitch, reach);

    // One job per failing net; its victims are found here, before any
    // worker starts, so that the job's footprint covers its whole group.
    struct Job {
        size_t net = 0;
        std::vector<size_t> victims;
        bool ran = false;
        std::vector<NetState> saved;
    };
    std::vector<Job> jobs;
    for (size_t n : failing) {
        if (n >= m_nets.size() || m_nets[n].failedPins <= 0)
            continue;
        Job job;
        job.net = n;
        findVictims(m_nets[n], job.victims);
        byHistory(job.victims);
        jobs.push_back(std::move(job));
    }
    if (jobs.empty())
        return wider;

    m_view->dbPrepareSearch();
    m_batchMode = true;
    struct BatchModeEnd {
        bool& mode;
        ~BatchModeEnd() { mode = false; }
    } modeEnd{m_batchMode};

    const bool detailed = o.guidePitches >= 0 && o.guideMarginOn;
    const int64_t growth64 = int64_t(maxPitch) * (int64_t(detailed ? o.guidePitches : o.halo) + 2) + reach;
    const int growth = int(std::clamp<int64_t>(growth64, 0, INT32_MAX));

    const FootprintFn footprint = [&](size_t j, std::vector<cdb::Rect>& out) {
        netFootprint(jobs[j].net, detailed, out);
        for (size_t v : jobs[j].victims)
            netFootprint(v, detailed, out);
    };
    const JobFn work = [&](size_t j) {
        Job& job = jobs[j];
        NetState& ns = m_nets[job.net];
        if (ns.failedPins == 0)
            return;
        job.ran = true;
        ns.stopRun = false;
        job.saved.push_back(ns);
        for (size_t v : job.victims)
            job.saved.push_back(m_nets[v]);
        // The group's old routing is still in the design: this job's searches
        // take it as gone and its own new routing as obstacles.
        ObjSet ignore;
        for (const NetState& copy : job.saved)
            for (const Piece& p : copy.pieces)
                ignore.insert(p.objects.begin(), p.objects.end());
        rtGridShapes others;
        struct ThreadSettings {
            const ObjSet* ignore;
            const rtGridShapes* other;
            ~ThreadSettings()
            {
                t_Ignore = ignore;
                t_Other = other;
            }
        } settingsEnd{t_Ignore, t_Other};
        t_Ignore = &ignore;
        t_Other = &others;

        ripup(ns);
        for (size_t v : job.victims) {
            ripup(m_nets[v]);
            ++m_nets[v].ripUps;
        }
        route(ns);
        pieceShapes(ns, others);
        for (size_t v : job.victims) {
            if (ns.stopRun)
                break;
            m_nets[v].stopRun = false;
            route(m_nets[v]);
            pieceShapes(m_nets[v], others);
            ns.stopRun = m_nets[v].stopRun;
        }
    };
    const CommitFn commit = [&](size_t j, const std::string& log) {
        Job& job = jobs[j];
        if (!job.ran)
            return progress(j);
        NetState& ns = m_nets[job.net];
        if (ns.stopRun) {
            // The design was never touched: the saved records are the group.
            m_nets[job.net] = std::move(job.saved[0]);
            for (size_t k = 0; k < job.victims.size(); ++k)
                m_nets[job.victims[k]] = std::move(job.saved[k + 1]);
            job.saved.clear();
            wider.push_back(job.net);
            return true;
        }
        job.saved.clear();
        if (!log.empty())
            rtNote("%s", log.c_str());
        m_stats.ripUps += int(job.victims.size());
        std::vector<size_t> group(1, job.net);
        group.insert(group.end(), job.victims.begin(), job.victims.end());
        for (size_t i : group) {
            NetState& g = m_nets[i];
            for (cdb::dbObj* obj : g.deferredDeletes)
                deleteObject(obj);
            g.deferredDeletes.clear();
            if (g.deferredPending && m_routeDb && g.dbIndex >= 0)
                m_routeDb->clearDetail(size_t(g.dbIndex));
            g.deferredPending = false;
            flushNet(g);
        }
        return progress(j);
    };
    double seconds = 0.0;
    runJobs(jobs.size(), growth, footprint, work, commit, false, seconds);
    return wider;
}
