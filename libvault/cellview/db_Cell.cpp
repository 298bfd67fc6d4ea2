/*
 * Keeps the cell views of one named cell and finds them by view name. Views join at the head of
 * the list and the search starts there, so a newer view hides an older one of the same name.
 */
#include "db_Cell.h"

#include "db_CellView.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

cell::cell() : m_cellViews(new dbObjList<cellView>) {}

cell::~cell()
{
    for (cellView* cv : *m_cellViews)
        delete cv;
    delete m_cellViews;
    delete[] m_name;
}

void cell::addCellView(cellView* cv)
{
    if (!cv)
        kivThrowComposed("NULL Pointer: ", "cellView pointer", "db_Cell", __LINE__);
    // The comparison needs m_name to be set before the first view is added.
    if (kivStrcmp(cv->cellName(), m_name) != 0)
        kivThrowComposed("CellView's cellName is incorrect", cv->cellName(), "db_Cell", __LINE__);
    m_cellViews->prepend(cv);
}

cellView* cell::dbFindCellViewByView(const char* view)
{
    if (!view)
        kivThrowComposed("NULL Pointer: ", "view name", "db_Cell", __LINE__);
    for (cellView* cv : *m_cellViews)
        if (kivStrcmp(cv->viewName(), view) == 0)
            return cv;
    return nullptr;
}

} // namespace cdb
