// A whole library on disk: opening reads the library file and every cell-view
// file of the directory and binds each instance to its master; saving writes
// the library file (replaced in one step, never half-written) and, when
// asked, every cell.

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_CellViewFile.h"
#include "db_CellViewLinks.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_LibFile.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Registry.h"
#include "db_RegularFile.h"
#include "db_StaleTemps.h"
#include "db_View.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

constexpr const char* libFileName = "torvo.lib";

// Qt's listing leaves out names it cannot decode without loss. An entry whose
// bytes are not UTF-8 (made outside the library) would be passed over in
// silence: it is reported, and left alone.
void reportUndecodable(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    DIR* d = ::opendir(path.constData());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name.startsWith('.') || name.endsWith(".lck") || name.endsWith(".bak"))
            continue;
        if (QFile::encodeName(QFile::decodeName(name)) != name)
            db::error("Can't open file %s/%s: %s\n", path.constData(), name.constData(), "the name is not UTF-8");
    }
    ::closedir(d);
}

// Masters are placed before their instances by visiting them first; a
// hierarchy deeper than this is placed in later passes instead of deeper
// recursion.
constexpr int maxBindDepth = 256;

bool degenerate(const Rect& r)
{
    return r.isEmpty() || (r.x1 == r.x2 && r.y1 == r.y2);
}

QByteArray local8(const QString& s)
{
    return QFile::encodeName(s);
}

QString lastComponent(const QString& cleaned)
{
    const qsizetype slash = cleaned.lastIndexOf('/');
    return slash < 0 ? cleaned : cleaned.mid(slash + 1);
}

std::vector<inst*> instancesInIndex(cellView* cv)
{
    std::vector<inst*> out;
    lpp* container = cv->getLpp(4094);
    if (!container || !container->m_tree)
        return out;
    kdtree::iterator it(container->m_tree);
    while (dbObj* obj = it.next())
        if (!obj->isDead())
            out.push_back(static_cast<inst*>(obj));
    return out;
}

cellView* findMasterIn(library& lib, const char* cellName, const char* viewName)
{
    cell* c = lib.dbFindCellByName(cellName);
    if (!c || !viewName)
        return nullptr;
    for (cellView* cv : *c->cellViews())
        if (kivStrcmp(cv->viewName(), viewName) == 0)
            return cv;
    return nullptr;
}

} // namespace

// The binding pass over a library's cell table: each cell's cell views get
// their instances bound and placed, masters first.
class resolveInstMasters : public library::nameTable<cell>::HashVisitor {
public:
    explicit resolveInstMasters(library& lib) : m_lib(lib) {}
    bool VisitOneItem(char* const& name, cell*& c) override;

private:
    void visitCell(cell* c, int depth);
    void bindCellView(cellView* cv, int depth);
    cellView* findMaster(const char* cellName, const char* viewName);

    library& m_lib;
    // Cells whose visit is under way: meeting one again is a cycle.
    std::unordered_set<const cell*> m_active;
    bool m_depthReported = false;
};

bool resolveInstMasters::VisitOneItem(char* const&, cell*& c)
{
    visitCell(c, 0);
    return true;
}

cellView* resolveInstMasters::findMaster(const char* cellName, const char* viewName)
{
    if (cellView* own = findMasterIn(m_lib, cellName, viewName))
        return own;
    cellView* found = nullptr;
    for (library* other : *db::m_libs)
        if (other != &m_lib)
            if (cellView* cv = findMasterIn(*other, cellName, viewName))
                found = cv;
    return found;
}

void resolveInstMasters::visitCell(cell* c, int depth)
{
    if (!c || m_active.count(c))
        return;
    m_active.insert(c);
    // A copy: binding never changes the list, but a visit must not depend
    // on that.
    const std::vector<cellView*> views(c->cellViews()->begin(), c->cellViews()->end());
    for (cellView* cv : views) {
        // A cell view without instances and with no extent is only reset;
        // the cell views after it are still bound.
        if ((!cv->instTable() || cv->instTable()->Count() == 0) && degenerate(cv->bBox())) {
            cv->bBox(Rect(0, 0, 0, 0));
            cv->m_flags &= uint8_t(~cellView::flagBoxStale);
            continue;
        }
        bindCellView(cv, depth);
    }
    m_active.erase(c);
}

void resolveInstMasters::bindCellView(cellView* cv, int depth)
{
    const bool stale = cv->m_flags & cellView::flagBoxStale;
    lpp* container = cv->getLpp(4094);
    std::vector<dbObj*> moved;
    for (inst* i : instancesInIndex(cv)) {
        if (!stale && !degenerate(i->bBox()))
            continue;
        cellView* master = findMaster(i->cellName(), i->viewName());
        if (!master) {
            db::error("Inst %s (master library %s cell %s view %s) instanced in cellview %s %s %s is unbound!\n",
                      i->name() ? i->name() : "",
                      i->libName() ? i->libName() : (m_lib.libName() ? m_lib.libName() : ""),
                      i->cellName() ? i->cellName() : "", i->viewName() ? i->viewName() : "",
                      m_lib.libName() ? m_lib.libName() : "", cv->cellName() ? cv->cellName() : "",
                      cv->viewName() ? cv->viewName() : "");
            continue;
        }
        if (degenerate(master->bBox()) || (master->m_flags & cellView::flagBoxStale)) {
            if (m_active.count(master->getCell())) {
                db::error("Cell %s view %s instantiates itself through instance %s in cell %s: hierarchy cycle "
                          "not followed\n",
                          master->cellName() ? master->cellName() : "", master->viewName() ? master->viewName() : "",
                          i->name() ? i->name() : "", cv->cellName() ? cv->cellName() : "");
            } else if (depth >= maxBindDepth) {
                if (!m_depthReported)
                    db::error("Hierarchy deeper than %d levels below cell %s: its masters are placed as found\n",
                              maxBindDepth, cv->cellName() ? cv->cellName() : "");
                m_depthReported = true;
            } else {
                visitCell(master->getCell(), depth + 1);
            }
            master->m_flags &= uint8_t(~cellView::flagBoxStale);
            master->updateBbox();
        }
        const bool wasBound = i->isBound() && i->master() == master;
        i->setMaster(master);
        const Rect before = i->bBox();
        i->updateBbox();
        // The index keys the instance by its box: a moved box is filed anew,
        // all of them together once every box is known.
        if (!(before == i->bBox()))
            moved.push_back(i);
        if (!i->instPins())
            continue;
        for (instPin* ip : *i->instPins()) {
            if (!ip->m_inst)
                ip->m_inst = i;
            if (!ip->isResolved() && !wasBound)
                if (pin* p = master->dbFindPinByName(ip->name()))
                    ip->resolve(p);
        }
    }
    if (container)
        container->refileObjs(moved);
    cv->optimiseTrees();
    // The build just read every object: the containers it found plain give
    // the box they saw instead of being walked again.
    updateBboxAfterOptimise(cv);
    cv->m_flags &= uint8_t(~cellView::flagBoxStale);
}

void library::dbBindInstMasters()
{
    if (!m_cellTable || m_cellTable->Count() == 0)
        return;
    resolveInstMasters visitor(*this);
    m_cellTable->Visit(visitor);
}

void library::fixUpInstPins()
{
    for (cell* c : libTableValues(m_cellTable)) {
        for (cellView* cv : *c->cellViews()) {
            dbNameForEach(cv->instTable(), [](inst* i) {
                cellView* master = i->master();
                // An unbound instance has no pins to look in yet.
                if (!master || !i->instPins())
                    return;
                for (instPin* ip : *i->instPins()) {
                    if (ip->isResolved())
                        continue;
                    if (pin* p = master->dbFindPinByName(ip->name()))
                        ip->resolve(p);
                    else
                        db::error("Pin %s not found in cellView %s %s\n", ip->name() ? ip->name() : "",
                                  master->cellName() ? master->cellName() : "",
                                  master->viewName() ? master->viewName() : "");
                }
            });
        }
    }
}

bool library::dbOpenLib(const char* dir, bool verbose, bool takeStoredName)
{
    if (!dir || !*dir)
        return false;
    const QString path = QDir::cleanPath(QString::fromLocal8Bit(dir));
    if (m_open) {
        db::warn("Library %s is already open\n", local8(lastComponent(path)).constData());
        return false;
    }
    if (!QFileInfo(path).isDir()) {
        db::warn("Library %s not found, Creating new library.\n", dir);
        return false;
    }
    const QString filePath = QDir::cleanPath(path + "/" + libFileName);
    // Only a regular file: a pipe or a device would block or cannot be
    // read again from its start.
    QByteArray why;
    const int fd = openRegularFile(QFile::encodeName(filePath).constData(), why);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            why = local8(file.errorString());
            ::close(fd);
        }
        db::error("Can't read library %s: %s\n", QFile::encodeName(filePath).constData(), why.constData());
        return false;
    }
    const QByteArray absolute = QFile::encodeName(QFileInfo(filePath).absolutePath());
    this->path(absolute.constData());
    if (verbose) {
        QDataStream peek(&file);
        quint32 magic = 0;
        qint32 version = 0;
        peek >> magic >> version;
        if (peek.status() == QDataStream::Ok && magic == libFile::magic)
            db::info("Reading library (version %d) %s\n", version, dir);
        file.seek(0);
    }
    if (!libFile::read(file, *this, takeStoredName, QFile::encodeName(filePath).constData()))
        return false;
    // Taking the stored name moves the path to a folder of that name; the
    // library stays where it was read (a copied library, or a stored name
    // such as "../x", would send its writes elsewhere).
    this->path(absolute.constData());

    staleTemps::sweepLibraryOnce(path);
    // Cells by name ignoring case; hidden entries and the library file are
    // not cells, backups and locks are not views.
    const QStringList cells = QDir(path).entryList();
    reportUndecodable(path);
    for (const QString& cellEntry : cells) {
        if (cellEntry.startsWith('.') || cellEntry == libFileName)
            continue;
        const QString cellDir = path + "/" + cellEntry;
        if (!QFileInfo(cellDir).isDir())
            continue;
        reportUndecodable(cellDir);
        for (const QString& viewEntry : QDir(cellDir).entryList()) {
            if (viewEntry.startsWith('.') || viewEntry.endsWith(".lck") || viewEntry.endsWith(".bak"))
                continue;
            const QString viewPath = cellDir + "/" + viewEntry;
            QFile viewFile(viewPath);
            if (!QFileInfo(viewPath).isFile() || !viewFile.open(QIODevice::ReadOnly)) {
                db::error("Can't open file %s: %s\n", QFile::encodeName(viewPath).constData(),
                          QFileInfo(viewPath).isFile() ? local8(viewFile.errorString()).constData()
                                                       : "not a regular file");
                continue;
            }
            QDataStream in(&viewFile);
            dbReadCell(in, verbose);
        }
    }
    dbBindInstMasters();
    m_open = true;
    return true;
}

namespace {

bool syncAndClose(QFile& f)
{
    const bool flushed = f.flush() && ::fsync(f.handle()) == 0;
    f.close();
    return flushed && f.error() == QFileDevice::NoError;
}

void syncDir(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The library file written to a hidden file beside it, synced and renamed
// over the old one: whatever happens, the old file or the whole new one is
// there.
// On failure, why goes into reason.
bool writeLibFile(library& lib, const QString& dir, const QString& target, QByteArray& reason)
{
    const QString tmp = dir + "/." + libFileName + "." + QString::number(::getpid()) + ".new";
    QFile::remove(tmp);
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        reason = local8(out.errorString());
        return false;
    }
    const bool written = libFile::write(out, lib);
    if (!written || !out.flush() || ::fsync(out.handle()) != 0) {
        const int err = errno;
        reason = out.error() != QFileDevice::NoError ? local8(out.errorString())
                 : written                           ? QByteArray(std::strerror(err))
                                                     : QByteArray("the technology could not be stored");
        out.close();
        QFile::remove(tmp);
        return false;
    }
    if (!syncAndClose(out)) {
        reason = local8(out.errorString());
        QFile::remove(tmp);
        return false;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
        reason = std::strerror(errno);
        QFile::remove(tmp);
        return false;
    }
    syncDir(dir);
    return true;
}

} // namespace

int library::purgeUnusedVariants()
{
    std::vector<std::string> unused;
    for (cell* c : libTableValues(m_cellTable)) {
        cellView* variant = c->dbFindCellViewByView("layout");
        if (!variant || !(variant->m_flags & cellView::flagVariant))
            continue;
        // Instances in every open library count: another library's instance
        // would otherwise keep a master that is gone.
        bool used = false;
        for (library* lib : *db::m_libs) {
            for (cell* holderCell : libTableValues(lib->cellTable())) {
                if (holderCell == c)
                    continue;
                for (cellView* holder : *holderCell->cellViews()) {
                    dbNameForEach(holder->instTable(), [&](inst* i) {
                        used = used || (i->isBound() && i->master() == variant);
                    });
                    if (used)
                        break;
                }
                if (used)
                    break;
            }
            if (used)
                break;
        }
        if (!used)
            unused.emplace_back(c->name() ? c->name() : "");
    }
    for (const std::string& name : unused) {
        db::warn("Deleting unused PCell submaster %s\n", name.c_str());
        dbDeleteCell(name.c_str(), true);
    }
    return int(unused.size());
}

bool library::dbSaveLib(const char* dir, bool verbose, bool writeCells)
{
    if (!dir || !*dir)
        return false;
    const QString path = QDir::cleanPath(QString::fromLocal8Bit(dir));
    const qsizetype slash = path.lastIndexOf('/');
    const QString parent = slash < 0 ? path : (slash == 0 ? QString("/") : path.left(slash));
    const QByteArray last = local8(lastComponent(path));
    if (slash >= 0 && QFileInfo(QDir::cleanPath(parent + "/" + libFileName)).exists()) {
        db::warn("Trying to save a library %s inside an existing library directory %s.\n", last.constData(),
                 local8(parent).constData());
        db::warn("Library not saved!\n");
        return false;
    }
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        db::error("Can't create directory %s for library %s!\n", dir, last.constData());
        return false;
    }
    // The library lives in this directory from now on: its file, its cells
    // and their locks.
    this->path(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData());
    const QString filePath = QDir::cleanPath(path + "/" + libFileName);
    m_fileVersion = m_version;
    staleTemps::sweepLibraryFolder(path);
    db::info("Saving library %s, version = %d\n", dir, m_version);
    QByteArray reason;
    if (!writeLibFile(*this, path, filePath, reason)) {
        db::error("Can't create library techfile %s\n", QFile::encodeName(filePath).constData());
        db::error("Library %s not saved: %s\n", last.constData(), reason.constData());
        return false;
    }
    int failed = 0;
    if (writeCells) {
        purgeUnusedVariants();
        for (cell* c : libTableValues(m_cellTable))
            if (!dbWriteCell(c, verbose))
                ++failed;
    }
    // Each cell that failed has said why; the old files of those cells stay.
    if (failed > 0) {
        db::error("Library %s not written whole: %d cell(s) could not be written\n", last.constData(), failed);
        return false;
    }
    db::info("Library %s written\n", last.constData());
    return true;
}

} // namespace cdb
