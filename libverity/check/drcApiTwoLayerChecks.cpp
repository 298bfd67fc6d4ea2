// Overlap, enclosure and extension checks between two layers, the allowed
// enclosure and size tables. They share the run of the edge-pair checks
// (drcRunCheck).

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "db_Registry.h"
#include "drcApiSupport.h"
#include "drcCheckRun.h"
#include "drcModifiers.h"
#include "geom_Boolean.h"

namespace {

// Expects a format with one floating-point conversion, as the callers here pass: "overlap < %.3f"
// with 0.15 gives "overlap < 0.150". Text beyond 159 characters is cut, still terminated.
std::string formatValue(const char* fmt, double a)
{
    char text[160];
    std::snprintf(text, sizeof text, fmt, a);
    return text;
}

// The A and B forms of the corner, corner-to-edge and length-limit pairs
// exchanged, for an engine that sees the two inputs the other way round.
long long exchangeSides(long long flags)
{
    const std::pair<long long, long long> pairs[] = {
        {cornerA, cornerB}, {cornerToEdgeA, cornerToEdgeB}, {lengthLimitA, lengthLimitB}};
    // Starts from the full set so that flags outside the three pairs pass through unchanged.
    long long out = flags;
    for (const auto& [x, y] : pairs) {
        // Both bits are cleared first and then set again from flags, not from out, so one half of
        // the exchange cannot disturb the other. cornerA alone becomes cornerB alone; with both or
        // neither set, the pair stays as it was.
        out &= ~(x | y);
        if (flags & x)
            out |= y;
        if (flags & y)
            out |= x;
    }
    return out;
}

// Fills a call record for drcRunCheck, which does the work through the lambdas. They capture
// locals and parameters by reference, which holds because the run ends before this function
// returns.
drcEdgeFile* overlap(drcEdgeFile* a, drcEdgeFile* b, double value, bool withFlags, long long flags,
                     const char* rule)
{
    // Written by the values step and read by the engine step, so values has to succeed before the
    // engine is called.
    int v = 0;
    drcCheckCall c;
    c.name = "geomOverlap";
    c.a = a;
    c.b = b;
    c.twoLayers = true;
    c.withFlags = withFlags;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        // A negative value, or one drcToDbu cannot convert, ends in drcRefuse with the message;
        // otherwise v now holds the distance in database units.
        return drcToDbu(value, v) && value >= 0 ? true
                                                : drcRefuse("geomOverlap: Overlap must be > 0; %g specified\n", value);
    };
    c.ruleText = [&] { return formatValue("overlap < %.3f", value); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet*,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        // The segment sets are left unnamed because this check does not use them; inputs keeps its
        // default for the same reason, unlike in enclose and extension.
        g_workspace->Overlap(la, lb, v, withFlags ? flags : 0, r);
    };
    c.keptEdges = true;
    return drcRunCheck(c);
}

// Same scheme as overlap, with two differences: the inputs may be restricted to segment sets, and
// the engine gets the layers in the reverse order of the caller's.
drcEdgeFile* enclose(drcEdgeFile* a, drcEdgeFile* b, double value, bool withFlags, long long flags,
                     const char* rule)
{
    int v = 0;
    drcCheckCall c;
    c.name = "geomEnclose";
    c.a = a;
    c.b = b;
    c.twoLayers = true;
    c.inputs = drcCheckInputs::restricted;
    c.withFlags = withFlags;
    c.flags = flags;
    // Goes with the engine call below, which passes b's layer first; geomEnclose2 pairs the two in
    // the same way.
    c.labelsBFirst = true;
    c.rule = rule;
    c.values = [&] {
        return drcToDbu(value, v) && value >= 0
                   ? true
                   : drcRefuse("geomEnclose: Enclosure must be > 0; %g specified\n", value);
    };
    c.ruleText = [&] { return formatValue("enclosure < %.3f", value); };
    // The engine sees the enclosing layer first; the reporter keeps the
    // caller's modifiers, so oppositeA, figA and edgesA still mean a.
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet* ra,
                   const geom_SegmentSet* rb, geom_CheckReporter* r) {
        // Layers, segment sets and flags have to be exchanged together. A caller's cornerA refers
        // to a, which is the engine's second layer here, so it must arrive as cornerB; swapping
        // just one of the three would apply options to the wrong layer.
        g_workspace->Enclose(lb, la, v, withFlags ? exchangeSides(flags) : 0, rb, ra, r);
    };
    c.keptEdges = true;
    return drcRunCheck(c);
}

// Keeps the caller's layer order all the way to the engine, so the flags and segment sets go
// through without the exchange that enclose needs.
drcEdgeFile* extension(drcEdgeFile* a, drcEdgeFile* b, double value, bool withFlags, long long flags,
                       const char* rule)
{
    int v = 0;
    drcCheckCall c;
    c.name = "geomExtension";
    c.a = a;
    c.b = b;
    c.twoLayers = true;
    c.inputs = drcCheckInputs::restricted;
    c.withFlags = withFlags;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        return drcToDbu(value, v) && value >= 0
                   ? true
                   : drcRefuse("geomExtension: Extension must be > 0; %g specified\n", value);
    };
    c.ruleText = [&] { return formatValue("extension < %.3f", value); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet* ra,
                   const geom_SegmentSet* rb, geom_CheckReporter* r) {
        g_workspace->Extension(la, lb, v, withFlags ? flags : 0, ra, rb, r);
    };
    return drcRunCheck(c);
}

// The host's table in database units: entries of (first, second, count).
// False, after a message, for a missing record, a count outside 0..3, a
// missing entry or a value that does not fit.
bool encTable(const char* name, const allowedEncs* encs, int rows[3][3], const int* pointers[3], int& count)
{
    if (!encs) {
        db::msgNoPrompt("%s: no table given\n", name);
        return false;
    }
    // The callers' rows and pointers arrays have three slots each, so this limit is also what
    // keeps the loop below within bounds.
    if (encs->count < 0 || encs->count > 3) {
        db::msgNoPrompt("%s: Number of entries must be 0 to 3; %d specified\n", name, encs->count);
        return false;
    }
    // A count of 0 is accepted: the loop is skipped, the pointers stay null and the engine is
    // called with an empty table.
    count = encs->count;
    for (int i = 0; i < count; ++i) {
        const double* e = encs->entries[i];
        if (!e) {
            db::msgNoPrompt("%s: entry %d is missing\n", name, i + 1);
            return false;
        }
        // The range test is written as a negated "inside" so that a NaN count is refused too. The
        // bounds of 2.0e9 lie within a 32-bit int, which keeps the conversion below defined.
        if (!drcToDbu(e[0], rows[i][0]) || !drcToDbu(e[1], rows[i][1]) || !(e[2] > -2.0e9 && e[2] < 2.0e9)) {
            db::msgNoPrompt("%s: entry %d does not fit in database units\n", name, i + 1);
            return false;
        }
        // The third number is a plain count, not a length: it is not scaled to database units, and
        // a fraction is dropped, so 2.9 becomes 2.
        rows[i][2] = int(e[2]);
        // Points into the caller's rows array, so rows must live as long as the pointers are used.
        pointers[i] = rows[i];
    }
    return true;
}

} // namespace

drcEdgeFile* geomOverlap(drcEdgeFile* a, drcEdgeFile* b, double value, const char* rule)
{
    return overlap(a, b, value, false, 0, rule);
}

// Differs from the form without flags even when flags is 0, because withFlags is also recorded in
// the call handed to drcRunCheck.
drcEdgeFile* geomOverlap(drcEdgeFile* a, drcEdgeFile* b, double value, long long flags, const char* rule)
{
    return overlap(a, b, value, true, flags, rule);
}

drcEdgeFile* geomEnclose(drcEdgeFile* a, drcEdgeFile* b, double value, const char* rule)
{
    return enclose(a, b, value, false, 0, rule);
}

drcEdgeFile* geomEnclose(drcEdgeFile* a, drcEdgeFile* b, double value, long long flags, const char* rule)
{
    return enclose(a, b, value, true, flags, rule);
}

// Checks against a default enclosure, or a smaller set of rules made of an alternative enclosure
// plus a number of edges with a perpendicular one. It takes no modifier flags, so there are no
// sides to exchange when the layers are swapped.
drcEdgeFile* geomEnclose2(drcEdgeFile* a, drcEdgeFile* b, double defaultValue, double alternative,
                          double perpendicular, int edges, const char* rule)
{
    int d = 0, alt = 0, perp = 0;
    drcCheckCall c;
    c.name = "geomEnclose2";
    c.a = a;
    c.b = b;
    c.twoLayers = true;
    c.labelsBFirst = true;
    c.rule = rule;
    c.values = [&] {
        if (!drcToDbu(defaultValue, d) || defaultValue < 0)
            return drcRefuse("geomEnclose2: Default enclosure must be > 0; %g specified\n", defaultValue);
        if (!drcToDbu(alternative, alt) || alternative < 0)
            return drcRefuse("geomEnclose2: Alternative enclosure must be >= 0; %g specified\n", alternative);
        if (!drcToDbu(perpendicular, perp) || perp < 0)
            return drcRefuse("geomEnclose2: Perpendicular enclosure must be > 0; %g specified\n", perpendicular);
        // Checked apart from the lengths because it is a number of edges and never goes through
        // drcToDbu.
        if (edges != 1 && edges != 2) {
            db::msgNoPrompt("geomEnclose2: Number of edges for geomEnclose2 must be 1 or 2; %d specified\n", edges);
            return false;
        }
        return true;
    };
    c.ruleText = [&] {
        char text[200];
        // With 0.05, 0.03, 2 edges and 0.06 this reads "enclosure < 0.050 or enclosure < 0.030 AND
        // 2 edges >= 0.060". The user's own values are printed, not the converted ones.
        std::snprintf(text, sizeof text, "enclosure < %.3f or enclosure < %.3f AND %d edges >= %.3f", defaultValue,
                      alternative, edges, perpendicular);
        return std::string(text);
    };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet*,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        g_workspace->Enclose2(lb, la, d, alt, perp, edges, r);
    };
    return drcRunCheck(c);
}

drcEdgeFile* geomAllowedEncs(drcEdgeFile* a, drcEdgeFile* b, allowedEncs* encs, const char* rule)
{
    // Shared by the three lambdas: values fills the table, ruleText and engine read it. Before
    // values has run, count is 0 and the rule text would list no entries.
    int rows[3][3] = {}, count = 0;
    const int* pointers[3] = {};
    drcCheckCall c;
    c.name = "geomAllowedEncs";
    c.a = a;
    c.b = b;
    c.twoLayers = true;
    c.rule = rule;
    c.values = [&] { return encTable("geomAllowedEncs", encs, rows, pointers, count); };
    c.ruleText = [&] {
        std::string text = "allowed enclosures: ";
        char item[128];
        for (int i = 0; i < count; ++i) {
            // Converted back from database units, so the text shows the lengths the engine
            // compares. With g_dbu 1000 a row of 50, 30, 2 prints as "0.050 0.030 2 ".
            std::snprintf(item, sizeof item, "%.3f %.3f %d ", double(rows[i][0]) / g_dbu, double(rows[i][1]) / g_dbu,
                          rows[i][2]);
            text += item;
        }
        return text;
    };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet*,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        // Here a stays the first layer, unlike in the geomEnclose checks.
        g_workspace->AllowedEnc(la, lb, pointers, count, r);
    };
    return drcRunCheck(c);
}

// A check of one layer: b and twoLayers keep their defaults, and the engine step ignores its
// second layer. The table is read by the same encTable as for geomAllowedEncs.
drcEdgeFile* geomAllowedSize(drcEdgeFile* a, allowedEncs* sizes, const char* rule)
{
    int rows[3][3] = {}, count = 0;
    const int* pointers[3] = {};
    drcCheckCall c;
    c.name = "geomAllowedSize";
    c.a = a;
    c.rule = rule;
    c.values = [&] { return encTable("geomAllowedSize", sizes, rows, pointers, count); };
    c.ruleText = [&] {
        std::string text = "allowed size: ";
        char item[128];
        for (int i = 0; i < count; ++i) {
            // The third number of an entry is left out of the text, though encTable still
            // validates it and the engine still receives it.
            std::snprintf(item, sizeof item, "%.3f %.3f ", double(rows[i][0]) / g_dbu, double(rows[i][1]) / g_dbu);
            text += item;
        }
        return text;
    };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->AllowedSize(la, pointers, count, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomExtension(drcEdgeFile* a, drcEdgeFile* b, double value, const char* rule)
{
    return extension(a, b, value, false, 0, rule);
}

drcEdgeFile* geomExtension(drcEdgeFile* a, drcEdgeFile* b, double value, long long flags, const char* rule)
{
    return extension(a, b, value, true, flags, rule);
}
