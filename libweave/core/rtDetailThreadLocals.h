#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "rtDetailRouter.h"

// The per-thread state of the detail router's workers. Runners set these for
// a worker's life or for one job and clear them after; the router's routines
// read them. Each thread sees only its own, so nothing here is locked.

// The worker's statistics record (null: count into the router's).
extern thread_local rtDetailStats* t_Stats;
// The router whose run this thread owns (null outside a run). Loops that
// have no router at hand, such as the rule checker's, ask its host through
// rtAskProgress between items; false: the run is cancelled, the loop stops.
extern thread_local rtDetailRouter* t_Asking;
bool rtAskProgress();
// The rule check this thread runs may end early when the host cancels: set
// by the router's whole checks (every net), whose markers only report and
// pick nets for passes a cancel skips anyway. Other checks (a fill pass's,
// say) decide what metal stays, and so always run to their end.
extern thread_local bool t_CheckMayStop;
// Sets t_CheckMayStop for a check's scope and gives back the one before.
class rtCheckMayStop {
public:
    explicit rtCheckMayStop(bool on) : m_before(t_CheckMayStop) { t_CheckMayStop = on; }
    ~rtCheckMayStop() { t_CheckMayStop = m_before; }
    rtCheckMayStop(const rtCheckMayStop&) = delete;
    rtCheckMayStop& operator=(const rtCheckMayStop&) = delete;

private:
    bool m_before;
};
// The worker's region slot (null: the router's own).
extern thread_local rtDetailRouter::Region* t_RegionSlot;
// Non-zero while the thread runs a search-and-repair job.
extern thread_local int t_TrJob;
// The thread's cached private search grid; freed when the thread ends.
extern thread_local rtDetailRouter::GridCache t_GridCache;
// The running job's log: lines said on the thread go here, printed later in
// job order.
extern thread_local std::string* t_Log;
// The design's reader/writer lock while threaded clip work runs, and whether
// this thread holds its shared side.
extern thread_local std::shared_mutex* t_DbLock;
extern thread_local bool t_DbHeld;
// The thread's searches are wide attempts.
extern thread_local bool t_Wide;
// The net run whose connection the thread searches (null: none); its index,
// when it has one, answers for the run's tree and targets.
extern thread_local rtDetailRouter::NetRun* t_Run;
// Other job nets' changed shapes, treated as obstacles.
extern thread_local const rtGridShapes* t_Other;
// Design objects the job's searches and checks ignore.
extern thread_local const std::unordered_set<const cdb::dbObj*>* t_Ignore;
// The clip job's held-back (cut) design objects; set whenever t_ClipJob is.
extern thread_local std::unordered_set<const cdb::dbObj*>* t_Cut;
// The thread works a clip job; its nets are private copies.
extern thread_local bool t_ClipJob;
extern thread_local bool t_ClipPrivate;
// Searches stay local to the clip, inside the reach box.
extern thread_local bool t_ClipLocal;
extern thread_local cdb::Rect t_ClipReach;
extern thread_local bool t_ClipProbe;
extern thread_local int t_ClipPitch;
// A search that needed more room than the clip gives: the room, and whether
// the job must be redone.
extern thread_local cdb::Rect t_ClipNeed;
extern thread_local bool t_ClipHasNeed;
extern thread_local bool t_ClipRedo;
// The thread's search workspace and extra soft cost boxes, when set.
extern thread_local rtRoute3D::Workspace* t_Workspace;
extern thread_local const std::vector<rtRoute3D::CostBox>* t_SoftCosts;
// The failed-net retry runs with soft costs.
extern thread_local bool t_FailSoft;
// Why the last connection failed: the normal attempt's and the last
// attempt's reason codes, the destination point and layer.
extern thread_local int t_FailFirst;
extern thread_local int t_FailLast;
extern thread_local cdb::Point t_FailStop;
extern thread_local int t_FailStopZ;
// Region grids: the other nets' shapes gathered for a private copy, and the
// soft switches the caller sets around one grid request.
extern thread_local rtGridShapes t_GridOthers;
extern thread_local bool t_GridSoft;
extern thread_local bool t_GridSoftFixed;
// Hands the pages that joined workers freed back to the system. Worker
// threads allocate from heaps of their own (the C library's arenas), which
// keep what the threads freed after they end; without this each pass's
// workers would leave their high-water marks resident under the next
// pass's.
void rtGiveBackFreedHeap();
