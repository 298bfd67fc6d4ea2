/*
 * Manages what a placed instance owns or links to: its name, view name, master reference and
 * instance pins, and reads bus ranges out of names. The master slot is a union told apart by the
 * bound bit of the flag word, so code that reads, replaces or frees it has to test that bit first.
 * Renaming must keep the view's instance table in step, because the table is keyed by the very
 * string the instance frees.
 */
#include "db_Inst.h"

#include <cctype>
#include <cstring>
#include <string>

#include "db_CellView.h"
#include "db_InstPin.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

void throwNullInst(const char* what)
{
    kivThrowComposed("NULL Pointer: ", what, "db_Inst", __LINE__);
}

// The decimal field at p: its digits up to a stop character or the end, other
// characters ignored; p is left on the character that ended it. False when the
// field is longer than 15 characters or its value does not fit a 16-bit bound
// (cut to 16 bits it would name other bits, negative ones among them).
bool busField(const char*& p, const char* stops, short& value)
{
    long long digits = 0;
    int n = 0;
    // Ignored characters count towards the length too, and no digit past the fifteenth is added,
    // so the 64-bit value cannot overflow before the check below.
    for (; *p && !std::strchr(stops, *p); ++p, ++n)
        if (n < 15 && std::isdigit(static_cast<unsigned char>(*p)))
            digits = digits * 10 + (*p - '0');
    if (n > 15 || digits > 0x7fff)
        return false;
    value = short(digits);
    return true;
}

bool toDigit(const char*& p)
{
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    return *p != '\0';
}

} // namespace

char* busbits(const char* name, short& from, short& to, short& step)
{
    from = 0;
    to = 0;
    step = 1;
    if (!name)
        return nullptr;
    const char* open = std::strchr(name, '<');
    char* base = kivStrdup(std::string(name, open ? size_t(open - name) : std::strlen(name)).c_str());
    // A range needs its bracket: a colon elsewhere names no bits.
    if (!open || !std::strchr(open, ':'))
        return base;
    const char* p = open + 1;
    // A range that 16 bits cannot hold names no bits at all.
    auto noRange = [&] {
        from = 0;
        to = 0;
        step = 1;
        return base;
    };
    // For D<7:0:2> the first field stops at the colon with 7, toDigit steps over the colon to 0,
    // and the third field sets step to 2. A<0:3> ends on '>' after 3, so step stays 1.
    if (!toDigit(p))
        return base;
    if (!busField(p, ":>", from))
        return noRange();
    if (!toDigit(p))
        return base;
    if (!busField(p, ":>", to))
        return noRange();
    if (*p == ':' && toDigit(p) && !busField(p, ">", step))
        return noRange();
    return base;
}

short inst::nBits() const
{
    short from = 0, to = 0, step = 1;
    return net::busBits(m_name, from, to, step);
}

inst::~inst()
{
    delete[] m_name;
    m_name = nullptr;
    delete[] m_viewName;
    m_viewName = nullptr;
    // Only an unbound instance owns the string in the union; when bound, the slot points to the
    // cell view, which is not deleted here.
    if (!isBound())
        delete[] m_master.cellName;
    m_master.cellName = nullptr;
    delete m_instPins;
    m_instPins = nullptr;
}

void inst::dbPrint(FILE* f)
{
    std::fprintf(f, "\tINST %s (%s) orient %s mag %g bBox (%d %d),(%d %d)", cellName() ? cellName() : "(null)",
                 m_name ? m_name : "(null)", getOrient(orient()), double(m_mag), m_bBox.x1, m_bBox.y1,
                 m_bBox.x2, m_bBox.y2);
}

void inst::setMaster(cellView* master)
{
    // The old cell name has to be freed before the slot is overwritten, as both share the same
    // storage. A null master still sets the bound bit, after which cellName() and libName() give
    // null.
    if (!isBound())
        delete[] m_master.cellName;
    m_master.cv = master;
    m_flags |= boundBit;
    const char* view = master ? master->viewName() : nullptr;
    if (view && kivStrcmp(view, m_viewName) != 0)
        viewName(view);
}

const char* inst::cellName() const
{
    if (isBound())
        return m_master.cv ? m_master.cv->cellName() : nullptr;
    return m_master.cellName;
}

void inst::cellName(const char* name)
{
    if (isBound())
        return;
    char* copy = kivStrdup(name);
    delete[] m_master.cellName;
    m_master.cellName = copy;
}

const char* inst::viewName(const char* name)
{
    char* copy = kivStrdup(name);
    delete[] m_viewName;
    m_viewName = copy;
    return m_viewName;
}

const char* inst::libName() const
{
    cellView* m = master();
    return m ? m->libName() : nullptr;
}

library* inst::lib() const
{
    cellView* m = master();
    return m ? m->lib() : nullptr;
}

const char* inst::getPlacementStatusStr() const
{
    switch (placementStatus()) {
    case 1: return "UNPLACED";
    case 2: return "PLACED";
    case 3: return "FIXED";
    case 4: return "COVER";
    default: return "UNKNOWN";
    }
}

const char* inst::getPlacementSourceStr() const
{
    // The initial flag word 0x110 holds source 1, which has no case of its own and so reads
    // NETLIST.
    switch (placementSource()) {
    case 3: return "DIST";
    case 4: return "USER";
    case 5: return "TIMING";
    default: return "NETLIST";
    }
}

void inst::instName(cellView* cv, const char* name, bool force)
{
    if (!name)
        throwNullInst("instance name");
    // Copied first: the name may be this instance's or the holder's own.
    char* text = kivStrdup(name);
    if (force || !m_name) {
        // The table is keyed by the name string itself: an entry under the
        // old string moves to the new one rather than keep a freed key.
        dbNameTable<inst>* table = cv && m_name ? cv->instTable() : nullptr;
        const bool listed = table && table->DetachEntry(m_name, this);
        delete[] m_name;
        m_name = text;
        if (listed)
            table->InsertShadowing(m_name, this);
        // A forced rename leaves the stored width as it was; nBits() still parses the current
        // name.
        if (!force)
            m_numBits = nBits();
        return;
    }
    if (kivStrcmp(m_name, text) == 0) {
        delete[] text;
        return;
    }
    dbNameTable<inst>* table = cv ? cv->instTable() : nullptr;
    // The own entry leaves the table while the old string is still valid. An instance that was not
    // listed is not added below either.
    const bool listed = table && table->DetachEntry(m_name, this);
    if (table) {
        // Another instance holding the wanted name gives way: with a table count of 12, the holder
        // of I1 becomes I1_12, or I1_13 if that is taken. The nested call finds no holder for the
        // free name, so it goes no deeper.
        inst* holder = dbNameFind(table, text);
        if (holder && holder != this) {
            std::string candidate;
            for (unsigned n = table->Count();; ++n) {
                candidate = std::string(text) + "_" + std::to_string(n);
                if (!dbNameFind(table, candidate.c_str()))
                    break;
            }
            db::warnNoPrompt("Inst name %s already exists, renaming to %s\n", text, candidate.c_str());
            holder->instName(cv, candidate.c_str(), false);
        }
    }
    delete[] m_name;
    m_name = text;
    if (listed)
        table->InsertShadowing(m_name, this);
    m_numBits = nBits();
}

void inst::addInstPin(instPin* ip)
{
    if (!ip)
        throwNullInst("instPin pointer");
    if (!m_instPins)
        m_instPins = new dbObjList<instPin>;
    m_instPins->prepend(ip);
}

instPin* inst::dbCreateInstPin(net* n, const char* terminal, bool warn)
{
    if (!n)
        throwNullInst("net pointer");
    auto* ip = new instPin(this, n, terminal, warn);
    addInstPin(ip);
    n->addInstPin(ip);
    return ip;
}

instPin* inst::dbFindInstPinByName(const char* terminal) const
{
    if (!terminal)
        throwNullInst("inst name");
    if (!m_instPins)
        return nullptr;
    // Pins are prepended, so of several with the same terminal name the one added last is found.
    for (instPin* ip : *m_instPins)
        if (kivStrcmp(ip->name(), terminal) == 0)
            return ip;
    return nullptr;
}

bool inst::dbDeleteInstPin(net* n, const char* terminal)
{
    if (!n)
        throwNullInst("net pointer");
    // A null terminal gives false here; passed on, it would make dbFindInstPinByName throw.
    instPin* ip = m_instPins && terminal ? dbFindInstPinByName(terminal) : nullptr;
    return ip && m_instPins->remove(ip);
}

bool inst::dbDeleteInstPin(instPin* ip)
{
    if (!ip)
        throwNullInst("instPin pointer");
    return m_instPins && m_instPins->remove(ip);
}

double inst::getHPWL(double& width, double& height) const
{
    double total = 0.0;
    if (!m_instPins)
        return total;
    for (instPin* ip : *m_instPins) {
        net* n = ip->getNet();
        if (!n)
            continue;
        double w = 0.0, h = 0.0;
        const double length = n->getHPWL(w, h);
        // A net of zero length counts only with two or more instance pins; otherwise its w and h
        // are left out too. A net on two of this instance's pins is added twice.
        if (length == 0.0 && (!n->instPins() || n->instPins()->count() < 2))
            continue;
        total += length;
        width += w;
        height += h;
    }
    return total;
}

} // namespace cdb
