// Reading a cell-view file back through the cell view's creators. The file
// is outside input: every count is bounded by the bytes left, every value
// that indexes or sizes something is checked before use, and the first
// format message ends the reading of the file (what was made stays).

#include <QFileDevice>
#include <QString>

#include <cmath>
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_Arc.h"
#include "db_Array.h"
#include "db_BinStream.h"
#include "db_Cell.h"
#include "db_CellView.h"
#include "db_CellViewFile.h"
#include "db_Ellipse.h"
#include "db_Group.h"
#include "db_HSeg.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_Mpp.h"
#include "db_MppRule.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_SegParam.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "db_VSeg.h"
#include "db_View.h"
#include "db_ViaInst.h"

namespace cdb {

using namespace cellViewFile;

namespace {

using cstring = std::unique_ptr<char[]>;

const char* orEmpty(const char* s) { return s ? s : ""; }

// The layers whose containers hold one kind of object only; the rest of the
// system relies on it (an instance layer holds instances). Instances, via
// instances and multi-part paths go to their own layers from any block.
bool layerTakes(short layer, int32_t record)
{
    // These three records pass on whatever layer the block names, the reserved ones included.
    // Other figures pass only when the block's layer is none of the four reserved ones, so a
    // rectangle in a block of the instance layer is refused by readRecord before anything is made.
    if (record == tokInst || record == tokViaInst || record == tokMpp)
        return true;
    return layer != cellView::groupLayer && layer != cellView::mppLayer && layer != cellView::viaInstLayer &&
           layer != cellView::instLayer;
}

bool viaKnown(library& own, const char* name)
{
    // The reader's own library is asked first and the other open libraries after it. viaRecord
    // calls this before it makes a via instance, so a name that no library knows costs that one
    // figure and not the rest of the file.
    if (own.getViaIndexByName(name) >= 0)
        return true;
    if (db::m_libs)
        for (library* lib : *db::m_libs)
            if (lib->getViaIndexByName(name) >= 0)
                return true;
    return false;
}

// A cell view of the cell and view, made in memory only: reading a file
// neither takes a lock nor touches any file.
cellView* newCellView(library& lib, const char* cellName, const char* viewName)
{
    // The links run both ways: the cell view is told its library, cell and view, and the cell and
    // the view each list it. The caller must have checked that the library has no cell view of
    // these names, as readView does. The view type given here is a first value that typeViewByName
    // may change.
    cell* c = lib.dbCreateCell(cellName);
    view* v = lib.dbCreateView(viewName, maskLayout);
    auto* cv = new cellView;
    cv->lib(&lib);
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    return cv;
}

// The view's type from its name, a later match overriding an earlier one.
void typeViewByName(view* v, const char* name)
{
    // The order of the rules matters because the loop does not stop at a match. The name
    // "autoLayout" contains "layout" without regard to case, so it first gets maskLayout and then
    // autoLayout from the last rule; with that rule moved to the front it would end as maskLayout.
    // A name that matches no rule leaves the type as it was.
    static const struct {
        const char* part;
        db_viewType type;
    } rules[] = {{"layout", maskLayout}, {"symbol", symbol},     {"schematic", schematic},
                 {"netlist", schematic}, {"abstract", abstract}, {"autoLayout", autoLayout}};
    const QString text = QString::fromLocal8Bit(name);
    for (const auto& r : rules)
        if (text.contains(QLatin1String(r.part), Qt::CaseInsensitive))
            v->m_type = r.type;
}

// Reads one file, or one section of it, by taking tokens one after another. A method that meets an
// optional part has to take the token to recognise it, so the token travels on as a local t or a
// return value, and peek serves where the token must stay in place. Failure is sticky: once
// m_failed is set, tok() gives -1, which is no token of the format, so the loops and comparisons
// on tokens run out by themselves.
class cvReader {
public:
    // The file name is kept as a pointer and not copied, so the caller's text must outlive the
    // reader.
    cvReader(QDataStream& s, library& lib, const char* file)
        : m_in(s, true), m_lib(lib), m_file(orEmpty(file))
    {
        // Taken before the first read, so it reflects all the bytes the reader was given. With
        // 1000 bytes left the budget is 32768 + 16000 = 48768 bits. The fixed part leaves room for
        // one bus of the largest count a short can hold, 32767, even in a tiny file.
        m_bitBudget = 32768 + 16 * m_in.remaining();
    }

    cellView* run(bool verbose);
    // The three section readers return the token that follows their section, already taken from
    // the stream, so the caller must go on with that value and not read another. After a failure
    // the value means little and alive() is what decides.
    int readProps(dbObj* obj);
    int readNets(bool atPins);
    int readInstPins(inst* i);
    // Turns false when alive(), error() or the first check of readView ends the reading. Messages
    // sent straight to db::error about a single dropped object leave it true, since the reading
    // goes on after them.
    bool whole() const { return !m_failed; }

    // Null until readView makes the view, or set from outside by the library's section readers.
    // Until then cellName() gives an empty string, and netNamed must not be called.
    cellView* m_cv = nullptr;

private:
    // The origin is kept beside the group because the stored value has to be set again once the
    // members have joined.
    struct storedGroup {
        std::string name;
        group* g;
        Point origin;
    };

    bool alive();
    // The format string is argument 2 for the attribute because the hidden this pointer counts as
    // argument 1.
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int32_t tok();
    bool peek(int32_t want);
    bool expect(int32_t want, const char* fmt);
    bool point(Point& p, const char* fmt);
    bool orientation(int32_t v, orient_t& o);
    bool readPoints(std::vector<int>& xs, std::vector<int>& ys);
    bool readDate(unsigned char* d);
    void enterNames();
    cellView* readView(bool verbose);
    bool readBlock();
    bool readRecord(int32_t t);
    bool readTail(dbObj* obj, shape* sh, const char* endMessage);
    bool readGroupAndEnd(dbObj* obj, int32_t t, const char* endMessage);
    group* findGroup(const char* name) const;
    net* netNamed(const char* name);
    const char* cellName() const { return m_cv ? orEmpty(m_cv->cellName()) : ""; }
    const char* layerName() const { return m_layerName.c_str(); }

    bool rect();
    bool square();
    bool polygonRecord();
    bool pathRecord();
    bool lineRecord();
    bool mppRecord();
    bool labelRecord();
    bool instRecord();
    bool viaRecord();
    bool segRecord(bool horizontal);
    bool centreAndRadii(Point& centre, int32_t& rx, int32_t& ry);
    bool ellipseRecord();
    bool arcRecord();

    binReader m_in;
    library& m_lib;
    const char* m_file;
    // Set once and not cleared again; it silences later messages, so a file yields one format
    // message at most.
    bool m_failed = false;
    // Layer number and name of the block being read. readBlock sets them and the record methods
    // use them for new figures, for messages and, in segRecord, to look up a layer by name.
    short m_layer = 0;
    std::string m_layerName;
    std::vector<storedGroup> m_groups;
    // Instances made whose names are not yet in the view's table: entered
    // together before anything else is read or reported, so that the
    // table and the messages come out as if each had been entered at once.
    std::vector<inst*> m_namesLater;
    // Names of m_groups to the first group of each, covering the first
    // m_groupsIndexed entries; findGroup indexes the rest as it meets them.
    mutable std::unordered_map<std::string, group*> m_groupIndex;
    mutable size_t m_groupsIndexed = 0;
    // Bus names make one signal per bit: their total is bounded by the
    // size of the file, so that a short file cannot ask for millions.
    qint64 m_bitBudget = 0;
};

// False once the file is known to be unusable; a short file or a count that
// the bytes left cannot hold is reported here, once.
bool cvReader::alive()
{
    // The flag is tested before the stream, so a failure already reported through error() is not
    // reported a second time as a short file.
    if (m_failed)
        return false;
    if (!m_in.ok()) {
        enterNames();
        m_failed = true;
        db::error("Cellview file %s is cut short or holds a count larger than the file\n", m_file);
        return false;
    }
    return true;
}

void cvReader::error(const char* fmt, ...)
{
    if (m_failed)
        return;
    // Waiting names go in before the message, because entering them may print messages of its own
    // that belong to earlier records. The flag is set before the text is built, so a further call
    // returns at once.
    enterNames();
    m_failed = true;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", since it can hold names from the file and a percent
    // sign in them must not be read as a format again. Text beyond 1023 characters is cut by
    // vsnprintf.
    db::error("%s", text);
}

int32_t cvReader::tok()
{
    // The value is read first and judged after, as the stream gives zero once it has failed. Zero
    // is tokOrigin, a real token, so it must not reach the callers; they get -1.
    const int32_t t = m_in.i32();
    return alive() ? t : -1;
}

// Whether the next token is want, without taking it.
bool cvReader::peek(int32_t want)
{
    int32_t t = 0;
    return alive() && m_in.peekI32(t) && t == want;
}

// Takes the next token and requires it to be want. fmt must hold exactly one %d, which receives
// the token found. The token is used up in either case, so this suits the compulsory parts of a
// record; optional ones go through peek or a comparison on t.
bool cvReader::expect(int32_t want, const char* fmt)
{
    const int32_t t = tok();
    if (!alive())
        return false;
    if (t != want) {
        error(fmt, t);
        return false;
    }
    return true;
}

bool cvReader::point(Point& p, const char* fmt)
{
    if (!expect(tokOrigin, fmt))
        return false;
    // The coordinates are read without a check between them: after a failure the stream returns
    // zeros, and the one alive() at the end covers both. The same pattern serves the other runs of
    // plain values in this reader.
    p.x = m_in.i32();
    p.y = m_in.i32();
    return alive();
}

bool cvReader::orientation(int32_t v, orient_t& o)
{
    // The eight orientations are 0 to 7; the range is tested before the cast so that no other
    // value reaches orient_t. On failure o is left untouched, which is why callers give it a
    // starting value.
    if (v < 0 || v > 7) {
        error("Bad orientation %d in cell %s\n", v, cellName());
        return false;
    }
    o = orient_t(v);
    return true;
}

void cvReader::enterNames()
{
    if (m_namesLater.empty())
        return;
    // Cleared first: entering may report a renamed instance.
    std::vector<inst*> made;
    // The swap empties the member before the names are entered, so a nested call through error()
    // finds nothing waiting and returns instead of entering the same instances twice.
    made.swap(m_namesLater);
    m_cv->enterInstNames(made);
}

bool cvReader::readDate(unsigned char* d)
{
    for (int i = 0; i < 6; ++i)
        d[i] = uint8_t(m_in.i8());
    return alive();
}

bool cvReader::readPoints(std::vector<int>& xs, std::vector<int>& ys)
{
    if (!expect(tokPoints, "Numpoints expected, got %d\n"))
        return false;
    // The count is a signed 16-bit value, so a record holds at most 32767 points. Zero is accepted
    // here and gives empty lists; the caller decides how few points its figure can bear.
    const int16_t n = m_in.i16();
    if (!alive())
        return false;
    if (n < 0) {
        error("Bad number of points %d in cell %s\n", n, cellName());
        return false;
    }
    // A point is two 32-bit values, 8 bytes, so 1000 points need 8000 bytes still unread. The test
    // stands before the resize, so the vectors do not grow for a count the file cannot back.
    // fail() followed by alive() gives the usual message about a file cut short.
    if (!m_in.fits(n, 8)) {
        m_in.fail();
        return alive();
    }
    xs.resize(size_t(n));
    ys.resize(size_t(n));
    for (int16_t i = 0; i < n; ++i) {
        xs[size_t(i)] = m_in.i32();
        ys[size_t(i)] = m_in.i32();
    }
    return alive();
}

group* cvReader::findGroup(const char* name) const
{
    // emplace leaves an existing key alone, so of two groups with the same name the earlier one is
    // found. The loop carries on where the last call stopped, so an entry is indexed once however
    // many figures ask for a group. A null name is looked up as the empty string, the way readView
    // stores it.
    for (; m_groupsIndexed < m_groups.size(); ++m_groupsIndexed)
        m_groupIndex.emplace(m_groups[m_groupsIndexed].name, m_groups[m_groupsIndexed].g);
    auto it = m_groupIndex.find(orEmpty(name));
    return it == m_groupIndex.end() ? nullptr : it->second;
}

net* cvReader::netNamed(const char* name)
{
    if (!name)
        return nullptr;
    // A net already in the view is returned before the budget is touched, so naming one bus from
    // many figures is charged once, when it is made.
    if (net* n = m_cv->dbFindNetByName(name))
        return n;
    if (std::strchr(name, '<')) {
        short from, to, step;
        // A name with '<' costs at least 1, also when busBits returns zero or less. With 40000
        // bits left, a bus of 32000 passes and leaves 8000; a second new bus of 32000 brings the
        // budget to -24000 and ends the reading. The null returned then looks like a missing net,
        // and the caller's next tok() notices the failure.
        m_bitBudget -= std::max<short>(net::busBits(name, from, to, step), 1);
        if (m_bitBudget < 0) {
            error("Bus nets of cell %s name more bits than the file can hold\n", cellName());
            return nullptr;
        }
    }
    return m_cv->dbCreateNet(name);
}

// The common end of a figure's record: its net with the pins it is a port
// of, its properties, its group and the end token.
bool cvReader::readTail(dbObj* obj, shape* sh, const char* endMessage)
{
    // obj may be null when the figure was refused or dropped. The whole tail is still read, with
    // nothing attached, so that the next record starts at the right byte. The parts come in a
    // fixed order, net with pins, properties, group, end, and only the end token is compulsory. sh
    // is the same figure as a shape, needed to make it a port.
    int32_t t = tok();
    if (t == tokNetName) {
        cstring name = m_in.cstr();
        if (!alive())
            return false;
        net* n = obj && name ? netNamed(name.get()) : nullptr;
        if (n)
            obj->setNet(n, true);
        t = tok();
        while (t == tokPin) {
            cstring pinName = m_in.cstr();
            if (!expect(tokPinDir, "Pin dir expected, got %d\n"))
                return false;
            // The direction is read in full but only its low four bits are used, so 0x12 counts as
            // 2.
            const int32_t dir = m_in.i32();
            if (!alive())
                return false;
            // Every pin record of the figure makes it a port of that pin.
            if (n && sh && pinName)
                if (pin* p = m_cv->dbCreatePin(pinName.get(), n, db_PinDirection(dir & 0xf)))
                    m_cv->dbCreatePort(p, sh);
            t = tok();
        }
    }
    if (t == tokProperties)
        t = readProps(obj);
    return readGroupAndEnd(obj, t, endMessage);
}

bool cvReader::readGroupAndEnd(dbObj* obj, int32_t t, const char* endMessage)
{
    if (!alive())
        return false;
    // t is a token the caller has already taken. An unknown group is reported and the figure
    // simply stays outside it; this does not end the reading, whereas a wrong token in place of
    // the end does, because the position in the file is then no longer certain.
    if (t == tokGroupName) {
        cstring name = m_in.cstr();
        if (!alive())
            return false;
        if (group* g = findGroup(name.get())) {
            if (obj)
                g->addObject(obj);
        } else {
            db::error("Couldn't find group %s for %s\n", orEmpty(name.get()), obj ? obj->objName() : "object");
        }
        t = tok();
    }
    if (!alive())
        return false;
    if (t != tokEnd) {
        error(endMessage, t);
        return false;
    }
    return true;
}

int cvReader::readProps(dbObj* obj)
{
    // Entered with tokProperties already taken. Between type and value come four optional
    // attributes, accepted only in the order visible, editable, callback, choices; an attribute
    // out of turn is reported as a missing value. Visible and editable count as true when they are
    // absent.
    int32_t t = tok();
    while (t == tokPropName) {
        cstring name = m_in.cstr();
        if (!expect(tokPropType, "Property type expected, got %d\n"))
            return t;
        const int32_t type = m_in.i32();
        bool visible = true, editable = true;
        cstring callback, choices;
        t = tok();
        if (t == tokPropVisible) {
            visible = m_in.i8() != 0;
            t = tok();
        }
        if (t == tokPropEditable) {
            editable = m_in.i8() != 0;
            t = tok();
        }
        if (t == tokPropCallback) {
            callback = m_in.cstr();
            t = tok();
        }
        if (t == tokPropChoices) {
            choices = m_in.cstr();
            t = tok();
        }
        if (!alive())
            return -1;
        if (t != tokPropValue) {
            error("Property value expected, got %d\n", t);
            return t;
        }
        cstring text;
        bool b = false;
        int32_t i = 0;
        double d = 0;
        // The type alone tells how many bytes the value takes. For an unknown type the next token
        // cannot be located, so the reading has to end. A Bool uses the lowest bit of its byte: 3
        // is true, 2 is false.
        switch (type) {
        case pListItem::String:
        case pListItem::List: text = m_in.cstr(); break;
        case pListItem::Bool: b = m_in.i8() & 1; break;
        case pListItem::Int: i = m_in.i32(); break;
        case pListItem::Double: d = m_in.f64(); break;
        default:
            error("Unknown property type %d\n", type);
            return -1;
        }
        if (!alive())
            return -1;
        // The property is added only after its value was read whole, so a file cut within a value
        // leaves no half-read property. Without an object or a name the value is dropped and the
        // loop goes on.
        if (obj && name) {
            const char* n = name.get();
            switch (type) {
            case pListItem::String: obj->dbAddProp(n, text ? text.get() : ""); break;
            case pListItem::List: obj->dbAddProp(n, text ? text.get() : "", choices.get()); break;
            case pListItem::Bool: obj->dbAddProp(n, b); break;
            case pListItem::Int: obj->dbAddProp(n, int(i)); break;
            default: obj->dbAddProp(n, d); break;
            }
            obj->dbSetPropVisible(n, visible);
            obj->dbSetPropEditable(n, editable);
            if (callback)
                obj->dbSetPropCallback(n, callback.get());
            // A List received its choices when it was added just above; for the other types they
            // are set here.
            if (choices && type != pListItem::List)
                obj->dbSetPropChoices(n, choices.get());
        }
        t = tok();
    }
    return alive() ? t : -1;
}

int cvReader::readNets(bool atPins)
{
    // The caller has already taken one token. If that was tokPins, the net part is skipped by
    // starting with that value; if it was tokNets, the next token is read here.
    int32_t t = atPins ? int32_t(tokPins) : tok();
    while (t == tokNetName) {
        cstring name = m_in.cstr();
        if (!expect(tokNetSpecial, "Special net status expected, got %d\n"))
            return -1;
        const int8_t special = m_in.i8();
        if (!alive())
            return -1;
        // Nets named by figures were made while the layer blocks were read, so this often finds a
        // net instead of making one, and then only adds its special mark and its use.
        net* n = name ? netNamed(name.get()) : nullptr;
        if (n && special == 1)
            n->setSpecial(true);
        t = tok();
        if (t == tokNetUse) {
            const int32_t use = m_in.i32();
            if (n)
                n->setUse(use & 0xf);
            t = tok();
        }
    }
    if (t != tokPins)
        return alive() ? t : -1;
    t = tok();
    while (t == tokPin) {
        cstring pinName = m_in.cstr();
        t = tok();
        // Inside a pin record a wrong token is handed back and not reported here. readView then
        // names it as an invalid token: a pin name followed by tokPinDir, for example, returns 39.
        if (t != tokNetName)
            return alive() ? t : -1;
        cstring netName = m_in.cstr();
        t = tok();
        if (t != tokPinDir)
            return alive() ? t : -1;
        const int32_t dir = m_in.i32();
        if (!expect(tokPinFlag, "Special pin status expected, got %d\n"))
            return -1;
        const bool special = m_in.i8() != 0;
        if (!alive())
            return -1;
        pin* p = nullptr;
        if (!netName) {
            // A pin whose net was deleted is kept without one.
            if (pinName && !m_cv->dbFindPinByName(pinName.get())) {
                // dbCreatePin is called with a net elsewhere in this reader, so a pin without one
                // is built by hand and added to the view. The name was looked up first, and a pin
                // that exists already is reused in the branch below.
                p = new pin;
                p->name(pinName.get());
                p->setDirection(dir & 0xf);
                m_cv->addPin(p);
            } else {
                p = pinName ? m_cv->dbFindPinByName(pinName.get()) : nullptr;
            }
        } else if (net* n = m_cv->dbFindNetByName(netName.get())) {
            // The net is only looked up here, not made as netNamed would do, because the net part
            // comes before the pins. A pin that names a net the view lacks is reported and
            // skipped, and the next pin is read.
            p = m_cv->dbCreatePin(pinName.get(), n, db_PinDirection(dir & 0xf));
        } else {
            db::error("Failed to find net %s in cell %s\n", netName.get(), cellName());
        }
        // A missing net was reported above, so the second message is held back for that case by
        // looking the net up again; it appears only when the net exists and the pin still could
        // not be made.
        if (p)
            p->setSpecial(special);
        else if (netName && m_cv->dbFindNetByName(netName.get()))
            db::error("Failed to create pin %s in cell %s\n", orEmpty(pinName.get()), cellName());
        t = tok();
    }
    return alive() ? t : -1;
}

int cvReader::readInstPins(inst* i)
{
    int32_t t = tok();
    // The caller has taken tokNets. When the end token follows directly, it has been used up here,
    // so tokEnd is returned and readGroupAndEnd accepts it without reading further.
    if (t != tokInstPinList)
        return alive() ? int(tokEnd) : -1;
    t = tok();
    while (t == tokPin) {
        cstring term = m_in.cstr();
        if (!expect(tokNetName, "Net name expected, got %d\n"))
            return -1;
        cstring netName = m_in.cstr();
        if (!expect(tokPinFlag, "Special pin status expected, got %d\n"))
            return -1;
        const int8_t flag = m_in.i8();
        if (!alive())
            return -1;
        net* n = netName ? netNamed(netName.get()) : nullptr;
        if (!i) {
            // The instance was not made: its pins are passed over.
        } else if (!term || !n) {
            db::error("Failed to create inst pin %s on inst %s\n", orEmpty(term.get()), orEmpty(i->name()));
        } else {
            instPin* ip = i->dbCreateInstPin(n, term.get(), false);
            // Only the lowest flag bit comes from the file; the others stay as dbCreateInstPin set
            // them. With flags 0x06 and a stored 1 the result is 0x07.
            ip->m_flags = (ip->m_flags & ~1) | (flag & 1);
        }
        t = tok();
    }
    return alive() ? t : -1;
}

bool cvReader::rect()
{
    if (!expect(tokBox, "Bbox expected, got %d\n"))
        return false;
    const int32_t x1 = m_in.i32(), y1 = m_in.i32(), x2 = m_in.i32(), y2 = m_in.i32();
    if (!alive())
        return false;
    rectangle* r = m_cv->dbCreateRect(Rect(x1, y1, x2, y2), m_layer, false);
    return readTail(r, r, "End of rectangle expected, got %d\n");
}

bool cvReader::square()
{
    if (!expect(tokBox, "Bbox expected, got %d\n"))
        return false;
    // A square stores its corner and one side, three values where a rectangle has four: x 10, y 20
    // and size 5 give the box from 10, 20 to 15, 25.
    const int32_t x = m_in.i32(), y = m_in.i32(), size = m_in.i32();
    if (!alive())
        return false;
    // Wrapping sums: a hostile size must not overflow.
    const int32_t x2 = int32_t(uint32_t(x) + uint32_t(size)), y2 = int32_t(uint32_t(y) + uint32_t(size));
    rectangle* r = m_cv->dbCreateRect(Rect(x, y, x2, y2), m_layer, false);
    return readTail(r, r, "End of square expected, got %d\n");
}

bool cvReader::polygonRecord()
{
    std::vector<int> xs, ys;
    if (!readPoints(xs, ys))
        return false;
    unsigned n = unsigned(xs.size());
    if (n >= 3)
        compressPoints(xs.data(), ys.data(), n, true);
    shape* made = nullptr;
    // The count is tested again after compressPoints, as the points it leaves may be too few for a
    // polygon. A bad polygon is reported and dropped, but its tail is still read through a null
    // pointer, so the records after it survive.
    if (n >= 3)
        made = m_cv->dbCreatePolygon(xs.data(), ys.data(), n, m_layer, false);
    else
        db::errorNoPrompt("dbReadCell: Bad polygon with %d vertices on layer %s\n", int(n), layerName());
    return readTail(made, made, "End of polygon expected, got %d\n");
}

bool cvReader::pathRecord()
{
    std::vector<int> xs, ys;
    if (!readPoints(xs, ys) || !expect(tokPathStyle, "Style expected, got %d\n"))
        return false;
    const int8_t style = m_in.i8();
    if (!expect(tokBeginExt, "BegExt expected, got %d\n"))
        return false;
    const int32_t begin = m_in.i32();
    if (!expect(tokEndExt, "EndExt expected, got %d\n"))
        return false;
    const int32_t end = m_in.i32();
    if (!expect(tokWidth, "Width expected, got %d\n"))
        return false;
    const int32_t width = m_in.i32();
    if (!alive())
        return false;
    // Style, extensions and width were all read before the points are judged, so a path dropped
    // for having fewer than two points leaves the stream at its tail like a good one.
    unsigned n = unsigned(xs.size());
    compressPathPoints(xs.data(), ys.data(), n);
    path* made = nullptr;
    if (n >= 2)
        made = m_cv->dbCreatePath(xs.data(), ys.data(), n, m_layer, width, db_PathStyle(style & 0xf), begin, end);
    else
        db::errorNoPrompt("dbReadCell: Bad path with %d vertices on layer %s\n", int(n), layerName());
    return readTail(made, made, "End of path expected, got %d\n");
}

bool cvReader::lineRecord()
{
    std::vector<int> xs, ys;
    if (!readPoints(xs, ys))
        return false;
    int32_t width = 0;
    bool hasWidth = false;
    // The width is optional in a line record, so the token is looked at first and taken only when
    // it is there. hasWidth tells a stored width of 0 from none at all, in which case the line
    // keeps what dbCreateLine gave it.
    if (peek(tokWidth)) {
        tok();
        width = m_in.i32();
        hasWidth = true;
    }
    if (!alive())
        return false;
    unsigned n = unsigned(xs.size());
    compressPathPoints(xs.data(), ys.data(), n);
    line* made = nullptr;
    if (n >= 2) {
        made = m_cv->dbCreateLine(xs.data(), ys.data(), n, m_layer);
        if (made && hasWidth)
            made->width(width);
    } else {
        db::errorNoPrompt("dbReadCell: Bad wire with %d vertices on layer %s - will be deleted.\n", int(n),
                          layerName());
    }
    return readTail(made, made, "End of wire expected, got %d\n");
}

bool cvReader::mppRecord()
{
    if (!expect(tokMppRule, "DB_MPPRULE expected, got %d\n"))
        return false;
    cstring rule = m_in.cstr();
    std::vector<int> xs, ys;
    if (!readPoints(xs, ys))
        return false;
    const unsigned n = unsigned(xs.size());
    mpp* made = nullptr;
    if (!rule) {
        db::error("MPP rule name is invalid - MPP will be ignored.\n");
    } else if (n < 2) {
        db::errorNoPrompt("dbReadCell: Bad MPP with %d vertices on layer %s\n", int(n), layerName());
    } else {
        mppRule* r = m_lib.getMPPRule(rule.get());
        // The object is made whether or not the library knows the rule; only the rule it is given
        // differs.
        made = m_cv->dbCreateMPP(xs.data(), ys.data(), n);
        if (r) {
            made->setMppRule(r);
        } else {
            // Kept with its rule's name, without parts, until the rule is
            // defined again: nothing of the file is lost.
            db::error("MPP rule %s not found in library!\n", rule.get());
            mppRule named;
            // release() leaves rule null, so the message that prints the name has to come before
            // this.
            named.m_name = rule.release();
            made->setMppRule(&named);
        }
    }
    return readTail(made, made, "End of path expected, got %d\n");
}

bool cvReader::labelRecord()
{
    Point origin;
    if (!point(origin, "Origin expected, got %d\n") || !expect(tokLabelText, "Label name expected, got %d\n"))
        return false;
    cstring text = m_in.cstr();
    if (!expect(tokOrient, "Orient expected, got %d\n"))
        return false;
    const int32_t o = m_in.i32();
    if (!expect(tokAlign, "Orient expected, got %d\n"))
        return false;
    const int32_t align = m_in.i32();
    if (!expect(tokHeight, "Height expected, got %d\n"))
        return false;
    const double height = m_in.f64();
    int32_t type = 0;
    // The label type is optional and counts as 0 when the record has none.
    if (peek(tokLabelType)) {
        tok();
        type = m_in.i32();
    }
    orient_t orient = R0;  // orientation() sets it when it succeeds; GCC 12 cannot tell
    if (!alive() || !orientation(o, orient))
        return false;
    // Alignments run from 0 to 8 and are tested before the cast to db_TextAlign further down. A
    // value outside ends the reading, unlike a label without text, which is only dropped.
    if (align < 0 || align > 8) {
        error("Bad label alignment %d in cell %s\n", align, cellName());
        return false;
    }
    label* made = nullptr;
    if (text) {
        made = m_cv->dbCreateLabel(origin, text.get(), orient, height, db_TextAlign(align), m_layer);
        if (made)
            made->labelType(type);
    } else {
        db::error("Label without text on layer %s dropped\n", layerName());
    }
    return readTail(made, made, "End of label expected, got %d\n");
}

bool cvReader::instRecord()
{
    Point origin;
    if (!point(origin, "Origin expected, got %d\n") || !expect(tokOrient, "Orient expected, got %d\n"))
        return false;
    const int32_t o = m_in.i32();
    double mag = 1.0;
    int32_t t = tok();
    // The magnification is optional and is 1.0 when absent. The token taken to find out is then
    // the one compared with tokPlacement, so expect() cannot be used at this place.
    if (t == tokMag) {
        mag = m_in.f64();
        t = tok();
    }
    if (!alive())
        return false;
    if (t != tokPlacement) {
        error("Placement status expected, got %d\n", t);
        return false;
    }
    const int32_t status = m_in.i32();
    if (!expect(tokInstName, "Inst name expected, got %d\n"))
        return false;
    cstring name = m_in.cstr();
    if (!expect(tokMasterCell, "Inst master name expected, got %d\n"))
        return false;
    cstring master = m_in.cstr();
    if (!expect(tokMasterView, "Inst view name expected, got %d\n"))
        return false;
    cstring masterView = m_in.cstr();
    if (!expect(tokBox, "Bbox expected, got %d\n"))
        return false;
    Rect box;
    box.x1 = m_in.i32();
    box.y1 = m_in.i32();
    box.x2 = m_in.i32();
    box.y2 = m_in.i32();
    if (!expect(tokRows, "Num Rows expected, got %d\n"))
        return false;
    const int32_t rows = m_in.i32();
    if (!expect(tokCols, "Num Cols expected, got %d\n"))
        return false;
    const int32_t cols = m_in.i32();
    int32_t rowX = 0, rowY = 0, colX = 0, colY = 0;
    // Four steps, or one row step and one column step in older files: the
    // tokens tell which.
    t = tok();
    if (!alive())
        return false;
    if (t != tokRowStep) {
        error("Row X spacing expected, got %d\n", t);
        return false;
    }
    // What this first step means is known only after the next token. Steps 0, 500 under tokRowStep
    // and 300, 0 under tokColStep give rowX 0, rowY 500, colX 300, colY 0. The short form, 500
    // under tokRowStep and 300 under tokColStep, gives the same: its row step is the y step and
    // its column step the x step, and the other two stay 0.
    const int32_t first = m_in.i32();
    t = tok();
    if (!alive())
        return false;
    if (t == tokRowStep) {
        rowX = first;
        rowY = m_in.i32();
        if (!expect(tokColStep, "Col X spacing expected, got %d\n"))
            return false;
        colX = m_in.i32();
        if (!expect(tokColStep, "Col Y spacing expected, got %d\n"))
            return false;
        colY = m_in.i32();
    } else if (t == tokColStep) {
        rowY = first;
        colX = m_in.i32();
    } else {
        error("Row Y spacing expected, got %d\n", t);
        return false;
    }
    orient_t orient = R0;  // orientation() sets it when it succeeds; GCC 12 cannot tell
    if (!alive() || !orientation(o, orient))
        return false;
    // A double from the file can be infinite or not a number; both are refused before the value
    // can enter the computation of a box.
    if (!std::isfinite(mag)) {
        error("Bad magnification of inst %s in cell %s\n", orEmpty(name.get()), cellName());
        return false;
    }
    // The counts are cast to unsigned short below. Without this limit 65536 rows would silently
    // become 0.
    if (rows < 0 || rows > 65535 || cols < 0 || cols > 65535) {
        error("Bad array size %d x %d in cell %s\n", rows, cols, cellName());
        return false;
    }
    inst* made = nullptr;
    // A plain named instance waits for its name's entry: a view of a million
    // instances would otherwise wait for memory at each link of the table.
    const bool nameLater = master && masterView && rows == 1 && cols == 1 && name;
    // An array, or an instance without a name, is entered at once by dbCreateArray. The names
    // still waiting belong to earlier records and have to go in first, so that a name used twice
    // is settled in file order.
    if (!nameLater)
        enterNames();
    if (!master || !masterView) {
        db::error("Inst %s without a master name in cell %s dropped\n", orEmpty(name.get()), cellName());
    } else if (nameLater) {
        made = m_cv->dbCreateInstNamedLater(&m_lib, master.get(), masterView.get(), origin, orient, mag, name.get());
        if (made)
            m_namesLater.push_back(made);
    } else {
        // Mind the order of the steps in this call: colX and rowY, the steps along the axes, come
        // first, then rowX and colY.
        made = m_cv->dbCreateArray(&m_lib, master.get(), masterView.get(), origin, orient, mag,
                                   (unsigned short)rows, (unsigned short)cols, colX, rowY, rowX, colY, name.get());
    }
    if (made) {
        // The writer stores the flag byte masked with 0xf0, so the status sits in bits 4 to 7: a
        // stored 0x30 gives 3.
        made->setPlacementStatus((status >> 4) & 0xf);
        // An instance whose master is not read yet keeps the box it had.
        if (!made->isBound() && !box.isEmpty()) {
            lpp* instances = m_cv->getLpp(cellView::instLayer);
            if (instances && instances->deleteObj(made, false)) {
                // The view's index files an object by its box, so the box is changed only while
                // the instance is out of the index: deleted under the old box, changed, inserted
                // under the new one. If the deletion fails, the box is left alone.
                made->m_bBox = box;
                instances->insertObj(made, box);
            }
        }
    }
    t = tok();
    // A plain instance ends right here and can go on waiting. Properties, pins or a group may
    // bring messages or calls that need the name, so then the waiting names are entered first.
    // Otherwise at most 256 gather before they go in together.
    if (t != tokEnd || m_namesLater.size() >= 256)
        enterNames();
    if (t == tokProperties)
        t = readProps(made);
    if (t == tokNets)
        t = readInstPins(made);
    return readGroupAndEnd(made, t, "End of instance expected, got %d\n");
}

bool cvReader::viaRecord()
{
    Point origin;
    if (!point(origin, "Via origin expected, got %d\n") || !expect(tokViaName, "Via name expected, got %d\n"))
        return false;
    cstring name = m_in.cstr();
    orient_t orient = R0;
    // The orientation is optional and R0 when absent. If the file ends within the value, the
    // stream returns 0, which passes as an orientation; the alive() after the block catches it.
    if (peek(tokOrient)) {
        tok();
        if (!orientation(m_in.i32(), orient))
            return false;
    }
    if (!alive())
        return false;
    viaInst* made = nullptr;
    if (name && viaKnown(m_lib, name.get()))
        made = m_cv->dbCreateViaInst(name.get(), origin, orient);
    else
        db::error("Via %s not found: via instance at (%d, %d) in cell %s skipped\n", orEmpty(name.get()), origin.x,
                  origin.y, cellName());
    return readTail(made, made, "End of viainst expected, got %d\n");
}

bool cvReader::segRecord(bool horizontal)
{
    const char* kind = horizontal ? "HSeg" : "VSeg";
    // The messages are built once for either kind, with the %d left in for expect(). They are
    // named strings because the pointers from c_str() are used until the end of the method.
    const std::string origin = std::string(kind) + " origin expected, got %d\n";
    const std::string extent = std::string(kind) + " extent expected, got %d\n";
    const std::string index = std::string(kind) + " index expected, got %d\n";
    const std::string netName = std::string(kind) + " net name expected, got %d\n";
    const std::string end = std::string("End of ") + kind + " expected, got %d\n";
    Point at;
    if (!point(at, origin.c_str()) || !expect(tokSegLength, extent.c_str()))
        return false;
    const int32_t length = m_in.i32();
    if (!expect(tokSegIndex, index.c_str()))
        return false;
    // The index is read signed and taken as unsigned, so stored bytes for -1 mean 65535. Zero
    // stands for no parameter record.
    const uint16_t stored = uint16_t(m_in.i16());
    if (!expect(tokNetName, netName.c_str()))
        return false;
    cstring name = m_in.cstr();
    int32_t t = tok();
    // -1 says that the record holds no style of its own; a stored one is masked to 0 to 15 and
    // cannot be mistaken for it.
    int style = -1;
    if (t == tokPathStyle) {
        style = m_in.i8() & 0xf;
        t = tok();
    }
    if (!alive())
        return false;
    // The far end is computed in 64 bits, since the sum can leave the range of a coordinate:
    // 2147483000 + 1000 is 2147484000, above 2147483647, and is refused. With negative lengths
    // refused as well, the casts to int32_t below keep the value.
    const int64_t far = int64_t(horizontal ? at.x : at.y) + length;
    if (length < 0 || far > INT32_MAX) {
        error("Bad %s length %d in cell %s\n", kind, length, cellName());
        return false;
    }
    // The stored parameter record gives width, style and extensions when it
    // is this library's record of the block's layer; otherwise the layer's
    // default record of its "net" purpose serves.
    const dbSegParam* p = stored ? m_lib.getSegParam(stored) : nullptr;
    short layer = -1;
    int width = 0;
    db_PathStyle pathStyle = PATH_FLUSH;
    int beginExt = 0, endExt = 0;
    // A record of another layer is not used for its width or extensions, as they would not fit
    // this block. In the fallback the width, style and extensions keep their starting values.
    if (p && p->m_layer == m_layer) {
        layer = m_layer;
        width = p->m_width;
        pathStyle = db_PathStyle(p->m_style);
        beginExt = p->m_beginExt;
        endExt = p->m_endExt;
    } else if (techFile* tech = m_lib.tech()) {
        layer = tech->getLayerNum(m_layerName.c_str(), "net", true);
    }
    dbObj* made = nullptr;
    // The layer is tested again because the one found through the technology file can differ from
    // the block's layer, which is the one readRecord tested. -1 means that no layer was found.
    if (layer >= 0 && layerTakes(layer, tokRect)) {
        net* n = name ? netNamed(name.get()) : nullptr;
        const int32_t x2 = horizontal ? int32_t(far) : at.x, y2 = horizontal ? at.y : int32_t(far);
        // A vertical segment's end style keeps three bits, as its writer does.
        auto make = [&](auto create, int styleMask) -> dbObj* {
            // The two creators are different member functions of the view and may return different
            // types, so the lambda takes the creator as a parameter and returns the common dbObj.
            // x2 and y2 are set so that one coordinate stays that of the start.
            auto* s = (m_cv->*create)(at.x, at.y, x2, y2, layer, n, width, pathStyle, n != nullptr, beginExt, endExt);
            // The stored index is kept only when its record belongs to the layer the segment
            // really went to; otherwise the segment would point at the parameters of another
            // layer.
            if (s && p && p->m_layer == layer)
                s->setSegIndex(stored);
            // The style in the file wins over that of the parameter record, so it is set after the
            // segment is made. A stored 9 stays 9 on a horizontal segment and becomes 1 on a
            // vertical one.
            if (s && style >= 0)
                s->setStyle(style & styleMask);
            return s;
        };
        made = horizontal ? make(&cellView::dbCreateHSeg, 0xf) : make(&cellView::dbCreateVSeg, 7);
    } else {
        db::error("%s on layer %s in cell %s has no layer to go on; skipped\n", kind, layerName(), cellName());
    }
    if (t == tokProperties)
        t = readProps(made);
    return readGroupAndEnd(made, t, end.c_str());
}

// The start shared by ellipses and arcs: centre, x radius, y radius.
bool cvReader::centreAndRadii(Point& centre, int32_t& rx, int32_t& ry)
{
    if (!point(centre, "Origin expected, got %d\n") || !expect(tokRadius, "X radius expected, got %d\n"))
        return false;
    rx = m_in.i32();
    if (!expect(tokRadius, "Y radius expected, got %d\n"))
        return false;
    // The second radius is not checked here; both callers go on with expect(), which fails if the
    // file ended within it.
    ry = m_in.i32();
    return true;
}

bool cvReader::ellipseRecord()
{
    Point centre;
    int32_t rx = 0, ry = 0;
    if (!centreAndRadii(centre, rx, ry))
        return false;
    if (!expect(tokRadius, "Number of chords expected, got %d\n"))
        return false;
    int32_t chords = m_in.i32();
    if (!alive())
        return false;
    // The chord count sizes the outline made from the ellipse: a count from
    // the file is capped.
    if (chords < 0 || uint32_t(chords) > maxChords) {
        db::warn("Ellipse with %d chords in cell %s takes %u\n", chords, cellName(),
                 chords < 0 ? ellipse::defaultPoints : maxChords);
        // A negative count becomes the default and one that is too large the maximum: -1 gives
        // ellipse::defaultPoints, 40000 gives 32767. The ellipse is kept in both cases.
        chords = chords < 0 ? int32_t(ellipse::defaultPoints) : int32_t(maxChords);
    }
    ellipse* made = m_cv->dbCreateEllipse(centre, rx, ry, m_layer, ellipse::defaultPoints);
    if (made)
        made->setNumPoints(unsigned(chords));
    return readTail(made, made, "End of ellipse expected, got %d\n");
}

bool cvReader::arcRecord()
{
    Point centre;
    int32_t rx = 0, ry = 0;
    if (!centreAndRadii(centre, rx, ry))
        return false;
    if (!expect(tokAngle, "Angle expected, got %d\n"))
        return false;
    // Both angles carry the same token, so only their order tells them apart: the start first,
    // then the sweep.
    const double start = m_in.f64();
    if (!expect(tokAngle, "Angle expected, got %d\n"))
        return false;
    const double sweep = m_in.f64();
    if (!alive())
        return false;
    arc* made = m_cv->dbCreateArc(centre, rx, ry, start, sweep, m_layer);
    return readTail(made, made, "End of arc expected, got %d\n");
}

bool cvReader::readRecord(int32_t t)
{
    // Unknown tokens are sorted out before the layer is tested, so each fault has its own message.
    // The switch below relies on this list, as its default branch reads an arc: a new record kind
    // has to be added here and as a case there, or it would be read as an arc.
    const bool known = t == tokRect || t == tokSquare || t == tokPolygon || t == tokPath || t == tokLine ||
                       t == tokMpp || t == tokLabel || t == tokInst || t == tokViaInst || t == tokHSeg ||
                       t == tokVSeg || t == tokEllipse || t == tokArc;
    if (!known) {
        error("Error - invalid token %d reading shapes in cell %s\n", t, cellName());
        return false;
    }
    if (!layerTakes(m_layer, t == tokSquare ? int32_t(tokRect) : t)) {
        error("Record %d does not belong on layer %d in cell %s\n", t, m_layer, cellName());
        return false;
    }
    switch (t) {
    case tokRect: return rect();
    case tokSquare: return square();
    case tokPolygon: return polygonRecord();
    case tokPath: return pathRecord();
    case tokLine: return lineRecord();
    case tokMpp: return mppRecord();
    case tokLabel: return labelRecord();
    case tokInst: return instRecord();
    case tokViaInst: return viaRecord();
    case tokHSeg: return segRecord(true);
    case tokVSeg: return segRecord(false);
    case tokEllipse: return ellipseRecord();
    default: return arcRecord();
    }
}

bool cvReader::readBlock()
{
    const int16_t layer = m_in.i16();
    if (!expect(tokLayerName, "Layer name expected, got %d\n"))
        return false;
    cstring name = m_in.cstr();
    if (!expect(tokLayerPurpose, "Layer purpose expected, got %d\n"))
        return false;
    cstring purpose = m_in.cstr();
    if (!alive())
        return false;
    // The layer is tested before lppFor and the record methods use it. m_layer and m_layerName
    // change only after the test, so a refused block leaves them as they were.
    if (layer < 0 || layer >= techFile::numLayers) {
        error("Bad layer %d in cell %s\n", layer, cellName());
        return false;
    }
    m_layer = layer;
    m_layerName = orEmpty(name.get());
    // The block's container is kept even when empty, as it was written.
    if (layer != cellView::groupLayer)
        m_cv->lppFor(layer);
    for (;;) {
        const int32_t t = tok();
        if (!alive())
            return false;
        // Instances that follow one another keep their names waiting across records; any other
        // token, the end of the block included, enters them first. A block that ends well
        // therefore leaves no name waiting.
        if (t != tokInst)
            enterNames();
        if (t == tokEnd)
            return true;
        if (!readRecord(t))
            return false;
    }
}

cellView* cvReader::run(bool verbose)
{
    // An exception (a caller's device, memory) leaves the view in its
    // library: the instances made so far enter its table first, as they do
    // when an error is reported.
    try {
        return readView(verbose);
    } catch (...) {
        enterNames();
        throw;
    }
}

cellView* cvReader::readView(bool verbose)
{
    const int32_t first = m_in.i32();
    // The first token is read without tok(), so an empty or very short file is reported as not
    // being a cell view, not as one cut short. An empty file shows token 0. The flag is set by
    // hand because the message bypasses error().
    if (!m_in.ok() || first != tokCellView) {
        db::error("Reading file %s which is not a cellview! (token = %d)\n", m_file, first);
        m_failed = true;
        return nullptr;
    }
    if (!expect(tokCellName, "Cell name expected, got %d\n"))
        return nullptr;
    cstring cellName = m_in.cstr();
    if (!expect(tokViewName, "View name expected, got %d\n"))
        return nullptr;
    cstring viewName = m_in.cstr();
    unsigned char created[6], modified[6];
    if (!expect(tokCreateDate, "Create date expected, got %d\n") || !readDate(created) ||
        !expect(tokModDate, "Modify date expected, got %d\n") || !readDate(modified))
        return nullptr;
    if (verbose)
        db::infoNoPrompt("Reading cell %s view %s\n", orEmpty(cellName.get()), orEmpty(viewName.get()));
    // The names build the paths the view is saved to.
    if (!pathNameOk(cellName.get()) || !pathNameOk(viewName.get())) {
        error("Cellview name \"%s\" \"%s\" in file %s cannot name a file; file skipped\n", orEmpty(cellName.get()),
              orEmpty(viewName.get()), m_file);
        return nullptr;
    }
    // A second file naming a view already in memory must not replace it.
    if (m_lib.dbFindCellViewByName(cellName.get(), viewName.get())) {
        error("Cellview %s %s is already read; file %s skipped\n", cellName.get(), viewName.get(), m_file);
        return nullptr;
    }
    // Up to here a failure returns null and the library is unchanged. From here on the view
    // belongs to the library and is returned even when the reading fails, so callers learn of the
    // failure from whole() or the stream's status.
    m_cv = newCellView(m_lib, cellName.get(), viewName.get());
    // A side effect beyond the library: this global now names the new view, and the reader does
    // not put the earlier value back.
    db::m_CellView = m_cv;
    typeViewByName(m_cv->getView(), viewName.get());
    m_cv->createDate(created);
    m_cv->modDate(modified);

    // A file without the units is accepted, and the view then keeps the values it was constructed
    // with. Once the first token is there, all three must follow.
    if (peek(tokDbuPerUU)) {
        tok();
        m_cv->m_dbuPerUU = m_in.i32();
        if (!expect(tokDbUnit, "DBU expected, got %d\n"))
            return m_cv;
        m_cv->m_dbUnit = m_in.f64();
        if (!expect(tokUnits, "UNITS expected, got %d\n"))
            return m_cv;
        m_cv->m_units = m_in.i32();
    }
    if (!expect(tokBox, "Bbox expected, got %d\n"))
        return m_cv;
    const int32_t x1 = m_in.i32(), y1 = m_in.i32(), x2 = m_in.i32(), y2 = m_in.i32();
    const int32_t super = m_in.i32(), variant = m_in.i32();
    if (!alive())
        return m_cv;
    m_cv->bBox(Rect(x1, y1, x2, y2));
    if (super)
        m_cv->m_flags |= cellView::flagSuperMaster;
    if (variant)
        m_cv->m_flags |= cellView::flagVariant;
    if (super || variant) {
        if (!expect(tokPCellName, "PCell name expected, got %d\n"))
            return m_cv;
        cstring pcell = m_in.cstr();
        if (!expect(tokPCellFile, "PCell filename expected, got %d\n"))
            return m_cv;
        // The file name is read only to move past it.
        m_in.cstr();
        if (!alive())
            return m_cv;
        m_cv->pcellName(pcell.get());
    }

    if (peek(tokGroups)) {
        tok();
        const int32_t count = m_in.i32();
        if (!alive())
            return m_cv;
        // The smallest group takes seven 32-bit values: name token, zero length, orient token,
        // orient, origin token, x and y. That is 28 bytes, so a count of 1000 needs 28000 bytes
        // still unread.
        if (!m_in.fits(count, 7 * 4)) {
            m_in.fail();
            alive();
            return m_cv;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (!expect(tokGroupName, "Group name expected, got %d\n"))
                return m_cv;
            cstring name = m_in.cstr();
            if (!expect(tokOrient, "Group orient expected, got %d\n"))
                return m_cv;
            const int32_t o = m_in.i32();
            Point origin;
            orient_t orient = R0;  // orientation() sets it when it succeeds; GCC 12 cannot tell
            if (!point(origin, "Group origin expected, got %d\n") || !orientation(o, orient))
                return m_cv;
            // The groups are made before the layer blocks are read, because the figures name the
            // group they join and findGroup knows only those gathered here.
            group* g = m_cv->dbCreateGroup(name.get(), origin, orient);
            m_groups.push_back({orEmpty(name.get()), g, origin});
        }
    }

    int32_t t = tok();
    while (t == tokLayerBlock) {
        // When readBlock returns false the reading has already failed, so leaving the loop with an
        // old t does no harm: each step below asks alive() first.
        if (!readBlock())
            break;
        t = tok();
    }
    enterNames();
    if (alive() && t == tokProperties)
        t = readProps(m_cv);
    if (alive() && (t == tokNets || t == tokPins))
        t = readNets(t == tokPins);
    // The local cellName, the name as read, hides the method of that name here, so the view itself
    // is asked.
    if (alive() && t != tokEnd)
        error("Error - invalid token %d reading shapes in cell %s\n", t, orEmpty(m_cv->cellName()));

    // Members moved the groups' origins while they joined.
    for (const storedGroup& g : m_groups)
        g.g->setOrigin(g.origin);
    // Building the view through its creators is not an edit by the user, so the mark and the count
    // are cleared last, after the origins are set.
    m_cv->m_flags &= uint8_t(~cellView::flagEdited);
    m_cv->m_editCount = 0;
    return m_cv;
}

QDataStream& pinned(QDataStream& s)
{
    // The stream version and the double precision decide how values are laid out, so they are
    // fixed to what the writer uses. The settings stay on the caller's stream after the reading.
    s.setVersion(QDataStream::Qt_6_4);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    return s;
}

const char* deviceName(QDataStream& s, std::string& keep)
{
    // keep owns the text and the result points into it. The callers declare the string before
    // their reader, so it is destroyed after the reader that holds the pointer.
    if (auto* f = qobject_cast<QFileDevice*>(s.device()))
        keep = f->fileName().toLocal8Bit().toStdString();
    else
        keep = "(stream)";
    return keep.c_str();
}

// The section readers below serve callers that hold a stream: a failure is
// left in the stream's status so that their next read fails too.
void markFailed(QDataStream& s, const cvReader& r)
{
    // A status that already tells of a failure is left as it is.
    if (!r.whole() && s.status() == QDataStream::Ok)
        s.setStatus(QDataStream::ReadCorruptData);
}

} // namespace

namespace cellViewFile {

cellView* read(QIODevice& dev, library& lib, bool verbose, const char* fileName, bool* whole)
{
    QDataStream s(&dev);
    pinned(s);
    // The reader is declared after the stream and so ends before it; its binReader still needs the
    // stream when it gives back what it read ahead.
    cvReader r(s, lib, fileName);
    cellView* cv = r.run(verbose);
    if (whole)
        *whole = r.whole();
    return cv;
}

} // namespace cellViewFile

cellView* library::dbReadCell(QDataStream& in, bool verbose)
{
    std::string name;
    cvReader r(pinned(in), *this, deviceName(in, name));
    cellView* cv = r.run(verbose);
    markFailed(in, r);
    return cv;
}

int library::dbReadProp(dbObj* obj, QDataStream& in)
{
    std::string name;
    // No view is set here. readProps works on obj alone, and as no names wait, enterNames returns
    // before it would use m_cv.
    cvReader r(in, *this, deviceName(in, name));
    const int t = r.readProps(obj);
    markFailed(in, r);
    return t;
}

int library::dbReadNets(cellView* cv, QDataStream& in)
{
    if (!cv)
        return -1;
    std::string name;
    cvReader r(in, *this, deviceName(in, name));
    r.m_cv = cv;
    // The caller must have taken tokNets from the stream already. The returned token is taken as
    // well, and -1 stands for a failure.
    const int t = r.readNets(false);
    markFailed(in, r);
    return t;
}

int library::dbReadInstPins(cellView* cv, inst* i, QDataStream& in)
{
    // The view is needed to find or make the nets, so null is refused. A null instance is allowed:
    // its pins are read and passed over, though nets they name may still be made in the view.
    if (!cv)
        return -1;
    std::string name;
    cvReader r(in, *this, deviceName(in, name));
    r.m_cv = cv;
    const int t = r.readInstPins(i);
    markFailed(in, r);
    return t;
}

} // namespace cdb
