// The counting checks of the rule-check class interface: each opens a check
// session of its own on the class's cell view, reads its layers, runs one
// rule-deck check without a rule text (its generated text and markers
// apply), counts the result and closes the session on every way out.

#include "db_CellView.h"
#include "drcApi.h"
#include "drcBase.h"
#include "drcBaseSession.h"
#include "drcEdgeFile.h"
#include "drcModifiers.h"

namespace {

// What a check's result counts: edge-pair results hold four edges per
// violation, area results one polygon each; the end-of-line check is
// counted by the session.
enum class countBy { pairs, shapes, session };

template <class Check>
unsigned counted(cdb::cellView* cv, const char* member, countBy by, Check&& check)
{
    drcBaseSession session(cv, member);
    if (!session.open())
        return 0;
    return drcGuardedIn("drcBase", __LINE__, 0u, [&]() -> unsigned {
        drcEdgeFile* result = check();
        if (!result)
            return 0;
        switch (by) {
        case countBy::pairs:
            return unsigned(result->numEdges() / 4);
        case countBy::shapes:
            return unsigned(result->numShapes());
        default:
            return unsigned(geomGetCount());
        }
    });
}

} // namespace

unsigned drcBase::minWidth(short layer, double width)
{
    return counted(m_cv, "minWidth", countBy::pairs,
                   [&] { return geomWidth(layerShapes(m_cv, layer, true), width, 0LL, nullptr); });
}

unsigned drcBase::minSpacing(short layer, double space)
{
    return counted(m_cv, "minSpacing", countBy::pairs,
                   [&] { return geomSpace(layerShapes(m_cv, layer, true), space, nullptr); });
}

unsigned drcBase::minDiagWidth(short layer, double width)
{
    return counted(m_cv, "minDiagWidth", countBy::pairs,
                   [&] { return geomWidth(layerShapes(m_cv, layer, true), width, diagonal, nullptr); });
}

unsigned drcBase::minDiagSpacing(short layer, double space)
{
    return counted(m_cv, "minDiagSpacing", countBy::pairs,
                   [&] { return geomSpace(layerShapes(m_cv, layer, true), space, diagonal, nullptr); });
}

unsigned drcBase::minSpacing(short layer1, short layer2, double space)
{
    return counted(m_cv, "minSpacing", countBy::pairs, [&] {
        drcEdgeFile* a = layerShapes(m_cv, layer1, true);
        drcEdgeFile* b = layerShapes(m_cv, layer2, true);
        return geomSpace(a, b, space, nullptr);
    });
}

unsigned drcBase::minArea(short layer, double area)
{
    return counted(m_cv, "minArea", countBy::shapes,
                   [&] { return geomArea(layerShapes(m_cv, layer, true), area, lessthan, nullptr); });
}

unsigned drcBase::minHoleArea(short layer, double area)
{
    return counted(m_cv, "minHoleArea", countBy::shapes,
                   [&] { return geomHoleArea(layerShapes(m_cv, layer, true), area, lessthan, nullptr); });
}

unsigned drcBase::minEolSpacing(short layer, double space, double width, double within)
{
    return counted(m_cv, "minEolSpacing", countBy::session,
                   [&] { return geomEolSpace(layerShapes(m_cv, layer, true), space, width, within, 0LL, nullptr); });
}

unsigned drcBase::minEnc(short layer1, short layer2, double value)
{
    return counted(m_cv, "minEnc", countBy::pairs, [&] {
        drcEdgeFile* a = layerShapes(m_cv, layer1, false);
        drcEdgeFile* b = layerShapes(m_cv, layer2, false);
        return geomEnclose(a, b, value, nullptr);
    });
}

unsigned drcBase::minExt(short layer1, short layer2, double value)
{
    return counted(m_cv, "minExt", countBy::pairs, [&] {
        drcEdgeFile* a = layerShapes(m_cv, layer1, false);
        drcEdgeFile* b = layerShapes(m_cv, layer2, false);
        return geomExtension(a, b, value, 0LL, nullptr);
    });
}

unsigned drcBase::minOvlp(short layer1, short layer2, double value)
{
    return counted(m_cv, "minOvlp", countBy::pairs, [&] {
        drcEdgeFile* a = layerShapes(m_cv, layer1, false);
        drcEdgeFile* b = layerShapes(m_cv, layer2, false);
        return geomOverlap(a, b, value, 0LL, nullptr);
    });
}
