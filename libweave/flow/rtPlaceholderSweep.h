#pragma once

namespace cdb {
class cellView;
}

// The router's net-less metal (its track-assignment placeholders, marked as
// rtPlaceholderMetal.h says) leaves the view when a routing request ends,
// whichever way it ends: a return, a cancelled run, a refused checkpoint, a
// failed step or a throw. A run that stops part way leaves placeholders of
// the nets it never reached, and nothing after the request would take them
// back: later runs route around them as if they were the user's blockages.
// Owned by the request, on its thread.
class rtPlaceholderSweep {
public:
    explicit rtPlaceholderSweep(cdb::cellView* view) : m_view(view) {}
    ~rtPlaceholderSweep();
    rtPlaceholderSweep(const rtPlaceholderSweep&) = delete;
    rtPlaceholderSweep& operator=(const rtPlaceholderSweep&) = delete;

    // A detail router is about to run: the end sweeps (a request that runs
    // none draws no placeholders and leaves the view's indexes unbuilt).
    void arm() { m_armed = true; }
    // Deletes them now (before the request deletes the rest of the routing
    // or starts over); returns their number.
    int sweep();

private:
    cdb::cellView* m_view;
    bool m_armed = false;
};
