// geomAntenna: per net, the area of antenna shapes over the area of gate
// shapes, against a limit; failing shapes become a layer with markers.

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcModifiers.h"
#include "drcPartHelpers.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

namespace {

// A gate shape over its limit. The layer pointer is borrowed from antennaRun's list of gate
// layers, so an entry is valid just as long as that list.
struct failing {
    geom_EdgeLayer* layer;
    unsigned part;
    std::string net;
    double ratio;
};

using loadedLayers = std::vector<std::unique_ptr<geom_EdgeLayer>>;

// A null list gives an empty vector, the same as a list without files. Null files inside the list
// are kept, for geomAntenna to refuse.
std::vector<drcEdgeFile*> filesOf(const layerList* list)
{
    std::vector<drcEdgeFile*> files;
    if (list && list->begin && list->end)
        for (drcEdgeFile** f = list->begin; f < list->end; ++f)
            files.push_back(*f);
    return files;
}

// Null for a shape without a net and for a net without a name; callers leave such shapes out. The
// text belongs to the net, so it must not outlive the layer.
const char* netName(const geom_EdgeLayer& layer, unsigned part)
{
    geom_Net* net = layer.netOf(int(part));
    return net && net->name ? net->name : nullptr;
}

// Every edge point of the part, "x,y;" each: the key of a gate shape in the
// totals kept across calls.
std::string shapeKey(const geom_EdgeLayer& layer, unsigned part)
{
    std::string key;
    unsigned first = 0, last = 0;
    if (!layer.getEdges(int(part), &first, &last))
        return key;
    // Two ints of up to 11 characters, two separators and the terminator need 25 bytes.
    char text[32];
    for (unsigned i = first; i <= last; ++i) {
        std::snprintf(text, sizeof text, "%d,%d;", layer.x[i], layer.y[i]);
        key += text;
    }
    return key;
}

// Works in passes: load the layers, total the areas by net name, judge each gate shape by its
// net's ratio, then write the failing shapes and their markers. Nets are matched by name because
// the shapes of one net are spread over separately loaded layers.
drcEdgeFile* antennaRun(const std::vector<drcEdgeFile*>& gateFiles, const std::vector<drcEdgeFile*>& antennaFiles,
                        const std::vector<drcEdgeFile*>& diodeFiles, double limit, long long modifiers,
                        double diodeRatio, const char* totalsKey, const char* rule)
{
    drcEdgeFile* result = drcNewResult(efPolygons);
    result->setMerged(false);
    loadedLayers gates, antennas, diodes;
    for (auto [files, into] : {std::pair{&gateFiles, &gates}, {&antennaFiles, &antennas}, {&diodeFiles, &diodes}})
        for (drcEdgeFile* file : *files) {
            // The layers are held by pointer, so their addresses stay the same as the vector
            // grows, and an early return frees them.
            into->emplace_back(new geom_EdgeLayer(-1, 4096, nullptr));
            if (!drcLoadInput(file, *into->back(), "geomAntenna"))
                return nullptr;
        }
    // This is a warning and the run goes on: shapes without a named net are skipped below, so such
    // a layer adds nothing to the ratios.
    for (auto [layers, kind] : {std::pair{&gates, "gate"}, {&antennas, "antenna"}})
        for (const auto& layer : *layers)
            if (layer->numPolys > 0 && !hasNamedNet(*layer))
                db::warnNoPrompt("geomAntenna: a %s layer has no nets; connect it with geomConnect (gates: "
                                 "geomStamp) first\n",
                                 kind);

    std::map<std::string, double> gateArea, antennaArea;
    for (const auto& layer : gates)
        for (const auto& [part, area] : shapeAreas(layer.get())) {
            const char* name = netName(*layer, part);
            if (!name)
                continue;
            // The first area is stored as it is, since a minimum started from 0 would stay 0. Gate
            // areas 4 and 6 on one net give 10 by default, 4 with gateMin and 6 with gateMax.
            auto [it, first] = gateArea.emplace(name, area);
            if (first)
                continue;
            if (modifiers & gateMin)
                it->second = std::min(it->second, area);
            else if (modifiers & gateMax)
                it->second = std::max(it->second, area);
            else
                it->second += area;
        }
    for (const auto& layer : antennas)
        for (const auto& [part, area] : shapeAreas(layer.get()))
            if (const char* name = netName(*layer, part))
                antennaArea[name] += area;
    std::set<std::string> diodeNets;
    for (const auto& layer : diodes)
        for (unsigned part : partitionsOf(layer.get()))
            if (const char* name = netName(*layer, part))
                diodeNets.insert(name);
    // The entry is made on the first use of the key and outlives this call, so later calls with
    // the same key add to it. Without a key, each call is judged alone.
    std::map<std::string, double>* totals = totalsKey ? &g_antennaTotals[totalsKey] : nullptr;

    std::vector<failing> failures;
    std::map<std::string, double> worst;
    for (const auto& layer : gates)
        for (unsigned part : partitionsOf(layer.get())) {
            const char* name = netName(*layer, part);
            if (!name)
                continue;
            const bool diodeNet = diodeNets.count(name) > 0;
            // A diodeRatio of 0 exempts nets with a diode altogether; another value becomes their
            // limit in place of the general one.
            const bool isProtected = diodeNet && diodeRatio == 0;
            double ratio = 0;
            if (!isProtected) {
                auto g = gateArea.find(name);
                auto a = antennaArea.find(name);
                // A net without antenna shapes or with a gate area of 0 keeps ratio 0, which also
                // avoids a division by zero.
                if (g != gateArea.end() && a != antennaArea.end() && g->second > 0)
                    ratio = a->second / g->second;
            }
            // The ratio judged below becomes the running total of this gate shape. With 150 from
            // an earlier call and 120 now, 270 is compared with the limit. Exempt shapes pass
            // through here too, adding 0.
            if (totals)
                ratio = (*totals)[shapeKey(*layer, part)] += ratio;
            if (isProtected)
                continue;
            const double allowed = diodeNet ? diodeRatio : limit;
            // Without the test for a ratio above 0, a limit of 0 with greaterorequal would fail
            // gates that have no antenna at all.
            const bool fails =
                ratio > 0 && (ratio > allowed || ((modifiers & greaterorequal) && ratio == allowed));
            if (!fails)
                continue;
            failures.push_back({layer.get(), part, name, ratio});
            // Keeps the highest ratio per net: emplace starts a new net at this ratio, and max
            // raises one already there.
            double& w = worst.emplace(name, ratio).first->second;
            w = std::max(w, ratio);
        }

    std::unique_ptr<geom_EdgeLayer> out(new geom_EdgeLayer(-1, 4096, nullptr));
    int markers = 0, withheld = 0, counter = 0;
    // Copies one shape into the result and marks it. The copy comes before the error limit is
    // looked at, so the limit holds back markers but not result shapes.
    auto output = [&](const geom_EdgeLayer& layer, unsigned part, const std::string& name, double ratio) {
        unsigned first = 0, last = 0;
        if (layer.getEdges(int(part), &first, &last))
            for (unsigned start = first; start <= last;) {
                // A part may consist of several rings; each becomes a polygon of its own, and all
                // of them carry the same counter value.
                const unsigned end = layer.getLastPartitionEdge(start, true);
                out->StartPoly(counter);
                for (unsigned i = start; i <= end; ++i)
                    out->AddPoint(layer.x[i], layer.y[i]);
                start = end + 1;
            }
        ++counter;
        // A limit of 0 means no limit. With a limit of 2 and five shapes whose markers succeed,
        // two are marked and three counted as withheld.
        if (g_errorLimit != 0 && markers >= g_errorLimit) {
            ++withheld;
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "ratio %.2f", ratio);
        const std::string message = "net " + name + " " + text;
        if (markPartOutline(g_cv, &layer, part, rule, rule ? message : "antenna " + message))
            ++markers;
    };
    // With figB the result holds the antenna shapes of the failing nets, each reported with its
    // net's worst ratio. Otherwise it holds the failing gate shapes with their own ratios.
    if (modifiers & figB) {
        for (const auto& layer : antennas)
            for (unsigned part : partitionsOf(layer.get()))
                if (const char* name = netName(*layer, part))
                    if (auto w = worst.find(name); w != worst.end())
                        output(*layer, part, name, w->second);
    } else {
        for (const failing& f : failures)
            output(*f.layer, f.part, f.net, f.ratio);
    }
    if (withheld > 0) {
        db::msgNoPrompt("geomAntenna: error limit of %u reached, %u more not marked\n", unsigned(g_errorLimit),
                        unsigned(withheld));
        // Reached when at least one marker was withheld; meeting the limit exactly does not
        // request the abort.
        if (g_errorLimitAbort)
            g_abortPending = true;
    }
    // Counts failing nets, not shapes: three failing gates on two nets give 2.
    g_numshapes = int(worst.size());
    g_numErrors += g_numshapes;
    // The result takes over the layer, hence the release.
    result->store(out.release());
    return result;
}

} // namespace

drcEdgeFile* geomAntenna(layerList* gates, layerList* antennas, double ratio, long long modifiers, layerList* diodes,
                         double diodeRatio, const char* totalsKey, const char* rule)
{
    drcOperation op("geomAntenna");
    const std::vector<drcEdgeFile*> gateFiles = filesOf(gates), antennaFiles = filesOf(antennas),
                                    diodeFiles = filesOf(diodes);
    if (gateFiles.empty() || antennaFiles.empty()) {
        drcPyError("geomAntenna: give a gate layer and an antenna layer");
        return nullptr;
    }
    if ((modifiers & gateMin) && (modifiers & gateMax)) {
        db::msgNoPrompt("geomAntenna: gateMin and gateMax can't both be given\n");
        return nullptr;
    }
    // Checked before anything is loaded, because antennaRun hands these pointers on without
    // testing them.
    for (const auto* files : {&gateFiles, &antennaFiles, &diodeFiles})
        for (drcEdgeFile* file : *files) {
            if (!file) {
                db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", "geomAntenna");
                return nullptr;
            }
            if (edgeLayerRefused(file, "geomAntenna"))
                return nullptr;
        }
    QCoreApplication::processEvents();
    // Tested after the pending events have run, so a session they closed is noticed.
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED(static_cast<drcEdgeFile*>(nullptr), [&]() {
        return antennaRun(gateFiles, antennaFiles, diodeFiles, ratio, modifiers, diodeRatio, totalsKey, rule);
    });
}
