#pragma once

// What the two runners of first-pass connection jobs share: the sizes their
// grids and footprints are made of, one connection run on a worker, the new
// metal of a job and the writing of the nets at the end.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtNetGeometry.h"
#include "rtTech.h"

// The sizes of one call: largest pitch P, largest rule reach E, narrow and
// wide growth, the net margin, the worker count and the gcell length.
struct rtConnJobSizes {
    int64_t P = 0;
    int64_t E = 0;
    int64_t Gn = 0;
    int64_t Gw = 0;
    int64_t M = 0;
    int W = 1;
    int64_t L = 0;

    explicit rtConnJobSizes(const rtDetailRouter& r)
    {
        int pitch = 0, reach = 0;
        r.reachOf(pitch, reach);
        P = pitch;
        E = reach;
        const rtDetailRouter::Options& o = r.m_options;
        Gn = int64_t(o.halo + 2) * P + E;
        Gw = int64_t(std::max(o.halo, o.wideHalo) + 2) * P + E;
        M = Gw + E + int64_t(std::max(0, o.guidePitches) + 2) * P;
        W = std::max(1, o.threads);
        const std::vector<rtLayer>& layers = r.m_tech->m_layers;
        L = layers.empty() ? 0 : 15 * int64_t(layers[layers.size() > 1 ? 1 : 0].m_pitch);
    }
};

// The empty box (low corner at the largest coordinates) adds nothing; any
// other is taken with its corners in order.
inline bool rtConnJobIsEmpty(const cdb::Rect& r)
{
    return r.x1 == INT_MAX && r.y1 == INT_MAX && r.x2 == INT_MIN && r.y2 == INT_MIN;
}

inline void rtConnJobUnite(bool& any, cdb::Rect& u, const cdb::Rect& r)
{
    if (rtConnJobIsEmpty(r))
        return;
    const cdb::Rect o(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
    if (!any) {
        u = o;
        any = true;
        return;
    }
    u = cdb::Rect(std::min(u.x1, o.x1), std::min(u.y1, o.y1), std::max(u.x2, o.x2), std::max(u.y2, o.y2));
}

// The box grown by g on every side, clamped to 32 bits.
inline cdb::Rect rtConnJobGrow(const cdb::Rect& r, int64_t g)
{
    auto c = [](int64_t v) { return int(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, v))); };
    return cdb::Rect(c(int64_t(r.x1) - g), c(int64_t(r.y1) - g), c(int64_t(r.x2) + g), c(int64_t(r.y2) + g));
}

// The columns and rows of square cells of the given side over box. Cells
// are counted in 64 bits; a side too small for a sane count (only with
// absurd sizes) doubles until the grid stays within 2^30 cells, which makes
// cells coarser and so only more careful.
inline void rtConnJobCells(const cdb::Rect& box, int64_t& side, int64_t& nx, int64_t& ny)
{
    const int64_t w = std::abs(int64_t(box.x2) - box.x1), h = std::abs(int64_t(box.y2) - box.y1);
    for (;;) {
        nx = w / side + 1;
        ny = h / side + 1;
        if (nx * ny <= (int64_t(1) << 30))
            return;
        side *= 2;
    }
}

// The box spanned by two points.
inline cdb::Rect rtConnJobSpan(const cdb::Point& a, const cdb::Point& b)
{
    return cdb::Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

// Counts a job out of the running ones when it leaves by an exception; a
// job that ends normally disarms it and counts itself out.
struct rtConnJobRunning {
    int& running;
    std::unique_lock<std::mutex>& lock;
    bool armed = true;
    ~rtConnJobRunning()
    {
        if (!armed)
            return;
        if (!lock.owns_lock())
            lock.lock();
        --running;
    }
};

// Whether a workspace has grown past what a worker keeps between jobs.
inline bool rtConnJobWorkspaceTooBig(const rtRoute3D::Workspace& w)
{
    return w.m_cost.capacity() * sizeof(double) > (size_t(4) << 20)
        || w.m_boxCost.capacity() * sizeof(float) > (size_t(2) << 20)
        || w.m_guideClass.capacity() * sizeof(uint8_t) > (size_t(512) << 10);
}

// One connection of a net on the calling worker: the thread's inputs set
// around connect and cleared after, also when it throws.
inline bool rtConnJobConnect(rtDetailRouter& r, rtDetailRouter::NetState& ns, rtDetailRouter::NetRun& run,
                             const rtGridShapes* other, bool wide, std::string* log, rtRoute3D::Workspace* ws)
{
    struct Scope {
        Scope(const rtGridShapes* o, bool w, std::string* l, rtRoute3D::Workspace* s, rtDetailRouter::NetRun* r)
        {
            t_Run = r;
            t_Other = o;
            t_Wide = w;
            t_Log = l;
            t_Workspace = s;
        }
        ~Scope()
        {
            t_Run = nullptr;
            t_Other = nullptr;
            t_Wide = false;
            t_Log = nullptr;
            t_Workspace = nullptr;
        }
    } scope(other, wide, log, ws, &run);
    if (run.kind == 1 && !r.m_batchMode)
        r.taSetNet(ns, run.from.piece, true);
    return r.connect(ns, run.from, run.targets, run.tree);
}

// The metal and cuts of the net's pieces from `from` on.
inline void rtConnJobNewShapes(const rtDetailRouter& r, const rtDetailRouter::NetState& ns, size_t from,
                               rtGridShapes& out)
{
    for (size_t k = from; k < ns.pieces.size(); ++k)
        rtPathShapes(*r.m_tech, ns.pieces[k].path, nullptr, out);
}

// A net that ends without finishing (a stop): the pieces of this pass go,
// the others are no longer pending, and every connection counts as failed.
inline void rtConnJobAbandon(rtDetailRouter::NetState& ns)
{
    std::vector<rtDetailRouter::Piece> kept;
    for (rtDetailRouter::Piece& p : ns.pieces) {
        if (p.commitPending) {
            ns.viaCount -= int(p.path.vias.size());
            ns.wireLength -= p.path.wireLength;
            continue;
        }
        p.taPendingNet = false;
        kept.push_back(std::move(p));
    }
    ns.pieces = std::move(kept);
    ns.failedPins = ns.terminals.empty() ? 0 : int(ns.terminals.size()) - 1;
}

// The end of a net whose run has no further connection.
inline void rtConnJobFinishRun(rtDetailRouter& r, rtDetailRouter::NetState& ns, const rtDetailRouter::NetRun& run)
{
    if (ns.failedPins > 0)
        ++ns.failedRuns;
    if (!run.taPieces.empty() && !r.m_batchMode)
        r.taFinish(ns);
}
