/*
 * Checks the cell-view file format and the saving of files, through cvf::write, read and save and
 * the library's dbReadCell and dbWriteCell. Views made by cvfixture in one library are turned into
 * bytes, read into a second library and compared as text through describeView(). Segment parameter
 * records are not among a view's bytes, so copySegParams() has to run before a view that uses them
 * is read. Older and damaged files are made with tokens and putI32(), and messageLog holds the
 * reports the checks search. The last tests save to real folders, with failing writes and killed
 * processes.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db_BinStream.h"
#include "db_CellViewFile.h"
#include "db_KdTree.h"
#include "db_Properties.h"
#include "db_SegParam.h"
#include "db_cvfixture.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::cellView;
using cdb::library;
namespace cvf = cdb::cellViewFile;

// Libraries register themselves by name; the registry deletes them.
struct preparedLib {
    explicit preparedLib(const char* name) : lib(new library(name)) { layers = cvfixture::prepare(lib); }
    ~preparedLib()
    {
        // The global pointer may still refer to a view of this library, so it is cleared before
        // the library and its views are deleted.
        db::m_CellView = nullptr;
        db::deleteLib(lib);
    }
    preparedLib(const preparedLib&) = delete;
    preparedLib& operator=(const preparedLib&) = delete;
    library* lib;
    cvfixture::layers layers;
};

QByteArray bytesOf(cellView* cv)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(cvf::write(buf, *cv));
    return bytes;
}

// A null result means the reader refused the file; a view with whole set to false is one that was
// read in part and stays in the library. An exception out of the reader is recorded as a test
// failure, since thrownText() must report that nothing was thrown. The bytes are copied because
// QBuffer wants a QByteArray it may modify.
cellView* readBytes(const QByteArray& bytes, library* lib, bool* whole = nullptr)
{
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    cellView* cv = nullptr;
    EXPECT_EQ(thrownText([&] { cv = cvf::read(buf, *lib, false, "mem", whole); }), "nothing thrown");
    return cv;
}

// The segment-parameter records the library file carries from one library
// to the next.
void copySegParams(library* from, library* to)
{
    // Segments refer to records by index, and indexes start at 1. Adding the records in ascending
    // order gives each the same index in the target, as long as the target's table starts empty
    // and the source has no gaps.
    for (unsigned short i = 1; i < library::segParamTableSize; ++i)
        if (const cdb::dbSegParam* p = from->getSegParam(i)) {
            auto* copy = new cdb::dbSegParam(*p);
            // The copied record still names the source library, so its owner is changed before it
            // is added to the target.
            copy->m_lib = to;
            to->addSegParam(copy);
        }
}

// Takes a view read into lib out again (cell and view too when emptied), so
// that one library serves many reads.
void dropView(library* lib, cellView* cv, cdb::cell* keep)
{
    // Cell and view are fetched while cv still exists, and cv is taken out of both their lists
    // before it is deleted, so neither is left with a dangling pointer.
    cdb::cell* c = cv->getCell();
    cdb::view* v = cv->getView();
    c->m_cellViews->remove(cv);
    v->m_cellViews->remove(cv);
    delete cv;
    // The cell given as keep and the view called layout stay even when they have no cell views
    // left. The others are detached before they are deleted, because the table is searched by the
    // name the object itself holds.
    if (c != keep && c->m_cellViews->empty()) {
        lib->cellTable()->DetachEntry(c->m_name, c);
        delete c;
    }
    if (v->m_cellViews->empty() && std::strcmp(v->name(), "layout") != 0) {
        lib->viewTable()->DetachEntry(v->m_name, v);
        delete v;
    }
    db::m_CellView = nullptr;
}

std::string propsText(const cdb::dbObj* obj)
{
    std::ostringstream o;
    for (const cdb::pListItem* p = obj->dbGetPropList(); p; p = p->m_next) {
        o << " prop(" << p->m_name << " t" << p->m_type << " v" << p->m_visible << " e" << p->m_editable << " cb="
          << (p->m_callback ? p->m_callback : "-") << " ch=" << (p->m_choices ? p->m_choices : "-") << " =";
        // The type decides which member of m_value holds the value, so reading another one would
        // print nonsense. The types not listed here hold a double.
        switch (p->m_type) {
        case cdb::pListItem::String:
        case cdb::pListItem::List: o << (p->m_value.s ? p->m_value.s : "-"); break;
        case cdb::pListItem::Bool: o << p->m_value.b; break;
        case cdb::pListItem::Int: o << p->m_value.i; break;
        default: o << p->m_value.d; break;
        }
        o << ")";
    }
    return o.str();
}

std::string boxText(const cdb::Rect& r)
{
    std::ostringstream o;
    o << "(" << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2 << ")";
    return o.str();
}

std::string pointsText(const cdb::Point* pts, int n)
{
    std::ostringstream o;
    o << " n" << n;
    // The sum depends on the order of the points as well as on their values, and being unsigned it
    // wraps without undefined behaviour. For (0, 0), (100, 0) it is 0, then 0 * 31 + 100 * 7 =
    // 700. An empty list prints first(0,0) and hash0.
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum = sum * 31 + uint64_t(int64_t(pts[i].x) * 7 + pts[i].y);
    o << " first(" << (n ? pts[0].x : 0) << "," << (n ? pts[0].y : 0) << ") hash" << sum;
    return o.str();
}

// Every field the file keeps of one object.
std::string objectText(cdb::dbObj* obj)
{
    std::ostringstream o;
    o << obj->objName() << " L" << obj->layer() << " box" << boxText(obj->bBox());
    // The first cast that succeeds chooses the fields to print, so a type that derives from
    // another one in this chain has to be tested before its base.
    if (auto* p = dynamic_cast<cdb::path*>(obj))
        o << pointsText(p->points(), int(p->nPoints())) << " w" << p->width() << " s" << p->style() << " ext"
          << p->beginExt() << "/" << p->endExt();
    else if (auto* m = dynamic_cast<cdb::mpp*>(obj))
        o << pointsText(m->points(), int(m->nPoints())) << " rule=" << (m->ruleName() ? m->ruleName() : "-")
          << " parts" << m->numLayers();
    else if (auto* l = dynamic_cast<cdb::line*>(obj))
        o << pointsText(l->points(), int(l->nPoints())) << " w" << l->width();
    else if (auto* a = dynamic_cast<cdb::arc*>(obj))
        o << " c(" << a->centre().x << "," << a->centre().y << ") r" << a->xRadius() << "/" << a->yRadius()
          << " ang" << a->startAngle() << "/" << a->sweepAngle();
    else if (auto* e = dynamic_cast<cdb::ellipse*>(obj))
        o << " c(" << e->centre().x << "," << e->centre().y << ") r" << e->xRadius() << "/" << e->yRadius()
          << " chords" << e->nPoints();
    else if (auto* pg = dynamic_cast<cdb::polygon*>(obj)) {
        // ptlist() returns an array the caller has to free, which the unique_ptr does with
        // delete[].
        std::unique_ptr<cdb::Point[]> pts(pg->ptlist());
        o << pointsText(pts.get(), int(pg->nPoints()));
    } else if (auto* lb = dynamic_cast<cdb::label*>(obj))
        o << " '" << lb->theLabel() << "' o" << lb->orientation() << " a" << lb->align() << " h" << lb->height()
          << " t" << lb->labelType() << " at(" << lb->origin().x << "," << lb->origin().y << ")";
    else if (auto* vi = dynamic_cast<cdb::viaInst*>(obj))
        o << " via=" << vi->viaName() << " o" << vi->orient() << " at(" << vi->origin().x << "," << vi->origin().y
          << ")";
    else if (auto* hs = dynamic_cast<cdb::HSeg*>(obj))
        o << " seg" << hs->segIndex() << " s" << hs->style() << " w" << hs->width();
    else if (auto* vs = dynamic_cast<cdb::VSeg*>(obj))
        o << " seg" << vs->segIndex() << " s" << vs->style() << " w" << vs->width();
    else if (auto* in = dynamic_cast<cdb::inst*>(obj)) {
        o << " " << (in->name() ? in->name() : "-") << " of " << (in->cellName() ? in->cellName() : "-") << "/"
          << (in->viewName() ? in->viewName() : "-") << " bound" << in->isBound() << " at(" << in->origin().x << ","
          << in->origin().y << ") o" << in->orient() << " mag" << in->mag() << " st" << in->placementStatus()
          << " rc" << in->numRows() << "x" << in->numCols() << " steps" << in->rowXSpacing() << ","
          << in->rowYSpacing() << "," << in->colXSpacing() << "," << in->colYSpacing();
        if (in->instPins())
            for (cdb::instPin* ip : *in->instPins())
                o << " ip(" << (ip->name() ? ip->name() : "-") << "@" << ip->getNet()->name() << " f" << ip->m_flags
                  << ")";
    }
    if (const char* n = obj->getNetName())
        o << " net=" << n;
    if (auto* s = dynamic_cast<cdb::shape*>(obj)) {
        o << " port" << s->isPort();
        // The pins of a shape are found from the other side: the pins of its net are searched for
        // those whose ports contain the shape. The names are sorted because their order in the net
        // does not matter to the comparison.
        std::vector<std::string> pins;
        if (cdb::net* n = s->getNet(); n && n->pins())
            for (cdb::pin* p : *n->pins())
                if (p->ports() && p->ports()->contains(s))
                    pins.push_back(p->name());
        std::sort(pins.begin(), pins.end());
        for (const std::string& p : pins)
            o << " pin=" << p;
    }
    if (cdb::group* g = obj->group())
        o << " group=" << g->name();
    o << propsText(obj);
    return o.str();
}

// The whole view as sorted lines: what a round trip must keep.
std::vector<std::string> describeView(cellView* cv)
{
    std::vector<std::string> out;
    std::ostringstream h;
    h << "view " << cv->cellName() << "/" << cv->viewName() << " type" << cv->getView()->type() << " box"
      << boxText(cv->bBox()) << " flags" << int(cv->m_flags & 0x18) << " pcell="
      << (cv->pcellName() ? cv->pcellName() : "-") << " units" << cv->m_dbuPerUU << "/" << cv->m_dbUnit << "/"
      << cv->m_units << " dates";
    for (int i = 0; i < 6; ++i)
        h << " " << int(cv->createDate()[i]) << ":" << int(cv->modDate()[i]);
    h << propsText(cv);
    out.push_back(h.str());
    std::vector<cdb::lpp*> containers;
    for (const auto& e : cv->lpps())
        containers.push_back(e.first);
    for (cdb::lpp* c : containers) {
        cdb::kdtree::iterator it(c->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            // Dead objects can still be met in the tree but no longer belong to the view, so they
            // are left out of the description.
            if (obj->isDead())
                continue;
            if (auto* g = dynamic_cast<cdb::group*>(obj)) {
                std::ostringstream o;
                o << "group " << g->name() << " o" << g->orient() << " at(" << g->origin().x << "," << g->origin().y
                  << ") members" << g->size();
                out.push_back(o.str());
            } else {
                out.push_back(objectText(obj));
            }
        }
    }
    dbNameForEach(cv->netTable(), [&](cdb::net* n) {
        std::ostringstream o;
        o << "net " << n->name() << " sp" << n->isSpecial() << " use" << n->use() << " global" << n->isGlobal();
        out.push_back(o.str());
    });
    dbNameForEach(cv->pinTable(), [&](cdb::pin* p) {
        std::ostringstream o;
        o << "pin " << p->name() << " net=" << (p->getNetName() ? p->getNetName() : "-") << " dir" << p->direction()
          << " sp" << p->isSpecial();
        out.push_back(o.str());
    });
    // The view's own line stays in front and the others are sorted. Two views thus compare equal
    // whatever order their containers, trees and name tables deliver the objects in.
    std::sort(out.begin() + 1, out.end());
    return out;
}

// Appends big-endian values the way the file holds them, for hand-made files.
struct tokens {
    QByteArray bytes;
    template <class F>
    tokens& put(F f)
    {
        QByteArray more;
        // QDataStream writes big-endian by default and a double in 8 bytes, which is the layout
        // the Python decoder further down expects.
        QDataStream s(&more, QIODevice::WriteOnly);
        f(s);
        bytes += more;
        return *this;
    }
    // Token numbers and 32-bit values are written alike, and each call returns the object, so
    // calls can be chained. t(2).i16(m1)(5) writes 4 + 2 + 4 = 10 bytes; a field written with the
    // wrong width shifts everything after it.
    tokens& operator()(int32_t v)
    {
        return put([&](QDataStream& s) { s << qint32(v); });
    }
    tokens& i8(int v)
    {
        return put([&](QDataStream& s) { s << qint8(v); });
    }
    tokens& i16(int v)
    {
        return put([&](QDataStream& s) { s << qint16(v); });
    }
    tokens& f64(double v)
    {
        return put([&](QDataStream& s) { s << v; });
    }
    // The stored length counts the terminating zero: N becomes 00000002 followed by 4e00.
    tokens& str(const char* text)
    {
        return put([&](QDataStream& s) { cdb::writeCStr(s, text); });
    }
    // Writes the opening that every view file has: the cell name after token 48, the view name
    // after 49, and the creation and modification dates as six single bytes each after 50 and 51.
    // The caller goes on with the units or directly with the box.
    tokens& header(const char* cell, const char* view)
    {
        (*this)(47)(48).str(cell)(49).str(view)(50);
        for (int i = 0; i < 6; ++i)
            i8(i + 1);
        (*this)(51);
        for (int i = 0; i < 6; ++i)
            i8(i + 2);
        return *this;
    }
};

qsizetype find(const QByteArray& bytes, const tokens& pattern, qsizetype from = 0)
{
    // The first match is taken, so a pattern needs enough tokens to hit the intended record and
    // not equal bytes before it. A missing pattern fails the test without ending it and returns
    // -1, which the caller has to check before using it as an offset.
    const qsizetype at = bytes.indexOf(pattern.bytes, from);
    EXPECT_GE(at, 0) << "pattern not in the file";
    return at;
}

void putI32(QByteArray& bytes, qsizetype at, int32_t v)
{
    // Overwrites four bytes in place, highest byte first, so the file keeps its length. The value
    // is shifted as unsigned, which makes -3 come out as ff ff ff fd.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(uint32_t(v) >> (24 - 8 * i));
}

TEST(cellViewFile, roundTripKeepsEveryObjectAndRewritesTheSameBytes)
{
    messageLog log;
    preparedLib from("cvFrom");
    cellView* leaf = cvfixture::makeLeaf(from.lib, from.layers);
    cellView* top = cvfixture::makeTop(from.lib, from.layers);
    const QByteArray leafBytes = bytesOf(leaf);
    const QByteArray topBytes = bytesOf(top);

    preparedLib to("cvTo");
    copySegParams(from.lib, to.lib);
    bool whole = false;
    // The leaf is read before the view that places it, so that the instances in top find their
    // master in the library.
    cellView* leaf2 = readBytes(leafBytes, to.lib, &whole);
    ASSERT_TRUE(leaf2 && whole) << log.all();
    // The master's box is made, as the library's binding pass does.
    leaf2->updateBbox();
    cellView* top2 = readBytes(topBytes, to.lib, &whole);
    ASSERT_TRUE(top2 && whole) << log.all();

    EXPECT_EQ(describeView(leaf2), describeView(leaf));
    EXPECT_EQ(describeView(top2), describeView(top));
    // Equal bytes also prove the order of the records, which describeView() hides by sorting.
    EXPECT_EQ(bytesOf(leaf2), leafBytes);
    EXPECT_EQ(bytesOf(top2), topBytes);
    // Read views count as unedited.
    EXPECT_EQ(top2->m_flags & cellView::flagEdited, 0);
    // The unbound instance keeps its master's names and binds once it exists.
    cdb::inst* ghost = top2->dbFindInstByName("G1");
    ASSERT_TRUE(ghost);
    EXPECT_FALSE(ghost->isBound());
    EXPECT_STREQ(ghost->cellName(), "ghost");
}

// Two views one after the other in one file: each read stops where its view
// ends, however far the reader looked ahead, so the next read finds the next
// view; a file cut short in the second view reads the first whole and
// reports the second.
TEST(cellViewFile, fileReadsStopWhereTheirViewEnds)
{
    messageLog log;
    preparedLib from("cvTwo");
    const QByteArray leafBytes = bytesOf(cvfixture::makeLeaf(from.lib, from.layers));
    const QByteArray topBytes = bytesOf(cvfixture::makeTop(from.lib, from.layers));
    const QByteArray both = leafBytes + topBytes + QByteArray("tail");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("views");
    // The cuts are the whole file, 9 bytes into the second view, about its middle, and 2 bytes
    // before its end. The first view is complete in each of them.
    for (qsizetype cut : {both.size(), leafBytes.size() + 9, leafBytes.size() + topBytes.size() / 2,
                          leafBytes.size() + topBytes.size() - 2}) {
        SCOPED_TRACE(cut);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(both.left(cut));
        out.close();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QDataStream in(&file);

        preparedLib to("cvTwoTo");
        copySegParams(from.lib, to.lib);
        // The log is emptied for each cut, so that a report of a cut file cannot come from an
        // earlier round.
        log.clear();
        cellView* leaf = to.lib->dbReadCell(in, false);
        ASSERT_TRUE(leaf) << log.all();
        // The file itself has to stand at the end of the first view, because the next read starts
        // from the device's position. Bytes taken in advance must have been given back.
        EXPECT_EQ(file.pos(), leafBytes.size());
        leaf->updateBbox();
        cellView* top = to.lib->dbReadCell(in, false);
        if (cut == both.size()) {
            ASSERT_TRUE(top) << log.all();
            EXPECT_EQ(in.status(), QDataStream::Ok);
            EXPECT_EQ(bytesOf(top), topBytes);
            EXPECT_EQ(file.readAll(), QByteArray("tail"));
        } else {
            EXPECT_NE(in.status(), QDataStream::Ok);
            EXPECT_NE(log.all().find("cut short"), std::string::npos) << log.all();
        }
    }
}

// The names have exactly five characters, for example A0042 for 42, so one can be overwritten by
// another in the file's bytes without moving anything behind it. The remainder keeps the number
// within four digits.
std::string instName(int k)
{
    char text[8];
    std::snprintf(text, sizeof text, "A%04d", k % 10000);
    return text;
}

// The instance names a file gives enter the view's table as if each
// instance had been made there one by one, in the file's order: the same
// order in the table, the same new names for taken ones and the same
// warnings, also where a taken name comes far from its first holder, right
// after one, or after a record with properties or an array.
TEST(cellViewFile, instanceNamesEnterTheTableAsWhenMadeOneByOne)
{
    messageLog log;
    preparedLib from("cvNames");
    cvfixture::makeLeaf(from.lib, from.layers);
    cellView* top = cvfixture::makeView(from.lib, "top");
    const int n = 700;
    const int arrayAt = 400, propsAt = 200;
    auto place = [&](cellView* cv, library* lib, int k, const std::string& name) {
        // The x position, 300 times k, is different for each instance. It identifies an instance
        // even after its name has been changed, and tableOf() relies on that.
        const cdb::Point at(k * 300, (k % 7) * 500);
        return k == arrayAt ? cv->dbCreateArray(lib, "leaf", "layout", at, R0, 1.0, 2, 3, 300, 400, name.c_str())
                            : cv->dbCreateInst(lib, "leaf", "layout", at, R0, 1.0, name.c_str());
    };
    for (int k = 0; k < n; ++k) {
        cdb::inst* i = place(top, from.lib, k, instName(k));
        if (k == propsAt)
            i->dbAddProp("k", 5);
    }
    const QByteArray written = bytesOf(top);
    // The writer puts the instances in an order of its own, so the order is recovered from the
    // offset at which each name occurs in the bytes.
    std::vector<std::pair<qsizetype, int>> fileOrder;
    for (int k = 0; k < n; ++k)
        fileOrder.push_back({written.indexOf(instName(k).c_str()), k});
    std::sort(fileOrder.begin(), fileOrder.end());
    // A name that was not found has offset -1 and sorts to the front, so checking the first entry
    // covers them all.
    ASSERT_GE(fileOrder.front().first, 0);

    // Names made taken: the instance and the earlier one whose name it gets
    // (taken twice, once by the instance right after the holder).
    std::vector<std::string> names(n);
    for (int k = 0; k < n; ++k)
        names[size_t(k)] = instName(k);
    QByteArray file = written;
    auto filePlace = [&](int k) {
        return int(std::find_if(fileOrder.begin(), fileOrder.end(), [k](const auto& f) { return f.second == k; }) -
                   fileOrder.begin());
    };
    const int props = filePlace(propsAt), array = filePlace(arrayAt);
    ASSERT_LT(props + 1, n);
    ASSERT_LT(array + 1, n);
    // Positions in the file's order.
    const int taken[][2] = {{11, 10}, {600, 5}, {props + 1, props}, {array + 1, 3}, {650, 649}, {651, 649}};
    for (const auto& t : taken) {
        const int k = fileOrder[size_t(t[0])].second, holder = fileOrder[size_t(t[1])].second;
        // Five bytes replace five, so the offsets recorded in fileOrder stay valid for the
        // replacements that follow.
        file.replace(fileOrder[size_t(t[0])].first, 5, instName(holder).c_str());
        names[size_t(k)] = instName(holder);
    }

    auto tableOf = [](cellView* cv) {
        std::vector<std::string> out;
        // The list is deliberately left in table order, because the order of the entries is part
        // of what the two views must share.
        cdb::dbNameForEach(cv->instTable(), [&](cdb::inst* i) {
            out.push_back(std::string(i->name()) + "@" + std::to_string(i->origin().x));
        });
        return out;
    };
    preparedLib ref("cvNamesRef");
    cvfixture::makeLeaf(ref.lib, ref.layers);
    cellView* made = cvfixture::makeView(ref.lib, "top");
    log.clear();
    // The reference view makes its instances one at a time, in the file's order and with the
    // altered names, so it shows the table and the warnings the reader has to reproduce.
    for (const auto& f : fileOrder)
        place(made, ref.lib, f.second, names[size_t(f.second)]);
    // The lines are copied out here because the log is cleared before the file is read.
    const std::vector<std::string> madeLog = messageLog::lines();
    // Each of the six taken names must give exactly one warning; otherwise the comparison below
    // would not cover what it is meant to.
    ASSERT_EQ(madeLog.size(), std::size(taken));

    preparedLib to("cvNamesTo");
    cvfixture::makeLeaf(to.lib, to.layers);
    log.clear();
    bool whole = false;
    cellView* read = readBytes(file, to.lib, &whole);
    ASSERT_TRUE(read && whole) << log.all();
    EXPECT_EQ(messageLog::lines(), madeLog);
    EXPECT_EQ(tableOf(read), tableOf(made));
    // The instance that held the name first keeps it, so looking up its original name must give
    // the one with the property k.
    cdb::inst* withProps = read->dbFindInstByName(instName(propsAt).c_str());
    ASSERT_TRUE(withProps);
    EXPECT_TRUE(withProps->dbGetProp("k"));
}

// A caller's device that fails by throwing once a read would pass limit.
class throwingDevice : public QIODevice {
public:
    throwingDevice(const QByteArray& bytes, qint64 limit) : m_bytes(bytes), m_limit(limit) {}
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 at = pos();
        // The test is on the number of bytes asked for, not on how many are left, so a request
        // that reaches past the limit throws before any byte of it is handed over.
        if (at + max > m_limit)
            kivThrow("device failed", "test", __LINE__);
        const qint64 n = std::min(max, qint64(m_bytes.size()) - at);
        std::memcpy(data, m_bytes.constData() + at, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_limit;
};

// An exception out of the reader leaves the half-read view in its library;
// every instance it made is in the view's table, as after a reported error.
TEST(cellViewFile, instancesMadeBeforeAnExceptionAreInTheTable)
{
    messageLog log;
    preparedLib from("cvThrowFrom");
    cvfixture::makeLeaf(from.lib, from.layers);
    cellView* top = cvfixture::makeView(from.lib, "top");
    const int n = 40;
    for (int k = 0; k < n; ++k)
        top->dbCreateInst(from.lib, "leaf", "layout", cdb::Point(k * 300, 0), R0, 1.0, instName(k).c_str());
    const QByteArray file = bytesOf(top);
    // The limit is the offset of the name of instance 30. The instances before it, 0 to 29, can be
    // read completely, which gives the count of 30 expected below.
    const qsizetype failAt = file.indexOf(instName(30).c_str());
    ASSERT_GT(failAt, 0);

    preparedLib to("cvThrowTo");
    cvfixture::makeLeaf(to.lib, to.layers);
    throwingDevice dev(file, failAt);
    // Without buffering, the requests that reach readData() come from the reader itself.
    // QIODevice's own read-ahead would otherwise cross the limit much earlier.
    ASSERT_TRUE(dev.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    EXPECT_EQ(thrownText([&] { cvf::read(dev, *to.lib, false, "mem"); }).rfind("device failed", 0), 0u);
    cellView* half = to.lib->dbFindCellViewByName("top", "layout");
    ASSERT_TRUE(half);
    const cdb::lpp* instances = half->getLpp(cellView::instLayer);
    ASSERT_TRUE(instances);
    EXPECT_EQ(instances->m_count, 30);
    int found = 0;
    // Looks each name up in the table and compares the number of hits with the container's count,
    // so an instance that was made but not entered in the table would show.
    for (int k = 0; k < n; ++k)
        found += half->dbFindInstByName(instName(k).c_str()) != nullptr;
    EXPECT_EQ(found, instances->m_count);
}

// The bytes do not depend on how many threads built the indexes: the views
// are large enough for the index build to use the pool.
TEST(cellViewFile, bytesDoNotDependOnTheThreadCount)
{
    messageLog log;
    QThreadPool* pool = QThreadPool::globalInstance();
    // The pool is shared by the whole process, so its thread count is remembered here and put back
    // after the loop.
    const int threads = pool->maxThreadCount();
    std::vector<QByteArray> files;
    for (int count : {1, 8}) {
        pool->setMaxThreadCount(count);
        preparedLib h(count == 1 ? "cvT1" : "cvT8");
        cellView* cv = cvfixture::makeView(h.lib, "big");
        // The fixed seed gives both rounds the same 120000 rectangles, 60000 on each of the two
        // layers.
        std::mt19937 rng(7);
        for (int i = 0; i < 120000; ++i) {
            const int x = int(rng() % 100000), y = int(rng() % 100000);
            // Equal boxes on purpose: their order must not follow addresses.
            cv->dbCreateRect(cdb::Rect(x, y, x + 10 + int(rng() % 3), y + 10), i % 2 ? h.layers.m1 : h.layers.m2,
                             false);
        }
        cv->update(false);
        // Both dates are written to the file. Setting the modification date to the creation date
        // removes a time taken from the clock, which could make the two files differ for a reason
        // unrelated to threads.
        cv->modDate(cv->createDate());
        files.push_back(bytesOf(cv));
    }
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(files[0], files[1]);
}

// An independent decoder, written with Python's struct module from the
// file's description, reads a small view of every record kind.
TEST(cellViewFile, goldenBytesDecodeWithPythonStruct)
{
    messageLog log;
    // The rectangle of the format's own example: (0, 0) to (10, 20) on net N.
    {
        preparedLib h("cvGolden0");
        cellView* cv = cvfixture::makeView(h.lib, "r");
        cdb::rectangle* r = cv->dbCreateRect(cdb::Rect(0, 0, 10, 20), h.layers.m1, false);
        r->setNet(cv->dbCreateNet("N"), true);
        QByteArray rec;
        QDataStream s(&rec, QIODevice::WriteOnly);
        r->write(s);
        // The bytes are token 11 for a rectangle, token 1 with the box 0, 0, 10, 20, token 4 with
        // the net name, whose length of 2 counts the closing zero, and the end token 65. The layer
        // is not in the record; it is given once by the section around it.
        EXPECT_EQ(rec, QByteArray::fromHex("0000000b" "00000001" "00000000" "00000000" "0000000a" "00000014"
                                           "00000004" "00000002" "4e00" "00000041"));
    }
    // The byte comparison above has already run at this point, so it also counts on machines
    // without Python.
    if (std::system("python3 -c 'import struct' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available: the independent decoder does not run";

    preparedLib h("cvGolden");
    cvfixture::makeLeaf(h.lib, h.layers);
    cellView* cv = cvfixture::makeView(h.lib, "gold");
    cdb::net* n = cv->dbCreateNet("N");
    cdb::rectangle* r = cv->dbCreateRect(cdb::Rect(0, 0, 10, 20), h.layers.m1, false);
    r->setNet(n, true);
    cv->dbCreatePort(cv->dbCreatePin("P", n, db_PinDirection(2)), r);
    r->dbAddProp("k", 5);
    int px[2] = {0, 100}, py[2] = {50, 50};
    cv->dbCreatePath(px, py, 2, h.layers.m2, 20, PATH_EXTEND, 10, 10);
    cdb::Point tri[3] = {{0, 0}, {40, 0}, {0, 30}};
    cv->dbCreatePolygon(tri, 3, h.layers.poly, true);
    cv->dbCreateLabel(cdb::Point(3, 4), "hi", R0, 1.5, db_TextAlign(2), h.layers.m1)->labelType(1);
    cdb::inst* i = cv->dbCreateInst(h.lib, "leaf", "layout", cdb::Point(500, 0), R90, 1.0, "I0");
    i->dbCreateInstPin(n, "A", false);
    cv->dbCreateViaInst("V12", cdb::Point(7, 8), R0);
    // The ellipse reaches down to x -50 - 20 = -70 and y -50 - 10 = -60, which sets the low corner
    // of the view's box in the expected text.
    cv->dbCreateEllipse(cdb::Point(-50, -50), 20, 10, h.layers.m2, 16);
    cv->update(false);

    QTemporaryDir dir;
    const QString file = dir.filePath("gold.cv");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(cvf::write(f, *cv));
    }
    // The script shares no code with the C++ reader. take() unpacks a big-endian value and
    // advances, and want() stops at an unexpected token and names its position. Optional parts are
    // recognised by their token, so the loops keep the next token in t; tail() reads net, pins,
    // properties and group that way, up to the end token 65. The last assertion requires that no
    // byte is left over, so a field of the wrong size cannot pass unnoticed.
    const char* decoder = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
p = 0
def take(fmt):
    global p
    v = struct.unpack_from('>' + fmt, b, p)
    p += struct.calcsize('>' + fmt)
    return v[0] if len(v) == 1 else v
def tok(): return take('i')
def cstr():
    n = take('I')
    if n == 0: return None
    global p
    s = b[p:p + n - 1].decode(); p += n
    return s
def want(t):
    got = tok()
    assert got == t, 'token %d expected at %d, got %d' % (t, p - 4, got)
out = []
def tail(kind):
    net = None; pins = []; props = []; group = None
    t = tok()
    if t == 4:
        net = cstr(); t = tok()
        while t == 38:
            name = cstr(); want(39); pins.append('%s:%d' % (name, take('i'))); t = tok()
    if t == 7: t = proplist(props)
    if t == 77: group = cstr(); t = tok()
    assert t == 65, 'end of %s expected' % kind
    return 'net=%s pins=%s props=%s group=%s' % (net, ','.join(pins), ';'.join(props), group)
def proplist(props):
    t = tok()
    while t == 8:
        name = cstr(); want(9); ty = take('i'); want(71); vis = take('b'); want(79); ed = take('b')
        want(80); cb = cstr(); want(81); ch = cstr(); want(10)
        v = {0: cstr, 4: cstr, 1: lambda: take('b'), 2: lambda: take('i'), 3: lambda: take('d')}[ty]()
        props.append('%s=%s/%d%d' % (name, v, vis, ed)); t = tok()
    return t
def points():
    want(13); n = take('h')
    return [take('ii') for _ in range(n)]
want(47); want(48); cell = cstr(); want(49); view = cstr()
want(50); cd = [take('b') for _ in range(6)]; want(51); md = [take('b') for _ in range(6)]
want(73); dbu = take('i'); want(74); unit = take('d'); want(75); units = take('i')
want(1); box = take('iiii'); sup = take('i'); var = take('i')
out.append('cell %s view %s dbu %d unit %g units %d box %s pcell %d %d' % (cell, view, dbu, unit, units, box, sup, var))
t = tok()
while t == 2:
    layer = take('h'); want(5); lname = cstr(); want(6); purpose = cstr()
    t = tok()
    while t != 65:
        if t == 11:
            want(1); out.append('rect %s %s %s' % (lname, take('iiii'), tail('rect')))
        elif t == 12:
            out.append('polygon %s %s %s' % (lname, points(), tail('polygon')))
        elif t == 15:
            pts = points(); want(16); st = take('b'); want(18); be = take('i'); want(19); ee = take('i')
            want(17); w = take('i')
            out.append('path %s %s style %d ext %d %d width %d %s' % (lname, pts, st, be, ee, w, tail('path')))
        elif t == 20:
            want(0); at = take('ii'); want(21); text = cstr(); want(22); o = take('i'); want(23); a = take('i')
            want(24); hgt = take('d'); want(70); lt = take('i')
            out.append('label %s %s %s o%d a%d h%g t%d %s' % (lname, at, text, o, a, hgt, lt, tail('label')))
        elif t == 25:
            want(0); at = take('ii'); want(22); o = take('i'); want(68); mag = take('d'); want(26); st = take('i')
            want(27); name = cstr(); want(28); master = cstr(); want(29); mview = cstr(); want(1); ibox = take('iiii')
            want(31); rows = take('i'); want(32); cols = take('i')
            want(33); rx = take('i'); want(33); ry = take('i'); want(34); cx = take('i'); want(34); cy = take('i')
            ipins = []
            t = tok()
            if t == 52:
                want(30); t = tok()
                while t == 38:
                    term = cstr(); want(4); net = cstr(); want(40); ipins.append('%s@%s/%d' % (term, net, take('b')))
                    t = tok()
            assert t == 65
            out.append('inst %s %s/%s at %s o%d mag %g st %d box %s %dx%d steps %d %d %d %d pins %s' % (
                name, master, mview, at, o, mag, st, ibox, rows, cols, rx, ry, cx, cy, ','.join(ipins)))
        elif t == 45:
            want(0); at = take('ii'); want(46); name = cstr()
            out.append('via %s at %s %s' % (name, at, tail('via')))
        elif t == 61:
            want(0); c = take('ii'); want(62); rx = take('i'); want(62); ry = take('i'); want(62); ch = take('i')
            out.append('ellipse %s %s %d %d chords %d %s' % (lname, c, rx, ry, ch, tail('ellipse')))
        else:
            raise Exception('record %d' % t)
        t = tok()
    t = tok()
if t == 52:
    t = tok()
    while t == 4:
        name = cstr(); want(41); sp = take('b'); want(53); use = take('i'); out.append('net %s %d %d' % (name, sp, use))
        t = tok()
if t == 42:
    t = tok()
    while t == 38:
        name = cstr(); want(4); net = cstr(); want(39); d = take('i'); want(40); sp = take('b')
        out.append('pin %s %s %d %d' % (name, net, d, sp)); t = tok()
assert t == 65 and p == len(b), 'trailer'
print('\n'.join(out))
)PY";
    const QString script = dir.filePath("decode.py");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(decoder);
    }
    // Error output joins the normal output, so that a failed assertion in the script appears in
    // text and in the message of the exit check.
    const std::string command = "python3 " + script.toStdString() + " " + file.toStdString() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string text;
    char buf[4096];
    size_t got;
    // The pipe is read to its end before pclose() waits for the script, which could otherwise
    // block on a full pipe.
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, got);
    EXPECT_EQ(pclose(pipe), 0) << text;
    const std::string l1 = std::to_string(h.layers.m1);
    (void)l1;
    // Checked by hand: the instance's master box (-10, -10, 110, 210) turned
    // by R90 and moved to (500, 0) is (290, -10, 510, 110); records of one
    // layer go out by box.
    const std::string expected =
        "cell gold view layout dbu 1000 unit 1e-09 units 0 box (-70, -60, 510, 110) pcell 0 0\n"
        "polygon poly [(0, 0), (40, 0), (0, 30)] net=None pins= props= group=None\n"
        "rect m1 (0, 0, 10, 20) net=N pins=P:2 props=k=5/11 group=None\n"
        "label m1 (3, 4) hi o0 a2 h1.5 t1 net=None pins= props= group=None\n"
        "ellipse m2 (-50, -50) 20 10 chords 16 net=None pins= props= group=None\n"
        "path m2 [(0, 50), (100, 50)] style 2 ext 10 10 width 20 net=None pins= props= group=None\n"
        "via V12 at (7, 8) net=None pins= props= group=None\n"
        "inst I0 leaf/layout at (500, 0) o1 mag 1 st 16 box (290, -10, 510, 110) 1x1 steps 0 0 0 0 pins A@N/0\n"
        "net N 0 0\n"
        "pin P N 2 0\n";
    EXPECT_EQ(text, expected);
}

// Files of older writers: no units, no label type, properties without their
// flags, nets without a use, the two-step array form, a line without width.
TEST(cellViewFile, olderFormsAreToldByTheirTokens)
{
    messageLog log;
    preparedLib h("cvOld");
    const short m1 = h.layers.m1;
    tokens t;
    // The box token 1 follows the dates directly, without the unit tokens 73, 74 and 75, and the
    // view is expected to have 1000 units all the same.
    t.header("old", "layout")(1)(0)(0)(100)(100)(0)(0);
    t(2).i16(m1)(5).str("m1")(6).str("drawing");
    // The label ends right after its height. Without token 70 its type has to read as 0.
    t(20)(0)(1)(2)(21).str("txt")(22)(0)(23)(0)(24).f64(2.0)(65);
    t(69)(13).i16(2)(0)(0)(50)(0)(4).str("W")(65);
    // The property goes from its type, 2, straight to its value, 42, without the tokens 71, 79, 80
    // and 81. It has to come out visible and editable, with no callback and no choices. The line
    // before it names net W ahead of the net section, which later marks the same net as special.
    t(11)(1)(5)(5)(9)(9)(7)(8).str("p")(9)(2)(10)(42)(65);
    // A square record, and an axis-parallel four-point polygon, read as
    // rectangles.
    t(54)(1)(20)(20)(5)(65);
    t(12)(13).i16(4)(40)(0)(50)(0)(50)(10)(40)(10)(65);
    t(65)(2).i16(4094)(5).str("instance")(6).str("drawing");
    t(25)(0)(0)(0)(22)(0)(26)(0)(27).str("A0")(28).str("nowhere")(29).str("layout")(1)(0)(0)(0)(0);
    // Newer files hold two values for token 33 and two for 34; here there is one of each. The 40
    // becomes the y step between rows and the 70 the x step between columns, and the x step
    // between rows stays 0.
    t(31)(2)(32)(3)(33)(40)(34)(70)(65);
    t(65)(7)(8).str("cvp")(9)(0)(10).str("v")(52)(4).str("W")(41).i8(1)(65);
    bool whole = false;
    cellView* cv = readBytes(t.bytes, h.lib, &whole);
    ASSERT_TRUE(cv);
    EXPECT_TRUE(whole) << log.all();
    EXPECT_EQ(cv->m_dbuPerUU, 1000);
    EXPECT_STREQ(cv->dbGetStringProp("cvp"), "v");
    cdb::inst* a = cv->dbFindInstByName("A0");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->numRows(), 2);
    EXPECT_EQ(a->numCols(), 3);
    EXPECT_EQ(a->rowYSpacing(), 40);
    EXPECT_EQ(a->colXSpacing(), 70);
    EXPECT_EQ(a->rowXSpacing(), 0);
    cdb::net* w = cv->dbFindNetByName("W");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isSpecial());
    EXPECT_EQ(w->use(), 0);
    std::vector<std::string> d = describeView(cv);
    const std::string all = [&] {
        std::string s;
        for (auto& l : d)
            s += l + "\n";
        return s;
    }();
    EXPECT_NE(all.find("LABEL"), std::string::npos) << all;
    EXPECT_NE(all.find(" t0 "), std::string::npos) << all;
    EXPECT_NE(all.find("LINE"), std::string::npos) << all;
    EXPECT_NE(all.find("prop(p t2 v1 e1 cb=- ch=- =42)"), std::string::npos) << all;
    // The square record gives a corner and one side: (20, 20) and 5 make the box (20, 20, 25, 25).
    EXPECT_NE(all.find("RECTANGLE L1 box(20,20,25,25)"), std::string::npos) << all;
    EXPECT_NE(all.find("RECTANGLE L1 box(40,0,50,10)"), std::string::npos) << all;
    EXPECT_EQ(all.find("POLYGON"), std::string::npos) << all;
}

// Every prefix of a file ends with a message and no fault, and every count
// or value the file could use against the reader is refused or bounded.
TEST(cellViewFile, truncationsAndCorruptCountsEndWithAMessage)
{
    messageLog log;
    preparedLib from("cvCut");
    cvfixture::makeLeaf(from.lib, from.layers);
    const QByteArray file = bytesOf(cvfixture::makeTop(from.lib, from.layers, false));

    preparedLib to("cvCutTo");
    cdb::cell* leaf = cvfixture::makeLeaf(to.lib, to.layers)->getCell();
    for (qsizetype cut = 0; cut < file.size(); ++cut) {
        log.clear();
        // The flag starts as true, so the check below passes only if the reader itself sets it to
        // false.
        bool whole = true;
        cellView* cv = readBytes(file.left(cut), to.lib, &whole);
        EXPECT_FALSE(whole) << "prefix of " << cut << " bytes";
        EXPECT_FALSE(log.all().empty()) << "prefix of " << cut << " bytes";
        // A view read in part stays in the library, and the next read of the same cell would then
        // be refused as already read, so it is taken out.
        if (cv)
            dropView(to.lib, cv, leaf);
    }

    struct corruption {
        const char* what;
        tokens pattern;
        int offset; // from the pattern's start
        int32_t value;
        const char* message;
    };
    auto pat = [](std::initializer_list<int32_t> v) {
        tokens t;
        for (int32_t x : v)
            t(x);
        return t;
    };
    std::vector<corruption> cases;
    cases.push_back({"group count", pat({78}), 4, 0x7fffffff, "cut short or holds a count larger"});
    // Read as an unsigned length this is 4294967280 bytes, far more than the file has, and it has
    // to be refused with a message.
    cases.push_back({"cell name length", pat({48}), 4, int32_t(0xfffffff0), "cut short or holds a count larger"});
    // The layer number has 16 bits, but putI32() writes 32. The upper half, 0x1388, makes the
    // layer 5000; the lower half, 0, falls on the two leading zero bytes of token 5 and leaves
    // that token intact.
    cases.push_back({"layer number", tokens()(2).i16(from.layers.poly)(5), 4, int32_t(0x13880000), "Bad layer"});
    cases.push_back({"group orientation", pat({78, 2, 77}), 26, 9, "Bad orientation"});
    cases.push_back({"array rows", pat({31, 3, 32}), 4, 70000, "Bad array size"});
    cases.push_back({"record token", pat({11, 1}), 0, 99, "invalid token 99"});
    cases.push_back({"property type", pat({9, 2}), 4, 7, "Unknown property type 7"});
    cases.push_back({"label alignment", pat({23, 4}), 4, 12, "Bad label alignment"});
    cases.push_back({"segment length", pat({57, 400}), 4, -3, "Bad HSeg length"});
    // Changing the instance token 25 into 11 makes a rectangle record appear in the instance
    // layer's section. The position 2000, 0 in the pattern picks out one particular instance.
    cases.push_back({"figure on the instance layer", pat({25, 0, 2000, 0, 22}), 0, 11, "does not belong on layer"});
    for (corruption& c : cases) {
        QByteArray bad = file;
        // A pattern that is not found has already been counted as a failure by find(), so the case
        // is skipped and the others still run.
        const qsizetype at = find(bad, c.pattern);
        if (at < 0)
            continue;
        putI32(bad, at + c.offset, c.value);
        log.clear();
        bool whole = true;
        cellView* cv = readBytes(bad, to.lib, &whole);
        EXPECT_FALSE(whole) << c.what;
        EXPECT_NE(log.all().find(c.message), std::string::npos) << c.what << ": " << log.all();
        if (cv)
            dropView(to.lib, cv, leaf);
    }

    // A point count beyond the bytes left, and a negative one.
    for (int16_t count : {int16_t(32767), int16_t(-5)}) {
        QByteArray bad = file;
        qsizetype at = find(bad, pat({12, 13}));
        ASSERT_GE(at, 0);
        // The count follows two 4-byte tokens and has 16 bits, so it is written byte by byte at
        // offsets 8 and 9, high byte first: -5 becomes ff fb. putI32() would also overwrite the
        // start of the first point.
        bad[at + 8] = char(uint16_t(count) >> 8);
        bad[at + 9] = char(count & 0xff);
        log.clear();
        bool whole = true;
        cellView* cv = readBytes(bad, to.lib, &whole);
        EXPECT_FALSE(whole);
        EXPECT_FALSE(log.all().empty());
        if (cv)
            dropView(to.lib, cv, leaf);
    }

    // Bus names expand to a signal per bit: a short file cannot ask for
    // more bits than its size allows.
    {
        tokens t;
        // Each of the three names stands for 32001 bits, 96003 together, while the whole file has
        // fewer than 200 bytes.
        t.header("bus", "layout")(1)(0)(0)(0)(0)(0)(0)(52);
        for (const char* name : {"a<0:32000>", "b<0:32000>", "c<0:32000>"})
            t(4).str(name)(41).i8(0);
        t(65);
        log.clear();
        bool whole = true;
        cellView* cv = readBytes(t.bytes, to.lib, &whole);
        EXPECT_FALSE(whole);
        EXPECT_NE(log.all().find("more bits than the file can hold"), std::string::npos) << log.all();
        if (cv)
            dropView(to.lib, cv, leaf);
    }

    // A chord count is capped, and the file reads on.
    {
        QByteArray big = file;
        const qsizetype at = find(big, pat({62, 50, 62, 30, 62}));
        // The pattern consists of five 4-byte values, so offset 20 is the chord count that follows
        // the third token 62.
        putI32(big, at + 20, 2000000000);
        log.clear();
        bool whole = false;
        cellView* cv = readBytes(big, to.lib, &whole);
        EXPECT_TRUE(whole) << log.all();
        EXPECT_NE(log.all().find("takes 32767"), std::string::npos) << log.all();
        ASSERT_TRUE(cv);
        bool capped = false;
        for (const auto& line : describeView(cv))
            capped = capped || line.find("chords32767") != std::string::npos;
        EXPECT_TRUE(capped);
        dropView(to.lib, cv, leaf);
    }
}

// Reading never replaces what is in memory, and what a file names that the
// library lacks is kept where it can be, reported where it cannot.
TEST(cellViewFile, readingKeepsWhatIsThereAndWhatItCannotPlace)
{
    messageLog log;
    QByteArray file;
    {
        // The source library lives only in this block. It has to be gone before the file is read,
        // because a via is also looked for in other open libraries and would be found there.
        preparedLib from("cvKeep");
        cvfixture::makeLeaf(from.lib, from.layers);
        cellView* top = cvfixture::makeTop(from.lib, from.layers, false);
        // A pin whose net is gone.
        cdb::net* spare = top->dbCreateNet("gone");
        top->dbCreatePin("ORPHAN", spare, db_PinDirection(1));
        top->deleteNet(spare);
        file = bytesOf(top);
    }

    preparedLib to("cvKeepTo");
    // No via V12 and no rule "guard" in any open library.
    to.lib->dbDeleteVias();
    to.lib->dbDeleteMPPs();
    bool whole = false;
    cellView* cv = readBytes(file, to.lib, &whole);
    ASSERT_TRUE(cv);
    // A missing via or rule is reported but does not make the read incomplete. The via instance is
    // dropped, while the mpp stays with its rule name and no parts.
    EXPECT_TRUE(whole) << log.all();
    EXPECT_NE(log.all().find("Via V12 not found"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("MPP rule guard not found in library!"), std::string::npos);
    cdb::pin* orphan = cv->dbFindPinByName("ORPHAN");
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->getNet(), nullptr);
    EXPECT_EQ(cv->getNumViaInsts(), 0);
    std::string all;
    for (const auto& l : describeView(cv))
        all += l + "\n";
    EXPECT_NE(all.find("rule=guard parts0"), std::string::npos) << all;

    // A second file naming the same view is refused; the first stays whole.
    const std::vector<std::string> before = describeView(cv);
    log.clear();
    EXPECT_EQ(readBytes(file, to.lib, &whole), nullptr);
    EXPECT_NE(log.all().find("is already read"), std::string::npos);
    EXPECT_EQ(describeView(cv), before);

    // Names that would build a path elsewhere are refused.
    for (const char* name : {"a/b", "..", ".", "", "a\xe9"}) {
        // A slash or a dot name would lead to another folder, and the byte e9 at the end of a name
        // is not valid UTF-8.
        tokens t;
        t.header(name, "layout")(1)(0)(0)(0)(0)(0)(0)(65);
        log.clear();
        EXPECT_EQ(readBytes(t.bytes, to.lib), nullptr) << name;
        EXPECT_NE(log.all().find("cannot name a file"), std::string::npos) << name;
    }
}

std::string slurp(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll().toStdString();
}

// Lists the files whose names start with a dot. A save's temporary file has such a name, so an
// empty list after a save means nothing was left behind.
std::vector<QString> hiddenFiles(const QString& dir)
{
    std::vector<QString> out;
    for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (n.startsWith('.'))
            out.push_back(n);
    return out;
}

// Saving: the new file replaces the old only when whole, the old one is kept
// as the backup, and a failure leaves the old file as it was.
TEST(cellViewFile, savesReplaceWholeFilesOrNothing)
{
    messageLog log;
    preparedLib h("cvSave");
    cvfixture::makeLeaf(h.lib, h.layers);
    cellView* top = cvfixture::makeTop(h.lib, h.layers, false);
    cellView* empty = cvfixture::makeView(h.lib, "e");
    QTemporaryDir dir;
    const QString path = dir.filePath("layout");
    const QByteArray path8 = QFile::encodeName(path);

    ASSERT_TRUE(cvf::save(*empty, path8.constData(), false));
    const std::string first = slurp(path);
    ASSERT_TRUE(cvf::save(*top, path8.constData(), false));
    EXPECT_EQ(slurp(path), bytesOf(top).toStdString());
    EXPECT_EQ(slurp(path + ".bak"), first);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());

    // /dev/full takes nothing: the write says so with the system's reason,
    // for a view that fits the file's buffer and for one that does not (its
    // stream fails before the last flush).
    cellView* big = cvfixture::makeView(h.lib, "big");
    // A rectangle without a net takes seven 32-bit values, 28 bytes, so 4000 of them make 112000
    // bytes and the device fails while the records are still being written.
    for (int k = 0; k < 4000; ++k)
        big->dbCreateRect(cdb::Rect(10 * k, 0, 10 * k + 5, 5), h.layers.m1, false);
    for (cellView* cv : {top, big}) {
        QFile full("/dev/full");
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        log.clear();
        EXPECT_FALSE(cvf::write(full, *cv));
        EXPECT_NE(log.all().find(std::string("could not be written: ") + std::strerror(ENOSPC)), std::string::npos)
            << log.all();
    }
    // A folder or a device given as the file is refused and left alone.
    for (const QString& target : {dir.path(), QString("/dev/full")}) {
        log.clear();
        EXPECT_FALSE(cvf::save(*top, QFile::encodeName(target).constData(), false));
        EXPECT_NE(log.all().find("Can't open file"), std::string::npos) << log.all();
    }
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());

    // A figure the format cannot hold fails the save; the old file stays.
    const std::string saved = slurp(path);
    std::vector<cdb::Point> many;
    // Two points per turn give 32768 vertices, one more than a signed 16-bit count can hold. The
    // polygon stays in top, which can no longer be saved, so the later part of the test saves the
    // empty view.
    for (int i = 0; i < 16384; ++i) {
        many.push_back(cdb::Point(10 * i, 10 * i));
        many.push_back(cdb::Point(10 * i + 10, 10 * i));
    }
    top->dbCreatePolygon(many.data(), unsigned(many.size()), h.layers.poly, true);
    log.clear();
    EXPECT_FALSE(cvf::save(*top, path8.constData(), false));
    EXPECT_NE(log.all().find("Cannot store polygon with 32768 vertices"), std::string::npos) << log.all();
    EXPECT_EQ(slurp(path), saved);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());

    // A disk that fills up mid-file (a file size limit in a child process).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child stuck on a lock another thread held at the fork dies
        // rather than hold the test.
        alarm(30);
        // Going over the file size limit normally kills the process with SIGXFSZ. With the signal
        // ignored the write returns an error instead, and the save has to deal with it. The limit
        // of 64 bytes is less than even the empty view needs.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = cvf::save(*empty, path8.constData(), false);
        // _exit() ends the child without running the destructors and exit handlers it inherited
        // from the test program. Status 0 means that the save failed, as it should.
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save reported success";
    EXPECT_EQ(slurp(path), saved);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

// A process killed at any moment of a save leaves a whole file behind: the
// old one or the new one.
TEST(cellViewFile, killedSavesLeaveAWholeFile)
{
    messageLog log;
    preparedLib h("cvKill");
    cvfixture::makeLeaf(h.lib, h.layers);
    cellView* a = cvfixture::makeTop(h.lib, h.layers);
    cellView* b = cvfixture::makeView(h.lib, "b");
    const QByteArray bytesA = bytesOf(a), bytesB = bytesOf(b);
    QTemporaryDir dir;
    const QString path = dir.filePath("layout");
    const QByteArray path8 = QFile::encodeName(path);
    // A first complete save makes sure that the file exists even when a child is killed before it
    // has finished any save of its own.
    ASSERT_TRUE(cvf::save(*b, path8.constData(), false));
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child has no way out of this loop and ends only by the kill. It saves b and a in
            // turn, so each save replaces a file with different contents.
            for (int i = 0;; ++i)
                cvf::save(i % 2 ? *a : *b, path8.constData(), false);
        }
        // The wait varies from 2 to just under 42 milliseconds, so the kills hit different moments
        // of a save.
        usleep(useconds_t(2000 + rng() % 40000));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child makes sure it has ended before the files are examined, so nothing
        // changes them during the checks.
        waitpid(child, &status, 0);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        EXPECT_TRUE(now == bytesA || now == bytesB) << "round " << round << ": " << now.size() << " bytes";
        for (const QString& name : {QString("layout"), QString("layout.bak")}) {
            QFile g(dir.filePath(name));
            // The backup may not exist yet if the child was killed early, which is no failure.
            if (!g.exists())
                continue;
            ASSERT_TRUE(g.open(QIODevice::ReadOnly));
            const QByteArray held = g.readAll();
            EXPECT_TRUE(held == bytesA || held == bytesB) << name.toStdString();
        }
        // Temporary files a killed save leaves start with a dot: a library
        // scan passes them by.
        for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
            EXPECT_TRUE(n == "layout" || n == "layout.bak") << n.toStdString();
    }
}

// A cell goes into its folder under the library's directory, one file per
// view; names that would leave the folder are refused.
TEST(cellViewFile, writeCellPutsEachViewInTheLibraryFolder)
{
    messageLog log;
    preparedLib h("cvCell");
    QTemporaryDir dir;
    // dbWriteCell() builds its file names below this path, first a folder named after the cell,
    // then a file named after the view, so the path is set before the cell is written.
    h.lib->path(QFile::encodeName(dir.path()).constData());
    cellView* leaf = cvfixture::makeLeaf(h.lib, h.layers);
    cellView* extracted = cvfixture::makeView(h.lib, "leaf", "extracted");
    // The flag is set by hand so that the check after the write can see it cleared.
    extracted->m_flags |= cellView::flagEdited;
    EXPECT_TRUE(h.lib->dbWriteCell(leaf->getCell(), true));
    EXPECT_EQ(slurp(dir.filePath("leaf/layout")), bytesOf(leaf).toStdString());
    EXPECT_EQ(slurp(dir.filePath("leaf/extracted")), bytesOf(extracted).toStdString());
    EXPECT_EQ(extracted->m_flags & cellView::flagEdited, 0);
    EXPECT_NE(log.all().find("Saving extracted view for cell leaf!"), std::string::npos);
    EXPECT_NE(log.all().find("Writing cell leaf view layout"), std::string::npos);

    // Read back through the stream entry, as the library's opening does.
    preparedLib back("cvCellBack");
    QFile f(dir.filePath("leaf/layout"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDataStream s(&f);
    cellView* again = back.lib->dbReadCell(s, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(describeView(again), describeView(leaf));

    cdb::cell* bad = h.lib->dbCreateCell("x/y");
    log.clear();
    EXPECT_FALSE(h.lib->dbWriteCell(bad, false));
    EXPECT_NE(log.all().find("cannot name a folder"), std::string::npos);
    // Not even the first part of the refused name, x, may have been created as a folder.
    EXPECT_FALSE(QFileInfo(dir.filePath("x")).exists());
}

} // namespace
