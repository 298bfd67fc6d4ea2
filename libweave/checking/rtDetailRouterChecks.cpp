// The design check pass: the marker store brought up to date after a routing
// pass, by a full check, by checking only the changed nets again, or from
// the marker lists the clip workers produced; and the store's count text.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Obj.h"
#include "db_ObjList.h"
#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtNetGeometry.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

double checksNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Boxes that merely touch do not overlap: x from 0 to 10 and x from 10 to 20 share an edge, and
// the strict comparison rejects them.
bool checksOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// The nets are left out, so two markers of the same type, layer and box compare equal even when
// they name different nets. Six numbers of up to 11 characters, five blanks and the end mark need
// 72 bytes of the 96.
std::string checksKey(const rtMarker& m)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d", m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
    return buf;
}

// The lists are filled by walking hash sets, whose order can vary. Sorting by name gives the check
// the same order of nets each time.
void checksByName(std::vector<cdb::net*>& nets)
{
    std::sort(nets.begin(), nets.end(), [](const cdb::net* a, const cdb::net* b) {
        return std::strcmp(a->name(), b->name()) < 0;
    });
}

} // namespace

// Works in three steps: choose the mode and set aside the markers that stay valid, empty the
// store, then fill it with fresh markers followed by the kept ones. indexMarkers must come last,
// because it works on the finished list.
void rtDetailRouter::runChecks(bool incremental)
{
    const Options& opt = m_options;
    if (opt.status)
        opt.status("Detail route: checking the design rules");
    askProgress(true);
    const double start = checksNow();
    const rtTech& tech = *m_tech;
    const int cellSide = storeCell();

    const bool current = m_passState.storeCurrent;
    // Taking over the workers' lists wins over checking the changed nets when both are enabled.
    // Either one builds on the stored markers, so the store must be current; after a failed or
    // cancelled check, or with threads at 0, everything is checked.
    const bool workerMode = incremental && opt.snapshotChecks && opt.threads > 0 && current;
    const bool changedMode = !workerMode && incremental && opt.incrementalCheck && opt.threads > 0 && current;
    const bool whole = !workerMode && !changedMode;
    // A partial check is not allowed to stop early: its result is not tested below, and nets left
    // out would lose their old markers without getting new ones.
    const rtCheckMayStop mayStop(whole);
    // The store is about to be emptied: until this call ends well it no
    // longer matches the design, so a check that throws must not leave the
    // next incremental one trusting it.
    m_passState.storeCurrent = false;

    // V holds the nets to check again, N the same nets for quick lookup, and K the markers that
    // outlive this pass.
    std::vector<cdb::net*> V;
    std::unordered_set<const cdb::net*> N;
    std::vector<rtMarker> K;
    auto gather = [&](const std::unordered_set<size_t>& from) {
        for (size_t i : from)
            if (i < m_nets.size() && m_nets[i].net && N.insert(m_nets[i].net).second)
                V.push_back(m_nets[i].net);
    };
    // One changed net is enough to drop a marker, even if its other nets stayed as they were. The
    // new check of that net finds the violation again if it still exists. A marker without nets is
    // always kept.
    auto namesChanged = [&](const rtMarker& m) {
        return std::any_of(m.nets.begin(), m.nets.end(), [&](const cdb::net* n) { return N.count(n) > 0; });
    };
    // Needs gather to have run, as N decides what stays. The markers are moved out, so the entries
    // left in m_markers are unusable until the list is cleared below.
    auto keepUnchanged = [&]() {
        for (rtMarker& m : m_markers)
            if (!namesChanged(m))
                K.push_back(std::move(m));
    };

    if (changedMode) {
        gather(m_changedNets);
        keepUnchanged();
        checksByName(V);
    } else if (workerMode) {
        if (opt.storeRecheckWorkerNets)
            for (const StoreUpdate& u : m_storeUpdates)
                for (const cdb::net* n : u.nets) {
                    // Worker nets the router does not know have no index and are passed over.
                    auto it = m_netIndex.find(n);
                    if (it != m_netIndex.end())
                        m_recheckNets.insert(it->second);
                }
        gather(m_recheckNets);
        keepUnchanged();
        // The nets in N are checked again below. Markers naming them must leave the workers' lists
        // too, or the same violation could enter the store twice.
        for (StoreUpdate& u : m_storeUpdates)
            u.markers.erase(std::remove_if(u.markers.begin(), u.markers.end(), namesChanged), u.markers.end());
        if (opt.storeCheckMode == 2) {
            // The lists hold only boxes and nets: their markers are found
            // here, on workers that only read the design.
            prepareViewSearch();
            const std::vector<int>& xs = m_gcellEdges[0];
            // The margin is counted in widths of the first grid cell. Edges at 0 and 3000 with a
            // margin of 2 grow each box by 6000 per side; with fewer than two edges it stays 0.
            const int64_t g = opt.storeCheckMargin > 0 && xs.size() >= 2
                ? (int64_t(xs[1]) - xs[0]) * opt.storeCheckMargin
                : 0;
            // Each call changes just the update at its own index, so the threads need no lock
            // between them.
            parallelFor(m_storeUpdates.size(), [&](size_t k) {
                StoreUpdate& u = m_storeUpdates[k];
                // The grown box is written back, so storeReplace later works with the area that
                // was really checked.
                if (g > 0)
                    u.box = rtClampRect(u.box.x1 - g, u.box.y1 - g, u.box.x2 + g, u.box.y2 + g);
                std::vector<cdb::net*> nets, checked;
                for (const cdb::net* n : u.nets)
                    nets.push_back(const_cast<cdb::net*>(n));
                clipAreaMarkers(u.box, nets, u.markers, &checked);
                // The nets reported as checked replace the listed ones, for the same reason as the
                // box.
                u.nets.assign(checked.begin(), checked.end());
            });
        }
        // Testing areaChecks first also protects the divisions below. The counters restart after
        // each report, so the figures cover the time since the last one.
        if (opt.threadsReport && m_passState.areaChecks > 0) {
            const PassState& ps = m_passState;
            const double* s = ps.areaSeconds;
            rtNote("  [threads] area checks: boxes %.0f dbu a side (clips %d)\n",
                   ps.areaHalfPerimeters / double(ps.areaChecks), cellSide);
            rtNote("  [threads] area checks: %lld, %.1f nets each, s cpu: in all %.1f, finding the nets %.1f, the "
                   "shapes near %.1f (the design's queries %.1f, objects made %.1f, lists freed %.1f, outlines %.1f, "
                   "pins %.1f), each net's metal %.1f\n",
                   (long long)ps.areaChecks, double(ps.areaNets) / double(ps.areaChecks), s[0], s[1], s[2], s[3],
                   s[5], s[6], s[7], s[8], s[4]);
            m_passState.areaChecks = 0;
            m_passState.areaNets = 0;
            m_passState.areaHalfPerimeters = 0.0;
            std::fill(std::begin(m_passState.areaSeconds), std::end(m_passState.areaSeconds), 0.0);
        }
        // Taken before storeReplace changes K. The difference is formed with signed numbers
        // further down because the store can shrink.
        const size_t before = K.size();
        const size_t lists = m_storeUpdates.size();
        storeReplace(K, m_storeUpdates, cellSide);
        if (opt.profile)
            rtMsg("  [profile] marker store from the workers: %zu clips' lists, %lld markers more, %zu nets checked "
                  "again\n",
                  lists, (long long)(int64_t(K.size()) - int64_t(before)), V.size());
        // Emptied once they are merged, so that the next pass does not apply the same lists again.
        m_storeUpdates.clear();
        m_recheckNets.clear();
        checksByName(V);
    }

    // Safe to forget even if this check is cut short: the store then counts as out of date and the
    // next call checks every net.
    m_changedNets.clear();
    // A whole check that a cancel cuts short gives back the markers of the
    // last one that ended: a part of the design's would say the rest is clean.
    std::vector<rtMarker> previous;
    previous.swap(m_markers);
    m_markers.clear();
    // These ids refer to the list that was just emptied.
    for (NetState& ns : m_nets)
        ns.markerIds.clear();

    bool minArea = false, endOfLine = false, spacingTable = false;
    rtCheckKinds(tech, opt, minArea, endOfLine, spacingTable);
    // With threads at 0 the hook supplies the minimum area markers, and checkArea below turns the
    // built-in rule off so that none is found twice. That setting also rules out both partial
    // modes.
    const bool hookArea = opt.checkHook && opt.threads == 0;
    if (hookArea && minArea) {
        std::vector<rtMarker> H;
        opt.checkHook(m_view, tech, H);
        // A marker for which no net can be found is dropped here.
        for (rtMarker& m : H)
            if (hookMarkerNets(m))
                m_markers.push_back(std::move(m));
    }

    rtBuildViewIndexes(m_view, m_options.threads);

    // A setting of 0 still needs one thread, the caller.
    const int threads = std::max(1, opt.threads);
    const int ownEnds = opt.checkOwnEnds ? 2 : 0;
    const bool checkArea = minArea && !hookArea;
    size_t found = 0;
    bool stopped = false;
    if (!changedMode && !workerMode) {
        // Every net of the view, as rtCheckRules takes them, with the run's
        // pin index for the supply nets met next to each line end.
        std::vector<cdb::net*> all;
        if (m_view && m_view->netTable())
            cdb::dbNameForEach(m_view->netTable(), [&](cdb::net* n) { all.push_back(n); });
        stopped = checkRules(m_view, tech, checkArea, endOfLine, spacingTable, m_markers, opt.routeSpecialNets, all,
                             nullptr, nullptr, threads, opt.checkWideMetal, opt.checkShortsAndSpacing, ownEnds, nullptr,
                             pinIndex());
    } else {
        // The kept markers can be all there is, when no net needs a new check. V is passed twice:
        // as the nets to check and as the set that decides which side reports a fault between
        // neighbours.
        if (!V.empty()) {
            const size_t before = m_markers.size();
            checkRules(m_view, tech, checkArea, endOfLine, spacingTable, m_markers, opt.routeSpecialNets, V, &V,
                       nullptr, threads, opt.checkWideMetal, opt.checkShortsAndSpacing, ownEnds, nullptr, pinIndex());
            found = m_markers.size() - before;
        }
        const size_t keptCount = K.size();
        for (rtMarker& m : K)
            m_markers.push_back(std::move(m));
        // A diagnostic that runs a full check beside the partial one and reports the differences
        // without altering the store. Its time is counted in checkSeconds as well.
        if (std::getenv("ZEVOZEDAR_DR_MARKERCOMPARE")) {
            std::vector<rtMarker> full;
            rtCheckRules(m_view, tech, checkArea, endOfLine, spacingTable, full, opt.routeSpecialNets, nullptr,
                         nullptr, threads, opt.checkWideMetal, opt.checkShortsAndSpacing, ownEnds);
            std::vector<std::string> a, b, onlyA, onlyB;
            for (const rtMarker& m : m_markers)
                a.push_back(checksKey(m));
            for (const rtMarker& m : full)
                b.push_back(checksKey(m));
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            // Both lists must be sorted for this. Repeats count: a key that is twice in the store
            // and once in the full check is reported once as store only.
            std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
            std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
            rtNote("MARKERCOMPARE: %zu nets checked again, %zu found, %zu kept; store %zu, full %zu; only in the "
                   "store %zu, only in the full check %zu\n",
                   V.size(), found, keptCount, a.size(), b.size(), onlyA.size(), onlyB.size());
            for (size_t i = 0; i < onlyA.size() && i < 5; ++i)
                rtNote("  store only: %s\n", onlyA[i].c_str());
            for (size_t i = 0; i < onlyB.size() && i < 5; ++i)
                rtNote("  full only: %s\n", onlyB[i].c_str());
        }
    }

    // Those markers no longer match the design.
    // A cancel that lands once every net was checked cuts nothing.
    const bool cut = whole && stopped;
    // The swap puts the earlier markers back, and the partial ones, including any from the hook,
    // go away with previous.
    if (cut)
        m_markers.swap(previous);
    // After a cut the restored markers may not fit the present design, so the next pass may not
    // build on them.
    m_passState.storeCurrent = !cut;
    if (const char* v = std::getenv("ZEVOZEDAR_DR_SHOWSHORTS"))
        rtCheckShowShorts(*this, std::atoi(v));
    if (const char* v = std::getenv("ZEVOZEDAR_DR_AREADUMP"))
        rtCheckAreaDump(*this, std::atoi(v));
    indexMarkers();
    m_stats.checkSeconds += checksNow() - start;
}

// Names the nets of a marker from the hook by looking up the metal under its box. False means that
// it cannot be tied to a net, and runChecks then discards it.
bool rtDetailRouter::hookMarkerNets(rtMarker& m) const
{
    // Nets the hook has already given are taken as they are.
    if (!m.nets.empty())
        return true;
    const rtTech& tech = *m_tech;
    if (m.layer < 0 || size_t(m.layer) >= tech.m_layers.size() || !m_view)
        return false;
    dbObjList<cdb::dbObj> found;
    std::vector<cdb::Rect> rects;
    // Metal on the layer comes from shapes with its number and from via instances, hence two
    // searches.
    for (const short number : {tech.m_layers[size_t(m.layer)].m_num, short(4093)}) {
        found.clear();
        m_view->dbGetOverlaps(found, m.box, number, false, false, false);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            cdb::net* n = obj->getNet();
            // Only nets the router handles are named, and each just once, however many of its
            // shapes are found.
            if (!n || !m_netIndex.count(n) || std::find(m.nets.begin(), m.nets.end(), n) != m.nets.end())
                continue;
            // A hit may come from another part of the object, such as a via's metal on a different
            // layer. Its rectangles on the marker's own layer decide, and touching the box is not
            // enough.
            objRects(obj, cdb::transform(), tech, m.layer, rects);
            if (std::any_of(rects.begin(), rects.end(), [&](const cdb::Rect& r) { return checksOverlap(r, m.box); }))
                m.nets.push_back(n);
        }
    }
    return !m.nets.empty();
}

std::string rtDetailRouter::markerSummary() const
{
    const Options& opt = m_options;
    bool minArea = false, endOfLine = false, spacingTable = false;
    rtCheckKinds(*m_tech, opt, minArea, endOfLine, spacingTable);
    // The numbers come from the statistics and not from the marker list, so the text is as recent
    // as those are.
    const int* k = m_stats.markersByKind;
    const int total = m_stats.markerTotal;
    char buf[200];
    // With no rule switched on the text stays empty.
    buf[0] = 0;
    // Counts of 2, 3, 1, 4 and 2 give "; 12 violations (2 minimum area, 3 end of line, 1 spacing
    // table, 4 shorts, 2 spacing)" when the total is 12. The leading semicolon lets the text
    // follow other words.
    if (opt.checkShortsAndSpacing)
        std::snprintf(buf, sizeof buf, "; %d violations (%d minimum area, %d end of line, %d spacing table, %d shorts, "
                      "%d spacing)", total, k[0], k[1], k[2], k[3], k[4]);
    else if (minArea || endOfLine || spacingTable) {
        // The spacing table is mentioned only when it is both in use and checked, so a reader does
        // not take a zero for a rule that was never tested.
        if (opt.spacingTables && opt.checkTables)
            std::snprintf(buf, sizeof buf, "; %d violations (%d minimum area, %d end of line, %d spacing table)",
                          total, k[0], k[1], k[2]);
        else
            std::snprintf(buf, sizeof buf, "; %d violations (%d minimum area, %d end of line)", total, k[0], k[1]);
    }
    return buf;
}
