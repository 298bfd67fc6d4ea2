/*
 * Manages the lifetime, assignment and reset of a layer record that holds its strings, stipple
 * bits, pen and brush through raw pointers. Assignment and clear pass the four strings through one
 * helper that swaps in a fresh duplicate, and the destructor frees whatever is held at the end.
 * Both list the fields by hand, so a field added to the class keeps its old value in either until
 * it is added there too.
 */
#include "db_Layer.h"

#include <QBrush>
#include <QPen>

#include "db_Names.h"

namespace cdb {

namespace {

// The copy is made first: src may be the very string being replaced.
void replaceLayerString(char*& dst, const char* src)
{
    // Clearing passes a null src, so dbStrdup has to accept null.
    char* copy = dbStrdup(src);
    delete[] dst;
    dst = copy;
}

} // namespace

Layer::Layer() = default;

Layer::~Layer()
{
    delete[] m_name;
    delete[] m_purpose;
    delete[] m_stippleName;
    delete[] m_lineStyleName;
    // The header only forward-declares QPen and QBrush; the includes above complete the types,
    // which delete needs to run their destructors.
    delete m_pen;
    delete m_brush;
    delete[] m_stipple;
}

// Strings are duplicated, but the stipple, pen and brush pointers are not taken over: with the
// same address in two records, both destructors would delete it.
Layer& Layer::operator=(const Layer& from)
{
    if (this == &from)
        return *this;
    m_number = from.m_number;
    replaceLayerString(m_name, from.m_name);
    replaceLayerString(m_purpose, from.m_purpose);
    m_gdsLayer = from.m_gdsLayer;
    m_gdsDatatype = from.m_gdsDatatype;
    m_colour = from.m_colour;
    m_fillType = from.m_fillType;
    m_penStyle = from.m_penStyle;
    m_dashes = from.m_dashes;
    m_function = from.m_function;
    m_lineWidth = from.m_lineWidth;
    m_visible = from.m_visible;
    m_selectable = from.m_selectable;
    m_defined = from.m_defined;
    m_spare = from.m_spare;
    m_valid = from.m_valid;
    // Only the name comes across; m_stipple still holds the target's earlier bits afterwards.
    replaceLayerString(m_stippleName, from.m_stippleName);
    replaceLayerString(m_lineStyleName, from.m_lineStyleName);
    m_width = from.m_width;
    m_diagWidth = from.m_diagWidth;
    m_wrongWayWidth = from.m_wrongWayWidth;
    m_spacing = from.m_spacing;
    m_diagSpacing = from.m_diagSpacing;
    m_area = from.m_area;
    m_holeArea = from.m_holeArea;
    m_eolSpace = from.m_eolSpace;
    m_eolWidth = from.m_eolWidth;
    m_eolWithin = from.m_eolWithin;
    m_tableLengths = from.m_tableLengths;
    m_tableWidths = from.m_tableWidths;
    m_tableSpaces = from.m_tableSpaces;
    m_pitch = from.m_pitch;
    m_offset = from.m_offset;
    m_dir = from.m_dir;
    m_resistance = from.m_resistance;
    m_areaCap = from.m_areaCap;
    m_edgeCap = from.m_edgeCap;
    m_order = from.m_order;
    m_maskNum = from.m_maskNum;
    m_dimFactor = from.m_dimFactor;
    m_height = from.m_height;
    m_thickness = from.m_thickness;
    m_epsilon = from.m_epsilon;
    return *this;
}

// The extra stream pairs and the two-layer rule lists survive a clear: the
// readers that reset a slot fill those lists themselves.
void Layer::clear()
{
    m_number = 0;
    replaceLayerString(m_name, nullptr);
    replaceLayerString(m_purpose, nullptr);
    replaceLayerString(m_stippleName, nullptr);
    replaceLayerString(m_lineStyleName, nullptr);
    m_gdsLayer = -1;
    m_gdsDatatype = 0;
    // A newly constructed record has an invalid QColor instead, so the two states differ in this
    // field.
    m_colour = QColor::fromRgb(QRgb(0x808080ffu));
    delete[] m_stipple;
    // Without the null, the destructor or a second clear would delete the same bits again; the pen
    // and brush below follow the same rule.
    m_stipple = nullptr;
    m_fillType = HOLLOW;
    m_penStyle = 1;
    m_dashes.clear();
    m_function = NONE;
    m_lineWidth = 0;
    m_visible = m_selectable = m_spare = true;
    m_defined = false;
    m_valid = true;
    m_width = m_diagWidth = 0;
    m_wrongWayWidth = -1;
    m_spacing = m_diagSpacing = 0;
    m_area = m_holeArea = 0;
    m_eolSpace = m_eolWidth = m_eolWithin = 0;
    m_tableLengths.clear();
    m_tableWidths.clear();
    m_tableSpaces.clear();
    m_pitch = m_offset = 0;
    m_dir = HORIZONTAL;
    m_resistance = m_areaCap = m_edgeCap = 0;
    m_order = m_maskNum = 0;
    delete m_pen;
    m_pen = nullptr;
    delete m_brush;
    m_brush = nullptr;
    // Matches the member initialiser in the header, as the other plain values here do; change both
    // together.
    m_dimFactor = 30;
    m_height = m_thickness = 0;
    m_epsilon = 0;
}

} // namespace cdb
