// The binary cell-view file: the writer of the whole file, the records of
// instances and arrays, and the saving of views to disk, each file replaced
// only once its new contents are complete.

#include "db_CellViewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db_Array.h"
#include "db_BinStream.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Group.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "db_StaleTemps.h"
#include "db_View.h"
#include "kiv_strings.h"

namespace cdb {

using namespace cellViewFile;

namespace {

// Every live object of a container, in the order its index walks them.
template <class F>
void forEachFileObject(lpp* container, F f)
{
    if (!container || !container->m_tree)
        return;
    kdtree::iterator it(container->m_tree);
    while (dbObj* obj = it.next())
        if (!obj->isDead())
            f(obj);
}

void writeDate(QDataStream& out, const unsigned char* d)
{
    for (int i = 0; i < 6; ++i)
        out << qint8(d[i]);
}

// Nets and pins go out in name order: the tables' own order depends on the
// history of insertions, and a file read back and written again must not
// change.
template <class T>
std::vector<T*> byName(dbNameTable<T>* table)
{
    std::vector<T*> out;
    dbNameForEach(table, [&](T* item) { out.push_back(item); });
    std::stable_sort(out.begin(), out.end(),
                     [](const T* a, const T* b) { return kivStrcmp(a->name(), b->name()) < 0; });
    return out;
}

bool fileBoxLess(const Rect& a, const Rect& b)
{
    if (a.x1 != b.x1)
        return a.x1 < b.x1;
    if (a.y1 != b.y1)
        return a.y1 < b.y1;
    if (a.x2 != b.x2)
        return a.x2 < b.x2;
    return a.y2 < b.y2;
}

QByteArray recordOf(dbObj* obj)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_4);
    obj->write(s);
    return bytes;
}

// The records of a container go out by box, objects of one box by their
// bytes: the index's own walk puts objects of equal boxes in the order of
// their addresses, and a file must not depend on where objects happened to
// be allocated (a view read back and saved again gives the same bytes).
void writeBlock(QDataStream& out, lpp* container)
{
    out << qint32(tokLayerBlock) << qint16(container->m_layer) << qint32(tokLayerName);
    writeCStr(out, container->m_layerName);
    out << qint32(tokLayerPurpose);
    writeCStr(out, container->m_purpose);
    std::vector<std::pair<Rect, dbObj*>> objects;
    objects.reserve(size_t(std::max(container->m_count, 0)));
    forEachFileObject(container, [&](dbObj* obj) { objects.emplace_back(obj->bBox(), obj); });
    std::stable_sort(objects.begin(), objects.end(),
                     [](const auto& a, const auto& b) { return fileBoxLess(a.first, b.first); });
    for (size_t i = 0; i < objects.size();) {
        size_t j = i + 1;
        while (j < objects.size() && !fileBoxLess(objects[i].first, objects[j].first))
            ++j;
        if (j - i == 1) {
            objects[i].second->write(out);
        } else {
            std::vector<std::pair<QByteArray, dbObj*>> same;
            for (size_t k = i; k < j; ++k)
                same.emplace_back(recordOf(objects[k].second), objects[k].second);
            std::stable_sort(same.begin(), same.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& rec : same)
                rec.second->write(out);
        }
        i = j;
    }
    out << qint32(tokEnd);
}

// The record of an instance or array up to its steps: an unbound one keeps
// the master names it was placed with.
void writePlacement(QDataStream& out, inst& i)
{
    out << qint32(tokInst) << qint32(tokOrigin) << qint32(i.m_origin.x) << qint32(i.m_origin.y);
    out << qint32(tokOrient) << qint32(i.orient());
    // The stream's float operator writes a double at double precision.
    out << qint32(tokMag) << i.m_mag;
    out << qint32(tokPlacement) << qint32(i.m_flags & 0xf0);
    out << qint32(tokInstName);
    writeCStr(out, i.name());
    out << qint32(tokMasterCell);
    writeCStr(out, i.cellName());
    out << qint32(tokMasterView);
    writeCStr(out, i.viewName());
    const Rect b = i.bBox();
    out << qint32(tokBox) << qint32(b.x1) << qint32(b.y1) << qint32(b.x2) << qint32(b.y2);
    out << qint32(tokRows) << qint32(i.numRows()) << qint32(tokCols) << qint32(i.numCols());
    out << qint32(tokRowStep) << qint32(i.rowXSpacing()) << qint32(tokRowStep) << qint32(i.rowYSpacing());
    out << qint32(tokColStep) << qint32(i.colXSpacing()) << qint32(tokColStep) << qint32(i.colYSpacing());
}

void writeGroupAndEnd(QDataStream& out, dbObj& obj)
{
    if (cdb::group* g = obj.group()) {
        out << qint32(tokGroupName);
        writeCStr(out, g->name());
    }
    out << qint32(tokEnd);
}

// A name must not be able to leave the folder it is put in.
bool regularOrAbsent(const QString& path, QString& target)
{
    QFileInfo info(path);
    target = path;
    if (info.isSymLink()) {
        // Saving through a link writes the file it names and keeps the link.
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty())
            target = resolved;
        info = QFileInfo(target);
    }
    return !info.exists() || info.isFile();
}

bool syncFd(int fd) { return fd < 0 || ::fsync(fd) == 0; }

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// A hidden name beside the target, unique within this process and across
// processes: the library's folder scan skips names starting with a dot.
QString hiddenTemp(const QString& folder, const QString& base, const char* what)
{
    static std::atomic<unsigned> serial{0};
    return folder + "/." + base + "." + what + "." + QString::number(::getpid()) + "." +
           QString::number(serial.fetch_add(1));
}

// path + ".bak" becomes what path holds now, by a link when the file system
// allows it, else by a copy, in both cases through a temporary name so that
// the backup is whole or not there.
bool makeBackup(const QString& path, const QString& folder, const QString& base)
{
    const QString bak = path + ".bak";
    if (!QFileInfo(path).isFile())
        return false;
    const QString tmp = hiddenTemp(folder, base, "bak");
    const QByteArray from = QFile::encodeName(path), to = QFile::encodeName(tmp);
    bool made = ::link(from.constData(), to.constData()) == 0;
    if (!made)
        made = QFile::copy(path, tmp);
    if (made && ::rename(to.constData(), QFile::encodeName(bak).constData()) == 0)
        return true;
    QFile::remove(tmp);
    return false;
}

} // namespace

namespace cellViewFile {

bool pathNameOk(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strchr(name, '/'))
        return false;
    // Paths are built as text: a name whose bytes do not come back from
    // that text (not UTF-8) would share its file with other names. Plain
    // ASCII always comes back; only other names pay for the round trip
    // (every extracted device opens its master by name).
    const char* c = name;
    while (static_cast<unsigned char>(*c) - 1u < 0x7fu)
        ++c;
    if (!*c)
        return true;
    return QFile::encodeName(QFile::decodeName(name)) == QByteArray(name);
}

bool write(QIODevice& dev, cellView& cv)
{
    QDataStream s(&dev);
    s.setVersion(QDataStream::Qt_6_4);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    cv.write(s);
    bool ok = s.status() == QDataStream::Ok;
    auto* file = qobject_cast<QFileDevice*>(&dev);
    if (file && (!file->flush() || file->error() != QFileDevice::NoError))
        ok = false;
    if (!ok) {
        // The system's own reason ("No space left on device") wins: a stream
        // that failed because its device did has nothing better to say.
        const bool deviceFailed = file && file->error() != QFileDevice::NoError;
        const QByteArray why = deviceFailed || s.status() == QDataStream::Ok
                                   ? dev.errorString().toLocal8Bit()
                                   : QByteArray("a figure cannot be stored or the device failed");
        db::error("Cellview %s %s could not be written: %s\n", cv.cellName() ? cv.cellName() : "",
                  cv.viewName() ? cv.viewName() : "", why.constData());
    }
    return ok;
}

bool save(cellView& cv, const char* path, bool verbose)
{
    if (!path || !*path) {
        db::error("Can't open file %s for write\n", "");
        return false;
    }
    QString target;
    if (!regularOrAbsent(QString::fromLocal8Bit(path), target)) {
        db::error("Can't open file %s for write\n", path);
        return false;
    }
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QString base = info.fileName();
    const QString tmp = hiddenTemp(folder, base, "new");

    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        db::error("Can't open file %s for write\n", path);
        return false;
    }
    if (verbose)
        db::msgNoPrompt("Writing cell %s view %s\n", cv.cellName() ? cv.cellName() : "",
                        cv.viewName() ? cv.viewName() : "");
    bool ok = write(out, cv);
    if (ok && !syncFd(out.handle())) {
        // Space a file system promised may still fail to come at the sync.
        db::error("Cellview %s %s could not be written: %s\n", cv.cellName() ? cv.cellName() : "",
                  cv.viewName() ? cv.viewName() : "", std::strerror(errno));
        ok = false;
    }
    out.close();
    if (ok && out.error() != QFileDevice::NoError) {
        db::error("Cellview %s %s could not be written: %s\n", cv.cellName() ? cv.cellName() : "",
                  cv.viewName() ? cv.viewName() : "", out.errorString().toLocal8Bit().constData());
        ok = false;
    }
    if (!ok) {
        out.remove();
        db::error("Cellview %s %s not saved; %s is unchanged\n", cv.cellName() ? cv.cellName() : "",
                  cv.viewName() ? cv.viewName() : "", path);
        return false;
    }
    if (!makeBackup(target, folder, base))
        db::error("Can't make backup copy %s\n", QFile::encodeName(target + ".bak").constData());
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        QFile::remove(tmp);
        db::error("Can't open file %s for write: %s\n", path, std::strerror(err));
        return false;
    }
    syncFolder(folder);
    return true;
}

} // namespace cellViewFile

void cellView::write(QDataStream& out)
{
    updateBbox();
    out << qint32(tokCellView) << qint32(tokCellName);
    writeCStr(out, cellName());
    out << qint32(tokViewName);
    writeCStr(out, viewName());
    out << qint32(tokCreateDate);
    writeDate(out, m_createDate);
    out << qint32(tokModDate);
    writeDate(out, m_modDate);
    // The units always go out, whatever the library file's version: a file
    // is told apart by its tokens.
    out << qint32(tokDbuPerUU) << qint32(m_dbuPerUU) << qint32(tokDbUnit) << m_dbUnit << qint32(tokUnits)
        << qint32(m_units);
    out << qint32(tokBox) << qint32(m_bBox.x1) << qint32(m_bBox.y1) << qint32(m_bBox.x2) << qint32(m_bBox.y2);
    const bool super = m_flags & flagSuperMaster, variant = m_flags & flagVariant;
    out << qint32(super ? 1 : 0) << qint32(variant ? 1 : 0);
    if (super || variant) {
        out << qint32(tokPCellName);
        writeCStr(out, m_pcellName);
        out << qint32(tokPCellFile);
        writeCStr(out, "");
    }

    std::vector<cdb::group*> groups;
    forEachFileObject(getLpp(groupLayer), [&](dbObj* obj) {
        if (obj->objType() == 23)
            groups.push_back(static_cast<cdb::group*>(obj));
    });
    std::stable_sort(groups.begin(), groups.end(),
                     [](const cdb::group* a, const cdb::group* b) { return kivStrcmp(a->name(), b->name()) < 0; });
    if (!groups.empty()) {
        out << qint32(tokGroups) << qint32(groups.size());
        for (cdb::group* g : groups) {
            out << qint32(tokGroupName);
            writeCStr(out, g->name());
            out << qint32(tokOrient) << qint32(g->orient()) << qint32(tokOrigin) << qint32(g->origin().x)
                << qint32(g->origin().y);
        }
    }

    for (const auto& entry : m_lppMap)
        if (entry.first->m_layer != groupLayer)
            writeBlock(out, entry.first);
    // A container the layer map refused still holds figures of the view.
    for (lpp* kept : m_refusedLpps)
        if (kept->m_layer != groupLayer)
            writeBlock(out, kept);

    writePropRecord(out, dbGetPropList());

    const std::vector<net*> nets = byName(m_netTable);
    const std::vector<pin*> pins = byName(m_pinTable);
    // Pins whose net is gone still need the net section to be reached.
    if (!nets.empty() || !pins.empty()) {
        out << qint32(tokNets);
        for (net* n : nets) {
            out << qint32(tokNetName);
            writeCStr(out, n->name());
            out << qint32(tokNetSpecial) << qint8(n->isSpecial() ? 1 : 0) << qint32(tokNetUse) << qint32(n->use());
        }
    }
    if (!pins.empty()) {
        out << qint32(tokPins);
        for (pin* p : pins) {
            out << qint32(tokPin);
            writeCStr(out, p->name());
            out << qint32(tokNetName);
            writeCStr(out, p->getNetName());
            out << qint32(tokPinDir) << qint32(p->direction()) << qint32(tokPinFlag)
                << qint8(p->isSpecial() ? 1 : 0);
        }
    }
    out << qint32(tokEnd);
}

void inst::write(QDataStream& out)
{
    writePlacement(out, *this);
    writePropRecord(out, dbGetPropList());
    if (m_instPins && m_instPins->count() > 0) {
        out << qint32(tokNets) << qint32(tokInstPinList);
        // Oldest first: a reader adding them in file order rebuilds the
        // list as it is.
        std::vector<instPin*> pins(m_instPins->begin(), m_instPins->end());
        for (auto it = pins.rbegin(); it != pins.rend(); ++it) {
            instPin* ip = *it;
            const char* term = ip->name();
            const char* netName = ip->getNet() ? ip->getNet()->name() : nullptr;
            out << qint32(tokPin);
            writeCStr(out, term ? term : "<null>");
            out << qint32(tokNetName);
            writeCStr(out, netName ? netName : "<null>");
            out << qint32(tokPinFlag) << qint8(ip->m_flags & 1);
        }
    }
    writeGroupAndEnd(out, *this);
}

void array::write(QDataStream& out)
{
    writePlacement(out, *this);
    writePropRecord(out, dbGetPropList());
    writeGroupAndEnd(out, *this);
}

bool library::dbWriteCell(cell* c, bool verbose)
{
    if (!c)
        return false;
    if (!m_path || !*m_path) {
        db::error("Library %s has no directory to write cell %s into\n", libName() ? libName() : "",
                  c->name() ? c->name() : "");
        return false;
    }
    if (!pathNameOk(c->name())) {
        db::error("Cell name \"%s\" cannot name a folder; cell not written\n", c->name() ? c->name() : "");
        return false;
    }
    const QString folder = QDir::cleanPath(QString::fromLocal8Bit(m_path) + "/" + QString::fromLocal8Bit(c->name()));
    const QFileInfo folderInfo(folder);
    if ((folderInfo.exists() && !folderInfo.isDir()) || !QDir().mkpath(folder)) {
        db::error("Can't create directory %s\n", QFile::encodeName(folder).constData());
        return false;
    }
    staleTemps::sweepCellFolder(folder);
    bool all = true;
    if (!c->cellViews())
        return true;
    for (cellView* cv : *c->cellViews()) {
        const char* viewName = cv->viewName();
        if (!pathNameOk(viewName)) {
            db::error("View name \"%s\" cannot name a file; cell %s view not written\n", viewName ? viewName : "",
                      c->name());
            all = false;
            continue;
        }
        if (std::strcmp(viewName, "extracted") == 0)
            db::warn("Saving extracted view for cell %s!\n", c->name());
        const QString path = QDir::cleanPath(folder + "/" + QString::fromLocal8Bit(viewName));
        if (!save(*cv, QFile::encodeName(path).constData(), verbose)) {
            all = false;
            continue;
        }
        cv->m_flags &= uint8_t(~cellView::flagEdited);
        cv->m_editCount = 0;
    }
    return all;
}

} // namespace cdb
