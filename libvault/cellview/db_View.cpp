/*
 * Keeps a view's list of cell views and searches it by cell name. A cell view is checked before
 * the list changes, so a rejected one leaves it as it was.
 */
#include "db_View.h"

#include "db_CellView.h"
#include "kiv_exception.h"

namespace cdb {

view::view() : m_cellViews(new dbObjList<cellView>) {}

view::~view()
{
    delete m_cellViews;
    delete[] m_name;
}

void view::addCellView(cellView* cv)
{
    if (!cv)
        kivThrowComposed("NULL Pointer: ", "cellView pointer", "db_View", __LINE__);
    if (kivStrcmp(cv->viewName(), m_name) != 0)
        kivThrowComposed("CellView's viewName is incorrect", cv->viewName(), "db_View", __LINE__);
    // Added at the head because the search by cell stops at the first match and so finds the
    // newest.
    m_cellViews->prepend(cv);
}

cellView* view::dbFindCellViewByCell(const char* cell)
{
    if (!cell)
        kivThrowComposed("NULL Pointer: ", "cell name", "db_View", __LINE__);
    for (cellView* cv : *m_cellViews)
        if (kivStrcmp(cv->cellName(), cell) == 0)
            return cv;
    return nullptr;
}

const char* view::getViewTypeAsString() const
{
    switch (m_type) {
    case schematic:
        return "schematic";
    case symbol:
        return "symbol";
    case abstract:
        return "abstract";
    case autoLayout:
        return "autoLayout";
    default:
        // The initial type maskLayout ends up here, like any other type without a case.
        return "layout";
    }
}

} // namespace cdb
