// Selections by relation: whole polygons of one layer picked by how they
// relate to the polygons of another. Every member hands the engine one
// relation code; the complement forms subtract the selection from the
// layer it was made from.

#include <QCoreApplication>

#include <memory>

#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcModifiers.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_PolygonReporter.h"
#include "geom_SelectionPolygonReporter.h"

namespace {

// Relation bits of the engine's selection.
constexpr unsigned kIntersecting = 0x01, kInside = 0x02, kTouching = 0x04, kCoincident = 0x08, kButting = 0x10,
                   kContains = 0x20, kSingular = 0x80;
// Value 0x03. geomOverlapping and geomNotOutside select by it directly, while geomNotOverlapping
// and geomOutside take the complement, so a change here moves all four together.
constexpr unsigned kOverlapping = kIntersecting | kInside;
constexpr unsigned kButtOrCoin = kButting | kCoincident;
// Value 0x1B. kTouching, kContains and kSingular are left out; interacting() adds kSingular when
// the modifiers allow it.
constexpr unsigned kInteracting = kIntersecting | kInside | kCoincident | kButting;

enum class form { plain, complement };

// Interacting relations count polygons meeting in a single point too,
// unless the rule deck says not_singular.
unsigned interacting(long long modifiers)
{
    // Without not_singular the code is 0x1B | 0x80 = 0x9B; with it, 0x1B.
    return (modifiers & not_singular) ? kInteracting : kInteracting | kSingular;
}

// Runs one selection from start to end: load both inputs, let the engine mark the polygons that
// meet the relation, filter them by count and modifiers, then store either the selection or what
// is left of its source layer. A null input, a closed session, a failed load or an exception gives
// nullptr. The name is used for timing and is passed to the loads.
drcEdgeFile* selectBy(const char* name, drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count,
                      unsigned relation, form shape)
{
    // Declared before anything else so that it is destroyed last. Its destructor collects
    // unreferenced nets, and by then the layers local to the lambda, which may hold nets from the
    // loads, are gone.
    drcOperation op(name);
    if (!a || !b || !drcSessionOpen())
        return nullptr;
    QCoreApplication::processEvents();
    // The cast is needed: the template deduces its result type from this argument, and a bare
    // nullptr would make that std::nullptr_t instead of drcEdgeFile*.
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = drcNewResult(efPolygons);
        geom_EdgeLayer la(-1, 4096, nullptr), lb(-1, 4096, nullptr);
        if (!drcLoadInput(a, la, name) || !drcLoadInput(b, lb, name))
            return nullptr;
        // Without layer1 among the modifiers the polygons come from b, the second input. The
        // complement below must subtract from this same layer, so both uses go through one
        // reference.
        const geom_EdgeLayer& selectedFrom = (modifiers & layer1) ? la : lb;
        geom_SelectionPolygonReporter selection(&selectedFrom, modifiers);
        g_workspace->SelectAndMark(&la, &lb, &selection, relation);
        // Has to run between the marking and getBaseLayer: it applies count and the modifiers to
        // the interactions the engine has just reported, and the layer taken next is the outcome.
        selection.processInteractions(count, modifiers);
        // Owned here because the complement form needs the selection as an operand only, and frees
        // it on return. The plain form releases it to the result instead.
        std::unique_ptr<geom_EdgeLayer> chosen(selection.getBaseLayer());
        if (shape == form::plain) {
            // geomGetCount returns this number, so it has to be set on both paths.
            g_numshapes = int(selection.numPolygonsCollected());
            result->store(chosen.release());
            return result;
        }
        geom_PolygonReporter rest(-1, true, 0, false);
        // Source layer minus selection. If a layer of five polygons has two selected, the three
        // others remain; an empty selection leaves the whole layer.
        g_workspace->Subtract(&selectedFrom, chosen.get(), &rest, true, false);
        // The count is that of the remaining polygons, not of the selected ones.
        g_numshapes = int(rest.numPolygonsCollected());
        result->store(rest.getBaseLayer());
        return result;
    });
}

} // namespace

drcEdgeFile* geomIntersecting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomIntersecting", a, b, modifiers, count, kIntersecting, form::plain);
}

drcEdgeFile* geomNotIntersecting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotIntersecting", a, b, modifiers, count, kIntersecting, form::complement);
}

drcEdgeFile* geomInside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomInside", a, b, modifiers, count, kInside, form::plain);
}

drcEdgeFile* geomNotInside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotInside", a, b, modifiers, count, kInside, form::complement);
}

drcEdgeFile* geomOverlapping(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomOverlapping", a, b, modifiers, count, kOverlapping, form::plain);
}

drcEdgeFile* geomNotOverlapping(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotOverlapping", a, b, modifiers, count, kOverlapping, form::complement);
}

// Has no relation bit of its own: a polygon is outside when it neither intersects nor lies inside,
// so this is the same selection as geomNotOverlapping under another name.
drcEdgeFile* geomOutside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomOutside", a, b, modifiers, count, kOverlapping, form::complement);
}

// The complement of a complement, hence the plain form with the same code as geomOverlapping.
drcEdgeFile* geomNotOutside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotOutside", a, b, modifiers, count, kOverlapping, form::plain);
}

drcEdgeFile* geomTouching(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomTouching", a, b, modifiers, count, kTouching, form::plain);
}

drcEdgeFile* geomNotTouching(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotTouching", a, b, modifiers, count, kTouching, form::complement);
}

drcEdgeFile* geomCoincident(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomCoincident", a, b, modifiers, count, kCoincident, form::plain);
}

drcEdgeFile* geomNotCoincident(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotCoincident", a, b, modifiers, count, kCoincident, form::complement);
}

drcEdgeFile* geomButting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomButting", a, b, modifiers, count, kButting, form::plain);
}

drcEdgeFile* geomNotButting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotButting", a, b, modifiers, count, kButting, form::complement);
}

// Matches either relation, 0x10 | 0x08 = 0x18, in a single engine pass.
drcEdgeFile* geomButtOrCoin(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomButtOrCoin", a, b, modifiers, count, kButtOrCoin, form::plain);
}

drcEdgeFile* geomNotButtOrCoin(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotButtOrCoin", a, b, modifiers, count, kButtOrCoin, form::complement);
}

drcEdgeFile* geomContains(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomContains", a, b, modifiers, count, kContains, form::plain);
}

// The relation code depends on the modifiers here, so not_singular acts twice: it drops the
// kSingular bit, and it still reaches the reporter with the other modifiers.
drcEdgeFile* geomInteracts(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomInteracts", a, b, modifiers, count, interacting(modifiers), form::plain);
}

drcEdgeFile* geomNotInteracts(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomNotInteracts", a, b, modifiers, count, interacting(modifiers), form::complement);
}

// Gives the same result as geomNotInteracts; the two differ in the name used for timing and
// loading.
drcEdgeFile* geomAvoiding(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count)
{
    return selectBy("geomAvoiding", a, b, modifiers, count, interacting(modifiers), form::complement);
}

// Follows the same steps as selectBy but takes no modifiers, count or relation code. The engine
// writes straight to a plain polygon reporter, so there is no interaction pass and no complement.
drcEdgeFile* geomSelectOr(drcEdgeFile* a, drcEdgeFile* b)
{
    drcOperation op("geomSelectOr");
    if (!a || !b || !drcSessionOpen())
        return nullptr;
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = drcNewResult(efPolygons);
        geom_EdgeLayer la(-1, 4096, nullptr), lb(-1, 4096, nullptr);
        if (!drcLoadInput(a, la, "geomSelectOr") || !drcLoadInput(b, lb, "geomSelectOr"))
            return nullptr;
        geom_PolygonReporter collector(-1, true, 0, false);
        g_workspace->SelectAndUnion(&la, &lb, &collector);
        g_numshapes = int(collector.numPolygonsCollected());
        // The reporter's base layer goes directly to the result, with no owner in between, as for
        // the remainder in selectBy.
        result->store(collector.getBaseLayer());
        return result;
    });
}
