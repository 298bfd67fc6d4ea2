// Reconnecting a net after a clip job cut it: group by group in the
// search-and-repair style, rebuilding what the routing joined inside the
// zone before the cut, or start by start, joining every cut end, pin and
// piece outside the net's main part to it. Afterwards the failed pins are
// recounted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtFailedPins.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Indexed by failure code, so the order of the strings is part of their meaning. A new entry goes
// at the end, together with the array size and the bound in reconnectWhy.
const char* const s_whyNames[12] = {"none",
                                    "beyond the reach",
                                    "grid limit",
                                    "grid no route",
                                    "outside limit",
                                    "outside no route",
                                    "crossed",
                                    "redo",
                                    "boxed in by the clip's new routing",
                                    "in a wider window",
                                    "with 8x the limits",
                                    "no try"};

// Codes outside the table read as "none", so a wild value cannot index past the array.
const char* reconnectWhy(int code)
{
    return code >= 0 && code < 12 ? s_whyNames[code] : "none";
}

// The failure-dump point of ZEVOZEDAR_DR_FAILDEBUG; off unless it reads as
// two integers "x,y".
struct ReconnectFailDebug {
    bool on = false;
    int x = 0, y = 0;
};

const ReconnectFailDebug& reconnectFailDebug()
{
    // Read once, on the first call, and shared by all threads afterwards; changing the variable
    // later in the run has no effect.
    static const ReconnectFailDebug d = [] {
        ReconnectFailDebug f;
        const char* v = std::getenv("ZEVOZEDAR_DR_FAILDEBUG");
        char tail = 0;
        // The extra %c detects trailing text. "10,20" converts two values and turns the dump on,
        // while "10,20x" converts three and leaves it off.
        if (v && std::sscanf(v, "%d,%d%c", &f.x, &f.y, &tail) == 2)
            f.on = true;
        return f;
    }();
    return d;
}

// Per axis: the interval clamped into [blo, bhi], or the gap between them.
cdb::Rect reconnectClamp(const cdb::Rect& r, const cdb::Rect& b)
{
    // p and q cross when the intervals do not meet, and sorting them yields the gap. 0..10 against
    // 4..8 gives 4..8; 0..3 against 5..9 gives p = 5 and q = 3, so 3..5. The result therefore has
    // lo <= hi in either case.
    auto axis = [](int lo, int hi, int blo, int bhi, int& a, int& z) {
        const int p = std::max(lo, blo), q = std::min(hi, bhi);
        a = std::min(p, q);
        z = std::max(p, q);
    };
    cdb::Rect out;
    axis(r.x1, r.x2, b.x1, b.x2, out.x1, out.x2);
    axis(r.y1, r.y2, b.y1, b.y2, out.y1, out.y2);
    return out;
}

// The middle line of a box along its longer side, shortened by half the
// shorter side at each end; a square's centre.
void reconnectCentreLine(const cdb::Rect& b, cdb::Point& a, cdb::Point& z)
{
    // A box 0,0 100,20 has w = 100 and h = 20, so its line runs from 10,10 to 90,10. Sums and
    // differences are taken in 64 bits, because two large int coordinates can overflow.
    const int64_t w = int64_t(b.x2) - b.x1, h = int64_t(b.y2) - b.y1;
    const int cx = int((int64_t(b.x1) + b.x2) / 2), cy = int((int64_t(b.y1) + b.y2) / 2);
    if (w > h) {
        a = cdb::Point(int(b.x1 + h / 2), cy);
        z = cdb::Point(int(b.x2 - h / 2), cy);
    } else if (h > w) {
        a = cdb::Point(cx, int(b.y1 + w / 2));
        z = cdb::Point(cx, int(b.y2 - w / 2));
    } else {
        a = z = cdb::Point(cx, cy);
    }
}

// Clamping each axis on its own gives a point on the line because the lines passed in are
// horizontal, vertical or a single point; on a slanted line it could miss. The min and max allow
// the ends in either order, as std::clamp needs its low bound first.
cdb::Point reconnectNearest(const cdb::Point& a, const cdb::Point& z, const cdb::Point& p)
{
    return cdb::Point(std::clamp(p.x, std::min(a.x, z.x), std::max(a.x, z.x)),
                      std::clamp(p.y, std::min(a.y, z.y), std::max(a.y, z.y)));
}

void reconnectPoints(std::string& s, const std::vector<rtPoint3>& pts)
{
    // Large enough for any three ints: three numbers of up to 11 characters, the space, comma and
    // z, and the terminator make 37.
    char buf[64];
    for (const rtPoint3& p : pts) {
        std::snprintf(buf, sizeof buf, " %d,%dz%d", p.x, p.y, p.z);
        s += buf;
    }
}

} // namespace

// Reconnects a net by its cut groups. In each group the first member seeds the targets, and every
// later member is routed to them and then joins them, so the group grows into one connected set.
// False means the net was not handled and the caller must go on with its own search; true means it
// was handled, even if pins still fail.
bool rtDetailRouter::trReconnect(NetState& ns, const std::vector<Junction>& cutEnds)
{
    Region* R = rg();
    if (!trStyleNow() || !t_ClipJob || !R)
        return false;
    // The net's position is found by address, so ns must be the region's own state object; a copy
    // with equal contents would not be found. The bound is the shorter of the net and state lists,
    // so the search stays inside both.
    size_t pos = 0;
    const size_t count = R->privateStates ? std::min(R->nets.size(), R->privateStates->size())
        : R->states.empty() ? R->nets.size() : std::min(R->nets.size(), R->states.size());
    while (pos < count && &regionNet(pos) != &ns)
        ++pos;
    // Nets with no group entry and held nets are left to the caller.
    if (pos == count || pos >= R->cutGroups.size() || (pos < R->held.size() && R->held[pos]))
        return false;
    const cdb::Rect zone = R->zone;
    // Adds a piece's metal as targets, cut down to the zone, so that a new connection aims at
    // metal inside the zone and not at a part of the piece beyond it.
    auto pieceToZone = [&](int piece, std::vector<rtTarget>& targets) {
        std::vector<rtTarget> own;
        pieceTargets(ns, piece, own);
        for (rtTarget& t : own)
            if (rtOverlapsOpen(t.box, zone)) {
                t.box = reconnectClamp(t.box, zone);
                targets.push_back(t);
            }
    };
    // A group member is one int: from 0 up it indexes cutEnds, and below 0 it stands for pin -1 -
    // m, so -1 is pin 0 and -3 is pin 2. A member out of range adds nothing.
    auto memberTargets = [&](int m, std::vector<rtTarget>& targets, std::vector<Terminal>& connected) {
        if (m < 0) {
            const size_t pin = size_t(-1 - m);
            if (pin >= ns.terminals.size())
                return;
            const Terminal& t = ns.terminals[pin];
            // A pin offers its own point and every access point as targets, all tagged with the
            // same pin index, so reaching one of them reaches the pin.
            targets.push_back(rtTarget{t.layer, cdb::Rect(t.point.x, t.point.y, t.point.x, t.point.y), true, int(pin), -1});
            for (const rtPoint3& a : t.access)
                targets.push_back(rtTarget{a.z, cdb::Rect(a.x, a.y, a.x, a.y), true, int(pin), -1});
            connected.push_back(t);
        } else if (size_t(m) < cutEnds.size()) {
            const Junction& j = cutEnds[size_t(m)];
            pieceToZone(j.piece, targets);
            // The cut point itself is added besides the piece's metal in the zone, so the member
            // has a target even when none of that metal passes the overlap test.
            targets.push_back(
                rtTarget{j.point.z, cdb::Rect(j.point.x, j.point.y, j.point.x, j.point.y), false, -1, j.piece});
        }
    };
    for (const std::vector<int>& group : R->cutGroups[pos]) {
        if (group.empty())
            continue;
        std::vector<rtTarget> targets;
        std::vector<Terminal> connected;
        memberTargets(group[0], targets, connected);
        for (size_t k = 1; k < group.size(); ++k) {
            const int m = group[k];
            Terminal from;
            if (m < 0) {
                if (size_t(-1 - m) >= ns.terminals.size())
                    continue;
                from = ns.terminals[size_t(-1 - m)];
            } else {
                if (size_t(m) >= cutEnds.size())
                    continue;
                const Junction& j = cutEnds[size_t(m)];
                from.point = cdb::Point(j.point.x, j.point.y);
                from.layer = j.point.z;
            }
            // Remembers where new pieces will start, since connect may append more than one.
            const size_t before = ns.pieces.size();
            // A member that could not be routed is not added to the targets, so later members join
            // the connected part of the group and not the stranded one. It is not tried again
            // here.
            if (!connect(ns, from, targets, connected))
                continue;
            // Records which old piece the new path starts from. This must be set before the parts
            // are counted again, as the link tells that the two pieces belong together.
            if (m >= 0 && !ns.pieces.empty())
                ns.pieces.back().links.fromPiece = cutEnds[size_t(m)].piece;
            // The new routing becomes a target as well, so the next member may end on it instead
            // of running all the way to an old piece.
            for (size_t p = before; p < ns.pieces.size(); ++p)
                pieceToZone(int(p), targets);
            memberTargets(m, targets, connected);
        }
    }
    // Recounts after all groups, as one connection can bring in pins of other members too.
    // failedRuns goes up once per run with failures, not once per failed pin.
    trFailedPins(ns, true);
    if (ns.failedPins > 0)
        ++ns.failedRuns;

    const ReconnectFailDebug& dbg = reconnectFailDebug();
    // The dump is limited to clips whose box holds the chosen point, which keeps the output to one
    // place of the design.
    if (dbg.on && ns.failedPins > 0 && rtHolds(R->box, dbg.x, dbg.y)) {
        std::vector<int> tp2, pp2;
        const int mainPart = trFailedPins(ns, true, &tp2, &pp2);
        std::string parts, groups;
        for (int p : tp2) {
            parts += ' ';
            parts += std::to_string(p);
        }
        int inGroups = 0;
        for (const std::vector<int>& g : R->cutGroups[pos]) {
            groups += " [";
            for (int m : g) {
                // Writes cut ends as c and pins as p with their index, the same labels the lines
                // below use, so groups can be matched to the pins and cut ends listed.
                groups += m >= 0 ? " c" + std::to_string(m) : " p" + std::to_string(-1 - m);
                inGroups += m >= 0;
            }
            groups += " ]";
        }
        std::fprintf(stderr, "TRFAIL net %s: %d of %zu pins failed (main part %d; pins' parts%s); %zu cut ends, %d in groups; groups%s\n",
                     ns.net ? ns.net->name() : "", ns.failedPins, ns.terminals.size(), mainPart, parts.c_str(),
                     cutEnds.size(), inGroups, groups.c_str());
        std::fprintf(stderr, "TRFAIL   zone %d,%d %d,%d\n", zone.x1, zone.y1, zone.x2, zone.y2);
        for (size_t t = 0; t < ns.terminals.size(); ++t) {
            std::string acc;
            reconnectPoints(acc, ns.terminals[t].access);
            std::fprintf(stderr, "TRFAIL   pin p%zu at %d,%d z%d part %d; access points%s\n", t,
                         ns.terminals[t].point.x, ns.terminals[t].point.y, ns.terminals[t].layer, tp2[t], acc.c_str());
        }
        for (size_t p = 0; p < ns.pieces.size(); ++p) {
            const rtPieceLink& l = ns.pieces[p].links;
            std::string pts;
            reconnectPoints(pts, ns.pieces[p].path.points3);
            std::fprintf(stderr, "TRFAIL   piece %zu part %d from %d toPin %d toPiece %d fromPiece %d:%s\n", p, pp2[p],
                         l.fromPin, l.toPin, l.toPiece, l.fromPiece, pts.c_str());
        }
        for (size_t c = 0; c < cutEnds.size(); ++c) {
            const Junction& j = cutEnds[c];
            // -9 marks a cut end whose piece has no entry in the part list, which keeps it apart
            // from real part numbers.
            const int part = j.piece >= 0 && size_t(j.piece) < pp2.size() ? pp2[size_t(j.piece)] : -9;
            std::fprintf(stderr, "TRFAIL   cut end c%zu piece %d (part %d) at %d,%d z%d\n", c, j.piece, part,
                         j.point.x, j.point.y, j.point.z);
        }
    }
    return true;
}

// Tries the group-wise way first and otherwise works start by start: each cut end, pin and in-box
// piece outside the main part is routed to that part, in at most two sweeps. Failures are recorded
// on the way, but failedPins comes from a fresh look at the parts at the end.
void rtDetailRouter::regionReconnect(NetState& ns, const std::vector<Junction>& cutEnds)
{
    ns.failBoxes.clear();
    ns.failedTerminals.clear();
    // With no pin or a single one there is nothing to join, so the net cannot fail. The fail lists
    // are cleared before this test so that no old entries survive the early return.
    if (ns.terminals.size() <= 1) {
        ns.failedPins = 0;
        return;
    }
    if (trReconnect(ns, cutEnds))
        return;

    std::vector<int> tp, pp;
    // Also refreshes tp and pp, the part of each terminal and piece, as a side effect. Indexes
    // into them hold until pieces are added.
    auto somePinApart = [&] {
        const int main = netParts(ns, tp, pp);
        return std::any_of(tp.begin(), tp.end(), [&](int p) { return p != main; });
    };
    // reconnectFlag joins touching pieces around the reconnection.
    if (m_options.reconnectFlag && somePinApart())
        joinTouching(ns);

    Region* R = rg();
    const bool onJob = t_ClipJob;
    // Stays -1 when ns is not one of the region's own states, in which case no failure records are
    // written.
    int pos = -1;
    if (R) {
        const size_t count = R->privateStates ? std::min(R->nets.size(), R->privateStates->size())
            : R->states.empty() ? R->nets.size() : std::min(R->nets.size(), R->states.size());
        for (size_t i = 0; i < count && pos < 0; ++i)
            if (&regionNet(i) == &ns)
                pos = int(i);
    }
    std::vector<Region::FailRec>* records
        = onJob && R && pos >= 0 && size_t(pos) < R->failRecords.size() ? &R->failRecords[size_t(pos)] : nullptr;
    if (records)
        records->clear();

    // Starts: cut ends, pins, then (with a box) pieces with metal in it.
    struct Start {
        int cutEnd = -1;
        int pin = -1;
        int piece = -1;
    };
    // The order is the order of work. Each start sees what earlier ones joined, so a pin that came
    // into the main part through a cut end needs no search of its own.
    std::vector<Start> starts;
    for (size_t c = 0; c < cutEnds.size(); ++c)
        starts.push_back(Start{int(c), -1, -1});
    for (size_t t = 0; t < ns.terminals.size(); ++t)
        starts.push_back(Start{-1, int(t), -1});

    // reconnectFlagB limits the reconnection to a box; clipInt64 picks it.
    const bool trStyle = trStyleNow() && onJob;
    const bool hasBox = m_options.reconnectFlagB && R;
    const int64_t p = maxPitch();
    const int64_t mode = m_options.clipInt64;
    cdb::Rect box;
    // With a zone from 100 to 200 and a pitch of 10, mode 2 limits the search to 90..210 and the
    // search-and-repair style to the zone itself. Mode 1 takes the region's box, and the remaining
    // cases widen that box by two pitches. Working in 64 bits with rtClampRect covers sums beyond
    // the int range.
    if (hasBox) {
        if (trStyle)
            box = R->zone;
        else if (mode == 2 && onJob)
            box = rtClampRect(int64_t(R->zone.x1) - p, int64_t(R->zone.y1) - p, int64_t(R->zone.x2) + p,
                              int64_t(R->zone.y2) + p);
        else if (mode == 1 && onJob)
            box = R->box;
        else
            box = rtClampRect(int64_t(R->box.x1) - 2 * p, int64_t(R->box.y1) - 2 * p, int64_t(R->box.x2) + 2 * p,
                              int64_t(R->box.y2) + 2 * p);
    }
    const bool clampTargets = mode > 0 && onJob;
    // Each piece's metal inside the box, gathered once before the sweeps. Pieces that connect adds
    // later have no entry, so code that walks the parts must check k against kept.size().
    std::vector<std::vector<rtTarget>> kept;
    if (hasBox) {
        kept.resize(ns.pieces.size());
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            std::vector<rtTarget> all;
            pieceTargets(ns, int(k), all);
            for (const rtTarget& t : all)
                if (rtOverlapsOpen(t.box, box))
                    kept[k].push_back(t);
            if (!kept[k].empty())
                starts.push_back(Start{-1, -1, int(k)});
        }
    }
    // Tells whether a pin counts for the box; valid just when hasBox is set, as it uses both box
    // and R. In the search-and-repair style one access point inside is enough. Otherwise the pin's
    // own point decides, tested against the limiting box for targets and against the region's box
    // for starts.
    auto pinIn = [&](size_t t, bool forTargets) {
        const Terminal& term = ns.terminals[t];
        if (trStyle) {
            if (rtHolds(box, term.point.x, term.point.y))
                return true;
            return std::any_of(term.access.begin(), term.access.end(),
                               [&](const rtPoint3& a) { return rtHolds(box, a.x, a.y); });
        }
        return rtHolds(forTargets ? box : R->box, term.point.x, term.point.y);
    };

    rtDetailStats& stats = st();
    for (int sweep = 0; sweep < 2; ++sweep) {
        // Records of the first sweep are dropped before the second, so what remains describes the
        // failures of the last sweep made.
        if (records)
            records->clear();
        // failed notes that some start of this sweep could not be joined, and againAfter that
        // another succeeded after that. Its new metal may give the failed start something closer
        // to reach, which is the reason for a second sweep.
        bool failed = false, againAfter = false;
        for (const Start& s : starts) {
            const auto t0 = std::chrono::steady_clock::now();
            // Computed afresh for each start, because a successful connect merges parts and adds
            // pieces, which makes the old numbers stale.
            int main = netParts(ns, tp, pp);
            if (hasBox) {
                // With a box, the main part may have no metal near it and be out of reach. The
                // parts that touch the box through a cut end, a pin or a piece are marked, and the
                // one with the most pins is used instead.
                std::vector<uint8_t> touches;
                // Grows the list on demand, as the number of parts is not known here; a negative
                // part is ignored.
                auto mark = [&](int part) {
                    if (part < 0)
                        return;
                    if (touches.size() <= size_t(part))
                        touches.resize(size_t(part) + 1, 0);
                    touches[size_t(part)] = 1;
                };
                for (const Junction& j : cutEnds)
                    if (j.piece >= 0 && size_t(j.piece) < pp.size())
                        mark(pp[size_t(j.piece)]);
                for (size_t t = 0; t < ns.terminals.size(); ++t)
                    if (pinIn(t, false))
                        mark(tp[t]);
                for (size_t k = 0; k < kept.size() && k < pp.size(); ++k)
                    if (!kept[k].empty())
                        mark(pp[k]);
                // Pins per part in one walk of the terminals: counting them
                // part by part would cost the touched parts times the pins.
                std::vector<int> partPins(touches.size(), 0);
                for (int part : tp)
                    if (part >= 0 && size_t(part) < partPins.size())
                        ++partPins[size_t(part)];
                // The comparison is strict, so the lowest number wins a tie: pins 2, 5, 5 for
                // parts 0, 1, 2 pick part 1. Starting from -1 lets a touched part without pins be
                // chosen. If nothing touches the box, the part from netParts stays.
                int best = -1, most = -1;
                for (size_t part = 0; part < touches.size(); ++part) {
                    if (!touches[part])
                        continue;
                    const int pins = partPins[part];
                    if (pins > most) {
                        most = pins;
                        best = int(part);
                    }
                }
                if (best >= 0)
                    main = best;
            }
            int part = -1;
            if (s.cutEnd >= 0) {
                const int piece = cutEnds[size_t(s.cutEnd)].piece;
                part = piece >= 0 && size_t(piece) < pp.size() ? pp[size_t(piece)] : -1;
            } else if (s.pin >= 0) {
                part = tp[size_t(s.pin)];
            } else if (size_t(s.piece) < pp.size()) {
                part = pp[size_t(s.piece)];
            }
            // A start already in the main part needs no work, and a pin outside the region's box
            // is not this clip's to join. Neither counts as a failure.
            if (part == main || (hasBox && s.pin >= 0 && !pinIn(size_t(s.pin), false))) {
                stats.clipCounters.clipReconnectPrepSeconds
                    += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                continue;
            }
            std::vector<rtTarget> targets;
            std::vector<Terminal> connected;
            // Pins of the main part go into both lists: as points to reach in targets and as
            // terminals already joined in connected.
            for (size_t t = 0; t < ns.terminals.size(); ++t) {
                if (tp[t] != main || (hasBox && !pinIn(t, true)))
                    continue;
                const Terminal& term = ns.terminals[t];
                targets.push_back(rtTarget{term.layer, cdb::Rect(term.point.x, term.point.y, term.point.x, term.point.y),
                                           true, int(t), -1});
                connected.push_back(term);
            }
            for (size_t k = 0; k < pp.size(); ++k) {
                if (pp[k] != main)
                    continue;
                if (hasBox) {
                    if (k < kept.size())
                        targets.insert(targets.end(), kept[k].begin(), kept[k].end());
                } else {
                    pieceTargets(ns, int(k), targets);
                }
            }
            if (hasBox) {
                // Targets are filtered before they are clamped. reconnectClamp turns a box that
                // misses the limit into the gap between the two, so clamping first would leave
                // false targets.
                targets.erase(std::remove_if(targets.begin(), targets.end(),
                                             [&](const rtTarget& t) { return !rtOverlapsOpen(t.box, box); }),
                              targets.end());
                if (clampTargets)
                    for (rtTarget& t : targets)
                        t.box = reconnectClamp(t.box, box);
                // With nothing to aim at inside the box the start is skipped without setting
                // failed or writing a record; a pin left apart still shows in the final count.
                if (targets.empty()) {
                    stats.clipCounters.clipReconnectPrepSeconds
                        += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    continue;
                }
            }
            Terminal from;
            if (s.cutEnd >= 0) {
                const Junction& j = cutEnds[size_t(s.cutEnd)];
                from.point = cdb::Point(j.point.x, j.point.y);
                from.layer = j.point.z;
            } else if (s.pin >= 0) {
                from = ns.terminals[size_t(s.pin)];
            } else {
                // The point of the piece's in-box metal nearest the targets.
                int64_t bestD = INT64_MAX;
                for (const rtTarget& k : kept[size_t(s.piece)]) {
                    cdb::Point ka, kz;
                    reconnectCentreLine(k.box, ka, kz);
                    for (const rtTarget& c : targets) {
                        cdb::Point ca, cz;
                        reconnectCentreLine(c.box, ca, cz);
                        const cdb::Point centre(int((int64_t(c.box.x1) + c.box.x2) / 2),
                                                int((int64_t(c.box.y1) + c.box.y2) / 2));
                        const cdb::Point u = reconnectNearest(ka, kz, centre);
                        const cdb::Point v = reconnectNearest(ca, cz, u);
                        const int64_t d = std::llabs(int64_t(u.x) - v.x) + std::llabs(int64_t(u.y) - v.y);
                        if (d < bestD) {
                            bestD = d;
                            from.point = u;
                            from.layer = k.layer;
                        }
                    }
                }
            }
            stats.clipCounters.clipReconnectPrepSeconds
                += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (connect(ns, from, targets, connected)) {
                // Ties the new path to the piece it left from. A pin start needs no such link,
                // since it leaves from no piece.
                if (!ns.pieces.empty()) {
                    if (s.cutEnd >= 0)
                        ns.pieces.back().links.fromPiece = cutEnds[size_t(s.cutEnd)].piece;
                    else if (s.piece >= 0)
                        ns.pieces.back().links.fromPiece = s.piece;
                }
                // Counts just if a start failed earlier in this sweep; with no failure before it
                // there is nothing to retry.
                againAfter = againAfter || failed;
                continue;
            }
            failed = true;
            if (!records)
                continue;
            Region::FailRec rec;
            // The reasons are stored in a single byte, so the codes are clamped to 0..255 instead
            // of wrapping round; 300 becomes 255, not 44.
            rec.firstWhy = uint8_t(std::clamp(t_FailFirst, 0, 255));
            rec.lastWhy = uint8_t(std::clamp(t_FailLast, 0, 255));
            // snprintf cuts the text to fit, so a very long net name shortens the record but
            // cannot overrun the buffer.
            char line[256];
            std::snprintf(line, sizeof line, "%s from %s %d,%d z%d to %d,%d z%d, %zu pins: first %s, last %s",
                          ns.net ? ns.net->name() : "", s.cutEnd >= 0 ? "a cut end" : "a pin", from.point.x,
                          from.point.y, from.layer, t_FailStop.x, t_FailStop.y, t_FailStopZ, ns.terminals.size(),
                          reconnectWhy(t_FailFirst), reconnectWhy(t_FailLast));
            rec.text = line;
            records->push_back(std::move(rec));
        }
        // The sweep is repeated just after a late success. If every start failed or none did, a
        // second sweep would meet the same metal, so the loop ends.
        if (!againAfter)
            break;
        // Counts sweeps that called for a repeat, including those where reconnectParam then
        // forbids it.
        ++stats.clipCounters.clipReconnectsAgain;
        // reconnectParam sweeps the starts once more after a late success.
        if (m_options.reconnectParam <= 0)
            break;
    }

    // Run again because the new paths may touch pieces without being linked to them, which would
    // leave pins counted as apart.
    if (m_options.reconnectFlag && somePinApart())
        joinTouching(ns);

    // The final count uses the main part from netParts, not the one picked for the box, so pins
    // outside the clip are judged against the whole net.
    const int main = netParts(ns, tp, pp);
    const int64_t half = 3 * p;
    ns.failedPins = rtFailPinsApart(ns, tp, main, half);
    if (ns.failedPins > 0)
        ++ns.failedRuns;

    const ReconnectFailDebug& dbg = reconnectFailDebug();
    if (!dbg.on || ns.failedPins == 0 || !onJob || !R || !rtHolds(R->box, dbg.x, dbg.y))
        return;
    // Part numbers are used as indexes, so the highest number in either list plus one is the
    // count; a part may hold just pins or just pieces.
    int parts = 0;
    for (int v : tp)
        parts = std::max(parts, v + 1);
    for (int v : pp)
        parts = std::max(parts, v + 1);
    std::string tail;
    for (int part = 0; part < parts; ++part) {
        int pins = 0, inZone = 0, ends = 0;
        for (size_t t = 0; t < tp.size(); ++t)
            if (tp[t] == part) {
                ++pins;
                inZone += rtHolds(R->zone, ns.terminals[t].point.x, ns.terminals[t].point.y);
            }
        for (const Junction& j : cutEnds)
            ends += j.piece >= 0 && size_t(j.piece) < pp.size() && pp[size_t(j.piece)] == part;
        // Numbers that no pin, cut end or piece carries are left out of the line.
        if (pins == 0 && ends == 0 && std::count(pp.begin(), pp.end(), part) == 0)
            continue;
        tail += " part " + std::to_string(part) + (part == main ? " (main)" : "") + ": " + std::to_string(pins)
            + " pins, " + std::to_string(inZone) + " in the zone, " + std::to_string(ends) + " cut ends;";
    }
    std::fprintf(stderr, "FAILDEBUG net %s: %d of %d pins failed, %zu cut ends, %zu pieces;%s\n",
                 ns.net ? ns.net->name() : "", ns.failedPins, int(ns.terminals.size()), cutEnds.size(),
                 ns.pieces.size(), tail.c_str());
    for (size_t k = 0; k < ns.pieces.size(); ++k) {
        const rtPieceLink& l = ns.pieces[k].links;
        std::string pts;
        reconnectPoints(pts, ns.pieces[k].path.points3);
        std::fprintf(stderr, "FAILDEBUG   piece %zu part %d link from %d toPin %d toPiece %d fromPiece %d%s:%s\n", k,
                     pp[k], l.fromPin, l.toPin, l.toPiece, l.fromPiece,
                     ns.pieces[k].trackAssigned ? " (segment)" : "", pts.c_str());
    }
    for (const Junction& j : cutEnds)
        std::fprintf(stderr, "FAILDEBUG   cut end piece %d at %d,%d z%d\n", j.piece, j.point.x, j.point.y, j.point.z);
    // Lists the pins outside the main part. The zone is tested before the box, so "in the margin"
    // means inside the region's box but outside its zone.
    for (size_t t = 0; t < ns.terminals.size(); ++t) {
        if (tp[t] == main)
            continue;
        const Terminal& term = ns.terminals[t];
        const char* where = rtHolds(R->zone, term.point.x, term.point.y) ? "in the zone"
            : rtHolds(R->box, term.point.x, term.point.y)                 ? "in the margin"
                                                                          : "outside the clip";
        std::fprintf(stderr, "FAILDEBUG   pin %d at %d,%d z%d part %d, %s\n", int(t), term.point.x, term.point.y,
                     term.layer, tp[t], where);
    }
}
