// The end of a clip job on the thread that owns the design: its held-back
// changes are written, the markers after are weighed against those before,
// and the new routing either stays (the marker store hears of it) or the
// cut nets get their saved routing back.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtClipBatchSetup.h"
#include "rtCommitPath.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtRegionDebug.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

double keepSecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Whether job net position i was held rather than cut (a missing flag is 0).
bool keepHeld(const rtDetailRouter::ClipJob& job, size_t i)
{
    return i < job.heldCut.size() && job.heldCut[i] != 0;
}

// Grows box (valid tells whether it holds anything yet) to cover r.
void keepCover(cdb::Rect& box, bool& valid, const cdb::Rect& r)
{
    // The first rectangle replaces the caller's placeholder instead of being merged with it;
    // otherwise a 0,0,0,0 start would stretch every box to the origin.
    if (!valid) {
        box = r;
        valid = true;
        return;
    }
    box = cdb::Rect(std::min(box.x1, r.x1), std::min(box.y1, r.y1), std::max(box.x2, r.x2), std::max(box.y2, r.y2));
}

// Makes the calling thread a clip job's for its life, with its own cut set,
// and gives the thread its own flags back at the end.
struct KeepSpliceThread {
    // The thread's flags as they stood at construction. The destructor puts these back rather than
    // clearing the flags, so a thread that was already on a job keeps that job's cut set
    // afterwards.
    bool wasJob;
    std::unordered_set<const cdb::dbObj*>* wasCut;
    explicit KeepSpliceThread(std::unordered_set<const cdb::dbObj*>& cut) : wasJob(t_ClipJob), wasCut(t_Cut)
    {
        t_ClipJob = true;
        t_Cut = &cut;
    }
    ~KeepSpliceThread()
    {
        t_ClipJob = wasJob;
        t_Cut = wasCut;
    }
    // A copy would carry a second destructor and restore the flags twice, the second time possibly
    // while another guard is active.
    KeepSpliceThread(const KeepSpliceThread&) = delete;
    KeepSpliceThread& operator=(const KeepSpliceThread&) = delete;
};

} // namespace

// Writes a job's deferred changes in three passes over its nets: mark them changed, measure the
// changed area, then delete and commit. The measuring pass reads the deletion lists and
// commitPending flags that the last pass clears, so the two cannot be swapped.
void rtDetailRouter::regionApply(ClipJob& job)
{
    for (size_t i : job.nets)
        m_changedNets.insert(i);
    job.changedValid = false;

    // The changed box covers the objects about to be deleted and the paths about to be committed.
    // It must be taken while the objects still exist, since bBox() is read from them.
    if (job.fromPass && !job.nets.empty()) {
        cdb::Rect box(0, 0, 0, 0);
        bool valid = false;
        for (size_t i : job.nets) {
            if (i >= m_nets.size())
                continue;
            const NetState& ns = m_nets[i];
            for (const cdb::dbObj* o : ns.deferredDeletes)
                if (o)
                    keepCover(box, valid, o->bBox());
            for (const Piece& p : ns.pieces) {
                if (!p.commitPending)
                    continue;
                // Wire points and via positions enter as zero-size rectangles, so widths and via
                // shapes are not part of the box. A wire from 10,20 to 50,20 contributes 10,20
                // 50,20.
                for (const rtRoutedPath::Wire& w : p.path.wires)
                    for (const cdb::Point& pt : w.points)
                        keepCover(box, valid, cdb::Rect(pt.x, pt.y, pt.x, pt.y));
                for (const rtRoutedPath::Via& v : p.path.vias)
                    keepCover(box, valid, cdb::Rect(v.at.x, v.at.y, v.at.x, v.at.y));
            }
        }
        // With nothing deferred, changedValid stays false and the 0,0 0,0 box carries no meaning;
        // readers must test the flag first.
        job.changedBox = box;
        job.changedValid = valid;
    }

    for (size_t i : job.nets) {
        if (i >= m_nets.size())
            continue;
        NetState& ns = m_nets[i];
        // An object listed twice (ripped on two paths of the worker) is
        // deleted once.
        std::unordered_set<const cdb::dbObj*> gone;
        for (cdb::dbObj* o : ns.deferredDeletes)
            if (o && gone.insert(o).second)
                deleteObject(o);
        // Emptied at once, because the pointers now name deleted objects and a later call must not
        // delete them again.
        ns.deferredDeletes.clear();
        const bool withDb = m_routeDb && ns.dbIndex >= 0;
        // The detail entries are rebuilt from the pieces that are already in the design. Pending
        // pieces are left out here because the commit loop below adds them, which enters each
        // piece once.
        if (ns.deferredPending && withDb) {
            m_routeDb->clearDetail(size_t(ns.dbIndex));
            for (const Piece& p : ns.pieces)
                if (!p.commitPending && !p.path.points3.empty())
                    m_routeDb->addDetail(size_t(ns.dbIndex), p.path.points3);
        }
        ns.deferredPending = false;
        // Pending pieces reach the design here. The flag is cleared first so that a repeated call
        // does not commit the same path twice, and the old object list is emptied before
        // rtCommitPath is handed it for the new objects.
        for (Piece& p : ns.pieces) {
            if (!p.commitPending)
                continue;
            p.commitPending = false;
            p.objects.clear();
            rtCommitPath(m_view, *m_tech, p.path, ns.net, &p.objects);
            if (withDb && !p.path.points3.empty())
                m_routeDb->addDetail(size_t(ns.dbIndex), p.path.points3);
        }
    }
}

// Runs patchNet on the job's cut nets and appends the index of each net for which it returned true
// to patched, which may be null. Held nets are skipped, as their routing is not the job's to
// change.
void rtDetailRouter::regionPatch(ClipJob& job, bool rules, bool asNet, std::vector<size_t>* patched)
{
    if (!rules || !m_options.patchMinArea) // patchMinArea: minAreaPatches
        return;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < job.nets.size(); ++k) {
        const size_t i = job.nets[k];
        if (keepHeld(job, k) || i >= m_nets.size())
            continue;
        // patchNet stands on the left of the &&, so the patching happens even when the caller
        // passes no list.
        if (patchNet(m_nets[i], asNet, nullptr, nullptr, nullptr, 0) && patched)
            patched->push_back(i);
    }
    st().patchSeconds += keepSecondsSince(t0);
}

namespace {

// The early factor: a clip pass below the early limit may leave up to five
// times the markers it found, except in a search-and-repair style job.
int64_t keepEarlyFactor(const rtDetailRouter& r)
{
    // The limit is exclusive and passes count from 0: with a limit of 3, passes 0 to 2 get factor
    // 5 and pass 3 gets 1. A negative pass number, meaning no early pass applies, also gets 1.
    const rtDetailRouterOptions& o = r.m_options;
    const int pass = r.m_clipPass[0];               // clipPassIndex
    const int early = o.heldCuts ? o.clipParamO     // trStyleClips ? trEarlyPasses
                                 : o.clipParamC;    // : earlyPasses
    return pass >= 0 && !t_TrJob && pass < early ? 5 : 1;
}

} // namespace

// Compares one weighted sum per side, and a tie keeps the new routing. With W = 10 and factor 1,
// one failed pin and 20 markers before make 30; two failed pins and 8 markers after make 28, so
// the clip is kept although a pin more fails. In an early pass the limit would be 5 * 30 = 150.
// The 64-bit W carries the products past the int range.
bool rtDetailRouter::keepByScore(int failedBefore, int markersBefore, int failedAfter, int markersAfter) const
{
    const int64_t W = m_options.keepScore; // failedPinWeight
    const int64_t e = keepEarlyFactor(*this);
    return W * failedAfter + markersAfter <= e * (W * failedBefore + markersBefore);
}

namespace {

// The keep rule on the job's counts (markersBefore may be replaced by the
// pass's count for the comparison of step 5 of the decision).
bool keepRule(const rtDetailRouter& r, bool rules, int Bf, int Af, int64_t Bw, int64_t Aw, int Bm, int Am)
{
    // The options are tried in a fixed order and the first that applies decides: no rules, the
    // weighted score, the strict comparison, then the limit rule. Setting keepScore therefore
    // makes clipFlags[0] and decideFlag irrelevant.
    const rtDetailRouterOptions& o = r.m_options;
    // Without rules the markers are ignored and wire length breaks a tie in failed pins. An equal
    // result is put back, since both comparisons are strict.
    if (!rules)
        return Af < Bf || (Af == Bf && Aw < Bw);
    if (o.keepScore > 0) // failedPinWeight
        return r.keepByScore(Bf, Bm, Af, Am);
    if (!o.clipFlags[0]) // limitRule
        return Af < Bf || (Af == Bf && Am < Bm);
    if (Af > Bf)
        return false;
    if (o.decideFlag) // keepOnPins
        return true;
    // Equal marker counts are kept here, unlike in the strict branch above. With 4 markers before,
    // up to 4 may remain at factor 1 and up to 20 at factor 5; with 0 before, the product is 0 and
    // a single new marker puts the clip back.
    return int64_t(Am) <= keepEarlyFactor(r) * Bm;
}

} // namespace

// Gives callers outside this file the same rule with rules fixed to true. The wire lengths then
// have no influence, because they are read just in the branch without rules.
bool rtClipKeepRule(const rtDetailRouter& r, int failedBefore, int failedAfter, int64_t wireBefore,
                    int64_t wireAfter, int markersBefore, int markersAfter)
{
    return keepRule(r, true, failedBefore, failedAfter, wireBefore, wireAfter, markersBefore, markersAfter);
}

// Decides between Kept and PutBack, reports on the decision and carries it out. The changes are
// already in the net states when this runs, so keeping needs bookkeeping alone while putting back
// needs a restore.
int rtDetailRouter::regionDecide(ClipJob& job, bool rules)
{
    // 1. The counts after and the rule.
    int Af = 0;
    int64_t Aw = 0;
    for (size_t i : job.nets)
        if (i < m_nets.size()) {
            // Held nets are counted too: the sums run over all of the job's nets, not just the cut
            // ones.
            Af += m_nets[i].failedPins;
            Aw += m_nets[i].wireLength;
        }
    const int Bf = job.failedBefore, Bm = job.markersBefore, Am = job.markersAfter;
    // A decision given with the job overrides the rule, but the tallies, notes and actions below
    // run just the same.
    const bool keep = job.decisionGiven
        ? job.givenKeep
        : keepRule(*this, rules, Bf, Af, job.wireBefore, Aw, Bm, Am);

    // 2. The outcome tallies of the pass's clip report.
    if (rules && m_options.profile)
        clipWhyNote(job, keep, Af);

    // 3. A debug clip's line.
    const rtConnectSwitches& env = rtConnectEnv();
    if (rules && env.clipDebug && env.clipX >= job.box.x1 && env.clipX <= job.box.x2 && env.clipY >= job.box.y1
        && env.clipY <= job.box.y2) {
        int before[5], after[5];
        rtMarkerKinds(job.markerListBefore, before);
        rtMarkerKinds(job.markerListAfter, after);
        std::fprintf(stderr,
                     "CLIPDEBUG decide pass %d clip %d,%d: %s; %zu nets (%zu marker nets), hold %d, failed pins %d -> "
                     "%d, markers %d -> %d (limit %lld; short/spacing/area/eol/table %d/%d/%d/%d/%d -> "
                     "%d/%d/%d/%d/%d), %.1f s\n",
                     m_clipPass[0] + 1, job.box.x1, job.box.y1, keep ? "kept" : "put back", job.nets.size(),
                     job.askedNets.size(), int(job.hold), Bf, Af, Bm, Am,
                     static_cast<long long>(keepEarlyFactor(*this) * Bm), before[0], before[1], before[2], before[3],
                     before[4], after[0], after[1], after[2], after[3], after[4], job.workerSeconds);
    }

    // 4.
    job.kept = keep;

    // 5. How the marker pass's count compares with the fresh one.
    if (rules && job.fromPass) {
        PassCounts& pc = m_passMarkers;
        const bool weak = job.passCountWeak;
        const int fromPass = m_options.clipParamM; // markersFromPass
        if (weak)
            ++pc.passCountWeakJobs;
        // A negative count means there is no pass count to compare. For a weak job that is tallied
        // as not compared just when clipParamM is at least 2.
        if (job.passMarkersCompared < 0) {
            if (!weak || fromPass >= 2)
                ++pc.passCountNotCompared;
        } else {
            const int P = job.passMarkersCompared;
            ++pc.passCountCompared;
            pc.passCountSumPass += P;
            pc.passCountSumFresh += Bm;
            if (P == Bm)
                ++pc.passCountSame;
            else if (P > Bm)
                ++pc.passCountHigher;
            else
                ++pc.passCountLower;
            if (weak) {
                ++pc.passCountWeakCompared;
                if (P == Bm)
                    ++pc.passCountWeakSame;
            }
            // Replays the decision with the pass's count P in place of the fresh count Bm, without
            // the score or the early factor. With equal failed pins, Am = 5, Bm = 4 and P = 6, the
            // limit rule at factor 1 puts the clip back, while 5 <= 6 would keep it, so
            // passCountWouldKeep grows. The result feeds the tallies and never changes keep.
            bool keep2;
            if (m_options.clipFlags[0]) // limitRule
                keep2 = Af <= Bf && (m_options.decideFlag || Am <= P);
            else
                keep2 = Af < Bf || (Af == Bf && Am < P);
            if (keep2 != keep) {
                ++(keep2 ? pc.passCountWouldKeep : pc.passCountWouldPutBack);
                if (weak)
                    ++pc.passCountWeakDiffer;
            }
            // At most 20 of these notes are written per PassCounts, which bounds the output when
            // many clips disagree.
            if (P != Bm && pc.passCountNotes < 20 && m_options.profile) {
                ++pc.passCountNotes;
                std::vector<rtMarker> fromStore;
                for (uint32_t k : job.passMarkerIndexes)
                    if (k < m_markers.size())
                        fromStore.push_back(m_markers[k]);
                int p[5], f[5];
                rtMarkerKinds(fromStore, p);
                rtMarkerKinds(job.markerListBefore, f);
                rtNote("  [passmarkers] clip %d,%d %d,%d: from the pass %d (short/spacing/min area/eol/table "
                       "%d/%d/%d/%d/%d), checked %d (%d/%d/%d/%d/%d)%s\n",
                       job.box.x1, job.box.y1, job.box.x2, job.box.y2, P, p[0], p[1], p[2], p[3], p[4], Bm, f[0], f[1],
                       f[2], f[3], f[4], keep2 != keep ? ", the decision differs" : "");
            }
        }
    }

    // 6. The job's note.
    if (m_options.report) { // clipNotes
        const size_t asked = job.askedNets.size();
        int heldLater = 0, failedOut = 0, failedIn = 0;
        for (size_t k = 0; k < job.nets.size(); ++k) {
            const bool held = keepHeld(job, k);
            // Positions from askedNets.size() onwards are taken as the nets added besides the
            // asked ones, so job.nets must list the asked nets first.
            if (job.hold && k >= asked && !held)
                ++heldLater;
            if (job.nets[k] < m_nets.size() && m_nets[job.nets[k]].failedPins > 0)
                ++(held ? failedIn : failedOut);
        }
        rtNote("  clip %d,%d %d,%d: %d nets (%d failed, %d held cut), failed pins %d -> %d (failed nets %d, held nets "
               "%d), %s\n",
               job.box.x1, job.box.y1, job.box.x2, job.box.y2, int(job.nets.size()), int(asked), heldLater, Bf, Af,
               failedOut, failedIn, keep ? "kept" : "put back");
        for (size_t i : job.askedNets)
            if (i < m_nets.size() && m_nets[i].failedPins > 0 && m_nets[i].net)
                rtNote("    still failing: %s\n", m_nets[i].net->name());
    }

    if (keep) {
        // 7. Keep.
        ++st().clipCounters.clipKept;
        // Counts nets that were cut and changed without being asked for; the asked nets at the
        // front and the held ones are left out.
        for (size_t k = job.askedNets.size(); k < job.nets.size(); ++k)
            if (!keepHeld(job, k) && job.nets[k] < m_nets.size()) {
                ++m_nets[job.nets[k]].keptAsOther;
                ++m_keptAsOther;
            }
        // The store learns of the new routing in one of two ways. With a valid worker marker
        // count, a StoreUpdate carries the box, nets and markers found; without one, the nets are
        // queued in m_recheckNets instead. Both lists are changed under m_mutex.
        if (rules && m_options.snapshotChecks) { // clipCheck
            std::lock_guard<std::mutex> lock(m_mutex);
            if (job.workerMarkersValid && job.workerMarkers >= 0) {
                StoreUpdate u;
                u.box = clipStoreBox(job);
                if (!job.storeNets.empty())
                    u.nets = job.storeNets;
                else
                    for (size_t i : job.nets)
                        if (i < m_nets.size())
                            u.nets.push_back(m_nets[i].net);
                u.markers = job.markerListAfter;
                m_storeUpdates.push_back(std::move(u));
            } else {
                for (size_t i : job.nets)
                    m_recheckNets.insert(i);
            }
        }
        return Kept;
    }

    // 8. Put back the nets that were cut; held nets never changed.
    const auto t0 = std::chrono::steady_clock::now();
    // Saved states are looked up by net index, not position, so job.saved may be in another order
    // than job.nets. An entry whose net is not in the job is skipped.
    std::unordered_map<size_t, bool> held;
    for (size_t k = 0; k < job.nets.size(); ++k)
        held[job.nets[k]] = keepHeld(job, k);
    // Entries are copied, so job.saved stays intact after the restore.
    std::vector<std::pair<size_t, NetState>> back;
    for (const auto& entry : job.saved) {
        const auto it = held.find(entry.first);
        if (it != held.end() && !it->second)
            back.push_back(entry);
    }
    restore(back);
    st().clipCounters.clipRestoreSeconds += keepSecondsSince(t0);
    return PutBack;
}

// Builds the state a net would have if the job's new pieces were put onto its earlier routing: a
// copy of before is cut at box, current's old pieces are matched to what is left, and the pieces
// from firstNew onwards are appended with renumbered links. lostLinks is added to, not reset, so
// the caller sets its start value.
rtDetailRouter::NetState rtDetailRouter::clipSplice(const NetState& before, const NetState& current, size_t firstNew,
                                                    const cdb::Rect& box, int& lostLinks)
{
    NetState result = before;
    // Dropped so that the list ends up holding just the objects of the cut made below, not earlier
    // deletions copied along with before.
    result.deferredDeletes.clear();

    // 1. Cut the old routing at the box as a clip job would: the cut
    // objects wait in the result's deletion list, the design is untouched.
    {
        // The braces matter: the guard ends with them, and the thread has its own flags and cut
        // set back before the local set is destroyed.
        std::unordered_set<const cdb::dbObj*> cut;
        const KeepSpliceThread onJob(cut);
        std::vector<Junction> ends;
        splitNet(result, box, ends, true);
    }

    // 2. current's old pieces, each matched to the first free result piece
    // with the same points.
    const size_t n = std::min(firstNew, current.pieces.size());
    std::vector<int> match(n, -1);
    // Marks result pieces already matched. If current pieces 0 and 1 have the same points and so
    // do result pieces 3 and 5, they match 3 and 5 instead of both taking 3.
    std::vector<unsigned char> taken(result.pieces.size(), 0);
    for (size_t k = 0; k < n; ++k) {
        const std::vector<rtPoint3>& pts = current.pieces[k].path.points3;
        for (size_t j = 0; j < result.pieces.size(); ++j)
            if (!taken[j] && result.pieces[j].path.points3 == pts) {
                taken[j] = 1;
                match[k] = int(j);
                break;
            }
    }

    // 3. The job's pieces, their links to old pieces through the match.
    const int64_t base = int64_t(result.pieces.size());
    // Translates a piece index of current into one of result. With n = 4 and base = 6, link 5
    // names the second new piece and becomes 5 - 4 + 6 = 7, while link 2 becomes match[2]. An old
    // piece without a match yields -1 and counts as lost.
    auto mapLink = [&](int link) -> int {
        if (link < 0)
            return -1;
        if (size_t(link) < n) {
            if (match[size_t(link)] < 0)
                ++lostLinks;
            return match[size_t(link)];
        }
        return int(int64_t(link) - int64_t(n) + base);
    };
    // New pieces must be appended in their order and without gaps, because mapLink computes their
    // positions from base; a link to a later new piece is valid before that piece is added. Via
    // count and wire length grow along with them.
    for (size_t k = n; k < current.pieces.size(); ++k) {
        Piece p = current.pieces[k];
        p.links.toPiece = mapLink(p.links.toPiece);
        p.links.fromPiece = mapLink(p.links.fromPiece);
        result.viaCount += int(p.path.vias.size());
        result.wireLength += p.path.wireLength;
        result.pieces.push_back(std::move(p));
    }
    return result;
}

// Pieces are compared position by position, so the same pieces in another order count as
// different. The cheap counts come first and spare most of the work when the states differ in
// size.
bool rtDetailRouter::sameNetState(const NetState& a, const NetState& b) const
{
    if (a.pieces.size() != b.pieces.size() || a.failedPins != b.failedPins || a.viaCount != b.viaCount
        || a.wireLength != b.wireLength || a.deferredDeletes.size() != b.deferredDeletes.size())
        return false;
    for (size_t k = 0; k < a.pieces.size(); ++k) {
        const Piece& p = a.pieces[k];
        const Piece& q = b.pieces[k];
        if (p.path.points3 != q.path.points3 || p.commitPending != q.commitPending
            || p.links.fromPin != q.links.fromPin || p.links.toPin != q.links.toPin
            || p.links.toPiece != q.links.toPiece || p.links.fromPiece != q.links.fromPiece)
            return false;
    }
    // Deletion lists are compared without regard to order but with duplicates: sorted copies of
    // a,b,a and a,a,b are equal, while a,b,b differs.
    std::vector<const cdb::dbObj*> x(a.deferredDeletes.begin(), a.deferredDeletes.end());
    std::vector<const cdb::dbObj*> y(b.deferredDeletes.begin(), b.deferredDeletes.end());
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}
