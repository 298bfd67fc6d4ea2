// Area checks of polygons and holes, and the off-grid vertex check.

#include <QCoreApplication>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "db_Registry.h"
#include "drcApiSupport.h"
#include "drcCheckRun.h"
#include "drcModifiers.h"
#include "drcReporters.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

namespace {

// Chooses both the wording from formOf and the engine call in areaCheck; the exported pairs differ
// in nothing but this value and the form of their limits.
enum class areaKind { area, areaIn, holeArea, holeAreaIn };

// What areaCheck needs to know about a kind besides its engine call. The strings are literals, so
// copies of this struct can be passed around freely.
struct areaForm {
    const char* name;
    const char* what; // "area" or "hole area"
    bool inside;      // the In forms
};

// The last kind shares the default branch, so a new areaKind would be reported as geomHoleAreaIn
// until it gets a case of its own.
areaForm formOf(areaKind kind)
{
    switch (kind) {
    case areaKind::area:
        return {"geomArea", "area", false};
    case areaKind::areaIn:
        return {"geomAreaIn", "area", true};
    case areaKind::holeArea:
        return {"geomHoleArea", "hole area", false};
    default:
        return {"geomHoleAreaIn", "hole area", true};
    }
}

// The comparison of the flags forms, as the generated text prints it.
const char* comparison(bool inside, long long flags)
{
    // Bits are tested one after another and the first match wins, so the order matters: flags
    // holding both lessorequal and not_equal print as "<=".
    if (inside) {
        if (flags & lessorequal)
            return "<=";
        if (flags & not_equal)
            return "!=";
        if (flags & equals)
            return "==";
        if (flags & greaterthan)
            return ">";
        if (flags & greaterorequal)
            return ">=";
        return "<";
    }
    // Here the whole value must equal one constant. Flags that match none of the five, zero
    // included, print as "<".
    if (flags == not_equal)
        return "!=";
    if (flags == equals)
        return "==";
    if (flags == greaterthan)
        return ">";
    if (flags == greaterorequal)
        return ">=";
    if (flags == lessorequal)
        return "<=";
    return "<";
}

// One area check: the min/max form when withFlags is false, else the value
// and flags form.
drcEdgeFile* areaCheck(areaKind kind, drcEdgeFile* a, double first, double second, bool withFlags, long long flags,
                       const char* rule)
{
    // Both forms share this path: refuse, convert the limits, word the rule, load, run the engine,
    // count, spill. Without flags, second is the maximum; with them it is never read.
    const areaForm form = formOf(kind);
    drcOperation op(form.name);
    // A null layer is not refused here; it passes on and ends quietly at the null test below, with
    // no Python error set.
    if (edgeLayerRefused(a, form.name))
        return nullptr;
    if (withFlags) {
        // Unknown bits lead to a warning, not a refusal, and the engine still gets the flags
        // unchanged. The warning is there because a whole number meant as a maximum, such as 100,
        // is taken as flag bits, where 100.0 would select the min/max form.
        const long long known = not_equal | equals | greaterthan | output_only | greaterorequal | lessorequal;
        // Only the low 32 bits are looked at and printed; higher bits raise no warning.
        const unsigned low = unsigned(flags & 0xffffffffLL);
        if (low & ~unsigned(known))
            db::warn("%s: flags %u include bits this check ignores; for a maximum area pass a float (e.g. %u.0)\n",
                     form.name, low, low);
    }
    if (!a)
        return nullptr;
    if (!drcSessionOpen())
        return nullptr;
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = drcNewCheckResult();
        // Owned here until it is released to store or spill, so a throw in between frees it. The
        // reporter merely borrows the pointer.
        auto out = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
        double value = 0, maximum = DBL_MAX;
        const std::string refusal = std::string(form.name) + ": Specified area must be >= 0; %g specified\n";
        // Zero is a valid limit. A negative or unconvertible one is refused, yet the caller still
        // gets a layer, an empty one, instead of null.
        if (!drcToDbu2(first, value) || first < 0) {
            drcRefuse(refusal.c_str(), first);
            result->store(out.release());
            return result;
        }
        bool hasMaximum = false;
        // A maximum below the minimum means no maximum: with 2 and 1, the limit stays DBL_MAX and
        // the text names the minimum alone. Equal values, such as 2 and 2, count as a real
        // maximum. The comparison is made on the converted values.
        if (!withFlags) {
            double m = 0;
            if (drcToDbu2(second, m) && m >= value) {
                maximum = m;
                hasMaximum = true;
            }
        }
        std::string generated;
        const char* why = rule;
        // A text is made up just when the caller gave none and markers are on; otherwise a null
        // rule reaches the reporter as null.
        if (!rule && g_reportMarkers) {
            // The text describes the violation, not the rule. Limits 1 and 5 give "area < 1.0000
            // or > 5.0000" in the plain form and "area > 1.0000 and < 5.0000" in the In form. Very
            // large values are cut off at the buffer's end by snprintf.
            char text[128];
            if (withFlags)
                std::snprintf(text, sizeof text, "%s %s %.4f", form.what, comparison(form.inside, flags), first);
            else if (form.inside)
                hasMaximum ? std::snprintf(text, sizeof text, "%s > %.4f and < %.4f", form.what, first, second)
                           : std::snprintf(text, sizeof text, "%s > %.4f", form.what, first);
            else
                hasMaximum ? std::snprintf(text, sizeof text, "%s < %.4f or > %.4f", form.what, first, second)
                           : std::snprintf(text, sizeof text, "%s < %.4f", form.what, first);
            // Copied out because the buffer ends with this block, while the reporter uses the
            // pointer until the check is over.
            generated = text;
            why = generated.c_str();
        }
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!a->load(&la, false))
            return result;
        // Built after the load because it takes the layer number that the loaded layer holds by
        // then.
        drcAreaReporter reporter(g_cv, out.get(), la.layer, why);
        // Each engine check is called in two forms under one name: the type of the third argument,
        // integer flags or a double maximum, tells them apart. Keep those types when changing the
        // variables.
        switch (kind) {
        case areaKind::area:
            withFlags ? g_workspace->AreaCheck(&la, value, flags, &reporter)
                      : g_workspace->AreaCheck(&la, value, maximum, &reporter);
            break;
        case areaKind::areaIn:
            withFlags ? g_workspace->AreaInCheck(&la, value, flags, &reporter)
                      : g_workspace->AreaInCheck(&la, value, maximum, &reporter);
            break;
        case areaKind::holeArea:
            withFlags ? g_workspace->HoleAreaCheck(&la, value, flags, &reporter)
                      : g_workspace->HoleAreaCheck(&la, value, maximum, &reporter);
            break;
        case areaKind::holeAreaIn:
            withFlags ? g_workspace->HoleAreaInCheck(&la, value, flags, &reporter)
                      : g_workspace->HoleAreaInCheck(&la, value, maximum, &reporter);
            break;
        }
        // The reporter's next part id doubles as the number of violations. g_numshapes holds this
        // check's count, while g_numErrors adds up over the checks.
        g_numshapes = int(reporter.nextPartId());
        g_numErrors += g_numshapes;
        // As every check's result: kept in its file, not in memory.
        result->spill(out.release());
        return result;
    });
}

} // namespace

drcEdgeFile* geomArea(drcEdgeFile* a, double min, double max, const char* rule)
{
    return areaCheck(areaKind::area, a, min, max, false, 0, rule);
}
// The zero passed as second is a filler that the flags form does not read.
drcEdgeFile* geomArea(drcEdgeFile* a, double value, long long flags, const char* rule)
{
    return areaCheck(areaKind::area, a, value, 0, true, flags, rule);
}
// The opposite sense of geomArea: the limits enclose the areas to report instead of those to
// accept.
drcEdgeFile* geomAreaIn(drcEdgeFile* a, double min, double max, const char* rule)
{
    return areaCheck(areaKind::areaIn, a, min, max, false, 0, rule);
}
drcEdgeFile* geomAreaIn(drcEdgeFile* a, double value, long long flags, const char* rule)
{
    return areaCheck(areaKind::areaIn, a, value, 0, true, flags, rule);
}
// Same limits and rules as geomArea, applied to the holes of the polygons.
drcEdgeFile* geomHoleArea(drcEdgeFile* a, double min, double max, const char* rule)
{
    return areaCheck(areaKind::holeArea, a, min, max, false, 0, rule);
}
drcEdgeFile* geomHoleArea(drcEdgeFile* a, double value, long long flags, const char* rule)
{
    return areaCheck(areaKind::holeArea, a, value, 0, true, flags, rule);
}
// Reports holes whose area lies between the limits, where geomHoleArea reports those outside them.
drcEdgeFile* geomHoleAreaIn(drcEdgeFile* a, double min, double max, const char* rule)
{
    return areaCheck(areaKind::holeAreaIn, a, min, max, false, 0, rule);
}
drcEdgeFile* geomHoleAreaIn(drcEdgeFile* a, double value, long long flags, const char* rule)
{
    return areaCheck(areaKind::holeAreaIn, a, value, 0, true, flags, rule);
}

// Gives a count instead of a layer; the markers are the only trace of where the vertices are.
int geomOffGrid(drcEdgeFile* a, double grid, double markerSize, const char* rule)
{
    drcOperation op("geomOffGrid");
    if (!a)
        return 0;
    if (!drcSessionOpen())
        return 0;
    QCoreApplication::processEvents();
    int g = 0, size = 0;
    // Written as a negated comparison so that a NaN is refused too. A grid can be positive and
    // still too fine: at 1000 dbu per unit, 0.0001 is a tenth of a dbu, and a grid of zero dbu
    // could not be checked against.
    if (!(grid > 0) || !drcToDbu(grid, g) || g <= 0) {
        drcRefuse("geomOffGrid: Minimum grid must be > 0 and at least 1 dbu; %g specified\n", grid);
        return 0;
    }
    if (!(markerSize > 0) || !drcToDbu(markerSize, size)) {
        drcRefuse("geomOffGrid: Minimum marker size must be > 0; %g specified\n", markerSize);
        return 0;
    }
    // Declared outside the block because rule may point into it until the reporter has finished.
    std::string generated;
    if (!rule && g_reportMarkers) {
        char text[64];
        std::snprintf(text, sizeof text, "offgrid %.3f", grid);
        generated = text;
        rule = generated.c_str();
    }
    return DRC_GUARDED(g_numshapes, [&]() -> int {
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!a->load(&la, false))
            return 0;
        drcOffGridReporter reporter(g_cv, size, rule);
        // The grid goes in as whole dbu, the unit of the loaded coordinates.
        g_workspace->OffGrid(&la, g, &reporter, false);
        g_numshapes = int(reporter.reportedCount());
        g_numErrors += g_numshapes;
        return g_numshapes;
    });
}
