/*
 * Turns a routed path into database objects in a cell view, wires first and then vias. Each
 * creation result passes through one lambda that drops nulls, sets the net or the placeholder
 * mark, records the object and counts it. Via creation can throw, so it goes through a wrapper
 * that turns the exception into a null and a warning. Which warnings are repeated depends on a
 * per-thread pointer to the innermost live report scope.
 */
#include "rtCommitPath.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "kiv_exception.h"
#include "rtMessages.h"
#include "rtNetGeometry.h"
#include "rtPlaceholderMetal.h"
#include "rtTech.h"

namespace {

thread_local rtCommitReports* t_reports = nullptr;

// Whether the name is new to the vias already reported missing: in the
// thread's request, or by commits outside any request.
bool commitFirstMissing(const char* name)
{
    if (t_reports)
        return t_reports->firstMissing(name);
    // Without a scope the set is shared by all threads, hence the lock; a scope's own set is
    // reached through the thread-local pointer and needs none.
    static std::mutex s_mutex;
    static std::unordered_set<std::string> s_reported;
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_reported.insert(name).second;
}

// A via instance, or null when the view refuses it. A name that no open
// library holds makes the view throw; that via is skipped like a refused
// object, so that a piece is never left half written.
cdb::viaInst* commitVia(cdb::cellView* view, const char* name, const cdb::Point& at)
{
    try {
        return view->dbCreateViaInst(name, at, R0);
    } catch (kivException* e) {
        if (commitFirstMissing(name)) {
            std::string why = e->message() ? e->message() : "";
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            rtWarn("Routed vias of %s are left out: %s", name, why.c_str());
        }
        // The exception arrives by pointer and this handler owns it; the warning text was copied
        // before this.
        delete e;
        return nullptr;
    }
}

} // namespace

rtCommitReports::rtCommitReports() : m_outer(t_reports)
{
    t_reports = this;
}

rtCommitReports::~rtCommitReports()
{
    // Restoring the outer scope is right only when scopes end in reverse order on the thread that
    // made them.
    t_reports = m_outer;
}

bool rtCommitReports::firstMissing(const char* name)
{
    return m_reported.insert(name).second;
}

int rtCommitPath(cdb::cellView* view, const rtTech& tech, const rtRoutedPath& path, cdb::net* net,
                 std::vector<cdb::dbObj*>* objects, bool placeholder)
{
    if (!view)
        return 0;
    int made = 0;
    auto keep = [&](cdb::dbObj* obj) {
        if (!obj)
            return;
        if (net) {
            // A net takes precedence: with one given, the placeholder flag is ignored.
            obj->setNet(net, false);
        } else if (placeholder) {
            try {
                rtMarkPlaceholder(obj);
            } catch (...) {
                // The object is not yet in the caller's list, so deleting it leaves no dangling
                // pointer there.
                view->dbDeleteObj(obj, true, true);
                throw;
            }
        }
        if (objects)
            objects->push_back(obj);
        ++made;
    };
    std::vector<int> xs, ys;
    for (const rtRoutedPath::Wire& w : path.wires) {
        // The layer is an index into the technology's table, not the view's layer number, which is
        // m_num.
        if (w.points.size() < 2 || w.layer < 0 || size_t(w.layer) >= tech.m_layers.size())
            continue;
        const rtLayer& l = tech.m_layers[size_t(w.layer)];
        xs.clear();
        ys.clear();
        for (const cdb::Point& p : w.points) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        // Integer division rounds down: width 5 gives 2. With width 100 and only the first end
        // flush, the extensions are 0 and 50.
        const int half = l.m_width / 2;
        const bool flush = w.flushFirst || w.flushLast;
        keep(view->dbCreatePath(xs.data(), ys.data(), unsigned(xs.size()), l.m_num, l.m_width,
                                flush ? PATH_VARIABLE : PATH_EXTEND, w.flushFirst ? 0 : half, w.flushLast ? 0 : half));
    }
    for (const rtRoutedPath::Via& v : path.vias) {
        const cdb::via* via = rtPathVia(tech, v);
        if (!via || !via->getViaName())
            continue;
        keep(commitVia(view, via->getViaName(), v.at));
    }
    return made;
}
