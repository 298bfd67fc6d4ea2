// Range limits: the applicable and length ranges of the session engine,
// parsed from texts such as "value > 1.0" or "0.5 < value <= 2.0".

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_Registry.h"
#include "drcApi.h"
#include "geom_Boolean.h"
#include "geom_Range.h"

namespace {

// Text is split into tokens, matched against two shapes (one comparison, or a number on each side
// of a name), and each comparison becomes a bound scaled by g_dbu. The setters go through
// setLimit, which fills a fresh record and stores it in g_workspace only once parsing succeeds, so
// a refused text leaves the former limit in place.
std::vector<std::string> tokens(const char* text)
{
    std::vector<std::string> out;
    const char* p = text;
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
            ++p;
        } else if (*p == '<' || *p == '=' || *p == '>') {
            std::string op(1, *p++);
            // At most one '=' joins the operator, so "=<" splits into "=" and "<" and is refused
            // later.
            if (*p == '=')
                op += *p++;
            out.push_back(op);
        } else {
            const char* start = p;
            while (*p && !std::strchr(" \t\n\r\f\v<=>", *p))
                ++p;
            out.emplace_back(start, p);
        }
    }
    return out;
}

bool isComparison(const std::string& t)
{
    return t == "<" || t == "<=" || t == ">" || t == ">=" || t == "==";
}

// A word is any token that is not an operator; a number is a word that
// strtod reads whole, any other word names the measured value.
bool isWord(const std::string& t)
{
    return !t.empty() && !std::strchr("<=>", t[0]);
}

bool isNumber(const std::string& t, double& v)
{
    if (t.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    // A partial read such as "2x" stops short of the token's end, so it counts as a name.
    return end == t.c_str() + t.size();
}

// Turns the comparison round so that the measured value stands on the left: "0.5 < value" becomes
// value > 0.5. "==" reads the same both ways.
std::string mirrored(const std::string& op)
{
    if (op == "<")
        return ">";
    if (op == ">")
        return "<";
    if (op == "<=")
        return ">=";
    if (op == ">=")
        return "<=";
    return op;
}

// Only the side that op names is written, which lets two calls build a two-sided range; "==" sets
// both sides to the same inclusive value.
void apply(geom_Range& r, const std::string& op, double v)
{
    double x = double(g_dbu) * v;
    if (op == "==") {
        r.hasLower = r.hasUpper = true;
        r.lowerInclusive = r.upperInclusive = true;
        r.lower = r.upper = x;
    } else if (op[0] == '>') {
        r.hasLower = true;
        r.lowerInclusive = op == ">=";
        r.lower = x;
    } else {
        r.hasUpper = true;
        r.upperInclusive = op == "<=";
        r.upper = x;
    }
}

bool setLimit(const char* text, geom_Range geom_Boolean::*limit, const char* name)
{
    if (!g_workspace) {
        db::msgNoPrompt("%s: call geomBegin first\n", name);
        return false;
    }
    geom_Range record;
    // Null text skips the parser, so the default-made record replaces the earlier limit.
    if (text && !parseRange(text, record, name))
        return false;
    g_workspace->*limit = record;
    return true;
}

} // namespace

bool parseRange(const char* text, geom_Range& range, const char* opName)
{
    std::vector<std::string> t = text ? tokens(text) : std::vector<std::string>{};
    // Working on a copy keeps the caller's range unchanged on failure; on success, a side the text
    // doesn't mention keeps its earlier bound.
    geom_Range r = range;
    double a = 0, b = 0;
    bool ok = false;
    double unused = 0;
    auto measured = [&](const std::string& w) { return isWord(w) && !isNumber(w, unused); };
    if (t.size() == 3 && isComparison(t[1])) {
        if (measured(t[0]) && isNumber(t[2], b)) {
            apply(r, t[1], b);
            ok = true;
        } else if (isNumber(t[0], a) && measured(t[2])) {
            apply(r, mirrored(t[1]), a);
            ok = true;
        }
    } else if (t.size() == 5 && isComparison(t[1]) && isComparison(t[3]) && t[1] != "==" && t[3] != "==" &&
               isNumber(t[0], a) && measured(t[2]) && isNumber(t[4], b)) {
        // For "0.5 < value <= 2.0" this sets an exclusive lower bound from 0.5, then the next call
        // an inclusive upper bound from 2.0.
        apply(r, mirrored(t[1]), a);
        apply(r, t[3], b);
        ok = true;
    }
    if (!ok) {
        db::msgNoPrompt("%s: can't read the range \"%s\": give e.g. \"value > 1.0\" or \"0.5 < value <= 2.0\"\n",
                        opName, text ? text : "");
        return false;
    }
    r.set = true;
    range = r;
    return true;
}

bool geomSetAppLimit(const char* text)
{
    return setLimit(text, &geom_Boolean::m_appLimit, "geomSetAppLimit");
}

bool geomSetLengthLimit(const char* text)
{
    return setLimit(text, &geom_Boolean::m_lengthLimit, "geomSetLengthLimit");
}
