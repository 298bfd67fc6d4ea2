#pragma once

// The search-and-repair engine's hook for a host: called with the routed
// cell view on the clip-pass test path, just before the process ends. Null
// unless the host sets it.

namespace cdb {
class cellView;
}

class rtDetailRouter;

extern void (*rtTrPassDoneHook)(cdb::cellView*);

// The nets' pieces follow the view on every way out of the engine, a throw
// included: a piece naming an object the engine deleted would have a later
// rip-up of its net delete that object again. Made before the engine runs;
// its end does what the router's trPiecesFromView does, unless dismissed
// once that has run. It cannot fail: without memory for trPiecesFromView's
// sets it works in place, and only a net whose written objects then cannot
// have a piece keeps them unheld (in the view, with their net).
class rtTrEnginePieces {
public:
    explicit rtTrEnginePieces(rtDetailRouter& router) : m_router(router) {}
    ~rtTrEnginePieces();
    void dismiss() { m_armed = false; }
    rtTrEnginePieces(const rtTrEnginePieces&) = delete;
    rtTrEnginePieces& operator=(const rtTrEnginePieces&) = delete;

private:
    rtDetailRouter& m_router;
    bool m_armed = true;
};
