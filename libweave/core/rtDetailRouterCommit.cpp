// Committing routed pieces into the design, ripping them up again, and the
// queries on single nets.

#include <algorithm>

#include "db_CellView.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtJoinedPins.h"
#include "rtTech.h"
#include "rtUtils.h"

// Writes routed pieces into the design and the route database, removes them again by piece or by
// net, and reports which nets and pins remain unconnected. Via count and wire length in the net's
// state are adjusted as pieces come and go. Pieces refer to each other by position in the net's
// list, so removing some means renumbering the links of the rest. In worker contexts the design
// objects are not deleted here but queued in the net's deferred list for a later step.
void rtDetailRouter::deleteObject(cdb::dbObj* obj)
{
    if (!obj)
        return;
    m_placeholders.erase(obj);
    if (m_view)
        m_view->dbDeleteObj(obj, true, true);
}

// With hold set, the objects are only queued, and also entered in the thread's cut set when there
// is one; otherwise they are deleted at once. The totals drop in both cases, while the piece stays
// in the net's list for the caller to deal with.
void rtDetailRouter::dropPiece(NetState& ns, Piece& piece, bool hold)
{
    for (cdb::dbObj* obj : piece.objects) {
        if (hold) {
            ns.deferredDeletes.push_back(obj);
            if (t_Cut)
                t_Cut->insert(obj);
        } else {
            deleteObject(obj);
        }
    }
    ns.viaCount -= int(piece.path.vias.size());
    ns.wireLength -= piece.path.wireLength;
}

// Detail is cleared for a whole net at a time, so after a partial removal the surviving pieces are
// all added again.
void rtDetailRouter::redoDetail(const NetState& ns)
{
    if (!m_routeDb || ns.dbIndex < 0)
        return;
    m_routeDb->clearDetail(size_t(ns.dbIndex));
    for (const Piece& p : ns.pieces)
        if (!p.path.points3.empty())
            m_routeDb->addDetail(size_t(ns.dbIndex), p.path.points3);
}

void rtDetailRouter::commitPiece(NetState& ns, Piece& piece)
{
    // The list is emptied first so that it ends up holding only the objects of this commit, which
    // a later ripup deletes.
    piece.objects.clear();
    rtCommitPath(m_view, *m_tech, piece.path, ns.net, &piece.objects);
    ns.viaCount += int(piece.path.vias.size());
    ns.wireLength += piece.path.wireLength;
    if (m_routeDb && ns.dbIndex >= 0 && !piece.path.points3.empty())
        m_routeDb->addDetail(size_t(ns.dbIndex), piece.path.points3);
}

void rtDetailRouter::ripup(NetState& ns)
{
    if (t_Stats) {
        // A worker never changes the design: the owner thread deletes these
        // and redoes the net's detail when it applies the job.
        for (Piece& p : ns.pieces)
            ns.deferredDeletes.insert(ns.deferredDeletes.end(), p.objects.begin(), p.objects.end());
        ns.pieces.clear();
        ns.viaCount = 0;
        ns.wireLength = 0;
        ns.deferredPending = true;
        return;
    }
    // Newest first: a net lists its objects newest first, so each leaves it
    // at once instead of after a walk past all the later ones.
    for (auto p = ns.pieces.rbegin(); p != ns.pieces.rend(); ++p)
        for (auto obj = p->objects.rbegin(); obj != p->objects.rend(); ++obj)
            deleteObject(*obj);
    ns.pieces.clear();
    ns.viaCount = 0;
    ns.wireLength = 0;
    if (m_routeDb && ns.dbIndex >= 0)
        m_routeDb->clearDetail(size_t(ns.dbIndex));
}

void rtDetailRouter::ripupAll()
{
    for (NetState& ns : m_nets)
        ripup(ns);
    summarise();
}

// Entry k of the result belongs to piece k, the numbering ripupPieces expects. An unknown net
// gives false and an empty list.
bool rtDetailRouter::netPieces(cdb::net* net, std::vector<rtPieceLink>& out) const
{
    out.clear();
    auto it = m_netIndex.find(net);
    if (it == m_netIndex.end() || it->second >= m_nets.size())
        return false;
    for (const Piece& p : m_nets[it->second].pieces)
        out.push_back(p.links);
    return true;
}

// Returns -1 for an unknown net, otherwise the number of pins left unjoined. The optional list
// receives the terminal positions of those pins.
int rtDetailRouter::ripupPieces(cdb::net* net, const std::vector<int>& pieces, std::vector<int>* unjoined)
{
    if (unjoined)
        unjoined->clear();
    auto it = m_netIndex.find(net);
    if (it == m_netIndex.end() || it->second >= m_nets.size())
        return -1;
    NetState& ns = m_nets[it->second];
    ripupPieces(ns, pieces);
    if (unjoined) {
        std::vector<rtPieceLink> links;
        for (const Piece& p : ns.pieces)
            links.push_back(p.links);
        std::vector<uint8_t> joined;
        // The removed pieces have already left the list and the links are renumbered, so no
        // removal mask is passed.
        rtJoinedPins(int(ns.terminals.size()), links, {}, joined);
        for (size_t k = 0; k < joined.size(); ++k)
            if (!joined[k])
                unjoined->push_back(int(k));
    }
    summarise();
    return ns.failedPins;
}

void rtDetailRouter::ripupPieces(NetState& ns, const std::vector<int>& pieces)
{
    const size_t n = ns.pieces.size();
    // Marking by flag makes duplicate piece numbers harmless and lets numbers outside the list be
    // ignored.
    std::vector<uint8_t> removed(n, 0);
    for (int k : pieces)
        if (k >= 0 && size_t(k) < n)
            removed[size_t(k)] = 1;
    std::vector<rtPieceLink> links;
    links.reserve(n);
    for (const Piece& p : ns.pieces)
        links.push_back(p.links);
    const int pins = int(ns.terminals.size());
    std::vector<uint8_t> before, after;
    // Joined pins are computed with and without the chosen pieces, so that pins cut off by this
    // removal can be told from those that were already loose.
    rtJoinedPins(pins, links, {}, before);
    rtJoinedPins(pins, links, removed, after);

    std::vector<Piece> kept;
    // Maps old positions to new ones. Removing piece 1 of three gives 0, -1, 1, so a link to piece
    // 2 becomes 1 and a link to piece 1 becomes -1.
    std::vector<int> newIndex(n, -1);
    std::vector<cdb::dbObj*> dropped;
    for (size_t k = 0; k < n; ++k) {
        Piece& p = ns.pieces[k];
        if (!removed[k]) {
            newIndex[k] = int(kept.size());
            kept.push_back(std::move(p));
            continue;
        }
        for (cdb::dbObj* obj : p.objects) {
            if (t_ClipJob) {
                ns.deferredDeletes.push_back(obj);
                if (t_Cut)
                    t_Cut->insert(obj);
            } else {
                dropped.push_back(obj);
            }
        }
        ns.viaCount -= int(p.path.vias.size());
        ns.wireLength -= p.path.wireLength;
    }
    // Newest first, as ripup deletes.
    for (auto obj = dropped.rbegin(); obj != dropped.rend(); ++obj)
        deleteObject(*obj);
    auto renumber = [&](int& link) {
        if (link < 0)
            return;
        link = size_t(link) < n ? newIndex[size_t(link)] : -1;
    };
    for (Piece& p : kept) {
        renumber(p.links.toPiece);
        renumber(p.links.fromPiece);
    }
    ns.pieces = std::move(kept);

    // A clip job leaves the route database alone and only flags the net, as its object deletions
    // are still pending too.
    if (t_ClipJob)
        ns.deferredPending = true;
    else
        redoDetail(ns);

    int pitch = 0;
    for (const rtLayer& l : m_tech->m_layers)
        pitch = std::max(pitch, l.m_pitch);
    // Three of the largest layer pitches on each side of the pin; a pitch of 200 gives a box 1200
    // wide. The 64-bit type keeps the sums from overflowing before they are clamped.
    const int64_t w = 3 * int64_t(pitch);
    ns.failedPins = 0;
    for (size_t k = 0; k < after.size(); ++k) {
        if (after[k])
            continue;
        ++ns.failedPins;
        // A pin that was loose before still counts as failed, but gets no new terminal or box
        // entry.
        if (!before[k])
            continue;
        const Terminal& t = ns.terminals[k];
        ns.failedTerminals.push_back(t);
        ns.failBoxes.push_back(rtClampRect(t.point.x - w, t.point.y - w, t.point.x + w, t.point.y + w));
    }
}

// When counts are requested, both lists are filled in step, so equal positions describe the same
// net.
void rtDetailRouter::failedNets(std::vector<cdb::net*>& nets, std::vector<int>* counts) const
{
    nets.clear();
    if (counts)
        counts->clear();
    for (const NetState& ns : m_nets) {
        if (ns.failedPins <= 0)
            continue;
        nets.push_back(ns.net);
        if (counts)
            counts->push_back(ns.failedPins);
    }
}

void rtDetailRouter::failedPins(std::vector<FailedPin>& out) const
{
    out.clear();
    for (const NetState& ns : m_nets) {
        if (ns.failedPins <= 0)
            continue;
        // A net can have failed pins without any recorded terminals. All its terminals are then
        // reported, with the flag telling the caller that the failing ones are not singled out.
        const bool all = ns.failedTerminals.empty();
        for (const Terminal& t : all ? ns.terminals : ns.failedTerminals)
            out.push_back(FailedPin{ns.net, t.point, t.layer, all});
    }
}
