#pragma once

#include <cstdint>

#include "db_Names.h"
#include "kiv_hashtableimpl.h"

namespace cdb {

// The values of one layer in a non-default routing rule, stored and handed
// back as the caller gives them.
struct nonDefLayer {
    int16_t m_layer = 0;
    int32_t m_v1 = 0;
    int32_t m_v2 = 0;
    int32_t m_v3 = 0;
    int32_t m_v4 = 0;
};

// A named non-default routing rule: per-layer values keyed by layer number.
// Its library owns it.
class nonDefRule {
public:
    using layerMap = kivHashTable<short, nonDefLayer, kivHasherToInt<unsigned int>, db_CompareInt, kivObjectAlloc>;

    explicit nonDefRule(const char* name);
    ~nonDefRule();
    nonDefRule(const nonDefRule&) = delete;
    nonDefRule& operator=(const nonDefRule&) = delete;

    const char* ruleName() const { return m_name; }
    layerMap* getLayerMap() const { return m_layers; }
    // false, after an error message, when the layer is already there.
    bool addLayer(const nonDefLayer& values);

private:
    char* m_name;
    layerMap* m_layers;
};

} // namespace cdb
