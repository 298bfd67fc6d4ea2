// The minimum-area passes over the design: every net patched in
// footprint-disjoint jobs, or only the nets the store's minimum-area markers
// name; and the score of a group of nets by failed pins and markers.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtSearchLog.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Grows metal below its layer's minimum area by running patchNet over the nets, and scores groups
// of nets. patchAll goes through the nets one by one, or as jobs that search first and leave the
// writing to a commit step. patchAreaNets handles just the nets named by type 0 markers, so
// m_markers has to be filled before it runs. Both build the view's indexes ahead of their first
// search. groupScore reads the router's state without changing it and runs the rule checks again
// on the group.
double patchPassNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void rtDetailRouter::patchAll()
{
    const Options& opt = m_options;
    if (opt.status)
        opt.status("Detail route: minimum area patches");
    askProgress(true);
    rtSearchLogNote("patches");
    const rtTech& tech = *m_tech;
    // With patching off or no layer asking for a minimum area, the pass ends here, before the cost
    // of the index build.
    if (!opt.patchMinArea
        || std::none_of(tech.m_layers.begin(), tech.m_layers.end(), [](const rtLayer& l) { return l.m_minArea > 0; }))
        return;
    const double start = patchPassNow();
    int patchedNets = 0;
    // The pass follows a pass that wrote every net: without a build each of
    // its many small searches would scan all the objects added since.
    rtBuildViewIndexes(m_view, m_options.threads);

    // Without worker threads the patches of one net are committed before the next net is searched,
    // so no footprints are needed.
    if (opt.threads < 1) {
        for (NetState& ns : m_nets) {
            if (!askProgress())
                break;
            if (patchNet(ns, true, nullptr, nullptr, nullptr, 0))
                ++patchedNets;
        }
    } else {
        // Growth of the footprints: the reach of the rules, the length a
        // minimum-area patch can add and the patch window's pitches.
        int64_t spacingTerm = 0, areaTerm = 0, pitch = 0;
        for (const rtLayer& l : tech.m_layers) {
            spacingTerm = std::max<int64_t>(spacingTerm, int64_t(l.maxSpacing()) + l.m_eolSpace + l.m_eolWithin);
            // Area over width is the length of wire that reaches the minimum area: 40000 at width
            // 100 gives 400. The inner max keeps a layer of width 0 from dividing by zero.
            areaTerm = std::max<int64_t>(areaTerm, std::max<int64_t>(0, l.m_minArea / std::max(1, l.m_width)));
            pitch = std::max<int64_t>(pitch, l.m_pitch);
        }
        // Six pitches are twice the three that patchNet adds to the margin of its search window.
        // Taking the largest term of all layers makes one growth that suits a net on whichever
        // layer it runs.
        int64_t g = 6 * pitch + spacingTerm + areaTerm;
        std::vector<int64_t> gL(tech.m_layers.size(), g);
        // With windows sized by the layer's own pitch, the common growth drops to the smallest
        // layer's value, and the footprint boxes carry the rest. Layers needing 500 and 900 give g
        // = 500 and extras of 0 and 400.
        if (opt.patchLayerPitch) {
            for (size_t z = 0; z < tech.m_layers.size(); ++z) {
                const rtLayer& l = tech.m_layers[z];
                gL[z] = spacingTerm + std::max<int64_t>(0, l.m_minArea / std::max(1, l.m_width)) + 6 * int64_t(l.m_pitch);
                g = std::min(g, gL[z]);
            }
            g = std::max<int64_t>(1, g);
        }
        const int growth = int(std::min<int64_t>(g, INT_MAX));
        // What a layer needs beyond the common growth; 0 for a layer index out of range, which the
        // upper side of a via may give.
        auto extra = [&](int z) -> int64_t {
            return opt.patchLayerPitch && z >= 0 && size_t(z) < gL.size() ? gL[size_t(z)] - g : 0;
        };

        std::vector<size_t> jobs;
        for (size_t i = 0; i < m_nets.size(); ++i)
            if (!m_nets[i].pieces.empty())
                jobs.push_back(i);
        // A stable sort keeps nets of equal extent in index order, so the job order is the same
        // from run to run.
        if (opt.largestNetsFirst) {
            std::vector<int64_t> extent(m_nets.size(), 0);
            for (size_t i : jobs)
                extent[i] = netExtent(m_nets[i]);
            std::stable_sort(jobs.begin(), jobs.end(), [&](size_t a, size_t b) { return extent[a] > extent[b]; });
        }
        // One byte for a job rather than vector<bool>, whose packed bits would make jobs on
        // different threads write to the same word.
        std::vector<unsigned char> jobChanged(jobs.size(), 0);
        std::vector<std::vector<unsigned char>> jobPieces(opt.patchChangedPiecesOnly ? jobs.size() : 0);

        // One box for a wire segment and one for a via, already widened by the layer's extra; the
        // common growth is handed to runJobs apart.
        const FootprintFn footprint = [&](size_t j, std::vector<cdb::Rect>& out) {
            for (const Piece& p : m_nets[jobs[j]].pieces) {
                for (const rtRoutedPath::Wire& w : p.path.wires) {
                    const int64_t e = extra(w.layer);
                    for (size_t k = 1; k < w.points.size(); ++k) {
                        const cdb::Point& a = w.points[k - 1];
                        const cdb::Point& b = w.points[k];
                        out.push_back(rtClampRect(int64_t(std::min(a.x, b.x)) - e, int64_t(std::min(a.y, b.y)) - e,
                                                  int64_t(std::max(a.x, b.x)) + e, int64_t(std::max(a.y, b.y)) + e));
                    }
                }
                for (const rtRoutedPath::Via& v : p.path.vias) {
                    // A via has pads on two layers, and either may be grown, so the wider extra
                    // counts.
                    const int64_t e = std::max(extra(v.layer), extra(v.layer + 1));
                    out.push_back(rtClampRect(int64_t(v.at.x) - e, int64_t(v.at.y) - e, int64_t(v.at.x) + e,
                                              int64_t(v.at.y) + e));
                }
            }
        };
        // The search changes the net's paths in memory and notes the result in the job's own
        // slots; commit is false, so no design object is written here.
        const JobFn work = [&](size_t j) {
            jobChanged[j] = patchNet(m_nets[jobs[j]], false, nullptr, nullptr,
                                     opt.patchChangedPiecesOnly ? &jobPieces[j] : nullptr, 0)
                ? 1
                : 0;
        };
        const CommitFn commit = [&](size_t j, const std::string& log) {
            if (!log.empty())
                rtNote("%s", log.c_str());
            if (jobChanged[j]) {
                NetState& ns = m_nets[jobs[j]];
                // jobPieces holds patchNet's flag for each piece, so pieces that gained no metal
                // keep their design objects.
                if (opt.patchChangedPiecesOnly)
                    commitPieces(ns, jobPieces[j]);
                else
                    commitNet(ns);
                ++patchedNets;
            }
            return true;
        };
        prepareViewSearch();
        double seconds = 0.0;
        runJobs(jobs.size(), growth, footprint, work, commit, false, seconds);
    }

    if (opt.profile)
        rtMsg("  [profile] patch commits: %lld pieces, %lld objects deleted %.1f s, %lld created %.1f s\n",
              (long long)s_CpPieces, (long long)s_CpDeleted, s_CpDelete, (long long)s_CpCreated, s_CpCreate);
    summarise();
    rtNote("Minimum area patches: %d nets patched, %d pieces patched, %d still too small; %.1f s\n", patchedNets,
           m_stats.minAreaPatched, m_stats.minAreaLeft, patchPassNow() - start);
}

// Returns how many nets were patched; considered receives the number of distinct nets named, 0
// included, even if progress stops the loop early.
unsigned rtDetailRouter::patchAreaNets(size_t& considered)
{
    std::vector<size_t> nets;
    for (const rtMarker& m : m_markers) {
        if (m.type != 0)
            continue;
        for (const cdb::net* n : m.nets) {
            auto it = m_netIndex.find(n);
            if (it != m_netIndex.end() && it->second < m_nets.size())
                nets.push_back(it->second);
        }
    }
    std::sort(nets.begin(), nets.end());
    // A net with several small spots has several markers but is to be patched once, since patchNet
    // goes through all its pieces.
    nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
    considered = nets.size();
    unsigned patched = 0;
    if (nets.empty())
        return 0;
    rtBuildViewIndexes(m_view, m_options.threads);
    prepareViewSearch();
    askProgress(true);
    for (size_t i : nets) {
        if (!askProgress())
            break;
        if (patchNet(m_nets[i], true, nullptr, nullptr, nullptr, 0)) {
            // Unpatched nets stay out of these sets, so a net that could not be helped is not
            // marked as changed.
            m_changedNets.insert(i);
            ++patched;
            if (m_options.snapshotChecks)
                m_recheckNets.insert(i);
        }
    }
    return patched;
}

// Both results are set afresh. A net listed twice has its failed pins added twice, so the caller
// should pass distinct indexes.
void rtDetailRouter::groupScore(const std::vector<size_t>& nets, int& failed, int& markers) const
{
    failed = 0;
    markers = 0;
    std::vector<cdb::net*> group;
    for (size_t i : nets) {
        if (i >= m_nets.size())
            continue;
        failed += m_nets[i].failedPins;
        group.push_back(m_nets[i].net);
    }
    const Options& opt = m_options;
    bool minArea = false, endOfLine = false, spacingTable = false;
    rtCheckKinds(*m_tech, opt, minArea, endOfLine, spacingTable);
    std::vector<rtMarker> found;
    checkRules(m_view, *m_tech, minArea, endOfLine, spacingTable, found, opt.routeSpecialNets, group, &group,
               nullptr, 1, opt.checkWideMetal, opt.checkShortsAndSpacing, opt.checkOwnEnds ? 2 : 0, nullptr,
               pinIndex());
    markers = int(found.size());
}
