/*
 * Sets up and edits a fixed table of layer slots, in which user slots start as undefined
 * placeholders and system slots are defined from the start. The constructor first builds the
 * styles, then the layers that copy from them, then the packet and purpose tables. Layers are
 * found by name and purpose or by stream numbers, and creating one defines a matching or free user
 * slot. A separate order table maps positions to slot numbers, with -1 for an empty position.
 * Deleting a layer closes the gap by moving its upper neighbours down, so the numbers held in
 * rules, connections, the order table and the library have to be changed in the same call.
 */
#include "db_Techfile.h"

#include <QBrush>
#include <QPen>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db_Library.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_random.h"

namespace cdb {

// Shared by all technologies and set again by each constructor. 4 bytes of 8 bits make one row of
// 32 bits, and 32 such rows fill the 128 bytes of a stipple.
int techFile::m_Y_STIPPLE_BITS = 32;
int techFile::m_X_STIPPLE_BYTES = 4;

namespace {

const char* const s_unknown = "unknown";

// Names of the system layers 4055 to 4095 in slot order.
const char* const s_systemNames[techFile::numLayers - techFile::numUserLayers] = {
    "y0",       "y1",       "y2",       "y3",       "y4",       "y5",       "y6",
    "y7",       "y8",       "y9",       "hilite",   "coupling", "group",    "annotate",
    "annotate", "annotate", "annotate", "annotate", "annotate", "annotate", "annotate",
    "annotate", "annotate", "mpp",      "boundary", "region",   "row",      "marker",
    "device",   "wire",     "pin",      "text",     "fliteline", "select",  "mingrid",
    "majgrid",  "axes",     "cursor",   "viaInst",  "instance", "backgnd"};

// Indexed directly by the lyrType value, so the order here has to follow the enumerators from CUT
// to IMPLANT.
const char* const s_layerTypeNames[] = {"CUT",     "MASTERSLICE", "ROUTING", "BLOCKAGE",
                                        "PIN",     "OVERLAP",     "WELL",    "DIFFUSION",
                                        "POLY",    "IMPLANT"};

struct purposeEntry {
    unsigned short number;
    const char* name;
};

// The numbers have a gap: 241 to 250 have no name in this list.
const purposeEntry s_purposes[] = {
    {200, "Unroute"},      {201, "Row"},        {202, "Group"},      {203, "CannotOccupy"},
    {204, "Canplace"},     {205, "hardFence"},  {206, "softFence"},  {207, "y0"},
    {208, "y1"},           {209, "y2"},         {210, "Y3"},         {211, "y4"},
    {212, "y5"},           {213, "y6"},         {214, "y7"},         {215, "y8"},
    {216, "y9"},           {217, "designFlow"}, {218, "stretch"},    {219, "edgeLayer"},
    {220, "changedLayer"}, {221, "unset"},      {222, "unknown"},    {223, "spike"},
    {224, "hiz"},          {225, "resist"},     {226, "drive"},      {227, "supply"},
    {228, "wire"},         {229, "pin"},        {230, "text"},       {231, "device"},
    {232, "border"},       {233, "snap"},       {234, "align"},      {235, "prBoundary"},
    {236, "instance"},     {237, "annotate"},   {238, "marker"},     {239, "select"},
    {240, "substrate"},    {251, "grid"},       {252, "axis"},       {253, "hilite"},
    {254, "background"}};

// The copy is made first: src may be the very string being replaced.
void replaceString(char*& dst, const char* src)
{
    // dst has to hold null or a string made with new[], since it is released with delete[].
    char* copy = dbStrdup(src);
    delete[] dst;
    dst = copy;
}

} // namespace

techFile::techFile()
    : m_purposes(new purposeTable), m_nameNumbers(new nameTable), m_packets(new packetTable)
{
    m_Y_STIPPLE_BITS = 32;
    m_X_STIPPLE_BYTES = 4;
    m_lineBuffer = new char[65536];
    // The buffer has to be a proper string from the start, because getSize measures it with
    // strlen.
    m_lineBuffer[0] = '\0';
    // Stipples come before layers: setupDefaultLayers looks up two of them by name and would leave
    // the user layers hollow if the list were still empty.
    setupDefaultStipples();
    setupDefaultLineStyles();
    setupDefaultLayers();
    static const char* const packetColours[] = {"pink", "lime",   "cyan", "yellow", "white",
                                                "silver", "red", "tan",  "green"};
    static const char* const packetNames[] = {"annotate1", "annotate2", "annotate3",
                                              "annotate4", "annotate5", "annotate6",
                                              "annotate7", "annotate8", "annotate9"};
    // A packet holds bare pointers and does not own its strings. Literals suit it because they
    // last as long as the program.
    insertPacketTable("defaultPacket", {"defaultPacket", "solid", "orange", "orange"});
    insertPacketTable("annotate", {"annotate", "solid", "orange", "orange"});
    for (int i = 0; i < 9; ++i)
        insertPacketTable(packetNames[i],
                          {packetNames[i], "solid", packetColours[i], packetColours[i]});
    for (const purposeEntry& p : s_purposes)
        m_purposes->Insert(p.number, p.name);
}

techFile::~techFile()
{
    releaseStyleLists();
    delete[] m_lineBuffer;
    // The library is let go of, not deleted, as the technology does not own it.
    m_lib = nullptr;
    // The layer records, the device map and the connect layers die with the
    // object; the tables hold only literals and caller strings.
    delete m_packets;
    delete m_nameNumbers;
    delete m_purposes;
}

// User layers draw their default colours from a generator of their own, so
// that building a technology does not reseed the process-wide rand().
void techFile::setupDefaultLayers()
{
    kivrandom random = kivClockSeededRandom();
    for (int i = 0; i < numLayers; ++i) {
        Layer& l = m_layers[i];
        m_order[i] = -1;
        bool user = i <= lastUserLayer;
        if (user) {
            // Scales the draw to the range 0 to 1 and then to 32 bits; the low 24 bits supply the
            // three colour parts.
            double draw = double(random.UniformRandom()) / double(kivrandom::MaxOutput);
            uint32_t v = uint32_t(draw * 4294967295.0);
            int r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
            // Lifts dark parts so that the default colours stay bright: red and green end up in
            // 128 to 255 and blue in 80 to 255. For v = 0x00406450 the parts 64, 100 and 80 become
            // 192, 228 and 80.
            if (r <= 127)
                r += 128;
            if (g <= 127)
                g += 128;
            if (b <= 79)
                b += 128;
            l.m_colour = QColor(r, g, b, 128);
            // Neighbouring slots alternate between the two patterns. Each layer takes its own copy
            // of the name and the bytes, because layers release and replace them separately from
            // the shared list.
            if (stipple* s = getStipple(i % 2 == 0 ? "zagr2" : "zagl2")) {
                l.m_fillType = s->fill;
                replaceString(l.m_stippleName, s->name);
                l.m_stipple = new unsigned char[stippleBytes];
                std::memcpy(l.m_stipple, s->pattern, stippleBytes);
            } else {
                l.m_fillType = HOLLOW;
            }
        }
        replaceString(l.m_purpose, "drawing");
        replaceString(l.m_lineStyleName, nullptr);
        l.m_penStyle = 1;
        l.m_function = NONE;
        l.m_defined = false;
        l.m_valid = true;
        l.m_lineWidth = 0;
        l.m_number = int16_t(i);
        l.m_gdsLayer = 0;
        l.m_gdsDatatype = 0;
        l.m_visible = l.m_selectable = true;
        if (!user) {
            // Slot 4055 takes entry 0 of the names and slot 4095 takes entry 40.
            replaceString(l.m_name, s_systemNames[i - numUserLayers]);
            // Ten system slots share the name annotate, so the purpose has to tell them apart for
            // findLayerSlot. Slot 4068 keeps "drawing", 4069 becomes "drawing1" and 4077 becomes
            // "drawing9".
            if (i >= 4069 && i <= 4077) {
                char purpose[16];
                std::snprintf(purpose, sizeof purpose, "drawing%d", i - 4068);
                replaceString(l.m_purpose, purpose);
            }
            l.m_defined = true;
            l.m_order = i;
            setupSystemLayerDisplay(short(i));
            // A system layer takes the position equal to its slot number at once, while user
            // positions stay at -1 until a layer is created or placed there.
            m_order[i] = int16_t(i);
        } else {
            char name[16];
            std::snprintf(name, sizeof name, "L%d", i);
            replaceString(l.m_name, name);
        }
        // Done last, when the colour, fill, pen style and line width of the slot are settled.
        buildPenAndBrush(l);
    }
}

Layer& techFile::layerTable(short layer)
{
    // A reference has no value for "none", so a bad number throws here where the other accessors
    // answer a default.
    if (!inRange(layer))
        kivThrow("Layer number out of range", "db_Techfile", __LINE__);
    return m_layers[layer];
}

void techFile::setLayerTable(short layer, const Layer& from)
{
    if (!inRange(layer))
        return;
    m_layers[layer] = from;
    layerNamesChanged(layer);
}

// Layer containers point at the technology's name strings; a renamed slot
// hands them its new strings before the old ones are gone from their view.
void techFile::layerNamesChanged(short layer)
{
    if (m_lib)
        m_lib->refreshLayerNames(layer);
}

void techFile::setCurrentLayer(short layer)
{
    if (inRange(layer))
        m_currentLayer = layer;
}

// An undefined slot does have a placeholder name, but it is shown only with force: an unused slot
// 7 answers "unknown", or "L7" with force. The string belongs to the layer and is released when
// the layer is renamed, so callers should not keep the pointer.
const char* techFile::getLayerName(short layer, bool force) const
{
    if (!inRange(layer) || (!m_layers[layer].m_defined && !force))
        return s_unknown;
    return m_layers[layer].m_name;
}

const char* techFile::getLayerPurpose(short layer, bool force) const
{
    if (!inRange(layer) || (!m_layers[layer].m_defined && !force))
        return s_unknown;
    return m_layers[layer].m_purpose;
}

// Both answers are owned copies, so the caller always releases with delete[].
char* techFile::getLayerPurposePair(short layer) const
{
    if (!inRange(layer))
        return dbStrdup(s_unknown);
    const Layer& l = m_layers[layer];
    const char* name = l.m_name ? l.m_name : "";
    const char* purpose = l.m_purpose ? l.m_purpose : "";
    // The 2 covers the space and the closing zero: "metal1" and "drawing" need 6 + 7 + 2 = 15
    // bytes.
    size_t n = std::strlen(name) + std::strlen(purpose) + 2;
    char* text = new char[n];
    std::snprintf(text, n, "%s %s", name, purpose);
    return text;
}

void techFile::setLayerName(short layer, const char* name)
{
    if (!inRange(layer))
        return;
    replaceString(m_layers[layer].m_name, name);
    layerNamesChanged(layer);
}

void techFile::setLayerPurpose(short layer, const char* purpose)
{
    if (!inRange(layer))
        return;
    replaceString(m_layers[layer].m_purpose, purpose);
    layerNamesChanged(layer);
}

// Undefined user slots are found under their default names; system slots
// only while defined (which they always are).
short techFile::findLayerSlot(const char* name, const char* purpose) const
{
    for (int i = 0; i <= lastUserLayer; ++i) {
        const Layer& l = m_layers[i];
        if (kivStrcmp(l.m_name, name) == 0 && kivStrcmp(l.m_purpose, purpose) == 0)
            return short(i);
    }
    for (int i = firstSystemLayer; i < numLayers; ++i) {
        const Layer& l = m_layers[i];
        if (l.m_defined && kivStrcmp(l.m_name, name) == 0 && kivStrcmp(l.m_purpose, purpose) == 0)
            return short(i);
    }
    return -1;
}

short techFile::getLayerNum(const char* name, const char* purpose, bool warn)
{
    short s = findLayerSlot(name, purpose);
    // The warning changes nothing in the result, which stays -1. Null arguments are printed as
    // empty text because %s must not be given a null pointer.
    if (s < 0 && warn)
        db::warn("Layer %s purpose %s not defined in techfile.\n", name ? name : "",
                 purpose ? purpose : "");
    return s;
}

// Takes the lowest undefined slot, so gaps between defined layers are filled first. A full table
// ends in an exception rather than a return value, and callers do not test for -1.
short techFile::getNextFreeSlot()
{
    for (int i = 0; i <= lastUserLayer; ++i)
        if (!m_layers[i].m_defined)
            return short(i);
    db::error("Attempting to define more than %d layers\n", numUserLayers);
    kivThrow("No more layers are available in the techfile", "db_Techfile", 682);
}

bool techFile::orderHolds(short layer) const
{
    // Every position has to be searched, since setLayerOrderPosition can put a layer at a position
    // other than its slot number.
    return std::find(m_order, m_order + numLayers, layer) != m_order + numLayers;
}

short techFile::createLayer(const char* name, const char* purpose, bool info)
{
    if (!name || !purpose) {
        db::warn("Invalid layer name (%s) or purpose (%s)!\n", name ? name : "NULL",
                 purpose ? purpose : "NULL");
        return -1;
    }
    // An existing pair is reused, so creating the same layer twice gives the same number. A
    // placeholder pair such as "L7" and "drawing" matches its own slot and is defined there
    // instead of in the next free one.
    short s = findLayerSlot(name, purpose);
    if (s < 0) {
        if (info)
            db::info("Creating layer %s purpose %s\n", name, purpose);
        s = getNextFreeSlot();
        replaceString(m_layers[s].m_name, name);
        replaceString(m_layers[s].m_purpose, purpose);
        layerNamesChanged(s);
    }
    // A layer that already has a position keeps it; otherwise it starts at the position equal to
    // its slot number.
    if (!orderHolds(s))
        m_order[s] = s;
    m_layers[s].m_defined = true;
    return s;
}

void techFile::setLayerGdsLayer(short layer, short gds)
{
    if (inRange(layer))
        m_layers[layer].m_gdsLayer = gds;
}

void techFile::setLayerDataType(short layer, short datatype)
{
    if (inRange(layer))
        m_layers[layer].m_gdsDatatype = datatype;
}

short techFile::getLayerGdsLayer(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_gdsLayer : 0;
}

short techFile::getLayerDataType(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_gdsDatatype : 0;
}

void techFile::addLayerGDSPair(short layer, const std::pair<short, short>& p)
{
    addLayerGDSPair(layer, p.first, p.second);
}

// Adds a further stream pair and keeps the list free of repeats, in the order of arrival. It
// leaves m_gdsLayer and m_gdsDatatype alone, and those are what the look-up by stream numbers
// compares.
void techFile::addLayerGDSPair(short layer, short gds, short datatype)
{
    if (!inRange(layer))
        return;
    auto& pairs = m_layers[layer].m_gdsPairs;
    std::pair<int16_t, int16_t> p(gds, datatype);
    if (std::find(pairs.begin(), pairs.end(), p) == pairs.end())
        pairs.push_back(p);
}

// Hands out the live list, or null out of range. Pairs that a caller adds through the pointer
// bypass the check for repeats.
std::vector<std::pair<int16_t, int16_t>>* techFile::getLayerGDSPair(short layer)
{
    return inRange(layer) ? &m_layers[layer].m_gdsPairs : nullptr;
}

void techFile::clearLayerGDSPairs(short layer)
{
    if (inRange(layer))
        m_layers[layer].m_gdsPairs.clear();
}

// Looks for a defined user layer with exactly these main numbers. Without create the search ends
// there with -1; with create it goes on to the system layers and finally makes a new layer.
short techFile::getLayerNum(short gds, short datatype, bool create, bool warn)
{
    for (int i = 0; i <= lastUserLayer; ++i) {
        const Layer& l = m_layers[i];
        if (l.m_defined && l.m_gdsLayer == gds && l.m_gdsDatatype == datatype)
            return short(i);
    }
    if (!create)
        return -1;
    for (int i = firstSystemLayer; i < numLayers; ++i) {
        const Layer& l = m_layers[i];
        // System layers start with stream numbers 0 and 0. Without the test for 0, a request for
        // layer 0 datatype 0 would land on the first system slot instead of making a user layer.
        if (l.m_defined && l.m_gdsLayer != 0 && l.m_gdsLayer == gds && l.m_gdsDatatype == datatype)
            return short(i);
    }
    if (warn)
        db::warn("Layer %d datatype %d not defined in techfile, creating...\n", gds, datatype);
    // 12 characters are enough for a short, whose longest text is "-32768" plus the closing zero.
    char name[12], purpose[12];
    std::snprintf(name, sizeof name, "%d", gds);
    std::snprintf(purpose, sizeof purpose, "%d", datatype);
    // The numbers serve as name and purpose, so stream layer 31 datatype 0 becomes "31" with "0".
    // If a layer of that name exists already, it is the one returned and it takes over these
    // stream numbers. The warn flag also turns on the message about the creation.
    short s = createLayer(name, purpose, warn);
    if (inRange(s)) {
        Layer& l = m_layers[s];
        l.m_gdsLayer = gds;
        l.m_gdsDatatype = datatype;
        addLayerGDSPair(s, gds, datatype);
        l.m_visible = l.m_selectable = true;
    }
    return s;
}

// Slot `to` takes over the layer held in slot `from`. Besides what the record
// assignment copies, the layer's own stream pairs and two-layer rules travel
// with it, so that no rule or stream mapping stays behind on the slot of
// another layer.
void techFile::receiveLayer(short to, short from)
{
    Layer& t = m_layers[to];
    const Layer& f = m_layers[from];
    t = f;
    // This depends on the record assignment leaving the pen, brush and stipple pointers of t as
    // they were. If it copied them, the deletes here would release objects that still belong to f.
    delete t.m_pen;
    t.m_pen = f.m_pen ? new QPen(*f.m_pen) : nullptr;
    delete t.m_brush;
    t.m_brush = f.m_brush ? new QBrush(*f.m_brush) : nullptr;
    if (f.m_stipple) {
        if (!t.m_stipple)
            t.m_stipple = new unsigned char[stippleBytes];
        std::memcpy(t.m_stipple, f.m_stipple, stippleBytes);
    } else {
        delete[] t.m_stipple;
        t.m_stipple = nullptr;
    }
    t.m_gdsPairs = f.m_gdsPairs;
    t.m_spacingRules = f.m_spacingRules;
    t.m_enclosureRules = f.m_enclosureRules;
    t.m_extensionRules = f.m_extensionRules;
    t.m_overlapRules = f.m_overlapRules;
    // deleteLayer always passes neighbouring slots, so one less than the source's number is the
    // number of the receiving slot.
    t.m_number = int16_t(f.m_number - 1);
}

// Deleting a layer shifts the defined layers above it down by one slot, up to
// the first free slot, and renumbers every holder of those numbers: the
// two-layer rules, the connectivity entries and the order table here, and the
// library's layer users through the library. A layer that is undefined has
// nothing to delete; a layer that the library still uses is refused, since
// its shapes would otherwise end up on the number of the layer above.
bool techFile::deleteLayer(short layer)
{
    if (layer < 0)
        return false;
    if (layer > lastUserLayer) {
        db::error("Can't delete a system layer!\n");
        return false;
    }
    // The slot may hold a placeholder name, but there is no layer in it and nothing is shifted.
    if (!m_layers[layer].m_defined)
        return false;
    if (m_lib && m_lib->layerInUse(layer)) {
        db::error("Layer %s purpose %s is in use and can't be deleted!\n", m_layers[layer].m_name,
                  m_layers[layer].m_purpose);
        return false;
    }
    // The layers above shift down up to the first free slot, which receives
    // the free record above it; with every slot above defined, the last user
    // slot is the one freed.
    short freed = lastUserLayer;
    int last = lastUserLayer - 1;
    // Say slots 0 to 5 are defined, 6 is free and 2 is deleted: k stops at 6, so freed and last
    // are both 5. Slots 2 to 5 then take over 3 to 6, and slot 5 ends up with the free record. If
    // layer is the last user slot itself, neither this loop nor the copying one runs and the slot
    // is just reset.
    for (int k = layer + 1; k <= lastUserLayer; ++k) {
        if (!m_layers[k].m_defined) {
            freed = short(k - 1);
            last = k - 1;
            break;
        }
    }
    // Has to run upwards: each slot is read by its lower neighbour before it is overwritten
    // itself.
    for (int s = layer; s <= last; ++s)
        receiveLayer(short(s), short(s + 1));
    // The freed slot still holds a copy of what was moved down, or the free record under the name
    // of another slot. Its name, numbers, flags, pairs and rules are therefore put back to those
    // of an unused slot.
    Layer& f = m_layers[freed];
    char name[16];
    std::snprintf(name, sizeof name, "L%d", int(freed));
    replaceString(f.m_name, name);
    delete f.m_pen;
    f.m_pen = new QPen(f.m_colour, f.m_lineWidth, Qt::PenStyle(f.m_penStyle));
    delete f.m_brush;
    f.m_brush = new QBrush(f.m_colour, f.m_fillType == SOLID ? Qt::SolidPattern : Qt::NoBrush);
    f.m_number = freed;
    f.m_gdsLayer = 0;
    f.m_gdsDatatype = 0;
    replaceString(f.m_purpose, "drawing");
    f.m_visible = f.m_selectable = true;
    f.m_defined = false;
    delete[] f.m_stipple;
    f.m_stipple = nullptr;
    f.m_gdsPairs.clear();
    f.m_spacingRules.clear();
    f.m_enclosureRules.clear();
    f.m_extensionRules.clear();
    f.m_overlapRules.clear();

    // Only the layers that moved change their numbers: those above the
    // first free slot stay where they are.
    const int lastMoved = last + 1;
    // Continuing the example with 2 deleted and lastMoved 6: 2 becomes -1, 3 becomes 2, 6 becomes
    // 5, and 7 stays. A value of -1, as for a missing via, is below layer and stays too.
    auto renumber = [layer, lastMoved](int16_t& x) {
        if (x == layer)
            x = -1;
        else if (x > layer && x <= lastMoved)
            --x;
    };
    // System layers are covered as well, since their rules can name user layers.
    for (Layer& l : m_layers) {
        for (auto* rules : {&l.m_spacingRules, &l.m_enclosureRules, &l.m_extensionRules,
                            &l.m_overlapRules}) {
            // Rules on the deleted layer have to go before the renumbering. Afterwards the layer
            // from the slot above carries that number, and its rules would be removed by mistake.
            rules->erase(std::remove_if(rules->begin(), rules->end(),
                                        [layer](const techRule& r) { return r.layer == layer; }),
                         rules->end());
            for (techRule& r : *rules)
                renumber(r.layer);
        }
    }
    // A connection is dropped when any of its three layers is the deleted one. An entry without a
    // via is not caught by the third test, as layer is not negative here.
    m_connLayers.erase(std::remove_if(m_connLayers.begin(), m_connLayers.end(),
                                      [layer](const connectLayer& c) {
                                          return c.layer1 == layer || c.layer2 == layer ||
                                                 c.via == layer;
                                      }),
                       m_connLayers.end());
    for (connectLayer& c : m_connLayers) {
        renumber(c.layer1);
        renumber(c.via);
        renumber(c.layer2);
    }
    // The deleted layer leaves an empty position, and the remaining layers keep their places in
    // the order under their new numbers.
    for (int16_t& position : m_order)
        renumber(position);
    if (m_currentLayer > layer && m_currentLayer <= lastMoved)
        --m_currentLayer;
    // The library gets the same bounds as the renumbering above, so its numbers and those of the
    // technology move by the same rule.
    if (m_lib)
        m_lib->renumberLayers(layer, short(last + 1));
    return true;
}

// A look-up that can change the table: a layer without a position is given the one equal to its
// slot number, which is why this method is not const.
unsigned short techFile::getLayerOrder(short layer)
{
    if (!inRange(layer))
        return 0;
    for (int p = 0; p < numLayers; ++p)
        if (m_order[p] == layer)
            return (unsigned short)p;
    m_order[layer] = layer;
    return (unsigned short)layer;
}

// An empty position answers -1, and a position past the end answers 0.
short techFile::getLayerByOrder(unsigned short position) const
{
    return position < numLayers ? m_order[position] : 0;
}

// Refuses a position held by another layer, so that layer has to be moved away first. Placing a
// layer where it already stands succeeds.
bool techFile::setLayerOrderPosition(short layer, unsigned short position)
{
    if (!inRange(layer) || position >= numLayers
        || (m_order[position] >= 0 && m_order[position] != layer))
        return false;
    // The old place is emptied before the new one is filled, so a layer stands at one position
    // only. Moving layer 3 from position 3 to 10 leaves -1 at 3.
    for (int16_t& p : m_order)
        if (p == layer)
            p = -1;
    m_order[position] = layer;
    m_layers[layer].m_order = position;
    return true;
}

void techFile::changeLayerOrder(short a, short b)
{
    if (a == b || !inRange(a) || !inRange(b))
        return;
    std::swap(m_order[a], m_order[b]);
    std::swap(m_layers[a].m_order, m_layers[b].m_order);
    if (m_lib)
        m_lib->reorderLayers(a, b);
}

void techFile::setMaskNum(short layer, int mask)
{
    if (inRange(layer))
        m_layers[layer].m_maskNum = mask;
}

int techFile::maskNum(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_maskNum : 0;
}

void techFile::setLayerType(short layer, lyrType type)
{
    if (inRange(layer))
        m_layers[layer].m_function = type;
}

lyrType techFile::getLayerType(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_function : NONE;
}

const char* techFile::getLayerTypeAsStr(short layer) const
{
    if (!inRange(layer))
        return "NONE";
    int t = m_layers[layer].m_function;
    // The range test guards the array index; values outside CUT to IMPLANT have no entry in the
    // names.
    return t >= CUT && t <= IMPLANT ? s_layerTypeNames[t] : "NONE";
}

// An estimate, not an exact total: each layer and stipple adds a flat 1024 bytes, while the rule
// lists and stream pairs are not measured.
int techFile::getSize() const
{
    auto len = [](const char* s) { return s ? int(std::strlen(s)) : 0; };
    int size = int(sizeof(techFile)) + len(m_lineBuffer);
    for (const Layer& l : m_layers)
        size += int(sizeof(Layer)) + len(l.m_name) + len(l.m_purpose) + len(l.m_stippleName) +
                len(l.m_lineStyleName) + 1024;
    for (stipple* s = m_stipples; s; s = s->next)
        size += 40 + 1024;
    for (lineStyle* ls = m_lineStyles; ls; ls = ls->next)
        size += 64 + len(ls->name);
    return size;
}

const char* techFile::getPurposeName(unsigned short number) const
{
    // Starts as null so that the result is defined even if the look-up does not set it.
    const char* name = nullptr;
    m_purposes->Lookup(number, name);
    return name;
}

} // namespace cdb
