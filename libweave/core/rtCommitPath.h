#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "rtRoutedPath.h"

namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb
class rtTech;

// Writes a routed path into the cell view: each wire of two or more points
// as one path of its layer's width (ends extended by half the width unless
// flush), then each via as a via instance of its cut's via of that variant
// (the chosen via for a variant out of range) at its point, unturned. Every
// object made is put on net (when given) and appended to objects (when
// given). An object the view refuses, and a via whose name no open library
// holds (warned once per name, see rtCommitReports), is skipped; the rest is still made. No clash
// check. With placeholder (and no net) each object gets the placeholder mark
// as soon as it is made, and is deleted again when marking fails, so that a
// failure part way (no memory) leaves no net-less metal without the mark.
// Changes the view: only on the thread that may change the design.
// Returns the number of objects made.
int rtCommitPath(cdb::cellView* view, const rtTech& tech, const rtRoutedPath& path, cdb::net* net,
                 std::vector<cdb::dbObj*>* objects, bool placeholder = false);

// The vias already reported missing in one routing request. While one lives,
// rtCommitPath on the thread that made it warns of a name once in the
// request, so that every request names the vias it left out however many
// requests came before it, on this thread or another; commits outside any
// request warn once per name for the process. Scopes nest: the innermost
// holds. Lives on the stack of the request's thread.
class rtCommitReports {
public:
    rtCommitReports();
    ~rtCommitReports();
    rtCommitReports(const rtCommitReports&) = delete;
    rtCommitReports& operator=(const rtCommitReports&) = delete;

    // Whether the name is new to the request.
    bool firstMissing(const char* name);

private:
    std::unordered_set<std::string> m_reported;
    rtCommitReports* m_outer;
};
