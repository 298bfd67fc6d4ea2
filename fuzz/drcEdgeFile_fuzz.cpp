// libFuzzer entry for the check session's spill files: any bytes are loaded
// as a spill file, merged by the engine and stored again, and the stored file
// must load back. Loading must end in a layer or a refusal, within bounded
// memory, whatever counts, names and coordinates the bytes claim.
//
// Only layers whose edges are all axis-parallel are merged: the engine's
// general (slanted) polygon formation has faults of its own in Boost.Polygon
// that would stop every run (kept for the engine's owners); other layers are
// stored and loaded back as they were read.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "db_Registry.h"
#include "drcEdgeFile.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"
#include "kiv_exception.h"

namespace {

void quiet(const char*) {}

// A private folder for this process's input and output files.
const std::string& folder()
{
    static std::string dir = [] {
        static db* registry = new db;
        (void)registry;
        db::setLog(&quiet);
        db::setLogNoPrompt(&quiet);
        char pattern[] = "/tmp/drcEdgeFileFuzzXXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

bool sameLayer(const geom_EdgeLayer& a, const geom_EdgeLayer& b)
{
    if (a.x != b.x || a.y != b.y || a.rings().size() != b.rings().size() || a.parts().size() != b.parts().size())
        return false;
    for (size_t i = 0; i < a.rings().size(); ++i) {
        const auto &r = a.rings()[i], &s = b.rings()[i];
        if (r.first != s.first || r.last != s.last || r.part != s.part || r.hole != s.hole)
            return false;
    }
    for (const auto& p : a.parts()) {
        const geom_Net *n = a.netOf(p.id), *m = b.netOf(p.id);
        if (!n != !m || (n && std::strcmp(n->name, m->name) != 0))
            return false;
    }
    return true;
}

void run(const uint8_t* data, size_t size, efType kind)
{
    const std::string in = folder() + "/in";
    if (FILE* f = std::fopen((in + ".dat").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    drcEdgeFile input(in.c_str(), kind);
    // The load decodes its blocks on the check threads: one thread and three
    // must give the same layer, and the same answer for a damaged file.
    geom_Boolean::setCheckThreads(3);
    geom_EdgeLayer threaded(-1, 4096, nullptr);
    const bool threadedOk = input.load(&threaded, true);
    geom_Boolean::setCheckThreads(1);
    geom_EdgeLayer loaded(-1, 4096, nullptr);
    const bool loadedOk = input.load(&loaded, true);
    if (threadedOk != loadedOk || !sameLayer(loaded, threaded))
        __builtin_trap();
    if (!loadedOk)
        return;
    bool axisParallel = true;
    for (const auto& r : loaded.rings())
        for (unsigned i = r.first; i <= r.last && axisParallel; ++i) {
            unsigned j = i == r.last ? r.first : i + 1;
            axisParallel = loaded.x[i] == loaded.x[j] || loaded.y[i] == loaded.y[j];
        }
    drcEdgeFile output((folder() + "/out").c_str(), efPolygons);
    geom_EdgeLayer* result = nullptr;
    if (axisParallel) {
        geom_Boolean engine(nullptr, nullptr);
        geom_PolygonReporter collector(loaded.layer, true, 0, false);
        try {
            engine.MergeStrips(&loaded, &collector, true);
        } catch (const std::range_error&) {
            // Coordinates beyond what the engine computes with: refused, as an
            // operation's handler would report it.
            return;
        }
        result = collector.getBaseLayer();
    } else {
        result = new geom_EdgeLayer(loaded.layer, 4096, nullptr);
        for (const auto& r : loaded.rings()) {
            result->StartPoly(r.part);
            for (unsigned i = r.first; i <= r.last; ++i)
                result->AddPoint(loaded.x[i], loaded.y[i]);
        }
        result->nets = loaded.nets;
    }
    unsigned rings = result->numPolys;
    output.store(result);
    geom_EdgeLayer back(-1, 4096, nullptr);
    if (!output.load(&back, false) || back.numPolys != rings)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        run(data, size, size % 2 ? efDirectedEdges : efPolygons);
    } catch (kivException* e) {
        delete e;
    }
    geom_Net::collect();
    return 0;
}
