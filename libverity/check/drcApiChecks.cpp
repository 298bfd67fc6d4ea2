// Spacing, width, notch, margin, line-end, pitch, length and allowed-value
// checks of one or two layers. Each member differs from the others only in
// its values, their refusals, the engine operation and the generated text;
// the run itself is drcRunCheck.

#include <cstdio>
#include <string>
#include <vector>

#include "db_Registry.h"
#include "drcApiSupport.h"
#include "drcCheckRun.h"
#include "geom_Boolean.h"

namespace {

// The format must take exactly one floating-point value. The compiler can't check that here,
// because the format arrives as a pointer. Text beyond 159 characters is cut rather than
// overrunning the buffer. For example, "space < %.3f" with 0.5 gives "space < 0.500".
std::string format(const char* fmt, double a)
{
    char text[160];
    std::snprintf(text, sizeof text, fmt, a);
    return text;
}
// Same contract with two values, which are consumed in argument order, so a format has to name
// them in the order the caller passes them.
std::string format(const char* fmt, double a, double b)
{
    char text[200];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// A check of the plain Space, Width shape: one value refused below zero.
drcCheckCall oneValue(const char* name, drcEdgeFile* a, drcEdgeFile* b, double v, int& dbu, const char* refusal,
                      const char* text, const char* rule)
{
    drcCheckCall c;
    c.name = name;
    c.a = a;
    c.b = b;
    // The presence of b decides the layer count here. A caller for which a null b must still mean
    // two layers has to set twoLayers again afterwards.
    c.twoLayers = b != nullptr;
    c.rule = rule;
    // The converted value goes out through dbu, a reference to an int in the calling function.
    // That function's engine callback reads the same int later, so it must outlive the run, and
    // this callback has to run before the engine does.
    c.values = [v, &dbu, refusal] { return drcToDbu(v, dbu) && v >= 0 ? true : drcRefuse(refusal, v); };
    // The format is held as a bare pointer, so it must stay valid until the run is over. Callers
    // in this file pass string literals. The value is copied and printed in user units, not in the
    // converted database units.
    c.ruleText = [text, v] { return format(text, v); };
    return c;
}

// The refusals of the space-with-width members, with the member's prefix.
bool spaceWidthValues(const std::string& prefix, double space, double width, double length, int& s, int& w, int& l)
{
    // Values are tested in the order space, width, length, and the first bad one ends the test
    // with its own message. With space 0.5 and width -1, the user sees the width refusal with -1,
    // and length is never looked at. The prefix becomes part of the format string, so it must not
    // contain a percent sign.
    if (!drcToDbu(space, s) || space < 0)
        return drcRefuse((prefix + "Spacing must be > 0; %g specified\n").c_str(), space);
    if (!drcToDbu(width, w) || width < 0)
        return drcRefuse((prefix + "Width must be >= 0; %g specified\n").c_str(), width);
    // Length is stricter than the two values before it: zero is refused here, while a zero width
    // passes.
    if (!drcToDbu(length, l) || length <= 0)
        return drcRefuse((prefix + "Length must be > 0; %g specified\n").c_str(), length);
    return true;
}

// Shared body of the two one-layer geomSpace forms. The local s is 0 until the values callback
// fills it. The callbacks refer to this function's locals and parameters, so they may be used only
// while drcRunCheck is running.
drcEdgeFile* spaceOne(drcEdgeFile* a, double space, bool withFlags, long long flags, const char* rule)
{
    int s = 0;
    drcCheckCall c = oneValue("geomSpace", a, nullptr, space, s, "geomSpace: Spacing must be > 0; %g specified\n",
                              "space < %.3f", rule);
    c.inputs = drcCheckInputs::restricted;
    c.withFlags = withFlags;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet* ra,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        // Without flags the engine gets 0, whatever the flags argument holds. c.withFlags
        // separately tells the run whether the caller gave flags, so an explicit 0 stays distinct
        // from none. The segment set ra goes straight through from the run to the engine.
        g_workspace->Space(la, s, withFlags ? flags : 0, ra, r);
    };
    c.keptEdges = true;
    return drcRunCheck(c);
}

drcEdgeFile* spaceTwo(drcEdgeFile* a, drcEdgeFile* b, double space, bool withFlags, long long flags,
                      const char* rule)
{
    int s = 0;
    drcCheckCall c = oneValue("geomSpace", a, b, space, s, "geomSpace: Spacing must be > 0; %g specified\n",
                              "space < %.3f", rule);
    // Set without regard to b, unlike the value from oneValue. This path always calls the
    // two-layer Space2, so it must never be described to the run as a one-layer check.
    c.twoLayers = true;
    c.inputs = drcCheckInputs::restricted;
    c.withFlags = withFlags;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet* ra,
                   const geom_SegmentSet* rb, geom_CheckReporter* r) {
        // Each layer travels with its own segment set: la with ra, lb with rb. Swapping one pair
        // without the other would apply a set to the wrong layer.
        g_workspace->Space2(la, lb, s, withFlags ? flags : 0, ra, rb, r);
    };
    c.keptEdges = true;
    return drcRunCheck(c);
}

// Serves geomSpace and geomSpace2 with one or two layers. The name feeds both the run and the
// refusal prefix, twoWidths picks the engine operation and the wording, and a null b picks the
// one-layer overload. Callers that promise two layers must therefore reject a null b first.
drcEdgeFile* spaceWidth(const char* name, drcEdgeFile* a, drcEdgeFile* b, double space, double width,
                        double length, long long flags, const char* rule, bool twoWidths)
{
    int s = 0, w = 0, l = 0;
    drcCheckCall c;
    c.name = name;
    c.a = a;
    c.b = b;
    c.twoLayers = b != nullptr;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    const std::string prefix = std::string(name) + ": ";
    // One call converts all three values into s, w and l, which the engine callback reads by
    // reference. If it returns false, some of them may still be 0 or hold a refused value, so they
    // must not be used.
    c.values = [&] { return spaceWidthValues(prefix, space, width, length, s, w, l); };
    // Space 0.4 and width 2 with twoWidths false give "space < 0.400 with 1 width > 2.000". The
    // length takes part in the check but does not appear in the text.
    c.ruleText = [=] {
        return format(twoWidths ? "space < %.3f with 2 widths > %.3f" : "space < %.3f with 1 width > %.3f", space,
                      width);
    };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet*,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        // Here lb selects the overload, not b. Both choices agree only as long as the run passes a
        // null second layer for a one-layer check.
        if (twoWidths)
            lb ? g_workspace->SpaceWidth2(la, lb, s, w, l, flags, r) : g_workspace->SpaceWidth2(la, s, w, l, flags, r);
        else
            lb ? g_workspace->SpaceWidth(la, lb, s, w, l, flags, r) : g_workspace->SpaceWidth(la, s, w, l, flags, r);
    };
    return drcRunCheck(c);
}

// Common body of both geomLineEnd forms. The edge count arrives as a double, so it is turned into
// an int and limited to 1 or 2 before the engine sees it.
drcEdgeFile* lineEnd(drcEdgeFile* a, drcEdgeFile* b, double space, double edges, double adjacent, long long flags,
                     const char* rule)
{
    int s = 0, e = 0, adj = 0;
    drcCheckCall c;
    c.name = "geomLineEnd";
    c.a = a;
    c.b = b;
    c.twoLayers = b != nullptr;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        if (!drcToDbu(space, s) || space < 0)
            return drcRefuse("geomLineEnd: Spacing must be > 0; %g specified\n", space);
        // Truncated toward zero; a value beyond int is no edge count either.
        e = edges > -1e9 && edges < 1e9 ? int(edges) : 0;
        // Because of the truncation, 1.9 counts as 1 and 2.5 as 2, while 0.5 becomes 0 and is
        // refused. The range test before the cast matters because converting a double that int
        // can't hold is undefined. NaN fails both comparisons and also ends up as 0. The message
        // prints the truncated number, not the one given.
        if (e != 1 && e != 2) {
            db::msgNoPrompt("geomLineEnd: Number of edges must be 1 or 2; %d specified\n", e);
            return false;
        }
        if (!drcToDbu(adjacent, adj) || adjacent < 0)
            return drcRefuse("geomLineEnd: Adjacent edge min length must be > 0; %g specified\n", adjacent);
        return true;
    };
    // Prints e, which the values callback sets, so the text is right only after that callback has
    // run; before it, the text would say 0. With e 2 and space 0.3 it reads "2 line end space <
    // 0.300".
    c.ruleText = [&] {
        char text[128];
        std::snprintf(text, sizeof text, "%d line end space < %.3f", e, space);
        return std::string(text);
    };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet*,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        lb ? g_workspace->LineEndSpace(la, lb, s, e, adj, flags, r) : g_workspace->LineEndSpace(la, s, e, adj, flags, r);
    };
    return drcRunCheck(c);
}

// "prefix" followed by "%.3f " per value.
std::string listText(const char* prefix, const double* values, int count)
{
    // Each value brings its own trailing blank, so 0.1 and 0.25 after "allowed widths: " give
    // "allowed widths: 0.100 0.250 " with a blank at the end. A count of zero leaves just the
    // prefix.
    std::string text = prefix;
    for (int i = 0; i < count; ++i)
        text += format("%.3f ", values[i]);
    return text;
}

// A table of user-unit values in database units; false (after the message)
// for a missing table, a negative count or a value that does not fit.
bool tableValues(const char* name, const char* what, const double* values, int count, std::vector<int>& out)
{
    // A null table is accepted when count is 0, which yields an empty result. The negative test
    // has to come before the resize below, where a cast to size_t would turn -1 into an enormous
    // size.
    if (count < 0 || (count > 0 && !values)) {
        db::msgNoPrompt("%s: Number of %s must be >= 0; %d specified\n", name, what, count);
        return false;
    }
    out.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        if (!drcToDbu(values[i], out[std::size_t(i)])) {
            // The table is abandoned at the first value that does not convert. By then out already
            // has its full size, with zeros after the failed place, so a caller must drop it when
            // the result is false.
            db::msgNoPrompt("%s: %s value %g does not fit in database units\n", name, what, values[i]);
            return false;
        }
    return true;
}

// Runs the allowed-width and allowed-space checks over one list. what names the entries in
// messages, prefix starts the rule text, and widths selects the engine operation.
drcEdgeFile* allowedList(const char* name, const char* what, const char* prefix, drcEdgeFile* a,
                         const double* values, int count, bool given, long long flags, const char* rule,
                         bool widths)
{
    std::vector<int> table;
    drcCheckCall c;
    c.name = name;
    c.a = a;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        // An absent table needs its own flag. The callers turn a null structure into a null
        // pointer with count 0, and tableValues would accept that as an empty list.
        if (!given) {
            db::msgNoPrompt("%s: no table of %s given\n", name, what);
            return false;
        }
        return tableValues(name, what, values, count, table);
    };
    // Reads the caller's array directly, in user units, so it relies on the values callback having
    // refused a null array with a positive count first.
    c.ruleText = [&] { return listText(prefix, values, count); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) {
        // The table is read at call time, after the values callback has filled it. Taking
        // table.data() earlier would keep a pointer from before the resize.
        if (widths)
            g_workspace->AllowedWidth(la, table.data(), int(table.size()), flags, r);
        else
            g_workspace->AllowedSpace(la, table.data(), int(table.size()), flags, r);
    };
    return drcRunCheck(c);
}

// Both geomLength forms end here. Unlike spaceOne and width, it leaves c.inputs as drcCheckCall
// sets it and ignores the segment sets.
drcEdgeFile* lengthCheck(drcEdgeFile* a, double length, bool withFlags, long long flags, const char* rule)
{
    int l = 0;
    drcCheckCall c = oneValue("geomLength", a, nullptr, length, l, "geomLength: Length must be > 0; %g specified\n",
                              "length < %.3f", rule);
    c.withFlags = withFlags;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->Length(la, l, withFlags ? flags : 0, r); };
    return drcRunCheck(c);
}

// Backs the two geomNotch forms that take a single value. The form with width and length builds
// its own call, because it uses another engine operation.
drcEdgeFile* notch(drcEdgeFile* a, double value, bool withFlags, long long flags, const char* rule)
{
    int n = 0;
    drcCheckCall c = oneValue("geomNotch", a, nullptr, value, n, "geomNotch: Minimum notch must be > 0; %g specified\n",
                              "notch < %.3f", rule);
    c.withFlags = withFlags;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->Notch(la, n, withFlags ? flags : 0, r); };
    c.keptEdges = true;
    return drcRunCheck(c);
}

// Follows the same pattern as spaceOne: restricted inputs, kept edges, and the first layer's
// segment set handed on to the engine.
drcEdgeFile* width(drcEdgeFile* a, double value, bool withFlags, long long flags, const char* rule)
{
    int w = 0;
    drcCheckCall c = oneValue("geomWidth", a, nullptr, value, w, "geomWidth: Width must be > 0; %g specified\n",
                              "width < %.3f", rule);
    c.inputs = drcCheckInputs::restricted;
    c.withFlags = withFlags;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet* ra,
                   const geom_SegmentSet*, geom_CheckReporter* r) {
        g_workspace->Width(la, w, withFlags ? flags : 0, ra, r);
    };
    c.keptEdges = true;
    return drcRunCheck(c);
}

} // namespace

drcEdgeFile* geomSpace(drcEdgeFile* a, double space, const char* rule)
{
    return spaceOne(a, space, false, 0, rule);
}

drcEdgeFile* geomSpace(drcEdgeFile* a, double space, long long flags, const char* rule)
{
    return spaceOne(a, space, true, flags, rule);
}

drcEdgeFile* geomSpace(drcEdgeFile* a, drcEdgeFile* b, double space, const char* rule)
{
    // Both layers are tested before any call is built. The drcOperation object lives only until
    // the return, so a rejected call still opens and closes an operation under this name, but
    // reads no values and runs no engine work.
    if (!a || !b) {
        drcOperation op("geomSpace");
        return nullptr;
    }
    return spaceTwo(a, b, space, false, 0, rule);
}

drcEdgeFile* geomSpace(drcEdgeFile* a, drcEdgeFile* b, double space, long long flags, const char* rule)
{
    if (!a || !b) {
        drcOperation op("geomSpace");
        return nullptr;
    }
    return spaceTwo(a, b, space, true, flags, rule);
}

drcEdgeFile* geomSpace(drcEdgeFile* a, double space, double width, double length, long long flags, const char* rule)
{
    return spaceWidth("geomSpace", a, nullptr, space, width, length, flags, rule, false);
}

drcEdgeFile* geomSpace(drcEdgeFile* a, drcEdgeFile* b, double space, double width, double length, long long flags,
                       const char* rule)
{
    // Without this test a null b would make spaceWidth choose its one-layer overload, and a
    // two-layer request would quietly become a check of a alone.
    if (!b) {
        drcOperation op("geomSpace");
        return nullptr;
    }
    return spaceWidth("geomSpace", a, b, space, width, length, flags, rule, false);
}

drcEdgeFile* geomSpace2(drcEdgeFile* a, double space, double width, double length, long long flags,
                        const char* rule)
{
    return spaceWidth("geomSpace2", a, nullptr, space, width, length, flags, rule, true);
}

drcEdgeFile* geomSpace2(drcEdgeFile* a, drcEdgeFile* b, double space, double width, double length, long long flags,
                        const char* rule)
{
    // Needed for the same reason as in the two-layer geomSpace with widths: spaceWidth takes a
    // null b as a request for one layer.
    if (!b) {
        drcOperation op("geomSpace2");
        return nullptr;
    }
    return spaceWidth("geomSpace2", a, b, space, width, length, flags, rule, true);
}

// The run length form. It has one double fewer than the width and length form, and that alone
// separates the two overloads, so adding or dropping a value in a call changes which check runs.
drcEdgeFile* geomSpace(drcEdgeFile* a, double space, double runlength, long long flags, const char* rule)
{
    int s = 0, run = 0;
    drcCheckCall c;
    c.name = "geomSpace";
    c.a = a;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        if (!drcToDbu(space, s) || space < 0)
            return drcRefuse("geomSpace: Spacing must be > 0; %g specified\n", space);
        // A run length of zero is valid. Space is tested first, so when both are negative only the
        // space is reported.
        if (!drcToDbu(runlength, run) || runlength < 0)
            return drcRefuse("geomSpace: Runlength must be >= 0; %g specified\n", runlength);
        return true;
    };
    c.ruleText = [&] { return format("space < %.3f with runlength rule %.3f", space, runlength); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->SpaceLength(la, s, run, flags, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomNotch(drcEdgeFile* a, double value, const char* rule)
{
    return notch(a, value, false, 0, rule);
}

drcEdgeFile* geomNotch(drcEdgeFile* a, double value, long long flags, const char* rule)
{
    return notch(a, value, true, flags, rule);
}

// Takes no flags, and NotchWidth is called without any, so c.withFlags keeps its initial setting.
// The refusals come from spaceWidthValues, which means that a bad notch value is reported as a
// spacing.
drcEdgeFile* geomNotch(drcEdgeFile* a, double space, double width, double length, const char* rule)
{
    int s = 0, w = 0, l = 0;
    drcCheckCall c;
    c.name = "geomNotch";
    c.a = a;
    c.rule = rule;
    c.values = [&] { return spaceWidthValues("geomNotch: ", space, width, length, s, w, l); };
    c.ruleText = [&] { return format("notch < %.3f with 1 width > %.3f", space, width); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->NotchWidth(la, s, w, l, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomMargin(drcEdgeFile* a, double space, const char* rule)
{
    int s = 0;
    drcCheckCall c = oneValue("geomMargin", a, nullptr, space, s, "geomMargin: Spacing must be > 0; %g specified\n",
                              "margin < %.3f", rule);
    // Among the checks in this file, only this one sets finishAlways.
    c.finishAlways = true;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->Margin(la, s, 0, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomLineEnd(drcEdgeFile* a, double space, double edges, double adjacent, long long flags,
                         const char* rule)
{
    return lineEnd(a, nullptr, space, edges, adjacent, flags, rule);
}

drcEdgeFile* geomLineEnd(drcEdgeFile* a, drcEdgeFile* b, double space, double edges, double adjacent,
                         long long flags, const char* rule)
{
    // lineEnd would read a null b as a one-layer check, so the missing second layer has to be
    // stopped here.
    if (!b) {
        drcOperation op("geomLineEnd");
        return nullptr;
    }
    return lineEnd(a, b, space, edges, adjacent, flags, rule);
}

drcEdgeFile* geomEolSpace(drcEdgeFile* a, double space, double width, double within, long long flags,
                          const char* rule)
{
    int s = 0, w = 0, in = 0;
    drcCheckCall c;
    c.name = "geomEolSpace";
    c.a = a;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        // This check converts with drcToDbuFloor, where the others use drcToDbu. The negated
        // comparisons also refuse NaN, which a plain "space <= 0" would let through. Space and
        // width of zero are refused, and within may be zero. One message covers all three values.
        if (!drcToDbuFloor(space, s) || !drcToDbuFloor(width, w) || !drcToDbuFloor(within, in) || !(space > 0) ||
            !(width > 0) || !(within >= 0)) {
            db::msgNoPrompt("geomEolSpace: space and width must be > 0 and within >= 0; %g %g %g specified\n", space,
                            width, within);
            return false;
        }
        return true;
    };
    c.ruleText = [&] {
        char text[160];
        std::snprintf(text, sizeof text, "end of line space < %.3f (width < %.3f within %.3f)", space, width,
                      within);
        return std::string(text);
    };
    // EolSpace takes the reporter before the flags, the reverse of the other engine calls here, so
    // copying an argument list from a neighbouring check would not fit.
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->EolSpace(la, s, w, in, r, flags); };
    return drcRunCheck(c);
}

drcEdgeFile* geomPitch(drcEdgeFile* a, double pitch, long long flags, const char* rule)
{
    int p = 0;
    drcCheckCall c = oneValue("geomPitch", a, nullptr, pitch, p, "geomPitch: Pitch must be > 0; %g specified\n",
                              "pitch != %.3f", rule);
    c.withFlags = true;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->Pitch(la, p, flags, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomWidth(drcEdgeFile* a, double value, const char* rule)
{
    return width(a, value, false, 0, rule);
}

drcEdgeFile* geomWidth(drcEdgeFile* a, double value, long long flags, const char* rule)
{
    return width(a, value, true, flags, rule);
}

drcEdgeFile* geomAllowedWidths(drcEdgeFile* a, allowedWidths* widths, long long flags, const char* rule)
{
    // A null structure is mapped to a null array and count 0 so that nothing is dereferenced. The
    // separate argument widths != nullptr is what gets it refused.
    return allowedList("geomAllowedWidths", "widths", "allowed widths: ", a, widths ? widths->widths : nullptr,
                       widths ? widths->count : 0, widths != nullptr, flags, rule, true);
}

drcEdgeFile* geomAllowedSpaces(drcEdgeFile* a, allowedSpacings* spacings, long long flags, const char* rule)
{
    return allowedList("geomAllowedSpaces", "spacings", "allowed spaces: ", a,
                       spacings ? spacings->spacings : nullptr, spacings ? spacings->count : 0, spacings != nullptr,
                       flags, rule, false);
}

// Turns a table of spacings over two axes into database units. These vectors own the converted
// data and must live until drcRunCheck returns, since the engine gets bare pointers into them.
drcEdgeFile* geom2DSpace(drcEdgeFile* a, spacingRules* rules, long long flags, const char* rule)
{
    std::vector<int> first, second;
    std::vector<std::vector<int>> rows;
    std::vector<const int*> rowPointers;
    drcCheckCall c;
    c.name = "geom2DSpace";
    c.a = a;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        if (!rules) {
            db::msgNoPrompt("geom2DSpace: no spacing table given\n");
            return false;
        }
        // The axes are converted first because they validate both counts: the second axis gives
        // the number of rows, the first the length of each row.
        if (!tableValues("geom2DSpace", "first-axis values", rules->firstAxis, rules->firstCount, first) ||
            !tableValues("geom2DSpace", "second-axis values", rules->secondAxis, rules->secondCount, second))
            return false;
        if (rules->secondCount > 0 && rules->firstCount > 0 && !rules->table) {
            db::msgNoPrompt("geom2DSpace: no spacing table given\n");
            return false;
        }
        // With 3 first-axis and 2 second-axis values, this makes 2 rows of 3 spacings each. rows
        // gets its final size before any pointer is taken.
        rows.resize(second.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!tableValues("geom2DSpace", "spacings", rules->table[r], rules->firstCount, rows[r]))
                return false;
            // The pointer is taken after tableValues has sized the row, and the row is not touched
            // again, so it stays valid. Entries are appended without clearing, so this callback
            // must run just once per call.
            rowPointers.push_back(rows[r].data());
        }
        return true;
    };
    c.ruleText = [] { return std::string("2D spacing rule"); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) {
        // The row pointers come first, then each axis with its length. The number of row pointers
        // equals second.size(), and each row holds first.size() values.
        g_workspace->TwoDSpacing(la, rowPointers.data(), first.data(), int(first.size()), second.data(),
                                 int(second.size()), flags, r);
    };
    return drcRunCheck(c);
}

drcEdgeFile* geomLength(drcEdgeFile* a, double length, const char* rule)
{
    return lengthCheck(a, length, false, 0, rule);
}

drcEdgeFile* geomLength(drcEdgeFile* a, double length, long long flags, const char* rule)
{
    return lengthCheck(a, length, true, flags, rule);
}

drcEdgeFile* geomEdgeLength(drcEdgeFile* a, drcEdgeFile* b, double length, long long flags, const char* rule)
{
    int l = 0;
    drcCheckCall c = oneValue("geomEdgeLength", a, b, length, l,
                              "geomEdgeLength: Length must be > 0; %g specified\n", "length < %.3f", rule);
    // Keeps this a two-layer check even when b is null, where oneValue would have marked it as one
    // layer. The engine operation has only a two-layer form.
    c.twoLayers = true;
    c.inputs = drcCheckInputs::any;
    c.withFlags = true;
    c.flags = flags;
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer* lb, const geom_SegmentSet*,
                   const geom_SegmentSet*, geom_CheckReporter* r) { g_workspace->EdgeLength(la, lb, l, flags, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomAdjLength(drcEdgeFile* a, double value, double edgeLength, long long flags, const char* rule)
{
    int v = 0, e = 0;
    drcCheckCall c;
    c.name = "geomAdjLength";
    c.a = a;
    c.withFlags = true;
    c.flags = flags;
    c.rule = rule;
    c.values = [&] {
        if (!drcToDbu(value, v) || value < 0)
            return drcRefuse("geomAdjLength: rule must be > 0; %g specified\n", value);
        // The sign test looks at the converted e, not at the user value as the test above does. A
        // negative length that converts to 0 therefore counts as 0 and passes.
        if (!drcToDbu(edgeLength, e) || e < 0)
            return drcRefuse("geomAdjLength: Edge length must be > 0; %g specified\n", edgeLength);
        return true;
    };
    c.ruleText = [&] { return format("extension < %.3f", value); };
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->AdjLength(la, v, e, flags, r); };
    return drcRunCheck(c);
}

drcEdgeFile* geomNeighbours(drcEdgeFile* a, double distance, double value, int count, const char* rule)
{
    int d = 0, v = 0;
    drcCheckCall c;
    c.name = "geomNeighbours";
    c.a = a;
    c.rule = rule;
    c.values = [&] {
        if (!drcToDbu(distance, d) || d < 0)
            return drcRefuse("geomNeighbours: Distance must be > 0; %g specified\n", distance);
        if (!drcToDbu(value, v) || value < 0)
            return drcRefuse("geomNeighbours: Rule must be > 0; %g specified\n", value);
        return true;
    };
    c.ruleText = [&] { return format("space < %.3f", value); };
    // count goes to the engine as given, with no test in the values callback. This member has no
    // flags parameter, so a constant 0 is passed after count. The rule text shows only the value,
    // not the distance or the count.
    c.engine = [&](const geom_EdgeLayer* la, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                   geom_CheckReporter* r) { g_workspace->Neighbours(la, d, v, count, 0, r); };
    return drcRunCheck(c);
}
