// Opening and closing cell views, and where they live on disk: the
// library's directory holds one folder per cell and one file per view.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_CellViewFile.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_View.h"

namespace cdb {

namespace {

bool given(const char* name)
{
    return name && *name;
}

// The type a view made by opening a cell view takes from its name.
db_viewType openedViewType(const char* name)
{
    if (std::strstr(name, "schematic"))
        return schematic;
    if (std::strstr(name, "symbol"))
        return symbol;
    if (std::strstr(name, "autoLayout"))
        return autoLayout;
    if (std::strstr(name, "abstract"))
        return abstract;
    return maskLayout;
}

} // namespace

void cellView::setEdited(bool edited)
{
    if (edited) {
        m_flags |= flagEdited;
        ++m_editCount;
        modDate(db_DateTime());
    } else {
        m_flags &= uint8_t(~flagEdited);
        m_editCount = 0;
    }
}

// Empty for a library without a directory or a name that would leave it:
// callers take an empty path as "nothing on disk".
QString library::cellDirPath(const char* cell) const
{
    if (!m_path || !*m_path || !cellViewFile::pathNameOk(cell))
        return QString();
    return QDir::cleanPath(QFile::decodeName(m_path) + "/" + QFile::decodeName(cell));
}

QString library::viewFilePath(const char* cell, const char* view) const
{
    if (!m_path || !*m_path || !cellViewFile::pathNameOk(cell) || !cellViewFile::pathNameOk(view))
        return QString();
    return QDir::cleanPath(QFile::decodeName(m_path) + "/" + QFile::decodeName(cell) + "/"
                           + QFile::decodeName(view));
}

bool library::dbIsCellViewOnDisk(const char* cell, const char* view) const
{
    if (!m_path || !*m_path || !cell || !view)
        return false;
    const QString file = viewFilePath(cell, view);
    if (file.isEmpty() || !QDir(QDir::cleanPath(QFile::decodeName(m_path))).exists())
        return false;
    return QFileInfo::exists(file);
}

cellView* library::dbOpenCellView(const char* cellName, const char* viewName, char mode)
{
    if (!given(cellName) || !given(viewName))
        return nullptr;
    // A name becomes a folder or a file of the library's directory.
    if (!cellViewFile::pathNameOk(cellName) || !cellViewFile::pathNameOk(viewName)) {
        db::error("Cell %s view %s cannot name a file: refused\n", cellName, viewName);
        return nullptr;
    }
    cellView* existing = dbFindCellViewByName(cellName, viewName);
    if (mode == 'w' || mode == 'a') {
        if (existing && db::m_hasGui && dbIsCellViewOnDisk(cellName, viewName)
            && !dbLockCell(cellName, viewName, true)) {
            db::warn("Failed to aquire lock for cell %s view %s\n", cellName, viewName);
            return nullptr;
        }
    } else if (mode == 'r' && db::m_hasGui) {
        const QString user = dbGetLockUser(cellName, viewName);
        if (!user.isEmpty())
            db::warn("%s\n", user.toLatin1().constData());
    }
    if (existing) {
        if (mode != 'w')
            return existing;
        db::warn("Cell %s view %s already exists in library!\n", cellName, viewName);
        if (!dbDeleteCellView(cellName, viewName, true, true)) {
            // The old cell view stays as it was: handing it back as if it
            // were the new, empty one would mix old and new contents.
            db::error("Failed to delete existing cell %s %s \n!", cellName, viewName);
            return nullptr;
        }
        db::warn("Deleting existing cellView!\n");
        cellView* fresh = dbOpenCellView(cellName, viewName, 'w');
        if (fresh)
            fresh->update(true);
        return fresh;
    }
    if (mode == 'r') {
        db::warn("Can't open cell %s view %s for read\n", cellName, viewName);
        return nullptr;
    }

    auto* cv = new cellView;
    cv->m_dbuPerUU = m_dbuPerUU;
    cv->m_dbUnit = m_userUnit;
    cv->m_units = m_units;
    cell* c = dbCreateCell(cellName);
    view* v = dbFindViewByName(viewName);
    if (!v)
        v = dbCreateView(viewName, openedViewType(viewName));
    cv->setCell(c);
    cv->setView(v);
    cv->lib(this);
    c->addCellView(cv);
    v->addCellView(cv);
    if (mode == 'w') {
        cv->createDate(db_DateTime());
        cv->modDate(db_DateTime());
    } else if (mode == 'a') {
        cv->modDate(db_DateTime());
    }
    return cv;
}

void library::dbClose(const char* cellName, const char* viewName)
{
    if (!given(cellName)) {
        db::error("Invalid cellName in dbClose()\n");
        return;
    }
    if (!given(viewName)) {
        db::error("Invalid viewName in dbClose()\n");
        return;
    }
    dbClose(dbFindCellViewByName(cellName, viewName));
}

void library::dbClose(cellView* cv)
{
    if (!cv)
        return;
    if (cv->m_flags & cellView::flagBoxStale) {
        cv->update(false);
        cv->m_flags &= uint8_t(~(cellView::flagBoxStale | cellView::flagEdited));
        cv->m_editCount = 0;
    }
    if (db::m_hasGui && dbIsLockedCell(cv->cellName(), cv->viewName())
        && !dbLockCell(cv->cellName(), cv->viewName(), false))
        db::warn("Failed to release lock for cell %s view %s\n", cv->cellName(), cv->viewName());
}

} // namespace cdb
