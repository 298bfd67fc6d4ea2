// Routing one net inside one clip of the clip first pass: its pins in the
// clip, its boundary points as terminals and its given pieces (track parts
// and stubs at points the other side fixed) are joined nearest first; then
// failed pins are retried, stubs joined from real pins and, when asked,
// connections allowed across other nets' metal at a cost.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rtTech.h"

namespace {

// Stands for no distance found yet; any real distance is smaller.
constexpr int64_t s_connectFar = std::numeric_limits<int64_t>::max();

int64_t connectL1(const cdb::Point& a, const cdb::Point& b)
{
    // Widened before subtracting, so coordinates at opposite ends of the int range do not
    // overflow.
    return std::abs(int64_t(a.x) - b.x) + std::abs(int64_t(a.y) - b.y);
}

// The L1 gap between a box and a point or another box; 0 when they meet.
int64_t connectGap(const cdb::Rect& a, const cdb::Rect& b)
{
    // On each axis at most one of the two differences is positive. For x ranges 0 to 10 and 25 to
    // 30 the gap is 15, and with overlapping y ranges that is the whole result.
    const int64_t dx = std::max<int64_t>({0, int64_t(b.x1) - a.x2, int64_t(a.x1) - b.x2});
    const int64_t dy = std::max<int64_t>({0, int64_t(b.y1) - a.y2, int64_t(a.y1) - b.y2});
    return dx + dy;
}

// A box of zero size, so that points can go through the box functions and serve as targets.
cdb::Rect connectDot(const cdb::Point& p) { return cdb::Rect(p.x, p.y, p.x, p.y); }

bool connectStrict(const cdb::Rect& a, const cdb::Rect& b)
{
    // Boxes that only share an edge do not overlap here, so a shape at exactly the required
    // spacing is not counted.
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

bool connectDebugSwitch()
{
    // The environment is read once, on first use; later changes have no effect, and any value,
    // even an empty one, turns the switch on.
    static const bool s_on = std::getenv("ZEVOZEDAR_DR_CLIPDEBUG") != nullptr;
    return s_on;
}

// A soft connection's other-net object near the search, on one layer.
struct SoftRecord {
    cdb::dbObj* obj = nullptr;
    int layer = 0;
    // The object's own extent, without spacing; softConnect adds the spacing when it checks the
    // finished path.
    cdb::Rect box;
};

// The state of one clipConnect call.
struct ClipConnectRun {
    rtDetailRouter& router;
    const rtTech& tech;
    rtDetailRouter::NetState& state;
    // Indexed by terminal, while isStub is indexed by piece.
    const std::vector<unsigned char>& isPoint;
    const std::vector<unsigned char>& isStub;
    // Copies of the terminals already connected, so a change to a terminal in state must be
    // repeated here.
    std::vector<rtDetailRouter::Terminal> reached;
    // Shapes of the connected part on which a new connection may end.
    std::vector<rtTarget> targets;
    // Indexes into state.pieces. Loops over this list use its values, not its positions, to reach
    // a piece.
    std::vector<int> given;

    bool pointTerminal(int t) const
    {
        // A terminal beyond the end of isPoint counts as a real pin.
        return t >= 0 && size_t(t) < state.terminals.size() && size_t(t) < isPoint.size() && isPoint[size_t(t)];
    }

    // The box of a given piece's first wire, grown by half its width.
    cdb::Rect firstWireBox(int piece) const
    {
        // Needs a first wire with at least one point, which clipConnect checks before listing a
        // piece as given. The box spans just the first and last points, which is exact for a
        // straight wire. From 0,0 to 500,0 at width 100 it is -50,-50 to 550,50.
        const rtRoutedPath::Wire& w = state.pieces[size_t(piece)].path.wires.front();
        const cdb::Point& a = w.points.front();
        const cdb::Point& b = w.points.back();
        const int half = w.layer >= 0 && size_t(w.layer) < tech.m_layers.size()
                           ? tech.m_layers[size_t(w.layer)].m_width / 2
                           : 0;
        return cdb::Rect(std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + half,
                         std::max(a.y, b.y) + half);
    }
    int firstWireLayer(int piece) const { return state.pieces[size_t(piece)].path.wires.front().layer; }

    // The start of a join from a given piece: on its first wire, at the
    // middle of the anchor's extent along the wire.
    rtDetailRouter::Terminal pieceStart(int piece, const cdb::Rect& anchor) const
    {
        // With a wire from 0,50 to 1000,50 and an anchor spanning x 900 to 1300, the middle 1100
        // is clamped to the wire's end and the join starts at 1000,50.
        const rtRoutedPath::Wire& w = state.pieces[size_t(piece)].path.wires.front();
        const cdb::Point& a = w.points.front();
        const cdb::Point& b = w.points.back();
        rtDetailRouter::Terminal t;
        t.layer = w.layer;
        // No pin number, so the start is known by its piece alone and is never taken for a
        // terminal.
        t.index = -1;
        t.piece = piece;
        if (a.y == b.y) {
            // Summed in 64 bits, since two large coordinates could overflow an int.
            const int64_t mid = (int64_t(anchor.x1) + anchor.x2) / 2;
            t.point = cdb::Point(int(std::clamp<int64_t>(mid, std::min(a.x, b.x), std::max(a.x, b.x))), a.y);
        } else {
            const int64_t mid = (int64_t(anchor.y1) + anchor.y2) / 2;
            t.point = cdb::Point(a.x, int(std::clamp<int64_t>(mid, std::min(a.y, b.y), std::max(a.y, b.y))));
        }
        return t;
    }

    // Makes the piece part of the connected side: its first wire becomes a target, and the flag
    // tells both the later passes here and clipCommit that it was joined.
    void joinPiece(int piece)
    {
        addTarget(targets, firstWireLayer(piece), firstWireBox(piece), false, -1, piece);
        state.pieces[size_t(piece)].taPendingNet = true;
    }

    // A boundary-point terminal the new last piece reached is pinned to the
    // access point that piece covers nearest its end, so that the commit
    // and the other ends of the net meet it exactly there.
    void pinReachedPoint(int t, bool atStart)
    {
        // Looks at the last piece in state, so it must run right after the connection that
        // appended it.
        if (!pointTerminal(t) || state.pieces.empty())
            return;
        rtDetailRouter::Terminal& term = state.terminals[size_t(t)];
        // With one access point there is nothing left to choose; this is also the state after an
        // earlier pinning.
        if (term.access.size() < 2)
            return;
        const rtDetailRouter::Piece& piece = state.pieces.back();
        const auto& chain = piece.path.points3;
        // The end of the path that met this terminal: its first point for the from end, its last
        // for the to end. Without path points the terminal's own position is used and coverage is
        // not tested.
        const cdb::Point ref = chain.empty()          ? term.point
                             : atStart               ? cdb::Point(chain.front().x, chain.front().y)
                                                     : cdb::Point(chain.back().x, chain.back().y);
        const rtPoint3* best = nullptr;
        int64_t bestD = s_connectFar;
        for (const rtPoint3& a : term.access) {
            const cdb::Point at(a.x, a.y);
            if (!chain.empty() && !router.pieceCovers(piece, a.z, at))
                continue;
            const int64_t d = connectL1(at, ref);
            if (d < bestD) {
                bestD = d;
                best = &a;
            }
        }
        // Must be a copy: best points into the terminal's access list, which repin overwrites. If
        // no access point is covered, the terminal's own point and layer are taken.
        const rtPoint3 chosen = best ? *best : rtPoint3{term.point.x, term.point.y, term.layer};
        // Removes the dot targets this terminal had at its other access points, or a later
        // connection could still end at one the net does not use. Targets with an extent, such as
        // wires, are kept.
        targets.erase(std::remove_if(targets.begin(), targets.end(),
                                     [&](const rtTarget& g) {
                                         return g.flag && g.pin == t && g.box.x1 == g.box.x2 && g.box.y1 == g.box.y2;
                                     }),
                      targets.end());
        auto repin = [&](rtDetailRouter::Terminal& x) {
            x.point = cdb::Point(chosen.x, chosen.y);
            x.layer = chosen.z;
            x.access.assign(1, chosen);
        };
        repin(term);
        // The connected list holds its own copy of the terminal, which has to move as well.
        for (rtDetailRouter::Terminal& r : reached)
            if (r.index == t && r.piece < 0)
                repin(r);
        addTarget(targets, chosen.z, connectDot(cdb::Point(chosen.x, chosen.y)), true, t, -1);
    }

    void pinNewPiece()
    {
        // Either end may have reached a boundary point; an end that is a real pin or a given piece
        // is left alone by pinReachedPoint.
        const rtPieceLink links = state.pieces.back().links;
        pinReachedPoint(links.fromPin, true);
        pinReachedPoint(links.toPin, false);
    }

    // One connection whose failure leaves the net's failure lists and count
    // as they were (a given piece is not a pin).
    bool connectKeepingFailures(const rtDetailRouter::Terminal& from)
    {
        // Snapshots are taken before the attempt and put back only on failure; after a success the
        // lists stay as connect left them.
        const std::vector<cdb::Rect> boxes = state.failBoxes;
        const std::vector<rtDetailRouter::Terminal> failed = state.failedTerminals;
        const int failedPins = state.failedPins;
        if (router.connect(state, from, targets, reached))
            return true;
        state.failBoxes = boxes;
        state.failedTerminals = failed;
        state.failedPins = failedPins;
        return false;
    }

    bool softConnect(const rtDetailRouter::Terminal& from, const cdb::Point& toward);
};

// Lets one connection cross other nets' routing. Objects of other routed nets near the search are
// collected, hidden as obstacles and replaced by cost boxes for the duration of one connect call.
// After a success, those too close to the new path are added to softVictims.
bool ClipConnectRun::softConnect(const rtDetailRouter::Terminal& from, const cdb::Point& toward)
{
    const rtDetailRouter::Options& o = router.m_options;
    // With halos of 10 and 20 and a pitch of 200, the window reaches (20 + 4) * 200 = 4800 beyond
    // the two points on each side.
    const int64_t grow = int64_t(std::max(o.halo, o.wideHalo) + 4) * router.maxPitch();
    auto clampInt = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const cdb::Rect window(clampInt(int64_t(std::min(from.point.x, toward.x)) - grow),
                           clampInt(int64_t(std::min(from.point.y, toward.y)) - grow),
                           clampInt(int64_t(std::max(from.point.x, toward.x)) + grow),
                           clampInt(int64_t(std::max(from.point.y, toward.y)) + grow));
    const double softPad = o.costs.softPad;
    // The cost is divided by softPad, so a flowCostA of 8 and a softPad of 2 give 4; a pad of zero
    // or less falls back to 1.
    const double weight = softPad > 0 ? o.flowCostA / softPad : 1.0;

    // Serves twice: it keeps an object from being recorded again in a later pass, and it is the
    // ignore set given to the search.
    std::unordered_set<const cdb::dbObj*> seen;
    std::vector<rtRoute3D::CostBox> boxes;
    std::vector<SoftRecord> records;
    std::vector<cdb::Rect> rects;
    dbObjList<cdb::dbObj> found;
    const size_t layers = tech.m_layers.size();
    // Only objects of another net known to this router may be crossed. Shapes without a net, or of
    // a net it does not route, are not added to the ignore set.
    auto otherRouted = [&](const cdb::dbObj* obj) {
        const cdb::net* n = obj->getNet();
        return n && n != state.net && router.m_netIndex.count(n) != 0;
    };
    // Runs one pass more than there are layers; the extra pass collects vias, and there L must not
    // be used to index the layers.
    for (size_t L = 0; L <= layers; ++L) {
        const bool vias = L == layers;
        found.clear();
        if (router.m_view)
            router.m_view->dbGetOverlaps(found, window, vias ? short(4093) : tech.m_layers[L].m_num, false, false,
                                         vias);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            if (seen.count(obj) || (vias ? obj->objType() != 10 : obj->objType() != 8) || !otherRouted(obj))
                continue;
            seen.insert(obj);
            if (!vias) {
                const int sp = tech.m_layers[L].m_spacing;
                const cdb::Rect b = obj->bBox();
                // Grown by the layer's spacing, so the cost already applies where the path would
                // come too close, not just where it would overlap.
                boxes.push_back({int(L), cdb::Rect(b.x1 - sp, b.y1 - sp, b.x2 + sp, b.y2 + sp), weight, false});
                records.push_back({obj, int(L), b});
                continue;
            }
            // A via can have shapes on several layers, and each gets its own cost box and record,
            // all naming the same object.
            for (size_t z = 0; z < layers; ++z) {
                objRects(obj, cdb::transform(), tech, int(z), rects);
                const int sp = tech.m_layers[z].m_spacing;
                for (const cdb::Rect& r : rects) {
                    boxes.push_back({int(z), cdb::Rect(r.x1 - sp, r.y1 - sp, r.x2 + sp, r.y2 + sp), weight, false});
                    records.push_back({obj, int(z), r});
                }
            }
        }
        found.clear();
    }

    // The search reads these thread-local pointers, which are about to point at locals of this
    // function. They have to be put back on every way out, including an exception, or they would
    // dangle.
    const auto* oldIgnore = t_Ignore;
    const auto* oldSoft = t_SoftCosts;
    t_Ignore = &seen;
    t_SoftCosts = &boxes;
    bool ok = false;
    try {
        ok = router.connect(state, from, targets, reached);
    } catch (...) {
        t_Ignore = oldIgnore;
        t_SoftCosts = oldSoft;
        throw;
    }
    t_Ignore = oldIgnore;
    t_SoftCosts = oldSoft;
    if (!ok)
        return false;

    router.st().clipFirstCounters.softJoins += 1;
    rtGridShapes mine;
    // On success the new connection is the last piece in state.
    rtPathShapes(tech, state.pieces.back().path, nullptr, mine);
    for (const SoftRecord& r : records) {
        const int sp = tech.m_layers[size_t(r.layer)].m_spacing;
        // The path's metal is grown by the spacing and the overlap is strict: at a spacing of 100,
        // an object 99 away is recorded and one exactly 100 away is not.
        const bool near = std::any_of(mine.metal.begin(), mine.metal.end(), [&](const rtGridShapes::Metal& m) {
            return m.layer == r.layer
                && connectStrict(cdb::Rect(m.box.x1 - sp, m.box.y1 - sp, m.box.x2 + sp, m.box.y2 + sp), r.box);
        });
        // One object can have several records and can be met by several connections, but it is
        // listed once.
        if (near && std::find(router.softVictims.begin(), router.softVictims.end(), r.obj) == router.softVictims.end())
            router.softVictims.push_back(r.obj);
    }
    return true;
}

} // namespace

// Grows one connected part from a seed, recording the result in state: new pieces are appended,
// joined given pieces are flagged, and the pins still apart are counted. Later passes work only on
// what the earlier ones left over, so their order matters.
void rtDetailRouter::clipConnect(NetState& state, const std::vector<unsigned char>& isPointTerminal,
                                 const std::vector<unsigned char>& isStub)
{
    ClipConnectRun run{*this, *m_tech, state, isPointTerminal, isStub, {}, {}, {}};
    // Only track-assigned pieces whose first wire has a point are listed; the helpers that read
    // the first wire rely on it.
    for (size_t i = 0; i < state.pieces.size(); ++i)
        if (state.pieces[i].trackAssigned && !state.pieces[i].path.wires.empty()
            && !state.pieces[i].path.wires.front().points.empty())
            run.given.push_back(int(i));
    // Failures are those of this call, so earlier ones are cleared even when there turns out to be
    // nothing to join.
    state.failedPins = 0;
    state.failBoxes.clear();
    state.failedTerminals.clear();
    const size_t T = state.terminals.size();
    const size_t G = run.given.size();
    // A single terminal or piece has nothing to be joined to and does not count as a failure.
    if (T + G < 2)
        return;
    auto stubAt = [&](int piece) { return size_t(piece) < isStub.size() && isStub[size_t(piece)]; };
    auto joined = [&](int piece) { return state.pieces[size_t(piece)].taPendingNet; };

    // Done means tried, not joined; this is what makes the main loop end, as each round marks one
    // entry.
    std::vector<unsigned char> termDone(T, 0), pieceDone(G, 0);
    std::vector<size_t> failed;
    if (T > 0) {
        // The first terminal counts as connected without any routing.
        run.reached.push_back(state.terminals[0]);
        termDone[0] = 1;
    } else {
        // With no terminals, the check above guarantees at least two given pieces, so the first
        // can be the seed.
        const int g = run.given[0];
        Terminal seed;
        seed.point = state.pieces[size_t(g)].path.wires.front().points.front();
        seed.layer = run.firstWireLayer(g);
        seed.index = -1;
        seed.piece = g;
        run.reached.push_back(seed);
        run.joinPiece(g);
        pieceDone[0] = 1;
    }

    // Nearest first: the terminal nearest the connected part, unless a given
    // piece is strictly nearer.
    for (;;) {
        // Distances are computed afresh each round, because every join may bring the rest nearer.
        int bestTerm = -1;
        int64_t bestD = s_connectFar;
        for (size_t t = 0; t < T; ++t) {
            if (termDone[t])
                continue;
            const cdb::Point& p = state.terminals[t].point;
            int64_t d = s_connectFar;
            for (const Terminal& r : run.reached)
                d = std::min(d, connectL1(p, r.point));
            for (const rtTarget& g : run.targets)
                d = std::min(d, connectL1(p, spinePoint(g.box, p)));
            // The first open terminal is accepted at whatever distance, so bestTerm is -1 only
            // when none is left.
            if (bestTerm < 0 || d < bestD) {
                bestD = d;
                bestTerm = int(t);
            }
        }
        int bestPiece = -1;
        // Starting from the terminal's distance makes ties go to the terminal: with a terminal at
        // 300, a piece at 300 waits and one at 299 goes first.
        int64_t pieceD = bestTerm >= 0 ? bestD : s_connectFar;
        cdb::Rect anchor;
        for (size_t k = 0; k < G; ++k) {
            if (pieceDone[k])
                continue;
            const cdb::Rect box = run.firstWireBox(run.given[k]);
            for (const Terminal& r : run.reached) {
                const int64_t d = connectGap(box, connectDot(r.point));
                if (d < pieceD) {
                    pieceD = d;
                    bestPiece = int(k);
                    // Remembers what the piece was nearest to, so that its join starts opposite
                    // that place.
                    anchor = connectDot(r.point);
                }
            }
            for (const rtTarget& g : run.targets) {
                const int64_t d = connectGap(box, g.box);
                if (d < pieceD) {
                    pieceD = d;
                    bestPiece = int(k);
                    anchor = g.box;
                }
            }
        }
        if (bestPiece >= 0) {
            // Marked before the attempt, so a piece that fails is not tried again in this loop;
            // the stub and soft passes below may still join it.
            pieceDone[size_t(bestPiece)] = 1;
            const int g = run.given[size_t(bestPiece)];
            const Terminal start = run.pieceStart(g, anchor);
            if (run.connectKeepingFailures(start)) {
                run.joinPiece(g);
                run.pinNewPiece();
            } else {
                st().clipFirstCounters.segmentsNotJoined += 1;
                if (stubAt(g)) {
                    st().clipFirstCounters.stubsNotJoined += 1;
                    if (connectDebugSwitch())
                        say("JUNCFAIL %s %d,%d L%d\n", state.net ? state.net->name() : "-", start.point.x,
                            start.point.y, start.layer);
                }
            }
            // Back to the start without touching the terminal, since the nearest choice may have
            // changed.
            continue;
        }
        if (bestTerm < 0)
            break;
        termDone[size_t(bestTerm)] = 1;
        // A copy, as pinning may rewrite the terminal in state.
        const Terminal from = state.terminals[size_t(bestTerm)];
        if (connect(state, from, run.targets, run.reached)) {
            // Must come before the pinning, which also updates the entry just added.
            run.reached.push_back(from);
            run.pinNewPiece();
        } else {
            state.failedPins += 1;
            failed.push_back(size_t(bestTerm));
        }
    }

    // Plain retries once the connected part has grown.
    if (!failed.empty() && (run.reached.size() > 1 || !run.targets.empty())) {
        // Each failed terminal gets one more try, and a success widens the connected part for
        // those after it. The list itself is not shortened, so the soft pass has to check again
        // who is connected.
        for (size_t t : failed) {
            const Terminal from = state.terminals[t];
            if (connect(state, from, run.targets, run.reached)) {
                run.reached.push_back(from);
                run.pinNewPiece();
                state.failedPins -= 1;
            }
        }
    }

    if (G > 0) {
        // Stubs not joined: from the nearest real pins, at most three.
        const int64_t half = int64_t(m_options.wideHalo + 4) * maxPitch();
        for (int g : run.given) {
            if (!stubAt(g) || joined(g))
                continue;
            const Terminal stubStart{state.pieces[size_t(g)].path.wires.front().points.front(), run.firstWireLayer(g),
                                     {}, -1, g};
            std::vector<std::pair<int64_t, size_t>> pins;
            for (size_t k = 0; k < run.reached.size(); ++k) {
                const Terminal& r = run.reached[k];
                // Leaves out given pieces and boundary points, so that a stub is joined from real
                // pins alone.
                if (r.piece >= 0 || r.index < 0 || size_t(r.index) >= T || run.pointTerminal(r.index))
                    continue;
                pins.emplace_back(connectL1(r.point, stubStart.point), k);
            }
            // Stable, so pins at equal distance keep the order in which they were connected.
            std::stable_sort(pins.begin(), pins.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<rtTarget> stubTargets;
            addTarget(stubTargets, run.firstWireLayer(g), run.firstWireBox(g), false, -1, g);
            const cdb::Point& s = stubStart.point;
            // The bounds are worked out in 64 bits and cut to the int range, so a stub near the
            // limit does not wrap around.
            const cdb::Rect window(int(std::max<int64_t>(INT32_MIN, s.x - half)),
                                   int(std::max<int64_t>(INT32_MIN, s.y - half)),
                                   int(std::min<int64_t>(INT32_MAX, s.x + half)),
                                   int(std::min<int64_t>(INT32_MAX, s.y + half)));
            rtGridShapes own;
            rtRoute3D::objectShapes(*m_tech, state.pieces[size_t(g)].objects, window, own);
            // Every shape of the stub in the window is a target, not just its first wire, so the
            // connection may end wherever is easiest.
            for (const rtGridShapes::Metal& m : own.metal)
                addTarget(stubTargets, m.layer, m.box, false, -1, g);
            // Passed in place of the connected list, so that the stub is the only thing offered to
            // join.
            const std::vector<Terminal> onlyStub{stubStart};
            for (size_t k = 0; k < pins.size() && k < 3 && !joined(g); ++k) {
                const Terminal from = run.reached[pins[k].second];
                // A fresh copy for each try keeps stubTargets as built, whatever connect does to
                // its targets.
                std::vector<rtTarget> tg = stubTargets;
                if (connect(state, from, tg, onlyStub)) {
                    state.pieces[size_t(g)].taPendingNet = true;
                    st().clipFirstCounters.stubsJoinedFromPins += 1;
                }
            }
        }
        // Soft joins of the given pieces still apart.
        if (m_options.clipConnectFlag) {
            for (int g : run.given) {
                if (joined(g) || run.reached.empty())
                    continue;
                const cdb::Rect box = run.firstWireBox(g);
                // Starts from the first connected terminal; a target replaces it only when
                // strictly nearer.
                cdb::Rect anchor = connectDot(run.reached.front().point);
                int64_t d = connectGap(box, anchor);
                for (const rtTarget& t : run.targets) {
                    const int64_t e = connectGap(box, t.box);
                    if (e < d) {
                        d = e;
                        anchor = t.box;
                    }
                }
                const Terminal start = run.pieceStart(g, anchor);
                // The second point only sets how far the window for crossable objects reaches; the
                // connection itself may end on any target.
                if (run.softConnect(start, spinePoint(anchor, start.point))) {
                    run.joinPiece(g);
                    run.pinNewPiece();
                }
            }
        }
    }

    // Soft retries of the pins that stayed apart.
    if (m_options.clipConnectFlag) {
        for (size_t t = 0; t < T; ++t) {
            if (std::find(failed.begin(), failed.end(), t) == failed.end() || run.reached.empty())
                continue;
            // A failed terminal may have been connected by the plain retries, and routing it again
            // would also count it down twice.
            const bool in = std::any_of(run.reached.begin(), run.reached.end(),
                                        [&](const Terminal& r) { return r.piece < 0 && r.index == int(t); });
            if (in)
                continue;
            const Terminal from = state.terminals[t];
            // The window spans from the pin to the first connected terminal, which is the seed.
            if (run.softConnect(from, run.reached.front().point)) {
                run.reached.push_back(from);
                run.pinNewPiece();
                // What remains after this pass is the number of pins still apart.
                state.failedPins -= 1;
            }
        }
    }
}
