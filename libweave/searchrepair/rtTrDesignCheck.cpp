// The search-and-repair passes' measure of the design: the rule check over
// the whole design or around the changed areas, the opens of every (or every
// changed) net by connectivity of its metal, the nets' via and wire counts,
// and one summary line.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtTrClip.h"
#include "rtTrDesignCheck.h"
#include "rtUtils.h"

namespace {

// The comparisons are strict, so boxes that only touch do not overlap: for 0..10 and 10..20 the
// test is 10 < 10, which fails.
bool dcOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return std::max(a.x1, b.x1) < std::min(a.x2, b.x2) && std::max(a.y1, b.y1) < std::min(a.y2, b.y2);
}

cdb::Rect dcGrow(const cdb::Rect& r, int64_t g)
{
    // Swapped corners are put in order first, and the sums are made in 64 bits so that growing a
    // box near the integer limits does not wrap before rtClampRect.
    const int64_t x1 = std::min(r.x1, r.x2), x2 = std::max(r.x1, r.x2);
    const int64_t y1 = std::min(r.y1, r.y2), y2 = std::max(r.y1, r.y2);
    return rtClampRect(x1 - g, y1 - g, x2 + g, y2 + g);
}

bool dcSameMarker(const rtMarker& a, const rtMarker& b)
{
    return a.type == b.type && a.layer == b.layer && a.box == b.box && a.nets == b.nets;
}

// One net's result, kept per net state so that the merge runs in net order
// whatever the threads did.
struct DcNetOut {
    // gap holds a usable box only when hasGap is set; description is filled only when the open
    // nets are to be shown.
    bool open = false;
    bool hasGap = false;
    cdb::Rect gap;
    std::string description;
};

bool dcNameListed(const char* list, const char* name)
{
    if (!list || !name)
        return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; *p;) {
        const char* comma = std::strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : std::strlen(p);
        // Lengths are compared before the characters, so a name that is merely the beginning of a
        // listed word does not match.
        if (len == n && std::strncmp(p, name, n) == 0)
            return true;
        if (!comma)
            break;
        p = comma + 1;
    }
    return false;
}

} // namespace

int64_t trCheckHalo(const rtTech& tech)
{
    int64_t halo = 0;
    for (const rtLayer& l : tech.m_layers) {
        // A layer without a width adds no area term, which also avoids dividing by zero.
        const int64_t area = l.m_width > 0 ? l.m_minArea / l.m_width : 0;
        const int64_t space = std::max<int64_t>(
            {int64_t(l.m_eolSpace) + l.m_eolWithin, int64_t(l.maxSpacing()), int64_t(l.m_spacing)});
        halo = std::max(halo, area + space + 2 * int64_t(l.m_pitch));
    }
    return halo;
}

// Appends the shapes of the net's pins to elems, one group per pin, numbered from 0 without holes.
// trOpenCheck relies on this, as it takes every group below the pin count for a pin. The count
// restarts at 0 while elems is not cleared, so callers pass an empty list.
void trNetPinElems(const rtTech& tech, const cdb::net* net, std::vector<rtTrElem>& elems, int& groups)
{
    groups = 0;
    if (!net)
        return;
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!ip || !ip->isResolved() || !ip->masterPin() || !ip->getInst())
                continue;
            // Specially connected pins of a special net are not counted as pins to be joined.
            if ((ip->m_flags & cdb::instPin::specialBit) && net->isSpecial())
                continue;
            const cdb::pin* term = ip->masterPin();
            if (!term->ports())
                continue;
            // Placed as the checker and the pin access place it: the whole
            // placement, magnification included.
            const cdb::transform place = rtCheckOwn::placementOf(ip->getInst());
            bool any = false;
            for (const cdb::shape* s : *term->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z < 0)
                    continue;
                elems.push_back({z, rtPlaceRect(s->bBox(), place), groups});
                any = true;
            }
            // The number advances only when the pin gave at least one shape on a known layer; a
            // pin without one would otherwise count as a group that nothing can reach.
            if (any)
                ++groups;
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins()) {
            if (!p || !p->ports())
                continue;
            bool any = false;
            for (const cdb::shape* s : *p->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                if (z < 0)
                    continue;
                // The net's own pins are taken where they lie, with no placement applied, unlike
                // the instance pins above.
                elems.push_back({z, s->bBox(), groups});
                any = true;
            }
            if (any)
                ++groups;
        }
}

// Joins groups whose boxes meet on a layer, by union-find, and reports the net open if its pin
// groups end in more than one part. Every group in elems must be below the larger of groupCount
// and pinGroups. An open result's roots follow elems as sorted here, not as passed in.
rtTrOpenResult trOpenCheck(std::vector<rtTrElem>& elems, int pinGroups, int groupCount,
                           const std::vector<std::pair<int, cdb::Point>>& terminals)
{
    rtTrOpenResult res;
    // With fewer than two pins there is nothing to connect, whatever loose wires exist.
    if (pinGroups < 2)
        return res;
    std::stable_sort(elems.begin(), elems.end(),
                     [](const rtTrElem& a, const rtTrElem& b) { return a.box.x1 < b.box.x1; });
    std::vector<int> parent(size_t(std::max(groupCount, pinGroups)));
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int g) {
        int r = g;
        while (parent[size_t(r)] != r)
            r = parent[size_t(r)];
        // Points every group on the way straight at the root, which keeps later lookups short.
        while (parent[size_t(g)] != r) {
            const int next = parent[size_t(g)];
            parent[size_t(g)] = r;
            g = next;
        }
        return r;
    };
    for (size_t i = 0; i < elems.size(); ++i) {
        const rtTrElem& e = elems[i];
        // As elems are sorted by x1, the first box starting beyond e's right edge ends the inner
        // loop. Touching counts as connected here: 0..10 and 10..20 on one layer join.
        for (size_t j = i + 1; j < elems.size() && elems[j].box.x1 <= e.box.x2; ++j) {
            const rtTrElem& f = elems[j];
            // Boxes on different layers never join directly; the link between layers is a group
            // with boxes on several of them, such as a via.
            if (e.layer != f.layer || f.box.y1 > e.box.y2 || e.box.y1 > f.box.y2)
                continue;
            const int a = find(e.group), b = find(f.group);
            if (a != b)
                parent[size_t(a)] = b;
        }
    }
    const int root0 = find(0);
    bool open = false;
    // Only pin groups decide, so a stray wire that reaches no pin does not make the net open.
    for (int g = 1; g < pinGroups && !open; ++g)
        open = find(g) != root0;
    if (!open)
        return res;
    res.open = true;
    // The main part holds the most pin groups; on a tie the one with the
    // lowest pin group.
    std::vector<int> count(parent.size(), 0), lowest(parent.size(), -1);
    for (int g = 0; g < pinGroups; ++g) {
        const int r = find(g);
        if (count[size_t(r)]++ == 0)
            lowest[size_t(r)] = g;
    }
    int main = root0;
    for (int g = 0; g < pinGroups; ++g) {
        const int r = find(g);
        if (count[size_t(r)] > count[size_t(main)]
            || (count[size_t(r)] == count[size_t(main)] && lowest[size_t(r)] < lowest[size_t(main)]))
            main = r;
    }
    // For example, with five pins in parts {0,1} and {2,3,4} the second part is the main one and 5
    // - 3 = 2 pins failed.
    res.failedPins = pinGroups - count[size_t(main)];
    for (size_t t = 0; t < terminals.size(); ++t) {
        const auto& [z, p] = terminals[t];
        // A terminal belongs to the first pin box on its layer that contains its point, edges
        // included. One that lies in no pin box is not reported.
        for (const rtTrElem& e : elems)
            if (e.group < pinGroups && e.layer == z && p.x >= e.box.x1 && p.x <= e.box.x2 && p.y >= e.box.y1
                && p.y <= e.box.y2) {
                if (find(e.group) != main)
                    res.failedTerminals.push_back(t);
                break;
            }
    }
    // The closest pair between pin group 0's part and another pin part.
    std::vector<uint8_t> pinRoot(parent.size(), 0);
    // Marks parts that hold a pin, so that the gap search passes over floating metal.
    for (int g = 0; g < pinGroups; ++g)
        pinRoot[size_t(find(g))] = 1;
    int64_t best = -1;
    for (const rtTrElem& e : elems) {
        if (find(e.group) != root0)
            continue;
        for (const rtTrElem& f : elems) {
            const int rf = find(f.group);
            if (rf == root0 || !pinRoot[size_t(rf)])
                continue;
            // An axis on which the boxes overlap adds 0. With x 0..10 against 30..40 and
            // overlapping y, the distance is 20 + 0. Layers are not compared, so metal on two
            // layers can be 0 apart.
            const int64_t gx = std::max<int64_t>(0, int64_t(std::max(e.box.x1, f.box.x1)) - std::min(e.box.x2, f.box.x2));
            const int64_t gy = std::max<int64_t>(0, int64_t(std::max(e.box.y1, f.box.y1)) - std::min(e.box.y2, f.box.y2));
            if (best < 0 || gx + gy < best) {
                best = gx + gy;
                // The gap is the box around both shapes, not just the space between them: 0..40 in
                // x for that pair.
                res.gap = cdb::Rect(std::min(e.box.x1, f.box.x1), std::min(e.box.y1, f.box.y1),
                                    std::max(e.box.x2, f.box.x2), std::max(e.box.y2, f.box.y2));
                res.hasGap = true;
            }
        }
    }
    res.roots.resize(elems.size());
    for (size_t i = 0; i < elems.size(); ++i)
        res.roots[i] = find(elems[i].group);
    return res;
}

// Runs the rule check and then the open check, leaving markers, open nets, gaps and per-net counts
// in the members, and returns the marker count. Given both areas and nets it updates the previous
// results only there; with either one null it checks the whole design.
size_t rtDetailRouter::trDesignCheck(const char* label, const std::vector<cdb::Rect>* areas,
                                     const std::unordered_set<const cdb::net*>* nets)
{
    const auto t0 = std::chrono::steady_clock::now();
    const rtTech& tech = *m_tech;
    const Options& o = m_options;
    // A rule that no layer defines is switched off for the whole check.
    bool minArea = false, endOfLine = false, table = false;
    for (const rtLayer& l : tech.m_layers) {
        minArea = minArea || l.m_minArea > 0;
        endOfLine = endOfLine || l.m_eolSpace > 0;
        table = table || !l.m_tableWidths.empty();
    }
    table = table && o.spacingTables && o.checkTables;
    const bool incremental = areas && nets;
    const int ownEnds = o.checkOwnEnds ? 2 : 0;
    // Objects the clips' commits queued in the indexes are built in: each
    // window query of the check would test every one of them.
    rtBuildViewIndexes(m_view, m_options.threads);
    prepareViewSearch();

    std::vector<rtMarker> markers;
    if (!incremental) {
        // A whole check may end early on a cancel, which skips the passes
        // its markers would pick clips for; a part of the design's markers
        // would say the rest is clean, so the last finished check's stay.
        const rtCheckMayStop mayStop(true);
        if (rtCheckRules(m_view, tech, minArea, endOfLine, table, markers, o.routeSpecialNets, nullptr, nullptr,
                         o.threads >= 2 ? o.threads : 1, o.checkWideMetal, o.checkShortsAndSpacing, ownEnds))
            markers = m_trMarkers;
    } else {
        const int64_t halo = trCheckHalo(tech);
        std::vector<cdb::Rect> grown;
        grown.reserve(areas->size());
        for (const cdb::Rect& a : *areas)
            grown.push_back(dcGrow(a, halo + 2500));
        // Old markers touching a rechecked area are dropped, since the recheck reports them again
        // if they still hold; the others are carried over.
        for (const rtMarker& m : m_trMarkers) {
            bool near = false;
            for (const cdb::Rect& g : grown)
                if (dcOverlap(m.box, g)) {
                    near = true;
                    break;
                }
            if (!near)
                markers.push_back(m);
        }
        const std::vector<short> layers = trLayerList(tech);
        std::vector<std::vector<rtMarker>> perArea(grown.size());
        // Each worker writes only to perArea[i], so the results need no lock.
        parallelFor(grown.size(), [&](size_t i) {
            std::vector<cdb::net*> areaNets;
            std::unordered_set<const cdb::net*> seen;
            for (short num : layers) {
                dbObjList<cdb::dbObj> found;
                m_view->dbGetOverlaps(found, grown[i], num, false, false, false);
                for (cdb::dbObj* obj : found)
                    if (trRoutingObject(obj, nullptr) && seen.insert(obj->getNet()).second)
                        areaNets.push_back(obj->getNet());
                found.clear();
            }
            if (areaNets.empty())
                return;
            // The check sees a further halo beyond the grown area, so that shapes just outside
            // take part. Markers are then kept by the same overlap test that dropped the old ones;
            // a looser test would bring back markers already carried over.
            const cdb::Rect area = dcGrow(grown[i], halo);
            std::vector<rtMarker> found;
            rtCheckRules(m_view, tech, minArea, endOfLine, table, found, o.routeSpecialNets, &areaNets, &area, 1,
                         o.checkWideMetal, o.checkShortsAndSpacing, ownEnds);
            for (rtMarker& m : found)
                if (dcOverlap(m.box, grown[i]))
                    perArea[i].push_back(std::move(m));
        });
        const size_t kept = markers.size();
        for (std::vector<rtMarker>& list : perArea)
            for (rtMarker& m : list) {
                bool dup = false;
                // Overlapping areas can report the same marker twice. The search starts at kept
                // because a carried-over marker overlaps no grown area and so cannot equal a new
                // one.
                for (size_t k = kept; k < markers.size() && !dup; ++k)
                    dup = dcSameMarker(markers[k], m);
                if (!dup)
                    markers.push_back(std::move(m));
            }
    }

    int byType[5] = {};
    m_trList.clear();
    for (const rtMarker& m : markers) {
        // A type outside 0 to 4 is left out of these counts but still enters m_trList and the
        // total.
        if (m.type >= 0 && m.type < 5)
            ++byType[m.type];
        m_trList.push_back(m.box);
    }
    const char* prefix = std::getenv("ZEVOZEDAR_TRPASS_MARKERS");
    const std::string fileBase = prefix ? std::string(prefix) + "." + label : std::string();
    if (prefix)
        if (FILE* f = std::fopen(fileBase.c_str(), "w")) {
            for (const rtMarker& m : markers) {
                std::fprintf(f, "%d %d %d %d %d %d", m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
                for (const cdb::net* n : m.nets)
                    std::fprintf(f, " %s", n ? n->name() : "-");
                std::fputc('\n', f);
            }
            std::fclose(f);
        }

    // Opens.
    if (!incremental) {
        m_trNets.clear();
        m_trLists.openGaps.clear();
    } else {
        // Changed nets are first taken out of the open set and the gap list; those still open are
        // put back in the merge below.
        for (const cdb::net* n : *nets)
            m_trNets.erase(n);
        auto& gaps = m_trLists.openGaps;
        gaps.erase(std::remove_if(gaps.begin(), gaps.end(), [&](const auto& g) { return nets->count(g.first) > 0; }),
                   gaps.end());
    }
    const size_t nl = tech.m_layers.size();
    std::unique_ptr<std::atomic<int64_t>[]> layerWire(new std::atomic<int64_t>[nl]);
    std::unique_ptr<std::atomic<int64_t>[]> layerSegs(new std::atomic<int64_t>[nl]);
    // The counters are set one by one because new[] on atomics need not zero them.
    for (size_t z = 0; z < nl; ++z) {
        layerWire[z] = 0;
        layerSegs[z] = 0;
    }
    std::atomic<int64_t> viaTotal{0}, wireTotal{0};
    std::atomic<int> openTotal{0};
    static const char* const showNets = std::getenv("ZEVOZEDAR_TRPASS_NET");
    const bool showOpen = std::getenv("ZEVOZEDAR_TRPASS_SHOWOPEN") != nullptr;
    std::vector<DcNetOut> outs(m_nets.size());
    // Each worker changes only its own m_nets[i] and outs[i]; the sums shared between workers are
    // atomics.
    parallelFor(m_nets.size(), [&](size_t i) {
        NetState& ns = m_nets[i];
        // Unchanged nets keep the counts of an earlier check, and the incremental totals below
        // depend on them.
        if (!ns.net || (incremental && !nets->count(ns.net)))
            return;
        std::vector<rtTrElem> elems;
        int pinGroups = 0;
        trNetPinElems(tech, ns.net, elems, pinGroups);
        // Wire groups are numbered after the pins, so that group < pinGroups tells the two apart.
        int group = pinGroups;
        int viaCount = 0;
        int64_t wire = 0;
        std::vector<std::pair<int, cdb::Rect>> metal;
        if (ns.net->shapes())
            for (const cdb::dbObj* obj : *ns.net->shapes()) {
                if (!trRoutingObject(obj, ns.net))
                    continue;
                const int type = obj->objType();
                if (type == 10)
                    ++viaCount;
                else if (type == 8) {
                    const auto* p = static_cast<const cdb::path*>(obj);
                    const int z = tech.layerIndex(obj->layer());
                    // Length is summed along the points: 0,0 to 100,0 to 100,50 adds 150 and two
                    // segments to the layer.
                    for (unsigned k = 0; k + 1 < p->nPoints(); ++k) {
                        const cdb::Point a = p->points()[k], b = p->points()[k + 1];
                        const int64_t len = std::llabs(int64_t(b.x) - a.x) + std::llabs(int64_t(b.y) - a.y);
                        wire += len;
                        if (z >= 0 && size_t(z) < nl) {
                            layerWire[size_t(z)] += len;
                            layerSegs[size_t(z)] += 1;
                        }
                    }
                }
                objMetal(obj, tech, metal);
                if (metal.empty())
                    continue;
                for (const auto& [z, r] : metal) {
                    elems.push_back({z, r, group});
                    // Each rectangle of a wire gets its own group and must touch its neighbours to
                    // connect, while a via's rectangles share one group, which is what joins its
                    // layers. With three pins, a wire of two rectangles takes 3 and 4 and a via
                    // after it takes 5 for all of its metal.
                    if (type != 10)
                        ++group;
                }
                if (type == 10)
                    ++group;
            }
        viaTotal += viaCount;
        wireTotal += wire;
        ns.viaCount = viaCount;
        ns.wireLength = wire;
        // Cleared before the open check, so a net that has become connected keeps no failed pins
        // or terminals.
        ns.failedPins = 0;
        ns.failedTerminals.clear();
        std::vector<std::pair<int, cdb::Point>> terms;
        terms.reserve(ns.terminals.size());
        for (const Terminal& t : ns.terminals)
            terms.emplace_back(t.layer, t.point);
        const rtTrOpenResult res = trOpenCheck(elems, pinGroups, group, terms);
        if (!res.open)
            return;
        ns.failedPins = res.failedPins;
        // terms was built in the order of ns.terminals, so the returned indexes fit both.
        for (size_t t : res.failedTerminals)
            ns.failedTerminals.push_back(ns.terminals[t]);
        ++openTotal;
        DcNetOut& out = outs[i];
        out.open = true;
        out.hasGap = res.hasGap;
        out.gap = res.gap;
        if (showOpen) {
            // trOpenCheck has sorted elems by now, and res.roots has the same order, so k fits
            // both.
            for (size_t k = 0; k < elems.size(); ++k) {
                const rtTrElem& e = elems[k];
                char line[160];
                std::snprintf(line, sizeof line, "  %s%d z%d %d,%d %d,%d c%d\n", e.group < pinGroups ? "pin" : "route",
                              e.group, e.layer, e.box.x1, e.box.y1, e.box.x2, e.box.y2, res.roots[k]);
                out.description += line;
            }
        }
    });

    // Merged in net order on this thread: the names, the open set, the
    // gaps and the descriptions.
    static int shown = 0;
    std::vector<std::string> names;
    FILE* opens = prefix ? std::fopen((fileBase + ".opens").c_str(), "w") : nullptr;
    for (size_t i = 0; i < outs.size(); ++i) {
        const DcNetOut& out = outs[i];
        if (!out.open)
            continue;
        const cdb::net* net = m_nets[i].net;
        names.emplace_back(net->name());
        m_trNets.insert(net);
        if (out.hasGap)
            m_trLists.openGaps.emplace_back(net, out.gap);
        if (opens)
            std::fprintf(opens, "%s\n", net->name());
        if (showOpen) {
            // With a name list only those nets are described. Without one, the first three open
            // nets are; the counter is static, so that limit holds across calls.
            const bool describe = showNets ? dcNameListed(showNets, net->name()) : shown++ < 3;
            if (describe)
                rtMsg("Open net %s (%s):\n%s", net->name(), label, out.description.c_str());
        }
    }
    if (opens)
        std::fclose(opens);
    // An incremental check appends its gaps after the retained ones; sorting by name makes the
    // order independent of which nets were rechecked.
    std::stable_sort(m_trLists.openGaps.begin(), m_trLists.openGaps.end(), [](const auto& a, const auto& b) {
        return std::strcmp(a.first->name(), b.first->name()) < 0;
    });
    std::sort(names.begin(), names.end());
    // The log line shows at most ten names; the open count is kept separately.
    if (names.size() > 10)
        names.resize(10);

    int64_t vias = viaTotal, wire = wireTotal;
    int openCount = openTotal;
    // The workers saw only the changed nets, so the totals are summed again over all net states,
    // and the open count comes from the merged set.
    if (incremental) {
        vias = 0;
        wire = 0;
        for (const NetState& ns : m_nets) {
            vias += ns.viaCount;
            wire += ns.wireLength;
        }
        openCount = int(m_trNets.size());
    }
    static const bool detailLog = std::getenv("ZEVOZEDAR_TRPASS_LOG") != nullptr;
    if (o.profile || detailLog) {
        std::string list;
        for (const std::string& n : names) {
            list += ' ';
            list += n;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rtMsg("Detail route check (%s): %zu markers: short %d spacing %d table %d eol %d area %d; %d open%s%s; vias "
              "%d, wire %lld; checked%s in %.1f s\n",
              label, markers.size(), byType[3], byType[4], byType[2], byType[1], byType[0], openCount,
              names.empty() ? "" : " (", names.empty() ? "" : (list + " )").c_str(), int(vias), (long long)wire,
              incremental ? " (where changed)" : "", seconds);
    }
    // Replaced only at the end, as both modes may still read the previous markers above. markers
    // must not be used after this move.
    m_trMarkers = std::move(markers);
    if (incremental) {
        // Counts the incremental checks since the last whole one, which sets it back to 0.
        ++m_trCounts[0];
    } else {
        m_trCounts[0] = 0;
        // The layer totals are stored only after a whole check, because an incremental one adds up
        // the changed nets alone.
        m_trLists.layerWire.assign(nl, 0);
        m_trLists.layerSegments.assign(nl, 0);
        for (size_t z = 0; z < nl; ++z) {
            m_trLists.layerWire[z] = layerWire[z];
            m_trLists.layerSegments[z] = layerSegs[z];
        }
    }
    return m_trMarkers.size();
}
