/*
 * Turns the technology's layers and the cell view's text properties into what the router works on:
 * an ordered table of routing layers with their track positions, and a grid of gcells over the
 * cell boundary. The order of calls matters, and route() keeps it: getLayerInfo finds the pitches,
 * setCellSize makes gcell sizes from them or takes a DEF grid, and createGraph fixes the counts,
 * offsets and far edges. The lookups at the end map pin positions and technology layers onto that
 * grid and table. Coordinates are ints, so sums and products that could leave that range are done
 * in 64 bits.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db_CellView.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "grPin.h"
#include "grGraph.h"
#include "grMessages.h"
#include "grRoute.h"
#include "grRouteDb.h"
#include "kiv_strings.h"

namespace {

// The string values of the cell view's properties whose names begin with
// prefix, in list order.
std::vector<const char*> prefixedStrings(cdb::cellView* cv, const char* prefix)
{
    // Holds the pointers of the property list, not copies of the text, so the result must be used
    // before those properties change.
    std::vector<const char*> out;
    if (!cv)
        return out;
    const size_t n = std::strlen(prefix);
    for (cdb::pListItem* p = cv->dbGetPropList(); p; p = p->m_next)
        if (p->m_name && std::strncmp(p->m_name, prefix, n) == 0 && p->hasStringValue() && p->m_value.s)
            out.push_back(p->m_value.s);
    return out;
}

// The last of count values from start every step stays an int.
bool lastFits(int start, int count, int step)
{
    // Widened first, since the product can pass 32 bits. Start 2147483000, count 3 and step 500
    // end at 2147484000, above 2147483647, and are refused.
    const int64_t last = int64_t(start) + (int64_t(count) - 1) * int64_t(step);
    return last >= INT32_MIN && last <= INT32_MAX;
}

// The words of a TRACK or GCELLGRID property: "<X|Y> start DO count STEP
// step", then for tracks "LAYER name". Numbers outside the int range make
// the property unreadable instead of wrapping.
struct patternWords {
    bool x = false;
    int start = 0;
    // Number of lines, the first at start itself: start 100, count 4, step 50 stands for 100, 150,
    // 200 and 250.
    int count = 0;
    int step = 0;
    std::string layer;
};

// Reads by words, so the amount of white space is free, and looks only at the first letter of the
// axis word. On false, out may be partly filled; the callers give each property a fresh
// patternWords and drop it on failure. The signs of count and step are left for the callers to
// check.
bool readPattern(const char* text, bool withLayer, patternWords& out)
{
    std::istringstream in(text ? text : "");
    std::string axis, start, doWord, count, stepWord, step, layerWord;
    if (!(in >> axis >> start >> doWord >> count >> stepWord >> step) || doWord != "DO" || stepWord != "STEP")
        return false;
    if (withLayer && (!(in >> layerWord >> out.layer) || layerWord != "LAYER"))
        return false;
    if (axis[0] != 'X' && axis[0] != 'Y')
        return false;
    out.x = axis[0] == 'X';
    auto number = [](const std::string& word, int& value) {
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(word.c_str(), &end, 10);
        // The errno test catches values too long even for long long, *end catches trailing
        // characters as in "12a", and the range test must come before the narrowing to int.
        if (errno || end == word.c_str() || *end || v < INT32_MIN || v > INT32_MAX)
            return false;
        value = int(v);
        return true;
    };
    return number(start, out.start) && number(count, out.count) && number(step, out.step);
}

// The gcells that a DEF grid's chosen pattern p opens on its axis below hi
// (the boundary's high edge): one per line, the last running on to hi. 0
// (no cap) when another pattern of the axis draws a line between p's last
// line and hi: the grid then goes on past p at p's step.
int64_t defCells(const grGridPattern& p, const std::vector<grGridPattern>& all, int hi)
{
    const int64_t last = int64_t(p.m_start) + (int64_t(p.m_count) - 1) * p.m_step;
    for (const grGridPattern& g : all) {
        if (&g == &p || g.m_isX != p.m_isX)
            continue;
        // g's first line past p's last.
        int64_t line = g.m_start;
        if (g.m_step > 0 && line <= last) {
            const int64_t k = (last - g.m_start) / g.m_step + 1;
            if (k >= g.m_count)
                continue;
            line = g.m_start + k * g.m_step;
        }
        if (line > last && line < hi)
            return 0;
    }
    return p.m_count;
}

cdb::techFile* techOf(cdb::cellView* cv)
{
    return cv && cv->lib() ? cv->lib()->tech() : nullptr;
}

} // namespace

// Properties that can't be read, or whose count or step isn't positive, are skipped without a
// message; the layer then falls back on the technology's pitch and offset in getLayerInfo.
std::vector<grTrackPattern> grReadTracks(cdb::cellView* cv)
{
    std::vector<grTrackPattern> out;
    for (const char* text : prefixedStrings(cv, "TRACK")) {
        patternWords w;
        if (!readPattern(text, true, w) || w.count <= 0 || w.step <= 0)
            continue;
        // Tracks past the int range would wrap and break the sorted list.
        if (!lastFits(w.start, w.count, w.step))
            continue;
        out.push_back({w.x, w.start, w.count, w.step, w.layer});
    }
    return out;
}

std::vector<grGridPattern> grReadGcellGrid(cdb::cellView* cv)
{
    std::vector<grGridPattern> out;
    for (const char* text : prefixedStrings(cv, "GCELLGRID")) {
        patternWords w;
        if (!readPattern(text, false, w) || w.count <= 0)
            continue;
        // Steps of zero or less are kept: setCellSize never chooses such a pattern, but defCells
        // still looks at its first line.
        out.push_back({w.x, w.start, w.count, w.step});
    }
    return out;
}

// Clears the old layers before looking for new ones, so a failed run can't leave a table that
// belongs to an earlier one. The index into m_layerTable and m_layerInfo is the same for a layer
// and follows the technology's layer numbers.
bool grRoute::getLayerInfo()
{
    grInfo("getLayerInfo\n");
    delete[] m_layerTable;
    m_layerTable = nullptr;
    m_numLayers = 0;
    m_pitchX = 0;
    m_pitchY = 0;
    m_layerInfo.clear();

    cdb::techFile* tech = techOf(m_cellView);
    std::vector<short> layers;
    if (tech) {
        for (int layer = 0; layer <= cdb::techFile::lastUserLayer; ++layer) {
            const short l = short(layer);
            if (kivStrcmp(tech->getLayerPurpose(l, false), "net") != 0 || tech->getLayerType(l) != ROUTING)
                continue;
            const db_RouteDir dir = tech->getLayerDir(l);
            if (dir != HORIZONTAL && dir != VERTICAL)
                continue;
            // The pitch is later a divisor and the step of the track loop, so zero would divide by
            // zero there.
            if (tech->getLayerPitch(l) < 1) {
                const char* name = tech->getLayerName(l, false);
                db::warnNoPrompt("Routing layer %s has no pitch, ignored\n", name ? name : "");
                continue;
            }
            layers.push_back(l);
        }
    }
    // Keeps the lowest numbered layers; a limit of zero or less means no limit.
    if (m_options.m_maxLayers > 0 && size_t(m_options.m_maxLayers) < layers.size())
        layers.resize(size_t(m_options.m_maxLayers));
    if (layers.empty()) {
        db::errorNoPrompt("Global route: no routing layers with direction and pitch found\n");
        return false;
    }

    m_numLayers = unsigned(layers.size());
    m_layerTable = new grLayer[m_numLayers];
    m_layerInfo.assign(m_numLayers, LayerInfo());
    const std::vector<grTrackPattern> patterns = grReadTracks(m_cellView);
    // Layers were found, so there is a technology and with it a cell view; neither pointer needs
    // another test from here on.
    const cdb::Rect box = m_cellView->getBoundary();

    for (unsigned i = 0; i < m_numLayers; ++i) {
        const short L = layers[i];
        const int p = tech->getLayerPitch(L);
        const int v = tech->getLayerDir(L) != HORIZONTAL ? 1 : 0;
        m_layerTable[i] = {L, v, p};
        // Tracks of a vertical layer lie at x positions, so the first vertical layer gives the
        // pitch in X and the first horizontal one the pitch in Y.
        if (v && m_pitchX == 0)
            m_pitchX = p;
        if (!v && m_pitchY == 0)
            m_pitchY = p;

        LayerInfo& li = m_layerInfo[i];
        const char* name = tech->getLayerName(L, false);
        li.m_name = name ? name : "";
        li.m_pinLayer = tech->getLayerNum(li.m_name.c_str(), "pin", true);
        li.m_boundaryLayer = tech->getLayerNum(li.m_name.c_str(), "boundary", true);
        li.m_width = tech->getLayerWidth(L);
        li.m_spacing = tech->getLayerSpacing(L);
        // A value set for the layer wins over the options and is taken as it is; a negative one
        // means not set.
        if (i < m_layerReserveSet.size() && m_layerReserveSet[i] >= 0)
            li.m_reserve = m_layerReserveSet[i];
        else if (i < m_options.m_layerReserve.size()) {
            const double r = m_options.m_layerReserve[i];
            // The comparison is false only for NaN, which clamp would let through. Otherwise 1.4
            // becomes 1 and -0.2 becomes 0.
            li.m_reserve = r == r ? std::clamp(r, 0.0, 1.0) : 0.0;
        }

        // Of several patterns for this layer and direction the one with the most tracks is used,
        // the first of them on a tie.
        const grTrackPattern* best = nullptr;
        for (const grTrackPattern& t : patterns)
            if (t.m_layer == li.m_name && t.m_isX == bool(v) && (!best || t.m_count > best->m_count))
                best = &t;
        if (best) {
            // Only the tracks over the boundary box: a claimed count of two
            // thousand million must not become as many entries, and tracks
            // outside the cell carry none of its wires.
            const int64_t lo = v ? box.x1 : box.y1;
            const int64_t hi = v ? box.x2 : box.y2;
            const int64_t start = best->m_start;
            const int64_t step = best->m_step;
            // Rounds up to the first track at or above lo, and last rounds down. With start 100,
            // step 200, count 10 and a box from 450 to 1000, first is 2 and last is 4: tracks 500,
            // 700 and 900. If no track meets the box, last is below first and the list stays
            // empty.
            int64_t first = lo <= start ? 0 : (lo - start + step - 1) / step;
            int64_t last = hi < start ? -1 : std::min<int64_t>((hi - start) / step, best->m_count - 1);
            if (!tracksFit(li.m_name, last - first + 1))
                return false;
            for (int64_t k = first; k <= last; ++k)
                li.m_tracks.push_back(int(start + k * step));
        } else {
            // The remainder of a negative offset is negative, so p is added and the remainder
            // taken again: offset -30 at pitch 200 gives 170. The phase counts from the box's low
            // edge, not from the origin.
            const int phase = int(((int64_t(tech->getLayerOffset(L)) % p) + p) % p);
            const int64_t lo = v ? box.x1 : box.y1;
            const int64_t hi = v ? box.x2 : box.y2;
            // Counted before the list is filled, so an oversized one is never built. A box from 0
            // to 1000 with phase 170 and pitch 200 has (1000 - 170) / 200 + 1 = 5 tracks, the last
            // at 970.
            if (!tracksFit(li.m_name, hi >= lo + phase ? (hi - lo - phase) / p + 1 : 0))
                return false;
            for (int64_t t = lo + phase; t <= hi; t += p)
                li.m_tracks.push_back(int(t));
        }
    }
    // With layers of one direction only, the other axis borrows their pitch, so both end up above
    // zero.
    if (m_pitchX == 0)
        m_pitchX = m_pitchY;
    if (m_pitchY == 0)
        m_pitchY = m_pitchX;
    return true;
}

void grRoute::setCellSize()
{
    // A pitch from the technology times the caller's track count may leave
    // int; such a gcell is as large as an int allows.
    m_gcellWidth = int(std::clamp<int64_t>(int64_t(m_tracksPerGcellX) * m_pitchX, INT32_MIN, INT32_MAX));
    m_gcellHeight = int(std::clamp<int64_t>(int64_t(m_tracksPerGcellY) * m_pitchY, INT32_MIN, INT32_MAX));
    m_defGcellGridUsed = false;
    if (!m_useDefGcellGrid)
        return;
    const std::vector<grGridPattern> patterns = grReadGcellGrid(m_cellView);
    const grGridPattern* x = nullptr;
    const grGridPattern* y = nullptr;
    for (const grGridPattern& g : patterns) {
        if (g.m_step <= 0)
            continue;
        // A reference to the pointer of g's axis, so the assignment below updates x or y itself.
        const grGridPattern*& best = g.m_isX ? x : y;
        if (!best || g.m_count > best->m_count)
            best = &g;
    }
    // Both axes are needed. The sizes from the pitches stay in force, and if the caller gave zero
    // tracks per gcell they are zero, which route() refuses after this call.
    if (!x || !y) {
        db::warnNoPrompt("Global route: no DEF GCELLGRID in both X and Y, using tracks per gcell\n");
        return;
    }
    m_gcellWidth = x->m_step;
    m_gcellHeight = y->m_step;
    // An offset is added to a coordinate to get its distance from the grid's start: with a start
    // of 500 and gcells of 400, x = 1700 gives 1200 and column 3. Negated in 64 bits, as the
    // lowest int has no positive counterpart.
    m_offsetX = -int64_t(x->m_start);
    m_offsetY = -int64_t(y->m_start);
    const cdb::Rect box = m_cellView->getBoundary();
    m_defColumns = defCells(*x, patterns, box.x2);
    m_defRows = defCells(*y, patterns, box.y2);
    m_defGcellGridUsed = true;
    grNote("Using DEF GCELLGRID: origin (%d, %d), gcell %d x %d\n", x->m_start, y->m_start, x->m_step, y->m_step);
}

// Replaces the graph, or leaves m_graph null and both counts zero when the grid is too large;
// route() tests the pointer.
void grRoute::createGraph()
{
    grInfo("createGraph\n");
    const cdb::Rect box = m_cellView->getBoundary();
    if (!m_defGcellGridUsed) {
        m_offsetX = -int64_t(box.x1);
        m_offsetY = -int64_t(box.y1);
    }
    uint64_t nx = 0, ny = 0;
    gridCounts(nx, ny);
    delete m_graph;
    m_graph = nullptr;
    // Each count stays below 2^32, so the product can't wrap in 64 bits.
    if (nx * ny > kMaxGcells) {
        // A boundary or gcell size gone wrong must not become gigabytes of
        // graph (nor node and search-state indexes past their types).
        db::errorNoPrompt("Global route: a grid of %llu x %llu gcells is more than the %llu gcells the router takes; "
                          "use larger gcells\n",
                          (unsigned long long)nx, (unsigned long long)ny, (unsigned long long)kMaxGcells);
        m_gcellsX = m_gcellsY = 0;
        return;
    }
    m_gcellsX = unsigned(nx);
    m_gcellsY = unsigned(ny);
    // Far edge of the last gcell, measured from the grid's start. Ten gcells of 400 end at 4000,
    // but if a DEF grid stops there and the boundary reaches 4150, the last gcell runs to 4150.
    m_lastEndX = std::max<int64_t>(int64_t(nx) * m_gcellWidth, box.x2 + m_offsetX);
    m_lastEndY = std::max<int64_t>(int64_t(ny) * m_gcellHeight, box.y2 + m_offsetY);
    grNote("Gcells in x = %d\n", int(m_gcellsX));
    grNote("Gcells in y = %d\n", int(m_gcellsY));
    m_graph = new grGraph(m_gcellsX, m_gcellsY, m_numLayers);
    m_graph->m_costWeight = m_options.m_costWeight;
}

bool grRoute::tracksFit(const std::string& layer, int64_t count)
{
    if (count <= int64_t(kMaxTracks))
        return true;
    // A pitch of 1 over a huge boundary would take gigabytes of track lists
    // and blockage tables.
    db::errorNoPrompt("Global route: routing layer %s has %lld tracks over the cell boundary, more than the %lld the "
                      "router takes; check the boundary and the layer's pitch\n",
                      layer.c_str(), (long long)count, (long long)kMaxTracks);
    // Drops the half-built layers. The caller's layer name lives in m_layerInfo, so the message
    // must come before the clear, and the caller must return without touching its layer entry
    // again.
    delete[] m_layerTable;
    m_layerTable = nullptr;
    m_numLayers = 0;
    m_layerInfo.clear();
    return false;
}

void grRoute::gridCounts(uint64_t& nx, uint64_t& ny) const
{
    const cdb::Rect box = m_cellView ? m_cellView->getBoundary() : cdb::Rect(0, 0, 0, 0);
    const auto count = [](int lo, int hi, int size) -> uint64_t {
        // In 64 bits: a span near 2^32 plus a gcell less one passes 32 bits.
        const int64_t span = int64_t(hi) - lo;
        if (size <= 0 || span <= 0)
            return 1;
        // Rounds up, so a partial gcell at the high edge counts: a span of 1050 with size 200
        // gives 6.
        return uint64_t((span + size - 1) / size);
    };
    nx = count(box.x1, box.x2, m_gcellWidth);
    ny = count(box.y1, box.y2, m_gcellHeight);
    // Past the DEF grid's last line the last gcell runs on to the boundary's
    // edge rather than a partial gcell being added.
    if (m_defGcellGridUsed && m_defColumns > 0)
        nx = std::min<uint64_t>(nx, uint64_t(m_defColumns));
    if (m_defGcellGridUsed && m_defRows > 0)
        ny = std::min<uint64_t>(ny, uint64_t(m_defRows));
}

// Returns the number of nets whose own use is not a supply. When poll stops the loop the count is
// partial, and route() checks m_cancelled before using it.
size_t grRoute::getNetStats()
{
    grInfo("getNetStats\n");
    size_t counted = 0;
    long long pinTotal = 0;
    long long buckets[11] = {};
    int maxPins = -1;
    const char* maxName = nullptr;
    const std::vector<cdb::net*> nets = grNetsOf(m_cellView);
    for (size_t i = 0; i < nets.size(); ++i) {
        if (!poll("Global route set-up", i, nets.size()))
            return counted;
        cdb::net* n = nets[i];
        if (grSupplyUse(n->use()))
            continue;
        ++counted;
        const int instPins = n->instPins() ? n->instPins()->count() : 0;
        // A top-level pin adds its number of ports, so one pin with three ports counts as three.
        long long pins = instPins;
        if (n->pins())
            for (cdb::pin* p : *n->pins())
                if (p->ports())
                    pins += p->getNumPorts();
        pinTotal += pins;
        ++buckets[pins < 10 ? pins : 10];
        if (instPins > 0 && instPins > maxPins) {
            maxPins = instPins;
            maxName = n->name();
        }
    }
    grNote("Number of nets = %d\n", int(counted));
    grNote("Av. pins/net = %.3f\n", counted ? double(pinTotal) / double(counted) : 0.0);
    if (maxPins > 0)
        grNote("Max pins/net = %d (net %s)\n", maxPins, maxName ? maxName : "");
    else
        grNote("Max pins/net = %d (net %s)\n", 0, "-");
    grNote("Distribution:\n");
    for (int i = 0; i < 10; ++i)
        grNote("%d pins: %d nets\n", i, int(buckets[i]));
    grNote("> %d pins: %d nets\n", 10, int(buckets[10]));
    return counted;
}

bool grRoute::isSupplyNet(cdb::net* net)
{
    if (!net)
        return false;
    if (grSupplyUse(net->use()))
        return true;
    // Only a special net is judged by its pins; an ordinary net that touches a supply pin stays a
    // signal net.
    if (!net->isSpecial())
        return false;
    if (net->pins())
        for (cdb::pin* p : *net->pins())
            if (grSupplyUse(p->use()))
                return true;
    if (net->instPins())
        for (cdb::instPin* ip : *net->instPins())
            if (ip->isSupplyPin())
                return true;
    return false;
}

grPoint grRoute::gcellOf(int x, int y, const char* pinName)
{
    const int64_t dx = int64_t(x) + m_offsetX;
    const int64_t dy = int64_t(y) + m_offsetY;
    // Positions below the start are tested by sign, because division rounds toward zero and would
    // put -50 in gcell 0 unnoticed.
    int64_t gx = dx < 0 || m_gcellWidth <= 0 ? 0 : dx / m_gcellWidth;
    int64_t gy = dy < 0 || m_gcellHeight <= 0 ? 0 : dy / m_gcellHeight;
    const int64_t nx = m_gcellsX ? m_gcellsX : 1;
    const int64_t ny = m_gcellsY ? m_gcellsY : 1;
    // Inside the last gcell as far as its far edge, also where that lies
    // past its nominal end.
    const bool beyondX = gx >= nx && dx >= m_lastEndX;
    // With ten gcells of 400 and a far edge at 4150, a distance of 4100 divides to 10 and is moved
    // to gcell 9 silently, while 4150 also draws the warning.
    const bool beyondY = gy >= ny && dy >= m_lastEndY;
    if (dx < 0 || dy < 0 || beyondX || beyondY)
        db::warnNoPrompt("Pin %s at (%d, %d) is outside the gcell grid, clamped\n", pinName ? pinName : "", x, y);
    gx = std::min(gx, nx - 1);
    gy = std::min(gy, ny - 1);
    return {int(gx), int(gy)};
}

// Matches by name rather than number, so a layer of another purpose, such as a pin layer, finds
// the routing layer that shares its name. Gives -1 when nothing matches.
int grRoute::layerIndex(short techLayer) const
{
    if (techLayer < 0)
        return -1;
    cdb::techFile* tech = techOf(m_cellView);
    if (!tech)
        return -1;
    const char* name = tech->getLayerName(techLayer, false);
    for (unsigned i = 0; i < m_numLayers && i < m_layerInfo.size(); ++i)
        if (kivStrcmp(m_layerInfo[i].m_name.c_str(), name) == 0)
            return int(i);
    return -1;
}

int grRoute::pinLayerIndex(const grPin* pin) const
{
    if (!pin || pin->m_kind == 2)
        return -1;
    // Narrowed to 16 bits with sign, so a value whose low 16 bits are all ones becomes -1 and has
    // no routing layer.
    return layerIndex(int16_t(pin->m_layer));
}
