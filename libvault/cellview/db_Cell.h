#pragma once

#include "db_Obj.h"
#include "db_ObjList.h"

namespace cdb {

class cellView;

// A named cell of a library with its cell views, one per view, most recently
// added first. The library's cell table owns the cells; a cell owns its cell
// views and destroys them with itself.
class cell : public dbObj {
public:
    cell();
    ~cell() override;
    cell(const cell&) = delete;
    cell& operator=(const cell&) = delete;

    int objType() const override { return 2; }
    const char* objName() const override { return "CELL"; }
    short layer() const override { return -1; }

    // Puts the cell view at the head of the list; throws when the cell view
    // names another cell.
    void addCellView(cellView* cv);
    // The most recently added cell view of that view; a null name throws.
    cellView* dbFindCellViewByView(const char* view);

    const char* name() const { return m_name; }
    dbObjList<cellView>* cellViews() const { return m_cellViews; }

    dbObjList<cellView>* m_cellViews;
    char* m_name = nullptr;
};

} // namespace cdb
