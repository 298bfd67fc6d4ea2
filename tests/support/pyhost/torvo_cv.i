// The smallest bindings module a host gives its parameterised cells: the cell
// view as a proxy class with a few drawing and reading calls. Built with the
// type table "ui", so it publishes its types where the database looks for them.
%module torvo_cv

%{
#include "db_CellView.h"
#include "db_Rect.h"
#include "db_Rectangle.h"
%}

%nodefaultctor cdb::cellView;
%nodefaultdtor cdb::cellView;

namespace cdb {
class cellView {
public:
    const char* cellName() const;
    const char* viewName() const;
    int getNumShapes() const;
    int getNumShapes(short layer) const;
};
}

%extend cdb::cellView {
    // A rectangle on layer from (x1, y1) to (x2, y2); true when it was made.
    bool dbCreateRect(int x1, int y1, int x2, int y2, short layer)
    {
        return $self->dbCreateRect(cdb::Rect(x1, y1, x2, y2), layer, false) != nullptr;
    }
    // A string property, as the host's property calls store it.
    void dbAddProp(const char* name, const char* value)
    {
        $self->dbAddProp(name, value);
    }
}
