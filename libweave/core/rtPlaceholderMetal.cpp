#include "rtPlaceholderMetal.h"

#include <climits>
#include <mutex>
#include <vector>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_PropShare.h"
#include "db_Registry.h"

const char* const rtPlaceholderProp = "routePlaceholder";

namespace {

// The shared list: its index in the registry's table and the list itself,
// by which an index left over from a cleared table is told apart.
std::mutex s_markMutex;
int s_markIndex = INT_MIN;
const cdb::properties* s_markList = nullptr;

bool markListLive()
{
    return s_markIndex >= 0 && size_t(s_markIndex) < db::dbPropListCount()
        && db::dbGetPropList(s_markIndex) == s_markList && s_markList;
}

} // namespace

void rtMarkPlaceholder(cdb::dbObj* obj)
{
    if (!obj)
        return;
    std::lock_guard<std::mutex> lock(s_markMutex);
    if (obj->m_propIndex == INT_MIN && markListLive()) {
        obj->m_propIndex = s_markIndex;
        // A list that someone has since changed in place no longer marks.
        if (obj->dbFindProp(rtPlaceholderProp, true))
            return;
        obj->m_propIndex = INT_MIN;
    }
    const bool fresh = obj->m_propIndex == INT_MIN;
    obj->dbAddProp(rtPlaceholderProp, "track", true);
    if (!fresh)
        return;
    // Registered lists are never reused while the table lives, so this one
    // stays valid for the others after this object is deleted.
    s_markIndex = cdb::dbSharedPropIndex(obj);
    s_markList = db::dbGetPropList(s_markIndex);
}

bool rtIsPlaceholder(const cdb::dbObj* obj)
{
    return obj && !obj->getNet() && obj->dbFindProp(rtPlaceholderProp, true);
}

int rtDeletePlaceholders(cdb::cellView* view)
{
    if (!view)
        return 0;
    std::vector<cdb::dbObj*> found;
    for (const auto& entry : view->lpps()) {
        cdb::lpp* layer = entry.first;
        if (!layer || !layer->m_tree || layer->m_count <= 0)
            continue;
        cdb::kdtree::iterator it(layer->m_tree);
        for (cdb::dbObj* obj; (obj = it.next()) != nullptr;)
            if (rtIsPlaceholder(obj))
                found.push_back(obj);
    }
    // Deleted only now: no index may change while it is walked.
    int deleted = 0;
    for (cdb::dbObj* obj : found)
        if (view->dbDeleteObj(obj, true, true))
            ++deleted;
    return deleted;
}
