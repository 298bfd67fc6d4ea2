#pragma once

#include "db_Names.h"
#include "db_Obj.h"
#include "db_ObjList.h"

namespace cdb {

class cellView;

// A named view of a library (layout, schematic, ...), shared by all cells:
// it lists the cell views of every cell that has this view and carries the
// view's type. The library's view table owns the views; a view owns its list
// but never the cell views, which belong to their cells.
class view : public dbObj {
public:
    view();
    ~view() override;
    view(const view&) = delete;
    view& operator=(const view&) = delete;

    int objType() const override { return 3; }
    const char* objName() const override { return "VIEW"; }
    short layer() const override { return -1; }

    // Puts the cell view at the head of the list; throws when the cell view
    // names another view.
    void addCellView(cellView* cv);
    // The most recently added cell view of that cell; a null name throws.
    cellView* dbFindCellViewByCell(const char* cell);
    const char* getViewTypeAsString() const;

    const char* name() const { return m_name; }
    db_viewType type() const { return m_type; }
    dbObjList<cellView>* cellViews() const { return m_cellViews; }

    dbObjList<cellView>* m_cellViews;
    char* m_name = nullptr;
    db_viewType m_type = maskLayout;
};

} // namespace cdb
