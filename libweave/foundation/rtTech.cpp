/*
 * Builds the layer, via and track tables that the router reads, and answers spacing questions from
 * them. The build method runs in a fixed order: findLayers fills m_layers, the list is cut to
 * m_maxLayers, and only then do findCuts and findTracks run, because both size or fill their
 * results by position in m_layers. The boundary, grid and final wire widths follow. The spacing
 * methods read one layer's table and change nothing, and report prints the finished view.
 */
#include "rtTech.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Names.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "grRoute.h"
#include "kiv_strings.h"
#include "rtMessages.h"
#include "rtUtils.h"

namespace {

// Row (or column) of a spacing-table value: the entry below the first
// threshold at or above v, else the last.
size_t tableIndex(const std::vector<int>& thresholds, int v)
{
    // The first threshold is not compared, so a value below it still lands in entry 0. With
    // thresholds 0, 100, 200, the value 100 gives 0, 101 gives 1 and 201 gives 2: a value equal to
    // a threshold belongs to the entry before it.
    for (size_t k = 1; k < thresholds.size(); ++k)
        if (thresholds[k] >= v)
            return k - 1;
    return thresholds.empty() ? 0 : thresholds.size() - 1;
}

int smallerSide(const cdb::Rect& r)
{
    // Subtracts in 64 bits because two int coordinates can lie further apart than an int can hold.
    int64_t w = int64_t(r.x2) - r.x1;
    int64_t h = int64_t(r.y2) - r.y1;
    return int(std::clamp<int64_t>(std::min(w, h), INT_MIN, INT_MAX));
}

// Negative when the intervals are apart: 0..10 and 15..20 give -5, the gap between them. With
// length thresholds that are not negative, tableIndex turns such a run into column 0.
int overlap(int lo1, int hi1, int lo2, int hi2)
{
    return int(std::clamp<int64_t>(int64_t(std::min(hi1, hi2)) - std::max(lo1, lo2), INT_MIN, INT_MAX));
}

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list measure;
    // The measuring call uses up its argument list, so it gets a copy and the original stays
    // usable for the real write.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // A formatting error or an empty result leaves the string as it was.
    if (length > 0) {
        size_t at = out.size();
        out.resize(at + size_t(length));
        // The size passed includes the terminating null, which lands on the string's own
        // terminator just past its last character.
        std::vsnprintf(out.data() + at, size_t(length) + 1, fmt, args);
    }
    va_end(args);
}

} // namespace

int rtLayer::spacingFor(int width, int runLength) const
{
    if (m_tableWidths.empty())
        return m_spacing;
    // With widths 0, 200, lengths 0, 500 and entries 50, 60, 70, 90, a width of 300 over a run of
    // 600 picks row 1, column 1, so index 1 * 2 + 1 = 3 and spacing 90. A width of 200 over a run
    // of 500 stays in row 0, column 0 and gets 50.
    size_t row = tableIndex(m_tableWidths, width);
    size_t column = tableIndex(m_tableLengths, runLength);
    size_t at = row * m_tableLengths.size() + column;
    // An index past the stored entries counts as 0, so the maximum below falls back to m_spacing.
    int entry = at < m_tableSpacings.size() ? m_tableSpacings[at] : 0;
    return std::max(entry, m_spacing);
}

// No result of spacingFor on this layer can exceed this value, whatever the width and run.
int rtLayer::maxSpacing() const
{
    int best = m_spacing;
    for (int s : m_tableSpacings)
        best = std::max(best, s);
    return best;
}

void rtLayer::pairSpacingWidth(int width, const cdb::Rect& a, const cdb::Rect& b, int& spaceX,
                               int& spaceY) const
{
    // The axes cross over: shapes side by side in x run along each other in y. For a at
    // (0,0)-(100,1000) and b at (150,400)-(250,2000), spaceX uses a run of 600 and spaceY a run of
    // -50.
    spaceX = spacingFor(width, overlap(a.y1, a.y2, b.y1, b.y2));
    spaceY = spacingFor(width, overlap(a.x1, a.x2, b.x1, b.x2));
}

void rtLayer::pairSpacing(const cdb::Rect& a, const cdb::Rect& b, int& spaceX, int& spaceY) const
{
    pairSpacingWidth(std::max(smallerSide(a), smallerSide(b)), a, b, spaceX, spaceY);
}

// The order of the arguments matters here, since b's width is ignored; pairSpacing gives the same
// result either way round.
void rtLayer::pairSpacingMin(const cdb::Rect& a, const cdb::Rect& b, int& spaceX, int& spaceY) const
{
    pairSpacingWidth(smallerSide(a), a, b, spaceX, spaceY);
}

// On failure m_layers and m_cuts are left empty, while m_die, m_grid and m_obsMinSpacing keep
// their earlier values.
bool rtTech::build(cdb::cellView* cv, bool quiet)
{
    m_layers.clear();
    m_cuts.clear();
    // A missing cell view, library or technology leaves m_layers empty and so ends in the failure
    // return below. Past that return all three pointers are known to be set.
    cdb::library* lib = cv ? cv->lib() : nullptr;
    cdb::techFile* tech = lib ? lib->tech() : nullptr;
    if (tech)
        findLayers(tech);
    // Keeps the lowest layers; a limit of 0 or less means no limit. It must come before findCuts,
    // which makes one entry for each pair that remains.
    if (m_maxLayers > 0 && size_t(m_maxLayers) < m_layers.size())
        m_layers.resize(size_t(m_maxLayers));
    if (m_layers.empty()) {
        if (!quiet)
            db::errorNoPrompt("Routing tech: no routing layers with direction and pitch found\n");
        return false;
    }
    findCuts(lib);
    findTracks(cv);
    const cdb::lpp* boundary = cv->getLpp(cdb::cellView::boundaryLayer);
    m_die = boundary && boundary->m_count > 0 ? cv->getBoundary() : cdb::Rect();
    // For example, 2000 units per user unit and a grid of 0.005 give 10. The comparison is made in
    // double because converting a value too large for int is undefined, and the minimum of 1 keeps
    // the grid usable as a divisor.
    double grid = double(lib->m_dbuPerUU) * tech->m_mfgGrid;
    m_grid = grid < double(INT_MAX) ? std::max(1, dbRound(grid)) : INT_MAX;
    // A wire an odd number of grid steps wide has both edges half a step
    // off the grid while its centre line, its ends' points and its tracks
    // are on it; the router draws such a layer's wires a step wider.
    if (m_grid > 1 && m_grid <= INT_MAX / 2)
        for (rtLayer& l : m_layers) {
            // Rounds up to an even number of grid steps: with a grid of 5, a width of 65 becomes
            // 70 and 70 stays. The test on m_grid above keeps 2 * m_grid within int.
            const int64_t even = rtGridCeil(l.m_width, 2 * m_grid);
            if (l.m_width > 0 && even <= INT_MAX)
                l.m_width = int(even);
        }
    m_obsMinSpacing = tech->m_useMinSpacingObs;
    return true;
}

void rtTech::findLayers(cdb::techFile* tech)
{
    m_layers.clear();
    if (!tech)
        return;
    // Ascending layer numbers give m_layers its bottom-up order, on which adjacent pairs and
    // router layer indexes depend.
    for (int n = 0; n <= cdb::techFile::lastUserLayer; ++n) {
        short num = short(n);
        if (kivStrcmp(tech->getLayerPurpose(num, false), "net") != 0 || tech->getLayerType(num) != ROUTING)
            continue;
        db_RouteDir dir = tech->getLayerDir(num);
        if (dir != HORIZONTAL && dir != VERTICAL)
            continue;
        const char* name = tech->getLayerName(num, false);
        // findTracks divides by the pitch, so a layer without a positive one must not get into
        // m_layers.
        if (tech->getLayerPitch(num) < 1) {
            rtWarn("Routing tech: layer %s has no pitch, ignored\n", name);
            continue;
        }
        rtLayer l;
        l.m_num = num;
        l.m_pinNum = tech->getLayerNum(name, "pin", true);
        l.m_boundaryNum = tech->getLayerNum(name, "boundary", true);
        l.m_name = name ? name : "";
        l.m_horizontal = dir == HORIZONTAL;
        l.m_pitch = tech->getLayerPitch(num);
        l.m_offset = tech->getLayerOffset(num);
        l.m_width = tech->getLayerWidth(num);
        l.m_spacing = tech->getLayerSpacing(num);
        l.m_minArea = tech->getLayerArea(num);
        l.m_eolSpace = tech->getLayerEolSpace(num);
        l.m_eolWidth = tech->getLayerEolWidth(num);
        l.m_eolWithin = tech->getLayerEolWithin(num);
        int lengths = tech->getLayerSpacingTableNumLengths(num);
        int widths = tech->getLayerSpacingTableNumWidths(num);
        // Without lengths the widths are not stored either, so spacingFor sees no table and uses
        // the plain spacing.
        if (lengths > 0) {
            for (int i = 0; i < lengths; ++i)
                l.m_tableLengths.push_back(tech->getLayerSpacingTableLength(num, i));
            // Entries are appended width by width, matching the row * lengths + column index in
            // spacingFor.
            for (int w = 0; w < widths; ++w) {
                l.m_tableWidths.push_back(tech->getLayerSpacingTableWidth(num, w));
                for (int i = 0; i < lengths; ++i)
                    l.m_tableSpacings.push_back(tech->getLayerSpacingTableSpace(num, w, i));
            }
        }
        m_layers.push_back(std::move(l));
    }
}

void rtTech::findTracks(cdb::cellView* cv)
{
    if (!cv)
        return;
    // The global router's reader, so that both routers see the same tracks.
    std::vector<grTrackPattern> patterns = grReadTracks(cv);
    cdb::Rect box = cv->getBoundary();
    for (rtLayer& l : m_layers) {
        l.m_tracks[0] = l.m_tracks[1] = rtTracks();
        for (const grTrackPattern& p : patterns) {
            if (p.m_layer != l.m_name)
                continue;
            // On a horizontal layer the patterns with m_isX false are the preferred ones; on a
            // vertical layer, those with it true.
            bool preferred = p.m_isX != l.m_horizontal;
            rtTracks& slot = l.m_tracks[preferred ? 0 : 1];
            // Only one pattern is kept per direction: the one with the most tracks, or the first
            // of equals.
            if (p.m_count > slot.count)
                slot = rtTracks{p.m_start, p.m_step, p.m_count, true};
        }
        rtTracks& pref = l.m_tracks[0];
        // A usable pattern wins over the pitch, and a differing step is only warned about. Cross
        // tracks are not derived, so slot 1 stays empty without a pattern.
        if (pref.step > 0 && pref.count > 0) {
            if (pref.step != l.m_pitch)
                rtWarn("Routing tech: layer %s track step %d differs from its pitch %d\n", l.m_name.c_str(),
                       pref.step, l.m_pitch);
            continue;
        }
        // Tracks from pitch and offset over the boundary, across the
        // preferred direction. An empty box has no tracks.
        int64_t lo = l.m_horizontal ? box.y1 : box.x1;
        int64_t hi = l.m_horizontal ? box.y2 : box.x2;
        int64_t pitch = l.m_pitch;
        // The double remainder brings a negative offset into 0..pitch-1: offset -30 with pitch 100
        // gives 70. With a box from 0 to 1000 the tracks then start at 70, and 930 / 100 + 1 = 10
        // of them fit, the last at 970.
        int64_t start = lo + ((l.m_offset % pitch) + pitch) % pitch;
        int64_t count = lo <= hi && hi >= start ? (hi - start) / pitch + 1 : 0;
        // The start is narrowed to int only when a track exists, since it then lies within the box
        // and must fit.
        pref = rtTracks{count > 0 ? int(start) : 0, l.m_pitch, int(std::min<int64_t>(count, INT_MAX)), false};
    }
}

// Searches from the bottom, so the lowest layer wins if a number matches more than one.
int rtTech::layerIndex(short layerNum) const
{
    for (size_t i = 0; i < m_layers.size(); ++i) {
        const rtLayer& l = m_layers[i];
        if (l.m_num == layerNum || l.m_pinNum == layerNum || l.m_boundaryNum == layerNum)
            return int(i);
    }
    return -1;
}

void rtTech::report() const
{
    rtMsg("Routing layers (bottom up)%s:\n",
          m_obsMinSpacing ? ", blockages spaced at minimum width (USEMINSPACING OBS ON)" : "");
    for (size_t i = 0; i < m_layers.size(); ++i) {
        const rtLayer& l = m_layers[i];
        const rtTracks& t = l.m_tracks[0];
        const rtTracks& c = l.m_tracks[1];
        std::string line;
        appendf(line, "  %d %-8s %s pitch %d width %d spacing %d tracks %d DO %d STEP %d%s", int(i),
                l.m_name.c_str(), l.m_horizontal ? "H" : "V", l.m_pitch, l.m_width, l.m_spacing, t.start,
                t.count, t.step, t.fromDef ? " (DEF)" : " (pitch)");
        if (c.step > 0 && c.count > 0)
            appendf(line, ", cross tracks %d DO %d STEP %d", c.start, c.count, c.step);
        if (l.m_minArea > 0)
            appendf(line, ", min area %lld", (long long)l.m_minArea);
        if (l.m_eolSpace > 0)
            appendf(line, ", eol space %d width %d within %d", l.m_eolSpace, l.m_eolWidth, l.m_eolWithin);
        if (!l.m_tableWidths.empty())
            appendf(line, ", spacing table %d widths x %d lengths (max %d)", int(l.m_tableWidths.size()),
                    int(l.m_tableLengths.size()), l.maxSpacing());
        rtMsg("%s\n", line.c_str());
        // The top layer has no cut above it, as m_cuts is one shorter than m_layers.
        if (i < m_cuts.size()) {
            const rtCut& cut = m_cuts[i];
            std::string variants;
            if (cut.vias.size() >= 2) {
                variants = ", variants ";
                // Starts at 1 because entry 0 is the chosen via, which is printed by itself.
                for (size_t v = 1; v < cut.vias.size(); ++v) {
                    if (v > 1)
                        variants += ' ';
                    const char* name = cut.vias[v] ? cut.vias[v]->getViaName() : nullptr;
                    variants += name ? name : "";
                }
            }
            const char* viaName = cut.via ? cut.via->getViaName() : nullptr;
            rtMsg("      %-8s via %s (%d candidates%s)\n", cut.name.empty() ? "?" : cut.name.c_str(),
                  cut.via ? (viaName ? viaName : "") : "NONE", cut.count, variants.c_str());
        }
    }
}
