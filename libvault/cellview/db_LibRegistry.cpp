/*
 * Keeps the list of open libraries: enters a new one, finds one by name, and destroys one together
 * with the lock files this process holds for its cell views. createLib only constructs; the
 * library constructor itself deletes a registered namesake and then calls addLib, so callers do
 * not register the result again.
 */
#include <QFile>
#include <QString>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_LibLocks.h"
#include "db_Library.h"
#include "db_Registry.h"

// The registry's list of open libraries, newest at the head.

cdb::library* db::addLib(cdb::library* lib)
{
    if (!lib)
        return nullptr;
    // A duplicate name yields the library already registered, not lib, so the caller sees the
    // refusal by comparing pointers; lib is not freed.
    for (cdb::library* registered : *m_libs) {
        if (kivStrcmp(registered->libName(), lib->libName()) == 0) {
            db::error("Attempt to create a library (%s) that already exists!\n",
                      lib->libName() ? lib->libName() : "");
            db::error("Library will not be created!\n");
            return registered;
        }
    }
    m_libs->prepend(lib);
    return lib;
}

// The lock files this process holds go: the library's cell views die with it.
bool db::deleteLib(cdb::library* lib)
{
    if (!lib)
        return false;
    if (lib->cellTable() && lib->path() && *lib->path()) {
        for (cdb::cell* c : cdb::libTableValues(lib->cellTable())) {
            for (cdb::cellView* cv : *c->cellViews()) {
                QString lock = QFile::decodeName(lib->path()) + "/" +
                               QFile::decodeName(c->name() ? c->name() : "") + "/" +
                               QFile::decodeName(cv->viewName() ? cv->viewName() : "") + ".lck";
                // Only our own locks: another process's lock is its to remove.
                QFile f(lock);
                cdb::lockOwner owner;
                if (!f.exists() || !f.open(QIODevice::ReadOnly)
                    || cdb::lockFile::read(f, owner) != cdb::lockFile::readResult::ok || !owner.isSelf())
                    continue;
                f.close();
                if (QFile::remove(lock))
                    db::info("Deleting lock file %s\n", QFile::encodeName(lock).constData());
            }
        }
    }
    // Taken off the list before the destructor runs, since that walks the same list to detach via
    // instances. An unlisted library is deleted too, and false then means only that.
    bool registered = m_libs && m_libs->remove(lib);
    delete lib;
    return registered;
}

cdb::library* db::getLibByName(const char* name)
{
    if (!m_libs)
        return nullptr;
    for (cdb::library* lib : *m_libs)
        if (kivStrcmp(lib->libName(), name) == 0)
            return lib;
    return nullptr;
}

cdb::library* db::createLib(const char* name)
{
    return new cdb::library(name);
}
