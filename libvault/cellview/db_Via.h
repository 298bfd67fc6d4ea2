#pragma once

#include "db_Rect.h"
#include "kiv_objectalloc.h"

namespace cdb {

class library;

// A named via definition: a stack of rectangles, one or more per layer, in
// the via's own coordinates (the origin is where an instance places it). The
// box is the union of the rectangles and the origin; it only grows. The
// library that adopts the definition into its via table owns it, and cut and
// other-layer queries read that library's technology.
class via : public kivObjectAlloc {
public:
    struct layerEntry : public kivObjectAlloc {
        short m_layer = 0;
        Rect m_rect;
        layerEntry* m_next = nullptr;
    };

    via() = default;
    explicit via(const char* name);
    ~via();
    via(const via&) = delete;
    via& operator=(const via&) = delete;

    // The name becomes a copy; the old one is released.
    void setViaName(const char* name);
    const char* getViaName() const { return m_name; }
    void setViaDefault(bool on) { m_default = on; }
    bool getViaDefault() const { return m_default; }

    // Appends an entry and grows the box by rect.
    void addViaLayer(short layer, Rect rect);
    // Grows the box by rect.
    void bBox(const Rect& rect);
    const Rect& bBox() const { return m_box; }

    int getNumLayers() const;
    // Smallest layer among the entries, from 4055; largest, from -1.
    short getFirstLayer() const;
    short getLastLayer() const;
    // First entry whose layer is a cut layer of the owner's technology; -1.
    short getCutLayer() const;
    // The routing layer at the other end of the via from layer, among the
    // routing layers of layer's mask; layer itself (with an error message
    // when it is neither end) otherwise.
    short getOtherViaLayer(short layer) const;

    layerEntry* layers() const { return m_layers; }
    library* lib() const { return m_lib; }
    void lib(library* l) { m_lib = l; }

    // Releases every entry; the box keeps its extent.
    void clearLayers();
    // Gives copy everything of this definition but its library.
    void copyInto(via& copy) const;

    Rect m_box = Rect(0, 0, 0, 0);
    double m_attrValue = 0;
    char* m_name = nullptr;
    library* m_lib = nullptr;
    char* m_attrStrings[3] = {};
    layerEntry* m_layers = nullptr;
    bool m_default = false;
    bool m_attrFlag = false;
};

// A bare named via record, kept for the host.
class genVia {
public:
    genVia() = default;
    explicit genVia(const char* name);
    ~genVia();
    genVia(const genVia&) = delete;
    genVia& operator=(const genVia&) = delete;
    void setName(const char* name);
    const char* name() const { return m_name; }

    char* m_name = nullptr;
};

} // namespace cdb
