/*
 * Stores and answers the design rules of the technology's layers: single values, a spacing table
 * by width and length, rules between two layers, and connectivity entries. Layer setters write
 * into the record of the slot and getters read it back, both after a range check, while by-name
 * getters first turn a name and purpose into a slot number and then take the same path. The
 * spacing table look-up depends on the shape checked when the table was set and falls back to the
 * plain spacing when there is none. Stacking queries use just the function of each slot and the
 * slot order. Connectivity entries live in a vector, with a hash index beside it that finds an
 * existing entry without a scan.
 */
#include <algorithm>
#include <cstdint>

#include "db_Registry.h"
#include "db_Techfile.h"

namespace cdb {

// Single-layer values: setters ignore and getters answer 0 out of range; the
// by-name getters look the pair up (warning for an unknown one) first.
#define TECH_LAYER_VALUE(Name, field, type)                                                        \
    void techFile::setLayer##Name(short layer, type v)                                            \
    {                                                                                              \
        if (inRange(layer))                                                                        \
            m_layers[layer].field = v;                                                             \
    }                                                                                              \
    type techFile::getLayer##Name(short layer) const                                              \
    {                                                                                              \
        return inRange(layer) ? m_layers[layer].field : type(0);                                   \
    }

#define TECH_LAYER_VALUE_BY_NAME(Name)                                                             \
    int techFile::getLayer##Name(const char* name, const char* purpose)                           \
    {                                                                                              \
        short layer = getLayerNum(name, purpose, true);                                            \
        return inRange(layer) ? getLayer##Name(layer) : 0;                                         \
    }

// The setters store v as given, without a check of its sign or size. For Dir, type(0) makes the
// out-of-range answer the db_RouteDir whose value is 0.
TECH_LAYER_VALUE(Width, m_width, int)
TECH_LAYER_VALUE(DiagWidth, m_diagWidth, int)
TECH_LAYER_VALUE(WrongWayWidth, m_wrongWayWidth, int)
TECH_LAYER_VALUE(Spacing, m_spacing, int)
TECH_LAYER_VALUE(DiagSpacing, m_diagSpacing, int)
TECH_LAYER_VALUE(Area, m_area, int)
TECH_LAYER_VALUE(HoleArea, m_holeArea, int)
TECH_LAYER_VALUE(Pitch, m_pitch, int)
TECH_LAYER_VALUE(Offset, m_offset, int)
TECH_LAYER_VALUE(Dir, m_dir, db_RouteDir)
TECH_LAYER_VALUE(Resistance, m_resistance, double)
TECH_LAYER_VALUE(AreaCap, m_areaCap, double)
TECH_LAYER_VALUE(EdgeCap, m_edgeCap, double)

TECH_LAYER_VALUE_BY_NAME(Width)
TECH_LAYER_VALUE_BY_NAME(DiagWidth)
TECH_LAYER_VALUE_BY_NAME(WrongWayWidth)
TECH_LAYER_VALUE_BY_NAME(Spacing)
TECH_LAYER_VALUE_BY_NAME(DiagSpacing)
TECH_LAYER_VALUE_BY_NAME(Area)
TECH_LAYER_VALUE_BY_NAME(HoleArea)

#undef TECH_LAYER_VALUE
#undef TECH_LAYER_VALUE_BY_NAME

const char* techFile::getLayerDirAsStr(short layer) const
{
    if (!inRange(layer))
        return "NONE";
    switch (m_layers[layer].m_dir) {
    case HORIZONTAL:
        return "HORIZONTAL";
    case VERTICAL:
        return "VERTICAL";
    // A direction other than the two above reads as NONE, the same text that a layer out of range
    // gets.
    default:
        return "NONE";
    }
}

// The three values are replaced together, so a caller that wants to change one has to pass the
// other two again.
void techFile::setLayerEolSpacing(short layer, int space, int width, int within)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    l.m_eolSpace = space;
    l.m_eolWidth = width;
    l.m_eolWithin = within;
}

int techFile::getLayerEolSpace(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_eolSpace : 0;
}

int techFile::getLayerEolWidth(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_eolWidth : 0;
}

int techFile::getLayerEolWithin(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_eolWithin : 0;
}

// Replaces the whole table or leaves the old one untouched, and answers which of the two happened.
// Spaces are grouped by width: with 2 lengths and 3 widths there must be 6 of them, the first two
// for the first width.
bool techFile::setLayerSpacingTable(short layer, const std::vector<int>& lengths,
                                    const std::vector<int>& widths, const std::vector<int>& spaces)
{
    // The look-ups index spaces from the other two sizes and stop at the first step that fits, so
    // both the count and the ascending order must hold. Equal neighbouring steps pass. Three empty
    // vectors pass as well and leave the layer without a table.
    if (!inRange(layer) || spaces.size() != lengths.size() * widths.size() ||
        !std::is_sorted(lengths.begin(), lengths.end()) ||
        !std::is_sorted(widths.begin(), widths.end()))
        return false;
    Layer& l = m_layers[layer];
    l.m_tableLengths = lengths;
    l.m_tableWidths = widths;
    l.m_tableSpaces = spaces;
    return true;
}

// Afterwards getLayerTableSpacing answers the layer's plain spacing again.
void techFile::clearLayerSpacingTable(short layer)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    l.m_tableLengths.clear();
    l.m_tableWidths.clear();
    l.m_tableSpaces.clear();
}

int techFile::getLayerSpacingTableNumLengths(short layer) const
{
    return inRange(layer) ? int(m_layers[layer].m_tableLengths.size()) : 0;
}

int techFile::getLayerSpacingTableNumWidths(short layer) const
{
    return inRange(layer) ? int(m_layers[layer].m_tableWidths.size()) : 0;
}

int techFile::getLayerSpacingTableLength(short layer, int i) const
{
    if (!inRange(layer) || i < 0 || size_t(i) >= m_layers[layer].m_tableLengths.size())
        return 0;
    return m_layers[layer].m_tableLengths[size_t(i)];
}

int techFile::getLayerSpacingTableWidth(short layer, int i) const
{
    if (!inRange(layer) || i < 0 || size_t(i) >= m_layers[layer].m_tableWidths.size())
        return 0;
    return m_layers[layer].m_tableWidths[size_t(i)];
}

// Takes the position in the table, width first, not a measured width or length;
// getLayerTableSpacing is the one that takes measures.
int techFile::getLayerSpacingTableSpace(short layer, int w, int l) const
{
    if (!inRange(layer))
        return 0;
    const Layer& r = m_layers[layer];
    int nw = int(r.m_tableWidths.size()), nl = int(r.m_tableLengths.size());
    if (w < 0 || w >= nw || l < 0 || l >= nl)
        return 0;
    // Rows are widths and columns are lengths, so a row is nl entries long: w = 2 and l = 1 with 2
    // lengths reads entry 2 * 2 + 1 = 5. This stays inside the vector because setLayerSpacingTable
    // insists on nw * nl spaces.
    return r.m_tableSpaces[size_t(w * nl + l)];
}

namespace {

// Index i covers values above steps[i] up to and including steps[i + 1]; the
// first step is never compared and the last index takes everything above.
size_t tableIndex(const std::vector<int32_t>& steps, int value)
{
    // With steps 0, 100, 200 a value of 100 gives index 0, 150 gives 1 and 500 runs out of the
    // loop to 2. A value below the first step also gives 0.
    for (size_t i = 0; i + 1 < steps.size(); ++i)
        if (value <= steps[i + 1])
            return i;
    // The caller must not pass an empty list: size() - 1 would wrap round to a huge index.
    return steps.size() - 1;
}

} // namespace

int techFile::getLayerTableSpacing(short layer, int width, int length) const
{
    if (!inRange(layer))
        return 0;
    const Layer& l = m_layers[layer];
    // A table needs both axes. This test also keeps empty lists away from tableIndex.
    if (l.m_tableLengths.empty() || l.m_tableWidths.empty())
        return l.m_spacing;
    size_t row = tableIndex(l.m_tableWidths, width);
    size_t column = tableIndex(l.m_tableLengths, length);
    // With widths 0, 100, 200 and lengths 0, 300, a width of 150 and a length of 400 give row 1
    // and column 1, so entry 1 * 2 + 1 = 3 is the answer.
    return l.m_tableSpaces[row * l.m_tableLengths.size() + column];
}

namespace {

// Appends without looking for an earlier rule on the same layer, so a list can hold several rules
// for one pair.
void addRule(std::vector<techRule>& rules, short other, int value, bool mirrored, int kind)
{
    rules.push_back(techRule{value, other, mirrored, kind});
}

// The earliest rule added for the other layer decides. An answer of 0 can mean either that no rule
// exists or that its value is 0.
int ruleValue(const std::vector<techRule>& rules, short other)
{
    for (const techRule& r : rules)
        if (r.layer == other)
            return r.value;
    return 0;
}

} // namespace

// The four two-layer rule families differ only in their list and kind.
#define TECH_TWO_LAYER_RULE(setName, getName, listName, field, kind)                               \
    void techFile::setName(short a, short b, int value, bool mirrored)                             \
    {                                                                                              \
        if (inRange(a) && inRange(b))                                                              \
            addRule(m_layers[a].field, b, value, mirrored, kind);                                  \
    }                                                                                              \
    int techFile::getName(short a, short b) const                                                  \
    {                                                                                              \
        return inRange(a) && inRange(b) ? ruleValue(m_layers[a].field, b) : 0;                     \
    }                                                                                              \
    int techFile::getName(const char* nameA, const char* purposeA, const char* nameB,             \
                          const char* purposeB)                                                    \
    {                                                                                              \
        short a = getLayerNum(nameA, purposeA, true);                                              \
        short b = getLayerNum(nameB, purposeB, true);                                              \
        return getName(a, b);                                                                      \
    }                                                                                              \
    std::vector<techRule> techFile::listName(short layer) const                                    \
    {                                                                                              \
        return inRange(layer) ? m_layers[layer].field : std::vector<techRule>();                   \
    }

// A rule is kept on the first layer only and names the second. After set2LayerSpacing(3, 5, 40,
// false) the pair (3, 5) answers 40, while (5, 3) answers 0 unless it has a rule of its own; the
// mirrored flag is stored with the rule and does not alter the look-up. The by-name getters look
// up both layers before answering, so two unknown names give two warnings. The list functions
// return copies, and changing those does not change the layer.
TECH_TWO_LAYER_RULE(set2LayerSpacing, get2LayerSpacing, layerSpacingRules, m_spacingRules, 1)
TECH_TWO_LAYER_RULE(setLayerEnc, getLayerEnc, enclosureRules, m_enclosureRules, 2)
TECH_TWO_LAYER_RULE(setLayerExt, getLayerExt, extensionRules, m_extensionRules, 3)
TECH_TWO_LAYER_RULE(setLayerOvlp, getLayerOvlp, overlapRules, m_overlapRules, 4)

#undef TECH_TWO_LAYER_RULE

// Extension rules and the system layers' lists are left alone.
void techFile::clearTwoLayerRules()
{
    db::warn("Clearing two layer rules\n");
    for (int i = 0; i <= lastUserLayer; ++i) {
        m_layers[i].m_spacingRules.clear();
        m_layers[i].m_enclosureRules.clear();
        m_layers[i].m_overlapRules.clear();
    }
}

// The slot order is the physical stacking order, with cut layers between
// routing layers.
short techFile::getLayerUp(short layer) const
{
    if (!inRange(layer))
        return -1;
    auto firstAbove = [this](int from, lyrType type) -> int {
        for (int s = from; s <= lastUserLayer; ++s)
            if (m_layers[s].m_function == type)
                return s;
        return -1;
    };
    switch (m_layers[layer].m_function) {
    case ROUTING: {
        if (layer >= lastUserLayer)
            return -1;
        int cut = firstAbove(layer + 1, CUT);
        return cut < 0 ? -1 : short(firstAbove(cut + 1, ROUTING));
    }
    case CUT:
        // The scan can begin at the layer itself, since a cut does not match ROUTING. System slots
        // have no user slot above them and answer -1.
        return layer < firstSystemLayer ? short(firstAbove(layer, ROUTING)) : -1;
    default:
        return -1;
    }
}

// The mirror image of getLayerUp: with routing, cut, routing in slots 0 to 2, slot 2 finds the cut
// in 1 and answers 0.
short techFile::getLayerDown(short layer) const
{
    if (!inRange(layer))
        return -1;
    auto firstBelow = [this](int from, int lowest, lyrType type) -> int {
        for (int s = from; s >= lowest; --s)
            if (m_layers[s].m_function == type)
                return s;
        return -1;
    };
    switch (m_layers[layer].m_function) {
    case ROUTING: {
        if (layer == 0)
            return -1;
        // The search for a cut stops at slot 1, because a cut in slot 0 has no slot below it to
        // hold a routing layer.
        int cut = firstBelow(layer - 1, 1, CUT);
        return cut < 0 ? -1 : short(firstBelow(cut - 1, 0, ROUTING));
    }
    case CUT:
        return short(firstBelow(layer, 0, ROUTING));
    default:
        return -1;
    }
}

namespace {

// Packs the three numbers into 48 bits, 16 for each. The casts through uint16_t keep a negative
// number from spreading its sign over the other fields: layers 1 and 3 with via -1 give
// 0x0001FFFF0003.
uint64_t connKey(const connectLayer& c)
{
    return uint64_t(uint16_t(c.layer1)) << 32 | uint64_t(uint16_t(c.via)) << 16 | uint16_t(c.layer2);
}

} // namespace

// Answers the entry already stored for these layers, or appends a copy of c. The reference points
// into the vector, so it lasts only until entries are next added or removed.
connectLayer& techFile::addConnLayer(connectLayer& c)
{
    auto found = m_connIndex.end();
    // m_connIndexed is the number of entries the index was made for; a different vector size means
    // that the index has to be made again before it is used.
    if (m_connIndexed == m_connLayers.size()) {
        found = m_connIndex.find(connKey(c));
        // An entry changed through getConnLayer: the index is made again.
        if (found != m_connIndex.end() && !(m_connLayers[found->second] == c))
            m_connIndexed = SIZE_MAX;
    }
    if (m_connIndexed != m_connLayers.size()) {
        m_connIndex.clear();
        // emplace keeps the first position for a repeated key, so the earliest of equal entries is
        // the one found.
        for (size_t i = 0; i < m_connLayers.size(); ++i)
            m_connIndex.emplace(connKey(m_connLayers[i]), i);
        m_connIndexed = m_connLayers.size();
        found = m_connIndex.find(connKey(c));
    }
    if (found != m_connIndex.end())
        return m_connLayers[found->second];
    m_connLayers.push_back(c);
    m_connIndex.emplace(connKey(c), m_connLayers.size() - 1);
    m_connIndexed = m_connLayers.size();
    return m_connLayers.back();
}

// Counts layers per entry, not distinct layers: one entry with a via and one without give 3 + 2 =
// 5.
int techFile::getTotalConnLayers() const
{
    int total = 0;
    for (const connectLayer& c : m_connLayers)
        total += c.via >= 0 ? 3 : 2;
    return total;
}

// Gives direct access to the stored entry, or null for an index outside the list. The pointer has
// the same short life as the reference from addConnLayer.
connectLayer* techFile::getConnLayer(int i)
{
    if (i < 0 || size_t(i) >= m_connLayers.size())
        return nullptr;
    return &m_connLayers[size_t(i)];
}

} // namespace cdb
