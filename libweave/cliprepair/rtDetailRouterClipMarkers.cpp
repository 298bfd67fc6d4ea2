// The rule markers of a clip before and after it is rerouted: which nets and
// which area are checked, on the design or on a snapshot a worker can check
// without holding the design, and the weighted count that the keep-or-put-
// back decisions compare.

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtCheckTimers.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The rule kinds a clip check asks for.
struct ClipRules {
    bool minArea = false;
    bool endOfLine = false;
    bool spacingTable = false;
    bool shortsSpacing = false;
};

// A kind is asked for as soon as one layer carries a rule of it; the table check also needs two
// options and a layer whose width and spacing lists are both filled. The direct checks and the
// snapshots below all take their flags from here, so counts taken before and after a reroute ask
// for the same rules.
ClipRules clipRulesOf(const rtTech& tech, const rtDetailRouterOptions& o)
{
    ClipRules r;
    bool tables = false;
    for (const rtLayer& l : tech.m_layers) {
        r.minArea = r.minArea || l.m_minArea > 0;
        r.endOfLine = r.endOfLine || l.m_eolSpace > 0;
        tables = tables || (!l.m_tableWidths.empty() && !l.m_tableSpacings.empty());
    }
    r.spacingTable = o.spacingTables && o.checkTables && tables;
    r.shortsSpacing = o.checkShortsAndSpacing;
    return r;
}

// The seven check timers of the calling thread.
struct ClipCheckTimes {
    // The constructor fixes the slot order, and slot k is later added to clipCheckSeconds[k] and
    // areaSeconds[2 + k]; reordering the list relabels both reports.
    double t[7];
    ClipCheckTimes()
        : t{t_CheckNearSeconds, t_CheckQuerySeconds, t_CheckNetSeconds, t_CheckBuildSeconds,
            t_CheckFreeSeconds, t_CheckGroupSeconds, t_CheckPinsSeconds}
    {
    }
    // How far each timer moved since this was taken.
    void growth(double out[7]) const
    {
        // Read from the same thread-locals as the first reading, so growth must run on the thread
        // that built this object; otherwise it subtracts one thread's timers from another's.
        const ClipCheckTimes now;
        for (int k = 0; k < 7; ++k)
            out[k] = now.t[k] - t[k];
    }
};

double clipSecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A box grown by g on every side, low corners kept below high ones.
cdb::Rect clipGrownBox(const cdb::Rect& b, int64_t g)
{
    // The sums are made in 64 bits, so a box near the int limits does not overflow before
    // rtClampRect gets it. A negative g can cross the corners: 0..10 with g = -8 gives 8 and 2,
    // which min and max turn into 2..8.
    const int64_t x1 = int64_t(b.x1) - g, x2 = int64_t(b.x2) + g;
    const int64_t y1 = int64_t(b.y1) - g, y2 = int64_t(b.y2) + g;
    return rtClampRect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

// The reach of pending shapes: what a shape can still act on beyond its box.
int64_t clipPendingHalo(const rtTech& tech)
{
    int64_t h = 0;
    for (const rtLayer& l : tech.m_layers) {
        const int64_t m = l.m_width >= 1 ? l.m_minArea / l.m_width : 0;
        const int64_t s = std::max<int64_t>({l.m_spacing, l.maxSpacing(), int64_t(l.m_eolSpace) + l.m_eolWithin});
        h = std::max(h, m + s + 2 * int64_t(l.m_pitch));
    }
    return h;
}

// Adds one pending metal shape to the net's record and, so that the other
// nets see it, to the nearby objects of its layer.
void clipAddPendingShape(rtCheckSnapshot& snap, rtCheckNetMetal& rec, cdb::cellView* view, size_t layers,
                     const rtGridShapes::Metal& m)
{
    if (m.layer < 0 || size_t(m.layer) >= layers)
        return;
    // The record may come with fewer lists than there are layers; it is grown so that the index
    // below is in range.
    if (rec.routed.size() < layers)
        rec.routed.resize(layers);
    rec.routed[size_t(m.layer)].push_back(m.box);
    // The net's own record already has the shape here; without a nearby list for the layer, just
    // the view of the other nets goes without it.
    if (size_t(m.layer) >= snap.near.size())
        return;
    // The shape stands as a group of its own: box, rects and groupRects hold the same single
    // rectangle. Both net fields name the rerouted net, so markers against it can be traced to
    // that net.
    rtCheckObj o;
    o.kind = 1;
    o.top = true;
    o.net = rec.net;
    o.reportNet = rec.net;
    o.holder = view;
    o.box = m.box;
    o.rects = {m.box};
    o.groupRects = o.rects;
    snap.near[size_t(m.layer)].push_back(std::move(o));
}

// Adds one pending cut to the net's record and to the nearby cuts.
void clipAddPendingCut(rtCheckSnapshot& snap, rtCheckNetMetal& rec, cdb::cellView* view, int cut,
                       const cdb::Rect& box)
{
    // Unlike the metal lists, the cut lists are not grown: a cut index the record has no list for
    // is dropped, for the net and for its neighbours alike.
    if (cut < 0 || size_t(cut) >= rec.cuts.size())
        return;
    rec.cuts[size_t(cut)].push_back(box);
    if (size_t(cut) < snap.nearCuts.size())
        snap.nearCuts[size_t(cut)].push_back(rtCheckObj::newMetal(rec.net, view, box));
}

} // namespace

// The weighted counts of the design check and of the snapshot check can be compared because both
// add up these weights. With shortWeight 20, one marker of type 3, one of type 4 and one of type 1
// count 20 + 10 + 1 = 31.
int rtDetailRouter::markerWeight(const rtMarker& m) const
{
    if (m.type == 3)
        return m_options.shortWeight;
    if (m.type == 4)
        return 10;
    return 1;
}

// Checks the listed nets on the design itself and returns the weighted count of the markers that
// overlap the box; out, when given, receives just those markers. It takes no DbRead of its own, so
// the caller must keep the design from being written meanwhile; the clip queue calls it while its
// finishing thread holds the exclusive side.
int rtDetailRouter::clipMarkers(const cdb::Rect& box, const std::vector<size_t>& nets, std::vector<rtMarker>* out) const
{
    if (out)
        out->clear();
    std::vector<cdb::net*> list;
    for (size_t i : nets)
        if (i < m_nets.size())
            list.push_back(m_nets[i].net);
    const ClipRules r = clipRulesOf(*m_tech, m_options);
    const ClipCheckTimes before;
    std::vector<rtMarker> found;
    checkRules(m_view, *m_tech, r.minArea, r.endOfLine, r.spacingTable, found, m_options.routeSpecialNets, list,
               nullptr, &box, 1, m_options.checkWideMetal, r.shortsSpacing, m_options.checkOwnEnds ? 2 : 0, nullptr,
               pinIndex());
    double grew[7];
    before.growth(grew);
    // A thread with a record of its own, such as a queue worker, adds its times there; others add
    // to the router's record, which needs the cast because this method is const.
    rtDetailStats& s = t_Stats ? *t_Stats : const_cast<rtDetailStats&>(m_stats);
    for (int k = 0; k < 7; ++k)
        s.clipCounters.clipCheckSeconds[k] += grew[k];
    // Added up unsigned, so that a huge total wraps instead of running into signed overflow.
    uint32_t sum = 0;
    for (const rtMarker& m : found)
        if (rtOverlapsOpen(m.box, box)) {
            sum += uint32_t(markerWeight(m));
            if (out)
                out->push_back(m);
        }
    return int(sum);
}

// Appends to out the router's nets that have objects in the area and are not among the given ones.
// out is not cleared: callers put their own nets in first, and clipSnapMarkers and clipViewMarkers
// pair the first entries of snap.metal with those nets by index, so neighbours have to come behind
// them. The callers here hold a DbRead around the call.
void rtDetailRouter::netsWithMetalIn(const cdb::Rect& area, const std::vector<cdb::net*>& given,
                                     std::vector<cdb::net*>& out) const
{
    if (!m_view)
        return;
    // Starting from the given nets keeps them from being added again, and also keeps a net found
    // on several layers down to one entry.
    std::unordered_set<const cdb::net*> seen(given.begin(), given.end());
    std::vector<short> numbers;
    for (const rtLayer& l : m_tech->m_layers)
        numbers.push_back(l.m_num);
    // Via instances are searched under a layer number of their own; without it a net that is in
    // the area just through a via would be missed.
    numbers.push_back(cdb::cellView::viaInstLayer);
    dbObjList<cdb::dbObj> found;
    for (short number : numbers) {
        if (number < 0)
            continue;
        found.clear();
        m_view->dbGetOverlaps(found, area, number, false, false, false);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            // The insert stands last in the condition: it both records the net and tells whether
            // it is new, and nets the router does not hold never enter the set.
            cdb::net* n = obj->getNet();
            if (!n || !m_netIndex.count(n) || !seen.insert(n).second)
                continue;
            out.push_back(n);
        }
    }
}

// Takes a snapshot of the job's own nets over the job's box, without asking for the nets around it
// and without adding pending shapes.
void rtDetailRouter::clipNetSnapshot(const ClipJob& job, rtCheckSnapshot& snap) const
{
    std::vector<cdb::net*> nets;
    for (size_t i : job.nets)
        if (i < m_nets.size())
            nets.push_back(m_nets[i].net);
    const ClipRules r = clipRulesOf(*m_tech, m_options);
    // Taken after the net list and the flags are built, so the design is held just for the
    // snapshot itself.
    DbRead lock;
    rtCheckSnapshotTake(m_view, *m_tech, r.minArea, r.endOfLine, r.spacingTable, m_options.routeSpecialNets, nets,
                        job.box, r.shortsSpacing, snap, pinIndex());
}

// Takes a snapshot around the job under the read lock, lets the lock go, and leaves the check to
// clipSnapMarkers, which puts the job's current routing in place of what the design holds. The
// returned count covers job.box, while out can reach over the wider area. checkedNets is written
// in the neighbour mode alone; otherwise the caller's list stays as it was.
int rtDetailRouter::clipWorkerMarkers(const ClipJob& job, const ObjSet& ignored, std::vector<rtMarker>* out,
                                      std::vector<const cdb::net*>* checkedNets) const
{
    if (out)
        out->clear();
    std::vector<cdb::net*> nets;
    for (size_t i : job.nets)
        if (i < m_nets.size())
            nets.push_back(m_nets[i].net);
    const ClipRules r = clipRulesOf(*m_tech, m_options);
    const bool neighbours = m_options.snapshotChecks && m_options.storeCheckMode != 2;
    cdb::Rect area = job.box;
    if (neighbours) {
        // The three maxima are taken separately, so they may come from different layers; that can
        // make the area wider, not narrower. With L = 100, S = 20 and P = 30 the box grows by 100
        // + 20 + 90 = 210 plus the zone margin, and a negative margin stands for two pitches,
        // which gives 270.
        int64_t L = 0, S = 0, P = 0;
        for (const rtLayer& l : m_tech->m_layers) {
            L = std::max<int64_t>(L, l.m_width < 2 ? 1 : std::max<int64_t>(0, l.m_minArea / l.m_width));
            S = std::max<int64_t>(S, l.maxSpacing());
            P = std::max<int64_t>(P, l.m_pitch);
        }
        area = clipGrownBox(job.box, L + S + 3 * P + (job.zoneMargin >= 0 ? job.zoneMargin : 2 * P));
    }
    rtCheckSnapshot snap;
    {
        DbRead lock;
        if (neighbours) {
            // The given list is passed as a copy because nets itself grows during the call; the
            // job's nets stay in front.
            netsWithMetalIn(area, std::vector<cdb::net*>(nets), nets);
            if (checkedNets)
                checkedNets->assign(nets.begin(), nets.end());
        }
        rtCheckSnapshotTake(m_view, *m_tech, r.minArea, r.endOfLine, r.spacingTable, m_options.routeSpecialNets,
                            nets, area, r.shortsSpacing, snap, pinIndex());
    }
    // The read lock has ended with the block above; -1 checks all nets of the job.
    return clipSnapMarkers(job, ignored, snap, area, -1, out);
}

// Checks the snapshot as if the job's routing were in the design: removed objects are taken out,
// each job net's metal is rebuilt from its state, pending paths are added for the net and its
// neighbours, and then the rules run. The snapshot is changed in place and the added nearby shapes
// stay in it, so a second call on the same one would hold them twice. A netChoice of 0 or more
// limits the check to that one net of the job.
int rtDetailRouter::clipSnapMarkers(const ClipJob& job, const ObjSet& ignored, rtCheckSnapshot& snap,
                                    const cdb::Rect& area, int netChoice, std::vector<rtMarker>* out) const
{
    if (out)
        out->clear();
    // Private states run parallel to job.nets and are indexed by i itself; without them the
    // router's shared states are reached through the net index, which is why the range tests
    // against m_nets apply in that case alone.
    auto stateOf = [&](size_t i) -> const NetState& {
        return job.privateStates.empty() ? m_nets[job.nets[i]] : job.privateStates[i];
    };
    const size_t count = job.privateStates.empty() ? job.nets.size() : std::min(job.nets.size(), job.privateStates.size());
    // Objects with a deferred delete are still in the design and so in the snapshot; left there, a
    // net's old wires would be checked against its new ones and against the neighbours.
    ObjSet ignore(ignored);
    for (size_t i = 0; i < count; ++i) {
        if (job.privateStates.empty() && job.nets[i] >= m_nets.size())
            continue;
        for (const cdb::dbObj* o : stateOf(i).deferredDeletes)
            ignore.insert(o);
    }
    for (auto* lists : {&snap.near, &snap.nearCuts})
        for (auto& list : *lists)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const rtCheckObj& o) { return o.kind == 1 && o.object && ignore.count(o.object); }),
                       list.end());

    // A pending shape outside the area can still break a rule inside it, so shapes are collected
    // from the area grown by the halo.
    const cdb::Rect B = clipGrownBox(area, clipPendingHalo(*m_tech));
    const size_t layers = m_tech->m_layers.size();
    std::vector<cdb::Rect> rects;
    rtGridShapes pending;
    for (size_t i = 0; i < count && i < snap.metal.size(); ++i) {
        rtCheckNetMetal& rec = snap.metal[i];
        if (rec.skip || (job.privateStates.empty() && job.nets[i] >= m_nets.size()))
            continue;
        // The snapshot holds the net as the design has it; it is emptied first, so that the metal
        // gathered below replaces the old routing instead of joining it.
        for (auto& l : rec.routed)
            l.clear();
        rec.routed.resize(std::max(rec.routed.size(), layers));
        for (auto& l : rec.cuts)
            l.clear();
        // With one net chosen, the job's other nets are left emptied and marked to skip, and their
        // pending shapes are not added either.
        if (netChoice >= 0 && size_t(netChoice) != i) {
            rec.skip = true;
            continue;
        }
        const NetState& ns = stateOf(i);
        // Pieces still to be committed give nothing here; the net's path shapes come from
        // pathShapes below.
        for (const Piece& p : ns.pieces) {
            if (p.commitPending)
                continue;
            for (const cdb::dbObj* obj : p.objects) {
                // Ignored objects drop out before their box is read.
                if (!obj || ignore.count(obj))
                    continue;
                if (!rtOverlapsOpen(obj->bBox(), B))
                    continue;
                for (size_t j = 0; j < layers; ++j) {
                    objRects(obj, cdb::transform(), *m_tech, int(j), rects);
                    rec.routed[j].insert(rec.routed[j].end(), rects.begin(), rects.end());
                }
                for (size_t c = 0; c < rec.cuts.size(); ++c) {
                    checkCutRects(obj, cdb::transform(), *m_tech, c, rects);
                    rec.cuts[c].insert(rec.cuts[c].end(), rects.begin(), rects.end());
                }
            }
        }
        // Started afresh for each net, so that one net's shapes do not end up under the next net's
        // name.
        pending = rtGridShapes();
        pathShapes(ns, 0, B, pending, true);
        for (const rtGridShapes::Metal& m : pending.metal)
            clipAddPendingShape(snap, rec, m_view, layers, m);
        for (const auto& [cut, box] : pending.cuts)
            clipAddPendingCut(snap, rec, m_view, cut, box);
    }

    std::vector<rtMarker> found;
    rtCheckRules(snap, *m_tech, found, 1, m_options.checkWideMetal, m_options.checkOwnEnds ? 2 : 0);

    std::unordered_set<const cdb::net*> checked;
    for (size_t i = 0; i < count; ++i)
        if ((netChoice < 0 || size_t(netChoice) == i) && (!job.privateStates.empty() || job.nets[i] < m_nets.size()))
            checked.insert(stateOf(i).net);
    uint32_t sum = 0;
    // The sum and the list follow different rules. The sum takes markers that involve a checked
    // net and overlap the job's box. The list takes those over the whole area, and with
    // snapshotChecks and no single net chosen also markers between other nets, so it can hold
    // markers the sum leaves out.
    for (rtMarker& m : found) {
        const bool involves
            = std::any_of(m.nets.begin(), m.nets.end(), [&](const cdb::net* n) { return n && checked.count(n); });
        if (involves && rtOverlapsOpen(m.box, job.box))
            sum += uint32_t(markerWeight(m));
        if (out && rtOverlapsOpen(m.box, area) && (involves || (netChoice < 0 && m_options.snapshotChecks)))
            out->push_back(m);
    }
    return int(sum);
}

// Checks the design for the given nets and the others with metal in the area, and returns the
// markers there. The DbRead lasts to the end, so the net list and the check see the same design.
void rtDetailRouter::clipAreaMarkers(const cdb::Rect& area, const std::vector<cdb::net*>& nets,
                                     std::vector<rtMarker>& out, std::vector<cdb::net*>* checkedNets)
{
    out.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const ClipCheckTimes before;
    std::vector<cdb::net*> list(nets);
    DbRead lock;
    netsWithMetalIn(area, nets, list);
    const double netSeconds = clipSecondsSince(t0);
    if (checkedNets)
        *checkedNets = list;
    const ClipRules r = clipRulesOf(*m_tech, m_options);
    std::vector<rtMarker> found;
    checkRules(m_view, *m_tech, r.minArea, r.endOfLine, r.spacingTable, found, m_options.routeSpecialNets, list,
               nullptr, &area, 1, m_options.checkWideMetal, r.shortsSpacing, m_options.checkOwnEnds ? 2 : 0, nullptr,
               pinIndex());
    for (rtMarker& m : found)
        if (rtOverlapsOpen(m.box, area))
            out.push_back(std::move(m));
    if (m_options.threadsReport) {
        double grew[7];
        before.growth(grew);
        const double all = clipSecondsSince(t0);
        // Taken while the DbRead is still held; code that holds m_mutex must therefore not wait
        // for the design lock.
        std::lock_guard<std::mutex> g(m_mutex);
        PassState& p = m_passState;
        p.areaChecks += 1;
        p.areaNets += int64_t(list.size());
        p.areaHalfPerimeters += double(int64_t(area.x2) - area.x1 + int64_t(area.y2) - area.y1) / 2.0;
        // Slot 0 is the whole call and slot 1 the search for nets, both with the wait for the read
        // lock in them since t0 is taken before it; slots 2 to 8 are the seven check timers.
        p.areaSeconds[0] += all;
        p.areaSeconds[1] += netSeconds;
        for (int k = 0; k < 7; ++k)
            p.areaSeconds[2 + k] += grew[k];
    }
}

// Checks the area with the paths of the given states laid over the design. Unlike clipSnapMarkers
// it keeps the metal the snapshot recorded and adds just the paths from firstNew[i] on; a state
// without an entry there has its paths taken from 0.
void rtDetailRouter::clipViewMarkers(const std::vector<const NetState*>& states, const std::vector<size_t>& firstNew,
                                     const cdb::Rect& area, std::vector<rtMarker>& out,
                                     std::vector<cdb::net*>* checkedNets) const
{
    out.clear();
    std::vector<cdb::net*> nets;
    // A null state still takes a slot, so that state i and snap.metal[i] go on meaning the same
    // net.
    for (const NetState* s : states)
        nets.push_back(s ? s->net : nullptr);
    {
        DbRead lock;
        netsWithMetalIn(area, std::vector<cdb::net*>(nets), nets);
    }
    if (checkedNets)
        *checkedNets = nets;
    const ClipRules r = clipRulesOf(*m_tech, m_options);
    const cdb::Rect B = clipGrownBox(area, clipPendingHalo(*m_tech));
    rtCheckSnapshot snap;
    {
        DbRead lock;
        rtCheckSnapshotTake(m_view, *m_tech, r.minArea, r.endOfLine, r.spacingTable, m_options.routeSpecialNets,
                            nets, area, r.shortsSpacing, snap, pinIndex());
    }
    const size_t layers = m_tech->m_layers.size();
    rtGridShapes pending;
    for (size_t i = 0; i < states.size() && i < snap.metal.size(); ++i) {
        if (!states[i] || snap.metal[i].skip)
            continue;
        pending = rtGridShapes();
        pathShapes(*states[i], i < firstNew.size() ? firstNew[i] : 0, B, pending, true);
        for (const rtGridShapes::Metal& m : pending.metal)
            clipAddPendingShape(snap, snap.metal[i], m_view, layers, m);
        for (const auto& [cut, box] : pending.cuts)
            clipAddPendingCut(snap, snap.metal[i], m_view, cut, box);
    }
    std::vector<rtMarker> found;
    rtCheckRules(snap, *m_tech, found, 1, m_options.checkWideMetal, m_options.checkOwnEnds ? 2 : 0);
    for (rtMarker& m : found)
        if (rtOverlapsOpen(m.box, area))
            out.push_back(std::move(m));
}

int rtDetailRouter::storeCell() const
{
    // The cell is a number of gcells wide, measured on the first gcell, or on 15 pitches of the
    // first layer when there are no edges. Edges 0 and 300 with storeCellGcells 4 give 1200;
    // without edges a pitch of 40 gives 600 * 4 = 2400. With no layers either, the clamp turns 0
    // into 1.
    int64_t base = 0;
    if (m_gcellEdges[0].size() >= 2)
        base = int64_t(m_gcellEdges[0][1]) - m_gcellEdges[0][0];
    else
        base = 15 * int64_t(m_tech->m_layers.empty() ? 0 : m_tech->m_layers[0].m_pitch);
    const int f = m_options.storeCellGcells < 2 ? 1 : m_options.storeCellGcells;
    return int(std::clamp<int64_t>(base * f, 1, INT32_MAX));
}
