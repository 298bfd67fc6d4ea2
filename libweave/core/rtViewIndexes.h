#pragma once

namespace cdb {
class cellView;
}

// The spatial indexes of a cell view's layer containers, built or made ready
// for searches from several threads on up to `threads` threads. Each
// container's index is its own: which thread builds it changes nothing in
// it, so the design searches the same whatever the thread count. With
// threads below 2, or little to build, every container is done on the
// calling thread. Nothing else may use the view meanwhile; a failure on any
// thread is raised on the calling thread after all of them have ended.

// lpp::optimiseTree(false) on every container.
void rtViewIndexesBuild(cdb::cellView* view, int threads);

// lpp::prepareSearch() on every container.
void rtViewIndexesPrepare(cdb::cellView* view, int threads);
