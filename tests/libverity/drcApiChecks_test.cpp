// The rule checks of a session: refused values and their messages, the
// generated rule texts, the common run (counts, results, markers, refused
// kinds and modifiers), the enclosure's exchanged inputs, the area checks'
// flag warning and the off-grid crosses.

#include "verity_support.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "db_Lpp.h"
#include "db_ObjList.h"
#include "db_Properties.h"
#include "drcModifiers.h"
#include "geom_Boolean.h"

namespace {

// The "drcWhy" texts of the markers, sorted.
std::vector<std::string> reasons(cdb::cellView* cv)
{
    // Brings the view up to date before the search, so that markers added by the last check are
    // found by it.
    cv->update(false);
    std::vector<std::string> out;
    // Markers are looked up on layer 4082. Where the view has no such container the result is
    // empty, which makes markerCount 0 and not a failure.
    if (cdb::lpp* l = cv->getLpp(4082)) {
        dbObjList<cdb::dbObj> hits;
        // The search window reaches 1,000,000 units each way. A test that places shapes further
        // out would not see their markers here.
        l->dbGetOverlaps(&hits, cdb::Rect(-1000000, -1000000, 1000000, 1000000), 0);
        for (cdb::dbObj* o : hits) {
            cdb::pListItem* p = o->dbGetProp("drcWhy");
            // A marker without a text still adds an empty string, so the size of the list stays
            // the number of markers found.
            out.push_back(p && p->m_value.s ? p->m_value.s : "");
        }
    }
    // Sorting lets a caller prove that all texts are equal by comparing only the first and the
    // last.
    std::sort(out.begin(), out.end());
    return out;
}

// Goes through reasons(), so it also updates the view. The same window limit applies to the count.
std::size_t markerCount(cdb::cellView* cv)
{
    return reasons(cv).size();
}

// Layers in database units (1000 per user unit): a U of 0.05 arms around a
// 0.2 notch with a box 0.05 to its right (m1); a metal box (m2) holding a
// via (v1) 0.01 from its left side and a box (m3) overlapping it by 0.05.
class checkTest : public sessionFixture {
protected:
    // GoogleTest builds a new fixture for each test, so a test may cut, renumber or overwrite
    // these layers without affecting the next one.
    checkTest()
    {
        m1 = lib->tech()->createLayer("metal1", "drawing", false);
        m2 = lib->tech()->createLayer("metal2", "drawing", false);
        v1 = lib->tech()->createLayer("via1", "drawing", false);
        m3 = lib->tech()->createLayer("metal3", "drawing", false);
        // Part 0 is the U and part 1 the box, both in one file. The U has an area of 2 * 50 * 1000
        // + 200 * 50 = 110000 square units, or 0.11 in user units, and the box 50 * 1000, or 0.05.
        // The area limits used in the tests lie around these two values.
        a = storedLayer({{0, {{0, 0}, {300, 0}, {300, 1000}, {250, 1000}, {250, 50}, {50, 50}, {50, 1000}, {0, 1000}}},
                         partBox(1, 350, 0, 400, 1000)},
                        m1);
        metal = storedLayer({partBox(0, 0, 2000, 300, 2300)}, m2);
        // The via lies 10 units from the metal's left side, 190 from its right and 100 from its
        // top and bottom. An enclosure rule of 0.05, or 50 units, is therefore broken on one side
        // only.
        via = storedLayer({partBox(0, 10, 2100, 110, 2200)}, v1);
        // Shares the 50 units from x = 250 to 300 with the metal and reaches 100 units beyond it,
        // which serves the overlap and extension rules.
        over = storedLayer({partBox(0, 250, 2000, 400, 2300)}, m3);
        // The tests read the texts and the number of violations from markers in the view, so
        // reporting them has to be on.
        geomReportMarkers(true);
    }
    short m1, m2, v1, m3;
    drcEdgeFile *a, *metal, *via, *over;
};

TEST_F(checkTest, refusedValuesGiveTheirMessageAndAnEmptyResult)
{
    // The tables hold null entries along with counts outside 0 to 3. The count has to be refused
    // before an entry is looked at.
    allowedEncs tooMany{{nullptr, nullptr, nullptr}, 4};
    allowedEncs negative{{nullptr, nullptr, nullptr}, -1};
    double w[] = {0.1};
    allowedWidths negWidths{w, -2};
    allowedSpacings negSpaces{w, -1};
    double* row[] = {w};
    // The first axis is valid with one value, so the message must come from the second count of
    // -3.
    spacingRules negAxis{w, 1, w, -3, row};
    // The type of the last argument picks the overload: 0LL is a set of flags, while 0.0 is
    // another limit. Changing one into the other tests a different function. Among the large
    // values, 3e6 user units are 3e9 database units, past 2147483647, and an area of 1e13 is 1e19
    // square database units, more than a signed 64-bit integer holds.
    const struct {
        std::function<drcEdgeFile*()> call;
        std::string message;
    } cases[] = {
        {[&] { return geomSpace(a, -0.1); }, "geomSpace: Spacing must be > 0; -0.1 specified"},
        {[&] { return geomSpace(a, 0.1, 0.2, 0.0, 0LL); }, "geomSpace: Length must be > 0; 0 specified"},
        {[&] { return geomSpace(a, 0.1, -0.2, 1.0, 0LL); }, "geomSpace: Width must be >= 0; -0.2 specified"},
        {[&] { return geomSpace2(a, -0.1, 0.2, 1.0, 0LL); }, "geomSpace2: Spacing must be > 0; -0.1 specified"},
        {[&] { return geomSpace(a, 0.1, -1.0, 0LL, nullptr); }, "geomSpace: Runlength must be >= 0; -1 specified"},
        {[&] { return geomNotch(a, -0.3); }, "geomNotch: Minimum notch must be > 0; -0.3 specified"},
        {[&] { return geomNotch(a, 0.1, 0.1, -1.0); }, "geomNotch: Length must be > 0; -1 specified"},
        {[&] { return geomMargin(a, -1); }, "geomMargin: Spacing must be > 0; -1 specified"},
        {[&] { return geomLineEnd(a, 0.1, 3, 0.05, 0); }, "geomLineEnd: Number of edges must be 1 or 2; 3 specified"},
        {[&] { return geomLineEnd(a, 0.1, 1, -0.05, 0); },
         "geomLineEnd: Adjacent edge min length must be > 0; -0.05 specified"},
        {[&] { return geomEolSpace(a, 0.1, 0, 0.05, 0); },
         "geomEolSpace: space and width must be > 0 and within >= 0; 0.1 0 0.05 specified"},
        {[&] { return geomPitch(a, -2, 0); }, "geomPitch: Pitch must be > 0; -2 specified"},
        {[&] { return geomWidth(a, -0.1); }, "geomWidth: Width must be > 0; -0.1 specified"},
        {[&] { return geomLength(a, -1); }, "geomLength: Length must be > 0; -1 specified"},
        {[&] { return geomEdgeLength(a, metal, -1, 0); }, "geomEdgeLength: Length must be > 0; -1 specified"},
        {[&] { return geomAdjLength(a, -1, 0.1, 0); }, "geomAdjLength: rule must be > 0; -1 specified"},
        {[&] { return geomAdjLength(a, 1, -0.1, 0); }, "geomAdjLength: Edge length must be > 0; -0.1 specified"},
        {[&] { return geomNeighbours(a, 0.1, -1, 2); }, "geomNeighbours: Rule must be > 0; -1 specified"},
        {[&] { return geomNeighbours(a, -0.1, 1, 2); }, "geomNeighbours: Distance must be > 0; -0.1 specified"},
        {[&] { return geomOverlap(a, metal, -1); }, "geomOverlap: Overlap must be > 0; -1 specified"},
        {[&] { return geomEnclose(via, metal, -1); }, "geomEnclose: Enclosure must be > 0; -1 specified"},
        {[&] { return geomEnclose2(via, metal, -0.05, 0.02, 0.03, 1); },
         "geomEnclose2: Default enclosure must be > 0; -0.05 specified"},
        {[&] { return geomEnclose2(via, metal, 0.05, -0.02, 0.03, 1); },
         "geomEnclose2: Alternative enclosure must be >= 0; -0.02 specified"},
        {[&] { return geomEnclose2(via, metal, 0.05, 0.02, -0.03, 1); },
         "geomEnclose2: Perpendicular enclosure must be > 0; -0.03 specified"},
        {[&] { return geomEnclose2(via, metal, 0.05, 0.02, 0.03, 3); },
         "geomEnclose2: Number of edges for geomEnclose2 must be 1 or 2; 3 specified"},
        {[&] { return geomExtension(via, metal, -1); }, "geomExtension: Extension must be > 0; -1 specified"},
        {[&] { return geomArea(a, -0.5, 1.0); }, "geomArea: Specified area must be >= 0; -0.5 specified"},
        {[&] { return geomHoleAreaIn(a, -0.5, 0LL); }, "geomHoleAreaIn: Specified area must be >= 0; -0.5 specified"},
        {[&] { return geomSpace(a, metal, 0.1, 0.1, 0.0, 0LL); }, "geomSpace: Length must be > 0; 0 specified"},
        {[&] { return geomSpace2(a, 0.1, -0.2, 1.0, 0LL); }, "geomSpace2: Width must be >= 0; -0.2 specified"},
        {[&] { return geomSpace2(a, metal, 0.1, 0.2, 0.0, 0LL); }, "geomSpace2: Length must be > 0; 0 specified"},
        {[&] { return geomNotch(a, -0.1, 0.1, 1.0); }, "geomNotch: Spacing must be > 0; -0.1 specified"},
        {[&] { return geomNotch(a, 0.1, -0.1, 1.0); }, "geomNotch: Width must be >= 0; -0.1 specified"},
        {[&] { return geomNotch(a, -0.3, 0LL); }, "geomNotch: Minimum notch must be > 0; -0.3 specified"},
        {[&] { return geomLineEnd(a, -0.1, 1, 0.05, 0); }, "geomLineEnd: Spacing must be > 0; -0.1 specified"},
        {[&] { return geomLineEnd(a, metal, 0.1, 0, 0.05, 0); },
         "geomLineEnd: Number of edges must be 1 or 2; 0 specified"},
        {[&] { return geomEolSpace(a, 0.1, 0.1, -0.05, 0); },
         "geomEolSpace: space and width must be > 0 and within >= 0; 0.1 0.1 -0.05 specified"},
        {[&] { return geomEolSpace(a, 0, 0.1, 0.05, 0); },
         "geomEolSpace: space and width must be > 0 and within >= 0; 0 0.1 0.05 specified"},
        {[&] { return geomWidth(a, -0.1, 0LL); }, "geomWidth: Width must be > 0; -0.1 specified"},
        {[&] { return geomLength(a, -1, 0LL); }, "geomLength: Length must be > 0; -1 specified"},
        {[&] { return geomOverlap(a, metal, -1, 0LL); }, "geomOverlap: Overlap must be > 0; -1 specified"},
        {[&] { return geomEnclose(via, metal, -1, 0LL); }, "geomEnclose: Enclosure must be > 0; -1 specified"},
        {[&] { return geomExtension(via, metal, -1, 0LL); }, "geomExtension: Extension must be > 0; -1 specified"},
        {[&] { return geomArea(a, -0.5, 0LL); }, "geomArea: Specified area must be >= 0; -0.5 specified"},
        {[&] { return geomAreaIn(a, -1, 2.0); }, "geomAreaIn: Specified area must be >= 0; -1 specified"},
        {[&] { return geomHoleArea(a, -1, 2.0); }, "geomHoleArea: Specified area must be >= 0; -1 specified"},
        // Values whose database units do not fit in 32 bits, and broken tables.
        {[&] { return geomEolSpace(a, 3e6, 0.1, 0.05, 0); },
         "geomEolSpace: space and width must be > 0 and within >= 0; 3e+06 0.1 0.05 specified"},
        {[&] { return geomEnclose2(via, metal, 0.05, 0.02, 3e6, 1); },
         "geomEnclose2: Perpendicular enclosure must be > 0; 3e+06 specified"},
        {[&] { return geomArea(a, 1e13, 0.0); }, "geomArea: Specified area must be >= 0; 1e+13 specified"},
        {[&] { return geomOverlap(a, metal, std::nan("")); }, "geomOverlap: Overlap must be > 0; nan specified"},
        {[&] { return geomSpace(a, 3e6); }, "geomSpace: Spacing must be > 0; 3e+06 specified"},
        {[&] { return geomWidth(a, -3e6, edges); }, "geomWidth: Width must be > 0; -3e+06 specified"},
        {[&] { return geomAllowedEncs(via, metal, &tooMany); },
         "geomAllowedEncs: Number of entries must be 0 to 3; 4 specified"},
        {[&] { return geomAllowedSize(via, &negative); },
         "geomAllowedSize: Number of entries must be 0 to 3; -1 specified"},
        {[&] { return geomAllowedWidths(a, &negWidths, 0); },
         "geomAllowedWidths: Number of widths must be >= 0; -2 specified"},
        {[&] { return geomAllowedSpaces(a, &negSpaces, 0); },
         "geomAllowedSpaces: Number of spacings must be >= 0; -1 specified"},
        {[&] { return geom2DSpace(a, &negAxis, 0); },
         "geom2DSpace: Number of second-axis values must be >= 0; -3 specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each case, so that a message left by an earlier one can't satisfy the
        // search.
        messageLog::lines().clear();
        drcEdgeFile* r = c.call();
        ASSERT_NE(r, nullptr);
        // The newline in the search shows that the message ends after "specified" and that nothing
        // follows it on the line.
        EXPECT_NE(log.all().find(c.message + "\n"), std::string::npos) << log.all();
        // A refused value yields a layer with no shapes and not null, so a rule script can pass it
        // on to the next operation. Null is kept for missing inputs and failures.
        EXPECT_EQ(r->numShapes(), 0);
        EXPECT_EQ(markerCount(cv), 0u);
    }
    // Zero passes the tests written "< 0"; a within of 0 and an alternative
    // of 0 pass too; 2.7 edges count as 2.
    const std::function<drcEdgeFile*()> passing[] = {
        [&] { return geomSpace(a, 0.0); },
        [&] { return geomSpace(a, 0.1, 0.0, 1.0, 0LL); },
        [&] { return geomEolSpace(a, 0.1, 0.1, 0, 0); },
        [&] { return geomEnclose2(via, metal, 0.05, 0, 0.03, 2); },
        [&] { return geomLineEnd(a, 0.1, 2.7, 0.05, 0); },
    };
    messageLog::lines().clear();
    for (const auto& call : passing)
        EXPECT_NE(call(), nullptr);
    // The refusal messages above end in "specified", so its absence from the log shows that none
    // of these calls was refused.
    EXPECT_EQ(log.all().find("specified"), std::string::npos) << log.all();
}

TEST_F(checkTest, generatedRuleTextsNameTheValues)
{
    double widths[] = {0.1, 0.2};
    allowedWidths aw{widths, 2};
    double spaces[] = {0.5};
    allowedSpacings as{spaces, 1};
    // An entry holds two enclosures and a number of edges. The text prints the third value as a
    // whole number, so e1 appears as "0.040 0.050 2".
    double e1[] = {0.04, 0.05, 2}, e2[] = {0.06, 0.07, 1};
    allowedEncs encs{{e1, e2, nullptr}, 2};
    // The size check uses the same table type, but its text shows the first two values only:
    // "0.300 0.400 ".
    double s1[] = {0.3, 0.4, 0};
    allowedEncs sizes{{s1, nullptr, nullptr}, 1};
    // The smallest possible table, one threshold on each axis and a single spacing of 0.3 for that
    // pair.
    double axis1[] = {0.1}, axis2[] = {0.1}, row[] = {0.3};
    double* rows[] = {row};
    spacingRules twoD{axis1, 1, axis2, 1, rows};
    // Two lines of 0.05 whose ends face 0.1 apart.
    drcEdgeFile* lineEnds = storedLayer({partBox(0, 5000, 0, 5050, 1000), partBox(1, 5000, 1100, 5050, 2000)}, m1);
    // The second ring has the same part number and runs the other way round, which makes it a hole
    // in the first. It measures 100 by 100 units, or 0.01 in square user units, the value the hole
    // area cases are built around.
    drcEdgeFile* holed = storedLayer({{0, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}},
                                      {0, {{100, 100}, {100, 200}, {200, 200}, {200, 100}}}},
                                     m1);
    // The text is read from a marker, so the values in each case must produce at least one
    // violation. geomArea reports areas outside its limits, while geomAreaIn reports those inside:
    // with 0.01 and 0.1 it finds the box of 0.05 but not the U of 0.11.
    const struct {
        std::function<drcEdgeFile*()> call;
        std::string why;
    } cases[] = {
        {[&] { return geomSpace(a, 0.1); }, "metal1 drawing : space < 0.100"},
        {[&] { return geomSpace(a, 0.1, 0.0, 0.5, 0LL); }, "metal1 drawing : space < 0.100 with 1 width > 0.000"},
        {[&] { return geomSpace2(a, 0.1, 0.0, 0.5, 0LL); }, "metal1 drawing : space < 0.100 with 2 widths > 0.000"},
        {[&] { return geomSpace(a, 0.1, 0.5, 0LL, nullptr); },
         "metal1 drawing : space < 0.100 with runlength rule 0.500"},
        {[&] { return geomNotch(a, 0.3); }, "metal1 drawing : notch < 0.300"},
        {[&] { return geomNotch(a, 0.3, 0.0, 0.5); }, "metal1 drawing : notch < 0.300 with 1 width > 0.000"},
        {[&] { return geomWidth(a, 0.1); }, "metal1 drawing : width < 0.100"},
        {[&] { return geomAllowedWidths(a, &aw, 0); }, "metal1 drawing : allowed widths: 0.100 0.200 "},
        {[&] { return geomAllowedSpaces(a, &as, 0); }, "metal1 drawing : allowed spaces: 0.500 "},
        {[&] { return geomLength(a, 2.0); }, "metal1 drawing : length < 2.000"},
        {[&] { return geomOverlap(metal, over, 0.1); }, "metal2 drawing, metal3 drawing : overlap < 0.100"},
        {[&] { return geomEnclose(via, metal, 0.05); }, "metal2 drawing, via1 drawing : enclosure < 0.050"},
        {[&] { return geomEnclose2(via, metal, 0.05, 0.02, 0.03, 1); },
         "metal2 drawing, via1 drawing : enclosure < 0.050 or enclosure < 0.020 AND 1 edges >= 0.030"},
        {[&] { return geomAllowedEncs(via, metal, &encs); },
         "via1 drawing, metal2 drawing : allowed enclosures: 0.040 0.050 2 0.060 0.070 1 "},
        {[&] { return geomAllowedSize(via, &sizes); }, "via1 drawing : allowed size: 0.300 0.400 "},
        {[&] { return geomArea(a, 0.5, 0.0); }, "metal1 drawing : area < 0.5000"},
        {[&] { return geomArea(a, 0.01, 0.02); }, "metal1 drawing : area < 0.0100 or > 0.0200"},
        {[&] { return geomArea(a, 0.5, 3LL); }, "metal1 drawing : area < 0.5000"},
        {[&] { return geomArea(a, 0.05, greaterthan); }, "metal1 drawing : area > 0.0500"},
        {[&] { return geomAreaIn(a, 0.01, 0.1); }, "metal1 drawing : area > 0.0100 and < 0.1000"},
        {[&] { return geomAreaIn(a, 0.5, lessorequal | greaterthan); }, "metal1 drawing : area <= 0.5000"},
        {[&] { return geomMargin(a, 0.3); }, "metal1 drawing : margin < 0.300"},
        {[&] { return geomPitch(a, 0.15, 0); }, "metal1 drawing : pitch != 0.150"},
        {[&] { return geomLineEnd(a, 0.3, 1, 0.01, 0); }, "metal1 drawing : 1 line end space < 0.300"},
        {[&] { return geomEolSpace(lineEnds, 0.3, 0.1, 0, 0); },
         "metal1 drawing : end of line space < 0.300 (width < 0.100 within 0.000)"},
        {[&] { return geom2DSpace(a, &twoD, 0); }, "metal1 drawing : 2D spacing rule"},
        {[&] { return geomNeighbours(a, 0.1, 0.3, 1); }, "metal1 drawing : space < 0.300"},
        {[&] { return geomEdgeLength(a, a, 2.0, 0); }, "metal1 drawing : length < 2.000"},
        {[&] { return geomAdjLength(a, 1.5, 0.1, 0); }, "metal1 drawing : extension < 1.500"},
        {[&] { return geomExtension(over, metal, 0.2); }, "metal3 drawing, metal2 drawing : extension < 0.200"},
        {[&] { return geomSpace(a, over, 5.0); }, "metal1 drawing, metal3 drawing : space < 5.000"},
        {[&] { return geomArea(a, 0.05, equals); }, "metal1 drawing : area == 0.0500"},
        {[&] { return geomArea(a, 0.05, not_equal); }, "metal1 drawing : area != 0.0500"},
        {[&] { return geomArea(a, 0.05, greaterorequal); }, "metal1 drawing : area >= 0.0500"},
        {[&] { return geomArea(a, 0.05, lessorequal); }, "metal1 drawing : area <= 0.0500"},
        {[&] { return geomAreaIn(a, 0.01, 0.0); }, "metal1 drawing : area > 0.0100"},
        {[&] { return geomHoleArea(holed, 0.5, 0.0); }, "metal1 drawing : hole area < 0.5000"},
        {[&] { return geomHoleArea(holed, 0.001, 0.002); }, "metal1 drawing : hole area < 0.0010 or > 0.0020"},
        {[&] { return geomHoleArea(holed, 0.01, equals); }, "metal1 drawing : hole area == 0.0100"},
        {[&] { return geomHoleAreaIn(holed, 0.001, 0.5); }, "metal1 drawing : hole area > 0.0010 and < 0.5000"},
        {[&] { return geomHoleAreaIn(holed, 0.001, 0.0); }, "metal1 drawing : hole area > 0.0010"},
        {[&] { return geomHoleAreaIn(holed, 0.5, lessorequal); }, "metal1 drawing : hole area <= 0.5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        drcEdgeFile* r = c.call();
        ASSERT_NE(r, nullptr);
        std::vector<std::string> why = reasons(cv);
        // Stops the case here when no marker was made, since front() and back() must not be called
        // on an empty vector.
        ASSERT_FALSE(why.empty()) << "no violation found";
        // The list is sorted, so equal first and last entries mean that the markers all carry this
        // text.
        EXPECT_EQ(why.front(), c.why);
        EXPECT_EQ(why.back(), c.why);
        EXPECT_GT(g_numshapes, 0);
        // The next case starts without markers.
        if (cdb::lpp* l = cv->getLpp(4082))
            l->clear(true);
    }
}

} // namespace

namespace {

TEST_F(checkTest, errorLimitKeepsMarkersButNotResults)
{
    // The bars are 50 units wide and start 1000 apart, so each breaks the width rule of 100 once
    // and none comes near another.
    std::vector<ringData> narrow;
    for (int i = 0; i < 25; ++i)
        narrow.push_back(partBox(i, 1000 * i, 5000, 1000 * i + 50, 6000));
    drcEdgeFile* thin = storedLayer(narrow, m1);
    geomSetErrorLimit(10, false);
    // The total keeps growing over the checks of a session, so only the difference across this one
    // call is compared.
    const int before = geomGetTotalCount();
    drcEdgeFile* r = geomWidth(thin, 0.1);
    ASSERT_NE(r, nullptr);
    // The limit of 10 applies to the markers alone. The result layer and both counts still hold
    // the 25 bars, and the log names the remaining 25 - 10 = 15.
    EXPECT_EQ(markerCount(cv), 10u);
    EXPECT_EQ(r->numShapes(), 25);
    EXPECT_EQ(g_numshapes, 25);
    EXPECT_EQ(geomGetTotalCount() - before, 25);
    EXPECT_NE(log.all().find("error limit of 10 reached, 15 more not marked"), std::string::npos);
}

TEST_F(checkTest, inputsOfTheWrongKindNullsAndModifiers)
{
    // A directed edge layer restricts geomSpace to its edges; geomNotch
    // refuses it.
    drcEdgeFile* pairs = storedLayer(
        {partBox(0, 0, 0, 50, 100), partBox(1, 100, 0, 150, 100), partBox(2, 1000, 0, 1050, 100), partBox(3, 1100, 0, 1150, 100)}, m1);
    // Covers the first pair of bars only. The edges taken inside it therefore leave out the second
    // pair, 1000 units to the right.
    drcEdgeFile* near = storedLayer({partBox(0, -10, -10, 200, 200)});
    drcEdgeFile* edge = geomGetEdge(pairs, near, inside);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(geomNotch(edge, 0.3), nullptr);
    EXPECT_EQ(takePyError(), "geomNotch: edge layers are not supported by this check");
    // Both gaps, 50 to 100 and 1050 to 1100, are 50 units wide and below the rule of 100, so the
    // whole layer gives 2 violations. The edge layer further down gives 1.
    drcEdgeFile* all = geomSpace(pairs, 0.1, edges);
    EXPECT_EQ(g_numshapes, 2);
    drcEdgeFile* restricted = geomSpace(edge, 0.1, edges);
    ASSERT_NE(restricted, nullptr);
    EXPECT_EQ(g_numshapes, 1);
    EXPECT_EQ(all->kind(), efDirectedEdges);
    EXPECT_EQ(all->source(), pairs);
    // The source leads back to the polygon layer and not to the edge layer that was passed in, so
    // results of both calls can be combined as edges of one layer.
    EXPECT_EQ(restricted->source(), pairs);
    // The violating edges, directed as their polygons run.
    EXPECT_EQ(ringsOf(restricted), (std::vector<ringData>{{0, {{50, 0}, {50, 100}}}, {1, {{100, 100}, {100, 0}}}}));

    // Null inputs are passed through silently: null comes back, or 0 from geomOffGrid, which
    // returns a count. Neither a log line nor a Python error may appear, so the log is emptied
    // first.
    messageLog::lines().clear();
    EXPECT_EQ(geomSpace(nullptr, 0.1), nullptr);
    EXPECT_EQ(geomSpace(a, nullptr, 0.1), nullptr);
    EXPECT_EQ(geomArea(nullptr, 0.1, 0.2), nullptr);
    EXPECT_EQ(geomOffGrid(nullptr, 0.005, 0.1), 0);
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(takePyError(), "");

    // A plain input that cannot be loaded: the result comes back (not
    // stored) without a Python error; a restricted one raises it.
    drcEdgeFile* cut = storedLayer({partBox(0, 0, 0, 50, 100)}, m1);
    // Shortens the stored file behind the back of its object, so that the next check fails on
    // loading and not on its arguments.
    QFile::resize(QFile::decodeName(cut->fileName()), 30);
    drcEdgeFile* unloaded = geomOverlap(cut, metal, 0.1);
    ASSERT_NE(unloaded, nullptr);
    EXPECT_EQ(unloaded->numShapes(), 0);
    EXPECT_EQ(takePyError(), "");
    EXPECT_NE(geomArea(cut, 0.1, 0.2), nullptr);
    EXPECT_EQ(takePyError(), "");

    // Two shielding modifiers at once contradict each other. The check logs this and returns an
    // empty layer, as it does for a refused value.
    drcEdgeFile* refused = geomSpace(a, 0.1, shielded | shieldedA);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->numShapes(), 0);
    EXPECT_NE(log.all().find("geomSpace: only one of shielded"), std::string::npos);
}

TEST_F(checkTest, figureOutputCopiesTheOwners)
{
    // The U's right arm is 0.05 from the box: fig returns both polygons,
    // figA the U only.
    drcEdgeFile* boxLayer = storedLayer({partBox(0, 350, 0, 400, 1000)}, m1);
    // Together these two layers hold the same polygons as the fixture's layer a, which is why the
    // combined result can be compared with a. Whole polygons are expected here, not just the sides
    // that are too close.
    drcEdgeFile* uLayer = storedLayer(
        {{0, {{0, 0}, {300, 0}, {300, 1000}, {250, 1000}, {250, 50}, {50, 50}, {50, 1000}, {0, 1000}}}}, m1);
    drcEdgeFile* both = geomSpace(uLayer, boxLayer, 0.1, fig);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(differenceArea(regionOf(both), regionOf(a)), 0.0);
    drcEdgeFile* onlyA = geomSpace(uLayer, boxLayer, 0.1, figA);
    EXPECT_EQ(differenceArea(regionOf(onlyA), regionOf(uLayer)), 0.0);
}

TEST_F(checkTest, enclosureHandsTheEngineTheEnclosingLayerFirst)
{
    // Pairs straight from the engine, to compare with the check's count.
    struct counter : geom_CheckReporter {
        // The engine calls the reporter once for each pair it finds. Only the number matters here,
        // so the coordinates are ignored.
        int n = 0;
        void operator()(int, int, int, int, int, int, int, int, int) override { ++n; }
    };
    // The engine works on layers in memory, so both files are loaded by hand before it can be
    // called without the check in between.
    geom_EdgeLayer v(-1, 4096, nullptr), m(-1, 4096, nullptr);
    ASSERT_TRUE(via->load(&v, false));
    ASSERT_TRUE(metal->load(&m, false));
    for (long long flags : {0LL, cornerA, cornerB, cornerToEdgeA, cornerToEdgeB}) {
        SCOPED_TRACE(flags);
        // The check takes the via as A and the metal as B, but the engine gets the metal first, so
        // modifiers naming a side must change sides as well. For cornerA the step clears both
        // corner bits and then sets cornerB. With both bits set both stay set, and flags of 0 are
        // unchanged.
        auto swapped = [](long long f) {
            const std::pair<long long, long long> p[] = {{cornerA, cornerB}, {cornerToEdgeA, cornerToEdgeB}};
            long long out = f;
            for (auto [x, y] : p)
                if (f & (x | y))
                    out = (out & ~(x | y)) | ((f & x) ? y : 0) | ((f & y) ? x : 0);
            return out;
        };
        counter direct;
        // The engine takes database units: its 50 is the 0.05 given to geomEnclose below. Both
        // calls must describe the same rule for the counts to be comparable.
        g_workspace->Enclose(&m, &v, 50, swapped(flags), nullptr, nullptr, &direct);
        ASSERT_NE(geomEnclose(via, metal, 0.05, flags), nullptr);
        EXPECT_EQ(g_numshapes, direct.n);
    }
    // The via is 0.01 inside the metal's left side only.
    ASSERT_NE(geomEnclose(via, metal, 0.05), nullptr);
    // Of the distances 10, 190, 100 and 100 only the first is below 50.
    EXPECT_EQ(g_numshapes, 1);
}

TEST_F(checkTest, areaFlagsWarningAndMaximum)
{
    messageLog::lines().clear();
    // The U (0.065) and the box (0.05): 3 is read as flags.
    drcEdgeFile* r = geomArea(a, 0.06, 3LL);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(log.all().find("geomArea: flags 3 include bits this check ignores; for a maximum area pass a float "
                             "(e.g. 3.0)"),
              std::string::npos);
    EXPECT_EQ(g_numshapes, 1);
    messageLog::lines().clear();
    // Both bits are known to this check, so the warning about ignored bits must not appear.
    geomHoleAreaIn(a, 0.06, greaterthan | output_only);
    EXPECT_EQ(log.all().find("include bits"), std::string::npos);
    // A maximum below the minimum is no maximum.
    geomArea(a, 0.06, 0.0);
    // Taken as a real maximum, 0.0 would also report the U and give 2. The count of 1 shows that
    // only the minimum applied.
    EXPECT_EQ(g_numshapes, 1);
    // Here the maximum counts: the box of 0.05 lies between the limits, and the U is above 0.055.
    // With a maximum of 1.0 both fit and nothing is reported.
    geomArea(a, 0.01, 0.055);
    EXPECT_EQ(g_numshapes, 1);
    geomArea(a, 0.01, 1.0);
    EXPECT_EQ(g_numshapes, 0);
}

TEST_F(checkTest, offGridVerticesGetCrosses)
{
    // The corners of the first box are multiples of 5 and must give nothing. In the second polygon
    // only (100, 100) lies on the grid.
    drcEdgeFile* grid = storedLayer({partBox(0, 0, 0, 10, 10), {1, {{100, 100}, {203, 100}, {203, 207}, {100, 207}}}}, m1);
    messageLog::lines().clear();
    // 0.0004 user units are 0.4 of a database unit, less than the smallest possible grid step. The
    // call is refused and returns 0, the same value as for a layer without faults, so the message
    // is what tells the two apart.
    EXPECT_EQ(geomOffGrid(grid, 0.0004, 0.1), 0);
    EXPECT_NE(log.all().find("geomOffGrid: Minimum grid must be > 0 and at least 1 dbu; 0.0004 specified"),
              std::string::npos);
    EXPECT_EQ(geomOffGrid(grid, 0.005, 0.0), 0);
    EXPECT_NE(log.all().find("geomOffGrid: Minimum marker size must be > 0; 0 specified"), std::string::npos);
    EXPECT_EQ(markerCount(cv), 0u);
    // (203,100), (203,207), (100,207) are off a 5-unit grid.
    EXPECT_EQ(geomOffGrid(grid, 0.005, 0.1), 3);
    EXPECT_EQ(g_numshapes, 3);
    // The lookup below goes to the marker layer directly and not through reasons(), so the view
    // has to be updated here.
    cv->update(false);
    dbObjList<cdb::dbObj> hits;
    cv->getLpp(4082)->dbGetOverlaps(&hits, cdb::Rect(-1000, -1000, 1000, 1000), 0);
    std::vector<cdb::Rect> boxes;
    for (cdb::dbObj* o : hits)
        boxes.push_back(o->bBox());
    ASSERT_EQ(boxes.size(), 3u);
    for (const cdb::Rect& b : boxes) {
        // The size of 0.1 is 100 units, while the box of a cross is 200 wide. The value therefore
        // gives half the extent of a cross.
        EXPECT_EQ(b.x2 - b.x1, 200);
        EXPECT_EQ(b.y2 - b.y1, 200);
    }
    EXPECT_EQ(reasons(cv), (std::vector<std::string>(3, "offgrid 0.005")));
}

// The width of 2000000000 still fits in a 32-bit integer, so the layer can be stored and the
// trouble starts in the engine. The check catches the exception, logs it and returns null, in
// contrast to the empty layer returned for a refused value.
TEST_F(checkTest, anEngineFailureGivesNoResult)
{
    // Coordinates beyond the engine's range make it throw.
    drcEdgeFile* huge = storedLayer({partBox(0, 0, 0, 2000000000, 50)}, m1);
    messageLog::lines().clear();
    EXPECT_EQ(geomWidth(huge, 0.1), nullptr);
    EXPECT_NE(log.all().find("System exception"), std::string::npos);
    EXPECT_EQ(geomArea(huge, 0.1, 0.2), nullptr);
}

// Checks of one layer share the edges built for its content: a check after
// a new store into the same file sees the new content, and a check that
// takes the edges kept by the one before reports what it reports alone.
TEST_F(checkTest, checksFollowTheContentStoredLast)
{
    drcEdgeFile* f = storedLayer({partBox(0, 0, 0, 100, 100), partBox(1, 150, 0, 250, 100)}, m1);
    // Dividing by g_dbu makes the limits exactly 60 and 110 database units once the check converts
    // them back. The gap between the boxes is 50 and their sides are 100, so both rules are
    // broken.
    const double space = 60.0 / g_dbu, width = 110.0 / g_dbu;
    ASSERT_NE(geomSpace(f, space), nullptr);
    EXPECT_EQ(g_numshapes, 1);
    ASSERT_NE(geomWidth(f, width), nullptr);
    const int widthsAfterSpace = g_numshapes;
    // Each of the two boxes is too narrow in both x and y, which makes 2 * 2 = 4.
    EXPECT_EQ(widthsAfterSpace, 4);
    // Forces the next width check to build its edges itself. Its count must match the one that
    // could use the edges left by the spacing check.
    geom_Boolean::dropKeptCheckLayer();
    ASSERT_NE(geomWidth(f, width), nullptr);
    EXPECT_EQ(g_numshapes, widthsAfterSpace);
    // The same file given boxes far apart: no spacing pair is left.
    auto* apart = new geom_EdgeLayer(m1, 4096, nullptr);
    apart->AddRect(0, 0, 100, 100, 0);
    apart->AddRect(600, 0, 700, 100, 1);
    ASSERT_TRUE(f->store(apart));
    // The new boxes are 500 units apart. Edges still held from the old content would report the
    // former gap of 50 and give 1.
    ASSERT_NE(geomSpace(f, space), nullptr);
    EXPECT_EQ(g_numshapes, 0);
}

// A check that finds the edges of its input kept takes the input without
// its rings, and one that builds them frees the rings before gathering
// pairs: counts and reasons stay those of checks that build their edges
// afresh, checks with modifiers still read the rings, and the layer's label
// comes from the file as stored last.
TEST_F(checkTest, keptEdgesStandInForTheirLayer)
{
    drcEdgeFile* f = storedLayer({partBox(0, 0, 0, 100, 100), partBox(1, 150, 0, 250, 100)}, m1);
    const double space = 60.0 / g_dbu, width = 110.0 / g_dbu;
    // Runs a fixed series of checks and returns their counts and marker texts. With fresh set, the
    // kept edges are dropped after each check, so the next one has to build its own. Both ways
    // must return the same pair.
    auto deck = [&](bool fresh) {
        std::vector<int> counts;
        auto count = [&](drcEdgeFile* result) {
            // A check without a result is recorded as -1. Otherwise g_numshapes could still hold
            // the count of the check before and hide the failure.
            counts.push_back(result ? g_numshapes : -1);
            if (fresh)
                geom_Boolean::dropKeptCheckLayer();
        };
        count(geomSpace(f, space));
        count(geomWidth(f, width));
        count(geomNotch(f, width));
        // The sides facing each other across the gap are vertical, so this modifier finds the pair
        // and the horizontal one in the next check finds none.
        count(geomSpace(f, space, vertical));
        count(geomSpace(f, space, horizontal));
        count(geomWidth(f, width));
        // Only the label changes here, not the content. The edges kept from before may still be
        // used, but the reasons must now say "metal2 drawing".
        f->setLayerNum(m2);
        count(geomSpace(f, space));
        count(geomWidth(f, width));
        // Put back so that the second run of the series starts with the same label as the first.
        f->setLayerNum(m1);
        std::vector<std::string> why = reasons(cv);
        // The markers are removed once their texts are taken, or the second run would return those
        // of the first as well.
        cv->getLpp(4082)->clear(true);
        return std::make_pair(counts, why);
    };
    const auto kept = deck(false);
    // In order: one gap, four widths, no notch in plain boxes, the vertical and the horizontal
    // gap, the widths again, and then the gap and widths under the other layer number.
    EXPECT_EQ(kept.first, (std::vector<int>{1, 4, 0, 1, 0, 4, 1, 4}));
    EXPECT_EQ(std::count(kept.second.begin(), kept.second.end(), "metal2 drawing : width < 0.110"), 4);
    EXPECT_EQ(deck(true), kept);
}

// A check whose input file cannot be read says so once and finds nothing,
// whether the engine keeps the input's edges (only the header is read) or
// not (the file is loaded).
TEST_F(checkTest, unreadableInputOfAKeptEdgesCheckIsReportedOnce)
{
    const double space = 60.0 / g_dbu, width = 110.0 / g_dbu;
    struct Case {
        const char* what;
        // kept says whether the edges from the spacing check remain available. removed chooses
        // between deleting the file and cutting it down to two bytes.
        bool kept, removed;
        const char* message;
    } cases[] = {
        {"header cut, edges kept", true, false, "ends inside its header"},
        {"file gone, edges kept", true, true, "Unable to open edgefile"},
        {"header cut, edges not kept", false, false, "End of file encountered"},
        {"file gone, edges not kept", false, true, "Unable to open edgefile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drcEdgeFile* f = storedLayer({partBox(0, 0, 0, 100, 100), partBox(1, 150, 0, 250, 100)}, m1);
        // This check succeeds on the intact file and leaves its edges behind, which sets up the
        // "edges kept" cases. The others drop them again just below.
        ASSERT_NE(geomSpace(f, space), nullptr);
        ASSERT_EQ(g_numshapes, 1);
        if (!c.kept)
            geom_Boolean::dropKeptCheckLayer();
        QFile file(QFile::decodeName(f->fileName()));
        if (c.removed) {
            ASSERT_TRUE(file.remove());
        } else {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The length has to be given, because the bytes are zeros and would otherwise end the
            // string before anything was written. Two bytes are less than a full header.
            file.write("\0\0", 2);
            file.close();
        }
        log.clear();
        // A marker value that no finished check can leave. It must still be there afterwards,
        // which shows that a check with an unreadable input sets no count, although it does return
        // a layer.
        g_numshapes = -1;
        ASSERT_NE(geomWidth(f, width), nullptr);
        EXPECT_EQ(g_numshapes, -1);
        const std::string all = log.all(), name = f->fileName();
        std::size_t mentions = 0;
        // Counts how often the file name appears in the log. A report from both the header reading
        // and a later load would make it 2.
        for (std::size_t at = all.find(name); at != std::string::npos; at = all.find(name, at + 1))
            ++mentions;
        EXPECT_EQ(mentions, 1u) << all;
        EXPECT_NE(all.find(c.message), std::string::npos) << all;
        // Removes whatever this case left in the engine, so that the next one starts from its own
        // spacing check.
        geom_Boolean::dropKeptCheckLayer();
    }
}

// Random decks of checks between four layers, with new content stored into
// a layer, a layer renumbered and a derived layer between them, and edge
// layers and modifiers that load the layers themselves: every result is
// the one the same check gives with no edges kept, on 1 and 8 threads.
TEST_F(checkTest, twoLayerChecksFollowTheContentOfBothLayers)
{
    const short layerNums[] = {m1, m2, v1, m3};
    // Makes 2 to 9 boxes with sides of 20 to 210 units, placed on a 10-unit grid within 0 to 590.
    // In so small a field boxes often overlap or lie closer than the limit of 60, so the checks
    // have something to find.
    auto randomRings = [](std::mt19937& rng) {
        std::vector<ringData> rings;
        const int n = 2 + int(rng() % 8);
        for (int i = 0; i < n; ++i) {
            const int x = int(rng() % 60) * 10, y = int(rng() % 60) * 10;
            rings.push_back(partBox(i, x, y, x + 20 + int(rng() % 20) * 10, y + 20 + int(rng() % 20) * 10));
        }
        return rings;
    };
    // Plays one random series of steps and returns the rings of each check in order. The random
    // draws do not depend on fresh or threads, so the same seed gives the same steps and the lists
    // can be compared entry by entry. A new draw must keep to this.
    auto deck = [&](unsigned seed, bool fresh, int threads) {
        geomSetThreads(threads);
        geom_Boolean::setCheckThreads(threads);
        // Without this the first checks could start with edges kept by the deck played before.
        geom_Boolean::dropKeptCheckLayer();
        std::mt19937 rng(seed);
        drcEdgeFile* layers[4];
        for (int i = 0; i < 4; ++i)
            layers[i] = storedLayer(randomRings(rng), layerNums[i]);
        std::vector<std::vector<ringData>> results;
        const double value = 60.0 / g_dbu;
        for (int step = 0; step < 40; ++step) {
            drcEdgeFile* x = layers[rng() % 4];
            // One step in five uses the same layer twice on purpose. With the chance hits among
            // the others that makes 1/5 + 4/5 * 1/4, or two steps in five.
            drcEdgeFile* y = rng() % 5 == 0 ? x : layers[rng() % 4];
            drcEdgeFile* result = nullptr;
            if (fresh)
                geom_Boolean::dropKeptCheckLayer();
            // Values 0 to 6 are checks whose results are compared. 7 stores new content, 8 changes
            // the layer number and 9 replaces a layer by a derived one, which are the changes that
            // edges kept earlier must not survive wrongly.
            const unsigned op = unsigned(rng() % 10);
            switch (op) {
            case 0: result = geomSpace(x, y, value); break;
            case 1: result = geomOverlap(x, y, value); break;
            case 2: result = geomEnclose(x, y, value); break;
            case 3: result = geomSpace(x, value); break;
            case 4: result = geomWidth(y, value); break;
            // The extra 0LL selects the overload with flags while asking for no modifier, so both
            // ways of calling the check are mixed in one deck.
            case 5: result = geomSpace(x, y, value, 0LL); break;
            case 6: result = geomEnclose(x, y, value, edgesA); break;
            // Content and layer number change together in the same file object, so the object's
            // address alone can't tell whether kept edges still fit.
            case 7: EXPECT_TRUE(x->store([&] {
                        auto* l = new geom_EdgeLayer(layerNums[rng() % 4], 4096, nullptr);
                        for (const ringData& r : randomRings(rng)) {
                            l->StartPoly(r.part);
                            for (auto [px, py] : r.points)
                                l->AddPoint(px, py);
                        }
                        return l;
                    }()));
                break;
            case 8: x->setLayerNum(layerNums[rng() % 4]); break;
            // The slot now points to a new file, so later steps also check a layer that came out
            // of an operation.
            default: layers[rng() % 4] = geomOr(x, y); break;
            }
            if (op < 7) {
                // A failed check gives no result: fresh or not, none may fail.
                EXPECT_NE(result, nullptr) << "step " << step;
                // A failed check adds an empty entry, so that the lists of two decks keep the same
                // length and later steps still line up.
                results.push_back(result ? ringsOf(result) : std::vector<ringData>{});
            }
        }
        return results;
    };
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The reference: edges are dropped before each step and one thread is used. The two decks
        // below change first the keeping of edges and then the number of threads as well, so a
        // difference points to one of them.
        const auto fresh = deck(seed, true, 1);
        EXPECT_EQ(deck(seed, false, 1), fresh);
        EXPECT_EQ(deck(seed, false, 8), fresh);
    }
    // The thread numbers are not held by the fixture, so they are set back to 1 here for the tests
    // that follow.
    geomSetThreads(1);
    geom_Boolean::setCheckThreads(1);
}

} // namespace
