// Checks a generated hierarchical layout against three design rules and
// prints what the rule checker found.
//
//   verity_check [rows] [threads]
//
// Four leaf cells each hold two metal1 rectangles and a via1 inside the
// right one; the leaves differ in the width of the left rectangle, the gap
// between the two and the via's distance from the metal edge, so that some
// break the rules. A row cell places twelve leaves, the top cell places
// `rows` rows (default 40). The deck reads metal1 and via1 through the
// hierarchy and checks metal1 space and width (0.1 um) and the enclosure of
// via1 by metal1 (0.05 um); each violation becomes a marker in the top view.
// Spill files go to TORVO_DRC_WORK_DIR (default: the current folder).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "example_CellView.h"
#include "example_Main.h"

namespace {

constexpr int kLeaves = 4, kPerRow = 12, kRowPitch = 2000, kLeafGap = 200;
// Per leaf: width of the left rectangle, gap to the right one, distance of
// the via from the right rectangle's left edge (database units, 1 nm).
constexpr int kWidth[kLeaves] = {150, 60, 200, 120};
constexpr int kGap[kLeaves] = {80, 150, 90, 300};
constexpr int kEnclosure[kLeaves] = {30, 20, 60, 100};
constexpr int kRightWidth = 300, kHeight = 1000, kVia = 40;

int leafWidth(int k)
{
    return kWidth[k] + kGap[k] + kRightWidth;
}

cdb::cellView* buildLayout(cdb::library* lib, int rows, short metal1, short via1)
{
    for (int k = 0; k < kLeaves; ++k) {
        cdb::cellView* leaf = example::newCellView(lib, ("unit" + std::to_string(k)).c_str());
        const int right = kWidth[k] + kGap[k];
        leaf->dbCreateRect(cdb::Rect(0, 0, kWidth[k], kHeight), metal1, false);
        leaf->dbCreateRect(cdb::Rect(right, 0, right + kRightWidth, kHeight), metal1, false);
        const int vx = right + kEnclosure[k], vy = (kHeight - kVia) / 2;
        leaf->dbCreateRect(cdb::Rect(vx, vy, vx + kVia, vy + kVia), via1, false);
        leaf->update(false);
    }
    cdb::cellView* row = example::newCellView(lib, "row");
    for (int i = 0, x = 0; i < kPerRow; ++i) {
        const int k = i % kLeaves;
        row->dbCreateInst(lib, ("unit" + std::to_string(k)).c_str(), "layout", cdb::Point(x, 0), orient_t(0), 1,
                          nullptr);
        x += leafWidth(k) + kLeafGap;
    }
    row->update(false);
    cdb::cellView* top = example::newCellView(lib, "top");
    for (int r = 0; r < rows; ++r)
        top->dbCreateInst(lib, "row", "layout", cdb::Point(0, r * kRowPitch), orient_t(0), 1, nullptr);
    top->update(false);
    return top;
}

int run(cdb::library* lib, int rows, int threads)
{
    const short metal1 = lib->tech()->createLayer("metal1", "drawing", false);
    const short via1 = lib->tech()->createLayer("via1", "drawing", false);
    cdb::cellView* top = buildLayout(lib, rows, metal1, via1);

    const auto start = std::chrono::steady_clock::now();
    geomBegin(top);
    if (threads > 0)
        geomSetThreads(threads);
    geomReportMarkers(true);
    drcEdgeFile* metal = geomGetShapes("metal1", "drawing", true, false);
    drcEdgeFile* via = geomGetShapes("via1", "drawing", true, false);
    if (!metal || !via) {
        geomEnd();
        std::fprintf(stderr, "verity_check: the layers could not be read\n");
        return 1;
    }
    const int metalShapes = geomNumShapes(metal), viaShapes = geomNumShapes(via);
    const double uu = 1.0 / g_dbu; // one database unit in microns
    struct {
        const char* rule;
        int found;
    } results[3] = {};
    results[0].rule = "metal1 space < 0.100";
    results[0].found = geomSpace(metal, 100 * uu) ? g_numshapes : -1;
    results[1].rule = "metal1 width < 0.100";
    results[1].found = geomWidth(metal, 100 * uu) ? g_numshapes : -1;
    results[2].rule = "via1 enclosure by metal1 < 0.050";
    results[2].found = geomEnclose(via, metal, 50 * uu) ? g_numshapes : -1;
    const int total = geomGetTotalCount();
    geomEnd();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    top->update(false);
    cdb::lpp* markers = top->getLpp(4082);
    const unsigned markerCount = markers ? markers->findOverlaps(markers->m_bBox) : 0;

    std::printf("Rule check of top (%d rows of %d cells): %d metal1 and %d via1 shapes\n", rows, kPerRow, metalShapes,
                viaShapes);
    bool ok = true;
    for (const auto& r : results) {
        std::printf("  %-34s %d violations\n", r.rule, r.found);
        ok = ok && r.found >= 0;
    }
    std::printf("Rule check: %d violations, %u markers in the top view, %.2f s\n", total, markerCount, seconds);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 40;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
    if (rows < 1 || rows > 100000 || threads < 0) {
        std::fprintf(stderr, "usage: verity_check [rows 1..100000] [threads]\n");
        return 2;
    }
    return example::runInLibrary(argc, argv, "verity_check",
                                 [&](cdb::library* lib) { return run(lib, rows, threads); });
}
