// The cell view's creators of via instances, routed segments and coupling
// markers.
#include <memory>
#include <type_traits>

#include "db_CellView.h"
#include "db_Coupling.h"
#include "db_HSeg.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_SegParam.h"
#include "db_VSeg.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

constexpr const char* s_createViaUnit = "db_CellView";

// The library that knows the via, the view's own first, then every open
// library that has vias, newest first.
library* findViaLibrary(library* own, const char* name, short& index)
{
    // The look-up result goes straight into index, where a negative value means not found and 0 is
    // a valid via. When null is returned, index must not be used.
    if (own && (index = own->getViaIndexByName(name)) >= 0)
        return own;
    if (db::m_libs) {
        for (library* lib : *db::m_libs) {
            if (lib->m_numVias == 0)
                continue;
            if ((index = lib->getViaIndexByName(name)) >= 0)
                return lib;
        }
    }
    return nullptr;
}

// The index of the library's record for layer, width and style, made when
// there is none: extended and variable ends get the given extensions, half
// the width for a zero one.
unsigned short segParamIndex(library* lib, short layer, int width, db_PathStyle style, int beginExt, int endExt)
{
    // A width of 0 means the caller leaves it open: the look-up then goes by layer alone and style
    // plays no part. The extensions are in neither look-up; they count only when a record is made
    // below.
    const unsigned short found =
        width != 0 ? lib->getSegIndexByLayerAndWidthAndStyle(layer, width, style) : lib->getSegIndexByLayer(layer);
    // Index 0 stands for no record, so it cannot be handed out as a match.
    if (found != 0)
        return found;
    auto record = std::make_unique<dbSegParam>();
    record->m_lib = lib;
    record->m_layer = layer;
    record->m_width = width;
    // With width 100, beginExt 0 and endExt 30 the record gets 50 and 30; an odd width such as 5
    // gives 2. For other styles the arguments are not used.
    if (style == PATH_EXTEND || style == PATH_VARIABLE) {
        record->m_beginExt = beginExt != 0 ? beginExt : width / 2;
        record->m_endExt = endExt != 0 ? endExt : width / 2;
    }
    record->m_style = int8_t(style);
    // The record is let go only after addSegParam has returned, so an exception thrown there still
    // frees it.
    const unsigned short index = lib->addSegParam(record.get());
    record.release();
    return index;
}

// Files a finished segment under its own layer. Unlike createSeg, it assigns no net or parameter
// record and does not pass the segment's box to the view.
template <class Seg>
void enterSeg(cellView* cv, Seg* s)
{
    if (!s)
        kivThrowComposed("NULL Pointer: ", "shape pointer", s_createViaUnit, __LINE__);
    cv->lppFor(s->layer())->insertObj(s, Rect());
}

// Common body of dbCreateHSeg and dbCreateVSeg. A negative layer is reported under the creator's
// name and gives null, while a view without a library throws.
template <class Seg>
Seg* createSeg(cellView* cv, const char* creator, int x1, int y1, int x2, int y2, short layer, net* n, int width,
               db_PathStyle style, bool onNet, int beginExt, int endExt)
{
    if (layer < 0) {
        db::error("Invalid layer %d in %s\n", layer, creator);
        return nullptr;
    }
    library* lib = cv->lib();
    if (!lib)
        kivThrowComposed("NULL Pointer: ", "cellView library pointer", s_createViaUnit, __LINE__);
    // The point check and the parameter table throw before the segment joins
    // a net or the view.
    auto seg = std::make_unique<Seg>(cv);
    seg->setPoints(x1, y1, x2, y2);
    seg->setSegIndex(segParamIndex(lib, layer, width, style, beginExt, endExt));
    // A VSeg keeps three bits of the style and the other type four: a value of 8 is stored as 0 in
    // a VSeg and as 8 in an HSeg. The parameter record is given the unmasked style.
    seg->setStyle(std::is_same_v<Seg, VSeg> ? (style & 7) : (style & 15));
    // With onNet set, a null n gets a newly made net of its own; without it, n is ignored.
    if (onNet)
        seg->setNet(n ? n : cv->dbCreateUniqueNet(), false);
    else
        seg->takeOffNet(cv);
    Seg* made = seg.release();
    cv->bBox(made->bBox());
    cv->lppFor(layer)->insertObj(made, made->bBox());
    return made;
}

} // namespace

// A null name or an unknown via throws rather than returning null, and both are tested before the
// instance is allocated.
viaInst* cellView::dbCreateViaInst(const char* name, const Point& origin, orient_t orient)
{
    if (!name)
        kivThrowComposed("NULL Pointer: ", "via name", s_createViaUnit, __LINE__);
    lpp* container = lppFor(viaInstLayer);
    short index = -1;
    library* lib = findViaLibrary(m_lib, name, index);
    if (!lib)
        kivThrowComposed("Via not found: ", name, s_createViaUnit, __LINE__);
    // The index cannot be negative here, since findViaLibrary returns a library only for 0 or
    // more, so the cast keeps its value.
    auto* vi = new viaInst(lib, static_cast<unsigned short>(index), origin);
    // The orientation has to be set before bBox is read below, or the view would grow by the box
    // of the unturned via.
    if (orient != R0)
        vi->setOrient(orient);
    container->insertObj(vi, Rect());
    bBox(vi->bBox());
    return vi;
}

// Enters an instance built elsewhere; the view's box is not extended here as dbCreateViaInst does.
void cellView::addViaInst(viaInst* vi)
{
    if (!vi)
        kivThrowComposed("NULL Pointer: ", "viaInst pointer", s_createViaUnit, __LINE__);
    lppFor(viaInstLayer)->insertObj(vi, Rect());
}

template <class Seg>
    requires(std::is_same_v<Seg, HSeg> || std::is_same_v<Seg, VSeg>)
void cellView::addShape(Seg* s)
{
    enterSeg(this, s);
}

// The template's body is visible only in this source file, so both permitted types are
// instantiated here for callers elsewhere to link against.
template void cellView::addShape<HSeg>(HSeg*);
template void cellView::addShape<VSeg>(VSeg*);

HSeg* cellView::dbCreateHSeg(int x1, int y1, int x2, int y2, short layer, net* n, int width, db_PathStyle style,
                             bool onNet, int beginExt, int endExt)
{
    return createSeg<HSeg>(this, "dbCreateHSeg", x1, y1, x2, y2, layer, n, width, style, onNet, beginExt, endExt);
}

VSeg* cellView::dbCreateVSeg(int x1, int y1, int x2, int y2, short layer, net* n, int width, db_PathStyle style,
                             bool onNet, int beginExt, int endExt)
{
    return createSeg<VSeg>(this, "dbCreateVSeg", x1, y1, x2, y2, layer, n, width, style, onNet, beginExt, endExt);
}

// Points and layer are set before the box is read, because that box both extends the view and
// places the marker in its layer's container.
coupling* cellView::dbCreateCoupling(const Point& a, const Point& b, short layer)
{
    if (layer < 0) {
        db::error("Invalid layer %d in dbCreateCoupling\n", layer);
        return nullptr;
    }
    auto* c = new coupling;
    c->setPoints(a, b);
    c->setLayer(layer);
    bBox(c->bBox());
    lppFor(layer)->insertObj(c, c->bBox());
    return c;
}

} // namespace cdb
