// Deleting, copying and renaming cell views and cells. Every operation makes
// all its checks (names, existence, other processes' locks) before it changes
// anything, so a refusal leaves the library and the disk as they were. On
// disk, renames write the new files before the old ones go.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <vector>

#include "db_Arc.h"
#include "db_Array.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_CellViewFile.h"
#include "db_Ellipse.h"
#include "db_HSeg.h"
#include "db_Inst.h"
#include "db_KdTree.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_Lpp.h"
#include "db_Mpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_RoutedSeg.h"
#include "db_SegParam.h"
#include "db_VSeg.h"
#include "db_View.h"
#include "db_ViaInst.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

// Null and the empty string both count as no name, so callers can pass on whatever they were
// given.
bool editGiven(const char* name)
{
    return name && *name;
}

// Flattens the cell table into a list of its own, so a caller may add or drop table entries while
// it walks. The pointers are borrowed: they hold only until one of the cell views is deleted.
std::vector<cellView*> cellViewsOf(const library& lib)
{
    std::vector<cellView*> out;
    for (cell* c : libTableValues(lib.cellTable()))
        for (cellView* cv : *c->cellViews())
            out.push_back(cv);
    return out;
}

// Figures marked dead can still sit in the tree, so they are filtered out here. A container
// without a tree gives an empty list, and callers need no check of their own.
std::vector<dbObj*> liveObjects(lpp* container)
{
    std::vector<dbObj*> objects;
    if (!container->m_tree)
        return objects;
    kdtree::iterator it(container->m_tree);
    while (dbObj* obj = it.next())
        if (!obj->isDead())
            objects.push_back(obj);
    return objects;
}

// Collected before the caller acts, because deleting an instance or giving it another master while
// dbNameForEach is still walking the instance table could upset the walk.
std::vector<inst*> instancesOf(cellView* holder)
{
    std::vector<inst*> out;
    dbNameForEach(holder->instTable(), [&out](inst* i) { out.push_back(i); });
    return out;
}

// Another process's lock on the cell view, reported; only with a user
// interface.
bool lockedByOther(const library& lib, const char* cell, const char* view)
{
    // Without a user interface no lock is looked at, so batch runs are not stopped by one.
    if (!db::m_hasGui)
        return false;
    // dbGetLockUser gives empty text for a lock this very process holds, so our own lock does not
    // block an edit.
    const QString user = lib.dbGetLockUser(cell, view);
    if (user.isEmpty())
        return false;
    db::error("%s\n", user.toLatin1().constData());
    return true;
}

// A file that is not there is no error. A failed removal is only reported, not returned, so the
// calling operation carries on and still counts as done.
void removeFile(const QString& path)
{
    if (!QFile::exists(path))
        return;
    if (QFile::remove(path))
        db::info("Deleting file %s\n", QFile::encodeName(path).constData());
    else
        db::error("Can't remove file at %s\n!", QFile::encodeName(path).constData());
}

// rmdir takes only an empty folder, so a folder that still holds something survives and the
// failure is reported.
void removeDir(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (QDir().rmdir(path))
        db::info("Deleting directory %s\n", QFile::encodeName(absolute).constData());
    else
        db::error("Can't remove directory %s!\n", QFile::encodeName(absolute).constData());
}

// Keeps the folder while other views have their files in it. A .lck file counts as well. The
// listing leaves out hidden files and subfolders: with only those left the removal is tried, rmdir
// refuses, and an error is reported.
void removeDirIfNoFiles(const QString& path)
{
    if (QDir(path).entryList(QDir::Files).isEmpty())
        removeDir(path);
}

// Empties the folder before removing it, hidden and system files included, since rmdir would
// refuse otherwise. Subfolders are not touched; if there is one, the folder stays and removeDir
// reports it.
void removeDirWithFiles(const QString& path)
{
    QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    removeDir(path);
}

// Takes the cell view off its view's list; a view left without cell views
// leaves the table and goes.
void unlistFromView(library& lib, cellView* cv)
{
    // A cell view already off its view is left alone, so a second call does no harm.
    view* v = cv->getView();
    if (!v)
        return;
    v->cellViews()->remove(cv);
    if (v->cellViews()->empty()) {
        // Detach looks the view up by the name the view itself holds, so it has to run before the
        // delete.
        lib.viewTable()->Detach(v->m_name);
        delete v;
    }
    // The view may just have been deleted; clearing the pointer keeps the cell view from referring
    // to it.
    cv->setView(nullptr);
}

// Takes the cell view off its cell's list; a cell left empty leaves the
// table and goes.
void unlistFromCell(library& lib, cellView* cv)
{
    // Same order as for views: off the list, out of the table by the cell's own name, then delete.
    // The cell's list is empty by then. Anything that points into the cell, such as its name, is
    // invalid afterwards, which is why callers copy names first.
    cell* c = cv->getCell();
    if (!c)
        return;
    c->cellViews()->remove(cv);
    if (c->cellViews()->empty()) {
        lib.cellTable()->Detach(c->m_name);
        delete c;
    }
    cv->setCell(nullptr);
}

// Run before a cell view is deleted, so that the registry's current cell view does not point at
// freed memory.
void forgetCurrent(cellView* cv)
{
    if (db::m_CellView == cv)
        db::m_CellView = nullptr;
}

// Deletes every bound instance, in any open library, whose master the test
// picks, reporting each; returns how many went. Instances in other
// libraries go too: they would otherwise keep a dead master.
template <class Test>
int deleteInstances(const char* masterCell, Test isMaster, const cellView* spare = nullptr)
{
    // The count covers all open libraries together and feeds the callers' summary messages.
    int count = 0;
    for (library* lib : *db::m_libs) {
        for (cellView* holder : cellViewsOf(*lib)) {
            // The spared holder is the cell view about to be deleted itself; its instances need no
            // separate removal and no messages.
            if (holder == spare)
                continue;
            // Picked first and deleted in a second pass, so that the test still sees each instance
            // and its master intact. Instances that are not bound or have no master are passed
            // over, even if they name the cell.
            std::vector<inst*> doomed;
            for (inst* i : instancesOf(holder))
                if (i->isBound() && i->master() && isMaster(i->master()))
                    doomed.push_back(i);
            for (inst* i : doomed) {
                // Reported before the deletion, because the instance's name is not usable after
                // it.
                db::warn("Instance %s of cell %s deleted from cell %s\n", i->name() ? i->name() : "", masterCell,
                         holder->cellName() ? holder->cellName() : "");
                holder->dbDeleteObj(i, true, true);
                ++count;
            }
            // Once per holder, not per instance: setEdited raises the edit count at each call, so
            // a holder losing three instances gets one such call here.
            if (!doomed.empty())
                holder->setEdited(true);
        }
    }
    return count;
}

} // namespace

// Returns false, with nothing changed, for a missing name, an unknown cell view or another
// process's lock. Once past these checks it returns true, even when a file could not be removed;
// that is only reported. The order is instances first, then the lists and the current cell view,
// then the object, then the disk.
bool library::dbDeleteCellView(const char* cellName, const char* viewName, bool fromDisk, bool deleteInsts)
{
    if (!editGiven(cellName) || !editGiven(viewName))
        return false;
    cellView* cv = dbFindCellViewByName(cellName, viewName);
    if (!cv) {
        db::error("Can't find cellView %s %s to delete!\n", cellName, viewName);
        return false;
    }
    if (lockedByOther(*this, cellName, viewName))
        return false;
    // The names may be the cell view's own strings, which go with it.
    const QByteArray cellCopy(cellName), viewCopy(viewName);
    if (deleteInsts) {
        // Compares the master itself, not its name, so instances of other views of the same cell
        // stay.
        const int count = deleteInstances(cellName, [cv](cellView* m) { return m == cv; }, cv);
        // For a cell view flagged as a variant the summary is left out; the message for each
        // instance still appears.
        if (count > 0 && !(cv->m_flags & cellView::flagVariant))
            db::warn("%d instances of cell %s view %s deleted from library!\n", count, cellCopy.constData(),
                     viewCopy.constData());
    }
    // Both calls read the cell view's pointers to its view and cell, so they come before the
    // delete. They may also delete that view and cell if this was the last entry, and from here on
    // only the copied names are used.
    unlistFromView(*this, cv);
    unlistFromCell(*this, cv);
    forgetCurrent(cv);
    delete cv;
    if (fromDisk && m_path) {
        // An empty path means nothing on disk, so a library without a directory or a name that is
        // no file name skips this part.
        const QString dir = cellDirPath(cellCopy.constData());
        if (!dir.isEmpty() && QDir(dir).exists()) {
            removeFile(viewFilePath(cellCopy.constData(), viewCopy.constData()));
            // Other views of the cell still have files in the folder; it goes only with the last
            // one.
            removeDirIfNoFiles(dir);
        }
    }
    return true;
}

// Removes the cell with all its views. Unlike dbDeleteCellView it has no choice about instances:
// those of any view of the cell go from all open libraries. False means a missing name, an unknown
// cell or a lock, and nothing changed.
bool library::dbDeleteCell(const char* cellName, bool fromDisk)
{
    if (!editGiven(cellName))
        return false;
    cell* c = dbFindCellByName(cellName);
    if (!c) {
        db::error("Can't find cell %s to delete!\n", cellName);
        return false;
    }
    // Every lock first, the cell's own views' included: a refusal must find
    // nothing removed.
    for (cellView* cv : cellViewsOf(*this))
        if (lockedByOther(*this, cv->cellName(), cv->viewName()))
            return false;
    // The caller may have passed the cell's own name string, which does not outlive the cell.
    const QByteArray name(cellName);
    // The test matches on the master's cell, so one pass covers every view of it. No holder is
    // spared: instances inside the cell's own views are deleted and reported too.
    const int count = deleteInstances(name.constData(), [c](cellView* m) { return m->getCell() == c; });
    if (count > 0)
        db::warn("%d instances of cell %s deleted from library!\n", count, name.constData());
    // Uses the name stored in the cell, so it must come before the delete.
    m_cellTable->Detach(c->m_name);
    // Each cell view leaves its view's list while it still exists, since that list would otherwise
    // keep a dead pointer. Views used by no other cell are deleted on the way.
    std::vector<cellView*> views(c->cellViews()->begin(), c->cellViews()->end());
    for (cellView* cv : views) {
        unlistFromView(*this, cv);
        forgetCurrent(cv);
    }
    delete c;
    if (fromDisk && m_path) {
        const QString dir = cellDirPath(name.constData());
        // Every file in the folder goes here, not just those of known views, whereas
        // dbDeleteCellView removes one view's file.
        if (!dir.isEmpty() && QDir(dir).exists())
            removeDirWithFiles(dir);
    }
    return true;
}

namespace {

// The copy's net of the source figure's net name, or null.
net* netLike(cellView* copy, const dbObj* source)
{
    // Matched by name because the source's net belongs to another cell view and must not be
    // shared. Null covers three cases: the source has no net, its net has no name, or the copy has
    // no net so called. The nets must therefore be copied before anything calls this.
    const net* n = const_cast<dbObj*>(source)->getNet();
    return n && n->name() ? copy->dbFindNetByName(n->name()) : nullptr;
}

// One figure of the source made again in the copy, with every attribute the
// cell view keeps; null for kinds that are not copied.
dbObj* copyFigure(cellView* copy, library& toLib, dbObj* obj, short layer)
{
    // The type number decides which static_cast is valid, so number and class must stay in step;
    // the casts are not checked at run time.
    switch (obj->objType()) {
    case 5: return copy->dbCreateRect(obj->bBox(), layer, true);
    case 6: {
        // A label without text is copied with empty text instead of handing on null.
        auto* l = static_cast<label*>(obj);
        label* made = copy->dbCreateLabel(l->origin(), l->theLabel() ? l->theLabel() : "", l->orientation(),
                                          l->height(), l->align(), layer);
        if (made) {
            made->labelType(l->labelType());
            made->labelFlags(l->labelFlags());
        }
        return made;
    }
    case 8: {
        auto* p = static_cast<path*>(obj);
        // Made without points first, then given the source's list with ptlist. A source path
        // without points yields a path without points, not a failure.
        path* made = copy->dbCreatePath(static_cast<Point*>(nullptr), 0, layer, p->width(), p->style(),
                                        p->beginExt(), p->endExt());
        if (made && p->nPoints() > 0)
            made->ptlist(p->points(), p->nPoints(), true);
        return made;
    }
    case 9: {
        // The array is the caller's to free, which the unique_ptr does on each way out. Without an
        // array there is no copy.
        std::unique_ptr<Point[]> pts(obj->ptlist());
        return pts ? copy->dbCreatePolygon(pts.get(), obj->nPoints(), layer, true) : nullptr;
    }
    case 14: {
        auto* l = static_cast<line*>(obj);
        line* made = copy->dbCreateLine(l->points(), l->nPoints(), layer);
        // The create call takes no width, so it is set afterwards.
        if (made)
            made->width(l->width());
        return made;
    }
    case 16:
    case 17: {
        // Both segment kinds share this branch: the number picks the class for reading and, at the
        // end, the create call.
        const bool horizontal = obj->objType() == 16;
        const dbSegParam* param = horizontal ? static_cast<HSeg*>(obj)->segParam() : static_cast<VSeg*>(obj)->segParam();
        const Point a = horizontal ? static_cast<HSeg*>(obj)->start() : static_cast<VSeg*>(obj)->start();
        const Point z = horizontal ? static_cast<HSeg*>(obj)->end() : static_cast<VSeg*>(obj)->end();
        const Rect b(a.x, a.y, z.x, z.y);
        net* n = netLike(copy, obj);
        // A segment without parameters is copied with zero width, style number 0 and no
        // extensions.
        const int width = param ? param->m_width : 0;
        const db_PathStyle style = db_PathStyle(param ? param->m_style : 0);
        const int beginExt = param ? param->m_beginExt : 0, endExt = param ? param->m_endExt : 0;
        // Without a net of the same name the copy stays off nets rather
        // than inventing one.
        if (obj->objType() == 16)
            return static_cast<dbObj*>(
                copy->dbCreateHSeg(b.x1, b.y1, b.x2, b.y2, layer, n, width, style, n != nullptr, beginExt, endExt));
        return static_cast<dbObj*>(copy->dbCreateVSeg(b.x1, b.y1, b.x2, b.y2, layer, n, width, style, n != nullptr, beginExt, endExt));
    }
    case 18: {
        auto* e = static_cast<ellipse*>(obj);
        // The 128 passed here does not last: setNumPoints puts the source's own point count in its
        // place.
        ellipse* made = copy->dbCreateEllipse(e->centre(), e->xRadius(), e->yRadius(), layer, 128);
        if (made)
            made->setNumPoints(e->nPoints());
        return made;
    }
    case 19: {
        auto* a = static_cast<arc*>(obj);
        return copy->dbCreateArc(a->centre(), a->xRadius(), a->yRadius(), a->startAngle(), a->sweepAngle(), layer);
    }
    case 20: {
        auto* m = static_cast<mpp*>(obj);
        mpp* made = copy->dbCreateMPP(m->points(), m->nPoints());
        if (made) {
            // Rules belong to a library, so the source's rule is looked up by name in the target
            // library and not shared. If there is none of that name, the copy keeps what the
            // create call gave it. The layers are taken from the source in both cases.
            if (mppRule* rule = toLib.getMPPRule(m->ruleName()))
                made->setMppRule(rule);
            made->setLayers(m->getLayers(), m->numLayers());
        }
        return made;
    }
    // The caller passes over a null result without a message.
    default: return nullptr;
    }
}

// The copy joins the net named like the source's and, for every pin of the
// source net that has the source figure as a port, the copy's pin of the
// same name gets the copy as a port.
void copyConnection(cellView* copy, dbObj* source, dbObj* made)
{
    net* n = netLike(copy, source);
    if (!n)
        return;
    // Segments may already have received their net when they were created. The test keeps those
    // from being added to the net a second time. For the others both sides are set: the figure
    // knows its net and the net lists the figure.
    if (!made->getNet()) {
        made->setNet(n, true);
        n->addShape(made, true);
    }
    // Not null here, because netLike found a net by way of the source's own.
    const net* from = source->getNet();
    // Only shapes can be ports; for other objects the net connection is all there is to copy.
    auto* figure = dynamic_cast<shape*>(made);
    if (!figure || !from->pins())
        return;
    for (pin* p : *from->pins()) {
        if (!p->ports())
            continue;
        for (shape* port : *p->ports()) {
            if (port != source)
                continue;
            // The pins were copied before the figures, so the copy's pin can be found by name. It
            // must also sit on the same net, otherwise the figure would become a port of a pin it
            // is not connected to.
            pin* same = copy->dbFindPinByName(p->name());
            if (same && same->getNet() == n)
                copy->dbCreatePort(same, figure);
        }
    }
}

} // namespace

// Copies a cell view of any library the registry finds by name, this one included, into this
// library under a name still free. Contents are made in order of need: nets, pins on those nets,
// instances with their pins, then figures, which look up nets and pins by name. Single items that
// cannot be made are passed over, and the result is still true.
bool library::dbCopyCellView(const char* cellName, const char* viewName, const char* fromLib, const char* fromCell,
                             const char* fromView)
{
    if (!editGiven(cellName) || !editGiven(viewName) || !editGiven(fromLib) || !editGiven(fromCell) || !editGiven(fromView))
        return false;
    if (dbFindCellViewByName(cellName, viewName)) {
        db::error("Cell %s view %s already exists - copy not permitted!\n", cellName, viewName);
        return false;
    }
    library* src = db::getLibByName(fromLib);
    if (!src) {
        db::error("Can't open library %s!\n", fromLib);
        return false;
    }
    cellView* from = src->dbFindCellViewByName(fromCell, fromView);
    if (!from) {
        db::error("Can't open copy - library: %s cell: %s view: %s!\n", src->libName() ? src->libName() : "",
                  fromCell, fromView);
        return false;
    }
    // Checked before the cell and view are created, so a refused name leaves no empty entries in
    // the tables.
    if (!cellViewFile::pathNameOk(cellName) || !cellViewFile::pathNameOk(viewName)) {
        db::error("Cell %s view %s cannot name a file: refused\n", cellName, viewName);
        return false;
    }
    dbCreateCell(cellName);
    view* v = dbFindViewByName(viewName);
    // The view is made ahead of dbOpenCellView, which then finds it by name. The later test wins:
    // a name holding both "symbol" and "schematic" gives schematic, and one with neither gives
    // maskLayout.
    if (!v) {
        db_viewType type = maskLayout;
        if (std::strstr(viewName, "symbol"))
            type = symbol;
        if (std::strstr(viewName, "schematic"))
            type = schematic;
        v = dbCreateView(viewName, type);
    }
    // The type guessed from the name stands only if the source has no view; otherwise the source's
    // type is taken.
    if (from->getView())
        v->m_type = from->getView()->type();
    // The name was found free above, so mode 'w' creates a cell view here and deletes none.
    cellView* copy = dbOpenCellView(cellName, viewName, 'w');
    if (!copy) {
        db::error("Can't create cell %s view %s in write mode!\n", cellName, viewName);
        return false;
    }
    // Only these two flags are carried over. The edited and stale marks describe the state of the
    // source, not of the copy.
    copy->m_flags |= uint8_t(from->m_flags & (cellView::flagSuperMaster | cellView::flagVariant));
    if (from->pcellName())
        copy->pcellName(from->pcellName());

    // Nets come first: pins, instance pins and figures all find theirs by name in the copy.
    dbNameForEach(from->netTable(), [copy](net* n) {
        net* made = copy->dbCreateNet(n->name());
        if (made)
            made->setFlags(n->flags());
    });
    dbNameForEach(from->pinTable(), [copy](pin* p) {
        // A pin without a net name is dropped silently, while one whose net is not in the copy is
        // reported. Neither stops the copying.
        const char* netName = p->getNetName();
        if (!netName)
            return;
        if (net* n = copy->dbFindNetByName(netName))
            copy->dbCreatePin(p->name(), n, db_PinDirection(p->direction()));
        else
            db::error("Can't find net for pin %s in cellView %s\n", p->name() ? p->name() : "",
                      copy->cellName() ? copy->cellName() : "");
    });

    // Instances are made again from their library, cell and view names, so the copy refers to the
    // same masters as the source. Type 7 is an array and also needs its rows, columns and four
    // spacings.
    for (inst* i : instancesOf(from)) {
        inst* made;
        if (i->objType() == 7)
            made = copy->dbCreateArray(i->libName(), i->cellName(), i->viewName(), i->origin(), i->orient(),
                                       i->mag(), i->numRows(), i->numCols(), i->colXSpacing(), i->rowYSpacing(),
                                       i->rowXSpacing(), i->colYSpacing(), i->name());
        else
            made = copy->dbCreateInst(i->libName(), i->cellName(), i->viewName(), i->origin(), i->orient(),
                                      i->mag(), i->name());
        if (!made)
            continue;
        made->setPlacementStatus(i->placementStatus());
        made->setPlacementSource(i->placementSource());
        if (i->dbGetPropList())
            made->dbSetPropList(i->dbGetPropList());
        if (!i->instPins())
            continue;
        for (instPin* ip : *i->instPins()) {
            const net* n = ip->getNet();
            // An instance pin is copied only if its net has a namesake in the copy. Pins without a
            // net are left out.
            net* same = n && n->name() ? copy->dbFindNetByName(n->name()) : nullptr;
            if (same)
                made->dbCreateInstPin(same, ip->name(), true);
        }
    }

    // Over a copy of the map, refused containers included: creating figures
    // may add containers.
    std::vector<lpp*> containers;
    for (const auto& entry : from->lpps())
        containers.push_back(entry.first);
    containers.insert(containers.end(), from->refusedLpps().begin(), from->refusedLpps().end());
    for (lpp* container : containers) {
        const short layer = container->m_layer;
        if (layer == 4094 || layer == 4067)
            continue;
        for (dbObj* obj : liveObjects(container)) {
            // Objects on this layer are via instances, which the cast relies on. They are handled
            // apart from copyFigure: they join the net of the same name and take their special
            // mark from it, but are not made ports of pins.
            if (layer == 4093) {
                auto* vi = static_cast<viaInst*>(obj);
                viaInst* made = copy->dbCreateViaInst(vi->viaName(), vi->origin(), vi->orient());
                if (!made)
                    continue;
                if (net* n = netLike(copy, obj)) {
                    made->setNet(n, true);
                    n->addShape(made, true);
                    made->setSpecial(n->isSpecial());
                }
                if (obj->dbGetPropList())
                    made->dbSetPropList(obj->dbGetPropList());
                continue;
            }
            // The target library goes along for the multi-part paths, whose rules must come from
            // the library the copy lives in.
            dbObj* made = copyFigure(copy, *this, obj, layer);
            if (!made)
                continue;
            if (obj->dbGetPropList())
                made->dbSetPropList(obj->dbGetPropList());
            if (obj->getNet())
                copyConnection(copy, obj, made);
        }
    }

    if (from->dbGetPropList())
        copy->dbSetPropList(from->dbGetPropList());
    copy->update(true);
    // The copy gets dates of its own; those of the source are not carried over.
    copy->createDate(db_DateTime());
    copy->modDate(db_DateTime());
    return true;
}

// Moves one cell view to another cell name, view name or both. The object stays the same, so bound
// instances keep their master; only the lists, names and files around it change. All refusals come
// before the first change.
bool library::dbRenameCellView(const char* newCell, const char* newView, const char* oldCell, const char* oldView,
                               bool fromDisk)
{
    if (!editGiven(newCell) || !editGiven(newView) || !editGiven(oldCell) || !editGiven(oldView))
        return false;
    if (lockedByOther(*this, oldCell, oldView))
        return false;
    // Also refuses a rename to the very same names, since the cell view then finds itself.
    if (dbFindCellViewByName(newCell, newView)) {
        db::error("Cell %s view %s already exists - rename not permitted!\n", newCell, newView);
        return false;
    }
    cellView* cv = dbFindCellViewByName(oldCell, oldView);
    if (!cv) {
        db::error("Cellview %s %s not found!\n", oldCell, oldView);
        return false;
    }
    if (!dbFindCellByName(oldCell)) {
        db::error("Can't find cell: %s!\n", oldCell);
        return false;
    }
    if (!dbFindViewByName(oldView)) {
        db::error("Can't find view: %s!\n", oldView);
        return false;
    }
    if (!cellViewFile::pathNameOk(newCell) || !cellViewFile::pathNameOk(newView)) {
        db::error("Cell %s view %s cannot name a file: refused\n", newCell, newView);
        return false;
    }
    // Everything needed from the old place is taken now: names, view type and paths. Unlisting can
    // delete the old cell and view, and the strings passed in may belong to them.
    const QByteArray oldCellName(oldCell), oldViewName(oldView);
    const db_viewType oldType = cv->getView()->type();
    const QString oldFile = viewFilePath(oldCell, oldView), oldDir = cellDirPath(oldCell);

    // If this was the cell's only view, the cell goes and dbCreateCell makes one again. Renaming
    // the sole view of cell A from "x" to "y" thus deletes cell A and creates a new cell A, so old
    // pointers to the cell must not be kept.
    unlistFromCell(*this, cv);
    unlistFromView(*this, cv);
    cell* c = dbCreateCell(newCell);
    view* v = dbFindViewByName(newView);
    if (!v) {
        // A view made for the new name takes over the old type, whatever the name suggests. One
        // that already exists keeps its own.
        v = dbCreateView(newView, oldType);
        v->m_type = oldType;
    }
    cv->setCell(c);
    cv->setView(v);
    cv->lib(this);
    cv->setEdited(true);
    c->addCellView(cv);
    v->addCellView(cv);

    for (cellView* holder : cellViewsOf(*this)) {
        bool marked = false;
        for (inst* i : instancesOf(holder)) {
            bool touched = false;
            // A bound instance follows the cell view by pointer, and only a differing view name
            // has to be put right. An instance without a master that still names the old cell and
            // view is given this one.
            if (i->isBound() && i->master() == cv) {
                if (kivStrcmp(i->viewName(), newView) != 0)
                    i->viewName(newView);
                touched = true;
            } else if (!i->master() && kivStrcmp(i->cellName(), oldCellName.constData()) == 0
                       && kivStrcmp(i->viewName(), oldViewName.constData()) == 0) {
                i->setMaster(cv);
                touched = true;
            }
            // The cell view itself was marked above, and marked limits each other holder to one
            // call, as setEdited raises the edit count every time.
            if (touched && !marked && holder != cv) {
                holder->setEdited(true);
                marked = true;
            }
        }
    }

    // The new file exists before the old one goes.
    const bool written = !m_path || dbWriteCell(c, true);
    // The old file goes only if the new one was written and lies at a different path; with equal
    // paths this would delete what was just saved. If writing failed, the old file stays, while
    // the rename in memory stands.
    if (fromDisk && m_path && written && !oldDir.isEmpty() && QDir(oldDir).exists()
        && QFileInfo(oldFile).absoluteFilePath() != QFileInfo(viewFilePath(newCell, newView)).absoluteFilePath()) {
        removeFile(oldFile);
        removeDirIfNoFiles(oldDir);
    }
    return true;
}

// Replaces the cell object by a new one under the new name and moves the cell views over, which
// stay the same objects. As with dbRenameCellView, the old files go only after a successful write,
// and a failed write does not undo the rename in memory.
bool library::dbRenameCell(const char* newCell, const char* oldCell, bool fromDisk)
{
    if (!editGiven(newCell) || !editGiven(oldCell))
        return false;
    // This also catches a rename to the cell's present name.
    if (dbFindCellByName(newCell)) {
        db::error("Cell %s already exists - rename not permitted!\n", newCell);
        return false;
    }
    cell* old = dbFindCellByName(oldCell);
    if (!old) {
        db::error("Cell %s not found!\n", oldCell);
        return false;
    }
    // Every view of the cell moves, so one locked by another process is enough to refuse them all.
    for (cellView* cv : *old->cellViews())
        if (lockedByOther(*this, oldCell, cv->viewName()))
            return false;
    if (!cellViewFile::pathNameOk(newCell)) {
        db::error("Cell %s cannot name a folder: refused\n", newCell);
        return false;
    }
    // Taken before the old cell is deleted, as oldCell may be its own name string.
    const QByteArray oldName(oldCell);
    const QString oldDir = cellDirPath(oldCell);
    m_cellTable->Detach(old->m_name);
    std::vector<cellView*> views(old->cellViews()->begin(), old->cellViews()->end());
    // The list is copied, then cleared, so that deleting the old cell cannot reach the cell views
    // that live on.
    old->cellViews()->clear();
    delete old;

    cell* c = dbCreateCell(newCell);
    // Added in reverse so that the new cell lists them in the old order.
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        cellView* cv = *it;
        // Only the cell side changes. The view names stay the same, so the views' lists still hold
        // the right cell views and are not touched.
        cv->setCell(c);
        cv->lib(this);
        cv->setEdited(true);
        c->addCellView(cv);
    }
    for (cellView* cv : views) {
        for (cellView* holder : cellViewsOf(*this)) {
            // The mark is per renamed cell view and holder: a holder with instances of two of the
            // renamed views gets two setEdited calls, one for each.
            bool marked = false;
            for (inst* i : instancesOf(holder)) {
                bool touched = false;
                // A bound instance already points at the right cell view; it is noted only so that
                // its holder counts as edited. One without a master that names the old cell is
                // bound here.
                if (i->isBound() && i->master() == cv)
                    touched = true;
                else if (!i->master() && kivStrcmp(i->cellName(), oldName.constData()) == 0
                         && kivStrcmp(i->viewName(), cv->viewName()) == 0) {
                    i->setMaster(cv);
                    touched = true;
                }
                // Holders within the renamed cell were all marked as edited when they were moved.
                if (touched && !marked && holder->getCell() != c) {
                    holder->setEdited(true);
                    marked = true;
                }
            }
        }
    }

    const bool written = !m_path || dbWriteCell(c, true);
    if (fromDisk && m_path && written && !oldDir.isEmpty() && QDir(oldDir).exists()) {
        // Only the files of the cell views just written elsewhere go: a file
        // no cell view stands for (one that could not be read) stays, and
        // with it the folder.
        for (cellView* cv : views) {
            // Such a name cannot have had a file, and joined to the folder's path it might lead
            // out of it.
            if (!cellViewFile::pathNameOk(cv->viewName()))
                continue;
            const QString file = QDir(oldDir).filePath(QFile::decodeName(cv->viewName()));
            // The .bak and .lck files beside a view go as well, since any of them would count as a
            // file and keep the folder. Removal results are ignored, because often not all of
            // these exist.
            for (const char* suffix : {"", ".bak", ".lck"})
                QFile::remove(file + suffix);
        }
        removeDirIfNoFiles(oldDir);
    }
    return true;
}

} // namespace cdb
