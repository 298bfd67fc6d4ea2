#include "db_CellView.h"

#include <algorithm>
#include <cstring>

#include "db_CellViewLinks.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

void growBy(Rect& box, int lox, int loy, int hix, int hiy)
{
    box.x1 = std::min(box.x1, lox);
    box.y1 = std::min(box.y1, loy);
    box.x2 = std::max(box.x2, hix);
    box.y2 = std::max(box.y2, hiy);
}

void storeDate(unsigned char* dst, const unsigned char* src)
{
    if (!src)
        return;
    std::memcpy(dst, src, 6);
    if (dst[0] >= 100)
        dst[0] = uint8_t(dst[0] - 100);
}

// Every live object of a container's index (the callers only read).
template <class F>
void forEachObject(lpp* container, F f)
{
    if (!container)
        return;
    container->forEachObject([&](dbObj* obj) {
        if (!obj->isDead())
            f(obj);
    });
}

} // namespace

cellView::cellView() : m_bBox(Rect::emptyBox()) {}

cellView::~cellView()
{
    releaseContents();
}

void cellView::clear()
{
    releaseContents();
}

void cellView::releaseContents()
{
    // Containers first: their indexes delete the figures and instances,
    // which may still look at their nets. The groups go before the rest: a
    // dying group empties its members' table entries, so each member then
    // dies without searching its group and recomputing the group's box,
    // which over one group of many members grew with their square.
    lpp* groups = containerOf(groupLayer);
    delete groups;
    for (auto& entry : m_lppMap)
        if (entry.first != groups)
            delete entry.first;
    m_lppMap.clear();
    for (lpp* container : m_refusedLpps)
        if (container != groups)
            delete container;
    m_refusedLpps.clear();

    // Instance pins are held by their net and their instance only; the
    // instances are gone, so the nets free them.
    dbNameForEach(m_netTable, [](net* n) {
        if (n->instPins())
            for (instPin* ip : *n->instPins())
                delete ip;
        delete n;
    });
    delete m_netTable;
    m_netTable = nullptr;

    // The instances died with their container.
    delete m_instTable;
    m_instTable = nullptr;

    dbNameForEach(m_pinTable, [](pin* p) { delete p; });
    delete m_pinTable;
    m_pinTable = nullptr;

    delete[] m_pcellName;
    m_pcellName = nullptr;
    m_editCount = 0;
    m_flags2 = 0;
}

void cellView::lib(library* l)
{
    if (!l)
        kivThrowComposed("NULL Pointer: ", "cellView library pointer", "db_CellView", __LINE__);
    m_lib = l;
}

const char* cellView::libName() const
{
    return m_lib ? libraryName(m_lib) : nullptr;
}

const char* cellView::cellName() const
{
    return cellNameOf(m_cell);
}

const char* cellView::viewName() const
{
    return viewNameOf(m_view);
}

void cellView::pcellName(const char* name)
{
    delete[] m_pcellName;
    m_pcellName = kivStrdup(name);
}

lpp* cellView::getLpp(short layer) const
{
    for (const auto& entry : m_lppMap)
        if (entry.second == layer)
            return entry.first;
    return nullptr;
}

lpp* cellView::getLpp(const char* layerName, const char* purpose) const
{
    const short layer = lppLayerNumber(m_lib, layerName, purpose);
    return layer < 0 ? nullptr : getLpp(layer);
}

lpp* cellView::dbCreateLpp(short layer)
{
    for (lpp* kept : m_refusedLpps)
        if (kept->m_layer == layer)
            return kept;
    const layerIdentity id = lppIdentity(m_lib, layer);
    auto* container = new lpp(this);
    container->m_layer = layer;
    container->m_layerName = id.name;
    container->m_purpose = id.purpose;
    container->m_order = int(uint16_t(id.order));
    if (!addLpp(container, layer))
        m_refusedLpps.push_back(container);
    return container;
}

lpp* cellView::lppFor(short layer)
{
    lpp* container = getLpp(layer);
    return container ? container : dbCreateLpp(layer);
}

bool cellView::addLpp(lpp* container, short layer)
{
    if (!container)
        kivThrowComposed("NULL Pointer: ", "lpp", "db_CellView", __LINE__);
    auto [it, inserted] = m_lppMap.emplace(container, layer);
    if (!inserted && it->first != container)
        db::error("Layer %d shares drawing order %d with layer %d; its objects are kept apart from the "
                  "layer map\n",
                  int(layer), container->m_order, int(it->second));
    return inserted;
}

bool cellView::deleteLpp(lpp* container)
{
    if (!container)
        kivThrowComposed("NULL Pointer: ", "lpp", "db_CellView", __LINE__);
    // A refused container shares its order with a mapped one: it leaves the
    // view's keeping, and the mapped container stays.
    auto kept = std::find(m_refusedLpps.begin(), m_refusedLpps.end(), container);
    if (kept != m_refusedLpps.end()) {
        m_refusedLpps.erase(kept);
        return true;
    }
    m_lppMap.erase(container);
    return true;
}

int cellView::getNumShapes() const
{
    int count = 0;
    for (const auto& [container, layer] : m_lppMap)
        if (layer != mppLayer && layer != viaInstLayer && layer != instLayer)
            count += container->m_count;
    return count;
}

int cellView::getNumShapes(short layer) const
{
    lpp* container = getLpp(layer);
    return container ? container->m_count : 0;
}

int cellView::getNumViaInsts() const
{
    return getNumShapes(viaInstLayer);
}

void cellView::netSizeHint(unsigned n)
{
    if (!m_netTable)
        m_netTable = new dbNameTable<net>;
    m_netTable->GrowTable(kivNextHashSize(n));
}

void cellView::pinSizeHint(unsigned n)
{
    if (!m_pinTable)
        m_pinTable = new dbNameTable<pin>;
    m_pinTable->GrowTable(kivNextHashSize(n));
}

void cellView::instSizeHint(unsigned n)
{
    shapeSizeHint(instLayer, n);
}

void cellView::viaInstSizeHint(unsigned n)
{
    shapeSizeHint(viaInstLayer, n);
}

void cellView::shapeSizeHint(short layer, unsigned n)
{
    lppFor(layer)->m_tree->sizeHint(n);
}

void cellView::createDate(const unsigned char* d)
{
    storeDate(m_createDate, d);
}

void cellView::modDate(const unsigned char* d)
{
    storeDate(m_modDate, d);
}

// Each side grows on its own: a box given with swapped corners is not
// normalised first.
void cellView::bBox(const Rect& r)
{
    growBy(m_bBox, r.x1, r.y1, r.x2, r.y2);
}

void cellView::bBox(const Point& p)
{
    growBy(m_bBox, p.x, p.y, p.x, p.y);
}

void cellView::bBox(const Point& lo, const Point& hi)
{
    growBy(m_bBox, lo.x, lo.y, hi.x, hi.y);
}

// The QRect's y2 is the bottom and its y1 the top (a screen rectangle).
void cellView::bBox(const QRect& r)
{
    growBy(m_bBox, r.left(), r.bottom(), r.right(), r.top());
}

QRect cellView::qBox() const
{
    // The empty box's high corner is INT_MIN: step back with wrapping
    // arithmetic rather than overflow.
    auto less1 = [](int v) { return int(uint32_t(v) - 1u); };
    return QRect(QPoint(m_bBox.x1, m_bBox.y1), QPoint(less1(m_bBox.x2), less1(m_bBox.y2)));
}

namespace {

// The view's box from its objects. With trustLiveBoxes, a container that a
// forced optimise just found unchanged gives the box it saw on the way
// (lpp::m_liveBox) instead of being walked again.
void boxFromContainers(cellView& cv, bool trustLiveBoxes)
{
    if (viewTypeOf(cv.getView()) == 2) {
        if (lpp* boundary = cv.getLpp(cellView::boundaryLayer)) {
            Rect unused;
            boundary->bBox(unused);
            cv.m_bBox = boundary->m_bBox;
            return;
        }
    }
    cv.m_flags &= uint8_t(~cellView::flagBoxStale);
    cv.m_bBox = Rect::emptyBox();
    auto count = [&](dbObj* obj) {
        const int type = obj->objType();
        if (type == 4 || type == 7) {
            if (masterBoxStale(obj))
                cv.m_flags |= cellView::flagBoxStale;
        }
        if (type == 6) {
            // A label counts by its origin only, whatever its text.
            cv.bBox(labelOrigin(obj));
            return;
        }
        cv.bBox(obj->bBox());
    };
    for (const auto& entry : cv.lpps()) {
        if (trustLiveBoxes && entry.first->m_liveBoxKnown)
            cv.bBox(entry.first->m_liveBox);
        else
            forEachObject(entry.first, count);
    }
    // The searches find what refused containers hold: the box covers it.
    for (lpp* kept : cv.refusedLpps())
        forEachObject(kept, count);
    if (cv.m_bBox.isEmpty())
        cv.m_bBox = Rect(0, 0, 0, 0);
}

} // namespace

void cellView::updateBbox()
{
    boxFromContainers(*this, false);
}

void updateBboxAfterOptimise(cellView* cv)
{
    boxFromContainers(*cv, true);
}

Rect cellView::getBoundary() const
{
    lpp* boundary = getLpp(boundaryLayer);
    if (boundary && boundary->m_count >= 2)
        return boundary->m_bBox;
    if (boundary && boundary->m_count == 1) {
        Rect box = m_bBox;
        forEachObject(boundary, [&](dbObj* obj) { box = obj->bBox(); });
        return box;
    }
    return m_bBox;
}

void cellView::dbPrint(FILE* f)
{
    std::fputs("\nCell Contents:\n", f);
    std::fputs("--------------\n", f);
    std::fprintf(f, "Cellview %s %s bBox = (%d,%d) (%d,%d)\n", cellName() ? cellName() : "(null)",
                 viewName() ? viewName() : "(null)", m_bBox.x1, m_bBox.y1, m_bBox.x2, m_bBox.y2);
    dbNameForEach(m_pinTable, [f](pin* p) {
        p->dbPrint(f);
        std::fputc('\n', f);
    });
    dbNameForEach(m_netTable, [f](net* n) {
        n->dbPrint(f);
        std::fputc('\n', f);
    });
    for (const auto& entry : m_lppMap) {
        forEachObject(entry.first, [f](dbObj* obj) {
            obj->dbPrint(f);
            std::fputc('\n', f);
            const char* netName = obj->getNetName();
            if (netName)
                std::fprintf(f, " net %s\n", netName);
            else
                std::fputc('\n', f);
        });
    }
    for (short layer : {instLayer, viaInstLayer}) {
        forEachObject(getLpp(layer), [f](dbObj* obj) {
            obj->dbPrint(f);
            std::fputc('\n', f);
        });
    }
}

} // namespace cdb
