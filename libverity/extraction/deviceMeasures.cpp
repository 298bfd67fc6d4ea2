/*
 * Prepares the measurement entries of a device extraction: they are copied and checked first, then
 * given the merged layers they measure against. checkMeasures fills the list and refuses a bad
 * entry before a file is read; loadMeasures comes second, since it works on that list. Loading
 * goes through loadMeasureLayer, which reads a file into a temporary edge layer and passes it to
 * mergedMeasureLayer. The entries end up with plain pointers to layers owned by the map beside
 * them, so list and map must live together.
 */
#include "deviceMeasures.h"

#include <cstring>
#include <string>

#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcEdgeFile.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

namespace {

// The measurement words; the last seven are taken against a layer.
const char* const s_kinds[] = {"area",     "perimeter", "bends",   "corners", "concave",    "count",
                               "coincident", "distance", "inside", "butting", "edgeinside", "edgeoutside"};
// Index of "count" in s_kinds. Words from here on need a layer, so a new word must go on the right
// side of this position.
constexpr int kFirstLayerKind = 5;

// The kind's position in the table, -1 when it is none of the words.
int kindIndex(const std::string& kind)
{
    for (int i = 0; i < int(sizeof s_kinds / sizeof s_kinds[0]); ++i)
        if (kind == s_kinds[i])
            return i;
    return -1;
}

void append(std::vector<measureParam>& list, const measureParam* entries, int n, bool asInstProp)
{
    // A null array adds nothing, even with a count above 0.
    for (int i = 0; entries && i < n; ++i) {
        list.push_back(entries[i]);
        // The copy starts without a layer, whatever the caller's entry held; loadMeasures sets the
        // pointer.
        list.back().loadedLayer = nullptr;
        if (asInstProp)
            list.back().asInstProp = true;
    }
}

} // namespace

bool checkMeasures(const char* op, measureParam* params, int nParams, measureParam* instParams, int nInstParams,
                   deviceMeasures& out)
{
    append(out.list, params, nParams, false);
    append(out.list, instParams, nInstParams, true);
    for (const measureParam& p : out.list) {
        const int kind = kindIndex(p.kind);
        if (kind < 0) {
            db::error("%s: unknown measurement '%s' for parameter %s\n", op, p.kind.c_str(), p.name.c_str());
            return false;
        }
        if (kind >= kFirstLayerKind && !p.layer) {
            db::error("%s: measurement '%s' for parameter %s needs a layer\n", op, p.kind.c_str(), p.name.c_str());
            return false;
        }
        // The negated test also refuses a NaN range, which "range <= 0" would let through.
        if (p.kind == "distance" && !(p.range > 0)) {
            db::error("%s: distance for parameter %s needs a search range > 0 (microns)\n", op, p.name.c_str());
            return false;
        }
    }
    return true;
}

bool loadMeasures(const char* op, deviceMeasures& m)
{
    for (measureParam& p : m.list) {
        if (!p.layer)
            continue;
        // A file not met before gets an empty slot here, so a second entry naming the same file
        // finds the layer already loaded. A failed load erases the slot again, which keeps null
        // layers out of the map.
        std::unique_ptr<measureLayer>& loaded = m.layers[p.layer];
        if (!loaded) {
            loaded = loadMeasureLayer(p.layer, op);
            if (!loaded) {
                m.layers.erase(p.layer);
                return false;
            }
        }
        p.loadedLayer = loaded.get();
    }
    return true;
}

std::unique_ptr<measureLayer> loadMeasureLayer(drcEdgeFile* file, const char* op)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    if (!file) {
        drcPyError(std::string("Load edgefile failed in ") + op + "!");
        return nullptr;
    }
    if (!drcLoadInput(file, layer, op))
        return nullptr;
    return mergedMeasureLayer(layer);
}

std::unique_ptr<measureLayer> mergedMeasureLayer(const geom_EdgeLayer& layer)
{
    auto measured = std::make_unique<measureLayer>();
    // Merging joins polygons: their count is the rings' in the usual case,
    // so the ring list is not copied as it grows.
    measured->rings.reserve(layer.numPolys);
    g_workspace->Merge(&layer, measured.get(), true, nullptr);
    // Must follow Merge, which delivers the rings that finish works on.
    measured->finish();
    return measured;
}
