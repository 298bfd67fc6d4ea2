/*
 * Checks the text printed for a finished routing run against expected strings, byte for byte. Each
 * report test fills a result record, prints it through a captured message log and compares the log
 * with literal lines passed through the same wrapping. Two of the tests start from one shared
 * sample record and change only the fields that add, drop or reword a line. A last test pins the
 * names of the violation kinds, whose order the marker counts in the records rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtFlowResult.h"
#include "rtMessages.h"
#include "../libvault/db_testlog.h"

namespace {

// What rtReportFlow prints, one wrapped line per call as rtMsg gives it.
std::string reportOf(const rtFlowResult& r, int dbu)
{
    // The log has to exist before the report runs, because the printed text is read back from it.
    messageLog log;
    rtReportFlow(r, dbu);
    return log.all();
}

// Wraps each text on its own at 80 columns with no indent, so expected lines can be written
// unbroken however long they are.
std::string lines(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& t : texts)
        out += rtWrap(t, 80, 0);
    return out;
}

rtFlowResult detailResult()
{
    rtFlowResult r;
    r.globalRouted = true;
    r.globalStats.m_netsRouted = 300;
    r.globalStats.m_totalOverflow = 12;
    r.globalStats.m_overflowedEdges = 5;
    r.globalStats.m_layerOverflow = 3;
    r.globalStats.m_ripupIterations = 7;
    // Exactly representable in binary, so two decimals give 1.25 while one decimal gives 1.2, as
    // the closing line of the full report expects.
    r.globalStats.m_seconds = 1.25;
    r.detailRouted = true;
    rtDetailStats& d = r.detailStats;
    d.nets = 300;
    d.netsRouted = 298;
    d.connections = 900;
    d.connectionsFailed = 3;
    d.vias = 1234;
    d.wireLength = 5678900;
    d.retries = 4;
    d.ripUps = 9;
    d.passes = 2;
    d.seconds = 3.5;
    // The second value picks the direction letter: 1 prints H, 0 prints V. Shares come from the
    // sum of these lengths, not from wireLength: 1000000 of 4000000 is 25.0%.
    d.layerUse = {{"M1", 1, 1000000, 10}, {"M2", 0, 3000000, 30}};
    r.totalSeconds = 5.0;
    return r;
}

} // namespace

// A whole record: every line in order, byte for byte, with a dbu scale.
TEST(rtReportFlow, wholeRecordByteForByte)
{
    rtFlowResult r = detailResult();
    rtDetailStats& d = r.detailStats;
    d.minAreaPatched = 2;
    // The total is set apart from the counts by kind, so keep them in step: 3 + 1 + 2 = 6. Kind 2
    // stays zero and its name is then left out of the line.
    d.markerTotal = 6;
    d.markersByKind[0] = 3;
    d.markersByKind[3] = 1;
    d.markersByKind[4] = 2;
    d.drPasses = 1;
    d.checkSeconds = 0.5;
    d.runCancelled = true;
    // One net with a single pin and one with two cover both the singular and the plural wording.
    r.failedNets = {{"a", 1}, {"b", 2}};
    r.unroutedPinsMarked = 3;
    EXPECT_EQ(reportOf(r, 1000),
              lines({"Global route: 300 nets, 2D overflow 12 (5 edges), layer overflow 3 tracks, 7 iterations, 1.25 s\n",
                     "Detail route (cancelled): 298 of 300 nets routed, 3 of 900 connections failed\n",
                     "  1234 vias, wire length 5678.9 um; 4 retries, 9 rip-ups in 2 passes; 3.50 s\n",
                     "  minimum area: 2 pieces patched, 0 still too small\n",
                     "  design rules: 6 violations (3 minimum area, 0 end of line, 1 short, 2 spacing) after 1 design "
                     "rule pass; checks 0.50 s\n",
                     "  M1       H wire length     1000.0 um ( 25.0%), 10 wires\n",
                     "  M2       V wire length     3000.0 um ( 75.0%), 30 wires\n", "  2 failed nets:\n",
                     "    a: 1 pin unconnected\n", "    b: 2 pins unconnected\n",
                     "Route: 3 unrouted pins marked on the marker layer (the DRC marker browser steps through them)\n",
                     "Route: 5.0 s in all (global route 1.2 s, detail route 3.5 s)\n"}));
}

// The variants: global only, cancelled global, existing global, a zero
// scale, the spacing-table kind shown when counted, passes in the plural, a
// layer list of no length.
TEST(rtReportFlow, variants)
{
    rtFlowResult globalOnly = detailResult();
    globalOnly.detailRouted = false;
    // The failed net and the total time are both set, yet neither is printed without a detail
    // route.
    globalOnly.failedNets = {{"x", 1}};
    EXPECT_EQ(reportOf(globalOnly, 1000),
              lines({"Global route: 300 nets, 2D overflow 12 (5 edges), layer overflow 3 tracks, 7 iterations, "
                     "1.25 s\n"}));

    rtFlowResult cancelled;
    cancelled.globalStats.m_cancelled = true;
    EXPECT_EQ(reportOf(cancelled, 1000), lines({"Global route cancelled\n"}));

    rtFlowResult existing = detailResult();
    existing.globalRouted = false;
    existing.existingGlobal = true;
    // A zero length makes the layer total zero as well, and the share must still print as 0.0%.
    existing.detailStats.layerUse = {{"M1", 1, 0, 0}};
    existing.detailStats.markerTotal = 4;
    existing.detailStats.markersByKind[2] = 4;
    existing.detailStats.drPasses = 2;
    // With a scale of 0 lengths print undivided, 5678900 as 5678900.0. The closing line leaves out
    // the global route's time, although the record still holds 1.25 s.
    EXPECT_EQ(reportOf(existing, 0),
              lines({"Global route: using the existing global route (300 nets, overflow 12)\n",
                     "Detail route: 298 of 300 nets routed, 3 of 900 connections failed\n",
                     "  1234 vias, wire length 5678900.0 um; 4 retries, 9 rip-ups in 2 passes; 3.50 s\n",
                     "  design rules: 4 violations (0 minimum area, 0 end of line, 4 spacing table, 0 short, 0 "
                     "spacing) after 2 design rule passes; checks 0.00 s\n",
                     "  M1       H wire length        0.0 um (  0.0%), 0 wires\n",
                     "Route: 5.0 s in all (detail route 3.5 s)\n"}));
}

TEST(rtReportFlow, kindNames)
{
    // The position is the index used in markersByKind, so reordering the kinds would put counts
    // under wrong names.
    const char* want[] = {"minimum area", "end of line", "spacing table", "short", "spacing"};
    for (int k = 0; k < 5; ++k)
        EXPECT_STREQ(rtViolationKindName(k), want[k]);
    // Just below and just above the valid range 0 to 4 the result is null, not a placeholder text.
    EXPECT_EQ(rtViolationKindName(-1), nullptr);
    EXPECT_EQ(rtViolationKindName(5), nullptr);
}
