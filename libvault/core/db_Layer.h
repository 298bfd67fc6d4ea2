#pragma once

#include <QColor>
#include <QList>

#include <cstdint>
#include <utility>
#include <vector>

class QPen;
class QBrush;

// The function of a layer. The layer stepping of the technology and the
// routers rely on CUT and ROUTING.
enum lyrType : int32_t {
    CUT = 0,
    MASTERSLICE = 1,
    ROUTING = 2,
    BLOCKAGE = 3,
    PIN = 4,
    OVERLAP = 5,
    WELL = 6,
    DIFFUSION = 7,
    POLY = 8,
    IMPLANT = 9,
    NONE = 10
};

// Preferred routing direction of a layer.
enum db_RouteDir : int32_t { HORIZONTAL = 0, VERTICAL = 1, NODIR = 2 };

// How a layer's shapes are filled when drawn.
enum lyrFillType : int32_t { HOLLOW = 0, SOLID = 1, STIPPLE = 2, CROSSED = 3 };

namespace cdb {

// A rule between two layers, stored on the first of them. mirrored marks the
// copy that the technology reader stores on the second layer so that the rule
// is found from either side. kind: 1 spacing, 2 enclosure, 3 extension,
// 4 overlap.
struct techRule {
    int32_t value = 0;
    int16_t layer = 0;
    bool mirrored = false;
    int32_t kind = 0;
};

// One connectivity entry: two layers joined through a via layer, or directly
// when the via layer is negative.
struct connectLayer {
    int16_t layer1 = 0;
    int16_t via = -1;
    int16_t layer2 = 0;
    bool operator==(const connectLayer& o) const
    {
        return layer1 == o.layer1 && via == o.via && layer2 == o.layer2;
    }
};

// One slot of the technology's layer table: identity, stream numbers,
// function, display attributes and design rules. The record owns its strings,
// stipple bits, pen and brush. Records live in a fixed array inside the
// technology and are never copied by construction; assignment copies the
// attributes as the technology's layer shifting needs them (see operator=).
class Layer {
public:
    Layer();
    ~Layer();
    Layer(const Layer&) = delete;
    // Copies everything but the extra stream pairs, the stipple bits, the pen,
    // the brush and the four two-layer rule lists, which stay the target's.
    Layer& operator=(const Layer& from);

    // Back to the state of an unused slot (see the .cpp for what stays).
    void clear();

    int16_t m_number = 0;
    char* m_name = nullptr;
    char* m_purpose = nullptr;
    int16_t m_gdsLayer = -1;
    int16_t m_gdsDatatype = 0;
    std::vector<std::pair<int16_t, int16_t>> m_gdsPairs;
    QColor m_colour;
    unsigned char* m_stipple = nullptr;
    lyrFillType m_fillType = HOLLOW;
    int32_t m_penStyle = 1;
    lyrType m_function = NONE;
    int32_t m_lineWidth = 0;
    bool m_visible = true;
    bool m_selectable = true;
    bool m_defined = false;
    bool m_spare = true;
    bool m_valid = true;
    char* m_stippleName = nullptr;
    char* m_lineStyleName = nullptr;
    int32_t m_width = 0;
    int32_t m_diagWidth = 0;
    int32_t m_wrongWayWidth = -1;
    int32_t m_spacing = 0;
    int32_t m_diagSpacing = 0;
    std::vector<techRule> m_spacingRules;
    int32_t m_area = 0;
    int32_t m_holeArea = 0;
    int32_t m_eolSpace = 0;
    int32_t m_eolWidth = 0;
    int32_t m_eolWithin = 0;
    std::vector<int32_t> m_tableLengths;
    std::vector<int32_t> m_tableWidths;
    std::vector<int32_t> m_tableSpaces;
    std::vector<techRule> m_enclosureRules;
    std::vector<techRule> m_extensionRules;
    std::vector<techRule> m_overlapRules;
    int32_t m_pitch = 0;
    int32_t m_offset = 0;
    db_RouteDir m_dir = HORIZONTAL;
    double m_resistance = 0;
    double m_areaCap = 0;
    double m_edgeCap = 0;
    int32_t m_order = 0;
    int32_t m_maskNum = 0;
    QPen* m_pen = nullptr;
    QBrush* m_brush = nullptr;
    int32_t m_dimFactor = 30;
    int32_t m_height = 0;
    int32_t m_thickness = 0;
    double m_epsilon = 0;
    QList<double> m_dashes;
};

} // namespace cdb
